import "fake-indexeddb/auto";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { HUB_STRIP_CATALOG, setHubStripIds, getHubStripIds } from "../../lib/platform/app-settings";
import { startingSeed, trialOrder, seedTitle, readSeedKey, writeSeedKey } from "../../lib/home/because-strip";
import type { BecauseSeed } from "../../lib/data/because-watched";
import {
  buildContinueWatching,
  buildFavorites,
  buildRecentlyAdded,
  buildWatchlist,
  byNumericId,
  cardLinkLabel,
  episodeCode,
  progressPercent,
  stripHeading,
  stripViewAll,
  LIVE_RECENT_WINDOW_MS,
} from "../../lib/data/hub-strips";
import { clampCount, greetingKey, sampleArtwork } from "../../lib/home/home-page";
import { cardEpisode, castResume, channelSrcBuilder, menuTarget } from "../../lib/shell/hub-card-menu";
import { setCached } from "../../lib/data/cache";
import { ensureLoaded, markCompleted, setProgress } from "../../lib/data/preferences";

const NOW = 1_800_000_000_000;
const empty = () => new Map();

beforeEach(() => localStorage.clear());

describe("continue watching", () => {
  it("joins 8 films with 3 newer channels into the 3 channels and the 5 newest films", () => {
    const progress = Array.from({ length: 8 }, (_, i) => ({ kind: "vod", id: String(100 + i), name: `Film ${i}`, position: 60, duration: 600, updatedAt: NOW - 10_000 - i }));
    const recents = [1, 2, 3].map((id) => ({ id, name: `Ch ${id}`, logo: null, ts: NOW - id }));
    recents.push({ id: 9, name: "Old", logo: null, ts: NOW - LIVE_RECENT_WINDOW_MS - 3_600_000 });
    const cards = buildContinueWatching({ progress, recents, now: NOW, films: empty(), channels: empty(), channelsLoaded: false });
    expect(cards.map((c) => `${c.kind}:${c.id}`)).toEqual(["live:1", "live:2", "live:3", "vod:100", "vod:101", "vod:102", "vod:103", "vod:104"]);
    expect(cards[0]).toMatchObject({ subtitle: "Live TV", href: "/livetv?channel=1", hasProgress: false, unavailable: false });
    expect(cards[3]).toMatchObject({ subtitle: "Movie", href: "/movies/detail?id=100&autoplay=1", percent: 10, hasProgress: true });
  });

  it("keeps a progress card ahead of a channel with the same time", () => {
    const cards = buildContinueWatching({
      progress: [{ kind: "vod", id: "5", position: 1, duration: 2, updatedAt: NOW }],
      recents: [{ id: 7, name: "Ch", logo: null, ts: NOW }],
      now: NOW,
      films: empty(),
      channels: empty(),
      channelsLoaded: false,
    });
    expect(cards.map((c) => c.kind)).toEqual(["vod", "live"]);
  });

  it.each([
    [{ seriesName: "Show" }, "Show · Episode", "#"],
    [{ seriesName: "Show", season: 2, episodeNum: 5, seriesId: 40 }, "Show · S2E5", "/series/detail?id=40&autoplay=1&episode=77"],
    [{ episodeNum: 3, seriesId: "a b" }, "E3", "/series/detail?id=a%20b&autoplay=1&episode=77"],
  ])("episode %j has subtitle %j and link %j", (meta, subtitle, href) => {
    const [card] = buildContinueWatching({
      progress: [{ kind: "episode", id: "77", position: 5, duration: 10, updatedAt: NOW, ...meta }],
      recents: [],
      now: NOW,
      films: empty(),
      channels: empty(),
      channelsLoaded: false,
    });
    expect(card).toMatchObject({ subtitle, href, kind: "episode" });
  });

  it("names from the catalogue and marks channels missing from a loaded list", () => {
    const films = byNumericId([{ id: 5, name: "From catalogue", logo: "http://127.0.0.1/p.png" }]);
    const channels = byNumericId([{ id: 1, name: "One", logo: null }]);
    const cards = buildContinueWatching({
      progress: [{ kind: "vod", id: "5", position: 1, duration: 0, updatedAt: NOW - 5 }],
      recents: [{ id: 1, name: "", logo: null, ts: NOW - 1 }, { id: 2, name: "", logo: null, ts: NOW - 2 }],
      now: NOW,
      films,
      channels,
      channelsLoaded: true,
    });
    expect(cards.map((c) => [c.name, c.unavailable ?? null])).toEqual([["One", false], ["Channel 2", true], ["From catalogue", null]]);
    expect(cards[2]!.logo).toBe("http://127.0.0.1/p.png");
  });

  it.each([
    [NaN, 100, 0], [-5, 100, 0], [50, NaN, 0], [50, -1, 0], [150, 100, 100], [25, 100, 25], ["30", "60", 50],
  ])("percent of %j / %j is %j", (p, d, want) => expect(progressPercent(p, d)).toBe(want));

  it("episode codes", () => {
    expect(episodeCode(undefined, undefined)).toBe("Episode");
    expect(episodeCode(1, undefined)).toBe("S1");
    expect(episodeCode("", 4)).toBe("E4");
  });
});

describe("favourites", () => {
  const lookups = (channelsLoaded: boolean) => ({
    channels: byNumericId([{ id: 1, name: "One", logo: null }]),
    films: byNumericId([{ id: 10, name: "Real film", logo: "http://127.0.0.1/f.png" }]),
    series: empty(),
    channelsLoaded,
  });

  it("dims a live favourite missing from a loaded channel list, not while no list is loaded", () => {
    const favs = [{ kind: "live", id: 1 }, { kind: "live", id: 2 }];
    expect(buildFavorites(favs, "all", () => null, lookups(true)).cards.map((c) => c.unavailable)).toEqual([false, true]);
    expect(buildFavorites(favs, "all", () => null, lookups(false)).cards.map((c) => c.unavailable)).toEqual([false, false]);
  });

  it("repairs a fallback title from the catalogue and fills missing meta", () => {
    const metas: Record<string, { name: string; logo: string | null }> = { "vod:10": { name: "Movie 10", logo: null } };
    const { cards, writes } = buildFavorites(
      [{ kind: "vod", id: 10 }, { kind: "live", id: 1 }, { kind: "series", id: 3 }],
      "all",
      (k, id) => metas[`${k}:${id}`] ?? null,
      lookups(true),
    );
    expect(cards.map((c) => c.name)).toEqual(["Real film", "One", "Series 3"]);
    expect(writes).toEqual([
      { kind: "vod", id: 10, meta: { name: "Real film", logo: "http://127.0.0.1/f.png" } },
      { kind: "live", id: 1, meta: { name: "One", logo: null } },
    ]);
  });

  it("filters by the strip's kind", () => {
    const favs = [{ kind: "live", id: 1 }, { kind: "vod", id: 10 }];
    expect(buildFavorites(favs, "vod", () => null, lookups(false)).cards.map((c) => c.href)).toEqual(["/movies/detail?id=10"]);
  });
});

describe("watchlist", () => {
  it("orders newest first, ties films before series and lower ids first, at most 12", () => {
    const vod = { "9": { ts: 5, name: "A", logo: null }, "3": { ts: 5, name: "B", logo: null }, "4": { ts: 9, name: "C", logo: null } };
    const series = { "1": { ts: 5, name: "S", logo: null } };
    const { cards } = buildWatchlist({ vod, series }, "all", { films: empty(), series: empty() });
    expect(cards.map((c) => `${c.kind}:${c.id}`)).toEqual(["vod:4", "vod:3", "vod:9", "series:1"]);
    const many = Object.fromEntries(Array.from({ length: 20 }, (_, i) => [String(i), { ts: i, name: "", logo: null }]));
    expect(buildWatchlist({ vod: many }, "vod", { films: empty(), series: empty() }).cards).toHaveLength(12);
  });

  it("back-fills entries without a name and logo", () => {
    const { cards, writes } = buildWatchlist({ series: { "7": { ts: 1, name: "", logo: null } } }, "series", {
      films: empty(),
      series: byNumericId([{ id: 7, name: "Show", logo: null }]),
    });
    expect(cards[0]).toMatchObject({ name: "Show", href: "/series/detail?id=7" });
    expect(writes).toEqual([{ kind: "series", id: 7, meta: { name: "Show", logo: null } }]);
  });
});

describe("recently added", () => {
  it("ignores records without added and mixes films and series by added", () => {
    const films = [{ id: 1, name: "F1", added: 100, rating: "7.5" }, { id: 2, name: "F2", added: 0 }, { id: 3, name: "F3" }, { id: 4, name: "", added: 300 }];
    const series = [{ id: 9, name: "S9", added: 200 }];
    const cards = buildRecentlyAdded(films, series);
    expect(cards.map((c) => [c.name, c.subtitle])).toEqual([["Movie 4", "Movie"], ["S9", "Series"], ["F1", "Movie"]]);
    expect(cards[2]!.rating).toBe("7.5");
  });
});

describe("strip list and labels", () => {
  it("headings and view-all links by id", () => {
    const rec = (id: string) => HUB_STRIP_CATALOG.find((s) => s.id === id)!;
    expect(stripHeading(rec("watchlist"))).toBe("Watch later");
    expect(stripHeading(rec("favorites:live"))).toBe("Favorite channels");
    expect(stripHeading(rec("because-watched"), { title: "Heat" })).toBe("Because you watched Heat");
    expect(stripViewAll(rec("recently-added:series"))).toBe("/recently-added?kind=series");
    expect(stripViewAll(rec("favorites"))).toBe("/favorites");
    expect(stripViewAll(rec("continue-watching"))).toBeNull();
  });

  it.each([
    ["not json", ["favorites", "continue-watching", "watchlist", "recently-added", "because-watched"]],
    ['["evil","favorites","favorites","watchlist"]', ["favorites", "watchlist"]],
    ["[]", []],
    ['{"a":1}', ["favorites", "continue-watching", "watchlist", "recently-added", "because-watched"]],
  ])("stored %j reads as %j", (stored, want) => {
    localStorage.setItem("xt_hub_strips", stored);
    expect(getHubStripIds()).toEqual(want);
  });

  it("a write sends the change event with the ids", () => {
    let got: unknown = null;
    const on = (e: Event) => (got = (e as CustomEvent).detail);
    document.addEventListener("xt:hub-strips-changed", on);
    setHubStripIds(["watchlist"]);
    document.removeEventListener("xt:hub-strips-changed", on);
    expect(got).toEqual({ ids: ["watchlist"] });
  });
});

describe("card link labels", () => {
  it.each([
    ["continue-watching", "live", "Watch News"],
    ["continue-watching", "vod", "Resume News"],
    ["favorites", "vod", "Open News"],
    ["watchlist", "series", "Open News"],
    ["recently-added", "vod", "Open News"],
    ["because-watched", "vod", "News"],
  ] as const)("a %s card of kind %s is labelled %j", (type, kind, want) => {
    expect(cardLinkLabel(type, { kind, id: 1, name: "News", logo: null, href: "#" })).toBe(want);
  });
});

describe("card menu target", () => {
  it("an episode acts on its series; without a series id nothing opens", () => {
    expect(menuTarget({ kind: "episode", id: "5", name: "Ep", logo: null, seriesId: 9, seriesName: "Show" })).toEqual({ kind: "series", id: 9, name: "Show", logo: null });
    expect(menuTarget({ kind: "episode", id: "5", name: "Ep", logo: null })).toBeNull();
    expect(menuTarget({ kind: "live", id: "3", name: "Ch", logo: null })).toMatchObject({ kind: "live", id: "3" });
  });

  it.each([
    ["an unfinished film past 30 s", 120, 3600, false, { resumeSeconds: 120, durationSeconds: 3600 }],
    ["an unfinished film at 30 s", 30, 3600, false, { resumeSeconds: 0, durationSeconds: 3600 }],
    ["a finished film", 3500, 3600, true, { resumeSeconds: 0 }],
  ] as const)("Play on TV resumes %s from its saved position", async (_what, position, duration, done, want) => {
    await ensureLoaded();
    const pid = "p-resume-" + position + String(done);
    setProgress(pid, "vod", 7, position, duration, { name: "Film" });
    if (done) markCompleted(pid, "vod", 7, { name: "Film" });
    expect(castResume(pid, "vod", 7)).toEqual(want);
    expect(castResume(pid, "vod", 8)).toEqual({ resumeSeconds: 0 });
  });

  it("a channel card casts its own address, else the Xtream live address, else offers no cast", () => {
    const xtream = { host: "http://127.0.0.1:9", port: "", user: "u", pass: "p", liveContainer: "m3u8" as const };
    const m3u = { host: "http://127.0.0.1:9/list.m3u", port: "", user: "", pass: "", liveContainer: "m3u8" as const };
    expect(channelSrcBuilder({ id: 3, name: "Ch", url: "http://127.0.0.1:9/3.ts" } as never, 3, m3u)?.()).toBe("http://127.0.0.1:9/3.ts");
    expect(channelSrcBuilder(undefined, 3, xtream)?.()).toMatch(/\/live\/u\/p\/3\.m3u8$/);
    expect(channelSrcBuilder(undefined, 3, m3u)).toBeNull();
  });

  it("an episode card casts its own episode from the series record, from its saved position", async () => {
    await ensureLoaded();
    const pid = "p-episode";
    await setCached(pid, "series_info_9", {
      episodes: { "1": [{ id: "101", episode_num: 1, title: "Pilot", container_extension: "mkv" }, { id: "102", episode_num: 2, title: "", container_extension: "mp4" }] },
    }, 60_000);
    setProgress(pid, "episode", "102", 200, 1200, { seriesId: 9 });
    expect(await cardEpisode(pid, 9, "102", "Show")).toEqual({
      episode: { id: "102", season: 1, episodeNum: 2, containerExt: "mp4", title: null },
      title: "Show",
      resumeSeconds: 200,
    });
    expect((await cardEpisode(pid, 9, "101", "Show"))?.title).toBe("Pilot");
    expect(await cardEpisode(pid, 9, "999", "Show")).toBeNull();
  });
});

describe("greeting and tiles", () => {
  it.each([
    [4, "hub.greeting.night"], [5, "hub.greeting.morning"], [11, "hub.greeting.morning"], [12, "hub.greeting.afternoon"],
    [17, "hub.greeting.afternoon"], [18, "hub.greeting.evening"], [21, "hub.greeting.evening"], [22, "hub.greeting.night"],
  ])("hour %i greets with %s", (h, key) => expect(greetingKey(h)).toBe(key));

  it("samples all posters in order up to 6, else 6 distinct in draw order", () => {
    expect(sampleArtwork(["a", "b", "c"])).toEqual(["a", "b", "c"]);
    const seq = [0.0, 0.0, 0.15, 0.3, 0.45, 0.6, 0.75, 0.9];
    let i = 0;
    const got = sampleArtwork(["p0", "p1", "p2", "p3", "p4", "p5", "p6", "p7", "p8", "p9"], 6, () => seq[i++]!);
    expect(got).toEqual(["p0", "p1", "p3", "p4", "p6", "p7"]);
  });

  it.each([[NaN, 0], [-3, 0], [Infinity, 0], [12.7, 12], ["40", 40]])("channel count %j → %j", (v, want) => expect(clampCount(v)).toBe(want));
});

describe("because-watched seeds", () => {
  const seed = (id: number): BecauseSeed => ({ kind: "vod", id, name: `T${id}`, updatedAt: 100 - id });
  const A = seed(1), B = seed(2), C = seed(3);

  it("starts after the stored key, and keeps the seed shown in this page", () => {
    expect(startingSeed([A, B, C], null, "vod:1")).toBe(B);
    expect(startingSeed([A, B, C], null, "vod:3")).toBe(A);
    expect(startingSeed([A, B, C], null, "vod:99")).toBe(A);
    expect(startingSeed([A, B, C], "vod:3", "vod:1")).toBe(C);
    expect(startingSeed([A, B], "vod:3", "vod:1")).toBe(A);
    expect(startingSeed([], null, null)).toBeNull();
  });

  it("tries every seed from the start with wrap-around", () => {
    expect(trialOrder([A, B, C], B)).toEqual([B, C, A]);
  });

  it("stores the key per playlist and survives a throwing storage", () => {
    writeSeedKey("p1", "vod:2");
    expect(readSeedKey("p1")).toBe("vod:2");
    expect(readSeedKey("p2")).toBeNull();
    const get = vi.spyOn(localStorage, "getItem").mockImplementation(() => {
      throw new Error("denied");
    });
    const set = vi.spyOn(localStorage, "setItem").mockImplementation(() => {
      throw new Error("full");
    });
    try {
      expect(readSeedKey("p1")).toBeNull();
      expect(() => writeSeedKey("p1", "vod:3")).not.toThrow();
    } finally {
      get.mockRestore();
      set.mockRestore();
    }
  });

  it("heading title is the cleaned first variant", () => {
    expect(seedTitle("EN - The Heat (1995)")).not.toMatch(/^EN - /);
    expect(seedTitle("Plain")).toBe("Plain");
  });
});
