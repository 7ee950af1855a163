// The entry point of detail pages for TMDB-backed data: one combined record per
// film or series, cached 30 days, with quick peeks for the first paint.

import { getTvdbEnabled, isTmdbActive } from "../platform/app-settings";
import { getCached, hydrate, setCached } from "./cache";
import {
  currentTmdbLanguage,
  fetchMovieEnrichment,
  fetchSeriesEnrichment,
  resolveTmdbId,
  TMDB_PLAYLIST,
  TMDB_TTL_MS,
  withinPeekWait,
  type Enrichment,
} from "./tmdb-enrich";
import { lookupTvdb, mergeEnrichment } from "./tvdb-proxy";

export interface EnrichRequest {
  kind: "movie" | "series";
  playlistId: string;
  itemId: number | string;
  name?: string;
  year?: unknown;
  providerTmdbId?: number | null;
}

export interface EnrichResult {
  enrichment: Enrichment;
  tmdbId: number | null;
  tvdbId: number | null;
}

const TVDB_PARALLEL = 3;
let tvdbRunning = 0;
const tvdbWaiting: Array<() => void> = [];

async function throughTvdbGate<T>(work: () => Promise<T>): Promise<T> {
  if (tvdbRunning >= TVDB_PARALLEL) await new Promise<void>((r) => tvdbWaiting.push(r));
  else tvdbRunning++;
  try {
    return await work();
  } finally {
    const next = tvdbWaiting.shift();
    if (next) next();
    else tvdbRunning--;
  }
}

const catalogKind = (kind: string) => (kind === "movie" ? "vod" : "series");

export async function enrichItem(req: EnrichRequest): Promise<EnrichResult | null> {
  const lang = currentTmdbLanguage();
  const given = req.providerTmdbId;
  let tmdbId: number | null = typeof given === "number" && Number.isInteger(given) && given > 0 ? given : null;
  const tvdb = getTvdbEnabled() ? await throughTvdbGate(() => lookupTvdb(req.kind, req.name ?? "", req.year)) : null;
  if (tmdbId === null && isTmdbActive()) {
    tmdbId = await resolveTmdbId(req.playlistId, catalogKind(req.kind), { id: req.itemId, name: req.name, year: req.year, providerTmdbId: given ?? null });
  }
  const tmdb = tmdbId !== null ? await (req.kind === "movie" ? fetchMovieEnrichment(tmdbId) : fetchSeriesEnrichment(tmdbId)) : null;
  const merged = mergeEnrichment(tvdb, tmdb);
  if (!merged) return null;
  if (tmdb?.genres?.length) merged.genres = tmdb.genres;
  if (tmdbId !== null) {
    setCached(TMDB_PLAYLIST, `enriched_${req.kind}_${tmdbId}:${lang}:v1`, merged, TMDB_TTL_MS);
    setCached(TMDB_PLAYLIST, `tmdb_match_${catalogKind(req.kind)}_${req.playlistId}_${req.itemId}:${lang}`, { tmdbId }, TMDB_TTL_MS);
  }
  return { enrichment: merged, tmdbId, tvdbId: null };
}

export async function enrichItemData(req: EnrichRequest): Promise<Enrichment | null> {
  return (await enrichItem(req))?.enrichment ?? null;
}

async function peekFull(kind: "movie" | "series", playlistId: string, itemId: number | string): Promise<EnrichResult | null> {
  const lang = currentTmdbLanguage();
  const matchKind = `tmdb_match_${catalogKind(kind)}_${playlistId}_${itemId}:${lang}`;
  await hydrate(TMDB_PLAYLIST, matchKind).catch(() => {});
  const id = getCached<{ tmdbId?: unknown }>(TMDB_PLAYLIST, matchKind)?.data?.tmdbId;
  if (typeof id !== "number") return null;
  const recordKind = `enriched_${kind}_${id}:${lang}:v1`;
  await hydrate(TMDB_PLAYLIST, recordKind).catch(() => {});
  const rec = getCached<Enrichment>(TMDB_PLAYLIST, recordKind);
  return rec && !rec.stale ? { enrichment: rec.data, tmdbId: id, tvdbId: null } : null;
}

export async function peekEnrichment(kind: "movie" | "series", playlistId: string, itemId: number | string): Promise<Enrichment | null> {
  return (await peekFull(kind, playlistId, itemId))?.enrichment ?? null;
}

export async function peekEnrichmentWithProviderInfo(
  kind: "movie" | "series",
  playlistId: string,
  itemId: number | string,
  infoPlaylistId: string,
  infoKind: string,
): Promise<{ enrichment: Enrichment | null; tmdbId: number | null; tvdbId: number | null; providerInfo: { data: unknown; stale: boolean } | null }> {
  const empty = { enrichment: null, tmdbId: null, tvdbId: null, providerInfo: null };
  const info = (async () => {
    await hydrate(infoPlaylistId, infoKind).catch(() => {});
    const hit = getCached(infoPlaylistId, infoKind);
    return hit ? { data: hit.data, stale: hit.stale } : null;
  })();
  const both = Promise.all([peekFull(kind, playlistId, itemId), info]).then(([peek, providerInfo]) => ({
    enrichment: peek?.enrichment ?? null,
    tmdbId: peek?.tmdbId ?? null,
    tvdbId: null,
    providerInfo,
  }));
  return withinPeekWait(both, empty);
}
