// The category picker's options and interface, the genre labels it learns, and
// its pure helpers: row counts, category keys and the search order of rows.
import { getLocale, translate } from "../../platform/i18n";
import { matchScore, normalizeText } from "../../platform/text";

export const GENRE_CATEGORY_PREFIX = "__genre__:";

export interface CategoryPickerItem {
  category?: string | null;
  categories?: readonly string[] | null;
}

export interface GenreIndex {
  sets: Map<string, Set<unknown>>;
  classifiedCount: number;
  totalCount: number;
}

export interface CategoryPickerOptions {
  kind: "live" | "vod" | "series" | "epg";
  idPrefix: string;
  activeCatStorageKey: string;
  activeCatChangedEvent: string;
  getActivePlaylistId(): string;
  getItems(): readonly CategoryPickerItem[];
  pseudoRowKind?: string;
  onActiveCatChange?(value: string): void;
  onSyncToggle?(on: boolean): void;
  /** Genres of films and series; the catalogue module supplies them once it exists. */
  genres?: {
    list: ReadonlyArray<{ id: string; labelKey: string }>;
    load(playlistId: string, kind: string): Promise<GenreIndex>;
    enrichmentActive(): boolean;
  };
}

export interface CategoryPicker {
  rerender(): void;
  refreshPseudoRows(): void;
  setActiveCat(value: string, opts?: { silent?: boolean }): void;
  getActiveCat(): string;
  readonly resolvedKind: string;
  readonly hiddenCategories: Set<string>;
  readonly allowedCategories: Set<string>;
  readonly categoryMode: "hide" | "select";
  categoryPassesFilter(name: string): boolean;
  destroy(): void;
}

export let genreLabels: ReadonlyArray<{ id: string; labelKey: string }> = [];

/** The translated genre label of a "__genre__:" value with a known genre id; else null. */
export function genreLabelForCategory(value: string): string | null {
  if (!value.startsWith(GENRE_CATEGORY_PREFIX)) return null;
  const g = genreLabels.find((x) => x.id === value.slice(GENRE_CATEGORY_PREFIX.length));
  return g ? translate(g.labelKey) : null;
}

/** A row's count in the page's language (its digits and grouping). */
export function formatCount(n: number): string {
  try {
    return n.toLocaleString(getLocale());
  } catch {
    return n.toLocaleString();
  }
}

/** An item's category keys: its names trimmed, an empty one as `uncategorised`. */
export function categoryKeys(it: CategoryPickerItem, uncategorised: string): string[] {
  const names = it.categories && it.categories.length > 0 ? it.categories : [it.category ?? ""];
  return names.map((raw) => String(raw ?? "").trim() || uncategorised);
}

/** Counts per category name in first-seen order; empty names count as "Uncategorized". */
export function countCategories(items: readonly CategoryPickerItem[], uncategorised: string): Map<string, number> {
  const counts = new Map<string, number>();
  for (const it of items) for (const name of categoryKeys(it, uncategorised)) counts.set(name, (counts.get(name) ?? 0) + 1);
  return counts;
}

/** Regular rows in order: the query's matches first by score, ties by their sorted place. */
export function orderBySearch(names: readonly string[], tokens: readonly string[]): string[] {
  if (tokens.length === 0) return names.slice();
  const scored = names.map((n, i) => ({ n, i, s: matchScore(normalizeText(n), tokens) }));
  scored.sort((a, b) => {
    const am = a.s > 0 ? 1 : 0;
    const bm = b.s > 0 ? 1 : 0;
    if (am !== bm) return bm - am;
    if (a.s !== b.s) return b.s - a.s;
    return a.i - b.i;
  });
  return scored.map((x) => x.n);
}

export function readStored(key: string): string {
  try {
    return localStorage.getItem(key) ?? "";
  } catch {
    return "";
  }
}

/** Genre labels of the films and series pickers, for every picker and the catalogue hero line. */
export function setGenreLabels(list: ReadonlyArray<{ id: string; labelKey: string }>): void {
  genreLabels = list;
}
