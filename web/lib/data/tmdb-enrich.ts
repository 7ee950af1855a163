// TMDB-backed records of catalogue films and series (Enrichment), season
// episodes (also through episode groups when the provider numbers seasons
// differently), a person's titles and quick cache peeks. Everything lives 30
// days in the catalogue cache under the pseudo playlist "tmdb".

import { getTmdbApiKey, isTmdbActive } from "../platform/app-settings";
import { cachedFetch, getCached, hydrate } from "./cache";
import { getLocale } from "../platform/i18n";
import { logger } from "../platform/log";
import {
  fetchEpisodeGroup,
  fetchEpisodeGroups,
  fetchMovieDetails,
  fetchPersonCredits,
  fetchTvDetails,
  fetchTvSeason,
  pickCast,
  pickDirector,
  pickTrailerKey,
  searchMovies,
  searchTv,
  tmdbImageUrl,
  tmdbLanguage,
  TmdbHttpError,
  TMDB_BACKDROP_SIZE,
  TMDB_LOGO_SIZE,
  TMDB_POSTER_SIZE,
  TMDB_PROFILE_SIZE,
  TMDB_STILL_SIZE,
} from "../provider/tmdb";
import { matchTmdbResult, parseTitleVariants } from "../platform/tmdb-match";
import { mapEpisodeGroupToSeasons, providerSeasonSignature, refsForSeason, usableProviderSeasons, type GroupPart, type ProviderSeason, type SeasonMapEntry } from "../platform/tmdb-season-map";

export const TMDB_PLAYLIST = "tmdb";
export const TMDB_TTL_MS = 2_592_000_000;
const PEEK_WAIT_MS = 150;

export interface CastEntry {
  name: string;
  character: string;
  profilePath: string | null;
  tmdbPersonId: number | null;
}

export interface Enrichment {
  tmdbId: number;
  title: string;
  overview: string;
  posterUrl: string | null;
  backdropUrl: string | null;
  logoUrl: string | null;
  bannerUrl: string | null;
  director: string | null;
  directorPersonId: number | null;
  cast: CastEntry[];
  trailerYoutubeKey: string | null;
  recommendations: Array<{ tmdbId: number; title: string; year: number | null }>;
  voteAverage: number;
  genres: string[];
  tagline: string | null;
  year: number | null;
  overviewIsFallback?: boolean;
}

export interface SeasonEpisode {
  episodeNumber: number;
  name: string;
  overview: string;
  stillUrl: string | null;
}

export type CatalogKind = "vod" | "series";
type Obj = Record<string, unknown>;

const asObj = (v: unknown): Obj => (v && typeof v === "object" && !Array.isArray(v) ? (v as Obj) : {});
const list = (v: unknown): unknown[] => (Array.isArray(v) ? v : []);
const str = (v: unknown): string => (typeof v === "string" ? v : "");

export function currentTmdbLanguage(): string {
  return tmdbLanguage(getLocale());
}

function yearOfDate(date: unknown): number | null {
  const m = /^(\d{4})/.exec(str(date));
  if (!m) return null;
  const y = Number(m[1]);
  return y >= 1900 && y <= 2099 ? y : null;
}

function yearOfItem(value: unknown): number | null {
  if (typeof value === "number") return Number.isFinite(value) ? value : null;
  const m = /\d{4}/.exec(str(value));
  return m ? Number(m[0]) : null;
}

async function cached<T>(kind: string, fetcher: () => Promise<T>): Promise<T> {
  return (await cachedFetch<T>(TMDB_PLAYLIST, kind, TMDB_TTL_MS, fetcher)).data;
}

// ---- ids ----

export async function resolveTmdbId(
  playlistId: string,
  kind: CatalogKind,
  item: { id: number | string; name?: string; year?: unknown; providerTmdbId?: number | null },
): Promise<number | null> {
  if (!isTmdbActive()) return null;
  const lang = currentTmdbLanguage();
  const movie = kind !== "series";
  try {
    const answer = await cached<{ tmdbId: number | null }>(`tmdb_match_${kind}_${playlistId}_${item.id}:${lang}`, async () => {
      const key = getTmdbApiKey();
      const given = item.providerTmdbId;
      if (typeof given === "number" && given > 0) {
        try {
          await (movie ? fetchMovieDetails(key, given, lang) : fetchTvDetails(key, given, lang));
          return { tmdbId: given };
        } catch (e) {
          if (!(e instanceof TmdbHttpError && e.status === 404)) throw e;
        }
      }
      const parsed = parseTitleVariants(item.name ?? "");
      const year = parsed.year ?? yearOfItem(item.year);
      const tried: string[] = [];
      for (const variant of parsed.variants.slice(0, 3)) {
        if (tried.includes(variant)) continue;
        tried.push(variant);
        const results = movie ? await searchMovies(key, variant, { year, language: lang }) : await searchTv(key, variant, { year, language: lang });
        const hit = matchTmdbResult(results, { variants: [variant], year, mediaType: movie ? "movie" : "tv" });
        if (hit) return { tmdbId: hit.id };
      }
      return { tmdbId: null };
    });
    const id = answer?.tmdbId;
    return typeof id === "number" ? id : null;
  } catch (e) {
    logger.warn("[xt:tmdb] resolveTmdbId failed:", item.id, e);
    return null;
  }
}

// ---- records ----

export function pickLogoPath(logos: unknown, language: string): string | null {
  const rank = (l: Obj) => {
    const iso = l.iso_639_1;
    if (iso === language) return 0;
    if (iso === "en") return 1;
    if (iso === null || iso === undefined || iso === "") return 2;
    return 3;
  };
  const num = (v: unknown) => (typeof v === "number" && Number.isFinite(v) ? v : 0);
  const usable = list(logos)
    .map(asObj)
    .filter((l) => str(l.file_path) && !str(l.file_path).toLowerCase().endsWith(".svg"));
  if (!usable.length) return null;
  usable.sort((a, b) => rank(a) - rank(b) || num(b.vote_average) - num(a.vote_average) || num(b.vote_count) - num(a.vote_count));
  return str(usable[0].file_path);
}

function buildEnrichment(details: unknown, movie: boolean, lang: string, id: number): Enrichment {
  const d = asObj(details);
  const primary = lang.split("-")[0].toLowerCase();
  const director = pickDirector(d.credits);
  const logo = pickLogoPath(asObj(d.images).logos, primary);
  const va = d.vote_average;
  return {
    tmdbId: typeof d.id === "number" ? d.id : id,
    title: str(movie ? d.title : d.name),
    overview: str(d.overview),
    posterUrl: tmdbImageUrl(str(d.poster_path), TMDB_POSTER_SIZE),
    backdropUrl: tmdbImageUrl(str(d.backdrop_path), TMDB_BACKDROP_SIZE),
    logoUrl: logo ? tmdbImageUrl(logo, TMDB_LOGO_SIZE) : null,
    bannerUrl: null,
    director: director?.name || null,
    directorPersonId: director?.tmdbPersonId ?? null,
    cast: pickCast(d.credits, 12).map((c) => ({ ...c, profilePath: c.profilePath ? tmdbImageUrl(c.profilePath, TMDB_PROFILE_SIZE) : null })),
    trailerYoutubeKey: pickTrailerKey(d.videos),
    recommendations: list(asObj(d.recommendations).results)
      .slice(0, 12)
      .map(asObj)
      .filter((r) => typeof r.id === "number")
      .map((r) => ({
        tmdbId: r.id as number,
        title: movie ? str(r.title) || str(r.original_title) : str(r.name) || str(r.original_name),
        year: yearOfDate(movie ? r.release_date : r.first_air_date),
      })),
    voteAverage: typeof va === "number" && Number.isFinite(va) ? va : 0,
    genres: list(d.genres).map((g) => str(asObj(g).name)).filter(Boolean),
    tagline: str(d.tagline) || null,
    year: yearOfDate(movie ? d.release_date : d.first_air_date),
  };
}

async function englishFallback(record: Enrichment, movie: boolean, id: number, lang: string): Promise<Enrichment> {
  if (lang === "en-US" || record.overview) return record;
  try {
    const key = getTmdbApiKey();
    const en = asObj(await (movie ? fetchMovieDetails(key, id, "en-US") : fetchTvDetails(key, id, "en-US")));
    const overview = str(en.overview);
    return { ...record, overview, tagline: record.tagline || str(en.tagline) || null, overviewIsFallback: !record.overview && overview !== "" };
  } catch (e) {
    logger.warn("[xt:tmdb] en-US text fallback failed:", movie ? "movie" : "tv", id, e);
    return record;
  }
}

async function fetchEnrichment(movie: boolean, tmdbId: number): Promise<Enrichment | null> {
  if (!isTmdbActive()) return null;
  const lang = currentTmdbLanguage();
  try {
    return await cached<Enrichment>(`${movie ? "tmdb_movie_" : "tmdb_series_"}${tmdbId}:${lang}:v4`, async () => {
      const key = getTmdbApiKey();
      const details = await (movie ? fetchMovieDetails(key, tmdbId, lang) : fetchTvDetails(key, tmdbId, lang));
      return englishFallback(buildEnrichment(details, movie, lang, tmdbId), movie, tmdbId, lang);
    });
  } catch (e) {
    logger.warn(movie ? "[xt:tmdb] fetchMovieEnrichment failed:" : "[xt:tmdb] fetchSeriesEnrichment failed:", tmdbId, e);
    return null;
  }
}

export const fetchMovieEnrichment = (tmdbId: number) => fetchEnrichment(true, tmdbId);
export const fetchSeriesEnrichment = (tmdbId: number) => fetchEnrichment(false, tmdbId);

// ---- seasons ----

async function seasonEpisodes(tmdbId: number, season: number, lang: string): Promise<SeasonEpisode[]> {
  const key = getTmdbApiKey();
  const answer = asObj(await fetchTvSeason(key, tmdbId, season, lang));
  const episodes = list(answer.episodes)
    .map(asObj)
    .map((e) => ({
      episodeNumber: Number(e.episode_number),
      name: str(e.name),
      overview: str(e.overview),
      stillUrl: tmdbImageUrl(str(e.still_path), TMDB_STILL_SIZE),
    }));
  if (lang !== "en-US" && episodes.some((e) => !e.name || !e.overview)) {
    try {
      const en = new Map(
        list(asObj(await fetchTvSeason(key, tmdbId, season, "en-US")).episodes)
          .map(asObj)
          .map((e) => [Number(e.episode_number), e] as const),
      );
      for (const ep of episodes) {
        const other = en.get(ep.episodeNumber);
        if (!other) continue;
        if (!ep.name) ep.name = str(other.name);
        if (!ep.overview) ep.overview = str(other.overview);
      }
    } catch (e) {
      logger.warn("[xt:tmdb] en-US season fallback failed:", tmdbId, season, e);
    }
  }
  return episodes;
}

async function seasonMapOf(tmdbId: number, providerSeasons: readonly ProviderSeason[]): Promise<SeasonMapEntry[] | null> {
  const signature = providerSeasonSignature(providerSeasons);
  if (!signature) return null;
  const answer = await cached<{ mapped: SeasonMapEntry[] | null }>(`tmdb_seasonmap_${tmdbId}_${signature}`, async () => {
    const key = getTmdbApiKey();
    const usable = usableProviderSeasons(providerSeasons);
    const groups = list(asObj(await fetchEpisodeGroups(key, tmdbId)).results).map(asObj);
    for (const g of groups) {
      const id = str(g.id);
      const count = typeof g.group_count === "number" ? g.group_count : 0;
      if (!id || count < usable.length) continue;
      const parts: GroupPart[] = list(asObj(await fetchEpisodeGroup(key, id)).groups)
        .map(asObj)
        .map((p) => ({
          name: str(p.name),
          order: typeof p.order === "number" ? p.order : undefined,
          episodes: list(p.episodes)
            .map(asObj)
            .filter((e) => typeof e.season_number === "number" && typeof e.episode_number === "number")
            .map((e) => ({ seasonNumber: e.season_number as number, episodeNumber: e.episode_number as number })),
        }));
      const mapped = mapEpisodeGroupToSeasons(parts, providerSeasons);
      if (mapped) {
        logger.info("[xt:tmdb] season map resolved", { tmdbId, group: str(g.name) || id, seasons: mapped.length });
        return { mapped };
      }
    }
    logger.info("[xt:tmdb] no episode group matches the provider season shape", { tmdbId, fingerprint: signature });
    return { mapped: null };
  });
  return answer?.mapped ?? null;
}

async function episodesThroughMap(tmdbId: number, season: number, providerSeasons: readonly ProviderSeason[] | undefined, lang: string): Promise<SeasonEpisode[]> {
  if (!providerSeasons || !providerSeasons.length) return [];
  const map = await seasonMapOf(tmdbId, providerSeasons);
  if (!map) return [];
  const refs = refsForSeason(map, season);
  if (!refs.length) return [];
  const byTmdbSeason = new Map<number, Map<number, SeasonEpisode>>();
  for (const s of new Set(refs.map((r) => r.seasonNumber))) {
    const eps = await cached<SeasonEpisode[]>(`tmdb_tvseason_${tmdbId}_${s}:${lang}`, () => seasonEpisodes(tmdbId, s, lang));
    byTmdbSeason.set(s, new Map((eps ?? []).map((e) => [e.episodeNumber, e])));
  }
  const out: SeasonEpisode[] = [];
  for (const ref of refs) {
    const ep = byTmdbSeason.get(ref.seasonNumber)?.get(ref.episodeNumber);
    if (ep) out.push({ ...ep, episodeNumber: ref.providerEpisodeNumber });
  }
  return out;
}

class SeasonMissing extends Error {}

export async function fetchSeasonEnrichment(
  tmdbId: number,
  season: number,
  options: { providerSeasons?: ProviderSeason[] } = {},
): Promise<{ episodes: SeasonEpisode[] } | null> {
  if (!isTmdbActive()) return null;
  const lang = currentTmdbLanguage();
  try {
    return await cached(`tmdb_season_${tmdbId}_${season}:${lang}:v2`, async () => {
      try {
        return { episodes: await seasonEpisodes(tmdbId, season, lang) };
      } catch (e) {
        if (!(e instanceof TmdbHttpError && e.status === 404)) throw e;
        if (!options.providerSeasons || !options.providerSeasons.length) throw new SeasonMissing();
        return { episodes: await episodesThroughMap(tmdbId, season, options.providerSeasons, lang) };
      }
    });
  } catch (e) {
    if (e instanceof SeasonMissing) return { episodes: [] };
    logger.warn("[xt:tmdb] fetchSeasonEnrichment failed:", tmdbId, season, e);
    return null;
  }
}

// ---- people ----

export async function fetchPersonTitles(kind: CatalogKind, personId: number): Promise<Array<{ tmdbId: number; title: string; year: number | null }>> {
  if (!isTmdbActive()) return [];
  const lang = currentTmdbLanguage();
  try {
    return await cached(`tmdb_person_${personId}_${kind}:${lang}`, async () => {
      const answer = asObj(await fetchPersonCredits(getTmdbApiKey(), personId, lang));
      const media = kind === "vod" ? "movie" : "tv";
      const seen = new Set<number>();
      const out: Array<{ tmdbId: number; title: string; year: number | null }> = [];
      for (const raw of [...list(answer.cast), ...list(answer.crew)]) {
        const e = asObj(raw);
        if (e.media_type !== media || typeof e.id !== "number" || seen.has(e.id)) continue;
        seen.add(e.id);
        const title = media === "movie" ? str(e.title) || str(e.original_title) : str(e.name) || str(e.original_name);
        if (!title) continue;
        out.push({ tmdbId: e.id, title, year: yearOfDate(media === "movie" ? e.release_date : e.first_air_date) });
      }
      return out;
    });
  } catch (e) {
    logger.warn("[xt:tmdb] fetchPersonTitles failed:", personId, kind, e);
    return [];
  }
}

// ---- peeks ----

async function freshRecord<T>(kind: string): Promise<T | null> {
  await hydrate(TMDB_PLAYLIST, kind).catch(() => {});
  const hit = getCached<T>(TMDB_PLAYLIST, kind);
  return hit && !hit.stale ? hit.data : null;
}

export async function peekCachedEnrichment(kind: CatalogKind, playlistId: string, itemId: number | string): Promise<Enrichment | null> {
  const lang = currentTmdbLanguage();
  const match = await freshRecord<{ tmdbId?: unknown }>(`tmdb_match_${kind}_${playlistId}_${itemId}:${lang}`);
  const id = match?.tmdbId;
  if (typeof id !== "number") return null;
  return freshRecord<Enrichment>(`${kind === "series" ? "tmdb_series_" : "tmdb_movie_"}${id}:${lang}:v4`);
}

export function withinPeekWait<T>(work: Promise<T>, fallback: T): Promise<T> {
  return Promise.race([work.catch(() => fallback), new Promise<T>((r) => setTimeout(() => r(fallback), PEEK_WAIT_MS))]);
}

export async function peekCachedSeasonEnrichment(tmdbId: number, season: number): Promise<{ episodes: SeasonEpisode[] } | null> {
  if (!isTmdbActive()) return null;
  const lang = currentTmdbLanguage();
  return withinPeekWait(freshRecord<{ episodes: SeasonEpisode[] }>(`tmdb_season_${tmdbId}_${season}:${lang}:v2`), null);
}
