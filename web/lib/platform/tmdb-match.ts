// Catalogue titles to TMDB: search variants and year of a provider title, the
// choice among TMDB search results, and TMDB lists matched back to catalogue
// entries. Every pattern here is linear in the title's length.

import { pickPreferredLanguageVariant, splitLanguageTag } from "./content-language";
import { normalizeText } from "./text";

export interface TitleVariants {
  variants: string[];
  year: number | null;
}

export interface TmdbMatch {
  id: number;
  title: string;
  year: number | null;
}

export type MediaType = "movie" | "tv";

const RELEASE_TAGS = [
  "cd1", "cd2", "cd3", "cd4", "cd5", "cd6", "cd7", "cd8", "cd9",
  "4k", "uhd", "fhd", "hd", "sd", "1080p", "720p", "480p", "2160p", "hevc", "h264", "h265", "x264", "x265", "hdr",
  "dv", "webrip", "bluray", "brrip", "hdtv", "cam", "multi", "multisub", "vostfr", "dubbed", "extended", "remastered",
  "complete", "3d", "sbs", "tab", "hsbs", "htab", "mvc", "hdc", "ultrahd", "ac3", "dts", "aac", "dc", "divx", "divx5",
  "dsr", "dsrip", "dvd", "dvdrip", "dvdscr", "dvdscreener", "screener", "dvdivx", "fragment", "hdrip", "hdtvrip",
  "internal", "limited", "subs", "ntsc", "ogg", "ogm", "pal", "pdtv", "proper", "repack", "rerip", "retail", "r5",
  "bd5", "bd", "svcd", "nfofix", "unrated", "ws", "telesync", "telecine", "bdrip", "480i", "576p", "576i", "720i",
  "1080i", "hrhd", "hrhdtv", "hddvd", "blu-ray", "xvid", "xvidvd", "webdl", "web-dl",
];
const TAG_SET = new Set(RELEASE_TAGS);
const isWordChar = (code: number) =>
  (code >= 48 && code <= 57) || (code >= 65 && code <= 90) || (code >= 97 && code <= 122) || code === 95;
// A running hash of a word's lower-case form, so the scan cuts a word out of the
// text only when its hash is one of a tag's.
const hashStep = (h: number, code: number) => (Math.imul(h, 31) + (code >= 65 && code <= 90 ? code + 32 : code)) | 0;
const TAG_HASHES = new Set(
  RELEASE_TAGS.map((tag) => {
    let h = 0;
    for (let i = 0; i < tag.length; i++) h = hashStep(h, tag.charCodeAt(i));
    return h;
  }),
);

/** Spans [start, end) of the whole-word release tags in a text, found in one pass over its words. */
function releaseTagSpans(text: string, firstOnly = false): Array<[number, number]> {
  const spans: Array<[number, number]> = [];
  const n = text.length;
  let i = 0;
  while (i < n) {
    let code = text.charCodeAt(i);
    if (!isWordChar(code)) {
      i++;
      continue;
    }
    let end = i;
    let h = 0;
    while (end < n && isWordChar((code = text.charCodeAt(end)))) {
      h = hashStep(h, code);
      end++;
    }
    // "web-dl" and "blu-ray" join two words with a hyphen.
    if (text.charCodeAt(end) === 45 && end + 1 < n && isWordChar(text.charCodeAt(end + 1))) {
      let next = end + 1;
      let joined = hashStep(h, 45);
      while (next < n && isWordChar((code = text.charCodeAt(next)))) {
        joined = hashStep(joined, code);
        next++;
      }
      if (TAG_HASHES.has(joined) && TAG_SET.has(text.slice(i, next).toLowerCase())) {
        spans.push([i, next]);
        if (firstOnly) return spans;
        i = next;
        continue;
      }
    }
    if (TAG_HASHES.has(h) && TAG_SET.has(text.slice(i, end).toLowerCase())) {
      spans.push([i, end]);
      if (firstOnly) return spans;
    }
    i = end;
  }
  return spans;
}

function blankReleaseTags(text: string): string {
  const spans = releaseTagSpans(text);
  if (!spans.length) return text;
  let out = "";
  let at = 0;
  for (const [a, b] of spans) {
    out += text.slice(at, a) + " ";
    at = b;
  }
  return out + text.slice(at);
}

const LEADING_BRACKET = /^\s*\[[^\]]*\]\s*/;
const CODE_PREFIX = /^[A-Z]{2,3} *[-|:] */;
const WORD_PREFIX = /^(?:english|german|french|spanish|italian|arabic|turkish|multi)\b[\s:|-]*/i;
const GROUPS = /\[[^\]]*\]|\([^)]*\)/g;

function tidy(text: string): string {
  return text.replace(/\s+/g, " ").trim();
}

// The letters WORD_PREFIX's words start with, either case.
const WORD_PREFIX_FIRST = new Set([..."egfsiatm"].flatMap((c) => [c.charCodeAt(0), c.toUpperCase().charCodeAt(0)]));

/** CODE_PREFIX, then WORD_PREFIX, cut from the start; each tried only where the first character can begin it. */
function stripLanguagePrefixes(text: string): string {
  let c = text.charCodeAt(0);
  let out = c >= 65 && c <= 90 ? text.replace(CODE_PREFIX, "") : text;
  c = out.charCodeAt(0);
  if (WORD_PREFIX_FIRST.has(c)) out = out.replace(WORD_PREFIX, "");
  return out;
}

// A year is four digits between start or end and one of _ , . ( ) [ ] - or a
// space, not followed by the rest of a date (a non-word character, two digits,
// another, two more).
const isYearEdge = (c: number) => c === 32 || c === 40 || c === 41 || c === 44 || c === 45 || c === 46 || c === 91 || c === 93 || c === 95;
const isDigit = (c: number) => c >= 48 && c <= 57;

/** The trimmed title, and the same without its leading bracket group and last year (with that year). */
function titleParts(title: unknown): { t: string; n: string; year: number | null } {
  const t = typeof title === "string" ? title.trim() : title == null ? "" : String(title).trim();
  const unbracketed = t.charCodeAt(0) === 91 ? t.replace(LEADING_BRACKET, "") : t;
  let year: number | null = null;
  let yearAt = -1;
  const len = unbracketed.length;
  for (let i = 0; i + 4 <= len; i++) {
    const c = unbracketed.charCodeAt(i);
    if (!isDigit(c) || (i > 0 && !isYearEdge(unbracketed.charCodeAt(i - 1)))) continue;
    const c1 = unbracketed.charCodeAt(i + 1), c2 = unbracketed.charCodeAt(i + 2), c3 = unbracketed.charCodeAt(i + 3);
    if (!isDigit(c1) || !isDigit(c2) || !isDigit(c3)) continue;
    const after = i + 4;
    if (after < len && !isYearEdge(unbracketed.charCodeAt(after))) continue;
    if (
      after + 6 <= len &&
      !isWordChar(unbracketed.charCodeAt(after)) &&
      isDigit(unbracketed.charCodeAt(after + 1)) &&
      isDigit(unbracketed.charCodeAt(after + 2)) &&
      !isWordChar(unbracketed.charCodeAt(after + 3)) &&
      isDigit(unbracketed.charCodeAt(after + 4)) &&
      isDigit(unbracketed.charCodeAt(after + 5))
    )
      continue;
    const value = (c - 48) * 1000 + (c1 - 48) * 100 + (c2 - 48) * 10 + (c3 - 48);
    if (value >= 1900 && value <= 2099) {
      year = value;
      yearAt = i;
    }
    i += 3;
  }
  const n = yearAt >= 0 ? unbracketed.slice(0, yearAt) + unbracketed.slice(yearAt + 4) : unbracketed;
  return { t, n, year };
}

/** The text with its bracket and parenthesis groups blanked; untouched without an opening one. */
function blankGroups(n: string): string {
  return n.indexOf("(") < 0 && n.indexOf("[") < 0 ? n : n.replace(GROUPS, " ");
}

function cutAtReleaseTag(n: string): string {
  const i = stripLanguagePrefixes(n);
  const tagAt = releaseTagSpans(i, true)[0]?.[0] ?? -1;
  return tagAt >= 0 ? i.slice(0, tagAt) : i;
}

export function parseTitleVariants(title: unknown): TitleVariants {
  const { t, n, year } = titleParts(title);
  const a = blankReleaseTags(blankGroups(n));
  const variants: string[] = [];
  for (const v of [stripLanguagePrefixes(a), cutAtReleaseTag(n), a, t]) {
    const clean = tidy(v);
    if (clean && !variants.includes(clean)) variants.push(clean);
  }
  return { variants, year };
}

const HAS_TEXT = /\S/;

/**
 * The text `primaryTitleVariant` tidies (the first candidate with a non-blank
 * character, "" when none) and the year; for callers that normalise it anyway.
 */
export function primaryTitleSource(title: unknown): { text: string; year: number | null } {
  const { t, n, year } = titleParts(title);
  const a = blankReleaseTags(blankGroups(n));
  let text = stripLanguagePrefixes(a);
  if (!HAS_TEXT.test(text)) {
    text = cutAtReleaseTag(n);
    if (!HAS_TEXT.test(text)) text = HAS_TEXT.test(a) ? a : HAS_TEXT.test(t) ? t : "";
  }
  return { text, year };
}

/** The first of `parseTitleVariants`'s variants ("" when none) and its year, without building the others. */
export function primaryTitleVariant(title: unknown): { variant: string; year: number | null } {
  const { text, year } = primaryTitleSource(title);
  return { variant: tidy(text), year };
}

const YEAR_DIGITS = /\d{4}/;

function leadingYear(date: unknown): number | null {
  if (typeof date !== "string") return null;
  const m = /^\d{4}/.exec(date);
  return m ? Number(m[0]) : null;
}

/** A year given as a number, or the first four digits in a row of a text. */
function yearOf(value: unknown): number | null {
  if (typeof value === "number") return Number.isFinite(value) ? value : null;
  if (typeof value === "string") {
    const m = YEAR_DIGITS.exec(value);
    return m ? Number(m[0]) : null;
  }
  return null;
}

type Obj = Record<string, unknown>;
const str = (v: unknown): string => (typeof v === "string" ? v : "");
const num = (v: unknown): number => (typeof v === "number" && Number.isFinite(v) ? v : 0);

export function matchTmdbResult(
  results: unknown,
  options: { variants: readonly string[]; year?: number | null; mediaType: MediaType },
): TmdbMatch | null {
  if (!Array.isArray(results) || !results.length) return null;
  const wanted = new Set((options.variants ?? []).map((v) => normalizeText(v)).filter(Boolean));
  if (!wanted.size) return null;
  const year = typeof options.year === "number" && Number.isFinite(options.year) ? options.year : null;
  const movie = options.mediaType === "movie";
  const kept: Array<{ r: Obj; id: number; title: string; year: number | null; close: boolean }> = [];
  for (const raw of results) {
    if (!raw || typeof raw !== "object") continue;
    const r = raw as Obj;
    const id = r.id;
    if (typeof id !== "number" || !Number.isFinite(id)) continue;
    const title = movie ? str(r.title) || str(r.original_title) : str(r.name) || str(r.original_name);
    if (!wanted.has(normalizeText(title))) continue;
    const ry = leadingYear(movie ? r.release_date : r.first_air_date);
    let close = false;
    if (year !== null) {
      if (ry === null) continue;
      if (Math.abs(ry - year) <= 1) close = true;
      else if (movie || ry > year) continue;
    }
    kept.push({ r, id, title, year: ry, close });
  }
  if (!kept.length) return null;
  if (year === null) {
    if (kept.length !== 1) return null;
    const only = kept[0];
    return { id: only.id, title: only.title, year: only.year };
  }
  const close = kept.filter((k) => k.close);
  const pool = close.length ? close : kept;
  pool.sort((x, y) => num(y.r.vote_count) - num(x.r.vote_count) || num(y.r.popularity) - num(x.r.popularity));
  const best = pool[0];
  return { id: best.id, title: best.title, year: best.year };
}

export interface CatalogEntryLike {
  id: number | string;
  name: string;
  year?: unknown;
  tmdb?: unknown;
}

interface Filed<T> {
  entry: T;
  tag: string | null;
}

function catalogIndex<T extends CatalogEntryLike>(catalog: readonly T[]): Map<string, Filed<T>[]> {
  const index = new Map<string, Filed<T>[]>();
  for (const entry of catalog) {
    if (!entry || typeof entry !== "object") continue;
    const name = str(entry.name);
    const first = parseTitleVariants(name).variants[0];
    const key = normalizeText(first ?? name);
    if (!key) continue;
    const list = index.get(key);
    const filed = { entry, tag: splitLanguageTag(name).tag };
    if (list) list.push(filed);
    else index.set(key, [filed]);
  }
  return index;
}

function itemYear(item: Obj, dateField: "release_date" | "first_air_date" | "either"): number | null {
  const own = yearOf(item.year);
  if (own !== null) return own;
  if (dateField === "either") return leadingYear(item.release_date) ?? leadingYear(item.first_air_date);
  return leadingYear(item[dateField]);
}

const yearsClash = (a: number | null, b: number | null) => a !== null && b !== null && Math.abs(a - b) > 1;

export function matchTmdbListToCatalog<T extends CatalogEntryLike>(
  items: unknown,
  catalog: readonly T[] | null | undefined,
  options: {
    mediaType: MediaType;
    limit?: number;
    sourcePrefix?: string | null;
    preferredTags?: readonly string[];
    groupKeyForEntry?: (entry: T) => string | null | undefined;
  },
): T[] {
  if (!Array.isArray(items) || !items.length || !catalog || !catalog.length) return [];
  const limit = options.limit ?? 12;
  const movie = options.mediaType === "movie";
  const index = catalogIndex(catalog);
  const takenIds = new Set<string>();
  const takenGroups = new Set<string>();
  const out: T[] = [];
  for (const raw of items) {
    if (out.length >= limit) break;
    if (!raw || typeof raw !== "object") continue;
    const item = raw as Obj;
    const title = movie ? str(item.title) : str(item.name);
    if (!title) continue;
    const filed = index.get(normalizeText(title));
    if (!filed) continue;
    const chosen = pickPreferredLanguageVariant(filed, (f) => f.tag, {
      sourcePrefix: options.sourcePrefix,
      preferredTags: options.preferredTags,
    });
    if (!chosen) continue;
    const entry = chosen.entry;
    const group = options.groupKeyForEntry ? options.groupKeyForEntry(entry) : null;
    if (group) {
      if (takenGroups.has(group)) continue;
    } else if (takenIds.has(String(entry.id))) continue;
    if (yearsClash(itemYear(item, movie ? "release_date" : "first_air_date"), yearOf(entry.year))) continue;
    if (group) takenGroups.add(group);
    takenIds.add(String(entry.id));
    out.push(entry);
  }
  return out;
}

export function matchByTitleYear<T extends CatalogEntryLike>(items: unknown, catalog: readonly T[] | null | undefined): T[] {
  if (!Array.isArray(items) || !items.length || !catalog || !catalog.length) return [];
  const index = catalogIndex(catalog);
  const taken = new Set<T>();
  const out: T[] = [];
  for (const raw of items) {
    if (!raw || typeof raw !== "object") continue;
    const item = raw as Obj;
    const title = str(item.title) || str(item.name);
    if (!title) continue;
    const filed = index.get(normalizeText(title));
    if (!filed) continue;
    const year = itemYear(item, "either");
    for (const { entry } of filed) {
      if (taken.has(entry) || yearsClash(year, yearOf(entry.year))) continue;
      taken.add(entry);
      out.push(entry);
    }
  }
  return out;
}
