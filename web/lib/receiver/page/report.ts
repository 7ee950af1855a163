// The receiver's state reports: every change is logged once and sent, filled in
// with the last known position, duration, title and volume, to the receiver service.

import { hasHost, invoke } from "../../platform/host";
import { logger } from "../../platform/log";
import type { ReceiverPageState, Report } from "./state";

export function reportPlaybackState(s: ReceiverPageState, partial: Report): void {
  if (partial.state !== undefined && partial.state !== s.lastState) {
    logger.info("[xt:receiver] state", { from: s.lastState, to: partial.state, position: partial.positionSeconds ?? s.lastPosition, error: partial.error ?? null });
  }
  if (partial.state !== undefined) {
    s.lastState = partial.state;
    s.ambient.notifyPlaybackState(partial.state);
  }
  if (typeof partial.positionSeconds === "number") s.lastPosition = partial.positionSeconds;
  if (typeof partial.durationSeconds === "number" && Number.isFinite(partial.durationSeconds) && partial.durationSeconds > 0) s.lastDuration = partial.durationSeconds;
  if (typeof partial.volume === "number") s.lastVolume = partial.volume;
  if (typeof partial.muted === "boolean") s.lastMuted = partial.muted;
  const state = partial.state ?? s.lastState;
  const idle = state === "idle";
  if (idle) {
    s.currentTitle = "";
    s.lastDuration = undefined;
  }
  const payload: Report = { state, positionSeconds: partial.positionSeconds ?? (idle ? 0 : s.lastPosition) };
  if (!idle) {
    const d = typeof partial.durationSeconds === "number" && partial.durationSeconds > 0 ? partial.durationSeconds : s.lastDuration;
    if (d !== undefined) payload.durationSeconds = d;
    if (s.currentTitle) payload.title = s.currentTitle;
  }
  if (partial.error !== undefined) payload.error = partial.error;
  const volume = partial.volume ?? s.lastVolume;
  if (volume !== undefined) payload.volume = volume;
  const muted = partial.muted ?? s.lastMuted;
  if (muted !== undefined) payload.muted = muted;
  if (!hasHost()) return;
  invoke("receiver_report_state", { payload }).catch((e) => logger.warn("[xt:receiver] receiver_report_state failed:", e));
}
