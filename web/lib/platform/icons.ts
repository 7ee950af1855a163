// Line icons of the interface: outline glyphs of the Tabler set, taken from the
// npm package at build time and turned into ready-made inline SVG strings. Each
// string sizes itself to the font (1em), draws in the text colour and is hidden
// from assistive technology; the control around it carries the label.

import alertTriangle from "@tabler/icons/outline/alert-triangle.svg?raw";
import arrowDown from "@tabler/icons/outline/arrow-down.svg?raw";
import arrowLeft from "@tabler/icons/outline/arrow-left.svg?raw";
import arrowUp from "@tabler/icons/outline/arrow-up.svg?raw";
import aspectRatio from "@tabler/icons/outline/aspect-ratio.svg?raw";
import badgeCc from "@tabler/icons/outline/badge-cc.svg?raw";
import check from "@tabler/icons/outline/check.svg?raw";
import chevronDown from "@tabler/icons/outline/chevron-down.svg?raw";
import clockEdit from "@tabler/icons/outline/clock-edit.svg?raw";
import x from "@tabler/icons/outline/x.svg?raw";
import copy from "@tabler/icons/outline/copy.svg?raw";
import dice5 from "@tabler/icons/outline/dice-5.svg?raw";
import dots from "@tabler/icons/outline/dots.svg?raw";
import download from "@tabler/icons/outline/download.svg?raw";
import externalLink from "@tabler/icons/outline/external-link.svg?raw";
import rewindForward30 from "@tabler/icons/outline/rewind-forward-30.svg?raw";
import gripVertical from "@tabler/icons/outline/grip-vertical.svg?raw";
import infoCircle from "@tabler/icons/outline/info-circle.svg?raw";
import language from "@tabler/icons/outline/language.svg?raw";
import listDetails from "@tabler/icons/outline/list-details.svg?raw";
import playerTrackNext from "@tabler/icons/outline/player-track-next.svg?raw";
import palette from "@tabler/icons/outline/palette.svg?raw";
import playerPause from "@tabler/icons/outline/player-pause.svg?raw";
import pencil from "@tabler/icons/outline/pencil.svg?raw";
import playerPlay from "@tabler/icons/outline/player-play.svg?raw";
import playlistAdd from "@tabler/icons/outline/playlist-add.svg?raw";
import playerTrackPrev from "@tabler/icons/outline/player-track-prev.svg?raw";
import refresh from "@tabler/icons/outline/refresh.svg?raw";
import rewindBackward30 from "@tabler/icons/outline/rewind-backward-30.svg?raw";
import search from "@tabler/icons/outline/search.svg?raw";
import arrowsShuffle from "@tabler/icons/outline/arrows-shuffle.svg?raw";
import sparkles from "@tabler/icons/outline/sparkles.svg?raw";
import star from "@tabler/icons/outline/star.svg?raw";
import playerStop from "@tabler/icons/outline/player-stop.svg?raw";
import textSize from "@tabler/icons/outline/text-size.svg?raw";
import trash from "@tabler/icons/outline/trash.svg?raw";
import deviceTv from "@tabler/icons/outline/device-tv.svg?raw";
import user from "@tabler/icons/outline/user.svg?raw";
import volume2 from "@tabler/icons/outline/volume-2.svg?raw";
import volumeOff from "@tabler/icons/outline/volume-off.svg?raw";
import world from "@tabler/icons/outline/world.svg?raw";
import plus from "@tabler/icons/outline/plus.svg?raw";

/** A glyph's child elements: element name and attributes, in drawing order. */
export type IconNode = Array<[string, Record<string, string>]>;

const ATTR = /([a-zA-Z_:][-a-zA-Z0-9_:.]*)\s*=\s*"([^"]*)"/g;

/**
 * The child elements of a Tabler SVG file, without the transparent 24×24 box the
 * files open with (stroke "none", d "M0 0h24v24H0z").
 */
export function tablerNodes(svg: string): IconNode {
  const open = svg.indexOf(">", svg.indexOf("<svg"));
  const close = svg.lastIndexOf("</svg>");
  const body = svg.slice(open + 1, close < 0 ? undefined : close);
  const nodes: IconNode = [];
  for (const m of body.matchAll(/<([a-zA-Z][a-zA-Z0-9]*)\b([^>]*?)\/?>/g)) {
    const attrs: Record<string, string> = {};
    for (const a of m[2]!.matchAll(ATTR)) attrs[a[1]!] = a[2]!;
    if (attrs.stroke === "none" && attrs.d === "M0 0h24v24H0z") continue;
    nodes.push([m[1]!, attrs]);
  }
  return nodes;
}

const esc = (v: string) => v.replace(/&/g, "&amp;").replace(/"/g, "&quot;").replace(/</g, "&lt;");

/** Inline SVG markup of a glyph, sized to the font and hidden from assistive technology. */
export function inline(nodes: IconNode): string {
  const children = nodes
    .map(([tag, attrs]) => `<${tag}${Object.entries(attrs).map(([k, v]) => ` ${k}="${esc(v)}"`).join("")}/>`)
    .join("");
  return (
    '<svg xmlns="http://www.w3.org/2000/svg" width="1em" height="1em" viewBox="0 0 24 24" fill="none" ' +
    'stroke="currentColor" stroke-width="2" stroke-linecap="round" stroke-linejoin="round" aria-hidden="true">' +
    children +
    "</svg>"
  );
}

/** Glyph nodes by Tabler name, for the Icon component's per-glyph wrappers. */
export const ICON_NODES: Readonly<Record<string, IconNode>> = Object.freeze({
  "chevron-down": tablerNodes(chevronDown),
  "external-link": tablerNodes(externalLink),
  plus: tablerNodes(plus),
  refresh: tablerNodes(refresh),
});

export const ICON_ALERT = inline(tablerNodes(alertTriangle));
export const ICON_ARROW_DOWN = inline(tablerNodes(arrowDown));
export const ICON_ARROW_LEFT = inline(tablerNodes(arrowLeft));
export const ICON_ARROW_UP = inline(tablerNodes(arrowUp));
export const ICON_ASPECT_RATIO = inline(tablerNodes(aspectRatio));
export const ICON_CC = inline(tablerNodes(badgeCc));
export const ICON_CHECK = inline(tablerNodes(check));
export const ICON_CHEVRON_DOWN = inline(ICON_NODES["chevron-down"]!);
export const ICON_CLOCK_EDIT = inline(tablerNodes(clockEdit));
export const ICON_CLOSE = inline(tablerNodes(x));
export const ICON_COPY = inline(tablerNodes(copy));
export const ICON_DICE = inline(tablerNodes(dice5));
export const ICON_DOTS = inline(tablerNodes(dots));
export const ICON_DOWNLOAD = inline(tablerNodes(download));
export const ICON_EXTERNAL_LINK = inline(ICON_NODES["external-link"]!);
export const ICON_FORWARD_30 = inline(tablerNodes(rewindForward30));
export const ICON_GRIP = inline(tablerNodes(gripVertical));
export const ICON_INFO = inline(tablerNodes(infoCircle));
export const ICON_LANGUAGE = inline(tablerNodes(language));
export const ICON_LAYOUT_LIST = inline(tablerNodes(listDetails));
export const ICON_NEXT = inline(tablerNodes(playerTrackNext));
export const ICON_PALETTE = inline(tablerNodes(palette));
export const ICON_PAUSE = inline(tablerNodes(playerPause));
export const ICON_PENCIL = inline(tablerNodes(pencil));
export const ICON_PLAY = inline(tablerNodes(playerPlay));
export const ICON_PLAYLIST_ADD = inline(tablerNodes(playlistAdd));
export const ICON_PREV = inline(tablerNodes(playerTrackPrev));
export const ICON_REFRESH = inline(ICON_NODES.refresh!);
export const ICON_REWIND_30 = inline(tablerNodes(rewindBackward30));
export const ICON_SEARCH = inline(tablerNodes(search));
export const ICON_SHUFFLE = inline(tablerNodes(arrowsShuffle));
export const ICON_SPARKLES = inline(tablerNodes(sparkles));
export const ICON_STAR = inline(tablerNodes(star));
export const ICON_STOP = inline(tablerNodes(playerStop));
export const ICON_TEXT_SIZE = inline(tablerNodes(textSize));
export const ICON_TRASH = inline(tablerNodes(trash));
export const ICON_TV = inline(tablerNodes(deviceTv));
export const ICON_USER = inline(tablerNodes(user));
export const ICON_VOLUME = inline(tablerNodes(volume2));
export const ICON_VOLUME_OFF = inline(tablerNodes(volumeOff));
export const ICON_WORLD = inline(tablerNodes(world));
