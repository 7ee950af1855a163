// Engine choice and fall-back, the manifest probe against a loopback server,
// and the embedded receiver engine's watchdogs and failure texts on a stand-in
// player with fake timers (the real shells play in the web view's e2e).
import http from "node:http";
import type { AddressInfo } from "node:net";
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import {
  chooseReceiverEngine,
  classifyProbe,
  createEmbeddedReceiverEngine,
  engineStalledWithData,
  probeManifest,
  setReceiverMountForTests,
  startWithEngineFallback,
  type ReceiverEngine,
  type ReceiverReport,
} from "../../lib/player/engine-select";
import { emptyCodecInfo, type PlayerHandle } from "../../lib/player/player-runtime/types";
import { nodeFetch } from "../support/node-fetch";

const nameOf = (e: ReceiverEngine | null) => (e as unknown as { name: string } | null)?.name ?? null;
const engine = (name: string): ReceiverEngine & { name: string } => ({ name, play: async () => true, control() {}, setVolume() {}, teardown() {} });

describe("engine choice", () => {
  const embedded = engine("embedded");
  const native = engine("native");
  it.each([
    ["no native engine", null, { src: "rtsp://h/x" }, "native", "embedded"],
    ["rtsp always native", native, { src: "RTSP://h/x" }, "embedded", "native"],
    ["embedded preference", native, { src: "http://h/x" }, "embedded", "embedded"],
    ["native preference", native, { src: "http://h/x", drm: { drmScheme: "clearkey" } }, "native", "native"],
    ["auto with DRM", native, { src: "http://h/x", drm: { drmScheme: "clearkey" } }, "auto", "embedded"],
    ["auto with a timeline offset", native, { src: "http://h/x", timelineOffsetSeconds: 30 }, "auto", "embedded"],
    ["auto with a zero offset", native, { src: "http://h/x", timelineOffsetSeconds: 0 }, "auto", "native"],
  ] as const)("%s", (_n, nat, req, pref, want) => {
    const r = { mime: "", isLive: true, title: "", ...req } as never;
    expect(nameOf(chooseReceiverEngine({ embedded, native: nat }, r, pref))).toBe(want);
  });

  it("falls back from native to embedded once, never for rtsp", async () => {
    const starts: string[] = [];
    const start = async (e: ReceiverEngine) => (starts.push(nameOf(e)!), nameOf(e) === "embedded");
    const fallbacks: string[] = [];
    const onFallback = (a: ReceiverEngine, b: ReceiverEngine) => fallbacks.push(`${nameOf(a)}->${nameOf(b)}`);
    const http1 = await startWithEngineFallback({ embedded, native }, { src: "http://h/x", mime: "", isLive: true, title: "" }, { start, onFallback });
    expect([http1.started, nameOf(http1.engine), starts, fallbacks]).toEqual([true, "embedded", ["native", "embedded"], ["native->embedded"]]);
    starts.length = 0;
    const rtsp = await startWithEngineFallback({ embedded, native }, { src: "rtsp://h/x", mime: "", isLive: true, title: "" }, { start, onFallback });
    expect([rtsp.started, rtsp.engine, starts]).toEqual([false, null, ["native"]]);
  });
});

describe("manifest probe", () => {
  let server: http.Server;
  let base = "";
  const answers: Record<string, { status: number; type: string; body: string | Buffer }> = {
    "/html": { status: 200, type: "text/html", body: "<!DOCTYPE html><html><body>Welcome</body></html>" },
    "/limit": { status: 200, type: "text/plain", body: "Error: maximum connections reached for this line" },
    "/m3u8": { status: 200, type: "text/plain", body: "\n  #EXTM3U\n#EXT-X-VERSION:3\n" },
    "/ts": { status: 206, type: "video/mp2t", body: Buffer.from([0x47, 0x40, 0x00, 0x10, 0, 0, 0]) },
    "/json": { status: 200, type: "application/octet-stream", body: '{"user_info":{"auth":0}}' },
    "/403": { status: 403, type: "video/mp2t", body: "" },
    "/509": { status: 509, type: "video/mp2t", body: "" },
    "/mpd-xml": { status: 200, type: "application/xml", body: '<?xml version="1.0"?><MPD xmlns="urn:mpeg:dash:schema:mpd:2011">' },
    "/other-xml": { status: 200, type: "application/xml", body: '<?xml version="1.0"?><error>nope</error>' },
  };
  const seen: http.IncomingHttpHeaders[] = [];
  const pageFetch = globalThis.fetch;
  beforeAll(async () => {
    globalThis.fetch = nodeFetch as typeof fetch;
    server = http.createServer((req, res) => {
      seen.push(req.headers);
      if (req.url === "/silent") return; // never answers
      const a = answers[req.url ?? ""] ?? { status: 404, type: "text/plain", body: "" };
      res.writeHead(a.status, { "content-type": a.type, "access-control-allow-origin": "*" });
      res.end(a.body);
    });
    await new Promise<void>((r) => server.listen(0, "127.0.0.1", r));
    base = `http://127.0.0.1:${(server.address() as AddressInfo).port}`;
  });
  afterAll(() => {
    globalThis.fetch = pageFetch;
    server.closeAllConnections();
    server.close();
  });

  it.each([
    ["/html", "refused"],
    ["/limit", "connection-limit"],
    ["/m3u8", "manifest"],
    ["/ts", "inconclusive"],
    ["/json", "refused"],
    ["/403", "refused"],
    ["/509", "connection-limit"],
    ["/mpd-xml", "manifest"],
    ["/other-xml", "refused"],
  ])("%s gives %s", async (path, want) => {
    expect(await probeManifest(base + path, "ProbeUA/1")).toBe(want);
    expect(seen.at(-1)?.range).toBe("bytes=0-2047");
  });

  it("a silent server is inconclusive after the time-out", async () => {
    const t0 = Date.now();
    expect(await probeManifest(`${base}/silent`)).toBe("inconclusive");
    expect(Date.now() - t0).toBeLessThan(5000);
  });

  it("binary bodies never count as connection-limit text, and random strings never throw", () => {
    expect(classifyProbe(200, "", "\u0000max connections")).toBe("inconclusive");
    expect(classifyProbe(200, "", "....ftypisom")).toBe("inconclusive");
    for (let i = 0; i < 200; i++) {
      const s = Array.from({ length: 3000 }, () => String.fromCharCode(Math.floor(Math.random() * 0x3000))).join("");
      expect(["connection-limit", "refused", "manifest", "inconclusive"]).toContain(classifyProbe(200, s.slice(0, 40), s));
    }
  });
});

/** A stand-in player: a plain event target with the handle's surface. */
function standInPlayer(video: HTMLVideoElement) {
  const codec = emptyCodecInfo();
  const handle = {
    src: vi.fn(),
    play: vi.fn(() => Promise.resolve()),
    pause: vi.fn(),
    paused: () => video.paused,
    muted: (v?: boolean) => (v === undefined ? video.muted : (video.muted = v)),
    setAudioSource() {},
    reset: vi.fn(),
    dispose() {},
    duration: () => 0,
    currentTime: vi.fn((s?: number) => (s === undefined ? video.currentTime : s)),
    on: (n: string, fn: EventListener) => video.addEventListener(n, fn),
    off: (n: string, fn: EventListener) => video.removeEventListener(n, fn),
    one: (n: string, fn: EventListener) => video.addEventListener(n, fn, { once: true }),
    el: () => video,
    error: () => null,
    codecInfo: () => ({ ...codec }),
    getMediaElement: () => video,
    engineStats: () => ({}) as never,
    onEngineEvent: () => () => {},
  } as unknown as PlayerHandle;
  return { handle, codec };
}

describe("embedded receiver engine", () => {
  let video: HTMLVideoElement;
  let reports: ReceiverReport[];
  let ended: number;
  let player: ReturnType<typeof standInPlayer>;
  let els: Record<string, HTMLElement>;
  const fire = (n: string) => video.dispatchEvent(new Event(n));
  const setVideo = (o: Record<string, unknown>) => {
    for (const [k, v] of Object.entries(o)) Object.defineProperty(video, k, { configurable: true, get: () => v });
  };
  const states = () => reports.map((r) => r.state);

  beforeEach(() => {
    vi.useFakeTimers();
    document.body.innerHTML = "";
    video = document.createElement("video");
    els = Object.fromEntries(["idleEl", "playerViewEl", "loadingEl", "loadingTitleEl", "errorEl", "errorMessageEl", "pausedEl", "titleWrapEl", "titleEl"].map((k) => [k, document.createElement("div")]));
    reports = [];
    ended = 0;
    player = standInPlayer(video);
    setReceiverMountForTests(async () => ({ kind: "embedded", backend: "artplayer", handle: player.handle }));
  });
  afterEach(() => {
    setReceiverMountForTests(null);
    vi.useRealTimers();
  });
  const make = () => createEmbeddedReceiverEngine({ ...els, videoEl: video }, { report: (r) => reports.push(r), onSessionEnded: () => ended++ });
  const req = (o: Record<string, unknown> = {}) => ({ src: "http://127.0.0.1:9/live/1.ts", mime: "video/mp2t", isLive: true, title: "News", ...o });

  it("reports loading then playing, and one translated timeout after 30 s of silence on live", async () => {
    const e = make();
    expect(await e.play(req())).toBe(true);
    expect(els.loadingTitleEl.textContent).toBe("Loading News…");
    await vi.advanceTimersByTimeAsync(29_000);
    expect(states()).toEqual(["loading"]);
    await vi.advanceTimersByTimeAsync(1_500);
    expect(states()).toEqual(["loading", "error"]);
    expect(reports[1].error).toBe("The stream didn't start.");
    expect(els.errorMessageEl.textContent).toBe("The stream didn't start.");
    await vi.advanceTimersByTimeAsync(10_000);
    expect([states().at(-1), ended]).toEqual(["idle", 1]);
  });

  it("keeps waiting while media activity continues, up to the 180 s cap (VOD)", async () => {
    const e = make();
    await e.play(req({ isLive: false }));
    const beat = setInterval(() => fire("progress"), 10_000);
    await vi.advanceTimersByTimeAsync(179_000);
    expect(states()).not.toContain("error");
    await vi.advanceTimersByTimeAsync(2_000);
    clearInterval(beat);
    expect(states()).toContain("error");
  });

  it.each([
    ["5 s resume starts at 0", 5, []],
    ["6 s resume seeks once metadata loaded", 6, [6]],
  ])("%s", async (_n, resume, seeks) => {
    const e = make();
    await e.play(req({ isLive: false, resumeSeconds: resume }));
    fire("loadedmetadata");
    fire("loadedmetadata");
    expect((player.handle.currentTime as ReturnType<typeof vi.fn>).mock.calls.map((c) => c[0])).toEqual(seeks);
  });

  it.each([
    ["advanced 3 s: fails at the 6 s check", 3.2, 6_000],
    ["advanced less: fails 4 s later", 1, 10_000],
  ])("zero decoded frames with sound, %s", async (_n, advance, failsAt) => {
    const e = make();
    await e.play(req());
    setVideo({ paused: false, videoWidth: 1280, videoHeight: 720, getVideoPlaybackQuality: () => ({ totalVideoFrames: 0, droppedVideoFrames: 0 }) });
    fire("playing");
    setVideo({ currentTime: advance });
    await vi.advanceTimersByTimeAsync(failsAt - 100);
    expect(states()).not.toContain("error");
    await vi.advanceTimersByTimeAsync(200);
    expect(reports.at(-1)?.error).toMatch(/^This video's format isn't supported on this TV\./);
  });

  it("an engine holding data with its clock still loads the source again once, at the position; a second stall is judged as before", async () => {
    const e = make();
    await e.play(req({ isLive: false, mime: "video/mp4", src: "http://127.0.0.1:9/movie/u/p/1.mp4" }));
    const ahead = { length: 1, start: (): number => 0, end: (): number => 10 };
    setVideo({ paused: false, readyState: 2, currentTime: 0.01, buffered: ahead, videoWidth: 320, videoHeight: 180, getVideoPlaybackQuality: () => ({ totalVideoFrames: 0, droppedVideoFrames: 0 }) });
    fire("playing");
    setVideo({ currentTime: 0.48 });
    await vi.advanceTimersByTimeAsync(6_100);
    const srcCalls = (player.handle.src as ReturnType<typeof vi.fn>).mock.calls;
    expect(srcCalls.map((c) => c[0].src)).toEqual(["http://127.0.0.1:9/movie/u/p/1.mp4", "http://127.0.0.1:9/movie/u/p/1.mp4"]);
    expect(states()).not.toContain("error");
    fire("playing");
    await vi.advanceTimersByTimeAsync(10_100);
    expect(srcCalls).toHaveLength(2);
    expect(reports.at(-1)?.error).toMatch(/^This video's format isn't supported on this TV\./);
  });

  const buffered = (from: number, to: number) => ({ length: 1, start: (): number => from, end: (): number => to });
  it.each([
    ["still with 10 s ahead", { currentTime: 0.07 }, true],
    ["a few frames, then still", { currentTime: 0.55 }, true],
    ["moved a second since the start", { currentTime: 1.1 }, false],
    ["paused", { paused: true }, false],
    ["enough data", { readyState: 3 }, false],
    ["less than a second ahead", { buffered: buffered(0, 0.5) }, false],
    ["nothing buffered", { buffered: { length: 0, start: (): number => 0, end: (): number => 0 } }, false],
    ["position outside the buffered range", { currentTime: 12, buffered: buffered(0, 10) }, false],
  ])("a stalled engine: %s", (_n, o, stalled) => {
    const el = { paused: false, readyState: 2, currentTime: 0.07, buffered: buffered(0, 10), ...o } as unknown as HTMLMediaElement;
    expect(engineStalledWithData(el, (o as { currentTime?: number }).currentTime === 12 ? 12 : 0.01)).toBe(stalled);
  });

  it("a pause caused by stopping is not reported as paused", async () => {
    const e = make();
    await e.play(req());
    fire("playing");
    e.control("stop");
    fire("pause");
    expect(states()).toEqual(["loading", "playing", "idle"]);
    expect(ended).toBe(1);
  });

  it("a connection-limit status in the error detail wins, with its technical text", async () => {
    const e = make();
    await e.play(req());
    player.codec.errorDetail = "manifestLoadError (HTTP 458)";
    fire("error");
    await vi.advanceTimersByTimeAsync(0);
    expect(reports.at(-1)?.error).toBe(
      "Your provider won't allow another stream right now. Something else may still be playing on this account. (HTTP 458)",
    );
    fire("error");
    expect(states().filter((s) => s === "error")).toHaveLength(1);
  });
});
