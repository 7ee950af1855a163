// The remote sheet's rendering: fixed labels, what plays (artwork, title, the
// controls it allows), play and mute icons, neighbours, the live elapsed time,
// the busy bar and the state text.

import { formatSpan } from "../../platform/format";
import { ICON_PAUSE, ICON_PLAY, ICON_VOLUME, ICON_VOLUME_OFF } from "../../platform/icons";
import { neighborAvailability, resolveNeighborAvailability, type NeighborAvailability } from "../tv-cast-next";
import { t, type RemoteState } from "./state";

export const label = (el: HTMLElement, text: string) => {
  el.setAttribute("aria-label", text);
  el.title = text;
};

// ---- fixed labels ----
export function applyFixedLabels(s: RemoteState): void {
  const { q, seek, volumeRange } = s;
  label(q("close"), t("common.close"));
  label(q("back30"), t("cast.pill.back30"));
  label(q("forward30"), t("cast.pill.forward30"));
  seek.setAttribute("aria-label", t("cast.remote.seek"));
  volumeRange.setAttribute("aria-label", t("cast.remote.volume"));
  q("footer-stop-label").textContent = t("cast.pill.stop");
  q("error-log-summary-text").textContent = t("cast.remote.errorLogSummary");
  q("retry").textContent = t("cast.pill.retry");
  q("live-elapsed-label").textContent = t("cast.remote.liveElapsedLabel");
  q("metadata-plot-toggle").textContent = t("cast.remote.plotMore");
}

// ---- rendering ----
export const isConnectOnly = (s: RemoteState) => !!s.cast.connectedOnly && !s.cast.title;
export const setPlayIcon = (s: RemoteState, paused: boolean) => {
  const { playpause } = s;
  playpause.dataset.paused = paused ? "true" : "false";
  playpause.innerHTML = paused ? ICON_PLAY : ICON_PAUSE;
  label(playpause, t(paused ? "cast.pill.resume" : "cast.pill.pause"));
};
export const setMuteIcon = (s: RemoteState) => {
  const m = s.q("mute");
  m.innerHTML = s.muted ? ICON_VOLUME_OFF : ICON_VOLUME;
  label(m, t(s.muted ? "cast.remote.unmute" : "cast.remote.mute"));
};

export const render = (s: RemoteState) => {
  const { q, dialog, playpause, prev, next } = s;
  const cast = s.cast;
  q("device-name").textContent = cast.deviceName;
  q("title").textContent = cast.title || t("cast.pill.connectedPrompt");
  const poster = !!cast.logo && !cast.isLive && (!!cast.vodContext || !!cast.seriesContext);
  dialog.dataset.poster = poster ? "true" : "false";
  q("poster").hidden = !poster;
  const wash = q("wash");
  const artImg = q<HTMLImageElement>("artwork-img");
  if (cast.logo) {
    wash.style.backgroundImage = `url(${JSON.stringify(cast.logo)})`;
    wash.style.opacity = poster ? "0.32" : "0.22";
    if (artImg.getAttribute("src") !== cast.logo) artImg.src = cast.logo;
    artImg.hidden = false;
    q("artwork-fallback").hidden = true;
    if (poster) {
      const img = q<HTMLImageElement>("poster-img");
      if (img.getAttribute("src") !== cast.logo) img.src = cast.logo;
    }
  } else {
    wash.style.backgroundImage = "";
    wash.style.opacity = "0";
    artImg.hidden = true;
    artImg.removeAttribute("src");
    q("artwork-fallback").hidden = false;
  }
  const connectOnly = isConnectOnly(s);
  q("scrubber").hidden = connectOnly || cast.isLive;
  q("back30").hidden = connectOnly || cast.isLive;
  q("forward30").hidden = connectOnly || cast.isLive;
  playpause.hidden = connectOnly;
  // Nothing plays yet: no neighbour to step to.
  prev.hidden = next.hidden = connectOnly;
  const [p, n] = cast.seriesContext
    ? ["cast.remote.previousEpisode", "cast.remote.nextEpisode"]
    : cast.liveContext
      ? ["cast.remote.previousChannel", "cast.remote.nextChannel"]
      : ["cast.remote.previous", "cast.remote.next"];
  label(prev, `${t(p)} (P)`);
  label(next, `${t(n)} (N)`);
  const open = q("footer-open");
  open.hidden = !cast.contentHref;
  q("footer-open-text").textContent = t("cast.pill.openContent", { title: cast.title || t("common.untitled") });
  updateElapsed(s);
};

export const setNeighbors = (s: RemoteState, a: NeighborAvailability) => {
  s.prev.disabled = !a.previous;
  s.next.disabled = !a.next;
};
export const refreshNeighbors = (s: RemoteState) => {
  setNeighbors(s, neighborAvailability(s.cast));
  const asked = s.cast;
  void resolveNeighborAvailability(asked).then((a) => {
    if (!s.closed && s.cast === asked) setNeighbors(s, a);
  });
};

// ---- live elapsed ----
export const updateElapsed = (s: RemoteState) => {
  const row = s.q("live-elapsed");
  if (!s.cast.isLive || !s.cast.startedAtMs) {
    row.hidden = true;
    return;
  }
  row.hidden = false;
  s.q("live-elapsed-value").textContent = formatSpan(s.cast.startedAtMs, Date.now());
};
export const runTicker = (s: RemoteState, on: boolean) => {
  const wanted = on && s.cast.isLive && !!s.cast.startedAtMs;
  if (wanted && s.ticker === null) s.ticker = setInterval(() => updateElapsed(s), 1000);
  else if (!wanted && s.ticker !== null) {
    clearInterval(s.ticker);
    s.ticker = null;
  }
};

// ---- busy ----
export const busy = (s: RemoteState, on: boolean) => (s.q("busy").hidden = !on);

// ---- state text ----
export const setStateText = (s: RemoteState, text: string) => {
  s.q("state").textContent = text;
  s.q("state-sep").hidden = !text;
};
