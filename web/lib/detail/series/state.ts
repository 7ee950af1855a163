// The one state of a series detail page, created once per page: the address
// values, the shared core and playback, the page's elements and its values.
import { ensureSeries } from "../../data/catalog";
import type { DownloadRecord } from "../../data/downloads";
import type { SeriesItem } from "../../data/tmdb-backfill";
import type { Enrichment } from "../../data/tmdb-enrich";
import { extractCredits } from "../../platform/similar-local";
import { createDetailCore, isObj, type Obj } from "../detail-core";
import type { DetailPlayback, PlayOptions } from "../detail-playback";
import type { Episode, EpisodesBySeason } from "./model";

export const LOG = "[xt:series-detail]";
const SIMILAR_LIMIT = 12;

type DownloadLike = DownloadRecord;

const $ = <T extends HTMLElement = HTMLElement>(id: string) => document.getElementById(id) as T | null;

type SeriesCore = ReturnType<typeof createDetailCore<SeriesItem>>;

/** The page's own values on top of the shared core's. */
const seriesValues = () => ({
  doc: null as Obj | null,
  seasonGen: 0,
  bySeason: {} as EpisodesBySeason,
  season: "",
  nowPlayingId: "",
  current: null as Episode | null,
  tmdbId: null as number | null,
  tvdbId: null as number | null,
  tabsAnimated: false,
  rowsAnimated: false,
  nextUp: null as Episode | null,
  downloads: [] as DownloadLike[],
});

export interface SeriesPage {
  seriesId: number;
  /** The `episode` address value: the episode an autoplay address asks for. */
  wantedEpisode: string;
  /** An `autoplay=1` address with an episode not yet played. */
  autoplayPending: boolean;
  core: SeriesCore;
  el: SeriesCore["el"] & { nowPlaying: HTMLElement | null; tabs: HTMLElement | null; list: HTMLElement | null; wrap: HTMLElement | null };
  s: SeriesCore["s"] & ReturnType<typeof seriesValues>;
  /** Set by the page script right after the page is created. */
  playback: DetailPlayback;
  /** The open episode menu and what closes its listeners. */
  menu: HTMLElement | null;
  menuCleanup: (() => void) | null;
  /** The up-next card while it counts down. */
  upNext: { card: HTMLElement; timer: ReturnType<typeof setInterval>; onKey: (e: KeyboardEvent) => void } | null;
  /** Calls from one concern into another that an import would close into a circle; the page script fills them in. */
  hooks: {
    playEpisode(ep: Episode, options?: PlayOptions): Promise<void>;
    drawList(message?: string): void;
  };
}

/** The page from its address: the shared core created with the series' settings, the page's elements and values. */
export function createSeriesPage(enrich: (page: SeriesPage, gen: number) => Promise<Enrichment | null>): SeriesPage {
  const params = new URLSearchParams(window.location.search);
  const idText = (params.get("id") ?? "").trim();
  const seriesId = /^\d+$/.test(idText) ? Number(idText) : 0;
  const wantedEpisode = (params.get("episode") ?? "").trim();
  const autoplayPending = params.get("autoplay") === "1" && /^\d+$/.test(wantedEpisode) && Number(wantedEpisode) > 0;

  const core = createDetailCore<SeriesItem>({
    prefix: "series",
    kind: "series",
    id: seriesId,
    gridPath: "/series",
    detailHrefBase: "/series/detail",
    fallbackTitleKey: "list.seriesFallback",
    cantLoadKey: "series.error.cantLoad",
    mediaType: "tv",
    logTag: LOG,
    similarLimit: SIMILAR_LIMIT,
    ensureCatalog: ensureSeries,
    recommendationItem: (r) => ({ name: r.title, first_air_date: r.year ? `${r.year}-01-01` : "", id: r.tmdbId }),
    cachedCredits: (doc) => (isObj(doc) && isObj(doc.info) ? extractCredits(doc.info) : null),
    ratingAria: (rating) => `IMDB rating ${rating} out of 10`,
    enrich: (gen) => enrich(page, gen),
    onTrailer: () => page.playback.setTrailerVisible(),
  });
  const el = {
    ...core.el,
    nowPlaying: $("series-now-playing"),
    tabs: $("series-season-tabs"),
    list: $("series-episode-list"),
    wrap: $("series-detail-player-wrap"),
  };
  const s = Object.assign(core.s, seriesValues());
  const page: SeriesPage = {
    seriesId,
    wantedEpisode,
    autoplayPending,
    core,
    el,
    s,
    playback: null as unknown as DetailPlayback,
    menu: null,
    menuCleanup: null,
    upNext: null,
    hooks: {
      playEpisode: async () => {},
      drawList: () => {},
    },
  };
  return page;
}
