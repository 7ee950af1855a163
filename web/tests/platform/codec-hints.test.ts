import { afterEach, describe, expect, it, vi } from "vitest";
import {
  audioCodecLabel,
  chooseWedgeRemedy,
  chromeMajorVersion,
  classifyPlaybackFailure,
  clearKeySupported,
  deviceSupportsHevc,
  firstHevcCodec,
  framesMostlyDropped,
  httpStatusFromDetail,
  isMpegAudioClockWedge,
  isParseErrorDetail,
  isUnsupportedAudioCodec,
  nameSuggestsHevc,
  resetCodecProbesForTests,
  type PlaybackFailureInput,
} from "../../lib/platform/codec-hints";

// MSE in the test page accepts H.264 and (optionally) HEVC, as the web view does with GStreamer.
function fakeMse(accepts: (type: string) => boolean) {
  vi.stubGlobal("MediaSource", { isTypeSupported: accepts });
}
const h264Only = (t: string) => /avc1/.test(t);

afterEach(() => {
  vi.unstubAllGlobals();
  resetCodecProbesForTests();
});

describe("name and codec tests", () => {
  it.each([
    ["Sport HD HEVC", true],
    ["Film H.265", true],
    ["film h 265 uhd", true],
    ["X265 rip", true],
    ["x.265", true],
    ["HVEC test", true],
    ["Ch265", false],
    ["h.2655", false],
    ["", false],
  ])("nameSuggestsHevc(%j) = %s", (name, want) => {
    expect(nameSuggestsHevc(name)).toBe(want);
  });

  it.each([
    ["avc1.64001f, hvc1.1.6.L120.90", "hvc1.1.6.L120.90"],
    [" hev1.2.4.L153 ,mp4a.40.2", "hev1.2.4.L153"],
    ["hevcx", null],
    ["h265", "h265"],
    ["", null],
  ])("firstHevcCodec(%j)", (list, want) => {
    expect(firstHevcCodec(list)).toBe(want);
  });

  it.each([
    ["manifestLoadError (HTTP 509)", 509],
    ["HTTP 4040 something", null],
    ["HTTP 404", 404],
    ["xHTTP 404", null],
    ["shaka:network:1001 [\"http://x/a.mpd\", 458, \"\"]", 458],
    ["nothing", null],
  ])("httpStatusFromDetail(%j)", (detail, want) => {
    expect(httpStatusFromDetail(detail)).toBe(want);
  });

  it.each([
    ["", "?"],
    ["mp4a.40.2", "mp4a.40.2"],
    ["  MP2 ", "MPEG audio (MP2)"],
    ["ac-3", "Dolby Digital (AC-3)"],
    ["mp4a.a6", "Dolby Digital Plus (E-AC-3)"],
    ["dts", "DTS"],
    ["mp3", "MPEG audio"],
  ])("audioCodecLabel(%j) = %j", (codec, want) => {
    expect(audioCodecLabel(codec)).toBe(want);
  });

  it("audio families, parse errors and the Chrome version", () => {
    expect(["ec-3", "AC3", "mp2a", "dts"].every(isUnsupportedAudioCodec)).toBe(true);
    expect(isUnsupportedAudioCodec("mp4a.40.2")).toBe(false);
    expect(["fragParsingError", "parsing error", "parsingXerror", "demuxer"].every(isParseErrorDetail)).toBe(true);
    expect(isParseErrorDetail("manifestLoadError")).toBe(false);
    expect(chromeMajorVersion("Mozilla/5.0 Chrome/120.0.0.0 Safari")).toBe(120);
    expect(chromeMajorVersion("AppleWebKit/605 Version/17")).toBe(null);
  });
});

describe("classifyPlaybackFailure", () => {
  const base: PlaybackFailureInput = { videoCodec: null, audioCodec: null, errorDetail: null, deviceHevc: false };
  it.each<[string, Partial<PlaybackFailureInput>, { kind: string; codec: string | null }]>([
    ["HTTP 509 wins over HEVC and AC-3", { videoCodec: "hvc1.1.6.L120.90", audioCodec: "ac-3", errorDetail: "HTTP 509" }, { kind: "connection-limit", codec: null }],
    ["decodable HEVC with AC-3 is audio, codec as passed", { videoCodec: "hvc1.1", audioCodec: " ac-3", deviceHevc: true }, { kind: "audio", codec: " ac-3" }],
    ["HEVC without a decoder", { videoCodec: " hvc1.1.6 " }, { kind: "hevc", codec: "hvc1.1.6" }],
    ["HEVC with decoder and parse error", { videoCodec: "hev1", deviceHevc: true, errorDetail: "fragParsingError" }, { kind: "parse", codec: "hev1" }],
    ["HEVC with decoder and codec error", { videoCodec: "hev1", deviceHevc: true, errorDetail: "codec mismatch" }, { kind: "hevc", codec: "hev1" }],
    ["name-only HEVC, no decoder", { nameHint: true }, { kind: "hevc", codec: null }],
    ["name-only HEVC, decoder present", { nameHint: true, deviceHevc: true }, { kind: "unknown", codec: null }],
    ["H.264 and SourceBuffer limit", { videoCodec: "avc1.64001f", errorDetail: "exceeded the limit of SourceBuffer objects" }, { kind: "audio", codec: null }],
    ["no video codec and SourceBuffer limit", { errorDetail: "limit of sourcebuffer" }, { kind: "audio", codec: null }],
    ["decode error, rejected video, AAC", { videoCodec: "vp09.00", audioCodec: "mp4a.40.2", errorDetail: "decode failed" }, { kind: "codec", codec: "vp09.00" }],
    ["decode error, accepted video", { videoCodec: "avc1.64001f", errorDetail: "decode failed" }, { kind: "unknown", codec: "avc1.64001f" }],
    ["H.264 with the clock wedge", { videoCodec: "avc1.4d401e", audioClockWedge: true }, { kind: "audio", codec: null }],
    ["parse error only", { errorDetail: "demuxer error" }, { kind: "parse", codec: null }],
    ["bad audio only", { audioCodec: "dts" }, { kind: "audio", codec: "dts" }],
    ["nothing", {}, { kind: "unknown", codec: null }],
  ])("%s", (_name, input, want) => {
    fakeMse(h264Only);
    expect(classifyPlaybackFailure({ ...base, ...input })).toEqual(want);
  });

  it("random long strings never throw or stall", () => {
    fakeMse(h264Only);
    const alphabet = "HTTP 509 hvc1 avc1 .,:[]\"decodeparsing error \u0000\uFEFF日本語 aaaaaaaaaa";
    const started = Date.now();
    for (let i = 0; i < 200; i++) {
      let s = "";
      for (let j = 0; j < 5000; j++) s += alphabet[(i * 7919 + j * 104729) % alphabet.length];
      expect(() =>
        classifyPlaybackFailure({ videoCodec: s, audioCodec: s, errorDetail: s, deviceHevc: i % 2 === 0, nameHint: true }),
      ).not.toThrow();
      nameSuggestsHevc(s);
      httpStatusFromDetail(s);
      firstHevcCodec(s);
    }
    expect(Date.now() - started).toBeLessThan(5000);
  });
});

describe("device probes", () => {
  it("HEVC: MSE first, then canPlayType; the answer is kept", () => {
    const probe = vi.fn((t: string) => /hev1/.test(t));
    fakeMse(probe);
    expect(deviceSupportsHevc()).toBe(true);
    expect(deviceSupportsHevc()).toBe(true);
    expect(probe).toHaveBeenCalledTimes(2);
    resetCodecProbesForTests();
    fakeMse(() => false);
    expect(deviceSupportsHevc()).toBe(false);
  });

  it("ClearKey: false without requestMediaKeySystemAccess, one shared promise", async () => {
    const p = clearKeySupported();
    expect(clearKeySupported()).toBe(p);
    expect(await p).toBe(false);
  });
});

describe("wedge, dropped frames and remedy", () => {
  it.each([
    [{ readyState: 1, currentTime: 0.2, bufferedEndSeconds: 3, audioCodec: "mp3" }, true],
    [{ readyState: 2, currentTime: 0.2, bufferedEndSeconds: 3, audioCodec: "mp3" }, false],
    [{ readyState: 1, currentTime: 0.6, bufferedEndSeconds: 3, audioCodec: "mp3" }, false],
    [{ readyState: 1, currentTime: 0.2, bufferedEndSeconds: 1.9, audioCodec: "mp3" }, false],
    [{ readyState: 1, currentTime: 0.2, bufferedEndSeconds: 3, audioCodec: "mp4a.40.2" }, false],
  ])("isMpegAudioClockWedge(%j) = %s", (input, want) => {
    expect(isMpegAudioClockWedge(input)).toBe(want);
  });

  it("framesMostlyDropped and chooseWedgeRemedy", () => {
    expect(framesMostlyDropped(49, 49)).toBe(false);
    expect(framesMostlyDropped(50, 45)).toBe(true);
    expect(framesMostlyDropped(50, -1)).toBe(false);
    expect(framesMostlyDropped(Number.NaN, 1)).toBe(false);
    expect(chooseWedgeRemedy({ isMacOSNativeHls: true, relatchAttempts: 1, proxyUsable: true })).toBe("native-retune");
    expect(chooseWedgeRemedy({ isMacOSNativeHls: true, relatchAttempts: 2, proxyUsable: true })).toBe("panel");
    expect(chooseWedgeRemedy({ isMacOSNativeHls: false, relatchAttempts: 0, proxyUsable: true })).toBe("proxy");
    expect(chooseWedgeRemedy({ isMacOSNativeHls: false, relatchAttempts: 0, proxyUsable: false })).toBe("panel");
  });
});
