// The catalogue page's filter: reads the category, search, person, genre and
// language settings, runs the catalogue filter and shows the count and result.
import { contentLanguageLabel, contentLanguagePreference } from "../../platform/content-language";
import { getContentLanguage, getLanguageGroupingEnabled } from "../../platform/app-settings";
import { GENRE_CATEGORY_PREFIX, getGenreIndex } from "../../data/genre-index";
import { getLocale, translate } from "../../platform/i18n";
import { getFavorites, getHideWatched, getGroupLanguages, getLanguageFilter, getRecents, getViewSort } from "../../data/preferences";
import { SORT_MENU_REFRESH_EVENT } from "../../kit/sort-menu";
import { filterCatalog, type FilterInput } from "./prepared-catalog";
import { fmtNumber } from "./config";
import { watchedIds } from "./cards";
import { heroCategory, render, setStatus } from "./view";
import type { CatalogPageState } from "./state";

export function loadGenres(state: CatalogPageState, pid: string): void {
  if (!pid || state.genreLoading === pid) return;
  state.genreLoading = pid;
  getGenreIndex(pid, state.kind)
    .then(
      (index) => {
        if (state.pid !== pid) return;
        state.genre = { pid, sets: index.sets };
        // Only a genre category's result depends on the sets.
        if (state.picker.getActiveCat().startsWith(GENRE_CATEGORY_PREFIX)) applyFilter(state);
      },
      () => {},
    )
    .finally(() => {
      if (state.genreLoading === pid) state.genreLoading = "";
    });
}

/** The filter's inputs as the page's controls and preferences give them now (the catalogue's own parts aside). */
export function currentFilterInput(state: CatalogPageState, genreSet: Set<number> | null): FilterInput {
  const { kind, picker, personFilter } = state;
  const pid = state.pid;
  const appGrouping = getLanguageGroupingEnabled();
  const grouping = appGrouping && (!pid || getGroupLanguages(pid, kind));
  const languageFilter = appGrouping && pid ? getLanguageFilter(pid, kind) : "";
  const preference = contentLanguagePreference(getContentLanguage(), getLocale());
  if (languageFilter) {
    const i = preference.indexOf(languageFilter);
    if (i >= 0) preference.splice(i, 1);
    preference.unshift(languageFilter);
  }
  return {
    prepared: state.prepared,
    index: state.index,
    category: picker.getActiveCat(),
    categoryPasses: (name) => picker.categoryPassesFilter(name),
    uncategorized: translate("list.uncategorized"),
    favorites: pid ? getFavorites(pid, kind) : null,
    recents: pid ? getRecents(pid, kind) : null,
    genreSet,
    personSet: personFilter.isActive() ? personFilter.getTitleIds() : null,
    search: state.searchEl?.value ?? "",
    grouping,
    languageFilter,
    hideWatched: !!pid && getHideWatched(pid, kind),
    isWatched: (ids) => watchedIds(state, ids),
    preference,
    sort: pid ? getViewSort(pid, kind) : "default",
  };
}

/** The status line, the hero count and the hero category of a result. */
export function showCounts(state: CatalogPageState, shown: number, total: number, cat: string): void {
  setStatus(state, translate(state.cfg.ofKey, { shown: fmtNumber(shown), total: fmtNumber(total) }));
  if (state.heroCount) state.heroCount.textContent = fmtNumber(shown);
  if (state.heroCat) state.heroCat.textContent = heroCategory(cat);
}

export function applyFilter(state: CatalogPageState): void {
  const { picker, personFilter } = state;
  if (!state.statusEl) return;
  // The first screen of a stored result is showing: the catalogue's own filter follows once it is read.
  if (state.awaitingCatalog) return;
  if (personFilter.guardUnresolved()) return;
  const pid = state.pid;
  const cat = picker.getActiveCat();
  let genreSet: Set<number> | null = null;
  if (cat.startsWith(GENRE_CATEGORY_PREFIX)) {
    if (state.genre && state.genre.pid === pid) genreSet = state.genre.sets.get(cat.slice(GENRE_CATEGORY_PREFIX.length)) ?? new Set();
    else loadGenres(state, pid);
  }
  const input = currentFilterInput(state, genreSet);
  state.groups = filterCatalog(input);
  state.lastInput = input;
  const total = input.grouping ? state.index.groupCount + countUngrouped(state) : state.catalog.length;
  state.lastTotal = total;
  showCounts(state, state.groups.length, total, cat);
  render(state);
}

function countUngrouped(state: CatalogPageState): number {
  if (state.ungroupedCount >= 0) return state.ungroupedCount;
  let n = 0;
  for (const it of state.catalog) if (!state.index.has(Number(it.id))) n++;
  state.ungroupedCount = n;
  return n;
}

export function rebuildLanguageOptions(state: CatalogPageState): void {
  const select = state.controls.langFilterEl;
  if (!select) return;
  const counts = new Map<string, number>();
  if (getLanguageGroupingEnabled()) {
    for (const it of state.catalog) {
      const t = state.index.tagOf(Number(it.id));
      if (t) counts.set(t, (counts.get(t) ?? 0) + 1);
    }
  }
  const tags = [...counts.entries()].sort((a, b) => b[1] - a[1]).map(([t]) => t);
  const current = getLanguageGroupingEnabled() && state.pid ? getLanguageFilter(state.pid, state.kind) : "";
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
