// HLS on hls.js (or, in two cases, the element's own HLS support): codec facts
// for failure classification, a bounded number of fatal-error recoveries, and a
// give-up on a demuxer that keeps failing to parse while the playhead is stuck.
import type Hls from "hls.js";
import type { HlsConfig } from "hls.js";
import { isParseErrorDetail } from "../../platform/codec-hints";
import { logger } from "../../platform/log";
import { splitUrlAuth } from "../../platform/url-auth";
import type { EngineStats } from "./engine-stats";
import { createHostHlsLoader, originOf } from "./host-loaders";
import { isHostRuntime, isMacOS } from "./env";
import { warnMonoCrossOrigin } from "./mono-audio";
import { setPlainSource } from "./source-kinds";
import { startStartupGapJumper } from "./start-stall";
import type { HlsModule } from "./libraries";
import type { CodecInfo } from "./types";


export const PARSE_STORM_COUNT = 24;
export const PARSE_STORM_WINDOW_MS = 4000;
export const PARSE_STORM_PROGRESS_S = 1.5;
const MAX_RECOVERIES = 2;

export interface HlsHolder {
  get(): Hls | null;
  set(hls: Hls | null): void;
}

/** Longest hold of a seek asked for before the element can play. */
export const START_SEEK_HOLD_MS = 3000;
const HAVE_FUTURE_DATA = 3;

const holds = new WeakMap<HTMLMediaElement, () => void>();

function currentTimeAccessor(element: HTMLMediaElement): PropertyDescriptor | null {
  for (let o = Object.getPrototypeOf(element); o; o = Object.getPrototypeOf(o)) {
    const d = Object.getOwnPropertyDescriptor(o, "currentTime");
    if (d) return d.get && d.set ? d : null;
  }
  return null;
}

/**
 * Holds the seeks asked for while the element cannot play yet (readyState
 * below HAVE_FUTURE_DATA) and applies the last one once it can ("canplay"), or
 * after `capMs`; until then the element reads back the held target. hls.js
 * seeks to the first buffered frame as soon as the first fragment is
 * appended, while this web view's media pipeline still prerolls it;
 * a seek then can block the web process's main thread for good inside the
 * pipeline. Nothing is applied once `isActive` turns false. Returns the release.
 */
export function holdStartSeeks(element: HTMLMediaElement, isActive: () => boolean, capMs = START_SEEK_HOLD_MS): () => void {
  // A hold left by an earlier engine on this element ends first (its seek is dropped when that engine is gone).
  holds.get(element)?.();
  const own = currentTimeAccessor(element);
  if (!own || Object.prototype.hasOwnProperty.call(element, "currentTime")) return () => {};
  let held: number | null = null;
  let released = false;
  const release = () => {
    if (released) return;
    released = true;
    holds.delete(element);
    clearTimeout(timer);
    element.removeEventListener("canplay", release);
    delete (element as unknown as Record<string, unknown>).currentTime;
    if (held === null || !isActive()) return;
    try {
      own.set!.call(element, held);
    } catch {
      // The element went away.
    }
  };
  const timer = setTimeout(release, capMs);
  holds.set(element, release);
  element.addEventListener("canplay", release);
  Object.defineProperty(element, "currentTime", {
    configurable: true,
    // A held seek reads back as its target, as a seek in progress does: an
    // engine that sees the playhead stay put retries its seek and, after a
    // few tries, reports the stream as stuck (hls.js: a fatal buffer hole).
    get: () => (held !== null ? held : own.get!.call(element)),
    set: (seconds: number) => {
      if (element.readyState < HAVE_FUTURE_DATA) {
        held = seconds;
        return;
      }
      held = null;
      release();
      own.set!.call(element, seconds);
    },
  });
  return release;
}

export interface AttachHlsOptions {
  Hls: HlsModule;
  element: HTMLVideoElement;
  url: string;
  codec: CodecInfo;
  holder: HlsHolder;
  onGiveUp: () => void;
  stats?: EngineStats | null;
  preferNative?: boolean;
}

function destroyQuietly(hls: Hls | null): void {
  try {
    hls?.destroy();
  } catch {
    // Ignored.
  }
}

interface ParseWindow {
  startedAt: number;
  playhead: number;
  count: number;
}

/** Applies the parse-error storm rule; true when the demuxer should be given up. */
export function parseStormStep(state: { window: ParseWindow | null }, element: HTMLMediaElement, nowMs: number): boolean {
  const w = state.window;
  if (!w || nowMs - w.startedAt > PARSE_STORM_WINDOW_MS) {
    state.window = { startedAt: nowMs, playhead: element.currentTime || 0, count: 1 };
    return false;
  }
  w.count += 1;
  if (w.count < PARSE_STORM_COUNT) return false;
  const moving = element.paused || (element.currentTime || 0) - w.playhead >= PARSE_STORM_PROGRESS_S;
  state.window = { startedAt: nowMs, playhead: element.currentTime || 0, count: 0 };
  if (moving) return false;
  logger.warn(
    `[xt:player] hls.js parse-error storm (${PARSE_STORM_COUNT}+ in ${PARSE_STORM_WINDOW_MS}ms, playhead stuck) - giving up on this demuxer`,
  );
  return true;
}

interface HlsErrorData {
  type?: string;
  details?: string;
  fatal?: boolean;
  mimeType?: string;
  response?: { code?: number };
}

export function attachHlsEngine(o: AttachHlsOptions): Hls | null {
  const { Hls: HlsClass, element, url, codec, holder, stats } = o;
  destroyQuietly(holder.get());
  holder.set(null);
  const split = splitUrlAuth(url);
  const authOrigin = split.authorization ? originOf(split.url) : null;

  const nativeHls = !!element.canPlayType?.("application/vnd.apple.mpegurl");
  if (nativeHls && (o.preferNative || (isMacOS && !isHostRuntime))) {
    logger.info(
      o.preferNative
        ? "[xt:player] hls transport=native (AC-3 audio fallback): MSE has no AC-3 decoder here"
        : "[xt:player] hls transport=native (macOS AVFoundation): no custom headers, no codec telemetry",
    );
    warnMonoCrossOrigin(element, url);
    setPlainSource(element, url);
    return null;
  }
  if (!HlsClass.isSupported()) {
    if (!nativeHls) logger.warn("[xt:player] hls.js unsupported and no native HLS; fallback to <video src>");
    logger.info("[xt:player] hls transport=native (hls.js unsupported)");
    warnMonoCrossOrigin(element, url);
    setPlainSource(element, url);
    return null;
  }
  logger.info(`[xt:player] hls transport=hls.js loader=${isHostRuntime ? "host-http" : "xhr"}`);

  const config: Partial<HlsConfig> = { enableWorker: true };
  if (isHostRuntime) {
    config.loader = createHostHlsLoader(split.authorization, authOrigin) as unknown as HlsConfig["loader"];
  } else if (split.authorization) {
    const auth = split.authorization;
    config.xhrSetup = (xhr: XMLHttpRequest, requestUrl: string) => {
      if (originOf(requestUrl) === authOrigin) {
        xhr.open("GET", requestUrl, true);
        xhr.setRequestHeader("Authorization", auth);
      }
    };
  }
  const hls = new HlsClass(config);
  // Subtitle rendering by hls.js stays off; the shell's menu turns it on per track.
  hls.subtitleDisplay = false;
  const E = HlsClass.Events;
  const mine = () => holder.get() === hls;
  let networkRecoveries = 0;
  let mediaRecoveries = 0;
  const storm = { window: null as ParseWindow | null };

  const giveUp = (detail: string) => {
    destroyQuietly(hls);
    if (mine()) holder.set(null);
    stats?.emit("fatal", detail);
    o.onGiveUp();
  };

  hls.on(E.BUFFER_CODECS, (_e, data) => {
    if (!mine()) return;
    const tracks = data as unknown as Record<string, { levelCodec?: string; codec?: string } | undefined>;
    let v = tracks.video?.levelCodec || tracks.video?.codec;
    let a = tracks.audio?.levelCodec || tracks.audio?.codec;
    // fMP4 segments with both kinds in one init segment come as one "audiovideo" track.
    const both = tracks.audiovideo?.levelCodec || tracks.audiovideo?.codec;
    if (both && (!v || !a)) {
      const parts = both.split(",").map((c) => c.trim()).filter(Boolean);
      const audio = (c: string) => /^(mp4a|ac-3|ec-3|opus|mp3|flac|vorbis)/i.test(c);
      v ||= parts.find((c) => !audio(c));
      a ||= parts.find(audio);
    }
    if (v) codec.videoCodec = v;
    if (a) codec.audioCodec = a;
  });
  if (stats) {
    hls.on(E.LEVEL_SWITCHED, (_e, data) => {
      if (!mine()) return;
      const index = typeof data?.level === "number" ? data.level : null;
      const level = index !== null ? hls.levels?.[index] : undefined;
      let detail = `level ${index ?? "?"}`;
      if (level?.height) detail += ` (${level.height}p)`;
      else if (level?.bitrate) detail += ` (${Math.round(level.bitrate / 1000)}kbps)`;
      stats.emit("variant", detail);
    });
    hls.on(E.FRAG_LOADED, (_e, data) => {
      if (!mine()) return;
      const d = data?.frag?.duration;
      if (typeof d === "number" && Number.isFinite(d)) stats.noteSegmentDuration(d);
    });
  }
  hls.on(E.ERROR, (_e, raw) => {
    if (!mine()) return;
    const data = raw as unknown as HlsErrorData;
    const detail = typeof data?.details === "string" ? data.details : "";
    if (/codec/i.test(detail)) {
      codec.errorDetail = detail;
      if (!codec.videoCodec && typeof data.mimeType === "string") {
        const m = /codecs\s*=\s*"?([^",]+)/i.exec(data.mimeType);
        if (m?.[1]) codec.videoCodec = m[1].trim();
      }
    }
    const parse = isParseErrorDetail(detail);
    if (parse && !codec.errorDetail) codec.errorDetail = detail;
    if (!data?.fatal) {
      stats?.emit("engine-error", detail || "hls non-fatal error");
      if (parse && parseStormStep(storm, element, Date.now())) giveUp(detail);
      return;
    }
    if (!codec.errorDetail) {
      const code = data.response?.code;
      codec.errorDetail = detail + (typeof code === "number" && code ? ` (HTTP ${code})` : "");
    }
    if (data.type === HlsClass.ErrorTypes.NETWORK_ERROR && networkRecoveries < MAX_RECOVERIES) {
      networkRecoveries++;
      stats?.emit("recover", `network: ${detail || "error"}`);
      try {
        // startLoad() has nothing to restart before a manifest was read: load it again.
        if (/^manifest/i.test(detail)) hls.loadSource(split.url);
        else hls.startLoad();
      } catch {
        // Ignored: the next error decides.
      }
      return;
    }
    if (data.type === HlsClass.ErrorTypes.MEDIA_ERROR && mediaRecoveries < MAX_RECOVERIES) {
      mediaRecoveries++;
      stats?.emit("recover", `media: ${detail}`);
      try {
        hls.recoverMediaError();
      } catch {
        // Ignored.
      }
      return;
    }
    giveUp(detail || "hls fatal error");
  });

  holdStartSeeks(element, mine);
  hls.loadSource(split.url);
  hls.attachMedia(element);
  holder.set(hls);
  // hls.js seeks over the start gap itself, but WebKit can leave that seek
  // unfinished with media buffered ahead; its gap controller then waits forever.
  startStartupGapJumper(element, mine);
  return hls;
}
