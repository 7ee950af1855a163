// Shared pieces of the film and series grids: the skeleton, the list controls
// of the sort menu, the category names of a provider, the any-variant
// favourite and watchlist helpers, and the windowed card grid.

import { getLanguageGroupingEnabled } from "../platform/app-settings";
import {
  getGroupLanguages,
  getHideWatched,
  getLanguageFilter,
  isFavorite,
  isOnWatchlist,
  setGroupLanguages,
  setHideWatched,
  setLanguageFilter,
  toggleFavorite,
  toggleWatchlist,
  type Id,
} from "../data/preferences";
import { xtreamApiFetch } from "../data/xtream-api";

export interface GroupLike<T extends { id: Id; name?: string; logo?: string | null } = { id: Id; name?: string; logo?: string | null }> {
  entries: readonly T[];
  globalEntryIds: readonly Id[];
}

function viewport(): { W: number; H: number } {
  const W = typeof window !== "undefined" && window.innerWidth > 0 ? window.innerWidth : 1280;
  const H = typeof window !== "undefined" && window.innerHeight > 0 ? window.innerHeight : 720;
  return { W, H };
}

function skeletonGeometry(): { columns: number; rows: number } {
  const { W, H } = viewport();
  const cardW = W >= 1024 ? 176 : W >= 640 ? 160 : 128;
  const cardH = 1.7 * cardW;
  return { columns: Math.max(2, Math.floor((W - 48) / (cardW + 16))), rows: Math.max(2, Math.ceil(H / cardH) + 1) };
}

/** Skeleton cards that fill the viewport, at most 48. */
export function gridPageSize(): number {
  const { columns, rows } = skeletonGeometry();
  return Math.min(48, columns * rows);
}

/** Replaces the grid's children with `count` shimmering placeholder cards. */
export function renderGridSkeleton(grid: HTMLElement | null | undefined, count?: number): void {
  if (!grid) return;
  const n = count && count > 0 ? Math.floor(count) : gridPageSize();
  const columns = skeletonGeometry().columns || 4;
  const cards: HTMLElement[] = [];
  for (let i = 0; i < n; i++) {
    const c = i % columns;
    const r = Math.floor(i / columns);
    const shimmer = (c * 90 + r * 140) % 1600;
    const card = document.createElement("div");
    card.className = "grid-skel-card";
    card.dataset.skeleton = "true";
    card.setAttribute("aria-hidden", "true");
    card.style.animationDelay = Math.min(i, 8) * 28 + "ms";
    const poster = document.createElement("div");
    poster.className = "grid-skel-block grid-skel-poster";
    poster.style.animationDelay = shimmer + "ms";
    const title = document.createElement("div");
    title.className = "grid-skel-block grid-skel-title";
    title.style.width = 60 + ((7 * i) % 35) + "%";
    title.style.animationDelay = shimmer + 80 + "ms";
    const meta = document.createElement("div");
    meta.className = "grid-skel-block grid-skel-meta";
    meta.style.width = 30 + ((5 * i) % 30) + "%";
    meta.style.animationDelay = shimmer + 160 + "ms";
    card.append(poster, title, meta);
    cards.push(card);
  }
  grid.replaceChildren(...cards);
}

export interface ListControlsOptions {
  contentKind: "vod" | "series";
  hideWatchedButtonId: string;
  groupLangsButtonId: string;
  langFilterSelectId: string;
  getActivePlaylistId(): string;
  applyFilter(): void;
  onHideWatchedEnabled?(): Promise<void> | void;
}

export interface ListControls {
  langFilterEl: HTMLSelectElement | null;
  syncHideWatchedControl(): void;
  syncGroupLangsControl(): void;
  syncLangFilterControl(): void;
}

export function bindListControls(o: ListControlsOptions): ListControls {
  const kind = o.contentKind;
  const hide = document.getElementById(o.hideWatchedButtonId);
  const group = document.getElementById(o.groupLangsButtonId);
  const lang = document.getElementById(o.langFilterSelectId) as HTMLSelectElement | null;

  const syncHideWatchedControl = () => {
    const pid = o.getActivePlaylistId();
    hide?.setAttribute("aria-checked", pid && getHideWatched(pid, kind) ? "true" : "false");
  };
  const syncGroupLangsControl = () => {
    if (!group) return;
    group.hidden = !getLanguageGroupingEnabled();
    const pid = o.getActivePlaylistId();
    group.setAttribute("aria-checked", !pid || getGroupLanguages(pid, kind) ? "true" : "false");
  };
  const syncLangFilterControl = () => {
    if (!lang) return;
    const pid = o.getActivePlaylistId();
    lang.value = pid ? getLanguageFilter(pid, kind) : "";
  };

  if (hide) {
    document.addEventListener("click", async (e) => {
      if (!(e.target instanceof Node) || !hide.contains(e.target)) return;
      const pid = o.getActivePlaylistId();
      if (!pid) return;
      const on = hide.getAttribute("aria-checked") === "true";
      setHideWatched(pid, kind, on);
      if (on && o.onHideWatchedEnabled) await o.onHideWatchedEnabled();
      o.applyFilter();
    });
  }
  if (group) {
    document.addEventListener("click", (e) => {
      if (!(e.target instanceof Node) || !group.contains(e.target)) return;
      const pid = o.getActivePlaylistId();
      if (!pid) return;
      setGroupLanguages(pid, kind, group.getAttribute("aria-checked") === "true");
      o.applyFilter();
    });
  }
  lang?.addEventListener("change", () => {
    const pid = o.getActivePlaylistId();
    if (pid) setLanguageFilter(pid, kind, lang.value);
    o.applyFilter();
  });
  syncGroupLangsControl();
  return { langFilterEl: lang, syncHideWatchedControl, syncGroupLangsControl, syncLangFilterControl };
}

/** Category id (text) → trimmed name, from one Xtream categories action; empty on any failure. */
export async function fetchCategoryNameMap(action: string, entryId?: string): Promise<Map<string, string>> {
  const map = new Map<string, string>();
  let doc: unknown = [];
  try {
    const res = await xtreamApiFetch(action, {}, entryId ? { entryId } : {});
    doc = JSON.parse(await res.text());
  } catch {
    doc = [];
  }
  const list = Array.isArray(doc) ? doc : doc && typeof doc === "object" && Array.isArray((doc as { categories?: unknown }).categories) ? (doc as { categories: unknown[] }).categories : [];
  for (const c of list) {
    if (!c || typeof c !== "object") continue;
    const r = c as Record<string, unknown>;
    if (r.category_id === undefined || r.category_id === null) continue;
    map.set(String(r.category_id), typeof r.category_name === "string" ? r.category_name.trim() : r.category_name == null ? "" : String(r.category_name).trim());
  }
  return map;
}

export function isFavoriteAnyEntry(pid: string, kind: string, group: GroupLike): boolean {
  if (!pid) return false;
  return group.globalEntryIds.some((id) => isFavorite(pid, kind, id));
}

export function isOnWatchlistAnyEntry(pid: string, kind: string, group: GroupLike): boolean {
  if (!pid) return false;
  return group.globalEntryIds.some((id) => isOnWatchlist(pid, kind, id));
}

function metaOf(group: GroupLike, id: Id, entry: { name?: string; logo?: string | null }) {
  const own = group.entries.find((e) => String(e.id) === String(id)) ?? entry;
  return { name: own.name ?? "", logo: own.logo ?? null };
}

export function toggleFavoriteAcrossEntries(pid: string, kind: string, group: GroupLike, entry: { name?: string; logo?: string | null }, isFavouriteNow: boolean): void {
  if (!pid) return;
  for (const id of group.globalEntryIds) {
    const fav = isFavorite(pid, kind, id);
    if (isFavouriteNow ? fav : !fav) toggleFavorite(pid, kind, id, metaOf(group, id, entry));
  }
}

export function toggleWatchlistAcrossEntries(pid: string, kind: string, group: GroupLike, entry: { name?: string; logo?: string | null }, isOnNow: boolean): void {
  if (!pid) return;
  for (const id of group.globalEntryIds) {
    const on = isOnWatchlist(pid, kind, id);
    if (isOnNow ? on : !on) toggleWatchlist(pid, kind, id, metaOf(group, id, entry));
  }
}

// ---------------------------------------------------------------------------
// Windowed grid

export const BATCH_SIZE = 200;
export const AUTO_LOAD_LIMIT = 1500;
const PRELOAD_MARGIN_PX = 600;
const OVERSCAN_ROWS = 3;

export interface WindowedGridOptions {
  /** The scroll container. */
  grid: HTMLElement;
  /** Builds the card of position `idx`; called whenever that card enters the window. */
  build(idx: number): HTMLElement;
  /** Text of the batch line; `remaining` > 0. */
  showingText(shown: number, total: number): string;
  loadMoreText(remaining: number): string;
  /** Runs after cards were added or removed (spatial navigation refresh). */
  onCardsChanged?(): void;
}

/**
 * A grid whose logical length grows in batches (automatically to 1,500, then
 * by the Load more button) while only the rows near the viewport hold card
 * elements; the rest of the height is carried by the layer's own height.
 */
export class WindowedGrid {
  private readonly o: WindowedGridOptions;
  private readonly layer: HTMLDivElement;
  private sentinel: HTMLDivElement | null = null;
  private observer: IntersectionObserver | null = null;
  private total = 0;
  private rendered = 0;
  private readonly cards = new Map<number, HTMLElement>();
  private columns = 1;
  private colWidth = 160;
  private colGap = 16;
  private rowHeight = 300;
  private measured = false;
  private frame = 0;
  private resizeObserver: ResizeObserver | null = null;
  private lastWidth = -1;

  constructor(options: WindowedGridOptions) {
    this.o = options;
    this.layer = document.createElement("div");
    this.layer.className = "vgrid-layer";
    this.layer.dataset.gridLayer = "true";
    options.grid.addEventListener("scroll", () => this.schedule(), { passive: true });
    if (typeof ResizeObserver !== "undefined") {
      this.resizeObserver = new ResizeObserver(() => {
        if (this.layer.isConnected && this.layer.clientWidth !== this.lastWidth) {
          this.measured = false;
          this.update();
        }
      });
      this.resizeObserver.observe(options.grid);
    }
    options.grid.addEventListener("keydown", (e) => this.onKey(e));
  }

  get renderedCount(): number {
    return this.rendered;
  }

  get totalCount(): number {
    return this.total;
  }

  get columnCount(): number {
    return this.columns;
  }

  /** The card of `idx` when it is in the DOM. */
  cardAt(idx: number): HTMLElement | null {
    return this.cards.get(idx) ?? null;
  }

  /** Every card in the DOM, by position. */
  liveCards(): ReadonlyMap<number, HTMLElement> {
    return this.cards;
  }

  /** Replaces everything with `total` positions and renders the first batch. */
  reset(total: number, options: { initialCount?: number; scrollTop?: number } = {}): void {
    this.stopObserver();
    this.cards.clear();
    this.layer.replaceChildren();
    this.sentinel = null;
    this.total = total;
    this.rendered = Math.min(total, Math.max(BATCH_SIZE, options.initialCount ?? 0));
    const grid = this.o.grid;
    grid.replaceChildren(this.layer);
    // Cards keep one size while the layer keeps its width (the resize observer clears the
    // measure when the grid's size changes), so a new filter reuses it: measuring again forces
    // two layouts and places every card twice.
    if (this.measured && this.layer.clientWidth !== this.lastWidth) this.measured = false;
    this.layout();
    grid.scrollTop = options.scrollTop ?? 0;
    this.updateSentinel();
    this.update();
  }

  /**
   * Keeps the cards in the DOM (their positions show the same entries) and
   * makes the grid `total` long, as reset would have with the first batch.
   */
  grow(total: number): void {
    if (!this.layer.isConnected || total < this.total) return this.reset(total);
    this.total = total;
    this.rendered = Math.min(total, Math.max(BATCH_SIZE, this.rendered));
    this.layout();
    this.updateSentinel();
    this.update();
  }

  /** Drops the layer (the owner puts a skeleton or a message into the grid). */
  clear(): void {
    this.stopObserver();
    this.cards.clear();
    this.layer.replaceChildren();
    this.layer.remove();
    this.sentinel = null;
    this.total = 0;
    this.rendered = 0;
  }

  /** Adds the next batch of up to 200 positions. */
  nextBatch(): void {
    if (this.rendered >= this.total) {
      this.stopObserver();
      this.sentinel?.remove();
      this.sentinel = null;
      return;
    }
    this.rendered = Math.min(this.total, this.rendered + BATCH_SIZE);
    this.layout();
    this.update();
    this.updateSentinel();
  }

  /** Scrolls so that `idx` is visible and returns its card. */
  reveal(idx: number): HTMLElement | null {
    if (idx < 0 || idx >= this.total) return null;
    while (idx >= this.rendered) this.nextBatch();
    const grid = this.o.grid;
    const row = Math.floor(idx / this.columns);
    const top = row * this.rowHeight;
    const offset = this.layer.offsetTop;
    if (top + offset < grid.scrollTop) grid.scrollTop = top + offset;
    else if (top + offset + this.rowHeight > grid.scrollTop + grid.clientHeight) grid.scrollTop = top + offset + this.rowHeight - grid.clientHeight;
    this.update();
    return this.cards.get(idx) ?? null;
  }

  private stopObserver(): void {
    this.observer?.disconnect();
    this.observer = null;
  }

  private updateSentinel(): void {
    if (this.rendered >= this.total) {
      this.stopObserver();
      this.sentinel?.remove();
      this.sentinel = null;
      return;
    }
    if (!this.sentinel) {
      const s = document.createElement("div");
      s.dataset.gridSentinel = "";
      s.className = "vgrid-sentinel";
      s.style.setProperty("overflow-anchor", "none");
      this.sentinel = s;
      this.o.grid.append(s);
    }
    const s = this.sentinel;
    const remaining = this.total - this.rendered;
    const wantsButton = this.rendered >= AUTO_LOAD_LIMIT || typeof IntersectionObserver === "undefined";
    if (wantsButton) {
      this.stopObserver();
      let button = s.querySelector("button");
      if (!button) {
        button = document.createElement("button");
        button.type = "button";
        button.className = "vgrid-load-more";
        button.addEventListener("click", () => this.nextBatch());
        s.replaceChildren(button);
      }
      button.textContent = this.o.loadMoreText(remaining);
      return;
    }
    s.textContent = this.o.showingText(this.rendered, this.total);
    this.stopObserver();
    this.observer = new IntersectionObserver(
      (records) => {
        if (records.some((r) => r.isIntersecting)) this.nextBatch();
      },
      { root: this.o.grid, rootMargin: `${PRELOAD_MARGIN_PX}px 0px` },
    );
    this.observer.observe(s);
  }

  private measure(): void {
    const width = this.layer.clientWidth || this.o.grid.clientWidth;
    this.lastWidth = this.layer.clientWidth;
    const rootPx = parseFloat(getComputedStyle(document.documentElement).fontSize) || 16;
    const vw = window.innerWidth || 1280;
    const minRem = vw >= 64 * rootPx ? 11 : vw >= 40 * rootPx ? 10 : 8;
    const minW = minRem * rootPx;
    const gap = parseFloat(getComputedStyle(this.o.grid).columnGap) || rootPx;
    this.colGap = gap;
    this.columns = Math.max(1, Math.floor((width + gap) / (minW + gap)));
    this.colWidth = Math.max(1, (width - (this.columns - 1) * gap) / this.columns);
    // A card is a 2:3 poster and two text lines; the first built card corrects it.
    this.rowHeight = Math.round(this.colWidth * 1.5 + 3.5 * rootPx);
    const probe = this.cards.values().next().value as HTMLElement | undefined;
    if (probe && probe.offsetHeight > 0) {
      this.rowHeight = probe.offsetHeight;
      this.measured = true;
    }
  }

  private layout(): void {
    if (!this.measured) this.measure();
    const rows = Math.ceil(this.rendered / this.columns);
    this.layer.style.height = rows * this.rowHeight + "px";
    this.layer.style.setProperty("--vgrid-col", this.colWidth + "px");
  }

  private schedule(): void {
    if (this.frame) return;
    this.frame = requestAnimationFrame(() => {
      this.frame = 0;
      this.update();
    });
  }

  private place(card: HTMLElement, idx: number): void {
    const row = Math.floor(idx / this.columns);
    const col = idx % this.columns;
    card.style.position = "absolute";
    card.style.width = this.colWidth + "px";
    card.style.top = row * this.rowHeight + "px";
    card.style.insetInlineStart = col * (this.colWidth + this.colGap) + "px";
  }

  /** Builds the cards of the rows near the viewport and removes the others. */
  update(): void {
    if (!this.layer.isConnected) return;
    const hadMeasure = this.measured;
    if (!this.measured) this.measure();
    const grid = this.o.grid;
    const offset = this.layer.offsetTop;
    const viewTop = grid.scrollTop - offset;
    const first = Math.max(0, Math.floor(viewTop / this.rowHeight) - OVERSCAN_ROWS);
    const last = Math.ceil((viewTop + (grid.clientHeight || 800)) / this.rowHeight) + OVERSCAN_ROWS;
    const from = first * this.columns;
    const to = Math.min(this.rendered, (last + 1) * this.columns);
    const focused = document.activeElement;
    let changed = false;
    for (const [idx, card] of this.cards) {
      if (idx >= from && idx < to) continue;
      if (idx < this.rendered && focused && card.contains(focused)) continue;
      card.remove();
      this.cards.delete(idx);
      changed = true;
    }
    const fragment = document.createDocumentFragment();
    for (let idx = from; idx < to; idx++) {
      let card = this.cards.get(idx);
      if (!card) {
        card = this.o.build(idx);
        this.cards.set(idx, card);
        fragment.append(card);
        changed = true;
      }
      this.place(card, idx);
    }
    if (fragment.childNodes.length) this.layer.append(fragment);
    if (!hadMeasure || !this.measured) {
      const probe = this.cards.values().next().value as HTMLElement | undefined;
      if (probe && probe.offsetHeight > 0 && probe.offsetHeight !== this.rowHeight) {
        this.rowHeight = probe.offsetHeight;
        this.measured = true;
        this.layout();
        this.update();
        return;
      }
    }
    this.layout();
    if (changed) this.o.onCardsChanged?.();
  }

  private onKey(e: KeyboardEvent): void {
    if (e.altKey || e.ctrlKey || e.metaKey) return;
    const target = e.target instanceof Element ? e.target : null;
    const card = target?.closest<HTMLElement>(".movie-card[data-idx]");
    if (!card || !target?.closest("[data-role=play]")) return;
    const idx = Number(card.dataset.idx);
    const rtl = getComputedStyle(this.o.grid).direction === "rtl";
    let next = -1;
    switch (e.key) {
      case "ArrowRight":
        next = idx + (rtl ? -1 : 1);
        break;
      case "ArrowLeft":
        next = idx + (rtl ? 1 : -1);
        break;
      case "ArrowDown":
        next = Math.min(idx + this.columns, this.total - 1);
        if (Math.floor(next / this.columns) === Math.floor(idx / this.columns)) next = -1;
        break;
      case "ArrowUp":
        next = idx - this.columns;
        break;
      case "Home":
        next = 0;
        break;
      case "End":
        next = this.rendered - 1;
        break;
      default:
        return;
    }
    if (next < 0 || next >= this.total) return;
    // The grid moves by its own rows (also into rows not in the DOM); the page-wide spatial
    // navigation would move a second time.
    e.preventDefault();
    e.stopPropagation();
    const nextCard = this.reveal(next);
    nextCard?.querySelector<HTMLElement>("[data-role=play]")?.focus({ preventScroll: true });
  }
}
