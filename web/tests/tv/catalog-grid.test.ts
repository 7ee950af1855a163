import "fake-indexeddb/auto";
import { afterEach, describe, expect, it, vi } from "vitest";
import { filterCatalog, prepareCatalog, type FilterInput } from "../../lib/browse/catalog-grid-page";
import { gridPageSize, renderGridSkeleton, WindowedGrid, BATCH_SIZE } from "../../lib/browse/grid-view";
import { buildLanguageVariantIndex } from "../../lib/platform/language-groups";
import { normalizeText } from "../../lib/platform/text";
import type { VodItem } from "../../lib/data/tmdb-backfill";

let next = 1;
function film(name: string, over: Partial<VodItem> = {}): VodItem {
  return { id: next++, name, logo: null, year: "", rating: "", duration: "", category: "Action", plot: "", added: 0, norm: normalizeText(name), tmdb: null, container_extension: null, ...over };
}

function run(items: VodItem[], over: Partial<FilterInput> = {}) {
  return filterCatalog({
    prepared: over.prepared ?? prepareCatalog(items),
    index: over.index ?? buildLanguageVariantIndex(items),
    category: "",
    categoryPasses: () => true,
    uncategorized: "Uncategorized",
    favorites: null,
    recents: null,
    genreSet: null,
    personSet: null,
    search: "",
    grouping: true,
    languageFilter: "",
    hideWatched: false,
    isWatched: () => false,
    preference: ["EN"],
    sort: "default",
    ...over,
  });
}
const names = (groups: ReturnType<typeof run>) => groups.map((g) => g.displayEntry.name);

describe("filter", () => {
  it("rating order: 9, 8.1, then the unrated by name", () => {
    const items = [film("Delta", { rating: "8.1" }), film("Bravo", { rating: "" }), film("Echo", { rating: 9 as unknown as string }), film("Alpha", { rating: "N/A" })];
    expect(names(run(items, { sort: "rating" }))).toEqual(["Echo", "Delta", "Alpha", "Bravo"]);
  });

  it("search ranks a title starting with the word above one containing both words later; added sorts by date", () => {
    const a = film("The Dark Knight Rises Again", { added: 300 });
    const b = film("Dark Knight", { added: 100 });
    const c = film("Something else", { added: 999 });
    expect(names(run([a, b, c], { search: "dark knight" }))).toEqual(["Dark Knight", "The Dark Knight Rises Again"]);
    expect(names(run([a, b, c], { search: "dark knight", sort: "added" }))).toEqual(["The Dark Knight Rises Again", "Dark Knight"]);
  });

  it("a-z ignores case and accents, and is stable", () => {
    const items = [film("émile"), film("Zed"), film("apple"), film("Emile")];
    expect(names(run(items, { sort: "az" }))).toEqual(["apple", "émile", "Emile", "Zed"]);
  });

  it("groups the language variants of a title into one card and picks the preferred language", () => {
    const items = [film("EN - Heat", { year: "1995" }), film("DE - Heat", { year: "1995" }), film("FR - Heat", { year: "1995" })];
    const grouped = run(items, { preference: ["DE", "EN"] });
    expect(grouped).toHaveLength(1);
    expect(grouped[0]!.globalEntryIds).toHaveLength(3);
    expect(grouped[0]!.displayEntry.name).toBe("DE - Heat");
    expect(run(items, { grouping: false })).toHaveLength(3);
  });

  it("a language filter keeps the untagged titles and those with a variant in it", () => {
    const items = [film("FR - Amélie"), film("EN - Heat"), film("Plain")];
    expect(names(run(items, { languageFilter: "FR" })).sort()).toEqual(["FR - Amélie", "Plain"]);
  });

  it("the Uncategorized row holds the records without a category, and hiding it hides them", () => {
    const items = [film("A", { category: "" }), film("B", { category: "Drama" })];
    expect(names(run(items, { category: "Uncategorized" }))).toEqual(["A"]);
    expect(names(run(items, { categoryPasses: (n) => n !== "Uncategorized" }))).toEqual(["B"]);
  });

  it("recents come newest first and skip titles that left the catalogue", () => {
    const items = [film("A"), film("B"), film("C")];
    const recents = [{ id: items[2]!.id }, { id: 999999 }, { id: items[0]!.id }];
    expect(names(run(items, { category: "__recents__", recents }))).toEqual(["C", "A"]);
  });

  it("favourites, genre sets, person sets and hide watched", () => {
    const items = [film("A"), film("B"), film("C")];
    const [a, b, c] = items.map((i) => i.id);
    expect(names(run(items, { category: "__favorites__", favorites: new Set([b]) }))).toEqual(["B"]);
    expect(names(run(items, { category: "__genre__:drama", genreSet: new Set([a, c]) }))).toEqual(["A", "C"]);
    expect(names(run(items, { category: "__genre__:drama", genreSet: null }))).toEqual([]);
    expect(names(run(items, { personSet: new Set([c]) }))).toEqual(["C"]);
    expect(names(run(items, { hideWatched: true, isWatched: (ids) => ids.includes(a!) }))).toEqual(["B", "C"]);
  });

  it("survives records with wrong types", () => {
    const bad = [film("<img src=x onerror=alert(1)>", { added: "soon" as unknown as number, rating: null as unknown as string }), film("x".repeat(5000))];
    const out = run(bad, { sort: "added" });
    expect(out).toHaveLength(2);
    expect(out.every((g) => g.maxAdded === 0)).toBe(true);
  });

  it("a keystroke over 100,000 films reuses the per-catalogue work", () => {
    const items: VodItem[] = [];
    for (let i = 0; i < 100_000; i++) items.push(film(`Film number ${i} of the night`, { rating: String(i % 10), added: i }));
    const prepared = prepareCatalog(items);
    const index = buildLanguageVariantIndex(items);
    const rank = prepared.nameRank();
    const numbers = prepared.groupNumbers(index);
    const out = run(items, { search: "night 4", sort: "rating", prepared, index });
    expect(out.length).toBeGreaterThan(1000);
    expect(prepared.nameRank()).toBe(rank);
    expect(prepared.groupNumbers(index)).toBe(numbers);
    expect(out[0]!.displayEntry.rating).toBe("9");
  }, 60_000); // 100,000 records built and indexed: seconds on a loaded 2-core machine
});

describe("skeleton", () => {
  afterEach(() => vi.unstubAllGlobals());
  it.each([
    [1280, 720, 24],
    [800, 600, 16],
    [500, 400, 9],
    [1920, 2000, 48],
  ])("a %i × %i viewport gets %i cards", (w, h, n) => {
    vi.stubGlobal("innerWidth", w);
    vi.stubGlobal("innerHeight", h);
    expect(gridPageSize()).toBe(n);
  });

  it("renders delayed shimmer blocks", () => {
    vi.stubGlobal("innerWidth", 1280);
    vi.stubGlobal("innerHeight", 720);
    const grid = document.createElement("div");
    grid.append(document.createElement("p"));
    renderGridSkeleton(grid, 10);
    expect(grid.querySelectorAll("[data-skeleton=true]")).toHaveLength(10);
    const nine = grid.children[9] as HTMLElement;
    // 6 columns at 1,280 px: card 9 is column 3 of row 1.
    expect((nine.firstElementChild as HTMLElement).style.animationDelay).toBe(`${3 * 90 + 140}ms`);
    expect(nine.style.animationDelay).toBe(`${8 * 28}ms`);
    expect((nine.children[1] as HTMLElement).style.width).toBe(`${60 + ((7 * 9) % 35)}%`);
    renderGridSkeleton(null);
  });
});

describe("windowed grid batches", () => {
  function makeGrid(total: number) {
    const el = document.createElement("div");
    document.body.append(el);
    const built: number[] = [];
    const grid = new WindowedGrid({
      grid: el,
      build: (idx) => {
        built.push(idx);
        const c = document.createElement("div");
        c.className = "movie-card";
        c.dataset.idx = String(idx);
        return c;
      },
      showingText: (s, t) => `Showing ${s} of ${t}`,
      loadMoreText: (r) => `Load more (${r} left)`,
    });
    grid.reset(total);
    return { el, grid, built };
  }

  it("1,700 groups: batches to 1,600, then Load more with 100 left, one click ends it", () => {
    const { el, grid } = makeGrid(1700);
    expect(grid.renderedCount).toBe(BATCH_SIZE);
    expect(el.querySelector("[data-grid-sentinel]")?.textContent).toBe("Showing 200 of 1700");
    while (!el.querySelector("[data-grid-sentinel] button")) grid.nextBatch();
    expect(grid.renderedCount).toBe(1600);
    const button = el.querySelector<HTMLButtonElement>("[data-grid-sentinel] button")!;
    expect(button.textContent).toBe("Load more (100 left)");
    button.click();
    expect(grid.renderedCount).toBe(1700);
    expect(el.querySelector("[data-grid-sentinel]")).toBeNull();
  });

  it("exactly 1,600 groups load automatically without a button", () => {
    const { el, grid } = makeGrid(1600);
    for (let i = 0; i < 10 && el.querySelector("[data-grid-sentinel]"); i++) {
      expect(el.querySelector("[data-grid-sentinel] button")).toBeNull();
      grid.nextBatch();
    }
    expect(grid.renderedCount).toBe(1600);
    expect(el.querySelector("[data-grid-sentinel]")).toBeNull();
  });

  it("keeps only cards near the viewport in the DOM", () => {
    const { el, grid } = makeGrid(100_000);
    for (let i = 0; i < 7; i++) grid.nextBatch();
    expect(el.querySelectorAll(".movie-card").length).toBeLessThan(400);
    expect(grid.cardAt(0)).not.toBeNull();
  });
});
