// The series' information: the cached answer first, then the provider's, then
// the enrichment (TMDB/TheTVDB ids, backdrop, poster), and the similar series rail.
import { getCached } from "../../data/cache";
import { ensureSeries } from "../../data/catalog";
import { enrichItemData } from "../../data/enrichment";
import { requestSeriesInfo } from "../../data/series-seasons";
import { providerTmdbIdOf } from "../../data/tvdb-proxy";
import { formatRating } from "../../platform/format";
import { translate } from "../../platform/i18n";
import { logger } from "../../platform/log";
import { afterNextFrame, setTvHandoff } from "../tv-route";
import { cachedRecord, first, mergeHeroWithEnrichment, openTvDetailSession, showDetailError, similarCards, str, yearOf, type Rec } from "../tv-detail";
import { computeNextUp } from "./actions";
import { completeFromTvdb, renderEpisodes, renderSeasons } from "./episodes";
import { renderHero } from "./hero";
import { episodesOf } from "./records";
import { lastSeen, placeholder, seasons, SIMILAR_LIMIT, type SeriesState } from "./state";

function applyInfo(s: SeriesState, answer: unknown): void {
  const { id } = s;
  if (!answer || typeof answer !== "object") return;
  const part = ((answer as Rec).info && typeof (answer as Rec).info === "object" ? (answer as Rec).info : {}) as Rec;
  const name = first(part.name, part.title);
  if (name && (!str(s.rec.name) || str(s.rec.name) === translate("list.seriesFallback", { id: String(id) }))) s.rec = { ...s.rec, name };
  const poster = first(part.cover, part.cover_big, part.movie_image);
  if (poster && !str(s.rec.logo)) s.rec = { ...s.rec, logo: poster };
  const bp = part.backdrop_path;
  s.facts = {
    backdropUrl: Array.isArray(bp) ? str(bp[0]) : str(bp),
    overview: first(part.plot, part.description),
    genres: first(part.genre, part.category),
    ratingText: formatRating(first(part.rating, part.rating_5based)),
    yearText: yearOf(first(part.releaseDate, part.releasedate, part.year)),
  };
  s.infoRating = s.facts.ratingText;
  s.providerTmdb = providerTmdbIdOf(part) ?? (Number(s.rec.tmdb) > 0 ? Number(s.rec.tmdb) : null);
  s.episodes = episodesOf(answer);
  const list = seasons(s);
  if (s.season === null || !list.includes(s.season)) s.season = list[0] ?? null;
  if (s.wantSeason !== null && s.deepLinkPending) {
    if (list.includes(s.wantSeason)) s.season = s.wantSeason;
    else s.deepLinkPending = false;
  }
  renderHero(s);
  renderSeasons(s);
  renderEpisodes(s);
  computeNextUp(s);
}

async function similar(s: SeriesState): Promise<void> {
  const { pid, id, creds } = s;
  const cards = await similarCards({
    pid,
    kind: "series",
    id,
    category: str(s.rec.category),
    loadCatalog: () => (creds ? ensureSeries(creds, pid) : Promise.resolve([])),
    limit: SIMILAR_LIMIT,
  });
  if (s.alive) s.rail.setItems(cards);
}

const error = (s: SeriesState, description: string) => showDetailError(s.chrome, s.rail, translate("detail.error.cantLoadSeries"), description);

export async function loadSeries(s: SeriesState): Promise<void> {
  const { id, chrome } = s;
  if (!id) return error(s, translate("detail.error.noSeriesId"));
  setTvHandoff({ kind: "series", id });
  const session = await openTvDetailSession();
  if (!s.alive) return;
  if (!session) return error(s, translate("detail.error.noPlaylist"));
  const pid = (s.pid = lastSeen.playlist = session.pid);
  s.creds = session.creds;
  s.rec = cachedRecord(pid, "series", id) ?? placeholder(id);
  chrome.setSkeleton(false);
  renderHero(s);
  computeNextUp(s);
  renderEpisodes(s);
  void afterNextFrame().then(() => {
    if (s.alive) void similar(s);
  });
  const gen = ++s.infoGen;
  const cached = getCached(pid, `series_info_${id}`)?.data;
  if (cached) applyInfo(s, cached);
  try {
    const answer = await requestSeriesInfo(pid, id);
    if (s.alive && gen === s.infoGen && answer && answer !== cached) applyInfo(s, answer);
  } catch (e) {
    logger.warn("[xt:tv-series-detail] series_info fetch failed:", e);
  }
  if (!s.alive || gen !== s.infoGen) return;
  try {
    const year = parseInt(yearOf(s.rec.year), 10);
    const r = await enrichItemData({ kind: "series", playlistId: pid, itemId: String(id), name: str(s.rec.name), year: Number.isFinite(year) ? year : undefined, providerTmdbId: s.providerTmdb });
    if (s.alive && gen === s.infoGen && r) {
      s.tmdbId = r.tmdbId || null;
      s.tvdbId = (r as { tvdbId?: number | null }).tvdbId ?? null;
      s.facts = mergeHeroWithEnrichment(s.facts, r);
      if (!str(s.rec.logo) && r.posterUrl) s.rec = { ...s.rec, logo: r.posterUrl };
      renderHero(s);
    }
  } catch (e) {
    logger.warn("[xt:tv-series-detail] enrichment failed:", e);
  }
  if (s.alive && gen === s.infoGen && s.season !== null) void completeFromTvdb(s, s.season);
}
