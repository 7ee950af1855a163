// The catalogue grid's model: the kinds it shows, the filter state kept per
// playlist and kind, and the pure rules of columns, keys and card reuse.
import { ensureSeries, ensureVod } from "../../data/catalog";
import type { XtreamCreds } from "../../data/creds";
import { getHideWatched, getViewSort } from "../../data/preferences";
import { translate } from "../../platform/i18n";
import { rowOf, type GridEntry } from "../../platform/tv-grid-filter";
import type { TvCardItem } from "../tv-card";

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

export interface GridKindConfig {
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

export const KINDS: Readonly<Record<GridKind, GridKindConfig>> = {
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

export type Entry = GridEntry & { id: number | string; name?: string; logo?: string | null; year?: string; rating?: string; category?: string };

function stateKey(pid: string, kind: GridKind): string {
  return `${GRID_STATE_PREFIX}${pid}:${kind}`;
}

export function readState(pid: string, kind: GridKind): TvGridState {
  let text: string | null = null;
  try {
    text = sessionStorage.getItem(stateKey(pid, kind));
  } catch {
    text = null;
  }
  return parseTvGridState(text, { hideWatched: getHideWatched(pid, kind), sort: getViewSort(pid, kind) });
}

export function writeState(pid: string, kind: GridKind, s: TvGridState): void {
  try {
    sessionStorage.setItem(stateKey(pid, kind), JSON.stringify({ category: s.category, query: s.query, hideWatched: s.hideWatched, sort: s.sort }));
  } catch {
    // storage off: the state is not kept
  }
}

export const categoryOf = (e: Entry): string => (typeof e.category === "string" ? e.category.trim() : "") || translate("list.uncategorized");
