// What the cast remote's picker lists: the playlist's live channels (Favorites,
// All channels and the categories, with the programme on now as subtitle) or a
// series' episodes by season. Choosing one tunes the receiver of the cast.

import { translate } from "../platform/i18n";
import { ICON_LAYOUT_LIST, ICON_STAR } from "../platform/icons";
import { logger } from "../platform/log";
import type { ChannelRecord } from "../data/tmdb-backfill";
import { ALL_GROUP_KEY, FAVORITES_GROUP_KEY, groupLiveChannels, searchLiveChannels } from "./tv-cast-channel-list";
import { castSeriesEpisode, loadSeriesEpisodes, type FlatEpisode } from "./tv-cast-episode";
import { castLiveChannel, credsForPlaylist } from "./tv-cast-live";
import type { CastPickerGroup, CastPickerItem, CastPickerSource } from "./tv-cast-picker-panel";

const errorText = (e: unknown) => (e instanceof Error ? e.message : String(e));

async function loadChannels(playlistId: string): Promise<ChannelRecord[]> {
  const { readCachedLiveChannels } = await import("../data/live-catalog");
  const cached = readCachedLiveChannels(playlistId);
  if (cached.length) return cached;
  const creds = await credsForPlaylist(playlistId);
  if (!creds) return [];
  const { ensureLive } = await import("../data/catalog");
  return ensureLive(creds, playlistId);
}

/** The title of each channel's current programme, from the guide held in memory only. */
async function currentProgrammes(playlistId: string, channels: ChannelRecord[]): Promise<Map<string, string>> {
  const out = new Map<string, string>();
  let epg: typeof import("../data/epg-data");
  try {
    epg = await import("../data/epg-data");
  } catch (e) {
    logger.warn("[xt:tv-cast-picker] EPG lookup unavailable:", errorText(e));
    return out;
  }
  const state = epg.getProgrammesSync(playlistId);
  if (!state || !state.programmes.size) return out;
  for (const c of channels) {
    try {
      const title = epg.getNowNextForChannel(state.programmes, c, playlistId).current?.title;
      if (title) out.set(String(c.id), title);
    } catch {
      // no subtitle for this channel
    }
  }
  return out;
}

export function createChannelPickerSource(o: { playlistId: string; getPlayingChannelId: () => string | null }): CastPickerSource {
  let channels: ChannelRecord[] = [];
  let now = new Map<string, string>();
  const item = (c: ChannelRecord): CastPickerItem => {
    const it: CastPickerItem = {
      id: String(c.id),
      title: c.name,
      logoUrl: c.logo || null,
      logoLookup: { name: c.name, tvgId: c.tvgId || null },
    };
    const sub = now.get(String(c.id));
    if (sub) it.subtitle = sub;
    return it;
  };
  return {
    labels: {
      heading: translate("cast.remote.channels"),
      searchPlaceholder: translate("cast.remote.channelsSearch"),
      results: translate("cast.remote.pickerResults"),
      loading: translate("cast.remote.channelsLoading"),
      empty: translate("cast.remote.channelsEmpty"),
      noMatch: translate("cast.remote.pickerNoMatch"),
      failed: translate("cast.remote.channelsFailed"),
      tuneFailed: translate("cast.remote.channelsTuneFailed"),
      backToGroups: translate("cast.remote.backToGroups"),
    },
    async load() {
      channels = await loadChannels(o.playlistId);
      now = await currentProgrammes(o.playlistId, channels);
      const prefs = await import("../data/preferences");
      await prefs.ensureLoaded();
      const pid = o.playlistId;
      const groups = groupLiveChannels(channels, {
        favorites: prefs.getFavorites(pid, "live"),
        hiddenCategories: prefs.getHiddenCategories(pid, "live"),
        allowedCategories: prefs.getAllowedCategories(pid, "live"),
        categoryMode: prefs.getCategoryMode(pid, "live"),
        categorySort: prefs.getCategorySort(pid, "live"),
        channelSort: prefs.getViewSort(pid, "live"),
        uncategorizedLabel: translate("stream.uncategorized"),
        favoritesLabel: translate("cast.remote.channelsFavorites"),
        allLabel: translate("cast.remote.channelsAll"),
      });
      return groups.map(
        (g): CastPickerGroup => ({
          key: g.key,
          label: g.label,
          icon: g.key === FAVORITES_GROUP_KEY ? ICON_STAR : g.key === ALL_GROUP_KEY ? ICON_LAYOUT_LIST : null,
          items: g.channels.map(item),
        }),
      );
    },
    search: (query) => searchLiveChannels(channels, query).map(item),
    playingId: () => o.getPlayingChannelId(),
    activate: (it, ids) => castLiveChannel(o.playlistId, it.id, { groupChannelIds: ids }),
  };
}

const episodeLabel = (e: FlatEpisode) => translate("detail.seasonShort", { n: e.season }) + translate("detail.episodeShort", { n: e.episodeNum });

export function createEpisodePickerSource(o: {
  playlistId: string;
  seriesId: string;
  getPlayingEpisodeId: () => string | null;
}): CastPickerSource {
  let episodes: FlatEpisode[] = [];
  const item = (e: FlatEpisode): CastPickerItem => ({
    id: `${e.season}:${e.episodeNum}`,
    title: e.title || translate("series.episode.fallback", { n: e.episodeNum }),
    subtitle: episodeLabel(e),
  });
  return {
    labels: {
      heading: translate("detail.section.episodes"),
      searchPlaceholder: translate("cast.remote.episodesSearch"),
      results: translate("cast.remote.pickerResults"),
      loading: translate("common.loading"),
      empty: translate("cast.remote.episodesEmpty"),
      noMatch: translate("cast.remote.pickerNoMatch"),
      failed: translate("series.error.cantLoadEpisodes"),
      tuneFailed: translate("cast.remote.episodeTuneFailed"),
      backToGroups: translate("cast.remote.backToSeasons"),
    },
    async load() {
      episodes = await loadSeriesEpisodes(o.playlistId, o.seriesId);
      const bySeason = new Map<number, FlatEpisode[]>();
      for (const e of episodes) {
        let list = bySeason.get(e.season);
        if (!list) bySeason.set(e.season, (list = []));
        list.push(e);
      }
      return [...bySeason.keys()]
        .sort((a, b) => a - b)
        .map((season) => ({ key: `s${season}`, label: translate("series.season", { n: season }), items: bySeason.get(season)!.map(item) }));
    },
    search(query) {
      const q = query.toLowerCase();
      return episodes
        .filter((e) => (e.title ?? "").toLowerCase().includes(q) || episodeLabel(e).toLowerCase().includes(q))
        .map(item);
    },
    playingId: () => o.getPlayingEpisodeId(),
    async activate(it) {
      const [season, episodeNum] = it.id.split(":").map(Number);
      const entry = episodes.find((e) => e.season === season && e.episodeNum === episodeNum);
      if (!entry) return false;
      return castSeriesEpisode(o.playlistId, o.seriesId, entry.season, entry.episodeNum, { entry });
    },
  };
}
