// The provider's information documents on demand (get_series_info, and
// get_vod_info for films): three requests at a time per kind, shared while in
// flight, cached a week in the playlist's catalogue cache, a failed id not
// asked again until the active playlist changes; and the season counts and
// episode ids derived from a series' document.

import { getCached, hydrate, setCached } from "./cache";
import { ACTIVE_CHANGED_EVENT, getActiveEntry } from "./creds";
import { translate } from "../platform/i18n";
import { logger } from "../platform/log";
import { xtreamApiFetch } from "./xtream-api";

const TTL_MS = 604_800_000;
const MAX_RUNNING = 3;
const present = (v: unknown) => v !== null && v !== undefined && v !== "";

export interface InfoLookupOptions {
  /** The player API action, e.g. "get_vod_info". */
  action: string;
  /** The cache kind of an id, e.g. "vod_info_" + id. */
  kindOf: (id: string | number) => string;
  /** The request's parameters for an id. */
  params: (id: string | number) => Record<string, string>;
  /** The tag of the warning a failed lookup logs: "<tag> <id> lookup failed:". */
  logTag: string;
}

export type InfoLookup = (playlistId: string, id: string | number) => Promise<unknown>;

async function isActive(playlistId: string): Promise<boolean> {
  return (await getActiveEntry())?._id === playlistId;
}

export function createInfoLookup(o: InfoLookupOptions): InfoLookup {
  const queue: Array<() => void> = [];
  let running = 0;
  const inflight = new Map<string, Promise<unknown>>();
  const failed = new Set<string>();
  if (typeof document !== "undefined") document.addEventListener(ACTIVE_CHANGED_EVENT, () => failed.clear());

  const enqueue = <T>(task: () => Promise<T>): Promise<T> =>
    new Promise<T>((resolve, reject) => {
      const start = () => {
        running++;
        task()
          .then(resolve, reject)
          .finally(() => {
            running--;
            queue.shift()?.();
          });
      };
      if (running < MAX_RUNNING) start();
      else queue.push(start);
    });

  const fetchInfo = async (playlistId: string, id: string | number, key: string): Promise<unknown> => {
    try {
      if (!(await isActive(playlistId))) return null;
      await hydrate(playlistId, o.kindOf(id)).catch(() => {});
      const hit = getCached(playlistId, o.kindOf(id));
      if (hit) return hit.data;
      const response = await xtreamApiFetch(o.action, o.params(id), { entryId: playlistId });
      if (!response.ok) throw new Error(`${o.action} ${response.status}`);
      const data: unknown = await response.json();
      if (!(await isActive(playlistId))) return null;
      setCached(playlistId, o.kindOf(id), data, TTL_MS);
      return data;
    } catch (e) {
      failed.add(key);
      logger.warn(`${o.logTag} ${id} lookup failed:`, e);
      return null;
    }
  };

  return (playlistId, id) => {
    if (!playlistId || !present(id)) return Promise.resolve(null);
    const hit = getCached(playlistId, o.kindOf(id));
    if (hit) return Promise.resolve(hit.data);
    const key = `${playlistId}::${id}`;
    if (failed.has(key)) return Promise.resolve(null);
    const inFlight = inflight.get(key);
    if (inFlight) return inFlight;
    const p = enqueue(() => fetchInfo(playlistId, id, key)).finally(() => inflight.delete(key));
    inflight.set(key, p);
    return p;
  };
}

/** A film's get_vod_info document, or null (none, failed, or the playlist is no longer active). */
export const requestVodInfo: InfoLookup = createInfoLookup({
  action: "get_vod_info",
  kindOf: (id) => `vod_info_${id}`,
  params: (id) => ({ vod_id: String(id) }),
  logTag: "[xt:vod-info]",
});


const watchers = new WeakMap<Element, { playlistId: string; seriesId: string | number; onResolved: (count: number) => void }>();
let observer: IntersectionObserver | null = null;

const kindOf = (seriesId: string | number) => `series_info_${seriesId}`;

export function countSeasons(info: unknown): number {
  if (!info || typeof info !== "object") return 0;
  const o = info as { episodes?: unknown; seasons?: unknown };
  const eps = o.episodes;
  if (eps && typeof eps === "object" && !Array.isArray(eps)) {
    const n = Object.values(eps).filter((v) => Array.isArray(v) && v.length > 0).length;
    if (n > 0) return n;
  } else if (Array.isArray(eps)) {
    const seasons = new Set(eps.map((e) => String((e as { season?: unknown } | null)?.season ?? "1")));
    if (eps.length && seasons.size > 0) return seasons.size;
  }
  return Array.isArray(o.seasons) ? o.seasons.length : 0;
}

export function extractEpisodeIds(info: unknown): number[] {
  if (!info || typeof info !== "object") return [];
  const eps = (info as { episodes?: unknown }).episodes;
  const lists: unknown[][] = Array.isArray(eps) ? [eps] : eps && typeof eps === "object" ? Object.values(eps).filter(Array.isArray) : [];
  const out: number[] = [];
  for (const list of lists) {
    for (const ep of list) {
      const id = Number((ep as { id?: unknown } | null)?.id);
      if (ep && typeof ep === "object" && present((ep as { id?: unknown }).id) && Number.isFinite(id)) out.push(id);
    }
  }
  return out;
}

export function getCachedSeasonCount(playlistId: string, seriesId: string | number): number | null {
  if (!playlistId || !present(seriesId)) return null;
  const hit = getCached(playlistId, kindOf(seriesId));
  if (!hit) return null;
  const n = countSeasons(hit.data);
  return n > 0 ? n : null;
}

export function getCachedEpisodeIds(playlistId: string, seriesId: string | number): number[] | null {
  if (!playlistId || !present(seriesId)) return null;
  const hit = getCached(playlistId, kindOf(seriesId));
  return hit ? extractEpisodeIds(hit.data) : null;
}

/** A series' get_series_info document, or null (none, failed, or the playlist is no longer active). */
export const requestSeriesInfo: InfoLookup = createInfoLookup({
  action: "get_series_info",
  kindOf,
  params: (id) => ({ series_id: String(id), series: String(id) }),
  logTag: "[xt:seasons]",
});

export async function requestSeasonCount(playlistId: string, seriesId: string | number): Promise<number | null> {
  const n = countSeasons(await requestSeriesInfo(playlistId, seriesId));
  return n > 0 ? n : null;
}

export async function requestEpisodeIds(playlistId: string, seriesId: string | number): Promise<number[] | null> {
  const info = await requestSeriesInfo(playlistId, seriesId);
  return info ? extractEpisodeIds(info) : null;
}

function sharedObserver(): IntersectionObserver | null {
  if (observer) return observer;
  if (typeof IntersectionObserver !== "function") return null;
  observer = new IntersectionObserver(
    (entries) => {
      for (const entry of entries) {
        if (!entry.isIntersecting) continue;
        observer?.unobserve(entry.target);
        const w = watchers.get(entry.target);
        watchers.delete(entry.target);
        if (w) void requestSeasonCount(w.playlistId, w.seriesId).then((n) => n !== null && w.onResolved(n));
      }
    },
    { rootMargin: "200px", threshold: 0 },
  );
  return observer;
}

export function observeSeasonCount(el: Element | null | undefined, playlistId: string, seriesId: string | number, onResolved: (count: number) => void): void {
  if (!el || !playlistId || !present(seriesId)) return;
  const known = getCachedSeasonCount(playlistId, seriesId);
  if (known !== null) {
    onResolved(known);
    return;
  }
  const io = sharedObserver();
  if (!io) {
    void requestSeasonCount(playlistId, seriesId).then((n) => n !== null && onResolved(n));
    return;
  }
  watchers.set(el, { playlistId, seriesId, onResolved });
  io.observe(el);
}

export function seasonsLabel(count: number): string {
  return translate(count === 1 ? "series.seasonsCountOne" : "series.seasonsCount", { count });
}
