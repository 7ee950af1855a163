// The screensaver's two faces: the artwork slideshow (cross-fading layers, an
// entry dropped after two failed loads) and the brand screen, which looks for
// artwork again every 25 s; and leaving both.

import type { AmbientEntry } from "../../data/ambient-manifest";
import { logger } from "../../platform/log";
import { clearLayers, hideSlideText, reducedMotion, setShown, startBurnIn, tickClock } from "./display";
import { entryKey, playable, refreshLibrary } from "./library";
import { slideOf, type ReceiverSlide } from "./sources";
import { stop, type AmbientState } from "./state";

const SLIDE_MS = 25_000;
const BRAND_RECHECK_MS = 25_000;

export function enterArtwork(s: AmbientState, list: AmbientEntry[]): void {
  const dom = s.dom;
  s.mode = "ambient";
  s.kind = "artwork";
  s.slideTimer = stop(s.slideTimer);
  s.slides = list;
  s.index = -1;
  s.failures.clear();
  s.summary = "";
  logger.info("[xt:receiver-ambient] entering ambient:", list.length, "entries");
  setShown(s, true);
  if (dom.brand) dom.brand.hidden = true;
  dom.brandMark?.classList.remove("xt-ambient-brand-breathe");
  if (dom.lockup) dom.lockup.hidden = false;
  tickClock(s);
  startBurnIn(s);
  advance(s);
}

export function enterBrand(s: AmbientState): void {
  const dom = s.dom;
  s.mode = "ambient";
  s.kind = "brand";
  s.slideTimer = stop(s.slideTimer);
  setShown(s, true);
  clearLayers(s);
  hideSlideText(s);
  if (!reducedMotion()) dom.brandMark?.classList.add("xt-ambient-brand-breathe");
  if (dom.brand) dom.brand.hidden = false;
  if (dom.lockup) dom.lockup.hidden = true;
  tickClock(s);
  startBurnIn(s);
  s.slideTimer = setTimeout(() => void recheckBrand(s), BRAND_RECHECK_MS);
}

async function recheckBrand(s: AmbientState): Promise<void> {
  s.slideTimer = null;
  if (s.mode !== "ambient" || s.kind !== "brand") return;
  await refreshLibrary(s);
  if (s.mode !== "ambient" || s.kind !== "brand") return;
  const list = playable(s);
  if (list.length) enterArtwork(s, list);
  else s.slideTimer = setTimeout(() => void recheckBrand(s), BRAND_RECHECK_MS);
}

export function leave(s: AmbientState): void {
  s.mode = "info";
  s.kind = null;
  s.slideTimer = stop(s.slideTimer);
  setShown(s, false);
  if (s.dom.brand) s.dom.brand.hidden = true;
  s.clockTimer = stop(s.clockTimer);
}

function showSlide(s: AmbientState, entry: AmbientEntry, slide: ReceiverSlide): void {
  const dom = s.dom;
  const next = s.visible === "a" ? dom.layerB : dom.layerA;
  const prev = s.visible === "a" ? dom.layerA : dom.layerB;
  if (next) {
    next.style.backgroundImage = `url(${JSON.stringify(slide.coverImageUrl)})`;
    next.classList.toggle("xt-ambient-kenburns", slide.kenBurns && !reducedMotion());
    next.classList.add("xt-ambient-layer-visible");
  }
  prev?.classList.remove("xt-ambient-layer-visible", "xt-ambient-kenburns");
  s.visible = s.visible === "a" ? "b" : "a";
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

function advance(s: AmbientState): void {
  s.slideTimer = stop(s.slideTimer);
  if (s.mode !== "ambient" || s.kind !== "artwork") return;
  if (!s.slides.length) {
    leave(s);
    s.hooks.restartIdle();
    return;
  }
  s.index = (s.index + 1) % s.slides.length;
  const entry = s.slides[s.index]!;
  const slide = slideOf(entry);
  if (!slide) {
    s.slides.splice(s.index, 1);
    s.index = -1;
    advance(s);
    return;
  }
  const img = new Image();
  img.onload = () => {
    if (s.mode !== "ambient" || s.kind !== "artwork") return;
    showSlide(s, entry, slide);
    s.slideTimer = setTimeout(() => advance(s), SLIDE_MS);
  };
  img.onerror = () => {
    if (s.mode !== "ambient" || s.kind !== "artwork") return;
    logger.warn("[xt:receiver-ambient] artwork failed to load:", slide.coverImageUrl);
    const n = (s.failures.get(entryKey(entry)) ?? 0) + 1;
    s.failures.set(entryKey(entry), n);
    if (n >= 2) {
      const at = s.slides.indexOf(entry);
      if (at >= 0) s.slides.splice(at, 1);
      s.index = -1;
    }
    advance(s);
  };
  img.src = slide.coverImageUrl;
}
