// Channel lists of the live TV page without the page around them: provider
// answers to records, the category/search/sort pipeline and the status line.
import { categoryKeys } from "../shell/category-picker";
import { safeHttpUrl } from "../data/creds";
import { formatAgoMs } from "../platform/format";
import { getLocale, translate } from "../platform/i18n";
import { parseM3U } from "../provider/m3u-parser";
import { joinSearchTexts, matchScore, normalizeText, scanJoinedTexts, type JoinedTexts } from "../platform/text";
import { buildCategoryMap, normalizeLiveStreams, type CategoryMap } from "../data/tmdb-backfill";
import { sortChannels, type ChannelRecord } from "./data-adapters";
import { byScores } from "../platform/channel-sort";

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

/**
 * The matches of the latest searches over one list, most recent last. A query
 * that only narrows an earlier one (every earlier token inside one of the new
 * tokens) is looked for among that one's matches instead of the whole list, and
 * a query searched before is not searched again: typing a word letter by letter
 * scans the whole list once, and erasing it again scans nothing. An empty query
 * forgets them.
 */
interface SearchMemo {
  key: string;
  tokens: readonly string[];
  numeric: string;
  kept: ChannelRecord[];
  scores: number[];
}
const SEARCHES_KEPT = 6;
let searchBase: readonly ChannelRecord[] | null = null;
let searches: SearchMemo[] = [];
/** The search texts of `searchBase` joined, built by its first whole-list search. */
let joinedBase: JoinedTexts | null = null;
// Below this a whole-list search reads each channel's text on its own.
const JOIN_MIN = 2000;

/**
 * The last category pass over the whole list: reused while the list (the very
 * array: a changed list is a new one), the category and the picker's answer
 * for every name it asked about are the same, so a keystroke does not walk
 * every channel's categories again.
 */
interface CategoryMemo {
  channels: readonly ChannelRecord[];
  cat: string;
  uncategorised: string;
  passed: Map<string, boolean>;
  base: ChannelRecord[];
}
let lastCategoryPass: CategoryMemo | null = null;

function categoryPassStillHolds(memo: CategoryMemo, input: FilterInput, uncategorised: string): boolean {
  if (memo.channels !== input.channels || memo.cat !== input.activeCat || memo.uncategorised !== uncategorised) return false;
  for (const [name, ok] of memo.passed) if (input.passes(name) !== ok) return false;
  return true;
}

function sameList(a: readonly ChannelRecord[], b: readonly ChannelRecord[]): boolean {
  if (a === b) return true;
  if (a.length !== b.length) return false;
  for (let i = 0; i < a.length; i++) if (a[i] !== b[i]) return false;
  return true;
}

/**
 * True when every channel the new query matches was matched by the earlier
 * one: each earlier token lies inside a new token, and a number query (which
 * also matches ids and channel numbers by prefix) only follows a number query
 * it extends.
 */
function narrows(memo: SearchMemo, tokens: readonly string[], numeric: string): boolean {
  if (numeric && !(memo.numeric && numeric.startsWith(memo.numeric))) return false;
  return memo.tokens.every((old) => tokens.some((t) => t.includes(old)));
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
    const memo = lastCategoryPass;
    if (memo && categoryPassStillHolds(memo, input, uncategorised)) {
      // A copy: the list handed out is the caller's, the kept one stays as it was.
      base = memo.base.slice();
    } else {
      // A list holds few categories: the picker's answer is asked once per name.
      const passed = new Map<string, boolean>();
      const passes = (name: string): boolean => {
        let ok = passed.get(name);
        if (ok === undefined) {
          ok = input.passes(name);
          passed.set(name, ok);
        }
        return ok;
      };
      base = input.channels.filter((c) => {
        // The picker's category keys: an empty name is its "Uncategorized" row.
        const cats = categoryKeys(c, uncategorised);
        if (cat && !cats.includes(cat)) return false;
        return cats.some(passes);
      });
      lastCategoryPass = { channels: input.channels, cat, uncategorised, passed, base: base.slice() };
    }
  }
  const mode = input.hasPlaylist ? input.sortMode : "default";
  if (tokens.length > 0) {
    if (!searchBase || !sameList(searchBase, base)) {
      searchBase = base;
      searches = [];
      joinedBase = null;
    }
    const key = numeric + "\n" + tokens.join(" ");
    const at = searches.findIndex((m) => m.key === key);
    const memo = at >= 0 ? searches[at]! : search(base, key, tokens, numeric);
    if (at >= 0) searches.splice(at, 1);
    searches.push(memo);
    if (searches.length > SEARCHES_KEPT) searches.shift();
    return mode === "default" ? byScores(memo.kept, memo.scores) : sortChannels(memo.kept, mode);
  }
  searchBase = null;
  searches = [];
  joinedBase = null;
  return sortChannels(base, mode);
}

/** The matches of the query in `base` with their scores, from the latest search it narrows when there is one. */
function search(base: readonly ChannelRecord[], key: string, tokens: readonly string[], numeric: string): SearchMemo {
  let from = base;
  for (let i = searches.length - 1; i >= 0; i--) {
    if (narrows(searches[i]!, tokens, numeric)) {
      from = searches[i]!.kept;
      break;
    }
  }
  // Scores side by side with the matches: only the relevance order reads them, and a
  // map of every match (all 50,000 channels for one common letter) cost more than the scan.
  const scores: number[] = [];
  const kept: ChannelRecord[] = [];
  if (from === base && !numeric && base.length >= JOIN_MIN) {
    const textOf = (i: number) => base[i]!.norm ?? "";
    joinedBase ??= joinSearchTexts(base.length, textOf);
    const hit = (i: number, s: number) => {
      scores.push(s);
      kept.push(base[i]!);
    };
    if (scanJoinedTexts(joinedBase, tokens, null, textOf, hit)) return { key, tokens, numeric, kept, scores };
  }
  for (const c of from) {
    let s = matchScore(c.norm ?? "", tokens);
    if (numeric) {
      const id = String(c.id);
      const no = typeof c.chno === "number" ? String(c.chno) : "";
      if (id === numeric || no === numeric) s = Math.max(s, 1000);
      else if (id.startsWith(numeric) || (no && no.startsWith(numeric))) s = Math.max(s, 500);
    }
    if (s > 0) {
      scores.push(s);
      kept.push(c);
    }
  }
  return { key, tokens, numeric, kept, scores };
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
