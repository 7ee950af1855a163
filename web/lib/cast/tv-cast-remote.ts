// The remote control of the current cast: a modal sheet showing what plays on
// the receiver (artwork, title, programme or plot), following its state through
// the shared state feed, with previous/next, 30 s jumps, play/pause, a scrubber,
// volume and mute, retry with the receiver's log after a failure, the channel or
// episode picker, a link to the content's page and a two-press "Stop casting".

// This file is the sheet's wiring; its concerns live in remote/, around one
// state per opening (remote/state.ts).

import { attachDialogSpatialNav } from "../kit/dialog-spatial-nav";
import { injectStyleOnce } from "../kit/dialog-styles";
import { LOCALE_CHANGED_EVENT } from "../platform/i18n";
import { logger } from "../platform/log";
import { CAST_SESSION_EVENT, getCastSession } from "./tv-cast";
import { subscribeCastState } from "./tv-cast-state-feed";
import { bindControls, remoteHandlers } from "./remote/events";
import { makeVolumeSender } from "./remote/commands";
import { loadMetadata } from "./remote/metadata";
import { checkActiveChannels, refreshPickerEntry } from "./remote/picker";
import { onState } from "./remote/report";
import { markup, sheetElement, SHEET_ID, STYLE_ID, STYLES } from "./remote/sheet";
import { createRemoteState, errorText, t } from "./remote/state";
import { applyFixedLabels, refreshNeighbors, render, runTicker, setMuteIcon, setPlayIcon, setStateText } from "./remote/view";

const CADENCE_MS = 1000;

let closeCurrent: (() => void) | null = null;

export function openCastRemote(): void {
  const first = getCastSession();
  if (!first) return;
  const dialog = sheetElement();
  if (dialog.open) dialog.close();
  closeCurrent?.();
  injectStyleOnce(STYLE_ID, STYLES);
  dialog.innerHTML = markup();
  const s = createRemoteState(dialog, first);
  applyFixedLabels(s);
  s.debouncedVolume = makeVolumeSender(s);
  const { onClick, onKey, onCancel, onCastChanged } = remoteHandlers(s);
  const onLocale = () => {
    close();
    openCastRemote();
  };
  bindControls(s);

  let unsubscribe: () => void = () => {};
  let detachNav: (() => void) | undefined;
  const cleanup = () => {
    if (s.closed) return;
    s.closed = true;
    if (s.ticker !== null) clearInterval(s.ticker);
    s.ticker = null;
    if (s.stopTimer !== null) clearTimeout(s.stopTimer);
    s.picker?.destroy();
    s.picker = null;
    unsubscribe();
    dialog.removeEventListener("click", onClick);
    dialog.removeEventListener("keydown", onKey);
    dialog.removeEventListener("cancel", onCancel);
    dialog.removeEventListener("close", cleanup);
    document.removeEventListener(CAST_SESSION_EVENT, onCastChanged);
    document.removeEventListener(LOCALE_CHANGED_EVENT, onLocale);
    detachNav?.();
    if (closeCurrent === cleanup) closeCurrent = null;
  };
  const close = () => {
    if (dialog.open) dialog.close();
    else cleanup();
  };
  s.hooks.close = close;
  closeCurrent = cleanup;

  render(s);
  refreshNeighbors(s);
  setPlayIcon(s, false);
  setMuteIcon(s);
  runTicker(s, true);
  loadMetadata(s);
  refreshPickerEntry(s);
  if (!s.cast.liveContext && !s.cast.seriesContext && !s.cast.vodContext) void checkActiveChannels(s);
  unsubscribe = subscribeCastState((v) => onState(s, v), {
    cadenceMs: CADENCE_MS,
    onLost: () => close(),
    onHealth: (h) => {
      if (!s.closed && h.consecutiveMisses > 0) setStateText(s, t("cast.pill.reconnecting"));
    },
  });
  dialog.addEventListener("click", onClick);
  dialog.addEventListener("keydown", onKey);
  dialog.addEventListener("cancel", onCancel);
  dialog.addEventListener("close", cleanup);
  document.addEventListener(CAST_SESSION_EVENT, onCastChanged);
  document.addEventListener(LOCALE_CHANGED_EVENT, onLocale);
  detachNav = attachDialogSpatialNav(dialog, { defaultElement: `#${SHEET_ID} [data-role="playpause"]` });
  try {
    dialog.showModal();
  } catch (e) {
    logger.warn("[xt:tv-cast-remote] showModal failed:", errorText(e));
    cleanup();
    return;
  }
  s.playpause.focus();
}
