// The category chooser of the live TV, guide and catalogue pages: a trigger
// naming the chosen category and a modal dialog that lists the page's
// categories with counts, the favourites and recents rows, genre rows for films
// and series, search, sort and the per-playlist hide / show-only filter.
// The concerns live in category-picker/ around one picker state (state.ts).
import { setActiveCat } from "./category-picker/dialog";
import { bindControls, listenDocument } from "./category-picker/events";
import { refreshPseudoRows, rerender } from "./category-picker/list";
import type { CategoryPicker, CategoryPickerOptions } from "./category-picker/model";
import { relabel } from "./category-picker/rows";
import { allowed, categoryPassesFilter, createPickerState, filterKind, hidden, mode } from "./category-picker/state";

export {
  categoryKeys,
  countCategories,
  formatCount,
  genreLabelForCategory,
  orderBySearch,
  GENRE_CATEGORY_PREFIX,
  type CategoryPicker,
  type CategoryPickerItem,
  type CategoryPickerOptions,
  type GenreIndex,
} from "./category-picker/model";

export function createCategoryPicker(options: CategoryPickerOptions): CategoryPicker {
  const s = createPickerState(options);
  bindControls(s);
  listenDocument(s);
  relabel(s);

  return {
    rerender: () => rerender(s),
    refreshPseudoRows: () => refreshPseudoRows(s),
    setActiveCat: (value, opts) => setActiveCat(s, value, opts),
    getActiveCat: () => s.active,
    get resolvedKind() {
      return filterKind(s);
    },
    get hiddenCategories() {
      return hidden(s);
    },
    get allowedCategories() {
      return allowed(s);
    },
    get categoryMode() {
      return mode(s);
    },
    categoryPassesFilter: (name: string): boolean => categoryPassesFilter(s, name),
    destroy() {
      for (const [name, fn] of s.listeners) document.removeEventListener(name, fn);
      s.listeners.length = 0;
    },
  };
}
