// A film's related titles on its detail page, in the real program: the
// similar rail from the TMDB stand-in's recommendations matched to the
// playlist's catalogue (the variant in the film's own language first, titles
// the catalogue lacks left out), and the language-variant row of the same film
// in other languages, whose links open those variants. The fake provider
// serves a small catalogue of its own for this; the stand-in is on 127.0.0.1.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import path from "node:path";
import { buildDir, makeUser, scaled, startSession, waitFor } from "./harness.mjs";
import { bundleModules, loadModules } from "./page-modules.mjs";
import { pageTools } from "./page-support.mjs";
import { seedPlaylists, startProvider } from "../tests/fixtures/provider/index.mjs";
import { startTmdbStub } from "../tests/fixtures/tmdb/index.mjs";

let provider, stub, session, bundle;

// id → [name, year]: three languages of one film, two recommended titles (one in two languages), one unrelated.
const FILMS = {
  100001: ["EN - The Long Road (2011)", "2011"],
  100002: ["FR - The Long Road (2011)", "2011"],
  100003: ["DE - The Long Road (2011)", "2011"],
  100004: ["EN - Harbour Lights (2014)", "2014"],
  100005: ["EN - Quiet Field (2009)", "2009"],
  100006: ["EN - Unrelated Title (2001)", "2001"],
  100007: ["FR - Harbour Lights (2014)", "2014"],
};

const { page, shot, waitState } = pageTools(() => session, "detail-related");

const related = () =>
  page(`const ids = (sel) => [...new Set([...document.querySelectorAll(sel)].map((a) => Number(new URL(a.href).searchParams.get("id"))))];
    const langs = document.getElementById("movie-detail-langs");
    return {
      href: location.pathname + location.search,
      title: document.getElementById("movie-detail-title").textContent,
      rail: document.getElementById("movie-detail-similar").hidden ? [] : ids("#movie-detail-similar-list a[href*='detail?id=']"),
      current: langs.hidden ? null : langs.querySelector("[aria-current=true]")?.textContent ?? null,
      variants: langs.hidden ? [] : [...langs.querySelectorAll("a.detail-lang")].map((a) => ({ label: a.textContent, id: Number(new URL(a.href).searchParams.get("id")) })),
    };`);

const waitRelated = (what, until) => waitState(related, what, until);

before(async () => {
  [provider, stub, bundle] = await Promise.all([
    startProvider({ ports: 1, user: "related-user", pass: "related-Pa55", sizes: { live: 5, vod: 20, series: 5, epgChannels: 0 } }),
    startTmdbStub({
      movies: [
        {
          id: 101,
          title: "The Long Road",
          release_date: "2011-04-01",
          overview: { "en-US": "A long road." },
          genres: [{ id: 18, name: "Drama" }],
          recommendations: {
            results: [
              { id: 201, title: "Harbour Lights", release_date: "2014-05-02" },
              { id: 202, title: "Not In This Catalogue", release_date: "2012-01-01" },
              { id: 203, title: "Quiet Field", release_date: "2009-09-09" },
            ],
          },
        },
      ],
    }),
    bundleModules(["app-settings"]),
  ]);
  const base = provider.urls[0];
  const list = Object.entries(FILMS).map(([id, [name, year]], i) => {
    const { tmdb: _t, tmdb_id: _ti, ...item } = provider.catalogue.vodItem(Number(id) - 100001, base);
    return { ...item, num: i + 1, name, title: name, year };
  });
  provider.control({ action: "get_vod_streams", body: JSON.stringify(list) });
  // One document for every film: the TMDB id of the film the test opens.
  provider.control({
    action: "get_vod_info",
    body: JSON.stringify({ info: { name: "The Long Road", tmdb_id: "101", plot: "A long road.", releasedate: "2011-04-01" }, movie_data: { stream_id: 100001, name: FILMS[100001][0], container_extension: "mp4" } }),
  });
  const user = makeUser();
  const playlists = [{ type: "xtream", title: "Related", serverUrl: base, username: provider.user, password: provider.pass, mirrors: [] }];
  await seedPlaylists({ bridge: path.join(buildDir, "tolva-bridge"), env: { PATH: process.env.PATH, ...user.env }, playlists });
  session = await startSession({ user });
  await session.driver.manage().setTimeouts({ script: scaled(60000), pageLoad: scaled(60000) });
  // TMDB on, pointed at the stand-in, with its key in the credential store.
  await session.driver.get("tolva://localhost/movies");
  await page(
    `localStorage.setItem("xt_test_base:tmdb-api", args[0]);
     localStorage.setItem("xt_test_base:tmdb-image", args[1]);
     localStorage.setItem("xt_tvdb_enabled", "0");
     localStorage.setItem("xt_tmdb_enabled_v2", "1");`,
    stub.base,
    stub.imageBase,
  );
  await loadModules(session.driver, bundle);
  await page(
    `const s = window.__xtModules["app-settings"];
     await s.tmdbKeyReady;
     s.setTmdbApiKey(args[0]);
     s.setTmdbEnabled(true);
     await new Promise((r) => setTimeout(r, 300));`,
    stub.apiKey,
  );
  // The grid's visit caches the catalogue the detail pages read (variants of a film share one card).
  await waitFor(async () => (await page(`return document.querySelectorAll("#movie-grid .movie-card").length`)) > 0, 60000, "the grid's cards");
});

after(async () => {
  await session?.close();
  await stub?.close();
  await provider?.close();
});

describe("detail page related titles", () => {
  test("the similar rail holds the recommendations the catalogue has, in the film's language; the row lists its other languages", async () => {
    stub.clearLog();
    await session.driver.get("tolva://localhost/movies/detail?id=100001");
    const r = await waitRelated("the rail and the language row", (v) => v.rail.length > 0 && v.variants.length > 0);
    assert.equal(r.title, "The Long Road (2011)");
    assert.deepEqual(r.rail, [100004, 100005], "English Harbour Lights, then Quiet Field; the missing title and the unrelated one left out");
    assert.match(r.current, /English/);
    assert.deepEqual(r.variants.map((v) => v.id).sort(), [100002, 100003]);
    assert.match(r.variants.find((v) => v.id === 100002).label, /French/);
    assert.match(r.variants.find((v) => v.id === 100003).label, /German/);
    assert.ok(stub.apiRequests().some((q) => q.path === "/3/movie/101" && /recommendations/.test(q.query.append_to_response ?? "")), "recommendations asked of the stand-in");
    await shot("film-dark-en");
  });

  test("a variant's link opens it: its own language current, the rail's titles in its language where the catalogue has them", async () => {
    await page(`[...document.querySelectorAll("#movie-detail-langs a.detail-lang")].find((a) => /id=100002/.test(a.href)).click()`);
    const r = await waitRelated("the French variant's page", (v) => v.href === "/movies/detail?id=100002" && v.rail.length > 0 && v.current !== null);
    assert.match(r.current, /French/);
    assert.deepEqual(r.variants.map((v) => v.id).sort(), [100001, 100003]);
    assert.deepEqual(r.rail, [100007, 100005], "French Harbour Lights; Quiet Field only in English");
  });
});
