// The TV search view: one field searching the active playlist's live channels,
// films and series at once, the best matches in three rails, and the
// playlist's recent searches as chips while the field is empty. Everything is
// searched locally in the cached catalogue (large lists in the catalogue
// worker); nothing is asked of the provider while typing.

import type { TvView } from "./tv-route";
import { mountSearch } from "./search/index";
import "../../styles/tv-search.css";

export { MIN_QUERY, RESULTS_PER_KIND, SEARCH_DEBOUNCE_MS, SMALL_LIST_LIMIT, searchDelay, siblingOf, withNorm } from "./search/rules";

const view: TvView = {
  mount(root, ctx) {
    return mountSearch(root, ctx);
  },
};

export default view;
