// Play on TV as the user starts it: the device picker, the connection-limit
// gate, the cast itself with its toasts, pairing again when a TV refuses the
// key, and the film, episode and channel casts the pages offer. It sits above
// the device dialog, which stands on the receiver protocol of tv-cast.

import { logger } from "../platform/log";
import type { PlayRequest } from "../player/tv-cast-descriptor";
import { CAST_SUPERSEDED, CastAuthError, CastBusyError, UNCASTABLE_PREFIX, castPlay, castUncastableScheme, decideConnLimitGateAction, getCastSession, listTvDevices, probeTvDeviceAuthorized, pushAmbientManifest, sessionAsDevice, setCastSession, touchTvDevice, updateCastSession, type CastDescriptorResult, type CastSession, type LiveCastContext, type PlayOnTvOptions, type StreamCredsLike, type TvDevice } from "./tv-cast";

const TOAST_SHORT_MS = 2600;
const errorMessage = (e: unknown) => (e instanceof Error ? e.message : String(e));

const tr = async (key: string, vars?: Record<string, unknown>) => (await import("../platform/i18n")).translate(key, vars);

async function toast(key: string, vars: Record<string, unknown>, extra: { duration?: number; variant?: "warn"; action?: { label: string; onClick: () => void } } = {}) {
  try {
    const { showToast } = await import("../kit/toast");
    showToast({ title: await tr(key, vars), ...extra });
  } catch (e) {
    logger.warn("[xt:tv-cast] toast failed:", errorMessage(e));
  }
}

async function confirmConnectionLimit(): Promise<boolean> {
  let warning: { level: string; currentCons: number; maxCons: number } | null = null;
  try {
    const { getActivePlaylistIdSync } = await import("../data/creds");
    const id = getActivePlaylistIdSync();
    if (id) warning = (await import("../data/account-info")).getConnectionLimitWarning(id);
  } catch {
    warning = null;
  }
  const action = decideConnLimitGateAction(warning);
  if (action === "proceed" || !warning) return true;
  const vars = { current: String(warning.currentCons), max: String(warning.maxCons) };
  if (action === "toast") {
    await toast("cast.connLimit.toastWarn", vars, { variant: "warn" });
    return true;
  }
  const { confirmDialog } = await import("../kit/confirm-dialog");
  return confirmDialog({
    title: await tr("cast.connLimit.confirmTitle"),
    message: await tr("cast.connLimit.confirmBody", vars),
    confirmLabel: await tr("cast.connLimit.confirmAction"),
  });
}

const wait = (ms: number) => new Promise<void>((r) => setTimeout(r, ms));

async function pairAgain(device: TvDevice, options: PlayOnTvOptions | null): Promise<boolean> {
  const { openTvDevicePicker } = await import("./tv-device-dialog");
  const chosen = await openTvDevicePicker({ prefillHost: device.host, prefillPort: device.port, contentTitle: options?.contentTitle ?? null });
  if (!chosen) return false;
  return options ? runPlayOnTv(chosen, options, true) : castConnect(chosen);
}

async function authFailedToast(device: TvDevice, options: PlayOnTvOptions | null): Promise<void> {
  await toast("cast.toast.authFailed", { device: device.name }, {
    action: { label: await tr("cast.toast.pairAgain"), onClick: () => void pairAgain(device, options) },
  });
}

async function runPlayOnTv(device: TvDevice, options: PlayOnTvOptions, skipGate = false): Promise<boolean> {
  const current = getCastSession();
  const toCurrent = !!current && !current.dismissed && current.deviceId === device.id;
  if (!skipGate && options.holdsProviderConnection && !toCurrent && !(await confirmConnectionLimit())) return false;
  let descriptor: CastDescriptorResult;
  try {
    descriptor = await options.buildDescriptor();
  } catch (e) {
    logger.warn("[xt:tv-cast] playOnTv failed:", errorMessage(e));
    descriptor = null;
  }
  if (descriptor === CAST_SUPERSEDED) return false;
  if (typeof descriptor === "string") {
    const scheme = descriptor.slice(UNCASTABLE_PREFIX.length);
    logger.warn("[xt:tv-cast] source scheme cannot be cast", { scheme, device: device.name });
    await toast("cast.toast.schemeUnsupported", { scheme, device: device.name });
    return false;
  }
  if (!descriptor) {
    await toast("cast.toast.failed", { device: device.name });
    return false;
  }
  if (options.stopLocal) {
    let stopped: unknown;
    try {
      stopped = await options.stopLocal();
    } catch {
      stopped = undefined;
    }
    if (stopped !== false) await wait(600);
  }
  try {
    await castPlay(device, descriptor, { liveContext: options.liveContext, seriesContext: options.seriesContext, vodContext: options.vodContext });
    if (options.contentHref) updateCastSession({ contentHref: options.contentHref });
    if (!options.quiet) await toast("cast.toast.playing", { device: device.name }, { duration: TOAST_SHORT_MS });
    return true;
  } catch (e) {
    const casting = !!getCastSession();
    if (e instanceof CastAuthError) {
      await authFailedToast(device, options);
    } else if (e instanceof CastBusyError) {
      await toast("cast.toast.busy", { device: device.name });
    } else {
      logger.warn("[xt:tv-cast] playOnTv failed:", errorMessage(e));
      await toast("cast.toast.failed", { device: device.name });
    }
    if (!casting) {
      try {
        await options.restoreLocal?.();
      } catch {
        // local playback could not resume; the page shows its own state
      }
    }
    return false;
  }
}

export async function playOnTv(options: PlayOnTvOptions): Promise<boolean> {
  const { openTvDevicePicker } = await import("./tv-device-dialog");
  const device = await openTvDevicePicker({ contentTitle: options.contentTitle ?? null });
  if (!device) return false;
  return runPlayOnTv(device, options);
}

export async function routePlayToCast(options: PlayOnTvOptions): Promise<boolean> {
  const s = getCastSession();
  if (!s || s.dismissed) return false;
  return runPlayOnTv(sessionAsDevice(s), options);
}

export async function castConnect(device: TvDevice): Promise<boolean> {
  const current = getCastSession();
  if (current && current.deviceId === device.id && current.title) return true;
  const reach = await probeTvDeviceAuthorized(device);
  if (reach === "online") {
    const stored = listTvDevices().find((d) => d.id === device.id) ?? device;
    const session: CastSession = {
      deviceId: stored.id,
      deviceName: stored.name,
      host: stored.host,
      port: stored.port,
      key: stored.key || device.key,
      title: "",
      isLive: false,
      startedAt: Date.now(),
      connectedOnly: true,
    };
    if (stored.hosts !== undefined) session.hosts = stored.hosts;
    if (stored.pinnedHostIndex !== undefined) session.pinnedHostIndex = stored.pinnedHostIndex;
    setCastSession(session);
    touchTvDevice(stored.id);
    void toast("cast.toast.connected", { device: stored.name }, { duration: TOAST_SHORT_MS });
    void pushAmbientManifest(stored);
    return true;
  }
  if (reach === "unauthorized") await authFailedToast(device, null);
  else await toast(reach === "busy" ? "cast.toast.busy" : "cast.toast.failed", { device: device.name });
  return false;
}

async function activePlaylistId(): Promise<string | undefined> {
  try {
    return (await (await import("../data/creds")).getActiveEntry())?._id || undefined;
  } catch {
    return undefined;
  }
}

export function castXtreamVodToTv(o: {
  creds: StreamCredsLike;
  playlistId?: string;
  vodId: string | number;
  containerExt?: string | null;
  title?: string | null;
  logo?: string | null;
  resumeSeconds?: number;
  durationSeconds?: number;
  contentHref?: string | null;
}): () => void {
  return () => {
    void (async () => {
      const playlistId = o.playlistId || (await activePlaylistId());
      const { buildMovieStreamUrl } = await import("../provider/stream-urls");
      const { buildVodCastDescriptor, isCastableSrc } = await import("../player/tv-cast-descriptor");
      await playOnTv({
        contentTitle: o.title || null,
        contentHref: o.contentHref || `/movies/detail?id=${o.vodId}`,
        vodContext: playlistId ? { playlistId, vodId: String(o.vodId) } : undefined,
        buildDescriptor: () => {
          const src = buildMovieStreamUrl(o.creds, o.vodId, o.containerExt ?? null);
          return isCastableSrc(src)
            ? buildVodCastDescriptor({ src, title: o.title || "", logo: o.logo || undefined, resumeSeconds: o.resumeSeconds, durationSeconds: o.durationSeconds })
            : null;
        },
      });
    })();
  };
}

export function castXtreamEpisodeToTv(o: {
  creds: StreamCredsLike;
  playlistId: string;
  seriesId: string | number;
  episodeId: string | number;
  containerExt: string | null;
  season: number;
  episodeNum: number;
  src?: string | null;
  title?: string | null;
  logo?: string | null;
  resumeSeconds?: number;
  durationSeconds?: number;
  contentHref?: string | null;
  stopLocal?: () => unknown;
}): () => void {
  return () => {
    void (async () => {
      const { buildSeriesStreamUrl } = await import("../provider/stream-urls");
      const { buildVodCastDescriptor, isCastableSrc } = await import("../player/tv-cast-descriptor");
      await playOnTv({
        contentTitle: o.title || null,
        contentHref: o.contentHref || null,
        stopLocal: o.stopLocal,
        seriesContext: { playlistId: o.playlistId, seriesId: String(o.seriesId), season: o.season, episodeNum: o.episodeNum },
        buildDescriptor: () => {
          const src = o.src || buildSeriesStreamUrl(o.creds, o.episodeId, o.containerExt);
          return isCastableSrc(src)
            ? buildVodCastDescriptor({ src, title: o.title || "", logo: o.logo || undefined, resumeSeconds: o.resumeSeconds, durationSeconds: o.durationSeconds })
            : null;
        },
      });
    })();
  };
}

export function castLiveChannelToTv(o: {
  contentTitle: string | null;
  contentHref?: string | null;
  title: string;
  logo?: string | null;
  buildSrc: () => string | null | undefined | Promise<string | null | undefined>;
  drm?: PlayRequest["drm"];
  headers?: PlayRequest["headers"];
  preferNativeHls?: boolean | null;
  liveContext?: LiveCastContext;
  stopLocal?: () => unknown;
  restoreLocal?: () => unknown;
}): () => void {
  return () => {
    void (async () => {
      const channelId = o.liveContext ? o.liveContext.channelIds[o.liveContext.index] : undefined;
      const { buildLiveCastDescriptor, isCastableSrc } = await import("../player/tv-cast-descriptor");
      await playOnTv({
        contentTitle: o.contentTitle,
        contentHref: o.contentHref || (channelId !== undefined ? `/livetv?channel=${channelId}` : "/livetv"),
        stopLocal: o.stopLocal,
        restoreLocal: o.restoreLocal,
        liveContext: o.liveContext,
        holdsProviderConnection: true,
        buildDescriptor: async () => {
          const src = await o.buildSrc();
          if (!src) return null;
          if (isCastableSrc(src, { live: true })) {
            return buildLiveCastDescriptor({ src, title: o.title, logo: o.logo || undefined, drm: o.drm, headers: o.headers, preferNativeHls: o.preferNativeHls ?? undefined });
          }
          return castUncastableScheme(src);
        },
      });
    })();
  };
}
