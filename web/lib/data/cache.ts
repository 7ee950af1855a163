// Catalogue cache: provider documents per playlist and kind in IndexedDB
// ("xt_cache"), with a memory layer in front for synchronous reads. Reads are
// stale-while-revalidate; concurrent fetches of a key are merged; a failed
// background refresh backs off for 30 s; records older than 30 days are pruned
// once a day. Passwords inside records (account answers, stream addresses of
// M3U channels) are stored as reference markers and put back when read.

import { afterNextFrame, nextTask } from "../platform/frames";
import { createIdbOpener } from "../platform/idb-open";
import { logger } from "../platform/log";
import { flushSecrets, loadSecrets, protectSecrets, protectSecretsInSlices, revealSecrets, revealSecretsInPlace } from "../platform/secret-refs";

export const CACHE_REVALIDATED_EVENT = "xt:cache-revalidated";
export const CACHE_DB_NAME = "xt_cache";
export const CACHE_DB_VERSION = 4;
const STORE = "entries";
const PREFIX = "xt_cache:";
// Work derived from a record (a catalogue's language index), stored beside it.
const DERIVED_PREFIX = "xt_derived:";
const REVALIDATE_BACKOFF_MS = 30_000;
const PRUNE_EVERY_MS = 86_400_000;
const PRUNE_AGE_MS = 2_592_000_000;
const LAST_PRUNED_KEY = "xt_cache_last_pruned_at";
const LEGACY_MARKER = "xt_cache_legacy_cleaned_v1";

export interface CacheRecord<T = unknown> {
  data: T;
  fetchedAt: number;
  ttl: number;
  /** Set on stored records whose data holds secret markers. */
  secrets?: true;
}

export interface CachedView<T = unknown> {
  data: T;
  fetchedAt: number;
  age: number;
  stale: boolean;
}

export interface CachedFetchResult<T = unknown> {
  data: T;
  fromCache: boolean;
  age: number;
  stale: boolean;
}

export type Fetcher<T> = () => Promise<T>;

const opener = createIdbOpener({
  name: CACHE_DB_NAME,
  version: CACHE_DB_VERSION,
  logTag: "xt:cache",
  upgrade(db, event) {
    const tx = (event.target as IDBOpenDBRequest).transaction;
    let store: IDBObjectStore;
    if (db.objectStoreNames.contains(STORE)) {
      store = tx!.objectStore(STORE);
      if (event.oldVersion < 3) store.clear();
    } else {
      store = db.createObjectStore(STORE);
    }
    if (!store.indexNames.contains("fetchedAt")) store.createIndex("fetchedAt", "fetchedAt", { unique: false });
  },
});

const memory = new Map<string, CacheRecord>();
// The newest record of each key on its way to the database; the forgetting calls drop it
// there, and a record no longer here is not written.
const writing = new Map<string, CacheRecord>();
// Keys this page reads: a record of one of them that a background download stores stays in memory.
const read = new Set<string>();
const hydrations = new Map<string, Promise<void>>();
const fetches = new Map<string, Promise<CachedFetchResult>>();
const revalidations = new Map<string, Promise<void>>();
const lastFailure = new Map<string, number>();
// Database writes and deletes of one key run in the order they were asked for.
const writeChain = new Map<string, Promise<void>>();
let pruneStarted = false;
let dependents: Promise<Array<{ entryId: string; sourceEntryIds: string[] }>> | null = null;

export function cacheKey(playlistId: string, kind: string): string {
  return `${PREFIX}${playlistId}:${kind}`;
}

function emit(name: string, detail: unknown): void {
  try {
    document.dispatchEvent(new CustomEvent(name, { detail }));
  } catch {
    // ignored
  }
}

function whenIdle(f: () => void, timeout: number, fallbackMs: number): void {
  const ric = (globalThis as { requestIdleCallback?: (cb: () => void, o: { timeout: number }) => unknown })
    .requestIdleCallback;
  if (typeof ric === "function") ric(f, { timeout });
  else setTimeout(f, fallbackMs);
}

// ---- Database helpers ----

function db(): Promise<IDBDatabase | null> {
  return opener.open().catch(() => null);
}

async function idbGet(key: string): Promise<unknown> {
  const d = await db();
  if (!d) return undefined;
  try {
    return await new Promise((resolve) => {
      const req = d.transaction(STORE, "readonly").objectStore(STORE).get(key);
      req.onsuccess = () => resolve(req.result);
      req.onerror = () => resolve(undefined);
    });
  } catch {
    return undefined;
  }
}

async function idbPut(key: string, rec: CacheRecord, versionKey?: string): Promise<boolean> {
  const d = await db();
  if (!d) return false;
  try {
    return await new Promise<boolean>((resolve) => {
      const tx = d.transaction(STORE, "readwrite");
      tx.objectStore(STORE).put(rec, key);
      // The record's fetch time, lifetime and length beside it, written with it, for
      // readDerivedOfStored and peekStored.
      if (versionKey) {
        const count = Array.isArray(rec.data) ? rec.data.length : null;
        tx.objectStore(STORE).put({ data: { count }, fetchedAt: rec.fetchedAt, ttl: rec.ttl }, versionKey);
      }
      tx.oncomplete = () => resolve(true);
      tx.onerror = () => {
        logger.warn("[xt:cache] idbPut tx error for", key, String(tx.error));
        resolve(false);
      };
      tx.onabort = () => {
        logger.warn("[xt:cache] idbPut tx aborted for", key, String(tx.error));
        resolve(false);
      };
    });
  } catch (e) {
    logger.warn("[xt:cache] idbPut threw for", key, String(e));
    return false;
  }
}

async function idbDelete(key: string): Promise<void> {
  const d = await db();
  if (!d) return;
  try {
    await new Promise<void>((resolve) => {
      const tx = d.transaction(STORE, "readwrite");
      tx.objectStore(STORE).delete(key);
      tx.oncomplete = () => resolve();
      tx.onerror = () => {
        logger.warn("[xt:cache] idbDelete tx error for", key, String(tx.error));
        resolve();
      };
      tx.onabort = () => resolve();
    });
  } catch (e) {
    logger.warn("[xt:cache] idbDelete threw for", key, String(e));
  }
}

async function idbKeys(): Promise<string[]> {
  const d = await db();
  if (!d) return [];
  try {
    return await new Promise((resolve) => {
      const req = d.transaction(STORE, "readonly").objectStore(STORE).getAllKeys();
      req.onsuccess = () => resolve((req.result as IDBValidKey[]).filter((k): k is string => typeof k === "string"));
      req.onerror = () => resolve([]);
    });
  } catch {
    return [];
  }
}

function prefixRange(prefix: string): IDBKeyRange {
  return IDBKeyRange.bound(prefix, prefix + "\uffff");
}

async function idbDeleteWhere(prefix: string): Promise<number> {
  const d = await db();
  if (!d) return 0;
  try {
    return await new Promise<number>((resolve) => {
      const tx = d.transaction(STORE, "readwrite");
      const store = tx.objectStore(STORE);
      let count = 0;
      const req = store.openKeyCursor(prefixRange(prefix));
      req.onsuccess = () => {
        const c = req.result;
        if (!c) return;
        if (typeof c.key === "string" && c.key.startsWith(prefix)) {
          store.delete(c.key);
          count++;
        }
        c.continue();
      };
      tx.oncomplete = () => resolve(count);
      tx.onerror = () => {
        logger.warn("[xt:cache] idbDeleteWhere tx error for prefix", prefix, String(tx.error));
        resolve(count);
      };
      tx.onabort = () => resolve(count);
    });
  } catch (e) {
    logger.warn("[xt:cache] idbDeleteWhere threw for prefix", prefix, String(e));
    return 0;
  }
}

async function idbStaleKeysBefore(time: number): Promise<string[]> {
  const d = await db();
  if (!d) return [];
  try {
    return await new Promise((resolve) => {
      const keys: string[] = [];
      const req = d.transaction(STORE, "readonly").objectStore(STORE).index("fetchedAt").openKeyCursor(IDBKeyRange.upperBound(time));
      req.onsuccess = () => {
        const c = req.result;
        if (!c) return resolve(keys);
        if (typeof c.primaryKey === "string") keys.push(c.primaryKey);
        c.continue();
      };
      req.onerror = () => resolve(keys);
    });
  } catch (e) {
    logger.warn("[xt:cache] idbStaleKeysBefore threw", String(e));
    return [];
  }
}

async function idbClearAll(): Promise<void> {
  const d = await db();
  if (!d) return;
  try {
    await new Promise<void>((resolve) => {
      const tx = d.transaction(STORE, "readwrite");
      tx.objectStore(STORE).clear();
      tx.oncomplete = () => resolve();
      tx.onerror = () => {
        logger.warn("[xt:cache] idbClearAll tx error", String(tx.error));
        resolve();
      };
      tx.onabort = () => resolve();
    });
  } catch (e) {
    logger.warn("[xt:cache] idbClearAll threw", String(e));
  }
}

// ---- Secrets inside records ----

function chained(key: string, job: () => Promise<void>): Promise<void> {
  const run = (writeChain.get(key) ?? Promise.resolve()).then(job, job);
  writeChain.set(key, run);
  run.finally(() => {
    if (writeChain.get(key) === run) writeChain.delete(key);
  });
  return run;
}

// Records marked per slice before storing: about 40 ms of work on a busy machine.
const PROTECT_SLICE = 5000;

/** Stores a record with its credential positions as markers, once the values are in the credential store. */
async function persist(playlistId: string, key: string, rec: CacheRecord, versionKey?: string, current: () => boolean = () => true): Promise<boolean> {
  // New values join the stored vault; an unloaded vault would be written over it.
  await loadSecrets(playlistId);
  // Marking a large list's addresses and the database's copy of it take hundreds of
  // milliseconds: the page that just received the list paints it first, and the marking
  // lets due frames be drawn between its slices. Small records are stored at once.
  const large = typeof document !== "undefined" && Array.isArray(rec.data) && rec.data.length > PROTECT_SLICE;
  if (large) await afterNextFrame();
  const data = large ? await protectSecretsInSlices(playlistId, rec.data, PROTECT_SLICE, nextTask) : protectSecrets(playlistId, rec.data);
  if (data !== rec.data && !(await flushSecrets(playlistId))) {
    // Without the credential store the record stays in this page's memory only.
    logger.warn("[xt:cache] record kept in memory only (its secrets could not be stored):", key);
    return false;
  }
  // A record forgotten or replaced meanwhile (a playlist's records cleared, a newer fetch) is not
  // written: it would stand in the database over the clearing.
  if (!current()) return false;
  return idbPut(key, data === rec.data ? rec : { ...rec, data, secrets: true }, versionKey);
}

async function revealRecord(playlistId: string, rec: CacheRecord, fresh = false): Promise<CacheRecord> {
  if (!rec.secrets) return rec;
  await loadSecrets(playlistId);
  // A record just read from the database is this page's own copy: revealed where it stands.
  const data = fresh ? revealSecretsInPlace(playlistId, rec.data) : revealSecrets(playlistId, rec.data);
  return { data, fetchedAt: rec.fetchedAt, ttl: rec.ttl };
}

// ---- Reads and writes ----

function isRecord(v: unknown): v is CacheRecord {
  return !!v && typeof v === "object" && "data" in (v as object);
}

export function hydrate(playlistId: string, kind: string): Promise<void> {
  if (!playlistId) return Promise.resolve();
  const key = cacheKey(playlistId, kind);
  read.add(key);
  if (memory.has(key)) return Promise.resolve();
  const running = hydrations.get(key);
  if (running) return running;
  const p = (async () => {
    try {
      const v = await idbGet(key);
      if (isRecord(v) && !memory.has(key)) {
        const rec = await revealRecord(playlistId, v, true);
        if (!memory.has(key)) memory.set(key, rec);
      }
    } finally {
      hydrations.delete(key);
      if (!pruneStarted) whenIdle(() => void pruneStaleCache(), 5000, 500);
    }
  })();
  hydrations.set(key, p);
  return p;
}

export function getCached<T = unknown>(playlistId: string, kind: string): CachedView<T> | null {
  if (!playlistId) return null;
  const rec = memory.get(cacheKey(playlistId, kind));
  if (!rec) return null;
  const age = Date.now() - rec.fetchedAt;
  return { data: rec.data as T, fetchedAt: rec.fetchedAt, age, stale: age > rec.ttl };
}

function put(playlistId: string, kind: string, data: unknown, ttlMs: number): { rec: CacheRecord; stored: Promise<boolean> } {
  const key = cacheKey(playlistId, kind);
  const rec: CacheRecord = { data, fetchedAt: Date.now(), ttl: ttlMs };
  memory.set(key, rec);
  const versionKey = VERSIONED_KINDS.has(kind) ? derivedKey(playlistId, kind, VERSION_NAME) : undefined;
  writing.set(key, rec);
  let stored = false;
  const run = chained(key, async () => {
    try {
      stored = await persist(playlistId, key, rec, versionKey, () => writing.get(key) === rec);
    } finally {
      if (writing.get(key) === rec) writing.delete(key);
    }
  });
  return { rec, stored: run.then(() => stored) };
}

/** Serves the record from memory at once; the promise settles once it is stored (or kept in memory only). */
export function setCached(playlistId: string, kind: string, data: unknown, ttlMs: number): Promise<void> {
  if (!playlistId) return Promise.resolve();
  return put(playlistId, kind, data, ttlMs).stored.then(() => undefined);
}

/**
 * Stores a record that a background download brought: it is served from memory
 * while it is written, and stays there only when this page reads its key
 * (`hydrate`, `cachedFetch`, `keepInMemory`); otherwise, once it is in the
 * database, this page holds no copy of it. A record that could not be stored
 * stays in memory.
 */
export async function storeCached(playlistId: string, kind: string, data: unknown, ttlMs: number): Promise<void> {
  if (!playlistId) return;
  const key = cacheKey(playlistId, kind);
  const { rec, stored } = put(playlistId, kind, data, ttlMs);
  if ((await stored) && !read.has(key) && memory.get(key) === rec) memory.delete(key);
}

/** Marks (playlist, kind) as read by this page before it asks for it, so that a download stored meanwhile stays in memory. */
export function keepInMemory(playlistId: string, kind: string): void {
  if (playlistId) read.add(cacheKey(playlistId, kind));
}

export interface StoredFacts {
  fetchedAt: number;
  stale: boolean;
  /** The list's length; null when the record is not a list or the stored facts predate it. */
  count: number | null;
}

/**
 * Whether (playlist, kind) has a record, in memory or stored, with its age and
 * length, without reading a stored record itself (a catalogue takes long to
 * come out of the database and stays in memory once read). For a stored record
 * these come from the facts written beside it; a record stored without them
 * counts as stale, with no length. Null when there is none.
 */
export async function peekStored(playlistId: string, kind: string): Promise<StoredFacts | null> {
  if (!playlistId) return null;
  const key = cacheKey(playlistId, kind);
  const factsOf = (fetchedAt: number, ttl: number, count: number | null): StoredFacts => ({
    fetchedAt,
    stale: !(Date.now() - fetchedAt <= ttl),
    count,
  });
  const held = memory.get(key) ?? writing.get(key);
  if (held) return factsOf(held.fetchedAt, held.ttl, Array.isArray(held.data) ? held.data.length : null);
  const d = await db();
  if (!d) return null;
  try {
    const [present, version] = await new Promise<[boolean, unknown]>((resolve) => {
      const store = d.transaction(STORE, "readonly").objectStore(STORE);
      const a = store.count(key);
      const b = VERSIONED_KINDS.has(kind) ? store.get(derivedKey(playlistId, kind, VERSION_NAME)) : null;
      const last = b ?? a;
      last.onsuccess = () => resolve([(a.result ?? 0) > 0, b?.result]);
      last.onerror = () => resolve([false, undefined]);
    });
    if (!present) return null;
    if (isRecord(version) && typeof version.fetchedAt === "number" && typeof version.ttl === "number") {
      const count = (version.data as { count?: unknown } | null)?.count;
      return factsOf(version.fetchedAt, version.ttl, typeof count === "number" ? count : null);
    }
    return { fetchedAt: NaN, stale: true, count: null };
  } catch (e) {
    logger.warn("[xt:cache] peekStored threw for", key, String(e));
    return null;
  }
}

function revalidateInBackground<T>(playlistId: string, kind: string, ttlMs: number, fetcher: Fetcher<T>): Promise<void> {
  const key = cacheKey(playlistId, kind);
  const running = revalidations.get(key);
  if (running) return running;
  const p = (async () => {
    try {
      const data = await fetcher();
      setCached(playlistId, kind, data, ttlMs);
      lastFailure.delete(key);
      emit(CACHE_REVALIDATED_EVENT, { entryId: playlistId, kind });
    } catch (e) {
      lastFailure.set(key, Date.now());
      logger.warn("[xt:cache] revalidate failed:", kind, e instanceof Error ? e.message : String(e));
    } finally {
      revalidations.delete(key);
    }
  })();
  revalidations.set(key, p);
  return p;
}

export async function cachedFetch<T = unknown>(
  playlistId: string,
  kind: string,
  ttlMs: number,
  fetcher: Fetcher<T>,
  options: { force?: boolean } = {},
): Promise<CachedFetchResult<T>> {
  const force = !!options.force;
  if (playlistId) read.add(cacheKey(playlistId, kind));
  if (playlistId && !force) {
    await hydrate(playlistId, kind);
    const hit = getCached<T>(playlistId, kind);
    if (hit) {
      if (hit.stale) {
        const failed = lastFailure.get(cacheKey(playlistId, kind));
        if (failed === undefined || Date.now() - failed > REVALIDATE_BACKOFF_MS) {
          void revalidateInBackground(playlistId, kind, ttlMs, fetcher);
        }
      }
      return { data: hit.data, fromCache: true, age: hit.age, stale: hit.stale };
    }
  }
  const fetchKey = (playlistId ? cacheKey(playlistId, kind) : `${PREFIX}:${kind}`) + (force ? ":force" : "");
  const running = fetches.get(fetchKey);
  if (running) return running as Promise<CachedFetchResult<T>>;
  const p = (async () => {
    await Promise.resolve();
    try {
      const data = await fetcher();
      if (playlistId) setCached(playlistId, kind, data, ttlMs);
      return { data, fromCache: false, age: 0, stale: false };
    } finally {
      fetches.delete(fetchKey);
    }
  })();
  fetches.set(fetchKey, p);
  return p;
}

export function hasInflightFetch(playlistId: string, kind: string): boolean {
  return !!playlistId && fetches.has(cacheKey(playlistId, kind));
}

export async function getCachedByKindPrefix(playlistId: string, kindPrefix: string): Promise<Array<{ kind: string; data: unknown }>> {
  const out: Array<{ kind: string; data: unknown }> = [];
  if (!playlistId || !kindPrefix) return out;
  const base = `${PREFIX}${playlistId}:`;
  const prefix = base + kindPrefix;
  const seen = new Set<string>();
  try {
    for (const [key, rec] of memory) {
      if (key.startsWith(prefix) && rec && "data" in rec) {
        const kind = key.slice(base.length);
        seen.add(kind);
        out.push({ kind, data: rec.data });
      }
    }
    const d = await db();
    if (!d) return out;
    const found = await new Promise<Array<{ kind: string; rec: CacheRecord }>>((resolve, reject) => {
      const list: Array<{ kind: string; rec: CacheRecord }> = [];
      const req = d.transaction(STORE, "readonly").objectStore(STORE).openCursor(prefixRange(prefix));
      req.onsuccess = () => {
        const c = req.result;
        if (!c) return resolve(list);
        const key = String(c.key);
        const kind = key.slice(base.length);
        if (key.startsWith(prefix) && !seen.has(kind) && isRecord(c.value)) list.push({ kind, rec: c.value });
        c.continue();
      };
      req.onerror = () => reject(req.error);
    });
    for (const { kind, rec } of found) out.push({ kind, data: (await revealRecord(playlistId, rec)).data });
  } catch (e) {
    logger.warn("[xt:cache] getCachedByKindPrefix threw for", playlistId, kindPrefix, String(e));
  }
  return out;
}

export function invalidate(playlistId: string, kind: string): void {
  if (!playlistId) return;
  const key = cacheKey(playlistId, kind);
  memory.delete(key);
  writing.delete(key);
  void chained(key, () => idbDelete(key).then(() => (VERSIONED_KINDS.has(kind) ? idbDelete(derivedKey(playlistId, kind, VERSION_NAME)) : undefined)));
}

// The derived record that holds the fetch time of the stored record it stands beside,
// kept for the lists pages derive work from (the grids' catalogues, the channel lists).
const VERSION_NAME = "stored-fetch";
const VERSIONED_KINDS = new Set(["vod", "series", "live", "m3u"]);

function derivedKey(playlistId: string, kind: string, name: string): string {
  return `${DERIVED_PREFIX}${playlistId}:${kind}:${name}`;
}

/**
 * Reads what was derived from the record of (playlist, kind) and stored under
 * `name`, with the fetch time of the record it was derived from (the caller
 * takes it only for that record); null when none is stored.
 */
export async function readDerived<T>(playlistId: string, kind: string, name: string): Promise<{ fetchedAt: number; data: T } | null> {
  if (!playlistId) return null;
  const v = await idbGet(derivedKey(playlistId, kind, name));
  if (!isRecord(v) || typeof v.fetchedAt !== "number") return null;
  const rec = await revealRecord(playlistId, v, true);
  return { fetchedAt: rec.fetchedAt, data: rec.data as T };
}

/**
 * What was derived from the stored record of (playlist, kind) under `name`,
 * when it was derived from the record stored now: both small reads go out
 * together (the database answers in order, so they are not queued behind a
 * large record asked for after them), the record itself is not read. Null
 * when none is stored, or it was made from another fetch.
 */
export async function readDerivedOfStored<T>(playlistId: string, kind: string, name: string): Promise<{ fetchedAt: number; data: T } | null> {
  if (!playlistId) return null;
  const d = await db();
  if (!d) return null;
  try {
    const [derived, version] = await new Promise<[unknown, unknown]>((resolve) => {
      const store = d.transaction(STORE, "readonly").objectStore(STORE);
      const a = store.get(derivedKey(playlistId, kind, name));
      const b = store.get(derivedKey(playlistId, kind, VERSION_NAME));
      b.onsuccess = () => resolve([a.result, b.result]);
      b.onerror = () => resolve([undefined, undefined]);
    });
    const held = memory.get(cacheKey(playlistId, kind));
    const storedAt = held ? held.fetchedAt : isRecord(version) ? version.fetchedAt : NaN;
    if (!isRecord(derived) || derived.fetchedAt !== storedAt) return null;
    const rec = await revealRecord(playlistId, derived, true);
    return { fetchedAt: rec.fetchedAt, data: rec.data as T };
  } catch {
    return null;
  }
}

/**
 * Stores what was derived from the record of (playlist, kind) fetched at `fetchedAt`, over the
 * previous one; credentials in it (a first screen's entries) are stored as markers, as in the record.
 */
export function writeDerived(playlistId: string, kind: string, name: string, fetchedAt: number, data: unknown): Promise<void> {
  if (!playlistId) return Promise.resolve();
  const key = derivedKey(playlistId, kind, name);
  return chained(key, () => persist(playlistId, key, { data, fetchedAt, ttl: 0 }).then(() => undefined));
}

/** Drops the records under `prefix` from memory, and their writes still on the way to the database. */
function forgetUnder(prefix: string): void {
  for (const map of [memory, writing]) for (const key of [...map.keys()]) if (key.startsWith(prefix)) map.delete(key);
}

export function invalidatePrefix(playlistId: string, kindPrefix: string): void {
  if (!playlistId || !kindPrefix) return;
  const prefix = `${PREFIX}${playlistId}:${kindPrefix}`;
  forgetUnder(prefix);
  void idbDeleteWhere(prefix);
  void idbDeleteWhere(`${DERIVED_PREFIX}${playlistId}:${kindPrefix}`);
}

/**
 * Forgets the playlist's catalogues in memory at once; the promise settles when
 * the stored copies are deleted too (a page that navigates away before then
 * could leave them to be read again by the next page).
 */
export function invalidateEntry(playlistId: string): Promise<void> {
  if (!playlistId) return Promise.resolve();
  const prefix = `${PREFIX}${playlistId}:`;
  forgetUnder(prefix);
  void invalidateCustomDependents(playlistId);
  return Promise.all([idbDeleteWhere(prefix), idbDeleteWhere(`${DERIVED_PREFIX}${playlistId}:`)]).then(() => undefined);
}

/** The custom playlist module plugs in its dependency walk; until then no playlist has dependants. */
export interface CustomDependencies {
  customEntryIds(): Promise<string[]>;
  loadSourceIds(entryId: string): Promise<string[]>;
  collectDependentCustomEntryIds(playlistId: string, list: Array<{ entryId: string; sourceEntryIds: string[] }>): string[];
}

let custom: CustomDependencies | null = null;

export function setCustomDependencies(deps: CustomDependencies | null): void {
  custom = deps;
}

export async function invalidateCustomDependents(playlistId: string): Promise<string[]> {
  if (!playlistId || !custom) return [];
  const deps = custom;
  try {
    if (!dependents) {
      dependents = (async () => {
        const list: Array<{ entryId: string; sourceEntryIds: string[] }> = [];
        for (const entryId of await deps.customEntryIds()) {
          try {
            list.push({ entryId, sourceEntryIds: await deps.loadSourceIds(entryId) });
          } catch (e) {
            logger.warn("[xt:cache] custom doc read failed for", entryId, String(e));
          }
        }
        return list;
      })().finally(() => {
        dependents = null;
      });
    }
    const list = await dependents;
    if (!list.length) return [];
    const ids = deps.collectDependentCustomEntryIds(playlistId, list);
    for (const id of ids) {
      invalidate(id, "m3u");
      emit(CACHE_REVALIDATED_EVENT, { entryId: id, kind: "m3u" });
    }
    return ids;
  } catch (e) {
    logger.warn("[xt:cache] custom dependent invalidation failed:", String(e));
    return [];
  }
}

// ---- Figures ----

export function getNewestCacheTime(playlistId: string): number | null {
  if (!playlistId) return null;
  const prefix = `${PREFIX}${playlistId}:`;
  let newest = 0;
  for (const [key, rec] of memory) if (key.startsWith(prefix) && rec.fetchedAt > newest) newest = rec.fetchedAt;
  return newest || null;
}

export async function getNewestCacheTimeAsync(playlistId: string): Promise<number | null> {
  if (!playlistId) return null;
  const prefix = `${PREFIX}${playlistId}:`;
  let newest = 0;
  for (const key of await idbKeys()) {
    if (!key.startsWith(prefix)) continue;
    const v = await idbGet(key);
    if (isRecord(v) && typeof v.fetchedAt === "number" && v.fetchedAt > newest) newest = v.fetchedAt;
  }
  return newest || null;
}

export async function getCacheSizeAsync(): Promise<number> {
  try {
    const est = await navigator.storage?.estimate?.();
    if (est && typeof est.usage === "number" && Number.isFinite(est.usage)) return est.usage;
  } catch {
    // fall back to counting
  }
  let total = 0;
  for (const key of await idbKeys()) {
    if (!key.startsWith(PREFIX)) continue;
    const v = await idbGet(key);
    try {
      total += key.length + (JSON.stringify(v)?.length ?? 0);
    } catch {
      total += key.length;
    }
  }
  return total;
}

export function getCacheEntryCount(): number {
  let n = 0;
  for (const key of memory.keys()) if (key.startsWith(PREFIX)) n++;
  return n;
}

function storageKeys(s: Storage): string[] {
  const keys: string[] = [];
  for (let i = 0; i < s.length; i++) {
    const k = s.key(i);
    if (k !== null) keys.push(k);
  }
  return keys;
}

export async function clearAll(): Promise<number> {
  const count = (await idbKeys()).filter((k) => k.startsWith(PREFIX)).length;
  memory.clear();
  writing.clear();
  await idbClearAll();
  try {
    for (const k of storageKeys(localStorage)) if (k.startsWith(PREFIX) || k === "xt_cache_meta") localStorage.removeItem(k);
  } catch {
    // ignored
  }
  try {
    for (const k of storageKeys(sessionStorage)) if (k.startsWith(PREFIX)) sessionStorage.removeItem(k);
  } catch {
    // ignored
  }
  return count;
}

// ---- Housekeeping ----

export async function pruneStaleCache(): Promise<void> {
  if (pruneStarted) return;
  pruneStarted = true;
  try {
    let last = 0;
    try {
      last = Number(localStorage.getItem(LAST_PRUNED_KEY) ?? "0") || 0;
    } catch {
      // ignored
    }
    if (Date.now() - last < PRUNE_EVERY_MS) return;
    let removed = 0;
    for (const key of await idbStaleKeysBefore(Date.now() - PRUNE_AGE_MS)) {
      if (!key.startsWith(PREFIX) && !key.startsWith(DERIVED_PREFIX)) continue;
      await idbDelete(key);
      memory.delete(key);
      removed++;
    }
    try {
      localStorage.setItem(LAST_PRUNED_KEY, String(Date.now()));
    } catch {
      // ignored
    }
    if (removed) logger.info("[xt:cache] pruned", removed, "stale entries (>30d)");
  } catch (e) {
    logger.warn("[xt:cache] prune sweep failed:", String(e));
  }
}

export function cleanLegacyCache(): void {
  try {
    if (sessionStorage.getItem(LEGACY_MARKER) === "1") return;
  } catch {
    // ignored
  }
  try {
    if (localStorage.getItem(LEGACY_MARKER) === "1") return;
  } catch {
    // ignored
  }
  try {
    for (const k of storageKeys(localStorage)) if (k.startsWith(PREFIX) || k === "xt_cache_meta") localStorage.removeItem(k);
  } catch {
    // ignored
  }
  try {
    localStorage.setItem(LEGACY_MARKER, "1");
  } catch {
    // ignored
  }
  try {
    sessionStorage.setItem(LEGACY_MARKER, "1");
  } catch {
    // ignored
  }
}

whenIdle(cleanLegacyCache, 5000, 1);

/** For tests: forget the memory layer and the per-page flags as a new page load would. */
export function resetCacheForTests(): void {
  memory.clear();
  read.clear();
  hydrations.clear();
  fetches.clear();
  revalidations.clear();
  lastFailure.clear();
  pruneStarted = false;
  dependents = null;
}
