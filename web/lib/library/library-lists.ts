// The library list pages: favourites and the watchlist across every playlist,
// and the active playlist's recently added titles. Pure builders over the
// preferences and cached catalogues, plus the loaders the islands drive.

import { getCached } from "../data/cache";
import { getActiveEntry, getEntries, selectEntry } from "../data/creds";
import { formatRating } from "../platform/format";
import { translate } from "../platform/i18n";
import { byNumericId, hrefFor, hydratePairs, type CatalogRecord } from "../data/hub-strips";
import { isFallbackTitle, kindLabel } from "../platform/kinds";
import { hasCachedLiveChannels, readCachedLiveChannels } from "../data/live-catalog";
import { logger } from "../platform/log";
import { ensureLoaded, getAllGlobalFavorites, getAllGlobalWatchlist, getFavoriteMeta, setFavoriteMeta, setWatchlistMeta, type FavoriteMeta, type Id } from "../data/preferences";

export type LibraryKind = "live" | "vod" | "series";
export type LibraryTab = "all" | LibraryKind;

export const FAVORITE_TABS: readonly LibraryTab[] = ["all", "live", "vod", "series"];
export const TITLE_TABS: readonly LibraryTab[] = ["all", "vod", "series"];
export const PAGE_SIZE = 200;
const DAY_MS = 86_400_000;

export interface LibraryCard {
  playlistId: string;
  playlistTitle: string;
  kind: LibraryKind;
  id: number;
  name: string;
  logo: string | null;
  href: string;
  isCrossPlaylist: boolean;
  unavailable?: boolean;
  ts?: number;
}

export interface RecentEntry {
  ts: number;
  kind: "vod" | "series";
  record: CatalogRecord & { name?: string | null };
}

/** The tab an address's `kind` starts on: one of the page's tabs other than all, else all. */
export function tabFromKind(kind: string | null | undefined, tabs: readonly LibraryTab[]): LibraryTab {
  return kind && kind !== "all" && (tabs as readonly string[]).includes(kind) ? (kind as LibraryTab) : "all";
}

export function playlistTitleOf(playlists: ReadonlyMap<string, string>, id: string): string {
  const t = playlists.get(id);
  if (t === undefined) return "Removed playlist";
  return t || "Untitled playlist";
}

const text = (v: unknown) => (typeof v === "string" ? v : "");
const logoOf = (v: unknown) => (typeof v === "string" && v ? v : null);

interface PlaylistLookups {
  channels: Map<number, CatalogRecord>;
  films: Map<number, CatalogRecord>;
  series: Map<number, CatalogRecord>;
  channelsLoaded: boolean;
}

function lookupsFor(pid: string, withChannels: boolean): PlaylistLookups {
  const arr = (kind: string) => {
    const d = getCached<unknown>(pid, kind)?.data;
    return Array.isArray(d) ? (d as CatalogRecord[]) : null;
  };
  return {
    channels: withChannels ? byNumericId(readCachedLiveChannels(pid)) : new Map(),
    films: byNumericId(arr("vod")),
    series: byNumericId(arr("series")),
    channelsLoaded: withChannels && hasCachedLiveChannels(pid),
  };
}

const recordIn = (l: PlaylistLookups, kind: string, id: Id) => (kind === "live" ? l.channels : kind === "series" ? l.series : l.films).get(Number(id));

/** Favourite cards in the given order, with the stored-name repairs to write. */
export function buildFavoriteCards(
  favorites: ReadonlyArray<{ playlistId: string; kind: string; id: Id }>,
  ctx: { activeId: string; playlists: ReadonlyMap<string, string>; lookups: (pid: string) => PlaylistLookups; metaOf: (pid: string, kind: string, id: Id) => FavoriteMeta | null },
): { cards: LibraryCard[]; writes: Array<{ playlistId: string; kind: string; id: Id; meta: { name: string; logo: string | null } }> } {
  const cards: LibraryCard[] = [];
  const writes: Array<{ playlistId: string; kind: string; id: Id; meta: { name: string; logo: string | null } }> = [];
  for (const f of favorites) {
    if (f.kind !== "live" && f.kind !== "vod" && f.kind !== "series") continue;
    const l = ctx.lookups(f.playlistId);
    const meta = ctx.metaOf(f.playlistId, f.kind, f.id);
    const rec = recordIn(l, f.kind, f.id);
    const stored = text(meta?.name);
    const placeholder = isFallbackTitle(f.kind, f.id, stored);
    const recName = text(rec?.name);
    const recLogo = logoOf(rec?.logo);
    cards.push({
      playlistId: f.playlistId,
      playlistTitle: playlistTitleOf(ctx.playlists, f.playlistId),
      kind: f.kind,
      id: Number(f.id),
      name: (!placeholder && stored) || recName || `${kindLabel(f.kind)} ${f.id}`,
      logo: logoOf(meta?.logo) ?? recLogo,
      href: hrefFor(f.kind, f.id),
      isCrossPlaylist: f.playlistId !== ctx.activeId,
      unavailable: f.kind === "live" && !rec && l.channelsLoaded,
    });
    if (!meta && rec && (recName || recLogo)) writes.push({ playlistId: f.playlistId, kind: f.kind, id: f.id, meta: { name: recName, logo: recLogo } });
    else if (meta && placeholder && recName) writes.push({ playlistId: f.playlistId, kind: f.kind, id: f.id, meta: { name: recName, logo: logoOf(meta.logo) ?? recLogo } });
  }
  return { cards, writes };
}

/** Watchlist cards (newest first as given), with the stored-name repairs to write. */
export function buildWatchlistCards(
  entries: ReadonlyArray<{ playlistId: string; kind: string; id: number; ts: number; name: string; logo: string | null }>,
  ctx: { activeId: string; playlists: ReadonlyMap<string, string>; lookups: (pid: string) => PlaylistLookups },
): { cards: LibraryCard[]; writes: Array<{ playlistId: string; kind: string; id: Id; meta: { name: string; logo: string | null } }> } {
  const cards: LibraryCard[] = [];
  const writes: Array<{ playlistId: string; kind: string; id: Id; meta: { name: string; logo: string | null } }> = [];
  for (const e of entries) {
    if (e.kind !== "vod" && e.kind !== "series") continue;
    const rec = recordIn(ctx.lookups(e.playlistId), e.kind, e.id);
    const stored = text(e.name);
    const placeholder = isFallbackTitle(e.kind, e.id, stored);
    const usable = placeholder ? "" : stored;
    const storedLogo = logoOf(e.logo);
    const recName = text(rec?.name);
    const recLogo = logoOf(rec?.logo);
    cards.push({
      playlistId: e.playlistId,
      playlistTitle: playlistTitleOf(ctx.playlists, e.playlistId),
      kind: e.kind,
      id: e.id,
      name: usable || recName || `${kindLabel(e.kind)} ${e.id}`,
      logo: storedLogo ?? recLogo,
      href: hrefFor(e.kind, e.id),
      isCrossPlaylist: e.playlistId !== ctx.activeId,
      ts: e.ts,
    });
    if (!usable && !storedLogo && rec && (recName || recLogo)) writes.push({ playlistId: e.playlistId, kind: e.kind, id: e.id, meta: { name: recName, logo: recLogo } });
    else if (placeholder && recName) writes.push({ playlistId: e.playlistId, kind: e.kind, id: e.id, meta: { name: recName, logo: storedLogo ?? recLogo } });
  }
  return { cards, writes };
}

/** Films and series with an `added` time, newest first; ties keep films first, each in catalogue order. */
export function buildRecentEntries(films: readonly CatalogRecord[] | null, series: readonly CatalogRecord[] | null): RecentEntry[] {
  const out: Array<RecentEntry & { i: number }> = [];
  let i = 0;
  for (const [kind, list] of [["vod", films], ["series", series]] as const) {
    for (const r of list ?? []) {
      i++;
      if (!r || !r.id) continue;
      const ts = Number(r.added);
      if (Number.isFinite(ts) && ts > 0) out.push({ ts, kind, record: r, i });
    }
  }
  return out.sort((a, b) => b.ts - a.ts || a.i - b.i).map(({ ts, kind, record }) => ({ ts, kind, record }));
}

/** "Soon", "Today", "Yesterday", "3d ago", "2w ago" or the date. */
export function addedLabel(tsSeconds: number, now = Date.now(), locale?: string): string {
  const age = now - tsSeconds * 1000;
  if (age < 0) return translate("recentlyAdded.soon");
  if (age < DAY_MS) return translate("recentlyAdded.today");
  if (age < 2 * DAY_MS) return translate("recentlyAdded.yesterday");
  if (age < 7 * DAY_MS) return translate("common.daysAgo", { n: Math.floor(age / DAY_MS) });
  if (age < 30 * DAY_MS) return translate("common.weeksAgo", { n: Math.floor(age / (7 * DAY_MS)) });
  try {
    return new Date(tsSeconds * 1000).toLocaleDateString(locale, { year: "numeric", month: "short", day: "numeric" });
  } catch {
    return new Date(tsSeconds * 1000).toLocaleDateString(undefined, { year: "numeric", month: "short", day: "numeric" });
  }
}

export function recentCardTitle(e: RecentEntry): string {
  return text(e.record.name) || kindLabel(e.kind);
}

export function recentRating(e: RecentEntry): string {
  return formatRating(e.record.rating);
}

export function countByTab<T extends { kind: string }>(items: readonly T[], tabs: readonly LibraryTab[]): Record<string, number> {
  const out: Record<string, number> = {};
  for (const t of tabs) out[t] = t === "all" ? items.length : items.filter((x) => x.kind === t).length;
  return out;
}

// ---- Loaders ----

type Writes = Array<{ playlistId: string; kind: string; id: Id; meta: { name: string; logo: string | null } }>;

async function playlistsAndActive(): Promise<{ activeId: string; playlists: Map<string, string> }> {
  const [entries, active] = await Promise.all([getEntries().catch(() => []), getActiveEntry().catch(() => null)]);
  return { activeId: active?._id ?? "", playlists: new Map(entries.map((e) => [e._id, typeof e.title === "string" ? e.title : ""])) };
}

/** Loads favourite or watchlist cards: at once from memory when every catalogue is there, then after hydration. */
export async function loadLibrary(
  which: "favorites" | "watchlist",
  publish: (cards: LibraryCard[], done: boolean) => void,
  stale: () => boolean,
): Promise<void> {
  await ensureLoaded();
  if (stale()) return;
  const { activeId, playlists } = await playlistsAndActive();
  if (stale()) return;
  const favs = which === "favorites" ? getAllGlobalFavorites() : [];
  const watch = which === "watchlist" ? getAllGlobalWatchlist() : [];
  const items: Array<{ playlistId: string; kind: string }> = which === "favorites" ? favs : watch;
  const needed = new Map<string, Set<string>>();
  for (const it of items) {
    const set = needed.get(it.playlistId) ?? new Set<string>();
    set.add(it.kind);
    if (it.kind === "live") set.add("m3u");
    needed.set(it.playlistId, set);
  }
  const inMemory = items.every((it) => (it.kind === "live" ? hasCachedLiveChannels(it.playlistId) : getCached(it.playlistId, it.kind) !== null));
  const build = () => {
    const cache = new Map<string, PlaylistLookups>();
    const lookups = (pid: string) => {
      let l = cache.get(pid);
      if (!l) cache.set(pid, (l = lookupsFor(pid, which === "favorites")));
      return l;
    };
    let result: { cards: LibraryCard[]; writes: Writes };
    if (which === "favorites") result = buildFavoriteCards(favs, { activeId, playlists, lookups, metaOf: getFavoriteMeta });
    else result = buildWatchlistCards(watch, { activeId, playlists, lookups });
    for (const w of result.writes) (which === "favorites" ? setFavoriteMeta : setWatchlistMeta)(w.playlistId, w.kind, w.id, w.meta);
    return result.cards;
  };
  const pairs = [...needed].flatMap(([pid, kinds]) => [...kinds].map((k) => [pid, k] as [string, string]));
  if (inMemory) {
    publish(build(), true);
    if (!items.length) return;
  }
  await hydratePairs(pairs);
  if (stale()) return;
  publish(build(), true);
}

/** Loads the active playlist's recently added entries; starts a warm-up when there are none. */
export async function loadRecentlyAdded(publish: (entries: RecentEntry[], done: boolean, playlistId: string) => void, stale: () => boolean): Promise<void> {
  const entry = await getActiveEntry().catch(() => null);
  if (stale()) return;
  if (!entry) {
    publish([], true, "");
    return;
  }
  const pid = entry._id;
  const arr = (kind: string) => {
    const d = getCached<unknown>(pid, kind)?.data;
    return Array.isArray(d) ? (d as CatalogRecord[]) : null;
  };
  const build = () => buildRecentEntries(arr("vod"), arr("series"));
  if (getCached(pid, "vod") !== null && getCached(pid, "series") !== null) publish(build(), true, pid);
  await hydratePairs([[pid, "vod"], [pid, "series"]]);
  if (stale()) return;
  const list = build();
  publish(list, true, pid);
  if (!list.length) void import("../data/catalog").then((m) => m.warmupActive()).catch(() => {});
}

/** Opens a library card: another playlist's entry first becomes the active one. */
export async function openLibraryCard(card: LibraryCard, tag: "[xt:favorites]" | "[xt:watchlist]", playlists: ReadonlySet<string>): Promise<void> {
  if (card.isCrossPlaylist && playlists.has(card.playlistId)) {
    try {
      await selectEntry(card.playlistId);
    } catch (e) {
      logger.warn(`${tag} selectEntry failed:`, e);
    }
  }
  location.assign(card.href);
}
