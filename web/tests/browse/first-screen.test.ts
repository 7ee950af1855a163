import { describe, expect, it } from "vitest";
import { filterCatalog, prepareCatalog, type FilterInput } from "../../lib/browse/catalog-grid-page/prepared-catalog";
import { firstScreenOf, restoreFirstScreen, startsWithFirstScreen } from "../../lib/browse/catalog-grid-page/first-screen";
import { normalizeVodStreams } from "../../lib/data/tmdb-backfill";
import { buildLanguageVariantIndex } from "../../lib/platform/language-groups";

describe("the stored first screen", async () => {
  const { Catalogue } = await import("../../../tests/fixtures/provider/index.mjs");
  const c = new Catalogue({ seed: 3, sizes: { vod: 3000 } });
  const names = new Map(c.categories("vod").map((x: { category_id: unknown; category_name: string }) => [String(x.category_id), x.category_name]));
  const films = normalizeVodStreams(
    Array.from({ length: 3000 }, (_, i) => c.vodItem(i, "http://127.0.0.1:1")),
    names as Map<string, string>,
  );
  const prepared = prepareCatalog(films);
  const index = buildLanguageVariantIndex(films);
  const input = (over: Partial<FilterInput> = {}): FilterInput => ({
    prepared, index, category: "", categoryPasses: () => true, uncategorized: "Uncategorized", favorites: null, recents: null, genreSet: null,
    personSet: null, search: "", grouping: true, languageFilter: "", hideWatched: false, isWatched: () => false, preference: ["EN"], sort: "default", ...over,
  });
  const firstCategory = String(prepared.categories.find((c) => !!c));

  it.each<[string, Partial<FilterInput>]>([
    ["list order", {}],
    ["a sort", { sort: "rating" }],
    ["a search", { search: "the" }],
    ["a category", { category: firstCategory }],
    ["hidden categories", { categoryPasses: (n) => n !== firstCategory }],
    ["a language filter", { languageFilter: "DE", preference: ["DE", "EN"] }],
    ["no grouping", { grouping: false }],
  ])("%s: as IndexedDB gives it back, the same first cards and counts as the filter", (_, over) => {
    const groups = filterCatalog(input(over));
    const stored = structuredClone(firstScreenOf(input(over), groups, 4321));
    const shown = restoreFirstScreen(stored, input(over))!;
    expect(shown.shown).toBe(groups.length);
    expect(shown.total).toBe(4321);
    expect(shown.groups).toEqual(groups.slice(0, 200));
    expect(startsWithFirstScreen(filterCatalog(input(over)), shown.groups)).toBe(true);
  });

  it.each<[string, Partial<FilterInput>]>([
    ["another sort", { sort: "az" }],
    ["another search", { search: "dark" }],
    ["another category", { category: firstCategory }],
    ["a category hidden since", { categoryPasses: (n) => n !== firstCategory }],
    ["another language preference", { preference: ["FR"] }],
    ["grouping off", { grouping: false }],
  ])("not taken for %s", (_, over) => {
    const stored = structuredClone(firstScreenOf(input(), filterCatalog(input()), 1));
    expect(restoreFirstScreen(stored, input(over))).toBeNull();
  });

  it("is not kept for inputs it cannot hold, nor told apart from another result's cards", () => {
    expect(firstScreenOf(input({ hideWatched: true }), [], 0)).toBeNull();
    expect(firstScreenOf(input({ personSet: new Set([1]) }), [], 0)).toBeNull();
    const shown = restoreFirstScreen(structuredClone(firstScreenOf(input(), filterCatalog(input()), 1)), input())!;
    expect(startsWithFirstScreen(filterCatalog(input({ search: "dark" })), shown.groups)).toBe(false);
  });
});
