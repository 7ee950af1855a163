// The first screen of the channel list kept for the next visit: the first
// rows of the last shown result, its counts and the filter inputs that made
// it, stored beside the cached list for that list's fetch time. A warm visit
// paints these rows while the whole list (50,000 channels take a few hundred
// milliseconds to come out of IndexedDB) is still read; the list's own filter
// then takes over and keeps the rows that are the same.
import { categoryKeys } from "../shell/category-picker";
import { FAVORITES_CAT, RECENTS_CAT, type FilterInput } from "./channels";
import type { ChannelRecord } from "./data-adapters";

/** The name the first screen is stored under beside the channel list. */
export const FIRST_SCREEN = "first-screen";
const VERSION = 1;
/** Rows kept: a tall window's worth at the smallest row height, with the list's margin. */
export const FIRST_ROWS = 64;

/** The filter's inputs without the list, plus what the shown rows also depend on. */
export interface SignatureInput extends Omit<FilterInput, "channels"> {
  /** The playlist's channel overrides (renames, hidden channels, numbers), as stored. */
  overrides: unknown;
  /** The name an empty category shows as (it depends on the language). */
  uncategorised: string;
}

export interface StoredLiveFirstScreen {
  version: typeof VERSION;
  signature: string;
  /** The list's category names in first-seen order (the signature's category passes read them). */
  categories: string[];
  rows: ChannelRecord[];
  /** Rows in the result, channels in the list after overrides, channels hidden by them. */
  shown: number;
  total: number;
  hidden: number;
}

/** Everything the result's rows and counts depend on besides the list, as one string. */
export function liveFilterSignature(input: SignatureInput, categories: readonly string[]): string {
  const ids = (xs: Iterable<string | number>) => [...xs].map(String);
  const list =
    input.activeCat === FAVORITES_CAT ? ids(input.favorites).sort() : input.activeCat === RECENTS_CAT ? ids(input.recents.map((r) => r.id)) : null;
  let passes = "";
  for (const name of categories) passes += input.passes(name) ? "1" : "0";
  return JSON.stringify([input.activeCat, input.query, input.sortMode, input.hasPlaylist, list, input.uncategorised, passes, input.overrides ?? null]);
}

/** The list's category names (as the picker keys them) in first-seen order. */
export function categoryNamesOf(channels: readonly ChannelRecord[], uncategorised: string): string[] {
  const seen = new Set<string>();
  for (const c of channels) for (const name of categoryKeys(c, uncategorised)) seen.add(name);
  return [...seen];
}

/** The stored form of a shown result; null for an empty one (its own message says why). */
export function liveFirstScreenOf(
  input: SignatureInput,
  channels: readonly ChannelRecord[],
  visible: readonly ChannelRecord[],
  hidden: number,
): StoredLiveFirstScreen | null {
  if (visible.length === 0) return null;
  const categories = categoryNamesOf(channels, input.uncategorised);
  return {
    version: VERSION,
    signature: liveFilterSignature(input, categories),
    categories,
    rows: visible.slice(0, FIRST_ROWS),
    shown: visible.length,
    total: channels.length,
    hidden,
  };
}

/** The rows and counts of a stored first screen when it was made by the same inputs; else null. */
export function restoreLiveFirstScreen(
  stored: StoredLiveFirstScreen | null | undefined,
  input: SignatureInput,
): { rows: ChannelRecord[]; shown: number; total: number; hidden: number } | null {
  if (!stored || stored.version !== VERSION || !Array.isArray(stored.rows) || !Array.isArray(stored.categories)) return null;
  if (stored.rows.length === 0 || typeof stored.shown !== "number" || stored.shown < stored.rows.length) return null;
  if (liveFilterSignature(input, stored.categories) !== stored.signature) return null;
  return { rows: stored.rows, shown: stored.shown, total: stored.total, hidden: stored.hidden };
}
