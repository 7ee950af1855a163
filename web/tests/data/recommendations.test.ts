import { describe, expect, it } from "vitest";
import { becauseSeedKey, becauseWatchedFor, nextBecauseSeed, pickBecauseSeeds } from "../../lib/data/because-watched";
import { extractCredits, findSimilarLocal, type Credits } from "../../lib/platform/similar-local";
import { mapEpisodeGroupToSeasons, providerSeasonSignature, providerSeasonsFromEpisodeMap, refsForSeason } from "../../lib/platform/tmdb-season-map";
import { enrichmentIsThin, providerTmdbIdOf } from "../../lib/data/tvdb-proxy";

describe("findSimilarLocal", () => {
  const credits: Record<number, Credits> = {
    2: { castNames: ["a", " B ", "C", "D"], directorName: "ann lee" },
    3: { castNames: ["b"], directorName: "Other" },
    4: { castNames: [], directorName: null },
    5: { castNames: ["X"], directorName: null },
    6: { castNames: ["b"], directorName: null },
  };
  const seed = { id: 1, category: "Drama", castNames: ["A", "B", "C", "D"], directorName: " Ann Lee " };
  const candidates = [
    { id: 1, name: "Seed", category: "Drama" },
    { id: 2, name: "Full", category: "Drama", rating: "5" },
    { id: 3, name: "Zeta", category: "Comedy", rating: "7.5" },
    { id: 4, name: "Nothing", category: "Comedy" },
    { id: 5, name: "Other cast", category: "drama" },
    { id: 6, name: "Alpha", category: "Comedy", rating: "7.5" },
  ];

  it("scores category 1, director 3 and shared cast 2 each up to 3; ties by rating then name", () => {
    const got = findSimilarLocal(seed, candidates, { infoLookup: (id) => credits[id] });
    expect(got.map((c) => c.id)).toEqual([2, 6, 3]);
    expect(findSimilarLocal(seed, candidates, { infoLookup: (id) => credits[id], limit: 1 })).toHaveLength(1);
  });

  it("one language version per group, in the preferred language", () => {
    const films = [
      { id: 10, name: "EN - Sea", category: "Drama" },
      { id: 11, name: "DE - Sea", category: "Drama" },
    ];
    const key = () => "sea";
    expect(findSimilarLocal(seed, films, { groupKeyForEntry: key, preferredTags: ["DE"] }).map((c) => c.id)).toEqual([11]);
    expect(findSimilarLocal(seed, films).map((c) => c.id)).toEqual([11, 10]);
  });

  it.each([
    [{ cast: "A, B", director: "X, Y" }, { castNames: ["A", "B"], directorName: "X" }],
    [{ actors: "C" }, { castNames: ["C"], directorName: null }],
    [{ cast: " , ", director: "" }, { castNames: [], directorName: null }],
    [null, { castNames: [], directorName: null }],
  ])("extractCredits(%j)", (info, want) => {
    expect(extractCredits(info)).toEqual(want);
  });
});

describe("because-watched seeds", () => {
  const signals = [
    { kind: "episode", seriesId: 7, seriesName: " Shore ", updatedAt: 10 },
    { kind: "episode", seriesId: 7, seriesName: "Shore", updatedAt: 30 },
    { kind: "episode", seriesId: 7, seriesName: "Shore", updatedAt: 20 },
    { kind: "vod", id: 3, name: "Film", updatedAt: 25 },
    { kind: "vod", id: "x", name: "Bad id" },
    { kind: "vod", id: 4, name: "  " },
    { kind: "live", id: 5, name: "Channel" },
  ];

  it("one seed per title, newest first", () => {
    const seeds = pickBecauseSeeds(signals);
    expect(seeds).toEqual([
      { kind: "series", id: 7, name: "Shore", updatedAt: 30 },
      { kind: "vod", id: 3, name: "Film", updatedAt: 25 },
    ]);
    expect(pickBecauseSeeds(signals, 1)).toHaveLength(1);
    expect(nextBecauseSeed(seeds, becauseSeedKey(seeds[1]))).toBe(seeds[0]);
    expect(nextBecauseSeed(seeds, "nope")).toBe(seeds[0]);
    expect(nextBecauseSeed([], "x")).toBeNull();
  });

  it("similar titles leave out the seed and watched ones", () => {
    const catalog = [
      { id: 3, name: "Film", category: "Drama" },
      { id: 8, name: "EN - Other (2001)", category: "Drama" },
      { id: 9, name: "Watched", category: "Drama" },
    ];
    const got = becauseWatchedFor({ kind: "vod", id: 3, name: "Film", updatedAt: 1 }, catalog, { isWatched: (id) => id === 9 });
    expect(got.map((e) => e.id)).toEqual([8]);
    expect(becauseWatchedFor({ kind: "vod", id: 99, name: "x", updatedAt: 1 }, catalog)).toEqual([]);
  });
});

describe("season shapes and episode groups", () => {
  it("reads the provider's episodes object", () => {
    const shape = providerSeasonsFromEpisodeMap({ "1": [{ episode_num: 1 }, { episode_num: "2" }], "2": [], "3": [{}, { episode_num: 0 }], x: "no" });
    expect(shape).toEqual([
      { season: 1, episodeNumbers: [1, 2] },
      { season: 2, episodeNumbers: [] },
      { season: 3, episodeNumbers: [1, 2] },
    ]);
    expect(providerSeasonSignature(shape.slice(0, 2))).toBe("1x2");
    for (const bad of [null, [], "x", 5]) expect(providerSeasonsFromEpisodeMap(bad)).toEqual([]);
  });

  const part = (n: number, season = 1, from = 1) => ({ episodes: Array.from({ length: n }, (_, i) => ({ seasonNumber: season, episodeNumber: from + i })) });
  const seasons = (...counts: number[]) => counts.map((c, i) => ({ season: i + 1, episodeNumbers: Array.from({ length: c }, (_, k) => k + 1) }));

  it("maps seasons onto the group's parts; the last may be shorter", () => {
    const parts = [part(10, 1, 1), part(10, 1, 11), part(10, 1, 21)];
    const map = mapEpisodeGroupToSeasons(parts, seasons(10, 10, 4));
    expect(refsForSeason(map, 3)).toEqual([21, 22, 23, 24].map((e, k) => ({ seasonNumber: 1, episodeNumber: e, providerEpisodeNumber: k + 1 })));
    expect(mapEpisodeGroupToSeasons(parts, seasons(10, 9, 4))).toBeNull();
    expect(mapEpisodeGroupToSeasons(parts.slice(0, 2), seasons(10, 10, 4))).toBeNull();
    expect(mapEpisodeGroupToSeasons([part(3, 0), ...parts], seasons(10, 10, 10))).not.toBeNull();
    expect(mapEpisodeGroupToSeasons([{ ...part(10, 1, 11), order: 2 }, { ...part(10, 1, 1), order: 1 }], seasons(10, 10))![0].refs[0].episodeNumber).toBe(1);
    expect(refsForSeason(null, 1)).toEqual([]);
  });
});

describe("TVDB helpers", () => {
  it.each([
    [{ tmdb: " 55 " }, 55],
    [{ tmdb: 0 }, null],
    [{ tmdb: "", tmdb_id: "12" }, 12],
    [{ tmdb: "1.5" }, null],
    [{ tmdb: "abc" }, null],
    [null, null],
  ])("providerTmdbIdOf(%j) = %s", (item, want) => {
    expect(providerTmdbIdOf(item)).toBe(want);
  });

  it("thin records", () => {
    expect(enrichmentIsThin(null)).toBe(true);
    expect(enrichmentIsThin({ posterUrl: "p", overview: "o", cast: [{ name: "a", character: "", profilePath: null, tmdbPersonId: 1 }] })).toBe(false);
    expect(enrichmentIsThin({ posterUrl: "p", overview: "o", overviewIsFallback: true, cast: [] })).toBe(true);
  });
});
