import "fake-indexeddb/auto";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { clearPageStorage, fakeHost, type FakeHost } from "../support/fake-host";
import { compareNames, sortCategories, sortChannels } from "../../lib/platform/channel-sort";
import { matchScore, normalizeText } from "../../lib/platform/text";
import type { ChannelRecord } from "../../lib/data/tmdb-backfill";

// Cases load the modules afresh; on a busy machine that alone can pass the default limit.
vi.setConfig({ testTimeout: 30_000 });

let host: FakeHost;

async function page() {
  vi.resetModules();
  (await import("../../lib/platform/store-file")).setStoreWaitForTests(60);
  const prefs = await import("../../lib/data/preferences");
  const cache = await import("../../lib/data/cache");
  const live = await import("../../lib/data/live-catalog");
  await live.ensureOverridesReady();
  return { prefs, cache, live };
}

const ch = (id: number, name: string, extra: Partial<ChannelRecord> = {}): ChannelRecord => ({
  id,
  name,
  category: "News",
  logo: null,
  norm: normalizeText(`${name} News`),
  ...extra,
});

beforeEach(() => {
  clearPageStorage();
  host = fakeHost();
  host.install();
});
afterEach(() => {
  vi.restoreAllMocks();
  host.uninstall();
});

describe("readCachedLiveChannels", () => {
  it("reads the Xtream list with x: keys; hidden channels only on request", async () => {
    const { prefs, cache, live } = await page();
    cache.setCached("p", "live", [ch(1, "One"), ch(2, "Two")], 60_000);
    prefs.setChannelOverride("p", "x:1", { name: "First" });
    prefs.setChannelOverride("p", "x:2", { hidden: true });
    expect(live.readCachedLiveChannels("p").map((c) => c.name)).toEqual(["First"]);
    expect(live.readCachedLiveChannels("p", { includeHidden: true }).map((c) => [c.name, c.hidden ?? false])).toEqual([
      ["First", false],
      ["Two", true],
    ]);
  });

  it("an empty live record with M3U channels gives the M3U list edited by M3U keys", async () => {
    const { prefs, cache, live } = await page();
    cache.setCached("p", "live", [], 60_000);
    cache.setCached("p", "m3u", [ch(1, "A", { url: "http://h/a" })], 60_000);
    prefs.setChannelOverride("p", "u:http://h/a", { chno: 7 });
    prefs.setChannelOverride("p", "x:1", { name: "wrong key" });
    expect(live.readCachedLiveChannels("p")).toEqual([{ ...ch(1, "A", { url: "http://h/a" }), chno: 7, overrideKey: "u:http://h/a" }]);
  });

  it("no record: empty and not cached; an empty live record counts as cached", async () => {
    const { cache, live } = await page();
    expect(live.readCachedLiveChannels("p")).toEqual([]);
    expect(live.readCachedLiveChannels("")).toEqual([]);
    expect(live.hasCachedLiveChannels("p")).toBe(false);
    expect(live.hasCachedLiveChannels("")).toBe(false);
    cache.setCached("p", "live", [], 60_000);
    expect(live.hasCachedLiveChannels("p")).toBe(true);
    expect(live.readCachedLiveChannels("p")).toEqual([]);
    cache.setCached("q", "m3u", { not: "a list" }, 60_000);
    expect(live.readCachedLiveChannels("q")).toEqual([]);
  });

  it("applyLiveOverrides: no id gives the channels themselves; a failure warns and gives them unchanged", async () => {
    const { prefs, live } = await page();
    const list = [ch(1, "One")];
    expect(live.applyLiveOverrides(list, "", false)).toBe(list);
    prefs.setChannelOverride("p", "x:1", { name: "Renamed" });
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    const bad = [ch(1, "One"), null] as unknown as ChannelRecord[];
    Object.defineProperty(bad, "1", { get: () => { throw new Error("broken entry"); } });
    expect(live.applyLiveOverrides(bad, "p", false)).toBe(bad);
    expect(warn.mock.calls.flat().join(" ")).toContain("[xt:catalog] channel overrides skipped:");
  });
});

describe("sortChannels", () => {
  const list = [
    ch(1, "#2 Sport", { chno: 10, category: "Sport" }),
    ch(2, "écran", { category: "News" }),
    ch(3, "Alpha", { chno: 2, category: "Sport" }),
    ch(4, "bravo", { chno: 10, category: "News" }),
    ch(5, "", { category: "" }),
    ch(6, "ALPHA", { chno: Number.NaN, category: "News" }),
  ];
  const ids = (l: ChannelRecord[]) => l.map((c) => c.id);

  it.each([
    // Unnumbered (none, NaN) after 2, 10, 10; equal keys keep their order.
    ["number", [3, 1, 4, 2, 5, 6]],
    // "#2 Sport" sorts by "2 Sport"; case and accents ignored; the empty name first.
    ["az", [5, 1, 3, 6, 4, 2]],
    ["za", [2, 4, 3, 6, 1, 5]],
    ["cataz", [5, 6, 4, 2, 1, 3]],
  ])("%s", (mode, want) => {
    const before = list.slice();
    const out = sortChannels(list, mode);
    expect(ids(out)).toEqual(want);
    expect(out).not.toBe(list);
    expect(list).toEqual(before);
  });

  it("default without scores is the very list; with search scores the best match first, ties in order", () => {
    expect(sortChannels(list, "default")).toBe(list);
    expect(sortChannels(list, "anything")).toBe(list);
    const scores = new Map<unknown, number>([[4, 500], [6, 1000], [2, 500]]);
    expect(ids(sortChannels(list, "default", scores))).toEqual([6, 2, 4, 1, 3, 5]);
    // Scores from a search as the live page makes them.
    const tokens = normalizeText("alpha").split(" ");
    const search = new Map(list.map((c) => [c.id, matchScore(c.norm, tokens)] as [unknown, number]));
    expect(ids(sortChannels(list, "default", search)).slice(0, 2)).toEqual([3, 6]);
  });

  it("names of other scripts keep their letters; symbols only compare as they are", () => {
    expect(compareNames("★★", "★★")).toBe(0);
    expect(compareNames("!!Zeta", "alpha")).toBeGreaterThan(0);
    expect(compareNames("Ωmega", "Ålpha")).toBeGreaterThan(0);
    expect(compareNames("١ قناة", "Arabic")).not.toBe(0);
  });
});

describe("sortCategories", () => {
  it("az and za sort a copy with the same comparison; other modes copy", () => {
    const names = ["news", "#Movies", "Ésport", "kids"];
    expect(sortCategories(names, "az")).toEqual(["Ésport", "kids", "#Movies", "news"]);
    expect(sortCategories(names, "za")).toEqual(["news", "#Movies", "kids", "Ésport"]);
    const same = sortCategories(names, "provider");
    expect(same).toEqual(names);
    expect(same).not.toBe(names);
  });
});
