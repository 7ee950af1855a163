// Grouping and search rules for a playlist's live channels: Favorites, All
// channels and the visible categories, and a ranked channel search that also
// matches channel numbers and ids.

import { sortCategories, sortChannels } from "../platform/channel-sort";
import { matchScore, normalizeText } from "../platform/text";
import type { ChannelRecord } from "../data/tmdb-backfill";

export interface LiveChannelGroup {
  key: string;
  label: string;
  channels: ChannelRecord[];
}

export interface GroupLiveChannelsOptions {
  favorites?: ReadonlySet<unknown> | null;
  hiddenCategories?: ReadonlySet<string> | null;
  allowedCategories?: ReadonlySet<string> | null;
  categoryMode?: "hide" | "select" | string;
  categorySort?: string | null;
  channelSort?: string | null;
  uncategorizedLabel: string;
  favoritesLabel: string;
  allLabel: string;
}

export const FAVORITES_GROUP_KEY = "__favorites__";
export const ALL_GROUP_KEY = "__all__";

function categoriesOf(channel: ChannelRecord, uncategorized: string): string[] {
  const raw = Array.isArray(channel.categories) && channel.categories.length > 0 ? channel.categories : [channel.category ?? ""];
  const out: string[] = [];
  for (const value of raw) {
    const name = String(value ?? "").trim() || uncategorized;
    if (!out.includes(name)) out.push(name);
  }
  return out;
}

export function groupLiveChannels(channels: readonly ChannelRecord[], options: GroupLiveChannelsOptions): LiveChannelGroup[] {
  const allowed = options.allowedCategories;
  const hidden = options.hiddenCategories;
  const visible = (name: string) =>
    options.categoryMode === "select" ? !allowed || allowed.size === 0 || allowed.has(name) : !hidden || !hidden.has(name);
  const favorites = options.favorites;
  const isFavorite = (c: ChannelRecord) => !!favorites && (favorites.has(c.id) || favorites.has(String(c.id)) || favorites.has(Number(c.id)));
  const all: ChannelRecord[] = [];
  const favs: ChannelRecord[] = [];
  const byCategory = new Map<string, ChannelRecord[]>();
  for (const channel of Array.isArray(channels) ? channels : []) {
    if (!channel) continue;
    const shown = categoriesOf(channel, options.uncategorizedLabel).filter(visible);
    if (!shown.length) continue;
    all.push(channel);
    if (isFavorite(channel)) favs.push(channel);
    for (const name of shown) {
      let list = byCategory.get(name);
      if (!list) byCategory.set(name, (list = []));
      list.push(channel);
    }
  }
  const sortMode = options.channelSort || "default";
  const sorted = (list: ChannelRecord[]) => sortChannels(list, sortMode);
  const groups: LiveChannelGroup[] = [];
  if (favs.length) groups.push({ key: FAVORITES_GROUP_KEY, label: options.favoritesLabel, channels: sorted(favs) });
  if (all.length) groups.push({ key: ALL_GROUP_KEY, label: options.allLabel, channels: sorted(all) });
  for (const name of sortCategories([...byCategory.keys()], options.categorySort || "default")) {
    groups.push({ key: name, label: name, channels: sorted(byCategory.get(name)!) });
  }
  return groups;
}

/** Channels matching every word of the query, best first (ties keep the given order); an all-digit query also matches numbers and ids. */
export function searchLiveChannels(channels: readonly ChannelRecord[], query: string): ChannelRecord[] {
  const tokens = normalizeText(query).split(" ").filter(Boolean);
  if (!tokens.length) return [];
  const trimmed = String(query ?? "").trim();
  const numeric = /^\d+$/.test(trimmed);
  const scored: Array<{ channel: ChannelRecord; score: number; index: number }> = [];
  const list = Array.isArray(channels) ? channels : [];
  for (let index = 0; index < list.length; index++) {
    const channel = list[index];
    if (!channel) continue;
    let score = matchScore(channel.norm || normalizeText(channel.name), tokens);
    if (numeric) {
      const id = String(channel.id ?? "");
      const chno = channel.chno === undefined || channel.chno === null ? "" : String(channel.chno);
      if (id === trimmed || chno === trimmed) score = Math.max(score, 1000);
      else if (id.startsWith(trimmed) || (chno && chno.startsWith(trimmed))) score = Math.max(score, 500);
    }
    if (score > 0) scored.push({ channel, score, index });
  }
  scored.sort((a, b) => b.score - a.score || a.index - b.index);
  return scored.map((s) => s.channel);
}
