// Playback engines for cast descriptors (the receiver page and the TV-mode
// player): the embedded engine over the player runtime with its watchdogs and
// failure analysis, the choice between engines and the fall-back. No native
// Android engine exists in this program, so every descriptor plays embedded.
import { getPlayerBackend } from "../platform/app-settings";
import { classifyPlaybackFailure, deviceSupportsHevc, httpStatusFromDetail, isConnectionLimitStatus, nameSuggestsHevc } from "../platform/codec-hints";
import { translate } from "../platform/i18n";
import { logger, redact } from "../platform/log";
import { mountPlayer as runtimeMountPlayer, playWithRetry, type MountResult } from "./player-runtime/mount";
import { totalDecodedFrames } from "./player-runtime/engine-stats";
import type { DrmInfo } from "./player-runtime/source-kinds";
import type { PlaybackSource, PlayerHandle } from "./player-runtime/types";
import { providerFetch } from "../provider/provider-fetch";
import type { PlayRequest } from "./tv-cast-descriptor";

/** A cast descriptor as the engines read it. */
export interface ReceiverPlayRequest extends Omit<PlayRequest, "v"> {
  v?: number;
  drm?: DrmInfo | null;
  preferNativeHls?: boolean;
}

export type ReceiverState = "idle" | "loading" | "playing" | "paused" | "buffering" | "ended" | "error";

export interface ReceiverReport {
  state?: ReceiverState;
  positionSeconds?: number;
  durationSeconds?: number;
  error?: string;
  volume?: number;
  muted?: boolean;
}

export type ControlAction = "pause" | "resume" | "seek" | "stop";

export interface ReceiverEngine {
  play(request: ReceiverPlayRequest, playOptions?: unknown): Promise<boolean>;
  control(action: ControlAction, value?: unknown): void;
  setVolume(level: unknown, muted: boolean): void;
  teardown(): void;
}

export interface EnginePair {
  embedded: ReceiverEngine;
  native: ReceiverEngine | null;
}

export type EnginePreference = "auto" | "embedded" | "native";

export interface ReceiverElements {
  idleEl?: HTMLElement | null;
  playerViewEl?: HTMLElement | null;
  videoEl?: HTMLVideoElement | null;
  titleWrapEl?: HTMLElement | null;
  titleEl?: HTMLElement | null;
  loadingEl?: HTMLElement | null;
  loadingTitleEl?: HTMLElement | null;
  pausedEl?: HTMLElement | null;
  errorEl?: HTMLElement | null;
  errorMessageEl?: HTMLElement | null;
  errorCountdownEl?: HTMLElement | null;
  errorRetryEl?: HTMLElement | null;
}

export interface ReceiverCallbacks {
  report(report: ReceiverReport): void;
  onSessionEnded(): void;
}

export type ProbeVerdict = "connection-limit" | "refused" | "manifest" | "inconclusive";

export interface FailureDescription {
  messageKey: string;
  technical: string | null;
}

export const FIRST_FRAME_CHECK_MS = 6000;
export const FIRST_FRAME_RECHECK_MS = 4000;
export const FIRST_FRAME_ADVANCE_S = 3;
/** Loads of the same source a start may make when the engine holds data but its clock stands still. */
export const STALL_RELOAD_LIMIT = 1;
const STALL_AHEAD_S = 1;
const STALL_ADVANCE_S = 1;
const STALL_EDGE_S = 0.05;
const HAVE_CURRENT_DATA = 2;
export const WAITING_LIMIT_LIVE_MS = 30000;
export const WAITING_LIMIT_VOD_MS = 90000;
export const WAITING_CAP_MS = 180000;
export const ERROR_TO_IDLE_MS = 10000;
export const TITLE_VISIBLE_MS = 5000;
export const POSITION_REPORT_MS = 1000;
export const RESUME_MIN_S = 5;
export const PROBE_TIMEOUT_MS = 2500;
export const PROBE_CHARS = 2048;
const ERROR_TEXT_MAX = 300;
const COUNTDOWN_CLASS = "receiver-countdown-run";

const isRtsp = (src: unknown) => typeof src === "string" && /^rtsps?:/i.test(src.trim());

export function positiveSecondsOrUndefined(value: unknown): number | undefined {
  return typeof value === "number" && Number.isFinite(value) && value > 0 ? value : undefined;
}

export function setAndroidKeepScreenOn(_on: boolean): void {
  // No Android bridge in this program.
}

export function chooseReceiverEngine(pair: EnginePair, request: ReceiverPlayRequest, preference: EnginePreference = "auto"): ReceiverEngine {
  if (!pair.native) return pair.embedded;
  if (isRtsp(request.src)) return pair.native;
  if (preference === "embedded") return pair.embedded;
  if (preference === "native") return pair.native;
  if (request.drm || (positiveSecondsOrUndefined(request.timelineOffsetSeconds) ?? 0) > 0) return pair.embedded;
  return pair.native;
}

export async function startWithEngineFallback(
  pair: EnginePair,
  request: ReceiverPlayRequest,
  o: {
    preference?: EnginePreference;
    start: (engine: ReceiverEngine, request: ReceiverPlayRequest, playOptions: unknown) => Promise<boolean>;
    playOptions?: unknown;
    onFallback?: (from: ReceiverEngine, to: ReceiverEngine) => void;
  },
): Promise<{ engine: ReceiverEngine | null; started: boolean }> {
  const chosen = chooseReceiverEngine(pair, request, o.preference ?? "auto");
  if (await o.start(chosen, request, o.playOptions)) return { engine: chosen, started: true };
  if (pair.native && chosen === pair.native && !isRtsp(request.src)) {
    o.onFallback?.(pair.native, pair.embedded);
    if (await o.start(pair.embedded, request, o.playOptions)) return { engine: pair.embedded, started: true };
  }
  return { engine: null, started: false };
}

/** The Android build's native engine; without the bridge it never starts anything. */
export function createAndroidNativeReceiverEngine(_callbacks: ReceiverCallbacks): ReceiverEngine {
  return { play: async () => false, control() {}, setVolume() {}, teardown() {} };
}

// ---- manifest probe ----------------------------------------------------------

const CONNECTION_LIMIT_PHRASES = [/max(?:imum)?\s+connections?/i, /connection\s+limit/i, /too\s+many\s+connections/i, /no\s+free\s+(?:connection|slot)/i];
const MANIFEST_PATTERNS = [/^#EXTM3U/i, /<MPD[\s>]/i, /<SmoothStreamingMedia[\s>]/i];
const NON_MEDIA_BODIES = [/^\s*<!doctype\s+html/i, /^\s*<html[\s>]/i, /^\s*\{/i, /^\s*<\?xml[^>]*\?>\s*<(?!MPD)/i];
const NON_MEDIA_TYPES = [/text\/html/i, /application\/json/i, /application\/xhtml/i];
const BINARY_BOXES = new Set(["ftyp", "styp", "moof", "moov", "sidx"]);

/**
 * A start the media engine has stalled (asked at the first-frame check, 6 s
 * after "playing" at `startedAt`): the element plays (not paused), has at
 * least a second buffered past its position, and yet has not reached "enough
 * data" and moved less than a second (it often moves a few frames, then
 * stops). A network stall has nothing buffered ahead; this one only ends when
 * the source is loaded again.
 */
export function engineStalledWithData(el: HTMLMediaElement, startedAt: number): boolean {
  if (el.paused || el.readyState > HAVE_CURRENT_DATA) return false;
  if (el.currentTime - startedAt >= STALL_ADVANCE_S) return false;
  const t = el.currentTime;
  const b = el.buffered;
  for (let i = 0; i < b.length; i++) if (t >= b.start(i) - STALL_EDGE_S && t <= b.end(i)) return b.end(i) - t >= STALL_AHEAD_S;
  return false;
}

function looksBinary(body: string): boolean {
  return body.charCodeAt(0) === 0x47 || BINARY_BOXES.has(body.slice(4, 8)) || body.includes("\u0000");
}

/** Classifies the first bytes of a stream's answer. */
export function classifyProbe(status: number, contentType: string, bodyText: string): ProbeVerdict {
  const body = bodyText.slice(0, PROBE_CHARS);
  const binary = looksBinary(body);
  if (isConnectionLimitStatus(status) || (!binary && CONNECTION_LIMIT_PHRASES.some((re) => re.test(body)))) return "connection-limit";
  if (status >= 400) return "refused";
  const trimmed = body.replace(/^\s+/, "");
  if (MANIFEST_PATTERNS.some((re) => re.test(trimmed))) return "manifest";
  if (binary) return "inconclusive";
  if (NON_MEDIA_BODIES.some((re) => re.test(body)) || NON_MEDIA_TYPES.some((re) => re.test(contentType))) return "refused";
  return "inconclusive";
}

async function readPrefix(res: Response, maxChars: number): Promise<string> {
  const reader = res.body?.getReader();
  if (!reader) return (await res.text()).slice(0, maxChars);
  const decoder = new TextDecoder("latin1");
  let text = "";
  try {
    while (text.length < maxChars) {
      const { done, value } = await reader.read();
      if (done) break;
      text += decoder.decode(value, { stream: true });
    }
  } finally {
    reader.cancel().catch(() => {});
  }
  return text.slice(0, maxChars);
}

export async function probeManifest(url: string, userAgent?: string | null): Promise<ProbeVerdict> {
  const ctl = new AbortController();
  const timer = setTimeout(() => ctl.abort(), PROBE_TIMEOUT_MS);
  try {
    const headers: Record<string, string> = { Range: "bytes=0-2047" };
    if (userAgent) headers["User-Agent"] = userAgent;
    const res = await providerFetch(url, { headers, signal: ctl.signal, logKind: "manifest-probe" });
    const body = await readPrefix(res, PROBE_CHARS);
    return classifyProbe(res.status, res.headers.get("content-type") ?? "", body);
  } catch (e) {
    logger.warn("[xt:manifest-probe] probe failed:", redact(e instanceof Error ? e.message : String(e)));
    return "inconclusive";
  } finally {
    clearTimeout(timer);
  }
}

// ---- failure description -------------------------------------------------------

export type FailReason = "player" | "timeout" | "dead-video";

const VERDICT_KEYS: Partial<Record<string, string>> = {
  hevc: "receiver.error.hevc",
  codec: "receiver.error.videoCodec",
  audio: "receiver.error.audioCodec",
  parse: "receiver.error.container",
};
const MEDIA_ERROR_KEYS: Record<number, string> = {
  4: "receiver.error.container",
  3: "receiver.error.videoCodec",
  2: "receiver.error.network",
};

export function describeReceiverFailure(input: {
  reason: FailReason;
  title: string;
  mime: string | null;
  videoCodec: string | null;
  audioCodec: string | null;
  errorDetail: string | null;
  mediaError: { code: number; message?: string } | null;
  deviceHevc: boolean;
}): FailureDescription {
  if (input.reason === "timeout") return { messageKey: "receiver.error.timeout", technical: null };
  const status = httpStatusFromDetail(input.errorDetail);
  if (status !== null && isConnectionLimitStatus(status)) return { messageKey: "receiver.error.connectionLimit", technical: `HTTP ${status}` };
  const verdict = classifyPlaybackFailure({
    videoCodec: input.videoCodec,
    audioCodec: input.audioCodec,
    errorDetail: input.errorDetail,
    deviceHevc: input.deviceHevc,
    nameHint: nameSuggestsHevc(input.title),
  });
  const key = VERDICT_KEYS[verdict.kind];
  if (key) return { messageKey: key, technical: verdict.codec };
  if (input.reason === "dead-video") return { messageKey: "receiver.error.videoCodec", technical: verdict.codec };
  const code = input.mediaError?.code;
  if (code !== undefined && MEDIA_ERROR_KEYS[code]) {
    const media = `MediaError ${code}${input.mediaError?.message ? `: ${input.mediaError.message}` : ""}`;
    return { messageKey: MEDIA_ERROR_KEYS[code], technical: [input.mime, media].filter(Boolean).join("; ") };
  }
  return { messageKey: "receiver.error.title", technical: input.errorDetail || null };
}

export function receiverErrorText(messageKey: string, technical: string | null, verdict: ProbeVerdict | null): string {
  const message = translate(messageKey);
  const parts = [technical, verdict && verdict !== "inconclusive" ? `probe ${verdict}` : null].filter(Boolean);
  const text = parts.length ? `${message} (${parts.join("; ")})` : message;
  return text.slice(0, ERROR_TEXT_MAX);
}

// ---- embedded engine ------------------------------------------------------------

type Mount = (video: HTMLVideoElement, backend: string, options: { autoplay: boolean }) => Promise<MountResult>;
let mountForEngine: Mount = runtimeMountPlayer;

/** Lets unit tests put a stand-in player under the engine. */
export function setReceiverMountForTests(fn: Mount | null): void {
  mountForEngine = fn ?? runtimeMountPlayer;
}

const show = (el: HTMLElement | null | undefined, on: boolean) => {
  if (el) el.hidden = !on;
};

/** The failure's message key and technical line from what the engine knows of the stream. */
function describeFailureOf(
  reason: FailReason,
  title: string,
  mime: string | null,
  codec: ReturnType<PlayerHandle["codecInfo"]> | undefined,
  err: MediaError | null,
): FailureDescription {
  return describeReceiverFailure({
    reason,
    title,
    mime,
    videoCodec: codec?.videoCodec ?? null,
    audioCodec: codec?.audioCodec ?? null,
    errorDetail: codec?.errorDetail ?? null,
    mediaError: err ? { code: err.code, message: err.message } : null,
    deviceHevc: deviceSupportsHevc(),
  });
}

/** The error card with its message; the countdown bar's animation starts again. */
function showErrorView(els: ReceiverElements, key: string): void {
  if (els.errorMessageEl) els.errorMessageEl.textContent = translate(key);
  show(els.loadingEl, false);
  show(els.pausedEl, false);
  show(els.errorEl, true);
  const countdown = els.errorCountdownEl;
  if (countdown) {
    countdown.classList.remove(COUNTDOWN_CLASS);
    void countdown.offsetWidth;
    countdown.classList.add(COUNTDOWN_CLASS);
  }
}

/** The idle screen: player, error card, title and paused badge hidden. */
function showIdleView(els: ReceiverElements): void {
  show(els.playerViewEl, false);
  show(els.errorEl, false);
  show(els.titleWrapEl, false);
  show(els.pausedEl, false);
  els.errorCountdownEl?.classList.remove(COUNTDOWN_CLASS);
  show(els.idleEl, true);
}

/** The player with the title shown over it. */
function showPlayerView(els: ReceiverElements, title: string): void {
  show(els.idleEl, false);
  show(els.errorEl, false);
  show(els.playerViewEl, true);
  if (els.titleEl) els.titleEl.textContent = title;
  show(els.titleWrapEl, true);
}

/** A report's volume and mute, from the partial report or the element, when the level is a valid one. */
function addVolume(out: ReceiverReport, partial: ReceiverReport, el: HTMLVideoElement | null): void {
  const volume = partial.volume ?? el?.volume;
  if (typeof volume === "number" && volume >= 0 && volume <= 1) {
    out.volume = volume;
    out.muted = partial.muted ?? el?.muted ?? false;
  }
}

/** The loading card naming the title. */
function showLoadingView(els: ReceiverElements, title: string): void {
  if (els.loadingTitleEl) els.loadingTitleEl.textContent = title ? translate("receiver.loadingTitle", { title }) : translate("receiver.loading");
  show(els.loadingEl, true);
  show(els.pausedEl, false);
}

/** Seeks to `resume` once the metadata is in (if the start is still current); returns the undo. */
function armResumeSeek(p: PlayerHandle, resume: number, fired: () => void, isCurrent: () => boolean): () => void {
  const seek = () => {
    fired();
    p.off("loadedmetadata", seek);
    if (isCurrent()) p.currentTime(resume);
  };
  p.on("loadedmetadata", seek);
  return () => p.off("loadedmetadata", seek);
}

/** The player's source for a play request. */
function sourceOf(request: ReceiverPlayRequest, live: boolean): PlaybackSource {
  return {
    src: request.src,
    type: request.mime || null,
    drm: request.drm ?? null,
    isLive: live,
    durationSeconds: request.durationSeconds ?? null,
    timelineOffsetSeconds: request.timelineOffsetSeconds ?? null,
    preferNativeHls: !!request.preferNativeHls,
  };
}

export function createEmbeddedReceiverEngine(elements: ReceiverElements, callbacks: ReceiverCallbacks): ReceiverEngine {
  const els = elements;
  let player: PlayerHandle | null = null;
  let mounting: Promise<PlayerHandle | null> | null = null;
  let listenersBound = false;
  let title = "";
  let mime: string | null = null;
  let src: string | null = null;
  let userAgent: string | null = null;
  let live = false;
  let lastState: ReceiverState = "idle";
  let knownDuration: number | undefined;
  let stopping = false;
  let errorReported = false;
  let lastPositionReport = 0;
  let generation = 0;
  let dropResumeSeek: (() => void) | null = null;
  let titleTimer: ReturnType<typeof setTimeout> | null = null;
  let errorTimer: ReturnType<typeof setTimeout> | null = null;
  let frameTimer: ReturnType<typeof setTimeout> | null = null;
  let waitTimer: ReturnType<typeof setTimeout> | null = null;
  let lastActivity = 0;
  let lastRequest: ReceiverPlayRequest | null = null;
  let stallReloads = 0;

  const clear = (t: ReturnType<typeof setTimeout> | null) => {
    if (t !== null) clearTimeout(t);
    return null;
  };
  const media = (): HTMLVideoElement | null => (player?.getMediaElement() as HTMLVideoElement | null) ?? els.videoEl ?? null;

  function report(partial: ReceiverReport): void {
    const el = media();
    if (partial.state) lastState = partial.state;
    const out: ReceiverReport = { state: partial.state ?? lastState };
    out.positionSeconds = partial.positionSeconds ?? (el && Number.isFinite(el.currentTime) ? el.currentTime : 0);
    if (!live) {
      const found = positiveSecondsOrUndefined(partial.durationSeconds) ?? positiveSecondsOrUndefined(player?.duration()) ?? positiveSecondsOrUndefined(el?.duration);
      if (found !== undefined) knownDuration = found;
      if (knownDuration !== undefined) out.durationSeconds = knownDuration;
    }
    if (partial.error !== undefined) out.error = partial.error;
    addVolume(out, partial, el);
    callbacks.report(out);
  }

  function stopWatchdogs(): void {
    frameTimer = clear(frameTimer);
    waitTimer = clear(waitTimer);
  }

  function startWaitingWatchdog(): void {
    waitTimer = clear(waitTimer);
    const owner = player;
    const started = Date.now();
    lastActivity = started;
    const limit = live ? WAITING_LIMIT_LIVE_MS : WAITING_LIMIT_VOD_MS;
    const check = () => {
      waitTimer = null;
      if (player !== owner || lastState === "playing") return;
      const now = Date.now();
      const idle = now - lastActivity;
      const total = now - started;
      if (idle < limit && total < WAITING_CAP_MS) {
        waitTimer = setTimeout(check, Math.min(limit - idle, WAITING_CAP_MS - total));
        return;
      }
      logger.warn("[xt:receiver] stream never reached playing state within timeout");
      void fail("timeout");
    };
    waitTimer = setTimeout(check, limit);
  }

  function startFirstFrameCheck(): void {
    frameTimer = clear(frameTimer);
    const owner = player;
    const at = media()?.currentTime ?? 0;
    let rechecked = false;
    const check = () => {
      frameTimer = null;
      const el = media();
      if (player !== owner || !el || el.paused) return;
      if (lastRequest && stallReloads < STALL_RELOAD_LIMIT && engineStalledWithData(el, at)) {
        stallReloads++;
        logger.warn("[xt:receiver] playback stalled with data buffered - loading the source again");
        void start({ ...lastRequest, resumeSeconds: el.currentTime });
        return;
      }
      if (!el.videoWidth || !el.videoHeight) return;
      const frames = totalDecodedFrames(el);
      if (frames === null || frames > 0) return;
      if (el.currentTime - at < FIRST_FRAME_ADVANCE_S && !rechecked) {
        rechecked = true;
        frameTimer = setTimeout(check, FIRST_FRAME_RECHECK_MS);
        return;
      }
      logger.warn("[xt:receiver] video track decoded zero frames - treating as start failure");
      player?.pause();
      void fail("dead-video");
    };
    frameTimer = setTimeout(check, FIRST_FRAME_CHECK_MS);
  }

  async function fail(reason: FailReason): Promise<void> {
    if (errorReported) return;
    errorReported = true;
    stopWatchdogs();
    const owner = player;
    const gen = generation;
    const codec = owner?.codecInfo();
    const err = media()?.error ?? null;
    const described = describeFailureOf(reason, title, mime, codec, err);
    let key = described.messageKey;
    let verdict: ProbeVerdict | null = null;
    if ((key === "receiver.error.container" || key === "receiver.error.title") && src) {
      verdict = await probeManifest(src, userAgent);
      if (verdict === "connection-limit") key = "receiver.error.connectionLimit";
      else if (verdict === "refused") key = "receiver.error.providerRefused";
    }
    if (player !== owner || generation !== gen) return;
    const text = receiverErrorText(key, described.technical, verdict);
    logger.error("[xt:receiver] playback failed:", redact(text));
    showErrorView(els, key);
    report({ state: "error", error: text, positionSeconds: 0 });
    errorTimer = clear(errorTimer);
    errorTimer = setTimeout(() => {
      errorTimer = null;
      stop(true);
    }, ERROR_TO_IDLE_MS);
    els.errorRetryEl?.focus();
  }

  function stop(endSession: boolean, reportIdle = true): void {
    stopping = true;
    generation++;
    stopWatchdogs();
    titleTimer = clear(titleTimer);
    errorTimer = clear(errorTimer);
    dropResumeSeek?.();
    dropResumeSeek = null;
    try {
      player?.pause();
      player?.reset();
    } catch {
      // A player that went away is stopped already.
    }
    showIdleView(els);
    knownDuration = undefined;
    if (reportIdle) report({ state: "idle" });
    if (endSession) callbacks.onSessionEnded();
  }

  function bindListeners(p: PlayerHandle): void {
    if (listenersBound) return;
    listenersBound = true;
    const activity = () => (lastActivity = Date.now());
    p.on("playing", () => {
      show(els.loadingEl, false);
      show(els.pausedEl, false);
      waitTimer = clear(waitTimer);
      startFirstFrameCheck();
      report({ state: "playing" });
    });
    p.on("pause", () => {
      if (stopping) return;
      waitTimer = clear(waitTimer);
      show(els.pausedEl, true);
      report({ state: "paused" });
    });
    p.on("waiting", () => {
      if (stopping) return;
      if (els.loadingTitleEl) els.loadingTitleEl.textContent = translate("receiver.loading");
      show(els.loadingEl, true);
      startWaitingWatchdog();
      report({ state: "buffering" });
    });
    p.on("ended", () => {
      if (stopping) return;
      report({ state: "ended" });
      stop(true, false);
    });
    p.on("error", () => {
      if (stopping) return;
      void fail("player");
    });
    for (const name of ["progress", "loadedmetadata", "loadeddata", "canplay", "seeked"]) p.on(name, activity);
    p.on("timeupdate", () => {
      if (stopping) return;
      const now = Date.now();
      if (now - lastPositionReport < POSITION_REPORT_MS) return;
      lastPositionReport = now;
      report({});
    });
  }

  async function getPlayer(): Promise<PlayerHandle | null> {
    if (player) return player;
    const video = els.videoEl;
    if (!video) return null;
    mounting ??= (async () => {
      const chosen = getPlayerBackend();
      const backend = chosen === "mpv" || chosen === "vlc" ? "artplayer" : chosen;
      try {
        const result = await mountForEngine(video, backend, { autoplay: true });
        if (result.kind !== "embedded") {
          logger.warn("[xt:receiver] mountPlayer returned an external backend; receiver requires embedded playback");
          return null;
        }
        player = result.handle;
        bindListeners(player);
        return player;
      } catch (e) {
        logger.error("[xt:receiver] mountPlayer failed:", e instanceof Error ? e.message : String(e));
        return null;
      } finally {
        mounting = null;
      }
    })();
    return mounting;
  }

  async function start(request: ReceiverPlayRequest): Promise<boolean> {
    const gen = ++generation;
    lastRequest = request;
    stopping = false;
    stopWatchdogs();
    errorTimer = clear(errorTimer);
    errorReported = false;
    title = typeof request.title === "string" ? request.title : "";
    mime = request.mime || null;
    src = request.src || null;
    userAgent = request.headers?.userAgent || null;
    live = !!request.isLive;
    knownDuration = live ? undefined : positiveSecondsOrUndefined(request.durationSeconds);
    report({ state: "loading", positionSeconds: 0 });
    showLoadingView(els, title);

    const p = await getPlayer();
    if (!p || gen !== generation) return false;
    p.src(sourceOf(request, live));
    startWaitingWatchdog();
    dropResumeSeek?.();
    dropResumeSeek = null;
    const resume = request.resumeSeconds;
    if (!live && typeof resume === "number" && resume > RESUME_MIN_S) {
      const fired = () => {
        dropResumeSeek = null;
      };
      dropResumeSeek = armResumeSeek(p, resume, fired, () => gen === generation);
    }
    playWithRetry(p, {
      isStale: () => player !== p || gen !== generation,
      onReject: (e) => logger.warn("[xt:receiver] play() rejected:", e instanceof Error ? e.message : String(e)),
    });
    showPlayerView(els, title);
    titleTimer = clear(titleTimer);
    titleTimer = setTimeout(() => {
      titleTimer = null;
      show(els.titleWrapEl, false);
    }, TITLE_VISIBLE_MS);
    return true;
  }

  return {
    play(request) {
      stallReloads = 0;
      return start(request);
    },
    control(action, value) {
      if (action === "pause") player?.pause();
      else if (action === "resume") {
        const p = player;
        if (p) playWithRetry(p, { isStale: () => player !== p, onReject: (e) => logger.warn("[xt:receiver] play() rejected:", e instanceof Error ? e.message : String(e)) });
      } else if (action === "seek") {
        if (!live && typeof value === "number" && Number.isFinite(value)) player?.currentTime(value);
      } else if (action === "stop") stop(true);
    },
    setVolume(level, muted) {
      const v = typeof level === "number" && Number.isFinite(level) ? Math.min(1, Math.max(0, level)) : 0;
      const el = media();
      if (el) {
        el.volume = v;
        el.muted = !!muted;
      }
      player?.muted(!!muted);
      report({ volume: v, muted: !!muted });
    },
    teardown() {
      stop(false);
    },
  };
}
