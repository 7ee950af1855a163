import { describe, expect, it } from "vitest";
import { matchByTitleYear, matchTmdbListToCatalog, matchTmdbResult, parseTitleVariants, primaryTitleVariant } from "../../lib/platform/tmdb-match";

describe("parseTitleVariants", () => {
  it.each([
    [
      "[GRP] EN - The Long Road (2011) 1080p BluRay",
      2011,
      ["The Long Road", "The Long Road ()", "EN - The Long Road", "[GRP] EN - The Long Road (2011) 1080p BluRay"],
    ],
    ["Film 2012 1999", 1999, ["Film 2012", "Film 2012 1999"]],
    ["Show 2020-05-12", null, ["Show 2020-05-12"]],
    ["Future 2100", null, ["Future 2100"]],
    ["Old 1900", 1900, ["Old", "Old 1900"]],
    ["Edge 2099", 2099, ["Edge", "Edge 2099"]],
    ["Code12345", null, ["Code12345"]],
    ["de - lower case code stays", null, ["de - lower case code stays"]],
    ["German: Der Weg 2004 WEB-DL x264", 2004, ["Der Weg", "German: Der Weg", "German: Der Weg 2004 WEB-DL x264"]],
    ["FR|Le Chemin.2010.720p", 2010, ["Le Chemin..", "FR|Le Chemin..", "FR|Le Chemin.2010.720p"]],
    // "4K" is a release tag, so the cut before the first tag is empty.
    ["4K | Title 2001 UHD", 2001, ["| Title", "4K | Title 2001 UHD"]],
    ["", null, []],
  ])("%s", (title, year, variants) => {
    expect(parseTitleVariants(title)).toEqual({ year, variants });
  });

  it("never throws and stays linear on hostile names", () => {
    const names = [
      "(".repeat(10_000),
      "[".repeat(10_000) + "]",
      "1999 ".repeat(2000),
      "EN - ".repeat(2000) + "x",
      "-".repeat(10_000) + "2001",
      "hd".repeat(5000),
      null,
      undefined,
      42,
    ];
    const started = performance.now();
    for (const n of names) expect(() => parseTitleVariants(n)).not.toThrow();
    expect(performance.now() - started).toBeLessThan(3000);
  });
});

describe("primaryTitleVariant", () => {
  it("answers parseTitleVariants's first variant and year for every form", () => {
    const forms = [
      "[GRP] EN - The Long Road (2011) 1080p BluRay",
      "4K | Title 2001 UHD",
      "4K",
      "(2011)",
      "[x] (1999) hd",
      "  ",
      "",
      "EN - ",
      "German: 1080p",
      "FR|Le Chemin.2010.720p",
      "Show 2020-05-12",
      null,
      42,
    ];
    // Random texts over the characters the patterns care about.
    let seed = 7;
    const rnd = () => ((seed = (seed * 1103515245 + 12345) & 0x7fffffff) / 0x7fffffff);
    const alphabet = ["EN", " - ", "|", ":", "(", ")", "[", "]", "2004", "1080p", "hd", "web-dl", "German", " ", ".", "Title", "x"];
    for (let i = 0; i < 2000; i++) forms.push(Array.from({ length: 1 + Math.floor(rnd() * 8) }, () => alphabet[Math.floor(rnd() * alphabet.length)]).join(""));
    for (const f of forms) {
      const full = parseTitleVariants(f);
      expect(primaryTitleVariant(f), String(f)).toEqual({ variant: full.variants[0] ?? "", year: full.year });
    }
  });
});

const film = (id: number, title: string, release_date?: string, extra: Record<string, unknown> = {}) => ({ id, title, release_date, ...extra });

describe("matchTmdbResult", () => {
  const two = [film(1, "The Long Road", "2010-01-01"), film(2, "The Long Road", "2014-01-01")];
  it.each([
    ["no year, two title matches: ambiguous", two, null, "movie", null],
    ["no year, one title match", [film(1, "The Long Road", "2010-02-02"), film(2, "Other")], null, "movie", 1],
    ["year 2011 chooses the close one", two, 2011, "movie", 1],
    ["a film without a date is dropped when a year is given", [film(3, "The Long Road")], 2011, "movie", null],
    ["a film far from the year is dropped", [film(4, "The Long Road", "2009-03-01")], 2015, "movie", null],
    ["original_title stands in for a missing title", [{ id: 5, original_title: "The Long Road", release_date: "2011" }], 2011, "movie", 5],
    ["no results", [], 2011, "movie", null],
    ["results not a list", { results: [] }, null, "movie", null],
  ])("%s", (_name, results, year, mediaType, id) => {
    const got = matchTmdbResult(results, { variants: ["The Long Road"], year, mediaType: mediaType as "movie" });
    expect(got?.id ?? null).toBe(id);
  });

  it("a series first aired before the year is kept as not close; close ones win by votes", () => {
    const earlier = { id: 10, name: "Shore", first_air_date: "2009-01-01" };
    expect(matchTmdbResult([earlier], { variants: ["Shore"], year: 2015, mediaType: "tv" })).toEqual({ id: 10, title: "Shore", year: 2009 });
    const close = [
      { id: 11, name: "Shore", first_air_date: "2015-01-01", vote_count: 5, popularity: 1 },
      { id: 12, name: "Shore", first_air_date: "2014-01-01", vote_count: 5, popularity: 9 },
      { id: 13, name: "Shore", first_air_date: "2016-01-01", vote_count: 2 },
    ];
    expect(matchTmdbResult([earlier, ...close], { variants: ["Shore"], year: 2015, mediaType: "tv" })?.id).toBe(12);
    expect(matchTmdbResult([{ id: 14, name: "Shore", first_air_date: "2019-01-01" }], { variants: ["Shore"], year: 2015, mediaType: "tv" })).toBeNull();
  });

  it("variants that normalise to nothing match nothing; wrong types are skipped", () => {
    expect(matchTmdbResult(two, { variants: ["()", " "], year: null, mediaType: "movie" })).toBeNull();
    expect(matchTmdbResult([null, 3, "x", { id: "7", title: "The Long Road" }, film(8, "the long-road")], { variants: ["The Long Road"], mediaType: "movie" })?.id).toBe(8);
  });
});

describe("list matchers", () => {
  const catalog = [
    { id: 1, name: "EN - The Long Road (2011)", year: "2011" },
    { id: 2, name: "DE - The Long Road (2011)", year: "2011" },
    { id: 3, name: "Night Sea", year: "2010" },
    { id: 4, name: "Night Sea", year: 2013 },
  ];
  const group = (e: { name: string }) => (e.name.includes("Long Road") ? "long-road" : null);

  it("one entry per group, in the preferred language; all versions by title and year", () => {
    const items = [{ title: "The Long Road", release_date: "2011-05-01" }, { title: "The Long Road", year: 2011 }];
    expect(matchTmdbListToCatalog(items, catalog, { mediaType: "movie", preferredTags: ["DE"], groupKeyForEntry: group }).map((e) => e.id)).toEqual([2]);
    expect(matchTmdbListToCatalog(items, catalog, { mediaType: "movie", sourcePrefix: "EN", preferredTags: ["DE"] }).map((e) => e.id)).toEqual([1]);
    expect(matchByTitleYear(items, catalog).map((e) => e.id)).toEqual([1, 2]);
  });

  it.each([
    ["2012 item matches the 2011 entry and not 2010", { title: "Night Sea", release_date: "2012-01-01" }, [4]],
    ["year text of an item", { title: "Night Sea", year: "c. 2010" }, [3]],
    ["no year on the item: every version", { title: "Night Sea" }, [3, 4]],
    ["series date field", { name: "Night Sea", first_air_date: "2009-09-09" }, [3]],
  ])("%s", (_name, item, ids) => {
    expect(matchByTitleYear([item], catalog).map((e) => e.id)).toEqual(ids);
  });

  it("stops at the limit and skips items without a title", () => {
    const items = [{ name: "x" }, { title: "Night Sea" }, { title: "The Long Road" }];
    expect(matchTmdbListToCatalog(items, catalog, { mediaType: "movie", limit: 1 }).map((e) => e.id)).toEqual([3]);
    expect(matchTmdbListToCatalog(items, [], { mediaType: "movie" })).toEqual([]);
    expect(matchTmdbListToCatalog(null, catalog, { mediaType: "tv" })).toEqual([]);
  });
});
