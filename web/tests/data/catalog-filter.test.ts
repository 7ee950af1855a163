// The filter core, the grid helpers and the client's choice between the main
// thread and the worker. The worker here is the real worker script run in a
// small stand-in that delivers messages asynchronously, as a browser does.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { CatalogWorkerScope } from "../../lib/data/catalog-worker";
import { normalizeText } from "../../lib/platform/text";
import {
  filterIndexes,
  makeCategoryMatcher,
  makeWatchedTest,
  parseRating,
  rowOf,
  searchIndexes,
  visibleWindow,
  type GridEntry,
} from "../../lib/platform/tv-grid-filter";

const helpers = (opts: { genre?: number[]; uncategorized?: string; watched?: unknown[] } = {}) => ({
  categoryMatcher: makeCategoryMatcher({ genreMatchIds: opts.genre, uncategorizedLabel: opts.uncategorized ?? "Uncategorized" }),
  isWatched: makeWatchedTest(opts.watched),
  normalize: normalizeText,
});

const FILMS: GridEntry[] = [
  { id: 1, name: "Zulu Dawn", norm: "zulu dawn", category: "War", added: 100, rating: "7" },
  { id: 2, name: "alpha Dog", norm: "alpha dog", category: "Crime ", added: 300, rating: "8.1" },
  { id: 3, name: "Émile", norm: "emile", category: "", added: null, rating: "n/a" },
  { id: 4, name: "Dog Day Afternoon", norm: "dog day afternoon", category: "Crime", added: 200, rating: 8.1 },
  { id: 5, name: "The Hot Dog", norm: "the hot dog", category: "Comedy", added: 50, rating: "-2" },
  { id: "6", name: "emile", norm: "emile", category: "War", added: 10, rating: "" },
];
const names = (idx: Uint32Array, list = FILMS) => Array.from(idx, (i) => list[i]!.name);

describe("filterIndexes", () => {
  it("with nothing to filter returns the identity order without reading any entry", () => {
    const untouchable = new Proxy([{}, {}, {}] as GridEntry[], {
      get(t, k) {
        if (k === "length") return 3;
        if (typeof k === "string" && /^\d+$/.test(k)) throw new Error("entry read");
        return Reflect.get(t, k);
      },
    });
    expect(Array.from(filterIndexes(untouchable, { sort: "relevance" }, helpers()))).toEqual([0, 1, 2]);
  });

  it.each([
    ["added, missing counting 0", { sort: "added" }, ["alpha Dog", "Dog Day Afternoon", "Zulu Dawn", "The Hot Dog", "emile", "Émile"]],
    // 8.1 before 7; "n/a", "", -2 count 0; equal ratings by name, case and accents ignored (stable for equal names).
    ["rating", { sort: "rating" }, ["alpha Dog", "Dog Day Afternoon", "Zulu Dawn", "Émile", "emile", "The Hot Dog"]],
    ["az", { sort: "az" }, ["alpha Dog", "Dog Day Afternoon", "Émile", "emile", "The Hot Dog", "Zulu Dawn"]],
    ["two words: both needed, best score first", { query: "Dog a" }, ["Dog Day Afternoon", "alpha Dog"]],
    ["one word by score", { query: "dog" }, ["Dog Day Afternoon", "alpha Dog", "The Hot Dog"]],
    ["a category, trimmed", { category: "Crime" }, ["alpha Dog", "Dog Day Afternoon"]],
    ["the uncategorised label finds empty categories", { category: "Uncategorized" }, ["Émile"]],
    ["hidden watched ids, by value and type", { hideWatched: true, sort: "az" }, ["alpha Dog", "Dog Day Afternoon", "Émile", "The Hot Dog", "Zulu Dawn"]],
  ])("%s", (_n, state, want) => {
    expect(names(filterIndexes(FILMS, state, helpers({ watched: ["6", 6] })))).toEqual(want);
  });

  it("a genre category keeps the listed ids whatever their own category; no list keeps nothing", () => {
    expect(names(filterIndexes(FILMS, { category: "__genre__:28" }, helpers({ genre: [4, 6] })))).toEqual(["Dog Day Afternoon", "emile"]);
    expect(names(filterIndexes(FILMS, { category: "__genre__:28" }, helpers()))).toEqual([]);
  });

  it("parseRating", () => {
    expect([parseRating(" 7.5/10"), parseRating("0"), parseRating(null), parseRating("x"), parseRating(-1), parseRating(9)]).toEqual([7.5, 0, 0, 0, 0, 9]);
  });

  it("searchIndexes caps the best matches; an empty query matches nothing", () => {
    expect(names(searchIndexes(FILMS, "dog", 2))).toEqual(["Dog Day Afternoon", "alpha Dog"]);
    expect(searchIndexes(FILMS, "  ", 10).length).toBe(0);
  });

  it("visibleWindow and rowOf", () => {
    expect(visibleWindow(100, 50, 10, 2)).toEqual({ start: 39, end: 62 });
    expect(visibleWindow(100, -5, 10, 2)).toEqual({ start: 0, end: 12 });
    expect(visibleWindow(0, 3, 10, 2)).toEqual({ start: 0, end: 0 });
    expect([rowOf(7, 3), rowOf(7, 0)]).toEqual([2, 0]);
  });
});

// ---- The client ----

/** A module worker stand-in that runs the real worker script in this realm. */
class ScriptWorker extends EventTarget {
  static created = 0;
  static failNext: "construct" | "error" | null = null;
  private scope = new EventTarget() as EventTarget & { postMessage: (m: unknown) => void; location: { origin: string } };
  terminated = false;
  constructor() {
    super();
    ScriptWorker.created++;
    if (ScriptWorker.failNext === "construct") {
      ScriptWorker.failNext = null;
      throw new Error("no workers here");
    }
    const failing = ScriptWorker.failNext === "error";
    ScriptWorker.failNext = null;
    this.scope.location = { origin: "" };
    this.scope.postMessage = (data: unknown) => {
      setTimeout(() => !this.terminated && this.dispatchEvent(new MessageEvent("message", { data: structuredClone(data) })), 1);
    };
    if (failing) {
      setTimeout(() => this.dispatchEvent(new Event("error")), 1);
      return;
    }
    const scope = this.scope;
    // Messages wait until the script has run, as a browser queues them.
    this.loaded = import("../../lib/data/catalog-worker").then((m) => m.serveCatalogWorker(scope as unknown as CatalogWorkerScope));
  }
  private loaded: Promise<void> = Promise.resolve();
  postMessage(data: unknown): void {
    const copy = structuredClone(data);
    void this.loaded.then(() =>
      setTimeout(() => !this.terminated && this.scope.dispatchEvent(new MessageEvent("message", { data: copy })), 1),
    );
  }
  terminate(): void {
    this.terminated = true;
  }
}

vi.mock("../../lib/data/catalog-worker-url", () => ({ createCatalogWorker: () => new ScriptWorker() }));

type Client = typeof import("../../lib/data/catalog-filter-client");

async function client(): Promise<Client> {
  vi.resetModules();
  return import("../../lib/data/catalog-filter-client");
}

function catalogue(n: number): GridEntry[] {
  return Array.from({ length: n }, (_, i) => ({
    id: i + 1,
    name: `Film ${i}`,
    norm: normalizeText(`film ${i} ${i % 7 === 0 ? "dark night" : "day"}`),
    category: i % 2 ? "Drama" : "Action",
    added: i,
    rating: (i % 10) + 0.5,
  }));
}

beforeEach(() => {
  ScriptWorker.created = 0;
  ScriptWorker.failNext = null;
  localStorage.setItem("xt_tv_effects", "full");
  vi.stubGlobal("Worker", ScriptWorker);
  vi.spyOn(console, "warn").mockImplementation(() => {});
});
afterEach(() => {
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
  localStorage.clear();
});

describe("filterCatalog and searchCatalog", () => {
  it("399 entries stay on the main thread; 400 go to the worker with the same answer", async () => {
    const c = await client();
    const small = catalogue(399);
    const a = await c.filterCatalog("films", small, { state: { query: "dark night", sort: "added" } });
    expect(ScriptWorker.created).toBe(0);
    expect(names(a!, small)).toEqual(names(filterIndexes(small, { query: "dark night", sort: "added" }, helpers()), small));
    const big = catalogue(400);
    const state = { query: "dark night", category: "Action", sort: "rating" };
    const b = await c.filterCatalog("films", big, { state, category: { uncategorizedLabel: "Uncategorized" } });
    expect(ScriptWorker.created).toBe(1);
    expect(b).toBeInstanceOf(Uint32Array);
    expect(Array.from(b!)).toEqual(Array.from(filterIndexes(big, state, helpers())));
    const s = await c.searchCatalog("films", big, "dark", 5);
    expect(Array.from(s!)).toEqual(Array.from(searchIndexes(big, "dark", 5)));
  });

  it("a request overtaken by a newer one for the same catalogue resolves null", async () => {
    const c = await client();
    const big = catalogue(1000);
    const first = c.filterCatalog("films", big, { state: { sort: "az" } });
    const second = c.filterCatalog("films", big, { state: { query: "night" } });
    const other = c.searchCatalog("series", big, "day", 3);
    expect(await first).toBeNull();
    expect((await second)!.length).toBeGreaterThan(0);
    expect((await other)!.length).toBe(3);
  });

  it("a worker error answers pending requests with empty lists and keeps the page on the main thread", async () => {
    const c = await client();
    ScriptWorker.failNext = "error";
    const big = catalogue(500);
    const pending = await c.filterCatalog("films", big, { state: { sort: "az" } });
    expect(pending).toEqual(new Uint32Array(0));
    expect(c.catalogWorkerState()).toEqual({ running: false, disabled: true });
    const later = await c.filterCatalog("films", big, { state: { query: "night" } });
    expect(Array.from(later!)).toEqual(Array.from(filterIndexes(big, { query: "night" }, helpers())));
    expect(ScriptWorker.created).toBe(1);
  });

  it("a worker that cannot be built, or a lite effects tier, never leaves the main thread", async () => {
    let c = await client();
    ScriptWorker.failNext = "construct";
    expect((await c.searchCatalog("f", catalogue(450), "night", 3))!.length).toBe(3);
    expect(c.catalogWorkerState().disabled).toBe(true);
    localStorage.setItem("xt_tv_effects", "lite");
    vi.resetModules();
    const motion = await import("../../lib/platform/motion");
    motion.resetMotionForTests();
    c = await import("../../lib/data/catalog-filter-client");
    ScriptWorker.created = 0;
    expect((await c.searchCatalog("f", catalogue(450), "night", 3))!.length).toBe(3);
    expect(ScriptWorker.created).toBe(0);
  });

  it("an idle worker is retired after a minute; pending answers then resolve null", async () => {
    const c = await client();
    const big = catalogue(600);
    await c.filterCatalog("films", big, { state: { sort: "az" } });
    expect(c.catalogWorkerState().running).toBe(true);
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
    try {
      const stuck = c.filterCatalog("films", big, { state: { sort: "added" } });
      vi.advanceTimersByTime(60_000);
      expect(await stuck).toBeNull();
      expect(c.catalogWorkerState().running).toBe(false);
    } finally {
      vi.useRealTimers();
    }
    // The next large request starts a new worker and posts the catalogue again.
    expect((await c.filterCatalog("films", big, { state: { query: "night" } }))!.length).toBeGreaterThan(0);
    expect(ScriptWorker.created).toBe(2);
  });
});
