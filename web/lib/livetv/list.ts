// The virtual channel list: a spacer as tall as every row, and a layer that
// holds only the rows in view plus a margin, moved into place by a transform.
import { getDensityFactor } from "../platform/app-settings";
import { deviceSupportsHevc, nameSuggestsHevc } from "../platform/codec-hints";
import { formatChannelIdentity } from "../platform/format";
import { translate } from "../platform/i18n";
import { isFavorite, toggleFavorite } from "../data/preferences";
import { fillChannelLogo } from "../kit/channel-logo";
import { page, el } from "./state";
import type { ChannelRecord } from "./data-adapters";

const FIRST_BAR = [62, 78, 54, 70, 86, 60, 72, 50, 80, 64, 76, 58];
const SECOND_BAR = [38, 46, 30, 52, 34, 44, 28, 48, 36, 42, 32, 50];

const STAR_OUTLINE =
  '<svg viewBox="0 0 24 24" width="18" height="18" fill="none" stroke="currentColor" stroke-width="2" stroke-linejoin="round" aria-hidden="true"><path d="M12 17.75l-6.172 3.245l1.179 -6.873l-5 -4.867l6.9 -1l3.086 -6.253l3.086 6.253l6.9 1l-5 4.867l1.179 6.873z"/></svg>';
const STAR_FILLED =
  '<svg viewBox="0 0 24 24" width="18" height="18" fill="currentColor" aria-hidden="true"><path d="M8.243 7.34l-6.38 .925l-.113 .023a1 1 0 0 0 -.44 1.684l4.622 4.499l-1.09 6.355l-.013 .11a1 1 0 0 0 1.464 .944l5.706 -3l5.693 3l.1 .046a1 1 0 0 0 1.352 -1.1l-1.091 -6.355l4.624 -4.5l.078 -.085a1 1 0 0 0 -.633 -1.62l-6.38 -.926l-2.852 -5.78a1 1 0 0 0 -1.794 0l-2.853 5.78z"/></svg>';

export interface ListHooks {
  tune(id: number, name: string): void;
  bindRow?(row: HTMLElement, channel: ChannelRecord): void;
  nowSlot?(slot: HTMLElement, play: HTMLElement, channel: ChannelRecord): void;
}

let hooks: ListHooks = { tune: () => {} };
let rowHeight = 68;
let pendingFocus = -1;
let skeletonShown = false;
// Rows the list will hold once it is in: a stored first screen holds only the
// first of them, the rest show as skeleton rows until then.
let placeholderCount = 0;
let frameQueued = false;
/** The record each drawn row shows. */
const rowRecords = new WeakMap<HTMLElement, ChannelRecord>();
/** Cancels of the drawn rows' pending logo fallbacks. */
const logoCancels = new Set<() => void>();

export function setListHooks(h: ListHooks): void {
  hooks = h;
}

export function getRowHeight(): number {
  return rowHeight;
}

export function computeRowHeight(): number {
  if (typeof window === "undefined") return 68;
  const fs = parseFloat(getComputedStyle(document.documentElement).fontSize);
  const root = fs > 0 ? fs : 16;
  return Math.max(48, Math.round(root * 4.25 * getDensityFactor()));
}

function overscan(): number {
  return document.documentElement.getAttribute("data-perf-mode") === "on" ? 2 : 6;
}

function listHeight(list: HTMLElement): number {
  return list.clientHeight;
}

export function showSkeletonRows(count?: number): void {
  const list = el("list");
  const spacer = el("spacer");
  const viewport = el("viewport");
  if (!list || !spacer || !viewport) return;
  const inner = window.innerHeight || 720;
  const n = count ?? Math.max(14, Math.ceil(Math.max(listHeight(list), inner - 120) / rowHeight) + 4);
  spacer.style.height = `${n * rowHeight}px`;
  const frag = document.createDocumentFragment();
  for (let i = 0; i < n; i++) {
    frag.appendChild(skeletonRow(i));
  }
  clearLogoTimers();
  viewport.replaceChildren(frag);
  viewport.style.transform = "translateY(0)";
  skeletonShown = true;
  placeholderCount = 0;
}

function skeletonRow(i: number): HTMLElement {
  const row = document.createElement("div");
  row.className = "channel-row channel-row--skeleton";
  row.dataset.idx = String(i);
  row.dataset.skeleton = "true";
  row.style.height = `${rowHeight}px`;
  row.style.setProperty("--skel-enter-delay", `${Math.min(i, 10) * 24}ms`);
  const base = (i * 110) % 1600;
  row.innerHTML =
    `<span class="skel skel-logo" style="--skel-delay:${base}ms"></span>` +
    `<span class="skel-lines"><span class="skel skel-bar" style="width:${FIRST_BAR[i % 12]}%;--skel-delay:${base + 60}ms"></span>` +
    `<span class="skel skel-bar skel-bar--thin" style="width:${SECOND_BAR[i % 12]}%;--skel-delay:${base + 140}ms"></span></span>` +
    `<span class="skel skel-square" style="--skel-delay:${base + 220}ms"></span>`;
  return row;
}

export function skeletonsVisible(): boolean {
  return skeletonShown;
}

export function clearRows(): void {
  const spacer = el("spacer");
  const viewport = el("viewport");
  clearLogoTimers();
  skeletonShown = false;
  placeholderCount = 0;
  if (spacer) spacer.style.height = "0px";
  viewport?.replaceChildren();
}

/**
 * Shows `list`. `length` is the length of the whole result when `list` is
 * only its first rows (a stored first screen): the list is that tall, and the
 * rows past `list` are skeleton rows until the whole result is shown.
 */
export function showChannelList(list: ChannelRecord[], length = list.length): void {
  page.visibleChannels = list;
  const box = el("list");
  const spacer = el("spacer");
  if (!box || !spacer) return;
  skeletonShown = false;
  // The whole result after its first screen keeps the rows that are the same channels.
  const reuse = placeholderCount > 0 && length === list.length;
  placeholderCount = length > list.length ? length : 0;
  const height = length * rowHeight;
  spacer.style.height = `${height}px`;
  if (box.scrollTop > height) box.scrollTop = 0;
  pendingFocus = -1;
  renderVisibleRows(reuse);
}

function clearLogoTimers(): void {
  for (const cancel of logoCancels) cancel();
  logoCancels.clear();
}

function logoBox(c: ChannelRecord): HTMLElement {
  const box = document.createElement("span");
  box.className = "logo-skel";
  logoCancels.add(fillChannelLogo(box, c));
  return box;
}

export function hevcBadge(): HTMLElement {
  const b = document.createElement("span");
  b.className = "hevc-badge";
  b.textContent = "HEVC";
  const tip = translate("livetv.hevcBadge.tooltip");
  b.title = tip;
  b.setAttribute("aria-label", tip);
  return b;
}

function starLabel(c: ChannelRecord, fav: boolean): string {
  const name = c.name || translate("livetv.channelFallbackName");
  return translate(fav ? "livetv.star.remove" : "livetv.star.add", { name });
}

function paintStar(star: HTMLElement, c: ChannelRecord): void {
  const fav = !!page.activePlaylistId && isFavorite(page.activePlaylistId, "live", c.id);
  star.setAttribute("aria-pressed", fav ? "true" : "false");
  star.setAttribute("aria-label", starLabel(c, fav));
  star.innerHTML = fav ? STAR_FILLED : STAR_OUTLINE;
}

function buildRow(c: ChannelRecord, idx: number): HTMLElement {
  const row = document.createElement("div");
  row.className = "channel-row";
  row.dataset.idx = String(idx);
  row.dataset.channelId = String(c.id);
  row.style.height = `${rowHeight}px`;
  if (c.id === page.currentChannelId) row.dataset.nowPlaying = "true";
  if (c.unresolved) row.dataset.unresolved = "true";

  const play = document.createElement("button");
  play.type = "button";
  play.className = "play-btn";
  play.dataset.role = "play";
  if (c.unresolved) {
    play.title = `${c.name} (${translate("editor.unresolvedBadge")})`;
    play.setAttribute("aria-disabled", "true");
  } else {
    play.title = c.name;
  }
  play.addEventListener("click", () => hooks.tune(c.id, c.name));

  play.appendChild(logoBox(c));
  const textBox = document.createElement("span");
  textBox.className = "channel-text";
  const nameLine = document.createElement("span");
  nameLine.className = "channel-name";
  const nameText = document.createElement("span");
  nameText.className = "channel-name__text";
  nameText.textContent = c.name;
  nameLine.appendChild(nameText);
  if (nameSuggestsHevc(c.name) && !deviceSupportsHevc()) nameLine.appendChild(hevcBadge());
  const meta = document.createElement("span");
  meta.className = "channel-meta";
  meta.textContent = formatChannelIdentity(c.chno, c.id) + (c.category ? ` · ${c.category}` : "");
  const slot = document.createElement("span");
  slot.className = "channel-now-slot";
  textBox.append(nameLine, meta, slot);
  play.appendChild(textBox);
  hooks.nowSlot?.(slot, play, c);

  const star = document.createElement("button");
  star.type = "button";
  star.className = "star-btn";
  star.dataset.role = "star";
  paintStar(star, c);
  star.addEventListener("click", (ev) => {
    ev.stopPropagation();
    if (!page.activePlaylistId) return;
    toggleFavorite(page.activePlaylistId, "live", c.id, { name: c.name ?? "", logo: c.logo ?? null });
    paintStar(star, c);
    star.classList.remove("star-pulse");
    void star.offsetWidth;
    star.classList.add("star-pulse");
    star.addEventListener("animationend", () => star.classList.remove("star-pulse"), { once: true });
  });

  row.append(play, star);
  hooks.bindRow?.(row, c);
  rowRecords.set(row, c);
  return row;
}

/** True when the row draws this record (the same one, or a stored copy of it). */
function showsRecord(row: HTMLElement, c: ChannelRecord | undefined): boolean {
  const drawn = rowRecords.get(row);
  if (!drawn || !c) return false;
  return drawn === c || (drawn.id === c.id && JSON.stringify(drawn) === JSON.stringify(c));
}

/**
 * Paints the rows in view plus the overscan. A scroll (`reuse`) keeps the
 * rows that stay in range; any other caller rebuilds them all. The focused
 * row keeps the focus when it is still in range.
 */
export function renderVisibleRows(reuse = false): void {
  const box = el("list");
  const viewport = el("viewport");
  if (!box || !viewport) return;
  const list = page.visibleChannels;
  const count = Math.max(list.length, placeholderCount);
  const over = overscan();
  const visible = Math.max(0, Math.min(box.clientHeight, window.innerHeight || box.clientHeight));
  const first = Math.max(0, Math.floor(box.scrollTop / rowHeight) - over);
  const end = Math.min(count, Math.ceil((box.scrollTop + visible) / rowHeight) + over);
  const active = document.activeElement as HTMLElement | null;
  const activeRow = active && viewport.contains(active) ? active.closest<HTMLElement>(".channel-row") : null;
  const focusIdx = pendingFocus >= 0 ? pendingFocus : activeRow ? Number(activeRow.dataset.idx) : -1;
  const focusRole = pendingFocus >= 0 ? "play" : (active?.closest<HTMLElement>("[data-role]")?.dataset.role ?? "play");
  const kept = new Map<number, HTMLElement>();
  if (reuse) {
    for (const row of viewport.children as HTMLCollectionOf<HTMLElement>) {
      if (row.dataset.skeleton) continue;
      const i = Number(row.dataset.idx);
      if (i >= first && i < end && showsRecord(row, list[i])) kept.set(i, row);
    }
  } else {
    clearLogoTimers();
  }
  if (reuse && kept.size === end - first && viewport.firstElementChild === kept.get(first) && viewport.childElementCount === kept.size) {
    viewport.style.transform = `translateY(${first * rowHeight}px)`;
    return;
  }
  const frag = document.createDocumentFragment();
  let focusTarget: HTMLElement | null = null;
  for (let i = first; i < end; i++) {
    const c = list[i];
    const row = kept.get(i) ?? (c ? buildRow(c, i) : skeletonRow(i));
    if (i === focusIdx) focusTarget = row.querySelector<HTMLElement>(`[data-role="${focusRole}"]`) ?? row.querySelector<HTMLElement>('[data-role="play"]');
    frag.appendChild(row);
  }
  viewport.replaceChildren(frag);
  viewport.style.transform = `translateY(${first * rowHeight}px)`;
  if (focusTarget && document.activeElement !== focusTarget) focusTarget.focus({ preventScroll: true });
  if (focusTarget) pendingFocus = -1;
}

function scheduleRender(): void {
  if (frameQueued || skeletonShown) return;
  frameQueued = true;
  requestAnimationFrame(() => {
    frameQueued = false;
    renderVisibleRows(true);
  });
}

function scrollRowIntoView(index: number): void {
  const box = el("list");
  if (!box) return;
  const top = index * rowHeight;
  const h = box.clientHeight;
  if (top < box.scrollTop) box.scrollTop = Math.max(0, top - 2 * rowHeight);
  else if (top + rowHeight > box.scrollTop + h) box.scrollTop = top + rowHeight - h + 2 * rowHeight;
}

export function scrollToIndex(index: number): void {
  if (index < 0 || index >= page.visibleChannels.length) return;
  scrollRowIntoView(index);
  pendingFocus = index;
  const row = el("viewport")?.querySelector<HTMLElement>(`.channel-row[data-idx="${index}"] [data-role="play"]`);
  if (row) {
    row.focus({ preventScroll: true });
    pendingFocus = -1;
  } else {
    renderVisibleRows();
  }
}

export function revealIndex(index: number): void {
  if (index < 0 || index >= page.visibleChannels.length) return;
  scrollRowIntoView(index);
}

/** Rendered rows of `id` get the now-playing mark, the others lose it. */
export function markRowsNowPlaying(id: number | null): void {
  for (const row of el("viewport")?.querySelectorAll<HTMLElement>(".channel-row") ?? []) {
    if (id !== null && row.dataset.channelId === String(id)) row.dataset.nowPlaying = "true";
    else delete row.dataset.nowPlaying;
  }
}

export function installListView(): void {
  rowHeight = computeRowHeight();
  const box = el("list");
  if (!box) return;
  box.addEventListener("scroll", scheduleRender, { passive: true });
  box.addEventListener("keydown", onListKey, true);
  let t: ReturnType<typeof setTimeout> | null = null;
  window.addEventListener("resize", () => {
    if (t) clearTimeout(t);
    t = setTimeout(() => {
      const h = computeRowHeight();
      if (h === rowHeight) {
        scheduleRender();
        return;
      }
      rowHeight = h;
      if (skeletonShown) showSkeletonRows();
      else showChannelList(page.visibleChannels, Math.max(page.visibleChannels.length, placeholderCount));
    }, 120);
  });
}

function onListKey(ev: KeyboardEvent): void {
  const box = el("list");
  const target = ev.target as HTMLElement | null;
  const row = target?.closest<HTMLElement>(".channel-row");
  if (!box || !row || row.dataset.skeleton) return;
  // Key repeats faster than frames move on from the row the last key chose,
  // which is painted and focused with the next frame.
  const idx = pendingFocus >= 0 && frameQueued ? pendingFocus : Number(row.dataset.idx);
  const n = page.visibleChannels.length;
  if (!Number.isFinite(idx) || n === 0) return;
  const pageRows = Math.max(1, Math.floor(box.clientHeight / rowHeight) - 1);
  let next = idx;
  switch (ev.key) {
    case "ArrowDown": next = idx + 1; break;
    case "ArrowUp": next = idx - 1; break;
    case "PageDown": next = idx + pageRows; break;
    case "PageUp": next = idx - pageRows; break;
    case "Home": next = 0; break;
    case "End": next = n - 1; break;
    default: return;
  }
  next = Math.max(0, Math.min(n - 1, next));
  if (next === idx) return;
  ev.preventDefault();
  ev.stopPropagation();
  scrollRowIntoView(next);
  const nextRow = el("viewport")?.querySelector<HTMLElement>(`.channel-row[data-idx="${next}"] [data-role="play"]`);
  if (nextRow) {
    nextRow.focus({ preventScroll: true });
    pendingFocus = -1;
    return;
  }
  // Rows in range are kept and the new ones built once per frame, however many keys come in it.
  pendingFocus = next;
  scheduleRender();
}
