// Focus on the TV screens: the two base sections of the focus-navigation
// library ("tv-nav", the rail, and "main", the rest of tv-main), the helpers
// with which views add their own sections and keep the focused item in view,
// the return from the rail to the content, the filter that keeps Up and Down
// out of the rail, and the focus memory per route that makes Back land on the
// item that had focus.

import { motionAllowed } from "../platform/motion";
import type { SpatialNavigationApi, SpatialSectionConfig } from "./spatial-navigation-lib";

export const TV_NAV_SECTION = "tv-nav";
export const MAIN_SECTION = "main";
export const FOCUS_MEMORY_PREFIX = "xt_tv_focus:";
export const FOCUS_RESTORE_WAIT_MS = 2500;
export const MAIN_SELECTOR =
  "a, button, summary, input, textarea, [contenteditable='true'], select, [tabindex]:not([tabindex='-1'])";
const RAIL_ITEM_SELECTOR = "#tv-nav [data-tv-nav-item]";
const VERTICAL_KEYS: ReadonlySet<string> = new Set(["ArrowUp", "ArrowDown", "PageUp", "PageDown"]);

export interface FocusSectionOptions {
  selector?: string;
  enterTo?: "" | "last-focused" | "default-element";
  restrict?: "self-first" | "self-only" | "none";
  leaveFor?: Record<string, string>;
  defaultElement?: string;
}

function library(): SpatialNavigationApi | null {
  if (typeof window === "undefined") return null;
  const sn = window.SpatialNavigation;
  return sn && typeof sn.add === "function" ? sn : null;
}

const isRtl = (): boolean => typeof document !== "undefined" && document.documentElement.getAttribute("dir") === "rtl";

// ---- visibility and the rail filter ----

/** False for elements hidden by full screen, inert, off the top or left edge, or not visible. */
export function isFocusVisible(el: Element): boolean {
  const fs = document.fullscreenElement;
  if (fs && !fs.contains(el)) return false;
  if (el.closest("[inert]")) return false;
  const r = el.getBoundingClientRect();
  if (r.right <= 0 || r.bottom <= 0) return false;
  try {
    if (getComputedStyle(el).visibility !== "visible") return false;
  } catch {
    return false;
  }
  return true;
}

let verticalKey = false;
let trackerInstalled = false;

/** Notes for every key-down whether it was a vertical move (the rail filter reads it). */
export function installVerticalKeyTracker(): void {
  if (trackerInstalled || typeof document === "undefined") return;
  trackerInstalled = true;
  document.addEventListener(
    "keydown",
    (e) => {
      verticalKey = VERTICAL_KEYS.has(e.key);
    },
    true,
  );
}

/** Rail items are not navigable from the content while the key is vertical. */
export function railItemNavigable(el: Element): boolean {
  if (verticalKey) {
    const active = document.activeElement;
    if (!active || !active.closest("#tv-nav")) return false;
  }
  return isFocusVisible(el);
}

// ---- sections ----

let mainConfig: SpatialSectionConfig | null = null;

/** Remembers the configuration of "main" and registers it anew, so it stays the last section. */
export function setMainSection(config: SpatialSectionConfig): void {
  mainConfig = { ...config, id: MAIN_SECTION };
  const sn = library();
  if (!sn) return;
  try {
    sn.remove(MAIN_SECTION);
  } catch {
    // not registered yet
  }
  try {
    sn.add({ ...mainConfig });
  } catch {
    // ignored
  }
}

function reRegisterMain(): void {
  if (mainConfig) setMainSection(mainConfig);
}

function randomSuffix(): string {
  let s = "";
  while (s.length < 7) s += Math.random().toString(36).slice(2);
  return s.slice(0, 7);
}

/** Registers a view's focus section over `container`; the result removes it. */
export function mountFocusSection(id: string, container: HTMLElement, options: FocusSectionOptions = {}): () => void {
  const sn = library();
  if (!sn) return () => {};
  if (!container.id) container.id = `tv-focus-section-${randomSuffix()}`;
  const scope = `#${CSS.escape(container.id)}`;
  const selector =
    options.selector ??
    ["a", "button", "input", "select", "textarea", "[tabindex]:not([tabindex='-1'])"].map((s) => `${scope} ${s}`).join(", ");
  const towardsRail = isRtl() ? "right" : "left";
  const leaveFor: Record<string, string> = { [towardsRail]: `@${TV_NAV_SECTION}`, ...(options.leaveFor ?? {}) };
  try {
    sn.add({
      id,
      selector,
      enterTo: options.enterTo ?? "last-focused",
      ...(options.restrict ? { restrict: options.restrict } : {}),
      leaveFor,
      defaultElement: options.defaultElement ?? selector,
    });
  } catch {
    return () => {};
  }
  reRegisterMain();
  try {
    sn.makeFocusable();
  } catch {
    // ignored
  }
  let removed = false;
  return () => {
    if (removed) return;
    removed = true;
    try {
      sn.remove(id);
    } catch {
      // already gone
    }
  };
}

let baseInstalled = false;

/** Starts the library and adds "tv-nav" and "main" (once per page life). */
export function installBaseSections(): void {
  const sn = library();
  if (!sn || baseInstalled) return;
  baseInstalled = true;
  sn.init();
  const rtl = isRtl();
  const toContent = rtl ? "left" : "right";
  const toRail = rtl ? "right" : "left";
  const navLeave: Record<string, string> = { up: "", down: "", [toRail]: "", [toContent]: `@${MAIN_SECTION}` };
  sn.add({
    id: TV_NAV_SECTION,
    selector: RAIL_ITEM_SELECTOR,
    restrict: "self-only",
    enterTo: "last-focused",
    leaveFor: navLeave,
    navigableFilter: (el) => railItemNavigable(el),
  });
  setMainSection({
    selector: MAIN_SELECTOR,
    restrict: "self-first",
    leaveFor: { [toRail]: `@${TV_NAV_SECTION}`, up: "", down: "" },
    navigableFilter: (el) => !el.closest("#tv-nav") && isFocusVisible(el),
  });
  try {
    sn.makeFocusable();
  } catch {
    // ignored
  }
}

// ---- leaving the rail ----

let lastContent: HTMLElement | null = null;
let railExitInstalled = false;

/** Right out of the rail (Left in right-to-left) returns to the content element focused last. */
export function installRailExitMemory(): void {
  if (railExitInstalled || typeof document === "undefined") return;
  railExitInstalled = true;
  document.addEventListener("focusin", (e) => {
    const t = e.target;
    if (!(t instanceof HTMLElement)) return;
    if (!t.closest("#tv-nav") && t.closest("#tv-main")) lastContent = t;
  });
  document.addEventListener("sn:willmove", (e) => {
    const detail = (e as CustomEvent<{ direction?: string; sectionId?: string }>).detail;
    if (!detail || detail.sectionId !== TV_NAV_SECTION) return;
    if (detail.direction !== (isRtl() ? "left" : "right")) return;
    const el = lastContent;
    if (!el || !el.isConnected) return;
    const r = el.getBoundingClientRect();
    if (r.width <= 0 && r.height <= 0) return;
    e.preventDefault();
    el.focus();
  });
}

// ---- focus memory ----

type Direction = "forward" | "back";
let direction: Direction = "forward";
let focusPath = typeof location !== "undefined" ? location.pathname : "/";
let endRestore: (() => void) | null = null;
let memoryInstalled = false;

function tvMain(): HTMLElement | null {
  return document.getElementById("tv-main");
}

function storeKey(path: string, key: string): void {
  try {
    sessionStorage.setItem(FOCUS_MEMORY_PREFIX + path, key);
  } catch {
    // storage off: no memory
  }
}

function readKey(path: string): string | null {
  try {
    return sessionStorage.getItem(FOCUS_MEMORY_PREFIX + path);
  } catch {
    return null;
  }
}

function forgetKey(path: string): void {
  try {
    sessionStorage.removeItem(FOCUS_MEMORY_PREFIX + path);
  } catch {
    // ignored
  }
}

function keyedElement(main: HTMLElement, key: string): HTMLElement | null {
  for (const el of main.querySelectorAll<HTMLElement>("[data-focus-key]")) {
    if (el.getAttribute("data-focus-key") === key) return el;
  }
  return null;
}

const rendered = (el: HTMLElement): boolean => el.getClientRects().length > 0;

function firstRendered(root: ParentNode | null | undefined, selector: string): HTMLElement | null {
  if (!root) return null;
  for (const el of root.querySelectorAll<HTMLElement>(selector)) if (rendered(el)) return el;
  return null;
}

/** The view's first focus: its autofocus element, its first keyed element, else the active rail item (hidden ones skipped). */
export function focusDefault(): void {
  const main = tvMain();
  const target =
    firstRendered(main, "[data-tv-autofocus]") ??
    firstRendered(main, "[data-focus-key]") ??
    document.querySelector<HTMLElement>('#tv-nav [data-tv-nav-active="true"]');
  target?.focus();
}

function ensureSomethingFocused(): void {
  const a = document.activeElement;
  if (a && a !== document.body) return;
  const sn = library();
  if (!sn) return;
  try {
    sn.makeFocusable();
    sn.focus();
  } catch {
    // ignored
  }
}

function saveFocus(swapDirection: string | undefined): void {
  direction = swapDirection === "back" ? "back" : "forward";
  endRestore?.();
  const main = tvMain();
  const active = document.activeElement;
  const keyed = active instanceof Element ? active.closest<HTMLElement>("[data-focus-key]") : null;
  if (keyed && main && main.contains(keyed)) storeKey(focusPath, keyed.getAttribute("data-focus-key") ?? "");
}

function restoreFocus(path: string | undefined): void {
  focusPath = path || location.pathname;
  const main = tvMain();
  if (!main) return;
  endRestore?.();
  if (direction !== "back") {
    forgetKey(focusPath);
    focusDefault();
    ensureSomethingFocused();
    return;
  }
  const key = readKey(focusPath);
  if (key) {
    const el = keyedElement(main, key);
    if (el) {
      el.focus();
      return;
    }
  }
  if (!key || main.querySelector("[data-tv-autofocus]")) {
    focusDefault();
    ensureSomethingFocused();
    return;
  }
  waitForKeyed(main, key);
}

function waitForKeyed(main: HTMLElement, key: string): void {
  const before = document.activeElement;
  let acted = false;
  const onAct = () => {
    acted = true;
  };
  const observer = new MutationObserver(() => {
    const el = keyedElement(main, key);
    if (!el) return;
    end();
    const now = document.activeElement;
    if (acted && now && now !== before && main.contains(now)) return;
    el.focus();
  });
  const timer = setTimeout(() => {
    end();
    const now = document.activeElement;
    if (!now || !main.contains(now)) {
      focusDefault();
      ensureSomethingFocused();
    }
  }, FOCUS_RESTORE_WAIT_MS);
  let ended = false;
  const end = () => {
    if (ended) return;
    ended = true;
    observer.disconnect();
    clearTimeout(timer);
    window.removeEventListener("keydown", onAct, true);
    window.removeEventListener("pointerdown", onAct, true);
    if (endRestore === end) endRestore = null;
  };
  endRestore = end;
  window.addEventListener("keydown", onAct, true);
  window.addEventListener("pointerdown", onAct, true);
  observer.observe(main, { childList: true, subtree: true });
}

/** Saves the focused key before each swap and restores it after each mount (Back only). */
export function installFocusMemory(mountedEvent: string): void {
  if (memoryInstalled || typeof document === "undefined") return;
  memoryInstalled = true;
  focusPath = location.pathname;
  document.addEventListener("astro:before-swap", (e) => {
    saveFocus((e as Event & { direction?: string }).direction);
  });
  document.addEventListener(mountedEvent, (e) => {
    const detail = (e as CustomEvent<{ path?: string }>).detail;
    restoreFocus(detail?.path);
  });
}

// ---- keep-in-view ----

export type KeepOffset = number | (() => number);

interface KeepEntry {
  align: (el: Element, animate: boolean) => void;
}

const keepRegistry = new WeakMap<Element, KeepEntry>();
/** The shift each track was last moved to. */
const trackShift = new WeakMap<Element, number>();

/** rem in px, from the root font size (16 when unreadable). */
export function remToPx(rem: number): number {
  let size = 16;
  try {
    const v = parseFloat(getComputedStyle(document.documentElement).fontSize);
    if (Number.isFinite(v) && v > 0) size = v;
  } catch {
    // default
  }
  return rem * size;
}

/** The shift of a track that puts an item at `offset` from the start, within 0 … the largest shift. */
export function keepInViewShift(itemPos: number, startPad: number, offset: number, contentLen: number, visibleLen: number): number {
  const largest = Math.max(0, contentLen - visibleLen);
  const shift = itemPos - startPad - offset;
  return Math.min(largest, Math.max(0, shift));
}

const reducedMotion = (): boolean => !motionAllowed();

/**
 * Whether a move of the track from one shift to another glides or jumps. The web view paints
 * every part of the track a glide passes over: End or Home across 100,000 films made the web
 * process grow past 17 GB until it was killed. A move of up to two screens glides; a longer one jumps.
 */
export function keepInViewGlides(from: number, to: number, visibleLen: number): boolean {
  return Math.abs(to - from) <= 2 * Math.max(visibleLen, 0);
}

/** Moves the scroller's track by a transform so the focused item sits at `offset` from the start. */
export function createKeepInView(scroller: HTMLElement, axis: "x" | "y", offset: KeepOffset): () => void {
  const track = scroller.firstElementChild as HTMLElement | null;
  if (!track) return () => {};
  let positioned = false;
  const align = (el: Element, animate: boolean) => {
    if (!track.contains(el) || el === track) return;
    const cs = getComputedStyle(scroller);
    if (!positioned) {
      positioned = true;
      if (getComputedStyle(track).position === "static") track.classList.add("tv-keep-in-view-track");
    }
    const x = axis === "x";
    const padA = parseFloat(x ? cs.paddingLeft : cs.paddingTop) || 0;
    const padB = parseFloat(x ? cs.paddingRight : cs.paddingBottom) || 0;
    const visible = (x ? scroller.clientWidth : scroller.clientHeight) - padA - padB;
    const content = x ? track.scrollWidth : track.scrollHeight;
    let pos = 0;
    let node: HTMLElement | null = el as HTMLElement;
    while (node && node !== track) {
      pos += x ? node.offsetLeft : node.offsetTop;
      const parent: Element | null = node.offsetParent;
      if (!parent || !(parent instanceof HTMLElement)) break;
      node = parent === track || track.contains(parent) ? parent : null;
    }
    const tcs = getComputedStyle(track);
    const trackPad = parseFloat(x ? tcs.paddingLeft : tcs.paddingTop) || 0;
    const off = typeof offset === "function" ? offset() : offset;
    const shift = keepInViewShift(pos, trackPad, off, content, visible);
    if (x) scroller.scrollLeft = 0;
    else scroller.scrollTop = 0;
    const glide = animate && !reducedMotion() && keepInViewGlides(trackShift.get(track) ?? 0, shift, visible);
    trackShift.set(track, shift);
    track.classList.toggle("tv-keep-in-view-animated", glide);
    track.style.transform = x ? `translateX(${-shift}px)` : `translateY(${-shift}px)`;
  };
  // The track alone positions the items. Focusing an item outside the scroller's box makes the
  // web view scroll the scroller to reveal it (after the focus event), which the transform then
  // moves again: the item ended up off screen. The scroll is undone before the frame is painted.
  const unscroll = () => {
    if (scroller.scrollTop) scroller.scrollTop = 0;
    if (scroller.scrollLeft) scroller.scrollLeft = 0;
  };
  const onFocus = (e: FocusEvent) => {
    if (e.target instanceof Element) align(e.target, true);
    queueMicrotask(unscroll);
  };
  // A key that arrives while the track still glides is measured from where the track ends:
  // focus navigation reads the items' boxes, and mid-glide the focused item can sit rows away
  // from its place (after Home on a long grid, far above the filter row), so the move found
  // nothing in its direction and the key was lost. The running glide is finished first.
  const settle = () => {
    if (typeof track.getAnimations !== "function") return;
    for (const a of track.getAnimations()) {
      if ((a as Animation & { transitionProperty?: string }).transitionProperty === "transform") a.finish();
    }
  };
  track.addEventListener("focusin", onFocus);
  scroller.addEventListener("scroll", unscroll);
  scroller.addEventListener("keydown", settle, true);
  keepRegistry.set(scroller, { align });
  return () => {
    track.removeEventListener("focusin", onFocus);
    scroller.removeEventListener("scroll", unscroll);
    scroller.removeEventListener("keydown", settle, true);
    keepRegistry.delete(scroller);
  };
}

/** Aligns the given (or focused) element of the scroller's track at once, without animation. */
export function syncKeepInView(scroller: HTMLElement, el?: Element | null): void {
  const entry = keepRegistry.get(scroller);
  const target = el ?? document.activeElement;
  if (!entry || !target) return;
  entry.align(target, false);
}

/** Puts the scroller's track back at its start. */
export function resetKeepInView(scroller: HTMLElement): void {
  const track = scroller.firstElementChild as HTMLElement | null;
  if (track) {
    track.classList.remove("tv-keep-in-view-animated");
    track.style.transform = "";
    trackShift.delete(track);
  }
  scroller.scrollLeft = 0;
  scroller.scrollTop = 0;
}

/** Test seam. */
export function resetFocusForTests(): void {
  mainConfig = null;
  baseInstalled = false;
  verticalKey = false;
  direction = "forward";
  endRestore?.();
  endRestore = null;
  lastContent = null;
}
