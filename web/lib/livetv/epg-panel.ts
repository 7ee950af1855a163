// The guide of the channel tuned last, below the player: the playlist's XMLTV
// guide for channels with their own address, the provider's archive table for
// Xtream channels with catch-up, its short guide for the others. Also the
// programme line of the list rows and the guide events of the page.
import { catchupWindowDays, hasCatchup, isWithinCatchupWindow } from "../provider/catchup";
import {
  displayedToUtcMs,
  effectiveTvgId,
  getProgrammesSync,
  loadProgrammes,
  shiftChannelProgrammes,
  EPG_LOADED_EVENT,
  EPG_OFFSET_EVENT,
} from "../data/epg-data";
import { escapeHtml } from "../platform/format";
import { getLocale, translate } from "../platform/i18n";
import { logger } from "../platform/log";
import { CHANNEL_EPG_CHANGED_EVENT } from "../data/preferences";
import { decodeMaybeBase64, formatTimeRange, nowNextSummary } from "../player/tv-cast-catchup";
import { xtreamApiFetch } from "../data/xtream-api";
import type { ChannelRecord } from "./data-adapters";
import { channelById, el, page } from "./state";

const TAG = "[xt:livetv]";
const DAY_MS = 86_400_000;
const FULL_TABLE_TTL_MS = 900_000;
const FUTURE_SPAN_MS = 129_600_000;
const UPCOMING_ROWS = 10;
const DAY1_PAST_ROWS = 8;
const NOW_LINE_REFRESH_MS = 60_000;

export interface EpgPanelItem {
  start: number;
  stop: number;
  title: string;
  desc: string;
  hasArchive?: boolean | null;
  rawStart?: number;
  rawStop?: number;
  catchupId?: string | null;
}

export interface FullTableEntry {
  startUtcMs: number;
  stopUtcMs: number;
  title: string;
  description: string;
  hasArchive: boolean | null;
}

/** The running replay the panel marks; set by the catch-up module. */
export interface CatchupMark {
  channelId: number;
  startUtcMs: number;
}

export const epgState = {
  epgItems: [] as EpgPanelItem[],
  epgChannelId: null as number | null,
  epgChannelName: "",
  epgDays: 1,
  epgLoadingEarlier: false,
  source: null as "xmltv" | "table" | "short" | null,
  /** The items the last render split from (XMLTV or full table). */
  allItems: [] as EpgPanelItem[],
};

export const xtreamEpgCache = new Map<string, { at: number; entries: FullTableEntry[] }>();

/** Hooks of the modules that build on the panel (catch-up, programme dialog actions). */
export const epgHooks = {
  catchupMark: (): CatchupMark | null => null,
  playCatchup: null as
    | ((c: ChannelRecord, o: { startUtcMs: number; stopUtcMs: number; title: string; catchupId: string | null; seekSeconds?: number }) => unknown)
    | null,
  tuneLive: (_id: number, _name: string) => {},
  isPlayingLive: (_id: number) => false,
  refreshRadioNowPlaying: () => {},
};

const ownUrl = (c: ChannelRecord) => page.streamUrls.get(c.id) || c.url || "";
const list = () => el("epg-list");

function setMessage(text: string, opts: { key?: string; error?: boolean } = {}): void {
  const l = list();
  if (!l) return;
  const p = document.createElement("p");
  p.className = opts.error ? "epg-msg epg-msg--error" : "epg-msg";
  if (opts.key) p.dataset.i18n = opts.key;
  p.textContent = text;
  l.replaceChildren(p);
  setDayIndicator("");
}

function setDayIndicator(text: string): void {
  const d = el("epg-day-indicator");
  if (d && d.textContent !== text) d.textContent = text;
}

// ---- Source choice --------------------------------------------------------------------------

export function refreshEpgPanel(id: number | null | undefined): void {
  if (id === null || id === undefined) return;
  const c = channelById(id);
  if (c && ownUrl(c)) renderXmltvPanel(id);
  else if (c && hasCatchup(c)) void renderFullTable(c);
  else void renderShortEpg(id, c?.name ?? "");
}

function switchTo(id: number, name: string): boolean {
  const switched = epgState.epgChannelId !== id;
  if (switched) epgState.epgDays = 1;
  epgState.epgChannelId = id;
  epgState.epgChannelName = name;
  return switched;
}

function clearItems(): void {
  epgState.epgItems = [];
  epgState.allItems = [];
}

function maxDays(c: ChannelRecord | undefined): number {
  return Math.min(catchupWindowDays(c), 7);
}

function renderXmltvPanel(id: number): void {
  const c = page.channels.find((x) => x.id === id);
  if (!c) {
    clearItems();
    setMessage(translate("epg.sidePanelEmpty"), { key: "epg.sidePanelEmpty" });
    return;
  }
  const switched = switchTo(id, c.name);
  epgState.source = "xmltv";
  const tvgId = effectiveTvgId(c, page.activePlaylistId);
  if (!tvgId) {
    clearItems();
    setMessage(translate("epg.sidePanelNoMapping"), { key: "epg.sidePanelNoMapping" });
    return;
  }
  const guide = getProgrammesSync(page.activePlaylistId);
  const programmes = shiftChannelProgrammes(guide?.programmes.get(tvgId) ?? [], c.tvgShift);
  if (programmes.length === 0) {
    clearItems();
    setMessage(translate("epg.sidePanelEmpty"), { key: "epg.sidePanelEmpty" });
    return;
  }
  const items: EpgPanelItem[] = programmes.map((p) => ({
    start: p.start,
    stop: p.stop,
    title: p.title,
    desc: p.desc ?? "",
    rawStart: (p as { rawStart?: number }).rawStart,
    rawStop: (p as { rawStop?: number }).rawStop,
    catchupId: (p as { catchupId?: string | null }).catchupId ?? null,
  }));
  epgState.allItems = items;
  const archive = hasCatchup(c);
  renderSplit(items, archive, { switched, loadEarlier: archive && epgState.epgDays < maxDays(c) });
}

// ---- Provider archive table -----------------------------------------------------------------

function num(v: unknown): number {
  return typeof v === "number" ? v : typeof v === "string" && v.trim() !== "" ? Number(v) : NaN;
}

function listingTimes(l: Record<string, unknown>): { start: number; stop: number } {
  const start = num(l.start_timestamp || l.start) * 1000;
  const stop = num(l.stop_timestamp || l.end) * 1000;
  return { start, stop };
}

function listingTitle(l: Record<string, unknown>): string {
  return decodeMaybeBase64(l.title) || (typeof l.title_raw === "string" ? l.title_raw : "") || translate("programme.untitled");
}

function listingDesc(l: Record<string, unknown>): string {
  return decodeMaybeBase64(l.description) || (typeof l.description_raw === "string" ? l.description_raw : "");
}

/** The full table's entries of a channel, from the cache when it is younger than 15 minutes. */
export async function fetchXtreamFullEpg(c: ChannelRecord, now = Date.now()): Promise<FullTableEntry[] | null> {
  const key = `${page.activePlaylistId}:${c.id}`;
  const hit = xtreamEpgCache.get(key);
  if (hit && now - hit.at < FULL_TABLE_TTL_MS) return hit.entries;
  try {
    let listings: Array<Record<string, unknown>> | null = null;
    for (const action of ["get_simple_date_table", "get_simple_data_table"]) {
      listings = await tableListings(action, c.id);
      if (listings) break;
    }
    if (!listings) return null;
    const from = now - catchupWindowDays(c) * DAY_MS;
    const until = now + FUTURE_SPAN_MS;
    const entries: FullTableEntry[] = [];
    for (const l of listings) {
      const { start, stop } = listingTimes(l);
      if (!Number.isFinite(start) || !Number.isFinite(stop) || stop <= start) continue;
      if (start < from || start > until) continue;
      entries.push({
        startUtcMs: start,
        stopUtcMs: stop,
        title: listingTitle(l),
        description: listingDesc(l),
        hasArchive: l.has_archive === undefined || l.has_archive === null ? null : num(l.has_archive) === 1,
      });
    }
    entries.sort((a, b) => a.startUtcMs - b.startUtcMs);
    for (const [k, v] of xtreamEpgCache) if (now - v.at >= FULL_TABLE_TTL_MS) xtreamEpgCache.delete(k);
    xtreamEpgCache.set(key, { at: now, entries });
    return entries;
  } catch (e) {
    logger.warn(`${TAG} fetchXtreamFullEpg failed:`, e);
    return null;
  }
}

async function tableListings(action: string, id: number): Promise<Array<Record<string, unknown>> | null> {
  try {
    const res = await xtreamApiFetch(action, { stream_id: String(id) }, { entryId: page.activePlaylistId });
    if (!res.ok) return null;
    const json = (await res.json()) as { epg_listings?: unknown };
    const l = json?.epg_listings;
    return Array.isArray(l) && l.length > 0 ? (l as Array<Record<string, unknown>>) : null;
  } catch {
    return null;
  }
}

/** The cached full-table entry of a channel that contains `utcMs`, if any. */
export function cachedTableEntryAt(channelId: number, utcMs: number): FullTableEntry | null {
  const hit = xtreamEpgCache.get(`${page.activePlaylistId}:${channelId}`);
  return hit?.entries.find((e) => e.startUtcMs <= utcMs && utcMs < e.stopUtcMs) ?? null;
}

async function renderFullTable(c: ChannelRecord): Promise<void> {
  const switched = switchTo(c.id, c.name);
  epgState.source = "table";
  clearItems();
  const fresh = xtreamEpgCache.get(`${page.activePlaylistId}:${c.id}`);
  if (!fresh || Date.now() - fresh.at >= FULL_TABLE_TTL_MS) setMessage(translate("epg.loading"), { key: "epg.loading" });
  const entries = await fetchXtreamFullEpg(c);
  if (epgState.epgChannelId !== c.id) return;
  if (!entries || entries.length === 0) {
    await renderShortEpg(c.id, c.name);
    return;
  }
  const items = entries.map((e) => ({ start: e.startUtcMs, stop: e.stopUtcMs, title: e.title, desc: e.description, hasArchive: e.hasArchive }));
  epgState.allItems = items;
  renderSplit(items, true, { switched, loadEarlier: epgState.epgDays < maxDays(c) });
}

// ---- Short guide ------------------------------------------------------------------------------

async function renderShortEpg(id: number, name: string): Promise<void> {
  switchTo(id, name);
  epgState.source = "short";
  clearItems();
  setMessage(translate("livetv.epg.loadingShort"), { key: "livetv.epg.loadingShort" });
  try {
    const res = await xtreamApiFetch("get_short_epg", { stream_id: String(id), limit: "10" }, { entryId: page.activePlaylistId });
    if (!res.ok) throw new Error(await res.text().catch(() => `HTTP ${res.status}`));
    const json = (await res.json()) as unknown;
    if (epgState.epgChannelId !== id) return;
    const raw = (json as { epg_listings?: unknown })?.epg_listings;
    const listings = Array.isArray(raw) ? raw : Array.isArray(json) ? json : null;
    if (!listings || listings.length === 0) {
      setMessage(translate("livetv.epg.none"), { key: "livetv.epg.none" });
      return;
    }
    const items: EpgPanelItem[] = [];
    for (const l of listings as Array<Record<string, unknown>>) {
      const { start, stop } = listingTimes(l);
      if (!Number.isFinite(start) || !Number.isFinite(stop) || stop < start) continue;
      items.push({ start, stop, title: listingTitle(l), desc: listingDesc(l) });
    }
    if (items.length === 0) {
      setMessage(translate("livetv.epg.none"), { key: "livetv.epg.none" });
      return;
    }
    epgState.epgItems = items;
    renderRows(items, { loadEarlier: false, badges: false, scroll: false });
  } catch (e) {
    if (epgState.epgChannelId !== id) {
      logger.warn(`${TAG} short-EPG fetch superseded by a newer channel`, { streamId: id, error: String(e) });
      return;
    }
    logger.error(`${TAG} short-EPG fetch failed`, { streamId: id, error: String(e) });
    setMessage(translate("livetv.epg.failed"), { key: "livetv.epg.failed", error: true });
  }
}

// ---- Split and render -------------------------------------------------------------------------

/** Past (archive only) then upcoming rows, as the panel shows them. */
export function splitEpgItems(items: readonly EpgPanelItem[], archive: boolean, days: number, now = Date.now()): EpgPanelItem[] {
  const upcoming = items.filter((i) => i.stop >= now).slice(0, UPCOMING_ROWS);
  let past: EpgPanelItem[] = [];
  if (archive) {
    past = items.filter((i) => i.stop < now && i.stop >= now - days * DAY_MS);
    if (days <= 1) past = past.slice(-DAY1_PAST_ROWS);
  }
  return [...past, ...upcoming];
}

function renderSplit(items: EpgPanelItem[], archive: boolean, opts: { switched: boolean; loadEarlier: boolean; keepScroll?: boolean }): void {
  const shown = splitEpgItems(items, archive, epgState.epgDays);
  if (shown.length === 0) {
    epgState.epgItems = [];
    setMessage(translate("epg.sidePanelEmpty"), { key: "epg.sidePanelEmpty" });
    return;
  }
  epgState.epgItems = shown;
  renderRows(shown, { loadEarlier: opts.loadEarlier, badges: true, scroll: opts.switched });
}

const pad2 = (n: number) => String(n).padStart(2, "0");
function clock(ms: number): string {
  const d = new Date(ms);
  return `${pad2(d.getHours())}:${pad2(d.getMinutes())}`;
}

function dayKey(ms: number): string {
  const d = new Date(ms);
  return `${d.getFullYear()}-${d.getMonth()}-${d.getDate()}`;
}

export function dayLabel(ms: number, now = Date.now()): string {
  const startOf = (t: number) => {
    const d = new Date(t);
    d.setHours(0, 0, 0, 0);
    return d.getTime();
  };
  const diff = Math.round((startOf(ms) - startOf(now)) / DAY_MS);
  if (diff === 0) return translate("epg.today");
  if (diff === -1) return translate("epg.yesterday");
  if (diff === 1) return translate("epg.tomorrow");
  try {
    return new Intl.DateTimeFormat(getLocale(), { weekday: "short", month: "short", day: "numeric" }).format(new Date(ms));
  } catch {
    return new Date(ms).toDateString();
  }
}

function toUtc(item: EpgPanelItem, which: "start" | "stop"): number {
  if (epgState.source !== "xmltv") return item[which];
  const raw = which === "start" ? item.rawStart : item.rawStop;
  return displayedToUtcMs(page.activePlaylistId, raw ?? item[which]);
}

function isNowPlaying(item: EpgPanelItem, now: number): boolean {
  const mark = epgHooks.catchupMark();
  if (mark) {
    if (mark.channelId !== epgState.epgChannelId) return false;
    const a = epgState.source === "xmltv" ? displayedToUtcMs(page.activePlaylistId, item.start) : item.start;
    const b = epgState.source === "xmltv" ? displayedToUtcMs(page.activePlaylistId, item.stop) : item.stop;
    return a <= mark.startUtcMs && mark.startUtcMs < b;
  }
  return item.start <= now && now < item.stop && epgState.epgChannelId === page.currentChannelId;
}

function renderRows(items: EpgPanelItem[], opts: { loadEarlier: boolean; badges: boolean; scroll: boolean }): void {
  const l = list();
  if (!l) return;
  const now = Date.now();
  const frag = document.createDocumentFragment();
  if (opts.loadEarlier) {
    const b = document.createElement("button");
    b.type = "button";
    b.className = "epg-load-earlier";
    b.dataset.epgLoadEarlier = "";
    b.textContent = translate("livetv.epgLoadEarlier");
    frag.appendChild(b);
  }
  let prevDay = dayKey(now);
  items.forEach((it, idx) => {
    const key = dayKey(it.start);
    if (key !== prevDay) {
      const sep = document.createElement("div");
      sep.className = "epg-day-sep";
      sep.textContent = dayLabel(it.start, now);
      frag.appendChild(sep);
      prevDay = key;
    }
    const b = document.createElement("button");
    b.type = "button";
    b.className = "epg-entry";
    b.dataset.epgIdx = String(idx);
    const live = it.start <= now && now < it.stop;
    if (isNowPlaying(it, now)) {
      b.dataset.nowPlaying = "true";
      b.setAttribute("aria-current", "true");
    } else if (live) b.dataset.now = "true";
    const ended = it.stop <= now;
    const badge = opts.badges && ended && it.hasArchive !== false ? `<span class="epg-badge">${escapeHtml(translate("catchup.badge"))}</span>` : "";
    b.innerHTML =
      `<span class="epg-entry__head">${live ? '<span class="epg-entry__dot" aria-hidden="true"></span>' : ""}` +
      `<span class="epg-entry__title">${escapeHtml(it.title)}</span>${badge}</span>` +
      `<span class="epg-entry__time">${clock(it.start)}\u2013${clock(it.stop)}</span>` +
      (it.desc ? `<span class="epg-entry__desc">${escapeHtml(it.desc)}</span>` : "");
    frag.appendChild(b);
  });
  l.replaceChildren(frag);
  if (opts.scroll) scrollToCurrent();
  updateDayIndicator();
}

function stickyHeight(): number {
  return (el("epg")?.querySelector(".sticky") as HTMLElement | null)?.offsetHeight ?? 0;
}

function scrollToCurrent(): void {
  const panel = el("epg");
  const l = list();
  if (!panel || !l) return;
  const target =
    l.querySelector<HTMLElement>('.epg-entry[data-now-playing="true"]') ??
    l.querySelector<HTMLElement>('.epg-entry[data-now="true"]') ??
    [...l.querySelectorAll<HTMLElement>(".epg-entry")].find((b) => epgState.epgItems[Number(b.dataset.epgIdx)]!.stop >= Date.now()) ??
    null;
  if (!target) return;
  const delta = target.getBoundingClientRect().top - panel.getBoundingClientRect().top - stickyHeight() - 8;
  panel.scrollTop += delta;
}

let indicatorQueued = false;
function scheduleDayIndicator(): void {
  if (indicatorQueued) return;
  indicatorQueued = true;
  requestAnimationFrame(() => {
    indicatorQueued = false;
    updateDayIndicator();
  });
}

function updateDayIndicator(): void {
  const panel = el("epg");
  const l = list();
  if (!panel || !l) return;
  if (epgState.epgItems.length === 0) {
    setDayIndicator("");
    return;
  }
  const limit = panel.getBoundingClientRect().top + stickyHeight() + 2;
  let label = "";
  for (const sep of l.querySelectorAll<HTMLElement>(".epg-day-sep")) {
    if (sep.getBoundingClientRect().top <= limit) label = sep.textContent ?? "";
    else break;
  }
  setDayIndicator(label || dayLabel(epgState.epgItems[0]!.start));
}

// ---- Load earlier -----------------------------------------------------------------------------

export async function loadEarlierEpg(): Promise<void> {
  const id = epgState.epgChannelId;
  const c = channelById(id);
  if (epgState.epgLoadingEarlier || !c || !hasCatchup(c) || epgState.epgDays >= maxDays(c)) return;
  epgState.epgLoadingEarlier = true;
  try {
    if (!ownUrl(c) && !xtreamEpgCache.has(`${page.activePlaylistId}:${c.id}`)) {
      await renderFullTable(c);
      return;
    }
    const panel = el("epg");
    const l = list();
    const focusInside = !!l && l.contains(document.activeElement);
    const anchor = l?.querySelector<HTMLElement>(".epg-entry");
    const anchorItem = anchor ? epgState.epgItems[Number(anchor.dataset.epgIdx)] : null;
    const before = anchor?.getBoundingClientRect().top ?? 0;
    epgState.epgDays += 1;
    renderSplit(epgState.allItems, true, { switched: false, loadEarlier: epgState.epgDays < maxDays(c) });
    if (panel && l && anchorItem) {
      const again = [...l.querySelectorAll<HTMLElement>(".epg-entry")].find((b) => epgState.epgItems[Number(b.dataset.epgIdx)] === anchorItem);
      if (again) panel.scrollTop += again.getBoundingClientRect().top - before;
    }
    const focus = l?.querySelector<HTMLElement>("[data-epg-load-earlier]") ?? l?.querySelector<HTMLElement>(".epg-entry");
    if (focusInside) focus?.focus({ preventScroll: true });
    else l?.querySelector<HTMLElement>(".epg-entry")?.focus({ preventScroll: true });
  } finally {
    epgState.epgLoadingEarlier = false;
  }
}

// ---- Row click ----------------------------------------------------------------------------------

async function openItem(item: EpgPanelItem): Promise<void> {
  const id = epgState.epgChannelId;
  const c = channelById(id);
  if (id === null || !c) return;
  const now = Date.now();
  const startUtc = toUtc(item, "start");
  const stopUtc = toUtc(item, "stop");
  const replay = { startUtcMs: startUtc, stopUtcMs: stopUtc, title: item.title, catchupId: item.catchupId ?? null };
  const canReplay = hasCatchup(c) && isWithinCatchupWindow(c, startUtc, now) && !!epgHooks.playCatchup;
  const ended = item.stop <= now;
  const running = item.start <= now && now < item.stop;
  try {
    const { openProgrammeDialog } = await import("../kit/programme-dialog");
    openProgrammeDialog({
      title: item.title,
      desc: item.desc,
      start: item.start,
      stop: item.stop,
      channelName: epgState.epgChannelName,
      channelId: id,
      onWatch: () => {
        if (!epgHooks.isPlayingLive(id)) epgHooks.tuneLive(id, c.name);
      },
      onCatchup: canReplay && ended && item.hasArchive !== false ? () => void epgHooks.playCatchup?.(c, replay) : null,
      onWatchFromStart: canReplay && running ? () => void epgHooks.playCatchup?.(c, { ...replay, seekSeconds: 0 }) : null,
    });
  } catch (e) {
    logger.warn(`${TAG} programme dialog failed to load:`, e);
  }
}

// ---- Row programme lines ------------------------------------------------------------------------

/** Fills a row's programme slot and its play button's tooltip from the guide in memory. */
export function fillNowSlot(slot: HTMLElement, play: HTMLElement, c: ChannelRecord): void {
  const guide = getProgrammesSync(page.activePlaylistId);
  slot.replaceChildren();
  if (!guide) return;
  const s = nowNextSummary(guide.programmes, c, page.activePlaylistId);
  if (!s.current && !s.next) return;
  const line = document.createElement("span");
  line.className = "channel-now";
  if (s.current) {
    line.textContent = s.current.title;
    const bar = document.createElement("span");
    bar.className = "channel-now-bar";
    bar.setAttribute("aria-hidden", "true");
    const i = document.createElement("i");
    i.style.width = `${Math.round(s.current.progress * 100)}%`;
    bar.appendChild(i);
    slot.append(line, bar);
  } else if (s.next) {
    line.classList.add("channel-now--upcoming");
    line.textContent = translate("livetv.guide.next", { title: s.next.title });
    slot.appendChild(line);
  }
  const lines = [c.name];
  if (s.current) lines.push(`${translate("livetv.guide.now", { title: s.current.title })} (${formatTimeRange(s.current.start, s.current.stop)})`);
  if (s.next) lines.push(`${translate("livetv.guide.next", { title: s.next.title })} (${formatTimeRange(s.next.start, s.next.stop)})`);
  play.title = lines.filter(Boolean).join("\n");
}

/** Re-fills the programme line of every rendered row. */
export function refreshNowLines(): void {
  for (const row of document.querySelectorAll<HTMLElement>("#viewport .channel-row:not([data-skeleton])")) {
    const c = page.visibleChannels[Number(row.dataset.idx)];
    const slot = row.querySelector<HTMLElement>(".channel-now-slot");
    const play = row.querySelector<HTMLElement>('[data-role="play"]');
    if (c && slot && play) fillNowSlot(slot, play, c);
  }
}

/** Starts the guide load of the active playlist; errors are ignored. */
export function startGuideLoad(force = false): void {
  if (!page.activePlaylistId || !page.activeCreds.host) return;
  const pid = page.activePlaylistId;
  const creds = page.activeCreds;
  void Promise.resolve(page.guideAddressesStored)
    .then(() => loadProgrammes(pid, creds, force ? { force: true } : {}))
    .catch(() => null);
}

// ---- Visibility and expansion -------------------------------------------------------------------

function readStorage(key: string): string | null {
  try {
    return localStorage.getItem(key);
  } catch {
    throw new Error("storage");
  }
}

export function epgPanelVisible(): boolean {
  try {
    const v = readStorage("xt_epg_visible");
    if (v !== null) return v === "true";
    const d = readStorage("xt_epg_open_default");
    return d === null || d === "true";
  } catch {
    return true;
  }
}

function applyVisibility(visible: boolean): void {
  el("epg")?.classList.toggle("hidden", !visible);
  el("epg-toggle")?.setAttribute("aria-pressed", visible ? "true" : "false");
}

/** Re-labels the expand button after the dictionaries were applied. */
export function applyEpgPanelLabels(): void {
  applyExpansion(storedExpanded());
}

function applyExpansion(expanded: boolean): void {
  const panel = el("epg");
  const b = el("epg-expand-toggle");
  panel?.setAttribute("data-epg-collapsed", expanded ? "false" : "true");
  if (b) {
    b.setAttribute("aria-expanded", expanded ? "true" : "false");
    const label = expanded ? b.dataset.labelCollapse : b.dataset.labelExpand;
    if (label) b.setAttribute("aria-label", label);
  }
}

function storedExpanded(): boolean {
  try {
    return localStorage.getItem("xt_epg_list_expanded") === "1";
  } catch {
    return false;
  }
}

function write(key: string, value: string): void {
  try {
    localStorage.setItem(key, value);
  } catch {
    // The choice lasts for this page only.
  }
}

// ---- Wiring -------------------------------------------------------------------------------------

function forActive(ev: Event): boolean {
  const d = (ev as CustomEvent).detail ?? {};
  const pid = d.playlistId ?? d.entryId;
  return !pid || pid === page.activePlaylistId;
}

function onGuideChanged(changedId: number | null): void {
  refreshNowLines();
  const cur = channelById(page.currentChannelId);
  if (cur && ownUrl(cur) && (changedId === null || changedId === cur.id)) renderXmltvPanel(cur.id);
  epgHooks.refreshRadioNowPlaying();
}

let nowTimer: ReturnType<typeof setInterval> | null = null;

export function installEpgPanel(): void {
  const panel = el("epg");
  const l = list();
  if (!panel || !l) return;
  applyVisibility(epgPanelVisible());
  applyExpansion(storedExpanded());
  el("epg-toggle")?.addEventListener("click", () => {
    const next = !epgPanelVisible();
    write("xt_epg_visible", next ? "true" : "false");
    applyVisibility(next);
  });
  el("epg-expand-toggle")?.addEventListener("click", () => {
    const next = !storedExpanded();
    write("xt_epg_list_expanded", next ? "1" : "0");
    applyExpansion(next);
  });
  panel.addEventListener("scroll", scheduleDayIndicator, { passive: true });
  l.addEventListener("click", (ev) => {
    const t = ev.target as HTMLElement;
    if (t.closest("[data-epg-load-earlier]")) {
      void loadEarlierEpg();
      return;
    }
    const row = t.closest<HTMLElement>(".epg-entry");
    const item = row ? epgState.epgItems[Number(row.dataset.epgIdx)] : undefined;
    if (item) void openItem(item);
  });
  document.addEventListener(EPG_LOADED_EVENT, (ev) => {
    if (forActive(ev)) onGuideChanged(null);
  });
  document.addEventListener(CHANNEL_EPG_CHANGED_EVENT, (ev) => {
    if (!forActive(ev)) return;
    const d = (ev as CustomEvent).detail ?? {};
    const changed = d.channelId === undefined || d.channelId === null ? null : Number(d.channelId);
    void loadProgrammes(page.activePlaylistId, page.activeCreds)
      .catch(() => null)
      .then(() => onGuideChanged(changed));
  });
  document.addEventListener(EPG_OFFSET_EVENT, (ev) => {
    if (forActive(ev)) startGuideLoad(true);
  });
  if (!nowTimer)
    nowTimer = setInterval(() => {
      if (getProgrammesSync(page.activePlaylistId)) refreshNowLines();
    }, NOW_LINE_REFRESH_MS);
}
