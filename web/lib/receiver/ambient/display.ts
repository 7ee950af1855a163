// The screensaver's screen: shown or not, the clock, the burn-in shift, and
// clearing the artwork layers and the slide's poster, logo and title.

import { stop, type AmbientState } from "./state";

const BURN_IN_MS = 300_000;

const burnShift = () => Math.round((Math.random() - 0.5) * 16);

export function reducedMotion(): boolean {
  if (document.documentElement.getAttribute("data-perf-mode") === "on") return true;
  try {
    return window.matchMedia?.("(prefers-reduced-motion: reduce)").matches ?? false;
  } catch {
    return false;
  }
}

export function setShown(s: AmbientState, on: boolean): void {
  const dom = s.dom;
  dom.root?.setAttribute("data-active", on ? "true" : "false");
  dom.root?.setAttribute("aria-hidden", on ? "false" : "true");
  if (on) dom.idle?.setAttribute("data-ambient-active", "true");
  else dom.idle?.removeAttribute("data-ambient-active");
}

export function tickClock(s: AmbientState): void {
  s.clockTimer = stop(s.clockTimer);
  if (s.mode !== "ambient") return;
  const now = new Date();
  if (s.dom.clock) s.dom.clock.textContent = now.toLocaleTimeString(undefined, { hour: "numeric", minute: "2-digit" });
  s.clockTimer = setTimeout(() => tickClock(s), 60_000 - (now.getSeconds() * 1000 + now.getMilliseconds()));
}

function shift(el: HTMLElement | null): void {
  if (!el) return;
  el.style.transition = "transform 2s linear";
  el.style.transform = `translate(${burnShift()}px, ${burnShift()}px)`;
}

export function startBurnIn(s: AmbientState): void {
  if (s.burnTimer !== null) return;
  s.burnTimer = setInterval(() => {
    if (s.mode !== "ambient") return;
    if (s.kind === "brand") shift(s.dom.brand);
    else if (!reducedMotion()) shift(s.dom.foreground);
  }, BURN_IN_MS);
}

export function clearLayers(s: AmbientState): void {
  for (const l of [s.dom.layerA, s.dom.layerB]) l?.classList.remove("xt-ambient-layer-visible", "xt-ambient-kenburns");
}

export function hideSlideText(s: AmbientState): void {
  const dom = s.dom;
  if (dom.poster) {
    dom.poster.hidden = true;
    dom.poster.removeAttribute("src");
  }
  if (dom.logo) dom.logo.hidden = true;
  if (dom.title) dom.title.hidden = true;
}
