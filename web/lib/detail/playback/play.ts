// One play operation: a cast session takes the play to the TV; otherwise the
// source is resolved (a finished download of it plays instead) and goes to an
// external player or the embedded one through mountVodPlayback.
import { DEFAULT_PLAYER_BACKEND, getPlayerBackend } from "../../platform/app-settings";
import { getLocalDownloadPath, getLocalPlaybackSrc } from "../../data/downloads";
import { getProgress, markCompleted } from "../../data/preferences";
import { showToast } from "../../kit/toast";
import { translate } from "../../platform/i18n";
import { logger } from "../../platform/log";
import { reportExternalLaunchFallback } from "../../player/external-player-button";
import { createExternalLauncher } from "../../player/player-runtime";
import { mountVodPlayback } from "../../player/vod-mount";
import { refreshAltButtons } from "./buttons";
import { retirePlaybackHelpers, stopLocal, writeProgress } from "./lifecycle";
import { applyVideoScale, ensureEmbeddedPlayer, ensureStats, setupPlayerUi } from "./player-ui";
import { resumePosition } from "./resume";
import { $, quiet, type PlaybackState } from "./state";
import type { PlayOptions, PlayRoute } from "./types";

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

async function routeToCast(pb: PlaybackState, route: PlayRoute): Promise<boolean> {
  let cast: typeof import("../../cast/tv-cast");
  let play: typeof import("../../cast/tv-cast-play");
  try {
    [cast, play] = await Promise.all([import("../../cast/tv-cast"), import("../../cast/tv-cast-play")]);
  } catch (e) {
    logger.warn(`${pb.c.logTag} cast module unavailable:`, e);
    return false;
  }
  if (!cast.isCastRoutingActive()) return false;
  const { buildVodCastDescriptor, isCastableSrc } = await import("../../player/tv-cast-descriptor");
  const info = route.cast;
  const ctx = pb.c.playlistId() ? (info.context ?? {}) : {};
  await play.routePlayToCast({
    contentTitle: info.title || null,
    contentHref: info.contentHref,
    ...(ctx as object),
    stopLocal: () => stopLocal(pb),
    restoreLocal: () => pb.c.replay({ forceLocal: true }),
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

export async function play(pb: PlaybackState, route: PlayRoute, options: PlayOptions = {}): Promise<void> {
  if (!options.forceLocal && (await routeToCast(pb, route))) return;
  pb.trailer?.close();
  const gen = ++pb.generation;
  const stale = () => gen !== pb.generation;
  const src = await route.resolveSource(stale);
  if (stale() || !src) return;
  retirePlaybackHelpers(pb);
  if (pb.c.playlistId()) pb.c.pushRecent();
  route.onRouted?.();
  refreshAltButtons(pb);

  const local = await localCopyOf(src);
  if (stale()) return;
  const playSrc = local.asset ?? src;
  const pid = pb.c.playlistId();
  const id = pb.c.contentId();
  const saved = pid && id !== null ? getProgress(pid, pb.c.progressKind, id) : null;
  const resumePos = resumePosition(saved);

  let backend: string = getPlayerBackend();
  if (backend === "mpv" || backend === "vlc") {
    showToast({ title: translate("settings.playback.launching", { player: backend.toUpperCase() }), duration: 2000 });
    try {
      await createExternalLauncher(backend).launch(local.path ?? playSrc, { resumeSeconds: resumePos });
      return;
    } catch (e) {
      reportExternalLaunchFallback(e, backend, pb.c.logTag);
      backend = DEFAULT_PLAYER_BACKEND;
    }
    if (stale()) return;
  }

  await mountVodPlayback({
    logTag: pb.c.logTag,
    prematureEndedLogTag: pb.c.prematureEndedLogTag,
    contentId: id ?? "",
    remuxContentKind: pb.c.remuxContentKind,
    playlistId: pid,
    playSrc,
    mimeFallbackSrc: src,
    localDownloadPath: local.path,
    savedProgress: saved,
    resumePos,
    nameHintSource: pb.c.nameHint(),
    posterEl: $(pb.c.ids.poster),
    playerWrap: $(pb.c.ids.wrap),
    videoElementId: pb.c.ids.video,
    backend,
    isAutomaticRetry: !!options.isAutomaticRetry,
    toasts: pb.toasts,
    ensureEmbeddedPlayer: (b) => ensureEmbeddedPlayer(pb, b),
    setupPlayerUi: (h) => setupPlayerUi(pb, h),
    applyVideoScale: () => applyVideoScale(pb),
    recordGiveUp: (kind) => ensureStats(pb).record("giveup", kind),
    endGiveUpSession: () => ensureStats(pb).endSession("giveup"),
    clearAudioSwitcherIfOwn: (s) => {
      if (pb.audioSwitcher === s) pb.audioSwitcher = null;
    },
    clearActiveMkvSessionIfMatches: (s) => {
      if (pb.mkvSession === s) pb.mkvSession = null;
    },
    isStale: stale,
    retirePreviousPlaybackAndRetryRemux: () => {
      retirePlaybackHelpers(pb);
      pb.c.replay({ isAutomaticRetry: true });
    },
    beginInsightsSession: (retry) => {
      if (retry) ensureStats(pb).record("fallback", "auto:mkv-remux-fallback");
      else ensureStats(pb).startSession({ label: pb.c.sessionLabel() });
    },
    getKnownDurationSecondsForSwitcher: () => pb.c.knownDurationSeconds(),
    getKnownDurationSecondsForEnded: () => pb.c.knownDurationSeconds() || null,
    getAudioSwitcher: () => pb.audioSwitcher,
    setAudioSwitcher: (s) => (pb.audioSwitcher = s),
    setActiveMkvSession: (s) => (pb.mkvSession = s),
    setAudioDiscoveryController: (ctl) => (pb.audioDiscovery = ctl),
    replaceStallWatchdog: (stop) => {
      quiet(() => pb.stallDetach?.());
      pb.stallDetach = stop;
    },
    setQualityChipDetach: (fn) => (pb.qualityDetach = fn),
    bindProgressListenersOnce: (install) => {
      if (pb.progressBound) return;
      pb.progressBound = true;
      install();
    },
    hasActiveContent: () => !!pb.c.playlistId() && pb.c.contentId() !== null,
    writeProgress: (position, duration) => writeProgress(pb, position, duration),
    recordPlaybackEndedSession: () => ensureStats(pb).endSession("ended"),
    markContentCompleted: (duration) => {
      const p = pb.c.playlistId();
      const cid = pb.c.contentId();
      if (!p || cid === null) return;
      markCompleted(p, pb.c.progressKind, cid, { duration, ...pb.c.progressMeta() });
      pb.c.onCompleted?.();
    },
    onMounted: () => {},
  });
}
