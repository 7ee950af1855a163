// Raw MPEG-TS over Media Source Extensions with mpegts.js: live channels, and
// VOD remux sessions that start mid-title (their timeline is shifted to title
// time and their duration stretched to the whole title).
import { logger } from "../../platform/log";
import { splitUrlAuth } from "../../platform/url-auth";
import type { EngineStats } from "./engine-stats";
import { holdStartSeeks } from "./hls-engine";
import { createHostStreamLoader, originOf, type MpegtsLoaderLib } from "./host-loaders";
import { isHostRuntime } from "./env";
import { loadMpegts, type MpegtsModule } from "./libraries";
import { startStartupGapJumper } from "./start-stall";

// mpegts.js 1.8.0 keeps its MediaSource at player._player_engine._mse_controller._mediaSource.
// These internal names live here only.
const MPEGTS_MEDIA_SOURCE_PATH = ["_player_engine", "_mse_controller", "_mediaSource"] as const;

const WRAP_TICK_MS = 25;
const WRAP_TRIES = 200;
const DURATION_TICK_MS = 300;
const DURATION_TRIES = 20;
const DURATION_BUSY_TRIES = 200;
// How long after the end of the body the element gets to buffer what it received.
const END_CHECK_MS = 1500;
// How far past the buffered end the playhead is taken as moved away from this stream.
const END_PAST_BUFFER_S = 1;

export function findMpegtsMediaSource(player: unknown): MediaSource | null {
  let at: unknown = player;
  for (const key of MPEGTS_MEDIA_SOURCE_PATH) {
    if (!at || typeof at !== "object") return null;
    at = (at as Record<string, unknown>)[key];
  }
  return at && typeof (at as MediaSource).addSourceBuffer === "function" ? (at as MediaSource) : null;
}

/** Makes a SourceBuffer's timestampOffset read and write in stream time while the element shows title time. */
export function wrapTimestampOffset(buffer: SourceBuffer, offset: number): void {
  let proto: object | null = buffer;
  let desc: PropertyDescriptor | undefined;
  while (proto && !(desc = Object.getOwnPropertyDescriptor(proto, "timestampOffset"))) proto = Object.getPrototypeOf(proto);
  if (!desc?.get || !desc.set) return;
  const { get, set } = desc;
  Object.defineProperty(buffer, "timestampOffset", {
    configurable: true,
    enumerable: desc.enumerable,
    get() {
      return (get.call(buffer) as number) - offset;
    },
    set(v: number) {
      set.call(buffer, v + offset);
    },
  });
  set.call(buffer, offset);
}

/**
 * Keeps a VOD stream's end from shrinking the media while the playhead is past
 * everything it buffered: that stream was cut short for a seek outside it (the
 * session is being replaced), and ending it there would cut the duration to the
 * buffered end and pull the playhead back, which reads as a new seek. An end
 * with the playhead inside the buffered media ends the stream as before.
 */
export function holdEndOfStreamPastBuffer(ms: MediaSource, element: Pick<HTMLMediaElement, "buffered" | "currentTime">): void {
  const end = ms.endOfStream.bind(ms);
  ms.endOfStream = (error?: EndOfStreamError) => {
    if (error !== undefined) return end(error);
    const b = element.buffered;
    const last = b.length ? b.end(b.length - 1) : 0;
    if (element.currentTime > last + END_PAST_BUFFER_S) {
      logger.info("[xt:player] stream ended with the playhead past its buffered media, the title keeps its duration", element.currentTime, last);
      return;
    }
    end();
  };
}

export interface AttachMpegtsOptions {
  element: HTMLVideoElement;
  url: string;
  isLive: boolean;
  onFatal: (text: string) => void;
  onCodecs: (codecs: { videoCodec?: string; audioCodec?: string }) => void;
  durationSeconds?: number | null;
  timelineOffsetSeconds?: number | null;
  isCurrent: () => boolean;
  stats?: EngineStats | null;
}

export interface MpegtsEngine {
  destroy(): void;
  getPlayer(): unknown;
}

interface MpegtsPlayer {
  on(event: string, fn: (...args: unknown[]) => void): void;
  attachMediaElement(el: HTMLMediaElement): void;
  load(): void;
  play(): Promise<void> | void;
  unload(): void;
  detachMediaElement(): void;
  destroy(): void;
}

const isLoopbackHost = (url: string) => {
  try {
    const h = new URL(url).hostname;
    return h === "127.0.0.1" || h === "localhost";
  } catch {
    return false;
  }
};

export async function attachMpegtsEngine(o: AttachMpegtsOptions, lib?: MpegtsModule): Promise<MpegtsEngine | null> {
  const mpegts = lib ?? (await loadMpegts());
  if (!mpegts.isSupported()) {
    logger.warn("[xt:player] mpegts.js unsupported in this WebView");
    return null;
  }
  if (!o.isCurrent()) return null;
  const split = splitUrlAuth(o.url);
  const vod = !o.isLive;
  const duration = typeof o.durationSeconds === "number" && o.durationSeconds > 0 ? o.durationSeconds : 0;
  const offset = typeof o.timelineOffsetSeconds === "number" && o.timelineOffsetSeconds > 0 ? o.timelineOffsetSeconds : 0;
  let player: MpegtsPlayer | null = null;
  let destroyed = false;
  let hostLoaderUsed = false;
  let wrapTimer: ReturnType<typeof setInterval> | null = null;
  let durationTimer: ReturnType<typeof setInterval> | null = null;
  let stopGapJumper: (() => void) | null = null;

  const stopTimers = () => {
    stopGapJumper?.();
    stopGapJumper = null;
    if (wrapTimer !== null) clearInterval(wrapTimer);
    if (durationTimer !== null) clearInterval(durationTimer);
    wrapTimer = durationTimer = null;
  };
  const teardown = () => {
    stopTimers();
    const p = player;
    player = null;
    if (!p) return;
    for (const step of [() => p.unload(), () => p.detachMediaElement(), () => p.destroy()]) {
      try {
        step();
      } catch {
        // Ignored.
      }
    }
  };

  // The media source exists once the element is attached, and its source
  // buffers come only after "sourceopen": a wrap right after attaching is in
  // time. The retries cover internals that create it later.
  const startWrap = (p: MpegtsPlayer) => {
    if (!vod) return;
    const wrap = (): boolean => {
      const ms = findMpegtsMediaSource(p);
      if (!ms) return false;
      holdEndOfStreamPastBuffer(ms, o.element);
      if (offset <= 0) return true;
      const add = ms.addSourceBuffer.bind(ms);
      ms.addSourceBuffer = (type: string) => {
        const sb = add(type);
        wrapTimestampOffset(sb, offset);
        return sb;
      };
      return true;
    };
    if (wrap()) return;
    let tries = 0;
    wrapTimer = setInterval(() => {
      if (destroyed || player !== p) return void (wrapTimer !== null && clearInterval(wrapTimer));
      tries++;
      if (wrap()) {
        clearInterval(wrapTimer!);
        wrapTimer = null;
        return;
      }
      if (tries >= WRAP_TRIES) {
        clearInterval(wrapTimer!);
        wrapTimer = null;
        // With an offset the timeline is wrong from here on; without one only the end-of-stream hold is missing.
        const what = offset > 0 ? "timeline offset wrap" : "media source wrap";
        logger.warn(`[xt:player] ${what} gave up: mpegts.js internals not found after retry budget`, tries);
      }
    }, WRAP_TICK_MS);
  };

  const startDurationOverride = (p: MpegtsPlayer) => {
    if (!vod || duration <= 0) return;
    if (durationTimer !== null) clearInterval(durationTimer);
    let tries = 0;
    const timer = setInterval(() => {
      if (destroyed || player !== p) return void clearInterval(timer);
      const ms = findMpegtsMediaSource(p);
      // The budget runs out fast while the media source is missing (the
      // internals changed), slowly once it is there but still busy: a loaded
      // machine can keep the source buffers updating for many seconds.
      tries += ms ? 1 : DURATION_BUSY_TRIES / DURATION_TRIES;
      if (ms) {
        if (Number.isFinite(ms.duration) && ms.duration >= duration - 1) return void clearInterval(timer);
        const updating = Array.from(ms.sourceBuffers ?? []).some((b) => b.updating);
        if (ms.readyState === "open" && !updating) {
          try {
            ms.duration = duration;
          } catch {
            // Tried again on the next tick.
          }
          if (Number.isFinite(ms.duration) && ms.duration >= duration - 1) return void clearInterval(timer);
        }
      }
      if (tries >= DURATION_BUSY_TRIES) {
        clearInterval(timer);
        logger.warn("[xt:player] duration override gave up: mpegts.js internals not found after retry budget", tries, duration);
      }
    }, DURATION_TICK_MS);
    durationTimer = timer;
  };

  const start = (useHostLoader: boolean) => {
    const config: Record<string, unknown> = {};
    if (useHostLoader) config.customLoader = createHostStreamLoader(mpegts as unknown as MpegtsLoaderLib, originOf(split.url));
    if (split.authorization) config.headers = { Authorization: split.authorization };
    if (vod && isLoopbackHost(split.url)) {
      config.lazyLoad = false;
      config.autoCleanupSourceBuffer = true;
      config.autoCleanupMaxBackwardDuration = 90;
      config.autoCleanupMinBackwardDuration = 60;
    }
    const source: Record<string, unknown> = { type: "mpegts", isLive: o.isLive, url: split.url };
    if (vod && duration > 0) source.duration = Math.round(duration * 1000);
    let gotMediaInfo = false;
    const p = (Object.keys(config).length ? mpegts.createPlayer(source as never, config as never) : mpegts.createPlayer(source as never)) as unknown as MpegtsPlayer;
    player = p;
    const E = mpegts.Events;
    p.on(E.MEDIA_INFO, (info: unknown) => {
      if (destroyed || player !== p) return;
      gotMediaInfo = true;
      const i = (info ?? {}) as { videoCodec?: string; audioCodec?: string };
      if (i.videoCodec || i.audioCodec) {
        const c: { videoCodec?: string; audioCodec?: string } = {};
        if (i.videoCodec) c.videoCodec = i.videoCodec;
        if (i.audioCodec) c.audioCodec = i.audioCodec;
        o.onCodecs(c);
      }
      startDurationOverride(p);
    });
    if (o.stats) {
      const stats = o.stats;
      p.on(E.STATISTICS_INFO, (s: unknown) => {
        const speed = (s as { speed?: number })?.speed;
        if (typeof speed === "number" && Number.isFinite(speed)) stats.noteMeasuredBitrate(speed * 1024 * 8);
      });
    }
    const fail = (type: unknown, text: string) => {
      logger.error("[xt:player] mpegts fatal error:", type, text);
      o.stats?.emit("engine-error", text);
      teardown();
      o.onFatal(text);
    };
    // A body that ends without anything playable (a playlist behind a .ts URL,
    // a truncated file) raises no error in mpegts.js; the element just waits.
    p.on(E.LOADING_COMPLETE, () => {
      if (destroyed || player !== p) return;
      const check = () => {
        if (destroyed || player !== p) return;
        let buffered = 0;
        try {
          buffered = o.element.buffered.length;
        } catch {
          // Read as nothing buffered.
        }
        if (!gotMediaInfo) fail("EndedEarly", "mpegts: the stream ended before any media information");
        else if (buffered === 0) fail("EndedEarly", "mpegts: the stream ended without playable media");
      };
      setTimeout(check, END_CHECK_MS);
    });
    p.on(E.ERROR, (type: unknown, detail: unknown, info: unknown) => {
      if (destroyed || player !== p) return;
      if (type === mpegts.ErrorTypes.NETWORK_ERROR && isHostRuntime && !hostLoaderUsed) {
        hostLoaderUsed = true;
        logger.warn("[xt:player] mpegts network error - retrying through the host HTTP loader:", String(detail));
        o.stats?.emit("engine-switch", "mpegts default loader -> mpegts host-http loader");
        teardown();
        start(true);
        return;
      }
      const { msg, code } = (info as { msg?: string; code?: unknown } | undefined) ?? {};
      let text = msg ? `${String(detail)}: ${msg}` : String(detail ?? type);
      // The loaders give an HTTP status as a number; the failure classifier reads "HTTP nnn".
      if (typeof code === "number" && code >= 400 && code <= 599 && !text.includes(`HTTP ${code}`)) text += ` (HTTP ${code})`;
      if (type !== mpegts.ErrorTypes.MEDIA_ERROR || gotMediaInfo) return fail(type, text);
      // A source buffer this web view refuses (an audio codec it cannot decode)
      // fails before the media information, which mpegts.js queues right behind
      // the init segments: let it arrive, so that the failure knows the codecs.
      setTimeout(() => {
        if (!destroyed && player === p) fail(type, text);
      }, 0);
    });
    // As with hls.js: a seek while the web view still prerolls can wedge its media pipeline.
    holdStartSeeks(o.element, () => !destroyed && player === p);
    p.attachMediaElement(o.element);
    startWrap(p);
    stopGapJumper = startStartupGapJumper(o.element, () => !destroyed && player === p);
    p.load();
    try {
      const r = p.play();
      if (r && typeof (r as Promise<void>).catch === "function") (r as Promise<void>).catch(() => {});
    } catch {
      // A refused play is the caller's to retry.
    }
  };

  const hostFirst = isHostRuntime && !!split.authorization;
  if (hostFirst) hostLoaderUsed = true;
  start(hostFirst);
  return {
    destroy() {
      destroyed = true;
      teardown();
    },
    getPlayer: () => player,
  };
}
