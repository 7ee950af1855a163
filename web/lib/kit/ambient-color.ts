// Ambient colour of artwork: the dominant colour of a poster or backdrop (from
// the image cache's copy when there is one), softened to a muted OKLCH colour
// for the current theme and set as three custom properties on an element.

import { fitWithin, imageCacheKey, isCacheableImageUrl, openImageCacheDb, type ImageKind } from "./img-cache";
import { ambientOklch, dominantRgb, oklchCss, type Oklch, type Rgb } from "./ambient-pixels";
import { logger } from "../platform/log";
import { MOTION_EASE, motionAllowed, richEffectsEnabled } from "../platform/motion";
import { providerFetch } from "../provider/provider-fetch";

export type AmbientVar = "--tv-ambient" | "--tv-ambient-soft" | "--tv-ambient-glow";
const ALL_VARS: readonly AmbientVar[] = ["--tv-ambient", "--tv-ambient-soft", "--tv-ambient-glow"];
const MEMORY_LIMIT = 64;
const SESSION_KEY = "xt_tv_ambient_v1";
const SIDE = 48;

export interface AmbientColour {
  oklch: Oklch;
  css: string;
  soft: string;
  glow: string;
}

const memory = new Map<string, Rgb | null>();
const inflight = new Map<string, Promise<Rgb | null>>();
const generations = new WeakMap<Element, number>();
let generation = 0;
let styled = false;
let worker: Worker | null = null;
let workerOff = false;
let nextRequest = 1;
const waiting = new Map<number, (rgb: Rgb | null) => void>();

// Colours live for the window through sessionStorage (the RGB of each picture; the theme applies when used).
try {
  const saved = JSON.parse(sessionStorage.getItem(SESSION_KEY) ?? "[]");
  if (Array.isArray(saved)) for (const pair of saved) if (Array.isArray(pair) && typeof pair[0] === "string" && pair[1]) memory.set(pair[0], pair[1] as Rgb);
} catch {
  // ignored
}

function remember(url: string, rgb: Rgb | null): void {
  memory.delete(url);
  memory.set(url, rgb);
  while (memory.size > MEMORY_LIMIT) memory.delete(memory.keys().next().value as string);
  try {
    sessionStorage.setItem(SESSION_KEY, JSON.stringify([...memory].filter(([, v]) => v)));
  } catch {
    // ignored
  }
}

export function isLightTheme(): boolean {
  const scheme = typeof document !== "undefined" ? document.documentElement.style.colorScheme : "";
  if (scheme === "light") return true;
  if (scheme === "dark") return false;
  try {
    return !matchMedia("(prefers-color-scheme: dark)").matches;
  } catch {
    return true;
  }
}

export function ambientColourOf(rgb: Rgb, light: boolean = isLightTheme()): AmbientColour {
  const oklch = ambientOklch(rgb, light);
  return { oklch, css: oklchCss(oklch), soft: oklchCss(oklch, 0.35), glow: oklchCss(oklch, 0.18) };
}

function startWorker(): Worker | null {
  if (workerOff || typeof Worker !== "function") return null;
  if (worker) return worker;
  try {
    worker = new Worker(new URL("./ambient-worker.ts", import.meta.url), { type: "module", name: "xt-ambient" });
  } catch (e) {
    logger.warn("[xt:ambient] worker construct failed:", e);
    workerOff = true;
    return null;
  }
  worker.onmessage = (event: MessageEvent<{ requestId: number; rgb: Rgb | null }>) => {
    const done = waiting.get(event.data?.requestId);
    waiting.delete(event.data?.requestId);
    done?.(event.data?.rgb ?? null);
  };
  worker.onerror = (event) => {
    logger.warn("[xt:ambient] worker error:", (event as ErrorEvent).message);
    worker?.terminate();
    worker = null;
    workerOff = true;
    for (const done of waiting.values()) done(null);
    waiting.clear();
  };
  return worker;
}

function pixelsOnPage(bitmap: ImageBitmap): Uint8ClampedArray | null {
  const canvas = document.createElement("canvas");
  canvas.width = bitmap.width;
  canvas.height = bitmap.height;
  const ctx = canvas.getContext("2d");
  if (!ctx) return null;
  ctx.drawImage(bitmap, 0, 0);
  return ctx.getImageData(0, 0, bitmap.width, bitmap.height).data;
}

function analyse(bitmap: ImageBitmap): Promise<Rgb | null> {
  const w = startWorker();
  if (!w) {
    try {
      const px = pixelsOnPage(bitmap);
      return Promise.resolve(px ? dominantRgb(px) : null);
    } finally {
      bitmap.close?.();
    }
  }
  const requestId = nextRequest++;
  return new Promise<Rgb | null>((resolve) => {
    waiting.set(requestId, resolve);
    if (typeof OffscreenCanvas === "function") {
      w.postMessage({ requestId, bitmap }, [bitmap]);
      return;
    }
    let px: Uint8ClampedArray | null = null;
    try {
      px = pixelsOnPage(bitmap);
    } finally {
      bitmap.close?.();
    }
    if (!px) {
      waiting.delete(requestId);
      resolve(null);
      return;
    }
    w.postMessage({ requestId, bytes: px.buffer, width: bitmap.width, height: bitmap.height }, [px.buffer]);
  });
}

async function storedBlob(kind: ImageKind, url: string): Promise<Blob | null> {
  try {
    const db = await openImageCacheDb();
    if (!db) return null;
    const rec = await new Promise<unknown>((resolve, reject) => {
      const req = db.transaction("images", "readonly").objectStore("images").get(imageCacheKey(kind, url));
      req.onsuccess = () => resolve(req.result);
      req.onerror = () => reject(req.error);
    });
    const blob = (rec as { blob?: Blob } | undefined)?.blob;
    return blob && typeof blob.size === "number" ? blob : null;
  } catch {
    return null;
  }
}

async function resolveRgb(url: string, kind: ImageKind): Promise<Rgb | null> {
  try {
    let blob = await storedBlob(kind, url);
    if (!blob) {
      const response = await providerFetch(url, { logKind: "image" });
      if (!response.ok) {
        await response.body?.cancel().catch(() => {});
        remember(url, null);
        return null;
      }
      blob = await response.blob();
    }
    let bitmap = await createImageBitmap(blob);
    const size = fitWithin(bitmap.width, bitmap.height, SIDE);
    if (size) {
      try {
        const small = await createImageBitmap(bitmap, { resizeWidth: size.width, resizeHeight: size.height, resizeQuality: "low" });
        bitmap.close?.();
        bitmap = small;
      } catch {
        // analyse the full bitmap
      }
    }
    const rgb = await analyse(bitmap);
    remember(url, rgb);
    return rgb;
  } catch (e) {
    logger.warn("[xt:ambient] resolve failed:", e);
    return null;
  }
}

/** The dominant colour of a picture, once per picture and window. */
export function ambientRgbOf(url: string | null | undefined, kind: ImageKind = "poster"): Promise<Rgb | null> {
  if (!url || !richEffectsEnabled()) return Promise.resolve(null);
  if (memory.has(url)) return Promise.resolve(memory.get(url) ?? null);
  const running = inflight.get(url);
  if (running) return running;
  if (!isCacheableImageUrl(url)) return Promise.resolve(null);
  const p = resolveRgb(url, kind).finally(() => inflight.delete(url));
  inflight.set(url, p);
  return p;
}

function ensureStyle(): void {
  if (styled || typeof document === "undefined") return;
  styled = true;
  const still = !motionAllowed();
  const style = document.createElement("style");
  style.setAttribute("data-ambient-style", "");
  const props = ALL_VARS.map((v) => `@property ${v} { syntax: "<color>"; inherits: true; initial-value: transparent; }`).join("\n");
  const transition = still ? "" : `[data-tv-ambient] { transition: ${ALL_VARS.map((v) => `${v} 480ms ${MOTION_EASE}`).join(", ")}; }`;
  style.textContent = `${props}\n${transition}`;
  document.head.append(style);
}

function markAmbient(el: HTMLElement): void {
  const any = ALL_VARS.some((v) => el.style.getPropertyValue(v) !== "");
  if (any) el.setAttribute("data-tv-ambient", "1");
  else el.removeAttribute("data-tv-ambient");
}

function removeVars(el: HTMLElement, vars: readonly AmbientVar[]): void {
  for (const v of vars) el.style.removeProperty(v);
  markAmbient(el);
}

export async function applyAmbientBackground(
  el: HTMLElement,
  url: string | null | undefined,
  options: { kind?: ImageKind; vars?: readonly AmbientVar[] } = {},
): Promise<void> {
  if (!el || !richEffectsEnabled()) return;
  ensureStyle();
  const mine = ++generation;
  generations.set(el, mine);
  const vars = options.vars ?? ALL_VARS;
  const rgb = await ambientRgbOf(url, options.kind ?? "poster");
  if (generations.get(el) !== mine || !el.isConnected) return;
  if (!rgb) {
    removeVars(el, vars);
    return;
  }
  const colour = ambientColourOf(rgb);
  const values: Record<AmbientVar, string> = { "--tv-ambient": colour.css, "--tv-ambient-soft": colour.soft, "--tv-ambient-glow": colour.glow };
  const jump = !motionAllowed();
  const previous = el.style.transition;
  if (jump) el.style.transition = "none";
  for (const v of vars) el.style.setProperty(v, values[v]);
  markAmbient(el);
  if (jump) {
    void el.offsetWidth;
    el.style.transition = previous;
  }
}

export function clearAmbientBackground(el: HTMLElement, options: { vars?: readonly AmbientVar[] } = {}): void {
  if (!el) return;
  generations.set(el, ++generation);
  removeVars(el, options.vars ?? ALL_VARS);
}
