// The controls built once around a catalogue page's state: category picker,
// Surprise me, person filter and suggestions, grid restore, the grid, list toggles.
import { createCategoryPicker, type CategoryPicker } from "../../shell/category-picker";
import { GENRES, getGenreIndex } from "../../data/genre-index";
import { isEnrichmentActive } from "../../platform/app-settings";
import { translate } from "../../platform/i18n";
import { createSurpriseMe } from "../surprise-me";
import { attachPersonSuggestions, createGridStateRestore, createPersonFilter, personSignatureFromSearch } from "../grid-state";
import { bindListControls, WindowedGrid, type ListControls } from "../grid-view";
import { fmtNumber, type CatalogKind, type Item } from "./config";
import { buildCard } from "./cards";
import { applyFilter } from "./filter";
import type { CatalogPageBase, CatalogPageState } from "./state";

/** Builds the controls in mount order and completes the base into the page state (the same object). */
export function createPageWidgets(base: CatalogPageBase): CatalogPageState {
  const { kind, cfg, hooks, gridEl, statusEl, searchEl } = base;
  const picker: CategoryPicker = createCategoryPicker({
    kind,
    idPrefix: cfg.prefix + "category-picker",
    activeCatStorageKey: cfg.storageKey,
    activeCatChangedEvent: cfg.catEvent,
    getActivePlaylistId: () => base.pid,
    getItems: () => base.catalog,
    genres: {
      list: GENRES.map((g) => ({ id: g.id, labelKey: g.labelKey })),
      load: (pid, k) => getGenreIndex(pid, k as CatalogKind),
      enrichmentActive: () => isEnrichmentActive(),
    },
  });

  createSurpriseMe<Item>({
    kind,
    triggerId: cfg.prefix + "surprise",
    getPool: () => base.groups.map((g) => g.displayEntry),
    getPlaylistId: () => base.pid,
  });

  const personFilter = createPersonFilter({
    contentKind: kind,
    rowId: cfg.prefix + "person-filter-row",
    labelId: cfg.prefix + "person-filter-label",
    clearButtonId: cfg.prefix + "person-filter-clear",
    logTag: cfg.tag.slice(1, -1),
    getActivePlaylistId: () => base.pid,
    getCatalogEntries: () => base.catalog,
    applyFilter: () => applyFilter(state),
  });
  const suggestions = attachPersonSuggestions({
    searchEl,
    insertBeforeEl: statusEl,
    basePath: kind === "vod" ? "/movies" : "/series",
    getActivePlaylistId: () => base.pid,
  });
  const gridState = createGridStateRestore({
    routeKind: kind === "vod" ? "movies" : "series",
    pageSize: 200,
    getActivePlaylistId: () => base.pid,
    getGridEl: () => gridEl,
    getSearchEl: () => searchEl,
    getFilteredLength: () => base.groups.length,
    getRenderedCount: () => grid?.renderedCount ?? 0,
    appendNextPage: () => grid?.nextBatch(),
    getPersonSignature: () => personSignatureFromSearch(location.search),
  });

  const grid = gridEl
    ? new WindowedGrid({
        grid: gridEl,
        build: (idx) => buildCard(base, idx),
        showingText: (shown, total) => translate("movies.showingOf", { shown: fmtNumber(shown), total: fmtNumber(total) }),
        loadMoreText: (remaining) => translate("movies.loadMore", { remaining: fmtNumber(remaining) }),
      })
    : null;

  const controls: ListControls = bindListControls({
    contentKind: kind,
    hideWatchedButtonId: cfg.prefix + "hide-watched",
    groupLangsButtonId: cfg.prefix + "group-langs",
    langFilterSelectId: cfg.prefix + "lang",
    getActivePlaylistId: () => base.pid,
    applyFilter: () => applyFilter(state),
    onHideWatchedEnabled: hooks.onHideWatchedEnabled,
  });

  const state: CatalogPageState = Object.assign(base, { picker, personFilter, suggestions, gridState, grid, controls });
  return state;
}
