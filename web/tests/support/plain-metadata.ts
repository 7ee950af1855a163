// The first, one-step-at-a-time forms of the language variant index and the
// local similarity query: the tables compare the library's faster forms with
// these over generated catalogues, so a speed change cannot change a result.

import { extractQualityTags, pickPreferredLanguageVariant, splitLanguageTag } from "../../lib/platform/content-language";
import type { LanguageGroup, VariantEntry } from "../../lib/platform/language-groups";
import type { LanguageVariantIndex } from "./language-groups-before";
import type { SimilarEntry, SimilarOptions, SimilarSeed } from "../../lib/platform/similar-local";

const text = (v: unknown) => (typeof v === "string" ? v : "");

const SEPARATORS = /[|_\-()[\].,:/\\]+/g;

export function plainNormalizeText(value: unknown): string {
  const text = value === null || value === undefined ? "" : String(value);
  return text
    .normalize("NFKD")
    .replace(/[\u0300-\u036f]/g, "")
    .toLowerCase()
    .replace(SEPARATORS, " ")
    .replace(/\s+/g, " ")
    .trim();
}
const normalizeText = plainNormalizeText;

interface TitleVariants {
  variants: string[];
  year: number | null;
}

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

/** Spans [start, end) of the whole-word release tags in a text, found in one pass over its words. */
function releaseTagSpans(text: string, firstOnly = false): Array<[number, number]> {
  const spans: Array<[number, number]> = [];
  const n = text.length;
  let i = 0;
  while (i < n) {
    if (!isWordChar(text.charCodeAt(i))) {
      i++;
      continue;
    }
    let end = i;
    while (end < n && isWordChar(text.charCodeAt(end))) end++;
    // "web-dl" and "blu-ray" join two words with a hyphen.
    if (text.charCodeAt(end) === 45 && end + 1 < n && isWordChar(text.charCodeAt(end + 1))) {
      let next = end + 1;
      while (next < n && isWordChar(text.charCodeAt(next))) next++;
      if (TAG_SET.has(text.slice(i, next).toLowerCase())) {
        spans.push([i, next]);
        if (firstOnly) return spans;
        i = next;
        continue;
      }
    }
    if (TAG_SET.has(text.slice(i, end).toLowerCase())) {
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
const YEAR_RUN = /(?<=^|[_,.()[\]\- ])\d{4}(?=[_,.()[\]\- ]|$)(?!\W\d{2}\W\d{2})/g;
const CODE_PREFIX = /^[A-Z]{2,3} *[-|:] */;
const WORD_PREFIX = /^(?:english|german|french|spanish|italian|arabic|turkish|multi)\b[\s:|-]*/i;
const GROUPS = /\[[^\]]*\]|\([^)]*\)/g;

function tidy(text: string): string {
  return text.replace(/\s+/g, " ").trim();
}

function stripLanguagePrefixes(text: string): string {
  return text.replace(CODE_PREFIX, "").replace(WORD_PREFIX, "");
}

/** The trimmed title, and the same without its leading bracket group and last year (with that year). */
function titleParts(title: unknown): { t: string; n: string; year: number | null } {
  const t = typeof title === "string" ? title.trim() : title == null ? "" : String(title).trim();
  const unbracketed = t.replace(LEADING_BRACKET, "");
  let year: number | null = null;
  let yearAt = -1;
  for (const m of unbracketed.matchAll(YEAR_RUN)) {
    const value = Number(m[0]);
    if (value >= 1900 && value <= 2099) {
      year = value;
      yearAt = m.index ?? -1;
    }
  }
  const n = yearAt >= 0 ? unbracketed.slice(0, yearAt) + unbracketed.slice(yearAt + 4) : unbracketed;
  return { t, n, year };
}

function cutAtReleaseTag(n: string): string {
  const i = stripLanguagePrefixes(n);
  const tagAt = releaseTagSpans(i, true)[0]?.[0] ?? -1;
  return tagAt >= 0 ? i.slice(0, tagAt) : i;
}

export function plainParseTitleVariants(title: unknown): TitleVariants {
  const { t, n, year } = titleParts(title);
  const a = blankReleaseTags(n.replace(GROUPS, " "));
  const variants: string[] = [];
  for (const v of [stripLanguagePrefixes(a), cutAtReleaseTag(n), a, t]) {
    const clean = tidy(v);
    if (clean && !variants.includes(clean)) variants.push(clean);
  }
  return { variants, year };
}

/** The first of `parseTitleVariants`'s variants ("" when none) and its year, without building the others. */
export function plainPrimaryTitleVariant(title: unknown): { variant: string; year: number | null } {
  const { t, n, year } = titleParts(title);
  const a = blankReleaseTags(n.replace(GROUPS, " "));
  const variant = tidy(stripLanguagePrefixes(a)) || tidy(cutAtReleaseTag(n)) || tidy(a) || tidy(t);
  return { variant, year };
}


function titleKey(entry: VariantEntry, id: number, name: string, split: { tag: string | null; rest: string }): string {
  const parsed = plainPrimaryTitleVariant(split.tag ? split.rest : name);
  const variant = normalizeText(parsed.variant);
  if (!variant) return "e:" + id;
  const year = parsed.year !== null ? String(parsed.year) : entry.year == null ? "" : String(entry.year);
  return variant + "|" + year;
}

function tmdbKeyOf(entry: VariantEntry): string | null {
  const t = entry.tmdb;
  return typeof t === "number" && Number.isFinite(t) && t > 0 ? "t:" + t : null;
}

function distinctTags(ids: readonly number[], tags: Map<number, string | null>): string[] {
  const out: string[] = [];
  for (const id of ids) {
    const t = tags.get(id);
    if (t && !out.includes(t)) out.push(t);
  }
  return out;
}

export function plainLanguageVariantIndex(entries: readonly VariantEntry[]): LanguageVariantIndex {
  const keyByEntryId = new Map<number, string>();
  const tagByEntryId = new Map<number, string | null>();
  const groupsByKey = new Map<string, LanguageGroup>();
  const qualityRankByEntryId = new Map<number, number>();
  const tmdbMembers = new Map<string, number[]>();
  const tmdbKeysOfTitle = new Map<string, Set<string>>();
  const pending: Array<{ id: number; title: string }> = [];

  for (const entry of entries ?? []) {
    if (!entry || typeof entry !== "object") continue;
    const id = Number(entry.id);
    const name = typeof entry.name === "string" ? entry.name : "";
    const split = splitLanguageTag(name);
    tagByEntryId.set(id, split.tag);
    qualityRankByEntryId.set(id, extractQualityTags(name).length);
    const title = titleKey(entry, id, name, split);
    const tmdb = tmdbKeyOf(entry);
    if (tmdb) {
      const list = tmdbMembers.get(tmdb);
      if (list) list.push(id);
      else tmdbMembers.set(tmdb, [id]);
      keyByEntryId.set(id, tmdb);
      let seen = tmdbKeysOfTitle.get(title);
      if (!seen) tmdbKeysOfTitle.set(title, (seen = new Set()));
      seen.add(tmdb);
    } else pending.push({ id, title });
  }

  const byTitle = new Map<string, number[]>();
  for (const { id, title } of pending) {
    const seen = tmdbKeysOfTitle.get(title);
    if (seen && seen.size === 1) {
      const tmdb = seen.values().next().value as string;
      tmdbMembers.get(tmdb)!.push(id);
      keyByEntryId.set(id, tmdb);
      continue;
    }
    const list = byTitle.get(title);
    if (list) list.push(id);
    else byTitle.set(title, [id]);
  }

  const order = new Map<number, number>();
  let position = 0;
  for (const entry of entries ?? []) if (entry && typeof entry === "object") order.set(Number(entry.id), position++);
  for (const [key, ids] of tmdbMembers) {
    ids.sort((a, b) => (order.get(a) ?? 0) - (order.get(b) ?? 0));
    groupsByKey.set(key, { key, entryIds: ids, tags: distinctTags(ids, tagByEntryId), multiVariant: ids.length > 1 });
  }

  const alone = (id: number) => {
    const key = "e:" + id;
    const tag = tagByEntryId.get(id);
    keyByEntryId.set(id, key);
    groupsByKey.set(key, { key, entryIds: [id], tags: tag ? [tag] : [], multiVariant: false });
  };
  for (const [title, ids] of byTitle) {
    const tagged = ids.filter((id) => tagByEntryId.get(id));
    for (const id of ids) if (!tagByEntryId.get(id)) alone(id);
    const tags = distinctTags(tagged, tagByEntryId);
    if (tags.length >= 2) {
      const key = "n:" + title;
      for (const id of tagged) keyByEntryId.set(id, key);
      groupsByKey.set(key, { key, entryIds: tagged, tags, multiVariant: true });
    } else for (const id of tagged) alone(id);
  }
  return { keyByEntryId, tagByEntryId, groupsByKey, qualityRankByEntryId };
}

const collator = new Intl.Collator(undefined, { sensitivity: "base" });

export function plainFindSimilarLocal<T extends SimilarEntry>(seed: SimilarSeed, candidates: readonly T[], options: SimilarOptions<T> = {}): T[] {
  const limit = options.limit ?? 12;
  const category = text(seed.category).trim();
  const director = text(seed.directorName).trim().toLowerCase();
  const cast = new Set((seed.castNames ?? []).map((n) => text(n).trim().toLowerCase()).filter(Boolean));
  let pool = (candidates ?? []).filter((c) => c && Number(c.id) !== seed.id);
  if (options.groupKeyForEntry) {
    const groups = new Map<string, T[]>();
    for (const c of pool) {
      const key = options.groupKeyForEntry(c);
      const list = groups.get(key);
      if (list) list.push(c);
      else groups.set(key, [c]);
    }
    pool = [...groups.values()].map((list) =>
      list.length === 1
        ? list[0]
        : (pickPreferredLanguageVariant(list, (e) => splitLanguageTag(text(e.name)).tag, {
            sourcePrefix: options.sourcePrefix,
            preferredTags: options.preferredTags ?? [],
          }) ?? list[0]),
    );
  }
  const scored: Array<{ entry: T; score: number; rating: number }> = [];
  for (const entry of pool) {
    const sameCategory = category !== "" && text(entry.category).trim() === category;
    const credits = options.infoLookup?.(Number(entry.id)) ?? null;
    const sameDirector = director !== "" && text(credits?.directorName).trim().toLowerCase() === director;
    let shared = 0;
    if (cast.size && credits) for (const n of credits.castNames ?? []) if (cast.has(text(n).trim().toLowerCase())) shared++;
    shared = Math.min(shared, 3);
    if (!sameCategory && !sameDirector && shared === 0) continue;
    const r = Number(entry.rating);
    scored.push({ entry, score: (sameCategory ? 1 : 0) + (sameDirector ? 3 : 0) + 2 * shared, rating: Number.isFinite(r) ? r : 0 });
  }
  scored.sort((a, b) => b.score - a.score || b.rating - a.rating || collator.compare(text(a.entry.name), text(b.entry.name)));
  return scored.slice(0, limit).map((s) => s.entry);
}
