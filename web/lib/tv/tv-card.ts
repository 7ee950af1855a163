// TV cards: posters for films, series and episodes, logo tiles for live
// channels. A card keeps its identity (entry key) for its life; updates change
// it in place, so focus, decoded images and running transitions survive.
// OK activates on release; holding OK for 650 ms asks for more actions.

import { navigate } from "../kit/tv-navigate";
import { createPosterFallback } from "../shell/entry-card";
import { formatRating } from "../platform/format";
import { setCachedImage } from "../kit/img-cache";
import { attachLongPress } from "../kit/long-press";
import { isLiteEffects } from "../platform/motion";

export type TvCardKind = "live" | "vod" | "series" | "episode";

export interface TvCardItem {
  railId: string;
  kind: TvCardKind;
  id: string | number;
  name: string;
  ariaLabel: string;
  onActivate?: () => void;
  onLongPress?: () => void;
  href?: string;
  posterUrl?: string | null;
  meta?: string;
  progressPercent?: number;
  logoUrl?: string | null;
  nowTitle?: string;
}

export interface TvCardOptions {
  fill?: boolean;
  eager?: boolean;
}

export const MORPH_CLEAR_MS = 1200;
const POSTER_NAME = "tv-active-poster";
const TITLE_NAME = "tv-active-title";
const DETAIL_PREFIXES = ["/tv/movies/detail", "/tv/series/detail"];

export const tvEntryKey = (item: Pick<TvCardItem, "kind" | "id">): string => `${item.kind}:${item.id}`;
export const tvCardFocusKey = (railId: string, kind: string, id: string | number): string => `${railId}:${kind}:${id}`;

/** "2019 · 7.4": the first four-digit run of the year and the formatted rating, the non-empty ones. */
export function tvCardMeta(year: unknown, rating: unknown): string {
  const y = String(year ?? "").match(/\d{4}/)?.[0] ?? "";
  return [y, formatRating(rating)].filter(Boolean).join(" · ");
}

// ---- actions and the poster morph ----

interface CardActions {
  activate: (() => void) | null;
  longPress: (() => void) | null;
}

const actions = new WeakMap<HTMLElement, CardActions>();
let morphHolder: HTMLElement | null = null;
let morphTimer: ReturnType<typeof setTimeout> | null = null;
let morphListeners = false;

function clearMorph(): void {
  if (morphTimer) clearTimeout(morphTimer);
  morphTimer = null;
  if (morphHolder) {
    const wrap = morphHolder.querySelector<HTMLElement>("[data-poster-wrap]");
    const title = morphHolder.querySelector<HTMLElement>("[data-card-title]");
    if (wrap) wrap.style.viewTransitionName = "";
    if (title) title.style.viewTransitionName = "";
  }
  morphHolder = null;
}

function installMorphListeners(): void {
  if (morphListeners || typeof document === "undefined") return;
  morphListeners = true;
  document.addEventListener("astro:before-swap", () => {
    if (morphTimer) clearTimeout(morphTimer);
    morphTimer = null;
  });
  document.addEventListener("astro:page-load", () => clearMorph());
}

function nameForMorph(card: HTMLElement): void {
  installMorphListeners();
  clearMorph();
  const wrap = card.querySelector<HTMLElement>("[data-poster-wrap]");
  const title = card.querySelector<HTMLElement>("[data-card-title]");
  if (wrap) wrap.style.viewTransitionName = POSTER_NAME;
  if (title) title.style.viewTransitionName = TITLE_NAME;
  morphHolder = card;
}

/** Gives the card with that entry key the morph names; false when no card carries it. */
export function armPosterMorph(container: ParentNode, entryKey: string): boolean {
  for (const card of container.querySelectorAll<HTMLElement>("[data-entry-key]")) {
    if (card.getAttribute("data-entry-key") !== entryKey) continue;
    nameForMorph(card);
    morphTimer = setTimeout(clearMorph, MORPH_CLEAR_MS);
    return true;
  }
  return false;
}

/** The card that holds the morph names now, for tests. */
export const morphHolderForTests = (): HTMLElement | null => morphHolder;

function setActions(card: HTMLElement, item: TvCardItem, href: string | undefined): void {
  let activate: (() => void) | null = item.onActivate ?? (href ? () => void navigate(href) : null);
  if (activate && href && DETAIL_PREFIXES.some((p) => href.startsWith(p))) {
    const run = activate;
    activate = () => {
      nameForMorph(card);
      morphTimer = setTimeout(clearMorph, MORPH_CLEAR_MS);
      run();
    };
  }
  actions.set(card, { activate, longPress: item.onLongPress ?? null });
}

function wireActivation(card: HTMLElement): void {
  attachLongPress<HTMLElement>({
    container: card,
    targetSelector: "[data-entry-key]",
    resolveTarget: (el) => (el === card ? card : null),
    onActivate: () => actions.get(card)?.activate?.(),
    onLongPress: () => actions.get(card)?.longPress?.(),
  });
}

// ---- building ----

function posterImage(url: string, eager: boolean, kind: "poster" | "logo"): HTMLImageElement {
  const img = document.createElement("img");
  img.alt = "";
  img.loading = eager ? "eager" : "lazy";
  img.decoding = "async";
  img.className = kind === "poster" ? "tv-card-img" : "tv-card-logo";
  setCachedImage(img, url, kind);
  return img;
}

/** Artwork that fails to load gives way to the text placeholder. */
export function withFallback(img: HTMLImageElement, name: string): HTMLImageElement {
  img.addEventListener("error", () => {
    if (img.isConnected && img.getAttribute("src")) img.replaceWith(createPosterFallback(name));
  });
  return img;
}

function fillPoster(wrap: HTMLElement, item: TvCardItem, eager: boolean): void {
  const url = item.posterUrl || "";
  wrap.setAttribute("data-image-url", url);
  const track = wrap.querySelector("[data-progress-track]");
  wrap.replaceChildren();
  wrap.append(url ? withFallback(posterImage(url, eager, "poster"), item.name) : createPosterFallback(item.name));
  if (track) wrap.append(track);
}

function fillLogo(wrap: HTMLElement, item: TvCardItem): void {
  const url = item.logoUrl || "";
  wrap.setAttribute("data-image-url", url);
  wrap.replaceChildren();
  if (url) {
    const back = posterImage(url, false, "logo");
    back.className = "tv-card-logo-backdrop";
    back.setAttribute("aria-hidden", "true");
    wrap.append(back, posterImage(url, false, "logo"));
  } else {
    wrap.append(createPosterFallback(item.name));
  }
}

function setProgress(wrap: HTMLElement, percent: number | undefined): void {
  let track = wrap.querySelector<HTMLElement>("[data-progress-track]");
  if (!(typeof percent === "number" && percent > 0)) {
    track?.remove();
    return;
  }
  if (!track) {
    track = document.createElement("div");
    track.className = "tv-card-progress";
    track.setAttribute("data-progress-track", "1");
    const bar = document.createElement("div");
    bar.className = "tv-card-progress-bar";
    track.append(bar);
    wrap.append(track);
  }
  const bar = track.firstElementChild as HTMLElement;
  bar.style.width = `${Math.min(100, Math.max(0, percent))}%`;
}

function textLine(attr: string, cls: string, text: string): HTMLElement {
  const el = document.createElement("span");
  el.setAttribute(attr, "1");
  el.className = cls;
  el.dir = "auto";
  el.textContent = text;
  return el;
}

/** Builds a card for an item: a link with a poster for titles, a button with a logo tile for channels. */
export function createTvCard(item: TvCardItem, options: TvCardOptions = {}): HTMLElement {
  const live = item.kind === "live";
  const card = document.createElement(live ? "button" : "a");
  if (live) (card as HTMLButtonElement).type = "button";
  else if (item.href) (card as HTMLAnchorElement).href = item.href;
  card.className = `tv-card tv-focus-card${options.fill ? " tv-card-fill" : ""}${live ? " tv-card-live" : ""}`;
  card.setAttribute("data-entry-key", tvEntryKey(item));
  card.setAttribute("data-focus-key", tvCardFocusKey(item.railId, item.kind, item.id));
  card.setAttribute("aria-label", item.ariaLabel);
  const wrap = document.createElement("div");
  wrap.className = "tv-card-poster tv-edge-mask";
  wrap.setAttribute("data-poster-wrap", "1");
  card.append(wrap);
  if (live) {
    fillLogo(wrap, item);
    card.append(textLine("data-card-title", "tv-card-title", item.name), textLine("data-card-meta", "tv-card-meta tv-card-meta-live", item.nowTitle ?? ""));
    if (item.logoUrl) card.setAttribute("data-prefetch-url", item.logoUrl);
  } else {
    fillPoster(wrap, item, !!options.eager);
    setProgress(wrap, item.progressPercent);
    card.append(textLine("data-card-title", "tv-card-title", item.name), textLine("data-card-meta", "tv-card-meta", item.meta ?? ""));
    if (item.posterUrl) card.setAttribute("data-prefetch-url", item.posterUrl);
  }
  setActions(card, item, live ? undefined : item.href);
  wireActivation(card);
  return card;
}

/** Updates a card made for an item of the same kind and entry key, in place. */
export function updateTvCard(card: HTMLElement, item: TvCardItem): void {
  const live = item.kind === "live";
  const wrap = card.querySelector<HTMLElement>("[data-poster-wrap]");
  card.setAttribute("aria-label", item.ariaLabel);
  const url = (live ? item.logoUrl : item.posterUrl) || "";
  if (url) card.setAttribute("data-prefetch-url", url);
  else card.removeAttribute("data-prefetch-url");
  if (!live && item.href) card.setAttribute("href", item.href);
  if (wrap && (wrap.getAttribute("data-image-url") ?? "") !== url) {
    if (live) fillLogo(wrap, item);
    else fillPoster(wrap, item, false);
  }
  if (wrap && !live) setProgress(wrap, item.progressPercent);
  const title = card.querySelector("[data-card-title]");
  const meta = card.querySelector("[data-card-meta]");
  if (title && title.textContent !== item.name) title.textContent = item.name;
  const metaText = (live ? item.nowTitle : item.meta) ?? "";
  if (meta && meta.textContent !== metaText) meta.textContent = metaText;
  setActions(card, item, live ? undefined : item.href);
}

/** Unless the tier is lite, loads every image under root eagerly and decodes it synchronously. */
export function eagerCardImages(root: ParentNode): void {
  if (isLiteEffects()) return;
  for (const img of root.querySelectorAll("img")) {
    img.loading = "eager";
    img.decoding = "sync";
  }
}
