// The provider's series information (get_series_info) on demand, three
// requests at a time, cached a week in the playlist's catalogue cache, and the
// season counts and episode ids derived from it.

import { getCached, hydrate, setCached } from "./cache";
import { ACTIVE_CHANGED_EVENT, getActiveEntry } from "./creds";
import { translate } from "../platform/i18n";
import { logger } from "../platform/log";
import { xtreamApiFetch } from "./xtream-api";

const TTL_MS = 604_800_000;
const MAX_RUNNING = 3;

const queue: Array<() => void> = [];
let running = 0;
const inflight = new Map<string, Promise<unknown>>();
const failed = new Set<string>();
const watchers = new WeakMap<Element, { playlistId: string; seriesId: string | number; onResolved: (count: number) => void }>();
let observer: IntersectionObserver | null = null;

if (typeof document !== "undefined") {
  document.addEventListener(ACTIVE_CHANGED_EVENT, () => failed.clear());
}

const keyOf = (playlistId: string, seriesId: string | number) => `${playlistId}::${seriesId}`;
const kindOf = (seriesId: string | number) => `series_info_${seriesId}`;
const present = (v: unknown) => v !== null && v !== undefined && v !== "";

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

function enqueue<T>(task: () => Promise<T>): Promise<T> {
  return new Promise<T>((resolve, reject) => {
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
}

async function isActive(playlistId: string): Promise<boolean> {
  return (await getActiveEntry())?._id === playlistId;
}

async function fetchInfo(playlistId: string, seriesId: string | number, key: string): Promise<unknown> {
  try {
    if (!(await isActive(playlistId))) return null;
    await hydrate(playlistId, kindOf(seriesId)).catch(() => {});
    const hit = getCached(playlistId, kindOf(seriesId));
    if (hit) return hit.data;
    const response = await xtreamApiFetch("get_series_info", { series_id: String(seriesId), series: String(seriesId) }, { entryId: playlistId });
    if (!response.ok) throw new Error(`get_series_info ${response.status}`);
    const data: unknown = await response.json();
    if (!(await isActive(playlistId))) return null;
    setCached(playlistId, kindOf(seriesId), data, TTL_MS);
    return data;
  } catch (e) {
    failed.add(key);
    logger.warn(`[xt:seasons] ${seriesId} lookup failed:`, e);
    return null;
  }
}

export function requestSeriesInfo(playlistId: string, seriesId: string | number): Promise<unknown> {
  if (!playlistId || !present(seriesId)) return Promise.resolve(null);
  const hit = getCached(playlistId, kindOf(seriesId));
  if (hit) return Promise.resolve(hit.data);
  const key = keyOf(playlistId, seriesId);
  if (failed.has(key)) return Promise.resolve(null);
  const running = inflight.get(key);
  if (running) return running;
  const p = enqueue(() => fetchInfo(playlistId, seriesId, key)).finally(() => inflight.delete(key));
  inflight.set(key, p);
  return p;
}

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
