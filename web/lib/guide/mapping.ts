// Pure parts of the guide channel mapping dialog: the four filters with token
// search, and the picker's scoring of guide channels.

import { normalizeText } from "../platform/text";

export type MappingFilter = "all" | "unmapped" | "auto" | "overridden";
export type TvgIdSource = "override" | "tvg-id" | "name" | "none";
export const PICKER_MAX_ROWS = 200;

export const tokensOf = (text: string): string[] => normalizeText(text).split(" ").filter(Boolean);

export function passesFilter(filter: MappingFilter, source: TvgIdSource): boolean {
  if (filter === "unmapped") return source === "none";
  if (filter === "auto") return source === "tvg-id";
  if (filter === "overridden") return source === "override" || source === "name";
  return true;
}

/** A channel passes when its search text holds every token. */
export function matchesTokens(searchText: string, tokens: readonly string[]): boolean {
  return tokens.every((t) => searchText.includes(t));
}

export interface GuideChannelEntry {
  tvgId: string;
  name: string;
  count: number;
}

// Normalised name and id per guide channel entry: the entry list lives as long
// as its guide, and each keystroke in the picker scores every entry again.
const normalised = new WeakMap<GuideChannelEntry, { name: string; id: string }>();

function normalisedOf(e: GuideChannelEntry): { name: string; id: string } {
  let n = normalised.get(e);
  if (!n) {
    n = { name: normalizeText(e.name), id: normalizeText(e.tvgId) };
    normalised.set(e, n);
  }
  return n;
}

/** Guide channels by score, highest first (equal scores keep the given name order); null scores are left out. */
export function scoreGuideChannels(list: readonly GuideChannelEntry[], search: string): GuideChannelEntry[] {
  const tokens = tokensOf(search);
  const scored: Array<{ e: GuideChannelEntry; s: number; i: number }> = [];
  list.forEach((e, i) => {
    const base = Math.min(e.count, PICKER_MAX_ROWS) / PICKER_MAX_ROWS;
    if (!tokens.length) return void scored.push({ e, s: base, i });
    const { name, id } = normalisedOf(e);
    let s = 0;
    for (const t of tokens) {
      if (name === t || id === t) s += 3;
      else if (name.startsWith(t) || id.startsWith(t)) s += 2;
      else if (name.includes(t) || id.includes(t)) s += 1;
      else return;
    }
    scored.push({ e, s: s + base, i });
  });
  scored.sort((a, b) => b.s - a.s || a.i - b.i);
  return scored.map((x) => x.e);
}
