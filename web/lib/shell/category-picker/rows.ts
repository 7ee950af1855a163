// The category picker's rows: the trigger label, the selected mark, one row with
// its count and action button (hide, show again, check box) and their icons.
import { translate } from "../../platform/i18n";
import { getFavorites, getRecents } from "../../data/preferences";
import { formatCount, genreLabels, GENRE_CATEGORY_PREFIX } from "./model";
import { pid, pseudoKind, type PickerState } from "./state";

const SVG = (body: string) =>
  `<svg viewBox="0 0 24 24" width="16" height="16" fill="none" stroke="currentColor" stroke-width="2" stroke-linecap="round" stroke-linejoin="round" aria-hidden="true">${body}</svg>`;
const EYE = SVG('<path d="M10 12a2 2 0 1 0 4 0a2 2 0 0 0 -4 0"/><path d="M21 12c-2.4 4 -5.4 6 -9 6c-3.6 0 -6.6 -2 -9 -6c2.4 -4 5.4 -6 9 -6c3.6 0 6.6 2 9 6"/>');
const EYE_OFF = SVG(
  '<path d="M10.585 10.587a2 2 0 0 0 2.829 2.828"/><path d="M16.681 16.673a8.717 8.717 0 0 1 -4.681 1.327c-3.6 0 -6.6 -2 -9 -6c1.272 -2.12 2.712 -3.678 4.32 -4.674m2.86 -1.146a9.055 9.055 0 0 1 1.82 -.18c3.6 0 6.6 2 9 6c-.666 1.11 -1.379 2.067 -2.138 2.87"/><path d="M3 3l18 18"/>',
);
const CHECK_ON = SVG('<path d="M3 5a2 2 0 0 1 2 -2h14a2 2 0 0 1 2 2v14a2 2 0 0 1 -2 2h-14a2 2 0 0 1 -2 -2z"/><path d="M9 12l2 2l4 -4"/>');
const CHECK_OFF = SVG('<path d="M3 5a2 2 0 0 1 2 -2h14a2 2 0 0 1 2 2v14a2 2 0 0 1 -2 2h-14a2 2 0 0 1 -2 -2z"/>');

export function labelFor(value: string): { text: string; key: string | null } {
  if (value === "__favorites__") return { text: translate("list.specialFavorites"), key: "list.specialFavorites" };
  if (value === "__recents__") return { text: translate("list.specialRecents"), key: "list.specialRecents" };
  if (value === "") return { text: translate("list.allCategories"), key: "list.allCategories" };
  if (value.startsWith(GENRE_CATEGORY_PREFIX)) {
    const g = genreLabels.find((x) => x.id === value.slice(GENRE_CATEGORY_PREFIX.length));
    if (g) return { text: translate(g.labelKey), key: g.labelKey };
    return { text: value, key: null };
  }
  return { text: value, key: null };
}

export function relabel(s: PickerState): void {
  const { label } = s;
  if (!label) return;
  const l = labelFor(s.active);
  label.textContent = l.text;
  if (l.key) label.setAttribute("data-i18n", l.key);
  else label.removeAttribute("data-i18n");
}

export function mark(s: PickerState): void {
  for (const row of s.listEl?.querySelectorAll<HTMLElement>('[role="option"]') ?? []) {
    const on = row.dataset.val === s.active;
    row.setAttribute("aria-selected", on ? "true" : "false");
    row.classList.toggle("category-row--active", on);
  }
}

export function pseudoCount(s: PickerState, value: string): number {
  const p = pid(s);
  if (!p) return 0;
  return value === "__favorites__" ? getFavorites(p, pseudoKind(s)).size : getRecents(p, pseudoKind(s)).length;
}

export function row(value: string, text: string, rowKind: string, count: number | null, action: HTMLElement | null, extra?: string): HTMLElement {
  const r = document.createElement("div");
  r.className = "category-row";
  r.setAttribute("role", "option");
  r.tabIndex = 0;
  r.dataset.val = value;
  r.dataset.rowKind = rowKind;
  if (extra) r.dataset.searchLabel = extra;
  const t = document.createElement("span");
  t.className = "category-label";
  t.textContent = text;
  const c = document.createElement("span");
  c.className = "category-count";
  c.textContent = count === null ? "" : formatCount(count);
  r.append(t, c);
  if (action) r.appendChild(action);
  else {
    const s = document.createElement("span");
    s.className = "category-action-spacer";
    r.appendChild(s);
  }
  return r;
}

export function actionButton(kind: "hide" | "unhide" | "check", name: string, on = false): HTMLElement {
  const b = document.createElement("button");
  b.type = "button";
  b.className = `category-action category-action--${kind}`;
  b.dataset.action = kind;
  b.dataset.name = name;
  const vars = { label: name };
  if (kind === "hide") {
    b.setAttribute("aria-label", translate("list.hideCategoryAria", vars));
    b.title = translate("list.hideCategory");
    b.innerHTML = EYE_OFF;
  } else if (kind === "unhide") {
    b.setAttribute("aria-label", translate("list.unhideCategoryAria", vars));
    b.title = translate("list.unhideCategory");
    b.innerHTML = EYE;
  } else {
    paintCheck(b, name, on);
  }
  return b;
}

export function paintCheck(b: HTMLElement, name: string, on: boolean): void {
  const vars = { label: name };
  b.setAttribute("aria-pressed", on ? "true" : "false");
  b.setAttribute("aria-label", translate(on ? "list.removeFromShownAria" : "list.includeInShownAria", vars));
  b.title = translate(on ? "list.showingCategoryTitle" : "list.showCategoryTitle");
  b.innerHTML = on ? CHECK_ON : CHECK_OFF;
}
