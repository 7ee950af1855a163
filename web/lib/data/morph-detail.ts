// Hero artwork of a detail page (backdrop, else a blurred poster, else a text
// tile), the test that keeps poster-sized pictures out of backdrops, and the
// media type of a stream address.

import { translate } from "../platform/i18n";

const TEXT_TILE_CLASS =
  "h-full w-full flex items-center justify-center text-center px-3 text-fg-3 text-xs tracking-wide bg-gradient-to-br from-surface-2 to-surface-3";
const POSTER_SIZES = ["w92/", "w154/", "w185/", "w342/", "w500/", "w600_and_h900"];

function cssUrl(url: string): string {
  return `url("${url.replace(/[\\"]/g, (c) => "\\" + c)}")`;
}

export function setHeroBackdrop(el: HTMLElement | null | undefined, url: string | null): void {
  if (!el) return;
  if (url) {
    el.style.backgroundImage = cssUrl(url);
    el.setAttribute("data-ready", "true");
  } else {
    el.removeAttribute("data-ready");
    el.style.backgroundImage = "";
  }
}

export function clearHeroBackdrop(el: HTMLElement | null | undefined): void {
  setHeroBackdrop(el, null);
}

function heroImg(role: string, className: string): HTMLImageElement {
  const img = document.createElement("img");
  img.setAttribute("data-hero-role", role);
  img.alt = "";
  img.loading = "eager";
  img.decoding = "async";
  img.setAttribute("fetchpriority", "high");
  img.referrerPolicy = "no-referrer";
  img.className = className;
  return img;
}

function showTextTile(el: HTMLElement, name: string): void {
  const tile = document.createElement("div");
  tile.className = TEXT_TILE_CLASS;
  tile.textContent = name || translate("common.noPoster");
  el.replaceChildren(tile);
}

function showPoster(el: HTMLElement, name: string, posterUrl: string | null | undefined): void {
  if (!posterUrl) {
    showTextTile(el, name);
    return;
  }
  let img = el.querySelector<HTMLImageElement>('img[data-hero-role="poster"]');
  let blur = el.querySelector<HTMLElement>("[data-hero-blur]");
  if (!img || !blur) {
    blur = document.createElement("div");
    blur.setAttribute("data-hero-blur", "true");
    img = heroImg("poster", "relative h-full w-full object-contain");
    el.replaceChildren(blur, img);
  }
  blur.style.backgroundImage = cssUrl(posterUrl);
  img.onload = null;
  img.onerror = () => showTextTile(el, name);
  img.src = posterUrl;
}

export function renderHero(
  el: HTMLElement | null | undefined,
  params: { name?: string | null; posterUrl?: string | null; backdropUrls?: ReadonlyArray<string | null | undefined> | null },
): void {
  if (!el) return;
  const name = typeof params?.name === "string" ? params.name : "";
  const backdrops = (params?.backdropUrls ?? []).filter(
    (u): u is string => typeof u === "string" && u !== "" && /^https?:\/\//i.test(u),
  );
  if (!backdrops.length) {
    showPoster(el, name, params?.posterUrl);
    return;
  }
  let img = el.querySelector<HTMLImageElement>('img[data-hero-role="backdrop"]');
  if (!img) img = heroImg("backdrop", "h-full w-full object-cover");
  if (el.childNodes.length !== 1 || el.firstChild !== img) el.replaceChildren(img);
  let index = 0;
  const current = img;
  current.onerror = () => {
    index += 1;
    if (index < backdrops.length) current.src = backdrops[index];
    else {
      current.onerror = null;
      showPoster(el, name, params?.posterUrl);
    }
  };
  current.src = backdrops[0];
}

export function usableBackdropUrl(value: unknown, posterUrl?: string | null): string | null {
  const first = Array.isArray(value) ? value[0] : value;
  if (typeof first !== "string") return null;
  const text = first.trim();
  if (!text || text === posterUrl) return null;
  const at = text.indexOf("/t/p/");
  if (at >= 0) {
    const size = text.slice(at + 5);
    if (POSTER_SIZES.some((p) => size.startsWith(p))) return null;
  }
  return text;
}

// The media type of a stream address lives with the stream addresses.
export { mimeTypeForUrl } from "../provider/stream-urls";
