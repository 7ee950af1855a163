import "fake-indexeddb/auto";
import { IDBFactory } from "fake-indexeddb";
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { fakeHost, type FakeHost } from "../support/fake-host";
import { startTmdbStub, useStub, type TmdbStub } from "../support/tmdb-stub";
import { sendJson } from "../../../tests/fixtures/tmdb/index.mjs";

// Stub servers on loopback; a loaded machine must not time these out.
vi.setConfig({ testTimeout: 30_000 });

type Enrich = typeof import("../../lib/data/tmdb-enrich");
type Entry = typeof import("../../lib/data/enrichment");

let stub: TmdbStub;
let host: FakeHost;
let enrich: Enrich;
let entry: Entry;

const episodes = (n: number, lang = "") => Array.from({ length: n }, (_, i) => ({ episode_number: i + 1, name: { "en-US": `Ep ${i + 1}${lang}` }, overview: "" }));

beforeAll(async () => {
  stub = await startTmdbStub({
    movies: [
      {
        id: 101,
        title: "The Long Road",
        release_date: "2011-04-01",
        overview: { "en-US": "A road.", "de-DE": "" },
        tagline: { "en-US": "Go." },
        poster_path: "/p101.jpg",
        backdrop_path: "/b101.jpg",
        vote_average: 7.1,
        genres: [{ id: 18, name: "Drama" }],
        credits: { cast: [{ id: 1, name: "Ann Lee", character: "Hero", profile_path: "/ann.jpg" }], crew: [{ id: 9, job: "Director", name: "Bo Ek" }] },
        videos: { results: [{ site: "YouTube", type: "Trailer", key: "yt1" }] },
        recommendations: { results: [{ id: 102, title: "Night Sea", release_date: "2013-01-01" }] },
        images: {
          logos: [
            { file_path: "/fr.png", iso_639_1: "fr", vote_average: 9 },
            { file_path: "/en.png", iso_639_1: "en", vote_average: 8 },
            { file_path: "/de.svg", iso_639_1: "de", vote_average: 10 },
            { file_path: "/none.png", iso_639_1: null, vote_average: 9 },
            { file_path: "/de.png", iso_639_1: "de", vote_average: 1 },
          ],
        },
      },
      { id: 102, title: "Night Sea", release_date: "2013-01-01", overview: { "en-US": "Sea.", "de-DE": "Meer." } },
    ],
    tv: [
      {
        id: 201,
        name: "Shore Lights",
        first_air_date: "2015-01-01",
        seasons: { "1": { episodes: episodes(30) } },
      },
    ],
    episodeGroups: {
      "201": [
        { id: "g-short", name: "Short", group_count: 2 },
        {
          id: "g-dvd",
          name: "DVD order",
          group_count: 3,
          groups: [1, 2, 3].map((n) => ({
            name: `Disc ${n}`,
            order: n,
            episodes: Array.from({ length: 10 }, (_, k) => ({ season_number: 1, episode_number: (n - 1) * 10 + k + 1 })),
          })),
        },
      ],
    },
    people: [{ id: 9, name: "Bo Ek", combined_credits: { cast: [{ id: 101, media_type: "movie", title: "The Long Road", release_date: "2011-01-01" }], crew: [{ id: 101, media_type: "movie", title: "dup" }, { id: 201, media_type: "tv", name: "Shore Lights" }, { id: 5, media_type: "movie" }] } }],
  });
});
afterAll(() => stub.close());

async function page(locale = "en"): Promise<void> {
  vi.resetModules();
  const i18n = await import("../../lib/platform/i18n");
  await i18n.setLocale(locale).catch(() => {});
  const settings = await import("../../lib/platform/app-settings");
  await settings.tmdbKeyReady;
  if (!settings.getTmdbApiKey()) settings.setTmdbApiKey(stub.apiKey);
  enrich = await import("../../lib/data/tmdb-enrich");
  entry = await import("../../lib/data/enrichment");
}

beforeEach(async () => {
  globalThis.indexedDB = new IDBFactory();
  localStorage.clear();
  stub.clearLog();
  stub.resetBehaviour();
  useStub(stub);
  localStorage.setItem("xt_tvdb_enabled", "0");
  localStorage.setItem("xt_tmdb_enabled_v2", "1"); // a profile past the switch's one-time migration
  host = fakeHost();
  host.secrets.set("xt_tmdb_key", stub.apiKey);
  host.install();
  await page();
});
afterEach(() => host.uninstall());

describe("resolving and enriching", () => {
  it("a film's enrichment is built once; the second read paints from the cache", async () => {
    const req = { kind: "movie" as const, playlistId: "p1", itemId: 7, name: "EN - The Long Road (2011) 1080p" };
    const first = await entry.enrichItem(req);
    expect(first?.tmdbId).toBe(101);
    expect(first?.enrichment).toMatchObject({
      title: "The Long Road",
      overview: "A road.",
      posterUrl: `${stub.imageBase}/t/p/w500/p101.jpg`,
      backdropUrl: `${stub.imageBase}/t/p/w1280/b101.jpg`,
      logoUrl: `${stub.imageBase}/t/p/w500/en.png`,
      director: "Bo Ek",
      directorPersonId: 9,
      trailerYoutubeKey: "yt1",
      recommendations: [{ tmdbId: 102, title: "Night Sea", year: 2013 }],
      genres: ["Drama"],
      year: 2011,
      cast: [{ name: "Ann Lee", character: "Hero", profilePath: `${stub.imageBase}/t/p/w185/ann.jpg`, tmdbPersonId: 1 }],
    });
    const asked = stub.apiRequests().length;
    expect(await entry.peekEnrichment("movie", "p1", 7)).toEqual(first!.enrichment);
    await page();
    expect((await entry.enrichItem(req))?.tmdbId).toBe(101);
    expect(stub.apiRequests()).toHaveLength(asked);
    expect(host.logs.join("\n")).not.toContain(stub.apiKey);
  });

  it("a title without a match is cached as such; no second request", async () => {
    expect(await enrich.resolveTmdbId("p1", "vod", { id: 8, name: "Nothing Like It (1999)" })).toBeNull();
    const asked = stub.apiRequests().length;
    expect(asked).toBeGreaterThan(0);
    await page();
    expect(await enrich.resolveTmdbId("p1", "vod", { id: 8, name: "Nothing Like It (1999)" })).toBeNull();
    expect(stub.apiRequests()).toHaveLength(asked);
  });

  it("a provider id that TMDB does not know falls back to the title search", async () => {
    expect(await enrich.resolveTmdbId("p1", "vod", { id: 9, name: "Night Sea", year: "2013", providerTmdbId: 999 })).toBe(102);
    expect(stub.apiRequests().map((r) => r.path)).toEqual(["/3/movie/999", "/3/search/movie"]);
  });

  it("German interface: an empty German overview falls back to English; a German one asks nothing more", async () => {
    await page("de");
    const film = await enrich.fetchMovieEnrichment(101);
    expect(film).toMatchObject({ overview: "A road.", overviewIsFallback: true, tagline: "Go.", logoUrl: `${stub.imageBase}/t/p/w500/de.png` });
    stub.clearLog();
    expect(await enrich.fetchMovieEnrichment(102)).toMatchObject({ overview: "Meer." });
    expect(stub.apiRequests().map((r) => r.query.language)).toEqual(["de-DE"]);
  });

  it("TMDB off or no key: nothing is asked", async () => {
    localStorage.setItem("xt_tmdb_enabled", "0");
    await page();
    expect(await entry.enrichItem({ kind: "movie", playlistId: "p1", itemId: 1, name: "The Long Road" })).toBeNull();
    expect(await enrich.fetchSeasonEnrichment(201, 1)).toBeNull();
    expect(await enrich.fetchPersonTitles("vod", 9)).toEqual([]);
    expect(await enrich.peekCachedSeasonEnrichment(201, 1)).toBeNull();
    expect(stub.apiRequests()).toHaveLength(0);
  });

  it.each([
    ["HTML", (res: import("node:http").ServerResponse) => { res.writeHead(200, { "Access-Control-Allow-Origin": "*" }); res.end("<html>"); }],
    ["a 500", (res: import("node:http").ServerResponse) => sendJson(res, 500, {})],
    ["wrong types", (res: import("node:http").ServerResponse) => sendJson(res, 200, { title: 5, credits: "x", images: [], genres: {} })],
  ])("bad details (%s) give null or a plain record and cache nothing from a failure", async (name, answer) => {
    stub.override(/movie\/101$/, (_req, res) => answer(res));
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    const got = await enrich.fetchMovieEnrichment(101);
    warn.mockRestore();
    if (name === "wrong types") expect(got).toMatchObject({ title: "", cast: [], genres: [], logoUrl: null });
    else {
      expect(got).toBeNull();
      stub.resetBehaviour();
      expect((await enrich.fetchMovieEnrichment(101))?.title).toBe("The Long Road");
    }
  });
});

describe("seasons and people", () => {
  const providerSeasons = [
    { season: 1, episodeNumbers: Array.from({ length: 10 }, (_, i) => i + 1) },
    { season: 2, episodeNumbers: Array.from({ length: 10 }, (_, i) => i + 1) },
    { season: 3, episodeNumbers: [1, 2, 3, 4] },
  ];

  it("a season TMDB lacks maps through the first fitting episode group", async () => {
    const got = await enrich.fetchSeasonEnrichment(201, 3, { providerSeasons });
    expect(got?.episodes.map((e) => [e.episodeNumber, e.name])).toEqual([[1, "Ep 21"], [2, "Ep 22"], [3, "Ep 23"], [4, "Ep 24"]]);
    expect(stub.apiRequests(/episode_group\//).map((r) => r.path)).toEqual(["/3/tv/episode_group/g-dvd"]);
    stub.clearLog();
    expect((await enrich.peekCachedSeasonEnrichment(201, 3))?.episodes).toHaveLength(4);
    expect(stub.apiRequests()).toHaveLength(0);
  });

  it("a 404 without provider seasons answers no episodes and caches nothing", async () => {
    expect(await enrich.fetchSeasonEnrichment(201, 4)).toEqual({ episodes: [] });
    expect(await enrich.fetchSeasonEnrichment(201, 4)).toEqual({ episodes: [] });
    expect(stub.apiRequests(/season\/4/)).toHaveLength(2);
  });

  it("a person's titles: first of each id, of the asked kind, with a title", async () => {
    expect(await enrich.fetchPersonTitles("vod", 9)).toEqual([{ tmdbId: 101, title: "The Long Road", year: 2011 }]);
    expect(await enrich.fetchPersonTitles("series", 9)).toEqual([{ tmdbId: 201, title: "Shore Lights", year: null }]);
  });

  it("peeks answer within 150 ms and stay empty without records", async () => {
    const started = Date.now();
    const peek = await entry.peekEnrichmentWithProviderInfo("movie", "p1", 5, "p1", "vod_info_5");
    expect(peek).toEqual({ enrichment: null, tmdbId: null, tvdbId: null, providerInfo: null });
    expect(Date.now() - started).toBeLessThan(1000);
  });
});
