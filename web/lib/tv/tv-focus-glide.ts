// The TV focus glide: one accent frame that travels from the previously
// focused item to the new one, takes on its size and corners, follows it while
// it moves and glows in the colour of the focused artwork. It exists only
// while motion is allowed; the static focus rings stand in otherwise.

import { applyAmbientBackground, clearAmbientBackground } from "../kit/ambient-color";
import { PERF_MODE_EVENT } from "../platform/app-settings";
import { motionAllowed } from "../platform/motion";

export const GLIDE_SNAP_PX = 0.75;
export const GLIDE_SETTLE_PX = 0.3;
export const GLIDE_SETTLED_FRAMES = 3;
export const GLIDE_HIDE_MS = 80;
export const GLIDE_RESHOW_MS = 120;
const FIRST_FRAME_DT = 16;

export interface GlideBox {
  left: number;
  top: number;
  width: number;
  height: number;
  radius: number;
}

/** τ of the exponential approach: distance / 25 ms, clamped to 22–45 ms. */
export function glideTau(distance: number): number {
  return Math.min(45, Math.max(22, distance / 25));
}

const isPill = (b: GlideBox): boolean => b.height > 0 && b.radius >= 0.4 * b.height;

/** One step of the approach of `c` towards `t` after `dt` ms. */
export function glideStep(c: GlideBox, t: GlideBox, dt: number): GlideBox {
  const d = Math.hypot(t.left - c.left, t.top - c.top);
  if (d < GLIDE_SNAP_PX) return { ...t };
  const k = 1 - Math.exp(-dt / glideTau(d));
  const mv = (a: number, b: number) => a + (b - a) * k;
  return {
    left: mv(c.left, t.left),
    top: mv(c.top, t.top),
    width: mv(c.width, t.width),
    height: mv(c.height, t.height),
    radius: isPill(t) || isPill(c) ? t.radius : mv(c.radius, t.radius),
  };
}

export function glideSettled(c: GlideBox, t: GlideBox): boolean {
  return (
    Math.abs(c.left - t.left) < GLIDE_SETTLE_PX &&
    Math.abs(c.top - t.top) < GLIDE_SETTLE_PX &&
    Math.abs(c.width - t.width) < GLIDE_SETTLE_PX &&
    Math.abs(c.height - t.height) < GLIDE_SETTLE_PX
  );
}

/** Whether focus on `el` may carry the glide. */
export function glideEligible(el: Element | null): el is HTMLElement {
  if (!(el instanceof HTMLElement)) return false;
  if (el.closest("#tv-nav")) return false;
  if (el.closest("dialog[open]")) return false;
  if (el.closest('[data-focus-glide="off"]')) return false;
  if (el.closest("input, textarea, select, [contenteditable='true'], [contenteditable='']")) return false;
  if (el.isContentEditable) return false;
  return true;
}

/** The element whose box the glide follows for a focused element, or null. */
export function glideTarget(el: HTMLElement): HTMLElement | null {
  const card = el.closest<HTMLElement>(".tv-focus-card");
  if (card) return card.querySelector<HTMLElement>("[data-poster-wrap]") ?? card;
  return el.closest<HTMLElement>(".tv-focus-inset, .tv-focus-ring");
}

// ---- state ----

let node: HTMLDivElement | null = null;
let showing = false;
let target: HTMLElement | null = null;
let current: GlideBox | null = null;
let viewRoot: Element | null = null;
let settledFrames = 0;
let lastFrame: number | null = null;
let loop = 0;
let hideTimer: ReturnType<typeof setTimeout> | null = null;
let reshowTimer: ReturnType<typeof setTimeout> | null = null;
const radii = new WeakMap<Element, number>();
let listening = false;
let installed = false;

function el(): HTMLDivElement {
  if (node?.isConnected) return node;
  if (!node) {
    node = document.createElement("div");
    node.id = "tv-focus-glide";
    node.setAttribute("aria-hidden", "true");
    node.setAttribute("data-visible", "false");
  }
  document.body.append(node);
  return node;
}

function radiusOf(t: Element): number {
  const hit = radii.get(t);
  if (hit !== undefined) return hit;
  let r = 0;
  try {
    r = parseFloat(getComputedStyle(t).borderTopLeftRadius) || 0;
  } catch {
    r = 0;
  }
  radii.set(t, r);
  return r;
}

function measure(t: Element): GlideBox {
  const r = t.getBoundingClientRect();
  return { left: r.left, top: r.top, width: r.width, height: r.height, radius: radiusOf(t) };
}

function draw(b: GlideBox): void {
  const g = el();
  g.style.transform = `translate(${Math.round(b.left)}px, ${Math.round(b.top)}px)`;
  g.style.width = `${Math.round(b.width)}px`;
  g.style.height = `${Math.round(b.height)}px`;
  g.style.borderRadius = `${Math.round(b.radius)}px`;
}

function cancelLoop(): void {
  if (loop) cancelAnimationFrame(loop);
  loop = 0;
}

function hideNow(): void {
  showing = false;
  target = null;
  current = null;
  viewRoot = null;
  settledFrames = 0;
  lastFrame = null;
  cancelLoop();
  if (reshowTimer) clearTimeout(reshowTimer);
  reshowTimer = null;
  document.documentElement.removeAttribute("data-tv-glide");
  if (node) {
    node.setAttribute("data-visible", "false");
    clearAmbientBackground(node, { vars: ["--tv-ambient-glow"] });
  }
}

function hideSoon(): void {
  if (hideTimer) clearTimeout(hideTimer);
  hideTimer = setTimeout(() => {
    hideTimer = null;
    hideNow();
  }, GLIDE_HIDE_MS);
}

function cancelHide(): void {
  if (hideTimer) clearTimeout(hideTimer);
  hideTimer = null;
}

function frame(now: number): void {
  loop = 0;
  if (!target || !target.isConnected || !current) {
    hideNow();
    return;
  }
  const dt = lastFrame === null ? FIRST_FRAME_DT : Math.max(0, now - lastFrame);
  lastFrame = now;
  const t = measure(target);
  current = glideStep(current, t, dt);
  draw(current);
  if (glideSettled(current, t)) settledFrames++;
  else settledFrames = 0;
  if (settledFrames >= GLIDE_SETTLED_FRAMES) {
    lastFrame = null;
    return;
  }
  loop = requestAnimationFrame(frame);
}

function startLoop(): void {
  settledFrames = 0;
  lastFrame = null;
  cancelLoop();
  loop = requestAnimationFrame(frame);
}

function setGlow(focused: HTMLElement): void {
  const g = el();
  const card = focused.closest<HTMLElement>(".tv-focus-card");
  const url =
    card?.getAttribute("data-prefetch-url") || card?.querySelector<HTMLImageElement>("[data-poster-wrap] img")?.getAttribute("src") || "";
  if (card && url) {
    const kind = (card.getAttribute("data-entry-key") ?? "").startsWith("live:") ? "logo" : "poster";
    void applyAmbientBackground(g, url, { vars: ["--tv-ambient-glow"], kind }).catch(() => {});
  } else {
    clearAmbientBackground(g, { vars: ["--tv-ambient-glow"] });
  }
}

function follow(focused: HTMLElement): void {
  const t = glideTarget(focused);
  if (!t) {
    hideSoon();
    return;
  }
  cancelHide();
  const root = focused.closest("[data-tv-view-root]");
  const rootChanged = root !== viewRoot;
  const lost = !!target && !target.isConnected;
  viewRoot = root;
  target = t;
  const box = measure(t);
  const g = el();
  if (!showing || !current) {
    current = box;
    draw(current);
    showing = true;
    document.documentElement.setAttribute("data-tv-glide", "1");
    g.setAttribute("data-visible", "true");
    startLoop();
    return;
  }
  if (rootChanged || lost) {
    cancelLoop();
    if (reshowTimer) clearTimeout(reshowTimer);
    g.setAttribute("data-visible", "false");
    reshowTimer = setTimeout(() => {
      reshowTimer = null;
      current = box;
      draw(current);
      g.setAttribute("data-visible", "true");
      startLoop();
    }, GLIDE_RESHOW_MS);
    return;
  }
  if (!loop) startLoop();
}

function followFocused(): void {
  const a = document.activeElement;
  if (glideEligible(a) && glideTarget(a)) {
    follow(a);
    setGlow(a);
  }
}

const onFocusIn = (e: FocusEvent) => {
  const t = e.target;
  if (!glideEligible(t as Element) || !glideTarget(t as HTMLElement)) {
    hideSoon();
    return;
  }
  follow(t as HTMLElement);
  setGlow(t as HTMLElement);
};
const onFocusOut = (e: FocusEvent) => {
  if (!e.relatedTarget) hideSoon();
};
const onBeforeSwap = () => {
  cancelHide();
  hideNow();
};
const onPageLoad = () => followFocused();
const onResize = () => {
  if (target) startLoop();
};
// A track gliding under the focused card (keep-in-view) or the card's own scale-up moves the target
// after the loop may have settled: follow it again while such a transition runs and once it ends.
const onTransition = (e: Event) => {
  if (!target || !showing) return;
  const el = e.target;
  if (el instanceof Element && (el.contains(target) || target.contains(el)) && !loop) startLoop();
};

function listen(on: boolean): void {
  if (on === listening) return;
  listening = on;
  const m = on ? "addEventListener" : "removeEventListener";
  document[m]("focusin", onFocusIn as EventListener, true);
  document[m]("focusout", onFocusOut as EventListener, true);
  document[m]("astro:before-swap", onBeforeSwap);
  document[m]("astro:page-load", onPageLoad);
  window[m]("resize", onResize);
  document[m]("transitionrun", onTransition, true);
  document[m]("transitionend", onTransition, true);
}

function sync(): void {
  if (motionAllowed()) {
    listen(true);
    followFocused();
  } else {
    listen(false);
    cancelHide();
    hideNow();
    node?.remove();
  }
}

/** Installs the glide for the page life; it follows the motion setting from then on. */
export function installTvFocusGlide(): void {
  if (installed || typeof document === "undefined") return;
  installed = true;
  document.addEventListener(PERF_MODE_EVENT, sync);
  try {
    window.matchMedia("(prefers-reduced-motion: reduce)").addEventListener("change", sync);
  } catch {
    // no media queries
  }
  sync();
}
