// Language and quality tags that providers put before titles ("EN - Title",
// "4K-DE | Title"), their display names, and the choice among language variants.

export interface ContentLanguageTag {
  code: string | null;
  label?: string;
}

const TAG_ROWS: Array<[string, string | null, string?]> = [
  ["EN", "en"], ["DE", "de"], ["FR", "fr"], ["ES", "es"], ["IT", "it"], ["PT", "pt"], ["NL", "nl"], ["PL", "pl"],
  ["TR", "tr"], ["RU", "ru"], ["AR", "ar"], ["RO", "ro"], ["BG", "bg"], ["NO", "no"], ["FI", "fi"], ["IS", "is"],
  ["HU", "hu"], ["HR", "hr"], ["SR", "sr"], ["MK", "mk"], ["SK", "sk"], ["HI", "hi"], ["TA", "ta"], ["TE", "te"],
  ["ML", "ml"], ["KN", "kn"], ["BN", "bn"], ["ID", "id"], ["MY", "my"], ["VI", "vi"], ["TH", "th"], ["SO", "so"],
  ["HE", "he"], ["UR", "ur"], ["GR", "el"], ["IR", "fa"], ["AL", "sq"], ["SE", "sv"], ["DK", "da"], ["IL", "he"],
  ["IN", "hi", "Indian"], ["PK", "ur"], ["PH", "tl"], ["LA", "es-419"], ["QC", "fr-CA"], ["KU", "ku"],
  ["SC", null, "Nordic"], ["BR", "pt-BR"], ["CZ", "cs"], ["UA", "uk"], ["JP", "ja"], ["KR", "ko"], ["CN", "zh"],
  ["ZH", "zh"],
];

/** The 54 language tags, in table order, with their BCP 47 codes. */
export const CONTENT_LANGUAGE_TAGS: Readonly<Record<string, Readonly<ContentLanguageTag>>> = Object.freeze(
  Object.fromEntries(
    TAG_ROWS.map(([tag, code, label]) => [tag, Object.freeze(label ? { code, label } : { code })]),
  ),
);

const QUALITY_TAGS = new Set(["4K", "UHD", "FHD", "HD", "SD", "HDR", "2160P", "1080P", "720P", "480P", "CAM"]);

const LOCALE_TAGS: Record<string, string[]> = {
  en: ["EN"], de: ["DE"], fr: ["FR", "QC"], es: ["ES", "LA"], "pt-BR": ["BR", "PT"], it: ["IT"], ru: ["RU"],
  zh: ["ZH", "CN"], ja: ["JP"], tr: ["TR"], ar: ["AR"], ur: ["UR", "PK"], nl: ["NL"], hi: ["HI", "IN"],
  id: ["ID"], pl: ["PL"],
};

const isTag = (t: string) => Object.prototype.hasOwnProperty.call(CONTENT_LANGUAGE_TAGS, t);

// Segments of up to six upper-case letters, digits or "+", joined by "-", then a
// separator: " - ", "-", " | ", ": " or plain white space.
const PREFIX = /^([A-Z0-9+]{1,6}(?:-[A-Z0-9+]{1,6})*)(?:\s*-\s*|\s*[|:]\s+|\s+)([\s\S]*)$/;

function prefixOf(title: string): { tokens: string[]; rest: string } | null {
  const m = PREFIX.exec(title);
  if (!m || !/\S/.test(m[2])) return null;
  return { tokens: m[1].split("-"), rest: m[2] };
}

/** The first language token of a title's prefix and the title after it. */
export function splitLanguageTag(title: string): { tag: string | null; rest: string } {
  const trimmed = String(title ?? "").trim();
  const p = prefixOf(trimmed);
  const tag = p?.tokens.find(isTag) ?? null;
  if (!p || !tag) return { tag: null, rest: trimmed };
  return { tag, rest: p.rest };
}

/** The quality tokens of a title's prefix ("4K", "HDR" …), in prefix order. */
export function extractQualityTags(title: string): string[] {
  const p = prefixOf(String(title ?? "").trim());
  return p ? p.tokens.filter((t) => QUALITY_TAGS.has(t)) : [];
}

const displayNames = new Map<string, Intl.DisplayNames | null>();

function namesFor(locale: string): Intl.DisplayNames | null {
  if (!displayNames.has(locale)) {
    let names: Intl.DisplayNames | null = null;
    try {
      names = new Intl.DisplayNames([locale, "en"], { type: "language" });
    } catch {
      names = null;
    }
    displayNames.set(locale, names);
  }
  return displayNames.get(locale) ?? null;
}

const TAG_STRINGS = new Map(TAG_ROWS.map(([tag]) => [tag, tag]));

// The characters `\s` and `trim` take for white space.
const isSpace = (c: number) =>
  c === 32 || (c >= 9 && c <= 13) || c === 0xa0 || c === 0x1680 || (c >= 0x2000 && c <= 0x200a) ||
  c === 0x2028 || c === 0x2029 || c === 0x202f || c === 0x205f || c === 0x3000 || c === 0xfeff;
const isPrefixChar = (c: number) => (c >= 65 && c <= 90) || (c >= 48 && c <= 57) || c === 43;
const DASH = 45;

/** The end of PREFIX's separator at `at` (where its title part starts), -1 when none is there. */
function separatorEnd(s: string, at: number): number {
  const n = s.length;
  let a = at;
  while (a < n && isSpace(s.charCodeAt(a))) a++;
  const c = s.charCodeAt(a);
  if (c === DASH || c === 124 || c === 58) {
    let b = a + 1;
    while (b < n && isSpace(s.charCodeAt(b))) b++;
    // " - " takes no blank after the dash; "|" and ":" take one or more.
    if (c === DASH || b > a + 1) return b;
  }
  return a > at ? a : -1;
}

/**
 * PREFIX's first match in a trimmed title, by a scan: where its tokens end and
 * its title part starts, or null. Segments are taken greedily; when no
 * separator follows them, the regex gives up the last "-" segment and its dash
 * separates (a shorter segment never helps: a separator cannot start with a
 * segment character).
 */
function scanPrefix(s: string): { tokensEnd: number; restAt: number } | null {
  const n = s.length;
  let end = 0;
  while (end < n && end < 6 && isPrefixChar(s.charCodeAt(end))) end++;
  if (end === 0) return null;
  let lastDash = -1;
  while (s.charCodeAt(end) === DASH) {
    let m = end + 1;
    while (m < n && m - end - 1 < 6 && isPrefixChar(s.charCodeAt(m))) m++;
    if (m === end + 1) break;
    lastDash = end;
    end = m;
  }
  const restAt = separatorEnd(s, end);
  if (restAt >= 0) return { tokensEnd: end, restAt };
  return lastDash >= 0 ? { tokensEnd: lastDash, restAt: lastDash + 1 } : null;
}

/** `splitLanguageTag` and the count of `extractQualityTags` from one reading of the prefix (a scan, not the regex). */
export function titlePrefixFacts(title: string): { tag: string | null; rest: string; quality: number } {
  const trimmed = String(title ?? "").trim();
  const p = trimmed.length && isPrefixChar(trimmed.charCodeAt(0)) ? scanPrefix(trimmed) : null;
  // The title part starts after the separator's blanks: it has a non-blank character unless it is empty.
  if (!p || p.restAt >= trimmed.length) return { tag: null, rest: trimmed, quality: 0 };
  let tag: string | null = null;
  let quality = 0;
  for (let a = 0; a <= p.tokensEnd; ) {
    let b = trimmed.indexOf("-", a);
    if (b < 0 || b > p.tokensEnd) b = p.tokensEnd;
    const t = trimmed.slice(a, b);
    // The table's own string, so a long list keeps one copy of each tag.
    if (tag === null && isTag(t)) tag = TAG_STRINGS.get(t) ?? t;
    if (QUALITY_TAGS.has(t)) quality++;
    a = b + 1;
  }
  return tag ? { tag, rest: trimmed.slice(p.restAt), quality } : { tag: null, rest: trimmed, quality };
}

/** A tag's name for display: its fixed label, else its language's name in `locale`, else the tag. */
export function contentLanguageLabel(tag: string, locale: string = "en"): string {
  if (!isTag(tag)) return tag;
  const entry = CONTENT_LANGUAGE_TAGS[tag];
  if (entry.label) return entry.label;
  if (!entry.code) return tag;
  try {
    const name = namesFor(locale)?.of(entry.code);
    if (name) return name.charAt(0).toUpperCase() + name.slice(1);
  } catch {
    // no name for this code
  }
  return tag;
}

function localeTags(locale: string): string[] {
  if (Object.prototype.hasOwnProperty.call(LOCALE_TAGS, locale)) return LOCALE_TAGS[locale];
  const primary = String(locale ?? "").split("-")[0].toUpperCase();
  return isTag(primary) ? [primary] : [];
}

/** Tags in order of preference: the source's, the interface locale's, then EN. */
export function contentLanguagePreference(sourceTag: string | null | undefined, locale: string): string[] {
  const out: string[] = [];
  for (const t of [...(sourceTag ? [sourceTag] : []), ...localeTags(locale), "EN"]) {
    if (!out.includes(t)) out.push(t);
  }
  return out;
}

export function pickPreferredLanguageVariant<T>(
  items: readonly T[],
  tagOf: (item: T) => string | null | undefined,
  options: { sourcePrefix?: string | null; preferredTags?: readonly string[] } = {},
): T | null {
  if (!items.length) return null;
  if (options.sourcePrefix) {
    const hit = items.find((i) => tagOf(i) === options.sourcePrefix);
    if (hit !== undefined) return hit;
  }
  for (const tag of options.preferredTags ?? []) {
    const hit = items.find((i) => tagOf(i) === tag);
    if (hit !== undefined) return hit;
  }
  const untagged = items.find((i) => !tagOf(i));
  return untagged !== undefined ? untagged : items[0];
}
