// The search page's index and matching: one item per channel, film, series and
// guide entry of the next 36 hours with its normalised text computed once per
// build; a query is one linear scan over those texts.

import { formatChannelIdentity } from "../platform/format";
import { getLocale, translate } from "../platform/i18n";
import { nextTask } from "../platform/frames";
import { normalizeText } from "../platform/text";

export type SearchKind = "live" | "vod" | "series" | "epg";

export interface SearchItem {
  kind: SearchKind;
  id: number | string;
  name: string;
  logo: string | null;
  subtitle: string;
  href: string;
  norm: string;
  year?: string;
  genre?: string;
}

export interface IndexChannel {
  id: number | string;
  name?: string | null;
  logo?: string | null;
  category?: string | null;
  chno?: number;
  tvgId?: string;
  norm?: string;
}

export interface IndexTitle {
  id: number | string;
  name?: string | null;
  logo?: string | null;
  category?: string | null;
  year?: string | null;
  norm?: string;
}

export interface IndexProgramme {
  start: number;
  stop: number;
  title: string;
}

export const EPG_HORIZON_MS = 129_600_000;
export const EPG_ITEM_CAP = 5000;
export const MATCH_CAP = 500;
export const LIST_CAP = 200;
const SLICE = 20_000;
const SLICE_MS = 12;
const now = () => (typeof performance !== "undefined" ? performance.now() : Date.now());

const enc = (v: unknown) => encodeURIComponent(String(v));
const str = (v: unknown) => (typeof v === "string" ? v : v === null || v === undefined ? "" : String(v));
const logoOf = (v: unknown) => (typeof v === "string" && v ? v : null);
const normOf = (r: { norm?: unknown; name?: unknown; category?: unknown }) =>
  typeof r.norm === "string" && r.norm ? r.norm : normalizeText(`${str(r.name)} ${str(r.category)}`);

export function liveItem(c: IndexChannel): SearchItem {
  const category = str(c.category);
  return {
    kind: "live",
    id: Number(c.id),
    name: str(c.name),
    logo: logoOf(c.logo),
    subtitle: `${formatChannelIdentity(c.chno, c.id)} · ${category || "Live"}`,
    href: `/livetv?channel=${enc(c.id)}`,
    norm: normOf(c),
  };
}

export function titleItem(kind: "vod" | "series", r: IndexTitle): SearchItem {
  const year = str(r.year).trim();
  const label = kind === "vod" ? "Movie" : "Series";
  const item: SearchItem = {
    kind,
    id: Number(r.id),
    name: str(r.name),
    logo: logoOf(r.logo),
    subtitle: year ? `${label} · ${year}` : label,
    href: `${kind === "vod" ? "/movies/detail" : "/series/detail"}?id=${enc(r.id)}`,
    norm: normOf(r),
  };
  if (kind === "series") {
    item.year = year;
    item.genre = str(r.category);
  }
  return item;
}

/** "Today", "Tomorrow" or the short weekday, a space and the two-digit start time. */
export function startLabel(start: number, now: number): string {
  const d = new Date(start);
  const today = new Date(now);
  const dayOf = (x: Date) => new Date(x.getFullYear(), x.getMonth(), x.getDate()).getTime();
  const diff = Math.round((dayOf(d) - dayOf(today)) / 86_400_000);
  const f = formatters();
  const day = diff === 0 ? translate("epg.today") : diff === 1 ? translate("common.tomorrow") : f.weekday.format(d);
  return `${day} ${f.time.format(d)}`;
}

// One pair of formatters per locale: a guide of 5,000 entries formats 5,000 start labels.
const formatterCache = new Map<string, { time: Intl.DateTimeFormat; weekday: Intl.DateTimeFormat }>();
function formatters(): { time: Intl.DateTimeFormat; weekday: Intl.DateTimeFormat } {
  let locale: string | undefined;
  try {
    locale = getLocale();
  } catch {
    locale = undefined;
  }
  const key = locale ?? "";
  let f = formatterCache.get(key);
  if (!f) {
    try {
      f = { time: new Intl.DateTimeFormat(locale, { hour: "2-digit", minute: "2-digit" }), weekday: new Intl.DateTimeFormat(locale, { weekday: "short" }) };
    } catch {
      f = { time: new Intl.DateTimeFormat(undefined, { hour: "2-digit", minute: "2-digit" }), weekday: new Intl.DateTimeFormat(undefined, { weekday: "short" }) };
    }
    formatterCache.set(key, f);
  }
  return f;
}

/** Guide items of the channels with a guide id: running or starting within 36 hours, at most 5,000. */
export function guideItems(channels: readonly IndexChannel[], programmes: Map<string, readonly IndexProgramme[]> | null | undefined, now: number): SearchItem[] {
  const out: SearchItem[] = [];
  if (!programmes) return out;
  const horizon = now + EPG_HORIZON_MS;
  for (const c of channels) {
    if (!c.tvgId) continue;
    const list = programmes.get(c.tvgId.toLowerCase());
    if (!list) continue;
    const channelName = str(c.name);
    for (const p of list) {
      if (!(p.stop > now)) continue;
      if (p.start > horizon) break;
      // A programme that stops before it starts is a broken guide entry.
      if (!(p.stop > p.start)) continue;
      const title = str(p.title) || "Untitled";
      const live = p.start <= now && now < p.stop;
      out.push({
        kind: "epg",
        id: `${c.id}:${p.start}`,
        name: title,
        logo: logoOf(c.logo),
        subtitle: `${channelName} · ${live ? "Live now" : startLabel(p.start, now)}`,
        href: `/livetv?channel=${enc(c.id)}`,
        norm: normalizeText(`${title} ${channelName}`),
      });
      if (out.length >= EPG_ITEM_CAP) return out;
    }
  }
  return out;
}

/**
 * The whole index in its order (channels, films, series, guide). Built in
 * slices that yield to the page so a large catalogue never holds the main
 * thread; `stale` ends the build early when a newer one started.
 */
export async function buildSearchIndex(
  source: {
    channels: readonly IndexChannel[];
    films: readonly IndexTitle[];
    series: readonly IndexTitle[];
    programmes?: Map<string, readonly IndexProgramme[]> | null;
    now?: number;
  },
  stale: () => boolean = () => false,
): Promise<SearchItem[] | null> {
  const out: SearchItem[] = [];
  const parts: Array<[readonly unknown[], (r: never) => SearchItem]> = [
    [source.channels, liveItem as (r: never) => SearchItem],
    [source.films, ((r: IndexTitle) => titleItem("vod", r)) as (r: never) => SearchItem],
    [source.series, ((r: IndexTitle) => titleItem("series", r)) as (r: never) => SearchItem],
  ];
  // A slice ends after SLICE items or SLICE_MS, whichever comes first.
  let sliceStart = now();
  let inSlice = 0;
  for (const [list, make] of parts) {
    for (let j = 0; j < list.length; j++) {
      const r = list[j];
      if (r && typeof r === "object") out.push(make(r as never));
      if (++inSlice >= SLICE || ((inSlice & 511) === 0 && now() - sliceStart > SLICE_MS)) {
        await nextTask();
        if (stale()) return null;
        sliceStart = now();
        inSlice = 0;
      }
    }
  }
  for (const g of guideItems(source.channels, source.programmes, source.now ?? Date.now())) out.push(g);
  return out;
}

export function queryTokens(query: string): string[] {
  return normalizeText(query.trim()).split(" ").filter(Boolean);
}

export interface MatchResult {
  matches: SearchItem[];
  counts: Record<"all" | SearchKind, number>;
  capped: boolean;
}

/** Every item holding all tokens counts; the first 500 in index order are ranked by score (ties in index order). */
export function matchIndex(index: readonly SearchItem[], query: string): MatchResult {
  const counts = { all: 0, live: 0, vod: 0, series: 0, epg: 0 };
  const tokens = queryTokens(query);
  if (!tokens.length) return { matches: [], counts, capped: false };
  const kept: Array<{ item: SearchItem; score: number; i: number }> = [];
  for (let i = 0; i < index.length; i++) {
    const item = index[i]!;
    const norm = item.norm;
    let score = 0;
    let ok = true;
    for (const t of tokens) {
      const at = norm.indexOf(t);
      if (at < 0) {
        ok = false;
        break;
      }
      score += 100 - Math.min(at, 99) + (at === 0 ? 25 : 0);
    }
    if (!ok) continue;
    counts.all++;
    counts[item.kind]++;
    if (kept.length < MATCH_CAP) kept.push({ item, score, i });
  }
  kept.sort((a, b) => b.score - a.score || a.i - b.i);
  return { matches: kept.map((k) => k.item), counts, capped: counts.all > MATCH_CAP };
}

export function personInitials(name: string): string {
  const words = str(name).trim().split(/\s+/).filter(Boolean);
  if (!words.length) return "?";
  if (words.length === 1) return words[0]!.charAt(0).toUpperCase();
  return (words[0]!.charAt(0) + words[words.length - 1]!.charAt(0)).toUpperCase();
}

/** The person filter an address starts with, else null. */
export function personFromAddress(params: URLSearchParams): { name: string; tmdbId: number | null } | null {
  const name = params.get("person");
  if (!name || !name.trim()) return null;
  const n = Number(params.get("personId"));
  return { name, tmdbId: Number.isFinite(n) && n > 0 ? n : null };
}

/** The search address for a query or a person filter (other parameters kept). */
export function searchAddress(current: string, state: { query?: string; person?: { name: string; tmdbId: number | null } | null }): string {
  const url = new URL(current);
  if (state.person) {
    url.searchParams.set("person", state.person.name);
    if (state.person.tmdbId) url.searchParams.set("personId", String(state.person.tmdbId));
    else url.searchParams.delete("personId");
    url.searchParams.delete("q");
  } else {
    url.searchParams.delete("person");
    url.searchParams.delete("personId");
    if (state.query) url.searchParams.set("q", state.query);
    else url.searchParams.delete("q");
  }
  return url.pathname + url.search + url.hash;
}

export type SearchKeyAction =
  | "drop-person"
  | "drop-person-focus"
  | "focus-recent"
  | "next"
  | "previous"
  | "open"
  | "focus-box"
  | "clear"
  | null;

/** The keyboard table: which action a key takes in the current state (first row that applies). */
export function searchKeyAction(s: {
  key: string;
  inBox: boolean;
  inRecent: boolean;
  person: boolean;
  boxEmpty: boolean;
  recentShown: boolean;
}): SearchKeyAction {
  if (s.inBox && s.person && s.key === "Backspace" && s.boxEmpty) return "drop-person";
  if (s.key === "Escape" && s.person) return "drop-person-focus";
  if (s.inBox && s.key === "ArrowDown" && s.recentShown) return "focus-recent";
  if (s.inBox && s.key === "ArrowDown") return "next";
  if (s.inBox && s.key === "ArrowUp") return "previous";
  if (s.inBox && s.key === "Enter") return "open";
  if (s.key === "Escape" && s.inRecent) return "focus-box";
  if (s.key === "Escape" && !s.boxEmpty) return "clear";
  return null;
}
