import "fake-indexeddb/auto";
import { IDBFactory } from "fake-indexeddb";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { fakeHost, type FakeHost } from "../support/fake-host";
import { scaled } from "../support/time-scale";

type Cache = typeof import("../../lib/data/cache");

let host: FakeHost;
let now = 1_700_000_000_000;

async function page(): Promise<Cache> {
  vi.resetModules();
  return import("../../lib/data/cache");
}

/** Every record in the database, read raw. */
function rawRecords(): Promise<Record<string, unknown>> {
  return new Promise((resolve, reject) => {
    const req = indexedDB.open("xt_cache");
    req.onsuccess = () => {
      const db = req.result;
      const out: Record<string, unknown> = {};
      if (!db.objectStoreNames.contains("entries")) {
        db.close();
        return resolve(out);
      }
      const tx = db.transaction("entries", "readonly");
      const cur = tx.objectStore("entries").openCursor();
      cur.onsuccess = () => {
        const c = cur.result;
        if (!c) return;
        out[String(c.key)] = c.value;
        c.continue();
      };
      tx.oncomplete = () => {
        db.close();
        resolve(out);
      };
    };
    req.onerror = () => reject(req.error);
  });
}

const settle = () => new Promise((r) => setTimeout(r, 30));

/** Polls until the condition holds (the writes are queued behind the database's opening and the secret store). */
async function until(cond: () => Promise<boolean> | boolean, what: string, limitMs = 10_000): Promise<void> {
  const deadline = performance.now() + scaled(limitMs);
  while (!(await cond())) {
    if (performance.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 10));
  }
}

beforeEach(() => {
  globalThis.indexedDB = new IDBFactory();
  localStorage.clear();
  sessionStorage.clear();
  now = 1_700_000_000_000;
  vi.spyOn(Date, "now").mockImplementation(() => now);
  host = fakeHost();
  host.install();
});
afterEach(() => {
  vi.restoreAllMocks();
  host.uninstall();
});

describe("reads", () => {
  it("a record is fresh at exactly its lifetime and stale one millisecond later", async () => {
    const c = await page();
    c.setCached("p", "live", [1], 1000);
    now += 1000;
    expect(c.getCached("p", "live")).toMatchObject({ age: 1000, stale: false });
    now += 1;
    expect(c.getCached("p", "live")).toMatchObject({ age: 1001, stale: true });
  });

  it("merges concurrent fetches of a missing key; force fetches anyway and replaces", async () => {
    const c = await page();
    const fetcher = vi.fn(async () => ["a"]);
    const [x, y] = await Promise.all([c.cachedFetch("p", "vod", 1000, fetcher), c.cachedFetch("p", "vod", 1000, fetcher)]);
    expect(fetcher).toHaveBeenCalledTimes(1);
    expect(x).toEqual({ data: ["a"], fromCache: false, age: 0, stale: false });
    expect(y).toBe(x);
    expect(await c.cachedFetch("p", "vod", 1000, fetcher)).toMatchObject({ fromCache: true, stale: false });
    const forced = await c.cachedFetch("p", "vod", 1000, async () => ["b"], { force: true });
    expect(forced.fromCache).toBe(false);
    expect(c.getCached("p", "vod")?.data).toEqual(["b"]);
    await expect(c.cachedFetch("p", "missing", 1000, async () => Promise.reject(new Error("down")))).rejects.toThrow("down");
    expect(c.getCached("p", "missing")).toBeNull();
  });

  it("a stale read returns at once; a failed refresh backs off for 30 s; a good one fires the event", async () => {
    const c = await page();
    const events: unknown[] = [];
    document.addEventListener(c.CACHE_REVALIDATED_EVENT, (e) => events.push((e as CustomEvent).detail));
    c.setCached("p", "series", ["old"], 10);
    now += 11;
    const failing = vi.fn(async () => {
      throw new Error("503");
    });
    expect(await c.cachedFetch("p", "series", 10, failing)).toMatchObject({ data: ["old"], fromCache: true, stale: true });
    await settle();
    expect(failing).toHaveBeenCalledTimes(1);
    now += 29_000;
    await c.cachedFetch("p", "series", 10, failing);
    await settle();
    expect(failing).toHaveBeenCalledTimes(1);
    expect(events).toEqual([]);
    now += 1_001;
    await c.cachedFetch("p", "series", 10, async () => ["new"]);
    await settle();
    expect(c.getCached("p", "series")?.data).toEqual(["new"]);
    expect(events).toEqual([{ entryId: "p", kind: "series" }]);
  });

  it("a record written by another page is seen only after hydrate; without a playlist nothing is stored", async () => {
    let c = await page();
    await c.setCached("p", "live", ["x"], 1000);
    c = await page();
    expect(c.getCached("p", "live")).toBeNull();
    await c.hydrate("p", "live");
    expect(c.getCached("p", "live")?.data).toEqual(["x"]);
    const fetcher = vi.fn(async () => 1);
    await c.cachedFetch("", "live", 1000, fetcher);
    await c.cachedFetch("", "live", 1000, fetcher);
    expect(fetcher).toHaveBeenCalledTimes(2);
    expect(c.getCacheEntryCount()).toBe(1);
  });

  it("a background download's record stays in memory only where the page reads it; its facts are read without the record", async () => {
    let c = await page();
    c.keepInMemory("p", "vod");
    await Promise.all([c.storeCached("p", "live", [1, 2, 3], 1000), c.storeCached("p", "vod", [4], 1000)]);
    expect([c.getCached("p", "live"), c.getCached("p", "vod")?.data]).toEqual([null, [4]]);
    expect(await c.peekStored("p", "live")).toEqual({ fetchedAt: now, stale: false, count: 3 });
    now += 1001;
    expect(await c.peekStored("p", "live")).toMatchObject({ stale: true, count: 3 });
    expect(await c.peekStored("p", "series")).toBeNull();
    await c.hydrate("p", "live");
    expect(c.getCached("p", "live")?.data).toEqual([1, 2, 3]);

    // A record stored without the facts beside it (an older page's) is present, of unknown age and length.
    await new Promise<void>((resolve) => {
      const req = indexedDB.open("xt_cache");
      req.onsuccess = () => {
        const tx = req.result.transaction("entries", "readwrite");
        tx.objectStore("entries").delete("xt_derived:p:live:stored-fetch");
        tx.oncomplete = () => (req.result.close(), resolve());
      };
    });
    c = await page();
    expect(await c.peekStored("p", "live")).toEqual({ fetchedAt: NaN, stale: true, count: null });
  });

  it("works from memory when the database cannot be opened", async () => {
    // @ts-expect-error no IndexedDB in this page
    globalThis.indexedDB = undefined;
    const c = await page();
    expect((await c.cachedFetch("p", "live", 1000, async () => [1])).fromCache).toBe(false);
    expect((await c.cachedFetch("p", "live", 1000, async () => [2])).data).toEqual([1]);
    // A download that could not be stored is kept.
    await c.storeCached("p", "vod", [3], 1000);
    expect(c.getCached("p", "vod")?.data).toEqual([3]);
  });
});

describe("forgetting and housekeeping", () => {
  it("prefixes, entries, counts and clearAll", async () => {
    const c = await page();
    await Promise.all([...["vod_info_1", "vod_info_2", "live"].map((k) => c.setCached("p", k, k, 1000)), c.setCached("q", "live", 1, 1000)]);
    expect((await c.getCachedByKindPrefix("p", "vod_info_")).map((r) => r.kind)).toEqual(["vod_info_1", "vod_info_2"]);
    c.invalidatePrefix("p", "vod_info_");
    await settle();
    expect(await c.getCachedByKindPrefix("p", "vod_info_")).toEqual([]);
    now += 5;
    const vod = c.setCached("p", "vod", 1, 1000);
    expect(c.getNewestCacheTime("p")).toBe(now);
    await vod;
    expect(await c.getNewestCacheTimeAsync("p")).toBe(now);
    c.invalidateEntry("p");
    await settle();
    expect(c.getNewestCacheTime("p")).toBeNull();
    localStorage.setItem("xt_cache:old", "1");
    localStorage.setItem("xt_cache_meta", "1");
    sessionStorage.setItem("xt_cache:s", "1");
    expect(await c.clearAll()).toBe(1);
    expect(c.getCacheEntryCount()).toBe(0);
    expect(Object.keys(await rawRecords())).toEqual([]);
    expect([localStorage.getItem("xt_cache:old"), localStorage.getItem("xt_cache_meta"), sessionStorage.getItem("xt_cache:s")]).toEqual([null, null, null]);
  });

  it("a list still on its way to the database when its playlist's records are cleared, or a newer one is fetched, is not written", async () => {
    const c = await page();
    const dropped = c.setCached("p", "live", [{ url: "http://h.example/live/u/pw/1.ts" }], 1000);
    await c.invalidateEntry("p");
    await dropped;
    expect(Object.keys(await rawRecords())).toEqual([]);
    const older = c.setCached("p", "vod", [1], 1000);
    const newer = c.setCached("p", "vod", [2], 1000);
    await Promise.all([older, newer]);
    expect((await rawRecords())["xt_cache:p:vod"]).toMatchObject({ data: [2] });
    // Forgetting the memory layer alone (a reread from the database) keeps the write.
    const kept = c.setCached("p", "m3u", [3], 1000);
    c.resetCacheForTests();
    await kept;
    expect((await rawRecords())["xt_cache:p:m3u"]).toMatchObject({ data: [3] });
  });

  it("work derived from a catalogue is read back only for the catalogue stored now", async () => {
    let c = await page();
    await c.setCached("p", "vod", [1, 2], 1000);
    const at = now;
    await c.writeDerived("p", "vod", "first-screen", at, { cards: 2 });
    // A new page, the catalogue not read: the two small records answer.
    c = await page();
    expect(await c.readDerivedOfStored("p", "vod", "first-screen")).toEqual({ fetchedAt: at, data: { cards: 2 } });
    expect(await c.readDerivedOfStored("p", "vod", "language-index")).toBeNull();
    now += 5;
    await c.setCached("p", "vod", [3], 1000);
    c = await page();
    expect(await c.readDerivedOfStored("p", "vod", "first-screen")).toBeNull();
    await c.writeDerived("p", "vod", "first-screen", now, { cards: 1 });
    c.invalidate("p", "vod");
    await settle();
    expect(await c.readDerivedOfStored("p", "vod", "first-screen")).toBeNull();
    await c.invalidateEntry("p");
    expect(Object.keys(await rawRecords())).toEqual([]);
  });

  it("prunes records older than 30 days once a day, whatever their lifetime", async () => {
    let c = await page();
    // Each write resolves once it is in the database; a fixed wait is too short on a busy machine.
    const old = c.setCached("p", "old", 1, 60 * 86_400_000);
    now += 31 * 86_400_000;
    await Promise.all([old, c.setCached("p", "new", 2, 1000)]);
    // A sweep an earlier case's page left scheduled shares this storage and may have run
    // meanwhile (on a busy machine it does); this page's first sweep of the day starts here.
    localStorage.removeItem("xt_cache_last_pruned_at");
    await c.pruneStaleCache();
    expect(Object.keys(await rawRecords())).toEqual(["xt_cache:p:new"]);
    expect(localStorage.getItem("xt_cache_last_pruned_at")).toBe(String(now));
    expect(host.logs.join("\n")).toContain("[xt:cache] pruned 1 stale entries (>30d)");
    await c.setCached("p", "older", 3, 1000);
    now += 31 * 86_400_000;
    c = await page();
    now -= 1000; // less than a day after the last prune
    localStorage.setItem("xt_cache_last_pruned_at", String(now - 1000));
    await c.pruneStaleCache();
    expect(Object.keys(await rawRecords()).sort()).toEqual(["xt_cache:p:new", "xt_cache:p:older"]);
  });

  it("removes the older localStorage cache once", async () => {
    localStorage.setItem("xt_cache:p:live", "[]");
    localStorage.setItem("xt_cache_meta", "{}");
    localStorage.setItem("xt_other", "kept");
    const c = await page();
    c.cleanLegacyCache();
    expect(localStorage.getItem("xt_cache:p:live")).toBeNull();
    expect(localStorage.getItem("xt_other")).toBe("kept");
    expect([localStorage.getItem("xt_cache_legacy_cleaned_v1"), sessionStorage.getItem("xt_cache_legacy_cleaned_v1")]).toEqual(["1", "1"]);
    localStorage.setItem("xt_cache:p:vod", "[]");
    c.cleanLegacyCache();
    expect(localStorage.getItem("xt_cache:p:vod")).toBe("[]");
  });

  it.each([
    [2, 0],
    [3, 1],
  ])("opening a version-%i database keeps %i records and has the index", async (version, kept) => {
    await new Promise<void>((resolve) => {
      const req = indexedDB.open("xt_cache", version);
      req.onupgradeneeded = () => req.result.createObjectStore("entries").put({ data: 1, fetchedAt: now, ttl: 1 }, "xt_cache:p:live");
      req.onsuccess = () => {
        req.result.close();
        resolve();
      };
    });
    const c = await page();
    await c.hydrate("p", "live");
    expect(c.getCacheEntryCount()).toBe(kept);
    const indexes = await new Promise<string[]>((resolve) => {
      const req = indexedDB.open("xt_cache");
      req.onsuccess = () => {
        const names = [...req.result.transaction("entries").objectStore("entries").indexNames];
        req.result.close();
        resolve(names);
      };
    });
    expect(indexes).toEqual(["fetchedAt"]);
  });
});

describe("secrets inside records", () => {
  const account = { user_info: { username: "alice", password: "1", status: "Active" }, server_info: { port: "80" } };
  const channels = [
    { id: 1, chno: 1, name: "One 1", url: "http://prov.example/live/alice/1/1.ts" },
    { id: 11, chno: 11, name: "Eleven", url: "http://prov.example/alice/1/11" },
    { id: 2, chno: 2, name: "Two", url: "http://alice:p%40ss@prov.example/2.m3u8?password=p%40ss&x=1" },
    { id: 3, chno: 3, name: "Logo", url: "http://cdn.example/images/1/1.png", logo: "http://cdn.example/1/1/1.jpg" },
  ];

  it("the database holds markers; a new page reads the records back complete", async () => {
    let c = await page();
    c.setCached("p", "user_info", account, 3_600_000);
    c.setCached("p", "m3u", channels, 86_400_000);
    const both = [c.cacheKey("p", "user_info"), c.cacheKey("p", "m3u")];
    await until(async () => {
      const keys = Object.keys(await rawRecords());
      return both.every((k) => keys.includes(k)) && host.secrets.has("xt_secrets:p");
    }, "both records and their secrets");
    const raw = JSON.stringify(await rawRecords());
    expect(raw).not.toContain('"password":"1"');
    expect(raw).not.toContain("/alice/1/");
    expect(raw).not.toContain("p%40ss");
    // Channel numbers, names and artwork paths are never touched.
    expect(raw).toContain('"chno":11');
    expect(raw).toContain("One 1");
    expect(raw).toContain("http://cdn.example/images/1/1.png");
    expect(raw).toContain("http://cdn.example/1/1/1.jpg");
    expect([...host.secrets.keys()]).toEqual(["xt_secrets:p"]);
    c = await page();
    await c.hydrate("p", "user_info");
    expect((await c.cachedFetch("p", "m3u", 86_400_000, async () => [])).data).toEqual(channels);
    expect(c.getCached("p", "user_info")?.data).toEqual(account);
  });

  it("a page that writes before it reads keeps the secrets earlier pages stored", async () => {
    let c = await page();
    await c.setCached("p", "m3u", channels, 86_400_000);
    // A new page whose first act is a write, with a secret of its own.
    c = await page();
    await c.setCached("p", "user_info", { user_info: { username: "bob", password: "other" } }, 3_600_000);
    c = await page();
    expect((await c.cachedFetch("p", "m3u", 86_400_000, async () => [])).data).toEqual(channels);
  });

  it("work derived from a record (a first screen's entries) is stored with markers too, and read back complete", async () => {
    let c = await page();
    await c.setCached("p", "vod", channels, 86_400_000);
    const at = now;
    await c.writeDerived("p", "vod", "first-screen", at, { groups: [{ entries: channels }] });
    const raw = JSON.stringify(await rawRecords());
    expect(raw).not.toContain("/alice/1/");
    expect(raw).not.toContain("p%40ss");
    c = await page();
    expect(await c.readDerivedOfStored("p", "vod", "first-screen")).toEqual({ fetchedAt: at, data: { groups: [{ entries: channels }] } });
    expect(await c.readDerived("p", "vod", "first-screen")).toEqual({ fetchedAt: at, data: { groups: [{ entries: channels }] } });
  });

  it("a record whose secrets cannot be stored stays in memory only", async () => {
    host.refuseSecret = () => true;
    const c = await page();
    await c.setCached("p", "user_info", account, 1000);
    expect(await rawRecords()).toEqual({});
    expect(c.getCached("p", "user_info")?.data).toEqual(account);
    expect(host.logs.join("\n")).not.toContain('"1"');
  });
});
