// The home page's hub strips: what each strip kind shows (pure card builders
// over the preferences and the cached catalogues) and the refresh runtime each
// strip component drives (refresh counter, lookups, event wiring).

import type { HubStripRecord } from "../platform/app-settings";
import { getCached, hydrate } from "./cache";
import { getActiveEntry } from "./creds";
import { formatRating } from "../platform/format";
import { translate } from "../platform/i18n";
import { isFallbackTitle, kindLabel } from "../platform/kinds";
import { hasCachedLiveChannels, readCachedLiveChannels } from "./live-catalog";
import {
  ensureLoaded,
  getContinueWatching,
  getFavoriteMeta,
  getGlobalFavorites,
  getRecents,
  getWatchlist,
  setFavoriteMeta,
  setWatchlistMeta,
  type FavoriteMeta,
  type Id,
  type RecentItem,
  type WatchlistEntry,
} from "./preferences";

export type StripCardKind = "vod" | "series" | "live" | "episode";

export interface StripCard {
  kind: StripCardKind;
  id: string | number;
  name: string;
  logo: string | null;
  subtitle?: string;
  href: string;
  percent?: number;
  hasProgress?: boolean;
  unavailable?: boolean;
  seriesId?: string | number;
  seriesName?: string;
  rating?: string;
}

export interface CatalogRecord {
  id: number | string;
  name?: string | null;
  logo?: string | null;
  rating?: unknown;
  added?: unknown;
}

export const CONTINUE_WATCHING_LIMIT = 8;
export const STRIP_LIMIT = 12;
export const LIVE_RECENT_WINDOW_MS = 172_800_000;

const enc = (v: unknown) => encodeURIComponent(String(v));
export const movieHref = (id: unknown) => `/movies/detail?id=${enc(id)}`;
export const seriesHref = (id: unknown) => `/series/detail?id=${enc(id)}`;
export const channelHref = (id: unknown) => `/livetv?channel=${enc(id)}`;

export function hrefFor(kind: string, id: unknown): string {
  return kind === "live" ? channelHref(id) : kind === "series" ? seriesHref(id) : movieHref(id);
}

const text = (v: unknown): string => (typeof v === "string" ? v : "");
const logoOf = (v: unknown): string | null => (typeof v === "string" && v ? v : null);
const finite = (v: unknown): number => {
  const n = Number(v);
  return Number.isFinite(n) ? n : 0;
};

/** A map of records by numeric id (records without a usable id are skipped). */
export function byNumericId<T extends { id: unknown }>(list: readonly T[] | null | undefined): Map<number, T> {
  const out = new Map<number, T>();
  for (const r of list ?? []) {
    const n = Number(r?.id);
    if (r && Number.isFinite(n) && !out.has(n)) out.set(n, r);
  }
  return out;
}

/** Stable sort, newest first, of items carrying a sort time. */
function newestFirst<T>(items: T[], time: (t: T) => number): T[] {
  return items
    .map((item, i) => ({ item, i, t: time(item) }))
    .sort((a, b) => b.t - a.t || a.i - b.i)
    .map((x) => x.item);
}

export function episodeCode(season: unknown, episode: unknown): string {
  const has = (v: unknown) => v !== undefined && v !== null && v !== "" && Number.isFinite(Number(v));
  const s = has(season) ? `S${season}` : "";
  const e = has(episode) ? `E${episode}` : "";
  return s || e ? s + e : "Episode";
}

export function progressPercent(position: unknown, duration: unknown): number {
  const d = finite(duration);
  const p = finite(position);
  if (!(d > 0)) return 0;
  return Math.min(100, Math.max(0, (p / d) * 100));
}

export interface ContinueWatchingInput {
  progress: ReadonlyArray<Record<string, unknown>>;
  recents: readonly RecentItem[];
  now: number;
  films: Map<number, CatalogRecord>;
  channels: Map<number, CatalogRecord>;
  channelsLoaded: boolean;
}

/** Unfinished films and episodes joined with the channels watched in the last 48 hours, newest first, at most 8. */
export function buildContinueWatching(input: ContinueWatchingInput): StripCard[] {
  const timed: Array<{ card: StripCard; t: number }> = [];
  for (const r of input.progress) {
    if (!r || typeof r !== "object") continue;
    const id = String(r.id ?? "");
    if (!id) continue;
    const t = finite(r.updatedAt);
    const percent = progressPercent(r.position, r.duration);
    if (r.kind === "episode") {
      const code = episodeCode(r.season, r.episodeNum);
      const seriesName = text(r.seriesName);
      const sid = r.seriesId;
      const hasSeries = sid !== undefined && sid !== null && sid !== "";
      timed.push({
        t,
        card: {
          kind: "episode",
          id,
          name: text(r.episodeTitle) || seriesName || `Episode ${id}`,
          logo: logoOf(r.seriesLogo),
          subtitle: seriesName ? `${seriesName} · ${code}` : code,
          href: hasSeries ? `${seriesHref(sid)}&autoplay=1&episode=${enc(id)}` : "#",
          percent,
          hasProgress: true,
          ...(hasSeries ? { seriesId: sid as string | number } : {}),
          seriesName,
        },
      });
    } else {
      const film = input.films.get(Number(id));
      timed.push({
        t,
        card: {
          kind: "vod",
          id,
          name: text(r.name) || text(film?.name) || `Movie ${id}`,
          logo: logoOf(r.logo) ?? logoOf(film?.logo),
          subtitle: "Movie",
          href: `${movieHref(id)}&autoplay=1`,
          percent,
          hasProgress: true,
        },
      });
    }
  }
  const since = input.now - LIVE_RECENT_WINDOW_MS;
  for (const r of input.recents) {
    if (!r || finite(r.ts) < since) continue;
    const ch = input.channels.get(Number(r.id));
    timed.push({
      t: finite(r.ts),
      card: {
        kind: "live",
        id: String(r.id),
        name: text(r.name) || text(ch?.name) || `Channel ${r.id}`,
        logo: logoOf(r.logo) ?? logoOf(ch?.logo),
        subtitle: "Live TV",
        href: channelHref(r.id),
        hasProgress: false,
        unavailable: input.channelsLoaded && !ch,
      },
    });
  }
  return newestFirst(timed, (x) => x.t)
    .slice(0, CONTINUE_WATCHING_LIMIT)
    .map((x) => x.card);
}

export interface FavoriteLookups {
  channels: Map<number, CatalogRecord>;
  films: Map<number, CatalogRecord>;
  series: Map<number, CatalogRecord>;
  channelsLoaded: boolean;
}

function recordOf(lookups: { channels?: Map<number, CatalogRecord>; films: Map<number, CatalogRecord>; series: Map<number, CatalogRecord> }, kind: string, id: Id) {
  const map = kind === "live" ? lookups.channels : kind === "series" ? lookups.series : lookups.films;
  return map?.get(Number(id));
}

export interface MetaWrite {
  kind: string;
  id: Id;
  meta: { name: string; logo: string | null };
}

/** The favourites strip's cards (all of them; the strip shows the first 12) and the meta back-fills to store. */
export function buildFavorites(
  favorites: ReadonlyArray<{ kind: string; id: Id }>,
  stripKind: string,
  metaOf: (kind: string, id: Id) => FavoriteMeta | null,
  lookups: FavoriteLookups,
): { cards: StripCard[]; writes: MetaWrite[] } {
  const cards: StripCard[] = [];
  const writes: MetaWrite[] = [];
  for (const f of favorites) {
    if (stripKind !== "all" && f.kind !== stripKind) continue;
    const meta = metaOf(f.kind, f.id);
    const rec = recordOf(lookups, f.kind, f.id);
    const storedName = text(meta?.name);
    const fallback = isFallbackTitle(f.kind, f.id, storedName);
    const usableName = fallback ? "" : storedName;
    const recName = text(rec?.name);
    const recLogo = logoOf(rec?.logo);
    cards.push({
      kind: f.kind as StripCardKind,
      id: Number(f.id),
      name: usableName || recName || `${kindLabel(f.kind)} ${f.id}`,
      logo: logoOf(meta?.logo) ?? recLogo,
      href: hrefFor(f.kind, f.id),
      unavailable: f.kind === "live" && lookups.channelsLoaded && !rec,
    });
    if (!meta && rec && (recName || recLogo)) writes.push({ kind: f.kind, id: f.id, meta: { name: recName, logo: recLogo } });
    else if (meta && fallback && recName) writes.push({ kind: f.kind, id: f.id, meta: { name: recName, logo: logoOf(meta.logo) ?? recLogo } });
  }
  return { cards, writes };
}

/** The watchlist strip's cards (newest first, films before series on ties, at most 12) and the meta back-fills. */
export function buildWatchlist(
  lists: { vod?: Record<string, WatchlistEntry>; series?: Record<string, WatchlistEntry> },
  stripKind: string,
  lookups: { films: Map<number, CatalogRecord>; series: Map<number, CatalogRecord> },
): { cards: StripCard[]; writes: MetaWrite[] } {
  const entries: Array<{ kind: "vod" | "series"; id: number; ts: number; meta: WatchlistEntry | null }> = [];
  for (const kind of ["vod", "series"] as const) {
    if (stripKind !== "all" && stripKind !== kind) continue;
    const part = Object.entries(lists[kind] ?? {})
      .map(([id, meta]) => ({ kind, id: Number(id), ts: finite(meta?.ts), meta: meta ?? null }))
      .filter((e) => Number.isFinite(e.id))
      .sort((a, b) => a.id - b.id);
    entries.push(...part);
  }
  const cards: StripCard[] = [];
  const writes: MetaWrite[] = [];
  for (const e of newestFirst(entries, (x) => x.ts).slice(0, STRIP_LIMIT)) {
    const rec = recordOf(lookups, e.kind, e.id);
    const storedName = text(e.meta?.name);
    const fallback = isFallbackTitle(e.kind, e.id, storedName);
    const usableName = fallback ? "" : storedName;
    const storedLogo = logoOf(e.meta?.logo);
    const recName = text(rec?.name);
    const recLogo = logoOf(rec?.logo);
    cards.push({
      kind: e.kind,
      id: e.id,
      name: usableName || recName || `${kindLabel(e.kind)} ${e.id}`,
      logo: storedLogo ?? recLogo,
      href: hrefFor(e.kind, e.id),
    });
    if (!usableName && !storedLogo && rec && (recName || recLogo))
      writes.push({ kind: e.kind, id: e.id, meta: { name: recName, logo: recLogo } });
    else if (fallback && recName) writes.push({ kind: e.kind, id: e.id, meta: { name: recName, logo: storedLogo ?? recLogo } });
  }
  return { cards, writes };
}

/** Films then series with an `added` time, newest first (stable), at most `limit`. */
export function buildRecentlyAdded(films: readonly CatalogRecord[] | null, series: readonly CatalogRecord[] | null, limit = STRIP_LIMIT): StripCard[] {
  const pool: Array<{ kind: "vod" | "series"; r: CatalogRecord; t: number }> = [];
  for (const [kind, list] of [["vod", films], ["series", series]] as const) {
    for (const r of list ?? []) {
      if (!r || !r.id) continue;
      const t = finite(r.added);
      if (t > 0) pool.push({ kind, r, t });
    }
  }
  return newestFirst(pool, (x) => x.t)
    .slice(0, limit)
    .map(({ kind, r }) => ({
      kind,
      id: Number(r.id),
      name: text(r.name) || `${kind === "vod" ? "Movie" : "Series"} ${r.id}`,
      logo: logoOf(r.logo),
      subtitle: kind === "vod" ? "Movie" : "Series",
      rating: formatRating(r.rating),
      href: hrefFor(kind, r.id),
    }));
}

/** Heading of a strip on the home page. */
export function stripHeading(record: HubStripRecord, vars?: Record<string, unknown>): string {
  switch (record.type) {
    case "continue-watching":
      return translate("strip.continueWatching");
    case "because-watched":
      return translate("hub.strip.becauseYouWatched", vars);
    case "favorites":
      return translate(record.kind === "all" ? "nav.favorites" : `hub.strip.favorites.${record.kind}`);
    case "watchlist":
      return translate(record.kind === "all" ? "nav.watchlist" : `hub.strip.watchlist.${record.kind}`);
    case "recently-added":
      return translate(record.kind === "all" ? "nav.recentlyAdded" : `hub.strip.recentlyAdded.${record.kind}`);
  }
}

/** The "View all" target of a strip, or null for strips without one. */
export function stripViewAll(record: HubStripRecord): string | null {
  const base = record.type === "favorites" ? "/favorites" : record.type === "watchlist" ? "/watchlist" : record.type === "recently-added" ? "/recently-added" : null;
  if (!base) return null;
  return record.kind === "all" ? base : `${base}?kind=${record.kind}`;
}

/** Link label of a card by strip type. */
export function cardLinkLabel(type: HubStripRecord["type"], card: StripCard): string {
  if (type === "continue-watching") return (card.kind === "live" ? "Watch " : "Resume ") + card.name;
  if (type === "favorites") return translate("favorites.itemAriaLabel", { name: card.name });
  if (type === "watchlist") return translate("watchlist.itemAriaLabel", { name: card.name });
  if (type === "because-watched") return card.name;
  return "Open " + card.name;
}

/** Loads cache kinds (playlist, kind) into memory; a failed load leaves that kind as it was. */
export async function hydratePairs(pairs: ReadonlyArray<[string, string]>): Promise<void> {
  await Promise.all(pairs.map(([pid, kind]) => hydrate(pid, kind).catch(() => {})));
}

/** Calls `fn` once on the next animation frame however often it is scheduled within one frame. */
export function frameCoalescer(fn: () => void): { schedule(): void; cancel(): void } {
  let handle: number | null = null;
  const raf = typeof requestAnimationFrame === "function" ? requestAnimationFrame : (cb: FrameRequestCallback) => setTimeout(() => cb(0), 16) as unknown as number;
  const caf = typeof cancelAnimationFrame === "function" ? cancelAnimationFrame : (h: number) => clearTimeout(h);
  return {
    schedule() {
      if (handle !== null) return;
      handle = raf(() => {
        handle = null;
        fn();
      });
    },
    cancel() {
      if (handle !== null) caf(handle);
      handle = null;
    },
  };
}

// ---- Runtime of one strip ----

export interface StripView {
  cards: StripCard[];
  playlistId: string;
}

export interface StripRuntime {
  refresh(): Promise<void>;
  stop(): void;
}

const arrayOf = (pid: string, kind: string): CatalogRecord[] | null => {
  const data = getCached<unknown>(pid, kind)?.data;
  return Array.isArray(data) ? (data as CatalogRecord[]) : null;
};
const hydrateAll = (pid: string, kinds: readonly string[]) => Promise.all(kinds.map((k) => hydrate(pid, k).catch(() => {})));

type Listener = [string, () => void];

function listenAll(listeners: Listener[]): () => void {
  for (const [name, fn] of listeners) document.addEventListener(name, fn);
  return () => {
    for (const [name, fn] of listeners) document.removeEventListener(name, fn);
  };
}

/** Starts the runtime of one strip of the given type and kind; `sink` receives every new view. */
export function startStrip(record: HubStripRecord, sink: (view: StripView) => void): StripRuntime {
  let counter = 0;
  let stopped = false;
  let lookups: (FavoriteLookups & { pid: string }) | null = null;
  const publish = (view: StripView) => {
    if (!stopped) sink(view);
  };

  function buildLookups(pid: string, withChannels: boolean): FavoriteLookups & { pid: string } {
    return {
      pid,
      channels: withChannels ? byNumericId(readCachedLiveChannels(pid)) : new Map(),
      films: byNumericId(arrayOf(pid, "vod")),
      series: byNumericId(arrayOf(pid, "series")),
      channelsLoaded: withChannels && hasCachedLiveChannels(pid),
    };
  }

  function storeFavoriteWrites(pid: string, writes: MetaWrite[]): void {
    for (const w of writes) setFavoriteMeta(pid, w.kind, w.id, w.meta);
  }
  function storeWatchlistWrites(pid: string, writes: MetaWrite[]): void {
    for (const w of writes) setWatchlistMeta(pid, w.kind, w.id, w.meta);
  }

  async function refresh(): Promise<void> {
    const mine = ++counter;
    const stale = () => stopped || mine !== counter;
    const entry = await (record.type === "recently-added"
      ? getActiveEntry()
      : Promise.all([getActiveEntry(), ensureLoaded()]).then(([e]) => e)
    ).catch(() => null);
    if (stale()) return;
    if (!entry) {
      lookups = null;
      publish({ cards: [], playlistId: "" });
      return;
    }
    const pid = entry._id;
    switch (record.type) {
      case "continue-watching": {
        const build = () =>
          buildContinueWatching({
            progress: getContinueWatching(pid, CONTINUE_WATCHING_LIMIT),
            recents: getRecents(pid, "live"),
            now: Date.now(),
            films: byNumericId(arrayOf(pid, "vod")),
            channels: byNumericId(readCachedLiveChannels(pid)),
            channelsLoaded: hasCachedLiveChannels(pid),
          });
        publish({ cards: build(), playlistId: pid });
        await hydrateAll(pid, ["vod", "live", "m3u"]);
        if (!stale()) publish({ cards: build(), playlistId: pid });
        return;
      }
      case "favorites": {
        const build = () => {
          const l = lookups!;
          const { cards, writes } = buildFavorites(getGlobalFavorites(pid), record.kind, (k, id) => getFavoriteMeta(pid, k, id), l);
          storeFavoriteWrites(pid, writes);
          return cards.slice(0, STRIP_LIMIT);
        };
        if (lookups && lookups.pid === pid) {
          publish({ cards: build(), playlistId: pid });
          return;
        }
        lookups = buildLookups(pid, true);
        publish({ cards: build(), playlistId: pid });
        await hydrateAll(pid, ["live", "m3u", "vod", "series"]);
        if (stale()) return;
        lookups = buildLookups(pid, true);
        publish({ cards: build(), playlistId: pid });
        return;
      }
      case "watchlist": {
        const build = () => {
          const { cards, writes } = buildWatchlist({ vod: getWatchlist(pid, "vod"), series: getWatchlist(pid, "series") }, record.kind, lookups!);
          storeWatchlistWrites(pid, writes);
          return cards;
        };
        if (lookups && lookups.pid === pid) {
          publish({ cards: build(), playlistId: pid });
          return;
        }
        lookups = buildLookups(pid, false);
        publish({ cards: build(), playlistId: pid });
        await hydrateAll(pid, ["vod", "series"]);
        if (stale()) return;
        lookups = buildLookups(pid, false);
        publish({ cards: build(), playlistId: pid });
        return;
      }
      case "recently-added": {
        const wanted = [...(record.kind !== "series" ? ["vod"] : []), ...(record.kind !== "vod" ? ["series"] : [])];
        const build = () =>
          buildRecentlyAdded(wanted.includes("vod") ? arrayOf(pid, "vod") : null, wanted.includes("series") ? arrayOf(pid, "series") : null);
        if (wanted.every((k) => getCached(pid, k) !== null)) publish({ cards: build(), playlistId: pid });
        await hydrateAll(pid, wanted);
        if (!stale()) publish({ cards: build(), playlistId: pid });
        return;
      }
      default:
        return;
    }
  }

  const frame = frameCoalescer(() => void refresh());
  const dropAndFrame = () => {
    lookups = null;
    frame.schedule();
  };
  const now = () => void refresh();
  const listeners: Listener[] = [];
  if (record.type === "continue-watching")
    listeners.push(["xt:active-changed", now], ["xt:progress-changed", now], ["xt:recents-changed", now]);
  else if (record.type === "favorites")
    listeners.push(["xt:active-changed", dropAndFrame], ["xt:catalog-warmed", dropAndFrame], ["xt:favorites-changed", now], ["xt:favorites-order-changed", now]);
  else if (record.type === "watchlist")
    listeners.push(["xt:active-changed", dropAndFrame], ["xt:catalog-warmed", dropAndFrame], ["xt:watchlist-changed", now]);
  else if (record.type === "recently-added")
    listeners.push(["xt:active-changed", frame.schedule], ["xt:catalog-warmed", frame.schedule]);
  void refresh();
  const unlisten = listenAll(listeners);
  return {
    refresh,
    stop() {
      stopped = true;
      frame.cancel();
      unlisten();
    },
  };
}
