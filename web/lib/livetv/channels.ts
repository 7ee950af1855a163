// Channel lists of the live TV page without the page around them: provider
// answers to records, the category/search/sort pipeline and the status line.
import { categoryKeys } from "../shell/category-picker";
import { safeHttpUrl } from "../data/creds";
import { formatAgoMs } from "../platform/format";
import { getLocale, translate } from "../platform/i18n";
import { parseM3U } from "../provider/m3u-parser";
import { matchScore, normalizeText } from "../platform/text";
import { buildCategoryMap, normalizeLiveStreams, type CategoryMap } from "../data/tmdb-backfill";
import { sortChannels, type ChannelRecord } from "./data-adapters";

export type { ChannelRecord };

export const FAVORITES_CAT = "__favorites__";
export const RECENTS_CAT = "__recents__";

function text(key: string, fallback: string, vars?: Record<string, unknown>): string {
  const t = translate(key, vars);
  return t && t !== key ? t : fallback;
}

/** An absolute address of another scheme with an authority (rtsp://, rtmp://, udp://): tuning hands it to mpv or VLC. */
function otherSchemeUrl(url: string): string {
  if (!/^[a-z][a-z0-9+.-]*:\/\/[^/\s]/i.test(url)) return "";
  try {
    return new URL(url).protocol ? url : "";
  } catch {
    return "";
  }
}

/** Records of an M3U text; entries without an absolute address or a name are skipped. */
export function m3uToChannelRecords(m3uText: string): { channels: ChannelRecord[]; epgUrls: string[] } {
  const parsed = parseM3U(m3uText);
  const uncategorised = text("stream.uncategorized", "Uncategorized");
  const channels: ChannelRecord[] = [];
  for (const e of parsed.entries) {
    // Only absolute addresses: a relative entry would otherwise resolve against the page.
    const raw = (e.url ?? "").trim();
    const url = /^https?:\/\//i.test(raw) ? safeHttpUrl(raw) : otherSchemeUrl(raw);
    if (!url || !e.name) continue;
    const category = e.category || uncategorised;
    const rec: ChannelRecord = {
      id: channels.length + 1,
      name: e.name,
      category,
      categories: e.categories && e.categories.length > 0 ? e.categories : [category],
      logo: e.logo || null,
      norm: normalizeText(`${e.name} ${category} ${e.tvgId ?? ""}`),
      tvgShift: e.tvgShift ?? null,
      url,
      // The playlist's radio flag (radio="true" or tvg-type "radio"): the station starts in the radio display.
      isRadio: !!e.isRadio,
      userAgent: e.userAgent ?? null,
      referer: e.referer ?? null,
      manifestType: e.manifestType ?? null,
      drmScheme: e.drmScheme ?? null,
      licenseKey: e.licenseKey ?? null,
      catchup: e.catchup ?? null,
      catchupDays: e.catchupDays ?? null,
      catchupSource: e.catchupSource ?? null,
      catchupCorrection: e.catchupCorrection ?? null,
    };
    if (e.tvgId) rec.tvgId = e.tvgId;
    if (e.chno !== null && e.chno !== undefined) rec.chno = e.chno;
    channels.push(rec);
  }
  return { channels, epgUrls: parsed.epgUrls ?? [] };
}

/** The category names of a `get_live_categories` answer (a list, or an object with `categories`). */
export function liveCategoryNames(answer: unknown): CategoryMap {
  const list = Array.isArray(answer)
    ? answer
    : answer && typeof answer === "object" && Array.isArray((answer as { categories?: unknown }).categories)
      ? (answer as { categories: unknown[] }).categories
      : [];
  return buildCategoryMap(list);
}

/** Records of a `get_live_streams` answer (a list, or an object with `streams` or `results`). */
export function xtreamStreamsToChannels(answer: unknown, names: CategoryMap | null): ChannelRecord[] {
  let list: unknown = answer;
  if (!Array.isArray(list) && list && typeof list === "object") {
    const o = list as { streams?: unknown; results?: unknown };
    list = Array.isArray(o.streams) ? o.streams : Array.isArray(o.results) ? o.results : [];
  }
  return Array.isArray(list) ? normalizeLiveStreams(list, names) : [];
}

/** Per-channel stream details of M3U records: address, headers and DRM. */
export function streamMaps(channels: readonly ChannelRecord[]) {
  const urls = new Map<number, string>();
  const headers = new Map<number, { userAgent: string | null; referer: string | null }>();
  const drm = new Map<number, { manifestType: string | null; drmScheme: string | null; licenseKey: string | null }>();
  for (const c of channels) {
    if (c.url) urls.set(c.id, c.url);
    if (c.userAgent || c.referer) headers.set(c.id, { userAgent: c.userAgent || null, referer: c.referer || null });
    if (c.manifestType || c.licenseKey)
      drm.set(c.id, { manifestType: c.manifestType || null, drmScheme: c.drmScheme || null, licenseKey: c.licenseKey || null });
  }
  return { urls, headers, drm };
}

export interface FilterInput {
  channels: readonly ChannelRecord[];
  activeCat: string;
  query: string;
  sortMode: string;
  favorites: ReadonlySet<string | number>;
  recents: ReadonlyArray<{ id: string | number }>;
  passes: (category: string) => boolean;
  hasPlaylist: boolean;
}

/** Category, then search with its scores, then the sort: what the list shows. */
export function filterChannels(input: FilterInput): ChannelRecord[] {
  const tokens = normalizeText(input.query).split(" ").filter(Boolean);
  const trimmed = input.query.trim();
  const numeric = /^\d+$/.test(trimmed) ? trimmed : "";
  let base: ChannelRecord[];
  if (input.activeCat === FAVORITES_CAT && input.hasPlaylist) {
    const fav = input.favorites;
    base = input.channels.filter((c) => fav.has(c.id) || fav.has(String(c.id)));
  } else if (input.activeCat === RECENTS_CAT) {
    const byId = new Map<string, ChannelRecord>();
    for (const c of input.channels) byId.set(String(c.id), c);
    base = [];
    for (const r of input.recents) {
      const c = byId.get(String(r.id));
      if (c) base.push(c);
    }
  } else {
    const cat = input.activeCat;
    const uncategorised = translate("list.uncategorized");
    base = input.channels.filter((c) => {
      // The picker's category keys: an empty name is its "Uncategorized" row.
      const cats = categoryKeys(c, uncategorised);
      if (cat && !cats.includes(cat)) return false;
      return cats.some((name) => input.passes(name));
    });
  }
  let scores: Map<number, number> | null = null;
  if (tokens.length > 0) {
    scores = new Map();
    const kept: ChannelRecord[] = [];
    for (const c of base) {
      let s = matchScore(c.norm ?? "", tokens);
      if (numeric) {
        const id = String(c.id);
        const no = typeof c.chno === "number" ? String(c.chno) : "";
        if (id === numeric || no === numeric) s = Math.max(s, 1000);
        else if (id.startsWith(numeric) || (no && no.startsWith(numeric))) s = Math.max(s, 500);
      }
      if (s > 0) {
        scores.set(c.id, s);
        kept.push(c);
      }
    }
    base = kept;
  }
  return sortChannels(base, input.hasPlaylist ? input.sortMode : "default", scores);
}

/** "12 channels", "3 of 12 channels", then hidden and cache notes. */
export function statusLine(shown: number, total: number, hidden: number, cache: { fromCache: boolean; age: number } | null): string {
  const nf = (n: number) => {
    try {
      return n.toLocaleString(getLocale());
    } catch {
      return n.toLocaleString();
    }
  };
  let s =
    shown === total
      ? text("livetv.count", `${nf(shown)} channels`, { count: nf(shown) })
      : text("livetv.countOf", `${nf(shown)} of ${nf(total)} channels`, { shown: nf(shown), total: nf(total) });
  if (hidden > 0) s += " · " + text("stream.hiddenCount", `${hidden} hidden`, { n: nf(hidden) });
  if (cache?.fromCache) s += " · " + text("livetv.cachedAge", `cached, ${formatAgoMs(cache.age)}`, { age: formatAgoMs(cache.age) });
  return s;
}

/** The row a channel-step key moves to; -1 for an empty list. */
export function zapTargetIndex(current: number, length: number, step: number): number {
  if (length <= 0) return -1;
  if (current < 0) return step < 0 ? length - 1 : 0;
  return (((current + step) % length) + length) % length;
}
