// The zero-frames and MPEG-audio clock verdicts, and the proxy stall re-tunes.
import { afterEach, describe, expect, it } from "vitest";
import { isTranscodeChannel, rememberTranscodeChannel } from "../../lib/player/audio-proxy";
import { audioFixRequested, audioProxyRefused } from "../../lib/livetv/audio-fix";
import {
  mpegClockStep,
  proxyStallRetunes,
  retuneAfterProxyStall,
  setRecoveryHooks,
  zeroFramesStep,
  type MpegClockTick,
} from "../../lib/livetv/recovery";
import { page, type TuneContext } from "../../lib/livetv/state";

describe("zero-frames watch", () => {
  const q = (frames: number | null, dropped: number | null, width = 1280, height = 720) => ({ frames, dropped, width, height });
  it.each([
    ["no frame count at all", q(null, null), 5, 1, "end"],
    ["a healthy picture", q(120, 2), 4, 1, "end"],
    ["few frames: watched again", q(12, 0), 4, 1, "repeat"],
    ["few frames after three repeats", q(12, 0), 4, 4, "end"],
    ["no frames before 2 s of progress", q(0, 0), 1.5, 1, "repeat"],
    ["no frames and no progress by the third check", q(0, 0), 0.5, 3, "end"],
    ["no frames after 2 s of progress", q(0, 0), 2.5, 1, "zero"],
    ["nearly every frame dropped after progress", q(200, 190), 3, 1, "dropped"],
    ["most but not 90 % dropped", q(200, 170), 3, 1, "end"],
    ["no picture size: left to the radio promotion", q(0, 0, 0, 0), 3, 1, "end"],
    ["a height alone is a picture", q(0, 0, 0, 720), 3, 1, "zero"],
  ])("%s", (_what, quality, progress, check, want) => {
    expect(zeroFramesStep(quality, progress, check)).toBe(want);
  });
});

describe("MPEG-audio clock watch", () => {
  const wedged: MpegClockTick = { readyState: 1, currentTime: 0, bufferedEndSeconds: 4, audioCodec: "mpga" };
  const run = (ticks: MpegClockTick[], known = false) => {
    let wedges = 0;
    for (let i = 0; i < ticks.length; i++) {
      const s = mpegClockStep(ticks[i]!, i + 1, wedges, known);
      if (s.convict) return i + 1;
      wedges = s.wedges;
    }
    return 0;
  };
  it("convicts on the eighth wedged tick in a row, and a good tick starts the count again", () => {
    expect(run(Array(8).fill(wedged))).toBe(8);
    expect(run(Array(7).fill(wedged))).toBe(0);
    const broken = [...Array(5).fill(wedged), { ...wedged, readyState: 2 }, ...Array(8).fill(wedged)];
    expect(run(broken)).toBe(14);
  });
  it.each([
    ["AAC audio", { ...wedged, audioCodec: "mp4a.40.2" }],
    ["a clock that moved", { ...wedged, currentTime: 3 }],
    ["too little buffered", { ...wedged, bufferedEndSeconds: 1 }],
    ["current data present", { ...wedged, readyState: 3 }],
  ])("never convicts with %s", (_what, tick) => {
    expect(run(Array(20).fill(tick))).toBe(0);
  });
  it("on an engine known to wedge: MPEG audio short of current data convicts at the second tick", () => {
    const waiting = { ...wedged, bufferedEndSeconds: 0 };
    expect(run(Array(5).fill(waiting), true)).toBe(2);
    expect(run(Array(5).fill({ ...waiting, audioCodec: "ac-3" }), true)).toBe(0);
  });
});

describe("proxy stall re-tunes", () => {
  const tunes: string[] = [];
  setRecoveryHooks({ tune: (_id, _name, reason) => void tunes.push(reason) });
  const tune = (streamId: number): TuneContext => ({
    streamId, name: "News", src: "http://127.0.0.1:1/proxy", seq: 1, retried: false, started: true, audioClockWedge: false,
    mime: "video/mp2t", isLive: true, audioProxied: true, audioProxySessionId: "s1",
  });
  afterEach(() => {
    tunes.length = 0;
    proxyStallRetunes.clear();
    audioFixRequested.clear();
    audioProxyRefused.clear();
    localStorage.clear();
  });

  it("asks for the proxy again twice, then bars it for the channel", () => {
    const t = tune(7);
    retuneAfterProxyStall(t);
    retuneAfterProxyStall(t);
    expect(audioFixRequested.has(7)).toBe(true);
    expect(audioProxyRefused.has(7)).toBe(false);
    retuneAfterProxyStall(t);
    expect(audioProxyRefused.has(7)).toBe(true);
    expect(tunes).toEqual(Array(3).fill("auto:proxy-stall-retune"));
  });

  it("a remembered transcode channel goes through the proxy again without a new request", () => {
    page.activePlaylistId = "pl1";
    rememberTranscodeChannel("pl1", "9");
    expect(isTranscodeChannel("pl1", "9")).toBe(true);
    retuneAfterProxyStall(tune(9));
    expect(audioFixRequested.has(9)).toBe(false);
    expect(tunes).toEqual(["auto:proxy-stall-retune"]);
  });
});
