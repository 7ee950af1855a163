import { describe, expect, it } from "vitest";
import { createEngineStats, framesPerSecond, mediaElementStats, type ResolvedEngine } from "../../lib/player/player-runtime/engine-stats";

function fakeVideo(opts: { w?: number; h?: number; time?: number; ranges?: Array<[number, number]>; dropped?: number; total?: number }) {
  const ranges = opts.ranges ?? [];
  return {
    videoWidth: opts.w ?? 0,
    videoHeight: opts.h ?? 0,
    currentTime: opts.time ?? 0,
    buffered: { length: ranges.length, start: (i: number) => ranges[i]![0], end: (i: number) => ranges[i]![1] },
    getVideoPlaybackQuality: () => ({ totalVideoFrames: opts.total, droppedVideoFrames: opts.dropped }),
  } as unknown as HTMLVideoElement;
}

describe("engine statistics", () => {
  it("a plain file reports native, no levels, the element's size", () => {
    const stats = createEngineStats({ resolveEngine: () => null, getMediaElement: () => fakeVideo({ w: 640, h: 360, total: 10, dropped: 1 }) });
    expect(stats.snapshot()).toMatchObject({
      engine: "native", levelIndex: null, levelCount: null, declaredBitrateBps: null, videoWidth: 640, videoHeight: 360, totalFrames: 10, droppedFrames: 1,
    });
  });

  it("hls.js: level facts, engine size when the element reports 0x0", () => {
    const hls = {
      levels: [{ bitrate: 800000, width: 640, height: 360 }, { bitrate: 4500000, width: 1920, height: 1080, details: { targetduration: 6 } }],
      currentLevel: 1,
      bandwidthEstimate: 3200000,
      autoLevelEnabled: true,
    };
    const engine: ResolvedEngine = { kind: "hls", instance: hls };
    const stats = createEngineStats({ resolveEngine: () => engine, getMediaElement: () => fakeVideo({}) });
    expect(stats.snapshot()).toMatchObject({
      engine: "hls.js", declaredBitrateBps: 4500000, measuredBitrateBps: 3200000, levelIndex: 1, levelCount: 2, autoLevel: true,
      segmentDurationSeconds: 6, videoWidth: 1920, videoHeight: 1080,
    });
  });

  it("shaka and mpegts.js; a throwing getter reads as null", () => {
    const shaka = {
      getStats: () => ({ streamBandwidth: 2e6, estimatedBandwidth: 5e6, maxSegmentDuration: 4, stallsDetected: 2, width: 1280, height: 720 }),
      getVariantTracks: () => [{ active: false }, { active: true }, { active: false }],
      getConfiguration: () => { throw new Error("x"); },
    };
    let engine: ResolvedEngine = { kind: "shaka", instance: shaka };
    const stats = createEngineStats({ resolveEngine: () => engine, getMediaElement: () => null });
    expect(stats.snapshot()).toMatchObject({ engine: "shaka", levelIndex: 1, levelCount: 3, stalls: 2, autoLevel: null, videoHeight: 720, bufferedAheadSeconds: null });
    engine = { kind: "mpegts", instance: {} };
    stats.noteMeasuredBitrate(1024 * 8 * 100);
    stats.noteMeasuredBitrate(Number.NaN);
    stats.noteSegmentDuration(2.5);
    expect(stats.snapshot()).toMatchObject({ engine: "mpegts.js", measuredBitrateBps: 819200, segmentDurationSeconds: 2.5, levelIndex: null });
  });

  it.each([
    [9.5, [[10, 20]], 10.5],
    [8, [[10, 20]], 0],
    [15, [[0, 5], [10, 20]], 5],
    [25, [[10, 20]], 0],
  ] as Array<[number, Array<[number, number]>, number]>)("playhead %s in %j gives %s s ahead", (time, ranges, want) => {
    expect(mediaElementStats(fakeVideo({ time, ranges })).bufferedAheadSeconds).toBe(want);
  });

  it("frame rate and subscribers", () => {
    expect(framesPerSecond({ frames: 100, at: 1000 }, { frames: 150, at: 2000 })).toBe(50);
    expect(framesPerSecond({ frames: 150, at: 1000 }, { frames: 10, at: 2000 })).toBe(null);
    expect(framesPerSecond(null, { frames: 10, at: 2000 })).toBe(null);
    expect(framesPerSecond({ frames: 1, at: 2000 }, { frames: 10, at: 2000 })).toBe(null);
    const stats = createEngineStats({ resolveEngine: () => null, getMediaElement: () => null });
    const got: string[] = [];
    stats.subscribe(() => { throw new Error("boom"); });
    const off = stats.subscribe((e) => got.push(`${e.kind}:${e.detail}`));
    stats.emit("recover", "network: x");
    off();
    stats.emit("fatal", "y");
    expect(got).toEqual(["recover:network: x"]);
  });
});
