// The guide page (/epg): loads the active playlist's channels and guide, draws
// six hours of programmes per channel row (only the rows near the viewport),
// steps by day, moves by keyboard between rows and opens the programme dialog,
// whose replay actions open the live TV page's catch-up deep link.

import { hydrate } from "../data/cache";
import { createCategoryPicker, type CategoryPicker } from "../shell/category-picker";
import { hasCatchup, isWithinCatchupWindow } from "../provider/catchup";
import { ACTIVE_CHANGED_EVENT, getActiveEntry, isDesktopHost, isLikelyM3USource, loadCreds, type XtreamCreds } from "../data/creds";
import { displayedToUtcMs, effectiveTvgId, EPG_OFFSET_EVENT, invalidateEpgPlaylist, loadProgrammes, shiftChannelProgrammes } from "../data/epg-data";
import { escapeHtml } from "../platform/format";
import { nextTask } from "../platform/frames";
import { getLocale, initI18n, LOCALE_CHANGED_EVENT, translate } from "../platform/i18n";
import { getDensityFactor } from "../platform/app-settings";
import * as geo from "./geometry";
import { wireMappingDialog } from "./mapping-dialog";
import { FAVORITES, RECENTS, guideRows } from "./rows";
import { startNowLine } from "./now-line";
import { readCachedLiveChannels } from "../data/live-catalog";
import { logger } from "../platform/log";
import { CHANNEL_EPG_CHANGED_EVENT, ensureLoaded, getChannelEpgOverride, getFavorites, getRecents, getViewSort } from "../data/preferences";
import { openProgrammeDialog } from "../kit/programme-dialog";
import { fillChannelLogo } from "../kit/channel-logo";
import { renderProviderError } from "../provider/provider-error";
import type { Programme } from "../provider/xmltv-rules";
import type { ChannelRecord } from "../data/tmdb-backfill";


interface PageState {
  playlistId: string;
  title: string;
  creds: XtreamCreds | null;
  channels: ChannelRecord[];
  rows: ChannelRecord[];
  programmes: Map<string, Programme[]>;
  gridStart: number;
  rendered: Map<number, HTMLElement>;
  range: [number, number];
  loadToken: number;
}

const state: PageState = {
  playlistId: "",
  title: "",
  creds: null,
  channels: [],
  rows: [],
  programmes: new Map(),
  gridStart: geo.gridStartFor(Date.now()),
  rendered: new Map(),
  range: [0, 0],
  loadToken: 0,
};

const $ = <T extends HTMLElement = HTMLElement>(id: string) => document.getElementById(id) as T | null;
let picker: CategoryPicker | null = null;
let stopNowLine: (() => void) | undefined;
let scrollQueued = false;
let rowPx = geo.rowHeight(1);

// One formatter for the page's life (a new one per drawn row cost the redraws), and each time
// of day formatted once: programmes of many channels start and stop at the same times.
let clockFormat: Intl.DateTimeFormat | null = null;
const clockTexts = new Map<number, string>();
function clockText(t: number): string {
  let text = clockTexts.get(t);
  if (text === undefined) {
    clockFormat ??= new Intl.DateTimeFormat(undefined, { hour: "numeric", minute: "2-digit" });
    text = clockFormat.format(new Date(t));
    if (clockTexts.size >= 4096) clockTexts.clear();
    clockTexts.set(t, text);
  }
  return text;
}

// ---- Status area ------------------------------------------------------------------------

function showGrid(): void {
  const status = $("epg-status");
  if (status) {
    status.hidden = true;
    status.className = "epg-status";
  }
  const grid = $("epg-grid");
  if (grid) grid.hidden = false;
}

function hideGrid(): void {
  const grid = $("epg-grid");
  if (grid) grid.hidden = true;
  stopNowTimer();
}

function showMessage(key: string): void {
  hideGrid();
  const status = $("epg-status");
  if (!status) return;
  status.hidden = false;
  status.className = "epg-status epg-status-text";
  status.removeAttribute("aria-busy");
  status.innerHTML = `<p class="epg-message" data-message-key="${escapeHtml(key)}">${escapeHtml(translate(key))}</p>`;
}

function showError(kind: "channels" | "EPG", detail: string): void {
  hideGrid();
  const status = $("epg-status");
  if (!status) return;
  status.hidden = false;
  status.className = "epg-status";
  status.removeAttribute("aria-busy");
  status.innerHTML = "";
  renderProviderError(status, { providerName: state.title, kind, detail, onRetry: () => void load() });
}

const SKELETON_PATTERNS = [
  [180, 240, 320, 280, 220],
  [120, 360, 200, 280, 240],
  [220, 180, 300, 240, 260],
  [400, 200, 180, 320, 100],
  [240, 220, 160, 380, 200],
  [160, 280, 220, 240, 300],
  [320, 200, 280, 180, 220],
  [200, 240, 300, 160, 300],
  [180, 220, 260, 320, 220],
  [240, 180, 220, 280, 280],
];

/** Cells of skeleton row i: [left, width] clipped to the track, ending at the first of 24 px or less. */
export function skeletonCells(i: number): Array<[number, number]> {
  const out: Array<[number, number]> = [];
  let x = -((i * 47) % 80);
  for (const w of SKELETON_PATTERNS[i % 10]!) {
    const left = Math.max(0, x);
    const width = Math.min(x + w, geo.TRACK_PX) - left;
    if (width <= 24) break;
    out.push([left, width]);
    x += w + 4;
  }
  return out;
}

function showSkeleton(key: string): void {
  hideGrid();
  const status = $("epg-status");
  if (!status) return;
  const msg = translate(key);
  status.hidden = false;
  status.className = "epg-status epg-status-skeleton";
  status.setAttribute("aria-busy", "true");
  const height = Math.max(status.clientHeight, 0.85 * (window.innerHeight || 720));
  const rows = Math.max(12, Math.ceil(height / rowPx) + 4);
  const ticks = Array.from({ length: 13 }, (_, t) => `<span class="epg-skel-tick${t % 2 === 0 ? " strong" : ""}" style="left:${t * 100}px">${t % 2 === 0 && t < 12 ? '<i class="epg-skel-label"></i>' : ""}</span>`).join("");
  let body = "";
  for (let i = 0; i < rows; i++) {
    const d = (i * 130) % 1600;
    const cells = skeletonCells(i)
      .map(([l, w], c) => `<i class="epg-skel-cell shimmer" style="left:${l}px;width:${w}px;animation-delay:${(d + 240 + 120 * c) % 1600}ms"></i>`)
      .join("");
    body += `<div class="epg-skel-row" style="height:${rowPx}px;animation-delay:${i * 60}ms"><div class="epg-skel-ch"><i class="epg-skel-logo shimmer" style="animation-delay:${d}ms"></i><span class="epg-skel-lines"><i class="shimmer" style="width:${56 + ((i * 9) % 30)}%;animation-delay:${d + 80}ms"></i><i class="shimmer" style="width:${28 + ((i * 7) % 24)}%;animation-delay:${d + 160}ms"></i></span></div><div class="epg-skel-track">${cells}</div></div>`;
  }
  status.innerHTML = `<div class="epg-skel" role="img" aria-label="${escapeHtml(msg)}"><div class="epg-skel-chip"><span class="epg-dots"><i></i><i></i><i></i></span><span>${escapeHtml(msg)}</span></div><div class="epg-skel-head"><div class="epg-skel-corner"></div><div class="epg-skel-headtrack">${ticks}<span class="epg-skel-now" style="left:600px"></span></div></div>${body}</div>`;
}

// ---- Rows ---------------------------------------------------------------------------------

function filterRows(): ChannelRecord[] {
  const pid = state.playlistId;
  return guideRows({
    channels: state.channels,
    active: picker?.getActiveCat() ?? "",
    favorites: getFavorites(pid, "live"),
    recents: getRecents(pid, "live"),
    passes: picker ? (n) => picker!.categoryPassesFilter(n) : null,
    guideIdOf: (c) => effectiveTvgId(c, pid),
    sortMode: getViewSort(pid, "live"),
    uncategorised: translate("list.uncategorized"),
  });
}

function setSubtitle(): void {
  const el = $("epg-title");
  if (!el) return;
  const active = picker?.getActiveCat() ?? "";
  const name = active === FAVORITES ? translate("list.specialFavorites") : active === RECENTS ? translate("list.specialRecents") : active;
  el.textContent = name ? translate("epg.subtitleWith", { category: name }) : translate("epg.subtitleAll");
}

function noRowsKey(atLoad: boolean): string {
  const active = picker?.getActiveCat() ?? "";
  if (active === FAVORITES) return "epg.noFavoritesEpg";
  if (active === RECENTS) return "epg.noRecentsEpg";
  return atLoad ? "epg.noChannelsMatchedHint" : "epg.noCategoryEpg";
}

function refilter(): void {
  if (!state.channels.length || !state.creds) return;
  state.rows = filterRows();
  if (!state.rows.length) return showMessage(noRowsKey(false));
  if (state.programmes.size === 0) return showMessage("epg.noProgrammesMatched");
  render();
}

// ---- Drawing ------------------------------------------------------------------------------

function updateDayLabel(): void {
  const el = $("epg-day-label");
  if (!el) return;
  const d = new Date(state.gridStart);
  const t = new Date();
  el.textContent =
    d.toDateString() === t.toDateString() ? translate("epg.today") : new Intl.DateTimeFormat(getLocale(), { weekday: "short", month: "short", day: "numeric" }).format(d);
}

function drawHeader(): void {
  const header = $("epg-time-header-inner");
  if (!header) return;
  header.innerHTML = geo
    .headerLabels(state.gridStart)
    .map((l) => `<span class="epg-time${l.strong ? " strong" : ""}" style="left:${l.left}px">${escapeHtml(clockText(l.at))}</span>`)
    .join("");
}

function releaseRows(): void {
  for (const el of state.rendered.values()) cancelLogo(el);
  state.rendered.clear();
  state.range = [0, 0];
}

const logoCancel = new WeakMap<HTMLElement, () => void>();
function cancelLogo(row: HTMLElement): void {
  logoCancel.get(row)?.();
  logoCancel.delete(row);
}

function channelCell(ch: ChannelRecord, row: HTMLElement): HTMLElement {
  const cell = document.createElement("div");
  cell.className = "epg-ch";
  const box = document.createElement("span");
  box.className = "epg-logo logo-skel";
  logoCancel.set(row, fillChannelLogo(box, ch));
  const text = document.createElement("span");
  text.className = "epg-ch__text";
  const name = document.createElement("span");
  name.className = "epg-ch__name";
  name.textContent = ch.name;
  name.title = ch.name;
  const sub = document.createElement("span");
  sub.className = "epg-ch__id";
  const override = getChannelEpgOverride(state.playlistId, ch.id);
  if (override) {
    sub.classList.add("override");
    sub.textContent = "↪ " + override;
  } else {
    sub.textContent = effectiveTvgId(ch, state.playlistId) || ch.tvgId || "";
  }
  text.append(name, sub);
  cell.append(box, text);
  return cell;
}

function deepLink(ch: ChannelRecord, p: Programme): string {
  const start = displayedToUtcMs(state.playlistId, p.rawStart ?? p.start);
  const stop = displayedToUtcMs(state.playlistId, p.rawStop ?? p.stop);
  let url = `/livetv?channel=${encodeURIComponent(String(ch.id))}&cstart=${start}&cstop=${stop}&ctitle=${encodeURIComponent(p.title)}`;
  if (p.catchupId) url += `&cid=${encodeURIComponent(p.catchupId)}`;
  return url;
}

function buildRow(idx: number): HTMLElement {
  const ch = state.rows[idx]!;
  const row = document.createElement("div");
  row.className = "epg-row";
  row.dataset.rowIdx = String(idx);
  row.style.top = `${idx * rowPx}px`;
  row.style.height = `${rowPx}px`;
  row.appendChild(channelCell(ch, row));
  const track = document.createElement("div");
  track.className = "epg-track";
  const id = effectiveTvgId(ch, state.playlistId);
  const list = shiftChannelProgrammes(state.programmes.get(id), ch.tvgShift);
  const now = Date.now();
  const catchup = hasCatchup(ch);
  let html = "";
  list.forEach((p, i) => {
    const box = geo.cellBox(p.start, p.stop, state.gridStart);
    if (!box) return;
    const airing = p.start <= now && now < p.stop;
    const past = p.stop <= now;
    const replay = past && catchup && isWithinCatchupWindow(ch, p.rawStart ?? p.start, now);
    const cls = airing ? "epg-cell epg-cell-airing" : replay ? "epg-cell epg-cell-replay" : past ? "epg-cell epg-cell-past" : "epg-cell";
    const range = `${clockText(p.start)}\u2013${clockText(p.stop)}`;
    const tip = `${range} · ${p.title}${p.desc ? `\n\n${p.desc}` : ""}`;
    const dot = replay ? `<span class="epg-cell-replay-dot" title="${escapeHtml(translate("catchup.badge"))}"></span>` : "";
    html += `<button type="button" class="${cls}" data-row-idx="${idx}" data-prog="${i}" style="left:${box.left}px;width:${box.width}px" title="${escapeHtml(tip)}"><span class="epg-cell__title">${dot}${escapeHtml(p.title)}</span><span class="epg-cell__time">${escapeHtml(range)}</span></button>`;
  });
  track.innerHTML = html;
  (track as HTMLElement & { _list?: Programme[] })._list = list;
  row.appendChild(track);
  return row;
}

function renderVisible(force = false, overscan = geo.OVERSCAN_ROWS): void {
  const grid = $("epg-grid");
  const body = $("epg-body");
  if (!grid || !body) return;
  const header = 40;
  const top = Math.max(0, grid.scrollTop - header);
  const range = geo.visibleRange(top, grid.clientHeight || 600, rowPx, state.rows.length, overscan);
  if (!force && range[0] === state.range[0] && range[1] === state.range[1]) return;
  state.range = range;
  for (const [i, el] of state.rendered) {
    if (i < range[0] || i >= range[1]) {
      cancelLogo(el);
      el.remove();
      state.rendered.delete(i);
    }
  }
  for (let i = range[0]; i < range[1]; i++) {
    if (state.rendered.has(i)) continue;
    const row = buildRow(i);
    state.rendered.set(i, row);
    body.appendChild(row);
  }
}

function stopNowTimer(): void {
  stopNowLine?.();
  stopNowLine = undefined;
}

/** The focused programme cell as its channel and horizontal centre, to find it again after a redraw. */
function focusedCell(): { channel: string; x: number } | null {
  const cell = (document.activeElement as HTMLElement | null)?.closest?.<HTMLElement>("#epg-body .epg-cell");
  if (!cell) return null;
  const ch = state.rows[Number(cell.dataset.rowIdx)];
  return ch ? { channel: String(ch.id), x: parseFloat(cell.style.left) + parseFloat(cell.style.width) / 2 } : null;
}

/** Raised by every redraw: a margin left for the next task belongs to the redraw that asked for it. */
let renderCount = 0;

function render(): void {
  const keep = focusedCell();
  showGrid();
  const grid = $("epg-grid")!;
  const body = $("epg-body")!;
  grid.style.setProperty("--epg-row-h", `${rowPx}px`);
  drawHeader();
  releaseRows();
  body.innerHTML = "";
  body.style.height = `${geo.bodyHeight(state.rows.length, rowPx)}px`;
  if (state.rows.length === geo.MAX_ROWS) {
    const note = document.createElement("p");
    note.className = "epg-note";
    note.style.top = `${state.rows.length * rowPx}px`;
    note.textContent = translate("epg.showingFirst", { n: geo.MAX_ROWS });
    body.appendChild(note);
  }
  // The rows in view first, the margin above and below them in a task of its own: the
  // frame after a load or a day step then waits for a dozen rows, not for the margin too.
  renderVisible(true, 0);
  stopNowTimer();
  stopNowLine = startNowLine(body, () => state.gridStart);
  // A redraw under the keyboard user's focus (a re-filter, a language change)
  // puts it back on the same channel's nearest cell when that row is still drawn;
  // a row in the margin is drawn, and focused, with the margin.
  const idx = keep ? state.rows.findIndex((c) => String(c.id) === keep.channel) : -1;
  const refocus = () => {
    if (keep && idx >= 0 && state.rendered.has(idx)) focusRow(idx, keep.x);
  };
  const drawn = ++renderCount;
  refocus();
  void nextTask().then(() => {
    if (drawn !== renderCount) return;
    const before = state.rendered.has(idx);
    renderVisible();
    if (!before) refocus();
  });
}

// ---- Load ---------------------------------------------------------------------------------

async function load(): Promise<void> {
  const token = ++state.loadToken;
  const stale = () => token !== state.loadToken;
  await initI18n();
  rowPx = geo.rowHeight(getDensityFactor());
  showSkeleton("epg.loadingSkeleton");
  const creds = await loadCreds().catch(() => null);
  const entry = await getActiveEntry().catch(() => null);
  if (stale()) return;
  if (!isDesktopHost || !entry || !creds?.host) {
    state.playlistId = "";
    return showMessage("epg.noPlaylistSelected");
  }
  state.playlistId = entry._id;
  state.title = String((entry as { title?: unknown; name?: unknown }).title ?? (entry as { name?: unknown }).name ?? "");
  state.creds = creds;
  await ensureLoaded();
  setSubtitle();
  const m3u = isLikelyM3USource(creds.host, creds.user, creds.pass);
  await hydrate(entry._id, m3u ? "m3u" : "live");
  let channels = readCachedLiveChannels(entry._id);
  if (stale()) return;
  if (!channels.length) {
    if (m3u) return showMessage("epg.openLivetvFirst");
    showSkeleton("epg.loadingChannels");
    try {
      const { ensureLive } = await import("../data/catalog");
      await ensureLive(creds, entry._id);
      channels = readCachedLiveChannels(entry._id);
    } catch (e) {
      logger.warn("[epg] channel re-fetch failed:", e instanceof Error ? e.message : String(e));
      if (!stale()) showError("channels", e instanceof Error ? e.message : String(e));
      return;
    }
    if (stale()) return;
  }
  state.channels = channels;
  picker?.rerender();
  state.gridStart = geo.gridStartFor(Date.now());
  updateDayLabel();
  showSkeleton("epg.loadingFull");
  state.programmes = new Map();
  let epg;
  try {
    epg = await loadProgrammes(entry._id, creds, { force: true, epgMode: "full" });
  } catch (e) {
    logger.warn("[epg] load failed:", e instanceof Error ? e.message : String(e));
    epg = null;
  }
  if (stale()) return;
  if (!epg) {
    logger.warn("[epg] load failed:", "no guide");
    return showError("EPG", "");
  }
  // Shared, not copied: the page only reads it, and a copy would parse every channel's programmes.
  state.programmes = epg.programmes;
  if (state.programmes.size === 0) return showMessage("epg.noProgrammesMatched");
  // The guide's arrival, the channel filter and the drawing of the rows each
  // take tens of milliseconds at a large provider's size: each gets a task of
  // its own, so input and timers are served between them.
  await nextTask();
  if (stale()) return;
  state.rows = filterRows();
  if (!state.rows.length) return showMessage(noRowsKey(true));
  await nextTask();
  if (stale()) return;
  render();
}

// ---- Keys, clicks, toolbar ----------------------------------------------------------------

function focusRow(target: number, x: number, tries = 0): void {
  const row = state.rendered.get(target);
  if (!row) {
    if (tries < 5) requestAnimationFrame(() => focusRow(target, x, tries + 1));
    return;
  }
  const cells = [...row.querySelectorAll<HTMLElement>(".epg-cell")];
  const boxes = cells.map((c) => ({ left: parseFloat(c.style.left), width: parseFloat(c.style.width) }));
  const i = geo.nearestCell(boxes, x);
  (cells[i] ?? row.querySelector<HTMLElement>(".epg-ch"))?.focus({ preventScroll: true });
}

function onKey(e: KeyboardEvent): void {
  if (e.altKey || e.ctrlKey || e.metaKey || e.shiftKey) return;
  if (!["ArrowDown", "ArrowUp", "PageDown", "PageUp", "Home", "End"].includes(e.key)) return;
  const cell = (e.target as HTMLElement | null)?.closest?.<HTMLElement>(".epg-cell");
  const grid = $("epg-grid");
  if (!cell || !grid) return;
  const row = Number(cell.dataset.rowIdx);
  const viewport = grid.clientHeight - 40;
  const target = geo.targetRow(e.key, row, state.rows.length, viewport, rowPx);
  if (target === row) return;
  e.preventDefault();
  e.stopPropagation();
  const top = geo.scrollForRow(target, Math.max(0, grid.scrollTop), viewport, rowPx);
  if (top !== null) grid.scrollTop = top;
  renderVisible();
  const x = parseFloat(cell.style.left) + parseFloat(cell.style.width) / 2;
  focusRow(target, x);
}

function onClick(e: MouseEvent): void {
  const cell = (e.target as HTMLElement | null)?.closest?.<HTMLElement>(".epg-cell");
  if (!cell) return;
  const idx = Number(cell.dataset.rowIdx);
  const ch = state.rows[idx];
  const list = (cell.parentElement as (HTMLElement & { _list?: Programme[] }) | null)?._list;
  const p = list?.[Number(cell.dataset.prog)];
  if (!ch || !p) return;
  const now = Date.now();
  const catchup = hasCatchup(ch);
  const rawStart = p.rawStart ?? p.start;
  const replay = p.stop <= now && catchup && isWithinCatchupWindow(ch, rawStart, now);
  const fromStart = p.start <= now && now < p.stop && catchup && isWithinCatchupWindow(ch, rawStart, now);
  const go = () => location.assign(deepLink(ch, p));
  openProgrammeDialog({
    title: p.title,
    desc: p.desc,
    start: p.start,
    stop: p.stop,
    channelName: ch.name,
    channelId: String(ch.id),
    onCatchup: replay ? go : null,
    onWatchFromStart: fromStart ? go : null,
  });
}

function stepDay(days: number): void {
  state.gridStart = geo.stepDay(state.gridStart, days, Date.now());
  updateDayLabel();
  if (state.programmes.size && state.rows.length) render();
}

function goNow(): void {
  state.gridStart = geo.gridStartFor(Date.now());
  updateDayLabel();
  if (!state.programmes.size || !state.rows.length) return;
  render();
  const grid = $("epg-grid");
  grid?.scrollTo({ left: geo.nowScrollLeft(Date.now(), state.gridStart, grid.clientWidth), behavior: "smooth" });
}

function forPlaylist(e: Event): boolean {
  const d = (e as CustomEvent).detail as { playlistId?: string } | null;
  return !d?.playlistId || d.playlistId === state.playlistId;
}

function start(): void {
  if (!$("epg-page-main")) return;
  picker = createCategoryPicker({
    kind: "epg",
    idPrefix: "epg-category-picker",
    activeCatStorageKey: "xt_epg_active_cat",
    activeCatChangedEvent: "xt:epg-cat-changed",
    getActivePlaylistId: () => state.playlistId,
    getItems: () => state.channels,
    pseudoRowKind: "live",
  });
  wireMappingDialog();
  const grid = $("epg-grid");
  grid?.addEventListener("keydown", onKey, true);
  grid?.addEventListener("click", onClick);
  grid?.addEventListener(
    "scroll",
    () => {
      if (scrollQueued) return;
      scrollQueued = true;
      requestAnimationFrame(() => {
        scrollQueued = false;
        renderVisible();
      });
    },
    { passive: true },
  );
  $("epg-prev-day")?.addEventListener("click", () => stepDay(-1));
  $("epg-next-day")?.addEventListener("click", () => stepDay(1));
  $("epg-now")?.addEventListener("click", goNow);
  $("epg-refresh")?.addEventListener("click", async () => {
    if (state.playlistId) await invalidateEpgPlaylist(state.playlistId);
    state.programmes = new Map();
    void load();
  });
  document.addEventListener("xt:epg-cat-changed", () => {
    setSubtitle();
    refilter();
  });
  for (const name of ["xt:hidden-categories-changed", "xt:allowed-categories-changed", "xt:category-mode-changed", "xt:epg-sync-changed", CHANNEL_EPG_CHANGED_EVENT]) {
    document.addEventListener(name, (e) => forPlaylist(e) && refilter());
  }
  document.addEventListener(EPG_OFFSET_EVENT, (e) => {
    if (!forPlaylist(e)) return;
    state.programmes = new Map();
    void load();
  });
  document.addEventListener(ACTIVE_CHANGED_EVENT, () => {
    state.programmes = new Map();
    state.channels = [];
    void load();
  });
  for (const name of ["xt:favorites-changed", "xt:recents-changed"]) {
    document.addEventListener(name, (e) => {
      const d = (e as CustomEvent).detail as { playlistId?: string; kind?: string } | null;
      if (d?.playlistId !== state.playlistId || (d?.kind && d.kind !== "live")) return;
      picker?.refreshPseudoRows();
      const active = picker?.getActiveCat();
      if ((name === "xt:favorites-changed" && active === FAVORITES) || (name === "xt:recents-changed" && active === RECENTS)) refilter();
    });
  }
  document.addEventListener(LOCALE_CHANGED_EVENT, () => {
    setSubtitle();
    updateDayLabel();
    if (!$("epg-grid")?.hidden) render();
  });
  void load();
}

if (typeof document !== "undefined") {
  if (document.readyState === "loading") document.addEventListener("DOMContentLoaded", start, { once: true });
  else start();
}
