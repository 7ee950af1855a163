// A TVDB source reached through a proxy service. Its base address is empty, so
// no lookup is ever sent and every lookup answers nothing; the small helpers
// the enrichment uses are live.

import type { Enrichment } from "./tmdb-enrich";

/** The proxy's base address; empty, so the source is never contacted. */
export const TVDB_PROXY_BASE = "";

export function providerTmdbIdOf(item: unknown): number | null {
  if (!item || typeof item !== "object") return null;
  const o = item as { tmdb?: unknown; tmdb_id?: unknown };
  const raw = o.tmdb !== undefined && o.tmdb !== null && o.tmdb !== "" ? o.tmdb : o.tmdb_id;
  if (raw === undefined || raw === null) return null;
  const text = String(raw).trim();
  if (!/^\d+$/.test(text)) return null;
  const n = Number(text);
  return Number.isSafeInteger(n) && n > 0 ? n : null;
}

export function enrichmentIsThin(record: Partial<Enrichment> | null | undefined): boolean {
  if (!record) return true;
  return !record.posterUrl || !record.overview || record.overviewIsFallback === true || !record.cast || record.cast.length === 0;
}

export async function fetchTvdbSeason(
  _ids: { tvdbId?: number | null; tmdbId?: number | null },
  _season: number,
  _order: string = "official",
): Promise<null> {
  if (!TVDB_PROXY_BASE) return null;
  return null;
}

/** Lookups of a title in the TVDB source: nothing while its address is empty. */
export async function lookupTvdb(_kind: string, _name: string, _year: unknown): Promise<null> {
  return null;
}

export function mergeEnrichment(tvdb: Partial<Enrichment> | null | undefined, tmdb: Enrichment | null): Enrichment | null {
  if (!tvdb) return tmdb;
  if (!tmdb) return tvdb as Enrichment;
  return { ...tmdb };
}
