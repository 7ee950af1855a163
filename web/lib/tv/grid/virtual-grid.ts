// The poster grid: only the rows around the focus are in the document, cards
// are reused by entry key, and the grid's own keys move by rows and pages.
import { createKeepInView, mountFocusSection, remToPx, resetKeepInView, syncKeepInView } from "../../kit/focus";
import { releaseImages } from "../../kit/img-cache";
import { MOTION_EASE, isLiteEffects, richEffectsEnabled, runViewTransition } from "../../platform/motion";
import { rowOf, visibleWindow } from "../../platform/tv-grid-filter";
import { createTvCard, eagerCardImages, tvEntryKey, type TvCardItem } from "../tv-card";
import { translate } from "../../platform/i18n";
import { cardSignature, findOutward, gridColumns, gridKeyTarget } from "./model";

const SKELETONS = 18;
/** Cards that keep their place in a filter change morph to it; more would cost more than they show. */
const MORPH_CARDS = 48;
/** How many of the new entries are looked through for cards that stay. */
const MORPH_SCAN = 240;
const MORPH_CLASS = "tv-grid-card";
const MORPH_STYLE_ID = "tv-grid-morph-style";

/** The view-transition name of a card's entry key. */
export function gridCardTransitionName(key: string): string {
  return `tv-card-${key.replace(/[^A-Za-z0-9_-]/g, "-")}`;
}

function ensureMorphStyle(): void {
  if (document.getElementById(MORPH_STYLE_ID)) return;
  const style = document.createElement("style");
  style.id = MORPH_STYLE_ID;
  style.textContent =
    `::view-transition-group(*.${MORPH_CLASS}){animation-duration:320ms;animation-timing-function:${MOTION_EASE}}` +
    `::view-transition-old(*.${MORPH_CLASS}),::view-transition-new(*.${MORPH_CLASS}){animation-duration:200ms;animation-timing-function:${MOTION_EASE}}`;
  document.head.append(style);
}

export interface GridSource {
  count: number;
  itemAt(index: number): TvCardItem;
  keyAt?(index: number): string;
}

export interface VirtualGrid {
  el: HTMLElement;
  setLoading(): void;
  /** Settles once the new entries are in the grid (inside the view transition when one runs). */
  setEntries(source: GridSource, emptyMessage?: string, options?: { animate?: boolean }): Promise<void>;
  destroy(): void;
}

export function createVirtualGrid(o: { focusSectionId: string; railId: string; columns?: number }): VirtualGrid {
  const el = document.createElement("div");
  el.className = "tv-grid";
  const scroller = document.createElement("div");
  scroller.className = "tv-grid-scroller";
  const track = document.createElement("div");
  track.className = "tv-grid-track";
  scroller.append(track);
  el.append(scroller);
  const removeSection = mountFocusSection(o.focusSectionId, scroller, { enterTo: "last-focused", restrict: "self-first" });
  const disposeKeep = createKeepInView(scroller, "y", () => remToPx(1.5));

  let source: GridSource = { count: 0, itemAt: () => ({}) as TvCardItem };
  let columns = o.columns ?? 6;
  let rowHeight = 0;
  // Each change of the contents takes a turn; a swap whose turn has passed (a newer swap, the
  // skeleton or destroy came first while its transition waited) does nothing.
  let turn = 0;
  let focusRow = 0;
  let lastIndex = 0;
  const rows = new Map<number, HTMLElement>();
  const spare = new Map<string, HTMLElement>();

  const keyAt = (i: number) => (source.keyAt ? source.keyAt(i) : tvEntryKey(source.itemAt(i)));
  const rowCount = () => Math.ceil(source.count / columns);
  const rem = () => remToPx(1);
  const measureColumns = () => {
    if (o.columns) return o.columns;
    const cs = getComputedStyle(scroller);
    const w = scroller.clientWidth - (parseFloat(cs.paddingLeft) || 0) - (parseFloat(cs.paddingRight) || 0);
    return gridColumns(w, rem());
  };
  const rh = () => rowHeight || 16 * rem();
  const visibleRows = () => {
    const pad = parseFloat(getComputedStyle(scroller).paddingTop) || 0;
    return Math.max(1, Math.ceil((scroller.clientHeight - 2 * pad) / rh()));
  };

  const cardFor = (i: number): HTMLElement => {
    const item = source.itemAt(i);
    const key = keyAt(i);
    const sig = cardSignature(item);
    let card = spare.get(key);
    if (card && card.dataset.signature === sig) {
      spare.delete(key);
      if (!isLiteEffects()) eagerCardImages(card);
    } else {
      card = createTvCard(item, { fill: true });
      card.dataset.signature = sig;
    }
    card.setAttribute("data-grid-index", String(i));
    return card;
  };

  const buildRow = (r: number): HTMLElement => {
    const row = document.createElement("div");
    row.className = "tv-grid-row";
    row.setAttribute("data-grid-row", String(r));
    row.style.top = `${r * rh()}px`;
    row.style.gridTemplateColumns = `repeat(${columns}, minmax(0, 1fr))`;
    const end = Math.min(source.count, (r + 1) * columns);
    for (let i = r * columns; i < end; i++) row.append(cardFor(i));
    return row;
  };

  const dropRow = (r: number, row: HTMLElement) => {
    releaseImages(row);
    row.remove();
    rows.delete(r);
  };

  const renderWindow = () => {
    const n = rowCount();
    const { start, end } = visibleWindow(n, focusRow, visibleRows(), isLiteEffects() ? 0 : 2);
    const active = document.activeElement;
    for (const [r, row] of [...rows]) {
      if (r >= start && r < end) continue;
      if (active && row.contains(active)) continue;
      dropRow(r, row);
    }
    for (let r = start; r < end; r++) {
      if (rows.has(r)) continue;
      const row = buildRow(r);
      rows.set(r, row);
      track.append(row);
    }
    track.style.height = `${n * rh()}px`;
  };

  const measureRowHeight = () => {
    const card = track.querySelector<HTMLElement>("[data-grid-index]");
    if (!card) return;
    const h = card.getBoundingClientRect().height + rem();
    if (h > 0 && Math.abs(h - rowHeight) > 0.5) {
      rowHeight = h;
      for (const [r, row] of rows) row.style.top = `${r * rh()}px`;
      track.style.height = `${rowCount() * rh()}px`;
      const focused = track.querySelector<HTMLElement>(`[data-grid-row="${focusRow}"]`);
      if (focused) syncKeepInView(scroller, focused);
    }
  };

  const focusIndex = (i: number) => {
    focusRow = rowOf(i, columns);
    renderWindow();
    const card = track.querySelector<HTMLElement>(`[data-grid-index="${i}"]`);
    // The keep-in-view moves the track; a scroll to reveal the card would move it twice.
    card?.focus({ preventScroll: true });
    lastIndex = i;
  };

  const detachAll = () => {
    spare.clear();
    for (const card of track.querySelectorAll<HTMLElement>("[data-grid-index]")) spare.set(card.getAttribute("data-entry-key") ?? "", card);
    for (const row of rows.values()) row.remove();
    rows.clear();
    track.replaceChildren();
  };

  const releaseSpare = () => {
    for (const card of spare.values()) releaseImages(card);
    spare.clear();
  };

  const currentIndex = () => {
    const a = document.activeElement?.closest?.("[data-grid-index]");
    return a && track.contains(a) ? Number(a.getAttribute("data-grid-index")) : lastIndex;
  };

  const onKey = (e: KeyboardEvent) => {
    if (e.ctrlKey || e.metaKey || source.count === 0) return;
    const t = gridKeyTarget(e.key, currentIndex(), source.count, columns, visibleRows());
    if (t === null) return;
    e.preventDefault();
    e.stopPropagation();
    focusIndex(t);
  };
  scroller.addEventListener("keydown", onKey, true);

  const onFocusIn = (e: FocusEvent) => {
    const card = e.target instanceof Element ? e.target.closest("[data-grid-index]") : null;
    if (!card) return;
    const i = Number(card.getAttribute("data-grid-index"));
    lastIndex = i;
    const r = rowOf(i, columns);
    if (r !== focusRow) {
      focusRow = r;
      renderWindow();
    }
  };
  track.addEventListener("focusin", onFocusIn);

  let resizeTimer: ReturnType<typeof setTimeout> | null = null;
  const observer = new ResizeObserver(() => {
    if (resizeTimer) clearTimeout(resizeTimer);
    resizeTimer = setTimeout(() => {
      resizeTimer = null;
      if (source.count === 0) return;
      const next = measureColumns();
      if (next === columns) {
        measureRowHeight();
        renderWindow();
        return;
      }
      const hadFocus = !!document.activeElement && track.contains(document.activeElement);
      const keep = Math.min(source.count - 1, lastIndex);
      detachAll();
      columns = next;
      focusRow = rowOf(keep, columns);
      renderWindow();
      measureRowHeight();
      releaseSpare();
      if (hadFocus) focusIndex(keep);
      else syncKeepInView(scroller, track.querySelector(`[data-grid-row="${focusRow}"]`));
    }, 120);
  });
  observer.observe(el);

  /** Puts `next` in the grid, unless a newer change of the contents has come first. */
  const swap = (mine: number, next: GridSource, message: string | undefined) => {
    if (mine !== turn) return;
    const active = document.activeElement;
    const hadFocus = !!active && track.contains(active);
    const oldIndex = hadFocus ? currentIndex() : lastIndex;
    const oldKey = hadFocus && source.count > 0 ? keyAt(Math.min(oldIndex, source.count - 1)) : null;
    detachAll();
    resetKeepInView(scroller);
    track.classList.remove("tv-grid-track-plain");
    track.style.gridTemplateColumns = "";
    source = next;
    columns = measureColumns();
    if (source.count === 0) {
      releaseSpare();
      focusRow = 0;
      lastIndex = 0;
      track.style.height = "";
      const empty = document.createElement("p");
      empty.className = "tv-grid-empty";
      empty.setAttribute("data-grid-empty", "1");
      empty.textContent = message || translate("tv.grid.noResults");
      track.append(empty);
      return;
    }
    let index = oldIndex;
    if (oldKey) {
      const found = findOutward(source.count, oldIndex, keyAt, oldKey);
      if (found >= 0) index = found;
    }
    index = Math.min(source.count - 1, Math.max(0, index));
    focusRow = hadFocus ? rowOf(index, columns) : 0;
    lastIndex = hadFocus ? index : 0;
    renderWindow();
    releaseSpare();
    measureRowHeight();
    renderWindow();
    track.querySelector("[data-grid-index]")?.setAttribute("data-tv-autofocus", "");
    try {
      window.SpatialNavigation?.makeFocusable();
    } catch {
      // ignored
    }
    if (hadFocus) focusIndex(index);
  };

  /** Names up to MORPH_CARDS rendered cards whose entries stay in `next`, so the transition moves them. */
  const nameKeptCards = (next: GridSource): HTMLElement[] => {
    const rendered = new Map<string, HTMLElement>();
    for (const card of track.querySelectorAll<HTMLElement>("[data-grid-index]")) {
      if (rendered.size >= MORPH_CARDS) break;
      const key = card.getAttribute("data-entry-key");
      if (key && !rendered.has(key)) rendered.set(key, card);
    }
    if (!rendered.size) return [];
    const nextKey = (i: number) => (next.keyAt ? next.keyAt(i) : tvEntryKey(next.itemAt(i)));
    const kept: HTMLElement[] = [];
    const used = new Set<string>();
    // Only the first rows of the new entries are looked through: a kept card further down lands out
    // of sight, and a filter keystroke over a large catalogue must not walk every entry's key.
    const scan = Math.min(next.count, MORPH_SCAN);
    for (let i = 0; i < scan && kept.length < rendered.size; i++) {
      const card = rendered.get(nextKey(i));
      if (!card) continue;
      const name = gridCardTransitionName(card.getAttribute("data-entry-key")!);
      // Two keys that read alike would share a name, which ends the transition; the second stays unnamed.
      if (used.has(name)) continue;
      used.add(name);
      ensureMorphStyle();
      card.style.setProperty("view-transition-name", name);
      card.style.setProperty("view-transition-class", MORPH_CLASS);
      kept.push(card);
    }
    return kept;
  };

  return {
    el,
    setLoading() {
      turn++;
      for (const [r, row] of [...rows]) dropRow(r, row);
      resetKeepInView(scroller);
      source = { count: 0, itemAt: () => ({}) as TvCardItem };
      columns = measureColumns();
      track.replaceChildren();
      track.classList.add("tv-grid-track-plain");
      track.style.height = "";
      track.style.gridTemplateColumns = `repeat(${columns}, minmax(0, 1fr))`;
      for (let i = 0; i < SKELETONS; i++) {
        const s = document.createElement("div");
        s.className = "tv-card-skeleton tv-card-skeleton-fill";
        s.setAttribute("data-skeleton", "1");
        track.append(s);
      }
    },
    setEntries(next, message, options) {
      const mine = ++turn;
      if (options?.animate === false) {
        swap(mine, next, message);
        return Promise.resolve();
      }
      const named = richEffectsEnabled() ? nameKeptCards(next) : [];
      let applied!: () => void;
      const done = new Promise<void>((resolve) => (applied = resolve));
      void runViewTransition(() => {
        try {
          swap(mine, next, message);
        } finally {
          applied();
        }
      })
        .catch(() => {})
        .finally(() => {
          applied();
          for (const card of named) {
            card.style.removeProperty("view-transition-name");
            card.style.removeProperty("view-transition-class");
          }
        });
      return done;
    },
    destroy() {
      turn++;
      for (const [r, row] of [...rows]) dropRow(r, row);
      releaseSpare();
      observer.disconnect();
      if (resizeTimer) clearTimeout(resizeTimer);
      scroller.removeEventListener("keydown", onKey, true);
      track.removeEventListener("focusin", onFocusIn);
      removeSection();
      disposeKeep();
      el.remove();
    },
  };
}
