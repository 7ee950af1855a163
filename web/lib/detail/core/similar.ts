// The catalogue behind the language variants row and the similar rail: read
// once the first content is painted, the rail filled from an enrichment's
// recommendations matched to it, else from local likeness.
import { getCached, hydrate, setCached } from "../../data/cache";
import type { Enrichment } from "../../data/tmdb-enrich";
import { getContentLanguage } from "../../platform/app-settings";
import { contentLanguagePreference, splitLanguageTag } from "../../platform/content-language";
import { getLocale } from "../../platform/i18n";
import { logger } from "../../platform/log";
import { findSimilarLocal, type Credits } from "../../platform/similar-local";
import { matchTmdbListToCatalog } from "../../platform/tmdb-match";
import { languageGroupKeyResolver, renderLanguageVariants, renderSimilarRail } from "../detail-chrome";
import { applyEnrichment, drawHero } from "./hero";
import { adoptRecord } from "./record";
import type { CoreContext, DetailItem } from "./state";

/**
 * The whole-catalogue read starts this long after the first paint: a page left
 * at once (Back, the next title) never issues it, so a large catalogue's read
 * cannot hold up the next page's cache reads.
 */
const CATALOG_READ_DELAY_MS = 600;

/** How long a title's own copy of its catalogue record counts as fresh (it is renewed on each visit). */
const RECORD_TTL_MS = 7 * 24 * 3600 * 1000;

/**
 * The whole catalogue (the cache's, else the provider's); this title's record
 * in it is taken into the page before anyone reads the list, so the rail and
 * the language row see the record's name.
 */
function loadCatalog<C extends DetailItem>(ctx: CoreContext<C>, gen: number): Promise<C[]> {
  const { s, cfg } = ctx;
  if (s.catalog) return s.catalog;
  s.catalog = (async () => {
    const pid = s.pid!;
    await hydrate(pid, cfg.kind).catch(() => {});
    const cached = getCached<C[]>(pid, cfg.kind)?.data;
    let list: C[] = [];
    if (Array.isArray(cached) && cached.length) list = cached;
    else {
      try {
        list = s.creds ? await cfg.ensureCatalog(s.creds, pid) : [];
      } catch (e) {
        logger.warn(`${cfg.logTag} ${cfg.kind} catalog load failed:`, e);
        return [];
      }
    }
    const rec = list.find(ctx.sameId);
    if (rec && gen === s.gen && s.pid === pid) {
      adoptRecord(ctx, rec);
      const stored = getCached<C>(pid, ctx.recordKey(cfg.id))?.data;
      if (!stored || JSON.stringify(stored) !== JSON.stringify(rec)) void setCached(pid, ctx.recordKey(cfg.id), rec, RECORD_TTL_MS);
    }
    return list;
  })();
  return s.catalog;
}
const preferredTags = () => contentLanguagePreference(getContentLanguage() || null, getLocale());
const sourcePrefix = <C extends DetailItem>(ctx: CoreContext<C>) => splitLanguageTag(ctx.s.item?.name ?? "").tag;
const groupKeys = <C extends DetailItem>(ctx: CoreContext<C>, catalog: readonly C[]) => languageGroupKeyResolver(ctx.s.pid, catalog, ctx.languageIndex);

export function drawLangs<C extends DetailItem>(ctx: CoreContext<C>, catalog: readonly C[]): void {
  const { s, el, cfg, languageIndex } = ctx;
  if (!s.item) return;
  renderLanguageVariants({ langsEl: el.langs, item: s.item, kind: cfg.kind, activePlaylistId: s.pid, catalog, getGroupingIndexFor: languageIndex, detailHrefBase: cfg.detailHrefBase });
}
export function fillRail<C extends DetailItem>(ctx: CoreContext<C>, matches: C[]): boolean {
  const { s, el, cfg } = ctx;
  if (!matches.length || !s.pid) return false;
  renderSimilarRail({ section: el.similar, listEl: el.similarList, matches, kind: cfg.kind, activePlaylistId: s.pid, detailHrefBase: cfg.detailHrefBase, fallbackTitleKey: cfg.fallbackTitleKey });
  return true;
}
function matchRecommendations<C extends DetailItem>(ctx: CoreContext<C>, en: Enrichment, catalog: readonly C[]): C[] {
  const { cfg } = ctx;
  if (!en.recommendations?.length || !catalog.length) return [];
  return matchTmdbListToCatalog(en.recommendations.map(cfg.recommendationItem), catalog, {
    mediaType: cfg.mediaType,
    limit: cfg.similarLimit,
    sourcePrefix: sourcePrefix(ctx),
    preferredTags: preferredTags(),
    groupKeyForEntry: groupKeys(ctx, catalog),
  }).filter((v) => Number(v.id) !== cfg.id);
}
/** Fills the rail from an enrichment's recommendations; false when none matched. */
export async function railFromEnrichment<C extends DetailItem>(ctx: CoreContext<C>, en: Enrichment, gen: number): Promise<boolean> {
  const { s } = ctx;
  if (!en.recommendations?.length) return false;
  const catalog = await loadCatalog(ctx, gen);
  if (gen !== s.gen) return false;
  drawLangs(ctx, catalog);
  return fillRail(ctx, matchRecommendations(ctx, en, catalog));
}
async function liveEnrichment<C extends DetailItem>(ctx: CoreContext<C>, gen: number): Promise<boolean> {
  const { s, cfg } = ctx;
  if (!s.item || !s.pid || ctx.isFallback(s.item.name)) {
    drawHero(ctx);
    return false;
  }
  const en = await cfg.enrich(gen).catch((e) => {
    logger.warn(`${cfg.logTag} enrichment failed:`, e);
    return null;
  });
  if (gen !== s.gen) return false;
  if (!en) {
    drawHero(ctx);
    return false;
  }
  applyEnrichment(ctx, en);
  drawHero(ctx);
  return railFromEnrichment(ctx, en, gen);
}
async function localFallback<C extends DetailItem>(ctx: CoreContext<C>, gen: number): Promise<void> {
  const { s, cfg } = ctx;
  const catalog = await loadCatalog(ctx, gen);
  if (gen !== s.gen || !s.item) return;
  drawLangs(ctx, catalog);
  const infoLookup = (id: number): Credits | null => {
    const doc = s.pid ? getCached(s.pid, ctx.infoKey(id))?.data : null;
    return doc ? cfg.cachedCredits(doc) : null;
  };
  fillRail(
    ctx,
    findSimilarLocal(
      { id: cfg.id, category: s.item.category ?? null, castNames: s.credits?.castNames ?? [], directorName: s.credits?.directorName ?? null },
      catalog,
      { limit: cfg.similarLimit, sourcePrefix: sourcePrefix(ctx), preferredTags: preferredTags(), groupKeyForEntry: groupKeys(ctx, catalog), infoLookup },
    ),
  );
}
export async function fillSimilar<C extends DetailItem>(ctx: CoreContext<C>, gen: number): Promise<void> {
  const { s } = ctx;
  if (s.cachedShown) {
    let filled = await s.railFromCache;
    if (gen !== s.gen) return;
    if (s.cachedThin) filled = (await liveEnrichment(ctx, gen)) || filled;
    if (gen === s.gen && !filled) await localFallback(ctx, gen);
    return;
  }
  const filled = await liveEnrichment(ctx, gen);
  if (!filled && gen === s.gen) await localFallback(ctx, gen);
}

/** After the next frame was painted (or 100 ms, for a page not painting). */
const afterPaint = () =>
  new Promise<void>((resolve) => {
    let done = false;
    const go = () => {
      if (done) return;
      done = true;
      setTimeout(resolve, 0);
    };
    requestAnimationFrame(go);
    setTimeout(go, 100);
  });

/**
 * What needs the whole cached catalogue, started once the first content is
 * up (reading and decoding a large catalogue holds the page for a while):
 * the record taken in (see loadCatalog), the language variants.
 */
export async function fillFromCatalog<C extends DetailItem>(ctx: CoreContext<C>, gen: number): Promise<void> {
  const { s } = ctx;
  const catalog = await catalogAfterPaint(ctx, gen);
  if (gen === s.gen) drawLangs(ctx, catalog);
}

/** The catalogue once the first content is painted and the page stayed a moment (empty when a newer load took over). */
async function catalogAfterPaint<C extends DetailItem>(ctx: CoreContext<C>, gen: number): Promise<C[]> {
  const { s } = ctx;
  await afterPaint();
  await new Promise((r) => setTimeout(r, CATALOG_READ_DELAY_MS));
  return gen === s.gen ? loadCatalog(ctx, gen) : [];
}

/** A cached enrichment peeked at load: applied, and the rail filled from its recommendations once the catalogue is read. */
export function applyCachedEnrichment<C extends DetailItem>(ctx: CoreContext<C>, en: Enrichment, thin: boolean, gen: number): void {
  const { s } = ctx;
  applyEnrichment(ctx, en);
  drawHero(ctx);
  s.cachedShown = true;
  s.cachedThin = thin;
  if (!en.recommendations?.length) return;
  s.railFromCache = (async () => {
    const catalog = await catalogAfterPaint(ctx, gen);
    return gen === s.gen && catalog.length > 0 && fillRail(ctx, matchRecommendations(ctx, en, catalog));
  })();
}
