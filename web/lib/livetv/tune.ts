// Tuning: the stream address of a channel, the hand-off to mpv or VLC, the
// mount of the embedded player and the TuneContext the recovery ladder watches.
import { createVideoScaler, getPlayerBackend, getPlayerPath, getExternalPlayerPref, getUserAgent, getVideoScale } from "../platform/app-settings";
import { deviceSupportsHevc, nameSuggestsHevc } from "../platform/codec-hints";
import { safeHttpUrl } from "../data/creds";
import { formatChannelIdentity } from "../platform/format";
import { translate } from "../platform/i18n";
import { ICON_DOTS, ICON_EXTERNAL_LINK } from "../platform/icons";
import { logger, redact } from "../platform/log";
import { MOTION_EASE, motionAllowed } from "../platform/motion";
import { createExternalLauncher, externalPlayersSupported, mountPlayer, onExternalPlayerExited, stopExternalPlayer, type PlayerHandle } from "../player/player-runtime";
import { getVideoScaleOverride, pushRecent } from "../data/preferences";
import { buildLiveStreamUrl } from "../provider/stream-urls";
import { showToast, toastError } from "../kit/toast";
import { resolveStreamUrlWithFailover } from "../data/xtream-api";
import { hevcBadge, markRowsNowPlaying } from "./list";
import {
  armStallSentinel,
  bindPlayerEvents,
  clearFailurePanel,
  disarmStallSentinel,
  hideBufferingChip,
  resetForTune,
  showTuningOverlay,
  startFrozenWatch,
  startMpegClockWatch,
  stopStartWatches,
} from "./recovery";
import { restoreIdleTexts, showExternalIdle } from "./idle";
import { enterRadioMode, installRadioPromotion, isAudioOnly, leaveRadioMode } from "./radio";
import { HLS_CONTAINER_SET, channelById, channelLabel, closeHeaderMenu, el, inChannelSet, isExternalSafeUrl, page, type TuneContext } from "./state";

export { HLS_CONTAINER_SET, addToChannelSet, inChannelSet, isExternalSafeUrl, removeFromChannelSet } from "./state";
import { dropPlayRetry, playWhenReady } from "./play";
import { noteTuneStart } from "./stats";
import { awaitSettled, hasCarriedSource, setFreshMount, swapSource } from "./swap";
import { tuneSource } from "./audio-fix";
import { bindExternalPlayerButton, reportExternalLaunchError, reportExternalLaunchFallback } from "../player/external-player-button";
import { unregisterAudioTranscode } from "../player/audio-proxy";
import { castModule, liveCastContext } from "./cast-routing";
import { bindFullscreenPlayerKeys } from "../player/quality-badge";
import { attachLiveQualityChip, disposeQualityChip } from "./quality-chip";

const TAG = "[xt:livetv]";
const HLS_MIME = "application/x-mpegURL";

/** Hooks other modules of the page plug in (menus, EPG panel, catch-up). */
export const tuneHooks = {
  afterHeader: [] as Array<(id: number) => void>,
  onMount: [] as Array<(handle: PlayerHandle) => void>,
  refreshEpg: (_id: number) => {},
  leaveCatchup: () => {},
};

export function liveStreamUrl(id: number, creds = page.activeCreds): string {
  const container = inChannelSet(HLS_CONTAINER_SET, id) ? "m3u8" : creds.liveContainer;
  return buildLiveStreamUrl(creds, id, container);
}

export function streamUrlFor(id: number): string {
  const c = channelById(id);
  if (!c) return "";
  return page.streamUrls.get(id) || c.url || liveStreamUrl(id);
}

/**
 * What may be handed to mpv or VLC: an absolute URL with a scheme that does not
 * begin with "-". A playlist "URL" such as "--script=…" would be read as a
 * player option.
 */
export function markNowPlaying(id: number): void {
  if (page.currentChannelId !== id) page.previousChannelId = page.currentChannelId;
  page.currentChannelId = id;
  markRowsNowPlaying(id);
}

let scaler: ReturnType<typeof createVideoScaler> | null = null;
export function applyVideoScale(): void {
  const handle = page.playerHandle;
  if (!handle) return;
  if (!scaler) scaler = createVideoScaler(() => page.playerHandle?.el() ?? el("player-wrap"));
  const pid = page.activePlaylistId;
  const override = pid && page.currentChannelId !== null ? getVideoScaleOverride(pid, "live", page.currentChannelId) : null;
  scaler.apply((override as never) ?? getVideoScale());
}

/** Shows `mode` on the player at once without storing it (the display mode dialog's preview). */
export function previewVideoScale(mode: string): void {
  if (!page.playerHandle) return;
  if (!scaler) scaler = createVideoScaler(() => page.playerHandle?.el() ?? el("player-wrap"));
  scaler.apply(mode as never);
}

function pickExternal(): "mpv" | "vlc" | null {
  if (!externalPlayersSupported) return null;
  const pref = getExternalPlayerPref();
  if ((pref === "mpv" || pref === "vlc") && getPlayerPath(pref)) return pref;
  for (const k of ["mpv", "vlc"] as const) if (getPlayerPath(k)) return k;
  return null;
}

function pauseEmbedded(): void {
  page.suppressPauseUntil = Date.now() + 500;
  try {
    page.playerHandle?.pause();
  } catch {
    // Nothing was playing.
  }
}

async function launchExternal(kind: "mpv" | "vlc", url: string, id: number): Promise<void> {
  const c = channelById(id);
  const headers = page.streamHeaders.get(id);
  const launcher = createExternalLauncher(kind);
  logger.info(`${TAG} external launch backend=${kind} url=${redact(url)}`);
  showToast({ title: translate("settings.playback.launching", { player: kind.toUpperCase() }), duration: 2000 });
  const r = await launcher.launch(url, {
    userAgent: headers?.userAgent || c?.userAgent || getUserAgent() || null,
    referer: headers?.referer || c?.referer || null,
  });
  logger.info(`${TAG} external launch result backend=${kind} pid=${r.pid} reused=${r.reused}`);
}

function handedOffTo(kind: "mpv" | "vlc", name: string): void {
  el("player")?.setAttribute("hidden", "");
  showExternalIdle(kind, name);
  page.handedOff = true;
  page.handOffKind = kind;
}

/** The logo image of the channel's row, when the row is drawn and shows one. */
function rowLogo(id: number): HTMLElement | null {
  return el("viewport")?.querySelector<HTMLElement>(`.channel-row[data-channel-id="${id}"] .logo-skel img`) ?? null;
}

const LOGO_FLIGHT_MS = 320;

/**
 * Moves a copy of the row's logo onto the tuning overlay's plate. A copy over
 * the page rather than a view transition: this web view sends no pointer input
 * to the page while a view transition runs, so a click right after a tune was lost.
 */
function flyLogoToPlate(logo: HTMLElement): void {
  const plate = el("player-wrap")?.querySelector<HTMLElement>("[data-tuning-overlay] .tuning-overlay__plate");
  if (!plate) return;
  const from = logo.getBoundingClientRect();
  const to = plate.getBoundingClientRect();
  if (!from.width || !from.height || !to.width || !to.height) return;
  for (const old of document.querySelectorAll("[data-tuning-logo-flight]")) old.remove();
  const copy = logo.cloneNode(true) as HTMLElement;
  copy.setAttribute("data-tuning-logo-flight", "");
  copy.removeAttribute("loading");
  copy.setAttribute("aria-hidden", "true");
  Object.assign(copy.style, {
    position: "fixed",
    left: `${from.left}px`,
    top: `${from.top}px`,
    width: `${from.width}px`,
    height: `${from.height}px`,
    margin: "0",
    objectFit: "contain",
    zIndex: "45",
    pointerEvents: "none",
  });
  document.body.appendChild(copy);
  const dx = to.left + to.width / 2 - (from.left + from.width / 2);
  const dy = to.top + to.height / 2 - (from.top + from.height / 2);
  const scale = Math.min((to.width * 0.8) / from.width, (to.height * 0.8) / from.height);
  const plateImg = plate.querySelector<HTMLElement>("img");
  plateImg?.style.setProperty("opacity", "0");
  const land = () => {
    copy.remove();
    plateImg?.style.removeProperty("opacity");
  };
  try {
    const flight = copy.animate([{ transform: "none" }, { transform: `translate(${dx}px, ${dy}px) scale(${scale})` }], { duration: LOGO_FLIGHT_MS, easing: MOTION_EASE });
    flight.finished.then(land, land);
  } catch {
    land();
    return;
  }
  // Landed anyway should the animation never end (a hidden page).
  setTimeout(land, LOGO_FLIGHT_MS + 500);
}

/** Renders the header; a tune to another channel whose row logo is drawn moves that logo onto the tuning plate. */
function renderHeader(id: number, name: string, url: string): void {
  if (!el("current")) return;
  // A tune again of the channel on air (a recovery, a second click) has nothing to move.
  const changed = page.currentChannelId !== id;
  markNowPlaying(id);
  drawHeader(id, name, url);
  const logo = changed && motionAllowed() ? rowLogo(id) : null;
  if (logo) flyLogoToPlate(logo);
}

function drawHeader(id: number, name: string, url: string): void {
  const current = el("current");
  if (!current) return;
  const c = channelById(id);
  const group = document.createElement("div");
  group.className = "current__group";
  const badge = document.createElement("span");
  badge.className = "status-badge status-badge--live";
  badge.textContent = translate("livetv.statusOn");
  const title = document.createElement("span");
  title.className = "current__title";
  title.append(formatChannelIdentity(c?.chno, id) + ": ");
  const nm = document.createElement("span");
  nm.className = "current__name";
  nm.textContent = name;
  title.appendChild(nm);
  group.append(badge, title);
  if (nameSuggestsHevc(name) && !deviceSupportsHevc()) group.appendChild(hevcBadge());
  const more = document.createElement("button");
  more.type = "button";
  more.id = "current-more-btn";
  more.className = "icon-btn";
  more.title = translate("livetv.moreActions");
  more.setAttribute("aria-label", translate("livetv.moreActions"));
  more.setAttribute("aria-haspopup", "menu");
  more.setAttribute("aria-expanded", "false");
  more.innerHTML = ICON_DOTS;
  // The open menu belongs to the header being replaced.
  closeHeaderMenu();
  current.replaceChildren(group, more);
  for (const fn of tuneHooks.afterHeader) fn(id);
  bindHeaderExternalButton(current, id, url, name);
  showTuningOverlay(c?.logo ? safeHttpUrl(c.logo) : null, 8000);
  const wrap = el("player-wrap");
  if (wrap) {
    wrap.classList.remove("scan-line-sweep");
    void wrap.offsetWidth;
    wrap.classList.add("scan-line-sweep");
    setTimeout(() => wrap.classList.remove("scan-line-sweep"), 720);
  }
}

let headerExternal: { dispose(): void } | null = null;

/**
 * The header's "Open in …" button for the tuned stream, shown and labelled by
 * the external-player binding once mpv or VLC is set up; a launch pauses the
 * page's player and hands the channel over.
 */
export function bindHeaderExternalButton(header: HTMLElement, id: number, url: string, name: string): void {
  headerExternal?.dispose();
  headerExternal = null;
  if (!externalPlayersSupported) return;
  const button = document.createElement("button");
  button.type = "button";
  button.id = "external-launch-btn";
  button.className = "btn external-launch-btn";
  button.hidden = true;
  const icon = document.createElement("span");
  icon.className = "lt-icon";
  icon.setAttribute("aria-hidden", "true");
  icon.innerHTML = ICON_EXTERNAL_LINK;
  const label = document.createElement("span");
  label.dataset.label = "";
  button.append(icon, label);
  header.appendChild(button);
  headerExternal = bindExternalPlayerButton(button, {
    // Nothing that could be read as a player option, or is no absolute URL, goes to mpv or VLC.
    getSrc: () => (isExternalSafeUrl(url) ? url : ""),
    getHeaders: () => {
      const c = channelById(id);
      const h = page.streamHeaders.get(id);
      return { userAgent: h?.userAgent || c?.userAgent || getUserAgent() || null, referer: h?.referer || c?.referer || null };
    },
    getTitle: () => name || null,
    beforeLaunch: () => pauseEmbedded(),
    releaseLocal: () => void releaseLocalPlayback(),
    restoreLocal: () => void tuneChannel(id, name, "user"),
    afterLaunch: (kind) => {
      page.handedOff = true;
      page.handOffKind = kind;
      if (kind === "mpv" || kind === "vlc") {
        el("player")?.setAttribute("hidden", "");
        showExternalIdle(kind, name);
      }
    },
  });
}

let playerTemplate: HTMLVideoElement | null = null;
let scalerHandle: PlayerHandle | null = null;
let unbindFullscreenKeys: (() => void) | null = null;

/**
 * Mounts the embedded player, or reuses the mounted one; mounts never overlap.
 * With `fresh`, a player that carried a source is replaced by one on a new element.
 */
export async function mountLivePlayer(backend: string, opts: { liveui?: boolean; fresh?: boolean } = {}): Promise<PlayerHandle | null> {
  const liveui = opts.liveui ?? true;
  while (page.mountInFlight) await page.mountInFlight.catch(() => undefined);
  const run = (async (): Promise<PlayerHandle | null> => {
    const reusable = page.playerHandle && page.playerLiveUi === liveui && !(opts.fresh && hasCarriedSource(page.playerHandle));
    if (reusable) return page.playerHandle;
    if (page.playerHandle) {
      unbindFullscreenKeys?.();
      unbindFullscreenKeys = null;
      await awaitSettled(page.playerHandle);
      try {
        await page.playerHandle.dispose();
      } catch {
        // A broken shell is replaced anyway.
      }
      page.playerHandle = null;
    }
    const found = el("player");
    let video = found instanceof HTMLVideoElement ? found : null;
    if (video && !playerTemplate) playerTemplate = video.cloneNode(true) as HTMLVideoElement;
    if (video && opts.fresh && playerTemplate) {
      // A fresh element: this web view keeps one media pipeline per element.
      const fresh = playerTemplate.cloneNode(true) as HTMLVideoElement;
      video.replaceWith(fresh);
      video = fresh;
    }
    if (found && !video && playerTemplate) {
      // A shell left its own container under the id; a fresh element takes its place.
      video = playerTemplate.cloneNode(true) as HTMLVideoElement;
      found.replaceWith(video);
    }
    if (!video && playerTemplate) {
      video = playerTemplate.cloneNode(true) as HTMLVideoElement;
      const wrap = el("player-wrap");
      const radio = el("radio-display");
      if (!wrap) return null;
      if (radio && radio.parentElement === wrap) wrap.insertBefore(video, radio);
      else wrap.appendChild(video);
    }
    if (!video) return null;
    const result = await mountPlayer(video, backend, {
      liveui,
      fluid: true,
      preload: "auto",
      autoplay: false,
      aspectRatio: "16:9",
      pictureInPictureToggle: true,
      controlBar: {
        volumePanel: { inline: false },
        pictureInPictureToggle: true,
        playbackRateMenuButton: !liveui,
        fullscreenToggle: true,
      },
    });
    if (result.kind !== "embedded") return null;
    page.playerHandle = result.handle;
    page.playerBackend = result.backend;
    page.playerLiveUi = liveui;
    // video.js in fullscreen: arrow keys move between its controls, which stay shown while focused.
    if (result.backend === "videojs") unbindFullscreenKeys = bindFullscreenPlayerKeys(result.handle);
    if (scalerHandle !== result.handle) scaler = null;
    scalerHandle = result.handle;
    bindPlayerEvents(result.handle);
    installRadioPromotion(result.handle);
    for (const fn of tuneHooks.onMount) fn(result.handle);
    return result.handle;
  })();
  page.mountInFlight = run;
  try {
    return await run;
  } finally {
    if (page.mountInFlight === run) page.mountInFlight = null;
  }
}

const embeddedBackend = (): string => {
  const b = getPlayerBackend();
  return b === "mpv" || b === "vlc" ? "artplayer" : b;
};
setFreshMount((liveui) => mountLivePlayer(embeddedBackend(), { liveui, fresh: true }));

/** Tunes a live channel; the tune that started last wins. */
/**
 * With a cast session on, a tune plays on the TV instead of here: a user's
 * tune or a channel key is sent there (true); an automatic re-tune is dropped,
 * since nothing plays locally to recover (true). False: no cast, tune here.
 */
async function castIfRouting(id: number, name: string, reason: string): Promise<boolean> {
  const cast = await castModule();
  if (!cast.isCastRoutingActive()) return false;
  if (reason !== "user" && reason !== "channel-key") {
    logger.info(`${TAG} skipping local mount - cast session active`, { reason });
    return true;
  }
  const [{ routePlayToCast }, descriptor] = await Promise.all([import("../cast/tv-cast-play"), import("../player/tv-cast-descriptor")]);
  const c = channelById(id);
  const played = await routePlayToCast({
    contentTitle: name || null,
    contentHref: `/livetv?channel=${id}`,
    quiet: true,
    stopLocal: releaseLocalPlayback,
    liveContext: liveCastContext(cast, id),
    holdsProviderConnection: true,
    buildDescriptor: async () => {
      const src = c ? streamUrlFor(id) : "";
      if (!src) return null;
      if (!descriptor.isCastableSrc(src, { live: true })) return cast.castUncastableScheme(src);
      const headers = page.streamHeaders.get(id);
      return descriptor.buildLiveCastDescriptor({
        src,
        title: name,
        logo: c?.logo || undefined,
        drm: page.streamDrm.get(id) ?? undefined,
        headers: headers || c?.userAgent || c?.referer ? { userAgent: headers?.userAgent || c?.userAgent || null, referer: headers?.referer || c?.referer || null } : undefined,
        preferNativeHls: false,
      });
    },
  });
  if (played) markNowPlaying(id);
  return true;
}

export async function tuneChannel(id: number, name?: string | null, reason = "user"): Promise<void> {
  logger.info(`${TAG} tune`, { streamId: id, name: name ?? null, reason });
  const c = channelById(id);
  const label = channelLabel(id, name);
  const nameText = name || c?.name || "";
  if (reason === "user") resetForTune(id, true);
  if (c?.unresolved) {
    void unregisterAudioTranscode();
    logger.warn(`${TAG} channel unresolved - source playlist no longer has it`, { streamId: id });
    toastError(translate("stream.error.cantPlay", { channel: label }), { description: translate("stream.error.checkConnection") });
    return;
  }
  if (await castIfRouting(id, nameText, reason)) return;
  clearFailurePanel();
  stopStartWatches();
  tuneHooks.leaveCatchup();
  page.suppressPauseUntil = Date.now() + 500;
  const token = ++page.tuneToken;
  if (!el("current")) return;
  disposeQualityChip();

  let url = c ? page.streamUrls.get(id) || c.url || "" : "";
  if (!url) {
    try {
      url = await resolveStreamUrlWithFailover((creds) => liveStreamUrl(id, creds));
    } catch (e) {
      logger.warn(`${TAG} stream address failed:`, e);
      url = liveStreamUrl(id);
    }
    if (token !== page.tuneToken) return;
  }

  const backend = getPlayerBackend();
  const external = backend === "mpv" || backend === "vlc";
  if (url && !/^https?:\/\//i.test(url) && !external) {
    const scheme = (url.split("://")[0] || "").toLowerCase();
    const kind = isExternalSafeUrl(url) ? pickExternal() : null;
    void unregisterAudioTranscode();
    if (kind) {
      pauseEmbedded();
      try {
        await launchExternal(kind, url, id);
        if (token !== page.tuneToken) return;
        handedOffTo(kind, nameText);
      } catch (e) {
        // Nothing here plays this scheme: the launch's own failure is the message.
        reportExternalLaunchError(e, kind);
      }
      if (page.activePlaylistId) pushRecent(page.activePlaylistId, "live", id, nameText, c?.logo ?? null);
      markNowPlaying(id);
      return;
    }
    logger.warn(`${TAG} scheme needs an external player`, { streamId: id, scheme });
    toastError(translate("stream.error.schemeUnsupported", { scheme }));
    return;
  }

  if (page.activePlaylistId) pushRecent(page.activePlaylistId, "live", id, nameText, c?.logo ?? null);
  renderHeader(id, nameText, url);

  if (external) {
    if (isExternalSafeUrl(url)) {
      void unregisterAudioTranscode();
      pauseEmbedded();
      try {
        await launchExternal(backend, url, id);
        if (token !== page.tuneToken) return;
        handedOffTo(backend, nameText);
        tuneHooks.refreshEpg(id);
        return;
      } catch (e) {
        reportExternalLaunchFallback(e, backend, TAG);
      }
    }
  }

  restoreIdleTexts();
  el("player")?.removeAttribute("hidden");
  if (c?.isRadio || isAudioOnly(id)) {
    logger.info(`${TAG} starting in audio-only (radio) mode`, {
      streamId: id,
      trigger: c?.isRadio ? "playlist-radio-flag" : "manual-audio-only",
    });
    enterRadioMode({ id, name: nameText, logo: c?.logo ?? null, category: c?.category ?? null, url }, { probeIcy: !!c?.isRadio });
  } else {
    leaveRadioMode();
  }

  // The audio transcoding proxy, when the channel is to go through it.
  const source = await tuneSource(id, url, () => token === page.tuneToken);
  if (!source) return;

  // The old source's events and the ladder's timers no longer speak for a tune
  // while the new one waits for its swap.
  page.tune = null;
  disarmStallSentinel();
  dropPlayRetry();
  const drm = page.streamDrm.get(id) ?? null;
  const handle = await swapSource(
    (handle) => {
      const seq = ++page.tuneSeq;
      noteTuneStart(reason, nameText, seq);
      page.tune = {
        streamId: id,
        name: nameText,
        src: source.src,
        seq,
        retried: false,
        started: false,
        audioClockWedge: false,
        mime: source.mime ?? HLS_MIME,
        isLive: true,
        audioProxied: source.proxied,
        audioProxySessionId: source.sessionId,
      };
      startFrozenWatch();
      hideBufferingChip();
      disarmStallSentinel();
      handle.src({ src: source.src, type: source.mime ?? HLS_MIME, drm: (source.proxied ? null : drm) as never, isLive: true, preferNativeHls: false });
      playWhenReady(handle, () => page.tune?.streamId === id && page.tune.seq === seq, "initial", { streamId: id });
      // No "waiting" comes while the engine's attach holds the element paused: the wait for data starts here.
      armStallSentinel();
    },
    () => token !== page.tuneToken,
  );
  if (!handle) return;
  attachLiveQualityChip(handle);
  // Set by the swap's callback; TypeScript still sees the null assigned above.
  const tuned = page.tune as TuneContext | null;
  if (tuned && tuned.seq === page.tuneSeq) startMpegClockWatch(tuned);
  applyVideoScale();
  page.handedOff = false;
  page.handOffKind = null;
  tuneHooks.refreshEpg(id);
}

/** The external player's exit ends the hand-off: nothing plays outside the page any more. */
export function watchExternalPlayerExit(): () => void {
  return onExternalPlayerExited(() => {
    if (!page.handedOff && !page.handOffKind) return;
    page.handedOff = false;
    page.handOffKind = null;
  });
}

/** Stops local playback for a hand-off; true when something was playing. */
export function releaseLocalPlayback(): boolean {
  const had = !!page.tune || page.handedOff;
  const kind = page.handOffKind;
  page.handedOff = false;
  page.handOffKind = null;
  if (kind) {
    void stopExternalPlayer(kind).then((stopped) => {
      if (!stopped) logger.warn(`${TAG} external player kept the stream open - it may still hold the provider connection`, { player: kind });
    });
  }
  page.suppressPauseUntil = Date.now() + 500;
  disposeQualityChip();
  try {
    page.playerHandle?.pause();
    page.playerHandle?.reset();
  } catch {
    // Nothing to stop.
  }
  disarmStallSentinel();
  stopStartWatches();
  clearFailurePanel();
  page.tune = null;
  return had;
}
