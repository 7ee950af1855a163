import { describe, expect, it } from "vitest";
import { filterCatalog, prepareCatalog, type FilterInput } from "../../lib/browse/catalog-grid-page/prepared-catalog";
import type { VodItem } from "../../lib/data/tmdb-backfill";
import { buildLanguageVariantIndex } from "../../lib/platform/language-groups";
import { matchScore, normalizeText } from "../../lib/platform/text";

const film = (id: number, name: string, category: string, rating: string, added: number): VodItem => ({
  id, name, logo: null, year: "", rating, duration: "", category, plot: "", added, norm: normalizeText(name), tmdb: null, container_extension: null,
});

// Ties on purpose: equal ratings, equal added times, a name twice, an id twice, a language pair.
const items: VodItem[] = [
  film(1, "Dark Garden", "Drama", "7.5", 300),
  film(2, "Bright Star", "Drama", "7.5", 100),
  film(3, "Dark Star", "Action", "", 300),
  film(4, "EN - Harbor Night", "Action", "6", 0),
  film(5, "FR - Harbor Night", "Action", "8", 500),
  film(6, "Arrow", "", "7.5", 100),
  film(7, "arrow", "Kids", "9", 200),
  film(3, "Dark Star", "Action", "5", 400),
  film(8, "Garden Party", "Kids", "7,5", 300),
];

function run(over: Partial<FilterInput> = {}, list: VodItem[] = items) {
  const prepared = prepareCatalog(list);
  const input: FilterInput = {
    prepared, index: buildLanguageVariantIndex(list), category: "", categoryPasses: () => true, uncategorized: "Uncategorized",
    favorites: null, recents: null, genreSet: null, personSet: null, search: "", grouping: false, languageFilter: "",
    hideWatched: false, isWatched: () => false, preference: ["en"], sort: "default", ...over,
  };
  return { prepared, input, ids: () => filterCatalog(input).map((g) => g.displayEntry.id) };
}

describe("filterCatalog", () => {
  it.each<[string, Partial<FilterInput>, number[]]>([
    ["list order", {}, [1, 2, 3, 4, 5, 6, 7, 3, 8]],
    ["A-Z, equal names in list order", { sort: "az" }, [6, 7, 2, 1, 3, 3, 4, 5, 8]],
    ["rating, then name, then list order", { sort: "rating" }, [7, 5, 6, 2, 1, 8, 4, 3, 3]],
    ["recently added, ties in list order", { sort: "added" }, [5, 3, 1, 3, 8, 7, 2, 6, 4]],
    ["search ranks, ties in list order", { search: "dark" }, [1, 3, 3]],
    ["search for two words", { search: "star dark" }, [3, 3]],
    ["a category and the picker", { category: "Action", categoryPasses: (n) => n !== "Action" }, []],
    ["the uncategorised name", { category: "Uncategorized" }, [6]],
    ["hidden categories", { categoryPasses: (n) => n !== "Drama" && n !== "Uncategorized" }, [3, 4, 5, 7, 3, 8]],
    ["recents in their order", { category: "__recents__", recents: [{ id: 8 }, { id: 3 }, { id: 99 }, { id: "1" }] }, [8, 3, 1]],
  ])("%s", (_, over, want) => {
    expect(run(over).ids()).toEqual(want);
  });

  it.each<[string, Array<[string, number]>]>([
    ["default", [["e:1", 1], ["e:2", 2], ["e:3", 3], ["n:harbor night|", 4], ["e:6", 6], ["e:7", 7], ["e:8", 8]]],
    ["az", [["e:6", 6], ["e:7", 7], ["e:2", 2], ["e:1", 1], ["e:3", 3], ["n:harbor night|", 4], ["e:8", 8]]],
    ["rating", [["e:7", 7], ["e:6", 6], ["e:2", 2], ["e:1", 1], ["e:8", 8], ["n:harbor night|", 4], ["e:3", 3]]],
    ["added", [["n:harbor night|", 4], ["e:3", 3], ["e:1", 1], ["e:8", 8], ["e:7", 7], ["e:2", 2], ["e:6", 6]]],
  ])("language groups sorted by %s, each by its shown entry", (sort, want) => {
    expect(filterCatalog(run({ grouping: true, sort }).input).map((g) => [g.key, g.displayEntry.id])).toEqual(want);
  });

  it("a search typed and erased a letter at a time finds what the same search finds alone", () => {
    const many = Array.from({ length: 300 }, (_, i) => film(1000 + i, `${["Dark", "Garden", "Star", "Night"][i % 4]} ${["Harbor", "Party", "Road"][i % 3]} ${i}`, ["A", "B", ""][i % 3]!, String(i % 10), i % 7));
    const { input } = run({}, many);
    const steps = ["d", "da", "dar", "dark", "dark ", "dark h", "dark ha", "dark h", "dark", "d", "", "1", "12", "2", "ar", "dark", "dark party"];
    for (const sort of ["default", "az", "rating", "added"]) {
      for (const category of ["", "A", "Uncategorized"]) {
        const typed = steps.map((search) => filterCatalog({ ...input, sort, category, search }).map((g) => g.key));
        const alone = steps.map((search) => {
          filterCatalog({ ...input, search: "" });
          return filterCatalog({ ...input, sort, category, search }).map((g) => g.key);
        });
        expect(typed).toEqual(alone);
      }
    }
  });

  it("a search over the whole catalogue ranks as each title's own match score does, ties in list order", () => {
    // Titles that hold a word more than once, at the start, past the 99th character, next to the following title's start.
    const names = ["the dark", "dark the dark", "Theatre", "a the", "x".repeat(120) + " the", "then", "the", "other", "dark", "Straße the", "Ελληνικά the"];
    const many = Array.from({ length: 200 }, (_, i) => film(3000 + i, `${names[i % names.length]} ${i % 7}`, "", "", 0));
    const { input } = run({}, many);
    for (const search of ["the", "th", "dark the", "the dark", "e", "3", "the 3", "x", "strasse", "ελληνικα", "zzz"]) {
      const tokens = normalizeText(search).split(" ");
      const want = many
        .map((it, i) => ({ id: it.id, i, s: matchScore(it.norm, tokens) }))
        .filter((x) => x.s > 0)
        .sort((a, b) => b.s - a.s || a.i - b.i)
        .map((x) => x.id);
      expect(filterCatalog({ ...input, search }).map((g) => g.displayEntry.id), search).toEqual(want);
    }
  });

  it("categories switched in and out between searches give what a catalogue filtered afresh gives", () => {
    const many = Array.from({ length: 120 }, (_, i) => film(2000 + i, `${["Dark", "Garden", "Star"][i % 3]} ${i}`, ["A", "B", ""][i % 4 % 3]!, "", 0));
    const { input } = run({}, many);
    const steps: Array<Partial<FilterInput>> = [
      { search: "dark" },
      { category: "A", search: "dark" },
      { categoryPasses: (n) => n !== "B", search: "dark" },
      { categoryPasses: (n) => n !== "B", search: "dar" },
      { search: "dark" },
      { category: "Uncategorized", search: "da" },
      { category: "A" },
      {},
    ];
    // Each step filtered on a catalogue of its own first, then the steps in a row on one catalogue.
    const fresh = steps.map((over) => run(over, many).ids());
    expect(steps.map((over) => filterCatalog({ ...input, ...over }).map((g) => g.displayEntry.id))).toEqual(fresh);
  });

  it("sorts and grouping changed while a search stands give what a catalogue filtered afresh gives", () => {
    const many = Array.from({ length: 150 }, (_, i) =>
      film(3000 + i, `${["EN - ", "FR - ", ""][i % 3]}${["Darkness Harbor", "Dark Star Road", "Garden Dark"][i % 5 % 3]} ${i % 40}`, ["A", "B"][i % 2]!, String(i % 9), i % 11));
    const { input } = run({ grouping: true }, many);
    const steps: Array<Partial<FilterInput>> = [
      { search: "dark" },
      { search: "dark", sort: "az" },
      { search: "dark", sort: "rating" },
      { search: "dark ", sort: "added" },
      { search: "dark", sort: "added", preference: ["fr"] },
      { search: "dark", grouping: false },
      { search: "dark", languageFilter: "FR" },
      { search: "dark star" },
      { search: "dark" },
      { search: "dar" },
      { search: "dark", category: "A" },
      { search: "dark" },
      // Whole groups again without a search, under either preference, and one variant of them alone.
      { preference: ["EN"] },
      { preference: ["FR"] },
      { preference: ["EN"] },
      { search: "fr dark" },
      { sort: "added" },
    ];
    const fresh = steps.map((over) => run({ grouping: true, ...over }, many).ids());
    expect(steps.map((over) => filterCatalog({ ...input, ...over }).map((g) => g.displayEntry.id))).toEqual(fresh);
  });
});
