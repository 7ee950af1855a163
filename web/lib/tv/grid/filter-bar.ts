// The grid's filter row (category, sort, hide watched, search) and the options
// dialog its category and sort chips open.
import { attachDialogSpatialNav } from "../../kit/dialog-spatial-nav";
import { mountFocusSection } from "../../kit/focus";
import { getLocale } from "../../platform/i18n";
import { ICON_CHECK, ICON_CHEVRON_DOWN, ICON_SEARCH } from "../../platform/icons";

const SEARCH_DEBOUNCE_MS = 150;

export interface FilterBar {
  el: HTMLElement;
  setState(state: { hideWatched: boolean; query: string }, labels: { categoryLabel: string; sortLabel: string }): void;
  destroy(): void;
}

function chip(key: string): HTMLButtonElement {
  const b = document.createElement("button");
  b.type = "button";
  b.className = "tv-chip tv-focus-inset";
  b.setAttribute("data-focus-key", key);
  return b;
}

export function createFilterBar(o: {
  focusSectionId: string;
  hideWatchedLabel: string;
  searchPlaceholder: string;
  onCategory: () => void;
  onSort: () => void;
  onToggleHideWatched: () => void;
  onQuery: (text: string) => void;
}): FilterBar {
  const el = document.createElement("div");
  el.className = "tv-filter-row";
  const category = chip("filter:category");
  const sort = chip("filter:sort");
  const hide = chip("filter:hideWatched");
  hide.setAttribute("role", "checkbox");
  const label = (b: HTMLButtonElement, text: string) => {
    b.innerHTML = `<span class="tv-chip-label"></span><span class="tv-chip-icon" aria-hidden="true">${ICON_CHEVRON_DOWN}</span>`;
    b.querySelector(".tv-chip-label")!.textContent = text;
  };
  const searchBox = document.createElement("label");
  searchBox.className = "tv-search-field tv-focus-inset-within";
  searchBox.innerHTML = `<span class="tv-chip-icon" aria-hidden="true">${ICON_SEARCH}</span>`;
  const input = document.createElement("input");
  input.type = "search";
  input.setAttribute("data-focus-key", "filter:query");
  input.placeholder = o.searchPlaceholder;
  input.setAttribute("aria-label", o.searchPlaceholder);
  searchBox.append(input);
  el.append(category, sort, hide, searchBox);
  category.addEventListener("click", () => o.onCategory());
  sort.addEventListener("click", () => o.onSort());
  hide.addEventListener("click", () => o.onToggleHideWatched());
  let timer: ReturnType<typeof setTimeout> | null = null;
  input.addEventListener("input", () => {
    if (timer) clearTimeout(timer);
    timer = setTimeout(() => {
      timer = null;
      o.onQuery(input.value);
    }, SEARCH_DEBOUNCE_MS);
  });
  const removeSection = mountFocusSection(o.focusSectionId, el, { enterTo: "last-focused", restrict: "self-first" });
  return {
    el,
    setState(state, labels) {
      label(category, labels.categoryLabel);
      label(sort, labels.sortLabel);
      hide.setAttribute("aria-checked", String(state.hideWatched));
      hide.setAttribute("aria-pressed", String(state.hideWatched));
      hide.innerHTML = `${state.hideWatched ? `<span class="tv-chip-icon" aria-hidden="true">${ICON_CHECK}</span>` : ""}<span class="tv-chip-label"></span>`;
      hide.querySelector(".tv-chip-label")!.textContent = o.hideWatchedLabel;
      hide.toggleAttribute("data-on", state.hideWatched);
      if (input.value !== state.query) input.value = state.query;
    },
    destroy() {
      if (timer) clearTimeout(timer);
      removeSection();
      el.remove();
    },
  };
}

let optionsDialog: HTMLDialogElement | null = null;

export function openFilterOptions(o: {
  title: string;
  options: ReadonlyArray<{ value: string; label: string; count?: number }>;
  selectedValue: string;
  onSelect: (value: string) => void;
}): void {
  if (!optionsDialog?.isConnected) {
    const d = document.createElement("dialog");
    d.id = "tv-filter-options-dialog";
    d.className = "tv-dialog tv-options-dialog";
    d.innerHTML = `<h2 id="tv-filter-options-title" class="tv-dialog-title"></h2><div id="tv-filter-options-list" class="tv-dialog-list"></div>`;
    d.addEventListener("click", (e) => {
      if (e.target === d) d.close();
    });
    document.body.append(d);
    attachDialogSpatialNav(d);
    optionsDialog = d;
  }
  const d = optionsDialog;
  d.querySelector("#tv-filter-options-title")!.textContent = o.title;
  const list = d.querySelector<HTMLElement>("#tv-filter-options-list")!;
  list.replaceChildren();
  for (const opt of o.options) {
    const b = document.createElement("button");
    b.type = "button";
    b.className = "tv-option tv-focus-inset";
    b.setAttribute("data-focus-key", `tv-filter-option:${opt.value}`);
    const selected = opt.value === o.selectedValue;
    if (selected) {
      b.setAttribute("data-selected", "1");
      b.setAttribute("data-tv-autofocus", "");
    }
    b.innerHTML = `<span class="tv-option-check" aria-hidden="true">${selected ? ICON_CHECK : ""}</span><span class="tv-option-label"></span>${opt.count !== undefined ? '<span class="tv-option-count"></span>' : ""}`;
    b.querySelector(".tv-option-label")!.textContent = opt.label;
    const c = b.querySelector(".tv-option-count");
    if (c) c.textContent = new Intl.NumberFormat(getLocale()).format(opt.count!);
    b.addEventListener("click", () => {
      o.onSelect(opt.value);
      d.close();
    });
    list.append(b);
  }
  if (!d.open) d.showModal();
  const sel = list.querySelector<HTMLElement>("[data-tv-autofocus]") ?? list.querySelector<HTMLElement>("button");
  sel?.focus();
}
