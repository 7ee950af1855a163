// Artwork on <img> elements with a downscaled copy of every picture kept in
// IndexedDB ("xt_img_cache"): the first sight loads from the network and fills
// the copy in idle time (at most six fills at once); later sights show the copy
// through an object URL without a request.

import { createIdbOpener } from "../platform/idb-open";
import { logger } from "../platform/log";
import { providerFetch } from "../provider/provider-fetch";

export type ImageKind = "logo" | "poster" | "backdrop";

const DB_NAME = "xt_img_cache";
const STORE = "images";
const PRUNED_AT_KEY = "xt_img_cache_pruned_at";
const MAX_OBJECT_URLS = 512;
const MAX_FILLS = 6;
const PRUNE_EVERY_MS = 86_400_000;
const MAX_AGE_MS = 2_592_000_000;
const WEBP_QUALITY = 0.85;

export const IMAGE_MAX_SIDE: Readonly<Record<ImageKind, number>> = Object.freeze({ logo: 128, poster: 576, backdrop: 1280 });

interface ImageRecord {
  blob: Blob;
  cachedAt: number;
}

const opener = createIdbOpener({
  name: DB_NAME,
  version: 1,
  logTag: "xt:img-cache",
  upgrade(db) {
    if (!db.objectStoreNames.contains(STORE)) db.createObjectStore(STORE);
  },
});

/** The image cache's database, shared with the ambient colour module. */
export function openImageCacheDb(): Promise<IDBDatabase | null> {
  return opener.open().catch(() => null);
}

export function imageCacheKey(kind: string, url: string): string {
  return `${kind}:${url}`;
}

export function isCacheableImageUrl(url: unknown): boolean {
  if (typeof url !== "string" || !url) return false;
  let parsed: URL;
  try {
    parsed = new URL(url);
  } catch {
    return false;
  }
  if (parsed.protocol !== "http:" && parsed.protocol !== "https:") return false;
  const host = parsed.hostname.toLowerCase();
  return !(host === "localhost" || host === "127.0.0.1" || host === "asset.localhost" || host.endsWith(".localhost"));
}

export function fitWithin(width: number, height: number, maxSide: number): { width: number; height: number } | null {
  const ok = (n: number) => typeof n === "number" && Number.isFinite(n) && n > 0;
  if (!ok(width) || !ok(height) || !ok(maxSide)) return null;
  if (width <= maxSide && height <= maxSide) return null;
  const scale = maxSide / Math.max(width, height);
  return { width: Math.max(1, Math.round(width * scale)), height: Math.max(1, Math.round(height * scale)) };
}

// ---- page memory ----

const objectUrls = new Map<string, string>();
const failedUrls = new Set<string>();
const inflight = new Map<string, Promise<void>>();
const pending = new WeakMap<Element, { url: string; kind: ImageKind }>();
// Each request for an element gets a number; a load answers only for the latest.
const requestOf = new WeakMap<Element, number>();
let requestCounter = 0;
let observer: IntersectionObserver | null = null;
let running = 0;
const waiting: Array<() => void> = [];
let pruneScheduled = false;

function touchObjectUrl(key: string): string | undefined {
  const url = objectUrls.get(key);
  if (url !== undefined) {
    objectUrls.delete(key);
    objectUrls.set(key, url);
  }
  return url;
}

function insertObjectUrl(key: string, blob: Blob): string {
  const known = touchObjectUrl(key);
  if (known !== undefined) return known;
  const url = URL.createObjectURL(blob);
  objectUrls.set(key, url);
  while (objectUrls.size > MAX_OBJECT_URLS) {
    const [oldKey, oldUrl] = objectUrls.entries().next().value as [string, string];
    objectUrls.delete(oldKey);
    URL.revokeObjectURL(oldUrl);
  }
  return url;
}

function dropObjectUrl(key: string): void {
  const url = objectUrls.get(key);
  if (url === undefined) return;
  objectUrls.delete(key);
  URL.revokeObjectURL(url);
}

// ---- database ----

function request<T>(run: (store: IDBObjectStore) => IDBRequest<T>, mode: IDBTransactionMode, db: IDBDatabase): Promise<T> {
  return new Promise<T>((resolve, reject) => {
    const tx = db.transaction(STORE, mode);
    const req = run(tx.objectStore(STORE));
    let result: T;
    req.onsuccess = () => (result = req.result);
    tx.oncomplete = () => resolve(result);
    tx.onerror = () => reject(tx.error ?? req.error);
    tx.onabort = () => reject(tx.error ?? new Error("transaction aborted"));
  });
}

async function idbGet(key: string): Promise<ImageRecord | undefined> {
  try {
    const db = await openImageCacheDb();
    if (!db) return undefined;
    const rec = await request<unknown>((s) => s.get(key), "readonly", db);
    const blob = rec && typeof rec === "object" ? (rec as Partial<ImageRecord>).blob : undefined;
    return blob && typeof blob === "object" && typeof blob.size === "number" ? (rec as ImageRecord) : undefined;
  } catch (e) {
    logger.warn("[xt:img-cache] idbGet failed:", e);
    return undefined;
  }
}

async function idbPut(key: string, rec: ImageRecord): Promise<void> {
  try {
    const db = await openImageCacheDb();
    if (db) await request((s) => s.put(rec, key), "readwrite", db);
  } catch (e) {
    logger.warn("[xt:img-cache] idbPut failed:", e);
  }
}

async function idbAllKeys(): Promise<string[]> {
  try {
    const db = await openImageCacheDb();
    if (!db) return [];
    return (await request((s) => s.getAllKeys(), "readonly", db)).map(String);
  } catch (e) {
    logger.warn("[xt:img-cache] idbAllKeys failed:", e);
    return [];
  }
}

async function idbClear(): Promise<void> {
  try {
    const db = await openImageCacheDb();
    if (db) await request((s) => s.clear(), "readwrite", db);
  } catch (e) {
    logger.warn("[xt:img-cache] idbClear failed:", e);
  }
}

async function idbPruneExpired(cutoff: number): Promise<string[]> {
  try {
    const db = await openImageCacheDb();
    if (!db) return [];
    return await new Promise<string[]>((resolve, reject) => {
      const deleted: string[] = [];
      const tx = db.transaction(STORE, "readwrite");
      const cursor = tx.objectStore(STORE).openCursor();
      cursor.onsuccess = () => {
        const c = cursor.result;
        if (!c) return;
        const at = (c.value as Partial<ImageRecord> | null)?.cachedAt;
        if (typeof at === "number" && at < cutoff) {
          deleted.push(String(c.key));
          c.delete();
        }
        c.continue();
      };
      tx.oncomplete = () => resolve(deleted);
      tx.onerror = () => reject(tx.error);
      tx.onabort = () => reject(tx.error ?? new Error("transaction aborted"));
    });
  } catch (e) {
    logger.warn("[xt:img-cache] idbPruneExpired failed:", e);
    return [];
  }
}

// ---- scheduling ----

function whenIdle(fallbackMs: number): Promise<void> {
  return new Promise((resolve) => {
    const ric = (globalThis as { requestIdleCallback?: (cb: () => void) => unknown }).requestIdleCallback;
    if (typeof ric === "function") ric(() => resolve());
    else setTimeout(resolve, fallbackMs);
  });
}

function passGate(): Promise<void> {
  if (running < MAX_FILLS) {
    running++;
    return Promise.resolve();
  }
  return new Promise((resolve) => waiting.push(resolve));
}

function leaveGate(): void {
  const next = waiting.shift();
  if (next) next();
  else running--;
}

function schedulePrune(): void {
  if (pruneScheduled) return;
  pruneScheduled = true;
  void whenIdle(500).then(pruneSweep);
}

async function pruneSweep(): Promise<void> {
  try {
    let last = 0;
    try {
      const n = Number(localStorage.getItem(PRUNED_AT_KEY));
      last = Number.isFinite(n) ? n : 0;
    } catch {
      last = 0;
    }
    const now = Date.now();
    if (now - last < PRUNE_EVERY_MS) return;
    for (const key of await idbPruneExpired(now - MAX_AGE_MS)) dropObjectUrl(key);
    try {
      localStorage.setItem(PRUNED_AT_KEY, String(Date.now()));
    } catch {
      // ignored
    }
  } catch (e) {
    logger.warn("[xt:img-cache] prune sweep failed:", e);
  }
}

// ---- downscaling ----

async function encodeWebp(bitmap: ImageBitmap, size: { width: number; height: number }): Promise<Blob | null> {
  const Offscreen = (globalThis as { OffscreenCanvas?: typeof OffscreenCanvas }).OffscreenCanvas;
  if (typeof Offscreen === "function") {
    const canvas = new Offscreen(size.width, size.height);
    if (typeof canvas.convertToBlob === "function") {
      const ctx = canvas.getContext("2d");
      if (!ctx) return null;
      ctx.drawImage(bitmap, 0, 0, size.width, size.height);
      return canvas.convertToBlob({ type: "image/webp", quality: WEBP_QUALITY });
    }
  }
  const canvas = document.createElement("canvas");
  canvas.width = size.width;
  canvas.height = size.height;
  const ctx = canvas.getContext("2d");
  if (!ctx) return null;
  ctx.drawImage(bitmap, 0, 0, size.width, size.height);
  return new Promise((resolve) => canvas.toBlob((b) => resolve(b), "image/webp", WEBP_QUALITY));
}

/** The blob to store for a downloaded picture: downscaled when larger than the kind allows. */
export async function downscaleForKind(blob: Blob, kind: ImageKind): Promise<Blob> {
  if (typeof createImageBitmap !== "function") return blob;
  let bitmap: ImageBitmap;
  try {
    bitmap = await createImageBitmap(blob);
  } catch {
    return blob;
  }
  try {
    const size = fitWithin(bitmap.width, bitmap.height, IMAGE_MAX_SIDE[kind]);
    if (!size) return blob;
    let encoded: Blob | null = null;
    try {
      encoded = await encodeWebp(bitmap, size);
    } catch (e) {
      logger.warn("[xt:img-cache] encode failed:", e);
      return blob;
    }
    if (!encoded || !encoded.size) return blob;
    // An engine without a WebP encoder answers PNG instead; keep whichever is smaller.
    if (encoded.type !== "image/webp" && encoded.size >= blob.size) return blob;
    return encoded;
  } finally {
    bitmap.close?.();
  }
}

// ---- filling ----

function requestFill(key: string, url: string, kind: ImageKind, alive: () => boolean): void {
  if (failedUrls.has(url) || inflight.has(key)) return;
  const fill = (async () => {
    await whenIdle(1000);
    await passGate();
    try {
      if (!alive()) return;
      const response = await providerFetch(url, { logKind: "image" });
      if (!response.ok) {
        await response.body?.cancel().catch(() => {});
        throw new Error(`fetch failed: ${response.status}`);
      }
      const stored = await downscaleForKind(await response.blob(), kind);
      await idbPut(key, { blob: stored, cachedAt: Date.now() });
      insertObjectUrl(key, stored);
    } catch (e) {
      logger.warn("[xt:img-cache] background fill failed:", e);
      failedUrls.add(url);
    } finally {
      leaveGate();
    }
  })().finally(() => inflight.delete(key));
  inflight.set(key, fill);
}

function livenessOf(img: Element): () => boolean {
  const Ref = (globalThis as { WeakRef?: typeof WeakRef }).WeakRef;
  if (typeof Ref === "function") {
    const ref = new Ref(img);
    return () => !!ref.deref()?.isConnected;
  }
  return () => img.isConnected;
}

async function loadElement(img: HTMLImageElement, url: string, kind: ImageKind, token: number): Promise<void> {
  if (!img.isConnected) return;
  schedulePrune();
  const key = imageCacheKey(kind, url);
  const hit = touchObjectUrl(key);
  if (hit !== undefined) {
    img.src = hit;
    return;
  }
  const rec = await idbGet(key);
  if (requestOf.get(img) !== token) return;
  if (rec) {
    img.src = insertObjectUrl(key, rec.blob);
    return;
  }
  img.src = url;
  requestFill(key, url, kind, livenessOf(img));
}

function sharedObserver(): IntersectionObserver | null {
  if (observer) return observer;
  if (typeof IntersectionObserver !== "function") return null;
  observer = new IntersectionObserver(
    (entries) => {
      for (const entry of entries) {
        if (!entry.isIntersecting) continue;
        const el = entry.target as HTMLImageElement;
        observer?.unobserve(el);
        const want = pending.get(el);
        pending.delete(el);
        if (want) void loadElement(el, want.url, want.kind, requestOf.get(el) ?? 0);
      }
    },
    { rootMargin: "200px", threshold: 0 },
  );
  return observer;
}

function forget(img: Element): void {
  observer?.unobserve(img);
  pending.delete(img);
}

export function setCachedImage(img: HTMLImageElement, url: string, kind: ImageKind): void {
  if (!img) return;
  const token = ++requestCounter;
  requestOf.set(img, token);
  if (!isCacheableImageUrl(url)) {
    forget(img);
    img.src = url;
    return;
  }
  const key = imageCacheKey(kind, url);
  const hit = touchObjectUrl(key);
  if (hit !== undefined) {
    forget(img);
    img.src = hit;
    return;
  }
  if (failedUrls.has(url)) {
    forget(img);
    img.src = url;
    return;
  }
  const io = sharedObserver();
  if (!io) {
    forget(img);
    void loadElement(img, url, kind, token);
    return;
  }
  pending.set(img, { url, kind });
  io.observe(img);
}

export function imgCacheAction(
  img: HTMLImageElement,
  params: { url?: string | null; kind: ImageKind },
): { update(next: { url?: string | null; kind: ImageKind }): void; destroy(): void } {
  let current = params?.url ?? "";
  if (current) setCachedImage(img, current, params.kind);
  return {
    update(next) {
      const url = next?.url ?? "";
      if (url === current) return;
      current = url;
      if (url) setCachedImage(img, url, next.kind);
      else {
        requestOf.set(img, ++requestCounter);
        forget(img);
        img.removeAttribute("src");
      }
    },
    destroy() {
      requestOf.set(img, ++requestCounter);
      forget(img);
    },
  };
}

export function releaseImages(target: Element | null | undefined): void {
  if (!target) return;
  const list: Element[] = target instanceof HTMLImageElement ? [target] : [...target.querySelectorAll("img")];
  for (const img of list) {
    requestOf.set(img, ++requestCounter);
    forget(img);
    img.removeAttribute("src");
    img.removeAttribute("srcset");
  }
}

export async function clearImageCache(): Promise<number> {
  const count = (await idbAllKeys()).length;
  await idbClear();
  for (const url of objectUrls.values()) URL.revokeObjectURL(url);
  objectUrls.clear();
  failedUrls.clear();
  return count;
}
