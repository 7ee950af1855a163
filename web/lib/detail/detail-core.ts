// What the film and the series detail page share: the state both keep, the
// hero, meta line and title, the favourite and watch-later buttons, how an
// enrichment fills the page, the language variants row, the similar rail
// (recommendations matched to the catalogue, else local likeness) and the
// provider document fetch with its cache.
//
// One module per concern in core/, around one state per page (core/state.ts);
// createDetailCore creates that state, binds the buttons and hands the page
// the concerns' operations on it.

import type { Enrichment } from "../data/tmdb-enrich";
import { bindSmartBack } from "./detail-chrome";
import { enableDragScroll } from "./drag-scroll";
import { applyDocLook, applyDocPeople, applyEnrichment, drawHero, drawMeta, fatal, noteGenres, reveal, setTitle, showRecord } from "./core/hero";
import { installPrefButtons, prefMeta, refreshFav, refreshWatch } from "./core/prefs";
import { fetchDocument, openPlaylist, resetLook, storedDocument } from "./core/record";
import { applyCachedEnrichment, drawLangs, fillFromCatalog, fillRail, fillSimilar, railFromEnrichment } from "./core/similar";
import { createCoreContext, type DetailCoreConfig, type DetailItem, type DetailRecord } from "./core/state";
import type { Credits } from "../platform/similar-local";

export { firstText, isObj, num, str, type Obj } from "./core/values";
export type { DetailCoreConfig, DetailFacts, DetailRecord } from "./core/state";

export function createDetailCore<C extends DetailItem>(cfg: DetailCoreConfig<C>) {
  const ctx = createCoreContext(cfg);
  const { el } = ctx;
  installPrefButtons(ctx);
  bindSmartBack(el.back, cfg.gridPath);
  if (el.castList) enableDragScroll(el.castList);
  if (el.similarList) enableDragScroll(el.similarList);

  return {
    el,
    s: ctx.s,
    infoKey: ctx.infoKey,
    personHref: ctx.personHref,
    fallbackName: ctx.fallbackName,
    isFallback: ctx.isFallback,
    itemName: ctx.itemName,
    refreshFav: () => refreshFav(ctx),
    refreshWatch: () => refreshWatch(ctx),
    prefMeta: () => prefMeta(ctx),
    drawHero: (force = false) => drawHero(ctx, force),
    setTitle: (name: string) => setTitle(ctx, name),
    drawMeta: () => drawMeta(ctx),
    reveal: () => reveal(ctx),
    fatal: (message: string) => fatal(ctx, message),
    showRecord: (item: DetailRecord) => showRecord(ctx, item),
    noteGenres: () => noteGenres(ctx),
    applyEnrichment: (en: Enrichment) => applyEnrichment(ctx, en),
    applyCachedEnrichment: (en: Enrichment, thin: boolean, gen: number) => applyCachedEnrichment(ctx, en, thin, gen),
    drawLangs: (catalog: readonly C[]) => drawLangs(ctx, catalog),
    fillRail: (matches: C[]) => fillRail(ctx, matches),
    railFromEnrichment: (en: Enrichment, gen: number) => railFromEnrichment(ctx, en, gen),
    fillSimilar: (gen: number) => fillSimilar(ctx, gen),
    fetchDocument: (action: string, params: Record<string, string>, ttlMs: number) => fetchDocument(ctx, action, params, ttlMs),
    openPlaylist: (gen: number) => openPlaylist(ctx, gen),
    fillFromCatalog: (gen: number) => fillFromCatalog(ctx, gen),
    storedDocument: () => storedDocument(ctx),
    resetLook: () => resetLook(ctx),
    applyDocLook: (name: string, poster: string, backdrops: unknown) => applyDocLook(ctx, name, poster, backdrops),
    applyDocPeople: (trailer: string, credits: Credits) => applyDocPeople(ctx, trailer, credits),
  };
}

export type DetailCore = ReturnType<typeof createDetailCore>;
