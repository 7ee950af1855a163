// The remote sheet's commands to the receiver: seek, play/pause, volume and
// mute, previous/next, the two-press Stop and Retry.

import { makeDebounced } from "../../platform/debounce";
import { formatClockSeconds } from "../../platform/format";
import { logger } from "../../platform/log";
import { castPause, castResume, castRetryLast, castSeek, castSetVolume, castStop, getCastSession } from "../tv-cast";
import { castNeighbor, resolveNeighborAvailability } from "../tv-cast-next";
import { pokeCastStateFeed } from "../tv-cast-state-feed";
import { device, errorText, t, toast, type RemoteState } from "./state";
import { busy, setMuteIcon, setNeighbors, setPlayIcon } from "./view";

const SEEK_HOLD_MS = 2500;
const STOP_ARMED_MS = 3000;
const VOLUME_DEBOUNCE_MS = 150;
// After a volume or mute change the feed's older reports do not move the slider back.
const VOLUME_HOLD_MS = 2500;

export const seekTo = (s: RemoteState, target: number) => {
  const to = Math.max(0, target);
  s.lastPosition = to;
  s.seekHoldUntil = Date.now() + SEEK_HOLD_MS;
  s.seek.value = String(to);
  s.q("position-time").textContent = formatClockSeconds(Math.floor(to));
  castSeek(device(s), to).then(pokeCastStateFeed, (e) => logger.warn("[xt:tv-cast-remote] seek failed:", errorText(e)));
};
export const togglePlay = (s: RemoteState) => {
  const paused = s.playpause.dataset.paused === "true";
  setPlayIcon(s, !paused);
  (paused ? castResume(device(s)) : castPause(device(s))).then(pokeCastStateFeed, (e) =>
    logger.warn("[xt:tv-cast-remote] pause/resume failed:", errorText(e)),
  );
};
/** The debounced volume send of one opening. */
export const makeVolumeSender = (s: RemoteState) =>
  makeDebounced(() => {
    if (s.closed) return;
    s.volumeHoldUntil = Date.now() + VOLUME_HOLD_MS;
    castSetVolume(device(s), s.volume, s.muted).then(pokeCastStateFeed, (e) => logger.warn("[xt:tv-cast-remote] set volume failed:", errorText(e)));
  }, VOLUME_DEBOUNCE_MS);
export const sendVolume = (s: RemoteState) => {
  s.volumeHoldUntil = Date.now() + VOLUME_HOLD_MS;
  s.debouncedVolume();
};
export const toggleMute = (s: RemoteState) => {
  s.muted = !s.muted;
  setMuteIcon(s);
  sendVolume(s);
};
export const neighbor = async (s: RemoteState, direction: number) => {
  const { dialog, playpause } = s;
  const button = direction > 0 ? s.next : s.prev;
  if (button.disabled) return;
  const focused = document.activeElement === button;
  button.disabled = true;
  // A disabled button drops the focus: keep it in the sheet so its keys go on working.
  if (focused) playpause.hidden ? dialog.focus() : playpause.focus();
  busy(s, true);
  const name = s.cast.deviceName;
  const ok = await castNeighbor(direction);
  if (s.closed) return;
  busy(s, false);
  if (!ok) void toast(t("cast.toast.failed", { device: name }));
  const a = await resolveNeighborAvailability(getCastSession() ?? s.cast);
  if (s.closed) return;
  setNeighbors(s, a);
  if (focused && !button.disabled && (document.activeElement === playpause || document.activeElement === dialog)) button.focus();
};
export const disarmStop = (s: RemoteState) => {
  if (s.stopTimer !== null) clearTimeout(s.stopTimer);
  s.stopTimer = null;
  if (!s.stopArmed) return;
  s.stopArmed = false;
  const b = s.q("footer-stop");
  delete b.dataset.armed;
  s.q("footer-stop-label").textContent = t("cast.pill.stop");
};
export const pressStop = (s: RemoteState) => {
  if (!s.stopArmed) {
    s.stopArmed = true;
    s.q("footer-stop").dataset.armed = "true";
    s.q("footer-stop-label").textContent = t("cast.pill.stopConfirmLabel");
    s.stopTimer = setTimeout(() => disarmStop(s), STOP_ARMED_MS);
    return;
  }
  disarmStop(s);
  const target = device(s);
  castStop(target).then(
    () => void toast(t("cast.toast.stopped", { device: target.name })),
    (e) => logger.warn("[xt:tv-cast-remote] stop failed:", errorText(e)),
  );
  s.hooks.close();
};
export const retry = async (s: RemoteState) => {
  if (s.retrying) return;
  s.retrying = true;
  const b = s.q<HTMLButtonElement>("retry");
  b.disabled = true;
  busy(s, true);
  const name = s.cast.deviceName;
  try {
    if (await castRetryLast(device(s))) pokeCastStateFeed();
    else void toast(t("cast.toast.failed", { device: name }));
  } catch (e) {
    logger.warn("[xt:tv-cast-remote] retry failed:", errorText(e));
  } finally {
    s.retrying = false;
    b.disabled = false;
  }
};
