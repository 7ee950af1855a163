import "fake-indexeddb/auto";
import { IDBFactory } from "fake-indexeddb";
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { fakeHost, type FakeHost } from "../support/fake-host";
import { startTmdbStub, useStub, type TmdbStub } from "../support/tmdb-stub";

// Stub servers on loopback; a loaded machine must not time these out.
vi.setConfig({ testTimeout: 30_000 });

let stub: TmdbStub;
let host: FakeHost;
let people: typeof import("../../lib/data/person-search");
let cache: typeof import("../../lib/data/cache");
let settings: typeof import("../../lib/platform/app-settings");

beforeAll(async () => {
  stub = await startTmdbStub({
    movies: [{ id: 101, title: "The Long Road", release_date: "2011-01-01" }],
    people: [
      { id: 1, name: "Ann Lee", popularity: 2, combined_credits: { cast: [{ id: 101, media_type: "movie", title: "The Long Road", release_date: "2011-02-02" }] } },
      { id: 2, name: "Anne Famous", popularity: 99 },
    ],
  });
});
afterAll(() => stub.close());

beforeEach(async () => {
  globalThis.indexedDB = new IDBFactory();
  localStorage.clear();
  localStorage.setItem("xt_tmdb_enabled_v2", "1");
  stub.clearLog();
  useStub(stub);
  host = fakeHost();
  host.install();
  vi.resetModules();
  cache = await import("../../lib/data/cache");
  settings = await import("../../lib/platform/app-settings");
  await settings.tmdbKeyReady;
  settings.setTmdbApiKey(stub.apiKey);
  people = await import("../../lib/data/person-search");
  cache.setCached("p1", "vod_info_11", { info: { cast: "Ann Lee, Bo Ek", director: "Cy Dee, Other" } }, 3_600_000);
  cache.setCached("p1", "vod_info_12", { movie_data: { actors: "ann lee" } }, 3_600_000);
  cache.setCached("p1", "series_info_21", { info: { cast: "Dana Ann" } }, 3_600_000);
});
afterEach(() => host.uninstall());

describe("searchPeople", () => {
  it("a person known locally and on TMDB comes before a more popular TMDB-only person", async () => {
    const got = await people.searchPeople("p1", "ann");
    expect(got.map((p) => [p.name, p.source, p.tmdbId])).toEqual([
      ["Ann Lee", "both", 1],
      ["Dana Ann", "local", null],
      ["Anne Famous", "tmdb", 2],
    ]);
  });

  it.each([
    ["a letter matches every name holding it (Ann Lee once, Bo Ek, Cy Dee)", "e", 3],
    ["a query that normalises to nothing", "()", 0],
    ["blank", "  ", 0],
  ])("%s", async (_name, query, count) => {
    settings.setTmdbEnabled(false);
    expect(await people.searchPeople("p1", query)).toHaveLength(count);
  });
});

describe("personCatalogIds", () => {
  it("local credits and the TMDB filmography, every language version", async () => {
    const catalogEntries = [
      { id: 31, name: "EN - The Long Road (2011)" },
      { id: 32, name: "DE - The Long Road", year: "2011" },
      { id: 33, name: "Other" },
    ];
    const ids = await people.personCatalogIds({ kind: "vod", playlistId: "p1", personName: " ANN LEE ", tmdbPersonId: 1, catalogEntries });
    expect([...ids].sort()).toEqual([11, 12, 31, 32]);
    const director = await people.personCatalogIds({ kind: "vod", playlistId: "p1", personName: "Cy Dee", catalogEntries });
    expect([...director]).toEqual([11]);
    expect([...(await people.personCatalogIds({ kind: "series", playlistId: "", personName: "Dana Ann", catalogEntries }))]).toEqual([]);
  });
});
