// The catalogue page's grid and status line: the skeleton, the no-playlist
// line, the empty message and the (view-transitioned) first paint of a result.
import { genreLabelForCategory } from "../../shell/category-picker";
import { GENRE_CATEGORY_PREFIX } from "../../data/genre-index";
import { translate } from "../../platform/i18n";
import { runViewTransition, motionAllowed } from "../../platform/motion";
import { gridPageSize, renderGridSkeleton } from "../grid-view";
import { FAVORITES, RECENTS } from "./config";
import { startsWithFirstScreen } from "./first-screen";
import type { CatalogPageState } from "./state";

/**
 * A performance mark of the page's first load ("grid:read", "grid:cards" …),
 * set once per page: the films bench reads them to say where a visit's time went.
 */
export function markOnce(name: string): void {
  try {
    if (!performance.getEntriesByName(name, "mark").length) performance.mark(name);
  } catch {
    // no performance timeline
  }
}

/**
 * Runs `f` once the frame after the current one has been drawn and the page
 * is idle (work the first cards do not need, kept out of their way).
 */
export function afterFirstPaint(f: () => void): void {
  let done = false;
  const run = () => {
    if (done) return;
    done = true;
    f();
  };
  const later = () => {
    const ric = (globalThis as { requestIdleCallback?: (cb: () => void, o: { timeout: number }) => unknown }).requestIdleCallback;
    if (typeof ric === "function") ric(run, { timeout: 300 });
    else setTimeout(run, 50);
  };
  if (typeof requestAnimationFrame === "function") requestAnimationFrame(() => requestAnimationFrame(later));
  else setTimeout(later, 0);
  // A page that draws no frames (hidden) still gets it.
  setTimeout(run, 1500);
}

export function setStatus(state: CatalogPageState, text: string): void {
  if (state.statusEl) state.statusEl.textContent = text;
}

export function showSkeleton(state: CatalogPageState): void {
  state.grid?.clear();
  renderGridSkeleton(state.gridEl, gridPageSize());
}

export function hasSkeleton(state: CatalogPageState): boolean {
  return !!state.gridEl?.querySelector("[data-skeleton]");
}

export function showNoPlaylist(state: CatalogPageState): void {
  const { statusEl } = state;
  state.terminal = true;
  if (statusEl) {
    statusEl.replaceChildren(translate("list.noPlaylistAddOne") + " ");
    const a = document.createElement("a");
    a.href = "/login";
    a.className = "text-accent underline-offset-2 hover:underline";
    a.textContent = translate("list.addOne");
    statusEl.append(a, ".");
  }
  state.groups = [];
  render(state);
}

export function render(state: CatalogPageState): void {
  const { gridEl, grid, picker, cfg, gridState } = state;
  if (!gridEl || !grid) return;
  const draw = () => {
    if (!state.groups.length) {
      grid.clear();
      const msg = document.createElement("div");
      msg.className = "catalog-empty";
      msg.dataset.gridEmpty = "true";
      msg.textContent = translate(picker.getActiveCat() ? cfg.noResultsCategoryKey : cfg.emptyKey);
      gridEl.replaceChildren(msg);
      return;
    }
    const first = state.firstScreen;
    state.firstScreen = null;
    // The catalogue's own result after a stored first screen: the same first cards stay.
    if (first && !state.awaitingCatalog && startsWithFirstScreen(state.groups, first)) grid.grow(state.groups.length);
    else {
      grid.reset(state.groups.length);
      gridState.consumePending();
    }
    if (state.awaitingCatalog) state.firstScreen = state.groups;
    markOnce("grid:cards");
  };
  const doc = document as Document & { startViewTransition?: unknown };
  if (hasSkeleton(state) && state.groups.length && typeof doc.startViewTransition === "function" && motionAllowed()) void runViewTransition(draw);
  else draw();
}

export function heroCategory(cat: string): string {
  if (cat === FAVORITES) return translate("list.heroFavorites");
  if (cat === RECENTS) return translate("list.heroRecents");
  if (cat.startsWith(GENRE_CATEGORY_PREFIX)) return genreLabelForCategory(cat) ?? cat;
  return cat || translate("list.allCategories");
}
