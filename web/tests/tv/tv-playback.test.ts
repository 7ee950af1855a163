import { describe, expect, it } from "vitest";
import { createProgressWriter, resolveChannelNumber, type ProgressObservation, type TvChannel } from "../../lib/tv/tv-playback";

const ch = (id: number, chno?: number): TvChannel => ({ id, name: `c${id}`, ...(chno === undefined ? {} : { chno }) });

describe("channel numbers", () => {
  const numbered = [ch(10, 7), ch(11, 3), ch(12), ch(13, 250)];
  it.each([
    ["3", numbered, 11],
    ["003", numbered, 11],
    ["1", numbered, 10],
    ["250", numbered, 13],
    ["4", numbered, 13],
    ["5", numbered, null],
    ["0", numbered, null],
    ["3", [ch(1), ch(2), ch(3), ch(4)], 3],
    ["", numbered, null],
  ] as const)("%s names %s", (digits, list, want) => {
    expect(resolveChannelNumber(digits, list)?.id ?? null).toBe(want);
  });
});

describe("progress writer", () => {
  it("writes the first observation, pauses and ends at once, otherwise every 5 s", () => {
    let t = 0;
    const writes: Array<[number, string, number]> = [];
    const w = createProgressWriter({ intervalMs: 5000, now: () => t, write: (o: ProgressObservation) => writes.push([t, o.state, o.positionSeconds]) });
    const obs = (state: ProgressObservation["state"], positionSeconds: number) => w.observe({ state, positionSeconds });
    obs("loading", 0);
    t = 1000;
    obs("playing", 1);
    t = 4999;
    obs("playing", 4);
    t = 5000;
    obs("playing", 5);
    t = 6000;
    obs("paused", 6);
    t = 7000;
    obs("ended", 7);
    t = 11_999;
    obs("playing", 11);
    t = 12_000;
    obs("playing", 12);
    expect(writes).toEqual([
      [0, "loading", 0],
      [5000, "playing", 5],
      [6000, "paused", 6],
      [7000, "ended", 7],
      [12_000, "playing", 12],
    ]);
  });
});

describe("local sources", () => {
  it.each([
    ["http://127.0.0.1:8080/movie/u/p/1.mp4", false, true],
    ["https://provider.example/live/u/p/1.m3u8", true, true],
    ["rtsp://192.168.1.5/stream", true, true],
    ["rtsp://192.168.1.5/stream", false, false],
    ["file:///etc/passwd", false, false],
    ["javascript:alert(1)", true, false],
    ["not a url", false, false],
  ] as const)("%s (live %s): %s", async (url, live, want) => {
    const { isLocallyPlayableSrc } = await import("../../lib/tv/tv-playback");
    expect(isLocallyPlayableSrc(url, { live })).toBe(want);
  });
});
