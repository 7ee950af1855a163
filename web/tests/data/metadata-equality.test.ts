import { describe, expect, it } from "vitest";
import { extractQualityTags, splitLanguageTag, titlePrefixFacts } from "../../lib/platform/content-language";
import { buildLanguageVariantIndex } from "../../lib/platform/language-groups";
import { findSimilarLocal, type Credits } from "../../lib/platform/similar-local";
import { parseTitleVariants, primaryTitleSource, primaryTitleVariant } from "../../lib/platform/tmdb-match";
import { normalizeText } from "../../lib/platform/text";
import {
  plainFindSimilarLocal,
  plainLanguageVariantIndex,
  plainNormalizeText,
  plainParseTitleVariants,
  plainPrimaryTitleVariant,
} from "../support/plain-metadata";
import { answersOfBoth } from "../support/language-index-lookups";

// Same seeded generator in every run, so a failure repeats.
function random(seed: number): () => number {
  let s = seed;
  return () => (s = (s * 1103515245 + 12345) & 0x7fffffff) / 0x7fffffff;
}

const pieces = [
  "EN - ", "DE - ", "4K-EN - ", "FR|", "AR: ", "HD ", "[AR] ", "[GRP] ", "German: ", "MULTI ", "SC - ", "XX - ",
  "The ", "Long ", "Road", "Sea", "  ", "\t", " ", "\u00a0", "\u3000", "(", ")", "[", "]", ".", "-", "_", ",", ":", "|",
  "2011", "1999", "2099", "1899", "12345", "2020-05-12", "2020.05.12", "1080p", "WEB-DL", "web-dl", "Blu-Ray", "x265",
  "HDR", "dv", "cd2", "hdtvrip", "Part One", "Returns", "المملكة", "Ελλάς", "ΟΔΟΣ", "Ça", "e\u0301", "\u00a8", "ﬁ", "①",
  "🎬", "x", "2",
];

function title(rnd: () => number): string {
  const n = 1 + Math.floor(rnd() * 9);
  let out = "";
  for (let i = 0; i < n; i++) out += pieces[Math.floor(rnd() * pieces.length)];
  return out;
}

function catalogue(seed: number, size: number, idRange: number) {
  const rnd = random(seed);
  const films: Array<Record<string, unknown>> = [];
  const titles = Array.from({ length: Math.max(4, size / 6) }, () => title(rnd));
  for (let i = 0; i < size; i++) {
    const base = titles[Math.floor(rnd() * titles.length)];
    const r = rnd();
    const name = r < 0.5 ? ["EN - ", "DE - ", "FR - ", "4K-EN - ", "AR: ", ""][Math.floor(rnd() * 6)] + base : r < 0.9 ? base : title(rnd);
    const tmdbRoll = rnd();
    const tmdb = tmdbRoll < 0.4 ? 1 + Math.floor(rnd() * (size / 4)) : tmdbRoll < 0.45 ? [0, -3, NaN, Infinity, "7", 2.5][Math.floor(rnd() * 6)] : undefined;
    const yearRoll = rnd();
    const year = yearRoll < 0.5 ? String(1990 + Math.floor(rnd() * 30)) : yearRoll < 0.6 ? 2001 : yearRoll < 0.7 ? null : undefined;
    const id = idRange ? Math.floor(rnd() * idRange) : i + 1;
    films.push({ id: rnd() < 0.02 ? String(id) : id, name: rnd() < 0.01 ? 42 : name, tmdb, year });
  }
  return films;
}

describe("title helpers answer as their plain forms", () => {
  const rnd = random(11);
  const texts: unknown[] = ["", " ", "EN - ", "[x] (1999) hd", "Show 2020-05-12", "Show 2020-05-1", "2011", "a 2011", "a-2011-b", null, 42];
  // Prefixes where the regex gives up a segment, or a separator, or the title part.
  texts.push("EN-Title", "EN-DEX7ABC Foo", "ABCDEFG X", "ABCDEF X", "EN :X", "EN:X", "EN: X", "EN-DE -", "EN-DE-", "EN|  X", "EN|X", "A+B X", "EN\u3000X");
  texts.push("EN-\u00a0X", "EN -\tX", "4K-EN-DE-HDR | X", "EN--X", "EN-+ X", "EN-123456X Y", "EN-1234567 Y", "E", "EN", "EN -", "EN - -", "HD-EN:  x", "\ufeffEN - X");
  for (let i = 0; i < 4000; i++) texts.push(title(rnd));

  it("variants, the first variant and its source", () => {
    for (const t of texts) {
      const plain = plainParseTitleVariants(t);
      expect(parseTitleVariants(t), String(t)).toEqual(plain);
      expect(primaryTitleVariant(t), String(t)).toEqual(plainPrimaryTitleVariant(t));
      // The untidied source normalises to the same text as the tidied variant.
      expect(normalizeText(primaryTitleSource(t).text), String(t)).toBe(normalizeText(plainPrimaryTitleVariant(t).variant));
    }
  });

  it("the search form", () => {
    const more = ["a b", " a", "a ", "a  b", "A-B", "a\tb", "a\\b", "x_y", "(a)", "a.b,c:d/e|f", "ABC def", "a\u00a0b", "\u3000a", "Ça", "É", "ﬁ", "①"];
    for (const t of [...texts, ...more, ...texts.map((x) => String(x ?? "").toUpperCase())]) expect(normalizeText(t), String(t)).toBe(plainNormalizeText(t));
  });

  it("the prefix read once gives the language tag and the quality count", () => {
    for (const t of texts) {
      const s = String(t ?? "");
      const split = splitLanguageTag(s);
      expect(titlePrefixFacts(s), s).toEqual({ ...split, quality: extractQualityTags(s).length });
    }
  });
});

describe("language variant index answers as its plain form", () => {
  it.each([
    ["unique ids", 11, 3000, 0],
    ["repeated ids", 12, 2000, 900],
    ["few titles, many versions", 13, 600, 0],
    ["tiny", 14, 5, 3],
  ])("%s", (_label, seed, size, idRange) => {
    const films = catalogue(seed, size, idRange);
    films.splice(7, 0, null as never, "x" as never);
    const { got, want } = answersOfBoth(buildLanguageVariantIndex(films as never), plainLanguageVariantIndex(films as never), films);
    expect(got).toEqual(want);
  });

  it("empty and missing lists", () => {
    for (const list of [[], null as never]) {
      const { got, want } = answersOfBoth(buildLanguageVariantIndex(list), plainLanguageVariantIndex(list), list);
      expect(got).toEqual(want);
    }
  });
});

describe("findSimilarLocal answers as its plain form", () => {
  const rnd = random(21);
  const categories = ["Drama", " Drama ", "drama", "Comedy", "", null, undefined, 5];
  const people = ["Ann Lee", " ann lee ", "ANN LEE", "Bo Berg", "Cy", "", "Dana"];
  const films = Array.from({ length: 3000 }, (_, i) => ({
    id: rnd() < 0.02 ? String(i) : i,
    name: rnd() < 0.3 ? ["Alpha", "alpha", "Álpha", "Beta", "", "Zed"][Math.floor(rnd() * 6)] : title(rnd),
    category: categories[Math.floor(rnd() * categories.length)] as string,
    rating: [undefined, "7.5", 7.5, "x", "5", 9, null][Math.floor(rnd() * 7)],
  }));
  const credits = new Map<number, Credits | null>();
  for (let i = 0; i < films.length; i++) {
    if (rnd() < 0.6) continue;
    credits.set(i, {
      castNames: Array.from({ length: Math.floor(rnd() * 5) }, () => people[Math.floor(rnd() * people.length)]),
      directorName: rnd() < 0.5 ? people[Math.floor(rnd() * people.length)] : null,
    });
  }
  const infoLookup = (id: number) => credits.get(id);
  const seeds = [
    { id: 3, category: "Drama", castNames: ["Ann Lee", "Cy"], directorName: " Bo Berg" },
    { id: 4, category: " Comedy ", castNames: [], directorName: null },
    { id: 5, category: null, castNames: ["Dana", "Bo Berg", "Cy", "Ann Lee"], directorName: "ann lee" },
    { id: 6, category: "", castNames: null, directorName: "" },
  ];
  const groupKeyForEntry = (e: { name: string }) => normalizeText(e.name).slice(0, 3);

  it.each([
    ["defaults", {}],
    ["limit 1", { limit: 1 }],
    ["limit 0", { limit: 0 }],
    ["limit 40", { limit: 40 }],
    ["limit 5000", { limit: 5000 }],
    ["negative limit", { limit: -2 }],
    ["fractional limit", { limit: 2.5 }],
    ["language groups", { groupKeyForEntry, preferredTags: ["DE"], sourcePrefix: "EN" }],
  ])("%s", (_label, extra) => {
    for (const seed of seeds) {
      const options = { infoLookup, ...extra };
      const want = plainFindSimilarLocal(seed, films, options).map((f) => f.id);
      expect(findSimilarLocal(seed, films, options).map((f) => f.id)).toEqual(want);
      expect(findSimilarLocal(seed, films, { ...extra }).map((f) => f.id)).toEqual(plainFindSimilarLocal(seed, films, { ...extra }).map((f) => f.id));
    }
  });
});
