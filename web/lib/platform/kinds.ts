// The content kinds: their labels from the dictionary and their line icons.

import { translate } from "./i18n";

export type ContentKind = "live" | "vod" | "series";
export type LabelledKind = ContentKind | "epg";

export const KINDS: readonly ContentKind[] = Object.freeze(["live", "vod", "series"] as const);

const svg = (body: string) =>
  `<svg xmlns="http://www.w3.org/2000/svg" width="1em" height="1em" viewBox="0 0 24 24" fill="none" ` +
  `stroke="currentColor" stroke-width="1.5" stroke-linecap="round" stroke-linejoin="round" aria-hidden="true">${body}</svg>`;

export const KIND_ICONS: Readonly<Record<LabelledKind, string>> = Object.freeze({
  // A screen on a foot.
  live: svg('<rect x="3" y="5" width="18" height="14" rx="2"/><path d="M12 17v4"/><path d="M8 21h8"/>'),
  // A film strip with sprockets.
  vod: svg(
    '<rect x="3" y="3" width="18" height="18" rx="2"/><path d="M7 3v18"/><path d="M17 3v18"/><path d="M3 12h18"/>' +
      '<path d="M3 7h4"/><path d="M3 17h4"/><path d="M17 7h4"/><path d="M17 17h4"/>',
  ),
  // Three rising bars.
  series: svg(
    '<rect x="2" y="6" width="6" height="12" rx="2"/><rect x="9" y="4" width="6" height="16" rx="2"/>' +
      '<rect x="16" y="2" width="6" height="20" rx="2"/>',
  ),
  // A calendar with a plus.
  epg: svg(
    '<rect x="3" y="5" width="18" height="16" rx="2"/><path d="M8 3v4"/><path d="M16 3v4"/><path d="M3 11h18"/>' +
      '<path d="M10.5 15.5h3"/><path d="M12 14v3"/>',
  ),
});

const FALLBACK_KEYS: Partial<Record<string, string>> = { vod: "list.movieFallback", series: "list.seriesFallback" };

export function kindLabel(kind: string): string {
  return translate(`kind.${kind}`);
}

export function kindPluralLabel(kind: string): string {
  return translate(`kind.${kind}.plural`);
}

/** True when a title is the placeholder the catalogue gives a nameless entry, e.g. "Movie 12". */
export function isFallbackTitle(kind: string, id: unknown, title: string | null | undefined): boolean {
  if (!title) return false;
  if (title === `${kindLabel(kind)} ${id}`) return true;
  const key = FALLBACK_KEYS[kind];
  return !!key && title === translate(key, { id: id as string });
}
