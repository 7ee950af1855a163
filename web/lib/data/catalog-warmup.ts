// What the catalogue and the native warm-up share: the warm-up's event names,
// kinds, result and cache lifetimes, and the catalogue's loaders, which the
// catalogue hands to the native warm-up when it loads (the warm-up ingests
// what the host downloaded, or falls back to the page's own loading).
import type { M3UChannelSource } from "./m3u-channels";
import type { ChannelRecord, SeriesItem, VodItem, XtreamRecordKind } from "./tmdb-backfill";
import type { XtreamCreds } from "../provider/xtream-address";

export const LIVE_CATALOG_TTL_MS = 86_400_000;
export const VOD_CATALOG_TTL_MS = 86_400_000;
export const SERIES_CATALOG_TTL_MS = 86_400_000;
export const CATALOG_WARMED_EVENT = "xt:catalog-warmed";
export const CATALOG_WARMING_START_EVENT = "xt:catalog-warming-start";
export const CATALOG_WARMING_PROGRESS_EVENT = "xt:catalog-warming-progress";
export const CATALOG_WARMING_BYTES_EVENT = "xt:catalog-warming-bytes";

export type WarmupKind = "live" | "vod" | "series";

/**
 * What a warm-up run ends with: each kind's list length (0 for a kind that
 * failed) and the failures by kind. The lists themselves stay in the cache: a
 * page reads the ones it shows.
 */
export interface WarmupResult {
  counts: Record<WarmupKind, number>;
  errors: Record<string, string>;
}

export interface EnsureLiveOptions {
  force?: boolean;
  includeHidden?: boolean;
  [option: string]: unknown;
}

/** The catalogue's loaders the native warm-up calls. */
export interface CatalogLoaders {
  ensureLive(creds: XtreamCreds, playlistId: string, options?: EnsureLiveOptions): Promise<ChannelRecord[]>;
  ensureVod(creds: XtreamCreds, playlistId: string, options?: { force?: boolean }): Promise<VodItem[]>;
  ensureSeries(creds: XtreamCreds, playlistId: string, options?: { force?: boolean }): Promise<SeriesItem[]>;
  m3uTextToChannelsAsync(m3uText: string, source: M3UChannelSource): Promise<{ channels: ChannelRecord[]; epgUrls: string[] }>;
  storeM3UEpgUrls(playlistId: string, epgUrls: readonly string[]): Promise<void>;
  xtreamRecordsAsync(kind: XtreamRecordKind, categoriesText: string | null, streamsText: string | null, member: string): Promise<unknown[]>;
}

let loaders: CatalogLoaders | null = null;

/** Called by the catalogue as it loads. */
export function connectCatalogLoaders(next: CatalogLoaders): void {
  loaders = next;
}

/** The catalogue's loaders; the native warm-up is only loaded by the catalogue, so they are there. */
export function catalogLoaders(): CatalogLoaders {
  if (!loaders) throw new Error("catalogue loading unavailable");
  return loaders;
}
