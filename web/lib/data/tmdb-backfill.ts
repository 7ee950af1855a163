// Catalogue records (live channels, films, series) built from the provider's
// Xtream answers, and the one-shot refresh of cached film and series lists
// written before their `tmdb` or `genre` field existed.

import { CACHE_REVALIDATED_EVENT, cachedFetch, type Fetcher } from "./cache";
import { logger } from "../platform/log";

export {
  buildCategoryMap,
  normalizeLiveStreams,
  normalizeSeriesList,
  normalizeVodStreams,
  xtreamListOf,
  xtreamRecordsOf,
  type CategoryMap,
  type ChannelRecord,
  type SeriesItem,
  type VodItem,
  type XtreamRecordKind,
} from "../provider/xtream-records";

function firstLacks(list: unknown, field: string): boolean {
  if (!Array.isArray(list) || list.length === 0) return false;
  const head = list[0];
  return head !== null && typeof head === "object" && !(field in head);
}

/** A film list cached before `tmdb` existed. */
export function vodCacheNeedsBackfill(list: unknown): boolean {
  return firstLacks(list, "tmdb");
}

/** A series list cached before `genre` existed. */
export function seriesCacheNeedsBackfill(list: unknown): boolean {
  return firstLacks(list, "genre");
}

const scheduled = new Set<string>();

/** Refreshes one playlist's list of `kind` once in this page, then tells listeners to re-read it. */
export function scheduleCacheBackfill<T>(
  playlistId: string,
  kind: string,
  lifetimeMs: number,
  fetcher: Fetcher<T>,
): void {
  const key = `${playlistId}:${kind}`;
  if (scheduled.has(key)) return;
  scheduled.add(key);
  cachedFetch(playlistId, kind, lifetimeMs, fetcher, { force: true }).then(
    () => {
      try {
        document.dispatchEvent(new CustomEvent(CACHE_REVALIDATED_EVENT, { detail: { entryId: playlistId, kind } }));
      } catch {
        // No document (worker): nobody to tell.
      }
    },
    (err: unknown) => {
      logger.warn("[xt:tmdb-backfill] backfill fetch failed:", kind, err instanceof Error ? err.message : String(err));
    },
  );
}
