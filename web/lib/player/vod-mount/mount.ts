// mountVodPlayback: plays a film or episode in the detail page's embedded
// player. It plans the container, routes Matroska and WebM through the
// loopback proxy, wires audio switching, the stall watchdog, resume, progress
// and the end of the title, and turns a failed start into one precise toast.
import { deviceSupportsHevc, classifyPlaybackFailure, nameSuggestsHevc } from "../../platform/codec-hints";
import { logger } from "../../platform/log";
import { motionAllowed } from "../../platform/motion";
import { loadOptionalModule } from "../../platform/optional-modules";
import { playWithRetry } from "../player-runtime/mount";
import { isDesktopBuild } from "../player-runtime/proxy-bridge";
import type { PlaybackSource, PlayerHandle } from "../player-runtime/types";
import { isWindowsUserAgent } from "../player-runtime/env";
import { mimeTypeForUrl } from "../../provider/stream-urls";
import { toastError } from "../../kit/toast";
import { vodAudioRemuxAvailable } from "../vod-audio-proxy";
import { createVodAudioSwitcher, type VodAudioSwitcher } from "./audio-switcher";
import {
  containerOfPath,
  containerOfUrl,
  isRemuxPinned,
  pinRemux,
  planLocalVodContainer,
  planVodContainer,
  probeAlternativeContainer,
  probeSourceHealth,
  withExtension,
  type ContainerPlan,
  type PlanInputs,
} from "./container-plan";
import { discoverVodAudioTracks, proxyLocalVodFile, proxyRemoteVodSource, type PreparedSource, type VodProxySession } from "./proxy-session";
import type { VodErrorToasts } from "./extras";

export interface VodMountContext {
  logTag: string;
  prematureEndedLogTag: string;
  contentId: string | number;
  remuxContentKind: "movie" | "episode";
  playlistId: string | null;
  playSrc: string;
  mimeFallbackSrc: string;
  localDownloadPath: string | null;
  savedProgress: { position?: number; duration?: number; completed?: boolean } | null;
  resumePos: number;
  nameHintSource: string;
  posterEl: HTMLElement | null;
  playerWrap: HTMLElement | null;
  videoElementId: string;
  backend: string;
  isAutomaticRetry: boolean;
  toasts: VodErrorToasts;
  ensureEmbeddedPlayer(backend: string): Promise<PlayerHandle | null>;
  setupPlayerUi(handle: PlayerHandle): void;
  applyVideoScale(): void;
  isStale(): boolean;
  retirePreviousPlaybackAndRetryRemux(): void;
  recordGiveUp(kind: string): void;
  endGiveUpSession(): void;
  beginInsightsSession(isAutomaticRetry: boolean): void;
  recordPlaybackEndedSession(): void;
  getKnownDurationSecondsForSwitcher(): number;
  getKnownDurationSecondsForEnded(): number | null;
  getAudioSwitcher(): VodAudioSwitcher | null;
  setAudioSwitcher(s: VodAudioSwitcher | null): void;
  clearAudioSwitcherIfOwn(s: VodAudioSwitcher): void;
  setActiveMkvSession(s: VodProxySession | null): void;
  clearActiveMkvSessionIfMatches(s: VodProxySession): void;
  setAudioDiscoveryController(c: AbortController): void;
  replaceStallWatchdog(stop: (() => void) | null): void;
  setQualityChipDetach(fn: (() => void) | null): void;
  bindProgressListenersOnce(install: () => void): void;
  hasActiveContent(): boolean;
  writeProgress(position: number, duration: number): void;
  markContentCompleted(duration: number): void;
  onMounted(): void;
}

// ---- stall watchdog ----

export interface StallWatchdogOptions {
  stallTimeoutMs?: number;
  checkIntervalMs?: number;
  maxAttempts?: number;
  progressResetMs?: number;
  isSuspended?: () => boolean;
  onStall(attempt: number): void;
}

export type StallWatchdogStop = (() => void) & { resetStallClock: () => void };

export function createStallWatchdog(el: HTMLMediaElement, options: StallWatchdogOptions): StallWatchdogStop {
  const stallTimeoutMs = options.stallTimeoutMs ?? 12000;
  const checkIntervalMs = options.checkIntervalMs ?? 3000;
  const maxAttempts = options.maxAttempts ?? 3;
  const progressResetMs = options.progressResetMs ?? 30000;
  let stalled = 0;
  let progress = 0;
  let attempts = 0;
  let lastTime = el.currentTime;
  let lastPosition = el.currentTime;
  let lastBufferedEnd = bufferedEnd();
  let timer: ReturnType<typeof setInterval> | null = null;

  function bufferedEnd(): number {
    const t = el.currentTime;
    const b = el.buffered;
    for (let i = 0; i < (b?.length ?? 0); i++) if (t >= b.start(i) && t <= b.end(i)) return b.end(i);
    return t;
  }
  const clear = () => void (stalled = 0);
  const onTimeUpdate = () => {
    if (el.currentTime > lastTime) stalled = 0;
    lastTime = el.currentTime;
  };
  el.addEventListener("playing", clear);
  el.addEventListener("seeked", clear);
  el.addEventListener("timeupdate", onTimeUpdate);

  const note = () => {
    lastPosition = el.currentTime;
    lastBufferedEnd = bufferedEnd();
  };

  const check = () => {
    if (el.paused || el.ended || el.seeking || options.isSuspended?.()) {
      stalled = 0;
      progress = 0;
      note();
      return;
    }
    const position = el.currentTime;
    const end = bufferedEnd();
    const grew = position > lastPosition || end > lastBufferedEnd;
    lastPosition = position;
    lastBufferedEnd = end;
    if (grew) {
      stalled = 0;
      progress += checkIntervalMs;
      if (progress >= progressResetMs) {
        attempts = 0;
        progress = 0;
      }
      return;
    }
    progress = 0;
    if (el.readyState < 3 || position >= end) stalled += checkIntervalMs;
    if (stalled < stallTimeoutMs) return;
    stalled = 0;
    attempts++;
    if (attempts <= maxAttempts) {
      try {
        options.onStall(attempts);
      } catch (e) {
        logger.warn("[xt:stall-watchdog] stall handler failed:", e);
      }
      return;
    }
    logger.warn("[xt:stall-watchdog] giving up after repeated stalls", maxAttempts);
    stop();
  };
  timer = setInterval(check, checkIntervalMs);

  const stop = (() => {
    if (timer !== null) clearInterval(timer);
    timer = null;
    el.removeEventListener("playing", clear);
    el.removeEventListener("seeked", clear);
    el.removeEventListener("timeupdate", onTimeUpdate);
  }) as StallWatchdogStop;
  stop.resetStallClock = () => {
    stalled = 0;
    note();
  };
  return stop;
}

// ---- the mount ----

const UPSTREAM_HTTP = /(?:HTTP error |Server returned )[45]\d\d/;
const PROGRESS_SPACING_MS = 5000;
const ENDED_SHARE = 0.97;
const RESUME_SHARE = 0.95;

const finite = (v: unknown): number => {
  const n = Number(v);
  return Number.isFinite(n) && n > 0 ? n : 0;
};

function show(el: HTMLElement | null, visible: boolean) {
  if (!el) return;
  el.hidden = !visible;
}

/** Plays one title in the page's embedded player; reports nothing back. */
/** Seeks to the saved position once the metadata is in, unless the title was nearly finished. */
function resumeOnMetadata(ctx: VodMountContext, h: PlayerHandle): void {
  h.one("loadedmetadata", () => {
    if (ctx.isStale()) return;
    const duration = finite(h.duration()) || finite(ctx.savedProgress?.duration);
    if (duration === 0 || ctx.resumePos / duration < RESUME_SHARE) {
      try {
        h.currentTime(ctx.resumePos);
      } catch {
        // A refused seek starts from the beginning.
      }
    }
  });
}

/** The stall watchdog of a mount: a remux session is restarted, a direct source attached again at its position. */
function installStallWatchdog(
  ctx: VodMountContext,
  h: PlayerHandle,
  el: HTMLMediaElement,
  own: VodAudioSwitcher | null,
  isRemux: boolean,
  directSource: () => PlaybackSource,
  tagged: (text: string) => string,
): void {
  if (isRemux) {
    const stop = createStallWatchdog(el, {
      isSuspended: () => own?.isRecovering() === true,
      onStall: (attempt) => {
        logger.info(tagged("remux mount stalled - restarting the remux session to recover"), attempt);
        own?.recoverRemuxStall();
        stop.resetStallClock();
      },
    });
    ctx.replaceStallWatchdog(stop);
  } else {
    ctx.replaceStallWatchdog(
      createStallWatchdog(el, {
        onStall: (attempt) => {
          logger.info(tagged("embedded player stalled - re-attaching src to recover"), attempt);
          const at = el.currentTime;
          h.src(directSource());
          h.one("loadedmetadata", () => {
            try {
              h.currentTime(at);
            } catch {
              // Stays at the start.
            }
            h.play()?.catch?.(() => {});
          });
        },
      }),
    );
  }
}

/** Progress writes every few seconds while playing, and the end of the title (a premature end of a recovering remux is not one). */
function bindProgressListeners(ctx: VodMountContext, h: PlayerHandle): void {
  let lastWrite = -Infinity;
  h.on("timeupdate", () => {
    if (!ctx.hasActiveContent()) return;
    const now = Date.now();
    if (now - lastWrite < PROGRESS_SPACING_MS) return;
    const position = finite(h.currentTime());
    if (position < 1) return;
    ctx.writeProgress(position, finite(h.duration()));
    lastWrite = now;
  });
  h.on("ended", () => {
    const current = ctx.getAudioSwitcher();
    const known = ctx.getKnownDurationSecondsForEnded();
    const position = finite(h.currentTime());
    const premature = current?.isRecovering() === true || (typeof known === "number" && Number.isFinite(known) && known > 0 && position < known * ENDED_SHARE);
    if (premature) {
      logger.info(`${ctx.prematureEndedLogTag} ignoring a premature ended event short of the known duration`);
      current?.recoverRemuxStall();
      return;
    }
    ctx.recordPlaybackEndedSession();
    if (ctx.hasActiveContent()) ctx.markContentCompleted(finite(h.duration()));
  });
}

export async function mountVodPlayback(ctx: VodMountContext): Promise<void> {
  const started = performance.now();
  const tagged = (text: string) => `${ctx.logTag} ${text}`;
  const remuxAvailable = await vodAudioRemuxAvailable();
  const contentKey = `${ctx.remuxContentKind}:${ctx.contentId}`;
  const pinned = !!ctx.playlistId && isRemuxPinned(ctx.playlistId, contentKey);
  const inputs: PlanInputs = { desktop: isDesktopBuild(), windows: isWindowsUserAgent, remuxAvailable, pinned };
  let playSrc = ctx.playSrc;
  let mimeSrc = ctx.mimeFallbackSrc;
  let resolved: "mkv" | "mp4" | null = null;
  const local = ctx.localDownloadPath;
  let plan: ContainerPlan = local ? planLocalVodContainer(local, inputs) : planVodContainer(playSrc, inputs);

  if (plan.mode === "unsupported" && plan.container === "avi" && !local) {
    const alt = await probeAlternativeContainer(playSrc);
    if (ctx.isStale()) return;
    if (alt) {
      logger.info(tagged("avi source has a playable alternative container"), alt.container);
      playSrc = alt.url;
      mimeSrc = alt.url;
      resolved = alt.container;
      plan = planVodContainer(withExtension(alt.url, alt.container) ?? alt.url, inputs);
    }
  }
  const urlContainer = (): string | null => containerOfUrl(playSrc);
  const fileContainer = local ? containerOfPath(local) : null;
  logger.info("[xt:vod-mount] plan decided", {
    mode: plan.mode,
    container: plan.mode === "unsupported" ? plan.container : (fileContainer ?? resolved ?? urlContainer()),
    ...inputs,
    localDownload: !!local,
  });
  if (plan.mode === "unsupported") {
    ctx.toasts.showContainerUnsupportedToast(plan.container);
    return;
  }
  const isRemux = plan.mode === "remux";

  const restorePoster = () => {
    show(ctx.posterEl, true);
    show(ctx.playerWrap, false);
  };
  show(ctx.posterEl, false);
  show(ctx.playerWrap, true);
  document.getElementById(ctx.videoElementId)?.removeAttribute("hidden");
  // A play started further down the page (an episode row, the up-next card) brings the player into view.
  ctx.playerWrap?.scrollIntoView?.({ block: "nearest", behavior: motionAllowed() ? "smooth" : "auto" });

  let handle: PlayerHandle | null;
  try {
    handle = await ctx.ensureEmbeddedPlayer(ctx.backend);
  } catch (e) {
    logger.error(tagged("failed to mount player:"), e);
    toastError("Couldn't start playback.");
    restorePoster();
    return;
  }
  if (!handle || ctx.isStale()) return;
  const h = handle;
  ctx.setupPlayerUi(h);
  const directMime = resolved === "mkv" ? "video/x-matroska" : resolved === "mp4" ? "video/mp4" : mimeTypeForUrl(mimeSrc);

  let prepared = false;
  let errorCame = false;
  let switcher: VodAudioSwitcher | null = null;
  let mkvSession: VodProxySession | null = null;
  let handledError = false;

  const dropSwitcher = () => {
    const s = switcher;
    switcher = null;
    if (!s) return;
    s.dispose();
    ctx.clearAudioSwitcherIfOwn(s);
  };
  const dropSession = () => {
    const s = mkvSession;
    mkvSession = null;
    if (!s) return;
    s.stop();
    ctx.clearActiveMkvSessionIfMatches(s);
  };

  // One verdict per mount: a switcher that gives up is followed by the engine's own error signal.
  let failureHandled = false;
  const handleRemuxFailure = (detail: string) => {
    if (failureHandled) return;
    failureHandled = true;
    dropSwitcher();
    dropSession();
    restorePoster();
    const upstream = UPSTREAM_HTTP.test(detail);
    const codec = h.codecInfo();
    const verdict = classifyPlaybackFailure({
      videoCodec: codec.videoCodec,
      audioCodec: codec.audioCodec,
      errorDetail: detail,
      nameHint: nameSuggestsHevc(ctx.nameHintSource),
      deviceHevc: deviceSupportsHevc(),
    });
    const path = upstream ? "upstream-http" : verdict.kind === "hevc" ? "hevc" : verdict.kind === "audio" && verdict.codec ? "audio" : "container";
    logger.info("[xt:vod-mount] start-failure verdict", { kind: verdict.kind, codec: verdict.codec, toast: path, contentKey });
    ctx.recordGiveUp(verdict.kind || path);
    ctx.endGiveUpSession();
    if (path === "upstream-http") ctx.toasts.showSourceUnavailableToast();
    else if (path === "hevc") ctx.toasts.showHevcUnsupportedToast();
    else if (path === "audio") ctx.toasts.showAudioUnsupportedToast(verdict.codec ?? "");
    else ctx.toasts.showContainerUnsupportedToast(resolved ?? urlContainer() ?? "mkv");
  };

  const onPlayerError = async () => {
    if (handledError) return;
    handledError = true;
    if (ctx.isStale()) return;
    const err = (h.error() ?? {}) as { code?: number; message?: string };
    logger.error(tagged("player error"), err.code, err.message);
    if (isRemux) {
      handleRemuxFailure(err.message || "");
      return;
    }
    if (inputs.desktop && err.code === 4) {
      const container = fileContainer ?? resolved ?? urlContainer();
      if (container === "mkv" && remuxAvailable && ctx.playlistId) {
        pinRemux(ctx.playlistId, contentKey);
        logger.warn(tagged("WebView could not demux this MKV directly - remuxing with ffmpeg instead"), contentKey, container);
        ctx.retirePreviousPlaybackAndRetryRemux();
        return;
      }
      restorePoster();
      if (container === "mkv" || container === "avi") {
        ctx.toasts.showContainerUnsupportedToast(container);
        return;
      }
      const verdict = await probeSourceHealth(playSrc);
      logger.info("[xt:vod-mount] source health probe verdict", verdict, contentKey);
      if (verdict === "media") ctx.toasts.showFormatUnsupportedToast();
      else ctx.toasts.showSourceUnavailableToast();
      return;
    }
    if (err.code === 3) handleRemuxFailure(err.message || "");
  };

  h.one("error", () => {
    if (prepared) void onPlayerError();
    else errorCame = true;
  });
  h.one("loadedmetadata", () => {
    if (!ctx.isStale()) logger.info("[xt:vod-mount] first loadedmetadata", Math.round(performance.now() - started));
  });
  if (ctx.resumePos > 0 && !isRemux) resumeOnMetadata(ctx, h);

  let source: PreparedSource;
  if (isRemux && local) {
    const opened = await proxyLocalVodFile(local);
    if (ctx.isStale()) {
      opened?.mkvSession?.stop();
      return;
    }
    if (!opened) {
      logger.warn(tagged("local vod proxy failed to register, cannot remux this download"), contentKey, fileContainer);
      restorePoster();
      ctx.toasts.showContainerUnsupportedToast("mkv");
      return;
    }
    source = opened;
  } else {
    source = await proxyRemoteVodSource(playSrc);
    if (ctx.isStale()) {
      source.mkvSession?.stop();
      return;
    }
  }
  mkvSession = source.mkvSession;

  const discovery = new AbortController();
  ctx.setAudioDiscoveryController(discovery);
  const switcherOptions = {
    handle: h,
    originalSrc: source.playbackUrl,
    originalMime: directMime,
    originalSubtitles: { sourceUrl: playSrc, mkvSession },
    sourceUrl: playSrc,
    remuxInputUrl: mkvSession ? source.playbackUrl : null,
    getKnownDurationSeconds: () => finite(ctx.getKnownDurationSecondsForSwitcher()) || finite(ctx.savedProgress?.duration) || finite(h.duration()),
    initialStartSeconds: ctx.resumePos,
    onRemuxUnrecoverable: (reason: string) => {
      logger.warn(tagged("remux playback unavailable for this source:"), reason);
      handleRemuxFailure(reason);
    },
  };
  if (isRemux) {
    switcher = createVodAudioSwitcher({ ...switcherOptions, tracks: [], mountRemuxImmediately: true });
    ctx.setAudioSwitcher(switcher);
    // The player's audio menu lists the film's tracks once discovery gives them.
    h.setAudioSource(switcher.source);
  }

  prepared = true;
  if (errorCame || ctx.isStale()) {
    if (errorCame) await onPlayerError();
    dropSwitcher();
    dropSession();
    return;
  }
  ctx.setActiveMkvSession(mkvSession);
  ctx.beginInsightsSession(ctx.isAutomaticRetry);

  const directSource = (): PlaybackSource => ({
    src: source.playbackUrl,
    type: directMime,
    isLive: false,
    subtitles: { sourceUrl: playSrc, mkvSession },
    audio: null,
  });
  if (!isRemux) h.src(directSource());

  const el = h.getMediaElement();
  if (el) installStallWatchdog(ctx, h, el, switcher, isRemux, directSource, tagged);

  if (ctx.playerWrap) {
    const badge = await loadOptionalModule<{ attachQualityChip(wrap: HTMLElement, handle: PlayerHandle): () => void }>("quality-badge");
    if (badge && !ctx.isStale()) ctx.setQualityChipDetach(badge.attachQualityChip(ctx.playerWrap, h));
  }
  ctx.applyVideoScale();

  ctx.bindProgressListenersOnce(() => bindProgressListeners(ctx, h));

  if (!isRemux) {
    playWithRetry(h, {
      isStale: () => ctx.isStale(),
      onReject: (e) => logger.info(tagged("play() rejected - re-arming on canplay"), (e as Error)?.name || (e as Error)?.message || e),
      onRetryReject: (e) => logger.warn(tagged("retry play() rejected:"), e),
    });
  }

  if (remuxAvailable) {
    void discoverVodAudioTracks(mkvSession, playSrc, discovery.signal).then((tracks) => {
      if (ctx.isStale() || discovery.signal.aborted) return;
      if (isRemux) {
        if (tracks.length) switcher?.setTracks(tracks);
        return;
      }
      if (tracks.length < 2) return;
      switcher = createVodAudioSwitcher({ ...switcherOptions, tracks, mountRemuxImmediately: false });
      ctx.setAudioSwitcher(switcher);
      h.setAudioSource(switcher.source);
    });
  }
  ctx.onMounted();
}
