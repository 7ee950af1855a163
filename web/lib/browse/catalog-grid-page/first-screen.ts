// The first screen of a catalogue page kept for the next visit: the first
// cards of the last result and the filter inputs that made it, stored beside
// the cached catalogue for that catalogue's fetch time. A warm visit paints
// them while the catalogue itself is still read (100,000 films take seconds
// to come out of IndexedDB); the catalogue's own filter then takes over and
// keeps the cards on screen when its first cards are the same.
import { GENRE_CATEGORY_PREFIX } from "../../data/genre-index";
import { buildLanguageVariantIndex } from "../../platform/language-groups";
import { BATCH_SIZE } from "../grid-view";
import { FAVORITES, RECENTS, type Item } from "./config";
import type { FilterInput, TitleGroup } from "./prepared-catalog";

/** The name the first screen is stored under beside the catalogue. */
export const FIRST_SCREEN = "first-screen";
const VERSION = 2;

export interface StoredFirstScreen {
  version: typeof VERSION;
  /** What filterSignature gave for the inputs of the result. */
  signature: string;
  /** The catalogue's category values in first-seen order (the signature's category column reads them). */
  categories: unknown[];
  shown: number;
  total: number;
  /** The first cards (the grid's first batch); `display` is the shown entry's place among `entries`. */
  groups: Array<{ key: string; entries: Item[]; tags: string[]; globalEntryIds: number[]; display: number; maxAdded: number }>;
}

/**
 * Everything a result's cards and counts depend on besides the catalogue, as
 * one string; null for inputs whose result reads more than this holds (a
 * genre, a person, the watched filter).
 */
export function filterSignature(input: FilterInput, categories: readonly unknown[]): string | null {
  if (input.personSet || input.genreSet || input.hideWatched || input.category.startsWith(GENRE_CATEGORY_PREFIX)) return null;
  const list =
    input.category === FAVORITES ? (input.favorites ? [...input.favorites].map(String).sort() : null) : input.category === RECENTS ? (input.recents?.map((r) => String(r.id)) ?? null) : null;
  let passes = "";
  for (const c of categories) {
    const name = (c as string) || input.uncategorized;
    passes += (!input.category || name === input.category) && input.categoryPasses(name) ? "1" : "0";
  }
  return JSON.stringify([input.category, input.uncategorized, passes, list, input.search, input.grouping, input.languageFilter, input.preference, input.sort]);
}

/** The stored form of a result's first screen, or null when its inputs have no signature. */
export function firstScreenOf(input: FilterInput, groups: readonly TitleGroup[], total: number): StoredFirstScreen | null {
  const categories = input.prepared.categories;
  const signature = filterSignature(input, categories);
  if (signature === null) return null;
  return {
    version: VERSION,
    signature,
    categories: [...categories],
    shown: groups.length,
    total,
    groups: groups.slice(0, BATCH_SIZE).map((g) => ({
      key: g.key,
      entries: g.entries,
      tags: g.tags,
      globalEntryIds: g.globalEntryIds,
      display: Math.max(0, g.entries.indexOf(g.displayEntry)),
      maxAdded: g.maxAdded,
    })),
  };
}

/** The first cards of a stored first screen when it was made by the same inputs; else null. */
export function restoreFirstScreen(stored: StoredFirstScreen | null | undefined, input: FilterInput): { groups: TitleGroup[]; shown: number; total: number } | null {
  if (!stored || stored.version !== VERSION || !Array.isArray(stored.groups) || !Array.isArray(stored.categories)) return null;
  if (filterSignature(input, stored.categories) !== stored.signature) return null;
  const groups = stored.groups.map((g) => ({
    key: g.key,
    entries: g.entries,
    tags: g.tags,
    globalEntryIds: g.globalEntryIds,
    displayEntry: g.entries[g.display] ?? g.entries[0]!,
    maxAdded: g.maxAdded,
  }));
  return { groups, shown: stored.shown, total: stored.total };
}

/** An index over the first screen's entries: the cards read their tags from it until the catalogue's own is built. */
export function firstScreenIndex(groups: readonly TitleGroup[]) {
  return buildLanguageVariantIndex(groups.flatMap((g) => g.entries));
}

/** Whether a result begins with the cards of a first screen (the same card at every place). */
export function startsWithFirstScreen(groups: readonly TitleGroup[], first: readonly TitleGroup[]): boolean {
  if (groups.length < first.length) return false;
  for (let i = 0; i < first.length; i++) {
    const a = groups[i]!;
    const b = first[i]!;
    if (a.key !== b.key || a.displayEntry.id !== b.displayEntry.id || a.entries.length !== b.entries.length || a.tags.join() !== b.tags.join() || a.globalEntryIds.length !== b.globalEntryIds.length) return false;
    if (a.displayEntry !== b.displayEntry && JSON.stringify(a.displayEntry) !== JSON.stringify(b.displayEntry)) return false;
  }
  return true;
}
