// The loopback proxy session client and the audio switcher over an injected
// host that speaks the native command contract.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { scriptedHost, type ScriptedHost } from "../support/scripted-host";
import { discoverVodAudioTracks, proxyLocalVodFile, proxyRemoteVodSource, registerVodProxySession, PROXY_TRACK_WAIT_MS, type VodAudioTrack } from "../../lib/player/vod-mount/proxy-session";
import { createVodAudioSwitcher, type VodAudioSwitcherOptions } from "../../lib/player/vod-mount/audio-switcher";
import type { PlaybackSource, PlayerHandle } from "../../lib/player/player-runtime/types";
import { setUserAgent, setDownloadDir } from "../../lib/platform/app-settings";

let host: ScriptedHost;
let warns: string[];
let infos: string[];

beforeEach(() => {
  host = scriptedHost();
  host.install();
  localStorage.clear();
  document.body.innerHTML = "";
  warns = [];
  infos = [];
  vi.spyOn(console, "warn").mockImplementation((...a) => void warns.push(a.map(String).join(" ")));
  vi.spyOn(console, "info").mockImplementation((...a) => void infos.push(a.map(String).join(" ")));
});
afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

const flush = async (n = 6) => {
  for (let i = 0; i < n; i++) await Promise.resolve();
};
const cue = (s: number) => ({ startMs: s * 1000, endMs: s * 1000 + 500, text: `c${s}` });

describe("proxy session client", () => {
  it("listens before registering: a tracks event that beats the answer, and cues of other sessions, are sorted by id", async () => {
    host.answer = (cmd) => {
      expect(host.listeners("xt:vodproxy-tracks")).toBe(1);
      expect(host.listeners("xt:vodproxy-cues")).toBe(1);
      // The probe reports before the command returns; another session's events come too.
      host.emit("xt:vodproxy-tracks", { sessionId: "other", tracks: [{ number: 9, codec: "S_TEXT/UTF8" }] });
      host.emit("xt:vodproxy-tracks", {
        sessionId: "s1",
        tracks: [{ number: 3, codec: "S_TEXT/UTF8", language: "eng", name: null }],
        audioTracks: [{ number: 1, codec: "A_AAC", language: "eng", name: null, default: true }, { number: 2, codec: "A_DTS", language: null, name: "Commentary" }],
      });
      host.emit("xt:vodproxy-cues", { sessionId: "s1", trackNumber: 3, cues: [cue(1)] });
      host.emit("xt:vodproxy-cues", { sessionId: "other", trackNumber: 3, cues: [cue(99)] });
      return cmd === "register_vod_proxy" ? { sessionId: "s1", proxyUrl: "http://127.0.0.1:5/s1/stream.mkv" } : null;
    };
    const prepared = await proxyRemoteVodSource("http://127.0.0.1:8/movie/u/p/1.mkv");
    expect(prepared.playbackUrl).toBe("http://127.0.0.1:5/s1/stream.mkv");
    const s = prepared.mkvSession!;
    expect(await s.tracks()).toEqual([{ number: 3, codec: "S_TEXT/UTF8", language: "eng", name: "" }]);
    expect(await s.audioTracks()).toEqual([
      { number: 1, codec: "A_AAC", language: "eng", name: null, default: true },
      { number: 2, codec: "A_DTS", language: null, name: "Commentary" },
    ]);
    // A later tracks event does not change the settled lists.
    host.emit("xt:vodproxy-tracks", { sessionId: "s1", tracks: [] });
    expect(await s.tracks()).toHaveLength(1);
    host.emit("xt:vodproxy-cues", { sessionId: "s1", trackNumber: 3, cues: [cue(2)] });
    host.emit("xt:vodproxy-cues", { sessionId: "s1", trackNumber: 4 });
    // A late callback gets every batch so far, in order, then the new ones.
    const seen: string[] = [];
    s.onCues((n, cues) => seen.push(`${n}:${cues.map((c) => c.text).join(",")}`));
    host.emit("xt:vodproxy-cues", { sessionId: "s1", trackNumber: 3, cues: [cue(3)] });
    expect(seen).toEqual(["3:c1", "3:c2", "4:", "3:c3"]);
    // A replaced callback replays again; the old one hears nothing more.
    const second: string[] = [];
    s.onCues((n, cues) => second.push(`${n}:${cues.length}`));
    expect(second).toEqual(["3:1", "3:1", "4:0", "3:1"]);
    host.emit("xt:vodproxy-cues", { sessionId: "s1", trackNumber: 3, cues: [cue(4)] });
    expect(seen).toHaveLength(4);
    s.stop();
    s.stop();
    await flush();
    expect(host.calls.filter((c) => c.cmd === "unregister_vod_proxy")).toEqual([{ cmd: "unregister_vod_proxy", args: { sessionId: "s1" } }]);
    expect(host.unlistened.sort()).toEqual(["xt:vodproxy-cues", "xt:vodproxy-tracks"]);
    host.emit("xt:vodproxy-cues", { sessionId: "s1", trackNumber: 3, cues: [cue(5)] });
    expect(second).toHaveLength(5);
  });

  it("payloads of the wrong shape are ignored; cues without a number or with bad fields are dropped", async () => {
    host.answer = () => ({ sessionId: "s1", proxyUrl: "http://127.0.0.1:5/s1/stream.webm" });
    const s = (await registerVodProxySession(() => host.answer("register_vod_proxy", {}) as Promise<unknown>))!.mkvSession!;
    const seen: unknown[] = [];
    s.onCues((n, c) => seen.push([n, c]));
    for (const p of [null, "text", 7, [], { sessionId: 5 }, { sessionId: "s1", trackNumber: "x" }]) host.emit("xt:vodproxy-cues", p);
    host.emit("xt:vodproxy-cues", { sessionId: "s1", trackNumber: 2, cues: [cue(1), { startMs: "1", endMs: 2, text: "x" }, null, { startMs: 1, endMs: 2 }] });
    host.emit("xt:vodproxy-tracks", { sessionId: "s1", tracks: "nope", audioTracks: [null, { number: 1 }] });
    expect(seen).toEqual([[2, [cue(1)]]]);
    expect(await s.tracks()).toEqual([]);
    expect(await s.audioTracks()).toEqual([{ number: 1, codec: "", language: null, name: null }]);
    s.stop();
  });

  it("without a tracks event both lists are empty after 20 s, counted from the answer", async () => {
    vi.useFakeTimers();
    let release!: (v: unknown) => void;
    host.answer = () => new Promise((r) => (release = r));
    const pending = registerVodProxySession(() => host.answer("register_vod_proxy", {}) as Promise<unknown>);
    await vi.advanceTimersByTimeAsync(PROXY_TRACK_WAIT_MS + 1000);
    release({ sessionId: "s1", proxyUrl: "http://127.0.0.1:5/s1/stream.mkv" });
    const s = (await pending)!.mkvSession!;
    let settled: unknown = null;
    void s.audioTracks().then((v) => (settled = v));
    await vi.advanceTimersByTimeAsync(PROXY_TRACK_WAIT_MS - 1);
    expect(settled).toBeNull();
    await vi.advanceTimersByTimeAsync(1);
    expect(settled).toEqual([]);
    expect(await s.tracks()).toEqual([]);
    s.stop();
  });

  const failures: Array<[string, (cmd: string) => unknown, boolean]> = [
    ["a refused registration", () => Promise.reject("OTHER:url must be http or https"), false],
    ["an answer without proxyUrl", () => ({ sessionId: "s9" }), true],
    ["an answer that is not an object", () => "s9", false],
  ];
  for (const [name, answer, unregisters] of failures) {
    it(`${name} plays the source directly and leaves no subscription`, async () => {
      host.answer = (cmd) => (cmd === "register_vod_proxy" ? answer(cmd) : null);
      const url = "https://127.0.0.1:8/movie/u/p/2.MKV?x=1";
      expect(await proxyRemoteVodSource(url)).toEqual({ playbackUrl: url, mkvSession: null });
      await flush();
      expect(host.listeners("xt:vodproxy-tracks") + host.listeners("xt:vodproxy-cues")).toBe(0);
      expect(warns.some((w) => w.includes("[xt:vod-proxy] session registration failed:"))).toBe(true);
      expect(warns.some((w) => w.includes("[xt:vod-proxy] falling back to direct playback"))).toBe(true);
      // A half answer that named a session still ends that session.
      expect(host.calls.filter((c) => c.cmd === "unregister_vod_proxy").map((c) => c.args.sessionId)).toEqual(unregisters ? ["s9"] : []);
    });
  }

  it("proxies only http(s) Matroska and WebM paths, with the configured or the web view's User-Agent", async () => {
    host.answer = (_cmd, args) => ({ sessionId: "s", proxyUrl: `http://127.0.0.1:5/s/stream.${String(args.url).split(".").pop()}` });
    const plain = ["http://h/movie/1.mp4", "http://h/movie/1.mkv.mp4", "ftp://h/1.mkv", "not a url", "http://h/1.avi?f=.mkv"];
    for (const url of plain) expect(await proxyRemoteVodSource(url)).toEqual({ playbackUrl: url, mkvSession: null });
    expect(host.count("register_vod_proxy")).toBe(0);
    (await proxyRemoteVodSource("http://h/movie/1.webm")).mkvSession!.stop();
    expect(host.calls[0]!.args).toEqual({ url: "http://h/movie/1.webm", userAgent: navigator.userAgent });
    setUserAgent("Custom/1.0");
    (await proxyRemoteVodSource("http://h/movie/1.mkv")).mkvSession!.stop();
    expect(host.calls.filter((c) => c.cmd === "register_vod_proxy")[1]!.args.userAgent).toBe("Custom/1.0");
    setDownloadDir("/home/u/Films");
    const local = await proxyLocalVodFile("/home/u/Films/a.mkv");
    expect(host.calls.find((c) => c.cmd === "register_vod_proxy_file")!.args).toEqual({ path: "/home/u/Films/a.mkv", extraAllowedRoot: "/home/u/Films" });
    local!.mkvSession!.stop();
    delete window.__XT_HOST__;
    expect(await proxyLocalVodFile("/x.mkv")).toBeNull();
    expect(await proxyRemoteVodSource("http://h/1.mkv")).toEqual({ playbackUrl: "http://h/1.mkv", mkvSession: null });
  });

  it("a session that unregisters badly only warns", async () => {
    host.answer = (cmd) => (cmd === "unregister_vod_proxy" ? Promise.reject("boom") : { sessionId: "s1", proxyUrl: "http://127.0.0.1:5/s1/stream.mkv" });
    const s = (await proxyRemoteVodSource("http://h/1.mkv")).mkvSession!;
    s.stop();
    await flush();
    expect(warns.some((w) => w.includes("[xt:vod-proxy] unregister_vod_proxy failed:"))).toBe(true);
  });

  it("discovers audio tracks from the session with their stream index, default flag or first position", async () => {
    host.answer = () => {
      host.emit("xt:vodproxy-tracks", {
        sessionId: "s1",
        tracks: [],
        audioTracks: [{ number: 2, codec: "A_AAC", language: "eng", name: null }, { number: 5, codec: "A_AC3", language: "deu", name: "Director", default: true }],
      });
      return { sessionId: "s1", proxyUrl: "http://127.0.0.1:5/s1/stream.mkv" };
    };
    const s = (await proxyRemoteVodSource("http://h/1.mkv")).mkvSession!;
    expect(await discoverVodAudioTracks(s, "http://h/1.mkv")).toEqual([
      { id: "mkv:2", audioStreamIndex: 0, codec: "A_AAC", language: "eng", name: null, isDefault: true },
      { id: "mkv:5", audioStreamIndex: 1, codec: "A_AC3", language: "deu", name: "Director", isDefault: true },
    ]);
    const aborted = new AbortController();
    aborted.abort();
    expect(await discoverVodAudioTracks(s, "http://h/1.mkv", aborted.signal)).toEqual([]);
    const broken = { ...s, audioTracks: () => Promise.reject(new Error("gone")) };
    expect(await discoverVodAudioTracks(broken, "http://h/1.mkv")).toEqual([]);
    expect(warns.some((w) => w.includes("[xt:vod-audio-switch] audio track discovery failed:"))).toBe(true);
    // Neither a session nor an MP4 address: nothing to read.
    expect(await discoverVodAudioTracks(null, "http://h/1.ts")).toEqual([]);
    s.stop();
  });
});

// A player handle over a stand-in element: positions, buffered ranges and events as a test sets them.
function fakePlayer() {
  const el = new EventTarget() as EventTarget & { currentTime: number; buffered: TimeRanges; ranges: Array<[number, number]> };
  el.currentTime = 0;
  el.ranges = [];
  Object.defineProperty(el, "buffered", {
    get: () => ({ length: el.ranges.length, start: (i: number) => el.ranges[i]![0], end: (i: number) => el.ranges[i]![1] }),
  });
  const once = new Map<string, Array<() => void>>();
  const sources: PlaybackSource[] = [];
  let plays = 0;
  const handle = {
    src: (s: PlaybackSource) => void sources.push(s),
    play: () => {
      plays++;
      return Promise.resolve();
    },
    currentTime: (v?: number) => {
      if (typeof v === "number") el.currentTime = v;
      return el.currentTime;
    },
    getMediaElement: () => el as unknown as HTMLVideoElement,
    one: (name: string, fn: () => void) => once.set(name, [...(once.get(name) ?? []), fn]),
  } as unknown as PlayerHandle;
  const fire = (name: string) => {
    const list = once.get(name) ?? [];
    once.delete(name);
    list.forEach((f) => f());
  };
  return { handle, el, sources, plays: () => plays, fire, seek: (t: number) => ((el.currentTime = t), el.dispatchEvent(new Event("seeking"))) };
}

const TRACKS: VodAudioTrack[] = [
  { id: "mkv:1", audioStreamIndex: 0, codec: "A_AAC", language: "eng", name: null, isDefault: true },
  { id: "mkv:2", audioStreamIndex: 1, codec: "A_DTS", language: "fra", name: null, isDefault: false },
];

function switcherWith(p: ReturnType<typeof fakePlayer>, over: Partial<VodAudioSwitcherOptions> = {}) {
  const unrecoverable: string[] = [];
  const sw = createVodAudioSwitcher({
    handle: p.handle,
    originalSrc: "http://127.0.0.1:5/s1/stream.mkv",
    originalMime: "video/x-matroska",
    originalSubtitles: { sourceUrl: "http://u:p@h/movie/1.mkv", mkvSession: null },
    sourceUrl: "http://us%40r:p%3Ass@h/movie/1.mkv",
    remuxInputUrl: null,
    getKnownDurationSeconds: () => 5400,
    tracks: TRACKS,
    mountRemuxImmediately: false,
    initialStartSeconds: 0,
    onRemuxUnrecoverable: (r) => void unrecoverable.push(r),
    ...over,
  });
  return { sw, unrecoverable };
}

let remuxCount = 0;
const remuxAnswers = () => {
  remuxCount = 0;
  host.answer = (cmd) => {
    if (cmd === "register_vod_audio_remux") {
      remuxCount++;
      return { sessionId: `r${remuxCount}`, playbackUrl: `http://127.0.0.1:6/live/r${remuxCount}` };
    }
    if (cmd === "vod_audio_remux_available") return { available: true, customPathIgnored: false };
    return null;
  };
};
/** register_vod_audio_remux answers r1, r2, … only when the test releases them, in any order. */
function deferredRemuxAnswers(): Array<() => void> {
  const releases: Array<() => void> = [];
  let n = 0;
  host.answer = (cmd) => {
    if (cmd !== "register_vod_audio_remux") return null;
    const id = `r${++n}`;
    return new Promise((r) => releases.push(() => r({ sessionId: id, playbackUrl: `http://127.0.0.1:6/live/${id}` })));
  };
  return releases;
}
const remuxCalls = () => host.calls.filter((c) => c.cmd === "register_vod_audio_remux").map((c) => c.args);
const unregistered = () => host.calls.filter((c) => c.cmd === "unregister_vod_audio_remux").map((c) => c.args.sessionId);

describe("audio switcher, optional mode", () => {
  it("switches to a remux with the split credentials and back to the original mount at the same position", async () => {
    remuxAnswers();
    const p = fakePlayer();
    const { sw } = switcherWith(p);
    const changes = vi.fn();
    sw.source.subscribe(changes);
    expect(sw.source.list()).toEqual([
      { id: "mkv:1", label: "English", language: "eng", active: true },
      { id: "mkv:2", label: "French", language: "fra", active: false },
    ]);
    sw.source.select("mkv:1");
    expect(host.count("register_vod_audio_remux")).toBe(0);
    p.el.currentTime = 42;
    sw.source.select("mkv:2");
    expect(sw.source.list()[1]!.active).toBe(true);
    await flush();
    expect(remuxCalls()[0]).toMatchObject({
      url: "http://h/movie/1.mkv",
      authorization: "Basic " + btoa("us@r:p:ss"),
      audioStreamIndex: 1,
      startSeconds: 42,
      transcodeAudio: true,
    });
    expect(p.sources.at(-1)).toMatchObject({ src: "http://127.0.0.1:6/live/r1", type: "video/mp2t", isLive: false, durationSeconds: 5400, timelineOffsetSeconds: 42, audio: sw.source });
    p.el.currentTime = 50;
    sw.source.select("mkv:1");
    expect(p.sources.at(-1)).toMatchObject({ src: "http://127.0.0.1:5/s1/stream.mkv", type: "video/x-matroska", isLive: false });
    p.fire("loadedmetadata");
    expect(p.el.currentTime).toBe(50);
    await flush();
    expect(unregistered()).toEqual(["r1"]);
    expect(changes).toHaveBeenCalled();
    sw.dispose();
  });

  it("reads through the loopback proxy when one exists: no user agent and no authorization", async () => {
    remuxAnswers();
    const p = fakePlayer();
    const { sw } = switcherWith(p, { remuxInputUrl: "http://127.0.0.1:5/s1/stream.mkv" });
    setUserAgent("Custom/1.0");
    sw.source.select("mkv:2");
    await flush();
    expect(remuxCalls()[0]).toMatchObject({ url: "http://127.0.0.1:5/s1/stream.mkv", authorization: null, audioStreamIndex: 1 });
    // The bridge fills in the web view's agent for a null one; the configured one is never sent.
    expect(remuxCalls()[0]!.userAgent).not.toBe("Custom/1.0");
    sw.dispose();
    await flush();
    expect(unregistered()).toEqual(["r1"]);
  });

  it("a failed registration stays on the current mount with the previous track active", async () => {
    host.answer = (cmd) => (cmd === "register_vod_audio_remux" ? Promise.reject("NOT_FOUND:ffmpeg") : null);
    const p = fakePlayer();
    const { sw, unrecoverable } = switcherWith(p);
    sw.source.select("mkv:2");
    await flush();
    expect(sw.source.list().map((t) => t.active)).toEqual([true, false]);
    expect(p.sources).toHaveLength(0);
    expect(unrecoverable).toEqual([]);
    expect(warns.some((w) => w.includes("register_vod_audio_remux failed, staying on the current mount"))).toBe(true);
    sw.dispose();
  });

  it("a remux that fails mid-play returns to the original audio with its toast; other sessions' errors are ignored", async () => {
    remuxAnswers();
    const p = fakePlayer();
    const { sw } = switcherWith(p);
    await flush();
    sw.source.select("mkv:2");
    await flush();
    p.el.currentTime = 30;
    host.emit("xt:vodaudio-error", { sessionId: "elsewhere", detail: "x" });
    expect(p.sources).toHaveLength(1);
    host.emit("xt:vodaudio-error", { sessionId: "r1", detail: "OTHER:ffmpeg exited" });
    expect(p.sources.at(-1)!.src).toBe("http://127.0.0.1:5/s1/stream.mkv");
    expect(sw.source.list()[0]!.active).toBe(true);
    expect(document.body.textContent).toContain("Couldn't switch audio track - returned to the original audio");
    p.fire("loadedmetadata");
    expect(p.el.currentTime).toBe(30);
    await flush();
    expect(unregistered()).toEqual(["r1"]);
    sw.dispose();
    host.emit("xt:vodaudio-error", { sessionId: "r1", detail: "late" });
    expect(p.sources).toHaveLength(2);
  });

  it("a late answer of a superseded request is unregistered on arrival", async () => {
    const releases = deferredRemuxAnswers();
    const p = fakePlayer();
    const { sw } = switcherWith(p, { tracks: [...TRACKS, { id: "mkv:3", audioStreamIndex: 2, codec: "aac", language: "deu", name: null, isDefault: false }] });
    sw.source.select("mkv:2");
    await flush();
    sw.source.select("mkv:3");
    await flush();
    releases[1]!();
    await flush();
    releases[0]!();
    await flush();
    expect(p.sources.map((s) => s.src)).toEqual(["http://127.0.0.1:6/live/r2"]);
    expect(unregistered()).toEqual(["r1"]);
    expect(remuxCalls()[1]!.transcodeAudio).toBe(false);
    sw.dispose();
  });
});

describe("audio switcher, seeking during a remux", () => {
  const cases: Array<[string, number, boolean]> = [
    ["inside the buffer", 20, false],
    ["1 s before it", 9, false],
    ["2 s past its end", 32, false],
    ["10 s past its end", 40, true],
    ["before it", 3, true],
  ];
  for (const [name, target, opens] of cases) {
    it(`a seek ${name} ${opens ? "opens a session at the new position" : "keeps the session"}`, async () => {
      vi.useFakeTimers({ toFake: ["Date", "setTimeout", "clearTimeout"] });
      remuxAnswers();
      const p = fakePlayer();
      const { sw } = switcherWith(p, { mountRemuxImmediately: true, initialStartSeconds: 10 });
      await flush();
      expect(remuxCalls()[0]!.startSeconds).toBe(10);
      p.el.ranges = [[10, 30]];
      // The mount's own seek right after the source is set is ignored once.
      p.seek(50);
      expect(host.count("register_vod_audio_remux")).toBe(1);
      vi.advanceTimersByTime(2000);
      p.seek(target);
      await flush();
      expect(host.count("register_vod_audio_remux")).toBe(opens ? 2 : 1);
      if (opens) expect(p.sources.at(-1)!.timelineOffsetSeconds).toBe(target);
      sw.dispose();
    });
  }

  it("the suppression is spent by one event even after its deadline", async () => {
    vi.useFakeTimers({ toFake: ["Date", "setTimeout", "clearTimeout"] });
    remuxAnswers();
    const p = fakePlayer();
    const { sw } = switcherWith(p, { mountRemuxImmediately: true });
    await flush();
    vi.advanceTimersByTime(1600);
    p.seek(100);
    await flush();
    expect(host.count("register_vod_audio_remux")).toBe(2);
    sw.dispose();
  });
});

describe("audio switcher, mandatory mode", () => {
  it("restarts twice, then gives up; the count returns 60 s after a successful registration", async () => {
    vi.useFakeTimers({ toFake: ["Date", "setTimeout", "clearTimeout"] });
    remuxAnswers();
    const p = fakePlayer();
    const { sw, unrecoverable } = switcherWith(p, { mountRemuxImmediately: true, tracks: [], initialStartSeconds: -5 });
    await flush();
    expect(remuxCalls()[0]).toMatchObject({ audioStreamIndex: 0, startSeconds: 0, transcodeAudio: true });
    expect(sw.source.list()).toEqual([{ id: "default", label: "Audio 1", language: null, active: true }]);
    // Two failures more than 60 s apart after successful registrations are both restarted.
    for (const id of ["r1", "r2"]) {
      p.el.currentTime = 100;
      host.emit("xt:vodaudio-error", { sessionId: id, detail: "OTHER:no output within 10 s" });
      expect(sw.isRecovering()).toBe(true);
      await flush();
      expect(sw.isRecovering()).toBe(false);
      vi.advanceTimersByTime(61000);
    }
    expect(remuxCalls().map((c) => c.startSeconds)).toEqual([0, 100, 100]);
    // Three quick failures end in the verdict.
    host.emit("xt:vodaudio-error", { sessionId: "r3", detail: "a" });
    await flush();
    host.emit("xt:vodaudio-error", { sessionId: "r4", detail: "b" });
    await flush();
    host.emit("xt:vodaudio-error", { sessionId: "r5", detail: "Server returned 404 Not Found" });
    await flush();
    expect(unrecoverable).toEqual(["Server returned 404 Not Found"]);
    expect(host.count("register_vod_audio_remux")).toBe(5);
    expect(unregistered()).toEqual(["r1", "r2", "r3", "r4", "r5"]);
    expect(warns.some((w) => w.includes("restarting session (attempt 2/2)"))).toBe(true);
    // Unrecoverable is reported once; the stall recovery no longer runs.
    sw.recoverRemuxStall();
    expect(host.count("register_vod_audio_remux")).toBe(5);
    sw.dispose();
  });

  it("a session that dies before its registration answers is restarted once the answer is in", async () => {
    const releases = deferredRemuxAnswers();
    const p = fakePlayer();
    const { sw, unrecoverable } = switcherWith(p, { mountRemuxImmediately: true });
    await flush();
    // The media tool exits at once; its error event beats the answer that names the session.
    host.emit("xt:vodaudio-error", { sessionId: "r1", detail: "OTHER:ffmpeg exited with signal: 9" });
    releases[0]!();
    await flush();
    await new Promise((r) => setTimeout(r, 5));
    await flush();
    expect(warns.some((w) => w.includes("restarting session (attempt 1/2)"))).toBe(true);
    expect(host.count("register_vod_audio_remux")).toBe(2);
    releases[1]!();
    await flush();
    expect(p.sources.map((s) => s.src)).toEqual(["http://127.0.0.1:6/live/r1", "http://127.0.0.1:6/live/r2"]);
    expect(unrecoverable).toEqual([]);
    sw.dispose();
  });

  it("a registration that fails is unrecoverable at once; the stall recovery restarts a running session", async () => {
    remuxAnswers();
    const p = fakePlayer();
    const { sw } = switcherWith(p, { mountRemuxImmediately: true });
    await flush();
    sw.recoverRemuxStall();
    await flush();
    expect(host.count("register_vod_audio_remux")).toBe(2);
    expect(warns.some((w) => w.includes("stall watchdog detected no playback progress"))).toBe(true);
    sw.dispose();
    host.answer = () => Promise.reject("NOT_FOUND:ffmpeg");
    const q = fakePlayer();
    const second = switcherWith(q, { mountRemuxImmediately: true });
    await flush();
    expect(second.unrecoverable).toEqual(["register_vod_audio_remux failed"]);
    expect(q.sources).toHaveLength(0);
    second.sw.dispose();
  });

  it("setTracks keeps the active stream index; an empty list or a disposed switcher change nothing", async () => {
    remuxAnswers();
    const p = fakePlayer();
    const { sw } = switcherWith(p, { mountRemuxImmediately: true, tracks: [] });
    await flush();
    sw.setTracks([]);
    expect(sw.source.list()).toHaveLength(1);
    sw.setTracks(TRACKS);
    expect(sw.source.list().map((t) => [t.id, t.active])).toEqual([["mkv:1", true], ["mkv:2", false]]);
    expect(host.count("register_vod_audio_remux")).toBe(1);
    sw.source.select("mkv:2");
    await flush();
    sw.setTracks([{ ...TRACKS[1]!, id: "mp4:7" }, { ...TRACKS[0]!, id: "mp4:8" }]);
    expect(sw.source.list().find((t) => t.active)!.id).toBe("mp4:7");
    sw.dispose();
    sw.setTracks(TRACKS);
    expect(sw.source.list().find((t) => t.active)!.id).toBe("mp4:7");
    sw.source.select("mkv:1");
    await flush();
    expect(host.count("register_vod_audio_remux")).toBe(2);
  });
});
