import { describe, expect, it } from "vitest";
import { buildLiveStreamUrl, buildMovieStreamUrl, buildSeriesStreamUrl } from "../../lib/provider/stream-urls";

const creds = { host: "http://h.example:8080/", port: "", user: "al ice", pass: "p/w#1", liveContainer: "m3u8" as const };

describe("stream addresses", () => {
  it.each<[string, string]>([
    [buildLiveStreamUrl(creds, 1001, "ts"), "http://h.example:8080/live/al%20ice/p%2Fw%231/1001.ts"],
    [buildLiveStreamUrl(creds, 1001, "m3u8"), "http://h.example:8080/live/al%20ice/p%2Fw%231/1001.m3u8"],
    [buildLiveStreamUrl(creds, "7/8", "mkv"), "http://h.example:8080/live/al%20ice/p%2Fw%231/7%2F8.m3u8"],
    [buildLiveStreamUrl({ ...creds, host: "h.example", port: "81" }, 5, null), "http://h.example:81/live/al%20ice/p%2Fw%231/5.m3u8"],
    [buildMovieStreamUrl(creds, 100001, ".MKV"), "http://h.example:8080/movie/al%20ice/p%2Fw%231/100001.mkv"],
    [buildMovieStreamUrl(creds, 100001, "..Mp4"), "http://h.example:8080/movie/al%20ice/p%2Fw%231/100001.mp4"],
    [buildMovieStreamUrl(creds, 100001, ""), "http://h.example:8080/movie/al%20ice/p%2Fw%231/100001.mp4"],
    [buildMovieStreamUrl(creds, 100001, "."), "http://h.example:8080/movie/al%20ice/p%2Fw%231/100001.mp4"],
    [buildMovieStreamUrl(creds, 100001), "http://h.example:8080/movie/al%20ice/p%2Fw%231/100001.mp4"],
    [buildSeriesStreamUrl(creds, 1000441, "AVI"), "http://h.example:8080/series/al%20ice/p%2Fw%231/1000441.avi"],
    [buildSeriesStreamUrl({ ...creds, host: "https://h.example//" }, 1, null), "https://h.example/series/al%20ice/p%2Fw%231/1.mp4"],
  ])("%s", (built, expected) => {
    expect(built).toBe(expected);
  });
});
