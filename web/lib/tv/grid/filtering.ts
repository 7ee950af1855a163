// The grid's contents: the catalogue filtered by the state (the first pass in
// place, later ones in the catalogue worker), the count line and the first focus.
import { filterCatalog } from "../../data/catalog-filter-client";
import { getSeriesEpisodeProgress, hasSeriesWatchedOverride, isCompleted } from "../../data/preferences";
import { getLocale, translate } from "../../platform/i18n";
import { normalizeText } from "../../platform/text";
import { filterEntries, GENRE_CATEGORY_PREFIX, makeCategoryMatcher } from "../../platform/tv-grid-filter";
import type { TvCardItem } from "../tv-card";
import { cardOf } from "./cards";
import type { Entry } from "./model";
import type { GridState } from "./state";

function isWatched(s: GridState, e: Entry): boolean {
  const { pid } = s;
  if (s.kind === "vod") return isCompleted(pid, "vod", e.id);
  if (hasSeriesWatchedOverride(pid, e.id)) return true;
  const p = getSeriesEpisodeProgress(pid, e.id);
  return p.completedIds.length > 0 && !p.hasIncompleteEpisode;
}

export function setCount(s: GridState, shown: number, total: number): void {
  const fmt = new Intl.NumberFormat(getLocale());
  s.countEl.textContent = total > 0 ? translate(s.cfg.countKey, { shown: fmt.format(shown), total: fmt.format(total) }) : "";
}

function tryInitialFocus(s: GridState): void {
  const { grid } = s;
  if (s.focusedOnce || !s.shownNonEmpty) return;
  s.focusedOnce = true;
  const a = document.activeElement;
  if (s.userActed) return;
  // The active rail item is where the shell left focus while the grid had no cards yet.
  const onFallback = !!a && a.getAttribute("data-tv-nav-active") === "true";
  if (a && !onFallback && (grid.el.contains(a) || a.closest("#tv-nav") || a.closest("dialog[open]"))) return;
  grid.el.querySelector<HTMLElement>("[data-tv-autofocus]")?.focus();
  try {
    window.SpatialNavigation?.makeFocusable();
  } catch {
    // ignored
  }
}

export async function filter(s: GridState): Promise<void> {
  const { kind, cfg, grid } = s;
  const gen = ++s.filterGen;
  const { catalogue, pid, state } = s;
  if (catalogue.length === 0) {
    const needsCreds = !s.creds?.user || !s.creds?.pass;
    grid.setEntries({ count: 0, itemAt: () => ({}) as TvCardItem }, pid ? translate(needsCreds ? cfg.needsCredsKey : cfg.emptyKey) : undefined);
    setCount(s, 0, 0);
    return;
  }
  const genre = state.category?.startsWith(GENRE_CATEGORY_PREFIX) ? state.category.slice(GENRE_CATEGORY_PREFIX.length) : null;
  const genreIds = genre ? [...(s.genreSets?.get(genre) ?? [])] : null;
  const uncategorizedLabel = translate("list.uncategorized");
  let shown: Entry[];
  if (s.firstPass) {
    s.firstPass = false;
    const matcher = makeCategoryMatcher({ isGenreCategory: !!genre, genreMatchIds: genreIds, uncategorizedLabel });
    shown = filterEntries(catalogue, { category: state.category ?? "", query: state.query, hideWatched: state.hideWatched, sort: state.sort }, {
      categoryMatcher: matcher,
      isWatched: (e) => isWatched(s, e as Entry),
      normalize: normalizeText,
    }) as Entry[];
  } else {
    const watchedIds = state.hideWatched ? catalogue.filter((e) => isWatched(s, e)).map((e) => e.id) : null;
    const idx = await filterCatalog(`${kind}:${pid}`, catalogue, {
      state: { category: state.category ?? "", query: state.query, hideWatched: state.hideWatched, sort: state.sort },
      category: { isGenreCategory: !!genre, genreMatchIds: genreIds, uncategorizedLabel },
      watchedIds,
    });
    if (!s.alive || gen !== s.filterGen || !idx) return;
    shown = Array.from(idx, (i) => s.catalogue[i]!);
  }
  if (!s.alive || gen !== s.filterGen) return;
  setCount(s, shown.length, s.catalogue.length);
  s.titleEl.textContent = translate(cfg.titleKey);
  const p = s.pid;
  s.shownNonEmpty = shown.length > 0;
  // With a view transition the cards arrive in its update, after this call returns.
  await grid.setEntries(
    { count: shown.length, itemAt: (i) => cardOf(s.f, shown[i]!, p, s.sheet, true), keyAt: (i) => `${kind}:${shown[i]!.id}` },
    translate(cfg.noResultKey),
  );
  if (!s.alive || gen !== s.filterGen) return;
  tryInitialFocus(s);
}
