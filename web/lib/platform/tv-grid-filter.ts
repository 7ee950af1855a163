// Filter and sort of a catalogue (films, series or channels) as a list of
// indexes into it, and two small grid helpers. Pure, so the catalogue worker
// runs the same code as the page.

import { matchScore, normalizeText } from "./text";

export interface GridEntry {
  id?: unknown;
  norm?: string;
  category?: string;
  name?: string;
  added?: number | string | null;
  rating?: number | string | null;
}

export interface GridFilterState {
  category?: string;
  query?: string;
  hideWatched?: boolean;
  sort?: string;
}

export interface GridFilterHelpers<T> {
  categoryMatcher: (entry: T, category: string) => boolean;
  isWatched: (entry: T) => boolean;
  normalize: (text: string) => string;
}

export interface CategoryOptions {
  isGenreCategory?: boolean;
  genreMatchIds?: readonly unknown[] | null;
  uncategorizedLabel?: string;
}

export const GENRE_CATEGORY_PREFIX = "__genre__:";

const byName = new Intl.Collator("en", { sensitivity: "base" });

/** The leading decimal number of a rating; 0 for anything that is not a number above 0. */
export function parseRating(value: unknown): number {
  if (value === null || value === undefined || value === "") return 0;
  const n = parseFloat(String(value).trim());
  return Number.isFinite(n) && n > 0 ? n : 0;
}

export function queryTokens(query: string, normalize: (text: string) => string = normalizeText): string[] {
  return normalize(query || "")
    .split(" ")
    .filter((t) => t.length > 0);
}

function addedOf(entry: GridEntry): number {
  const n = Number(entry.added);
  return Number.isFinite(n) ? n : 0;
}

export function filterIndexes<T extends GridEntry>(entries: readonly T[], state: GridFilterState, helpers: GridFilterHelpers<T>): Uint32Array {
  const n = entries.length;
  const tokens = queryTokens(state.query ?? "", helpers.normalize);
  const category = state.category || "";
  const sort = state.sort;
  const sorted = sort === "added" || sort === "rating" || sort === "az";
  if (!category && !state.hideWatched && tokens.length === 0 && !sorted) {
    const all = new Uint32Array(n);
    for (let i = 0; i < n; i++) all[i] = i;
    return all;
  }
  let kept: number[] = [];
  for (let i = 0; i < n; i++) {
    const e = entries[i]!;
    if (category && !helpers.categoryMatcher(e, category)) continue;
    if (state.hideWatched && helpers.isWatched(e)) continue;
    kept.push(i);
  }
  let scores: Float64Array | null = null;
  if (tokens.length > 0) {
    scores = new Float64Array(n);
    const scored: number[] = [];
    for (const i of kept) {
      const s = matchScore(entries[i]!.norm ?? "", tokens);
      if (s > 0) {
        scores[i] = s;
        scored.push(i);
      }
    }
    kept = scored;
  }
  // Array.prototype.sort is stable: equal keys keep catalogue order.
  if (sort === "added") {
    kept.sort((a, b) => addedOf(entries[b]!) - addedOf(entries[a]!));
  } else if (sort === "rating") {
    kept.sort(
      (a, b) =>
        parseRating(entries[b]!.rating) - parseRating(entries[a]!.rating) ||
        byName.compare(entries[a]!.name ?? "", entries[b]!.name ?? ""),
    );
  } else if (sort === "az") {
    kept.sort((a, b) => byName.compare(entries[a]!.name ?? "", entries[b]!.name ?? ""));
  } else if (scores) {
    const s = scores;
    kept.sort((a, b) => s[b]! - s[a]!);
  }
  return Uint32Array.from(kept);
}

export function filterEntries<T extends GridEntry>(entries: readonly T[], state: GridFilterState, helpers: GridFilterHelpers<T>): T[] {
  return Array.from(filterIndexes(entries, state, helpers), (i) => entries[i]!);
}

/** A category test: genre pseudo-categories by entry id, others by the trimmed category name. */
export function makeCategoryMatcher(options: CategoryOptions = {}): (entry: GridEntry, category: string) => boolean {
  const genreIds = options.genreMatchIds ? new Set(Array.from(options.genreMatchIds, (v) => Number(v))) : null;
  const uncategorized = options.uncategorizedLabel ?? "";
  return (entry, category) => {
    if (category.startsWith(GENRE_CATEGORY_PREFIX)) return !!genreIds && genreIds.has(Number(entry.id));
    const own = typeof entry.category === "string" ? entry.category.trim() : "";
    return (own || uncategorized) === category;
  };
}

export function makeWatchedTest(watchedIds: readonly unknown[] | null | undefined): (entry: GridEntry) => boolean {
  const set = new Set(watchedIds ?? []);
  return (entry) => set.size > 0 && set.has(entry.id);
}

/** Indexes of at most `cap` best matches of a search, best first; an empty query matches nothing. */
export function searchIndexes(entries: readonly GridEntry[], query: string, cap: number): Uint32Array {
  const tokens = queryTokens(query);
  if (tokens.length === 0 || !(cap > 0)) return new Uint32Array(0);
  const hits: number[] = [];
  const scores = new Float64Array(entries.length);
  for (let i = 0; i < entries.length; i++) {
    const s = matchScore(entries[i]!.norm ?? "", tokens);
    if (s > 0) {
      scores[i] = s;
      hits.push(i);
    }
  }
  hits.sort((a, b) => scores[b]! - scores[a]!);
  return Uint32Array.from(hits.length > cap ? hits.slice(0, Math.floor(cap)) : hits);
}

export function visibleWindow(count: number, focusIndex: number, visible: number, overscan: number): { start: number; end: number } {
  if (!(count > 0)) return { start: 0, end: 0 };
  const f = Math.min(Math.max(0, focusIndex), count - 1);
  const v = Math.max(1, visible);
  return { start: Math.max(0, f - (v - 1) - overscan), end: Math.min(count, f + v + overscan) };
}

export function rowOf(index: number, columns: number): number {
  return columns > 0 ? Math.floor(index / columns) : 0;
}
