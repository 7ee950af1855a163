// The one state of a detail page's shared core, created once per page: its
// settings, the elements both pages have, the values both keep, and the
// names and keys read from them.
import type { XtreamCreds } from "../../data/creds";
import type { SeriesItem, VodItem } from "../../data/tmdb-backfill";
import type { Enrichment } from "../../data/tmdb-enrich";
import { createLanguageIndexMemo } from "../../platform/language-groups";
import type { Credits } from "../../platform/similar-local";
import { translate } from "../../platform/i18n";
import { personSearchHref } from "../detail-chrome";
import type { Obj } from "./values";

export type DetailItem = VodItem | SeriesItem;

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

export const emptyFacts = (): DetailFacts => ({ year: "", size: "", genre: "", rating: "" });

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

/** The core's state for a page: settings, elements, values, and the name and key helpers. */
export function createCoreContext<C extends DetailItem>(cfg: DetailCoreConfig<C>) {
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
  const infoKey = (id: number) => `${cfg.kind}_info_${id}`;
  /** This title's catalogue record kept under its own key: the next visit reads it without the catalogue. */
  const recordKey = (id: number) => `${cfg.kind}_record_${id}`;
  const sameId = (v: { id?: unknown } | undefined | null) => !!v && Number(v.id) === cfg.id;
  return { cfg, el, s, languageIndex, personHref, fallbackName, isFallback, itemName, factIds, infoKey, recordKey, sameId };
}

export type CoreContext<C extends DetailItem = DetailItem> = ReturnType<typeof createCoreContext<C>>;
