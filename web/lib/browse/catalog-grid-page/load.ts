// The catalogue page's loading: the active playlist, the cached or fetched
// catalogue, the credentials check and the provider error with its retry.
import { cachedFetch, getCached, hydrate, readDerived, readDerivedOfStored, writeDerived } from "../../data/cache";
import { getActiveEntry, loadCreds } from "../../data/creds";
import { formatAgoMs } from "../../platform/format";
import { translate } from "../../platform/i18n";
import { getLanguageVariantIndex, type StoredLanguageIndex } from "../../platform/language-groups";
import { logger } from "../../platform/log";
import { ensureLoaded, getViewSort } from "../../data/preferences";
import { renderProviderError } from "../../provider/provider-error";
import { SORT_MENU_REFRESH_EVENT } from "../../kit/sort-menu";
import { vodCacheNeedsBackfill, seriesCacheNeedsBackfill, scheduleCacheBackfill } from "../../data/tmdb-backfill";
import { normalizeSeriesList, normalizeVodStreams } from "../../data/tmdb-backfill";
import { xtreamApiFetch } from "../../data/xtream-api";
import { fetchCategoryNameMap } from "../grid-view";
import { prepareCatalog } from "./prepared-catalog";
import { DAY_MS, fmtNumber, type Item } from "./config";
import { applyFilter, currentFilterInput, loadGenres, rebuildLanguageOptions, showCounts } from "./filter";
import { FIRST_SCREEN, firstScreenIndex, firstScreenOf, restoreFirstScreen, type StoredFirstScreen } from "./first-screen";
import { afterFirstPaint, hasSkeleton, markOnce, render, setStatus, showNoPlaylist, showSkeleton } from "./view";
import type { CatalogPageState } from "./state";

/** The stored form of the catalogue's language index, kept beside the cached catalogue. */
const LANGUAGE_INDEX = "language-index";

type StoredIndex = { fetchedAt: number; data: StoredLanguageIndex } | null;

/**
 * Shows a catalogue: what the first cards need runs first (the preparation,
 * the language index, from its stored form when one was kept for this
 * catalogue, the filter); the language menu, the genre sets and storing the
 * index's form for the next visit wait until the cards are painted.
 */
async function applyCatalog(state: CatalogPageState, data: Item[], fromCache: boolean, age: number, fetchedAt: number | null, stored: StoredIndex): Promise<void> {
  state.awaitingCatalog = false;
  state.catalog = Array.isArray(data) ? data : [];
  markOnce("grid:catalog");
  state.prepared = prepareCatalog(state.catalog);
  markOnce("grid:prepared");
  const kept = fetchedAt !== null && stored?.fetchedAt === fetchedAt ? stored.data : null;
  state.index = getLanguageVariantIndex(state.catalog, kept);
  markOnce("grid:index");
  state.ungroupedCount = -1;
  let status = translate(state.cfg.totalKey, { count: fmtNumber(state.catalog.length) });
  if (fromCache) status += " · " + formatAgoMs(age);
  setStatus(state, status);
  state.picker.rerender();
  state.genre = null;
  await state.hooks.beforeFilter?.(fromCache);
  markOnce("grid:filter");
  applyFilter(state);
  markOnce("grid:filtered");
  state.hooks.afterCatalog?.();
  const { pid, kind, catalog, index } = state;
  afterFirstPaint(() => {
    if (state.catalog !== catalog) return;
    rebuildLanguageOptions(state);
    loadGenres(state, pid);
    if (fetchedAt !== null && !Object.keys(state.hooks).length && state.lastInput?.prepared === state.prepared) {
      const first = firstScreenOf(state.lastInput, state.groups, state.lastTotal);
      if (first) void writeDerived(pid, kind, FIRST_SCREEN, fetchedAt, first);
    }
    // The search's joined texts, in a later idle time: the first keystroke then only scans.
    const { prepared } = state;
    afterFirstPaint(() => {
      if (state.prepared === prepared) prepared.searchText();
    });
    if (fetchedAt === null || state.index !== index || index.reusedStoredForm()) return;
    const form = index.storedForm();
    if (form) void writeDerived(pid, kind, LANGUAGE_INDEX, fetchedAt, form);
  });
}

async function fetchCatalog(state: CatalogPageState, pid: string): Promise<Item[]> {
  const { cfg } = state;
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
  return state.kind === "vod" ? normalizeVodStreams(list, names) : normalizeSeriesList(list, names);
}

async function showStoredFirstScreen(state: CatalogPageState, pid: string, credsRead: ReturnType<typeof loadCreds>): Promise<void> {
  // Pages with hooks decorate cards from data their own catalogue step loads first.
  if (Object.keys(state.hooks).length) return;
  try {
    const first = await readDerivedOfStored<StoredFirstScreen>(pid, state.kind, FIRST_SCREEN);
    markOnce("grid:first-read");
    if (!first || state.pid !== pid || state.catalog.length || state.personFilter.guardUnresolved()) return;
    const shown = restoreFirstScreen(first.data, currentFilterInput(state, null));
    if (!shown) return;
    // Cards of a list without Xtream credentials are not shown (the page says it needs them).
    const creds = await credsRead;
    if (!creds.host || !creds.user || !creds.pass || state.pid !== pid || state.catalog.length) return;
    state.creds = { host: creds.host, port: creds.port, user: creds.user, pass: creds.pass };
    markOnce("grid:first-screen");
    state.awaitingCatalog = true;
    state.index = firstScreenIndex(shown.groups);
    state.groups = shown.groups;
    showCounts(state, shown.shown, shown.total, state.picker.getActiveCat());
    render(state);
  } catch (err) {
    logger.warn(`${state.cfg.tag} stored first screen not shown:`, err);
  }
}

export async function load(state: CatalogPageState): Promise<void> {
  const { kind, cfg, sortEl, controls, gridState } = state;
  const entry = await getActiveEntry();
  if (!entry) {
    state.pid = "";
    state.providerName = "";
    showNoPlaylist(state);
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
  markOnce("grid:read-start");
  // The stored first screen, when it was made from the stored catalogue, is read and
  // shown before the catalogue is asked for (the database answers in order, and the
  // catalogue takes long); the stored index is read beside the catalogue.
  // The credentials are asked for first as well: the cards' menus read them.
  const credsRead = loadCreds();
  if (!getCached(pid, kind)) await showStoredFirstScreen(state, pid, credsRead);
  const stored = readDerived<StoredLanguageIndex>(pid, kind, LANGUAGE_INDEX).catch(() => null);
  await hydrate(pid, kind);
  state.awaitingCatalog = false;
  markOnce("grid:read");
  const cached = getCached<Item[]>(pid, kind);
  const fetcher = () => fetchCatalog(state, pid);
  if (cached && Array.isArray(cached.data)) {
    await applyCatalog(state, cached.data, true, cached.age, cached.fetchedAt, await stored);
    const stale = kind === "vod" ? vodCacheNeedsBackfill(cached.data) : vodCacheNeedsBackfill(cached.data) || seriesCacheNeedsBackfill(cached.data);
    if (stale) scheduleCacheBackfill(pid, kind, DAY_MS, fetcher);
  } else {
    setStatus(state, translate("common.loading"));
    if (!hasSkeleton(state)) showSkeleton(state);
  }
  const creds = await credsRead;
  state.creds = { host: creds.host, port: creds.port, user: creds.user, pass: creds.pass };
  // A playlist is selected here, so a list without Xtream credentials (an M3U address, a local
  // file, a custom list) is told that the grid needs Xtream, not that no playlist is selected.
  if (!creds.host || !creds.user || !creds.pass) {
    state.terminal = true;
    setStatus(state, translate(cfg.requiresXtreamKey));
    if (!cached) {
      state.groups = [];
      render(state);
    }
    return;
  }
  if (cached) return;
  try {
    const result = await cachedFetch<Item[]>(pid, kind, DAY_MS, fetcher);
    if (state.pid !== pid) return;
    const record = getCached<Item[]>(pid, kind);
    await applyCatalog(state, result.data, result.fromCache, result.age, record?.data === result.data ? record.fetchedAt : null, await stored);
  } catch (err) {
    logger.error(`${cfg.tag} ${cfg.loadName} threw:`, err);
    if (state.pid !== pid) return;
    state.terminal = true;
    state.groups = [];
    render(state);
    renderProviderError(state.statusEl, { providerName: state.providerName, kind: cfg.providerKind, onRetry: () => void load(state) });
  }
}
