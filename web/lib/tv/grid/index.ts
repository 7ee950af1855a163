// grid/: the TV catalogue grid view of films or series, one module per concern
// around one state per mount (state.ts). This index holds the view's first
// paint from the cache, its mount (column, filter row, document events) and teardown.
import { getCached } from "../../data/cache";
import { createActionSheet } from "../../kit/action-sheet";
import { LOCALE_CHANGED_EVENT, translate } from "../../platform/i18n";
import { armPosterMorph, tvEntryKey } from "../tv-card";
import { takeTvHandoff } from "../tv-route";
import { buildColumn, cardOf } from "./cards";
import { createGridFilterBar, updateBar } from "./filters";
import { filter } from "./filtering";
import { load, loadGenres, takeList } from "./load";
import type { Entry } from "./model";
import { PREPAINT_COUNT, type GridState, type GridViewMemo } from "./state";
import { createVirtualGrid, type VirtualGrid } from "./virtual-grid";

export function prepaintGrid(f: GridViewMemo, root: HTMLElement): boolean {
  const { kind, cfg, railId } = f;
  if (!f.lastPlaylist) return false;
  const list = getCached<Entry[]>(f.lastPlaylist, kind)?.data;
  if (!Array.isArray(list) || list.length === 0) return false;
  const { column, title } = buildColumn();
  title.textContent = translate(cfg.titleKey);
  const grid = createVirtualGrid({ focusSectionId: railId, railId });
  column.append(grid.el);
  root.replaceChildren(column);
  const shown = list.slice(0, PREPAINT_COUNT);
  const pid = f.lastPlaylist;
  grid.setEntries({ count: shown.length, itemAt: (i) => cardOf(f, shown[i]!, pid, null, false) }, undefined, { animate: false });
  const handoff = takeTvHandoff<{ kind?: string; id?: unknown }>();
  if (handoff?.kind === kind && handoff.id != null) armPosterMorph(grid.el, tvEntryKey({ kind, id: handoff.id as string }));
  f.prepainted = { root, column, grid };
  return true;
}

export function releaseGridPrepaint(f: GridViewMemo): void {
  if (!f.prepainted) return;
  f.prepainted.grid.destroy();
  f.prepainted.column.remove();
  f.prepainted = null;
}

function installEvents(s: GridState): void {
  const { kind, cleanups } = s;
  const on = (target: Document | Window, name: string, fn: EventListener) => {
    target.addEventListener(name, fn);
    cleanups.push(() => target.removeEventListener(name, fn));
  };
  const detailOf = (e: Event) => ((e as CustomEvent).detail ?? {}) as Record<string, unknown>;
  on(document, "xt:catalog-warmed", (e) => {
    if (detailOf(e).playlistId !== s.pid) return;
    if (takeList(s, getCached(s.pid, kind)?.data)) void filter(s);
  });
  on(document, "xt:cache-revalidated", (e) => {
    const d = detailOf(e);
    if (d.entryId !== s.pid || d.kind !== kind) return;
    if (takeList(s, getCached(s.pid, kind)?.data)) void filter(s);
  });
  on(document, "xt:genre-index-changed", (e) => {
    const d = detailOf(e);
    if (d.playlistId === s.pid && d.kind === kind) void loadGenres(s);
  });
  on(document, "xt:progress-changed", (e) => {
    const d = detailOf(e);
    if (d.playlistId === s.pid && d.kind === (kind === "vod" ? "vod" : "episode")) void filter(s);
  });
  on(document, LOCALE_CHANGED_EVENT, () => {
    updateBar(s);
    void filter(s);
  });
  on(document, "xt:language-grouping-changed", () => void filter(s));
  on(document, "xt:content-language-changed", () => void filter(s));
  on(document, "xt:active-changed", () => void load(s));
}

export function mountGrid(f: GridViewMemo, root: HTMLElement): () => void {
  const { kind, cfg, railId } = f;
  let column: HTMLElement;
  let titleEl: HTMLElement;
  let countEl: HTMLElement;
  let grid: VirtualGrid;
  const sheet = createActionSheet(`tv-${kind}-grid-actions-dialog`);
  const prepainted = f.prepainted;
  if (prepainted && prepainted.root === root && root.contains(prepainted.column)) {
    column = prepainted.column;
    grid = prepainted.grid;
    titleEl = column.querySelector(".tv-grid-title")!;
    countEl = column.querySelector(".tv-grid-count")!;
  } else {
    if (prepainted) {
      prepainted.grid.destroy();
      prepainted.column.remove();
    }
    const built = buildColumn();
    column = built.column;
    titleEl = built.title;
    countEl = built.count;
    grid = createVirtualGrid({ focusSectionId: railId, railId });
    column.append(grid.el);
    root.replaceChildren(column);
    grid.setLoading();
  }
  f.prepainted = null;
  titleEl.textContent = translate(cfg.titleKey);

  // The filter row is made just below, once the state it reports to exists.
  const s: GridState = {
    f,
    kind,
    cfg,
    alive: true,
    column,
    titleEl,
    countEl,
    grid,
    sheet,
    bar: null as never,
    pid: "",
    creds: null,
    catalogue: [],
    state: { category: null, query: "", hideWatched: false, sort: "default" },
    genreSets: null,
    loadGen: 0,
    filterGen: 0,
    firstPass: true,
    shownNonEmpty: false,
    userActed: false,
    focusedOnce: false,
    cleanups: [],
  };

  const acted = () => {
    s.userActed = true;
  };
  window.addEventListener("keydown", acted, true);
  window.addEventListener("pointerdown", acted, true);
  s.cleanups.push(() => {
    window.removeEventListener("keydown", acted, true);
    window.removeEventListener("pointerdown", acted, true);
  });

  const bar = createGridFilterBar(s);
  s.bar = bar;
  column.insertBefore(bar.el, grid.el);
  updateBar(s);

  installEvents(s);

  void load(s);

  return () => {
    s.alive = false;
    for (const c of s.cleanups) c();
    grid.destroy();
    bar.destroy();
    sheet.destroy();
    column.remove();
    s.catalogue = [];
    s.genreSets = null;
  };
}
