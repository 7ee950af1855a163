// Up to 50 titles with artwork for idle screens: what the user watches,
// opened recently, would like (recommendations and TMDB trending) and the rest
// of the catalogue, with backdrops and title logos from cached or fetched
// enrichment.

import { isEnrichmentActive, isTmdbActive } from "../platform/app-settings";
import { getCached, getCachedByKindPrefix, hydrate } from "./cache";
import { logger } from "../platform/log";
import { ensureLoaded, getContinueWatching, getRecents, getWatchedSignals, getWatchlist } from "./preferences";
import { becauseWatchedFor, pickBecauseSeeds } from "./because-watched";
import { enrichItemData } from "./enrichment";
import { usableBackdropUrl } from "./morph-detail";
import { peekCachedEnrichment } from "./tmdb-enrich";
import { tmdbTrending, type TrendingItem } from "../provider/tmdb";
import { parseTitleVariants } from "../platform/tmdb-match";
import { providerTmdbIdOf } from "./tvdb-proxy";

export type AmbientTier = "recommended" | "watching" | "recent" | "catalog";

export interface AmbientEntry {
  kind: "vod" | "series";
  id: string;
  title: string;
  posterUrl: string | null;
  backdropUrl: string | null;
  logoUrl: string | null;
  tier: AmbientTier;
}

type Candidate = Omit<AmbientEntry, "tier">;
type CatalogItem = { id: number | string; name?: string; logo?: string | null; year?: unknown; tmdb?: unknown; category?: string };

function shuffled<T>(list: readonly T[], random: () => number): T[] {
  const out = [...list];
  for (let i = out.length - 1; i > 0; i--) {
    const j = Math.floor(random() * (i + 1));
    [out[i], out[j]] = [out[j], out[i]];
  }
  return out;
}

export function mergeAmbientTiers(input: {
  trending?: readonly Candidate[];
  watching?: readonly Candidate[];
  recent?: readonly Candidate[];
  recommended?: readonly Candidate[];
  catalog?: readonly Candidate[];
  limit?: number;
  random?: () => number;
}): AmbientEntry[] {
  const limit = input.limit ?? 50;
  const random = input.random ?? Math.random;
  const tiers: Array<[readonly Candidate[], AmbientTier]> = [
    [input.trending ?? [], "recommended"],
    [input.watching ?? [], "watching"],
    [shuffled(input.recent ?? [], random), "recent"],
    [shuffled(input.recommended ?? [], random), "recommended"],
    [shuffled(input.catalog ?? [], random), "catalog"],
  ];
  const taken = new Set<string>();
  const out: AmbientEntry[] = [];
  for (const [list, tier] of tiers) {
    for (const e of list) {
      if (out.length >= limit) return out;
      if (!e || !String(e.title ?? "").trim() || !(e.posterUrl || e.backdropUrl || e.logoUrl)) continue;
      const key = `${e.kind}:${e.id}`;
      if (taken.has(key)) continue;
      taken.add(key);
      out.push({ ...e, tier });
    }
  }
  return out;
}

const candidate = (kind: "vod" | "series", id: unknown, title: unknown, poster: unknown): Candidate => ({
  kind,
  id: String(id),
  title: typeof title === "string" ? title : "",
  posterUrl: typeof poster === "string" && poster ? poster : null,
  backdropUrl: null,
  logoUrl: null,
});

function titleKey(name: string, year: number | null): string {
  const first = (parseTitleVariants(name).variants[0] ?? "").toLowerCase();
  return year !== null ? `${first}:${year}` : first;
}

function matchTrending(items: readonly TrendingItem[], catalog: readonly CatalogItem[]): CatalogItem[] {
  const byTmdb = new Map<number, CatalogItem>();
  const byTitle = new Map<string, CatalogItem>();
  for (const e of catalog) {
    const t = providerTmdbIdOf(e);
    if (t !== null && !byTmdb.has(t)) byTmdb.set(t, e);
    const y = Number(e.year);
    const year = Number.isFinite(y) && y > 0 ? y : parseTitleVariants(e.name ?? "").year;
    const key = titleKey(e.name ?? "", year);
    if (key && !byTitle.has(key)) byTitle.set(key, e);
  }
  const seen = new Set<string>();
  const out: CatalogItem[] = [];
  for (const item of items) {
    const hit = byTmdb.get(item.tmdbId) ?? byTitle.get(titleKey(item.name, item.year));
    if (!hit || seen.has(String(hit.id))) continue;
    seen.add(String(hit.id));
    out.push(hit);
  }
  return out;
}

async function catalogueOf(playlistId: string, kind: "vod" | "series"): Promise<CatalogItem[]> {
  await hydrate(playlistId, kind).catch(() => {});
  const data = getCached<unknown>(playlistId, kind)?.data;
  return Array.isArray(data) ? (data.filter((x) => x && typeof x === "object") as CatalogItem[]) : [];
}

export async function buildAmbientManifest(playlistId: string, options: { limit?: number } = {}): Promise<AmbientEntry[]> {
  if (!playlistId) return [];
  await ensureLoaded().catch(() => {});
  const [films, series] = await Promise.all([catalogueOf(playlistId, "vod"), catalogueOf(playlistId, "series")]);
  const filmById = new Map(films.map((f) => [String(f.id), f]));
  const seriesById = new Map(series.map((s) => [String(s.id), s]));
  const ofKind = (kind: "vod" | "series") => (kind === "vod" ? filmById : seriesById);

  let trending: Candidate[] = [];
  try {
    if (isTmdbActive()) {
      const [tf, ts] = await Promise.all([tmdbTrending("vod"), tmdbTrending("series")]);
      const mf = matchTrending(tf, films).map((e) => candidate("vod", e.id, e.name, e.logo));
      const ms = matchTrending(ts, series).map((e) => candidate("series", e.id, e.name, e.logo));
      for (let i = 0; i < Math.max(mf.length, ms.length); i++) {
        if (mf[i]) trending.push(mf[i]);
        if (ms[i]) trending.push(ms[i]);
      }
    }
  } catch (e) {
    logger.warn("[xt:ambient] trending selection failed:", e);
    trending = [];
  }

  const watching: Candidate[] = [];
  for (const w of getContinueWatching(playlistId, 12)) {
    const kind = w.kind === "vod" ? "vod" : w.seriesId !== undefined && w.seriesId !== null ? "series" : null;
    if (!kind) continue;
    const id = kind === "vod" ? w.id : w.seriesId;
    const item = ofKind(kind).get(String(id));
    const title = (kind === "vod" ? w.name : w.seriesName) || item?.name;
    const logo = (kind === "vod" ? w.logo : w.seriesLogo) || item?.logo;
    if (title) watching.push(candidate(kind, id, title, logo));
  }

  const recent: Candidate[] = [];
  for (const kind of ["vod", "series"] as const) {
    for (const r of getRecents(playlistId, kind)) {
      const item = ofKind(kind).get(String(r.id));
      recent.push(candidate(kind, r.id, r.name || item?.name, r.logo || item?.logo));
    }
    for (const [id, w] of Object.entries(getWatchlist(playlistId, kind))) {
      const item = ofKind(kind).get(id);
      recent.push(candidate(kind, id, w?.name || item?.name, w?.logo || item?.logo));
    }
  }

  const recommended: Candidate[] = [];
  for (const seed of pickBecauseSeeds(getWatchedSignals(playlistId, 20), 5).slice(0, 3)) {
    const catalog = seed.kind === "vod" ? films : series;
    if (!catalog.length) continue;
    for (const e of becauseWatchedFor(seed, catalog as Array<CatalogItem & { name: string }>, { limit: 6 })) {
      recommended.push(candidate(seed.kind, e.id, e.name, (e as CatalogItem).logo));
    }
  }

  const catalog = [...films.map((f) => candidate("vod", f.id, f.name, f.logo)), ...series.map((s) => candidate("series", s.id, s.name, s.logo))];
  const merged = mergeAmbientTiers({ trending, watching, recent, recommended, catalog, limit: options.limit ?? 50 });

  const providerBackdrops = new Map<string, unknown>();
  for (const [prefix, kind] of [["vod_info_", "vod"], ["series_info_", "series"]] as const) {
    for (const { kind: k, data } of await getCachedByKindPrefix(playlistId, prefix)) {
      const d = (data ?? {}) as { info?: { backdrop_path?: unknown }; movie_data?: { backdrop_path?: unknown } };
      providerBackdrops.set(`${kind}:${k.slice(prefix.length)}`, d.info?.backdrop_path ?? d.movie_data?.backdrop_path);
    }
  }
  for (const entry of merged) {
    const tmdb = await peekCachedEnrichment(entry.kind, playlistId, entry.id).catch(() => null);
    if (tmdb?.posterUrl) entry.posterUrl = tmdb.posterUrl;
    entry.backdropUrl = tmdb?.backdropUrl || usableBackdropUrl(providerBackdrops.get(`${entry.kind}:${entry.id}`), entry.posterUrl) || entry.backdropUrl;
    entry.logoUrl = tmdb?.logoUrl || entry.logoUrl;
  }

  if (isEnrichmentActive()) {
    const todo = merged.filter((e) => !e.backdropUrl || !e.logoUrl).slice(0, 24);
    let resolved = 0;
    for (let i = 0; i < todo.length; i += 3) {
      await Promise.all(
        todo.slice(i, i + 3).map(async (entry) => {
          try {
            const item = ofKind(entry.kind).get(entry.id);
            const rec = await enrichItemData({
              kind: entry.kind === "series" ? "series" : "movie",
              playlistId,
              itemId: entry.id,
              name: item?.name ?? entry.title,
              year: item?.year,
              providerTmdbId: providerTmdbIdOf(item),
            });
            if (!rec) return;
            if (!entry.backdropUrl && rec.backdropUrl) entry.backdropUrl = rec.backdropUrl;
            if (!entry.logoUrl && rec.logoUrl) entry.logoUrl = rec.logoUrl;
            if (rec.backdropUrl || rec.logoUrl) resolved++;
          } catch {
            // the entry stays as it was
          }
        }),
      );
    }
    logger.info(`[xt:ambient] artwork fetch: ${resolved}/${todo.length} resolved`);
  }
  return merged;
}
