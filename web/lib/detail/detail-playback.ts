// Playback of a detail page: one play operation that routes a film or an
// episode to an external player or the embedded player (through
// mountVodPlayback), the resume rule, progress and completion records, the
// player buttons, the trailer panel, and the teardown on reload and page exit.
// Each detail page holds one instance wired to its own elements and values.

import { DEFAULT_PLAYER_BACKEND, getPlayerBackend, getVideoScale, setVideoScale } from "../platform/app-settings";
import { getLocalDownloadPath, getLocalPlaybackSrc } from "../data/downloads";
import { clearRichPresence } from "../platform/discord-rpc";
import { bindExternalPlayerButton, reportExternalLaunchFallback } from "../player/external-player-button";
import { translate } from "../platform/i18n";
import { logger } from "../platform/log";
import { clearHeroBackdrop } from "../data/morph-detail";
import { createExternalLauncher, type PlayerHandle } from "../player/player-runtime";
import { mountPlayer } from "../player/player-runtime/mount";
import {
  clearAllVideoScaleOverrides,
  getProgress,
  getVideoScaleOverride,
  markCompleted,
  setProgress,
  setVideoScaleOverride,
  type Id,
  type ProgressRecord,
} from "../data/preferences";
import {
  bindFullscreenPlayerKeys,
  createPlayerStats,
  openVideoScaleDialog,
  togglePictureInPicture,
  videoScaleLabelKey,
  type PlayerStats,
} from "../player/quality-badge";
import { showToast } from "../kit/toast";
import { createVideoScaler } from "../platform/video-scale";
import {
  bindPlayOnTvButton,
  createSubtitleDelayControl,
  createTrailerPlayer,
  createVodErrorToasts,
  mountVodPlayback,
  type VodAudioSwitcher,
  type VodProxySession,
} from "../player/vod-mount";
import type { SubtitleDelayControl, TrailerPlayer } from "../player/vod-mount/extras";
import type { StreamUrlBuilder } from "../data/xtream-api";

export const RESUME_MIN_SECONDS = 30;
export const RESUME_MAX_FRACTION = 0.95;

/** A saved record counts for resuming when it is not completed and lies past 30 seconds. */
export function isResumable(rec: ProgressRecord | null | undefined): rec is ProgressRecord {
  return !!rec && !rec.completed && Number(rec.position) > RESUME_MIN_SECONDS;
}

/** The position a local play starts at: the saved one when resumable and below 95 % (or no duration), else 0. */
export function resumePosition(rec: ProgressRecord | null | undefined): number {
  if (!isResumable(rec)) return 0;
  const duration = Number(rec.duration) || 0;
  return duration === 0 || rec.position / duration < RESUME_MAX_FRACTION ? rec.position : 0;
}

/** Whole seconds as h:mm:ss from one hour up, else m:ss. */
export function formatResumeTime(seconds: number): string {
  const s = Math.max(0, Math.floor(seconds));
  const h = Math.floor(s / 3600);
  const m = Math.floor((s % 3600) / 60);
  const ss = String(s % 60).padStart(2, "0");
  return h > 0 ? `${h}:${String(m).padStart(2, "0")}:${ss}` : `${m}:${ss}`;
}

/** The asset address and file path of a finished download of exactly this address. */
async function localCopyOf(src: string): Promise<{ asset: string | null; path: string | null }> {
  try {
    const asset = (await getLocalPlaybackSrc(src)) || null;
    const path = asset ? (await getLocalDownloadPath(src)) || null : null;
    return { asset, path };
  } catch (e) {
    logger.warn("[xt:detail] local copy lookup failed:", e);
    return { asset: null, path: null };
  }
}

export interface DetailPlaybackIds {
  poster: string;
  wrap: string;
  video: string;
  pip: string;
  scale: string;
  stats: string;
  health: string;
  subtitleDelayButton: string;
  subtitleDelayDialog: string;
  openExternal: string;
  playOnTv: string;
  trailer: string;
  trailerWrap: string;
  trailerFrame: string;
  trailerClose: string;
  trailerExternal: string;
}

export interface DetailPlaybackConfig {
  ids: DetailPlaybackIds;
  logTag: string;
  prematureEndedLogTag: string;
  progressKind: "vod" | "episode";
  remuxContentKind: "movie" | "episode";
  scaleKind: "vod" | "series";
  statsKind: "vod" | "series";
  playlistId(): string | null;
  /** The id of the content being (or about to be) played; null without content. */
  contentId(): Id | null;
  progressMeta(): Record<string, unknown>;
  scaleItemId(): Id | null;
  sessionLabel(): string;
  nameHint(): string;
  title(): string;
  logo(): string | null;
  knownDurationSeconds(): number;
  /** The source address for external players and the play-on-TV button. */
  altSrc(): string | null;
  altSrcBuilder(): StreamUrlBuilder | null;
  castContext(): { vodContext?: unknown; seriesContext?: unknown } | null;
  trailerUrl(): string;
  trailerTitle(): string;
  /** Plays the current content again (external launch failed, automatic remux retry …). */
  replay(options: PlayOptions): void;
  /** Recent entry of the play. */
  pushRecent(): void;
  onCompleted?(): void;
}

export interface PlayOptions {
  forceLocal?: boolean;
  isAutomaticRetry?: boolean;
}

export interface PlayRoute {
  /** Resolves the source address (waits included); "" or null ends the play. */
  resolveSource(isStale: () => boolean): Promise<string | null>;
  /** What a play sends to the TV while a cast session is active. */
  cast: {
    source(): Promise<string | null>;
    title: string;
    logo: string | null;
    resumeSeconds: number;
    durationSeconds: number;
    contentHref: string;
    context: { vodContext?: unknown; seriesContext?: unknown } | null;
  };
  /** The page's own marks once the source is known (now-playing row, current episode). */
  onRouted?(): void;
}

export interface DetailPlayback {
  play(route: PlayRoute, options?: PlayOptions): Promise<void>;
  retirePlaybackHelpers(): void;
  teardownForReload(): Promise<void>;
  refreshAltButtons(): void;
  setTrailerVisible(): void;
  handle(): PlayerHandle | null;
  pause(): void;
  isStale(gen: number): boolean;
}

const $ = <T extends HTMLElement = HTMLElement>(id: string) => document.getElementById(id) as T | null;
const quiet = (fn: () => unknown) => {
  try {
    const r = fn();
    if (r && typeof (r as Promise<unknown>).catch === "function") (r as Promise<unknown>).catch(() => {});
  } catch {
    // Failures while pausing, resetting or disposing the player are ignored.
  }
};

export function createDetailPlayback(c: DetailPlaybackConfig): DetailPlayback {
  let handle: PlayerHandle | null = null;
  let fullscreenKeysCleanup: (() => void) | null = null;
  let audioSwitcher: VodAudioSwitcher | null = null;
  let audioDiscovery: AbortController | null = null;
  let mkvSession: VodProxySession | null = null;
  let stallDetach: (() => void) | null = null;
  let qualityDetach: (() => void) | null = null;
  let progressBound = false;
  let stats: PlayerStats | null = null;
  let generation = 0;
  let subtitleDelay: SubtitleDelayControl | null = null;
  const bound = new Set<string>();
  const scaler = createVideoScaler(() => {
    try {
      return handle?.el() ?? null;
    } catch {
      return null;
    }
  });

  const stopLocal = () => {
    quiet(() => handle?.pause());
    quiet(() => handle?.reset());
    retirePlaybackHelpers();
  };
  const pause = () => quiet(() => handle?.pause());

  function retirePlaybackHelpers(): void {
    quiet(() => audioSwitcher?.dispose());
    audioSwitcher = null;
    quiet(() => audioDiscovery?.abort());
    audioDiscovery = null;
    quiet(() => mkvSession?.stop());
    mkvSession = null;
    quiet(() => stallDetach?.());
    stallDetach = null;
    quiet(() => qualityDetach?.());
    qualityDetach = null;
  }

  const resumeSeconds = () => {
    const pid = c.playlistId();
    const id = c.contentId();
    if (!pid || id === null) return 0;
    const rec = getProgress(pid, c.progressKind, id);
    return isResumable(rec) ? rec.position : 0;
  };

  const external = bindExternalPlayerButton($(c.ids.openExternal), {
    getSrc: () => c.altSrc(),
    getResumeSeconds: resumeSeconds,
    getTitle: () => c.title(),
    beforeLaunch: pause,
    releaseLocal: stopLocal,
    restoreLocal: () => c.replay({}),
    afterLaunch: () => {},
  });
  const playOnTv = bindPlayOnTvButton($(c.ids.playOnTv), {
    getSrcBuilder: () => c.altSrcBuilder(),
    getSrc: () => c.altSrc(),
    getTitle: () => c.title(),
    getLogo: () => c.logo(),
    getResumeSeconds: resumeSeconds,
    getDurationSeconds: () => (c.knownDurationSeconds() > 0 ? c.knownDurationSeconds() : undefined),
    getCastContext: () => c.castContext(),
    beforeCast: pause,
  });
  const refreshAltButtons = () => {
    external.refresh();
    playOnTv.refresh();
  };
  const toasts = createVodErrorToasts(refreshAltButtons);

  const trailerWrap = $(c.ids.trailerWrap);
  const trailerFrame = $<HTMLIFrameElement>(c.ids.trailerFrame);
  const trailerButton = $(c.ids.trailer);
  const trailer: TrailerPlayer | null =
    trailerWrap && trailerFrame
      ? createTrailerPlayer({
          wrapEl: trailerWrap,
          frameEl: trailerFrame,
          closeBtn: $(c.ids.trailerClose),
          externalBtn: $(c.ids.trailerExternal),
          posterEl: $(c.ids.poster),
          playerWrap: $(c.ids.wrap),
          onOpen: pause,
          onStateChange: (open) => trailerButton?.setAttribute("aria-pressed", open ? "true" : "false"),
        })
      : null;
  trailerButton?.addEventListener("click", () => {
    const url = c.trailerUrl();
    if (!url || !trailer) return;
    if (trailer.isOpen()) trailer.close();
    else trailer.open(url, c.trailerTitle() || null);
  });
  const setTrailerVisible = () => {
    if (trailerButton) trailerButton.hidden = !c.trailerUrl();
  };

  const currentScale = (): string => {
    const pid = c.playlistId();
    const item = c.scaleItemId();
    const override = pid && item !== null ? getVideoScaleOverride(pid, c.scaleKind, item) : null;
    return override ?? getVideoScale();
  };
  const applyVideoScale = () => scaler.apply(currentScale());
  document.addEventListener("xt:video-scale-changed", () => {
    if (handle) applyVideoScale();
  });
  document.addEventListener("xt:channel-video-scale-changed", (e) => {
    const d = (e as CustomEvent).detail ?? {};
    if (!handle || d.playlistId !== c.playlistId() || d.kind !== c.scaleKind) return;
    if (d.itemId === undefined || d.itemId === null || String(d.itemId) === String(c.scaleItemId())) applyVideoScale();
  });

  const ensureStats = (): PlayerStats =>
    (stats ??= createPlayerStats({
      getContainer: () => $(c.ids.wrap),
      getHandle: () => handle,
      sessionKind: c.statsKind,
      backendLabel: () => getPlayerBackend(),
    }));

  const bindOnce = (id: string, fn: (el: HTMLElement) => void) => {
    const el = $(id);
    if (!el) return null;
    if (!bound.has(id)) {
      bound.add(id);
      fn(el);
    }
    return el;
  };

  function setupPlayerUi(h: PlayerHandle): void {
    const doc = document as Document & { pictureInPictureEnabled?: boolean };
    const pip = bindOnce(c.ids.pip, (el) => el.addEventListener("click", () => void togglePictureInPicture(handle)));
    if (pip) pip.hidden = !doc.pictureInPictureEnabled;
    const scale = bindOnce(c.ids.scale, (el) =>
      el.addEventListener("click", async () => {
        const choice = await openVideoScaleDialog({ currentMode: currentScale(), applyAllLabelKey: "stream.scale.applyAllDefault", onPreview: (m) => scaler.apply(m) });
        applyVideoScale();
        const pid = c.playlistId();
        if (!choice || !pid) return;
        if (choice.applyToAll) {
          clearAllVideoScaleOverrides(pid, c.scaleKind);
          setVideoScale(choice.mode);
          showToast({ title: translate("stream.scale.toastDefault", { mode: translate(videoScaleLabelKey(choice.mode)) }), duration: 2200 });
        } else {
          const item = c.scaleItemId();
          if (item !== null) setVideoScaleOverride(pid, c.scaleKind, item, choice.mode);
        }
        applyVideoScale();
      }),
    );
    if (scale) scale.hidden = false;
    const statsBtn = bindOnce(c.ids.stats, (el) =>
      el.addEventListener("click", () => {
        const visible = ensureStats().toggleOverlay();
        el.setAttribute("aria-pressed", visible ? "true" : "false");
      }),
    );
    if (statsBtn) statsBtn.hidden = false;
    const health = bindOnce(c.ids.health, (el) => el.addEventListener("click", () => void ensureStats().openHealthDialog()));
    if (health) health.hidden = false;
    if (!subtitleDelay) {
      subtitleDelay = createSubtitleDelayControl({
        dialogId: c.ids.subtitleDelayDialog,
        button: $(c.ids.subtitleDelayButton),
        nudge: (d) => handle?.subtitleDelay(d) ?? null,
        getMediaElement: () => handle?.getMediaElement() ?? null,
      });
      document.addEventListener("keydown", (e) => subtitleDelay?.handleKeydown(e));
    }
    subtitleDelay.setup();
    void h;
  }

  async function ensureEmbeddedPlayer(backend: string): Promise<PlayerHandle | null> {
    if (handle) return handle;
    const video = $<HTMLVideoElement>(c.ids.video);
    if (!video) return null;
    const r = await mountPlayer(video, backend, { liveui: false, fluid: true, preload: "auto", autoplay: false, aspectRatio: "16:9", pictureInPictureToggle: true });
    if (r.kind !== "embedded") return null;
    handle = r.handle;
    if (r.backend === "videojs") fullscreenKeysCleanup = bindFullscreenPlayerKeys(r.handle);
    return handle;
  }

  const writeProgress = (position: number, duration: number) => {
    const pid = c.playlistId();
    const id = c.contentId();
    if (!pid || id === null) return;
    setProgress(pid, c.progressKind, id, position, duration, c.progressMeta());
  };

  async function routeToCast(route: PlayRoute): Promise<boolean> {
    let cast: typeof import("../cast/tv-cast");
    let play: typeof import("../cast/tv-cast-play");
    try {
      [cast, play] = await Promise.all([import("../cast/tv-cast"), import("../cast/tv-cast-play")]);
    } catch (e) {
      logger.warn(`${c.logTag} cast module unavailable:`, e);
      return false;
    }
    if (!cast.isCastRoutingActive()) return false;
    const { buildVodCastDescriptor, isCastableSrc } = await import("../player/tv-cast-descriptor");
    const info = route.cast;
    const ctx = c.playlistId() ? (info.context ?? {}) : {};
    await play.routePlayToCast({
      contentTitle: info.title || null,
      contentHref: info.contentHref,
      ...(ctx as object),
      stopLocal,
      restoreLocal: () => c.replay({ forceLocal: true }),
      buildDescriptor: async () => {
        const src = await info.source();
        if (!src || !isCastableSrc(src)) return null;
        return buildVodCastDescriptor({
          src,
          title: info.title,
          logo: info.logo || undefined,
          resumeSeconds: info.resumeSeconds,
          durationSeconds: info.durationSeconds > 0 ? info.durationSeconds : undefined,
        });
      },
    });
    return true;
  }

  async function play(route: PlayRoute, options: PlayOptions = {}): Promise<void> {
    if (!options.forceLocal && (await routeToCast(route))) return;
    trailer?.close();
    const gen = ++generation;
    const stale = () => gen !== generation;
    const src = await route.resolveSource(stale);
    if (stale() || !src) return;
    retirePlaybackHelpers();
    if (c.playlistId()) c.pushRecent();
    route.onRouted?.();
    refreshAltButtons();

    const local = await localCopyOf(src);
    if (stale()) return;
    const playSrc = local.asset ?? src;
    const pid = c.playlistId();
    const id = c.contentId();
    const saved = pid && id !== null ? getProgress(pid, c.progressKind, id) : null;
    const resumePos = resumePosition(saved);

    let backend: string = getPlayerBackend();
    if (backend === "mpv" || backend === "vlc") {
      showToast({ title: translate("settings.playback.launching", { player: backend.toUpperCase() }), duration: 2000 });
      try {
        await createExternalLauncher(backend).launch(local.path ?? playSrc, { resumeSeconds: resumePos });
        return;
      } catch (e) {
        reportExternalLaunchFallback(e, backend, c.logTag);
        backend = DEFAULT_PLAYER_BACKEND;
      }
      if (stale()) return;
    }

    await mountVodPlayback({
      logTag: c.logTag,
      prematureEndedLogTag: c.prematureEndedLogTag,
      contentId: id ?? "",
      remuxContentKind: c.remuxContentKind,
      playlistId: pid,
      playSrc,
      mimeFallbackSrc: src,
      localDownloadPath: local.path,
      savedProgress: saved,
      resumePos,
      nameHintSource: c.nameHint(),
      posterEl: $(c.ids.poster),
      playerWrap: $(c.ids.wrap),
      videoElementId: c.ids.video,
      backend,
      isAutomaticRetry: !!options.isAutomaticRetry,
      toasts,
      ensureEmbeddedPlayer,
      setupPlayerUi,
      applyVideoScale,
      recordGiveUp: (kind) => ensureStats().record("giveup", kind),
      endGiveUpSession: () => ensureStats().endSession("giveup"),
      clearAudioSwitcherIfOwn: (s) => {
        if (audioSwitcher === s) audioSwitcher = null;
      },
      clearActiveMkvSessionIfMatches: (s) => {
        if (mkvSession === s) mkvSession = null;
      },
      isStale: stale,
      retirePreviousPlaybackAndRetryRemux: () => {
        retirePlaybackHelpers();
        c.replay({ isAutomaticRetry: true });
      },
      beginInsightsSession: (retry) => {
        if (retry) ensureStats().record("fallback", "auto:mkv-remux-fallback");
        else ensureStats().startSession({ label: c.sessionLabel() });
      },
      getKnownDurationSecondsForSwitcher: () => c.knownDurationSeconds(),
      getKnownDurationSecondsForEnded: () => c.knownDurationSeconds() || null,
      getAudioSwitcher: () => audioSwitcher,
      setAudioSwitcher: (s) => (audioSwitcher = s),
      setActiveMkvSession: (s) => (mkvSession = s),
      setAudioDiscoveryController: (ctl) => (audioDiscovery = ctl),
      replaceStallWatchdog: (stop) => {
        quiet(() => stallDetach?.());
        stallDetach = stop;
      },
      setQualityChipDetach: (fn) => (qualityDetach = fn),
      bindProgressListenersOnce: (install) => {
        if (progressBound) return;
        progressBound = true;
        install();
      },
      hasActiveContent: () => !!c.playlistId() && c.contentId() !== null,
      writeProgress,
      recordPlaybackEndedSession: () => ensureStats().endSession("ended"),
      markContentCompleted: (duration) => {
        const p = c.playlistId();
        const cid = c.contentId();
        if (!p || cid === null) return;
        markCompleted(p, c.progressKind, cid, { duration, ...c.progressMeta() });
        c.onCompleted?.();
      },
      onMounted: () => {},
    });
  }

  async function disposeHandle(): Promise<void> {
    const h = handle;
    handle = null;
    quiet(() => h?.pause());
    quiet(() => fullscreenKeysCleanup?.());
    fullscreenKeysCleanup = null;
    try {
      await h?.dispose();
    } catch {
      // Ignored, as every failure of the player's teardown.
    }
  }

  async function teardownForReload(): Promise<void> {
    generation++;
    await disposeHandle();
    retirePlaybackHelpers();
    progressBound = false;
  }

  window.addEventListener("pagehide", () => {
    try {
      const pid = c.playlistId();
      const id = c.contentId();
      if (pid && id !== null && handle) {
        const t = Number(handle.currentTime()) || 0;
        const d = Number(handle.duration()) || 0;
        if (t > 1) writeProgress(t, d);
      }
      quiet(() => handle?.pause());
      quiet(() => handle?.dispose());
      handle = null;
      retirePlaybackHelpers();
      quiet(() => subtitleDelay?.teardown());
    } catch {
      // Leaving the page must not fail.
    }
    clearHeroBackdrop(document.querySelector<HTMLElement>("[data-modal-ambient]"));
    quiet(() => clearRichPresence());
  });

  return {
    play,
    retirePlaybackHelpers,
    teardownForReload,
    refreshAltButtons,
    setTrailerVisible,
    handle: () => handle,
    pause,
    isStale: (gen) => gen !== generation,
  };
}
