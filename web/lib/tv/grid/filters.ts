// The filter row's part in the view: its labels from the state, the category
// and sort choices, the hide-watched toggle and the search text, each stored
// for the playlist and applied to the grid.
import { setHideWatched, setViewSort } from "../../data/preferences";
import { GENRES } from "../../data/genre-index";
import { translate } from "../../platform/i18n";
import { GENRE_CATEGORY_PREFIX } from "../../platform/tv-grid-filter";
import { createFilterBar, openFilterOptions, type FilterBar } from "./filter-bar";
import { filter } from "./filtering";
import { categoryOf, SORTS, writeState, type TvGridState } from "./model";
import type { GridState } from "./state";

function categoryLabel(s: GridState): string {
  const c = s.state.category;
  if (!c) return translate("list.allCategories");
  if (c.startsWith(GENRE_CATEGORY_PREFIX)) {
    const g = GENRES.find((x) => x.id === c.slice(GENRE_CATEGORY_PREFIX.length));
    return g ? translate(g.labelKey) : c;
  }
  return c;
}
const sortLabel = (s: GridState) => translate(SORTS.find((x) => x.value === s.state.sort)?.key ?? "sort.default");

export const updateBar = (s: GridState) => s.bar.setState(s.state, { categoryLabel: categoryLabel(s), sortLabel: sortLabel(s) });

function changed(s: GridState): void {
  if (s.pid) writeState(s.pid, s.kind, s.state);
  updateBar(s);
  void filter(s);
}

function openCategories(s: GridState): void {
  const counts = new Map<string, number>();
  for (const e of s.catalogue) counts.set(categoryOf(e), (counts.get(categoryOf(e)) ?? 0) + 1);
  const collator = new Intl.Collator("en", { sensitivity: "base" });
  const options: Array<{ value: string; label: string; count?: number }> = [{ value: "", label: translate("list.allCategories") }];
  if (s.genreSets) {
    for (const g of GENRES) {
      const n = s.genreSets.get(g.id)?.size ?? 0;
      if (n > 0) options.push({ value: GENRE_CATEGORY_PREFIX + g.id, label: translate(g.labelKey), count: n });
    }
  }
  for (const name of [...counts.keys()].sort(collator.compare)) options.push({ value: name, label: name, count: counts.get(name)! });
  openFilterOptions({
    title: translate("list.category"),
    options,
    selectedValue: s.state.category ?? "",
    onSelect: (v) => {
      s.state.category = v || null;
      changed(s);
    },
  });
}

export function createGridFilterBar(s: GridState): FilterBar {
  const { kind, cfg } = s;
  return createFilterBar({
    focusSectionId: `tv-${kind}-filters`,
    hideWatchedLabel: translate("list.hideWatched"),
    searchPlaceholder: translate(cfg.searchKey),
    onCategory: () => openCategories(s),
    onSort: () =>
      openFilterOptions({
        title: translate("list.view"),
        options: SORTS.map((x) => ({ value: x.value, label: translate(x.key) })),
        selectedValue: s.state.sort,
        onSelect: (v) => {
          s.state.sort = v as TvGridState["sort"];
          if (s.pid) setViewSort(s.pid, kind, s.state.sort);
          changed(s);
        },
      }),
    onToggleHideWatched: () => {
      s.state.hideWatched = !s.state.hideWatched;
      if (s.pid) setHideWatched(s.pid, kind, s.state.hideWatched);
      changed(s);
    },
    onQuery: (text) => {
      s.state.query = text;
      if (s.pid) writeState(s.pid, kind, s.state);
      void filter(s);
    },
  });
}
