// The film and series catalogue pages: one design, two configurations. Loads
// the catalogue from the cache or the provider, filters, groups the language
// variants, sorts and renders it into the windowed grid, and keeps single
// cards current on the preference events.

import { contentLanguageLabel, contentLanguagePreference, splitLanguageTag } from "../platform/content-language";
import { getContentLanguage, getLanguageGroupingEnabled } from "../platform/app-settings";
import { cachedFetch, getCached, hydrate, CACHE_REVALIDATED_EVENT } from "../data/cache";
import { createCategoryPicker, genreLabelForCategory, type CategoryPicker } from "../shell/category-picker";
import { getActiveEntry, isDesktopHost, loadCreds, ACTIVE_CHANGED_EVENT, type XtreamCreds } from "../data/creds";
import { formatAgoMs, parseRating } from "../platform/format";
import { GENRES, GENRE_CATEGORY_PREFIX, GENRE_INDEX_CHANGED_EVENT, getGenreIndex, sweepGenreBoost } from "../data/genre-index";
import { isEnrichmentActive } from "../platform/app-settings";
import { getLocale, initI18n, translate } from "../platform/i18n";
import { buildLanguageVariantIndex, pickDisplayVariant, type LanguageVariantIndex } from "../platform/language-groups";
import { logger } from "../platform/log";
import { runViewTransition, motionAllowed } from "../platform/motion";
import {
  clearProgress,
  ensureLoaded,
  getFavorites,
  getHideWatched,
  getProgress,
  getGroupLanguages,
  getLanguageFilter,
  getRecents,
  getViewSort,
  isCompleted,
  markCompleted,
  setViewSort,
  type Id,
} from "../data/preferences";
import { renderProviderError } from "../provider/provider-error";
import { SORT_MENU_REFRESH_EVENT } from "../kit/sort-menu";
import { buildMovieStreamUrl } from "../provider/stream-urls";
import { matchScore, normalizeText } from "../platform/text";
import { vodCacheNeedsBackfill, seriesCacheNeedsBackfill, scheduleCacheBackfill } from "../data/tmdb-backfill";
import { normalizeSeriesList, normalizeVodStreams, type SeriesItem, type VodItem } from "../data/tmdb-backfill";
import { xtreamApiFetch } from "../data/xtream-api";
import { createSurpriseMe } from "./surprise-me";
import { attachPersonSuggestions, createGridStateRestore, createPersonFilter, personSignatureFromSearch } from "./grid-state";
import {
  bindListControls,
  fetchCategoryNameMap,
  gridPageSize,
  isFavoriteAnyEntry,
  isOnWatchlistAnyEntry,
  renderGridSkeleton,
  toggleFavoriteAcrossEntries,
  toggleWatchlistAcrossEntries,
  WindowedGrid,
  type ListControls,
} from "./grid-view";
import {
  createEntryCard,
  createLanguageChips,
  createWatchedBadge,
  paintStar,
  placeLanguageChips,
  WATCHED_BADGE_CLASS,
} from "../shell/entry-card";

export type CatalogKind = "vod" | "series";
type Item = VodItem | SeriesItem;

export interface TitleGroup {
  key: string;
  entries: Item[];
  tags: string[];
  globalEntryIds: number[];
  displayEntry: Item;
  maxScore: number;
  maxAdded: number;
}

const DAY_MS = 86_400_000;
const SEARCH_DEBOUNCE_MS = 160;
const FAVORITES = "__favorites__";
const RECENTS = "__recents__";

interface KindConfig {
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

const CONFIG: Record<CatalogKind, KindConfig> = {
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

/** Per-catalogue work done once: positions, parsed ratings, name order, group numbers. */
export interface PreparedCatalog {
  items: Item[];
  positionById: Map<number, number>;
  ratings: Float64Array;
  added: Float64Array;
  nameRank(): Int32Array;
  /** Language group number of every position (positions without a group get their own). */
  groupNumbers(index: LanguageVariantIndex): GroupNumbers;
}

interface GroupInfo {
  key: string;
  tags: string[];
  globalEntryIds: number[];
}

interface GroupNumbers {
  groupOf: Int32Array;
  keys: string[];
  /** Key, tags and variant ids of a group number, worked out once per catalogue. */
  info(n: number, first: Item): GroupInfo;
}

function ungroupedInfo(index: LanguageVariantIndex, first: Item): GroupInfo {
  const id = Number(first.id);
  const tag = index.tagByEntryId.get(id) ?? null;
  return { key: "e:" + id, tags: tag ? [tag] : [], globalEntryIds: [id] };
}

const collator = new Intl.Collator("en", { sensitivity: "base" });

export function prepareCatalog(items: Item[]): PreparedCatalog {
  const positionById = new Map<number, number>();
  const ratings = new Float64Array(items.length);
  const added = new Float64Array(items.length);
  items.forEach((it, i) => {
    if (!positionById.has(Number(it.id))) positionById.set(Number(it.id), i);
    ratings[i] = parseRating(it.rating);
    added[i] = typeof it.added === "number" && Number.isFinite(it.added) && it.added > 0 ? it.added : 0;
  });
  let rank: Int32Array | null = null;
  let numbers: (GroupNumbers & { index: LanguageVariantIndex }) | null = null;
  return {
    items,
    positionById,
    ratings,
    added,
    nameRank() {
      if (rank) return rank;
      const order = items.map((_, i) => i);
      order.sort((a, b) => collator.compare(items[a]!.name ?? "", items[b]!.name ?? "") || a - b);
      rank = new Int32Array(items.length);
      order.forEach((pos, r) => (rank![pos] = r));
      return rank;
    },
    groupNumbers(index) {
      if (numbers && numbers.index === index) return numbers;
      const groupOf = new Int32Array(items.length);
      const keys: string[] = [];
      const byKey = new Map<string, number>();
      for (let i = 0; i < items.length; i++) {
        const id = Number(items[i]!.id);
        const key = index.keyByEntryId.get(id) ?? "e:" + id;
        let n = byKey.get(key);
        if (n === undefined) {
          n = keys.length;
          keys.push(key);
          byKey.set(key, n);
        }
        groupOf[i] = n;
      }
      const infos: Array<GroupInfo | undefined> = new Array(keys.length);
      numbers = {
        index,
        groupOf,
        keys,
        info(n, first) {
          let got = infos[n];
          if (!got) {
            const known = index.groupsByKey.get(keys[n]!);
            got = known ? { key: keys[n]!, tags: known.tags, globalEntryIds: known.entryIds } : { ...ungroupedInfo(index, first), key: keys[n]! };
            infos[n] = got;
          }
          return got;
        },
      };
      return numbers;
    },
  };
}

export interface FilterInput {
  prepared: PreparedCatalog;
  index: LanguageVariantIndex;
  category: string;
  categoryPasses(name: string): boolean;
  uncategorized: string;
  favorites: ReadonlySet<Id> | null;
  recents: readonly { id: Id }[] | null;
  genreSet: ReadonlySet<number> | null;
  personSet: ReadonlySet<number> | null;
  search: string;
  grouping: boolean;
  languageFilter: string;
  hideWatched: boolean;
  isWatched(ids: readonly number[]): boolean;
  preference: readonly string[];
  sort: string;
}

/** The filtered, grouped and sorted cards of a catalogue. Synchronous: a scan, not a rebuild. */
export function filterCatalog(f: FilterInput): TitleGroup[] {
  const { items, positionById } = f.prepared;
  const normSearch = normalizeText(f.search);
  const tokens = normSearch ? normSearch.split(" ") : [];
  // Positions of the base list, in list order.
  let base: number[] = [];
  if (f.category === FAVORITES && f.favorites) {
    for (let i = 0; i < items.length; i++) {
      const id = items[i]!.id;
      if (f.favorites.has(id) || f.favorites.has(String(id))) base.push(i);
    }
  } else if (f.category === RECENTS && f.recents) {
    for (const r of f.recents) {
      const pos = positionById.get(Number(r.id));
      if (pos !== undefined) base.push(pos);
    }
  } else if (f.category.startsWith(GENRE_CATEGORY_PREFIX)) {
    if (f.genreSet) for (let i = 0; i < items.length; i++) if (f.genreSet.has(Number(items[i]!.id))) base.push(i);
  } else {
    const cat = f.category;
    const passCache = new Map<string, boolean>();
    for (let i = 0; i < items.length; i++) {
      const name = items[i]!.category || f.uncategorized;
      if (cat && name !== cat) continue;
      let pass = passCache.get(name);
      if (pass === undefined) {
        pass = f.categoryPasses(name);
        passCache.set(name, pass);
      }
      if (pass) base.push(i);
    }
  }
  if (f.personSet) base = base.filter((i) => f.personSet!.has(Number(items[i]!.id)));
  const scores = tokens.length ? new Float64Array(items.length) : null;
  if (scores) {
    const kept: number[] = [];
    for (const i of base) {
      const it = items[i]!;
      const s = matchScore(it.norm || normalizeText(it.name), tokens);
      if (s > 0) {
        scores[i] = s;
        kept.push(i);
      }
    }
    base = kept;
  }

  // Group by number: a slot per group number, groups in the order of their first record.
  const numbers = f.grouping ? f.prepared.groupNumbers(f.index) : null;
  const slot = new Int32Array(numbers ? numbers.keys.length : items.length).fill(-1);
  const order: number[][] = [];
  for (const i of base) {
    const n = numbers ? numbers.groupOf[i]! : i;
    const at = slot[n]!;
    if (at >= 0) order[at]!.push(i);
    else {
      slot[n] = order.length;
      order.push([i]);
    }
  }

  const groups: TitleGroup[] = [];
  for (const positions of order) {
    const firstPos = positions[0]!;
    const first = items[firstPos]!;
    const info = numbers ? numbers.info(numbers.groupOf[firstPos]!, first) : ungroupedInfo(f.index, first);
    const { key, tags, globalEntryIds } = info;
    if (f.languageFilter && tags.length && !tags.includes(f.languageFilter)) continue;
    if (f.hideWatched && f.isWatched(globalEntryIds)) continue;
    const entries = positions.length === 1 ? [first] : positions.map((p) => items[p]!);
    let displayEntry = first;
    if (entries.length > 1) {
      const shown = pickDisplayVariant(
        entries.map((e) => Number(e.id)),
        f.index.tagByEntryId,
        f.preference,
        f.index.qualityRankByEntryId,
      );
      displayEntry = entries.find((e) => Number(e.id) === shown) ?? first;
    }
    let maxScore = 0;
    let maxAdded = 0;
    for (const p of positions) {
      if (scores && scores[p]! > maxScore) maxScore = scores[p]!;
      if (f.prepared.added[p]! > maxAdded) maxAdded = f.prepared.added[p]!;
    }
    groups.push({ key, entries, tags, globalEntryIds, displayEntry, maxScore, maxAdded });
  }

  // Sort keys are read once per group, not per comparison.
  if (f.sort === "added" || f.sort === "rating" || f.sort === "az" || tokens.length) {
    const n = groups.length;
    const order = new Int32Array(n);
    for (let i = 0; i < n; i++) order[i] = i;
    const primary = new Float64Array(n);
    const secondary = new Float64Array(n);
    const rank = f.sort === "rating" || f.sort === "az" ? f.prepared.nameRank() : null;
    for (let i = 0; i < n; i++) {
      const g = groups[i]!;
      const p = f.prepared.positionById.get(Number(g.displayEntry.id)) ?? 0;
      if (f.sort === "added") primary[i] = -g.maxAdded;
      else if (f.sort === "rating") {
        primary[i] = -f.prepared.ratings[p]!;
        secondary[i] = rank![p]!;
      } else if (f.sort === "az") primary[i] = rank![p]!;
      else primary[i] = -g.maxScore;
    }
    order.sort((a, b) => primary[a]! - primary[b]! || secondary[a]! - secondary[b]! || a - b);
    const sorted = new Array<TitleGroup>(n);
    for (let i = 0; i < n; i++) sorted[i] = groups[order[i]!]!;
    return sorted;
  }
  return groups;
}

export interface CatalogPageHooks {
  /** Badge of a series card (watched or progress); films use the watched badge. */
  decorateSeries?(frame: HTMLElement, group: TitleGroup, pid: string): boolean;
  isSeriesWatched?(ids: readonly number[]): boolean;
  seriesMeta?(entry: Item): string;
  onSeriesContextMenu?(group: TitleGroup, entry: Item, anchor: HTMLElement, point: { x: number; y: number }): void;
  onCardBuilt?(card: HTMLElement, group: TitleGroup, pid: string): void;
  /** Runs on a new catalogue before the first filter. */
  beforeFilter?(fromCache: boolean): Promise<void> | void;
  /** Runs on a new catalogue after the first filter. */
  afterCatalog?(): void;
  onHideWatchedEnabled?(): Promise<void> | void;
}

export interface CatalogPage {
  readonly kind: CatalogKind;
  readonly grid: WindowedGrid | null;
  groups(): readonly TitleGroup[];
  catalog(): readonly Item[];
  creds(): Pick<XtreamCreds, "host" | "port" | "user" | "pass">;
  activePlaylistId(): string;
  applyFilter(): void;
  load(): Promise<void>;
  repaintCard(idx: number): void;
}

function fmtNumber(n: number): string {
  try {
    return new Intl.NumberFormat(getLocale()).format(n);
  } catch {
    return String(n);
  }
}

export function startCatalogPage(kind: CatalogKind, hooks: CatalogPageHooks = {}): CatalogPage {
  const cfg = CONFIG[kind];
  const $ = <T extends HTMLElement = HTMLElement>(id: string) => document.getElementById(cfg.prefix + id) as T | null;
  const gridEl = $("grid");
  const statusEl = $("list-status");
  const heroCount = $("hero-count");
  const heroCat = $("hero-cat");
  const searchEl = $<HTMLInputElement>("search");
  const sortEl = $<HTMLSelectElement>("sort");

  const state = {
    pid: "",
    providerName: "",
    creds: { host: "", port: "", user: "", pass: "" } as Pick<XtreamCreds, "host" | "port" | "user" | "pass">,
    catalog: [] as Item[],
    prepared: prepareCatalog([]),
    index: buildLanguageVariantIndex([]),
    groups: [] as TitleGroup[],
    genre: null as { pid: string; sets: Map<string, Set<number>> } | null,
    genreLoading: "",
    filtering: false,
    // No-playlist, requires-Xtream or provider error: a warm-up elsewhere must not put the skeleton back.
    terminal: false,
  };

  try {
    history.scrollRestoration = "manual";
  } catch {
    // not offered
  }

  const picker: CategoryPicker = createCategoryPicker({
    kind,
    idPrefix: cfg.prefix + "category-picker",
    activeCatStorageKey: cfg.storageKey,
    activeCatChangedEvent: cfg.catEvent,
    getActivePlaylistId: () => state.pid,
    getItems: () => state.catalog,
    genres: {
      list: GENRES.map((g) => ({ id: g.id, labelKey: g.labelKey })),
      load: (pid, k) => getGenreIndex(pid, k as CatalogKind),
      enrichmentActive: () => isEnrichmentActive(),
    },
  });

  createSurpriseMe<Item>({
    kind,
    triggerId: cfg.prefix + "surprise",
    getPool: () => state.groups.map((g) => g.displayEntry),
    getPlaylistId: () => state.pid,
  });

  const personFilter = createPersonFilter({
    contentKind: kind,
    rowId: cfg.prefix + "person-filter-row",
    labelId: cfg.prefix + "person-filter-label",
    clearButtonId: cfg.prefix + "person-filter-clear",
    logTag: cfg.tag.slice(1, -1),
    getActivePlaylistId: () => state.pid,
    getCatalogEntries: () => state.catalog,
    applyFilter: () => applyFilter(),
  });
  const suggestions = attachPersonSuggestions({
    searchEl,
    insertBeforeEl: statusEl,
    basePath: kind === "vod" ? "/movies" : "/series",
    getActivePlaylistId: () => state.pid,
  });
  const gridState = createGridStateRestore({
    routeKind: kind === "vod" ? "movies" : "series",
    pageSize: 200,
    getActivePlaylistId: () => state.pid,
    getGridEl: () => gridEl,
    getSearchEl: () => searchEl,
    getFilteredLength: () => state.groups.length,
    getRenderedCount: () => grid?.renderedCount ?? 0,
    appendNextPage: () => grid?.nextBatch(),
    getPersonSignature: () => personSignatureFromSearch(location.search),
  });

  const watchedIds = (ids: readonly number[]): boolean => {
    if (kind === "series") return hooks.isSeriesWatched?.(ids) ?? false;
    return !!state.pid && ids.some((id) => isCompleted(state.pid, "vod", id));
  };

  const grid = gridEl
    ? new WindowedGrid({
        grid: gridEl,
        build: (idx) => buildCard(idx),
        showingText: (shown, total) => translate("movies.showingOf", { shown: fmtNumber(shown), total: fmtNumber(total) }),
        loadMoreText: (remaining) => translate("movies.loadMore", { remaining: fmtNumber(remaining) }),
      })
    : null;

  function displayEntryOf(g: TitleGroup): Item {
    const e = g.displayEntry;
    if (g.tags.length >= 2 && state.index.tagByEntryId.get(Number(e.id))) {
      const { tag, rest } = splitLanguageTag(e.name ?? "");
      if (tag) return { ...e, name: rest } as Item;
    }
    return e;
  }

  function starLabel(entry: Item, fav: boolean): string {
    const name = entry.name || cfg.starFallback;
    return fav ? "Remove " + name + " from favorites" : "Add " + name + " to favorites";
  }

  function metaText(entry: Item): string {
    if (kind === "series") return hooks.seriesMeta?.(entry) ?? [entry.year, entry.category].filter(Boolean).join(" • ");
    const v = entry as VodItem;
    return [v.year, v.duration, v.category].filter((s) => !!s).join(" • ");
  }

  function decorate(frame: HTMLElement, g: TitleGroup): void {
    frame.querySelector("." + WATCHED_BADGE_CLASS)?.remove();
    frame.querySelector(".entry-progress-badge")?.remove();
    let badge = false;
    if (kind === "series") badge = hooks.decorateSeries?.(frame, g, state.pid) ?? false;
    else if (watchedIds(g.globalEntryIds)) {
      frame.append(createWatchedBadge());
      badge = true;
    }
    if (!frame.querySelector(".entry-language-chips")) {
      const chips = createLanguageChips(g.tags, g.globalEntryIds.length, getLocale(), state.index.tagByEntryId.get(Number(g.displayEntry.id)) ?? null);
      if (chips) frame.append(chips);
    }
    placeLanguageChips(frame, badge);
  }

  function buildCard(idx: number): HTMLElement {
    const g = state.groups[idx]!;
    const entry = displayEntryOf(g);
    const card = createEntryCard<Item>({
      entry,
      idx,
      kind,
      activePlaylistId: state.pid,
      detailHref: (e) => `${cfg.detailPath}?id=${encodeURIComponent(String(e.id))}`,
      fallbackTitle: (e) => translate(cfg.fallbackKey, { id: e.id }),
      metaText,
      decoratePoster: (frame) => decorate(frame, g),
      starLabel,
      favoriteState: () => isFavoriteAnyEntry(state.pid, kind, g),
      onToggleFavorite: (e, now) => toggleFavoriteAcrossEntries(state.pid, kind, g, e, now),
      watchlistState: () => isOnWatchlistAnyEntry(state.pid, kind, g),
      onContextMenu: (e, anchor, point) => openMenu(g, e, anchor, point),
    });
    hooks.onCardBuilt?.(card, g, state.pid);
    return card;
  }

  function cachedExtension(id: Id): string | null {
    const info = getCached<Record<string, unknown>>(state.pid, "vod_info_" + id)?.data;
    if (!info || typeof info !== "object") return null;
    const pickExt = (o: unknown) => (o && typeof o === "object" ? (o as Record<string, unknown>).container_extension : undefined);
    const ext = pickExt(info.movie_data) ?? pickExt(info.info);
    return typeof ext === "string" && ext ? ext : null;
  }

  function openMenu(g: TitleGroup, entry: Item, anchor: HTMLElement, point: { x: number; y: number }): void {
    if (kind === "series") {
      hooks.onSeriesContextMenu?.(g, entry, anchor, point);
      return;
    }
    const pid = state.pid;
    const id = entry.id;
    const creds = state.creds;
    const complete = !!(creds.host && creds.user && creds.pass);
    const ext = cachedExtension(id);
    void Promise.all([import("../shell/poster-menu"), complete && isDesktopHost ? import("../cast/tv-cast-play") : null]).then(([m, cast]) => {
      const rec = getProgress(pid, "vod", id);
      const resume = rec && !rec.completed ? { resumeSeconds: rec.position > 30 ? rec.position : 0, durationSeconds: rec.duration > 0 ? rec.duration : undefined } : {};
      const onPlayOnTv = cast
        ? cast.castXtreamVodToTv({ creds, playlistId: pid, vodId: id, containerExt: ext, title: entry.name || null, logo: entry.logo ?? null, ...resume })
        : undefined;
      m.openPosterMenu({
        onPlayOnTv,
        kind: "vod",
        entry,
        activePlaylistId: pid,
        anchor,
        point,
        onOpen: () => location.assign(`${cfg.detailPath}?id=${encodeURIComponent(String(id))}`),
        onDownload: () => location.assign(`${cfg.detailPath}?id=${encodeURIComponent(String(id))}&download=1`),
        buildStreamUrl: () => (complete ? buildMovieStreamUrl(creds, id, ext ?? "mp4") : null),
        favoriteActive: () => isFavoriteAnyEntry(pid, "vod", g),
        onToggleFavorite: (was) => toggleFavoriteAcrossEntries(pid, "vod", g, entry, was),
        watchlistActive: () => isOnWatchlistAnyEntry(pid, "vod", g),
        onToggleWatchlist: (was) => toggleWatchlistAcrossEntries(pid, "vod", g, entry, was),
        watchedActive: () => watchedIds(g.globalEntryIds),
        onToggleWatched: (was) => {
          for (const vid of g.globalEntryIds) {
            const done = isCompleted(pid, "vod", vid);
            if (!was && !done) {
              const own = g.entries.find((e) => Number(e.id) === vid) ?? entry;
              markCompleted(pid, "vod", vid, { name: own.name ?? "", logo: own.logo ?? null });
            } else if (was && done) clearProgress(pid, "vod", vid);
          }
        },
      });
    });
  }

  function setStatus(text: string): void {
    if (statusEl) statusEl.textContent = text;
  }

  function showSkeleton(): void {
    grid?.clear();
    renderGridSkeleton(gridEl, gridPageSize());
  }

  function hasSkeleton(): boolean {
    return !!gridEl?.querySelector("[data-skeleton]");
  }

  function showNoPlaylist(): void {
    state.terminal = true;
    if (statusEl) {
      statusEl.replaceChildren(translate("list.noPlaylistAddOne") + " ");
      const a = document.createElement("a");
      a.href = "/login";
      a.className = "text-accent underline-offset-2 hover:underline";
      a.textContent = translate("list.addOne");
      statusEl.append(a, ".");
    }
    state.groups = [];
    render();
  }

  function render(): void {
    if (!gridEl || !grid) return;
    const draw = () => {
      if (!state.groups.length) {
        grid.clear();
        const msg = document.createElement("div");
        msg.className = "catalog-empty";
        msg.dataset.gridEmpty = "true";
        msg.textContent = translate(picker.getActiveCat() ? cfg.noResultsCategoryKey : cfg.emptyKey);
        gridEl.replaceChildren(msg);
        return;
      }
      grid.reset(state.groups.length);
      gridState.consumePending();
    };
    const doc = document as Document & { startViewTransition?: unknown };
    if (hasSkeleton() && state.groups.length && typeof doc.startViewTransition === "function" && motionAllowed()) void runViewTransition(draw);
    else draw();
  }

  function heroCategory(cat: string): string {
    if (cat === FAVORITES) return translate("list.heroFavorites");
    if (cat === RECENTS) return translate("list.heroRecents");
    if (cat.startsWith(GENRE_CATEGORY_PREFIX)) return genreLabelForCategory(cat) ?? cat;
    return cat || translate("list.allCategories");
  }

  function loadGenres(pid: string): void {
    if (!pid || state.genreLoading === pid) return;
    state.genreLoading = pid;
    getGenreIndex(pid, kind)
      .then(
        (index) => {
          if (state.pid !== pid) return;
          state.genre = { pid, sets: index.sets };
          // Only a genre category's result depends on the sets.
          if (picker.getActiveCat().startsWith(GENRE_CATEGORY_PREFIX)) applyFilter();
        },
        () => {},
      )
      .finally(() => {
        if (state.genreLoading === pid) state.genreLoading = "";
      });
  }

  function applyFilter(): void {
    if (!statusEl) return;
    if (personFilter.guardUnresolved()) return;
    const pid = state.pid;
    const cat = picker.getActiveCat();
    let genreSet: Set<number> | null = null;
    if (cat.startsWith(GENRE_CATEGORY_PREFIX)) {
      if (state.genre && state.genre.pid === pid) genreSet = state.genre.sets.get(cat.slice(GENRE_CATEGORY_PREFIX.length)) ?? new Set();
      else loadGenres(pid);
    }
    const appGrouping = getLanguageGroupingEnabled();
    const grouping = appGrouping && (!pid || getGroupLanguages(pid, kind));
    const languageFilter = appGrouping && pid ? getLanguageFilter(pid, kind) : "";
    const preference = contentLanguagePreference(getContentLanguage(), getLocale());
    if (languageFilter) {
      const i = preference.indexOf(languageFilter);
      if (i >= 0) preference.splice(i, 1);
      preference.unshift(languageFilter);
    }
    state.groups = filterCatalog({
      prepared: state.prepared,
      index: state.index,
      category: cat,
      categoryPasses: (name) => picker.categoryPassesFilter(name),
      uncategorized: translate("list.uncategorized"),
      favorites: pid ? getFavorites(pid, kind) : null,
      recents: pid ? getRecents(pid, kind) : null,
      genreSet,
      personSet: personFilter.isActive() ? personFilter.getTitleIds() : null,
      search: searchEl?.value ?? "",
      grouping,
      languageFilter,
      hideWatched: !!pid && getHideWatched(pid, kind),
      isWatched: watchedIds,
      preference,
      sort: pid ? getViewSort(pid, kind) : "default",
    });
    const total = grouping ? state.index.groupsByKey.size + countUngrouped() : state.catalog.length;
    setStatus(translate(cfg.ofKey, { shown: fmtNumber(state.groups.length), total: fmtNumber(total) }));
    if (heroCount) heroCount.textContent = fmtNumber(state.groups.length);
    if (heroCat) heroCat.textContent = heroCategory(cat);
    render();
  }

  let ungroupedCount = -1;
  function countUngrouped(): number {
    if (ungroupedCount >= 0) return ungroupedCount;
    let n = 0;
    for (const it of state.catalog) if (!state.index.keyByEntryId.has(Number(it.id))) n++;
    ungroupedCount = n;
    return n;
  }

  function rebuildLanguageOptions(): void {
    const select = controls.langFilterEl;
    if (!select) return;
    const counts = new Map<string, number>();
    if (getLanguageGroupingEnabled()) {
      for (const it of state.catalog) {
        const t = state.index.tagByEntryId.get(Number(it.id));
        if (t) counts.set(t, (counts.get(t) ?? 0) + 1);
      }
    }
    const tags = [...counts.entries()].sort((a, b) => b[1] - a[1]).map(([t]) => t);
    const current = getLanguageGroupingEnabled() && state.pid ? getLanguageFilter(state.pid, kind) : "";
    if (current && !tags.includes(current)) tags.push(current);
    const all = document.createElement("option");
    all.value = "";
    all.textContent = translate("list.langFilter.all");
    const options = [all];
    for (const t of tags) {
      const o = document.createElement("option");
      o.value = t;
      const label = contentLanguageLabel(t, getLocale());
      o.textContent = label === t ? t : `${label} (${t})`;
      options.push(o);
    }
    select.replaceChildren(...options);
    select.value = current;
    select.dispatchEvent(new CustomEvent(SORT_MENU_REFRESH_EVENT, { bubbles: true }));
  }

  async function applyCatalog(data: Item[], fromCache: boolean, age: number): Promise<void> {
    state.catalog = Array.isArray(data) ? data : [];
    state.prepared = prepareCatalog(state.catalog);
    state.index = buildLanguageVariantIndex(state.catalog);
    ungroupedCount = -1;
    let status = translate(cfg.totalKey, { count: fmtNumber(state.catalog.length) });
    if (fromCache) status += " · " + formatAgoMs(age);
    setStatus(status);
    picker.rerender();
    rebuildLanguageOptions();
    state.genre = null;
    loadGenres(state.pid);
    await hooks.beforeFilter?.(fromCache);
    applyFilter();
    hooks.afterCatalog?.();
  }

  async function fetchCatalog(pid: string): Promise<Item[]> {
    const names = await fetchCategoryNameMap(cfg.categoriesAction, pid);
    const res = await xtreamApiFetch(cfg.listAction, {}, { entryId: pid });
    const body = await res.text();
    if (!res.ok) {
      logger.error("Upstream error body:", body);
      throw new Error("API " + res.status + ": " + body);
    }
    const doc = JSON.parse(body) as unknown;
    const o = doc && typeof doc === "object" ? (doc as Record<string, unknown>) : {};
    const list = Array.isArray(doc) ? doc : Array.isArray(o[cfg.listMember]) ? o[cfg.listMember] : Array.isArray(o.results) ? o.results : [];
    return kind === "vod" ? normalizeVodStreams(list, names) : normalizeSeriesList(list, names);
  }

  async function load(): Promise<void> {
    const entry = await getActiveEntry();
    if (!entry) {
      state.pid = "";
      state.providerName = "";
      showNoPlaylist();
      return;
    }
    const pid = entry._id;
    state.pid = pid;
    state.terminal = false;
    state.providerName = entry.title ?? "";
    gridState.attemptRestore();
    await ensureLoaded();
    if (sortEl) {
      sortEl.value = getViewSort(pid, kind);
      sortEl.dispatchEvent(new CustomEvent(SORT_MENU_REFRESH_EVENT, { bubbles: true }));
    }
    controls.syncHideWatchedControl();
    controls.syncGroupLangsControl();
    controls.syncLangFilterControl();
    await hydrate(pid, kind);
    const cached = getCached<Item[]>(pid, kind);
    const fetcher = () => fetchCatalog(pid);
    if (cached && Array.isArray(cached.data)) {
      await applyCatalog(cached.data, true, cached.age);
      const stale = kind === "vod" ? vodCacheNeedsBackfill(cached.data) : vodCacheNeedsBackfill(cached.data) || seriesCacheNeedsBackfill(cached.data);
      if (stale) scheduleCacheBackfill(pid, kind, DAY_MS, fetcher);
    } else {
      setStatus(translate("common.loading"));
      if (!hasSkeleton()) showSkeleton();
    }
    const creds = await loadCreds();
    state.creds = { host: creds.host, port: creds.port, user: creds.user, pass: creds.pass };
    // A playlist is selected here, so a list without Xtream credentials (an M3U address, a local
    // file, a custom list) is told that the grid needs Xtream, not that no playlist is selected.
    if (!creds.host || !creds.user || !creds.pass) {
      state.terminal = true;
      setStatus(translate(cfg.requiresXtreamKey));
      if (!cached) {
        state.groups = [];
        render();
      }
      return;
    }
    if (cached) return;
    try {
      const result = await cachedFetch<Item[]>(pid, kind, DAY_MS, fetcher);
      if (state.pid !== pid) return;
      await applyCatalog(result.data, result.fromCache, result.age);
    } catch (err) {
      logger.error(`${cfg.tag} ${cfg.loadName} threw:`, err);
      if (state.pid !== pid) return;
      state.terminal = true;
      state.groups = [];
      render();
      renderProviderError(statusEl, { providerName: state.providerName, kind: cfg.providerKind, onRetry: () => void load() });
    }
  }

  const controls: ListControls = bindListControls({
    contentKind: kind,
    hideWatchedButtonId: cfg.prefix + "hide-watched",
    groupLangsButtonId: cfg.prefix + "group-langs",
    langFilterSelectId: cfg.prefix + "lang",
    getActivePlaylistId: () => state.pid,
    applyFilter,
    onHideWatchedEnabled: hooks.onHideWatchedEnabled,
  });

  sortEl?.addEventListener("change", () => {
    if (state.pid) setViewSort(state.pid, kind, sortEl.value);
    applyFilter();
  });

  let searchTimer: ReturnType<typeof setTimeout> | null = null;
  searchEl?.addEventListener("input", () => {
    if (searchTimer) clearTimeout(searchTimer);
    searchTimer = setTimeout(() => {
      searchTimer = null;
      applyFilter();
    }, SEARCH_DEBOUNCE_MS);
  });

  // Live updates.
  const mine = (d: { playlistId?: string; kind?: string } | undefined) =>
    !d || ((d.playlistId === undefined || d.playlistId === state.pid) && (d.kind === undefined || d.kind === kind));
  const detailOf = (e: Event) => (e as CustomEvent).detail as Record<string, unknown> | undefined;
  const groupIndexOf = (id: unknown): number => state.groups.findIndex((g) => g.globalEntryIds.some((x) => String(x) === String(id)));

  function repaintCard(idx: number): void {
    const card = grid?.cardAt(idx);
    const g = state.groups[idx];
    if (!card || !g) return;
    const star = card.querySelector<HTMLElement>(".star-btn");
    const fav = isFavoriteAnyEntry(state.pid, kind, g);
    if (star) paintStar(star, fav, starLabel(displayEntryOf(g), fav));
    const watch = card.querySelector<HTMLElement>("[data-role=watch-badge]");
    if (watch) watch.hidden = !isOnWatchlistAnyEntry(state.pid, kind, g);
    const frame = card.querySelector<HTMLElement>("[data-poster-wrap]");
    if (frame) decorate(frame, g);
  }

  document.addEventListener(ACTIVE_CHANGED_EVENT, () => {
    personFilter.clear();
    suggestions.clear();
    gridState.reset();
    void load();
  });
  document.addEventListener(CACHE_REVALIDATED_EVENT, (e) => {
    const d = detailOf(e);
    if (d && d.entryId === state.pid && d.kind === kind) void load();
  });
  document.addEventListener("xt:catalog-warming-start", () => {
    if (!state.terminal && !gridEl?.querySelector(".movie-card")) showSkeleton();
  });
  document.addEventListener("xt:favorites-changed", (e) => {
    const d = detailOf(e) as { playlistId?: string; kind?: string; id?: unknown } | undefined;
    if (!mine(d)) return;
    if (picker.getActiveCat() === FAVORITES) applyFilter();
    else repaintCard(groupIndexOf(d?.id));
    picker.refreshPseudoRows();
  });
  document.addEventListener("xt:watchlist-changed", (e) => {
    const d = detailOf(e) as { playlistId?: string; kind?: string; id?: unknown } | undefined;
    if (!mine(d)) return;
    repaintCard(groupIndexOf(d?.id));
  });
  document.addEventListener("xt:recents-changed", (e) => {
    if (!mine(detailOf(e) as { playlistId?: string; kind?: string })) return;
    if (picker.getActiveCat() === RECENTS) applyFilter();
    picker.refreshPseudoRows();
  });
  if (kind === "vod") {
    document.addEventListener("xt:progress-changed", (e) => {
      const d = detailOf(e) as { playlistId?: string; kind?: string; id?: unknown } | undefined;
      if (!mine(d)) return;
      if (state.pid && getHideWatched(state.pid, kind)) applyFilter();
      else repaintCard(groupIndexOf(d?.id));
    });
  }
  for (const name of ["xt:hidden-categories-changed", "xt:allowed-categories-changed", "xt:category-mode-changed"]) {
    document.addEventListener(name, (e) => {
      if (mine(detailOf(e) as { playlistId?: string; kind?: string })) applyFilter();
    });
  }
  document.addEventListener(cfg.catEvent, (e) => {
    const cat = String((e as CustomEvent).detail ?? "");
    if (cat.startsWith(GENRE_CATEGORY_PREFIX) && state.pid) {
      sweepGenreBoost(state.pid, kind, cat.slice(GENRE_CATEGORY_PREFIX.length)).catch(() => {});
    }
    applyFilter();
  });
  document.addEventListener(GENRE_INDEX_CHANGED_EVENT, (e) => {
    const d = detailOf(e) as { playlistId?: string; kind?: string } | undefined;
    if (d?.playlistId === state.pid && d?.kind === kind) {
      state.genre = null;
      loadGenres(state.pid);
    }
  });

  if (gridEl && !gridEl.children.length) renderGridSkeleton(gridEl, gridPageSize());
  if (statusEl && /no playlist selected/i.test(statusEl.textContent ?? "")) setStatus(translate("common.loading"));

  void (async () => {
    await initI18n();
    personFilter.render();
    await load();
  })().catch((err) => logger.error(`${cfg.tag} start failed:`, err));

  return {
    kind,
    grid,
    groups: () => state.groups,
    catalog: () => state.catalog,
    creds: () => state.creds,
    activePlaylistId: () => state.pid,
    applyFilter,
    load,
    repaintCard,
  };
}
