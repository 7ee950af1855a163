import "fake-indexeddb/auto";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { createIdbOpener } from "../../lib/platform/idb-open";
import { onLogLine } from "../../lib/platform/log";

let dbCounter = 0;
let name = "";
let warns: string[] = [];
let off = () => {};

beforeEach(() => {
  name = `xt_test_${++dbCounter}`;
  warns = [];
  vi.spyOn(console, "warn").mockImplementation(() => {});
  vi.spyOn(console, "error").mockImplementation(() => {});
  off = onLogLine((level, m) => level === "warn" && warns.push(m));
});
afterEach(() => {
  off();
  vi.restoreAllMocks();
});

function rawOpen(version: number): Promise<IDBDatabase> {
  return new Promise((resolve, reject) => {
    const req = indexedDB.open(name, version);
    req.onupgradeneeded = () => req.result.createObjectStore("s");
    req.onsuccess = () => resolve(req.result);
    req.onerror = () => reject(req.error);
  });
}

const sleep = (ms: number) => new Promise((r) => setTimeout(r, ms));

describe("createIdbOpener", () => {
  it("opens once per page and hands every caller the same connection", async () => {
    const upgrade = vi.fn((db: IDBDatabase) => db.createObjectStore("records"));
    const opener = createIdbOpener({ name, version: 1, logTag: "xt:cache", upgrade });
    const [a, b] = await Promise.all([opener.open(), opener.open()]);
    expect(a).not.toBeNull();
    expect(a).toBe(b);
    expect(await opener.open()).toBe(a);
    expect(await opener.openUnraced()).toBe(a);
    expect(upgrade).toHaveBeenCalledTimes(1);
    expect([...a!.objectStoreNames]).toEqual(["records"]);
    a!.close();
  });

  it("a blocked open resolves null after the wait with one warning, then hands out the late connection", async () => {
    const other = await rawOpen(1);
    other.onversionchange = null; // the other page does not give way at once
    const opener = createIdbOpener({ name, version: 2, logTag: "xt:cache", upgrade: (db) => db.createObjectStore("v2") });
    const t0 = Date.now();
    expect(await opener.open(40)).toBeNull();
    expect(Date.now() - t0).toBeGreaterThanOrEqual(35);
    expect(warns.filter((w) => w === "[xt:cache] IDB open timed out, disabled for this page")).toHaveLength(1);
    expect(warns).toContain("[xt:cache] open blocked by another connection, waiting");
    expect(await opener.open(40)).toBeNull(); // still disabled while the request waits
    other.close();
    const late = await opener.openUnraced();
    expect(late).not.toBeNull();
    expect(await opener.open(40)).toBe(late);
    late!.close();
  });

  it("waits past the race while a schema upgrade runs", async () => {
    const opener = createIdbOpener({
      name,
      version: 1,
      logTag: "xt:img-cache",
      upgrade: (db) => {
        const store = db.createObjectStore("s");
        const until = Date.now() + 150;
        // Keep the upgrade transaction busy for a while, as a large migration would.
        const spin = () => {
          if (Date.now() < until) store.get(1).onsuccess = spin;
        };
        spin();
      },
    });
    const db = await opener.open(20);
    expect(db).not.toBeNull();
    expect(warns).toEqual([]);
    db!.close();
  });

  it("rejects with the open error, then tries again on the next call", async () => {
    (await rawOpen(3)).close();
    const opener = createIdbOpener({ name, version: 1, logTag: "xt:cache", upgrade: () => {} });
    await expect(opener.open()).rejects.toMatchObject({ name: "VersionError" });
    expect(await opener.openUnraced()).toBeNull();
    indexedDB.deleteDatabase(name);
    await sleep(10);
    const db = await opener.open();
    expect(db).not.toBeNull();
    db!.close();
  });

  it("closes on a version change from another page and reopens on the next call", async () => {
    const upgrade = vi.fn((db: IDBDatabase) => db.createObjectStore("s"));
    const opener = createIdbOpener({ name, version: 1, logTag: "xt:cache", upgrade });
    const first = await opener.open();
    await new Promise<void>((resolve, reject) => {
      const del = indexedDB.deleteDatabase(name);
      del.onsuccess = () => resolve();
      del.onerror = () => reject(del.error);
      del.onblocked = () => reject(new Error("our connection did not give way"));
    });
    const second = await opener.open();
    expect(second).not.toBeNull();
    expect(second).not.toBe(first);
    expect(upgrade).toHaveBeenCalledTimes(2);
    second!.close();
  });

  it("rejects without IndexedDB; openUnraced gives null", async () => {
    const saved = globalThis.indexedDB;
    // @ts-expect-error simulating a page without IndexedDB
    delete globalThis.indexedDB;
    try {
      const opener = createIdbOpener({ name, version: 1, logTag: "xt:cache", upgrade: () => {} });
      await expect(opener.open()).rejects.toThrow("IndexedDB unavailable");
      expect(await opener.openUnraced()).toBeNull();
    } finally {
      globalThis.indexedDB = saved;
    }
  });
});
