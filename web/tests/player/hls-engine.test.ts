// Recovery counts, the parse-error storm rule and stale-instance events of the
// HLS engine, driven through a small stand-in for hls.js's event surface (the
// real library runs in the e2e test of the program's web view).
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { attachHlsEngine } from "../../lib/player/player-runtime/hls-engine";
import { createEngineStats } from "../../lib/player/player-runtime/engine-stats";
import { emptyCodecInfo } from "../../lib/player/player-runtime/types";
import type { HlsModule } from "../../lib/player/player-runtime/libraries";

class StandInHls {
  static Events = { BUFFER_CODECS: "c", LEVEL_SWITCHED: "ls", FRAG_LOADED: "fl", ERROR: "e" };
  static ErrorTypes = { NETWORK_ERROR: "networkError", MEDIA_ERROR: "mediaError" };
  static isSupported = () => true;
  static last: StandInHls;
  handlers = new Map<string, (e: string, d: unknown) => void>();
  calls: string[] = [];
  levels = [{ height: 720, bitrate: 1e6 }];
  subtitleDisplay = true;
  constructor(public config: Record<string, unknown>) {
    StandInHls.last = this;
  }
  on(name: string, fn: (e: string, d: unknown) => void) {
    this.handlers.set(name, fn);
  }
  fire(name: string, data: unknown) {
    this.handlers.get(name)?.("x", data);
  }
  loadSource(u: string) { this.calls.push(`load:${u}`); }
  attachMedia() { this.calls.push("attach"); }
  startLoad() { this.calls.push("startLoad"); }
  recoverMediaError() { this.calls.push("recoverMedia"); }
  destroy() { this.calls.push("destroy"); }
}

function setup(element: Partial<HTMLVideoElement> = {}) {
  let current: unknown = null;
  const holder = { get: () => current as never, set: (v: unknown) => void (current = v) };
  const codec = emptyCodecInfo();
  const stats = createEngineStats({ resolveEngine: () => null, getMediaElement: () => null });
  const events: string[] = [];
  stats.subscribe((e) => events.push(`${e.kind}:${e.detail}`));
  const onGiveUp = vi.fn();
  const el = { canPlayType: () => "", currentTime: 0, paused: false, addEventListener() {}, removeEventListener() {}, ...element } as unknown as HTMLVideoElement;
  attachHlsEngine({ Hls: StandInHls as unknown as HlsModule, element: el, url: "http://u:p@h/live.m3u8", codec, holder, onGiveUp, stats });
  return { hls: StandInHls.last, holder, codec, events, onGiveUp, el };
}

beforeEach(() => vi.spyOn(console, "warn").mockImplementation(() => {}));
afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe("HLS engine", () => {
  it("loads the clean URL; three fatal network errors: two recoveries, then fatal and give-up", () => {
    const { hls, holder, events, onGiveUp, codec } = setup();
    expect(hls.calls.slice(0, 2)).toEqual(["load:http://h/live.m3u8", "attach"]);
    expect(hls.subtitleDisplay).toBe(false);
    for (let i = 0; i < 3; i++) hls.fire("e", { type: "networkError", details: "fragLoadError", fatal: true, response: { code: 404 } });
    expect(events).toEqual(["recover:network: fragLoadError", "recover:network: fragLoadError", "fatal:fragLoadError"]);
    expect(hls.calls.filter((c) => c === "startLoad").length).toBe(2);
    expect(onGiveUp).toHaveBeenCalledTimes(1);
    expect(holder.get()).toBe(null);
    expect(codec.errorDetail).toBe("fragLoadError (HTTP 404)");
  });

  it("media errors recover twice; codec details and codecs are captured", () => {
    const { hls, events, codec } = setup();
    hls.fire("c", { video: { levelCodec: "avc1.64001f" }, audio: { codec: "mp4a.40.2" } });
    hls.fire("e", { type: "mediaError", details: "bufferAddCodecError", fatal: false, mimeType: 'video/mp4; codecs="hvc1.1"' });
    for (let i = 0; i < 3; i++) hls.fire("e", { type: "mediaError", details: "bufferStalledError", fatal: true });
    expect(codec).toEqual({ videoCodec: "avc1.64001f", audioCodec: "mp4a.40.2", errorDetail: "bufferAddCodecError" });
    expect(events).toEqual(["engine-error:bufferAddCodecError", "recover:media: bufferStalledError", "recover:media: bufferStalledError", "fatal:bufferStalledError"]);
  });

  it("variant and fragment events feed the collector", () => {
    const { hls, events } = setup();
    hls.fire("ls", { level: 0 });
    hls.levels = [{ height: 0, bitrate: 1_234_000 }];
    hls.fire("ls", { level: 0 });
    expect(events).toEqual(["variant:level 0 (720p)", "variant:level 0 (1234kbps)"]);
  });

  it.each([
    ["23 parse errors within 4 s never give up", 23, 100, { currentTime: 0 }, false],
    ["24 within 4 s with a stuck playhead give up", 24, 100, { currentTime: 0 }, true],
    ["24 within 4 s while paused do not", 24, 100, { currentTime: 0, paused: true }, false],
    ["spaced more than 4 s apart never reach it", 30, 4100, { currentTime: 0 }, false],
  ])("%s", (_name, count, spacingMs, el, gaveUp) => {
    vi.useFakeTimers();
    const s = setup(el as Partial<HTMLVideoElement>);
    for (let i = 0; i < count; i++) {
      s.hls.fire("e", { type: "mediaError", details: "fragParsingError", fatal: false });
      vi.advanceTimersByTime(spacingMs);
    }
    expect(s.onGiveUp).toHaveBeenCalledTimes(gaveUp ? 1 : 0);
    expect(s.events.filter((e) => e.startsWith("fatal")).length).toBe(gaveUp ? 1 : 0);
  });

  it("a playhead that moved 1.5 s within the window keeps the demuxer", () => {
    vi.useFakeTimers();
    const s = setup({ currentTime: 0 });
    for (let i = 0; i < 24; i++) {
      if (i === 20) (s.el as unknown as { currentTime: number }).currentTime = 1.6;
      s.hls.fire("e", { type: "mediaError", details: "fragParsingError", fatal: false });
      vi.advanceTimersByTime(100);
    }
    expect(s.onGiveUp).not.toHaveBeenCalled();
  });

  it("events of an instance a newer source replaced change nothing", () => {
    const first = setup();
    const old = first.hls;
    first.holder.set({} as never);
    old.fire("c", { video: { codec: "avc1" } });
    old.fire("e", { type: "networkError", details: "x", fatal: true });
    expect(first.codec.videoCodec).toBe(null);
    expect(first.events).toEqual([]);
  });

  it("prefer-native with native HLS support creates no instance", () => {
    let current: unknown = "old";
    const before = StandInHls.last;
    const el = { canPlayType: () => "maybe", currentSrc: "", getAttribute: () => null, src: "" } as unknown as HTMLVideoElement;
    const r = attachHlsEngine({
      Hls: StandInHls as unknown as HlsModule, element: el, url: "http://u:p@h/a.m3u8", codec: emptyCodecInfo(),
      holder: { get: () => current as never, set: (v) => void (current = v) }, onGiveUp: () => {}, preferNative: true,
    });
    expect(r).toBe(null);
    expect(StandInHls.last).toBe(before);
    expect(el.src).toBe("http://u:p@h/a.m3u8");
    expect(current).toBe(null);
  });
});
