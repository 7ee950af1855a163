// The shell's cast controls: the floating pill shown while this window casts
// (device, title, time, play/pause, 30 s jumps, retry, two-press Stop, Hide),
// following the receiver through the shared state feed; it collapses to a chip
// after 45 s of uneventful playback and reports a cast that never starts or
// fails. Also the re-attach of a cast that ran before a restart.

import { formatClockSeconds } from "../platform/format";
import { LOCALE_CHANGED_EVENT, translate } from "../platform/i18n";
import { ICON_ALERT, ICON_CLOSE, ICON_FORWARD_30, ICON_PAUSE, ICON_PLAY, ICON_REWIND_30, ICON_STOP, ICON_TV } from "../platform/icons";
import { injectStyleOnce } from "../kit/dialog-styles";
import { logger } from "../platform/log";
import {
  CAST_SESSION_EVENT,
  cacheReceiverLogSnapshot,
  castPause,
  castResume,
  castRetryLast,
  castSeek,
  castStop,
  clearCastSession,
  fetchReceiverLogs,
  getCastSession,
  getReceiverLogSnapshotAt,
  hasReattachableCastBackup,
  isCastPlaySettling,
  sessionAsDevice,
  tryReattachCastSession,
  updateCastSession,
  type CastSession,
  type CastStateValue,
} from "./tv-cast";
import { createIdleTeardownGuard, createLoadingWatchdog, pokeCastStateFeed, subscribeCastState } from "./tv-cast-state-feed";
import { createAutoAdvanceTracker } from "./tv-cast-next";

const PILL_ID = "xt-cast-pill";
const STYLE_ID = "_xt_cast_pill_styles";
const CADENCE_MS = 2000;
const SEEK_HOLD_MS = 2500;
const JUMP_S = 30;
const REMOVE_MS = 320;
const LOG_REFRESH_MS = 60_000;
const STOP_ARMED_MS = 3000;
const COLLAPSE_MS = 45_000;
const NO_COLLAPSE_WITHIN_MS = 5000;
const EXPAND_CLICK_GUARD_MS = 400;
const REATTACH_RETRY_MS = 4000;
const REATTACH_ATTEMPTS = 3;
const REATTACH_MARKER = "xt_cast_reattach_done";
const NAV_GAP_PX = 12;
const COLLAPSIBLE = ["live", "live-elapsed", "time", "back30", "playpause", "forward30", "retry", "divider", "stop", "dismiss"];

const STYLES = `
#${PILL_ID}{position:fixed;z-index:40;bottom:calc(1.5rem + env(safe-area-inset-bottom, 0px));inset-inline:1.5rem;display:flex;align-items:center;gap:0.25rem;padding:0.375rem 0.5rem 0.375rem 0.375rem;border:1px solid var(--color-line);border-radius:999px;background:var(--color-surface);color:var(--color-fg);box-shadow:0 12px 32px rgb(0 0 0 / 0.35);overflow:hidden;opacity:0;transform:translateY(0.75rem);transition:opacity 300ms ease, transform 300ms ease;font-family:var(--font-sans, system-ui, sans-serif)}
@media (min-width:40em){#${PILL_ID}{inset-inline-start:auto;max-width:36rem}}
#${PILL_ID}[data-shown="true"]{opacity:1;transform:none}
#${PILL_ID}[data-more-open]{opacity:0;transform:translateY(0.75rem);pointer-events:none}
#${PILL_ID} button{font:inherit;color:inherit}
#${PILL_ID} [hidden]{display:none !important}
#${PILL_ID} .xcp-content{flex:1;min-width:0;display:flex;align-items:center;gap:0.625rem;padding:0.25rem 0.5rem 0.25rem 0.25rem;border:0;border-radius:999px;background:transparent;text-align:start;cursor:pointer;outline:none}
#${PILL_ID} .xcp-content:disabled{cursor:default}
#${PILL_ID} .xcp-content:focus-visible{box-shadow:0 0 0 2px var(--color-accent)}
#${PILL_ID} .xcp-icon{flex:none;width:2.25rem;height:2.25rem;display:inline-flex;align-items:center;justify-content:center;border-radius:50%;background:var(--color-accent-soft, var(--color-surface-2));color:var(--color-accent);font-size:1.1rem}
#${PILL_ID}[data-status="error"] .xcp-icon{color:var(--color-bad);background:var(--color-surface-2)}
#${PILL_ID} .xcp-text{min-width:0;display:flex;flex-direction:column;line-height:1.25}
#${PILL_ID} .xcp-device{font-size:0.75rem;color:var(--color-fg-3);white-space:nowrap;overflow:hidden;text-overflow:ellipsis}
#${PILL_ID} .xcp-title{font-size:0.875rem;font-weight:600;white-space:nowrap;overflow:hidden;text-overflow:ellipsis}
#${PILL_ID} .xcp-clock{font-size:0.8125rem;font-variant-numeric:tabular-nums;color:var(--color-fg-2);padding-inline-end:0.25rem;direction:ltr}
#${PILL_ID} .xcp-live{font-size:0.75rem;font-weight:700;color:var(--color-ok, #22c55e);letter-spacing:0.04em;padding:0 0.25rem}
#${PILL_ID} .xcp-time,#${PILL_ID} .xcp-elapsed{font-size:0.75rem;font-variant-numeric:tabular-nums;color:var(--color-fg-3);white-space:nowrap;padding:0 0.25rem;direction:ltr}
@media (max-width:40em){#${PILL_ID} .xcp-time{display:none}}
#${PILL_ID} .xcp-btn{flex:none;width:2.25rem;height:2.25rem;display:inline-flex;align-items:center;justify-content:center;border:0;border-radius:50%;background:transparent;cursor:pointer;outline:none;font-size:1.05rem}
#${PILL_ID} .xcp-btn:hover{background:var(--color-surface-2)}
#${PILL_ID} .xcp-btn:focus-visible{box-shadow:0 0 0 2px var(--color-accent)}
#${PILL_ID} .xcp-btn:disabled{opacity:0.45;cursor:default}
#${PILL_ID} .xcp-retry{width:auto;padding:0 0.75rem;border-radius:999px;color:var(--color-accent);font-size:0.8125rem;font-weight:600}
#${PILL_ID} .xcp-divider{flex:none;width:1px;height:1.25rem;background:var(--color-line);margin:0 0.125rem}
#${PILL_ID} .xcp-stop{width:auto;min-width:2.25rem;padding:0 0.5rem;border-radius:999px;color:var(--color-bad);gap:0.25rem}
#${PILL_ID} .xcp-stop-label{max-width:0;overflow:hidden;white-space:nowrap;font-size:0.8125rem;font-weight:600;transition:max-width 200ms ease}
#${PILL_ID} .xcp-stop[data-armed="true"]{background:color-mix(in srgb, var(--color-bad) 14%, transparent)}
#${PILL_ID} .xcp-stop[data-armed="true"] .xcp-stop-label{max-width:4rem}
#${PILL_ID} .xcp-progress{position:absolute;inset-inline-start:0;bottom:0;height:2px;background:var(--color-accent);width:0;pointer-events:none}
#${PILL_ID} .xcp-sr{position:absolute;width:1px;height:1px;overflow:hidden;clip:rect(0 0 0 0);white-space:nowrap}
#${PILL_ID}[data-collapsed="true"] .xcp-text{display:none}
#${PILL_ID}[data-collapsed="true"]{padding-inline-end:0.625rem}
:root[data-perf-mode="on"] #${PILL_ID}, :root[data-perf-mode="on"] #${PILL_ID} *{transition:none !important}
@media (prefers-reduced-motion: reduce){#${PILL_ID}, #${PILL_ID} *{transition:none !important}}
`;

type Status = "ok" | "reconnecting" | "error";

interface Pill {
  el: HTMLElement;
  unsubscribe: () => void;
  lastPosition: number;
  lastDuration: number | undefined;
  holdUntil: number;
  status: Status;
  errorShown: boolean;
  lastAnnounced: string;
  lastTitle: string | null;
  paused: boolean;
  stopArmed: boolean;
  stopTimer: ReturnType<typeof setTimeout> | null;
  collapsed: boolean;
  collapseTimer: ReturnType<typeof setTimeout> | null;
  lastInteraction: number;
  lastExpand: number;
  retrying: boolean;
  ticker: ReturnType<typeof setInterval> | null;
  watchdog: ReturnType<typeof createLoadingWatchdog>;
  advance: ReturnType<typeof createAutoAdvanceTracker>;
  advancing: boolean;
  idleDuringAdvance: boolean;
  logRefreshAt: number;
  logRefreshing: boolean;
  detachNav: () => void;
}

let started = false;
let pill: Pill | null = null;
const idleGuard = createIdleTeardownGuard();
let reattaching = false;
let reattachAttempts = 0;
let reattachTimer: ReturnType<typeof setTimeout> | null = null;

const t = (key: string, vars?: Record<string, unknown>) => translate(key, vars);
const part = (p: Pill, role: string) => p.el.querySelector<HTMLElement>(`[data-role="${role}"]`);
const isConnectOnly = (s: CastSession) => !!s.connectedOnly && !s.title;

async function toast(title: string, duration?: number): Promise<void> {
  try {
    const { showToast } = await import("../kit/toast");
    showToast(duration ? { title, duration } : { title });
  } catch {
    // no toast on this page
  }
}

function formatPosition(seconds: number): string {
  const s = Math.max(0, Math.floor(seconds));
  if (s < 3600) return `${Math.floor(s / 60)}:${String(s % 60).padStart(2, "0")}`;
  return formatClockSeconds(s);
}

function formatElapsed(fromMs: number): string {
  return formatPosition((Date.now() - fromMs) / 1000);
}

function announce(p: Pill, text: string): void {
  const sr = part(p, "sr-status");
  if (sr) sr.textContent = text;
}

function button(role: string, cls: string, label: string, svg: string): HTMLButtonElement {
  const b = document.createElement("button");
  b.type = "button";
  b.className = `xcp-btn ${cls}`;
  b.dataset.role = role;
  b.setAttribute("aria-label", label);
  b.title = label;
  if (svg) b.innerHTML = svg; // built-in icon markup
  return b;
}

function build(session: CastSession): HTMLElement {
  injectStyleOnce(STYLE_ID, STYLES);
  const el = document.createElement("div");
  el.id = PILL_ID;
  el.setAttribute("role", "group");
  el.setAttribute("aria-label", t("settings.playOnTv.castingTo", { device: session.deviceName }));
  el.dataset.status = "ok";
  el.dataset.collapsed = "false";

  const content = document.createElement("button");
  content.type = "button";
  content.className = "xcp-content";
  content.dataset.role = "content";
  const icon = document.createElement("span");
  icon.className = "xcp-icon";
  icon.dataset.role = "icon";
  icon.setAttribute("aria-hidden", "true");
  icon.innerHTML = ICON_TV;
  const col = document.createElement("span");
  col.className = "xcp-text";
  col.dataset.role = "text-col";
  const device = document.createElement("span");
  device.className = "xcp-device";
  device.dataset.role = "device-name";
  const title = document.createElement("span");
  title.className = "xcp-title";
  title.dataset.role = "title";
  col.append(device, title);
  const clock = document.createElement("span");
  clock.className = "xcp-clock";
  clock.dataset.role = "chip-clock";
  clock.hidden = true;
  content.append(icon, col, clock);

  const live = document.createElement("span");
  live.className = "xcp-live";
  live.dataset.role = "live";
  live.textContent = t("cast.pill.live");
  const elapsed = document.createElement("span");
  elapsed.className = "xcp-elapsed";
  elapsed.dataset.role = "live-elapsed";
  const time = document.createElement("span");
  time.className = "xcp-time";
  time.dataset.role = "time";
  const retry = button("retry", "xcp-retry", t("cast.pill.retry"), "");
  retry.textContent = t("cast.pill.retry");
  retry.hidden = true;
  const divider = document.createElement("span");
  divider.className = "xcp-divider";
  divider.dataset.role = "divider";
  const stop = button("stop", "xcp-stop", t("cast.pill.stop"), "");
  stop.dataset.armed = "false";
  const stopIcon = document.createElement("span");
  stopIcon.dataset.role = "stop-icon";
  stopIcon.setAttribute("aria-hidden", "true");
  stopIcon.innerHTML = ICON_STOP;
  const stopLabel = document.createElement("span");
  stopLabel.className = "xcp-stop-label";
  stopLabel.dataset.role = "stop-label";
  stopLabel.textContent = t("cast.pill.stopConfirm");
  stop.append(stopIcon, stopLabel);
  const progress = document.createElement("span");
  progress.className = "xcp-progress";
  progress.dataset.role = "progress";
  const sr = document.createElement("span");
  sr.className = "xcp-sr";
  sr.dataset.role = "sr-status";
  sr.setAttribute("aria-live", "polite");

  el.append(
    content,
    live,
    elapsed,
    time,
    button("back30", "", t("cast.pill.back30"), ICON_REWIND_30),
    button("playpause", "", t("cast.pill.pause"), ICON_PAUSE),
    button("forward30", "", t("cast.pill.forward30"), ICON_FORWARD_30),
    retry,
    divider,
    stop,
    button("dismiss", "", t("cast.pill.dismiss"), ICON_CLOSE),
    progress,
    sr,
  );
  return el;
}

// ---- rendering ----

function render(p: Pill, session: CastSession): void {
  const connectOnly = isConnectOnly(session);
  const deviceName = part(p, "device-name")!;
  deviceName.textContent = session.deviceName;
  deviceName.title = session.deviceName;
  const title = connectOnly ? t("cast.pill.connectedPrompt") : session.title;
  // Both lines are cut with an ellipsis; the tooltip holds the whole text.
  part(p, "title")!.title = title;
  if (p.status !== "reconnecting") part(p, "title")!.textContent = p.status === "error" ? t("cast.pill.error") : title;
  if (p.lastTitle !== null && p.lastTitle !== title) {
    announce(p, title);
    expand(p);
  }
  p.lastTitle = title;
  const live = session.isLive;
  part(p, "live")!.hidden = !live || connectOnly || p.collapsed;
  part(p, "live-elapsed")!.hidden = !live || connectOnly || !session.startedAtMs || p.collapsed;
  part(p, "time")!.hidden = live || connectOnly || p.collapsed;
  applyButtons(p, session);
  const content = part(p, "content") as HTMLButtonElement;
  if (p.collapsed) {
    content.disabled = false;
    content.setAttribute("aria-label", t("cast.pill.expand"));
  } else if (connectOnly || session.contentHref) {
    // A connect-only cast opens the remote too: its channel picker is how something gets picked.
    content.disabled = false;
    content.setAttribute("aria-label", t("cast.pill.openRemote"));
  } else {
    content.disabled = true;
    content.removeAttribute("aria-label");
  }
  updateTimes(p, session);
}

function applyButtons(p: Pill, session: CastSession): void {
  const connectOnly = isConnectOnly(session);
  const hideTransport = p.collapsed || p.status === "error";
  const back = part(p, "back30") as HTMLButtonElement;
  const play = part(p, "playpause") as HTMLButtonElement;
  const fwd = part(p, "forward30") as HTMLButtonElement;
  back.hidden = fwd.hidden = hideTransport || session.isLive || connectOnly;
  play.hidden = hideTransport || connectOnly;
  for (const b of [back, play, fwd]) b.disabled = p.status === "reconnecting";
  part(p, "retry")!.hidden = p.collapsed || p.status !== "error";
  for (const r of ["divider", "stop", "dismiss"]) part(p, r)!.hidden = p.collapsed;
  play.innerHTML = p.paused ? ICON_PLAY : ICON_PAUSE;
  const label = t(p.paused ? "cast.pill.resume" : "cast.pill.pause");
  play.setAttribute("aria-label", label);
  play.title = label;
}

function updateTimes(p: Pill, session: CastSession): void {
  const connectOnly = isConnectOnly(session);
  const d = p.lastDuration;
  const hasDuration = typeof d === "number" && d > 0;
  part(p, "time")!.textContent = hasDuration ? `${formatPosition(p.lastPosition)} / ${formatPosition(d)}` : formatPosition(p.lastPosition);
  const bar = part(p, "progress")!;
  bar.hidden = session.isLive || connectOnly || !hasDuration;
  if (hasDuration) bar.style.width = `${Math.min(100, Math.max(0, (p.lastPosition / d) * 100))}%`;
  if (session.isLive && session.startedAtMs) part(p, "live-elapsed")!.textContent = formatElapsed(session.startedAtMs);
  const clock = part(p, "chip-clock")!;
  clock.hidden = !p.collapsed;
  clock.textContent = !p.collapsed || connectOnly ? "" : session.isLive && session.startedAtMs ? formatElapsed(session.startedAtMs) : formatPosition(p.lastPosition);
}

function setStatus(p: Pill, status: Status): void {
  if (p.status === status) return;
  p.status = status;
  p.el.dataset.status = status;
  const session = getCastSession();
  const icon = part(p, "icon")!;
  icon.innerHTML = status === "error" ? ICON_ALERT : ICON_TV;
  if (status === "reconnecting") part(p, "title")!.textContent = t("cast.pill.reconnecting");
  if (session) render(p, session);
  announce(p, status === "reconnecting" ? t("cast.pill.reconnecting") : status === "error" ? t("cast.pill.error") : (session?.title ?? ""));
}

// ---- collapsing ----

function collapseAllowed(p: Pill, session: CastSession | null): boolean {
  return !!session && !isConnectOnly(session) && p.status === "ok" && !p.paused;
}

function stopCollapseTimer(p: Pill): void {
  if (p.collapseTimer !== null) clearTimeout(p.collapseTimer);
  p.collapseTimer = null;
}

function evaluateCollapse(p: Pill): void {
  const session = getCastSession();
  const allowed = collapseAllowed(p, session);
  if (p.collapsed) {
    if (!allowed) expand(p);
    return;
  }
  if (!allowed || p.stopArmed || p.retrying) {
    stopCollapseTimer(p);
    return;
  }
  if (p.collapseTimer !== null) return;
  p.collapseTimer = setTimeout(() => {
    p.collapseTimer = null;
    const s = getCastSession();
    if (pill !== p || !collapseAllowed(p, s) || p.stopArmed || p.retrying) return;
    if (Date.now() - p.lastInteraction < NO_COLLAPSE_WITHIN_MS) {
      evaluateCollapse(p);
      return;
    }
    setCollapsed(p, true);
  }, COLLAPSE_MS);
}

function setCollapsed(p: Pill, on: boolean): void {
  p.collapsed = on;
  p.el.dataset.collapsed = on ? "true" : "false";
  for (const role of COLLAPSIBLE) {
    const e = part(p, role);
    if (!e) continue;
    if (on && !e.hidden) {
      e.classList.add("xt-idle-collapsed");
      e.hidden = true;
    } else if (!on && e.classList.contains("xt-idle-collapsed")) {
      e.classList.remove("xt-idle-collapsed");
    }
  }
  const session = getCastSession();
  if (session) render(p, session);
}

function expand(p: Pill): void {
  if (!p.collapsed) return;
  p.lastExpand = Date.now();
  setCollapsed(p, false);
  interaction(p);
}

function interaction(p: Pill): void {
  p.lastInteraction = Date.now();
  stopCollapseTimer(p);
  evaluateCollapse(p);
}

// ---- stop arming ----

function disarmStop(p: Pill): void {
  p.stopArmed = false;
  if (p.stopTimer !== null) clearTimeout(p.stopTimer);
  p.stopTimer = null;
  const stop = part(p, "stop")!;
  stop.dataset.armed = "false";
  stop.setAttribute("aria-label", t("cast.pill.stop"));
  evaluateCollapse(p);
}

function armStop(p: Pill): void {
  p.stopArmed = true;
  const stop = part(p, "stop")!;
  stop.dataset.armed = "true";
  stop.setAttribute("aria-label", t("cast.pill.stopConfirmLabel"));
  announce(p, t("cast.pill.stopConfirmLabel"));
  p.stopTimer = setTimeout(() => disarmStop(p), STOP_ARMED_MS);
  stopCollapseTimer(p);
}

// ---- viewing progress of a cast film or episode ----

const PROGRESS_INTERVAL_MS = 5000;
const MIN_POSITION_S = 1;

interface ProgressItem {
  key: string;
  kind: "vod" | "episode";
  playlistId: string;
  /** The film id; for an episode the series id. */
  id: string;
  season: number;
  episodeNum: number;
  title: string;
  logo: string | null;
}

interface EpisodeDetails {
  id: string | number;
  meta: Record<string, unknown>;
}

// Per page: series, season and episode → the episode's id and details (null: not in the series).
const episodeDetails = new Map<string, Promise<EpisodeDetails | null>>();

function progressItemOf(session: CastSession | null): ProgressItem | null {
  if (!session || isConnectOnly(session)) return null;
  const logo = session.logo ?? null;
  if (session.vodContext) {
    const { playlistId, vodId } = session.vodContext;
    return { key: `vod:${playlistId}:${vodId}`, kind: "vod", playlistId, id: vodId, season: 0, episodeNum: 0, title: session.title, logo };
  }
  if (session.seriesContext) {
    const { playlistId, seriesId, season, episodeNum } = session.seriesContext;
    return { key: `episode:${playlistId}:${seriesId}:${season}:${episodeNum}`, kind: "episode", playlistId, id: seriesId, season, episodeNum, title: session.title, logo };
  }
  return null;
}

function resolveEpisode(item: ProgressItem): Promise<EpisodeDetails | null> {
  const key = item.key;
  let found = episodeDetails.get(key);
  if (!found) {
    found = (async () => {
      const [{ requestSeriesInfo }, { flattenSeriesEpisodes }] = await Promise.all([import("../data/series-seasons"), import("./tv-cast-next")]);
      const info = await requestSeriesInfo(item.playlistId, item.id);
      const episode = flattenSeriesEpisodes(info).find((e) => e.season === item.season && e.episodeNum === item.episodeNum);
      if (!episode || episode.id === "") return null;
      const about = (info && typeof info === "object" ? (info as { info?: unknown }).info : null) as Record<string, unknown> | null;
      const text = (v: unknown) => (typeof v === "string" && v ? v : null);
      return {
        id: episode.id,
        meta: {
          seriesId: Number(item.id),
          season: episode.season,
          episodeNum: episode.episodeNum,
          episodeTitle: episode.title,
          seriesName: text(about?.name) ?? text(about?.title),
          seriesLogo: text(about?.cover) ?? item.logo,
        },
      };
    })();
    episodeDetails.set(key, found);
    found.catch(() => episodeDetails.delete(key));
  }
  return found;
}

async function writeProgress(item: ProgressItem, sample: CastStateValue, duration: number | undefined): Promise<void> {
  if (!(typeof duration === "number" && Number.isFinite(duration) && duration > 0)) return;
  if (!(sample.positionSeconds >= MIN_POSITION_S)) return;
  let target: { kind: string; id: string | number; meta: Record<string, unknown> };
  if (item.kind === "vod") {
    target = { kind: "vod", id: item.id, meta: { name: item.title, logo: item.logo } };
  } else {
    let details: EpisodeDetails | null;
    try {
      details = await resolveEpisode(item);
    } catch (e) {
      logger.warn("[xt:tv-cast-progress] episode resolution failed:", e instanceof Error ? e.message : String(e));
      return;
    }
    if (!details) return;
    target = { kind: "episode", id: details.id, meta: details.meta };
  }
  try {
    const prefs = await import("../data/preferences");
    await prefs.ensureLoaded();
    prefs.setProgress(item.playlistId, target.kind, target.id, sample.positionSeconds, duration, target.meta);
    if (sample.state === "ended") {
      prefs.markCompleted(item.playlistId, target.kind, target.id, item.kind === "vod" ? { duration } : { duration, ...target.meta });
    }
  } catch (e) {
    logger.warn("[xt:tv-cast-progress] write failed:", e instanceof Error ? e.message : String(e));
  }
}

export interface CastProgressRecorder {
  /** Takes one state report of the session: written at once when paused or ended, else every 5 s. */
  track(session: CastSession, state: CastStateValue): void;
  /** Writes the pending entry and forgets it. */
  flush(): void;
}

/** The watch-history writer of a cast film or episode; the page keeps one. */
export function createCastProgressRecorder(): CastProgressRecorder {
  let item: ProgressItem | null = null;
  let sample: CastStateValue | null = null;
  let duration: number | undefined;
  let writtenAt = 0;
  const flush = (): void => {
    if (item && sample) void writeProgress(item, sample, duration);
    item = null;
    sample = null;
    duration = undefined;
  };
  const track = (session: CastSession, state: CastStateValue): void => {
    const next = progressItemOf(session);
    if (!next || next.key !== item?.key) {
      flush();
      if (!next) return;
      item = next;
      writtenAt = Date.now();
    }
    if (typeof state.durationSeconds === "number" && Number.isFinite(state.durationSeconds) && state.durationSeconds > 0) duration = state.durationSeconds;
    sample = state;
    const now = Date.now();
    if (state.state === "paused" || state.state === "ended" || now - writtenAt >= PROGRESS_INTERVAL_MS) {
      writtenAt = now;
      void writeProgress(next, state, duration);
    }
  };
  return { track, flush };
}

const progressRecorder = createCastProgressRecorder();

// ---- auto-advance to the next episode ----

async function autoAdvance(p: Pill, session: CastSession): Promise<void> {
  p.advancing = true;
  p.idleDuringAdvance = false;
  let advanced = false;
  try {
    const next = await import("./tv-cast-next");
    if ((await next.resolveNeighborAvailability(session)).next) advanced = await next.castNeighbor(1);
    if (advanced) pokeCastStateFeed();
  } catch (e) {
    logger.warn("[xt:tv-cast-pill] auto-advance failed:", e instanceof Error ? e.message : String(e));
  } finally {
    p.advancing = false;
  }
  if (!advanced && p.idleDuringAdvance && pill === p) {
    const current = getCastSession();
    if (current && !isConnectOnly(current)) {
      hideCastPill();
      clearCastSession();
    }
  }
}

// ---- states from the feed ----

function refreshLogs(p: Pill, session: CastSession): void {
  const now = Date.now();
  if (p.logRefreshing || now - p.logRefreshAt < LOG_REFRESH_MS) return;
  const at = getReceiverLogSnapshotAt(session.deviceName);
  if (at !== null && now - at < LOG_REFRESH_MS) return;
  p.logRefreshAt = now;
  p.logRefreshing = true;
  void fetchReceiverLogs(sessionAsDevice(session))
    .then((text) => {
      if (text !== null) cacheReceiverLogSnapshot(session.deviceName, text, "fetch");
    })
    .finally(() => (p.logRefreshing = false));
}

function fetchLogsNow(session: CastSession): void {
  void fetchReceiverLogs(sessionAsDevice(session)).then((text) => {
    if (text !== null) cacheReceiverLogSnapshot(session.deviceName, text, "fetch");
  });
}

function onState(p: Pill, state: CastStateValue): void {
  const session = getCastSession();
  if (!session || pill !== p) return;
  progressRecorder.track(session, state);
  refreshLogs(p, session);
  if (typeof state.durationSeconds === "number" && state.durationSeconds > 0) p.lastDuration = state.durationSeconds;
  if (p.advance.observe(session, state) && !p.advancing) void autoAdvance(p, session);
  const start = session.startedAtMs ?? session.startedAt;
  if (p.watchdog.observe({ stateValue: state, playRequestedAtMs: start, nowMs: Date.now() })) {
    logger.warn("[xt:tv-cast-pill] cast never surfaced past loading on", session.deviceName);
    setStatus(p, "error");
    void toast(t("cast.toast.wakeFailed", { device: session.deviceName }));
    fetchLogsNow(session);
    return;
  }
  const allows = idleGuard.allowsTeardown({ stateValue: state, sessionStartedAtMs: start, nowMs: Date.now(), playPending: isCastPlaySettling() });
  if (state.state === "idle") {
    if (p.advancing) {
      p.idleDuringAdvance = true;
      return;
    }
    if (allows && !isConnectOnly(session)) {
      hideCastPill();
      clearCastSession();
    }
    return;
  }
  if (state.state === "error") {
    setStatus(p, "error");
    if (!p.errorShown) {
      p.errorShown = true;
      logger.error("[xt:cast] receiver playback error on", session.deviceName, state.error ?? "");
      const text =
        state.error === "app-not-foreground"
          ? t("cast.toast.wakeFailed", { device: session.deviceName })
          : t("cast.toast.playbackError", { device: session.deviceName, error: state.error || t("receiver.error.title") });
      void toast(text);
      fetchLogsNow(session);
    }
  } else {
    p.errorShown = false;
    setStatus(p, "ok");
    const paused = state.state === "paused";
    if (paused !== p.paused) {
      p.paused = paused;
      applyButtons(p, session);
    }
    const announced = paused ? "paused" : "playing";
    if (announced !== p.lastAnnounced) {
      p.lastAnnounced = announced;
      announce(p, t(paused ? "cast.remote.statePaused" : "cast.remote.statePlaying"));
    }
  }
  updateTicker(p, session, state.state === "playing");
  evaluateCollapse(p);
  if (Date.now() >= p.holdUntil) {
    p.lastPosition = state.positionSeconds;
    if (!session.isLive) updateTimes(p, session);
  }
}

function updateTicker(p: Pill, session: CastSession, playing: boolean): void {
  const wanted = playing && session.isLive && !!session.startedAtMs;
  if (wanted && p.ticker === null) {
    p.ticker = setInterval(() => {
      const s = getCastSession();
      if (s) updateTimes(p, s);
    }, 1000);
  } else if (!wanted && p.ticker !== null) {
    clearInterval(p.ticker);
    p.ticker = null;
  }
}

// ---- clicks ----

async function onClick(p: Pill, e: MouseEvent): Promise<void> {
  const target = (e.target as HTMLElement | null)?.closest<HTMLElement>("[data-role]");
  const session = getCastSession();
  if (!session) return;
  if (p.collapsed) {
    expand(p);
    return;
  }
  if (Date.now() - p.lastExpand < EXPAND_CLICK_GUARD_MS) {
    interaction(p);
    return;
  }
  interaction(p);
  const role = target?.dataset.role;
  if (p.stopArmed && role !== "stop" && role !== "stop-icon" && role !== "stop-label") disarmStop(p);
  const device = sessionAsDevice(session);
  switch (role) {
    case "content":
    case "icon":
    case "text-col":
    case "device-name":
    case "title":
      if (!isConnectOnly(session) && !session.contentHref) return;
      void import("./tv-cast-remote").then(
        ({ openCastRemote }) => openCastRemote(),
        (e) => {
          logger.warn("[xt:tv-cast-pill] remote unavailable:", e instanceof Error ? e.message : String(e));
          if (session.contentHref) location.assign(session.contentHref);
        },
      );
      return;
    case "dismiss":
      void toast(t("cast.toast.stillCasting"), 3200);
      updateCastSession({ dismissed: true });
      hideCastPill();
      return;
    case "retry": {
      if (p.retrying) return;
      const b = part(p, "retry") as HTMLButtonElement;
      b.disabled = true;
      p.retrying = true;
      stopCollapseTimer(p);
      const ok = await castRetryLast(device);
      p.retrying = false;
      b.disabled = false;
      if (!ok) void toast(t("cast.toast.failed", { device: session.deviceName }));
      evaluateCollapse(p);
      return;
    }
    case "stop":
    case "stop-icon":
    case "stop-label":
      if (!p.stopArmed) {
        armStop(p);
        return;
      }
      disarmStop(p);
      hideCastPill();
      try {
        await castStop(device);
        void toast(t("cast.toast.stopped", { device: session.deviceName }));
      } catch (err) {
        logger.warn("[xt:tv-cast-pill] stop failed:", err instanceof Error ? err.message : String(err));
      }
      return;
    case "playpause": {
      const resume = p.paused;
      p.paused = !resume;
      applyButtons(p, session);
      evaluateCollapse(p);
      try {
        await (resume ? castResume(device) : castPause(device));
        pokeCastStateFeed();
      } catch (err) {
        logger.warn("[xt:tv-cast-pill] pause/resume failed:", err instanceof Error ? err.message : String(err));
      }
      return;
    }
    case "back30":
    case "forward30": {
      const to = role === "back30" ? Math.max(0, p.lastPosition - JUMP_S) : p.lastPosition + JUMP_S;
      p.lastPosition = to;
      p.holdUntil = Date.now() + SEEK_HOLD_MS;
      if (!session.isLive) updateTimes(p, session);
      try {
        await castSeek(device, to);
      } catch (err) {
        logger.warn("[xt:tv-cast-pill] seek failed:", err instanceof Error ? err.message : String(err));
      }
      return;
    }
    default:
      return;
  }
}

// ---- mount / unmount ----

/**
 * Keeps the pill 12 px above the portrait bottom navigation while that shows,
 * and out of the way while its "More" panel is open; returns the undo.
 */
function followBottomNav(el: HTMLElement): () => void {
  const place = () => {
    const nav = document.querySelector<HTMLElement>("[data-mobile-nav]");
    const box = nav && getComputedStyle(nav).display !== "none" ? nav.getBoundingClientRect() : null;
    if (box && box.height > 0) el.style.bottom = `${Math.max(0, window.innerHeight - box.top) + NAV_GAP_PX}px`;
    else el.style.removeProperty("bottom");
  };
  const panel = document.getElementById("mobile-more-panel");
  const mark = () => el.toggleAttribute("data-more-open", panel?.getAttribute("data-open") === "true");
  place();
  mark();
  window.addEventListener("resize", place);
  const observer = panel ? new MutationObserver(mark) : null;
  if (panel) observer?.observe(panel, { attributes: true, attributeFilter: ["data-open"] });
  return () => {
    window.removeEventListener("resize", place);
    observer?.disconnect();
  };
}

function showCastPill(session: CastSession): void {
  hideCastPill(true);
  const el = build(session);
  const p: Pill = {
    el,
    unsubscribe: () => {},
    lastPosition: 0,
    lastDuration: undefined,
    holdUntil: 0,
    status: "ok",
    errorShown: false,
    lastAnnounced: "",
    lastTitle: null,
    paused: false,
    stopArmed: false,
    stopTimer: null,
    collapsed: false,
    collapseTimer: null,
    lastInteraction: Date.now(),
    lastExpand: 0,
    retrying: false,
    ticker: null,
    watchdog: createLoadingWatchdog(),
    advance: createAutoAdvanceTracker(),
    advancing: false,
    idleDuringAdvance: false,
    logRefreshAt: 0,
    logRefreshing: false,
    detachNav: () => {},
  };
  pill = p;
  render(p, session);
  el.addEventListener("click", (e) => void onClick(p, e));
  el.addEventListener("keydown", (e) => {
    if (e.key === "Escape" && p.stopArmed) {
      e.preventDefault();
      disarmStop(p);
    }
  });
  el.addEventListener("pointerenter", () => (p.collapsed ? expand(p) : interaction(p)));
  el.addEventListener("focusin", () => (p.collapsed ? expand(p) : interaction(p)));
  part(p, "stop")!.addEventListener("blur", () => {
    if (p.stopArmed) disarmStop(p);
  });
  document.body.append(el);
  p.detachNav = followBottomNav(el);
  requestAnimationFrame(() => requestAnimationFrame(() => (el.dataset.shown = "true")));
  p.unsubscribe = subscribeCastState((s) => onState(p, s), {
    cadenceMs: CADENCE_MS,
    onLost: () => {
      hideCastPill();
      clearCastSession();
    },
    onHealth: (h) => {
      if (pill !== p || p.status === "error") return;
      setStatus(p, h.consecutiveMisses > 0 ? "reconnecting" : "ok");
      evaluateCollapse(p);
    },
  });
  evaluateCollapse(p);
}

function hideCastPill(immediately = false): void {
  const p = pill;
  if (!p) return;
  pill = null;
  progressRecorder.flush();
  p.unsubscribe();
  p.detachNav();
  stopCollapseTimer(p);
  if (p.stopTimer !== null) clearTimeout(p.stopTimer);
  if (p.ticker !== null) clearInterval(p.ticker);
  if (immediately) {
    p.el.remove();
    return;
  }
  p.el.dataset.shown = "false";
  setTimeout(() => p.el.remove(), REMOVE_MS);
}

function onCastChanged(): void {
  const session = getCastSession();
  if (!session || session.dismissed) {
    hideCastPill();
    return;
  }
  if (pill) {
    render(pill, session);
    setStatus(pill, "ok");
    updateTicker(pill, session, !pill.paused);
    evaluateCollapse(pill);
  } else {
    showCastPill(session);
  }
}

// ---- re-attach ----

function markerSet(): boolean {
  try {
    return sessionStorage.getItem(REATTACH_MARKER) === "1";
  } catch {
    return false;
  }
}

function setMarker(): void {
  try {
    sessionStorage.setItem(REATTACH_MARKER, "1");
  } catch {
    // tried again on the next page
  }
}

async function retryCastReattach(): Promise<void> {
  if (reattaching || markerSet() || getCastSession()) return;
  reattaching = true;
  reattachAttempts++;
  try {
    const session = await tryReattachCastSession().catch((e: unknown) => {
      // A failed try (the TV or the network not answering yet) is tried again like an empty one.
      logger.warn("[xt:tv-cast-pill] re-attach failed:", e instanceof Error ? e.message : String(e));
      return null;
    });
    if (session) {
      setMarker();
      if (!session.dismissed && !pill) showCastPill(session);
    } else if (!hasReattachableCastBackup() || reattachAttempts >= REATTACH_ATTEMPTS) {
      setMarker();
    } else {
      reattachTimer = setTimeout(() => {
        reattachTimer = null;
        void retryCastReattach();
      }, REATTACH_RETRY_MS);
    }
  } catch (e) {
    logger.warn("[xt:tv-cast-pill] re-attach failed:", e instanceof Error ? e.message : String(e));
  } finally {
    reattaching = false;
  }
}

export function initCastControls(): void {
  if (started || typeof document === "undefined") return;
  started = true;
  document.addEventListener(CAST_SESSION_EVENT, onCastChanged);
  document.addEventListener(LOCALE_CHANGED_EVENT, () => {
    const session = getCastSession();
    hideCastPill(true);
    if (session && !session.dismissed) showCastPill(session);
  });
  document.addEventListener("xt:reconnected", () => {
    if (reattachTimer !== null) clearTimeout(reattachTimer);
    reattachTimer = null;
    void retryCastReattach();
  });
  const session = getCastSession();
  if (session && !session.dismissed) showCastPill(session);
  else if (!markerSet()) void retryCastReattach();
}
