// The remote control of the current cast: a modal sheet showing what plays on
// the receiver (artwork, title, programme or plot), following its state through
// the shared state feed, with previous/next, 30 s jumps, play/pause, a scrubber,
// volume and mute, retry with the receiver's log after a failure, the channel or
// episode picker, a link to the content's page and a two-press "Stop casting".

import { attachDialogSpatialNav } from "../kit/dialog-spatial-nav";
import { injectStyleOnce } from "../kit/dialog-styles";
import { makeDebounced } from "../platform/debounce";
import { formatClockSeconds, formatSpan } from "../platform/format";
import { LOCALE_CHANGED_EVENT, translate } from "../platform/i18n";
import {
  ICON_CLOSE,
  ICON_FORWARD_30,
  ICON_LAYOUT_LIST,
  ICON_NEXT,
  ICON_PAUSE,
  ICON_PLAY,
  ICON_PREV,
  ICON_REWIND_30,
  ICON_STOP,
  ICON_TV,
  ICON_VOLUME,
  ICON_VOLUME_OFF,
} from "../platform/icons";
import { logger } from "../platform/log";
import {
  CAST_SESSION_EVENT,
  castPause,
  castResume,
  castRetryLast,
  castSeek,
  castSetVolume,
  castStop,
  getCastSession,
  getReceiverLogTail,
  isCastPlaySettling,
  sessionAsDevice,
  type CastSession,
  type CastStateValue,
} from "./tv-cast";
import { castNeighbor, neighborAvailability, resolveNeighborAvailability, type NeighborAvailability } from "./tv-cast-next";
import type { CastPickerPanel } from "./tv-cast-picker-panel";
import { createIdleTeardownGuard, pokeCastStateFeed, subscribeCastState } from "./tv-cast-state-feed";

const SHEET_ID = "tv-cast-remote";
const STYLE_ID = "_xt_cast_remote_styles";
const CADENCE_MS = 1000;
const SEEK_HOLD_MS = 2500;
const JUMP_S = 30;
const STOP_ARMED_MS = 3000;
const VOLUME_DEBOUNCE_MS = 150;
// After a volume or mute change the feed's older reports do not move the slider back.
const VOLUME_HOLD_MS = 2500;

const STYLES = `
#${SHEET_ID}{margin:0;padding:0;border:0;max-width:none;max-height:none;width:100vw;height:100dvh;inset:0;background:var(--color-surface);color:var(--color-fg);overflow:hidden;font-family:var(--font-sans, system-ui, sans-serif)}
#${SHEET_ID}::backdrop{background:rgb(0 0 0 / 0.6)}
@media (min-width:640px){#${SHEET_ID}{inset-inline-start:auto;inset-inline-end:0;width:26rem;border-inline-start:1px solid var(--color-line);border-start-start-radius:1.25rem;border-end-start-radius:1.25rem;box-shadow:0 0 48px rgb(0 0 0 / 0.35)}}
#${SHEET_ID} [hidden]{display:none !important}
#${SHEET_ID} button{font:inherit;color:inherit}
#${SHEET_ID} .xcr-root{position:relative;height:100%;display:flex;flex-direction:column}
#${SHEET_ID} .xt-cast-wash{position:absolute;inset-inline:0;top:0;height:14rem;background-size:cover;background-position:center;filter:blur(64px) saturate(180%);transform:scale(1.35);opacity:0;transition:opacity 0.42s ease;pointer-events:none;-webkit-mask-image:radial-gradient(ellipse at 50% 0%, #000 30%, transparent 75%);mask-image:radial-gradient(ellipse at 50% 0%, #000 30%, transparent 75%)}
#${SHEET_ID}[data-poster="true"] .xt-cast-wash{height:30rem}
#${SHEET_ID} .xcr-page{position:relative;flex:1;min-height:0;display:flex;flex-direction:column;padding:1rem 1.25rem 1.25rem;gap:0.75rem}
#${SHEET_ID} .xcr-head{display:flex;align-items:center;gap:0.75rem;min-width:0}
#${SHEET_ID} .xcr-art{flex:none;width:56px;height:56px;border-radius:0.75rem;background:var(--color-surface-2);display:inline-flex;align-items:center;justify-content:center;overflow:hidden;color:var(--color-accent);font-size:1.5rem}
#${SHEET_ID} .xcr-art img{width:100%;height:100%;object-fit:cover}
#${SHEET_ID}[data-poster="true"] .xcr-art{display:none}
#${SHEET_ID} .xcr-headtext{flex:1;min-width:0}
#${SHEET_ID} .xcr-sub{font-size:0.8125rem;color:var(--color-fg-3);white-space:nowrap;overflow:hidden;text-overflow:ellipsis}
#${SHEET_ID} .xcr-title{margin:0.125rem 0 0;font-size:1.125rem;font-weight:650;line-height:1.3;display:-webkit-box;-webkit-line-clamp:2;-webkit-box-orient:vertical;overflow:hidden}
#${SHEET_ID} .xcr-icon{flex:none;width:2.5rem;height:2.5rem;display:inline-flex;align-items:center;justify-content:center;border:0;border-radius:50%;background:transparent;cursor:pointer;font-size:1.2rem}
#${SHEET_ID} .xcr-icon:hover:not(:disabled){background:var(--color-surface-2)}
#${SHEET_ID} .xcr-icon:disabled{opacity:0.4;cursor:default}
#${SHEET_ID} button:focus-visible,#${SHEET_ID} input:focus-visible,#${SHEET_ID} [role="button"]:focus-visible{outline:2px solid var(--color-accent);outline-offset:2px}
#${SHEET_ID} .xcr-busy{position:relative;height:3px;border-radius:2px;background:var(--color-surface-2);overflow:hidden;flex:none}
#${SHEET_ID} .xcr-busy::after{content:"";position:absolute;top:0;bottom:0;width:35%;background:var(--color-accent);animation:xcr-busy 1.1s ease-in-out infinite}
@keyframes xcr-busy{from{inset-inline-start:-35%}to{inset-inline-start:100%}}
#${SHEET_ID} .xcr-scroll{flex:1;min-height:0;overflow-y:auto;overscroll-behavior:contain;display:flex;flex-direction:column;gap:0.875rem}
#${SHEET_ID} .xcr-poster{display:flex;justify-content:center}
#${SHEET_ID} .xcr-poster img{max-height:min(34vh,13rem);max-width:100%;border-radius:0.875rem;box-shadow:0 12px 32px rgb(0 0 0 / 0.35);object-fit:contain}
#${SHEET_ID} .xcr-error{display:flex;flex-direction:column;gap:0.5rem;padding:0.75rem 0.875rem;border:1px solid color-mix(in srgb, var(--color-bad) 45%, transparent);border-radius:0.875rem;background:color-mix(in srgb, var(--color-bad) 10%, transparent)}
#${SHEET_ID} .xcr-error-line{margin:0;font-size:0.9375rem;color:var(--color-fg)}
#${SHEET_ID} .xcr-error summary{cursor:pointer;font-size:0.8125rem;color:var(--color-fg-2)}
#${SHEET_ID} .xcr-error pre{margin:0.375rem 0 0;max-height:8rem;overflow:auto;font-size:0.75rem;white-space:pre-wrap;word-break:break-all;color:var(--color-fg-2);direction:ltr;text-align:start}
#${SHEET_ID} .xcr-pill{align-self:flex-start;padding:0.375rem 0.875rem;border:1px solid var(--color-line);border-radius:999px;background:var(--color-surface-2);cursor:pointer;font-size:0.875rem;font-weight:600}
#${SHEET_ID} .xcr-skeleton{display:flex;flex-direction:column;gap:0.5rem}
#${SHEET_ID} .xcr-skeleton span{display:block;height:0.75rem;border-radius:0.375rem;background:var(--color-surface-2)}
#${SHEET_ID} .xcr-meta{display:flex;flex-direction:column;gap:0.375rem}
#${SHEET_ID} .xcr-meta-row{margin:0;font-size:0.8125rem;color:var(--color-fg-3)}
#${SHEET_ID} .xcr-meta-heading{margin:0;font-size:1rem;font-weight:600}
#${SHEET_ID} .xcr-plot{display:block;padding:0;border:0;background:transparent;text-align:start;font-size:0.875rem;line-height:1.5;color:var(--color-fg-2)}
#${SHEET_ID} .xcr-plot[role="button"]{cursor:pointer}
#${SHEET_ID} .xcr-plot-text{display:-webkit-box;-webkit-line-clamp:3;-webkit-box-orient:vertical;overflow:hidden}
#${SHEET_ID} .xcr-plot[aria-expanded="true"] .xcr-plot-text{display:block;-webkit-line-clamp:unset}
#${SHEET_ID} .xcr-plot-toggle{font-weight:600;color:var(--color-accent)}
#${SHEET_ID} .xcr-picker-entry{display:flex;align-items:center;gap:0.625rem;width:100%;padding:0.75rem 0.875rem;border:1px solid var(--color-line);border-radius:0.875rem;background:var(--color-surface-2);cursor:pointer;font-weight:600;text-align:start}
#${SHEET_ID} .xcr-picker-entry:hover{border-color:var(--color-accent)}
#${SHEET_ID} .xcr-controls{flex:none;display:flex;flex-direction:column;gap:0.75rem}
#${SHEET_ID} .xcr-scrubber{display:flex;flex-direction:column;gap:0.25rem}
#${SHEET_ID} .xcr-scrubber input{width:100%;accent-color:var(--color-accent);direction:ltr}
#${SHEET_ID} .xcr-times{display:flex;justify-content:space-between;font-size:0.75rem;color:var(--color-fg-3);font-variant-numeric:tabular-nums;direction:ltr}
#${SHEET_ID} .xcr-elapsed{font-size:0.8125rem;color:var(--color-fg-3);text-align:center}
#${SHEET_ID} .xcr-elapsed-value{font-variant-numeric:tabular-nums;color:var(--color-fg-2);direction:ltr;unicode-bidi:isolate}
#${SHEET_ID} .xcr-transport{display:flex;align-items:center;justify-content:center;gap:0.5rem;direction:ltr}
#${SHEET_ID} .xcr-play{width:4rem;height:4rem;border:0;border-radius:50%;background:var(--color-accent);color:var(--color-on-accent, #fff) !important;display:inline-flex;align-items:center;justify-content:center;font-size:1.6rem;cursor:pointer}
#${SHEET_ID} .xcr-volume{display:flex;align-items:center;gap:0.5rem}
#${SHEET_ID} .xcr-volume[data-known="false"]{visibility:hidden}
#${SHEET_ID} .xcr-volume input{flex:1;accent-color:var(--color-accent)}
#${SHEET_ID} .xcr-footer{display:flex;flex-direction:column;gap:0.5rem}
#${SHEET_ID} .xcr-footer button{display:flex;align-items:center;justify-content:center;gap:0.5rem;height:2.75rem;border:1px solid var(--color-line);border-radius:0.875rem;background:var(--color-surface-2);cursor:pointer;font-weight:600;white-space:nowrap;overflow:hidden;text-overflow:ellipsis;padding:0 0.875rem}
#${SHEET_ID} .xcr-btn-text{min-width:0;overflow:hidden;text-overflow:ellipsis;white-space:nowrap}
#${SHEET_ID} .xcr-stop{color:var(--color-bad) !important}
#${SHEET_ID} .xcr-stop[data-armed="true"]{background:color-mix(in srgb, var(--color-bad) 16%, transparent);border-color:var(--color-bad)}
#${SHEET_ID} .xcr-channels{position:relative;flex:1;min-height:0;padding:1rem 1.25rem 1.25rem;display:flex;flex-direction:column}
@media (max-height:600px){
  #${SHEET_ID} .xcr-poster{display:none !important}
  #${SHEET_ID}[data-poster="true"] .xcr-art{display:inline-flex}
  #${SHEET_ID}[data-poster="true"] .xt-cast-wash{height:10rem}
  #${SHEET_ID} .xcr-meta{gap:0.125rem}
  #${SHEET_ID} .xcr-scroll{gap:0.5rem}
  #${SHEET_ID} .xcr-footer{flex-direction:row}
  #${SHEET_ID} .xcr-footer button{flex:1;min-width:0}
}
@media (prefers-reduced-motion: reduce){#${SHEET_ID} *{animation:none !important;transition:none !important}}
`;

/** The active playlist: the browser copy's selection, else the playlist store's. */
async function activePlaylistId(): Promise<string> {
  const creds = await import("../data/creds");
  return creds.getActivePlaylistIdSync() || (await creds.getActiveEntry())?._id || "";
}

function markup(): string {
  const icon = (role: string, svg: string, cls = "xcr-icon") => `<button type="button" class="${cls}" data-role="${role}">${svg}</button>`;
  return `<div class="xcr-root">
<div class="xt-cast-wash" data-role="wash"></div>
<div class="xcr-page" data-role="page-now">
  <div class="xcr-head">
    <span class="xcr-art" data-role="artwork"><img data-role="artwork-img" alt="" decoding="async" referrerpolicy="no-referrer" hidden><span data-role="artwork-fallback">${ICON_TV}</span></span>
    <div class="xcr-headtext">
      <div class="xcr-sub"><span data-role="device-name"></span><span data-role="state-sep" aria-hidden="true" hidden> · </span><span data-role="state" aria-live="polite"></span></div>
      <h2 class="xcr-title" id="${SHEET_ID}-title" data-role="title"></h2>
    </div>
    ${icon("close", ICON_CLOSE)}
  </div>
  <div class="xcr-busy" data-role="busy" hidden></div>
  <div class="xcr-scroll">
    <div class="xcr-poster" data-role="poster" hidden><img data-role="poster-img" alt="" decoding="async" referrerpolicy="no-referrer"></div>
    <div class="xcr-error" data-role="error-block" hidden>
      <p class="xcr-error-line" data-role="error-line" role="alert"></p>
      <button type="button" class="xcr-pill" data-role="retry"></button>
      <details data-role="error-log" hidden><summary data-role="error-log-summary-text"></summary><pre data-role="error-log-text"></pre></details>
    </div>
    <div class="xcr-skeleton" data-role="metadata-skeleton" hidden><span style="width:40%"></span><span style="width:75%"></span><span style="width:90%"></span><span style="width:60%"></span></div>
    <div class="xcr-meta" data-role="metadata" hidden>
      <p class="xcr-meta-row" data-role="metadata-now-meta" hidden></p>
      <h3 class="xcr-meta-heading" data-role="metadata-heading" hidden></h3>
      <div class="xcr-plot" data-role="metadata-plot-btn" hidden><span class="xcr-plot-text" data-role="metadata-plot"></span><span class="xcr-plot-toggle" data-role="metadata-plot-toggle" hidden></span></div>
      <p class="xcr-meta-row" data-role="metadata-next-row" hidden></p>
      <p class="xcr-meta-row" data-role="metadata-genre-row" hidden></p>
    </div>
    <button type="button" class="xcr-picker-entry" data-role="picker-entry" hidden>${ICON_LAYOUT_LIST}<span data-role="picker-entry-label"></span></button>
  </div>
  <div class="xcr-controls">
    <div class="xcr-scrubber" data-role="scrubber"><input type="range" data-role="seek-range" min="0" step="1" value="0"><div class="xcr-times"><span data-role="position-time"></span><span data-role="duration-time"></span></div></div>
    <div class="xcr-elapsed" data-role="live-elapsed" hidden><span data-role="live-elapsed-label"></span> <span class="xcr-elapsed-value" data-role="live-elapsed-value"></span></div>
    <div class="xcr-transport">
      ${icon("prev", ICON_PREV)}${icon("back30", ICON_REWIND_30)}${icon("playpause", ICON_PAUSE, "xcr-play")}${icon("forward30", ICON_FORWARD_30)}${icon("next", ICON_NEXT)}
    </div>
    <div class="xcr-volume" data-role="volume-row" data-known="false">${icon("mute", ICON_VOLUME)}<input type="range" data-role="volume-range" min="0" max="1" step="0.05" value="1"></div>
    <div class="xcr-footer">
      <button type="button" data-role="footer-open"><span class="xcr-btn-text" data-role="footer-open-text"></span></button>
      <button type="button" class="xcr-stop" data-role="footer-stop">${ICON_STOP}<span data-role="footer-stop-label"></span></button>
    </div>
  </div>
</div>
<div class="xcr-channels" data-role="page-channels" hidden></div>
</div>`;
}

type PickerKind = "episodes" | "channels" | null;

function sheetElement(): HTMLDialogElement {
  let el = document.getElementById(SHEET_ID) as HTMLDialogElement | null;
  if (!el) {
    el = document.createElement("dialog");
    el.id = SHEET_ID;
    el.setAttribute("aria-labelledby", `${SHEET_ID}-title`);
    document.body.append(el);
  }
  return el;
}

/** The key of what the metadata describes; empty for a connect-only cast. */
function metadataKey(cast: CastSession): string {
  if (cast.liveContext) return `live:${cast.liveContext.playlistId}:${playingChannelOf(cast) ?? ""}`;
  if (cast.seriesContext) {
    const s = cast.seriesContext;
    return `series:${s.playlistId}:${s.seriesId}:${s.season}:${s.episodeNum}`;
  }
  if (cast.vodContext) return `vod:${cast.vodContext.playlistId}:${cast.vodContext.vodId}`;
  return "";
}

function playingChannelOf(cast: CastSession | null): string | null {
  const live = cast?.liveContext;
  return live ? (live.channelIds[live.index] ?? null) : null;
}

const errorText = (e: unknown) => (e instanceof Error ? e.message : String(e));
const isObj = (v: unknown): v is Record<string, unknown> => !!v && typeof v === "object" && !Array.isArray(v);
const str = (v: unknown) => (typeof v === "string" && v.trim() ? v.trim() : "");
const t = (key: string, vars?: Record<string, unknown>) => translate(key, vars);

async function toast(title: string): Promise<void> {
  try {
    (await import("../kit/toast")).showToast({ title });
  } catch {
    // no toast on this page
  }
}

let closeCurrent: (() => void) | null = null;

export function openCastRemote(): void {
  const first = getCastSession();
  if (!first) return;
  const dialog = sheetElement();
  if (dialog.open) dialog.close();
  closeCurrent?.();
  injectStyleOnce(STYLE_ID, STYLES);
  dialog.innerHTML = markup();
  const q = <T extends HTMLElement = HTMLElement>(role: string) => dialog.querySelector<T>(`[data-role="${role}"]`)!;

  let cast: CastSession = first;
  let lastPosition = 0;
  let seekHoldUntil = 0;
  let volumeHoldUntil = 0;
  let volume = 1;
  let muted = false;
  let holding = false;
  let ticker: ReturnType<typeof setInterval> | null = null;
  let stopArmed = false;
  let stopTimer: ReturnType<typeof setTimeout> | null = null;
  let retrying = false;
  let picker: CastPickerPanel | null = null;
  let pickerKind: PickerKind = null;
  let pickerShown = false;
  let metaGeneration = 0;
  let metaKey: string | null = null;
  let lastState: string | null = null;
  let closed = false;
  const guard = createIdleTeardownGuard();
  const device = () => sessionAsDevice(cast);

  const seek = q<HTMLInputElement>("seek-range");
  const volumeRange = q<HTMLInputElement>("volume-range");
  const playpause = q<HTMLButtonElement>("playpause");
  const prev = q<HTMLButtonElement>("prev");
  const next = q<HTMLButtonElement>("next");

  // ---- fixed labels ----
  const label = (el: HTMLElement, text: string) => {
    el.setAttribute("aria-label", text);
    el.title = text;
  };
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

  // ---- rendering ----
  const isConnectOnly = () => !!cast.connectedOnly && !cast.title;
  const setPlayIcon = (paused: boolean) => {
    playpause.dataset.paused = paused ? "true" : "false";
    playpause.innerHTML = paused ? ICON_PLAY : ICON_PAUSE;
    label(playpause, t(paused ? "cast.pill.resume" : "cast.pill.pause"));
  };
  const setMuteIcon = () => {
    const m = q("mute");
    m.innerHTML = muted ? ICON_VOLUME_OFF : ICON_VOLUME;
    label(m, t(muted ? "cast.remote.unmute" : "cast.remote.mute"));
  };

  const render = () => {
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
    const connectOnly = isConnectOnly();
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
    updateElapsed();
  };

  const setNeighbors = (a: NeighborAvailability) => {
    prev.disabled = !a.previous;
    next.disabled = !a.next;
  };
  const refreshNeighbors = () => {
    setNeighbors(neighborAvailability(cast));
    const asked = cast;
    void resolveNeighborAvailability(asked).then((a) => {
      if (!closed && cast === asked) setNeighbors(a);
    });
  };

  // ---- live elapsed ----
  const updateElapsed = () => {
    const row = q("live-elapsed");
    if (!cast.isLive || !cast.startedAtMs) {
      row.hidden = true;
      return;
    }
    row.hidden = false;
    q("live-elapsed-value").textContent = formatSpan(cast.startedAtMs, Date.now());
  };
  const runTicker = (on: boolean) => {
    const wanted = on && cast.isLive && !!cast.startedAtMs;
    if (wanted && ticker === null) ticker = setInterval(updateElapsed, 1000);
    else if (!wanted && ticker !== null) {
      clearInterval(ticker);
      ticker = null;
    }
  };

  // ---- busy ----
  const busy = (on: boolean) => (q("busy").hidden = !on);

  // ---- state reports ----
  const setStateText = (text: string) => {
    q("state").textContent = text;
    q("state-sep").hidden = !text;
  };
  const onState = (s: CastStateValue) => {
    if (closed) return;
    const allows = guard.allowsTeardown({
      stateValue: s,
      sessionStartedAtMs: cast.startedAtMs ?? cast.startedAt,
      nowMs: Date.now(),
      playPending: isCastPlaySettling(),
    });
    if (s.state === "idle") {
      // A connect-only cast holds an idle TV by design: only a cast that played closes here.
      if (allows && !isConnectOnly()) close();
      return;
    }
    lastState = s.state;
    const volumeHeld = Date.now() < volumeHoldUntil;
    if (!volumeHeld && typeof s.volume === "number" && Number.isFinite(s.volume)) volume = Math.min(1, Math.max(0, s.volume));
    if (!volumeHeld && typeof s.muted === "boolean") muted = s.muted;
    if (s.state === "error") {
      setStateText(t("cast.pill.error"));
      q("error-line").textContent = s.error ? t("cast.remote.errorDetail", { detail: s.error }) : t("cast.remote.errorGeneric");
      q("error-block").hidden = false;
      const lines = getReceiverLogTail(cast.deviceName);
      q("error-log-text").textContent = lines.join("\n");
      q("error-log").hidden = lines.length === 0;
    } else {
      const loading = s.state === "loading" || s.state === "buffering";
      setStateText(loading ? t("cast.remote.stateBuffering") : s.state === "paused" ? t("cast.remote.statePaused") : t("cast.remote.statePlaying"));
      q("error-block").hidden = true;
      q("error-log").hidden = true;
      if (!loading) setPlayIcon(s.state === "paused");
    }
    if (typeof s.volume === "number" && Number.isFinite(s.volume)) {
      q("volume-row").dataset.known = "true";
      volumeRange.value = String(volume);
      setMuteIcon();
    }
    busy(s.state === "loading" || s.state === "buffering");
    runTicker(s.state === "playing");
    if (!cast.isLive && !holding && Date.now() >= seekHoldUntil) {
      lastPosition = s.positionSeconds;
      const max = typeof s.durationSeconds === "number" && s.durationSeconds > 0 ? s.durationSeconds : Number(seek.max) || 0;
      seek.max = String(Math.max(0, max));
      seek.value = String(s.positionSeconds);
      q("position-time").textContent = formatClockSeconds(Math.max(0, Math.floor(s.positionSeconds)));
      q("duration-time").textContent =
        typeof s.durationSeconds === "number" && s.durationSeconds > 0 ? formatClockSeconds(Math.floor(s.durationSeconds)) : "";
    }
  };

  // ---- commands ----
  const seekTo = (target: number) => {
    const to = Math.max(0, target);
    lastPosition = to;
    seekHoldUntil = Date.now() + SEEK_HOLD_MS;
    seek.value = String(to);
    q("position-time").textContent = formatClockSeconds(Math.floor(to));
    castSeek(device(), to).then(pokeCastStateFeed, (e) => logger.warn("[xt:tv-cast-remote] seek failed:", errorText(e)));
  };
  const togglePlay = () => {
    const paused = playpause.dataset.paused === "true";
    setPlayIcon(!paused);
    (paused ? castResume(device()) : castPause(device())).then(pokeCastStateFeed, (e) =>
      logger.warn("[xt:tv-cast-remote] pause/resume failed:", errorText(e)),
    );
  };
  const debouncedVolume = makeDebounced(() => {
    if (closed) return;
    volumeHoldUntil = Date.now() + VOLUME_HOLD_MS;
    castSetVolume(device(), volume, muted).then(pokeCastStateFeed, (e) => logger.warn("[xt:tv-cast-remote] set volume failed:", errorText(e)));
  }, VOLUME_DEBOUNCE_MS);
  const sendVolume = () => {
    volumeHoldUntil = Date.now() + VOLUME_HOLD_MS;
    debouncedVolume();
  };
  const toggleMute = () => {
    muted = !muted;
    setMuteIcon();
    sendVolume();
  };
  const neighbor = async (direction: number) => {
    const button = direction > 0 ? next : prev;
    if (button.disabled) return;
    const focused = document.activeElement === button;
    button.disabled = true;
    // A disabled button drops the focus: keep it in the sheet so its keys go on working.
    if (focused) playpause.hidden ? dialog.focus() : playpause.focus();
    busy(true);
    const name = cast.deviceName;
    const ok = await castNeighbor(direction);
    if (closed) return;
    busy(false);
    if (!ok) void toast(t("cast.toast.failed", { device: name }));
    const a = await resolveNeighborAvailability(getCastSession() ?? cast);
    if (closed) return;
    setNeighbors(a);
    if (focused && !button.disabled && (document.activeElement === playpause || document.activeElement === dialog)) button.focus();
  };
  const disarmStop = () => {
    if (stopTimer !== null) clearTimeout(stopTimer);
    stopTimer = null;
    if (!stopArmed) return;
    stopArmed = false;
    const b = q("footer-stop");
    delete b.dataset.armed;
    q("footer-stop-label").textContent = t("cast.pill.stop");
  };
  const pressStop = () => {
    if (!stopArmed) {
      stopArmed = true;
      q("footer-stop").dataset.armed = "true";
      q("footer-stop-label").textContent = t("cast.pill.stopConfirmLabel");
      stopTimer = setTimeout(disarmStop, STOP_ARMED_MS);
      return;
    }
    disarmStop();
    const target = device();
    castStop(target).then(
      () => void toast(t("cast.toast.stopped", { device: target.name })),
      (e) => logger.warn("[xt:tv-cast-remote] stop failed:", errorText(e)),
    );
    close();
  };
  const retry = async () => {
    if (retrying) return;
    retrying = true;
    const b = q<HTMLButtonElement>("retry");
    b.disabled = true;
    busy(true);
    const name = cast.deviceName;
    try {
      if (await castRetryLast(device())) pokeCastStateFeed();
      else void toast(t("cast.toast.failed", { device: name }));
    } catch (e) {
      logger.warn("[xt:tv-cast-remote] retry failed:", errorText(e));
    } finally {
      retrying = false;
      b.disabled = false;
    }
  };

  // ---- picker ----
  const computePickerKind = (): PickerKind => {
    if (cast.seriesContext) return "episodes";
    if (cast.vodContext && !cast.isLive) return null;
    if (cast.liveContext) return "channels";
    return activeHasChannels ? "channels" : null;
  };
  let activeHasChannels = false;
  const refreshPickerEntry = () => {
    const kind = computePickerKind();
    if (kind !== pickerKind) {
      picker?.destroy();
      picker = null;
      if (pickerShown) showControls();
    }
    pickerKind = kind;
    const entry = q("picker-entry");
    entry.hidden = !kind;
    const text = t(kind === "episodes" ? "detail.section.episodes" : "cast.remote.channels");
    q("picker-entry-label").textContent = text;
    entry.title = `${text} (C)`;
  };
  const checkActiveChannels = async () => {
    try {
      const pid = await activePlaylistId();
      const { readCachedLiveChannels } = await import("../data/live-catalog");
      let has = !!pid && readCachedLiveChannels(pid).length > 0;
      if (pid && !has) {
        // Not in this page's memory yet: the catalog read the picker would make (kept for it).
        const { credsForPlaylist } = await import("./tv-cast-live");
        const creds = await credsForPlaylist(pid);
        if (creds) has = (await (await import("../data/catalog")).ensureLive(creds, pid)).length > 0;
      }
      activeHasChannels = has;
    } catch {
      activeHasChannels = false;
    }
    if (!closed) refreshPickerEntry();
  };
  const showControls = () => {
    pickerShown = false;
    q("page-channels").hidden = true;
    q("page-now").hidden = false;
    picker?.reset();
    picker?.refreshNowPlaying();
    (playpause.hidden ? q("picker-entry") : playpause).focus();
  };
  const openPicker = async () => {
    disarmStop();
    if (!pickerKind) return;
    if (!picker) {
      const sources = await import("./tv-cast-picker-sources");
      const { mountCastPickerPanel } = await import("./tv-cast-picker-panel");
      if (closed) return;
      let source;
      if (pickerKind === "episodes" && cast.seriesContext) {
        const s = cast.seriesContext;
        source = sources.createEpisodePickerSource({
          playlistId: s.playlistId,
          seriesId: s.seriesId,
          getPlayingEpisodeId: () => (cast.seriesContext ? `${cast.seriesContext.season}:${cast.seriesContext.episodeNum}` : null),
        });
      } else {
        let playlistId = cast.liveContext?.playlistId ?? "";
        if (!playlistId) playlistId = await activePlaylistId();
        if (!playlistId || closed) return;
        source = sources.createChannelPickerSource({ playlistId, getPlayingChannelId: () => playingChannelOf(cast) });
      }
      picker = mountCastPickerPanel(q("page-channels"), {
        source,
        onBack: showControls,
        onTuneStart: () => busy(true),
        onTuneEnd: (ok) => {
          busy(false);
          if (ok && !closed) showControls();
        },
      });
    }
    pickerShown = true;
    q("page-now").hidden = true;
    q("page-channels").hidden = false;
    picker.focusFirst();
  };

  // ---- metadata ----
  const metaRows = ["metadata-now-meta", "metadata-heading", "metadata-plot-btn", "metadata-next-row", "metadata-genre-row"];
  const setRow = (role: string, text: string) => {
    const el = role === "metadata-plot-btn" ? q("metadata-plot") : q(role);
    el.textContent = text;
    q(role).hidden = !text;
    q("metadata").hidden = metaRows.every((r) => q(r).hidden);
  };
  const clampPlot = () =>
    requestAnimationFrame(() => {
      if (closed) return;
      const btn = q("metadata-plot-btn");
      const plot = q("metadata-plot");
      const overflows = plot.scrollHeight - plot.clientHeight > 1;
      q("metadata-plot-toggle").hidden = !overflows;
      if (overflows) {
        btn.setAttribute("role", "button");
        btn.tabIndex = 0;
        btn.setAttribute("aria-expanded", "false");
      } else {
        btn.removeAttribute("role");
        btn.removeAttribute("tabindex");
        btn.removeAttribute("aria-expanded");
      }
    });
  const togglePlot = () => {
    const btn = q("metadata-plot-btn");
    if (btn.getAttribute("role") !== "button") return;
    const expanded = btn.getAttribute("aria-expanded") !== "true";
    btn.setAttribute("aria-expanded", expanded ? "true" : "false");
    q("metadata-plot-toggle").textContent = t(expanded ? "cast.remote.plotLess" : "cast.remote.plotMore");
  };
  const loadMetadata = () => {
    const key = metadataKey(cast);
    if (key === metaKey) return;
    metaKey = key;
    const generation = ++metaGeneration;
    for (const r of metaRows) setRow(r, "");
    const stale = () => closed || generation !== metaGeneration;
    const snapshot = cast;
    let task: Promise<void> | null = null;
    if (snapshot.liveContext) task = loadLiveMeta(snapshot, stale);
    else if (snapshot.seriesContext) task = loadSeriesMeta(snapshot, stale);
    else if (snapshot.vodContext) task = loadVodMeta(snapshot, stale);
    if (!task) {
      q("metadata-skeleton").hidden = true;
      return;
    }
    q("metadata-skeleton").hidden = false;
    void task.finally(() => {
      if (stale()) return;
      q("metadata-skeleton").hidden = true;
      clampPlot();
    });
  };
  // Times keep their own left-to-right order inside right-to-left text.
  const timeOf = (ms: number) => `\u2066${new Date(ms).toLocaleTimeString(undefined, { hour: "numeric", minute: "2-digit" })}\u2069`;
  const loadLiveMeta = async (c: CastSession, stale: () => boolean) => {
    try {
      const pid = c.liveContext!.playlistId;
      const id = playingChannelOf(c);
      if (id === null) return;
      const { findLiveChannel, credsForPlaylist } = await import("./tv-cast-live");
      const channel = await findLiveChannel(pid, id);
      if (!channel || stale()) return;
      const group = str(channel.category) || str(Array.isArray(channel.categories) ? channel.categories[0] : "");
      if (group) setRow("metadata-genre-row", `${t("cast.remote.groupLabel")}: ${group}`);
      const epg = await import("../data/epg-data");
      let state = epg.getProgrammesSync(pid);
      if (!state) {
        const creds = await credsForPlaylist(pid);
        if (creds) state = await epg.loadProgrammes(pid, creds);
      }
      if (!state || stale()) return;
      const { current, next: upcoming } = epg.getNowNextForChannel(state.programmes, channel, pid);
      if (current) {
        setRow("metadata-now-meta", `${t("cast.remote.nowLabel")} · \u2066${timeOf(current.start)}–${timeOf(current.stop)}\u2069`);
        setRow("metadata-heading", current.title);
        setRow("metadata-plot-btn", current.desc || "");
      }
      if (upcoming) setRow("metadata-next-row", `${t("cast.remote.nextLabel")}: ${upcoming.title} · ${timeOf(upcoming.start)}`);
    } catch (e) {
      logger.warn("[xt:tv-cast-remote] live metadata load failed:", errorText(e));
    }
  };
  const loadSeriesMeta = async (c: CastSession, stale: () => boolean) => {
    const s = c.seriesContext!;
    try {
      const { requestSeriesInfo } = await import("../data/series-seasons");
      const info = await requestSeriesInfo(s.playlistId, s.seriesId);
      if (stale()) return;
      const about = isObj(info) && isObj(info.info) ? info.info : {};
      const matches = (e: unknown, fallbackSeason: unknown): e is Record<string, unknown> =>
        isObj(e) && Number(e.season ?? fallbackSeason) === s.season && Number(e.episode_num) === s.episodeNum;
      let episode: Record<string, unknown> | null = null;
      const eps = isObj(info) ? info.episodes : null;
      if (Array.isArray(eps)) episode = eps.find((e) => matches(e, "1")) ?? null;
      else if (isObj(eps)) {
        for (const [key, list] of Object.entries(eps)) {
          if (!Array.isArray(list)) continue;
          episode = list.find((e) => matches(e, key)) ?? null;
          if (episode) break;
        }
      }
      const labelText = t("detail.seasonShort", { n: s.season }) + t("detail.episodeShort", { n: s.episodeNum });
      setRow("metadata-now-meta", labelText);
      const epInfo = episode && isObj(episode.info) ? episode.info : {};
      let heading = str(episode?.title);
      let plot = str(epInfo.plot) || str(epInfo.overview) || str(episode?.plot);
      setRow("metadata-heading", heading || labelText);
      setRow("metadata-plot-btn", plot);
      try {
        const tmdb = await import("../data/tmdb-enrich");
        const providerTmdb = Number(about.tmdb ?? about.tmdb_id);
        const tmdbId = await tmdb.resolveTmdbId(s.playlistId, "series", {
          id: s.seriesId,
          name: str(about.name) || str(about.title) || c.title,
          year: about.releaseDate ?? about.releasedate ?? about.year,
          providerTmdbId: Number.isFinite(providerTmdb) && providerTmdb > 0 ? providerTmdb : null,
        });
        if (stale()) return;
        let entries: Array<{ episodeNumber: number; name: string; overview: string }> = [];
        if (tmdbId) {
          const { providerSeasonsFromEpisodeMap } = await import("../platform/tmdb-season-map");
          entries = (await tmdb.fetchSeasonEnrichment(tmdbId, s.season, { providerSeasons: providerSeasonsFromEpisodeMap(eps) }))?.episodes ?? [];
        }
        if (!entries.length && (tmdbId || providerTmdb > 0)) {
          await (await import("../data/tvdb-proxy")).fetchTvdbSeason({ tmdbId: tmdbId ?? providerTmdb }, s.season);
        }
        if (stale()) return;
        const match = entries.find((e) => e.episodeNumber === s.episodeNum);
        if (!heading && match?.name) setRow("metadata-heading", (heading = match.name));
        if (!plot) setRow("metadata-plot-btn", (plot = match?.overview || str(about.plot) || str(about.description)));
      } catch (e) {
        if (!plot && !stale()) setRow("metadata-plot-btn", str(about.plot) || str(about.description));
        logger.warn("[xt:tv-cast-remote] series metadata load failed:", errorText(e));
      }
    } catch (e) {
      logger.warn("[xt:tv-cast-remote] series metadata load failed:", errorText(e));
    }
  };
  const loadVodMeta = async (c: CastSession, stale: () => boolean) => {
    const v = c.vodContext!;
    let plot = "";
    let genre = "";
    let reply: Record<string, unknown> = {};
    try {
      const { xtreamApiFetch } = await import("../data/xtream-api");
      const res = await xtreamApiFetch("get_vod_info", { vod_id: v.vodId }, { entryId: v.playlistId });
      const body: unknown = await res.json();
      if (stale()) return;
      if (isObj(body)) {
        const movie = isObj(body.movie_data) ? body.movie_data : isObj(body.info) ? body.info : {};
        const info = isObj(body.info) ? body.info : movie;
        reply = { ...info, ...movie };
        plot = str(movie.plot) || str(movie.description) || str(info.plot) || str(info.description);
        genre = str(movie.genre) || str(info.genre);
      }
    } catch (e) {
      logger.warn("[xt:tv-cast-remote] vod provider info load failed:", errorText(e));
    }
    if (stale()) return;
    setRow("metadata-plot-btn", plot);
    if (genre) setRow("metadata-genre-row", `${t("cast.remote.genreLabel")}: ${genre}`);
    try {
      const tmdb = await import("../data/tmdb-enrich");
      const given = Number(reply.tmdb_id);
      const tmdbId = await tmdb.resolveTmdbId(v.playlistId, "vod", {
        id: v.vodId,
        name: str(reply.name) || c.title,
        year: reply.releasedate ?? reply.year,
        providerTmdbId: Number.isFinite(given) && given > 0 ? given : null,
      });
      if (!tmdbId || stale()) return;
      const enrichment = await tmdb.fetchMovieEnrichment(tmdbId);
      if (!enrichment || stale()) return;
      if (!plot && enrichment.overview) setRow("metadata-plot-btn", (plot = enrichment.overview));
      if (!genre && enrichment.genres?.length) setRow("metadata-genre-row", `${t("cast.remote.genreLabel")}: ${enrichment.genres.join(", ")}`);
    } catch (e) {
      logger.warn("[xt:tv-cast-remote] vod tmdb enrichment failed:", errorText(e));
    }
  };

  // ---- events ----
  const onClick = (e: MouseEvent) => {
    if (e.target === dialog) {
      close();
      return;
    }
    const el = (e.target as Element | null)?.closest<HTMLElement>("[data-role]");
    let role = el?.dataset.role ?? "";
    // Nested parts of a control act as the control.
    const owner = (e.target as Element | null)?.closest<HTMLElement>(
      '[data-role="metadata-plot-btn"],[data-role="picker-entry"],[data-role="footer-stop"],[data-role="footer-open"],[data-role="error-log"]',
    );
    if (owner) role = owner.dataset.role ?? role;
    if (role !== "footer-stop") disarmStop();
    switch (role) {
      case "close":
        close();
        break;
      case "prev":
        void neighbor(-1);
        break;
      case "next":
        void neighbor(1);
        break;
      case "metadata-plot-btn":
        togglePlot();
        break;
      case "retry":
        void retry();
        break;
      case "picker-entry":
        void openPicker();
        break;
      case "playpause":
        togglePlay();
        break;
      case "back30":
        seekTo(lastPosition - JUMP_S);
        break;
      case "forward30":
        seekTo(lastPosition + JUMP_S);
        break;
      case "mute":
        toggleMute();
        break;
      case "footer-open": {
        const href = cast.contentHref;
        if (href) {
          close();
          location.assign(href);
        }
        break;
      }
      case "footer-stop":
        pressStop();
        break;
    }
  };
  const onKey = (e: KeyboardEvent) => {
    if (e.metaKey || e.ctrlKey || e.altKey) return;
    const target = e.target as HTMLElement | null;
    if (target && (target.closest("input, textarea, select") || target.isContentEditable)) return;
    const key = e.key.length === 1 ? e.key.toLowerCase() : e.key;
    if (key === " " || key === "k") {
      // Space on a button presses that button.
      if (key === " " && target?.closest("button")) return;
      e.preventDefault();
      if (!playpause.hidden) togglePlay();
      return;
    }
    if (key === "m") {
      e.preventDefault();
      toggleMute();
    } else if (key === "n") {
      e.preventDefault();
      if (!next.disabled) void neighbor(1);
    } else if (key === "p") {
      e.preventDefault();
      if (!prev.disabled) void neighbor(-1);
    } else if (key === "c") {
      e.preventDefault();
      if (!pickerShown && pickerKind) void openPicker();
    }
  };
  const onCancel = (e: Event) => {
    if (!pickerShown) return;
    e.preventDefault();
    if (!picker?.goBack()) showControls();
  };
  const onCastChanged = () => {
    const now = getCastSession();
    if (!now) {
      close();
      return;
    }
    cast = now;
    render();
    refreshPickerEntry();
    picker?.refreshNowPlaying();
    refreshNeighbors();
    runTicker(playpause.dataset.paused !== "true" && lastState !== "paused");
    loadMetadata();
  };
  const onLocale = () => {
    close();
    openCastRemote();
  };
  seek.addEventListener("pointerdown", () => (holding = true));
  seek.addEventListener("keydown", () => (holding = true));
  seek.addEventListener("input", () => {
    holding = true;
    q("position-time").textContent = formatClockSeconds(Math.floor(Number(seek.value) || 0));
  });
  seek.addEventListener("change", () => {
    holding = false;
    seekTo(Number(seek.value) || 0);
  });
  volumeRange.addEventListener("input", () => {
    volume = Number(volumeRange.value);
    muted = false;
    setMuteIcon();
    sendVolume();
  });
  q("metadata-plot-btn").addEventListener("keydown", (e) => {
    if (e.key === "Enter" || e.key === " ") {
      e.preventDefault();
      togglePlot();
    }
  });

  let unsubscribe: () => void = () => {};
  let detachNav: (() => void) | undefined;
  const cleanup = () => {
    if (closed) return;
    closed = true;
    if (ticker !== null) clearInterval(ticker);
    ticker = null;
    if (stopTimer !== null) clearTimeout(stopTimer);
    picker?.destroy();
    picker = null;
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
  closeCurrent = cleanup;

  render();
  refreshNeighbors();
  setPlayIcon(false);
  setMuteIcon();
  runTicker(true);
  loadMetadata();
  refreshPickerEntry();
  if (!cast.liveContext && !cast.seriesContext && !cast.vodContext) void checkActiveChannels();
  unsubscribe = subscribeCastState(onState, {
    cadenceMs: CADENCE_MS,
    onLost: () => close(),
    onHealth: (h) => {
      if (!closed && h.consecutiveMisses > 0) setStateText(t("cast.pill.reconnecting"));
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
  playpause.focus();
}
