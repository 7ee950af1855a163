// The category chooser of the live TV, guide and catalogue pages: a trigger
// naming the chosen category and a modal dialog that lists the page's
// categories with counts, the favourites and recents rows, genre rows for films
// and series, search, sort and the per-playlist hide / show-only filter.
import { attachDialogSpatialNav } from "../kit/dialog-spatial-nav";
import { getLocale, translate, LOCALE_CHANGED_EVENT } from "../platform/i18n";
import {
  getAllowedCategories,
  getCategoryMode,
  getCategorySort,
  getFavorites,
  getHiddenCategories,
  getRecents,
  getSyncEpgWithLive,
  resolveEpgKind,
  setAllowedCategories,
  setCategoryAllowed,
  setCategoryHidden,
  setCategoryMode,
  setCategorySort,
  setSyncEpgWithLive,
} from "../data/preferences";
import { matchScore, normalizeText } from "../platform/text";
import { showToast } from "../kit/toast";
import { sortCategories } from "../platform/channel-sort";

export const GENRE_CATEGORY_PREFIX = "__genre__:";

export interface CategoryPickerItem {
  category?: string | null;
  categories?: readonly string[] | null;
}

export interface GenreIndex {
  sets: Map<string, Set<unknown>>;
  classifiedCount: number;
  totalCount: number;
}

export interface CategoryPickerOptions {
  kind: "live" | "vod" | "series" | "epg";
  idPrefix: string;
  activeCatStorageKey: string;
  activeCatChangedEvent: string;
  getActivePlaylistId(): string;
  getItems(): readonly CategoryPickerItem[];
  pseudoRowKind?: string;
  onActiveCatChange?(value: string): void;
  onSyncToggle?(on: boolean): void;
  /** Genres of films and series; the catalogue module supplies them once it exists. */
  genres?: {
    list: ReadonlyArray<{ id: string; labelKey: string }>;
    load(playlistId: string, kind: string): Promise<GenreIndex>;
    enrichmentActive(): boolean;
  };
}

export interface CategoryPicker {
  rerender(): void;
  refreshPseudoRows(): void;
  setActiveCat(value: string, opts?: { silent?: boolean }): void;
  getActiveCat(): string;
  readonly resolvedKind: string;
  readonly hiddenCategories: Set<string>;
  readonly allowedCategories: Set<string>;
  readonly categoryMode: "hide" | "select";
  categoryPassesFilter(name: string): boolean;
  destroy(): void;
}

let genreLabels: ReadonlyArray<{ id: string; labelKey: string }> = [];

/** The translated genre label of a "__genre__:" value with a known genre id; else null. */
export function genreLabelForCategory(value: string): string | null {
  if (!value.startsWith(GENRE_CATEGORY_PREFIX)) return null;
  const g = genreLabels.find((x) => x.id === value.slice(GENRE_CATEGORY_PREFIX.length));
  return g ? translate(g.labelKey) : null;
}

/** A row's count in the page's language (its digits and grouping). */
export function formatCount(n: number): string {
  try {
    return n.toLocaleString(getLocale());
  } catch {
    return n.toLocaleString();
  }
}

/** An item's category keys: its names trimmed, an empty one as `uncategorised`. */
export function categoryKeys(it: CategoryPickerItem, uncategorised: string): string[] {
  const names = it.categories && it.categories.length > 0 ? it.categories : [it.category ?? ""];
  return names.map((raw) => String(raw ?? "").trim() || uncategorised);
}

/** Counts per category name in first-seen order; empty names count as "Uncategorized". */
export function countCategories(items: readonly CategoryPickerItem[], uncategorised: string): Map<string, number> {
  const counts = new Map<string, number>();
  for (const it of items) for (const name of categoryKeys(it, uncategorised)) counts.set(name, (counts.get(name) ?? 0) + 1);
  return counts;
}

/** Regular rows in order: the query's matches first by score, ties by their sorted place. */
export function orderBySearch(names: readonly string[], tokens: readonly string[]): string[] {
  if (tokens.length === 0) return names.slice();
  const scored = names.map((n, i) => ({ n, i, s: matchScore(normalizeText(n), tokens) }));
  scored.sort((a, b) => {
    const am = a.s > 0 ? 1 : 0;
    const bm = b.s > 0 ? 1 : 0;
    if (am !== bm) return bm - am;
    if (a.s !== b.s) return b.s - a.s;
    return a.i - b.i;
  });
  return scored.map((x) => x.n);
}

function readStored(key: string): string {
  try {
    return localStorage.getItem(key) ?? "";
  } catch {
    return "";
  }
}

export function createCategoryPicker(options: CategoryPickerOptions): CategoryPicker {
  const $ = <T extends HTMLElement = HTMLElement>(suffix: string) =>
    document.getElementById(options.idPrefix + suffix) as T | null;
  const trigger = $("-trigger");
  const label = $("-label");
  const dialog = $<HTMLDialogElement>("-dialog");
  const closeBtn = $("-close");
  const search = $<HTMLInputElement>("-search");
  const listEl = $("-list");
  const status = $("-list-status");
  const selectActions = $("-select-actions");
  const showSelectedBtn = $("-show-selected");
  const selectAllBtn = $("-select-all");
  const clearBtn = $("-select-clear");
  const syncInput = $<HTMLInputElement>("-sync-input");
  const sortButtons = ["default", "az", "za"].map((s) => $(`-sort-${s}`)).filter((b): b is HTMLElement => !!b);
  const modeButtons = ["hide", "select"].map((m) => $(`-mode-${m}`)).filter((b): b is HTMLElement => !!b);
  if (options.genres) genreLabels = options.genres.list;

  let active = readStored(options.activeCatStorageKey);
  let dirty = true;
  let genresDirty = true;
  let hiddenExpanded = false;
  let showSelectedOnly = false;
  let genreIndex: GenreIndex | null = null;
  let genreFor = "";
  let searchTimer: ReturnType<typeof setTimeout> | null = null;
  const listeners: Array<[string, EventListener]> = [];

  const pid = () => options.getActivePlaylistId() || "";
  const filterKind = (): string => {
    if (options.kind !== "epg") return options.kind;
    const p = pid();
    return p ? resolveEpgKind(p) : "live";
  };
  const pseudoKind = () => options.pseudoRowKind ?? (options.kind === "epg" ? "live" : options.kind);
  const genreKind = options.kind === "vod" || options.kind === "series" ? options.kind : null;
  const hidden = () => (pid() ? getHiddenCategories(pid(), filterKind()) : new Set<string>());
  const allowed = () => (pid() ? getAllowedCategories(pid(), filterKind()) : new Set<string>());
  const mode = (): "hide" | "select" => (pid() ? getCategoryMode(pid(), filterKind()) : "hide");
  const sortMode = () => (pid() ? getCategorySort(pid(), filterKind()) : "default");
  const uncategorised = () => translate("list.uncategorized");
  const isOpen = () => !!dialog?.open;

  function labelFor(value: string): { text: string; key: string | null } {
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

  function relabel(): void {
    if (!label) return;
    const l = labelFor(active);
    label.textContent = l.text;
    if (l.key) label.setAttribute("data-i18n", l.key);
    else label.removeAttribute("data-i18n");
  }

  function mark(): void {
    for (const row of listEl?.querySelectorAll<HTMLElement>('[role="option"]') ?? []) {
      const on = row.dataset.val === active;
      row.setAttribute("aria-selected", on ? "true" : "false");
      row.classList.toggle("category-row--active", on);
    }
  }

  function pseudoCount(value: string): number {
    const p = pid();
    if (!p) return 0;
    return value === "__favorites__" ? getFavorites(p, pseudoKind()).size : getRecents(p, pseudoKind()).length;
  }

  function row(value: string, text: string, rowKind: string, count: number | null, action: HTMLElement | null, extra?: string): HTMLElement {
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

  function actionButton(kind: "hide" | "unhide" | "check", name: string, on = false): HTMLElement {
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

  function paintCheck(b: HTMLElement, name: string, on: boolean): void {
    const vars = { label: name };
    b.setAttribute("aria-pressed", on ? "true" : "false");
    b.setAttribute("aria-label", translate(on ? "list.removeFromShownAria" : "list.includeInShownAria", vars));
    b.title = translate(on ? "list.showingCategoryTitle" : "list.showCategoryTitle");
    b.innerHTML = on ? CHECK_ON : CHECK_OFF;
  }

  function paintControls(): void {
    const m = mode();
    const s = sortMode();
    for (const b of sortButtons) b.setAttribute("aria-checked", b.dataset.sort === s ? "true" : "false");
    for (const b of modeButtons) b.setAttribute("aria-checked", b.dataset.mode === m ? "true" : "false");
    if (selectActions) selectActions.hidden = m !== "select";
    if (m !== "select") showSelectedOnly = false;
    showSelectedBtn?.setAttribute("aria-pressed", showSelectedOnly ? "true" : "false");
    if (syncInput) syncInput.checked = pid() ? getSyncEpgWithLive(pid()) : true;
  }

  function build(): void {
    dirty = false;
    paintControls();
    if (!listEl) return;
    const counts = countCategories(options.getItems(), uncategorised());
    const names = sortCategories([...counts.keys()], sortMode());
    const m = mode();
    const hid = hidden();
    const allow = allowed();
    const frag = document.createDocumentFragment();
    for (const v of ["__favorites__", "__recents__"]) {
      const n = pseudoCount(v);
      const r = row(v, labelFor(v).text, "pseudo", n, null);
      if (v === "__favorites__") r.classList.add("category-row--accent");
      r.hidden = n === 0;
      frag.appendChild(r);
    }
    frag.appendChild(row("", translate("list.allCategories"), "all", null, null));
    if (genreKind && options.genres) {
      const enriched = options.genres.enrichmentActive();
      const rows: HTMLElement[] = [];
      for (const g of options.genres.list) {
        const n = genreIndex?.sets.get(g.id)?.size ?? 0;
        if (!enriched && n === 0) continue;
        rows.push(row(GENRE_CATEGORY_PREFIX + g.id, translate(g.labelKey), "pseudo", n, null, normalizeText(translate(g.labelKey))));
      }
      if (rows.length > 0) {
        const h = document.createElement("div");
        h.className = "category-section";
        h.textContent = translate("genres.section");
        frag.append(h, ...rows);
        if (genreIndex) {
          const cov = document.createElement("div");
          cov.className = "category-coverage";
          cov.textContent = translate("genres.coverage", {
            classified: formatCount(genreIndex.classifiedCount),
            total: formatCount(genreIndex.totalCount),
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
        t.textContent = hiddenExpanded
          ? `${translate("list.hideHiddenCategories", { count })} ▴`
          : `${translate("list.showHiddenCategories", { count })} ▾`;
        t.setAttribute("aria-expanded", hiddenExpanded ? "true" : "false");
        frag.appendChild(t);
        if (hiddenExpanded)
          for (const n of hiddenNames) {
            const r = row(n, n, "hidden", counts.get(n) ?? 0, actionButton("unhide", n));
            r.classList.add("category-row--hidden");
            frag.appendChild(r);
          }
      }
    }
    listEl.replaceChildren(frag);
    mark();
    applySearch();
    window.SpatialNavigation?.makeFocusable?.();
  }

  function rowSearchText(r: HTMLElement): string {
    if (r.dataset.searchLabel) return r.dataset.searchLabel;
    const v = r.dataset.val ?? "";
    return v ? normalizeText(v) : normalizeText(r.textContent ?? "");
  }

  function applySearch(): void {
    if (!listEl) return;
    const tokens = normalizeText(search?.value ?? "").split(" ").filter(Boolean);
    const m = mode();
    const allow = allowed();
    const rows = [...listEl.querySelectorAll<HTMLElement>('[role="option"]')];
    let total = 0;
    let visible = 0;
    for (const r of rows) {
      const kind = r.dataset.rowKind;
      let match = tokens.every((t) => rowSearchText(r).includes(t));
      const isCat = kind === "regular" || kind === "hidden";
      if (isCat && m === "select" && showSelectedOnly && !allow.has(r.dataset.val ?? "")) match = false;
      if (kind === "pseudo" && (r.dataset.val === "__favorites__" || r.dataset.val === "__recents__") && pseudoCount(r.dataset.val) === 0)
        match = false;
      r.hidden = !match;
      if (isCat) {
        total++;
        if (match) visible++;
      }
    }
    if (status) {
      const nf = formatCount;
      if (m === "hide") status.textContent = translate("list.statusHideFiltered", { visible: nf(visible), total: nf(total) });
      else if (showSelectedOnly)
        status.textContent = translate("list.statusSelectFiltered", { visible: nf(visible), picked: nf(allow.size) });
      else if (allow.size === 0) status.textContent = translate("list.statusSelectPrompt", { total: nf(total) });
      else status.textContent = translate("list.statusSelectCount", { picked: nf(allow.size), total: nf(total) });
    }
    // Regular rows by score during a search, by their sorted place otherwise.
    const regular = rows.filter((r) => r.dataset.rowKind === "regular");
    const anchor = listEl.querySelector(".category-hidden-toggle");
    let ordered: HTMLElement[];
    if (tokens.length > 0) {
      ordered = orderBySearch(regular.map((r) => r.dataset.val ?? ""), tokens).map(
        (n) => regular.find((r) => r.dataset.val === n)!,
      );
      ordered.sort((a, b) => Number(a.hidden) - Number(b.hidden));
    } else {
      ordered = regular.slice().sort((a, b) => Number(a.dataset.pos) - Number(b.dataset.pos));
    }
    for (const r of ordered) listEl.insertBefore(r, anchor);
  }

  async function loadGenres(): Promise<void> {
    genresDirty = false;
    const p = pid();
    if (!genreKind || !options.genres || !p) return;
    try {
      const idx = await options.genres.load(p, genreKind);
      if (pid() !== p) return;
      genreIndex = idx;
      genreFor = p;
      if (isOpen()) build();
      else dirty = true;
    } catch {
      // Genre rows stay at 0 until the next load.
    }
  }

  function rerender(): void {
    if (genreFor !== pid()) genreIndex = null;
    if (isOpen()) {
      build();
      void loadGenres();
    } else {
      dirty = true;
      genresDirty = true;
    }
  }

  function setActiveCat(value: string, opts: { silent?: boolean } = {}): void {
    if (value === active) {
      relabel();
      mark();
      return;
    }
    active = value;
    try {
      if (value) localStorage.setItem(options.activeCatStorageKey, value);
      else localStorage.removeItem(options.activeCatStorageKey);
    } catch {
      // The choice holds for this page.
    }
    relabel();
    mark();
    if (!opts.silent) {
      document.dispatchEvent(new CustomEvent(options.activeCatChangedEvent, { detail: value }));
      options.onActiveCatChange?.(value);
    }
  }

  function open(): void {
    if (!dialog) return;
    if (dirty) build();
    if (genresDirty) void loadGenres();
    if (!dialog.open) {
      try {
        dialog.showModal();
      } catch {
        dialog.setAttribute("open", "");
      }
    }
    trigger?.setAttribute("aria-expanded", "true");
    setTimeout(() => {
      window.SpatialNavigation?.makeFocusable?.();
      search?.focus();
      search?.select();
    }, 0);
  }

  function close(): void {
    if (dialog?.open) dialog.close();
  }

  function onClosed(): void {
    relabel();
    if (search) search.value = "";
    applySearch();
    trigger?.setAttribute("aria-expanded", "false");
    trigger?.focus();
  }

  function choose(r: HTMLElement, thenClose: boolean): void {
    setActiveCat(r.dataset.val ?? "");
    if (thenClose) setTimeout(close, 0);
  }

  function onListClick(ev: Event): void {
    const target = ev.target as HTMLElement;
    const btn = target.closest<HTMLElement>("[data-action]");
    const p = pid();
    if (btn) {
      ev.stopPropagation();
      const name = btn.dataset.name ?? "";
      switch (btn.dataset.action) {
        case "toggle-hidden":
          hiddenExpanded = !hiddenExpanded;
          build();
          return;
        case "hide":
          if (!p) return;
          setCategoryHidden(p, filterKind(), name, true);
          showToast({
            title: translate("list.toast.hidCategory", { label: name }),
            description: translate("stream.toast.hiddenInSettings"),
            duration: 4000,
          });
          if (active === name) setActiveCat("");
          return;
        case "unhide":
          if (p) setCategoryHidden(p, filterKind(), name, false);
          return;
        case "check":
          if (p) setCategoryAllowed(p, filterKind(), name, !allowed().has(name));
          return;
      }
      return;
    }
    const r = target.closest<HTMLElement>('[role="option"]');
    if (r) choose(r, true);
  }

  function onListKey(ev: KeyboardEvent): void {
    if (ev.key !== "Enter" && ev.key !== " ") return;
    const target = ev.target as HTMLElement;
    if (target.getAttribute("role") !== "option") return;
    ev.preventDefault();
    choose(target, true);
  }

  function listen(name: string, fn: EventListener, target: EventTarget = document): void {
    target.addEventListener(name, fn);
    listeners.push([name, fn]);
  }

  const forThisPicker = (ev: Event) => {
    const d = (ev as CustomEvent).detail ?? {};
    return d.playlistId === pid() && d.kind === filterKind();
  };

  trigger?.addEventListener("click", open);
  closeBtn?.addEventListener("click", close);
  dialog?.addEventListener("close", onClosed);
  dialog?.addEventListener("click", (ev) => {
    if (ev.target === dialog) close();
  });
  listEl?.addEventListener("click", onListClick);
  listEl?.addEventListener("keydown", onListKey);
  // The web view's search field takes every Escape for itself (it clears the
  // field), so a modal picker would need two presses: with nothing to clear,
  // Escape closes the picker.
  search?.addEventListener("keydown", (ev) => {
    if (ev.key === "Escape" && !ev.isComposing && search.value === "") {
      ev.preventDefault();
      close();
    }
  });
  search?.addEventListener("input", () => {
    if (searchTimer) clearTimeout(searchTimer);
    searchTimer = setTimeout(applySearch, 120);
  });
  for (const b of sortButtons)
    b.addEventListener("click", () => {
      if (pid()) setCategorySort(pid(), filterKind(), b.dataset.sort ?? "default");
    });
  for (const b of modeButtons)
    b.addEventListener("click", () => {
      if (pid()) setCategoryMode(pid(), filterKind(), b.dataset.mode ?? "hide");
    });
  showSelectedBtn?.addEventListener("click", () => {
    showSelectedOnly = !showSelectedOnly;
    showSelectedBtn.setAttribute("aria-pressed", showSelectedOnly ? "true" : "false");
    applySearch();
  });
  selectAllBtn?.addEventListener("click", () => {
    const p = pid();
    if (!p || !listEl) return;
    const ids = new Set(allowed());
    for (const r of listEl.querySelectorAll<HTMLElement>('[data-row-kind="regular"]')) if (!r.hidden) ids.add(r.dataset.val ?? "");
    setAllowedCategories(p, filterKind(), [...ids]);
  });
  clearBtn?.addEventListener("click", () => {
    if (pid()) setAllowedCategories(pid(), filterKind(), []);
  });
  syncInput?.addEventListener("change", () => {
    if (!pid()) return;
    setSyncEpgWithLive(pid(), syncInput.checked);
    options.onSyncToggle?.(syncInput.checked);
  });
  if (dialog) attachDialogSpatialNav(dialog, { defaultElement: search ? `#${search.id}` : undefined });

  for (const name of ["xt:hidden-categories-changed", "xt:category-mode-changed", "xt:category-sort-changed"])
    listen(name, (ev) => {
      if (forThisPicker(ev)) rerender();
    });
  listen("xt:allowed-categories-changed", (ev) => {
    if (!forThisPicker(ev)) return;
    const cat = (ev as CustomEvent).detail?.categoryId;
    const b =
      typeof cat === "string" && listEl
        ? [...listEl.querySelectorAll<HTMLElement>('[data-action="check"]')].find((x) => x.dataset.name === cat)
        : undefined;
    if (b && isOpen()) {
      paintCheck(b, cat, allowed().has(cat));
      applySearch();
    } else rerender();
  });
  if (genreKind)
    listen("xt:genre-index-changed", (ev) => {
      const d = (ev as CustomEvent).detail ?? {};
      if (d.playlistId === pid() && d.kind === genreKind) {
        genresDirty = true;
        if (isOpen()) void loadGenres();
      }
    });
  listen(LOCALE_CHANGED_EVENT, () => {
    relabel();
    rerender();
  });
  listen(options.activeCatChangedEvent, (ev) => {
    const v = (ev as CustomEvent).detail;
    if (typeof v === "string" && v !== active) setActiveCat(v, { silent: true });
  });
  if (options.kind === "epg") {
    listen("xt:epg-sync-changed", (ev) => {
      if ((ev as CustomEvent).detail?.playlistId === pid()) rerender();
    });
    listen("xt:active-changed", () => rerender());
  }
  relabel();

  return {
    rerender,
    refreshPseudoRows() {
      for (const r of listEl?.querySelectorAll<HTMLElement>('[data-row-kind="pseudo"]') ?? []) {
        const v = r.dataset.val ?? "";
        if (v !== "__favorites__" && v !== "__recents__") continue;
        const n = pseudoCount(v);
        const c = r.querySelector(".category-count");
        if (c) c.textContent = formatCount(n);
      }
      applySearch();
    },
    setActiveCat,
    getActiveCat: () => active,
    get resolvedKind() {
      return filterKind();
    },
    get hiddenCategories() {
      return hidden();
    },
    get allowedCategories() {
      return allowed();
    },
    get categoryMode() {
      return mode();
    },
    categoryPassesFilter(name: string): boolean {
      if (mode() === "select") {
        const a = allowed();
        return a.size === 0 || a.has(name);
      }
      return !hidden().has(name);
    },
    destroy() {
      for (const [name, fn] of listeners) document.removeEventListener(name, fn);
      listeners.length = 0;
    },
  };
}

const SVG = (body: string) =>
  `<svg viewBox="0 0 24 24" width="16" height="16" fill="none" stroke="currentColor" stroke-width="2" stroke-linecap="round" stroke-linejoin="round" aria-hidden="true">${body}</svg>`;
const EYE = SVG('<path d="M10 12a2 2 0 1 0 4 0a2 2 0 0 0 -4 0"/><path d="M21 12c-2.4 4 -5.4 6 -9 6c-3.6 0 -6.6 -2 -9 -6c2.4 -4 5.4 -6 9 -6c3.6 0 6.6 2 9 6"/>');
const EYE_OFF = SVG(
  '<path d="M10.585 10.587a2 2 0 0 0 2.829 2.828"/><path d="M16.681 16.673a8.717 8.717 0 0 1 -4.681 1.327c-3.6 0 -6.6 -2 -9 -6c1.272 -2.12 2.712 -3.678 4.32 -4.674m2.86 -1.146a9.055 9.055 0 0 1 1.82 -.18c3.6 0 6.6 2 9 6c-.666 1.11 -1.379 2.067 -2.138 2.87"/><path d="M3 3l18 18"/>',
);
const CHECK_ON = SVG('<path d="M3 5a2 2 0 0 1 2 -2h14a2 2 0 0 1 2 2v14a2 2 0 0 1 -2 2h-14a2 2 0 0 1 -2 -2z"/><path d="M9 12l2 2l4 -4"/>');
const CHECK_OFF = SVG('<path d="M3 5a2 2 0 0 1 2 -2h14a2 2 0 0 1 2 2v14a2 2 0 0 1 -2 2h-14a2 2 0 0 1 -2 -2z"/>');

