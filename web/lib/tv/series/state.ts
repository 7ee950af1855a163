// The one state of a TV series detail mount, read and written by the view's
// modules, with the helpers they share.
import type { XtreamCreds } from "../../data/creds";
import { translate } from "../../platform/i18n";
import type { DownloadLike, HeroFacts, loadDownloads, Rec, TvDetailChrome } from "../tv-detail";
import type { TvRailHandle } from "../tv-rail";
import type { EpisodeRecord, NextUp } from "./records";

export const SIMILAR_LIMIT = 20;

/** The playlist of the last mount, for the next mount's first paint from the cache. */
export const lastSeen: { playlist: string | null } = { playlist: null };

export function placeholder(id: number): Rec {
  return { id, name: translate("list.seriesFallback", { id: String(id) }), logo: null, year: "", rating: "", category: "", plot: "", genre: "", added: 0, tmdb: null };
}

export interface SeriesState {
  alive: boolean;
  id: number;
  wantSeason: number | null;
  wantEpisode: number | null;
  deepLinkPending: boolean;
  chrome: TvDetailChrome;
  rail: TvRailHandle;
  seasonsRow: HTMLElement;
  episodeList: HTMLElement;

  pid: string;
  creds: XtreamCreds | null;
  rec: Rec;
  episodes: EpisodeRecord[];
  season: number | null;
  nextUp: NextUp | null;
  facts: HeroFacts;
  infoRating: string;
  tmdbId: number | null;
  tvdbId: number | null;
  providerTmdb: number | null;
  infoGen: number;
  tvdbGen: number;
  actionsFocusScheduled: boolean;
  focusPlaced: boolean;
  downloads: Awaited<ReturnType<typeof loadDownloads>> | null;
  record: (DownloadLike & { id: string }) | null;
}

export const seasons = (s: SeriesState) => [...new Set(s.episodes.map((e) => e.season))].sort((a, b) => a - b);
export const episodeFallback = (n: number) => translate("series.episode.fallback", { n });
