// livetv/: the live TV page (/livetv), one module per concern around one page
// state (state.ts). This index is the page's script: boot order, first run,
// deep links and the document events and hooks that tie the modules together.
import { getEntries, loadCreds, selectEntry, ACTIVE_CHANGED_EVENT, ENTRIES_UPDATED_EVENT } from "../data/creds";
import { applyTranslations, initI18n, LOCALE_CHANGED_EVENT } from "../platform/i18n";
import { logger } from "../platform/log";
import { toastError } from "../kit/toast";
import { channelById, el, emptyCreds, page } from "./state";
import { installIdleObserver } from "./idle";
import { installKeys, keyHooks } from "./keys";
import { installListView, renderVisibleRows, revealIndex, setListHooks, showSkeletonRows } from "./list";
import { applyChannelFilter, createLivePicker, installChannelEvents, loadChannels, onPainted, picker, showNoPlaylist } from "./load";
import { setRecoveryHooks } from "./recovery";
import { initAudioFix } from "./audio-fix";
import { applyVideoScale, markNowPlaying, mountLivePlayer, previewVideoScale, releaseLocalPlayback, streamUrlFor, tuneChannel, tuneHooks, watchExternalPlayerExit } from "./tune";
import { bindPauseResume, catchupHooks, catchupState, continueCatchupAfterError, leaveCatchup, nudgeTimeshift, playCatchup } from "./catchup";
import { hasCatchup, isWithinCatchupWindow } from "../provider/catchup";
import { getPlayerBackend } from "../platform/app-settings";
import { bindMoreButton, bindRowMenu, menuHooks } from "./menus";
import { applyEpgPanelLabels, epgHooks, epgState, fillNowSlot, installEpgPanel, refreshEpgPanel, startGuideLoad } from "./epg-panel";
import { refreshRadioNowPlaying } from "./radio";
import { translate } from "../platform/i18n";

const TAG = "[xt:livetv]";

export async function reconcileFirstRun(): Promise<void> {
  try {
    const entries = await getEntries();
    if (entries.length === 0) document.documentElement.setAttribute("data-first-run", "true");
    else document.documentElement.removeAttribute("data-first-run");
  } catch (e) {
    logger.warn(`${TAG} reconcileFirstRun failed:`, e);
  }
}

let deepLinkArmed = true;
/** `/livetv?channel=ID` (with an optional replay span): once per page load. */
export function applyDeepLink(): void {
  if (!deepLinkArmed) return;
  const q = new URLSearchParams(location.search);
  const id = Number(q.get("channel"));
  if (!q.has("channel") || !Number.isFinite(id)) return;
  deepLinkArmed = false;
  const c = channelById(id);
  if (!c) {
    toastError(translate("stream.toast.channelUnavailable"));
    return;
  }
  try {
    const u = new URL(location.href);
    for (const k of ["channel", "cstart", "cstop", "ctitle", "cid"]) u.searchParams.delete(k);
    history.replaceState(history.state, "", u.pathname + u.search + u.hash);
  } catch {
    // The address keeps its query.
  }
  if (!page.visibleChannels.some((v) => v.id === id)) {
    picker?.setActiveCat("", { silent: true });
    const s = el<HTMLInputElement>("search");
    if (s) s.value = "";
    applyChannelFilter();
  }
  const cstart = Number(q.get("cstart"));
  const cstop = Number(q.get("cstop"));
  const span = q.has("cstart") && q.has("cstop") && Number.isFinite(cstart) && Number.isFinite(cstop) && cstop > cstart;
  if (span && isWithinCatchupWindow(c, cstart, Date.now()))
    void playCatchup(c, { startUtcMs: cstart, stopUtcMs: cstop, title: q.get("ctitle") ?? "", catchupId: q.get("cid") || null });
  else void tuneChannel(id, c.name);
  requestAnimationFrame(() => revealIndex(page.visibleChannels.findIndex((v) => v.id === id)));
}

function installPageEvents(): void {
  document.addEventListener(ENTRIES_UPDATED_EVENT, () => void reconcileFirstRun());
  document.addEventListener(ACTIVE_CHANGED_EVENT, () => {
    page.handedOff = false;
    page.handOffKind = null;
    void reconcileFirstRun();
    void loadChannels();
  });
  document.addEventListener("xt:video-scale-changed", () => {
    if (page.currentChannelId !== null) applyVideoScale();
  });
  document.addEventListener("xt:channel-video-scale-changed", (ev) => {
    const d = (ev as CustomEvent).detail ?? {};
    if (d.playlistId === page.activePlaylistId && d.kind === "live" && (d.itemId === null || d.itemId === page.currentChannelId))
      applyVideoScale();
  });
  document.addEventListener(LOCALE_CHANGED_EVENT, () => {
    renderVisibleRows();
    applyEpgPanelLabels();
    if (epgState.epgChannelId !== null) refreshEpgPanel(epgState.epgChannelId);
  });
  watchExternalPlayerExit();
  window.addEventListener("pagehide", () => {
    page.handedOff = false;
    page.handOffKind = null;
  });
}

async function boot(): Promise<void> {
  installListView();
  if (!el("viewport")?.childElementCount) showSkeletonRows();
  const status = el("list-status");
  if (status && /no playlist selected/i.test(status.textContent ?? "")) status.textContent = translate("stream.loading");
  setListHooks({ tune: (id, name) => void tuneChannel(id, name), nowSlot: fillNowSlot, bindRow: bindRowMenu });
  menuHooks.tune = (id, name) => void tuneChannel(id, name);
  menuHooks.streamUrlFor = streamUrlFor;
  menuHooks.applyVideoScale = applyVideoScale;
  menuHooks.previewVideoScale = previewVideoScale;
  tuneHooks.afterHeader.push((id) => bindMoreButton(id, channelById(id), channelById(id)?.name ?? ""));
  tuneHooks.refreshEpg = refreshEpgPanel;
  epgHooks.tuneLive = (id, name) => void tuneChannel(id, name);
  epgHooks.isPlayingLive = (id) => page.currentChannelId === id && !!page.tune?.isLive;
  epgHooks.refreshRadioNowPlaying = () => refreshRadioNowPlaying();
  installEpgPanel();
  tuneHooks.leaveCatchup = leaveCatchup;
  epgHooks.playCatchup = (c, o) => playCatchup(c, o);
  epgHooks.catchupMark = () => {
    const s = catchupState.activeCatchup;
    return s ? { channelId: s.channelId, startUtcMs: s.startUtcMs } : null;
  };
  catchupHooks.tuneLive = (id, name) => void tuneChannel(id, name);
  catchupHooks.mount = () => {
    const b = getPlayerBackend();
    return mountLivePlayer(b === "mpv" || b === "vlc" ? "artplayer" : b, { liveui: false });
  };
  catchupHooks.markNowPlaying = markNowPlaying;
  catchupHooks.releaseLocal = releaseLocalPlayback;
  catchupHooks.refreshEpg = refreshEpgPanel;
  catchupHooks.applyVideoScale = applyVideoScale;
  keyHooks.hasCatchup = (id) => !!catchupState.activeCatchup || hasCatchup(channelById(id));
  keyHooks.nudgeTimeshift = nudgeTimeshift;
  tuneHooks.onMount.push(bindPauseResume);
  setRecoveryHooks({
    tune: (id, name, reason) => tuneChannel(id, name, reason),
    releaseLocal: releaseLocalPlayback,
    continueCatchup: continueCatchupAfterError,
  });
  initAudioFix({ tune: (id, name, reason) => tuneChannel(id, name, reason) });
  createLivePicker();
  installChannelEvents();
  installKeys();
  installIdleObserver();
  installPageEvents();
  onPainted(applyDeepLink);
  onPainted(() => startGuideLoad());
  // Automation sessions (WebDriver) read the page state and switch playlists
  // through this; a user's page never has it.
  if (navigator.webdriver)
    (window as unknown as Record<string, unknown>).__xtLiveTv = { page, selectEntry, tuneChannel, loadChannels, epgState, refreshEpg: refreshEpgPanel, catchupState, playCatchup };

  logger.info(`${TAG} boot start`);
  await initI18n();
  applyTranslations(document);
  applyEpgPanelLabels();
  await reconcileFirstRun();
  page.activeCreds = await loadCreds().catch(() => emptyCreds());
  logger.info(`${TAG} boot creds host=${!!page.activeCreds.host}`);
  if (page.activeCreds.host) await loadChannels();
  else showNoPlaylist();
}

void boot();
