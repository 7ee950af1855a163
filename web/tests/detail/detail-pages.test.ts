import "fake-indexeddb/auto";
import { describe, expect, it } from "vitest";
import { formatResumeTime, isResumable, resumePosition } from "../../lib/detail/detail-playback";
import { formatRuntime, vodInfoViews, vodStreamSource } from "../../lib/detail/movie-detail";

const rec = (position: number, duration: number, completed = false) => ({ position, duration, completed, updatedAt: 0 });

describe("resume rule", () => {
  it.each([
    [rec(30, 600), false, 0],
    [rec(31, 600), true, 31],
    [rec(570, 600), true, 0],
    [rec(569, 600), true, 569],
    [rec(500, 0), true, 500],
    [rec(300, 600, true), false, 0],
    [null, false, 0],
  ])("%j: resumable %s, starts at %s", (r, resumable, start) => {
    expect(isResumable(r as never)).toBe(resumable);
    expect(resumePosition(r as never)).toBe(start);
  });

  it.each([
    [95, "1:35"],
    [31.9, "0:31"],
    [3725, "1:02:05"],
  ])("formatResumeTime(%s) = %s", (s, out) => expect(formatResumeTime(s)).toBe(out));
});

describe("film details", () => {
  it.each([
    ["01:52:10", "1h 52m"],
    ["95", "1h 35m"],
    ["45", "45 min"],
    ["52:30", "53 min"],
    ["about two hours", "about two hours"],
    ["1:2:3:4", "1:2:3:4"],
    ["0", "0"],
    ["", ""],
  ])("formatRuntime(%j) = %j", (input, out) => expect(formatRuntime(input)).toBe(out));

  it("reads the film and info views with their fallbacks", () => {
    expect(vodInfoViews({ info: { a: 1 }, movie_data: { b: 2 } })).toEqual({ film: { b: 2 }, info: { a: 1 } });
    expect(vodInfoViews({ info: { a: 1 } })).toEqual({ film: { a: 1 }, info: { a: 1 } });
    expect(vodInfoViews({ info: [], movie_data: [] })).toEqual({ film: { info: [], movie_data: [] }, info: null });
    expect(vodInfoViews("<html>")).toEqual({ film: {}, info: null });
  });

  const creds = { host: "http://p.test", port: "8080", user: "u s", pass: "p/w" };
  it.each([
    ["absolute stream_url unchanged", { movie_data: { stream_url: "https://cdn.test/a.mkv" } }, "https://cdn.test/a.mkv", false],
    ["relative stream_url on the base", { movie_data: { stream_url: "//movie/x/1.mp4" } }, "http://p.test:8080/movie/x/1.mp4", true],
    ["built with the extension", { movie_data: { container_extension: ".MKV" } }, "http://p.test:8080/movie/u%20s/p%2Fw/7.mkv", true],
    ["built with mp4 by default", { info: {} }, "http://p.test:8080/movie/u%20s/p%2Fw/7.mp4", true],
  ])("stream address: %s", (_n, doc, url, hasBuilder) => {
    const r = vodStreamSource(doc, 7, creds as never);
    expect(r.url).toBe(url);
    expect(!!r.builder).toBe(hasBuilder);
  });

  it("no address without credentials", () => {
    expect(vodStreamSource({ info: {} }, 7, { host: "http://p.test", port: "", user: "", pass: "" } as never).url).toBe("");
  });
});

import { cleanDownloadTitle, episodesBySeason, nextEpisodeAfter, sortedSeasonKeys } from "../../lib/detail/series-detail-page";

describe("series episodes", () => {
  const ep = (id: number, season?: number) => ({ id: String(id), episode_num: id % 10, ...(season === undefined ? {} : { season }) });

  it("groups a flat list by season, keeps an object, drops records without an id", () => {
    expect(Object.keys(episodesBySeason([ep(11, 1), ep(21, 2), ep(3), { title: "no id" }, null]))).toEqual(["1", "2"]);
    expect(episodesBySeason([ep(3)])["1"].map((e) => e.id)).toEqual(["3"]);
    expect(episodesBySeason({ "2": [ep(21)], x: null })).toEqual({ "2": [{ id: "21", episode_num: 1, info: null }] });
    expect(episodesBySeason(null)).toEqual({});
    expect(episodesBySeason("<html>")).toEqual({});
  });

  it("orders seasons 10, 2 and 1 as 1, 2, 10; keys that are not numbers last", () => {
    expect(sortedSeasonKeys({ "10": [], "2": [], abc: [], "1": [], "0": [] })).toEqual(["0", "1", "2", "10", "abc"]);
  });

  it("next episode: in the season, across seasons, none after the last", () => {
    const by = { "1": [ep(11, 1), ep(12, 1)], "2": [], "3": [ep(31, 3)] };
    expect(nextEpisodeAfter(by, by["1"][0], "1")).toEqual({ episode: by["1"][1], season: "1" });
    expect(nextEpisodeAfter(by, by["1"][1], "1")).toEqual({ episode: by["3"][0], season: "3" });
    expect(nextEpisodeAfter(by, by["3"][0], "3")).toBeNull();
    expect(nextEpisodeAfter(by, { id: "99", season: 7 }, "1")).toEqual({ episode: by["1"][0], season: "1" });
  });

  it("download titles lose the series name and the SxxEyy part", () => {
    expect(cleanDownloadTitle("Show - S01E02 - Pilot", "Show")).toBe("Pilot");
    expect(cleanDownloadTitle("Show - Pilot", "Show")).toBe("Pilot");
    expect(cleanDownloadTitle("Show - S01E02 - Pilot", "")).toBe("");
  });
});
