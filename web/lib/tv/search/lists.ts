// The cached catalogue lists the view searches, and the language variant
// indexes built for them while the page is idle.
import { getCached } from "../../data/cache";
import { readCachedLiveChannels } from "../../data/live-catalog";
import { getLanguageVariantIndex, type VariantEntry } from "../../platform/language-groups";
import { withNorm } from "./rules";
import { idle, languageGroupingOn, type Entry, type SearchState } from "./state";

export function readLists(s: SearchState): void {
  const { lists, playlistId } = s;
  lists.live = withNorm(readCachedLiveChannels(playlistId) as unknown as Entry[]);
  const arr = (kind: string): Entry[] => {
    const d = getCached<unknown>(playlistId, kind)?.data;
    return Array.isArray(d) ? withNorm(d as Entry[]) : [];
  };
  lists.vod = arr("vod");
  lists.series = arr("series");
}

export function prepareLanguageIndexes(s: SearchState): void {
  const { lists } = s;
  s.stopIdle?.();
  if (!languageGroupingOn()) return;
  const order: Entry[][] = [lists.vod, lists.series].filter((l) => l.length > 0);
  const step = () => {
    s.stopIdle = null;
    const next = order.shift();
    if (s.destroyed || !next) return;
    getLanguageVariantIndex(next as VariantEntry[]);
    if (order.length) s.stopIdle = idle(step);
  };
  s.stopIdle = idle(step);
}
