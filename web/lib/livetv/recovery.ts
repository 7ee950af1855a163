// The watch over the stream on the live player: event handlers, the stall
// sentinel, the frozen-playback, zero-frames and MPEG-audio clock watches, the
// one error retry, the bounded re-tunes, the give-up ladder with its failure
// panel, and the overlays.
import { isTranscodeChannel } from "../player/audio-proxy";
import {
  audioCodecLabel,
  chooseWedgeRemedy,
  chromeMajorVersion,
  classifyPlaybackFailure,
  deviceSupportsHevc,
  framesMostlyDropped,
  isMpegAudioClockWedge,
  isMpegAudioCodec,
  isParseErrorDetail,
  nameSuggestsHevc,
} from "../platform/codec-hints";
import { checkHevcPlayback, hevcExtensionRelevant } from "../player/hevc-extension";
import { translate } from "../platform/i18n";
import { ICON_ALERT } from "../platform/icons";
import { logger, redact } from "../platform/log";
import { loadOptionalModule } from "../platform/optional-modules";
import { getUserAgent } from "../platform/app-settings";
import { bindExternalPlayerButton } from "../player/external-player-button";
import { externalPlayersSupported, type PlayerHandle } from "../player/player-runtime";
import { showToast, toastError } from "../kit/toast";
import { catchupState, el, page, channelById, channelLabel, isExternalSafeUrl, type TuneContext } from "./state";
import { playWhenReady } from "./play";
import { liveStats } from "./stats";
import { swapSource } from "./swap";
import { castRoutingActive } from "./cast-routing";
import {
  audioFixRequested,
  audioFixTried,
  audioFixUsable,
  audioGiveUpStep,
  audioProxyRefused,
  noteProxiedPlaying,
  requestAudioFix,
  startDeadAudioWatch,
  stopDeadAudioWatch,
} from "./audio-fix";

const TAG = "[xt:livetv]";

/** Every delay and bound of the ladder in one table. */
export const LADDER = {
  errorRetryMs: 1500,
  stallSentinelMs: 30_000,
  stallRetunes: 3,
  stableResetMs: 30_000,
  frozenTickMs: 5000,
  frozenTicks: 2,
  heartbeatEvery: 6,
  frozenRetunes: 3,
  zeroFramesMs: 4000,
  zeroFramesRepeats: 3,
  lowFrames: 50,
  zeroFramesAdvanceS: 2,
  mpegClockTickMs: 500,
  mpegClockTicks: 80,
  mpegWedgeTicks: 8,
  proxyStallRetunes: 2,
  overlayLiveMs: 8000,
  overlayCatchupMs: 22_000,
  overlayLeaveMs: 380,
  chipMinMs: 350,
  pauseSuppressMs: 500,
  autoDiagnosticMs: 30_000,
  diagnosticToastMs: 8000,
};

/**
 * The ladder's waits may be shortened for a page driven by automation, through
 * localStorage "xt_test_ladder_scale" (a factor between 0 and 1, read when the
 * page loads), so a test does not sit through 30 s sentinels. Other pages never
 * read the key.
 */
export function applyTestLadderScale(table: typeof LADDER, raw: string | null, automated: boolean): void {
  if (!automated || raw === null) return;
  const f = Number(raw);
  if (!(f > 0 && f < 1)) return;
  for (const k of ["errorRetryMs", "stallSentinelMs", "stableResetMs", "frozenTickMs"] as const) table[k] = Math.round(table[k] * f);
}
try {
  const automated = typeof navigator !== "undefined" && navigator.webdriver === true;
  applyTestLadderScale(LADDER, automated ? localStorage.getItem("xt_test_ladder_scale") : null, automated);
} catch {
  // Real values stay.
}

export const stallRetunes = new Map<number, number>();
export const frozenRetunes = new Map<number, number>();
export const proxyStallRetunes = new Map<number, number>();
/** Local storage: the engine version on which the MPEG-audio clock wedge was last convicted. */
export const MPEG_WEDGE_ENGINE_KEY = "xt_mpeg_wedge_engine";
export let panelSeq = -1;
export let panelKind = "unknown";

type Retune = (id: number, name: string, reason: string) => Promise<void> | void;
let retune: Retune = () => {};
let releaseLocal: () => unknown = () => false;
let castActive = castRoutingActive;
let continueCatchup: (opts: { automatic: boolean }) => boolean = () => false;
export function setRecoveryHooks(h: {
  tune: Retune;
  releaseLocal?: () => unknown;
  castActive?: () => boolean;
  continueCatchup?: (opts: { automatic: boolean }) => boolean;
}): void {
  retune = h.tune;
  if (h.releaseLocal) releaseLocal = h.releaseLocal;
  if (h.castActive) castActive = h.castActive;
  if (h.continueCatchup) continueCatchup = h.continueCatchup;
}

let stallTimer: ReturnType<typeof setTimeout> | null = null;
let stableTimer: ReturnType<typeof setTimeout> | null = null;
let frozenInterval: ReturnType<typeof setInterval> | null = null;
let frozenStuck = 0;
let frozenLast: { seq: number; t: number } | null = null;
let frozenTicks = 0;
let externalButtonDispose: (() => void) | null = null;

const isCurrent = (t: TuneContext | null): t is TuneContext => !!t && t === page.tune && t.seq === page.tuneSeq;
const inRadioMode = () => el("player-wrap")?.getAttribute("data-radio-mode") === "on";
const media = (): HTMLVideoElement | null =>
  page.playerHandle?.getMediaElement() ?? el("player-wrap")?.querySelector("video") ?? null;

/** For a "user" tune: the channel's frozen and stall counts start again. */
export function resetForTune(id: number, user: boolean): void {
  if (!user) return;
  stallRetunes.delete(id);
  frozenRetunes.delete(id);
}

export function stopStartWatches(): void {
  if (stableTimer) clearTimeout(stableTimer);
  stableTimer = null;
  stopZeroFramesWatch();
  stopDeadAudioWatch();
  stopMpegClockWatch();
}

export function armStallSentinel(): void {
  disarmStallSentinel();
  stallTimer = setTimeout(() => {
    stallTimer = null;
    retuneAfterStall("stall-sentinel");
  }, LADDER.stallSentinelMs);
}
export function disarmStallSentinel(): void {
  if (stallTimer) clearTimeout(stallTimer);
  stallTimer = null;
}

/** Attaches the tune's source again, on a fresh element. */
function resetSource(t: TuneContext): void {
  if (!page.playerHandle) return;
  void swapSource(
    (h) => {
      h.src({ src: t.src, type: t.mime || "application/x-mpegURL", isLive: t.isLive, preferNativeHls: false });
      // A play() refused while the engine attaches is asked for again once the element can play.
      playWhenReady(h, () => isCurrent(t), "stall-retune", { streamId: t.streamId });
      // The same wait as the first attach: no "playing" within the sentinel re-tunes again.
      armStallSentinel();
    },
    () => page.tune !== t,
    { liveui: page.playerLiveUi },
  );
}

export function retuneAfterStall(trigger: "stall-sentinel" | "progress-watch"): void {
  const t = page.tune;
  if (castActive() || page.handedOff || !t || !page.playerHandle) return;
  logger.warn(`${TAG} stalled - re-tuning`, { streamId: t.streamId, trigger });
  if (continueCatchup({ automatic: true })) return;
  if (!t.isLive) {
    handleStartFailure(t);
    return;
  }
  if (t.audioProxied) {
    retuneAfterProxyStall(t);
    return;
  }
  const n = stallRetunes.get(t.streamId) ?? 0;
  if (n + 1 > LADDER.stallRetunes) {
    logger.warn(`${TAG} still no data after repeated re-tunes - the feed appears to be down`, { streamId: t.streamId, retunes: n });
    handleStartFailure(t);
    return;
  }
  stallRetunes.set(t.streamId, n + 1);
  resetSource(t);
}

/**
 * A proxied stream that stalls or errors is tuned again through a new proxy
 * session, twice; a third time bars the proxy for the channel and the next
 * tune goes direct.
 */
export function retuneAfterProxyStall(t: TuneContext): void {
  const id = t.streamId;
  const n = (proxyStallRetunes.get(id) ?? 0) + 1;
  proxyStallRetunes.set(id, n);
  if (n > LADDER.proxyStallRetunes) audioProxyRefused.add(id);
  else if (!isTranscodeChannel(page.activePlaylistId, String(id))) audioFixRequested.add(id);
  void retune(id, t.name, "auto:proxy-stall-retune");
}

/** One 5 s interval for the page: a live clock that stops moving without an event is re-tuned. */
export function startFrozenWatch(): void {
  if (frozenInterval) return;
  frozenInterval = setInterval(() => {
    const t = page.tune;
    const m = media();
    if (!t || !t.isLive || inRadioMode() || !m || m.paused || m.ended || m.readyState < 2) {
      frozenStuck = 0;
      return;
    }
    frozenTicks++;
    if (frozenTicks % LADDER.heartbeatEvery === 0) {
      const q = m.getVideoPlaybackQuality?.();
      logger.info(`${TAG} heartbeat`, {
        streamId: t.streamId,
        t: Math.round(m.currentTime * 10) / 10,
        readyState: m.readyState,
        frames: q?.totalVideoFrames ?? null,
        dropped: q?.droppedVideoFrames ?? null,
        proxied: t.audioProxied,
      });
    }
    const now = m.currentTime;
    if (frozenLast && frozenLast.seq === page.tuneSeq && frozenLast.t === now) frozenStuck++;
    else frozenStuck = 0;
    frozenLast = { seq: page.tuneSeq, t: now };
    if (frozenStuck < LADDER.frozenTicks) return;
    frozenStuck = 0;
    const attempt = (frozenRetunes.get(t.streamId) ?? 0) + 1;
    frozenRetunes.set(t.streamId, attempt);
    logger.warn(`${TAG} playback frozen (currentTime stuck, no stall event fired)`, {
      streamId: t.streamId,
      t: now,
      readyState: m.readyState,
      attempt,
    });
    if (attempt > LADDER.frozenRetunes) handleStartFailure(t);
    else retuneAfterStall("progress-watch");
  }, LADDER.frozenTickMs);
}

export type ZeroFramesStep = "end" | "repeat" | "dropped" | "zero";

/**
 * One check of the zero-frames watch. `check` counts the checks made so far,
 * this one included; `progress` is the seconds played since "playing".
 * A picture with some frames is watched a little longer while it has few;
 * no frames (or nearly all dropped) convict once the clock has moved on, as
 * long as the stream has a picture size at all (an audio-only stream is left
 * to the radio promotion).
 */
export function zeroFramesStep(q: { frames: number | null; dropped: number | null; width: number; height: number }, progress: number, check: number): ZeroFramesStep {
  if (q.frames === null || !Number.isFinite(q.frames)) return "end";
  const mostly = framesMostlyDropped(q.frames, q.dropped);
  if (q.frames > 0 && !mostly) return q.frames < LADDER.lowFrames && check <= LADDER.zeroFramesRepeats ? "repeat" : "end";
  if (!q.width && !q.height) return "end";
  if (progress < LADDER.zeroFramesAdvanceS) return check < LADDER.zeroFramesRepeats ? "repeat" : "end";
  return mostly ? "dropped" : "zero";
}

let zeroFramesTimer: ReturnType<typeof setTimeout> | null = null;
export function stopZeroFramesWatch(): void {
  if (zeroFramesTimer) clearTimeout(zeroFramesTimer);
  zeroFramesTimer = null;
}

/** Started on every "playing": a video that plays on without showing a frame is a start failure. */
function startZeroFramesWatch(t: TuneContext): void {
  stopZeroFramesWatch();
  const startTime = media()?.currentTime ?? 0;
  let check = 0;
  const run = () => {
    zeroFramesTimer = null;
    const v = el("player-wrap")?.querySelector("video") ?? null;
    if (!isCurrent(t) || inRadioMode() || !v || v.paused || v.ended) return;
    const q = v.getVideoPlaybackQuality?.();
    check++;
    const step = zeroFramesStep(
      { frames: q?.totalVideoFrames ?? null, dropped: q?.droppedVideoFrames ?? null, width: v.videoWidth, height: v.videoHeight },
      v.currentTime - startTime,
      check,
    );
    if (step === "end") return;
    if (step === "repeat") {
      zeroFramesTimer = setTimeout(run, LADDER.zeroFramesMs);
      return;
    }
    const facts = { streamId: t.streamId, totalVideoFrames: q?.totalVideoFrames ?? null, droppedVideoFrames: q?.droppedVideoFrames ?? null, videoWidth: v.videoWidth, videoHeight: v.videoHeight };
    if (step === "dropped") {
      logger.warn(`${TAG} every decoded video frame is being dropped (GDR stream failed to latch) - recovering`, facts);
      const remedy = chooseWedgeRemedy({
        isMacOSNativeHls: false,
        relatchAttempts: 0,
        proxyUsable: audioFixUsable(t) && !t.audioProxied && !audioFixTried.has(t.streamId),
      });
      if (remedy === "proxy") {
        audioFixTried.add(t.streamId);
        logger.warn(`${TAG} retrying through the ffmpeg remux proxy`, { streamId: t.streamId });
        showToast({ title: translate("stream.videoFix.remuxing"), duration: 4000 });
        requestAudioFix(t);
        return;
      }
    } else {
      logger.warn(`${TAG} video track decoded zero frames - treating as start failure`, facts);
    }
    page.suppressPauseUntil = Date.now() + LADDER.pauseSuppressMs;
    page.playerHandle?.pause();
    hideTuningOverlay();
    hideBufferingChip();
    disarmStallSentinel();
    showFailurePanel(t, { decodeFailure: true });
  };
  zeroFramesTimer = setTimeout(run, LADDER.zeroFramesMs);
}

export type MpegClockTick = { readyState: number; currentTime: number; bufferedEndSeconds: number; audioCodec: string | null };

/**
 * One tick of the MPEG-audio clock watch: the wedge count after it, and whether
 * it convicts. On an engine that wedged before, a stream with MPEG audio that
 * has not reached current data after two ticks convicts at once.
 */
export function mpegClockStep(tick: MpegClockTick, ticks: number, wedges: number, knownEngine: boolean): { wedges: number; convict: boolean } {
  if (knownEngine && isMpegAudioCodec(tick.audioCodec) && tick.readyState < 2 && ticks >= 2) return { wedges, convict: true };
  const n = isMpegAudioClockWedge(tick) ? wedges + 1 : 0;
  return { wedges: n, convict: n >= LADDER.mpegWedgeTicks };
}

let mpegClockTimer: ReturnType<typeof setInterval> | null = null;
export function stopMpegClockWatch(): void {
  if (mpegClockTimer) clearInterval(mpegClockTimer);
  mpegClockTimer = null;
}

function storedWedgeEngine(): string | null {
  try {
    return localStorage.getItem(MPEG_WEDGE_ENGINE_KEY);
  } catch {
    return null;
  }
}

/**
 * Started at the end of every live tune that is not proxied: MPEG audio whose
 * clock never starts although data is buffered is given up on (the verdict
 * then names the audio) instead of waiting for the stall sentinel.
 */
export function startMpegClockWatch(t: TuneContext | null): void {
  stopMpegClockWatch();
  if (!t || !t.isLive || t.audioProxied) return;
  const engine = chromeMajorVersion(typeof navigator !== "undefined" ? navigator.userAgent : "");
  const knownEngine = engine !== null && storedWedgeEngine() === String(engine);
  let ticks = 0;
  let wedges = 0;
  mpegClockTimer = setInterval(() => {
    ticks++;
    if (!isCurrent(t) || t.started || !page.playerHandle || ticks > LADDER.mpegClockTicks) {
      stopMpegClockWatch();
      return;
    }
    const m = media();
    if (!m || m.paused || m.ended) return;
    const b = m.buffered;
    const tick = {
      readyState: m.readyState,
      currentTime: m.currentTime,
      bufferedEndSeconds: b && b.length > 0 ? b.end(b.length - 1) : 0,
      audioCodec: page.playerHandle.codecInfo()?.audioCodec ?? null,
    };
    const step = mpegClockStep(tick, ticks, wedges, knownEngine);
    wedges = step.wedges;
    if (!step.convict) return;
    stopMpegClockWatch();
    if (engine !== null) {
      try {
        localStorage.setItem(MPEG_WEDGE_ENGINE_KEY, String(engine));
      } catch {
        // Only the shortcut on the next wedge is lost.
      }
    }
    t.audioClockWedge = true;
    logger.warn(`${TAG} clock never started despite buffered MPEG audio - convicting the audio track`, {
      streamId: t.streamId,
      readyState: m.readyState,
      knownEngine,
    });
    handleStartFailure(t);
  }, LADDER.mpegClockTickMs);
}

/** The player's event handlers, once per mount. */
export function bindPlayerEvents(handle: PlayerHandle): void {
  handle.on("playing", () => {
    const t = page.tune;
    if (!isCurrent(t)) return;
    const m = media();
    const q = m?.getVideoPlaybackQuality?.();
    logger.info(`${TAG} playing`, {
      streamId: t.streamId,
      t: m ? Math.round(m.currentTime * 10) / 10 : null,
      videoWidth: m?.videoWidth ?? null,
      frames: q?.totalVideoFrames ?? null,
      dropped: q?.droppedVideoFrames ?? null,
      proxied: t.audioProxied,
    });
    startFrozenWatch();
    t.started = true;
    noteProxiedPlaying(t);
    if (stableTimer) clearTimeout(stableTimer);
    const seq = t.seq;
    stableTimer = setTimeout(() => {
      if (page.tune?.seq !== seq) return;
      catchupState.catchupAutoRetries = 0;
      catchupState.seekRemounts = 0;
      proxyStallRetunes.delete(t.streamId);
      stallRetunes.delete(t.streamId);
    }, LADDER.stableResetMs);
    hideTuningOverlay();
    hideBufferingChip();
    disarmStallSentinel();
    clearFailurePanel();
    startZeroFramesWatch(t);
    startDeadAudioWatch(t);
  });
  const underrun = (what: string) => () => {
    const t = page.tune;
    if (!isCurrent(t)) return;
    logger.info(`${TAG} ${what}`, { streamId: t.streamId });
    showBufferingChip();
    armStallSentinel();
  };
  handle.on("waiting", underrun("waiting (buffer underrun)"));
  handle.on("stalled", underrun("stalled (no data arriving)"));
  handle.on("error", () => {
    const t = page.tune;
    if (!isCurrent(t)) return;
    if (stableTimer) clearTimeout(stableTimer);
    const err = (handle.error() ?? {}) as { code?: unknown; message?: unknown };
    logger.error(`${TAG} player error`, { code: err.code ?? null, message: err.message ?? null, streamId: t.streamId });
    liveStats().record("error", `${err.code ?? "?"} ${err.message ?? ""}`.trim());
    stopZeroFramesWatch();
    stopDeadAudioWatch();
    if (t.retried) {
      handleStartFailure(t);
      return;
    }
    t.retried = true;
    setTimeout(() => {
      if (!isCurrent(t) || castActive() || page.handedOff) return;
      if (!t.isLive) {
        // A replay restarts at its position (twice in a row at most) before it gives up.
        if (continueCatchup({ automatic: true })) return;
        handleStartFailure(t);
        return;
      }
      if (t.audioProxied) {
        retuneAfterProxyStall(t);
        return;
      }
      const detail = handle.codecInfo()?.errorDetail ?? null;
      if (isParseErrorDetail(detail)) {
        handleStartFailure(t);
        return;
      }
      resetSource(t);
    }, LADDER.errorRetryMs);
  });
}

function verdictFor(t: TuneContext, decodeFailure = false) {
  const info = page.playerHandle?.codecInfo() ?? { videoCodec: null, audioCodec: null, errorDetail: null };
  return classifyPlaybackFailure({
    videoCodec: info.videoCodec,
    audioCodec: info.audioCodec,
    errorDetail: info.errorDetail ?? (decodeFailure ? "videoDecodeFailure" : null),
    nameHint: nameSuggestsHevc(t.name),
    deviceHevc: deviceSupportsHevc(),
    audioClockWedge: t.audioClockWedge,
  });
}

/** The give-up ladder: a panel before the first frame, a toast after it. */
export function handleStartFailure(t: TuneContext): void {
  hideTuningOverlay();
  hideBufferingChip();
  disarmStallSentinel();
  stopStartWatches();
  const v = verdictFor(t);
  logger.info(`${TAG} start-failure verdict`, { kind: v.kind, codec: v.codec, streamId: t.streamId });
  liveStats().record("giveup", v.kind);
  if (audioGiveUpStep(t, v.kind, v.codec)) return;
  if (!t.started) {
    showFailurePanel(t, {});
    void runAutoDiagnostic(t);
    return;
  }
  const dismiss = toastError(translate("stream.error.cantPlay", { channel: channelLabel(t.streamId, t.name) }), {
    description:
      nameSuggestsHevc(t.name) && !deviceSupportsHevc() ? translate("stream.error.hevcHint") : translate("stream.error.checkConnection"),
  });
  void runAutoDiagnostic(t, dismiss);
}

type StreamDiagnostic = typeof import("../provider/stream-diagnostic");
/** Start of the last automatic diagnostic per channel. */
export const lastDiagnosticAt = new Map<number, number>();

/**
 * The reason a diagnostic verdict puts on the failure panel, or null when the
 * panel keeps its own: only a panel that could not say why (kind "unknown" or
 * an HEVC guess) takes it, and only from a failing or warning verdict.
 */
export function diagnosticPanelReason(kind: string, v: { verdict: string; reason: string }): string | null {
  if (!v.reason || (kind !== "unknown" && kind !== "hevc-likely")) return null;
  return v.verdict === "fail" || v.verdict === "warn" ? redact(v.reason) : null;
}

/** True when the channel had no automatic diagnostic within the interval. */
export function autoDiagnosticDue(id: number, now: number, last = lastDiagnosticAt): boolean {
  const at = last.get(id);
  return at === undefined || now - at >= LADDER.autoDiagnosticMs;
}

/**
 * Probes a stream that gave up, in the background, and puts the verdict where
 * the user looks: the panel's reason, or a toast in place of `withdraw`'s.
 * A later tune makes the result void.
 */
export async function runAutoDiagnostic(t: TuneContext, withdraw?: () => void): Promise<void> {
  if (!t.src) return;
  const info = page.playerHandle?.codecInfo();
  // The stream was reached and decoded: a probe has nothing to add, and the
  // give-up toast stays (withdrawing it would leave a failure unreported).
  if (info?.videoCodec || info?.audioCodec) return;
  const now = Date.now();
  if (!autoDiagnosticDue(t.streamId, now)) return;
  lastDiagnosticAt.set(t.streamId, now);
  // A new tune raises the token at once, before it replaces `page.tune` (and it
  // clears the panel first): a verdict landing in between belongs to the channel left.
  const token = page.tuneToken;
  const changed = () => page.tune !== t || page.tuneSeq !== t.seq || page.tuneToken !== token;
  try {
    logger.info(`${TAG} auto-diagnostic starting for`, t.streamId);
    const mod = await loadOptionalModule<StreamDiagnostic>("stream-diagnostic");
    if (!mod) return;
    const report = await mod.diagnoseStream(t.src);
    if (changed()) {
      logger.info(`${TAG} auto-diagnostic dropped (stream changed)`, { streamId: t.streamId });
      return;
    }
    const v = mod.summarizeReport(report);
    logger.info(`${TAG} auto-diagnostic verdict:`, v.verdict, v.reason);
    if (!v.reason) return;
    const panel = panelSeq === t.seq ? document.querySelector("[data-playback-failure]") : null;
    if (panel) {
      const text = diagnosticPanelReason(panelKind, v);
      const reason = panel.querySelector<HTMLElement>("[data-failure-reason]");
      if (text && reason) {
        reason.textContent = text;
        reason.dataset.diagnosticVerdict = v.verdict;
      }
      return;
    }
    withdraw?.();
    toastError(translate("stream.error.cantPlay", { channel: channelLabel(t.streamId, t.name) }), {
      description: redact(v.reason),
      duration: LADDER.diagnosticToastMs,
    });
  } catch (e) {
    logger.warn(`${TAG} auto-diagnostic failed:`, e);
  }
}

export function reasonText(kind: string, codec: string | null, detail: string | null): string {
  switch (kind) {
    case "hevc":
      return codec ? translate("stream.failure.hevcConfirmed") : translate("stream.error.hevcHint");
    case "codec":
      return translate("stream.failure.codecUnsupported", { codec: codec || detail || "?" });
    case "audio":
      return translate("stream.failure.audioUnsupported", { codec: audioCodecLabel(codec) });
    case "parse":
      return translate("stream.failure.parseFailed");
    case "connection-limit":
      return translate("stream.failure.connectionLimit");
    default:
      return translate("stream.error.checkConnection");
  }
}

export function showFailurePanel(t: TuneContext, opts: { decodeFailure?: boolean }): void {
  if (panelSeq === t.seq && document.querySelector("[data-playback-failure]")) return;
  clearFailurePanel();
  liveStats().endSession("giveup");
  logger.warn(`${TAG} playback failure panel shown`, { streamId: t.streamId, decodeFailure: !!opts.decodeFailure });
  const wrap = el("player-wrap");
  if (!wrap) return;
  const v = verdictFor(t, !!opts.decodeFailure);
  const info = page.playerHandle?.codecInfo();
  logger.info(`${TAG} start failure classified:`, v.kind, { videoCodec: info?.videoCodec ?? null, errorDetail: info?.errorDetail ?? null });
  panelSeq = t.seq;
  panelKind = v.kind === "hevc" && !v.codec ? "hevc-likely" : v.kind;

  const panel = document.createElement("div");
  panel.className = "failure-panel";
  panel.setAttribute("data-playback-failure", "");
  panel.setAttribute("role", "alert");
  const icon = document.createElement("span");
  icon.className = "failure-panel__icon";
  icon.innerHTML = ICON_ALERT;
  const title = document.createElement("h3");
  title.className = "failure-panel__title";
  title.textContent = translate("stream.error.cantPlayTitle");
  const name = document.createElement("p");
  name.className = "failure-panel__name";
  name.textContent = channelLabel(t.streamId, t.name);
  const reason = document.createElement("p");
  reason.className = "failure-panel__reason";
  reason.setAttribute("data-failure-reason", "");
  reason.textContent = reasonText(v.kind, v.codec, info?.errorDetail ?? null);
  const row = document.createElement("div");
  row.className = "failure-panel__actions";
  const retry = document.createElement("button");
  retry.type = "button";
  retry.className = "btn btn-primary";
  retry.dataset.action = "retry";
  retry.textContent = translate("common.retry");
  retry.addEventListener("click", () => {
    clearFailurePanel();
    if (continueCatchup({ automatic: false })) return;
    void retune(t.streamId, t.name, "user");
  });
  let hevc: HTMLButtonElement | null = null;
  if (v.kind === "hevc" && hevcExtensionRelevant()) {
    const button = document.createElement("button");
    button.type = "button";
    button.dataset.action = "enable-hevc";
    button.textContent = translate("hevc.enable");
    button.addEventListener("click", () => {
      button.disabled = true;
      void checkHevcPlayback().then((ok) => {
        button.disabled = false;
        if (!ok) return;
        clearFailurePanel();
        void retune(t.streamId, t.name, "user");
      });
    });
    hevc = button;
  }
  let fix: HTMLButtonElement | null = null;
  if (v.kind === "audio" && audioFixUsable(t)) {
    fix = document.createElement("button");
    fix.type = "button";
    fix.dataset.action = "fix-audio";
    fix.textContent = translate("stream.audioFix.action");
    fix.addEventListener("click", () => {
      clearFailurePanel();
      requestAudioFix(t);
    });
  }
  const external = externalPlayersSupported ? externalButton(t) : null;
  // One filled button: the HEVC check, else the audio fix, else the external player for a stream this player cannot decode, else Retry.
  const primary = hevc ?? fix ?? (external && !external.hidden && ["hevc", "codec", "audio"].includes(v.kind) ? external : retry);
  const buttons = [hevc, fix, external, retry].filter((b): b is HTMLButtonElement => !!b);
  for (const b of buttons) b.className = b === primary ? "btn btn-primary" : "btn";
  row.append(primary, ...buttons.filter((b) => b !== primary));
  panel.append(icon, title, name, reason, row);
  wrap.appendChild(panel);
  primary.focus({ preventScroll: true });
}

/** The panel's "Open in …" button (hidden while no external player is set up); its binding ends with the panel. */
function externalButton(t: TuneContext): HTMLButtonElement {
  const button = document.createElement("button");
  button.type = "button";
  button.dataset.action = "external";
  button.hidden = true;
  const bound = bindExternalPlayerButton(button, {
    // Nothing that could be read as a player option, or is no absolute URL, goes to mpv or VLC.
    getSrc: () => (isExternalSafeUrl(t.src) ? t.src : ""),
    getHeaders: () => {
      const h = page.streamHeaders.get(t.streamId);
      const c = channelById(t.streamId);
      return { userAgent: h?.userAgent || c?.userAgent || getUserAgent() || null, referer: h?.referer || c?.referer || null };
    },
    getTitle: () => t.name || null,
    beforeLaunch: () => clearFailurePanel(),
    releaseLocal: () => void releaseLocal(),
    restoreLocal: () => void retune(t.streamId, t.name, "user"),
    afterLaunch: (kind) => {
      page.handedOff = true;
      page.handOffKind = kind;
    },
  });
  externalButtonDispose = bound.dispose;
  return button;
}

export function clearFailurePanel(): void {
  for (const p of document.querySelectorAll("[data-playback-failure]")) p.remove();
  externalButtonDispose?.();
  externalButtonDispose = null;
  panelSeq = -1;
  panelKind = "unknown";
}

let overlayTimer: ReturnType<typeof setTimeout> | null = null;
export function showTuningOverlay(logo: string | null, durationMs: number): void {
  const wrap = el("player-wrap");
  if (!wrap) return;
  for (const o of wrap.querySelectorAll("[data-tuning-overlay]")) o.remove();
  const o = document.createElement("div");
  o.setAttribute("data-tuning-overlay", "");
  o.className = "tuning-overlay";
  const plate = document.createElement("div");
  plate.className = "tuning-overlay__plate";
  plate.style.setProperty("view-transition-name", "tuning-logo");
  if (logo) {
    const img = document.createElement("img");
    img.referrerPolicy = "no-referrer";
    img.decoding = "async";
    img.alt = "";
    img.src = logo;
    plate.appendChild(img);
  }
  o.appendChild(plate);
  wrap.appendChild(o);
  if (overlayTimer) clearTimeout(overlayTimer);
  overlayTimer = setTimeout(hideTuningOverlay, durationMs);
}

export function hideTuningOverlay(): void {
  if (overlayTimer) clearTimeout(overlayTimer);
  overlayTimer = null;
  for (const o of document.querySelectorAll<HTMLElement>("[data-tuning-overlay]")) {
    if (o.classList.contains("tuning-overlay--leaving")) continue;
    o.classList.add("tuning-overlay--leaving");
    setTimeout(() => o.remove(), LADDER.overlayLeaveMs);
  }
}

let chipShownAt = 0;
let chipHideTimer: ReturnType<typeof setTimeout> | null = null;
export function showBufferingChip(): void {
  const wrap = el("player-wrap");
  if (!wrap || wrap.querySelector("[data-timeshift-chip]:not([hidden])")) return;
  if (chipHideTimer) clearTimeout(chipHideTimer);
  chipHideTimer = null;
  if (wrap.querySelector("[data-buffering-chip]")) return;
  const chip = document.createElement("div");
  chip.setAttribute("data-buffering-chip", "");
  chip.className = "buffering-chip";
  chip.setAttribute("role", "status");
  chip.setAttribute("aria-live", "polite");
  chip.textContent = translate("stream.buffering");
  wrap.appendChild(chip);
  chipShownAt = Date.now();
}

export function hideBufferingChip(): void {
  const chip = document.querySelector("[data-buffering-chip]");
  if (!chip) return;
  const left = LADDER.chipMinMs - (Date.now() - chipShownAt);
  if (left <= 0) {
    chip.remove();
    return;
  }
  if (chipHideTimer) clearTimeout(chipHideTimer);
  chipHideTimer = setTimeout(() => {
    chipHideTimer = null;
    document.querySelector("[data-buffering-chip]")?.remove();
  }, left);
}
