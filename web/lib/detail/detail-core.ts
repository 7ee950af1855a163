// What the film and the series detail page share: the state both keep, the
// hero, meta line and title, the favourite and watch-later buttons, how an
// enrichment fills the page, the language variants row, the similar rail
// (recommendations matched to the catalogue, else local likeness) and the
// provider document fetch with its cache.

import { contentLanguagePreference, splitLanguageTag } from "../platform/content-language";
import { getContentLanguage, isTmdbActive } from "../platform/app-settings";
import { getCached, hydrate, setCached } from "../data/cache";
import { getActiveEntry, loadCreds, type XtreamCreds } from "../data/creds";
import {
  bindSmartBack,
  escapeHtml,
  languageGroupKeyResolver,
  personSearchHref,
  renderCastList,
  renderDirectorLine,
  renderLanguageVariants,
  renderSimilarRail,
  setDetailFact,
  showDetailSkeleton,
  showTextIfAny,
  stripLanguageTag,
} from "./detail-chrome";
import { enableDragScroll } from "./drag-scroll";
import { formatRating } from "../platform/format";
import { noteDetailGenres } from "../data/genre-index";
import { getLocale, translate } from "../platform/i18n";
import { ICON_STAR } from "../platform/icons";
import { createLanguageIndexMemo } from "../platform/language-groups";
import { logger } from "../platform/log";
import { renderHero, setHeroBackdrop } from "../data/morph-detail";
import { ensureLoaded, isFavorite, isOnWatchlist, toggleFavorite, toggleWatchlist } from "../data/preferences";
import { findSimilarLocal, type Credits } from "../platform/similar-local";
import type { SeriesItem, VodItem } from "../data/tmdb-backfill";
import type { Enrichment } from "../data/tmdb-enrich";
import { matchTmdbListToCatalog } from "../platform/tmdb-match";
import { xtreamApiFetch } from "../data/xtream-api";

export type Obj = Record<string, unknown>;
export const isObj = (v: unknown): v is Obj => !!v && typeof v === "object" && !Array.isArray(v);
export const str = (v: unknown): string => (typeof v === "string" ? v : typeof v === "number" && Number.isFinite(v) ? String(v) : "");
export const firstText = (...values: unknown[]): string => {
  for (const v of values) {
    const s = str(v).trim();
    if (s) return s;
  }
  return "";
};
export const num = (v: unknown): number => {
  const n = typeof v === "number" ? v : Number(str(v));
  return Number.isFinite(n) ? n : 0;
};

/** The title a detail page shows: a catalogue record, a download record or the fallback. */
export interface DetailRecord {
  id: number;
  name: string;
  logo: string | null;
  year?: string;
  category?: string;
  plot?: string;
  rating?: string;
  title?: string;
  cover?: string;
  stream_icon?: string;
}

/** The meta line: `size` is a film's runtime or a series' season count. */
export interface DetailFacts {
  year: string;
  size: string;
  genre: string;
  rating: string;
}

/**
 * The whole-catalogue read starts this long after the first paint: a page left
 * at once (Back, the next title) never issues it, so a large catalogue's read
 * cannot hold up the next page's cache reads.
 */
const CATALOG_READ_DELAY_MS = 600;

/** How long a title's own copy of its catalogue record counts as fresh (it is renewed on each visit). */
const RECORD_TTL_MS = 7 * 24 * 3600 * 1000;

const emptyFacts = (): DetailFacts => ({ year: "", size: "", genre: "", rating: "" });

export interface DetailCoreConfig<C extends VodItem | SeriesItem> {
  /** Element id prefix: "movie" → movie-detail-title, movie-detail-fav, … */
  prefix: "movie" | "series";
  kind: C extends SeriesItem ? "series" : "vod";
  id: number;
  gridPath: "/movies" | "/series";
  detailHrefBase: "/movies/detail" | "/series/detail";
  fallbackTitleKey: "list.movieFallback" | "list.seriesFallback";
  cantLoadKey: string;
  mediaType: "movie" | "tv";
  logTag: string;
  similarLimit: number;
  /** The full catalogue from the provider when the cache holds none. */
  ensureCatalog: (creds: XtreamCreds, pid: string) => Promise<C[]>;
  /** A recommendation as the catalogue matcher reads it. */
  recommendationItem: (r: { title: string; year?: number | null; tmdbId: number }) => Obj;
  /** Cast and director of another title's cached provider document. */
  cachedCredits: (doc: unknown) => Credits | null;
  ratingAria: (rating: string) => string;
  /** The page's live enrichment (TMDB); null when none came. */
  enrich: (gen: number) => Promise<Enrichment | null>;
  /** The trailer address changed. */
  onTrailer: () => void;
  /** The failure state is shown: the page disables what cannot work. */
  onFatal?: () => void;
}

const $ = <T extends HTMLElement = HTMLElement>(id: string) => document.getElementById(id) as T | null;

export function createDetailCore<C extends VodItem | SeriesItem>(cfg: DetailCoreConfig<C>) {
  const p = cfg.prefix;
  const el = {
    ambient: $(`${p}-detail-ambient`),
    back: $<HTMLAnchorElement>(`${p}-detail-back`),
    title: $(`${p}-detail-title`),
    meta: $(`${p}-detail-meta`),
    langs: $(`${p}-detail-langs`),
    poster: $(`${p}-detail-poster`),
    fav: $<HTMLButtonElement>(`${p}-detail-fav`),
    watch: $<HTMLButtonElement>(`${p}-detail-watch`),
    watchLabel: $(`${p}-detail-watch-label`),
    tagline: $(`${p}-detail-tagline`),
    plot: $(`${p}-detail-plot`),
    director: $(`${p}-detail-director`),
    people: $(`${p}-detail-provider-people`),
    peopleList: $(`${p}-detail-provider-people-list`),
    cast: $(`${p}-detail-cast`),
    castList: $(`${p}-detail-cast-list`),
    similar: $(`${p}-detail-similar`),
    similarList: $(`${p}-detail-similar-list`),
  };
  const s = {
    pid: null as string | null,
    creds: null as XtreamCreds | null,
    item: null as DetailRecord | null,
    facts: emptyFacts(),
    trailer: "",
    poster: null as string | null,
    providerBackdrop: null as string | null,
    enrichBackdrop: null as string | null,
    heroDrawn: false,
    heroPoster: null as string | null,
    providerPlot: false,
    cachedShown: false,
    cachedThin: false,
    railFromCache: Promise.resolve(false) as Promise<boolean>,
    gen: 0,
    catalog: null as Promise<C[]> | null,
    credits: null as Credits | null,
    fatal: false,
  };
  const languageIndex = createLanguageIndexMemo();
  const personHref = (name: string, id?: number | null) => personSearchHref(cfg.gridPath, name, id);
  const fallbackName = () => translate(cfg.fallbackTitleKey, { id: cfg.id });
  const isFallback = (name: string | undefined) => !name || name === fallbackName();
  const itemName = () => (s.item && !isFallback(s.item.name) ? s.item.name : "");
  const factIds = { genre: `${p}-detail-fact-genre`, rating: `${p}-detail-fact-rating` };

  // ---- favourite and watch later ----

  const prefMeta = () => ({
    name: isFallback(s.item?.name) ? "" : (s.item?.name ?? s.item?.title ?? ""),
    logo: s.item?.logo || s.item?.cover || s.item?.stream_icon || undefined,
  });
  function refreshFav(): void {
    if (!el.fav) return;
    const on = !!s.pid && isFavorite(s.pid, cfg.kind, cfg.id);
    el.fav.textContent = translate(on ? "detail.action.removeFavorite" : "detail.action.addFavorite");
    el.fav.setAttribute("aria-pressed", on ? "true" : "false");
    el.fav.classList.toggle("is-on", on);
  }
  function refreshWatch(): void {
    if (!el.watch) return;
    const on = !!s.pid && isOnWatchlist(s.pid, cfg.kind, cfg.id);
    if (el.watchLabel) el.watchLabel.textContent = translate(on ? "detail.watchlist.on" : "detail.action.watchLater");
    el.watch.setAttribute("aria-pressed", on ? "true" : "false");
    el.watch.classList.toggle("is-on", on);
  }
  el.fav?.addEventListener("click", () => {
    if (s.item && s.pid) toggleFavorite(s.pid, cfg.kind, cfg.id, prefMeta());
  });
  el.watch?.addEventListener("click", () => {
    if (s.item && s.pid) toggleWatchlist(s.pid, cfg.kind, cfg.id, prefMeta());
  });
  const mine = (e: Event) => {
    const d = (e as CustomEvent).detail ?? {};
    return d.playlistId === s.pid && d.kind === cfg.kind && String(d.id) === String(cfg.id);
  };
  document.addEventListener("xt:favorites-changed", (e) => mine(e) && refreshFav());
  document.addEventListener("xt:watchlist-changed", (e) => mine(e) && refreshWatch());
  bindSmartBack(el.back, cfg.gridPath);
  if (el.castList) enableDragScroll(el.castList);
  if (el.similarList) enableDragScroll(el.similarList);

  // ---- hero, title, meta, reveal ----

  function drawHero(force = false): void {
    if (s.heroDrawn && !force && s.heroPoster === s.poster) return;
    s.heroDrawn = true;
    s.heroPoster = s.poster;
    el.poster?.classList.remove("skel");
    renderHero(el.poster, { name: s.item?.name ?? el.title?.textContent ?? "", posterUrl: s.poster, backdropUrls: [s.providerBackdrop, s.enrichBackdrop] });
  }
  function setTitle(name: string): void {
    if (el.title) el.title.textContent = stripLanguageTag(name);
  }
  function drawMeta(): void {
    if (!el.meta) return;
    const f = s.facts;
    const parts: string[] = [];
    if (f.year) parts.push(`<span>${escapeHtml(f.year)}</span>`);
    if (f.size) parts.push(`<span>${escapeHtml(f.size)}</span>`);
    if (f.genre) parts.push(`<span class="detail-meta__narrow">${escapeHtml(f.genre)}</span>`);
    if (f.rating) {
      const aria = escapeHtml(cfg.ratingAria(f.rating)).replace(/"/g, "&quot;");
      parts.push(`<span class="detail-meta__narrow detail-meta__rating" role="img" aria-label="${aria}"><span class="detail-meta__star" aria-hidden="true">${ICON_STAR}</span>${escapeHtml(f.rating)}/10</span>`);
    }
    el.meta.innerHTML = parts.join("");
    setDetailFact(factIds.genre, f.genre);
    setDetailFact(factIds.rating, f.rating ? `${f.rating}/10` : "");
  }
  function reveal(): void {
    for (const sk of document.querySelectorAll("[data-detail-skeleton]")) sk.setAttribute("hidden", "");
    if (el.title && !el.title.textContent?.trim()) el.title.textContent = translate(cfg.cantLoadKey);
    for (const e of [el.title, el.meta, el.plot]) e?.removeAttribute("hidden");
    if (!isTmdbActive()) drawHero();
  }
  /** The page's failure state: title, message in the plot, hero drawn. */
  function fatal(message: string): void {
    s.fatal = true;
    if (el.title) el.title.textContent = translate(cfg.cantLoadKey);
    if (el.plot) el.plot.textContent = message;
    reveal();
    drawHero();
    cfg.onFatal?.();
  }
  /** The record the page opened with: name as title, its poster as backdrop, buttons in their state. */
  function showRecord(item: DetailRecord): void {
    s.item = item;
    if (!isFallback(item.name)) setTitle(item.name);
    s.poster = item.logo;
    setHeroBackdrop(el.ambient, s.poster);
    refreshFav();
    refreshWatch();
  }
  function noteGenres(): void {
    if (s.pid && s.facts.genre) void noteDetailGenres(s.pid, cfg.kind, cfg.id, s.facts.genre);
  }

  function applyEnrichment(en: Enrichment): void {
    if (en.posterUrl) s.poster = en.posterUrl;
    s.enrichBackdrop = en.backdropUrl ?? null;
    if (s.enrichBackdrop && !s.providerBackdrop) setHeroBackdrop(el.ambient, s.enrichBackdrop);
    if (en.overview && !(en.overviewIsFallback && s.providerPlot) && el.plot) el.plot.textContent = en.overview;
    renderDirectorLine(el.director, en.director, en.directorPersonId, personHref);
    showTextIfAny(el.tagline, en.tagline);
    let changed = false;
    if (en.genres?.length && !s.facts.genre) {
      s.facts.genre = en.genres.join(", ");
      changed = true;
      noteGenres();
    }
    if (en.voteAverage && !s.facts.rating) {
      s.facts.rating = formatRating(en.voteAverage);
      changed = true;
    }
    if (en.year && !s.facts.year) {
      s.facts.year = String(en.year);
      changed = true;
    }
    if (changed) drawMeta();
    if (!s.trailer && en.trailerYoutubeKey) {
      s.trailer = `https://www.youtube.com/watch?v=${encodeURIComponent(en.trailerYoutubeKey)}`;
      cfg.onTrailer();
    }
    if (en.cast?.length) renderCastList({ castSection: el.cast, castListEl: el.castList, cast: en.cast, buildPersonHref: personHref });
    if (s.heroDrawn && s.heroPoster !== s.poster) drawHero(true);
  }

  // ---- language variants and similar titles ----

  /**
   * The whole catalogue (the cache's, else the provider's); this title's record
   * in it is taken into the page before anyone reads the list, so the rail and
   * the language row see the record's name.
   */
  function loadCatalog(gen: number): Promise<C[]> {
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
      const rec = list.find(sameId);
      if (rec && gen === s.gen && s.pid === pid) {
        adoptRecord(rec);
        const stored = getCached<C>(pid, recordKey(cfg.id))?.data;
        if (!stored || JSON.stringify(stored) !== JSON.stringify(rec)) void setCached(pid, recordKey(cfg.id), rec, RECORD_TTL_MS);
      }
      return list;
    })();
    return s.catalog;
  }
  const preferredTags = () => contentLanguagePreference(getContentLanguage() || null, getLocale());
  const sourcePrefix = () => splitLanguageTag(s.item?.name ?? "").tag;
  const groupKeys = (catalog: readonly C[]) => languageGroupKeyResolver(s.pid, catalog, languageIndex);

  function drawLangs(catalog: readonly C[]): void {
    if (!s.item) return;
    renderLanguageVariants({ langsEl: el.langs, item: s.item, kind: cfg.kind, activePlaylistId: s.pid, catalog, getGroupingIndexFor: languageIndex, detailHrefBase: cfg.detailHrefBase });
  }
  function fillRail(matches: C[]): boolean {
    if (!matches.length || !s.pid) return false;
    renderSimilarRail({ section: el.similar, listEl: el.similarList, matches, kind: cfg.kind, activePlaylistId: s.pid, detailHrefBase: cfg.detailHrefBase, fallbackTitleKey: cfg.fallbackTitleKey });
    return true;
  }
  function matchRecommendations(en: Enrichment, catalog: readonly C[]): C[] {
    if (!en.recommendations?.length || !catalog.length) return [];
    return matchTmdbListToCatalog(en.recommendations.map(cfg.recommendationItem), catalog, {
      mediaType: cfg.mediaType,
      limit: cfg.similarLimit,
      sourcePrefix: sourcePrefix(),
      preferredTags: preferredTags(),
      groupKeyForEntry: groupKeys(catalog),
    }).filter((v) => Number(v.id) !== cfg.id);
  }
  /** Fills the rail from an enrichment's recommendations; false when none matched. */
  async function railFromEnrichment(en: Enrichment, gen: number): Promise<boolean> {
    if (!en.recommendations?.length) return false;
    const catalog = await loadCatalog(gen);
    if (gen !== s.gen) return false;
    drawLangs(catalog);
    return fillRail(matchRecommendations(en, catalog));
  }
  async function liveEnrichment(gen: number): Promise<boolean> {
    if (!s.item || !s.pid || isFallback(s.item.name)) {
      drawHero();
      return false;
    }
    const en = await cfg.enrich(gen).catch((e) => {
      logger.warn(`${cfg.logTag} enrichment failed:`, e);
      return null;
    });
    if (gen !== s.gen) return false;
    if (!en) {
      drawHero();
      return false;
    }
    applyEnrichment(en);
    drawHero();
    return railFromEnrichment(en, gen);
  }
  async function localFallback(gen: number): Promise<void> {
    const catalog = await loadCatalog(gen);
    if (gen !== s.gen || !s.item) return;
    drawLangs(catalog);
    const infoLookup = (id: number): Credits | null => {
      const doc = s.pid ? getCached(s.pid, infoKey(id))?.data : null;
      return doc ? cfg.cachedCredits(doc) : null;
    };
    fillRail(
      findSimilarLocal(
        { id: cfg.id, category: s.item.category ?? null, castNames: s.credits?.castNames ?? [], directorName: s.credits?.directorName ?? null },
        catalog,
        { limit: cfg.similarLimit, sourcePrefix: sourcePrefix(), preferredTags: preferredTags(), groupKeyForEntry: groupKeys(catalog), infoLookup },
      ),
    );
  }
  async function fillSimilar(gen: number): Promise<void> {
    if (s.cachedShown) {
      let filled = await s.railFromCache;
      if (gen !== s.gen) return;
      if (s.cachedThin) filled = (await liveEnrichment(gen)) || filled;
      if (gen === s.gen && !filled) await localFallback(gen);
      return;
    }
    const filled = await liveEnrichment(gen);
    if (!filled && gen === s.gen) await localFallback(gen);
  }

  // ---- load ----

  const infoKey = (id: number) => `${cfg.kind}_info_${id}`;
  /** This title's catalogue record kept under its own key: the next visit reads it without the catalogue. */
  const recordKey = (id: number) => `${cfg.kind}_record_${id}`;
  const sameId = (v: { id?: unknown } | undefined | null) => !!v && Number(v.id) === cfg.id;

  /** This title's record without reading the catalogue: from memory when it is there, else from its own stored copy. */
  async function quickRecord(pid: string): Promise<C | undefined> {
    const inMemory = getCached<C[]>(pid, cfg.kind)?.data;
    if (Array.isArray(inMemory)) return inMemory.find(sameId);
    await hydrate(pid, recordKey(cfg.id)).catch(() => {});
    const stored = getCached<C>(pid, recordKey(cfg.id))?.data;
    return isObj(stored) && sameId(stored) ? stored : undefined;
  }

  /** The catalogue's record taken into the shown title: its name wins, missing fields are filled. */
  function adoptRecord(rec: C): void {
    const item = s.item;
    if (!item) return;
    const r = rec as unknown as Record<string, unknown>;
    const name = str(r.name);
    if (name && !isFallback(name) && name !== item.name) {
      item.name = name;
      setTitle(name);
    }
    const fields = item as unknown as Record<string, unknown>;
    for (const k of ["year", "category", "plot", "rating", "title", "cover", "stream_icon"] as const) {
      if (!fields[k] && str(r[k])) fields[k] = str(r[k]);
    }
    const logo = str(r.logo);
    if (!item.logo && logo) {
      item.logo = logo;
      if (!s.poster) {
        s.poster = logo;
        setHeroBackdrop(el.ambient, logo);
        if (s.heroDrawn) drawHero(true);
      }
    }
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
  async function fillFromCatalog(gen: number): Promise<void> {
    const catalog = await catalogAfterPaint(gen);
    if (gen === s.gen) drawLangs(catalog);
  }

  /** The catalogue once the first content is painted and the page stayed a moment (empty when a newer load took over). */
  async function catalogAfterPaint(gen: number): Promise<C[]> {
    await afterPaint();
    await new Promise((r) => setTimeout(r, CATALOG_READ_DELAY_MS));
    return gen === s.gen ? loadCatalog(gen) : [];
  }

  /**
   * The active playlist, preferences, credentials and this title's record
   * (without the catalogue, see quickRecord); null when a newer load took over
   * or there is no playlist (the failure state is shown).
   */
  async function openPlaylist(gen: number): Promise<{ record: C | undefined } | null> {
    const entry = await getActiveEntry();
    if (gen !== s.gen) return null;
    if (!entry) {
      fatal(translate("detail.error.noPlaylist"));
      return null;
    }
    s.fatal = false;
    s.pid = entry._id;
    await ensureLoaded();
    s.creds = await loadCreds();
    if (gen !== s.gen) return null;
    const record = await quickRecord(s.pid);
    if (gen !== s.gen) return null;
    return { record };
  }

  /** The provider document (get_vod_info / get_series_info), stored for a week; throws on a failed answer. */
  async function fetchDocument(action: string, params: Record<string, string>, ttlMs: number): Promise<Obj> {
    const res = await xtreamApiFetch(action, params);
    if (!res.ok) throw new Error(await res.text().catch(() => `HTTP ${res.status}`));
    const doc = await res.json();
    if (!isObj(doc)) throw new Error(`${action}: not a document`);
    if (s.pid) setCached(s.pid, infoKey(cfg.id), doc, ttlMs);
    return doc;
  }

  /**
   * The stored provider document read to the end: the load's first peek waits
   * only briefly, so a failed fetch looks again before it reports no details.
   */
  async function storedDocument(): Promise<Obj | null> {
    if (!s.pid) return null;
    await hydrate(s.pid, infoKey(cfg.id)).catch(() => {});
    const doc = getCached(s.pid, infoKey(cfg.id))?.data;
    return isObj(doc) ? doc : null;
  }

  /** Back to the skeleton before a (re)load; the page clears its own parts. */
  function resetLook(): void {
    s.item = null;
    s.catalog = null;
    s.poster = s.providerBackdrop = s.enrichBackdrop = null;
    s.heroDrawn = false;
    s.heroPoster = null;
    s.providerPlot = s.cachedShown = s.cachedThin = false;
    s.railFromCache = Promise.resolve(false);
    s.credits = null;
    s.facts = emptyFacts();
    s.trailer = "";
    cfg.onTrailer();
    showDetailSkeleton({ titleEl: el.title, metaEl: el.meta, plotEl: el.plot });
    for (const e of [el.meta, el.plot, el.title]) if (e) e.textContent = "";
    for (const e of [el.langs, el.director, el.tagline, el.castList, el.similarList, el.peopleList]) e?.replaceChildren();
    for (const e of [el.langs, el.director, el.tagline, el.cast, el.similar, el.people]) e?.setAttribute("hidden", "");
    setDetailFact(factIds.genre, "");
    setDetailFact(factIds.rating, "");
  }

  /** A cached enrichment peeked at load: applied, and the rail filled from its recommendations once the catalogue is read. */
  function applyCachedEnrichment(en: Enrichment, thin: boolean, gen: number): void {
    applyEnrichment(en);
    drawHero();
    s.cachedShown = true;
    s.cachedThin = thin;
    if (!en.recommendations?.length) return;
    s.railFromCache = (async () => {
      const catalog = await catalogAfterPaint(gen);
      return gen === s.gen && catalog.length > 0 && fillRail(matchRecommendations(en, catalog));
    })();
  }

  return {
    el,
    s,
    infoKey,
    personHref,
    fallbackName,
    isFallback,
    itemName,
    refreshFav,
    refreshWatch,
    prefMeta,
    drawHero,
    setTitle,
    drawMeta,
    reveal,
    fatal,
    showRecord,
    noteGenres,
    applyEnrichment,
    applyCachedEnrichment,
    drawLangs,
    fillRail,
    railFromEnrichment,
    fillSimilar,
    fetchDocument,
    openPlaylist,
    fillFromCatalog,
    storedDocument,
    resetLook,
  };
}

export type DetailCore = ReturnType<typeof createDetailCore>;
