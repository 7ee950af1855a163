// The playlist's live channels (the cache first, the provider when it is empty)
// and their groups by the playlist's category settings.
import { hydrate } from "../../data/cache";
import type { XtreamCreds } from "../../data/creds";
import { readCachedLiveChannels } from "../../data/live-catalog";
import { getAllowedCategories, getCategoryMode, getCategorySort, getFavorites, getHiddenCategories, getViewSort } from "../../data/preferences";
import { groupLiveChannels } from "../../cast/tv-cast-channel-list";
import { translate } from "../../platform/i18n";
import type { Channel, LiveGroup } from "./state";

export async function loadLiveChannels(pid: string, creds: XtreamCreds | null): Promise<Channel[]> {
  let channels = readCachedLiveChannels(pid) as Channel[];
  if (!channels.length) {
    await Promise.all([hydrate(pid, "live").catch(() => {}), hydrate(pid, "m3u").catch(() => {})]);
    channels = readCachedLiveChannels(pid) as Channel[];
  }
  if (!channels.length && creds?.host) {
    try {
      const { ensureLive } = await import("../../data/catalog");
      const got = await ensureLive(creds, pid);
      channels = Array.isArray(got) ? (readCachedLiveChannels(pid) as Channel[]).length ? (readCachedLiveChannels(pid) as Channel[]) : (got as Channel[]) : [];
    } catch {
      channels = [];
    }
  }
  return channels;
}

export const makeGroups = (pid: string, channels: Channel[]): LiveGroup[] =>
  groupLiveChannels(channels as never, {
    favorites: getFavorites(pid, "live"),
    hiddenCategories: getHiddenCategories(pid, "live"),
    allowedCategories: getAllowedCategories(pid, "live"),
    categoryMode: getCategoryMode(pid, "live"),
    categorySort: getCategorySort(pid, "live"),
    channelSort: getViewSort(pid, "live"),
    uncategorizedLabel: translate("stream.uncategorized"),
    favoritesLabel: translate("cast.remote.channelsFavorites"),
    allLabel: translate("cast.remote.channelsAll"),
  }) as unknown as LiveGroup[];
