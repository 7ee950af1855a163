// The search rules: the query's minimum length and debounce, the results per
// kind, each entry's search text and a live result as a sibling for the player.
import { normalizeText } from "../../platform/text";
import type { TvChannel } from "../tv-playback";
import type { Entry } from "./state";

export const MIN_QUERY = 2;
export const SEARCH_DEBOUNCE_MS = 120;
export const RESULTS_PER_KIND = 30;
/** Lists from this size on are searched in the worker and never without the debounce. */
export const SMALL_LIST_LIMIT = 400;

/** Gives every entry without one its search text: the normalised name, a space and its category. */
export function withNorm<T extends Entry>(list: readonly T[]): T[] {
  for (const e of list) if (typeof e.norm !== "string") e.norm = normalizeText(`${e.name ?? ""} ${e.category ?? ""}`);
  return list as T[];
}

/** The debounce rule: under 2 characters at once; the first longer text at once on small lists; otherwise after the debounce. */
export function searchDelay(text: string, firstHandled: boolean, sizes: readonly number[]): number {
  if (text.trim().length < MIN_QUERY) return 0;
  if (!firstHandled && sizes.every((n) => n < SMALL_LIST_LIMIT)) return 0;
  return SEARCH_DEBOUNCE_MS;
}

/** A live result as the player's sibling list takes it. */
export function siblingOf(c: Entry): TvChannel {
  const v = (k: string) => (c[k] === undefined ? null : (c[k] as never));
  return { id: c.id, name: typeof c.name === "string" ? c.name : "", logo: v("logo"), url: v("url"), userAgent: v("userAgent"), referer: v("referer"), tvgId: v("tvgId"), tvgShift: v("tvgShift") };
}
