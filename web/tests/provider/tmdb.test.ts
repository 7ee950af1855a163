import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { fakeHost, type FakeHost } from "../support/fake-host";
import { startTmdbStub, useStub, type TmdbStub } from "../support/tmdb-stub";
import { sendJson } from "../../../tests/fixtures/tmdb/index.mjs";

// Stub servers on loopback; a loaded machine must not time these out.
vi.setConfig({ testTimeout: 30_000 });

type Tmdb = typeof import("../../lib/provider/tmdb");
type Settings = typeof import("../../lib/platform/app-settings");

let stub: TmdbStub;
let host: FakeHost;
let tmdb: Tmdb;
let settings: Settings;

beforeAll(async () => {
  stub = await startTmdbStub({
    movies: [
      { id: 101, title: "The Long Road", release_date: "2011-04-01", overview: "A road.", vote_count: 3 },
      { id: 102, title: "The Long Road", release_date: "1987-01-01", overview: "Older.", genre_ids: [18] },
    ],
    tv: [{ id: 201, name: "Shore Lights", first_air_date: "2015-01-01", genre_ids: [18] }],
    people: [
      { id: 301, name: "Ann Lee", profile_path: "/ann.jpg", popularity: 5.5, known_for: [{ title: "The Long Road" }] },
      { id: 302, name: "Anna Berg", known_for: [{ name: "Shore Lights" }] },
    ],
    trending: { movie: [101], tv: [201] },
  });
});
afterAll(() => stub.close());

beforeEach(async () => {
  localStorage.clear();
  stub.clearLog();
  stub.resetBehaviour();
  useStub(stub);
  host = fakeHost();
  host.install();
  vi.resetModules();
  tmdb = await import("../../lib/provider/tmdb");
  settings = await import("../../lib/platform/app-settings");
  await settings.tmdbKeyReady;
});
afterEach(() => {
  vi.useRealTimers();
  host.uninstall();
});

describe("requests", () => {
  it.each([
    ["an API key goes in the query", () => stub.apiKey, "api_key"],
    ["a token goes in the bearer header", () => stub.token, "bearer"],
  ])("%s", async (_name, key, auth) => {
    expect(await tmdb.testTmdbKey(key())).toEqual({ ok: true });
    const [req] = stub.apiRequests(/configuration/);
    expect(req.auth).toBe(auth);
    expect("api_key" in req.query).toBe(auth === "api_key");
  });

  it("a wrong key answers its status and never raises", async () => {
    expect(await tmdb.testTmdbKey("nope")).toEqual({ ok: false, status: 401 });
    expect(await tmdb.testTmdbKey("eyJnot-the-token")).toEqual({ ok: false, status: 401 });
    localStorage.setItem("xt_test_base:tmdb-api", "http://127.0.0.1:1/3");
    expect(await tmdb.testTmdbKey(stub.apiKey)).toEqual({ ok: false });
  });

  it("drops empty parameters and sends the year forms of each search", async () => {
    await tmdb.searchMovies(stub.apiKey, "The Long Road", { year: 2011, language: "" });
    await tmdb.searchMovies(stub.apiKey, "The Long Road", { year: Number.NaN, language: null });
    await tmdb.searchTv(stub.apiKey, "Shore", { year: 2015, language: "de-DE" });
    const [a, b, c] = stub.apiRequests(/search/).map((r) => r.query);
    expect(a).toEqual({ query: "The Long Road", year: "2011", api_key: stub.apiKey });
    expect(b).toEqual({ query: "The Long Road", api_key: stub.apiKey });
    expect(c).toEqual({ query: "Shore", first_air_date_year: "2015", language: "de-DE", api_key: stub.apiKey });
  });

  it.each([
    ["de-DE", "de,en,null"],
    ["en-US", "en,null"],
    ["", "en,null"],
    ["PT-br", "pt,en,null"],
  ])("details in %s ask for picture languages %s", async (language, want) => {
    await tmdb.fetchMovieDetails(stub.apiKey, 101, language);
    const [req] = stub.apiRequests(/movie\/101/);
    expect(req.query.include_image_language).toBe(want);
    expect(req.query.append_to_response).toBe("credits,videos,recommendations,images");
  });

  it("waits at least a second after a 429 and retries once; a second 429 raises", async () => {
    stub.rateLimit(1);
    const started = Date.now();
    expect(await tmdb.searchMovies(stub.apiKey, "Long")).toHaveLength(2);
    expect(Date.now() - started).toBeGreaterThanOrEqual(950);
    stub.rateLimit(2, "soon");
    await expect(tmdb.searchMovies(stub.apiKey, "Long")).rejects.toMatchObject({ name: "TmdbHttpError", status: 429, message: "Rate limited by TMDb" });
    expect(stub.apiRequests(/search/)).toHaveLength(4);
  });

  it("honours Retry-After in seconds", async () => {
    vi.useFakeTimers({ toFake: ["setTimeout"] });
    stub.rateLimit(1, 3);
    const pending = tmdb.searchTv(stub.apiKey, "Shore");
    await vi.waitFor(() => expect(stub.apiRequests(/search/)).toHaveLength(1));
    await vi.advanceTimersByTimeAsync(2900);
    expect(stub.apiRequests(/search/)).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(200);
    vi.useRealTimers();
    expect(await pending).toHaveLength(1);
  });

  it.each([
    [404, "Not found on TMDb"],
    [500, "TMDb request failed (500)"],
    [401, "Invalid TMDb API key"],
  ])("status %s raises %s", async (status, message) => {
    stub.override(/movie\/9/, (_req, res) => sendJson(res, status, { status_code: 1 }));
    await expect(tmdb.fetchMovieDetails(stub.apiKey, 9, "en-US")).rejects.toMatchObject({ status, message });
  });
});

describe("operations that fetch the key themselves", () => {
  it("answer nothing without a request while TMDB is off or has no key", async () => {
    expect(await tmdb.tmdbTrending("vod")).toEqual([]);
    expect(await tmdb.tmdbDiscoverByGenre("vod", 18, 1)).toBeNull();
    settings.setTmdbApiKey(stub.apiKey);
    settings.setTmdbEnabled(false);
    expect(await tmdb.tmdbSearchPerson("Ann")).toEqual([]);
    expect(stub.apiRequests()).toHaveLength(0);
  });

  it("map trending, discover and person answers", async () => {
    settings.setTmdbApiKey(stub.apiKey);
    expect(await tmdb.tmdbTrending("vod")).toEqual([
      { tmdbId: 101, name: "The Long Road", year: 2011, posterUrl: null, backdropUrl: null },
    ]);
    expect(await tmdb.tmdbDiscoverByGenre("series", 18, 1)).toEqual({ items: [{ tmdbId: 201, name: "Shore Lights", year: "2015" }], totalPages: 1 });
    expect(await tmdb.tmdbSearchPerson("  ann ")).toEqual([
      { id: 301, name: "Ann Lee", profileUrl: `${stub.imageBase}/t/p/w185/ann.jpg`, knownFor: "The Long Road", popularity: 5.5 },
      { id: 302, name: "Anna Berg", profileUrl: null, knownFor: "Shore Lights", popularity: 0 },
    ]);
    expect(await tmdb.tmdbSearchPerson("   ")).toEqual([]);
    expect(stub.apiRequests(/discover/)[0].query).toMatchObject({ with_genres: "18", page: "1", sort_by: "popularity.desc" });
  });

  it.each([
    ["HTML", (res: import("node:http").ServerResponse) => { res.writeHead(200, { "Content-Type": "text/html", "Access-Control-Allow-Origin": "*" }); res.end("<html>oops</html>"); }],
    ["wrong types", (res: import("node:http").ServerResponse) => sendJson(res, 200, { results: "many", total_pages: "x" })],
    ["a 500", (res: import("node:http").ServerResponse) => sendJson(res, 500, {})],
    ["a 10 MB body", (res: import("node:http").ServerResponse) => sendJson(res, 200, { results: [{ id: "x".repeat(10_000_000) }] })],
  ])("bad answers (%s) give empty results, one warning, and never the key", async (_name, answer) => {
    settings.setTmdbApiKey(stub.apiKey);
    stub.override(/trending|search\/person|discover/, (_req, res) => answer(res));
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    const trending = await tmdb.tmdbTrending("series");
    const people = await tmdb.tmdbSearchPerson("Ann");
    const discover = await tmdb.tmdbDiscoverByGenre("vod", 18, 2);
    expect(trending).toEqual([]);
    expect(people).toEqual([]);
    expect(discover === null || discover.items.length === 0).toBe(true);
    const lines = [...host.logs, ...warn.mock.calls.map((c) => c.map(String).join(" "))].join("\n");
    expect(lines).not.toContain(stub.apiKey);
    warn.mockRestore();
  });
});

describe("pickers and image addresses", () => {
  it.each([
    ["official trailer first", [{ site: "YouTube", type: "Trailer", key: "a" }, { site: "YouTube", type: "Trailer", official: true, key: "b" }], "b"],
    ["any trailer before a teaser", [{ site: "YouTube", type: "Teaser", key: "t" }, { site: "YouTube", type: "Trailer", key: "a" }], "a"],
    ["a teaser", [{ site: "Vimeo", type: "Trailer", key: "v" }, { site: "YouTube", type: "Teaser", key: "t" }], "t"],
    ["nothing on YouTube", [{ site: "Vimeo", type: "Trailer", key: "v" }], null],
  ])("pickTrailerKey: %s", (_name, results, key) => {
    expect(tmdb.pickTrailerKey({ results })).toBe(key);
  });

  it("director, cast and sizes", () => {
    const credits = {
      crew: [{ job: "Writer", name: "W", id: 1 }, { job: "Director", name: "Ann Lee" }],
      cast: Array.from({ length: 14 }, (_, i) => ({ name: `P${i}`, id: i, ...(i === 0 ? { character: "Hero", profile_path: "/p.jpg" } : {}) })),
    };
    expect(tmdb.pickDirector(credits)).toEqual({ name: "Ann Lee", tmdbPersonId: null });
    expect(tmdb.pickDirector({ crew: "x" })).toBeNull();
    const cast = tmdb.pickCast(credits);
    expect(cast).toHaveLength(12);
    expect(cast[0]).toEqual({ name: "P0", character: "Hero", profilePath: "/p.jpg", tmdbPersonId: 0 });
    expect(cast[1]).toEqual({ name: "P1", character: "", profilePath: null, tmdbPersonId: 1 });
    expect(tmdb.pickCast(credits, 2)).toHaveLength(2);
    expect(tmdb.tmdbImageUrl("/a.jpg", tmdb.TMDB_BACKDROP_SIZE)).toBe(`${stub.imageBase}/t/p/w1280/a.jpg`);
    expect(tmdb.tmdbImageUrl("", "w500")).toBeNull();
  });

  it.each([
    ["de", "de-DE"], ["pt-BR", "pt-BR"], ["zh", "zh-CN"], ["ur", "ur-PK"], ["xx", "en-US"], [null, "en-US"],
  ])("tmdbLanguage(%s) = %s", (locale, want) => {
    expect(tmdb.tmdbLanguage(locale)).toBe(want);
  });

  it("refuses non-loopback overrides and public addresses under automation", async () => {
    const { thirdPartyBase, setThirdPartyOverride } = await import("../../lib/provider/third-party");
    setThirdPartyOverride("logo-index", "http://example.com");
    expect(localStorage.getItem("xt_test_base:logo-index")).toBeNull();
    localStorage.setItem("xt_test_base:logo-index", "https://evil.example");
    const automated = navigator.webdriver;
    Object.defineProperty(navigator, "webdriver", { value: false, configurable: true });
    expect(thirdPartyBase("logo-index", "https://public.example")).toBe("https://public.example");
    Object.defineProperty(navigator, "webdriver", { value: true, configurable: true });
    try {
      expect(thirdPartyBase("logo-index", "https://public.example")).toBeNull();
      expect(tmdb.tmdbImageUrl("/a.jpg", "w500")).toBe(`${stub.imageBase}/t/p/w500/a.jpg`);
      localStorage.removeItem("xt_test_base:tmdb-image");
      expect(tmdb.tmdbImageUrl("/a.jpg", "w500")).toBeNull();
    } finally {
      Object.defineProperty(navigator, "webdriver", { value: automated, configurable: true });
    }
  });
});
