// The guide grid's rows: the channels of the chosen category (or pseudo
// category) that have a guide id, in the playlist's live view sort, at most
// the grid's row cap.
import { categoryKeys } from "../shell/category-picker";
import { sortChannels } from "../platform/channel-sort";
import type { ChannelRecord } from "../data/tmdb-backfill";
import { MAX_ROWS } from "./geometry";

export const FAVORITES = "__favorites__";
export const RECENTS = "__recents__";

export interface GuideRowsInput {
  channels: readonly ChannelRecord[];
  /** The picker's choice: a category name, a pseudo category or "" (all). */
  active: string;
  favorites: ReadonlySet<unknown>;
  /** Newest first. */
  recents: ReadonlyArray<{ id: unknown }>;
  /** The picker's hidden / allowed filter, for "all categories". */
  passes: ((name: string) => boolean) | null;
  /** The channel's effective guide id ("" for none). */
  guideIdOf: (c: ChannelRecord) => string;
  sortMode: string;
  uncategorised: string;
}

export function guideRows(input: GuideRowsInput): ChannelRecord[] {
  const { channels, active, uncategorised } = input;
  let list: ChannelRecord[];
  if (active === FAVORITES) {
    list = channels.filter((c) => input.favorites.has(c.id) || input.favorites.has(String(c.id)));
  } else if (active === RECENTS) {
    const byId = new Map(channels.map((c) => [String(c.id), c]));
    list = input.recents.map((r) => byId.get(String(r.id))).filter((c): c is ChannelRecord => !!c);
  } else if (active) {
    // Category names as the picker counts them (an empty one is its "Uncategorized" row).
    list = channels.filter((c) => categoryKeys(c, uncategorised).includes(active));
  } else if (input.passes) {
    const passes = input.passes;
    list = channels.filter((c) => categoryKeys(c, uncategorised).some((n) => passes(n)));
  } else {
    list = channels.slice();
  }
  list = list.filter((c) => input.guideIdOf(c) !== "");
  return sortChannels(list, input.sortMode as never).slice(0, MAX_ROWS);
}
