// The receiver page's screensaver: after 90 s without input while nothing
// plays, a slideshow of film and series artwork (the active playlist's library,
// else artwork a sender pushed within 7 days, else the titles cast here) with a
// clock and the pairing address and code, or a breathing brand screen when no
// artwork exists. Any input wakes it; a key that wakes it does nothing else.

import { buildAmbientManifest, type AmbientEntry, type AmbientTier } from "../data/ambient-manifest";
import { handOffAmbientManifest } from "./ambient-handoff";
import { logger } from "../platform/log";

export interface CastHistoryEntry {
  title: string;
  logo: string;
  at: number;
}

export interface ReceiverSlide {
  coverImageUrl: string;
  posterUrl: string | null;
  kenBurns: boolean;
}

export interface ReceiverAmbientDom {
  idle: HTMLElement | null;
  root: HTMLElement | null;
  layerA: HTMLElement | null;
  layerB: HTMLElement | null;
  lockup: HTMLElement | null;
  clock: HTMLElement | null;
  brand: HTMLElement | null;
  brandMark: HTMLElement | null;
  poster: HTMLImageElement | null;
  address: HTMLElement | null;
  code: HTMLElement | null;
  foreground: HTMLElement | null;
  logo: HTMLImageElement | null;
  title: HTMLElement | null;
}

export interface ReceiverAmbient {
  notifyPlaybackState(state: string): void;
  noteCastDescriptor(d: { title?: unknown; logo?: unknown }): void;
  notePushedManifest(entries: unknown): void;
  setPairingInfo(address: string, code: string): void;
  destroy(): void;
}

const HISTORY_KEY = "xt_receiver_cast_history";
const PUSHED_KEY = "xt_receiver_ambient_manifest";
const HISTORY_MAX = 50;
const PUSHED_MAX = 50;
const PUSHED_LIFETIME_MS = 604_800_000;
const IDLE_MS = 90_000;
const TEST_IDLE_KEY = "xt_test_receiver_idle_ms";
const SLIDE_MS = 25_000;
const BRAND_RECHECK_MS = 25_000;
const LIBRARY_FRESH_MS = 1_800_000;
const LIBRARY_EMPTY_FRESH_MS = 300_000;
const BURN_IN_MS = 300_000;

const IDLE_LIKE = new Set(["idle", "ended", "error"]);
const TIERS = new Set<AmbientTier>(["watching", "recent", "recommended", "catalog"]);
const isHttp = (v: unknown): v is string => typeof v === "string" && /^https?:\/\//i.test(v);
const isObj = (v: unknown): v is Record<string, unknown> => !!v && typeof v === "object" && !Array.isArray(v);

function readJson(key: string): unknown {
  try {
    const text = localStorage.getItem(key);
    return text === null ? undefined : JSON.parse(text);
  } catch {
    return undefined;
  }
}

function writeJson(key: string, value: unknown): void {
  try {
    localStorage.setItem(key, JSON.stringify(value));
  } catch {
    // storage off or full: the list is not kept
  }
}

export function readCastHistory(): CastHistoryEntry[] {
  const v = readJson(HISTORY_KEY);
  if (!Array.isArray(v)) return [];
  return v.filter((e): e is CastHistoryEntry => isObj(e) && typeof e.title === "string" && typeof e.logo === "string" && typeof e.at === "number");
}

/** A sender's pushed entry as a library entry, or null when it cannot show. */
export function normalisePushedEntry(v: unknown): AmbientEntry | null {
  if (!isObj(v)) return null;
  if (v.kind !== "vod" && v.kind !== "series") return null;
  if (typeof v.id !== "string" || !v.id) return null;
  if (typeof v.title !== "string" || !v.title.trim()) return null;
  const url = (x: unknown) => (isHttp(x) ? x : null);
  const posterUrl = url(v.posterUrl);
  const backdropUrl = url(v.backdropUrl);
  const logoUrl = url(v.logoUrl);
  if (!posterUrl && !backdropUrl && !logoUrl) return null;
  const tier = TIERS.has(v.tier as AmbientTier) ? (v.tier as AmbientTier) : "catalog";
  return { kind: v.kind, id: v.id, title: v.title, posterUrl, backdropUrl, logoUrl, tier } as AmbientEntry;
}

export function normalisePushedEntries(entries: unknown): AmbientEntry[] {
  const out: AmbientEntry[] = [];
  if (!Array.isArray(entries)) return out;
  for (const e of entries) {
    const n = normalisePushedEntry(e);
    if (n) out.push(n);
    if (out.length >= PUSHED_MAX) break;
  }
  return out;
}

/** The stored push when it is usable now, else null. */
export function readPushedManifest(nowMs = Date.now()): AmbientEntry[] | null {
  const v = readJson(PUSHED_KEY);
  if (!isObj(v) || typeof v.at !== "number") return null;
  const entries = normalisePushedEntries(v.entries);
  if (!entries.length || nowMs - v.at >= PUSHED_LIFETIME_MS) return null;
  return entries;
}

export function historyAsEntries(history: CastHistoryEntry[]): AmbientEntry[] {
  return history.map(
    (h, i) => ({ kind: "vod", id: `history:${i}:${h.at}`, title: h.title, posterUrl: h.logo, backdropUrl: null, logoUrl: null, tier: "watching" }) as AmbientEntry,
  );
}

export function slideOf(e: AmbientEntry): ReceiverSlide | null {
  if (e.backdropUrl) return { coverImageUrl: e.backdropUrl, posterUrl: e.posterUrl ?? null, kenBurns: true };
  if (e.posterUrl) return { coverImageUrl: e.posterUrl, posterUrl: e.posterUrl, kenBurns: false };
  return null;
}

/** One source, never mixed: the library, else a fresh push, else the cast history. */
export function pickAmbientCandidates(library: AmbientEntry[], pushed: AmbientEntry[] | null, history: CastHistoryEntry[]): AmbientEntry[] {
  if (library.length) return library;
  if (pushed && pushed.length) return pushed;
  return historyAsEntries(history);
}

export function recordCastHistory(d: { title?: unknown; logo?: unknown }, nowMs = Date.now()): void {
  const title = typeof d.title === "string" ? d.title.trim() : "";
  const logo = typeof d.logo === "string" ? d.logo.trim() : "";
  if (!title || !isHttp(logo)) return;
  const list = readCastHistory().filter((h) => !(h.title === title && h.logo === logo));
  list.unshift({ title, logo, at: nowMs });
  writeJson(HISTORY_KEY, list.slice(0, HISTORY_MAX));
}

const burnShift = () => Math.round((Math.random() - 0.5) * 16);

/**
 * The idle delay: 90 s. A page driven by automation may shorten it through
 * localStorage "xt_test_receiver_idle_ms" (1 s up to the real delay), so a
 * test does not wait it out; other pages never read the key.
 */
export function receiverIdleMs(): number {
  try {
    if (typeof navigator === "undefined" || navigator.webdriver !== true) return IDLE_MS;
    const raw = localStorage.getItem(TEST_IDLE_KEY);
    const ms = raw === null ? NaN : Number(raw);
    if (Number.isFinite(ms) && ms >= 1000 && ms < IDLE_MS) return Math.round(ms);
  } catch {
    // no storage: the real delay
  }
  return IDLE_MS;
}

function reducedMotion(): boolean {
  if (document.documentElement.getAttribute("data-perf-mode") === "on") return true;
  try {
    return window.matchMedia?.("(prefers-reduced-motion: reduce)").matches ?? false;
  } catch {
    return false;
  }
}

export function createReceiverAmbient(o: { dom: ReceiverAmbientDom; getPlaylistId: () => Promise<string | null> }): ReceiverAmbient {
  const dom = o.dom;
  let destroyed = false;
  let mode: "info" | "ambient" = "info";
  let kind: "artwork" | "brand" | null = null;
  let lastState = "idle";
  let candidates: AmbientEntry[] = [];
  let library: AmbientEntry[] = [];
  let libraryBuiltAt: number | null = null;
  let slides: AmbientEntry[] = [];
  let index = -1;
  let visible: "a" | "b" = "a";
  const failures = new Map<string, number>();
  let summary = "";
  let idleTimer: ReturnType<typeof setTimeout> | null = null;
  let slideTimer: ReturnType<typeof setTimeout> | null = null;
  let clockTimer: ReturnType<typeof setTimeout> | null = null;
  let burnTimer: ReturnType<typeof setInterval> | null = null;

  const stop = (t: ReturnType<typeof setTimeout> | null) => {
    if (t !== null) clearTimeout(t);
    return null;
  };
  const restartIdle = () => {
    idleTimer = stop(idleTimer);
    if (!destroyed) idleTimer = setTimeout(onIdle, receiverIdleMs());
  };
  const entryKey = (e: AmbientEntry) => `${e.kind}:${e.id}`;
  const playable = () => candidates.filter((e) => slideOf(e));

  function recompute(): void {
    candidates = pickAmbientCandidates(library, readPushedManifest(), readCastHistory());
    if (candidates.length) {
      // the hand-off is for other platforms; here it writes nothing
      void handOffAmbientManifest(candidates).catch(() => false);
    }
  }

  async function refreshLibrary(): Promise<void> {
    const now = Date.now();
    if (libraryBuiltAt !== null) {
      const age = now - libraryBuiltAt;
      if (candidates.length && age < LIBRARY_FRESH_MS) return;
      if (!candidates.length && age < LIBRARY_EMPTY_FRESH_MS) return;
    }
    libraryBuiltAt = now;
    try {
      const id = await o.getPlaylistId();
      library = id ? await buildAmbientManifest(id) : [];
    } catch (e) {
      logger.warn("[xt:receiver-ambient] manifest build failed:", e instanceof Error ? e.message : String(e));
      library = [];
    }
    recompute();
  }

  function setShown(on: boolean): void {
    dom.root?.setAttribute("data-active", on ? "true" : "false");
    dom.root?.setAttribute("aria-hidden", on ? "false" : "true");
    if (on) dom.idle?.setAttribute("data-ambient-active", "true");
    else dom.idle?.removeAttribute("data-ambient-active");
  }

  function tickClock(): void {
    clockTimer = stop(clockTimer);
    if (mode !== "ambient") return;
    const now = new Date();
    if (dom.clock) dom.clock.textContent = now.toLocaleTimeString(undefined, { hour: "numeric", minute: "2-digit" });
    clockTimer = setTimeout(tickClock, 60_000 - (now.getSeconds() * 1000 + now.getMilliseconds()));
  }

  function shift(el: HTMLElement | null): void {
    if (!el) return;
    el.style.transition = "transform 2s linear";
    el.style.transform = `translate(${burnShift()}px, ${burnShift()}px)`;
  }

  function startBurnIn(): void {
    if (burnTimer !== null) return;
    burnTimer = setInterval(() => {
      if (mode !== "ambient") return;
      if (kind === "brand") shift(dom.brand);
      else if (!reducedMotion()) shift(dom.foreground);
    }, BURN_IN_MS);
  }

  function clearLayers(): void {
    for (const l of [dom.layerA, dom.layerB]) l?.classList.remove("xt-ambient-layer-visible", "xt-ambient-kenburns");
  }

  function hideSlideText(): void {
    if (dom.poster) {
      dom.poster.hidden = true;
      dom.poster.removeAttribute("src");
    }
    if (dom.logo) dom.logo.hidden = true;
    if (dom.title) dom.title.hidden = true;
  }

  function enterArtwork(list: AmbientEntry[]): void {
    mode = "ambient";
    kind = "artwork";
    slideTimer = stop(slideTimer);
    slides = list;
    index = -1;
    failures.clear();
    summary = "";
    logger.info("[xt:receiver-ambient] entering ambient:", list.length, "entries");
    setShown(true);
    if (dom.brand) dom.brand.hidden = true;
    dom.brandMark?.classList.remove("xt-ambient-brand-breathe");
    if (dom.lockup) dom.lockup.hidden = false;
    tickClock();
    startBurnIn();
    advance();
  }

  function enterBrand(): void {
    mode = "ambient";
    kind = "brand";
    slideTimer = stop(slideTimer);
    setShown(true);
    clearLayers();
    hideSlideText();
    if (!reducedMotion()) dom.brandMark?.classList.add("xt-ambient-brand-breathe");
    if (dom.brand) dom.brand.hidden = false;
    if (dom.lockup) dom.lockup.hidden = true;
    tickClock();
    startBurnIn();
    slideTimer = setTimeout(recheckBrand, BRAND_RECHECK_MS);
  }

  async function recheckBrand(): Promise<void> {
    slideTimer = null;
    if (mode !== "ambient" || kind !== "brand") return;
    await refreshLibrary();
    if (mode !== "ambient" || kind !== "brand") return;
    const list = playable();
    if (list.length) enterArtwork(list);
    else slideTimer = setTimeout(recheckBrand, BRAND_RECHECK_MS);
  }

  function leave(): void {
    mode = "info";
    kind = null;
    slideTimer = stop(slideTimer);
    setShown(false);
    if (dom.brand) dom.brand.hidden = true;
    clockTimer = stop(clockTimer);
  }

  function showSlide(entry: AmbientEntry, slide: ReceiverSlide): void {
    const next = visible === "a" ? dom.layerB : dom.layerA;
    const prev = visible === "a" ? dom.layerA : dom.layerB;
    if (next) {
      next.style.backgroundImage = `url(${JSON.stringify(slide.coverImageUrl)})`;
      next.classList.toggle("xt-ambient-kenburns", slide.kenBurns && !reducedMotion());
      next.classList.add("xt-ambient-layer-visible");
    }
    prev?.classList.remove("xt-ambient-layer-visible", "xt-ambient-kenburns");
    visible = visible === "a" ? "b" : "a";
    if (dom.poster) {
      if (slide.posterUrl) {
        dom.poster.src = slide.posterUrl;
        dom.poster.hidden = false;
      } else {
        dom.poster.hidden = true;
        dom.poster.removeAttribute("src");
      }
    }
    if (dom.title) dom.title.textContent = entry.title;
    if (entry.logoUrl && dom.logo) {
      const logo = dom.logo;
      logo.onerror = () => {
        logo.hidden = true;
        if (dom.title) dom.title.hidden = false;
      };
      logo.src = entry.logoUrl;
      logo.alt = entry.title;
      logo.hidden = false;
      if (dom.title) dom.title.hidden = true;
    } else {
      if (dom.logo) dom.logo.hidden = true;
      if (dom.title) dom.title.hidden = false;
    }
  }

  function advance(): void {
    slideTimer = stop(slideTimer);
    if (mode !== "ambient" || kind !== "artwork") return;
    if (!slides.length) {
      leave();
      restartIdle();
      return;
    }
    index = (index + 1) % slides.length;
    const entry = slides[index]!;
    const slide = slideOf(entry);
    if (!slide) {
      slides.splice(index, 1);
      index = -1;
      advance();
      return;
    }
    const img = new Image();
    img.onload = () => {
      if (mode !== "ambient" || kind !== "artwork") return;
      showSlide(entry, slide);
      slideTimer = setTimeout(advance, SLIDE_MS);
    };
    img.onerror = () => {
      if (mode !== "ambient" || kind !== "artwork") return;
      logger.warn("[xt:receiver-ambient] artwork failed to load:", slide.coverImageUrl);
      const n = (failures.get(entryKey(entry)) ?? 0) + 1;
      failures.set(entryKey(entry), n);
      if (n >= 2) {
        const at = slides.indexOf(entry);
        if (at >= 0) slides.splice(at, 1);
        index = -1;
      }
      advance();
    };
    img.src = slide.coverImageUrl;
  }

  async function onIdle(): Promise<void> {
    idleTimer = null;
    if (destroyed || mode === "ambient" || !IDLE_LIKE.has(lastState)) return;
    await refreshLibrary();
    // input, a state or a push may have changed things meanwhile
    if (destroyed || (mode as string) === "ambient") return;
    if (!IDLE_LIKE.has(lastState)) {
      restartIdle();
      return;
    }
    const list = playable();
    if (!list.length) {
      const pushed = readPushedManifest();
      const s = `library=${library.length} pushed=${pushed ? pushed.length : 0} history=${readCastHistory().length}`;
      if (s !== summary) {
        summary = s;
        logger.info(`[xt:receiver-ambient] idle timeout with no playable artwork (${s})`);
      }
      logger.info("[xt:receiver-ambient] no artwork available, showing brand fallback");
      enterBrand();
      return;
    }
    enterArtwork(list);
  }

  const onInput = (e: Event) => {
    if (destroyed) return;
    if (mode === "ambient") {
      leave();
      if (e.type === "keydown") {
        e.preventDefault();
        e.stopPropagation();
      }
    }
    if (IDLE_LIKE.has(lastState)) restartIdle();
  };
  document.addEventListener("keydown", onInput, true);
  document.addEventListener("pointermove", onInput);
  document.addEventListener("pointerdown", onInput);
  restartIdle();

  return {
    notifyPlaybackState(state) {
      const was = IDLE_LIKE.has(lastState);
      lastState = state;
      if (!IDLE_LIKE.has(state)) {
        if (mode === "ambient") leave();
        idleTimer = stop(idleTimer);
      } else if (!was) {
        summary = "";
        restartIdle();
      }
    },
    noteCastDescriptor(d) {
      recordCastHistory(d);
    },
    notePushedManifest(entries) {
      const kept = normalisePushedEntries(entries);
      logger.info("[xt:receiver-ambient] pushed manifest received:", Array.isArray(entries) ? entries.length : 0, "entries,", kept.length, "kept");
      if (!kept.length) return;
      writeJson(PUSHED_KEY, { at: Date.now(), entries: kept });
      recompute();
      if (mode !== "ambient") return;
      const list = playable();
      if (kind === "brand" && list.length) enterArtwork(list);
      else if (kind === "artwork") slides = list;
    },
    setPairingInfo(address, code) {
      if (dom.address) dom.address.textContent = address;
      if (dom.code) dom.code.textContent = code;
    },
    destroy() {
      destroyed = true;
      idleTimer = stop(idleTimer);
      slideTimer = stop(slideTimer);
      clockTimer = stop(clockTimer);
      if (burnTimer !== null) clearInterval(burnTimer);
      document.removeEventListener("keydown", onInput, true);
      document.removeEventListener("pointermove", onInput);
      document.removeEventListener("pointerdown", onInput);
    },
  };
}
