// The two media-tool proxy bridges over an injected host answering their commands.
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";

type Call = { cmd: string; args: Record<string, unknown> };
let calls: Call[];
let answer: (cmd: string, args: Record<string, unknown>) => unknown;
let listeners: Map<string, (e: { payload: unknown }) => void>;
let unlistened: number;
let listenGate: Promise<void>;

let A: typeof import("../../lib/player/audio-proxy");
let V: typeof import("../../lib/player/vod-audio-proxy");
let S: typeof import("../../lib/platform/app-settings");

beforeAll(async () => {
  window.__XT_HOST__ = {
    windowLabel: "main",
    webviewLabel: "main",
    invoke: async (cmd: string, args: Record<string, unknown> = {}) => {
      if (cmd.startsWith("plugin:")) return cmd.endsWith("get_many") ? {} : null;
      calls.push({ cmd, args });
      return answer(cmd, args);
    },
    listen: async (event: string, handler: (e: { payload: unknown }) => void) => {
      await listenGate;
      listeners.set(event, handler);
      return () => {
        unlistened++;
        listeners.delete(event);
      };
    },
  } as never;
  A = await import("../../lib/player/audio-proxy");
  V = await import("../../lib/player/vod-audio-proxy");
  S = await import("../../lib/platform/app-settings");
});

beforeEach(() => {
  calls = [];
  listeners = new Map();
  unlistened = 0;
  listenGate = Promise.resolve();
  answer = () => ({});
  localStorage.clear();
  document.body.innerHTML = "";
  // Each case starts with no memoised check.
  S.setFfmpegPath("");
});
afterEach(() => vi.restoreAllMocks());

const count = (cmd: string) => calls.filter((c) => c.cmd === cmd).length;

describe("audio-proxy", () => {
  it("memoises the check, also a failed one, and asks again after the media-tool path changes", async () => {
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    answer = () => Promise.reject("OTHER:boom");
    expect(await A.audioTranscodeAvailable()).toBe(false);
    expect(await A.audioTranscodeAvailable()).toBe(false);
    expect(count("audio_transcode_available")).toBe(1);
    expect(A.audioTranscodeAvailableSync()).toBe(false);
    expect(warn.mock.calls.map((c) => String(c[0]))).toContain("[xt:audio-proxy] availability check failed:");
    answer = () => ({ available: true, version: "6.1", source: "system" });
    S.setFfmpegPath("/opt/ffmpeg");
    expect(A.audioTranscodeAvailableSync()).toBeNull();
    expect(await A.audioTranscodeAvailable()).toBe(true);
    expect(calls.at(-1)!.args).toEqual({ customPath: "/opt/ffmpeg", force: false });
    expect(await A.recheckAudioTranscode()).toBe(true);
    expect(calls.at(-1)!.args.force).toBe(true);
    expect(await A.audioTranscodeStatus()).toEqual({ available: true, version: "6.1", path: null, source: "system", customError: null });
  });

  it("keeps no answer from a media tool that did not answer in time, and asks again", async () => {
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    answer = () => ({ available: false, version: null, path: null, source: null, customError: null, timeoutError: "TIMEOUT:ffmpeg did not exit within 15000ms" });
    expect(await A.audioTranscodeAvailable()).toBe(false);
    expect(A.audioTranscodeAvailableSync()).toBeNull();
    expect(warn.mock.calls.map((c) => String(c[0]))).toContain("[xt:audio-proxy] the media tool did not answer in time; asking again next time");
    answer = () => ({ available: true, version: "6.1", source: "system" });
    expect(await A.audioTranscodeAvailable()).toBe(true);
    expect(await A.audioTranscodeAvailable()).toBe(true);
    expect(count("audio_transcode_available")).toBe(2);
  });

  it("registers without the URL's credentials, which go into the authorization; a wrong answer shape is null", async () => {
    vi.spyOn(console, "warn").mockImplementation(() => {});
    answer = () => ({ sessionId: "s1", localUrl: "http://127.0.0.1:9/s1/live.ts" });
    expect(await A.registerAudioTranscode("http://user:pa%20ss@127.0.0.1:8/live/1.ts", "UA")).toEqual({ sessionId: "s1", localUrl: "http://127.0.0.1:9/s1/live.ts" });
    expect(calls[0]!.args).toEqual({ url: "http://127.0.0.1:8/live/1.ts", userAgent: "UA", authorization: "Basic " + btoa("user:pa ss"), ffmpegPath: null });
    await A.unregisterAudioTranscode();
    expect(calls.at(-1)).toEqual({ cmd: "unregister_audio_transcode", args: { sessionId: "s1" } });
    await A.unregisterAudioTranscode();
    expect(count("unregister_audio_transcode")).toBe(1);
    answer = () => ({ sessionId: "s2" });
    expect(await A.registerAudioTranscode("http://127.0.0.1:8/a.ts", null)).toBeNull();
  });

  it("keeps the per-playlist transcode list; a corrupt stored list reads as empty", () => {
    A.rememberTranscodeChannel("p1", 7);
    A.rememberTranscodeChannel("p1", "7");
    A.rememberTranscodeChannel("", 8);
    expect(localStorage.getItem("xt_audio_transcode:p1")).toBe('["7"]');
    expect(A.isTranscodeChannel("p1", 7)).toBe(true);
    A.forgetTranscodeChannel("p1", 7);
    expect(A.isTranscodeChannel("p1", 7)).toBe(false);
    localStorage.setItem("xt_audio_transcode:p2", "{not json");
    expect(A.isTranscodeChannel("p2", 1)).toBe(false);
    A.rememberTranscodeChannel("p2", 1);
    expect(localStorage.getItem("xt_audio_transcode:p2")).toBe('["1"]');
    localStorage.setItem("xt_audio_transcode:p3", '{"a":1}');
    expect(A.isTranscodeChannel("p3", "a")).toBe(false);
  });

  it("error events reach subscribers; an unsubscribe before the subscription exists leaves none", async () => {
    const seen: unknown[] = [];
    const off = A.onAudioProxyError((p) => seen.push(p));
    await new Promise((r) => setTimeout(r, 0));
    listeners.get("xt:audioproxy-error")!({ payload: { sessionId: "s", detail: "d" } });
    listeners.get("xt:audioproxy-error")!({ payload: null });
    expect(seen).toEqual([{ sessionId: "s", detail: "d" }]);
    off();
    let open!: () => void;
    listenGate = new Promise((r) => (open = r));
    const early = A.onAudioProxyError(() => {});
    early();
    open();
    await new Promise((r) => setTimeout(r, 0));
    expect(unlistened).toBe(2);
    expect(listeners.size).toBe(0);
  });
});

describe("vod-audio-proxy", () => {
  it("warns once per distinct ignored custom path, with one toast", async () => {
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    answer = () => ({ available: true, customPathIgnored: true });
    S.setFfmpegPath("/bad/one");
    expect(await V.vodAudioRemuxAvailable()).toBe(true);
    expect(await V.vodAudioRemuxAvailable()).toBe(true);
    expect(count("vod_audio_remux_available")).toBe(1);
    expect(calls[0]!.args).toEqual({ ffmpegPath: "/bad/one" });
    S.setFfmpegPath("/bad/two");
    await V.vodAudioRemuxAvailable();
    expect(count("vod_audio_remux_available")).toBe(2);
    const lines = warn.mock.calls.filter((c) => String(c[0]).includes("custom ffmpeg path is not usable"));
    expect(lines.length).toBe(2);
    expect(document.body.textContent).toContain("Custom FFmpeg path isn't usable");
  });

  it("keeps no answer from a media tool that did not answer in time, and asks again", async () => {
    vi.spyOn(console, "warn").mockImplementation(() => {});
    answer = () => ({ available: false, customPathIgnored: false, timeoutError: "TIMEOUT:ffmpeg did not exit within 15000ms" });
    expect(await V.vodAudioRemuxAvailable()).toBe(false);
    expect(V.vodAudioRemuxAvailableSync()).toBeNull();
    answer = () => ({ available: true, customPathIgnored: false });
    expect(await V.vodAudioRemuxAvailable()).toBe(true);
    expect(await V.vodAudioRemuxAvailable()).toBe(true);
    expect(count("vod_audio_remux_available")).toBe(2);
  });

  it("registers a remux, unregisters the given or last session, and never throws", async () => {
    vi.spyOn(console, "warn").mockImplementation(() => {});
    answer = (cmd) => (cmd === "register_vod_audio_remux" ? { sessionId: "r1", playbackUrl: "http://127.0.0.1:9/r1/stream.ts" } : Promise.reject("NOT_FOUND:gone"));
    const req = { url: "http://127.0.0.1:8/movie/1.mkv", userAgent: null, authorization: "Basic eA==", audioStreamIndex: 1, startSeconds: 12.5, transcodeAudio: true };
    expect(await V.registerVodAudioRemux(req)).toEqual({ sessionId: "r1", playbackUrl: "http://127.0.0.1:9/r1/stream.ts" });
    expect(calls[0]!.args).toMatchObject({ ...req, userAgent: navigator.userAgent, ffmpegPath: null });
    await V.unregisterVodAudioRemux("other");
    expect(calls.at(-1)!.args).toEqual({ sessionId: "other" });
    await V.unregisterVodAudioRemux();
    expect(calls.at(-1)!.args).toEqual({ sessionId: "r1" });
    answer = () => Promise.reject("OTHER:no tool");
    expect(await V.registerVodAudioRemux(req)).toBeNull();
  });

  it.each([
    ["", true], [null, true], ["ac-3", true], ["A_AC3", true], ["dts", true],
    [" AAC ", false], ["mp4a.40.2", false], ["A_AAC/MPEG4/LC", false], ["A_MPEG/L3", false], ["mp3", false],
  ])("audioCodecNeedsTranscode(%j) is %s", (codec, needs) => {
    expect(V.audioCodecNeedsTranscode(codec)).toBe(needs);
  });
});
