// The film and series catalogue pages: one design, two configurations. Loads
// the catalogue from the cache or the provider, filters, groups the language
// variants, sorts and renders it into the windowed grid, and keeps single
// cards current on the preference events. The concerns live in
// catalog-grid-page/ around one page state (state.ts); this file wires them.

import type { XtreamCreds } from "../data/creds";
import { initI18n, translate } from "../platform/i18n";
import { logger } from "../platform/log";
import { gridPageSize, renderGridSkeleton, type WindowedGrid } from "./grid-view";
import type { TitleGroup } from "./catalog-grid-page/prepared-catalog";
import type { CatalogKind, Item } from "./catalog-grid-page/config";
import { createPageBase, type CatalogPageHooks } from "./catalog-grid-page/state";
import { createPageWidgets } from "./catalog-grid-page/widgets";
import { applyFilter } from "./catalog-grid-page/filter";
import { load } from "./catalog-grid-page/load";
import { repaintCard } from "./catalog-grid-page/cards";
import { installInputs, installLiveUpdates } from "./catalog-grid-page/events";
import { markOnce, setStatus } from "./catalog-grid-page/view";

export type { CatalogKind } from "./catalog-grid-page/config";
export { filterCatalog, prepareCatalog, type FilterInput, type PreparedCatalog, type TitleGroup } from "./catalog-grid-page/prepared-catalog";
export type { CatalogPageHooks } from "./catalog-grid-page/state";

export interface CatalogPage {
  readonly kind: CatalogKind;
  readonly grid: WindowedGrid | null;
  groups(): readonly TitleGroup[];
  catalog(): readonly Item[];
  creds(): Pick<XtreamCreds, "host" | "port" | "user" | "pass">;
  activePlaylistId(): string;
  applyFilter(): void;
  load(): Promise<void>;
  repaintCard(idx: number): void;
}

export function startCatalogPage(kind: CatalogKind, hooks: CatalogPageHooks = {}): CatalogPage {
  const base = createPageBase(kind, hooks);
  const { cfg, gridEl, statusEl } = base;

  try {
    history.scrollRestoration = "manual";
  } catch {
    // not offered
  }

  const state = createPageWidgets(base);
  installInputs(state);
  installLiveUpdates(state);

  markOnce("grid:start");
  if (gridEl && !gridEl.children.length) renderGridSkeleton(gridEl, gridPageSize());
  if (statusEl && /no playlist selected/i.test(statusEl.textContent ?? "")) setStatus(state, translate("common.loading"));

  void (async () => {
    await initI18n();
    state.personFilter.render();
    await load(state);
  })().catch((err) => logger.error(`${cfg.tag} start failed:`, err));

  return {
    kind,
    grid: state.grid,
    groups: () => state.groups,
    catalog: () => state.catalog,
    creds: () => state.creds,
    activePlaylistId: () => state.pid,
    applyFilter: () => applyFilter(state),
    load: () => load(state),
    repaintCard: (idx) => repaintCard(state, idx),
  };
}
