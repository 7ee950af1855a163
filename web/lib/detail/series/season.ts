// Enrichment of the series and of the shown season: the live lookup keeps the
// TMDB and TVDB ids, and the season's episodes (TMDB, else TVDB) fill in the
// rows' generic titles, overviews and stills.
import { isTmdbActive } from "../../platform/app-settings";
import { enrichItem } from "../../data/enrichment";
import { fetchSeasonEnrichment, peekCachedSeasonEnrichment, type Enrichment, type SeasonEpisode } from "../../data/tmdb-enrich";
import { fetchTvdbSeason, providerTmdbIdOf } from "../../data/tvdb-proxy";
import { isGenericEpisodeTitle } from "../../platform/episode-title";
import { translate } from "../../platform/i18n";
import { logger } from "../../platform/log";
import { providerSeasonsFromEpisodeMap } from "../../platform/tmdb-season-map";
import { firstText, isObj, type Obj } from "../detail-core";
import { seriesName } from "./episode";
import { LOG, type SeriesPage } from "./state";

/** The page's live enrichment: the series' TMDB/TVDB ids kept, the season's episodes looked up. */
export async function enrichSeries(page: SeriesPage, gen: number): Promise<Enrichment | null> {
  const { s, seriesId } = page;
  const info = isObj(s.doc?.info) ? (s.doc!.info as Obj) : {};
  const yearNum = parseInt(firstText(s.item?.year, info.releaseDate, info.releasedate, info.year), 10);
  const r = await enrichItem({
    kind: "series",
    playlistId: s.pid ?? "",
    itemId: String(seriesId),
    name: s.item?.name ?? "",
    year: Number.isFinite(yearNum) ? yearNum : undefined,
    providerTmdbId: providerTmdbIdOf(info),
  });
  if (!r || gen !== s.gen) return r?.enrichment ?? null;
  s.tmdbId = r.tmdbId;
  s.tvdbId = r.tvdbId;
  void seasonEnrichment(page).catch((e) => logger.warn(`${LOG} season tmdb enrichment failed:`, e));
  return r.enrichment;
}

function applySeasonEpisodes(page: SeriesPage, episodes: readonly SeasonEpisode[] | null | undefined): void {
  const { el } = page;
  if (!episodes?.length || !el.list) return;
  for (const answer of episodes) {
    const row = el.list.querySelector<HTMLElement>(`.episode-row[data-ep-num="${Number(answer.episodeNumber)}"]`);
    if (!row) continue;
    const titleEl = row.querySelector<HTMLElement>('[data-role="ep-title"]');
    const fallback = translate("series.episode.fallback", { n: answer.episodeNumber });
    if (titleEl && answer.name && isGenericEpisodeTitle(titleEl.textContent, { seriesName: seriesName(page), fallbackTitle: fallback })) titleEl.textContent = answer.name;
    const ov = row.querySelector<HTMLElement>('[data-role="ep-overview"]');
    if (ov && !ov.textContent && answer.overview) ov.textContent = answer.overview;
    const tile = row.querySelector<HTMLElement>('[data-role="ep-num"]');
    if (tile && answer.stillUrl && /^https?:\/\//i.test(answer.stillUrl)) {
      tile.style.backgroundImage = `url("${answer.stillUrl.replace(/["\\]/g, (c) => "\\" + c)}")`;
      tile.classList.add("episode-row__num--still");
    }
  }
}

export async function seasonEnrichment(page: SeriesPage): Promise<void> {
  const { s } = page;
  const gen = ++s.seasonGen;
  const season = Number(s.season);
  if (!s.pid || (!s.tmdbId && !s.tvdbId) || s.season === "" || !Number.isFinite(season)) return;
  if (isTmdbActive() && s.tmdbId) {
    const r = await fetchSeasonEnrichment(s.tmdbId, season, { providerSeasons: providerSeasonsFromEpisodeMap(s.bySeason) });
    if (gen !== s.seasonGen) return;
    if (r?.episodes?.length) return applySeasonEpisodes(page, r.episodes);
  }
  const tv = await fetchTvdbSeason({ tvdbId: s.tvdbId, tmdbId: s.tvdbId ? null : s.tmdbId }, season);
  if (gen === s.seasonGen && tv) applySeasonEpisodes(page, (tv as { episodes?: SeasonEpisode[] }).episodes);
}

export async function applyCachedSeason(page: SeriesPage, gen: number): Promise<void> {
  const { s } = page;
  if (!s.tmdbId || s.season === "" || !Number.isFinite(Number(s.season))) return;
  const r = await peekCachedSeasonEnrichment(s.tmdbId, Number(s.season));
  if (gen === s.gen && r) applySeasonEpisodes(page, r.episodes);
}
