import { describe, expect, it } from "vitest";
import {
  buildLanguageVariantIndex,
  createLanguageIndexMemo,
  getLanguageVariantIndex,
  groupLanguageVariants,
  isLanguageGroupingStoredOn,
  pickDisplayVariant,
  variantMatchesLanguage,
} from "../../lib/platform/language-groups";
import { normalizeVodStreams } from "../../lib/data/tmdb-backfill";
import { buildLanguageVariantIndex as buildBefore } from "../support/language-groups-before";
import { answersOfBoth } from "../support/language-index-lookups";

const longRoad = [
  { id: 1, name: "EN - The Long Road (2011)" },
  { id: 2, name: "DE - The Long Road (2011)" },
  { id: 3, name: "4K-EN - The Long Road (2011)" },
];

describe("buildLanguageVariantIndex", () => {
  it("groups tagged versions by title and year; the display follows the preferred tags and quality rank", () => {
    const index = buildLanguageVariantIndex(longRoad);
    const key = index.keyOf(1)!;
    expect(key).toBe("n:the long road|2011");
    expect(index.group(key)).toEqual({ key, entryIds: [1, 2, 3], tags: ["EN", "DE"], multiVariant: true });
    expect(index.group(key)).toBe(index.group(key));
    expect(index.qualityOf(3)).toBe(1);
    expect(index.groupCount).toBe(1);
    const show = (tags: string[]) => groupLanguageVariants(longRoad, index, tags)[0].displayEntry.id;
    expect(show(["DE"])).toBe(2);
    expect(show(["EN"])).toBe(1);
    expect(show([])).toBe(1);
  });

  it.each([
    ["two untagged entries stay apart", [{ id: 1, name: "Sea (2001)" }, { id: 2, name: "Sea (2001)" }], ["e:1", "e:2"]],
    ["one tag among tagged entries: each alone", [{ id: 1, name: "EN - Sea (2001)" }, { id: 2, name: "EN - Sea (2001)" }], ["e:1", "e:2"]],
    ["joins the only TMDB group of its title", [{ id: 1, name: "EN - Sea (2001)", tmdb: 9 }, { id: 2, name: "DE - Sea (2001)" }], ["t:9", "t:9"]],
    [
      "two TMDB ids for the title: stays apart",
      [{ id: 1, name: "Sea (2001)", tmdb: 9 }, { id: 2, name: "Sea (2001)", tmdb: 8 }, { id: 3, name: "Sea (2001)" }],
      ["t:9", "t:8", "e:3"],
    ],
    ["year from the entry when the name has none", [{ id: 1, name: "EN - Sea", year: "2001" }, { id: 2, name: "DE - Sea", year: "2001" }], ["n:sea|2001", "n:sea|2001"]],
    ["a name that normalises to nothing is alone", [{ id: 1, name: "EN - ()" }, { id: 2, name: "DE - ()" }], ["e:1", "e:2"]],
  ])("%s", (_name, entries, keys) => {
    const index = buildLanguageVariantIndex(entries);
    expect(entries.map((e) => index.keyOf(e.id))).toEqual(keys);
  });

  it("groups in order of first appearance; unknown entries stand alone", () => {
    const index = buildLanguageVariantIndex(longRoad);
    const groups = groupLanguageVariants([{ id: 9, name: "FR - New" }, longRoad[1], longRoad[0]], index, ["FR"]);
    expect(groups.map((g) => [g.key, g.tags, g.globalEntryIds, g.displayEntry.id])).toEqual([
      ["e:9", ["FR"], [9], 9],
      // No FR version and no untagged one: the first given (DE) is shown.
      ["n:the long road|2011", ["EN", "DE"], [1, 2, 3], 2],
    ]);
  });
});

describe("memo and helpers", () => {
  it("builds once per list object and per playlist", () => {
    expect(getLanguageVariantIndex(longRoad)).toBe(getLanguageVariantIndex(longRoad));
    const memo = createLanguageIndexMemo();
    const a = memo("p1", longRoad);
    expect(memo("p1", longRoad)).toBe(a);
    expect(memo("p2", longRoad)).not.toBe(a);
  });

  it.each([
    [[], "EN", true],
    [["DE"], null, true],
    [["DE"], "EN", false],
    [["DE", "EN"], "EN", true],
  ])("variantMatchesLanguage(%j, %s) = %s", (tags, tag, want) => {
    expect(variantMatchesLanguage(tags, tag)).toBe(want);
  });

  it("the grouping flag is on only for a stored 1", () => {
    localStorage.removeItem("xt_lang_grouping");
    expect(isLanguageGroupingStoredOn()).toBe(false);
    localStorage.setItem("xt_lang_grouping", "1");
    expect(isLanguageGroupingStoredOn()).toBe(true);
    localStorage.setItem("xt_lang_grouping", "true");
    expect(isLanguageGroupingStoredOn()).toBe(false);
  });
});

describe("the positional index answers as the Map-built one did", () => {
  // Prefixes, separators, years, release tags, brackets, scripts, blanks and odd values, crossed.
  const prefixes = ["", "EN - ", "DE - ", "4K-EN - ", "FR|", "AR: ", "HD ", "SC - ", "XX - ", "EN-DE - ", "4K | ", "[AR] ", "German: ", "MULTI ", "EN -", "DE:", "UHD-FR | "];
  const titles = ["The Long Road", "the long  road", "THE LONG ROAD", "Sea", "Sea (2001)", "Sea 2001", "Sea - 2001", "Sea [2001] 1080p", "Sea.2001.WEB-DL", "Sea (Director's Cut)", "()", "", "  ", "2011", "Ελλάς", "ΟΔΟΣ", "Ça va", "e\u0301te", "ﬁlm ①", "المملكة", "🎬 Film", "Blu-Ray", "x265 HDR", "Part One 2020-05-12"];
  const table: Array<Record<string, unknown>> = [];
  let id = 1;
  for (const p of prefixes) for (const t of titles) table.push({ id: id++, name: p + t, year: id % 3 ? "2001" : id % 5 ? "" : null, tmdb: id % 7 === 0 ? 90 + (id % 4) : id % 11 === 0 ? "5" : undefined });
  const odd = [null, "x", 5, { id: "7", name: 42 }, { id: undefined, name: "EN - Sea" }, { id: "n", name: "DE - Sea" }, { id: -0, name: "FR - Sea" }, { id: 0, name: "IT - Sea" }, { id: 1.5, name: "EN - Sea", tmdb: 2.5 }];

  it.each([
    ["the table", table],
    ["the table backwards", [...table].reverse()],
    ["the table with odd entries", [...table.slice(0, 200), ...odd, ...table.slice(200)]],
    ["the table with its ids repeated", [...table, ...table.slice(0, 150).map((e, i) => ({ ...e, name: prefixes[i % prefixes.length] + titles[i % 7], tmdb: i % 3 ? e.tmdb : 91 }))]],
    ["ids far apart", table.map((e, i) => ({ ...e, id: i * 1e9 }))],
  ])("%s", (_label, entries) => {
    const index = buildLanguageVariantIndex(entries as never);
    const before = buildBefore(entries as never);
    const { got, want } = answersOfBoth(index, before, entries);
    expect(got).toEqual(want);
    // The maps hold the same (Maps compare by content, not order).
    expect(index.keyByEntryId).toEqual(before.keyByEntryId);
    expect(index.tagByEntryId).toEqual(before.tagByEntryId);
    expect(index.groupsByKey).toEqual(before.groupsByKey);
    expect(index.qualityRankByEntryId).toEqual(before.qualityRankByEntryId);
    expect(index.groupsByKey).toBe(index.groupsByKey);
    // Started from its stored form (as IndexedDB gives it back), it answers the same.
    const stored = index.storedForm();
    // Ids held twice (the odd entries hold NaN twice) keep no stored form.
    expect(stored === null).toBe(/repeated|odd/.test(_label));
    if (stored) expect(answersOfBoth(buildLanguageVariantIndex(entries as never, structuredClone(stored)), before, entries).got).toEqual(want);
    // The display choice reads the same from the maps as from the lookups.
    for (const group of [...before.groupsByKey.values()].slice(0, 60)) {
      for (const prefs of [[], ["DE"], ["FR", "EN"]]) {
        const want = pickDisplayVariant(group.entryIds, before.tagByEntryId, prefs, before.qualityRankByEntryId);
        expect(pickDisplayVariant(group.entryIds, index, prefs)).toBe(want);
      }
    }
  });

  it("a stored form is taken only for the entries it was made from", () => {
    const stored = buildLanguageVariantIndex(table as never).storedForm()!;
    expect(stored.namedKeys.length).toBeGreaterThan(0);
    // Taken: a stored key shows through.
    const marked = { ...structuredClone(stored), namedKeys: stored.namedKeys.map((k, i) => (i === 0 ? "n:marked" : k)) };
    expect(buildLanguageVariantIndex(table as never, marked).group("n:marked")).toBeDefined();
    // Not taken: another name, year, TMDB id or length, another version.
    const changed: Array<[string, Array<Record<string, unknown>>]> = [
      ["name", table.map((e, i) => (i === 5 ? { ...e, name: "EN - Sea (1999)" } : e))],
      ["year", table.map((e, i) => (i === 5 ? { ...e, year: "1999" } : e))],
      ["tmdb", table.map((e, i) => (i === 5 ? { ...e, tmdb: 77 } : e))],
      ["length", table.slice(1)],
    ];
    for (const [, entries] of changed) {
      const { got, want } = answersOfBoth(buildLanguageVariantIndex(entries as never, marked), buildBefore(entries as never), entries);
      expect(got).toEqual(want);
    }
    expect(buildLanguageVariantIndex(table as never, { ...marked, version: 2 as never }).group("n:marked")).toBeUndefined();
  });

  it("a generated catalogue of the fake provider", async () => {
    const { Catalogue } = await import("../../../tests/fixtures/provider/index.mjs");
    const c = new Catalogue({ seed: 7, sizes: { vod: 20000 } });
    const films = normalizeVodStreams(Array.from({ length: 20000 }, (_, i) => c.vodItem(i, "http://127.0.0.1:1")));
    const index = buildLanguageVariantIndex(films);
    const { got, want } = answersOfBoth(index, buildBefore(films), films);
    expect(got.groupCount).toBeLessThan(films.length);
    expect(got).toEqual(want);
    const restored = buildLanguageVariantIndex(films, structuredClone(index.storedForm()));
    expect(answersOfBoth(restored, buildBefore(films), films).got).toEqual(want);
  });
});
