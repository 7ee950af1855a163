// The view's parts: the search field, the recent searches block, the status
// line and the three result rails, with their texts in the current language.
import { createTvRail, type TvRailHandle } from "../tv-rail";
import { ICON_SEARCH } from "../../platform/icons";
import { translate } from "../../platform/i18n";
import { make, RAILS, type Kind, type SearchState } from "./state";

export type SearchLayout = Pick<SearchState, "fieldBox" | "input" | "recentBox" | "recentHeading" | "clear" | "chips" | "status" | "railBox">;

export function buildSearchLayout(query: string): SearchLayout {
  // field
  const fieldBox = make("label", "tv-search-field tv-search-input tv-focus-inset-within");
  fieldBox.id = "tv-search-input";
  fieldBox.innerHTML = `<span class="tv-chip-icon" aria-hidden="true">${ICON_SEARCH}</span>`;
  const input = make("input", "tv-search-text");
  input.type = "search";
  input.autocomplete = "off";
  input.spellcheck = false;
  input.setAttribute("data-focus-key", "search:input");
  input.setAttribute("data-tv-autofocus", "");
  input.value = query;
  fieldBox.append(input);

  // recent block
  const recentBox = make("section", "tv-search-recent");
  recentBox.id = "tv-search-recent";
  recentBox.hidden = true;
  const recentHead = make("div", "tv-search-recent-head");
  const recentHeading = make("h2", "tv-search-recent-heading");
  const clear = make("button", "tv-chip tv-search-recent-clear");
  clear.type = "button";
  clear.setAttribute("data-focus-key", "search:recent:clear");
  recentHead.append(recentHeading, clear);
  const chips = make("div", "tv-search-chips");
  recentBox.append(recentHead, chips);

  const status = make("p", "tv-search-status");
  status.setAttribute("role", "status");

  const railBox = make("div", "tv-search-rails");
  return { fieldBox, input, recentBox, recentHeading, clear, chips, status, railBox };
}

export function texts(s: SearchState): void {
  s.input.placeholder = translate("search.placeholderFull");
  s.input.setAttribute("aria-label", translate("common.search"));
  s.recentHeading.textContent = translate("search.recentHeading");
  s.clear.textContent = translate("search.recentClear");
}

export function buildRails(s: SearchState): void {
  if (s.rails) for (const r of Object.values(s.rails)) r.destroy();
  const made = {} as Record<Kind, TvRailHandle>;
  for (const r of RAILS) {
    made[r.kind] = createTvRail({ title: translate(r.title), focusSectionId: r.section });
    made[r.kind].el.dataset.searchKind = r.kind;
    s.railBox.append(made[r.kind].el);
  }
  s.rails = made;
}
