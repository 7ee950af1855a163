import "fake-indexeddb/auto";
import { IDBFactory } from "fake-indexeddb";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { browserStorageText, fakeHost, type FakeHost } from "../support/fake-host";

type Prefs = typeof import("../../lib/data/preferences");

let host: FakeHost;
// Near the real clock: the web view's cookie jar expires cookies by it.
const START = Date.now();
let now = START;
const FILE = ".xtream.creds.json";

async function page(): Promise<Prefs> {
  vi.resetModules();
  (await import("../../lib/platform/store-file")).setStoreWaitForTests(60);
  const p = await import("../../lib/data/preferences");
  await p.ensureLoaded();
  return p;
}

const flush = () => new Promise((r) => setTimeout(r, 20));
const stored = () => host.files.get(FILE)?.xt_prefs as Record<string, Record<string, unknown>> | undefined;

function clearBrowser() {
  localStorage.clear();
  for (const c of document.cookie.split(";")) {
    const name = c.split("=")[0].trim();
    if (name) document.cookie = `${name}=; expires=Thu, 01 Jan 1970 00:00:00 GMT; path=/`;
  }
}

let events: Array<[string, unknown]> = [];
const names = [
  "xt:favorites-changed", "xt:watchlist-changed", "xt:recents-changed", "xt:progress-changed", "xt:search-recent-changed",
];
const record = (e: Event) => events.push([e.type, (e as CustomEvent).detail]);

beforeEach(() => {
  globalThis.indexedDB = new IDBFactory();
  clearBrowser();
  now = START;
  vi.spyOn(Date, "now").mockImplementation(() => now);
  host = fakeHost();
  host.install();
  events = [];
  for (const n of names) document.addEventListener(n, record);
});
afterEach(() => {
  vi.restoreAllMocks();
  host.uninstall();
  for (const n of names) document.removeEventListener(n, record);
});

describe("saving", () => {
  it("three changes in one run are one save, to localStorage, the cookie and the store file", async () => {
    const p = await page();
    host.calls.length = 0;
    p.toggleFavorite("pl", "live", 1, { name: "One", logo: null });
    p.toggleFavorite("pl", "vod", 2, {});
    p.toggleFavorite("pl", "live", 1, {});
    await flush();
    expect(host.calls.filter((c) => c.cmd === "plugin:store|set")).toHaveLength(1);
    expect(stored()?.pl.favLive).toEqual([]);
    expect(stored()?.pl.favVod).toEqual([2]);
    expect(JSON.parse(localStorage.getItem("xt_prefs")!).pl.favVod).toEqual([2]);
    expect(document.cookie).toContain("xt_prefs=");
    expect(events.map((e) => e[1])).toEqual([
      { playlistId: "pl", kind: "live", id: 1, isFav: true },
      { playlistId: "pl", kind: "vod", id: 2, isFav: true },
      { playlistId: "pl", kind: "live", id: 1, isFav: false },
    ]);
  });

  it("a text longer than 3500 characters skips the cookie", async () => {
    const p = await page();
    p.toggleFavorite("pl", "live", 1, {});
    await flush();
    const before = document.cookie;
    for (let i = 0; i < 200; i++) p.setChannelEpgOverride("pl", i, `channel.guide.id.${i}`);
    await flush();
    expect(localStorage.getItem("xt_prefs")!.length).toBeGreaterThan(3500);
    expect(Object.keys(stored()!.pl.channelEpgMap as object)).toHaveLength(200);
    expect(document.cookie).toBe(before);
  });

  it("view choices and filters read back after a reload with their rules", async () => {
    let p = await page();
    p.setViewSort("pl", "vod", "rating");
    p.setViewSort("pl", "series", "number");
    p.setLanguageFilter("pl", "vod", "de");
    p.setLanguageFilter("pl", "series", "ABCDEFGHI");
    p.setCategoryMode("pl", "live", "select");
    p.setCategoryHidden("pl", "epg", 7, true);
    await flush();
    p = await page();
    expect(p.getViewSort("pl", "vod")).toBe("rating");
    expect(p.getViewSort("pl", "series")).toBe("default");
    expect(p.getLanguageFilter("pl", "vod")).toBe("DE");
    expect(p.getLanguageFilter("pl", "series")).toBe("");
    expect(p.getCategoryMode("pl", "live")).toBe("select");
    expect(p.isCategoryHidden("pl", "epg", "7")).toBe(true);
    expect(p.getSyncEpgWithLive("other")).toBe(true);
    expect(p.snapshotPrefs()).not.toHaveProperty("other");
  });
});

describe("recents, searches, watchlist", () => {
  it("pushRecent keeps the first in place, moves an older one to the front and keeps 30", async () => {
    const p = await page();
    for (const id of [3, 2, 1]) p.pushRecent("pl", "vod", id, `n${id}`, null);
    now += 5;
    p.pushRecent("pl", "vod", 1, "", "logo");
    expect(p.getRecents("pl", "vod")[0]).toEqual({ id: 1, name: "n1", logo: "logo", ts: now });
    p.pushRecent("pl", "vod", 3);
    expect(p.getRecents("pl", "vod").map((r) => r.id)).toEqual([3, 1, 2]);
    for (let id = 10; id < 40; id++) p.pushRecent("pl", "vod", id);
    expect(p.getRecents("pl", "vod")).toHaveLength(30);
    expect(p.getRecents("pl", "vod").at(-1)!.id).toBe(10);
  });

  it("recent searches: one letter is ignored, letter case is one entry", async () => {
    const p = await page();
    p.pushRecentSearch("pl", " m ");
    expect(p.getRecentSearches("pl")).toEqual([]);
    p.pushRecentSearch("pl", "matrix");
    p.pushRecentSearch("pl", "Matrix");
    expect(p.getRecentSearches("pl").map((s) => s.text)).toEqual(["Matrix"]);
  });

  it("watchlist toggles with its event and lists newest first over playlists", async () => {
    const p = await page();
    expect(p.toggleWatchlist("a", "vod", 5, { name: "Film" })).toBe(true);
    now += 10;
    p.toggleWatchlist("b", "series", 6, { name: "Show", logo: "l" });
    expect(p.toggleWatchlist("a", "live", 1)).toBe(false);
    expect(p.getAllGlobalWatchlist()).toEqual([
      { playlistId: "b", kind: "series", id: 6, ts: now, name: "Show", logo: "l" },
      { playlistId: "a", kind: "vod", id: 5, ts: now - 10, name: "Film", logo: null },
    ]);
    expect(p.toggleWatchlist("a", "vod", 5)).toBe(false);
    expect(events.filter((e) => e[0] === "xt:watchlist-changed").map((e) => (e[1] as { onWatchlist: boolean }).onWatchlist)).toEqual([true, true, false]);
  });
});

describe("progress", () => {
  it("completion is sticky; events only for new records, completion or moves of 5 s", async () => {
    const p = await page();
    p.setProgress("pl", "vod", 9, 100, 1000, { name: "Film" });
    p.setProgress("pl", "vod", 9, 103, 1000);
    p.setProgress("pl", "vod", 9, 950, 1000);
    p.setProgress("pl", "vod", 9, 10, 0);
    const progress = events.filter((e) => e[0] === "xt:progress-changed").map((e) => e[1]);
    expect(progress).toEqual([
      { playlistId: "pl", kind: "vod", id: 9, completed: false, position: 100, duration: 1000 },
      { playlistId: "pl", kind: "vod", id: 9, completed: true, position: 950, duration: 1000 },
      { playlistId: "pl", kind: "vod", id: 9, completed: true, position: 10, duration: 1000 },
    ]);
    expect(p.getProgress("pl", "vod", 9)).toMatchObject({ name: "Film", completed: true, duration: 1000 });
    expect(p.getProgressFraction("pl", "vod", 9)).toBe(1);
  });

  it.each([
    [30, 1],
    [0, 2],
  ])("retention %i days keeps %i of a fresh and a 31-day-old record", async (days, kept) => {
    const settings = await import("../../lib/platform/app-settings");
    settings.setProgressRetentionDays(days);
    const p = await page();
    p.setProgress("pl", "episode", 1, 10, 100);
    now += 31 * 86_400_000;
    p.setProgress("pl", "episode", 2, 10, 100);
    expect(Object.keys(p.snapshotPrefs().pl.progEpisode as object)).toHaveLength(kept);
  });

  it("keeps at most 200 records per map, dropping the oldest", async () => {
    const p = await page();
    for (let i = 0; i < 205; i++) {
      now += 1;
      p.setProgress("pl", "vod", i, 1, 100);
    }
    const keys = Object.keys(p.snapshotPrefs().pl.progVod as object);
    expect(keys).toHaveLength(200);
    expect(keys).not.toContain("4");
    expect(keys).toContain("5");
  });

  it("a series watched mark off deletes its episodes with one event; clearing nothing returns 0", async () => {
    const p = await page();
    expect(await p.clearViewingHistory()).toBe(0);
    expect(events).toEqual([]);
    p.setProgress("pl", "episode", 101, 10, 100, { seriesId: 7 });
    p.setProgress("pl", "episode", 102, 10, 100, { seriesId: "7" });
    p.setProgress("pl", "episode", 201, 10, 100, { seriesId: 8 });
    events = [];
    p.setSeriesWatchedOverride("pl", 7, false);
    expect(events).toEqual([["xt:progress-changed", { playlistId: "pl", kind: "episode", seriesId: 7, override: true }]]);
    expect(Object.keys(p.snapshotPrefs().pl.progEpisode as object)).toEqual(["201"]);
    expect(await p.clearViewingHistory()).toBe(1);
  });
});

describe("store file and secrets", () => {
  it("a store file that answers late: warned once, never overwritten before its copy is read, then merged", async () => {
    let p = await page();
    p.toggleFavorite("pl", "live", 1, {});
    p.setViewSort("pl", "vod", "az");
    await flush();
    clearBrowser();
    host.storeLoadDelay = 200;
    host.logs.length = 0;
    p = await page();
    expect(p.getFavorites("pl", "live").size).toBe(0);
    expect(host.logs.filter((l) => l.includes("[xt:prefs] plugin-store load timed out"))).toHaveLength(1);
    p.toggleFavorite("pl", "vod", 5, {});
    await flush();
    expect(stored()?.pl.favVod).toEqual([]);
    await vi.waitFor(() => expect(stored()?.pl.favVod).toEqual([5]), { timeout: 2000 });
    expect(stored()?.pl.favLive).toEqual([1]);
    expect(stored()?.pl.viewSort).toEqual({ vod: "az", series: "default", live: "default" });
    expect(p.getFavorites("pl", "live").has(1)).toBe(true);
  });

  it("stream addresses in channel keys keep their passwords in the credential store", async () => {
    let p = await page();
    const key = "u:http://alice:pw-1@prov.example/live/alice/pw-2/12.ts?password=pw-3";
    p.setChannelOverride("pl", key, { name: " BBC   One ", srcName: "BBC 1" });
    p.setChannelOverride("pl", "x:12", { chno: 12.7, logo: "ftp://x/logo.png" });
    await flush();
    const outside = host.storeText() + browserStorageText();
    for (const s of ["pw-1", "pw-2", "pw-3"]) expect(outside).not.toContain(s);
    expect(outside).toContain("prov.example/live/alice/");
    p = await page();
    expect(p.getChannelOverrides("pl")).toEqual({ [key]: { name: "BBC One", srcName: "BBC 1" }, "x:12": { chno: 12 } });
  });
});
