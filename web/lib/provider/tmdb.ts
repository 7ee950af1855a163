// A thin client of TMDB's v3 API: either key form, one retry after rate
// limiting, typed errors, the endpoints the program uses, image addresses and
// small pickers over TMDB answers. The key is never logged or put in a message.

import { getTmdbApiKey, isTmdbActive } from "../platform/app-settings";
import { logger } from "../platform/log";
import { thirdPartyBase } from "./third-party";

const TMDB_API_BASE = "https://api.themoviedb.org/3";
const TMDB_IMAGE_BASE = "https://image.tmdb.org";

export const TMDB_POSTER_SIZE = "w500";
export const TMDB_BACKDROP_SIZE = "w1280";
export const TMDB_LOGO_SIZE = "w500";
export const TMDB_PROFILE_SIZE = "w185";
export const TMDB_STILL_SIZE = "w300";

export class TmdbHttpError extends Error {
  readonly status: number;
  constructor(status: number) {
    super(
      status === 401
        ? "Invalid TMDb API key"
        : status === 404
          ? "Not found on TMDb"
          : status === 429
            ? "Rate limited by TMDb"
            : `TMDb request failed (${status})`,
    );
    this.name = "TmdbHttpError";
    this.status = status;
  }
}

type Params = Record<string, string | number | null | undefined>;
type Obj = Record<string, unknown>;

const LANGUAGES: Record<string, string> = {
  en: "en-US", es: "es-ES", de: "de-DE", fr: "fr-FR", "pt-BR": "pt-BR", it: "it-IT", ru: "ru-RU", zh: "zh-CN",
  ja: "ja-JP", tr: "tr-TR", ar: "ar-SA", ur: "ur-PK", nl: "nl-NL", hi: "hi-IN", id: "id-ID", pl: "pl-PL",
};

export function tmdbLanguage(locale: string | null | undefined): string {
  return (locale && Object.prototype.hasOwnProperty.call(LANGUAGES, locale) && LANGUAGES[locale]) || "en-US";
}

const isToken = (key: string) => key.startsWith("eyJ");
const sleep = (ms: number) => new Promise<void>((r) => setTimeout(r, ms));

function buildUrl(base: string, path: string, params: Params, key: string): string {
  const url = new URL(base + path);
  for (const [name, value] of Object.entries(params)) {
    if (value === null || value === undefined || value === "") continue;
    if (typeof value === "number" && !Number.isFinite(value)) continue;
    url.searchParams.set(name, String(value));
  }
  if (!isToken(key)) url.searchParams.set("api_key", key);
  return url.toString();
}

async function tmdbGet(key: string, path: string, params: Params = {}): Promise<unknown> {
  const base = thirdPartyBase("tmdb-api", TMDB_API_BASE);
  if (!base) throw new Error("TMDb is not reachable here");
  const url = buildUrl(base, path, params, key);
  const headers: Record<string, string> = { Accept: "application/json" };
  if (isToken(key)) headers.Authorization = `Bearer ${key}`;
  let response = await fetch(url, { headers });
  if (response.status === 429) {
    const seconds = Number(response.headers.get("Retry-After"));
    await response.body?.cancel().catch(() => {});
    await sleep(Math.max(1, Number.isFinite(seconds) ? seconds : 0) * 1000);
    response = await fetch(url, { headers });
  }
  if (!response.ok) {
    await response.body?.cancel().catch(() => {});
    throw new TmdbHttpError(response.status);
  }
  return response.json();
}

const asObj = (v: unknown): Obj => (v && typeof v === "object" && !Array.isArray(v) ? (v as Obj) : {});
const list = (v: unknown): unknown[] => (Array.isArray(v) ? v : []);
const str = (v: unknown): string => (typeof v === "string" ? v : "");

export async function testTmdbKey(key: string): Promise<{ ok: true } | { ok: false; status?: number }> {
  try {
    await tmdbGet(String(key ?? "").trim(), "/configuration");
    return { ok: true };
  } catch (e) {
    return e instanceof TmdbHttpError ? { ok: false, status: e.status } : { ok: false };
  }
}

interface SearchOptions {
  year?: number | null;
  language?: string | null;
}

const finiteYear = (y: unknown) => (typeof y === "number" && Number.isFinite(y) ? y : null);

export async function searchMovies(key: string, query: string, options: SearchOptions = {}): Promise<unknown[]> {
  const answer = await tmdbGet(key, "/search/movie", {
    query,
    language: options.language,
    year: finiteYear(options.year),
  });
  return list(asObj(answer).results);
}

export async function searchTv(key: string, query: string, options: SearchOptions = {}): Promise<unknown[]> {
  const answer = await tmdbGet(key, "/search/tv", {
    query,
    language: options.language,
    first_air_date_year: finiteYear(options.year),
  });
  return list(asObj(answer).results);
}

/** Picture languages for a details request: the language's own, then English and none. */
export function includeImageLanguage(language: string | null | undefined): string {
  const primary = String(language ?? "").split("-")[0].toLowerCase();
  return primary && primary !== "en" ? `${primary},en,null` : "en,null";
}

function detailParams(language: string | null | undefined): Params {
  return {
    append_to_response: "credits,videos,recommendations,images",
    include_image_language: includeImageLanguage(language),
    language,
  };
}

const idPart = (id: unknown) => encodeURIComponent(String(id));

export function fetchMovieDetails(key: string, id: number | string, language?: string | null): Promise<unknown> {
  return tmdbGet(key, `/movie/${idPart(id)}`, detailParams(language));
}
export function fetchTvDetails(key: string, id: number | string, language?: string | null): Promise<unknown> {
  return tmdbGet(key, `/tv/${idPart(id)}`, detailParams(language));
}
export function fetchTvSeason(key: string, id: number | string, season: number, language?: string | null): Promise<unknown> {
  return tmdbGet(key, `/tv/${idPart(id)}/season/${idPart(season)}`, { language });
}
export function fetchEpisodeGroups(key: string, id: number | string): Promise<unknown> {
  return tmdbGet(key, `/tv/${idPart(id)}/episode_groups`);
}
export function fetchEpisodeGroup(key: string, groupId: string): Promise<unknown> {
  return tmdbGet(key, `/tv/episode_group/${idPart(groupId)}`);
}
export function fetchPersonCredits(key: string, personId: number | string, language?: string | null): Promise<unknown> {
  return tmdbGet(key, `/person/${idPart(personId)}/combined_credits`, { language });
}

export function tmdbImageUrl(path: string | null | undefined, size: string): string | null {
  if (typeof path !== "string" || !path) return null;
  const base = thirdPartyBase("tmdb-image", TMDB_IMAGE_BASE);
  if (!base) return null;
  return `${base}/t/p/${size}${path.startsWith("/") ? path : "/" + path}`;
}

const yearText = (r: Obj) => str(r.release_date || r.first_air_date).slice(0, 4);

export async function tmdbDiscoverByGenre(
  kind: "vod" | "series",
  genreId: number,
  page: number,
): Promise<{ items: Array<{ tmdbId: number; name: string; year: string }>; totalPages: number } | null> {
  if (!isTmdbActive()) return null;
  try {
    const answer = asObj(
      await tmdbGet(getTmdbApiKey(), kind === "vod" ? "/discover/movie" : "/discover/tv", {
        with_genres: genreId,
        page,
        sort_by: "popularity.desc",
      }),
    );
    const items = list(answer.results)
      .map(asObj)
      .filter((r) => typeof r.id === "number")
      .map((r) => ({ tmdbId: r.id as number, name: str(kind === "vod" ? r.title : r.name), year: yearText(r) }));
    const total = answer.total_pages;
    return { items, totalPages: typeof total === "number" && Number.isFinite(total) ? total : 0 };
  } catch (e) {
    logger.warn("[xt:tmdb] tmdbDiscoverByGenre failed:", kind, genreId, page, e);
    return null;
  }
}

export interface TrendingItem {
  tmdbId: number;
  name: string;
  year: number | null;
  posterUrl: string | null;
  backdropUrl: string | null;
}

export async function tmdbTrending(kind: "vod" | "series", window: string = "week"): Promise<TrendingItem[]> {
  if (!isTmdbActive()) return [];
  try {
    const path = (kind === "vod" ? "/trending/movie/" : "/trending/tv/") + idPart(window);
    const answer = asObj(await tmdbGet(getTmdbApiKey(), path));
    return list(answer.results)
      .map(asObj)
      .filter((r) => typeof r.id === "number")
      .map((r) => {
        const y = yearText(r);
        return {
          tmdbId: r.id as number,
          name: str(kind === "vod" ? r.title : r.name),
          year: /^\d{4}$/.test(y) ? Number(y) : null,
          posterUrl: tmdbImageUrl(str(r.poster_path), TMDB_POSTER_SIZE),
          backdropUrl: tmdbImageUrl(str(r.backdrop_path), TMDB_BACKDROP_SIZE),
        };
      });
  } catch (e) {
    logger.warn("[xt:tmdb] tmdbTrending failed:", kind, window, e);
    return [];
  }
}

export interface TmdbPerson {
  id: number;
  name: string;
  profileUrl: string | null;
  knownFor: string | null;
  popularity: number;
}

export async function tmdbSearchPerson(query: string): Promise<TmdbPerson[]> {
  const q = String(query ?? "").trim();
  if (!q || !isTmdbActive()) return [];
  try {
    const answer = asObj(await tmdbGet(getTmdbApiKey(), "/search/person", { query: q }));
    return list(answer.results)
      .map(asObj)
      .filter((r) => typeof r.id === "number" && str(r.name))
      .map((r) => {
        const known = asObj(list(r.known_for)[0]);
        const knownFor = str(known.title) || str(known.name) || null;
        const pop = r.popularity;
        return {
          id: r.id as number,
          name: str(r.name),
          profileUrl: tmdbImageUrl(str(r.profile_path), TMDB_PROFILE_SIZE),
          knownFor,
          popularity: typeof pop === "number" && Number.isFinite(pop) ? pop : 0,
        };
      });
  } catch (e) {
    logger.warn("[xt:tmdb] tmdbSearchPerson failed:", e);
    return [];
  }
}

export function pickTrailerKey(videos: unknown): string | null {
  const youtube = list(asObj(videos).results)
    .map(asObj)
    .filter((v) => v.site === "YouTube");
  const pick =
    youtube.find((v) => v.type === "Trailer" && v.official === true) ??
    youtube.find((v) => v.type === "Trailer") ??
    youtube.find((v) => v.type === "Teaser");
  return pick && typeof pick.key === "string" && pick.key ? pick.key : null;
}

export function pickDirector(credits: unknown): { name: string; tmdbPersonId: number | null } | null {
  const d = list(asObj(credits).crew)
    .map(asObj)
    .find((m) => m.job === "Director");
  if (!d) return null;
  return { name: str(d.name), tmdbPersonId: typeof d.id === "number" ? d.id : null };
}

export interface CastMember {
  name: string;
  character: string;
  profilePath: string | null;
  tmdbPersonId: number | null;
}

export function pickCast(credits: unknown, count: number = 12): CastMember[] {
  return list(asObj(credits).cast)
    .slice(0, Math.max(0, count))
    .map(asObj)
    .map((m) => ({
      name: str(m.name),
      character: str(m.character),
      profilePath: str(m.profile_path) || null,
      tmdbPersonId: typeof m.id === "number" ? m.id : null,
    }));
}
