// The catalogue page's inputs and live updates: sort and search, then the
// document events (playlist, cache, warm-up, favourites, recents, categories, genres).
import { CACHE_REVALIDATED_EVENT } from "../../data/cache";
import { ACTIVE_CHANGED_EVENT } from "../../data/creds";
import { GENRE_CATEGORY_PREFIX, GENRE_INDEX_CHANGED_EVENT, sweepGenreBoost } from "../../data/genre-index";
import { getHideWatched, setViewSort } from "../../data/preferences";
import { FAVORITES, RECENTS, SEARCH_DEBOUNCE_MS } from "./config";
import { repaintCard } from "./cards";
import { applyFilter, loadGenres } from "./filter";
import { load } from "./load";
import { showSkeleton } from "./view";
import type { CatalogPageState } from "./state";

export function installInputs(state: CatalogPageState): void {
  const { kind, sortEl, searchEl } = state;
  sortEl?.addEventListener("change", () => {
    if (state.pid) setViewSort(state.pid, kind, sortEl.value);
    applyFilter(state);
  });

  let searchTimer: ReturnType<typeof setTimeout> | null = null;
  searchEl?.addEventListener("input", () => {
    if (searchTimer) clearTimeout(searchTimer);
    searchTimer = setTimeout(() => {
      searchTimer = null;
      applyFilter(state);
    }, SEARCH_DEBOUNCE_MS);
  });
}

// Live updates.
export function installLiveUpdates(state: CatalogPageState): void {
  const { kind, cfg, picker, personFilter, suggestions, gridState, gridEl } = state;
  const mine = (d: { playlistId?: string; kind?: string } | undefined) =>
    !d || ((d.playlistId === undefined || d.playlistId === state.pid) && (d.kind === undefined || d.kind === kind));
  const detailOf = (e: Event) => (e as CustomEvent).detail as Record<string, unknown> | undefined;
  const groupIndexOf = (id: unknown): number => state.groups.findIndex((g) => g.globalEntryIds.some((x) => String(x) === String(id)));

  document.addEventListener(ACTIVE_CHANGED_EVENT, () => {
    personFilter.clear();
    suggestions.clear();
    gridState.reset();
    void load(state);
  });
  document.addEventListener(CACHE_REVALIDATED_EVENT, (e) => {
    const d = detailOf(e);
    if (d && d.entryId === state.pid && d.kind === kind) void load(state);
  });
  document.addEventListener("xt:catalog-warming-start", () => {
    if (!state.terminal && !gridEl?.querySelector(".movie-card")) showSkeleton(state);
  });
  document.addEventListener("xt:favorites-changed", (e) => {
    const d = detailOf(e) as { playlistId?: string; kind?: string; id?: unknown } | undefined;
    if (!mine(d)) return;
    if (picker.getActiveCat() === FAVORITES) applyFilter(state);
    else repaintCard(state, groupIndexOf(d?.id));
    picker.refreshPseudoRows();
  });
  document.addEventListener("xt:watchlist-changed", (e) => {
    const d = detailOf(e) as { playlistId?: string; kind?: string; id?: unknown } | undefined;
    if (!mine(d)) return;
    repaintCard(state, groupIndexOf(d?.id));
  });
  document.addEventListener("xt:recents-changed", (e) => {
    if (!mine(detailOf(e) as { playlistId?: string; kind?: string })) return;
    if (picker.getActiveCat() === RECENTS) applyFilter(state);
    picker.refreshPseudoRows();
  });
  if (kind === "vod") {
    document.addEventListener("xt:progress-changed", (e) => {
      const d = detailOf(e) as { playlistId?: string; kind?: string; id?: unknown } | undefined;
      if (!mine(d)) return;
      if (state.pid && getHideWatched(state.pid, kind)) applyFilter(state);
      else repaintCard(state, groupIndexOf(d?.id));
    });
  }
  for (const name of ["xt:hidden-categories-changed", "xt:allowed-categories-changed", "xt:category-mode-changed"]) {
    document.addEventListener(name, (e) => {
      if (mine(detailOf(e) as { playlistId?: string; kind?: string })) applyFilter(state);
    });
  }
  document.addEventListener(cfg.catEvent, (e) => {
    const cat = String((e as CustomEvent).detail ?? "");
    if (cat.startsWith(GENRE_CATEGORY_PREFIX) && state.pid) {
      sweepGenreBoost(state.pid, kind, cat.slice(GENRE_CATEGORY_PREFIX.length)).catch(() => {});
    }
    applyFilter(state);
  });
  document.addEventListener(GENRE_INDEX_CHANGED_EVENT, (e) => {
    const d = detailOf(e) as { playlistId?: string; kind?: string } | undefined;
    if (d?.playlistId === state.pid && d?.kind === kind) {
      state.genre = null;
      loadGenres(state, state.pid);
    }
  });
}
