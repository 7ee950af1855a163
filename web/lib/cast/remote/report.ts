// The remote sheet following the receiver's state reports: state text, the error
// block with the receiver's log, volume, busy bar, ticker and the scrubber.

import { formatClockSeconds } from "../../platform/format";
import { getReceiverLogTail, isCastPlaySettling, type CastStateValue } from "../tv-cast";
import { t, type RemoteState } from "./state";
import { busy, isConnectOnly, runTicker, setMuteIcon, setPlayIcon, setStateText } from "./view";

export const onState = (s: RemoteState, v: CastStateValue) => {
  if (s.closed) return;
  const { q, seek, volumeRange } = s;
  const cast = s.cast;
  const allows = s.guard.allowsTeardown({
    stateValue: v,
    sessionStartedAtMs: cast.startedAtMs ?? cast.startedAt,
    nowMs: Date.now(),
    playPending: isCastPlaySettling(),
  });
  if (v.state === "idle") {
    // A connect-only cast holds an idle TV by design: only a cast that played closes here.
    if (allows && !isConnectOnly(s)) s.hooks.close();
    return;
  }
  s.lastState = v.state;
  const volumeHeld = Date.now() < s.volumeHoldUntil;
  if (!volumeHeld && typeof v.volume === "number" && Number.isFinite(v.volume)) s.volume = Math.min(1, Math.max(0, v.volume));
  if (!volumeHeld && typeof v.muted === "boolean") s.muted = v.muted;
  if (v.state === "error") {
    setStateText(s, t("cast.pill.error"));
    q("error-line").textContent = v.error ? t("cast.remote.errorDetail", { detail: v.error }) : t("cast.remote.errorGeneric");
    q("error-block").hidden = false;
    const lines = getReceiverLogTail(cast.deviceName);
    q("error-log-text").textContent = lines.join("\n");
    q("error-log").hidden = lines.length === 0;
  } else {
    const loading = v.state === "loading" || v.state === "buffering";
    setStateText(s, loading ? t("cast.remote.stateBuffering") : v.state === "paused" ? t("cast.remote.statePaused") : t("cast.remote.statePlaying"));
    q("error-block").hidden = true;
    q("error-log").hidden = true;
    if (!loading) setPlayIcon(s, v.state === "paused");
  }
  if (typeof v.volume === "number" && Number.isFinite(v.volume)) {
    q("volume-row").dataset.known = "true";
    volumeRange.value = String(s.volume);
    setMuteIcon(s);
  }
  busy(s, v.state === "loading" || v.state === "buffering");
  runTicker(s, v.state === "playing");
  if (!cast.isLive && !s.holding && Date.now() >= s.seekHoldUntil) {
    s.lastPosition = v.positionSeconds;
    const max = typeof v.durationSeconds === "number" && v.durationSeconds > 0 ? v.durationSeconds : Number(seek.max) || 0;
    seek.max = String(Math.max(0, max));
    seek.value = String(v.positionSeconds);
    q("position-time").textContent = formatClockSeconds(Math.max(0, Math.floor(v.positionSeconds)));
    q("duration-time").textContent =
      typeof v.durationSeconds === "number" && v.durationSeconds > 0 ? formatClockSeconds(Math.floor(v.durationSeconds)) : "";
  }
};
