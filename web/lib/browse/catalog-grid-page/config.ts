// The catalogue page's two configurations (films, series): element id prefix,
// storage keys, provider actions and text keys, plus the page's constants.
import { getLocale } from "../../platform/i18n";
import type { SeriesItem, VodItem } from "../../data/tmdb-backfill";

export type CatalogKind = "vod" | "series";
export type Item = VodItem | SeriesItem;

export const DAY_MS = 86_400_000;
export const SEARCH_DEBOUNCE_MS = 160;
export const FAVORITES = "__favorites__";
export const RECENTS = "__recents__";

export interface KindConfig {
  kind: CatalogKind;
  prefix: string;
  tag: string;
  storageKey: string;
  catEvent: string;
  categoriesAction: string;
  listAction: string;
  listMember: string;
  providerKind: string;
  detailPath: string;
  fallbackKey: string;
  starFallback: string;
  totalKey: string;
  ofKey: string;
  noResultsCategoryKey: string;
  emptyKey: string;
  requiresXtreamKey: string;
  loadName: string;
}

export const CONFIG: Record<CatalogKind, KindConfig> = {
  vod: {
    kind: "vod",
    prefix: "movie-",
    tag: "[xt:movies]",
    storageKey: "xt_vod_active_cat",
    catEvent: "xt:movie-cat-changed",
    categoriesAction: "get_vod_categories",
    listAction: "get_vod_streams",
    listMember: "movies",
    providerKind: "movies",
    detailPath: "/movies/detail",
    fallbackKey: "list.movieFallback",
    starFallback: "movie",
    totalKey: "movies.totalMovies",
    ofKey: "movies.ofMovies",
    noResultsCategoryKey: "movies.noResultsCategory",
    emptyKey: "movies.empty.simple",
    requiresXtreamKey: "movies.requiresXtream",
    loadName: "loadMovies",
  },
  series: {
    kind: "series",
    prefix: "series-",
    tag: "[xt:series]",
    storageKey: "xt_series_active_cat",
    catEvent: "xt:series-cat-changed",
    categoriesAction: "get_series_categories",
    listAction: "get_series",
    listMember: "series",
    providerKind: "series",
    detailPath: "/series/detail",
    fallbackKey: "list.seriesFallback",
    starFallback: "series",
    totalKey: "series.totalSeries",
    ofKey: "series.ofSeries",
    noResultsCategoryKey: "series.noResultsCategory",
    emptyKey: "series.empty.simple",
    requiresXtreamKey: "series.requiresXtream",
    loadName: "loadSeries",
  },
};

export function fmtNumber(n: number): string {
  try {
    return new Intl.NumberFormat(getLocale()).format(n);
  } catch {
    return String(n);
  }
}
