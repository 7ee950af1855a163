import "fake-indexeddb/auto";
import { IDBFactory } from "fake-indexeddb";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { fakeHost, type FakeHost } from "../support/fake-host";
import {
  buildCategoryMap,
  normalizeLiveStreams,
  normalizeSeriesList,
  normalizeVodStreams,
  seriesCacheNeedsBackfill,
  vodCacheNeedsBackfill,
} from "../../lib/data/tmdb-backfill";

const map = buildCategoryMap([
  { category_id: 9, category_name: " Sports " },
  { category_id: "3", category_name: "Films" },
  { category_id: 5 },
  { category_name: "no id" },
]);

describe("buildCategoryMap", () => {
  it.each([
    ["a list", [{ category_id: 1, category_name: "A" }], [["1", "A"]]],
    ["an object with categories", { categories: [{ category_id: "x", category_name: 2 }] }, [["x", "2"]]],
    ["null ids skipped, missing names empty", [{ category_id: null, category_name: "N" }, { category_id: 0 }], [["0", ""]]],
    ["not a list", { error: "nope" }, []],
    ["nothing", null, []],
  ])("%s", (_name, answer, entries) => {
    expect([...buildCategoryMap(answer)]).toEqual(entries);
  });
});

describe("normalizeLiveStreams", () => {
  it.each([
    [
      "category from the first id the map names",
      { stream_id: 1, name: "A", category_name: "", category_ids: [7, 9] },
      { id: 1, category: "Sports", norm: "a sports" },
    ],
    ["own category_name trimmed", { stream_id: "2", name: "B", category_name: " News ", category_id: 9 }, { id: 2, category: "News" }],
    ["category_id when category_ids is empty", { stream_id: 3, name: "C", category_ids: [], category_id: "9" }, { category: "Sports" }],
    ["unnamed category falls through to empty", { stream_id: 4, name: "D", category_id: 5 }, { category: "" }],
    [
      "num 0: no chno; empty epg id: no tvgId; no icon: null logo",
      { stream_id: 5, name: "E", num: 0, epg_channel_id: "", stream_icon: "" },
      { logo: null, tvArchive: 0, tvArchiveDuration: 0 },
    ],
    [
      "numbers and archive fields",
      { stream_id: 6, name: "F", num: "12", epg_channel_id: "f.tv", stream_icon: "http://l", tv_archive: "1", tv_archive_duration: "7" },
      { chno: 12, tvgId: "f.tv", logo: "http://l", tvArchive: 1, tvArchiveDuration: 7 },
    ],
  ])("%s", (_name, item, want) => {
    const [record] = normalizeLiveStreams([item], map);
    expect(record).toMatchObject(want);
    if (!("chno" in want)) expect(record).not.toHaveProperty("chno");
    if (!("tvgId" in want)) expect(record).not.toHaveProperty("tvgId");
  });

  it("drops items without a usable id or name and keeps provider order", () => {
    const list = normalizeLiveStreams(
      [
        { stream_id: "abc", name: "bad id" },
        { stream_id: 0, name: "zero" },
        { stream_id: 3, name: "" },
        { name: "no id" },
        null,
        { stream_id: 20, name: "Zulu" },
        { stream_id: 10, name: "Alpha" },
      ],
      new Map(),
    );
    expect(list.map((c) => c.id)).toEqual([20, 10]);
    expect(normalizeLiveStreams(undefined, null)).toEqual([]);
  });
});

describe("normalizeVodStreams", () => {
  it.each([
    ["id from id when stream_id missing", { id: "8", title: "T" }, { id: 8, name: "T" }],
    ["whole release date as year", { stream_id: 1, name: "A", releaseDate: " 2021-05-04 " }, { year: "2021-05-04" }],
    ["year wins over releaseDate", { stream_id: 1, name: "A", year: "1999", releaseDate: "2021-05-04" }, { year: "1999" }],
    ["rating 0 counts as none", { stream_id: 1, name: "A", rating: 0, rating_5based: 3.5 }, { rating: "3.5" }],
    ["rating text kept", { stream_id: 1, name: "A", rating: "7.2" }, { rating: "7.2" }],
    ["no rating at all", { stream_id: 1, name: "A", rating: "0", vote_average: 0 }, { rating: "" }],
    ["tmdb from tmdb_id when tmdb empty", { stream_id: 1, name: "A", tmdb: "", tmdb_id: "550" }, { tmdb: 550 }],
    ["no tmdb: null", { stream_id: 1, name: "A", tmdb: "0" }, { tmdb: null }],
    ["container kept", { stream_id: 1, name: "A", container_extension: "mkv" }, { container_extension: "mkv" }],
    ["no container: null", { stream_id: 1, name: "A", container_extension: "" }, { container_extension: null }],
    ["logo from cover", { stream_id: 1, name: "A", cover: "http://c" }, { logo: "http://c" }],
    ["duration from duration_secs", { stream_id: 1, name: "A", duration_secs: 5400 }, { duration: "5400" }],
    [
      "category from the first id only; added; empty plot; norm",
      { stream_id: 1, name: "Été", category_ids: [3, 9], added: "1700000000", year: "2020", plot: "x" },
      { category: "Films", added: 1700000000, plot: "", norm: "ete films 2020" },
    ],
    ["first id unnamed gives empty", { stream_id: 1, name: "A", category_ids: [5, 9] }, { category: "" }],
  ])("%s", (_name, item, want) => {
    expect(normalizeVodStreams([item], map)[0]).toMatchObject(want);
  });

  it("sorts by name ignoring case and accents, keeping provider order among equals", () => {
    const list = normalizeVodStreams(
      [
        { stream_id: 1, name: "beta" },
        { stream_id: 2, name: "Émile" },
        { stream_id: 3, name: "alpha" },
        { stream_id: 4, name: "Emile" },
        { stream_id: 5, name: "emile" },
        { stream_id: 6, name: "#1 Film" },
        { stream_id: 0, name: "dropped" },
      ],
      null,
    );
    expect(list.map((v) => v.id)).toEqual([6, 3, 1, 2, 4, 5]);
  });
});

describe("normalizeSeriesList", () => {
  it.each([
    ["id from series_id; logo from cover first", { series_id: 4, id: 9, name: "S", cover: "c", stream_icon: "i" }, { id: 4, logo: "c" }],
    ["year from release_date", { series_id: 1, name: "S", release_date: "2019" }, { year: "2019" }],
    [
      "added from releaseDate in seconds",
      { series_id: 1, name: "S", releaseDate: "2020-01-02T00:00:00Z" },
      { added: Date.UTC(2020, 0, 2) / 1000 },
    ],
    ["last_modified wins", { series_id: 1, name: "S", last_modified: "1600000000", added: "1500000000" }, { added: 1600000000 }],
    ["unparseable date: 0", { series_id: 1, name: "S", releaseDate: "soon" }, { added: 0 }],
    ["genre trimmed, plot kept", { series_id: 1, name: "S", genre: " Drama ", plot: "P" }, { genre: "Drama", plot: "P" }],
    ["no genre: empty", { series_id: 1, name: "S" }, { genre: "", tmdb: null, rating: "" }],
    ["tmdb number", { series_id: 1, name: "S", tmdb: 1399, rating_5based: 4 }, { tmdb: 1399, rating: "4" }],
  ])("%s", (_name, item, want) => {
    expect(normalizeSeriesList([item], map)[0]).toMatchObject(want);
  });
});

describe("cache back-fill checks", () => {
  it.each([
    [[{ id: 1 }], true, true],
    [[{ id: 1, tmdb: null }], false, true],
    [[{ id: 1, genre: "" }], true, false],
    [[], false, false],
    [null, false, false],
    [["x"], false, false],
  ])("%j → vod %s, series %s", (list, vod, series) => {
    expect(vodCacheNeedsBackfill(list)).toBe(vod);
    expect(seriesCacheNeedsBackfill(list)).toBe(series);
  });
});

describe("scheduleCacheBackfill", () => {
  let host: FakeHost;
  beforeEach(() => {
    globalThis.indexedDB = new IDBFactory();
    localStorage.clear();
    host = fakeHost();
    host.install();
  });
  afterEach(() => {
    vi.restoreAllMocks();
    host.uninstall();
  });

  it("refreshes once per playlist and kind, then announces the new list", async () => {
    vi.resetModules();
    const backfill = await import("../../lib/data/tmdb-backfill");
    const cache = await import("../../lib/data/cache");
    const events: unknown[] = [];
    const onEvent = (e: Event) => events.push((e as CustomEvent).detail);
    document.addEventListener(cache.CACHE_REVALIDATED_EVENT, onEvent);
    const fetcher = vi.fn(async () => [{ id: 1, tmdb: 5 }]);
    backfill.scheduleCacheBackfill("p1", "vod", 60_000, fetcher);
    backfill.scheduleCacheBackfill("p1", "vod", 60_000, fetcher);
    backfill.scheduleCacheBackfill("p1", "series", 60_000, fetcher);
    await vi.waitFor(() => expect(events).toHaveLength(2));
    document.removeEventListener(cache.CACHE_REVALIDATED_EVENT, onEvent);
    expect(fetcher).toHaveBeenCalledTimes(2);
    expect(events).toEqual([
      { entryId: "p1", kind: "vod" },
      { entryId: "p1", kind: "series" },
    ]);
    expect(cache.getCached("p1", "vod")?.data).toEqual([{ id: 1, tmdb: 5 }]);
  });

  it("logs a failed refresh with its kind and does not retry it in the page", async () => {
    vi.resetModules();
    const backfill = await import("../../lib/data/tmdb-backfill");
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    const fetcher = vi.fn(async () => {
      throw new Error("HTTP 500");
    });
    backfill.scheduleCacheBackfill("p2", "series", 60_000, fetcher);
    await vi.waitFor(() => expect(warn).toHaveBeenCalled());
    expect(String(warn.mock.calls[0])).toContain("[xt:tmdb-backfill] backfill fetch failed:");
    expect(String(warn.mock.calls[0])).toContain("series");
    backfill.scheduleCacheBackfill("p2", "series", 60_000, fetcher);
    expect(fetcher).toHaveBeenCalledTimes(1);
  });
});
