// The card of the library list pages (favourites, watchlist, recently added),
// built as plain elements so the windowed grid can make and drop cards as
// they scroll in and out. Provider text goes in as text nodes only.

import { starFilledIcon } from "../shell/entry-card";
import { ICON_EXTERNAL_LINK } from "../platform/icons";
import { setCachedImage } from "../kit/img-cache";
import { KIND_ICONS, kindLabel } from "../platform/kinds";
import type { LibraryKind } from "./library-lists";

export interface LibraryTile {
  /** Playlist, kind and id (recently added: kind and id). */
  key: string;
  kind: LibraryKind;
  href: string;
  name: string;
  ariaLabel: string;
  logo: string | null;
  /** "logo": a channel's logo whole over a blurred copy of it; "poster": cropped to fill. */
  art: "poster" | "logo";
  /** Without a logo the kind's icon stands above the name. */
  fallbackIcon: boolean;
  /** The line under the name (playlist title, or the added label). */
  sub: string;
  cross?: boolean;
  unavailable?: boolean;
  /** A rating badge in the bottom corner, with its accessible name. */
  rating?: { text: string; label: string };
}

function image(cls: string, url: string, kind: "poster" | "logo"): HTMLImageElement {
  const img = document.createElement("img");
  img.className = cls;
  img.alt = "";
  img.loading = "lazy";
  img.referrerPolicy = "no-referrer";
  setCachedImage(img, url, kind);
  return img;
}

function span(cls: string, text?: string): HTMLSpanElement {
  const s = document.createElement("span");
  s.className = cls;
  if (text !== undefined) s.textContent = text;
  return s;
}

/** One card: a link to the tile's page with its picture, kind badge, name and sub line. */
export function buildLibraryTile(tile: LibraryTile, onClick?: (e: MouseEvent, tile: LibraryTile) => void): HTMLElement {
  const card = document.createElement("div");
  card.className = "lib-card";
  card.dataset.kind = tile.kind;
  card.dataset.key = tile.key;
  if (tile.unavailable) card.dataset.unavailable = "true";
  if (tile.cross) card.dataset.cross = "true";

  const link = document.createElement("a");
  link.className = "lib-card__link";
  link.href = tile.href;
  link.setAttribute("aria-label", tile.ariaLabel);
  if (tile.unavailable) link.setAttribute("aria-disabled", "true");
  if (onClick) link.addEventListener("click", (e) => onClick(e, tile));

  const art = document.createElement("div");
  art.className = "lib-card__art";
  if (tile.logo && tile.art === "logo") {
    art.append(image("lib-card__backdrop", tile.logo, "logo"), image("lib-card__logo", tile.logo, "logo"));
  } else if (tile.logo) {
    art.append(image("lib-card__poster", tile.logo, "poster"));
  } else {
    const fallback = document.createElement("div");
    fallback.className = "lib-card__fallback";
    if (tile.fallbackIcon) {
      const icon = span("lib-card__icon");
      icon.innerHTML = KIND_ICONS[tile.kind];
      fallback.append(icon);
    }
    fallback.append(span("", tile.name));
    art.append(fallback);
  }
  art.append(span("lib-badge", kindLabel(tile.kind)));
  if (tile.rating) {
    const badge = span("lib-badge lib-badge--rating");
    badge.setAttribute("aria-label", tile.rating.label);
    badge.innerHTML = starFilledIcon;
    badge.append(span("", tile.rating.text));
    art.append(badge);
  }

  const sub = span("lib-card__playlist");
  if (tile.cross) {
    const icon = span("lib-card__external");
    icon.innerHTML = ICON_EXTERNAL_LINK;
    sub.append(icon);
  }
  sub.append(span("", tile.sub));
  link.append(art, span("lib-card__name", tile.name), sub);
  card.append(link);
  return card;
}
