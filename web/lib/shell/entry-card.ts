// The poster tile of one film or series: poster through the artwork cache,
// title, meta line, rating, watchlist badge and favourite star. A plain DOM
// builder; owners keep cards current through the data attributes and classes
// set here (data-idx, data-role, star-btn, entry-watched-badge …).

import { contentLanguageLabel } from "../platform/content-language";
import { formatRating } from "../platform/format";
import { translate } from "../platform/i18n";
import { ICON_CHECK } from "../platform/icons";
import { setCachedImage } from "../kit/img-cache";
import { isFavorite, isOnWatchlist, toggleFavorite, type Id } from "../data/preferences";

export interface CardEntry {
  id: Id;
  name: string;
  logo?: string | null;
  rating?: unknown;
}

export interface EntryCardOptions<T extends CardEntry = CardEntry> {
  entry: T;
  idx: number;
  kind: string;
  activePlaylistId: string;
  detailHref(entry: T): string;
  fallbackTitle(entry: T): string;
  metaText(entry: T): string;
  decoratePoster?(posterFrame: HTMLElement, entry: T): void;
  starLabel?(entry: T, isFavourite: boolean): string;
  favoriteState?(entry: T): boolean;
  onToggleFavorite?(entry: T, isFavouriteNow: boolean): void;
  watchlistState?(entry: T): boolean;
  onContextMenu?(entry: T, anchor: HTMLElement, point: { x: number; y: number }): void;
}

export const WATCHED_BADGE_CLASS = "entry-watched-badge";
export const LANGUAGE_CHIPS_CLASS = "entry-language-chips";
export const PROGRESS_BADGE_CLASS = "entry-progress-badge";

const svg = (size: string, body: string, fill = "none") =>
  `<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24" width="${size}" height="${size}" fill="${fill}" stroke="currentColor" stroke-width="1.75" stroke-linecap="round" stroke-linejoin="round" aria-hidden="true">${body}</svg>`;
const STAR_PATH = '<path d="M12 17.75l-6.172 3.245l1.179 -6.873l-5 -4.867l6.9 -1l3.086 -6.253l3.086 6.253l6.9 1l-5 4.867l1.179 6.873z"/>';

export const starOutlineIcon = svg("1em", STAR_PATH);
export const starFilledIcon = svg("1em", STAR_PATH, "currentColor");
export const watchlistBadgeIcon = svg("0.85em", '<path d="M18 7v14l-6 -4l-6 4v-14a4 4 0 0 1 4 -4h4a4 4 0 0 1 4 4z"/>', "currentColor");
const ratingStarIcon = svg("0.8em", STAR_PATH, "currentColor");

/** The English default label of the star: the name, else the text id, else "#" + numeric id. */
export function defaultStarLabel(entry: CardEntry, isFavourite: boolean): string {
  const name = entry.name ? entry.name : typeof entry.id === "number" ? "#" + entry.id : String(entry.id);
  return isFavourite ? "Remove " + name + " from favorites" : "Add " + name + " to favorites";
}

/** Draws a star button for a state; owners call it when they repaint. */
export function paintStar(star: HTMLElement, isFavourite: boolean, label: string): void {
  star.innerHTML = isFavourite ? starFilledIcon : starOutlineIcon;
  star.classList.toggle("text-accent", isFavourite);
  star.classList.toggle("text-white/85", !isFavourite);
  star.classList.toggle("!opacity-100", isFavourite);
  star.setAttribute("aria-pressed", isFavourite ? "true" : "false");
  star.setAttribute("aria-label", label);
  star.title = label;
}

export function createWatchedBadge(): HTMLSpanElement {
  const badge = document.createElement("span");
  badge.className = `${WATCHED_BADGE_CLASS} absolute bottom-1.5 right-1.5 z-[2] inline-flex h-5 w-5 items-center justify-center rounded-full bg-accent text-on-accent shadow [&>svg]:h-3.5 [&>svg]:w-3.5`;
  const label = translate("list.watchedBadge");
  badge.setAttribute("role", "img");
  badge.setAttribute("aria-label", label);
  badge.title = label;
  badge.innerHTML = ICON_CHECK;
  return badge;
}

/** "DE +2" for several tags, "x3" for several untagged variants, else null. */
export function createLanguageChips(tags: readonly string[], variantCount: number, locale: string, displayTag: string | null): HTMLSpanElement | null {
  let text = "";
  let tip = "";
  if (tags.length >= 2) {
    const shown = displayTag && tags.includes(displayTag) ? displayTag : tags[0]!;
    text = `${shown} +${tags.length - 1}`;
    tip = tags.map((t) => contentLanguageLabel(t, locale)).join(", ");
  } else if (variantCount > 1) {
    text = "x" + variantCount;
  } else {
    return null;
  }
  const chips = document.createElement("span");
  chips.className = `${LANGUAGE_CHIPS_CLASS} absolute bottom-1.5 right-1.5 z-[2] rounded bg-black/70 px-1.5 py-0.5 text-2xs font-semibold tracking-wide text-white`;
  chips.textContent = text;
  if (tip) chips.title = tip;
  return chips;
}

/** Moves the frame's language chips above a badge in the bottom-right corner, or back. */
export function placeLanguageChips(posterFrame: HTMLElement, badgeBelow: boolean): void {
  const chips = posterFrame.querySelector<HTMLElement>("." + LANGUAGE_CHIPS_CLASS);
  if (!chips) return;
  chips.classList.toggle("bottom-8", badgeBelow);
  chips.classList.toggle("bottom-1.5", !badgeBelow);
}

export function createPosterFallback(title: string): HTMLDivElement {
  const box = document.createElement("div");
  box.className = "entry-poster-fallback absolute inset-0 flex items-center justify-center bg-gradient-to-br from-surface-3 to-surface-2 p-3 text-center text-xs font-medium text-fg-2";
  const text = document.createElement("span");
  text.className = "line-clamp-4 break-words";
  text.textContent = title || translate("list.noPosterFallback");
  box.append(text);
  return box;
}

let posterMenuModule: Promise<typeof import("./poster-menu")> | null = null;
function loadPosterMenu(): Promise<typeof import("./poster-menu")> {
  posterMenuModule ??= import("./poster-menu");
  return posterMenuModule;
}

// A frame whose poster has not loaded shimmers only while it is on screen. Rendered
// cards below the fold keep their lazy posters unloaded, and an endless animation
// there, though never seen, would keep the whole page repainting at rest.
let shimmerObserver: IntersectionObserver | null = null;

function pauseShimmerOffscreen(frame: HTMLElement): void {
  if (typeof IntersectionObserver === "undefined") return;
  shimmerObserver ??= new IntersectionObserver((entries) => {
    for (const e of entries) (e.target as HTMLElement).toggleAttribute("data-offscreen", !e.isIntersecting);
  });
  shimmerObserver.observe(frame);
}

function endShimmer(frame: HTMLElement): void {
  shimmerObserver?.unobserve(frame);
  frame.removeAttribute("data-offscreen");
  frame.setAttribute("data-loaded", "true");
}

export function createEntryCard<T extends CardEntry>(options: EntryCardOptions<T>): HTMLDivElement {
  const { entry, idx, kind, activePlaylistId: pid } = options;
  const name = typeof entry.name === "string" ? entry.name : "";
  const shownTitle = name || options.fallbackTitle(entry);

  const card = document.createElement("div");
  card.className = "movie-card group relative";
  card.dataset.idx = String(idx);
  if (idx < 12) {
    card.classList.add("grid-card-enter");
    card.style.animationDelay = idx * 28 + "ms";
  }

  const link = document.createElement("a");
  link.href = options.detailHref(entry);
  link.dataset.role = "play";
  link.className = "play-btn block rounded-lg outline-none focus-visible:ring-2 focus-visible:ring-accent";
  link.title = name;
  link.setAttribute("aria-label", translate("list.openAria", { name: shownTitle }));

  const frame = document.createElement("div");
  frame.dataset.posterWrap = "1";
  frame.className = "logo-skel relative aspect-[2/3] overflow-hidden rounded-lg bg-surface-2";
  const markLoaded = () => endShimmer(frame);
  let img: HTMLImageElement | null = null;
  if (entry.logo) {
    img = document.createElement("img");
    img.alt = "";
    img.loading = "lazy";
    img.decoding = "async";
    img.setAttribute("fetchpriority", "low");
    img.referrerPolicy = "no-referrer";
    img.width = 200;
    img.height = 300;
    img.className = "entry-poster h-full w-full object-cover";
    const image = img;
    image.addEventListener("load", markLoaded, { once: true });
    image.addEventListener(
      "error",
      () => {
        image.remove();
        frame.append(createPosterFallback(name));
        markLoaded();
      },
      { once: true },
    );
    frame.append(image);
    pauseShimmerOffscreen(frame);
    setCachedImage(image, String(entry.logo), "poster");
  } else {
    frame.append(createPosterFallback(name));
    markLoaded();
  }
  link.addEventListener("click", () => {
    const poster = frame.querySelector("img");
    if (poster) poster.style.setProperty("view-transition-name", "active-poster");
  });

  const rating = formatRating(entry.rating);
  if (rating) {
    const badge = document.createElement("span");
    badge.className = "entry-rating absolute bottom-1.5 left-1.5 z-[2] inline-flex items-center gap-1 rounded bg-black/70 px-1.5 py-0.5 text-2xs font-semibold text-white";
    badge.setAttribute("aria-label", translate("list.ratingAria", { rating }));
    const star = document.createElement("span");
    star.className = "text-accent";
    star.innerHTML = ratingStarIcon;
    const value = document.createElement("span");
    value.textContent = rating;
    value.setAttribute("aria-hidden", "true");
    badge.append(star, value);
    frame.append(badge);
  }

  options.decoratePoster?.(frame, entry);

  const watch = document.createElement("span");
  watch.dataset.role = "watch-badge";
  watch.className = "absolute left-1.5 top-1.5 z-[2] inline-flex h-6 w-6 items-center justify-center rounded-full bg-black/70 text-accent";
  const watchLabel = translate("list.onWatchlist");
  watch.setAttribute("role", "img");
  watch.setAttribute("aria-label", watchLabel);
  watch.title = watchLabel;
  watch.innerHTML = watchlistBadgeIcon;
  const onList = !!pid && (options.watchlistState ? options.watchlistState(entry) : isOnWatchlist(pid, kind, entry.id));
  watch.hidden = !onList;
  frame.append(watch);

  const text = document.createElement("div");
  text.className = "px-0.5 pt-2";
  const title = document.createElement("div");
  title.className = "entry-title truncate text-sm font-medium text-fg";
  title.textContent = shownTitle;
  const meta = document.createElement("div");
  meta.dataset.role = "meta";
  meta.className = "truncate text-xs text-fg-3";
  meta.textContent = options.metaText(entry);
  text.append(title, meta);

  link.append(frame, text);

  const favTest = (): boolean => !!pid && (options.favoriteState ? options.favoriteState(entry) : isFavorite(pid, kind, entry.id));
  const labelOf = (fav: boolean) => (options.starLabel ? options.starLabel(entry, fav) : defaultStarLabel(entry, fav));
  const star = document.createElement("button");
  star.type = "button";
  star.dataset.role = "star";
  star.className =
    "star-btn absolute right-1.5 top-1.5 z-[3] inline-flex h-8 w-8 items-center justify-center rounded-full bg-black/55 text-base opacity-0 transition-opacity group-hover:opacity-100 group-focus-within:opacity-100 focus-visible:opacity-100 focus-visible:outline-none focus-visible:ring-2 focus-visible:ring-accent coarse:opacity-100";
  const fav = favTest();
  paintStar(star, fav, labelOf(fav));
  star.addEventListener("click", (e) => {
    e.preventDefault();
    e.stopPropagation();
    if (!pid) return;
    const now = favTest();
    if (options.onToggleFavorite) {
      options.onToggleFavorite(entry, now);
      return;
    }
    toggleFavorite(pid, kind, entry.id, { name, logo: (entry.logo as string | null | undefined) ?? null });
  });

  card.append(link, star);

  if (options.onContextMenu) {
    const handler = options.onContextMenu;
    loadPosterMenu().then(
      (m) => m.attachPosterContextMenu(card, (anchor, point) => handler(entry, anchor, point)),
      () => {},
    );
  }
  return card;
}
