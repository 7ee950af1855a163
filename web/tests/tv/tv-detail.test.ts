import { describe, expect, it } from "vitest";
import { containerExtOf, detailIdOf, resumePosition } from "../../lib/tv/movies-detail";
import { episodesOf, nextUpOf, queryNumber } from "../../lib/tv/series-detail";
import { downloadLabel, formatRuntime, mergeEpisodeWithTvdb, mergeHeroWithEnrichment } from "../../lib/tv/tv-detail";

describe("detail formats", () => {
  it.each([
    ["01:45:00", "1h 45m"],
    ["95", "1h 35m"],
    ["45", "45 min"],
    ["02:05:10", "2h 05m"],
    ["0", ""],
    ["abc", ""],
    ["", ""],
  ])("runtime %s is %s", (text, expected) => {
    expect(formatRuntime(text)).toBe(expected);
  });

  it.each([
    [false, { status: "downloading", bytesDone: 1, bytesTotal: 2 }, "Download"],
    [true, null, "Download"],
    [true, { status: "downloading", bytesDone: 333, bytesTotal: 1000 }, "33%"],
    [true, { status: "downloading" }, "Downloading…"],
    [true, { status: "queued" }, "Queued"],
    [true, { status: "paused" }, "Resume"],
    [true, { status: "stalled" }, "Retry"],
    [true, { status: "error" }, "Retry"],
    [true, { status: "done" }, "Downloaded"],
  ])("download label (supported %s, %o) is %s", (supported, record, label) => {
    expect(downloadLabel(supported, record)).toBe(label);
  });

  it("the resume threshold is above 30 s of an unfinished record", () => {
    expect(resumePosition({ position: 31 })).toBe(31);
    expect(resumePosition({ position: 30 })).toBe(0);
    expect(resumePosition({ position: 500, completed: true })).toBe(0);
    expect(resumePosition(null)).toBe(0);
  });

  it.each([
    ["?id=12", 12],
    ["?id=abc", 0],
    ["?id=", 0],
    ["", 0],
    ["?id=-4", 0],
  ])("detail id of %s is %i", (search, id) => {
    expect(detailIdOf(new URL(`tolva://localhost/tv/movies/detail${search}`))).toBe(id);
  });

  it("deep-link numbers: missing, empty or not a number are none", () => {
    const u = new URL("tolva://localhost/tv/series/detail?id=5&season=2&episode=");
    expect(queryNumber(u, "season")).toBe(2);
    expect(queryNumber(u, "episode")).toBe(null);
    expect(queryNumber(u, "x")).toBe(null);
  });

  it("container extension: primary, then secondary, dots removed, mp4 when empty", () => {
    expect(containerExtOf({ movie_data: { container_extension: ".MKV" } })).toBe("mkv");
    expect(containerExtOf({ info: {}, movie_data: { container_extension: "" } })).toBe("mp4");
    expect(containerExtOf(null)).toBe("mp4");
  });
});

describe("series information", () => {
  it("takes episodes from an object of lists and a plain list; malformed entries are dropped", () => {
    const byKey = episodesOf({
      episodes: {
        "1": [{ id: 11, episode_num: 1, title: "Pilot", info: { duration_secs: 1500, movie_image: "s.jpg", plot: "p" } }, { id: 12, episode_num: "x" }],
        "2": [{ id: 21, episode_num: 1, season: 2, info: { duration: "00:42:00" } }, null, "junk"],
      },
    });
    expect(byKey.map((e) => [e.season, e.episodeNum, e.id])).toEqual([[1, 1, "11"], [2, 1, "21"]]);
    expect(byKey[0]!.durationText).toBe("00:25:00");
    expect(byKey[1]!.durationText).toBe("00:42:00");
    expect(episodesOf({ episodes: [{ id: 1, episode_num: 3 }] })[0]!.season).toBe(1);
    for (const bad of [null, "x", { episodes: 5 }, { episodes: { a: "b" } }]) expect(episodesOf(bad)).toEqual([]);
  });

  it("next-up: the unfinished episode watched last, else the one after the last finished", () => {
    const eps = episodesOf({ episodes: { "1": [1, 2, 3].map((n) => ({ id: n, episode_num: n })) } });
    expect(nextUpOf(eps, () => null)?.episodeId).toBe("1");
    const progress: Record<string, { position: number; completed: boolean; updatedAt: number }> = {
      "1": { position: 100, completed: true, updatedAt: 10 },
      "2": { position: 20, completed: false, updatedAt: 20 },
    };
    expect(nextUpOf(eps, (id) => progress[id] ?? null)).toMatchObject({ episodeId: "2", resumeSeconds: 20 });
    progress["2"] = { position: 100, completed: true, updatedAt: 30 };
    expect(nextUpOf(eps, (id) => progress[id] ?? null)).toMatchObject({ episodeId: "3", resumeSeconds: 0 });
  });

  it("TheTVDB completion keeps real titles and fills missing stills and plots", () => {
    const t = { episodeNumber: 3, name: "The Reckoning", stillUrl: "still.jpg", overview: "story" };
    expect(mergeEpisodeWithTvdb({ title: "Episode 3", thumbUrl: null, plot: "" }, t, true)).toEqual({ title: "The Reckoning", thumbUrl: "still.jpg", plot: "story" });
    expect(mergeEpisodeWithTvdb({ title: "Pilot", thumbUrl: "own.jpg", plot: "" }, t, false)).toEqual({ title: "Pilot", thumbUrl: "own.jpg", plot: "story" });
  });

  it("facts keep the provider's values and take the rest from the enrichment", () => {
    const facts = { backdropUrl: "", overview: "own", genres: "", ratingText: "", yearText: "" };
    const e = { backdropUrl: "b.jpg", overview: "theirs", genres: ["Drama", "Crime"], voteAverage: 7.26, year: 2011 } as never;
    expect(mergeHeroWithEnrichment(facts, e)).toEqual({ backdropUrl: "b.jpg", overview: "own", genres: "Drama, Crime", ratingText: "7.3", yearText: "2011" });
    expect(mergeHeroWithEnrichment(facts, null)).toBe(facts);
  });
});
