// Catalogue loading and warming through the page path against the fake
// provider on 127.0.0.1.
import "fake-indexeddb/auto";
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { startFakeProvider, type FakeProvider } from "../support/fake-provider";
import { clearPageStorage } from "../support/fake-host";

vi.setConfig({ testTimeout: 30_000 });

type Catalog = typeof import("../../lib/data/catalog");
type Creds = typeof import("../../lib/data/creds");
type Cache = typeof import("../../lib/data/cache");

let provider: FakeProvider;
const SIZES = { live: 40, vod: 60, series: 10 };
// The generated catalogue has one nameless channel and one nameless film; the normalisers drop them.
const LOADED = { live: 39, vod: 59, series: 10 };
// Windows-1252 bytes: "Télé Ñandú" with é=E9, Ñ=D1, ú=FA, and "€" (0x80) in the group.
const CP1252 = Buffer.from(
  "#EXTM3U\n#EXTINF:-1 group-title=\"\x80 Sport\",T\xe9l\xe9 \xd1and\xfa\nhttp://127.0.0.1:9/1.ts\n",
  "latin1",
);

const GUIDE_HEADER = '#EXTM3U url-tvg="http://127.0.0.1:9/guide.xml,http://127.0.0.1:9/more.xml.gz"\n#EXTINF:-1,One\nhttp://127.0.0.1:9/1.ts\n';

beforeAll(async () => {
  provider = await startFakeProvider({ ports: 1, sizes: SIZES });
  provider.addRoute("/fixtures/guide-header.m3u", (_req, _res, ctx) => {
    ctx.sendBuffer(200, { "content-type": "audio/x-mpegurl" }, Buffer.from(GUIDE_HEADER));
  });
  provider.addRoute("/fixtures/cp1252.m3u", (_req, _res, ctx) => {
    ctx.sendBuffer(200, { "content-type": "audio/x-mpegurl" }, CP1252);
  });
});
afterAll(() => provider.close());

const fault = (spec: Record<string, unknown>) => provider.control({ method: "GET", ...spec });

interface Page {
  catalog: Catalog;
  creds: Creds;
  cache: Cache;
  events: Array<{ type: string; detail: Record<string, unknown> }>;
}

const EVENTS = ["xt:catalog-warming-start", "xt:catalog-warming-progress", "xt:catalog-warmed"];
let listeners: Array<[string, EventListener]> = [];

async function page(): Promise<Page> {
  vi.resetModules();
  const creds = await import("../../lib/data/creds");
  const cache = await import("../../lib/data/cache");
  const catalog = await import("../../lib/data/catalog");
  const events: Page["events"] = [];
  for (const type of EVENTS) {
    const l = (e: Event) => void events.push({ type, detail: (e as CustomEvent).detail });
    document.addEventListener(type, l);
    listeners.push([type, l]);
  }
  return { catalog, creds, cache, events };
}

async function xtream(p: Page): Promise<string> {
  const e = await p.creds.addEntry({ type: "xtream", serverUrl: provider.urls[0], username: provider.user, password: provider.pass });
  await p.creds.selectEntry(e._id);
  return e._id;
}

async function m3u(p: Page, url: string): Promise<string> {
  const e = await p.creds.addEntry({ type: "m3u", url });
  await p.creds.selectEntry(e._id);
  return e._id;
}

const count = (action: string) => provider.requests({ action }).length;
const pathCount = (prefix: string) => provider.requests().filter((r) => r.path.startsWith(prefix)).length;
const summary = (events: Page["events"]) =>
  events.map((e) => (e.type === "xt:catalog-warming-progress" ? `${e.detail.kind}:${e.detail.status}` : e.type));

beforeEach(() => {
  clearPageStorage();
  provider.clearFaults();
  provider.clearRequests();
  vi.spyOn(console, "warn").mockImplementation(() => {});
  vi.spyOn(console, "error").mockImplementation(() => {});
});
afterEach(() => {
  for (const [t, l] of listeners) document.removeEventListener(t, l);
  listeners = [];
  vi.restoreAllMocks();
});

describe("warmupActive, Xtream", () => {
  it("loads the three kinds together, announces start, per-kind counts and the end", async () => {
    const p = await page();
    const id = await xtream(p);
    const result = await p.catalog.warmupActive(id);
    expect(result.errors).toEqual({});
    expect(result.counts).toEqual({ live: LOADED.live, vod: LOADED.vod, series: LOADED.series });
    expect(p.cache.getCached<unknown[]>(id, "live")!.data[0]).toMatchObject({ id: expect.any(Number), name: expect.any(String), category: expect.any(String) });
    const s = summary(p.events);
    expect(s[0]).toBe("xt:catalog-warming-start");
    expect(s.at(-1)).toBe("xt:catalog-warmed");
    expect(s.slice(1, -1).sort()).toEqual(["live:done", "series:done", "vod:done"]);
    const done = p.events.find((e) => e.detail.kind === "vod" && e.detail.status === "done");
    expect(done?.detail).toMatchObject({ playlistId: id, count: LOADED.vod });
    expect(p.events[0]!.detail).toEqual({ playlistId: id, kinds: ["live", "vod", "series"] });
    expect(count("get_account_info") + count("")).toBeGreaterThan(0);
  });

  it("shares one run between callers; with every kind in memory it only sends the end", async () => {
    const p = await page();
    const id = await xtream(p);
    const a = p.catalog.warmupActive(id);
    const b = p.catalog.warmupActive(id);
    expect(b).toBe(a);
    await a;
    expect(count("get_vod_streams")).toBe(1);
    // Still shared for a moment after it ended.
    expect(p.catalog.warmupActive(id)).toBe(a);
    await new Promise((r) => setTimeout(r, 1_600));
    p.events.length = 0;
    const again = await p.catalog.warmupActive(id);
    expect(again.counts.vod).toBe(LOADED.vod);
    expect(summary(p.events)).toEqual(["xt:catalog-warmed"]);
    expect(count("get_vod_streams")).toBe(1);
  });

  it("a 403 from get_live_streams fails after the body was read, without a retry; the other kinds load", async () => {
    const p = await page();
    const id = await xtream(p);
    fault({ action: "get_live_streams", status: 403, body: "[]" });
    const result = await p.catalog.warmupActive(id);
    expect(result.errors).toEqual({ live: "live_streams 403" });
    expect(count("get_live_streams")).toBe(1);
    expect(result.counts.vod).toBe(LOADED.vod);
    expect(p.events.find((e) => e.detail.kind === "live")?.detail).toMatchObject({ status: "error", error: "live_streams 403" });
  });

  it("a 503 is retried and the second try loads", async () => {
    const p = await page();
    const id = await xtream(p);
    fault({ action: "get_series", status: 503, times: 1 });
    const result = await p.catalog.warmupActive(id);
    expect(result.errors).toEqual({});
    expect(count("get_series")).toBe(2);
  });

  it("categories that are not JSON load the list with the items' own category names", async () => {
    const p = await page();
    const id = await xtream(p);
    fault({ action: "get_vod_categories", body: "<html>oops</html>" });
    const list = await p.catalog.ensureVod(await p.creds.loadCreds(), id);
    expect(list.length).toBe(LOADED.vod);
  });

  it("retryWarmupKind loads a failed kind again and reports pending then done; an unknown kind does nothing", async () => {
    const p = await page();
    const id = await xtream(p);
    const f = fault({ action: "get_vod_streams", status: 404 });
    expect((await p.catalog.warmupActive(id)).errors).toEqual({ vod: "vod_streams 404" });
    provider.control({ clear: f! });
    p.events.length = 0;
    await p.catalog.retryWarmupKind(id, "epg");
    expect(p.events).toEqual([]);
    await p.catalog.retryWarmupKind(null, "vod");
    expect(summary(p.events)).toEqual(["vod:pending", "vod:done"]);
    expect(p.events[1]!.detail).toMatchObject({ playlistId: id, count: LOADED.vod });
    fault({ action: "get_series", status: 401 });
    await p.catalog.retryWarmupKind(id, "series");
    expect(p.events.at(-1)!.detail).toMatchObject({ kind: "series", status: "error", error: "series 401" });
  });

  it("a forced warm-up waits for the custom playlists built on it before it reports the end", async () => {
    const p = await page();
    const id = await xtream(p);
    await p.catalog.warmupActive(id);
    const order: string[] = [];
    let release!: () => void;
    const gate = new Promise<void>((r) => (release = r));
    p.cache.setCustomDependencies({
      customEntryIds: async () => ["custom-1"],
      loadSourceIds: async () => {
        order.push("walk");
        await gate;
        return [id];
      },
      collectDependentCustomEntryIds: (pid, list) => list.filter((c) => c.sourceEntryIds.includes(pid)).map((c) => c.entryId),
    });
    document.addEventListener("xt:cache-revalidated", (e) => void order.push(`invalidated:${(e as CustomEvent).detail.entryId}`), {
      once: true,
    });
    document.addEventListener("xt:catalog-warmed", () => order.push("warmed"), { once: true });
    const run = p.catalog.warmupActive(id, { force: true });
    await vi.waitFor(() => expect(order).toEqual(["walk"]), { timeout: 15_000 });
    await new Promise((r) => setTimeout(r, 100));
    expect(order).toEqual(["walk"]);
    release();
    await run;
    expect(order).toEqual(["walk", "invalidated:custom-1", "warmed"]);
    expect(count("get_vod_streams")).toBe(2);
  });

  it("without a playlist: the no-active and no-creds results, never a throw", async () => {
    const p = await page();
    expect(await p.catalog.warmupActive()).toEqual({ counts: { live: 0, vod: 0, series: 0 }, errors: { creds: "no creds" } });
  });
});

describe("custom playlists", () => {
  it("resolve their channels from the source playlists, and a forced warm-up of a source invalidates them", async () => {
    const p = await page();
    const source = await xtream(p);
    const custom = await import("../../lib/data/custom-playlist");
    const e = await p.creds.addEntry({ type: "custom", title: "Mine" });
    const first = await p.catalog.ensureLive(p.creds.entryToCreds((await p.creds.getEntries()).find((x) => x._id === source)!), source);
    let doc = custom.emptyCustomDoc();
    doc = custom.addCustomChannel(doc, { kind: "xtream", entryId: source, streamId: first[0]!.id }, { group: "Fav" }).doc;
    doc = custom.addCustomChannel(doc, { kind: "xtream", entryId: source, streamId: 999_999 }).doc;
    expect(await custom.saveCustomDoc(e._id, doc)).toBe(true);
    await p.creds.selectEntry(e._id);
    const live = await p.catalog.ensureLive(await p.creds.loadCreds(), e._id);
    expect(live).toHaveLength(2);
    expect(live[0]).toMatchObject({ name: first[0]!.name, category: "Fav" });
    expect(live[0]!.url).toContain(`/live/${provider.user}/${provider.pass}/${first[0]!.id}.`);
    expect(live[1]!.unresolved).toBe(true);
    expect(p.cache.getCached(e._id, "m3u")).not.toBeNull();
    await p.catalog.warmupActive(source, { force: true });
    expect(p.cache.getCached(e._id, "m3u")).toBeNull();
  });
});

describe("warmupActive, M3U", () => {
  it("loads the channels of get.php; films and series are empty without a request and count as done", async () => {
    const p = await page();
    const base = provider.urls[0];
    const id = await m3u(p, `${base}/get.php?username=${provider.user}&password=${provider.pass}&type=m3u_plus&output=ts&kinds=live`);
    const result = await p.catalog.warmupActive(id);
    expect(result.errors).toEqual({});
    expect(result.counts).toEqual({ live: LOADED.live, vod: 0, series: 0 });
    expect(p.cache.getCached<Array<{ url: string }>>(id, "m3u")!.data[0]!.url).toMatch(/^http:\/\/127\.0\.0\.1:\d+\/live\//);
    expect(count("get_vod_streams") + count("get_series")).toBe(0);
    expect(p.events.filter((e) => e.detail.status === "done").map((e) => [e.detail.kind, e.detail.count])).toEqual(
      expect.arrayContaining([
        ["vod", 0],
        ["series", 0],
      ]),
    );
    expect(p.cache.getCached(id, "m3u")).not.toBeNull();
    // Its guide address carries the password: without a credential store it is not kept in the clear.
    expect(JSON.stringify({ ...localStorage })).not.toContain(provider.pass);
  });

  it("keeps the header's guide addresses for the guide", async () => {
    const p = await page();
    const id = await m3u(p, `${provider.urls[0]}/fixtures/guide-header.m3u`);
    expect(await p.catalog.ensureLive(await p.creds.loadCreds(), id)).toHaveLength(1);
    expect(await p.catalog.readM3UEpgUrls(id)).toBe("http://127.0.0.1:9/guide.xml,http://127.0.0.1:9/more.xml.gz");
  });

  it("an HLS playlist address is one direct-stream channel", async () => {
    const p = await page();
    const url = `${provider.urls[0]}/playlists/direct.m3u8`;
    const id = await m3u(p, url);
    const live = await p.catalog.ensureLive(await p.creds.loadCreds(), id);
    expect(live).toHaveLength(1);
    expect(live[0]).toMatchObject({ id: 1, name: "Live stream", category: "Uncategorized", url });
  });

  it("a Windows-1252 playlist keeps its accented names", async () => {
    const p = await page();
    const id = await m3u(p, `${provider.urls[0]}/fixtures/cp1252.m3u`);
    const live = await p.catalog.ensureLive(await p.creds.loadCreds(), id);
    expect(live.map((c) => [c.name, c.category])).toEqual([["Télé Ñandú", "€ Sport"]]);
  });

  it("a 404 playlist fails once with \"M3U 404\"; a 500 is tried three times", async () => {
    const p = await page();
    const id = await m3u(p, `${provider.urls[0]}/playlists/missing.m3u`);
    const result = await p.catalog.warmupActive(id);
    expect(result.errors).toEqual({ live: "M3U 404" });
    expect(pathCount("/playlists/missing.m3u")).toBe(1);
    fault({ path: "/playlists/live.m3u", status: 500 });
    const id2 = await m3u(p, `${provider.urls[0]}/playlists/live.m3u`);
    await expect(p.catalog.ensureLive(await p.creds.loadCreds(), id2)).rejects.toThrow("M3U 500");
    expect(pathCount("/playlists/live.m3u")).toBe(3);
  });

  it("an HTML page or random bytes served as a playlist give an empty list, not an exception", async () => {
    const p = await page();
    fault({ path: "/playlists/live.m3u", html: true, times: 1 });
    const id = await m3u(p, `${provider.urls[0]}/playlists/live.m3u`);
    expect(await p.catalog.ensureLive(await p.creds.loadCreds(), id)).toEqual([]);
    fault({ path: "/playlists/catchup.m3u", garbageBytes: 50_000 });
    const id2 = await m3u(p, `${provider.urls[0]}/playlists/catchup.m3u`);
    expect(await p.catalog.ensureLive(await p.creds.loadCreds(), id2)).toEqual([]);
  });
});
