// The TV catalogue grid of films (/tv/movies) or series (/tv/series): a title
// with a count line, a filter row (category, sort, hide watched, search) and a
// poster grid that keeps only the rows around the focus in the document and
// reuses cards by entry key. The filter state lasts for the browser session
// per playlist and kind.

import { createActionSheet } from "../kit/action-sheet";
import { getCached, hydrate } from "../data/cache";
import { filterCatalog } from "../data/catalog-filter-client";
import { ensureSeries, ensureVod } from "../data/catalog";
import { getActiveEntry, loadCreds, type XtreamCreds } from "../data/creds";
import { attachDialogSpatialNav } from "../kit/dialog-spatial-nav";
import { createKeepInView, mountFocusSection, remToPx, resetKeepInView, syncKeepInView } from "../kit/focus";
import { GENRES, getGenreIndex } from "../data/genre-index";
import { ICON_CHECK, ICON_CHEVRON_DOWN, ICON_SEARCH } from "../platform/icons";
import { getLocale, LOCALE_CHANGED_EVENT, translate } from "../platform/i18n";
import { releaseImages } from "../kit/img-cache";
import { isLiteEffects } from "../platform/motion";
import {
  ensureLoaded,
  getHideWatched,
  getProgress,
  getSeriesEpisodeProgress,
  getViewSort,
  hasSeriesWatchedOverride,
  isCompleted,
  setHideWatched,
  setViewSort,
} from "../data/preferences";
import { buildRailCardMenu } from "./rail-card-menu";
import { afterNextFrame, takeTvHandoff, type TvView } from "./tv-route";
import { normalizeText } from "../platform/text";
import { armPosterMorph, createTvCard, eagerCardImages, tvCardMeta, tvEntryKey, type TvCardItem } from "./tv-card";
import { GENRE_CATEGORY_PREFIX, filterEntries, makeCategoryMatcher, rowOf, visibleWindow, type GridEntry } from "../platform/tv-grid-filter";

export type GridKind = "vod" | "series";

export interface TvGridState {
  category: string | null;
  query: string;
  hideWatched: boolean;
  sort: "default" | "added" | "rating" | "az";
}

export const GRID_STATE_PREFIX = "xt_tv_grid:";
export const SORTS: ReadonlyArray<{ value: TvGridState["sort"]; key: string }> = Object.freeze([
  { value: "default", key: "sort.default" },
  { value: "added", key: "sort.recentlyAdded" },
  { value: "rating", key: "sort.rating" },
  { value: "az", key: "sort.az" },
]);
const SORT_VALUES = new Set(SORTS.map((s) => s.value));
const SEARCH_DEBOUNCE_MS = 150;
const PREPAINT_COUNT = 30;
const SKELETONS = 18;

interface GridKindConfig {
  titleKey: string;
  countKey: string;
  emptyKey: string;
  noResultKey: string;
  needsCredsKey: string;
  fallbackKey: string;
  searchKey: string;
  load: (creds: XtreamCreds, playlistId: string) => Promise<unknown[]>;
  detail: (id: unknown) => string;
}

const KINDS: Readonly<Record<GridKind, GridKindConfig>> = {
  vod: {
    titleKey: "nav.movies",
    countKey: "movies.ofMovies",
    emptyKey: "movies.empty",
    noResultKey: "movies.noResultsCategory",
    needsCredsKey: "movies.requiresXtream",
    fallbackKey: "list.movieFallback",
    searchKey: "list.searchMovies",
    load: (c, p) => ensureVod(c, p),
    detail: (id) => `/tv/movies/detail?id=${encodeURIComponent(String(id))}`,
  },
  series: {
    titleKey: "nav.series",
    countKey: "series.ofSeries",
    emptyKey: "series.empty",
    noResultKey: "series.noResultsCategory",
    needsCredsKey: "series.requiresXtream",
    fallbackKey: "list.seriesFallback",
    searchKey: "list.searchSeries",
    load: (c, p) => ensureSeries(c, p),
    detail: (id) => `/tv/series/detail?id=${encodeURIComponent(String(id))}`,
  },
};

// ---- pure parts ----

/** A stored state read back; a corrupt or absent value reads as absent, missing keys take the defaults. */
export function parseTvGridState(text: string | null, defaults: { hideWatched: boolean; sort: string }): TvGridState {
  let raw: Record<string, unknown> = {};
  try {
    const v = text ? JSON.parse(text) : null;
    if (v && typeof v === "object" && !Array.isArray(v)) raw = v as Record<string, unknown>;
  } catch {
    raw = {};
  }
  const sortIn = typeof raw.sort === "string" ? raw.sort : defaults.sort;
  return {
    category: typeof raw.category === "string" && raw.category ? raw.category : null,
    query: typeof raw.query === "string" ? raw.query : "",
    hideWatched: typeof raw.hideWatched === "boolean" ? raw.hideWatched : defaults.hideWatched,
    sort: (SORT_VALUES.has(sortIn as TvGridState["sort"]) ? sortIn : "default") as TvGridState["sort"],
  };
}

/** Columns of a grid `width` px wide: floor(width ÷ (7.25 rem + 1 rem)), at least 4; 6 before the width is known. */
export function gridColumns(width: number, rem: number): number {
  if (!(width > 0)) return 6;
  return Math.max(4, Math.floor(width / (8.25 * rem)));
}

/** The index a grid key moves to, or null when the key is left to spatial navigation. */
export function gridKeyTarget(key: string, index: number, count: number, columns: number, visibleRows: number): number | null {
  if (count <= 0) return null;
  let t: number;
  switch (key) {
    case "ArrowDown":
      t = index + columns;
      if (t >= count && rowOf(count - 1, columns) > rowOf(index, columns)) t = count - 1;
      break;
    case "ArrowUp":
      t = index - columns;
      break;
    case "PageDown":
      t = index + columns * visibleRows;
      break;
    case "PageUp":
      t = index - columns * visibleRows;
      break;
    case "Home":
      t = 0;
      break;
    case "End":
      t = count - 1;
      break;
    default:
      return null;
  }
  if (key === "ArrowUp" && t < 0) return null;
  if (key === "ArrowDown" && t >= count) return null;
  t = Math.min(count - 1, Math.max(0, t));
  if (t === index) return null;
  if (key !== "Home" && key !== "End" && rowOf(t, columns) === rowOf(index, columns)) return null;
  return t;
}

/** The index of `key` searched outward from `from` (from, −1, +1, −2, +2 …), or -1. */
export function findOutward(count: number, from: number, keyAt: (i: number) => string, key: string): number {
  const start = Math.min(Math.max(0, from), count - 1);
  for (let d = 0; d < count; d++) {
    const a = start - d;
    const b = start + d;
    if (a >= 0 && keyAt(a) === key) return a;
    if (d > 0 && b < count && keyAt(b) === key) return b;
    if (a < 0 && b >= count) break;
  }
  return -1;
}

export function cardSignature(item: TvCardItem): string {
  return `${item.href ?? ""}${item.name}${item.meta ?? ""}${item.posterUrl ?? ""}${item.progressPercent ?? ""}`;
}

// ---- virtual grid ----

export interface GridSource {
  count: number;
  itemAt(index: number): TvCardItem;
  keyAt?(index: number): string;
}

export interface VirtualGrid {
  el: HTMLElement;
  setLoading(): void;
  setEntries(source: GridSource, emptyMessage?: string, options?: { animate?: boolean }): void;
  destroy(): void;
}

export function createVirtualGrid(o: { focusSectionId: string; railId: string; columns?: number }): VirtualGrid {
  const el = document.createElement("div");
  el.className = "tv-grid";
  const scroller = document.createElement("div");
  scroller.className = "tv-grid-scroller";
  const track = document.createElement("div");
  track.className = "tv-grid-track";
  scroller.append(track);
  el.append(scroller);
  const removeSection = mountFocusSection(o.focusSectionId, scroller, { enterTo: "last-focused", restrict: "self-first" });
  const disposeKeep = createKeepInView(scroller, "y", () => remToPx(1.5));

  let source: GridSource = { count: 0, itemAt: () => ({}) as TvCardItem };
  let columns = o.columns ?? 6;
  let rowHeight = 0;
  let focusRow = 0;
  let lastIndex = 0;
  const rows = new Map<number, HTMLElement>();
  const spare = new Map<string, HTMLElement>();

  const keyAt = (i: number) => (source.keyAt ? source.keyAt(i) : tvEntryKey(source.itemAt(i)));
  const rowCount = () => Math.ceil(source.count / columns);
  const rem = () => remToPx(1);
  const measureColumns = () => {
    if (o.columns) return o.columns;
    const cs = getComputedStyle(scroller);
    const w = scroller.clientWidth - (parseFloat(cs.paddingLeft) || 0) - (parseFloat(cs.paddingRight) || 0);
    return gridColumns(w, rem());
  };
  const rh = () => rowHeight || 16 * rem();
  const visibleRows = () => {
    const pad = parseFloat(getComputedStyle(scroller).paddingTop) || 0;
    return Math.max(1, Math.ceil((scroller.clientHeight - 2 * pad) / rh()));
  };

  const cardFor = (i: number): HTMLElement => {
    const item = source.itemAt(i);
    const key = keyAt(i);
    const sig = cardSignature(item);
    let card = spare.get(key);
    if (card && card.dataset.signature === sig) {
      spare.delete(key);
      if (!isLiteEffects()) eagerCardImages(card);
    } else {
      card = createTvCard(item, { fill: true });
      card.dataset.signature = sig;
    }
    card.setAttribute("data-grid-index", String(i));
    return card;
  };

  const buildRow = (r: number): HTMLElement => {
    const row = document.createElement("div");
    row.className = "tv-grid-row";
    row.setAttribute("data-grid-row", String(r));
    row.style.top = `${r * rh()}px`;
    row.style.gridTemplateColumns = `repeat(${columns}, minmax(0, 1fr))`;
    const end = Math.min(source.count, (r + 1) * columns);
    for (let i = r * columns; i < end; i++) row.append(cardFor(i));
    return row;
  };

  const dropRow = (r: number, row: HTMLElement) => {
    releaseImages(row);
    row.remove();
    rows.delete(r);
  };

  const renderWindow = () => {
    const n = rowCount();
    const { start, end } = visibleWindow(n, focusRow, visibleRows(), isLiteEffects() ? 0 : 2);
    const active = document.activeElement;
    for (const [r, row] of [...rows]) {
      if (r >= start && r < end) continue;
      if (active && row.contains(active)) continue;
      dropRow(r, row);
    }
    for (let r = start; r < end; r++) {
      if (rows.has(r)) continue;
      const row = buildRow(r);
      rows.set(r, row);
      track.append(row);
    }
    track.style.height = `${n * rh()}px`;
  };

  const measureRowHeight = () => {
    const card = track.querySelector<HTMLElement>("[data-grid-index]");
    if (!card) return;
    const h = card.getBoundingClientRect().height + rem();
    if (h > 0 && Math.abs(h - rowHeight) > 0.5) {
      rowHeight = h;
      for (const [r, row] of rows) row.style.top = `${r * rh()}px`;
      track.style.height = `${rowCount() * rh()}px`;
      const focused = track.querySelector<HTMLElement>(`[data-grid-row="${focusRow}"]`);
      if (focused) syncKeepInView(scroller, focused);
    }
  };

  const focusIndex = (i: number) => {
    focusRow = rowOf(i, columns);
    renderWindow();
    const card = track.querySelector<HTMLElement>(`[data-grid-index="${i}"]`);
    // The keep-in-view moves the track; a scroll to reveal the card would move it twice.
    card?.focus({ preventScroll: true });
    lastIndex = i;
  };

  const detachAll = () => {
    spare.clear();
    for (const card of track.querySelectorAll<HTMLElement>("[data-grid-index]")) spare.set(card.getAttribute("data-entry-key") ?? "", card);
    for (const row of rows.values()) row.remove();
    rows.clear();
    track.replaceChildren();
  };

  const releaseSpare = () => {
    for (const card of spare.values()) releaseImages(card);
    spare.clear();
  };

  const currentIndex = () => {
    const a = document.activeElement?.closest?.("[data-grid-index]");
    return a && track.contains(a) ? Number(a.getAttribute("data-grid-index")) : lastIndex;
  };

  const onKey = (e: KeyboardEvent) => {
    if (e.ctrlKey || e.metaKey || source.count === 0) return;
    const t = gridKeyTarget(e.key, currentIndex(), source.count, columns, visibleRows());
    if (t === null) return;
    e.preventDefault();
    e.stopPropagation();
    focusIndex(t);
  };
  scroller.addEventListener("keydown", onKey, true);

  const onFocusIn = (e: FocusEvent) => {
    const card = e.target instanceof Element ? e.target.closest("[data-grid-index]") : null;
    if (!card) return;
    const i = Number(card.getAttribute("data-grid-index"));
    lastIndex = i;
    const r = rowOf(i, columns);
    if (r !== focusRow) {
      focusRow = r;
      renderWindow();
    }
  };
  track.addEventListener("focusin", onFocusIn);

  let resizeTimer: ReturnType<typeof setTimeout> | null = null;
  const observer = new ResizeObserver(() => {
    if (resizeTimer) clearTimeout(resizeTimer);
    resizeTimer = setTimeout(() => {
      resizeTimer = null;
      if (source.count === 0) return;
      const next = measureColumns();
      if (next === columns) {
        measureRowHeight();
        renderWindow();
        return;
      }
      const hadFocus = !!document.activeElement && track.contains(document.activeElement);
      const keep = Math.min(source.count - 1, lastIndex);
      detachAll();
      columns = next;
      focusRow = rowOf(keep, columns);
      renderWindow();
      measureRowHeight();
      releaseSpare();
      if (hadFocus) focusIndex(keep);
      else syncKeepInView(scroller, track.querySelector(`[data-grid-row="${focusRow}"]`));
    }, 120);
  });
  observer.observe(el);

  return {
    el,
    setLoading() {
      for (const [r, row] of [...rows]) dropRow(r, row);
      resetKeepInView(scroller);
      source = { count: 0, itemAt: () => ({}) as TvCardItem };
      columns = measureColumns();
      track.replaceChildren();
      track.classList.add("tv-grid-track-plain");
      track.style.height = "";
      track.style.gridTemplateColumns = `repeat(${columns}, minmax(0, 1fr))`;
      for (let i = 0; i < SKELETONS; i++) {
        const s = document.createElement("div");
        s.className = "tv-card-skeleton tv-card-skeleton-fill";
        s.setAttribute("data-skeleton", "1");
        track.append(s);
      }
    },
    setEntries(next, message) {
      const active = document.activeElement;
      const hadFocus = !!active && track.contains(active);
      const oldIndex = hadFocus ? currentIndex() : lastIndex;
      const oldKey = hadFocus && source.count > 0 ? keyAt(Math.min(oldIndex, source.count - 1)) : null;
      detachAll();
      resetKeepInView(scroller);
      track.classList.remove("tv-grid-track-plain");
      track.style.gridTemplateColumns = "";
      source = next;
      columns = measureColumns();
      if (source.count === 0) {
        releaseSpare();
        focusRow = 0;
        lastIndex = 0;
        track.style.height = "";
        const empty = document.createElement("p");
        empty.className = "tv-grid-empty";
        empty.setAttribute("data-grid-empty", "1");
        empty.textContent = message || translate("tv.grid.noResults");
        track.append(empty);
        return;
      }
      let index = oldIndex;
      if (oldKey) {
        const found = findOutward(source.count, oldIndex, keyAt, oldKey);
        if (found >= 0) index = found;
      }
      index = Math.min(source.count - 1, Math.max(0, index));
      focusRow = hadFocus ? rowOf(index, columns) : 0;
      lastIndex = hadFocus ? index : 0;
      renderWindow();
      releaseSpare();
      measureRowHeight();
      renderWindow();
      track.querySelector("[data-grid-index]")?.setAttribute("data-tv-autofocus", "");
      try {
        window.SpatialNavigation?.makeFocusable();
      } catch {
        // ignored
      }
      if (hadFocus) focusIndex(index);
    },
    destroy() {
      for (const [r, row] of [...rows]) dropRow(r, row);
      releaseSpare();
      observer.disconnect();
      if (resizeTimer) clearTimeout(resizeTimer);
      scroller.removeEventListener("keydown", onKey, true);
      track.removeEventListener("focusin", onFocusIn);
      removeSection();
      disposeKeep();
      el.remove();
    },
  };
}

// ---- filter row and options dialog ----

interface FilterBar {
  el: HTMLElement;
  setState(state: { hideWatched: boolean; query: string }, labels: { categoryLabel: string; sortLabel: string }): void;
  destroy(): void;
}

function chip(key: string): HTMLButtonElement {
  const b = document.createElement("button");
  b.type = "button";
  b.className = "tv-chip tv-focus-inset";
  b.setAttribute("data-focus-key", key);
  return b;
}

export function createFilterBar(o: {
  focusSectionId: string;
  hideWatchedLabel: string;
  searchPlaceholder: string;
  onCategory: () => void;
  onSort: () => void;
  onToggleHideWatched: () => void;
  onQuery: (text: string) => void;
}): FilterBar {
  const el = document.createElement("div");
  el.className = "tv-filter-row";
  const category = chip("filter:category");
  const sort = chip("filter:sort");
  const hide = chip("filter:hideWatched");
  hide.setAttribute("role", "checkbox");
  const label = (b: HTMLButtonElement, text: string) => {
    b.innerHTML = `<span class="tv-chip-label"></span><span class="tv-chip-icon" aria-hidden="true">${ICON_CHEVRON_DOWN}</span>`;
    b.querySelector(".tv-chip-label")!.textContent = text;
  };
  const searchBox = document.createElement("label");
  searchBox.className = "tv-search-field tv-focus-inset-within";
  searchBox.innerHTML = `<span class="tv-chip-icon" aria-hidden="true">${ICON_SEARCH}</span>`;
  const input = document.createElement("input");
  input.type = "search";
  input.setAttribute("data-focus-key", "filter:query");
  input.placeholder = o.searchPlaceholder;
  input.setAttribute("aria-label", o.searchPlaceholder);
  searchBox.append(input);
  el.append(category, sort, hide, searchBox);
  category.addEventListener("click", () => o.onCategory());
  sort.addEventListener("click", () => o.onSort());
  hide.addEventListener("click", () => o.onToggleHideWatched());
  let timer: ReturnType<typeof setTimeout> | null = null;
  input.addEventListener("input", () => {
    if (timer) clearTimeout(timer);
    timer = setTimeout(() => {
      timer = null;
      o.onQuery(input.value);
    }, SEARCH_DEBOUNCE_MS);
  });
  const removeSection = mountFocusSection(o.focusSectionId, el, { enterTo: "last-focused", restrict: "self-first" });
  return {
    el,
    setState(state, labels) {
      label(category, labels.categoryLabel);
      label(sort, labels.sortLabel);
      hide.setAttribute("aria-checked", String(state.hideWatched));
      hide.setAttribute("aria-pressed", String(state.hideWatched));
      hide.innerHTML = `${state.hideWatched ? `<span class="tv-chip-icon" aria-hidden="true">${ICON_CHECK}</span>` : ""}<span class="tv-chip-label"></span>`;
      hide.querySelector(".tv-chip-label")!.textContent = o.hideWatchedLabel;
      hide.toggleAttribute("data-on", state.hideWatched);
      if (input.value !== state.query) input.value = state.query;
    },
    destroy() {
      if (timer) clearTimeout(timer);
      removeSection();
      el.remove();
    },
  };
}

let optionsDialog: HTMLDialogElement | null = null;

export function openFilterOptions(o: {
  title: string;
  options: ReadonlyArray<{ value: string; label: string; count?: number }>;
  selectedValue: string;
  onSelect: (value: string) => void;
}): void {
  if (!optionsDialog?.isConnected) {
    const d = document.createElement("dialog");
    d.id = "tv-filter-options-dialog";
    d.className = "tv-dialog tv-options-dialog";
    d.innerHTML = `<h2 id="tv-filter-options-title" class="tv-dialog-title"></h2><div id="tv-filter-options-list" class="tv-dialog-list"></div>`;
    d.addEventListener("click", (e) => {
      if (e.target === d) d.close();
    });
    document.body.append(d);
    attachDialogSpatialNav(d);
    optionsDialog = d;
  }
  const d = optionsDialog;
  d.querySelector("#tv-filter-options-title")!.textContent = o.title;
  const list = d.querySelector<HTMLElement>("#tv-filter-options-list")!;
  list.replaceChildren();
  for (const opt of o.options) {
    const b = document.createElement("button");
    b.type = "button";
    b.className = "tv-option tv-focus-inset";
    b.setAttribute("data-focus-key", `tv-filter-option:${opt.value}`);
    const selected = opt.value === o.selectedValue;
    if (selected) {
      b.setAttribute("data-selected", "1");
      b.setAttribute("data-tv-autofocus", "");
    }
    b.innerHTML = `<span class="tv-option-check" aria-hidden="true">${selected ? ICON_CHECK : ""}</span><span class="tv-option-label"></span>${opt.count !== undefined ? '<span class="tv-option-count"></span>' : ""}`;
    b.querySelector(".tv-option-label")!.textContent = opt.label;
    const c = b.querySelector(".tv-option-count");
    if (c) c.textContent = new Intl.NumberFormat(getLocale()).format(opt.count!);
    b.addEventListener("click", () => {
      o.onSelect(opt.value);
      d.close();
    });
    list.append(b);
  }
  if (!d.open) d.showModal();
  const sel = list.querySelector<HTMLElement>("[data-tv-autofocus]") ?? list.querySelector<HTMLElement>("button");
  sel?.focus();
}

// ---- the view ----

type Entry = GridEntry & { id: number | string; name?: string; logo?: string | null; year?: string; rating?: string; category?: string };

function stateKey(pid: string, kind: GridKind): string {
  return `${GRID_STATE_PREFIX}${pid}:${kind}`;
}

function readState(pid: string, kind: GridKind): TvGridState {
  let text: string | null = null;
  try {
    text = sessionStorage.getItem(stateKey(pid, kind));
  } catch {
    text = null;
  }
  return parseTvGridState(text, { hideWatched: getHideWatched(pid, kind), sort: getViewSort(pid, kind) });
}

function writeState(pid: string, kind: GridKind, s: TvGridState): void {
  try {
    sessionStorage.setItem(stateKey(pid, kind), JSON.stringify({ category: s.category, query: s.query, hideWatched: s.hideWatched, sort: s.sort }));
  } catch {
    // storage off: the state is not kept
  }
}

const categoryOf = (e: Entry): string => (typeof e.category === "string" ? e.category.trim() : "") || translate("list.uncategorized");

export function createCatalogGridView(kind: GridKind): TvView {
  const cfg = KINDS[kind];
  const railId = `tv-${kind}-grid`;
  let lastPlaylist: string | null = null;
  let prepainted: { root: HTMLElement; column: HTMLElement; grid: VirtualGrid } | null = null;

  const cardOf = (e: Entry, pid: string, sheet: ReturnType<typeof createActionSheet> | null, withProgress: boolean): TvCardItem => {
    const name = (typeof e.name === "string" && e.name.trim()) || translate(cfg.fallbackKey, { id: String(e.id) });
    const href = cfg.detail(e.id);
    let progressPercent: number | undefined;
    if (withProgress && kind === "vod") {
      const p = getProgress(pid, "vod", e.id);
      if (p && !p.completed && Number(p.duration) > 0) progressPercent = Math.min(100, Math.max(0, (Number(p.position) / Number(p.duration)) * 100));
    }
    return {
      railId,
      kind,
      id: e.id,
      name,
      href,
      posterUrl: e.logo || null,
      meta: tvCardMeta(e.year, e.rating),
      ariaLabel: translate("tv.aria.open", { name }),
      progressPercent,
      onLongPress: sheet
        ? () => sheet.open(name, buildRailCardMenu({ playlistId: pid, kind, id: e.id, name, logo: e.logo ?? null, href, includeWatchlist: true }))
        : undefined,
    };
  };

  const buildColumn = () => {
    const column = document.createElement("div");
    column.className = "tv-grid-view";
    const head = document.createElement("div");
    head.className = "tv-grid-head";
    const title = document.createElement("h1");
    title.className = "tv-grid-title";
    const count = document.createElement("span");
    count.className = "tv-grid-count";
    head.append(title, count);
    column.append(head);
    return { column, head, title, count };
  };

  return {
    prepaint(root) {
      if (!lastPlaylist) return false;
      const list = getCached<Entry[]>(lastPlaylist, kind)?.data;
      if (!Array.isArray(list) || list.length === 0) return false;
      const { column, title } = buildColumn();
      title.textContent = translate(cfg.titleKey);
      const grid = createVirtualGrid({ focusSectionId: railId, railId });
      column.append(grid.el);
      root.replaceChildren(column);
      const shown = list.slice(0, PREPAINT_COUNT);
      const pid = lastPlaylist;
      grid.setEntries({ count: shown.length, itemAt: (i) => cardOf(shown[i]!, pid, null, false) }, undefined, { animate: false });
      const handoff = takeTvHandoff<{ kind?: string; id?: unknown }>();
      if (handoff?.kind === kind && handoff.id != null) armPosterMorph(grid.el, tvEntryKey({ kind, id: handoff.id as string }));
      prepainted = { root, column, grid };
      return true;
    },

    releasePrepaint() {
      if (!prepainted) return;
      prepainted.grid.destroy();
      prepainted.column.remove();
      prepainted = null;
    },

    mount(root) {
      let alive = true;
      let column: HTMLElement;
      let titleEl: HTMLElement;
      let countEl: HTMLElement;
      let grid: VirtualGrid;
      const sheet = createActionSheet(`tv-${kind}-grid-actions-dialog`);
      if (prepainted && prepainted.root === root && root.contains(prepainted.column)) {
        column = prepainted.column;
        grid = prepainted.grid;
        titleEl = column.querySelector(".tv-grid-title")!;
        countEl = column.querySelector(".tv-grid-count")!;
      } else {
        if (prepainted) {
          prepainted.grid.destroy();
          prepainted.column.remove();
        }
        const built = buildColumn();
        column = built.column;
        titleEl = built.title;
        countEl = built.count;
        grid = createVirtualGrid({ focusSectionId: railId, railId });
        column.append(grid.el);
        root.replaceChildren(column);
        grid.setLoading();
      }
      prepainted = null;
      titleEl.textContent = translate(cfg.titleKey);

      let pid = "";
      let creds: XtreamCreds | null = null;
      let catalogue: Entry[] = [];
      let state: TvGridState = { category: null, query: "", hideWatched: false, sort: "default" };
      let genreSets: Map<string, Set<number>> | null = null;
      let loadGen = 0;
      let filterGen = 0;
      let firstPass = true;
      let shownNonEmpty = false;
      let userActed = false;
      let focusedOnce = false;
      const cleanups: Array<() => void> = [];

      const acted = () => {
        userActed = true;
      };
      window.addEventListener("keydown", acted, true);
      window.addEventListener("pointerdown", acted, true);
      cleanups.push(() => {
        window.removeEventListener("keydown", acted, true);
        window.removeEventListener("pointerdown", acted, true);
      });

      const categoryLabel = () => {
        const c = state.category;
        if (!c) return translate("list.allCategories");
        if (c.startsWith(GENRE_CATEGORY_PREFIX)) {
          const g = GENRES.find((x) => x.id === c.slice(GENRE_CATEGORY_PREFIX.length));
          return g ? translate(g.labelKey) : c;
        }
        return c;
      };
      const sortLabel = () => translate(SORTS.find((s) => s.value === state.sort)?.key ?? "sort.default");

      const bar = createFilterBar({
        focusSectionId: `tv-${kind}-filters`,
        hideWatchedLabel: translate("list.hideWatched"),
        searchPlaceholder: translate(cfg.searchKey),
        onCategory: () => openCategories(),
        onSort: () =>
          openFilterOptions({
            title: translate("list.view"),
            options: SORTS.map((s) => ({ value: s.value, label: translate(s.key) })),
            selectedValue: state.sort,
            onSelect: (v) => {
              state.sort = v as TvGridState["sort"];
              if (pid) setViewSort(pid, kind, state.sort);
              changed();
            },
          }),
        onToggleHideWatched: () => {
          state.hideWatched = !state.hideWatched;
          if (pid) setHideWatched(pid, kind, state.hideWatched);
          changed();
        },
        onQuery: (text) => {
          state.query = text;
          if (pid) writeState(pid, kind, state);
          void filter();
        },
      });
      column.insertBefore(bar.el, grid.el);
      const updateBar = () => bar.setState(state, { categoryLabel: categoryLabel(), sortLabel: sortLabel() });
      updateBar();

      const changed = () => {
        if (pid) writeState(pid, kind, state);
        updateBar();
        void filter();
      };

      const openCategories = () => {
        const counts = new Map<string, number>();
        for (const e of catalogue) counts.set(categoryOf(e), (counts.get(categoryOf(e)) ?? 0) + 1);
        const collator = new Intl.Collator("en", { sensitivity: "base" });
        const options: Array<{ value: string; label: string; count?: number }> = [{ value: "", label: translate("list.allCategories") }];
        if (genreSets) {
          for (const g of GENRES) {
            const n = genreSets.get(g.id)?.size ?? 0;
            if (n > 0) options.push({ value: GENRE_CATEGORY_PREFIX + g.id, label: translate(g.labelKey), count: n });
          }
        }
        for (const name of [...counts.keys()].sort(collator.compare)) options.push({ value: name, label: name, count: counts.get(name)! });
        openFilterOptions({
          title: translate("list.category"),
          options,
          selectedValue: state.category ?? "",
          onSelect: (v) => {
            state.category = v || null;
            changed();
          },
        });
      };

      const isWatched = (e: Entry): boolean => {
        if (kind === "vod") return isCompleted(pid, "vod", e.id);
        if (hasSeriesWatchedOverride(pid, e.id)) return true;
        const p = getSeriesEpisodeProgress(pid, e.id);
        return p.completedIds.length > 0 && !p.hasIncompleteEpisode;
      };

      const setCount = (shown: number, total: number) => {
        const fmt = new Intl.NumberFormat(getLocale());
        countEl.textContent = total > 0 ? translate(cfg.countKey, { shown: fmt.format(shown), total: fmt.format(total) }) : "";
      };

      const tryInitialFocus = () => {
        if (focusedOnce || !shownNonEmpty) return;
        focusedOnce = true;
        const a = document.activeElement;
        if (userActed) return;
        // The active rail item is where the shell left focus while the grid had no cards yet.
        const onFallback = !!a && a.getAttribute("data-tv-nav-active") === "true";
        if (a && !onFallback && (grid.el.contains(a) || a.closest("#tv-nav") || a.closest("dialog[open]"))) return;
        grid.el.querySelector<HTMLElement>("[data-tv-autofocus]")?.focus();
        try {
          window.SpatialNavigation?.makeFocusable();
        } catch {
          // ignored
        }
      };

      const filter = async () => {
        const gen = ++filterGen;
        if (catalogue.length === 0) {
          const needsCreds = !creds?.user || !creds?.pass;
          grid.setEntries({ count: 0, itemAt: () => ({}) as TvCardItem }, pid ? translate(needsCreds ? cfg.needsCredsKey : cfg.emptyKey) : undefined);
          setCount(0, 0);
          return;
        }
        const genre = state.category?.startsWith(GENRE_CATEGORY_PREFIX) ? state.category.slice(GENRE_CATEGORY_PREFIX.length) : null;
        const genreIds = genre ? [...(genreSets?.get(genre) ?? [])] : null;
        const uncategorizedLabel = translate("list.uncategorized");
        let shown: Entry[];
        if (firstPass) {
          firstPass = false;
          const matcher = makeCategoryMatcher({ isGenreCategory: !!genre, genreMatchIds: genreIds, uncategorizedLabel });
          shown = filterEntries(catalogue, { category: state.category ?? "", query: state.query, hideWatched: state.hideWatched, sort: state.sort }, {
            categoryMatcher: matcher,
            isWatched: (e) => isWatched(e as Entry),
            normalize: normalizeText,
          }) as Entry[];
        } else {
          const watchedIds = state.hideWatched ? catalogue.filter(isWatched).map((e) => e.id) : null;
          const idx = await filterCatalog(`${kind}:${pid}`, catalogue, {
            state: { category: state.category ?? "", query: state.query, hideWatched: state.hideWatched, sort: state.sort },
            category: { isGenreCategory: !!genre, genreMatchIds: genreIds, uncategorizedLabel },
            watchedIds,
          });
          if (!alive || gen !== filterGen || !idx) return;
          shown = Array.from(idx, (i) => catalogue[i]!);
        }
        if (!alive || gen !== filterGen) return;
        setCount(shown.length, catalogue.length);
        titleEl.textContent = translate(cfg.titleKey);
        const p = pid;
        grid.setEntries(
          { count: shown.length, itemAt: (i) => cardOf(shown[i]!, p, sheet, true), keyAt: (i) => `${kind}:${shown[i]!.id}` },
          translate(cfg.noResultKey),
        );
        shownNonEmpty = shown.length > 0;
        tryInitialFocus();
      };

      const takeList = (list: unknown) => {
        if (!Array.isArray(list)) return false;
        if (list === catalogue && shownNonEmpty) return false;
        catalogue = list as Entry[];
        return true;
      };

      const loadGenres = async () => {
        const forPid = pid;
        try {
          const index = await getGenreIndex(forPid, kind);
          if (!alive || forPid !== pid) return;
          genreSets = index.sets as unknown as Map<string, Set<number>>;
          if (state.category?.startsWith(GENRE_CATEGORY_PREFIX)) void filter();
        } catch {
          // genres stay out of the options
        }
      };

      const load = async () => {
        const entry = await getActiveEntry().catch(() => null);
        if (!alive) return;
        if (!entry) {
          pid = "";
          catalogue = [];
          grid.setEntries({ count: 0, itemAt: () => ({}) as TvCardItem });
          setCount(0, 0);
          return;
        }
        pid = entry._id;
        lastPlaylist = pid;
        firstPass = true;
        creds = await loadCreds().catch(() => null);
        await ensureLoaded().catch(() => {});
        if (!alive) return;
        state = readState(pid, kind);
        updateBar();
        await afterNextFrame();
        if (!alive) return;
        const gen = ++loadGen;
        await hydrate(pid, kind).catch(() => {});
        if (!alive || gen !== loadGen) return;
        const cached = getCached<Entry[]>(pid, kind)?.data;
        const hadCache = Array.isArray(cached) && cached.length > 0;
        if (hadCache) {
          takeList(cached);
          await filter();
        } else if (!shownNonEmpty) grid.setLoading();
        if (!creds?.user || !creds?.pass) {
          if (!hadCache) {
            catalogue = [];
            await filter();
          }
          return;
        }
        try {
          const list = await cfg.load(creds, pid);
          if (!alive || gen !== loadGen) return;
          if (takeList(list)) await filter();
        } catch {
          if (!hadCache && alive && gen === loadGen && catalogue.length === 0) await filter();
        }
        const idle = () => void loadGenres();
        if (typeof requestIdleCallback === "function") requestIdleCallback(idle, { timeout: 3000 });
        else setTimeout(idle, 600);
      };

      const on = (target: Document | Window, name: string, fn: EventListener) => {
        target.addEventListener(name, fn);
        cleanups.push(() => target.removeEventListener(name, fn));
      };
      const detailOf = (e: Event) => ((e as CustomEvent).detail ?? {}) as Record<string, unknown>;
      on(document, "xt:catalog-warmed", (e) => {
        if (detailOf(e).playlistId !== pid) return;
        if (takeList(getCached(pid, kind)?.data)) void filter();
      });
      on(document, "xt:cache-revalidated", (e) => {
        const d = detailOf(e);
        if (d.entryId !== pid || d.kind !== kind) return;
        if (takeList(getCached(pid, kind)?.data)) void filter();
      });
      on(document, "xt:genre-index-changed", (e) => {
        const d = detailOf(e);
        if (d.playlistId === pid && d.kind === kind) void loadGenres();
      });
      on(document, "xt:progress-changed", (e) => {
        const d = detailOf(e);
        if (d.playlistId === pid && d.kind === (kind === "vod" ? "vod" : "episode")) void filter();
      });
      on(document, LOCALE_CHANGED_EVENT, () => {
        updateBar();
        void filter();
      });
      on(document, "xt:language-grouping-changed", () => void filter());
      on(document, "xt:content-language-changed", () => void filter());
      on(document, "xt:active-changed", () => void load());

      void load();

      return () => {
        alive = false;
        for (const c of cleanups) c();
        grid.destroy();
        bar.destroy();
        sheet.destroy();
        column.remove();
        catalogue = [];
        genreSets = null;
      };
    },
  };
}
