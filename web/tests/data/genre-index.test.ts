import "fake-indexeddb/auto";
import { IDBFactory } from "fake-indexeddb";
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { fakeHost, type FakeHost } from "../support/fake-host";
import { startTmdbStub, useStub, type TmdbStub } from "../support/tmdb-stub";
import { sendJson } from "../../../tests/fixtures/tmdb/index.mjs";
import { classifyGenreText, GENRES } from "../../lib/data/genre-index";

// Stub servers on loopback; a loaded machine must not time these out.
vi.setConfig({ testTimeout: 30_000 });

type Genre = typeof import("../../lib/data/genre-index");
type Cache = typeof import("../../lib/data/cache");

describe("classifyGenreText", () => {
  it.each([
    ["Action & Adventure", ["action", "adventure"]],
    ["Sci-Fi & Fantasy", ["fantasy", "sci-fi"]],
    ["Science-Fiction", ["sci-fi"]],
    ["Actionfilm", []],
    ["Komödie, Drama", ["comedy", "drama"]],
    ["KOMEDIE+romantik film", ["romance"]],
    ["Κωμωδία / Δράμα", ["comedy", "drama"]],
    ["خيال علمي", ["fantasy", "sci-fi"]],
    ["vahşi batı", ["western"]],
    ["war-time", ["war"]],
    ["", []],
  ])("%s → %j", (text, genres) => {
    expect(classifyGenreText(text)).toEqual(genres);
  });

  it("is total and linear on random and long text", () => {
    const started = performance.now();
    expect(classifyGenreText("drama ".repeat(20_000) + "sci ".repeat(20_000))).toEqual(["drama"]);
    for (const v of [null, 42, {}, "((((((", "&&&&+++"]) expect(() => classifyGenreText(v)).not.toThrow();
    expect(performance.now() - started).toBeLessThan(2000);
  });

  it("keeps the table's TMDB ids", () => {
    expect(GENRES.map((g) => g.id)).toHaveLength(18);
    expect(GENRES.filter((g) => g.tmdbTvIds.length === 0).map((g) => g.id)).toEqual(["history", "horror", "music", "romance", "thriller"]);
    expect(GENRES.find((g) => g.id === "family")!.tmdbTvIds).toEqual([10751, 10762]);
  });
});

describe("genre index of a playlist", () => {
  let host: FakeHost;
  let genre: Genre;
  let cache: Cache;
  let stub: TmdbStub;
  const P = "pl1";
  const events: unknown[] = [];
  const onChange = (e: Event) => events.push((e as CustomEvent).detail);

  beforeAll(async () => {
    const drama = (i: number) => ({ id: 5000 + i, title: `Drama ${i}`, release_date: "2010-01-01", genre_ids: [18] });
    stub = await startTmdbStub({
      movies: [
        { id: 55, title: "Unrelated Name", release_date: "2001-01-01", genre_ids: [27] },
        { id: 60, title: "Night Sea", release_date: "2011-01-01", genre_ids: [27] },
        ...Array.from({ length: 70 }, (_, i) => drama(i)),
      ],
      discoverPages: 1,
    });
  });
  afterAll(() => stub.close());

  beforeEach(async () => {
    globalThis.indexedDB = new IDBFactory();
    localStorage.clear();
    events.length = 0;
    stub.clearLog();
    stub.resetBehaviour();
    useStub(stub);
    host = fakeHost();
    host.install();
    vi.resetModules();
    cache = await import("../../lib/data/cache");
    genre = await import("../../lib/data/genre-index");
    const settings = await import("../../lib/platform/app-settings");
    await settings.tmdbKeyReady;
    settings.setTmdbApiKey(stub.apiKey);
    document.addEventListener(genre.GENRE_INDEX_CHANGED_EVENT, onChange);
    cache.setCached(P, "vod", [
      { id: 1, name: "A", category: "Horror", genre: "" },
      { id: 2, name: "B", category: "Films", genre: "Drama, Crime" },
      { id: 3, name: "C", category: "", genre: "", tmdb: 55 },
      { id: 4, name: "Unrelated Name", category: "", genre: "", tmdb: 56 },
      { id: 5, name: "EN - Night Sea (2011)", category: "", genre: "" },
      { id: 6, name: "DE - Night Sea", year: "2011", category: "", genre: "" },
      { id: "x", name: "no id" },
    ], 3_600_000);
  });
  afterEach(() => {
    document.removeEventListener(genre.GENRE_INDEX_CHANGED_EVENT, onChange);
    vi.useRealTimers();
    host.uninstall();
  });

  it("classifies from genre text and notes; categories fill sets without classifying", async () => {
    const index = await genre.getGenreIndex(P, "vod");
    expect([...index.sets.get("horror")!]).toEqual([1]);
    expect([...index.sets.get("drama")!]).toEqual([2]);
    expect([...index.classifiedIds]).toEqual([2]);
    expect(index).toMatchObject({ classifiedCount: 1, totalCount: 7 });
    expect(await genre.getGenreIndex(P, "vod")).toBe(index);
  });

  it("coalesces change events per 250 ms burst and saves notes once, 800 ms after the last", async () => {
    await genre.getGenreIndex(P, "vod");
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "Date"] });
    for (let i = 0; i < 10; i++) {
      await genre.noteDetailGenres(P, "vod", 100 + i, "Western");
      await vi.advanceTimersByTimeAsync(100);
    }
    expect(cache.getCached(P, "genre_notes_vod")).toBeNull();
    await vi.advanceTimersByTimeAsync(650);
    expect(cache.getCached(P, "genre_notes_vod")).toBeNull();
    await vi.advanceTimersByTimeAsync(100);
    expect(Object.keys(cache.getCached<Record<string, string[]>>(P, "genre_notes_vod")!.data)).toHaveLength(10);
    expect(events).toHaveLength(4);
    expect(events[0]).toEqual({ playlistId: P, kind: "vod" });
    const index = await genre.getGenreIndex(P, "vod");
    expect(index.sets.get("western")!.size).toBe(10);
    expect(index.classifiedCount).toBe(11);

    events.length = 0;
    await genre.noteDetailGenres(P, "vod", 100, "western");
    await genre.noteDetailGenres(P, "vod", 100, "no genre words");
    await genre.noteDetailGenres(P, "vod", Number.NaN, "Drama");
    await vi.advanceTimersByTimeAsync(1000);
    expect(events).toHaveLength(0);
  });

  it("drops the index when the catalogue is revalidated", async () => {
    const first = await genre.getGenreIndex(P, "vod");
    document.dispatchEvent(new CustomEvent("xt:cache-revalidated", { detail: { entryId: P, kind: "vod" } }));
    expect(await genre.getGenreIndex(P, "vod")).not.toBe(first);
  });

  it("a sweep matches by provider TMDB id or by title and year, and records what it matched", async () => {
    await genre.sweepGenreBoost(P, "vod", "horror");
    const index = await genre.getGenreIndex(P, "vod");
    // 3 by its TMDB id 55; 4 has id 56 and never matches by title; 5 and 6 are both versions of Night Sea.
    expect([...index.sets.get("horror")!].sort()).toEqual([1, 3, 5, 6]);
    expect(cache.getCached(P, "genre_sweep_vod_horror")!.data).toMatchObject({ matched: 3 });
    expect(Object.keys(cache.getCached<object>(P, "genre_notes_vod")!.data).sort()).toEqual(["3", "5", "6"]);
    stub.clearLog();
    await genre.sweepGenreBoost(P, "vod", "horror");
    expect(stub.apiRequests()).toHaveLength(0);
  });

  it("a genre without TMDB series ids records nothing matched without a request", async () => {
    await genre.sweepGenreBoost(P, "series", "horror");
    expect(cache.getCached(P, "genre_sweep_series_horror")!.data).toMatchObject({ matched: 0 });
    expect(stub.apiRequests()).toHaveLength(0);
    await genre.sweepGenreBoost(P, "series", "horror");
    expect(stub.apiRequests()).toHaveLength(0);
  });

  it("a failed page stores no record but keeps what matched so far; TMDB off does nothing", async () => {
    cache.setCached(P, "vod", [{ id: 7, name: "Drama 3 (2010)", category: "", genre: "" }], 3_600_000);
    stub.state.discoverPages = 5;
    stub.override(/discover/, (req, res) => {
      const page = new URL(req.url!, "http://x").searchParams.get("page");
      if (page === "3") return sendJson(res, 500, {});
      sendJson(res, 200, { page: Number(page), total_pages: 5, results: page === "1" ? [{ id: 5003, title: "Drama 3", release_date: "2010-01-01" }] : [] });
    });
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    await genre.sweepGenreBoost(P, "vod", "drama");
    warn.mockRestore();
    expect(stub.apiRequests(/discover/).map((r) => r.query.page)).toEqual(["1", "2", "3"]);
    expect(cache.getCached(P, "genre_sweep_vod_drama")).toBeNull();
    expect(cache.getCached<Record<string, string[]>>(P, "genre_notes_vod")!.data["7"]).toEqual(["drama"]);

    stub.clearLog();
    (await import("../../lib/platform/app-settings")).setTmdbEnabled(false);
    await genre.sweepGenreBoost(P, "vod", "drama");
    expect(stub.apiRequests()).toHaveLength(0);
  });
});
