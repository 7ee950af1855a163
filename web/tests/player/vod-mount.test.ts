// The film and episode mount over a stand-in player handle and a host that
// answers the proxy commands; the stall watchdog on fake timers.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { scriptedHost, type ScriptedHost } from "../support/scripted-host";
import { createStallWatchdog, mountVodPlayback, type VodMountContext } from "../../lib/player/vod-mount/mount";
import { isRemuxPinned } from "../../lib/player/vod-mount/container-plan";
import type { PlaybackSource, PlayerHandle } from "../../lib/player/player-runtime/types";
import { setFfmpegPath } from "../../lib/platform/app-settings";
import { onLogLine } from "../../lib/platform/log";

let host: ScriptedHost;
let logs: string[];
let stopLogs: () => void;

beforeEach(() => {
  host = scriptedHost();
  host.install();
  localStorage.clear();
  document.body.innerHTML = `<div id="poster"></div><div id="wrap" hidden><video id="v" hidden></video></div>`;
  logs = [];
  for (const level of ["warn", "error"] as const) vi.spyOn(console, level).mockImplementation(() => {});
  stopLogs = onLogLine((level, line) => void logs.push(`${level}: ${line}`));
  // A fresh availability answer per case.
  setFfmpegPath(String(Math.random()));
  setFfmpegPath("");
});
afterEach(() => {
  stopLogs();
  // No line of a case names the provider's credentials.
  expect(logs.filter((l) => l.includes("/u/p/"))).toEqual([]);
  vi.useRealTimers();
  vi.restoreAllMocks();
});

const flush = async (n = 12) => {
  for (let i = 0; i < n; i++) await Promise.resolve();
};

type El = EventTarget & { currentTime: number; duration: number; paused: boolean; ended: boolean; seeking: boolean; readyState: number; ranges: Array<[number, number]>; buffered: TimeRanges; textTracks: EventTarget };

function stageElement(): El {
  const el = new EventTarget() as El;
  Object.assign(el, { currentTime: 0, duration: NaN, paused: false, ended: false, seeking: false, readyState: 4, ranges: [] });
  Object.defineProperty(el, "buffered", { get: () => ({ length: el.ranges.length, start: (i: number) => el.ranges[i]![0], end: (i: number) => el.ranges[i]![1] }) });
  return el;
}

function fakeHandle() {
  const el = stageElement();
  const bus = new EventTarget();
  const sources: PlaybackSource[] = [];
  const wrapped = new Map<unknown, EventListener>();
  let err: { code: number; message: string } | null = null;
  const handle = {
    src: (s: PlaybackSource) => void sources.push(s),
    play: () => Promise.resolve(),
    currentTime: (v?: number) => (typeof v === "number" ? (el.currentTime = v) : el.currentTime),
    duration: () => el.duration,
    getMediaElement: () => el as unknown as HTMLVideoElement,
    on: (n: string, fn: () => void) => bus.addEventListener(n, fn),
    off: (n: string, fn: () => void) => bus.removeEventListener(n, wrapped.get(fn) ?? fn),
    one: (n: string, fn: () => void) => bus.addEventListener(n, fn, { once: true }),
    error: () => err,
    codecInfo: () => ({ videoCodec: "avc1.64001f", audioCodec: null, errorDetail: null }),
    setAudioSource: vi.fn(),
  } as unknown as PlayerHandle;
  return {
    handle,
    el,
    sources,
    emit: (n: string) => bus.dispatchEvent(new Event(n)),
    fail: (code: number, message = "") => ((err = { code, message }), bus.dispatchEvent(new Event("error"))),
  };
}

function context(p: ReturnType<typeof fakeHandle>, over: Partial<VodMountContext> = {}) {
  const toasts: string[] = [];
  const record = { progress: [] as Array<[number, number]>, completed: [] as number[], retried: 0, mounted: 0, giveUps: [] as string[], slots: {} as Record<string, unknown> };
  let installed = false;
  const ctx: VodMountContext = {
    logTag: "[xt:movie-detail]",
    prematureEndedLogTag: "[xt:movie-detail]",
    contentId: 1234,
    remuxContentKind: "movie",
    playlistId: "pl1",
    playSrc: "http://127.0.0.1:9/movie/u/p/1234.mp4",
    mimeFallbackSrc: "http://127.0.0.1:9/movie/u/p/1234.mp4",
    localDownloadPath: null,
    savedProgress: null,
    resumePos: 0,
    nameHintSource: "A film",
    posterEl: document.getElementById("poster"),
    playerWrap: document.getElementById("wrap"),
    videoElementId: "v",
    backend: "artplayer",
    isAutomaticRetry: false,
    toasts: {
      showContainerUnsupportedToast: (c) => void toasts.push(`container:${c}`),
      showFormatUnsupportedToast: () => void toasts.push("format"),
      showSourceUnavailableToast: () => void toasts.push("source"),
      showHevcUnsupportedToast: () => void toasts.push("hevc"),
      showAudioUnsupportedToast: (c) => void toasts.push(`audio:${c}`),
    },
    ensureEmbeddedPlayer: async () => p.handle,
    setupPlayerUi: () => {},
    applyVideoScale: () => {},
    isStale: () => false,
    retirePreviousPlaybackAndRetryRemux: () => void record.retried++,
    recordGiveUp: (k) => void record.giveUps.push(k),
    endGiveUpSession: () => {},
    beginInsightsSession: () => {},
    recordPlaybackEndedSession: () => {},
    getKnownDurationSecondsForSwitcher: () => 0,
    getKnownDurationSecondsForEnded: () => null,
    getAudioSwitcher: () => (record.slots.switcher as never) ?? null,
    setAudioSwitcher: (s) => void (record.slots.switcher = s),
    clearAudioSwitcherIfOwn: (s) => void (record.slots.switcher === s && (record.slots.switcher = null)),
    setActiveMkvSession: (s) => void (record.slots.mkv = s),
    clearActiveMkvSessionIfMatches: (s) => void (record.slots.mkv === s && (record.slots.mkv = null)),
    setAudioDiscoveryController: (c) => void (record.slots.discovery = c),
    replaceStallWatchdog: (stop) => void ((record.slots.watchdog as (() => void) | undefined)?.(), (record.slots.watchdog = stop)),
    setQualityChipDetach: () => {},
    bindProgressListenersOnce: (install) => {
      if (!installed) install();
      installed = true;
    },
    hasActiveContent: () => true,
    writeProgress: (a, b) => void record.progress.push([a, b]),
    markContentCompleted: (d) => void record.completed.push(d),
    onMounted: () => void record.mounted++,
    ...over,
  };
  return { ctx, toasts, record, stop: () => (record.slots.watchdog as (() => void) | undefined)?.() };
}

const proxyAnswers = (remux: boolean) => {
  let n = 0;
  host.answer = (cmd) => {
    if (cmd === "vod_audio_remux_available") return { available: remux, customPathIgnored: false };
    if (cmd === "register_vod_proxy") return { sessionId: "p1", proxyUrl: "http://127.0.0.1:5/p1/stream.mkv" };
    if (cmd === "register_vod_audio_remux") return { sessionId: `r${++n}`, playbackUrl: `http://127.0.0.1:6/live/r${n}` };
    return null;
  };
};

describe("mountVodPlayback", () => {
  it("an MP4 plays directly with resume, progress every 5 s from 1 s on, and the end at 97 % of the known duration", async () => {
    vi.useFakeTimers({ toFake: ["Date", "setInterval", "clearInterval"] });
    proxyAnswers(false);
    const p = fakeHandle();
    const { ctx, record, stop } = context(p, { resumePos: 600, getKnownDurationSecondsForEnded: () => 1000 });
    await mountVodPlayback(ctx);
    expect(p.sources).toEqual([{ src: ctx.playSrc, type: "video/mp4", isLive: false, subtitles: { sourceUrl: ctx.playSrc, mkvSession: null }, audio: null }]);
    expect(document.getElementById("poster")!.hidden).toBe(true);
    expect(document.getElementById("wrap")!.hidden).toBe(false);
    expect(document.getElementById("v")!.hasAttribute("hidden")).toBe(false);
    expect(record.mounted).toBe(1);
    p.el.duration = 1000;
    p.emit("loadedmetadata");
    expect(p.el.currentTime).toBe(600);
    const times: Array<[number, number]> = [[0.5, 0], [2, 0], [3, 3000], [7, 5000], [8, 1000], [9, 5000]];
    for (const [at, wait] of times) {
      vi.advanceTimersByTime(wait);
      p.el.currentTime = at;
      p.emit("timeupdate");
    }
    // Spaced from the last write: 3 s after it nothing, 9 at 6 s after the write of 7.
    expect(record.progress).toEqual([[2, 1000], [7, 1000], [9, 1000]]);
    p.el.currentTime = 900;
    p.emit("ended");
    expect(record.completed).toEqual([]);
    expect(logs.some((l) => l.includes("ignoring a premature ended event short of the known duration"))).toBe(true);
    p.el.currentTime = 970;
    p.emit("ended");
    expect(record.completed).toEqual([1000]);
    stop();
  });

  it("the resume seek is skipped at 95 % or more of the loaded duration", async () => {
    proxyAnswers(false);
    const p = fakeHandle();
    const { ctx, stop } = context(p, { resumePos: 950 });
    await mountVodPlayback(ctx);
    p.el.duration = 1000;
    p.emit("loadedmetadata");
    expect(p.el.currentTime).toBe(0);
    stop();
  });

  it("a player error during preparation is handled after it, and nothing is mounted", async () => {
    let release!: () => void;
    host.answer = (cmd) => {
      if (cmd === "vod_audio_remux_available") return { available: false };
      if (cmd === "register_vod_proxy") return new Promise((r) => (release = () => r({ sessionId: "p1", proxyUrl: "http://127.0.0.1:5/p1/stream.webm" })));
      return null;
    };
    const p = fakeHandle();
    const { ctx, toasts, record } = context(p, { playSrc: "http://127.0.0.1:9/movie/u/p/1.webm", mimeFallbackSrc: "http://127.0.0.1:9/movie/u/p/1.webm" });
    const done = mountVodPlayback(ctx);
    await flush();
    p.fail(2, "network");
    release();
    await done;
    expect(p.sources).toEqual([]);
    expect(record.mounted).toBe(0);
    expect(toasts).toEqual([]);
    expect(logs.some((l) => l.includes("error: [xt:movie-detail] player error 2 network"))).toBe(true);
    await flush();
    expect(host.calls.filter((c) => c.cmd === "unregister_vod_proxy")).toHaveLength(1);
  });

  it("a Matroska film plans the remux: a session at the resume position, the loopback proxy as input, then the file's tracks", async () => {
    proxyAnswers(true);
    host.answer = ((prev) => (cmd: string, args: Record<string, unknown>) => {
      if (cmd === "register_vod_proxy") {
        queueMicrotask(() =>
          host.emit("xt:vodproxy-tracks", {
            sessionId: "p1",
            tracks: [],
            audioTracks: [{ number: 2, codec: "A_AAC", language: "eng", name: null, default: true }, { number: 3, codec: "A_DTS", language: "fra", name: null }],
          }),
        );
      }
      return prev(cmd, args);
    })(host.answer);
    const p = fakeHandle();
    const src = "http://127.0.0.1:9/movie/u/p/7.mkv";
    const { ctx, record, stop } = context(p, { playSrc: src, mimeFallbackSrc: src, resumePos: 120, contentId: 7 });
    await mountVodPlayback(ctx);
    await flush(30);
    const remux = host.calls.filter((c) => c.cmd === "register_vod_audio_remux").map((c) => c.args);
    expect(remux[0]).toMatchObject({ url: "http://127.0.0.1:5/p1/stream.mkv", authorization: null, startSeconds: 120, audioStreamIndex: 0 });
    expect(p.sources).toHaveLength(1);
    expect(p.sources[0]).toMatchObject({ src: "http://127.0.0.1:6/live/r1", type: "video/mp2t", timelineOffsetSeconds: 120 });
    expect(p.sources[0]!.subtitles!.mkvSession).toBe(record.slots.mkv);
    const sw = record.slots.switcher as { source: { list(): Array<{ id: string; active: boolean }> } };
    expect(sw.source.list().map((t) => [t.id, t.active])).toEqual([["mkv:2", true], ["mkv:3", false]]);
    // The player's audio menu offers them.
    expect(p.handle.setAudioSource).toHaveBeenCalledWith(sw.source);
    // A decode error of the remux stream: the verdict names the upstream failure.
    p.fail(3, "OTHER:ffmpeg exited\nServer returned 404 Not Found");
    await flush();
    expect(record.giveUps).toHaveLength(1);
    expect(document.getElementById("poster")!.hidden).toBe(false);
    expect(record.slots.switcher).toBeNull();
    expect(record.slots.mkv).toBeNull();
    stop();
  });

  const failures: Array<[string, boolean, string, string[]]> = [
    ["a Matroska title without the media tool", false, "http://127.0.0.1:9/movie/u/p/1.mkv", ["container:mkv"]],
    ["an AVI title without a twin", true, "http://127.0.0.1:9/movie/u/p/1.avi", ["container:avi"]],
  ];
  for (const [name, remux, src, expected] of failures) {
    it(`${name} keeps the poster and shows the container toast`, async () => {
      proxyAnswers(remux);
      const p = fakeHandle();
      const { ctx, toasts } = context(p, { playSrc: src, mimeFallbackSrc: src });
      await mountVodPlayback(ctx);
      expect(toasts).toEqual(expected);
      expect(document.getElementById("poster")!.hidden).toBe(false);
      expect(p.sources).toEqual([]);
    });
  }

  it("a failing player shows one toast and the poster again; a stale context stops silently", async () => {
    proxyAnswers(false);
    const p = fakeHandle();
    const { ctx } = context(p, { ensureEmbeddedPlayer: () => Promise.reject(new Error("no shell")) });
    await mountVodPlayback(ctx);
    expect(document.body.textContent).toContain("Couldn't start playback.");
    expect(document.getElementById("poster")!.hidden).toBe(false);
    const q = fakeHandle();
    const { ctx: stale, record } = context(q, { isStale: () => true });
    await mountVodPlayback(stale);
    expect(q.sources).toEqual([]);
    expect(record.mounted).toBe(0);
  });

  it("the remux plan of a download whose file session fails shows the Matroska toast", async () => {
    host.answer = (cmd) => {
      if (cmd === "vod_audio_remux_available") return { available: true };
      if (cmd === "register_vod_proxy_file") return Promise.reject("OTHER:path is outside the allowed media directories");
      return null;
    };
    const p = fakeHandle();
    const { ctx, toasts } = context(p, { localDownloadPath: "/home/u/Downloads/a.mkv" });
    await mountVodPlayback(ctx);
    expect(toasts).toEqual(["container:mkv"]);
    expect(document.getElementById("wrap")!.hidden).toBe(true);
    expect(logs.some((l) => l.includes("local vod proxy failed to register, cannot remux this download"))).toBe(true);
  });

  it("with two MP4 audio tracks nothing more is offered unless the media tool is there", async () => {
    proxyAnswers(false);
    const p = fakeHandle();
    const { ctx, stop } = context(p);
    await mountVodPlayback(ctx);
    await flush();
    expect(p.handle.setAudioSource).not.toHaveBeenCalled();
    expect(host.count("register_vod_audio_remux")).toBe(0);
    stop();
  });
});

describe("stall watchdog", () => {
  it("declares a stall after 12 s without progress, tries 3 times, and 30 s of progress give the attempts back", () => {
    vi.useFakeTimers();
    const el = stageElement();
    el.currentTime = 5;
    el.ranges = [[0, 5]];
    const stalls: number[] = [];
    const stop = createStallWatchdog(el as unknown as HTMLMediaElement, { onStall: (n) => void stalls.push(n) });
    vi.advanceTimersByTime(12000);
    expect(stalls).toEqual([1]);
    vi.advanceTimersByTime(24000);
    expect(stalls).toEqual([1, 2, 3]);
    // Progress for 30 s resets the count.
    for (let i = 0; i < 10; i++) {
      el.currentTime += 3;
      el.ranges = [[0, el.currentTime]];
      vi.advanceTimersByTime(3000);
    }
    vi.advanceTimersByTime(12000);
    expect(stalls).toEqual([1, 2, 3, 1]);
    stop();
  });

  it("gives up after the fourth stall, ignores paused and suspended time, and its clock can be reset", () => {
    vi.useFakeTimers();
    const el = stageElement();
    el.readyState = 2;
    let suspended = false;
    const stalls: number[] = [];
    const stop = createStallWatchdog(el as unknown as HTMLMediaElement, { isSuspended: () => suspended, onStall: (n) => void stalls.push(n) });
    el.paused = true;
    vi.advanceTimersByTime(30000);
    el.paused = false;
    suspended = true;
    vi.advanceTimersByTime(30000);
    expect(stalls).toEqual([]);
    suspended = false;
    vi.advanceTimersByTime(9000);
    stop.resetStallClock();
    vi.advanceTimersByTime(9000);
    expect(stalls).toEqual([]);
    vi.advanceTimersByTime(3000 + 36000);
    expect(stalls).toEqual([1, 2, 3]);
    vi.advanceTimersByTime(12000);
    expect(logs.some((l) => l.includes("[xt:stall-watchdog] giving up after repeated stalls 3"))).toBe(true);
    vi.advanceTimersByTime(60000);
    expect(stalls).toEqual([1, 2, 3]);
    stop();
  });

  it("a playing element that buffers ahead is not stalled; one at the buffered end with data is", () => {
    vi.useFakeTimers();
    const el = stageElement();
    el.currentTime = 10;
    el.ranges = [[0, 40]];
    const stalls: number[] = [];
    const stop = createStallWatchdog(el as unknown as HTMLMediaElement, { onStall: (n) => void stalls.push(n) });
    // Position frozen inside the buffer with data ready: not counted as stalled.
    vi.advanceTimersByTime(30000);
    expect(stalls).toEqual([]);
    el.currentTime = 40;
    vi.advanceTimersByTime(3000 + 12000);
    expect(stalls).toEqual([1]);
    stop();
  });
});
