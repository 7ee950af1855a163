// The category picker's list: the mode and sort controls, the rows built from
// the page's items (favourites, recents, genres, categories, hidden ones) and the search.
import { translate } from "../../platform/i18n";
import { getSyncEpgWithLive } from "../../data/preferences";
import { normalizeText } from "../../platform/text";
import { sortCategories } from "../../platform/channel-sort";
import { countCategories, formatCount, GENRE_CATEGORY_PREFIX, orderBySearch } from "./model";
import { actionButton, labelFor, mark, pseudoCount, row } from "./rows";
import { allowed, hidden, isOpen, mode, pid, sortMode, uncategorised, type PickerState } from "./state";

export function paintControls(s: PickerState): void {
  const m = mode(s);
  const sort = sortMode(s);
  for (const b of s.sortButtons) b.setAttribute("aria-checked", b.dataset.sort === sort ? "true" : "false");
  for (const b of s.modeButtons) b.setAttribute("aria-checked", b.dataset.mode === m ? "true" : "false");
  if (s.selectActions) s.selectActions.hidden = m !== "select";
  if (m !== "select") s.showSelectedOnly = false;
  s.showSelectedBtn?.setAttribute("aria-pressed", s.showSelectedOnly ? "true" : "false");
  if (s.syncInput) s.syncInput.checked = pid(s) ? getSyncEpgWithLive(pid(s)) : true;
}

export function build(s: PickerState): void {
  s.dirty = false;
  paintControls(s);
  if (!s.listEl) return;
  const counts = countCategories(s.options.getItems(), uncategorised());
  const names = sortCategories([...counts.keys()], sortMode(s));
  const m = mode(s);
  const hid = hidden(s);
  const allow = allowed(s);
  const frag = document.createDocumentFragment();
  for (const v of ["__favorites__", "__recents__"]) {
    const n = pseudoCount(s, v);
    const r = row(v, labelFor(v).text, "pseudo", n, null);
    if (v === "__favorites__") r.classList.add("category-row--accent");
    r.hidden = n === 0;
    frag.appendChild(r);
  }
  frag.appendChild(row("", translate("list.allCategories"), "all", null, null));
  if (s.genreKind && s.options.genres) {
    const enriched = s.options.genres.enrichmentActive();
    const rows: HTMLElement[] = [];
    for (const g of s.options.genres.list) {
      const n = s.genreIndex?.sets.get(g.id)?.size ?? 0;
      if (!enriched && n === 0) continue;
      rows.push(row(GENRE_CATEGORY_PREFIX + g.id, translate(g.labelKey), "pseudo", n, null, normalizeText(translate(g.labelKey))));
    }
    if (rows.length > 0) {
      const h = document.createElement("div");
      h.className = "category-section";
      h.textContent = translate("genres.section");
      frag.append(h, ...rows);
      if (s.genreIndex) {
        const cov = document.createElement("div");
        cov.className = "category-coverage";
        cov.textContent = translate("genres.coverage", {
          classified: formatCount(s.genreIndex.classifiedCount),
          total: formatCount(s.genreIndex.totalCount),
        });
        frag.appendChild(cov);
        if (!enriched) {
          const hint = document.createElement("div");
          hint.className = "category-coverage category-coverage--hint";
          hint.textContent = translate("genres.coverageHint");
          frag.appendChild(hint);
        }
      }
    }
  }
  const regular = m === "hide" ? names.filter((n) => !hid.has(n)) : names;
  regular.forEach((n, i) => {
    const btn = m === "hide" ? actionButton("hide", n) : actionButton("check", n, allow.has(n));
    const r = row(n, n, "regular", counts.get(n) ?? 0, btn);
    r.dataset.pos = String(i);
    const num = document.createElement("span");
    num.className = "category-pos";
    num.textContent = String(i + 1);
    r.prepend(num);
    frag.appendChild(r);
  });
  if (m === "hide") {
    const hiddenNames = names.filter((n) => hid.has(n));
    if (hiddenNames.length > 0) {
      const t = document.createElement("button");
      t.type = "button";
      t.className = "category-hidden-toggle";
      t.dataset.action = "toggle-hidden";
      const count = hiddenNames.length;
      t.textContent = s.hiddenExpanded
        ? `${translate("list.hideHiddenCategories", { count })} ▴`
        : `${translate("list.showHiddenCategories", { count })} ▾`;
      t.setAttribute("aria-expanded", s.hiddenExpanded ? "true" : "false");
      frag.appendChild(t);
      if (s.hiddenExpanded)
        for (const n of hiddenNames) {
          const r = row(n, n, "hidden", counts.get(n) ?? 0, actionButton("unhide", n));
          r.classList.add("category-row--hidden");
          frag.appendChild(r);
        }
    }
  }
  s.listEl.replaceChildren(frag);
  mark(s);
  applySearch(s);
  window.SpatialNavigation?.makeFocusable?.();
}

function rowSearchText(r: HTMLElement): string {
  if (r.dataset.searchLabel) return r.dataset.searchLabel;
  const v = r.dataset.val ?? "";
  return v ? normalizeText(v) : normalizeText(r.textContent ?? "");
}

export function applySearch(s: PickerState): void {
  if (!s.listEl) return;
  const tokens = normalizeText(s.search?.value ?? "").split(" ").filter(Boolean);
  const m = mode(s);
  const allow = allowed(s);
  const rows = [...s.listEl.querySelectorAll<HTMLElement>('[role="option"]')];
  let total = 0;
  let visible = 0;
  for (const r of rows) {
    const kind = r.dataset.rowKind;
    let match = tokens.every((t) => rowSearchText(r).includes(t));
    const isCat = kind === "regular" || kind === "hidden";
    if (isCat && m === "select" && s.showSelectedOnly && !allow.has(r.dataset.val ?? "")) match = false;
    if (kind === "pseudo" && (r.dataset.val === "__favorites__" || r.dataset.val === "__recents__") && pseudoCount(s, r.dataset.val) === 0)
      match = false;
    r.hidden = !match;
    if (isCat) {
      total++;
      if (match) visible++;
    }
  }
  if (s.status) {
    const nf = formatCount;
    if (m === "hide") s.status.textContent = translate("list.statusHideFiltered", { visible: nf(visible), total: nf(total) });
    else if (s.showSelectedOnly)
      s.status.textContent = translate("list.statusSelectFiltered", { visible: nf(visible), picked: nf(allow.size) });
    else if (allow.size === 0) s.status.textContent = translate("list.statusSelectPrompt", { total: nf(total) });
    else s.status.textContent = translate("list.statusSelectCount", { picked: nf(allow.size), total: nf(total) });
  }
  // Regular rows by score during a search, by their sorted place otherwise.
  const regular = rows.filter((r) => r.dataset.rowKind === "regular");
  const anchor = s.listEl.querySelector(".category-hidden-toggle");
  let ordered: HTMLElement[];
  if (tokens.length > 0) {
    ordered = orderBySearch(regular.map((r) => r.dataset.val ?? ""), tokens).map(
      (n) => regular.find((r) => r.dataset.val === n)!,
    );
    ordered.sort((a, b) => Number(a.hidden) - Number(b.hidden));
  } else {
    ordered = regular.slice().sort((a, b) => Number(a.dataset.pos) - Number(b.dataset.pos));
  }
  for (const r of ordered) s.listEl.insertBefore(r, anchor);
}

export async function loadGenres(s: PickerState): Promise<void> {
  s.genresDirty = false;
  const p = pid(s);
  if (!s.genreKind || !s.options.genres || !p) return;
  try {
    const idx = await s.options.genres.load(p, s.genreKind);
    if (pid(s) !== p) return;
    s.genreIndex = idx;
    s.genreFor = p;
    if (isOpen(s)) build(s);
    else s.dirty = true;
  } catch {
    // Genre rows stay at 0 until the next load.
  }
}

export function rerender(s: PickerState): void {
  if (s.genreFor !== pid(s)) s.genreIndex = null;
  if (isOpen(s)) {
    build(s);
    void loadGenres(s);
  } else {
    s.dirty = true;
    s.genresDirty = true;
  }
}

export function refreshPseudoRows(s: PickerState): void {
  for (const r of s.listEl?.querySelectorAll<HTMLElement>('[data-row-kind="pseudo"]') ?? []) {
    const v = r.dataset.val ?? "";
    if (v !== "__favorites__" && v !== "__recents__") continue;
    const n = pseudoCount(s, v);
    const c = r.querySelector(".category-count");
    if (c) c.textContent = formatCount(n);
  }
  applySearch(s);
}
