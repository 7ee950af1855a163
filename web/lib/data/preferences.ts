// What the user builds up per playlist: favourites and their order, watchlist,
// recents, recent searches, watch progress, category filters, guide mappings,
// channel overrides, display modes and view choices. One document maps each
// playlist id to its record; a page loads it once, changes it in memory and
// saves it whole (batched per microtask) to localStorage, a cookie when short,
// and the store file ".xtream.creds.json". Stream addresses in channel
// override keys keep their passwords in the protected credential store.

import { getProgressRetentionDays, VIDEO_SCALE_VALUES } from "../platform/app-settings";
import { hasHost } from "../platform/host";
import { logger } from "../platform/log";
import { flushSecrets, hasUnflushedSecrets, loadSecrets, protectText, revealText } from "../platform/secret-refs";
import { openCredsStore, readCookie, storeCopy, writeCookie, type StoreHandle } from "../platform/store-file";
import { normalizeText } from "../platform/text";

export const PROGRESS_CHANGED_EVENT = "xt:progress-changed";
export const CHANNEL_EPG_CHANGED_EVENT = "xt:channel-epg-changed";
export const CHANNEL_OVERRIDES_CHANGED_EVENT = "xt:channel-overrides-changed";
export const CHANNEL_VIDEO_SCALE_CHANGED_EVENT = "xt:channel-video-scale-changed";
export const EVT_SEARCH_RECENT_CHANGED = "xt:search-recent-changed";
export const EVT_HIDE_WATCHED_CHANGED = "xt:hide-watched-changed";
export const EVT_LANG_FILTER_CHANGED = "xt:lang-filter-changed";
export const EVT_GROUP_LANGS_CHANGED = "xt:group-langs-changed";

export const PROGRESS_COMPLETED_THRESHOLD = 0.95;
export const OVERRIDE_LOGO_MAX_LENGTH = 2048;
export const CHANNEL_NUMBER_MAX = 99999;
const RECENTS_MAX = 30;
const SEARCHES_MAX = 10;
const PROGRESS_MAX = 200;
const PROGRESS_EVENT_STEP_S = 5;
const COOKIE_MAX = 3500;
const KEY = "xt_prefs";
const DAY_MS = 86_400_000;

export type Id = string | number;

export interface FavoriteMeta {
  name: string;
  logo: string | null;
}
export interface RecentItem {
  id: Id;
  name: string;
  logo: string | null;
  ts: number;
}
export interface RecentSearch {
  text: string;
  ts: number;
}
export interface ProgressRecord {
  position: number;
  duration: number;
  updatedAt: number;
  completed: boolean;
  [meta: string]: unknown;
}
export interface WatchlistEntry {
  ts: number;
  name: string;
  logo: string | null;
}
export interface ChannelOverride {
  name?: string;
  logo?: string;
  chno?: number;
  hidden?: boolean;
  srcName?: string;
  srcTvgId?: string;
}

type FavK = "Live" | "Vod" | "Series";
type CatK = "Live" | "Vod" | "Series" | "Epg";
type ProgK = "Vod" | "Episode";
type WatchK = "Vod" | "Series";
type Obj<T> = Record<string, T>;

export interface PlaylistPrefs {
  favLive: Set<Id>;
  favVod: Set<Id>;
  favSeries: Set<Id>;
  favMetaLive: Obj<FavoriteMeta>;
  favMetaVod: Obj<FavoriteMeta>;
  favMetaSeries: Obj<FavoriteMeta>;
  recLive: RecentItem[];
  recVod: RecentItem[];
  recSeries: RecentItem[];
  searchRecent: RecentSearch[];
  progVod: Obj<ProgressRecord>;
  progEpisode: Obj<ProgressRecord>;
  hiddenLive: Set<string>;
  hiddenVod: Set<string>;
  hiddenSeries: Set<string>;
  hiddenEpg: Set<string>;
  allowedLive: Set<string>;
  allowedVod: Set<string>;
  allowedSeries: Set<string>;
  allowedEpg: Set<string>;
  catModeLive: "hide" | "select";
  catModeVod: "hide" | "select";
  catModeSeries: "hide" | "select";
  catModeEpg: "hide" | "select";
  catSortLive: string;
  catSortVod: string;
  catSortSeries: string;
  catSortEpg: string;
  syncEpgWithLive: boolean;
  channelEpgMap: Obj<string>;
  channelOv: Obj<ChannelOverride>;
  favOrderLive: number[];
  favOrderVod: number[];
  favOrderSeries: number[];
  watchVod: Obj<WatchlistEntry>;
  watchSeries: Obj<WatchlistEntry>;
  viewSort: { vod: string; series: string; live: string };
  videoScaleLive: Obj<string>;
  videoScaleVod: Obj<string>;
  videoScaleSeries: Obj<string>;
  hideWatchedVod: boolean;
  hideWatchedSeries: boolean;
  watchedSeriesOverride: Obj<number>;
  langFilter: { vod: string; series: string };
  groupLangs: { vod: boolean; series: boolean };
}

export type PrefsDocument = Record<string, Record<string, unknown>>;

const FAV_KINDS: FavK[] = ["Live", "Vod", "Series"];
const CAT_KINDS: CatK[] = ["Live", "Vod", "Series", "Epg"];
const CAT_SORTS = ["default", "az", "za"];
const VIEW_SORTS: Record<"vod" | "series" | "live", string[]> = {
  vod: ["default", "added", "rating", "az"],
  series: ["default", "added", "rating", "az"],
  live: ["default", "number", "az", "za", "cataz"],
};

const favK = (kind: string): FavK => (kind === "vod" ? "Vod" : kind === "series" ? "Series" : "Live");
const catK = (kind: string): CatK =>
  kind === "vod" ? "Vod" : kind === "series" ? "Series" : kind === "epg" ? "Epg" : "Live";
const progK = (kind: string): ProgK => (kind === "episode" ? "Episode" : "Vod");
const watchK = (kind: string): WatchK | null => (kind === "vod" ? "Vod" : kind === "series" ? "Series" : null);
const viewK = (kind: string): "vod" | "series" | "live" => (kind === "vod" ? "vod" : kind === "series" ? "series" : "live");
const langK = (kind: string): "vod" | "series" | null => (kind === "vod" ? "vod" : kind === "series" ? "series" : null);

function emptyPrefs(): PlaylistPrefs {
  return {
    favLive: new Set(),
    favVod: new Set(),
    favSeries: new Set(),
    favMetaLive: {},
    favMetaVod: {},
    favMetaSeries: {},
    recLive: [],
    recVod: [],
    recSeries: [],
    searchRecent: [],
    progVod: {},
    progEpisode: {},
    hiddenLive: new Set(),
    hiddenVod: new Set(),
    hiddenSeries: new Set(),
    hiddenEpg: new Set(),
    allowedLive: new Set(),
    allowedVod: new Set(),
    allowedSeries: new Set(),
    allowedEpg: new Set(),
    catModeLive: "hide",
    catModeVod: "hide",
    catModeSeries: "hide",
    catModeEpg: "hide",
    catSortLive: "default",
    catSortVod: "default",
    catSortSeries: "default",
    catSortEpg: "default",
    syncEpgWithLive: true,
    channelEpgMap: {},
    channelOv: {},
    favOrderLive: [],
    favOrderVod: [],
    favOrderSeries: [],
    watchVod: {},
    watchSeries: {},
    viewSort: { vod: "default", series: "default", live: "default" },
    videoScaleLive: {},
    videoScaleVod: {},
    videoScaleSeries: {},
    hideWatchedVod: false,
    hideWatchedSeries: false,
    watchedSeriesOverride: {},
    langFilter: { vod: "", series: "" },
    groupLangs: { vod: true, series: true },
  };
}

// ---- Cleaning ----

const isObj = (v: unknown): v is Record<string, unknown> => !!v && typeof v === "object" && !Array.isArray(v);
const copyObj = <T>(v: unknown): Obj<T> => (isObj(v) ? ({ ...v } as Obj<T>) : {});
const arr = (v: unknown): unknown[] => (Array.isArray(v) ? v : []);

function cleanName(v: unknown): string {
  return typeof v === "string" ? v.replace(/\s+/g, " ").trim().slice(0, 120) : "";
}

export function sanitizeOverrideLogo(value: unknown): string {
  if (typeof value !== "string") return "";
  const v = value.trim();
  if (!v || v.length > OVERRIDE_LOGO_MAX_LENGTH) return "";
  if (/^data:image\/(png|jpeg|jpg|gif|webp|avif|svg\+xml);/i.test(v)) return v;
  try {
    const u = new URL(v);
    return u.protocol === "http:" || u.protocol === "https:" ? u.href : "";
  } catch {
    return "";
  }
}

/** The stored form of an override, or null when it sets nothing. */
export function cleanOverride(v: unknown): ChannelOverride | null {
  if (!isObj(v)) return null;
  const out: ChannelOverride = {};
  const name = cleanName(v.name);
  if (name) out.name = name;
  const logo = sanitizeOverrideLogo(v.logo);
  if (logo) out.logo = logo;
  const n = Math.floor(Number(v.chno));
  if (v.chno !== null && v.chno !== "" && Number.isFinite(n) && n >= 1 && n <= CHANNEL_NUMBER_MAX) out.chno = n;
  if (v.hidden === true) out.hidden = true;
  if (!("name" in out || "logo" in out || "chno" in out || "hidden" in out)) return null;
  const srcName = cleanName(v.srcName);
  if (srcName) out.srcName = srcName;
  const srcTvgId = typeof v.srcTvgId === "string" ? v.srcTvgId.trim().slice(0, 120) : "";
  if (srcTvgId) out.srcTvgId = srcTvgId;
  return out;
}

function cleanLangTag(v: unknown): string {
  return typeof v === "string" && /^[A-Za-z0-9+]{0,8}$/.test(v) ? v.toUpperCase() : "";
}

function cleanPrefs(raw: Record<string, unknown>): PlaylistPrefs {
  const p = emptyPrefs();
  for (const k of FAV_KINDS) {
    p[`fav${k}`] = new Set(arr(raw[`fav${k}`]) as Id[]);
    p[`favMeta${k}`] = copyObj(raw[`favMeta${k}`]);
    p[`rec${k}`] = (arr(raw[`rec${k}`]) as RecentItem[]).slice(0, RECENTS_MAX);
    p[`favOrder${k}`] = arr(raw[`favOrder${k}`]).map(Number).filter(Number.isFinite);
  }
  p.searchRecent = arr(raw.searchRecent)
    .filter((s): s is Record<string, unknown> => isObj(s) && typeof s.text === "string")
    .map((s) => ({ text: s.text as string, ts: Number.isFinite(Number(s.ts)) ? Number(s.ts) : 0 }))
    .slice(0, SEARCHES_MAX);
  p.progVod = copyObj(raw.progVod);
  p.progEpisode = copyObj(raw.progEpisode);
  for (const k of CAT_KINDS) {
    p[`hidden${k}`] = new Set(arr(raw[`hidden${k}`]).map(String));
    p[`allowed${k}`] = new Set(arr(raw[`allowed${k}`]).map(String));
    p[`catMode${k}`] = raw[`catMode${k}`] === "select" ? "select" : "hide";
    const sort = raw[`catSort${k}`];
    p[`catSort${k}`] = typeof sort === "string" && CAT_SORTS.includes(sort) ? sort : "default";
  }
  p.syncEpgWithLive = raw.syncEpgWithLive !== false;
  p.channelEpgMap = copyObj(raw.channelEpgMap);
  const ov: Obj<ChannelOverride> = {};
  for (const [key, v] of Object.entries(copyObj(raw.channelOv))) {
    const c = cleanOverride(v);
    if (c) ov[key] = c;
  }
  p.channelOv = ov;
  p.watchVod = copyObj(raw.watchVod);
  p.watchSeries = copyObj(raw.watchSeries);
  const vs = isObj(raw.viewSort) ? raw.viewSort : {};
  for (const k of ["vod", "series", "live"] as const) {
    const v = vs[k];
    p.viewSort[k] = typeof v === "string" && VIEW_SORTS[k].includes(v) ? v : "default";
  }
  p.videoScaleLive = copyObj(raw.videoScaleLive);
  p.videoScaleVod = copyObj(raw.videoScaleVod);
  p.videoScaleSeries = copyObj(raw.videoScaleSeries);
  p.hideWatchedVod = !!raw.hideWatchedVod;
  p.hideWatchedSeries = !!raw.hideWatchedSeries;
  p.watchedSeriesOverride = copyObj(raw.watchedSeriesOverride);
  const lf = isObj(raw.langFilter) ? raw.langFilter : {};
  p.langFilter = { vod: cleanLangTag(lf.vod), series: cleanLangTag(lf.series) };
  const gl = isObj(raw.groupLangs) ? raw.groupLangs : {};
  p.groupLangs = { vod: gl.vod !== false, series: gl.series !== false };
  return p;
}

function serialisePrefs(p: PlaylistPrefs): Record<string, unknown> {
  const out: Record<string, unknown> = {};
  for (const [k, v] of Object.entries(p)) {
    out[k] = v instanceof Set ? [...v] : v;
  }
  return out;
}

function cleanDocument(raw: unknown): Map<string, PlaylistPrefs> {
  const m = new Map<string, PlaylistPrefs>();
  if (!isObj(raw)) return m;
  for (const [pid, v] of Object.entries(raw)) if (isObj(v)) m.set(pid, cleanPrefs(v));
  return m;
}

// ---- Secrets in channel keys ----

function protectDocument(doc: PrefsDocument): { doc: PrefsDocument; pids: string[] } {
  const pids: string[] = [];
  const out: PrefsDocument = {};
  for (const [pid, rec] of Object.entries(doc)) {
    const ov = rec.channelOv as Obj<ChannelOverride> | undefined;
    if (!ov || !Object.keys(ov).some((k) => k.startsWith("u:"))) {
      out[pid] = rec;
      continue;
    }
    const next: Obj<ChannelOverride> = {};
    for (const [k, v] of Object.entries(ov)) next[k.startsWith("u:") ? "u:" + protectText(pid, k.slice(2)) : k] = v;
    if (hasUnflushedSecrets(pid)) pids.push(pid);
    out[pid] = { ...rec, channelOv: next };
  }
  return { doc: out, pids };
}

let readPlaylistStore: (() => Promise<unknown>) | null = null;

/** The playlist store hands over its credential read as it loads (it is built on this module). */
export function setPlaylistStoreReader(read: () => Promise<unknown>): void {
  readPlaylistStore = read;
}

async function revealDocument(raw: unknown): Promise<unknown> {
  if (!isObj(raw)) return raw;
  const pids = Object.keys(raw).filter((pid) => {
    const ov = isObj(raw[pid]) ? (raw[pid] as Record<string, unknown>).channelOv : null;
    return isObj(ov) && Object.keys(ov).some((k) => k.includes("\u0001"));
  });
  if (!pids.length) return raw;
  // The playlist store's one credential read brings the vaults of every playlist.
  try {
    await readPlaylistStore?.();
  } catch {
    // read them one by one below
  }
  const out: Record<string, unknown> = { ...raw };
  for (const pid of pids) {
    await loadSecrets(pid);
    const rec = raw[pid] as Record<string, unknown>;
    const ov: Record<string, unknown> = {};
    for (const [k, v] of Object.entries(rec.channelOv as Record<string, unknown>))
      ov[k.startsWith("u:") ? "u:" + revealText(pid, k.slice(2)) : k] = v;
    out[pid] = { ...rec, channelOv: ov };
  }
  return out;
}

// ---- Module state, loading and saving ----

let doc = new Map<string, PlaylistPrefs>();
let loadPromise: Promise<void> | null = null;
let storeHandle: Promise<StoreHandle | null> | null = null;
let saveScheduled = false;
let storeWrites: Promise<void> = Promise.resolve();
// The store file lost the 3 s race while browser storage was empty: until its
// copy is read and merged, saves leave the store file alone.
let storeCopyPending = false;
let baseline: PrefsDocument = {};

function isDesktop(): boolean {
  return hasHost();
}

function store(): Promise<StoreHandle | null> {
  if (!isDesktop()) return Promise.resolve(null);
  if (!storeHandle) {
    storeHandle = openCredsStore("xt:prefs", (late) => {
      storeHandle = Promise.resolve(late);
      if (late && storeCopyPending) void mergeLateStore(late);
    });
  }
  return storeHandle;
}

function readBrowserText(): string {
  let text = "";
  try {
    text = localStorage.getItem(KEY) ?? "";
  } catch {
    // storage unavailable
  }
  return text || readCookie(KEY);
}

export function ensureLoaded(): Promise<void> {
  if (!loadPromise) {
    loadPromise = (async () => {
      let raw: unknown;
      const text = readBrowserText();
      if (text) {
        try {
          const v = JSON.parse(text);
          if (isObj(v)) raw = v;
        } catch {
          // next source
        }
      }
      if (raw === undefined) {
        const handle = await store();
        if (handle) {
          const v = await storeCopy(handle, KEY);
          if (isObj(v)) raw = v;
        } else if (isDesktop()) {
          storeCopyPending = true;
        }
      }
      doc = cleanDocument(await revealDocument(raw));
      if (storeCopyPending) baseline = snapshotPrefs();
    })();
  }
  return loadPromise;
}

async function mergeLateStore(handle: StoreHandle): Promise<void> {
  try {
    await ensureLoaded();
  } catch {
    return;
  }
  let theirs: unknown;
  try {
    theirs = await storeCopy(handle, KEY);
  } catch (e) {
    logger.error("[xt:prefs] plugin-store unavailable, falling back to localStorage:", String(e));
    storeCopyPending = false;
    return;
  }
  storeCopyPending = false;
  if (isObj(theirs)) {
    const cleaned = cleanDocument(await revealDocument(theirs));
    const mine = snapshotPrefs();
    const same = (a: unknown, b: unknown) => JSON.stringify(a) === JSON.stringify(b);
    for (const [pid, rec] of cleaned) {
      const mineRec = mine[pid];
      if (!mineRec) {
        if (!(pid in baseline)) doc.set(pid, rec);
        continue;
      }
      // Fields this page did not change take the store's value.
      const base = baseline[pid] ?? serialisePrefs(emptyPrefs());
      const merged = serialisePrefs(rec);
      for (const k of Object.keys(mineRec)) if (!same(mineRec[k], base[k])) merged[k] = mineRec[k];
      doc.set(pid, cleanPrefs(merged));
    }
  }
  markDirty();
}

/** The whole document in its stored form (sets as lists). */
export function snapshotPrefs(): PrefsDocument {
  const out: PrefsDocument = {};
  for (const [pid, p] of doc) out[pid] = serialisePrefs(p);
  return out;
}

async function writeEverywhere(throwOnStoreError: boolean): Promise<void> {
  const snapshot = snapshotPrefs();
  // Load the vaults first, so new values join what is stored instead of replacing it.
  await Promise.all(
    Object.entries(snapshot)
      .filter(([, rec]) => Object.keys((rec.channelOv as Obj<ChannelOverride> | undefined) ?? {}).some((k) => k.startsWith("u:")))
      .map(([pid]) => loadSecrets(pid)),
  );
  const { doc: stored, pids } = protectDocument(snapshot);
  for (const pid of pids) await flushSecrets(pid);
  const text = JSON.stringify(stored);
  try {
    localStorage.setItem(KEY, text);
    if (text.length <= COOKIE_MAX) writeCookie(KEY, text, 365);
  } catch (e) {
    logger.error("[xt:prefs] localStorage/cookie write failed:", String(e));
    try {
      localStorage.removeItem(KEY);
    } catch {
      // ignored
    }
  }
  const handle = await store();
  if (!handle || storeCopyPending) return;
  const write = storeWrites.then(async () => {
    await handle.set(KEY, stored);
    await handle.save();
  });
  storeWrites = write.catch(() => {});
  try {
    await write;
  } catch (e) {
    logger.error("[xt:prefs] failed to persist preferences:", String(e));
    if (throwOnStoreError) throw e;
  }
}

function markDirty(): void {
  if (saveScheduled) return;
  saveScheduled = true;
  queueMicrotask(() => {
    saveScheduled = false;
    void writeEverywhere(false);
  });
}

export async function restorePrefs(given: unknown): Promise<void> {
  doc = cleanDocument(isObj(given) ? await revealDocument(given) : {});
  await writeEverywhere(true);
}

export function clearForPlaylist(pid: string): void {
  if (!pid || !doc.has(pid)) return;
  doc.delete(pid);
  markDirty();
}

function emit(name: string, detail: unknown): void {
  try {
    document.dispatchEvent(new CustomEvent(name, { detail }));
  } catch {
    // ignored
  }
}

function rec(pid: string): PlaylistPrefs {
  let p = doc.get(pid);
  if (!p) {
    p = emptyPrefs();
    doc.set(pid, p);
  }
  return p;
}

function peek(pid: string): PlaylistPrefs | undefined {
  return pid ? doc.get(pid) : undefined;
}

const missing = (v: unknown) => v === undefined || v === null || v === "";

export async function clearViewingHistory(): Promise<number> {
  await ensureLoaded();
  let removed = 0;
  const changed: string[] = [];
  for (const [pid, p] of doc) {
    const n =
      p.recLive.length + p.recVod.length + p.recSeries.length + Object.keys(p.progVod).length + Object.keys(p.progEpisode).length;
    if (!n) continue;
    removed += n;
    p.recLive = [];
    p.recVod = [];
    p.recSeries = [];
    p.progVod = {};
    p.progEpisode = {};
    changed.push(pid);
  }
  if (!removed) return 0;
  markDirty();
  for (const pid of changed) {
    for (const kind of ["live", "vod", "series"]) emit("xt:recents-changed", { playlistId: pid, kind });
    for (const kind of ["vod", "episode"]) emit(PROGRESS_CHANGED_EVENT, { playlistId: pid, kind, removed: true });
  }
  return removed;
}

// ---- Favourites ----


export function getFavorites(pid: string, kind: string): Set<Id> {
  return peek(pid)?.[`fav${favK(kind)}`] ?? new Set<Id>();
}

export function isFavorite(pid: string, kind: string, id: Id): boolean {
  return getFavorites(pid, kind).has(id);
}

function mergeMeta(old: { name?: string; logo?: string | null } | undefined, meta: Record<string, unknown>) {
  return {
    name: typeof meta.name === "string" && meta.name ? meta.name : old?.name ?? "",
    logo: "logo" in meta ? ((meta.logo as string | null) ?? null) : old?.logo ?? null,
  };
}

export function toggleFavorite(pid: string, kind: string, id: Id, meta?: Partial<FavoriteMeta>): boolean {
  if (!pid || missing(id)) return false;
  const p = rec(pid);
  const k = favK(kind);
  const set = p[`fav${k}`];
  const metas = p[`favMeta${k}`];
  let isFav: boolean;
  if (set.has(id)) {
    set.delete(id);
    delete metas[String(id)];
    isFav = false;
  } else {
    set.add(id);
    if (meta && ("name" in meta || "logo" in meta)) metas[String(id)] = mergeMeta(metas[String(id)], meta);
    isFav = true;
  }
  markDirty();
  emit("xt:favorites-changed", { playlistId: pid, kind, id, isFav });
  return isFav;
}

export function getFavoriteMeta(pid: string, kind: string, id: Id): FavoriteMeta | null {
  return peek(pid)?.[`favMeta${favK(kind)}`][String(id)] ?? null;
}

export function setFavoriteMeta(pid: string, kind: string, id: Id, meta: Partial<FavoriteMeta>): void {
  const p = peek(pid);
  if (!p || missing(id) || !meta) return;
  const k = favK(kind);
  const n = Number(id);
  if (![...p[`fav${k}`]].some((x) => Number(x) === n)) return;
  const metas = p[`favMeta${k}`];
  const old = metas[String(id)];
  const next = mergeMeta(old, meta);
  if (old && old.name === next.name && old.logo === next.logo) return;
  metas[String(id)] = next;
  markDirty();
}

export function getFavoritesOrdered(pid: string, kind: string): Id[] {
  const p = peek(pid);
  if (!p) return [];
  const k = favK(kind);
  const favs = p[`fav${k}`];
  const out: Id[] = [];
  const seen = new Set<Id>();
  for (const id of p[`favOrder${k}`]) {
    const match = favs.has(id) ? id : [...favs].find((f) => Number(f) === id);
    if (match !== undefined && !seen.has(match)) {
      seen.add(match);
      out.push(match);
    }
  }
  for (const id of favs) if (!seen.has(id)) out.push(id);
  return out;
}

export function setFavoritesOrder(pid: string, kind: string, ids: unknown[]): void {
  if (!pid || !Array.isArray(ids)) return;
  const p = rec(pid);
  const k = favK(kind);
  const favNums = new Set([...p[`fav${k}`]].map(Number));
  const order: number[] = [];
  for (const v of ids) {
    const n = Number(v);
    if (Number.isFinite(n) && favNums.has(n) && !order.includes(n)) order.push(n);
  }
  p[`favOrder${k}`] = order;
  markDirty();
  emit("xt:favorites-order-changed", { playlistId: pid, kind });
}

export function moveFavorite(pid: string, kind: string, id: Id, delta: number): Id[] {
  if (delta !== -1 && delta !== 1) return [];
  const order = getFavoritesOrdered(pid, kind);
  const i = order.findIndex((x) => x === id || Number(x) === Number(id));
  const j = i + delta;
  if (i < 0 || j < 0 || j >= order.length) return order;
  [order[i], order[j]] = [order[j], order[i]];
  setFavoritesOrder(pid, kind, order);
  return order;
}

export function getGlobalFavorites(pid: string): Array<{ kind: string; id: Id }> {
  const out: Array<{ kind: string; id: Id }> = [];
  for (const kind of ["live", "vod", "series"]) for (const id of getFavoritesOrdered(pid, kind)) out.push({ kind, id });
  return out;
}

export function getAllGlobalFavorites(): Array<{ playlistId: string; kind: string; id: Id }> {
  const out: Array<{ playlistId: string; kind: string; id: Id }> = [];
  for (const pid of doc.keys()) for (const f of getGlobalFavorites(pid)) out.push({ playlistId: pid, ...f });
  return out;
}

// ---- Watchlist ----

export function getWatchlist(pid: string, kind: string): Obj<WatchlistEntry> {
  const k = watchK(kind);
  return (k && peek(pid)?.[`watch${k}`]) || {};
}

export function isOnWatchlist(pid: string, kind: string, id: Id): boolean {
  return String(id) in getWatchlist(pid, kind);
}

export function toggleWatchlist(pid: string, kind: string, id: Id, meta: Partial<WatchlistEntry> = {}): boolean {
  const k = watchK(kind);
  if (!pid || !k || missing(id)) return false;
  const list = rec(pid)[`watch${k}`];
  let on: boolean;
  if (String(id) in list) {
    delete list[String(id)];
    on = false;
  } else {
    list[String(id)] = {
      ts: Date.now(),
      name: typeof meta?.name === "string" ? meta.name : "",
      logo: meta && "logo" in meta ? (meta.logo ?? null) : null,
    };
    on = true;
  }
  markDirty();
  emit("xt:watchlist-changed", { playlistId: pid, kind, id, onWatchlist: on });
  return on;
}

export function getWatchlistMeta(pid: string, kind: string, id: Id): WatchlistEntry | null {
  return getWatchlist(pid, kind)[String(id)] ?? null;
}

export function setWatchlistMeta(pid: string, kind: string, id: Id, meta: Partial<WatchlistEntry>): void {
  const old = getWatchlistMeta(pid, kind, id);
  if (!old || !meta) return;
  const next = mergeMeta(old, meta);
  if (next.name === old.name && next.logo === old.logo) return;
  getWatchlist(pid, kind)[String(id)] = { ...old, ...next };
  markDirty();
}

export function getAllGlobalWatchlist(): Array<{ playlistId: string; kind: string; id: number; ts: number; name: string; logo: string | null }> {
  const out: Array<{ playlistId: string; kind: string; id: number; ts: number; name: string; logo: string | null }> = [];
  for (const [pid, p] of doc) {
    for (const [kind, list] of [["vod", p.watchVod], ["series", p.watchSeries]] as const) {
      for (const [id, e] of Object.entries(list)) {
        out.push({ playlistId: pid, kind, id: Number(id), ts: Number(e?.ts) || 0, name: e?.name ?? "", logo: e?.logo ?? null });
      }
    }
  }
  return out.sort((a, b) => b.ts - a.ts);
}

// ---- Recents ----

export function getRecents(pid: string, kind: string): RecentItem[] {
  return peek(pid)?.[`rec${favK(kind)}`] ?? [];
}

export function pushRecent(pid: string, kind: string, id: Id, name?: string, logo?: string | null): void {
  if (!pid || missing(id)) return;
  const p = rec(pid);
  const k = `rec${favK(kind)}` as const;
  const list = p[k];
  if (list[0] && list[0].id === id) {
    list[0].ts = Date.now();
    if (name) list[0].name = name;
    if (logo) list[0].logo = logo;
  } else {
    const rest = list.filter((r) => r.id !== id);
    p[k] = [{ id, name: name || "", logo: logo ?? null, ts: Date.now() }, ...rest].slice(0, RECENTS_MAX);
  }
  markDirty();
  emit("xt:recents-changed", { playlistId: pid, kind });
}

export function clearRecent(pid: string, kind: string, id: Id): void {
  const p = peek(pid);
  if (!p || missing(id)) return;
  const k = `rec${favK(kind)}` as const;
  p[k] = p[k].filter((r) => r.id !== id);
  markDirty();
  emit("xt:recents-changed", { playlistId: pid, kind });
}

// ---- Recent searches ----

export function getRecentSearches(pid: string): RecentSearch[] {
  return peek(pid)?.searchRecent ?? [];
}

export function pushRecentSearch(pid: string, text: string): void {
  const t = typeof text === "string" ? text.trim() : "";
  if (!pid || t.length < 2) return;
  const p = rec(pid);
  const lower = t.toLowerCase();
  p.searchRecent = [{ text: t, ts: Date.now() }, ...p.searchRecent.filter((s) => s.text.toLowerCase() !== lower)].slice(0, SEARCHES_MAX);
  markDirty();
  emit(EVT_SEARCH_RECENT_CHANGED, { playlistId: pid });
}

export function removeRecentSearch(pid: string, text: string): void {
  const p = peek(pid);
  const t = typeof text === "string" ? text.trim().toLowerCase() : "";
  if (!p || !t) return;
  p.searchRecent = p.searchRecent.filter((s) => s.text.toLowerCase() !== t);
  markDirty();
  emit(EVT_SEARCH_RECENT_CHANGED, { playlistId: pid });
}

export function clearRecentSearches(pid: string): void {
  const p = peek(pid);
  if (!p || !p.searchRecent.length) return;
  p.searchRecent = [];
  markDirty();
  emit(EVT_SEARCH_RECENT_CHANGED, { playlistId: pid });
}

// ---- Progress ----

function progMap(pid: string, kind: string, create: boolean): Obj<ProgressRecord> | undefined {
  const p = create ? rec(pid) : peek(pid);
  return p?.[`prog${progK(kind)}`];
}

export function getProgress(pid: string, kind: string, id: Id): ProgressRecord | null {
  return progMap(pid, kind, false)?.[String(id)] ?? null;
}

export function isCompleted(pid: string, kind: string, id: Id): boolean {
  return !!getProgress(pid, kind, id)?.completed;
}

export function getProgressFraction(pid: string, kind: string, id: Id): number {
  const r = getProgress(pid, kind, id);
  if (!r || !(r.duration > 0)) return 0;
  if (r.completed) return 1;
  return Math.min(1, Math.max(0, r.position / r.duration));
}

function prune(map: Obj<ProgressRecord>): void {
  const days = getProgressRetentionDays();
  if (days > 0) {
    const cut = Date.now() - days * DAY_MS;
    for (const [k, r] of Object.entries(map)) if ((Number(r?.updatedAt) || 0) < cut) delete map[k];
  }
  const keys = Object.keys(map);
  if (keys.length > PROGRESS_MAX) {
    keys.sort((a, b) => (Number(map[a]?.updatedAt) || 0) - (Number(map[b]?.updatedAt) || 0));
    for (const k of keys.slice(0, keys.length - PROGRESS_MAX)) delete map[k];
  }
}

const num = (v: unknown) => (typeof v === "number" && Number.isFinite(v) ? v : Number.isFinite(Number(v)) && v !== null && v !== "" ? Number(v) : 0);

export function setProgress(pid: string, kind: string, id: Id, position: unknown, duration: unknown, meta: Record<string, unknown> = {}): void {
  if (!pid || missing(id)) return;
  const map = progMap(pid, kind, true)!;
  const pos = num(position);
  const dur = num(duration);
  const old = map[String(id)];
  const completed = !!old?.completed || (dur > 0 && pos / dur >= PROGRESS_COMPLETED_THRESHOLD);
  const next: ProgressRecord = {
    ...(old ?? {}),
    ...(meta ?? {}),
    position: pos,
    duration: dur > 0 ? dur : old?.duration || 0,
    updatedAt: Date.now(),
    completed,
  };
  map[String(id)] = next;
  prune(map);
  markDirty();
  if (!old || (completed && !old.completed) || Math.abs(pos - (Number(old.position) || 0)) >= PROGRESS_EVENT_STEP_S) {
    emit(PROGRESS_CHANGED_EVENT, { playlistId: pid, kind, id, completed, position: pos, duration: next.duration });
  }
}

export function markCompleted(pid: string, kind: string, id: Id, meta?: Record<string, unknown>): void {
  if (!pid || missing(id)) return;
  const map = progMap(pid, kind, true)!;
  const old = map[String(id)];
  if (old?.completed && !meta) return;
  const duration = Number(old?.duration) || 0;
  const next: ProgressRecord = {
    ...(old ?? {}),
    ...(meta ?? {}),
    position: duration || Number(old?.position) || 0,
    duration,
    updatedAt: Date.now(),
    completed: true,
  };
  map[String(id)] = next;
  prune(map);
  markDirty();
  emit(PROGRESS_CHANGED_EVENT, { playlistId: pid, kind, id, completed: true, position: next.position, duration });
}

export function clearProgress(pid: string, kind: string, id: Id): void {
  const map = progMap(pid, kind, false);
  if (!map || !(String(id) in map)) return;
  delete map[String(id)];
  markDirty();
  emit(PROGRESS_CHANGED_EVENT, { playlistId: pid, kind, id, removed: true });
}

function progressEntries(pid: string): Array<{ kind: "vod" | "episode"; id: string; r: ProgressRecord }> {
  const p = peek(pid);
  if (!p) return [];
  return [
    ...Object.entries(p.progVod).map(([id, r]) => ({ kind: "vod" as const, id, r })),
    ...Object.entries(p.progEpisode).map(([id, r]) => ({ kind: "episode" as const, id, r })),
  ].filter((e) => e.r && typeof e.r === "object");
}

export function getContinueWatching(pid: string, limit = 6): Array<Record<string, unknown>> {
  return progressEntries(pid)
    .filter((e) => !e.r.completed && Number(e.r.position) > 0)
    .sort((a, b) => (Number(b.r.updatedAt) || 0) - (Number(a.r.updatedAt) || 0))
    .slice(0, limit)
    .map((e) => ({ kind: e.kind, id: e.id, ...e.r }));
}

export function getWatchedSignals(pid: string, limit = 20): Array<Record<string, unknown>> {
  return progressEntries(pid)
    .filter((e) => e.r.completed || Number(e.r.position) > 0)
    .sort((a, b) => (Number(b.r.updatedAt) || 0) - (Number(a.r.updatedAt) || 0))
    .slice(0, limit)
    .map((e) =>
      e.kind === "vod"
        ? { kind: "vod", id: e.id, name: e.r.name, updatedAt: e.r.updatedAt, completed: e.r.completed }
        : { kind: "episode", id: e.id, seriesId: e.r.seriesId, seriesName: e.r.seriesName, updatedAt: e.r.updatedAt, completed: e.r.completed },
    );
}

export function getSeriesProgressSummary(pid: string, seriesId: Id) {
  const p = peek(pid);
  if (!p) return null;
  const sid = Number(seriesId);
  const eps = Object.entries(p.progEpisode).filter(([, r]) => r && Number(r.seriesId) === sid);
  if (!eps.length) return null;
  let last: [string, ProgressRecord] = eps[0];
  let watchedCount = 0;
  for (const e of eps) {
    if (e[1].completed || Number(e[1].position) > 1) watchedCount++;
    if ((Number(e[1].updatedAt) || 0) > (Number(last[1].updatedAt) || 0)) last = e;
  }
  return {
    watchedCount,
    lastWatched: last[1],
    lastEpisodeId: last[0],
    lastSeason: (last[1].season as number | undefined) ?? null,
    lastEpisodeNum: (last[1].episodeNum as number | undefined) ?? null,
  };
}

export function getSeriesEpisodeProgress(pid: string, seriesId: Id): { completedIds: number[]; hasIncompleteEpisode: boolean } {
  const p = peek(pid);
  const sid = Number(seriesId);
  const completedIds: number[] = [];
  let hasIncompleteEpisode = false;
  for (const [id, r] of Object.entries(p?.progEpisode ?? {})) {
    if (!r || Number(r.seriesId) !== sid) continue;
    if (r.completed) completedIds.push(Number(id));
    else hasIncompleteEpisode = true;
  }
  return { completedIds, hasIncompleteEpisode };
}

export function setSeriesWatchedOverride(pid: string, seriesId: Id, on: boolean): void {
  const sid = Number(seriesId);
  if (!pid || !Number.isFinite(sid) || missing(seriesId)) return;
  const key = String(sid);
  if (on) {
    const p = rec(pid);
    if (key in p.watchedSeriesOverride) return;
    p.watchedSeriesOverride[key] = Date.now();
  } else {
    const p = peek(pid);
    if (!p) return;
    const had = key in p.watchedSeriesOverride;
    const eps = Object.keys(p.progEpisode).filter((k) => Number(p.progEpisode[k]?.seriesId) === sid);
    if (!had && !eps.length) return;
    delete p.watchedSeriesOverride[key];
    for (const k of eps) delete p.progEpisode[k];
  }
  markDirty();
  emit(PROGRESS_CHANGED_EVENT, { playlistId: pid, kind: "episode", seriesId, override: true });
}

export function hasSeriesWatchedOverride(pid: string, seriesId: Id): boolean {
  return String(Number(seriesId)) in (peek(pid)?.watchedSeriesOverride ?? {});
}

// ---- Category filters ----

export function getHiddenCategories(pid: string, kind: string): Set<string> {
  return peek(pid)?.[`hidden${catK(kind)}`] ?? new Set<string>();
}

export function isCategoryHidden(pid: string, kind: string, categoryId: Id): boolean {
  return getHiddenCategories(pid, kind).has(String(categoryId));
}

export function setCategoryHidden(pid: string, kind: string, categoryId: Id, hidden: boolean): void {
  if (!pid || missing(categoryId)) return;
  const set = rec(pid)[`hidden${catK(kind)}`];
  const id = String(categoryId);
  if (set.has(id) === !!hidden) return;
  if (hidden) set.add(id);
  else set.delete(id);
  markDirty();
  emit("xt:hidden-categories-changed", { playlistId: pid, kind, categoryId: id, hidden: !!hidden });
}

export function filterVisibleCategories<T extends Record<string, unknown>>(pid: string, kind: string, categories: T[] | null | undefined): T[] {
  if (!categories) return [];
  if (!categories.length) return categories;
  const hidden = getHiddenCategories(pid, kind);
  return categories.filter((c) => !hidden.has(String(c?.category_id ?? c?.id ?? "")));
}

export function getAllowedCategories(pid: string, kind: string): Set<string> {
  return peek(pid)?.[`allowed${catK(kind)}`] ?? new Set<string>();
}

export function isCategoryAllowed(pid: string, kind: string, categoryId: Id): boolean {
  return getAllowedCategories(pid, kind).has(String(categoryId));
}

export function setCategoryAllowed(pid: string, kind: string, categoryId: Id, allowed: boolean): void {
  if (!pid || missing(categoryId)) return;
  const set = rec(pid)[`allowed${catK(kind)}`];
  const id = String(categoryId);
  if (set.has(id) === !!allowed) return;
  if (allowed) set.add(id);
  else set.delete(id);
  markDirty();
  emit("xt:allowed-categories-changed", { playlistId: pid, kind, categoryId: id, allowed: !!allowed });
}

export function setAllowedCategories(pid: string, kind: string, ids: unknown[]): void {
  if (!pid) return;
  rec(pid)[`allowed${catK(kind)}`] = new Set(arr(ids).filter((v) => v !== null && v !== undefined).map(String));
  markDirty();
  emit("xt:allowed-categories-changed", { playlistId: pid, kind });
}

export function getCategoryMode(pid: string, kind: string): "hide" | "select" {
  return peek(pid)?.[`catMode${catK(kind)}`] ?? "hide";
}

export function setCategoryMode(pid: string, kind: string, mode: string): void {
  if (!pid) return;
  const m = mode === "select" ? "select" : "hide";
  if (getCategoryMode(pid, kind) === m) return;
  rec(pid)[`catMode${catK(kind)}`] = m;
  markDirty();
  emit("xt:category-mode-changed", { playlistId: pid, kind, mode: m });
}

export function getCategorySort(pid: string, kind: string): string {
  return peek(pid)?.[`catSort${catK(kind)}`] ?? "default";
}

export function setCategorySort(pid: string, kind: string, mode: string): void {
  if (!pid) return;
  const m = CAT_SORTS.includes(mode) ? mode : "default";
  if (getCategorySort(pid, kind) === m) return;
  rec(pid)[`catSort${catK(kind)}`] = m;
  markDirty();
  emit("xt:category-sort-changed", { playlistId: pid, kind, mode: m });
}

// ---- Guide ----

export function getSyncEpgWithLive(pid: string): boolean {
  return peek(pid)?.syncEpgWithLive ?? true;
}

export function setSyncEpgWithLive(pid: string, on: unknown): void {
  if (!pid) return;
  const v = on !== false;
  if (getSyncEpgWithLive(pid) === v) return;
  rec(pid).syncEpgWithLive = v;
  markDirty();
  emit("xt:epg-sync-changed", { playlistId: pid, on: v });
}

export function resolveEpgKind(pid: string): "live" | "epg" {
  return getSyncEpgWithLive(pid) ? "live" : "epg";
}

export function getChannelEpgMap(pid: string): Obj<string> {
  return peek(pid)?.channelEpgMap ?? {};
}

export function getChannelEpgOverride(pid: string, channelId: Id): string {
  return getChannelEpgMap(pid)[String(channelId)] ?? "";
}

export function setChannelEpgOverride(pid: string, channelId: Id, tvgId: string): void {
  if (!pid || missing(channelId)) return;
  const t = typeof tvgId === "string" ? tvgId.trim() : "";
  const key = String(channelId);
  const old = getChannelEpgMap(pid)[key];
  if (t) {
    if (old === t) return;
    rec(pid).channelEpgMap[key] = t;
  } else {
    if (old === undefined) return;
    delete rec(pid).channelEpgMap[key];
  }
  markDirty();
  emit(CHANNEL_EPG_CHANGED_EVENT, { playlistId: pid, channelId: Number(channelId), tvgId: t });
}

export function clearChannelEpgOverride(pid: string, channelId: Id): void {
  setChannelEpgOverride(pid, channelId, "");
}

export function clearAllChannelEpgOverrides(pid: string): void {
  const p = peek(pid);
  if (!p || !Object.keys(p.channelEpgMap).length) return;
  p.channelEpgMap = {};
  markDirty();
  emit(CHANNEL_EPG_CHANGED_EVENT, { playlistId: pid, channelId: null, tvgId: "" });
}

// ---- Display and view choices ----

export function getVideoScaleOverride(pid: string, kind: string, itemId: Id): string | null {
  return peek(pid)?.[`videoScale${favK(kind)}`][String(itemId)] ?? null;
}

export function setVideoScaleOverride(pid: string, kind: string, itemId: Id, scale: unknown): void {
  if (!pid || missing(itemId)) return;
  const key = String(itemId);
  const valid = typeof scale === "string" && (VIDEO_SCALE_VALUES as readonly string[]).includes(scale);
  const old = getVideoScaleOverride(pid, kind, itemId);
  if (!valid) {
    if (old === null) return;
    delete rec(pid)[`videoScale${favK(kind)}`][key];
  } else {
    if (old === scale) return;
    rec(pid)[`videoScale${favK(kind)}`][key] = scale as string;
  }
  markDirty();
  emit(CHANNEL_VIDEO_SCALE_CHANGED_EVENT, { playlistId: pid, kind, itemId: Number(itemId), mode: valid ? scale : null });
}

export function clearAllVideoScaleOverrides(pid: string, kind: string): void {
  const p = peek(pid);
  const k = `videoScale${favK(kind)}` as const;
  if (!p || !Object.keys(p[k]).length) return;
  p[k] = {};
  markDirty();
  emit(CHANNEL_VIDEO_SCALE_CHANGED_EVENT, { playlistId: pid, kind, itemId: null, mode: null });
}

export function getViewSort(pid: string, kind: string): string {
  const k = viewK(kind);
  const v = peek(pid)?.viewSort[k];
  return v && VIEW_SORTS[k].includes(v) ? v : "default";
}

export function setViewSort(pid: string, kind: string, mode: string): void {
  if (!pid) return;
  const k = viewK(kind);
  const m = VIEW_SORTS[k].includes(mode) ? mode : "default";
  if (getViewSort(pid, kind) === m) return;
  rec(pid).viewSort[k] = m;
  markDirty();
  emit("xt:view-prefs-changed", { playlistId: pid, kind, mode: m });
}

export function getHideWatched(pid: string, kind: string): boolean {
  const k = watchK(kind);
  return !!(k && peek(pid)?.[`hideWatched${k}`]);
}

export function setHideWatched(pid: string, kind: string, on: boolean): void {
  const k = watchK(kind);
  if (!pid || !k) return;
  if (getHideWatched(pid, kind) === !!on) return;
  rec(pid)[`hideWatched${k}`] = !!on;
  markDirty();
  emit(EVT_HIDE_WATCHED_CHANGED, { playlistId: pid, kind, enabled: !!on });
}

export function getLanguageFilter(pid: string, kind: string): string {
  const k = langK(kind);
  return (k && peek(pid)?.langFilter[k]) || "";
}

export function setLanguageFilter(pid: string, kind: string, tag: string): void {
  const k = langK(kind);
  if (!pid || !k) return;
  const t = cleanLangTag(tag);
  if (getLanguageFilter(pid, kind) === t) return;
  rec(pid).langFilter[k] = t;
  markDirty();
  emit(EVT_LANG_FILTER_CHANGED, { playlistId: pid, kind, tag: t });
}

export function getGroupLanguages(pid: string, kind: string): boolean {
  const k = langK(kind);
  return !k || peek(pid)?.groupLangs[k] !== false;
}

export function setGroupLanguages(pid: string, kind: string, on: boolean): void {
  const k = langK(kind);
  if (!pid || !k) return;
  if (getGroupLanguages(pid, kind) === !!on) return;
  rec(pid).groupLangs[k] = !!on;
  markDirty();
  emit(EVT_GROUP_LANGS_CHANGED, { playlistId: pid, kind, enabled: !!on });
}

// ---- Channel overrides (storage side; the catalogue applies them) ----

export function getChannelOverrides(pid: string): Obj<ChannelOverride> {
  return peek(pid)?.channelOv ?? {};
}

export function getChannelOverride(pid: string, key: string): ChannelOverride | null {
  return getChannelOverrides(pid)[key] ?? null;
}

export function countChannelOverrides(pid: string): number {
  return Object.keys(getChannelOverrides(pid)).length;
}

/** Merges a patch; true when the entry was stored or removed. */
function mergeOverride(pid: string, key: string, patch: Record<string, unknown>): boolean {
  const old = getChannelOverride(pid, key);
  const next: Record<string, unknown> = { ...(old ?? {}) };
  for (const [f, v] of Object.entries(patch)) {
    if ((f === "srcName" || f === "srcTvgId") && old && f in old) continue;
    if (v === null || v === "" || v === false || v === undefined) delete next[f];
    else next[f] = v;
  }
  const clean = cleanOverride(next);
  if (!clean) {
    if (!old) return false;
    delete rec(pid).channelOv[key];
    return true;
  }
  rec(pid).channelOv[key] = clean;
  return true;
}

export function setChannelOverride(pid: string, key: string, patch: Record<string, unknown>): void {
  if (!pid || !key || !patch) return;
  if (!mergeOverride(pid, key, patch)) return;
  markDirty();
  emit(CHANNEL_OVERRIDES_CHANGED_EVENT, { playlistId: pid, key });
}

export function setChannelOverrides(pid: string, list: Array<{ key: string; patch: Record<string, unknown> }>): number {
  if (!pid || !Array.isArray(list)) return 0;
  let n = 0;
  for (const item of list) if (item?.key && item.patch && mergeOverride(pid, item.key, item.patch)) n++;
  if (n > 0) {
    markDirty();
    emit(CHANNEL_OVERRIDES_CHANGED_EVENT, { playlistId: pid, key: null });
  }
  return n;
}

export function clearChannelOverride(pid: string, key: string): void {
  const p = peek(pid);
  if (!p || !(key in p.channelOv)) return;
  delete p.channelOv[key];
  markDirty();
  emit(CHANNEL_OVERRIDES_CHANGED_EVENT, { playlistId: pid, key });
}

export function clearAllChannelOverrides(pid: string): void {
  const p = peek(pid);
  if (!p || !Object.keys(p.channelOv).length) return;
  p.channelOv = {};
  markDirty();
  emit(CHANNEL_OVERRIDES_CHANGED_EVENT, { playlistId: pid, key: null });
}

/** The override key of a channel; empty when it cannot be overridden. A key set by a previous apply wins. */
export function channelOverrideKey(channel: Record<string, unknown> | null | undefined, isM3U: boolean): string {
  if (!channel) return "";
  if (typeof channel.overrideKey === "string" && channel.overrideKey) return channel.overrideKey;
  return ownOverrideKey(channel, isM3U);
}

/** The key from the channel's own fields: "x:" id for Xtream; "u:" address, "t:" guide id or "n:" name for M3U. */
function ownOverrideKey(channel: Record<string, unknown>, isM3U: boolean): string {
  if (!isM3U) return missing(channel.id) ? "" : "x:" + String(channel.id);
  const url = typeof channel.url === "string" ? channel.url.trim() : "";
  if (url) return "u:" + url;
  const tvg = typeof channel.tvgId === "string" ? channel.tvgId.trim() : "";
  if (tvg) return "t:" + tvg;
  const name = typeof channel.name === "string" ? normalizeText(channel.name) : "";
  return name ? "n:" + name : "";
}

/** The channel's provider name and guide id, recorded when an override is first made. */
export function overrideSourceFields(channel: Record<string, unknown> | null | undefined): {
  srcName: string | null;
  srcTvgId: string | null;
} {
  const trimmed = (v: unknown) => (typeof v === "string" && v.trim() ? v.trim() : null);
  return { srcName: trimmed(channel?.name), srcTvgId: trimmed(channel?.tvgId) };
}

/** The channel fields overrides read and write. */
export interface OverridableChannel {
  id?: unknown;
  url?: unknown;
  tvgId?: unknown;
  name?: unknown;
  logo?: unknown;
  chno?: unknown;
  category?: unknown;
  norm?: unknown;
  hidden?: boolean;
  overrideKey?: string;
}

// trim() without a new string for the usual text that has nothing to trim.
function trimmed(v: unknown): string {
  if (typeof v !== "string" || v === "") return "";
  const a = v.charCodeAt(0);
  const z = v.charCodeAt(v.length - 1);
  return a > 32 && a < 127 && z > 32 && z < 127 ? v : v.trim();
}
const trimmedTvgId = (c: OverridableChannel): string => trimmed(c.tvgId);

/**
 * The keys of an override map by their kind ("x", "u", "t", "n") and the rest
 * of the key, so a channel is matched without building its key text.
 */
function indexKeys(keys: string[]): Map<string, Map<string, string>> {
  const index = new Map<string, Map<string, string>>();
  for (const k of keys) {
    if (k.length < 2 || k.charCodeAt(1) !== 58 /* : */) continue;
    const kind = k[0]!;
    let m = index.get(kind);
    if (!m) index.set(kind, (m = new Map()));
    m.set(k.slice(2), k);
  }
  return index;
}

/** The override key the channel's own fields give, when the map has it; else "". */
function matchOwnKey(c: Record<string, unknown>, isM3U: boolean, index: Map<string, Map<string, string>>): string {
  if (!isM3U) return missing(c.id) ? "" : (index.get("x")?.get(String(c.id)) ?? "");
  const url = trimmed(c.url);
  if (url) return index.get("u")?.get(url) ?? "";
  const tvg = trimmed(c.tvgId);
  if (tvg) return index.get("t")?.get(tvg) ?? "";
  const name = typeof c.name === "string" ? normalizeText(c.name) : "";
  return name ? (index.get("n")?.get(name) ?? "") : "";
}
const textOf = (v: unknown): string => (typeof v === "string" ? v : v === null || v === undefined ? "" : String(v));

/**
 * The channels with the user's edits: renamed (search text recomputed), new
 * logo or number, hidden ones dropped unless `includeHidden`. An override whose
 * channel changed its key follows it by guide id when that id is unique among
 * both the channels and the unmatched overrides. Input order is kept.
 */
export function applyChannelOverrides<T extends OverridableChannel>(
  channels: readonly T[] | null | undefined,
  overrides: Record<string, ChannelOverride> | null | undefined,
  options: { isM3U?: boolean; includeHidden?: boolean } = {},
): T[] {
  const list: readonly T[] = Array.isArray(channels) ? channels : [];
  if (!overrides || typeof overrides !== "object") return list as T[];
  const ovKeys = Object.keys(overrides);
  if (ovKeys.length === 0) return list as T[];
  const isM3U = !!options.isM3U;
  const includeHidden = options.includeHidden === true;
  const has = (k: string) => Object.prototype.hasOwnProperty.call(overrides, k);

  const index = indexKeys(ovKeys.filter(has));
  const keys: string[] = new Array(list.length);
  const used = new Set<string>();
  for (let i = 0; i < list.length; i++) {
    const c = list[i];
    const k = c && typeof c === "object" ? matchOwnKey(c as Record<string, unknown>, isM3U, index) : "";
    keys[i] = k;
    if (k) used.add(k);
  }

  // Rebinding by guide id: a value binds when one unused override and one channel carry it.
  const bySrcTvgId = new Map<string, string[]>();
  for (const k of ovKeys) {
    if (used.has(k)) continue;
    const src = overrides[k]?.srcTvgId;
    if (typeof src !== "string" || !src.trim()) continue;
    const v = src.trim();
    const ks = bySrcTvgId.get(v);
    if (ks) ks.push(k);
    else bySrcTvgId.set(v, [k]);
  }
  const binding = new Map<string, string>();
  if (bySrcTvgId.size > 0) {
    const channelCount = new Map<string, number>();
    for (const c of list) {
      if (!c) continue;
      const t = trimmedTvgId(c);
      if (t && bySrcTvgId.has(t)) channelCount.set(t, (channelCount.get(t) ?? 0) + 1);
    }
    for (const [v, ks] of bySrcTvgId) if (ks.length === 1 && channelCount.get(v) === 1) binding.set(v, ks[0]!);
  }

  const out: T[] = [];
  for (let i = 0; i < list.length; i++) {
    const c = list[i]!;
    let key = keys[i]!;
    if (!key && binding.size > 0 && c) {
      const bound = binding.get(trimmedTvgId(c));
      if (bound && !used.has(bound)) {
        key = bound;
        used.add(bound);
      }
    }
    const ov = key ? overrides[key] : undefined;
    const hasName = !!ov && typeof ov.name === "string" && ov.name !== "";
    const hasLogo = !!ov && typeof ov.logo === "string" && ov.logo !== "";
    const hasChno = !!ov && typeof ov.chno === "number" && Number.isFinite(ov.chno);
    const isHidden = !!ov && ov.hidden === true;
    if (!hasName && !hasLogo && !hasChno && !isHidden) {
      out.push(c);
      continue;
    }
    if (isHidden && !includeHidden) continue;
    const next = { ...c, overrideKey: key } as T;
    if (hasName) {
      next.name = ov!.name;
      next.norm = normalizeText(`${ov!.name} ${textOf(c.category)} ${textOf(c.tvgId)}`);
    }
    if (hasLogo) next.logo = ov!.logo;
    if (hasChno) next.chno = ov!.chno;
    if (isHidden) next.hidden = true;
    out.push(next);
  }
  return out;
}

export interface AffixRename {
  key: string;
  from: string;
  to: string;
  srcName: string | null;
  srcTvgId: string | null;
}

/** The renames that strip a common prefix and/or suffix (any letter case) from channel names. */
export function planAffixStrip(
  channels: readonly OverridableChannel[] | null | undefined,
  prefix: string | null | undefined,
  suffix: string | null | undefined,
  isM3U: boolean,
): AffixRename[] {
  const pre = typeof prefix === "string" ? prefix.trim() : "";
  const suf = typeof suffix === "string" ? suffix.trim() : "";
  if (!pre && !suf) return [];
  const preLower = pre.toLowerCase();
  const sufLower = suf.toLowerCase();
  const plan: AffixRename[] = [];
  for (const c of Array.isArray(channels) ? channels : []) {
    if (!c || typeof c.name !== "string" || !c.name) continue;
    const name = c.name;
    let result = name;
    let stripped = false;
    if (pre) {
      const lead = result.trimStart();
      if (lead.slice(0, pre.length).toLowerCase() === preLower) {
        result = lead.slice(pre.length);
        stripped = true;
      }
    }
    if (suf) {
      const trail = result.trimEnd();
      if (trail.length >= suf.length && trail.slice(trail.length - suf.length).toLowerCase() === sufLower) {
        result = trail.slice(0, trail.length - suf.length);
        stripped = true;
      }
    }
    // A name with neither affix is left alone, even when trimming would change it.
    result = result.trim();
    if (!stripped || !result || result === name) continue;
    const key = channelOverrideKey(c as Record<string, unknown>, isM3U);
    if (!key) continue;
    plan.push({ key, from: name, to: result, ...overrideSourceFields(c as Record<string, unknown>) });
  }
  return plan;
}

/** For tests: forget this page's state as a new page load would. */
export function resetPreferencesForTests(): void {
  doc = new Map();
  loadPromise = null;
  storeHandle = null;
  saveScheduled = false;
  storeWrites = Promise.resolve();
  storeCopyPending = false;
  baseline = {};
}
