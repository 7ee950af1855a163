// The one state of a film detail page, created once per page: the address
// values, the shared core and playback, the page's elements and its values.
import { ensureVod } from "../../data/catalog";
import type { DownloadRecord } from "../../data/downloads";
import { enrichItemData } from "../../data/enrichment";
import type { VodItem } from "../../data/tmdb-backfill";
import type { Enrichment } from "../../data/tmdb-enrich";
import { providerTmdbIdOf } from "../../data/tvdb-proxy";
import type { StreamUrlBuilder } from "../../data/xtream-api";
import { translate } from "../../platform/i18n";
import { createDetailCore, firstText } from "../detail-core";
import type { DetailPlayback } from "../detail-playback";
import { docCredits, vodInfoViews } from "./vod-info";

export const LOG = "[xt:movie-detail]";
const SIMILAR_LIMIT = 12;

type DownloadLike = DownloadRecord;

const $ = <T extends HTMLElement = HTMLElement>(id: string) => document.getElementById(id) as T | null;

type MovieCore = ReturnType<typeof createDetailCore<VodItem>>;

/** The page's own values on top of the shared core's. */
const movieValues = () => ({
  doc: null as unknown,
  streamUrl: "",
  builder: null as StreamUrlBuilder | null,
  knownDuration: 0,
  download: null as DownloadLike | null,
});

export interface MoviePage {
  filmId: number;
  /** An `autoplay=1` address not yet played. */
  autoplayPending: boolean;
  /** A `download=1` address whose download was not yet pressed. */
  downloadPending: boolean;
  core: MovieCore;
  el: MovieCore["el"] & {
    play: HTMLButtonElement | null;
    playLabel: HTMLElement | null;
    playSub: HTMLElement | null;
    restart: HTMLButtonElement | null;
    download: HTMLButtonElement | null;
    downloadLabel: HTMLElement | null;
  };
  s: MovieCore["s"] & ReturnType<typeof movieValues>;
  /** Set by the page script right after the page is created. */
  playback: DetailPlayback;
}

/** The page from its address: the shared core created with the film's settings, the page's elements and values. */
export function createMoviePage(): MoviePage {
  const params = new URLSearchParams(window.location.search);
  const idText = params.get("id") ?? "";
  const filmId = /^\d+$/.test(idText.trim()) ? Number(idText.trim()) : 0;
  const autoplayPending = params.get("autoplay") === "1";
  const downloadPending = params.get("download") === "1";

  const core = createDetailCore<VodItem>({
    prefix: "movie",
    kind: "vod",
    id: filmId,
    gridPath: "/movies",
    detailHrefBase: "/movies/detail",
    fallbackTitleKey: "list.movieFallback",
    cantLoadKey: "detail.error.cantLoad",
    mediaType: "movie",
    logTag: LOG,
    similarLimit: SIMILAR_LIMIT,
    ensureCatalog: ensureVod,
    recommendationItem: (r) => ({ title: r.title, release_date: r.year ? `${r.year}-01-01` : "", id: r.tmdbId }),
    cachedCredits: docCredits,
    ratingAria: (rating) => translate("detail.imdbRatingAria", { rating }),
    enrich: (): Promise<Enrichment | null> => {
      const { film, info } = vodInfoViews(s.doc);
      const yearNum = parseInt(firstText(s.item?.year, film.releasedate, film.year, info?.year), 10);
      return enrichItemData({
        kind: "movie",
        playlistId: s.pid ?? "",
        itemId: String(filmId),
        name: s.item?.name ?? "",
        year: Number.isFinite(yearNum) ? yearNum : undefined,
        providerTmdbId: providerTmdbIdOf(info) ?? providerTmdbIdOf(film),
      });
    },
    onTrailer: () => page.playback.setTrailerVisible(),
    onFatal: () => {
      if (el.download) el.download.hidden = true;
      if (el.play) el.play.disabled = true;
    },
  });
  const el = {
    ...core.el,
    play: $<HTMLButtonElement>("movie-detail-play"),
    playLabel: $("movie-detail-play-label"),
    playSub: $("movie-detail-play-sub"),
    restart: $<HTMLButtonElement>("movie-detail-restart"),
    download: $<HTMLButtonElement>("movie-detail-download"),
    downloadLabel: $("movie-detail-download-label"),
  };
  const s = Object.assign(core.s, movieValues());
  const page: MoviePage = { filmId, autoplayPending, downloadPending, core, el, s, playback: null as unknown as DetailPlayback };
  return page;
}
