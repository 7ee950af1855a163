// The film and series detail pages in the real program against the fake
// provider: bad ids end in the page's failure state, a film opens with its
// details, plays embedded with sound, writes progress and reopens with
// Continue and Start over; a failing detail fetch with and without a cached
// document. Screenshots in dark, light and Arabic.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { mkdirSync, writeFileSync } from "node:fs";
import path from "node:path";
import { buildDir, inPage, makeUser, scaled, startSession, waitFor } from "./harness.mjs";
import { bundleModules, loadModules } from "./page-modules.mjs";
import { providerPlaylists, seedPlaylists, startProvider } from "../tests/fixtures/provider/index.mjs";

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
let provider, session, modules;

const page = async (body, ...args) => {
  const r = await inPage(session.driver, body, ...args);
  if (r.err !== undefined) throw new Error(r.err);
  return r.ok;
};

async function shot(name) {
  await waitFor(async () => await page(`return document.documentElement.hasAttribute("data-splash-done") || !document.getElementById("xt-app-splash")`), 15000, "the splash gone");
  await sleep(400);
  const png = Buffer.from(await session.driver.takeScreenshot(), "base64");
  const dir = path.join(buildDir, "e2e");
  mkdirSync(dir, { recursive: true });
  writeFileSync(path.join(dir, `detail-${name}.png`), png);
  assert.equal(png.subarray(1, 4).toString("latin1"), "PNG");
}

async function open(route) {
  await session.driver.get(`tolva://localhost${route}`);
  await waitFor(async () => (await inPage(session.driver, "return document.readyState")).ok === "complete", 30000, `${route} loaded`);
}

const movieState = () =>
  page(`const $ = (id) => document.getElementById(id);
    const v = document.querySelector("#movie-detail-player-wrap video");
    return {
      title: $("movie-detail-title").hidden ? null : $("movie-detail-title").textContent,
      plot: $("movie-detail-plot").hidden ? null : $("movie-detail-plot").textContent,
      meta: $("movie-detail-meta").textContent,
      skeleton: [...document.querySelectorAll("[data-detail-skeleton]")].some((e) => !e.hidden),
      heroDrawn: !$("movie-detail-poster").classList.contains("skel"),
      play: { label: $("movie-detail-play-label").textContent, sub: $("movie-detail-play-sub").textContent, disabled: $("movie-detail-play").disabled, aria: $("movie-detail-play").getAttribute("aria-label") },
      restart: !$("movie-detail-restart").hidden,
      fav: $("movie-detail-fav").textContent, favPressed: $("movie-detail-fav").getAttribute("aria-pressed"),
      watch: $("movie-detail-watch-label").textContent,
      download: !$("movie-detail-download").hidden,
      playerShown: !$("movie-detail-player-wrap").hidden,
      time: v ? v.currentTime : 0, paused: v ? v.paused : true,
      audioBytes: v && "webkitAudioDecodedByteCount" in v ? v.webkitAudioDecodedByteCount : null,
      href: location.pathname + location.search,
    };`);

async function waitMovie(what, until, ms = 60000) {
  let last = null;
  try {
    return await waitFor(async () => {
      last = await movieState();
      return until(last) ? last : null;
    }, ms, what);
  } catch (e) {
    const lines = session.log().split("\n").filter((l) => /\[xt:|\[tolva|console/i.test(l) && !/ALSA/.test(l)).slice(-25).join("\n");
    throw new Error(`${e.message}: ${JSON.stringify(last)}\n${lines}\n${await loadProbe()}`);
  }
}

const VOD_BASE = 100001;
const film = (i) => provider.catalogue.vodItem(i, provider.urls[0]);
const shownName = (name) => name.replace(/^[A-Z0-9+]{1,6}(?:-[A-Z0-9+]{1,6})*(?:\s*-\s*|\s*[|:]\s+|\s+)/, "");

// What a stuck load waits on: each step of the load probed with a time limit.
async function loadProbe() {
  try {
    await loadModules(session.driver, modules);
    const r = await inPage(session.driver, `const M = window.__xtModules; const out = {};
      const step = async (name, fn) => { const t0 = performance.now(); out[name] = await Promise.race([fn().then(() => Math.round(performance.now() - t0)), new Promise((r) => setTimeout(() => r("TIMEOUT"), 3000))]); };
      await step("active", () => M.creds.getActiveEntry());
      await step("prefs", () => M.preferences.ensureLoaded());
      await step("creds", () => M.creds.loadCreds());
      return out;`);
    const reqs = provider.requests({}).slice(-6).map((q) => `${q.path.replace(/\?.*/, "")} ${q.query?.action ?? ""} ${q.outcome}`);
    return JSON.stringify({ probe: r.ok ?? r.err, reqs });
  } catch (e) {
    return `probe failed: ${e.message}`;
  }
}

// Progress of the active playlist through the preferences module in the page.
async function progressOf(kind, id) {
  await loadModules(session.driver, modules);
  return page(`const { creds, preferences } = window.__xtModules;
    await preferences.ensureLoaded();
    const pid = (await creds.getActiveEntry())._id;
    return preferences.getProgress(pid, arguments[0], arguments[1]);`, kind, id);
}

async function setProgressOf(kind, id, position, duration) {
  await loadModules(session.driver, modules);
  await page(`const { creds, preferences } = window.__xtModules;
    await preferences.ensureLoaded();
    const pid = (await creds.getActiveEntry())._id;
    preferences.setProgress(pid, arguments[0], arguments[1], arguments[2], arguments[3], { name: "x" });
    await new Promise((r) => setTimeout(r, 300));`, kind, id, position, duration);
}

before(async () => {
  [provider, modules] = await Promise.all([
    startProvider({ ports: 1, user: "detail-user", pass: "detail-Pa55", sizes: { live: 10, vod: 400, series: 60, epgChannels: 0 } }),
    bundleModules(["creds", "preferences", "cache"]),
  ]);
  const user = makeUser();
  await seedPlaylists({ bridge: path.join(buildDir, "tolva-bridge"), env: { PATH: process.env.PATH, ...user.env }, playlists: providerPlaylists(provider) });
  session = await startSession({ user });
  await session.driver.manage().setTimeouts({ script: scaled(60000), pageLoad: scaled(60000) });
});

after(async () => {
  await session?.close();
  await provider?.close();
});

describe("film detail page", () => {
  test("bad ids end in the failure state with a clear message, nothing injected", async () => {
    for (const id of ["abc", "-1", "", "%3Cimg%20src%3Dx%20onerror%3Dalert(1)%3E", "1.5"]) {
      await open(`/movies/detail?id=${id}`);
      const s = await waitMovie(`the failure state for id=${id}`, (st) => st.title !== null && !st.skeleton);
      assert.equal(s.title, "Couldn't load this movie");
      assert.equal(s.plot, "No movie ID was given.");
      assert.equal(s.play.disabled, true);
      assert.equal(s.download, false);
      assert.equal(await page(`return document.querySelectorAll("main img[src='x']").length`), 0);
    }
    await shot("movie-bad-id-dark");
  });

  test("a failing detail fetch: without a cached document the plot says so; with one the cached details stay", async () => {
    const fresh = Number(film(7).stream_id);
    const seen = film(3);
    // Film 3's details are fetched once and cached.
    await open(`/movies/detail?id=${seen.stream_id}`);
    await waitMovie("the details", (st) => st.plot && !st.skeleton && st.title);
    await loadModules(session.driver, modules);
    await waitFor(
      async () =>
        page(`const { creds, cache } = window.__xtModules; const pid = (await creds.getActiveEntry())._id;
          await cache.hydrate(pid, arguments[0]); return !!cache.getCached(pid, arguments[0]);`, `vod_info_${seen.stream_id}`),
      20000,
      "the details stored",
    );
    const fault = provider.control({ action: "get_vod_info", status: 500, body: "internal" });
    try {
      await open(`/movies/detail?id=${fresh}`);
      const s = await waitMovie("the fetch failure", (st) => st.plot && !st.skeleton);
      assert.equal(s.plot, "Failed to load movie info. Try Play anyway.");
      assert.equal(s.play.disabled, false);
      // The film visited before keeps its cached details.
      await open(`/movies/detail?id=${seen.stream_id}`);
      const c = await waitMovie("the cached details", (st) => st.plot && !st.skeleton && st.title);
      assert.equal(c.title, shownName(seen.name));
      assert.notEqual(c.plot, "Failed to load movie info. Try Play anyway.");
    } finally {
      provider.control({ clear: fault });
    }
    // A film the provider does not know: its title reads the failure text.
    await open(`/movies/detail?id=${VOD_BASE + 99999}`);
    const unknown = await waitMovie("an unknown film", (st) => st.title !== null && !st.skeleton && st.plot);
    assert.equal(unknown.title, "Couldn't load this movie");
  });

  test("a film opens with its details, plays with sound, writes progress, and reopens with Continue", async () => {
    const f = film(3);
    const id = Number(f.stream_id);
    await open(`/movies/detail?id=${id}`);
    const s = await waitMovie("the film's details", (st) => st.title && !st.skeleton && st.plot && st.heroDrawn);
    assert.equal(s.title, shownName(f.name));
    assert.ok(s.plot.length > 10, s.plot);
    assert.match(s.meta, /\dh \d{2}m|\d+ min/);
    assert.equal(s.play.label, "Play");
    assert.equal(s.restart, false);
    assert.equal(await page(`return document.title`), "Movie | Tolva IPTV App");
    assert.equal(s.download, true, "the download button is offered");
    // Favourite and watch later follow their state.
    await page(`document.getElementById("movie-detail-fav").click(); document.getElementById("movie-detail-watch").click();`);
    const on = await waitMovie("favourite and watchlist on", (st) => st.favPressed === "true" && st.watch === "On your watchlist");
    assert.equal(on.fav, "Remove from favorites");
    await shot("movie-dark");

    await page(`document.getElementById("movie-detail-play").click()`);
    const playing = await waitMovie("the film playing", (st) => st.playerShown && st.time > 2.5 && !st.paused, 60000);
    if (playing.audioBytes !== null) assert.ok(playing.audioBytes > 0, "sound is decoded");
    await shot("movie-playing-dark");
    // Leaving the page writes the position.
    await open("/movies");
    const rec = await progressOf("vod", id);
    assert.ok(rec && rec.position > 1, JSON.stringify(rec));

    // A saved position of exactly 30 s is not offered; 31 s is, as Continue from 0:31 with Start over.
    await setProgressOf("vod", id, 30, 600);
    await open(`/movies/detail?id=${id}`);
    assert.equal((await waitMovie("the play label", (st) => st.title && !st.skeleton)).play.label, "Play");
    await setProgressOf("vod", id, 95, 600);
    await open(`/movies/detail?id=${id}`);
    const cont = await waitMovie("Continue", (st) => st.play.label === "Continue");
    assert.equal(cont.play.sub, "from 1:35");
    assert.equal(cont.play.aria, "Continue watching from 1:35");
    assert.equal(cont.restart, true);
    await shot("movie-continue-dark");
    // Start over deletes the record and plays from the start.
    await page(`document.getElementById("movie-detail-restart").click()`);
    const restarted = await waitMovie("playing from the start", (st) => st.playerShown && st.time > 0.5 && st.play.label === "Play");
    assert.ok(restarted.time < 30, `started at ${restarted.time}`);
  });

  test("a cast chip opens the film grid filtered to that person", async () => {
    const f = film(3);
    await open(`/movies/detail?id=${f.stream_id}`);
    await waitMovie("the details", (st) => st.title && !st.skeleton);
    const name = await waitFor(async () => page(`return document.querySelector("#movie-detail-provider-people-list a")?.textContent ?? null`), 30000, "the cast chips");
    await page(`document.querySelector("#movie-detail-provider-people-list a").click()`);
    await waitFor(async () => (await session.driver.getCurrentUrl()).includes("/movies?person="), 20000, "the grid address");
    const url = new URL(await session.driver.getCurrentUrl());
    assert.equal(url.searchParams.get("person"), name);
    await waitFor(async () => page(`const r = document.getElementById("movie-person-filter-row"); return !!r && !r.hidden && r.textContent.includes(arguments[0])`, name), 60000, "the person filter row");
  });

  test("autoplay=1 plays once and leaves the address with its id only", async () => {
    const id = Number(film(5).stream_id);
    await open(`/movies/detail?id=${id}&autoplay=1`);
    const s = await waitMovie("autoplay", (st) => st.playerShown && st.time > 0.5);
    assert.equal(s.href, `/movies/detail?id=${id}`);
  });

  test("a playlist whose password did not come back: Play names it and links to entering it", async () => {
    const id = Number(film(5).stream_id);
    await open(`/movies/detail?id=${id}`);
    await waitMovie("the film's details", (st) => st.title && !st.skeleton);
    await loadModules(session.driver, modules);
    await documentStored(`vod_info_${id}`);
    const entry = await clearPasswordOnTheLoginPage();
    try {
      await open(`/movies/detail?id=${id}`);
      // The password's change dropped the playlist's stored documents: the page says why it has no details.
      const first = await waitMovie("the reason for no details", (st) => /no saved password/.test(st.plot ?? "") && !st.play.disabled, 60000);
      assert.equal(first.plot, `“${entry.title}” has no saved password, so these details can't load. Enter the password`);
      await page(`document.getElementById("movie-detail-play").click()`);
      const s = await waitMovie("the reason", (st) => /can't play/.test(st.plot ?? ""), 60000);
      assert.equal(s.plot, `“${entry.title}” has no saved password, so this movie can't play. Enter the password`);
      assert.equal(await page(`return document.querySelector("#movie-detail-plot a.detail-plot-action").getAttribute("href")`), `/login?edit=${encodeURIComponent(entry.id)}`);
      await shot("movie-no-password-dark");
    } finally {
      await loadModules(session.driver, modules);
      await page(`await window.__xtModules.creds.updateEntry(args[0], { password: args[1] });`, entry.id, entry.password);
    }
  });

  test("screenshots in light and Arabic", async () => {
    const id = Number(film(3).stream_id);
    await page(`localStorage.setItem("xt_theme", "light")`);
    await open(`/movies/detail?id=${id}`);
    await waitMovie("the film's details", (st) => st.title && !st.skeleton && st.heroDrawn);
    await shot("movie-light");
    await page(`localStorage.setItem("xt_theme", "dark"); localStorage.setItem("xt_locale", "ar");`);
    await open(`/movies/detail?id=${id}`);
    await waitFor(async () => (await page("return document.documentElement.dir")) === "rtl", 10000, "right to left");
    await waitMovie("the film's details", (st) => st.title && !st.skeleton && st.heroDrawn);
    await shot("movie-ar");
    await page(`localStorage.removeItem("xt_locale")`);
  });
});

const seriesState = () =>
  page(`const $ = (id) => document.getElementById(id);
    const v = document.querySelector("#series-detail-player-wrap video");
    const card = document.querySelector(".up-next");
    return {
      title: $("series-detail-title").hidden ? null : $("series-detail-title").textContent,
      plot: $("series-detail-plot").hidden ? null : $("series-detail-plot").textContent,
      skeleton: [...document.querySelectorAll("[data-detail-skeleton]")].some((e) => !e.hidden),
      tabs: [...document.querySelectorAll("#series-season-tabs [data-season]")].map((b) => [b.dataset.season, b.getAttribute("aria-selected")]),
      rows: [...document.querySelectorAll("#series-episode-list .episode-row")].map((r) => ({ id: r.dataset.epId, now: r.dataset.nowPlaying === "true", watched: r.dataset.watched === "true" })),
      listText: $("series-episode-list").textContent,
      nowPlaying: $("series-now-playing").textContent,
      playerShown: !$("series-detail-player-wrap").hidden,
      time: v ? v.currentTime : 0, paused: v ? v.paused : true, ended: v ? v.ended : false,
      upNext: card ? card.textContent : null,
      href: location.pathname + location.search,
    };`);

async function waitSeries(what, until, ms = 60000) {
  let last = null;
  try {
    return await waitFor(async () => {
      last = await seriesState();
      return until(last) ? last : null;
    }, ms, what);
  } catch (e) {
    const lines = session.log().split("\n").filter((l) => /\[xt:|console/i.test(l) && !/ALSA/.test(l)).slice(-25).join("\n");
    throw new Error(`${e.message}: ${JSON.stringify(last)}\n${lines}\n${await loadProbe()}`);
  }
}

// Waits until the page's document of `kind` is in the page cache's database. Its write can still be
// under way when the page shows it (the addresses' credentials go to the credential store first),
// and a write landing after the loaded modules cleared the playlist's records would bring it back.
async function documentStored(kind) {
  const stored = await page(`const m = window.__xtModules; const pid = (await m.creds.getActiveEntry())._id;
    for (let i = 0; i < 600; i++) {
      m.cache.resetCacheForTests();
      await m.cache.hydrate(pid, args[0]);
      if (m.cache.getCached(pid, args[0])) return true;
      await new Promise((r) => setTimeout(r, 100));
    }
    return false;`, kind);
  assert.ok(stored, `${kind} stored`);
}

// Clears the active playlist's password where a person would, on the sign-in page: the detail
// page is left first, so none of its writes still under way can land after the clearing (in the
// program each page has one copy of the cache, which drops them; the bundled modules are another).
async function clearPasswordOnTheLoginPage() {
  await open("/login");
  await loadModules(session.driver, modules);
  return page(`const { creds } = window.__xtModules; const e = await creds.getActiveEntry(); await creds.updateEntry(e._id, { password: "" }); return { id: e._id, title: e.title, password: e.password };`);
}

// A series of at least two seasons, its index and id.
function seriesWithSeasons(nth = 0) {
  for (let i = 0, found = 0; i < 60; i++) {
    const shape = provider.catalogue.seriesShape(i);
    if (shape.seasons >= 2 && !shape.flatEpisodes && shape.counts[0] >= 2 && found++ === nth) return { i, id: 5001 + i, shape };
  }
  throw new Error("no series with two seasons");
}

describe("series detail page", () => {
  test("a bad id ends in the failure state", async () => {
    await open("/series/detail?id=abc");
    const s = await waitSeries("the failure state", (st) => st.title !== null && !st.skeleton);
    assert.equal(s.title, "Couldn't load this series");
    assert.equal(s.plot, "No series ID was given.");
  });

  test("a series opens on its seasons; an episode plays and is marked now playing", async () => {
    const { id, shape } = seriesWithSeasons();
    await open(`/series/detail?id=${id}`);
    const s = await waitSeries("the seasons", (st) => st.title && !st.skeleton && st.tabs.length && st.rows.length);
    assert.deepEqual(s.tabs.map((t) => t[0]), Array.from({ length: shape.seasons }, (_, k) => String(k + 1)));
    assert.equal(s.tabs[0][1], "true");
    assert.equal(s.rows.length, shape.counts[0]);
    assert.equal(await page(`return document.title`), "Series | Tolva IPTV App");
    await shot("series-dark");
    // Season 2 by its tab.
    await page(`document.querySelector('#series-season-tabs [data-season="2"]').click()`);
    const s2 = await waitSeries("season 2", (st) => st.tabs[1]?.[1] === "true" && st.rows.length === shape.counts[1]);
    // The list scrolled up to the top of the window, as when a user reads down it: the player is out of view.
    await page(`document.getElementById("series-episode-list").scrollIntoView({ block: "start" })`);
    const inView = () => page(`const r = document.getElementById("series-detail-player-wrap").getBoundingClientRect();
      return r.height > 0 && r.top >= -1 && r.bottom <= window.innerHeight + 1;`);
    assert.equal(await inView(), false, "the player out of view before the play");
    await page(`document.querySelector("#series-episode-list .episode-row .episode-row__main").click()`);
    const playing = await waitSeries("the episode playing", (st) => st.playerShown && st.time > 1 && !st.paused);
    await waitFor(inView, 5000, "the player brought into view");
    assert.equal(playing.rows[0].now, true);
    assert.match(playing.nowPlaying, /^S2E1 · /);
    assert.equal(s2.rows[0].id, playing.rows[0].id);
    await shot("series-playing-dark");
  });

  test("autoplay=1 with an episode of season 2 selects its season, plays it and drops both values", async () => {
    const { id, i } = seriesWithSeasons();
    const ep = 1000000 + i * 400 + 2 * 40 + 1;
    await open(`/series/detail?id=${id}&autoplay=1&episode=${ep}`);
    const s = await waitSeries("autoplay", (st) => st.playerShown && st.time > 0.5);
    assert.equal(s.href, `/series/detail?id=${id}`);
    assert.equal(s.tabs.find((t) => t[1] === "true")[0], "2");
    assert.equal(s.rows.find((r) => r.now)?.id, String(ep));
  });

  test("the last episode of season 1 plays to its end; the up-next card counts down into season 2", async () => {
    // A series not opened before (no cached details), its episodes without durations.
    const { id, i, shape } = seriesWithSeasons(1);
    // The provider's episodes without durations, so the 10 s media counts as the whole episode.
    const doc = provider.catalogue.seriesInfo(id, provider.urls[0]);
    for (const list of Object.values(doc.episodes)) for (const e of list) {
      delete e.info.duration_secs;
      delete e.info.duration;
    }
    const fault = provider.control({ action: "get_series_info", body: JSON.stringify(doc), contentType: "application/json" });
    try {
      const last = 1000000 + i * 400 + 40 + shape.counts[0];
      await open(`/series/detail?id=${id}&autoplay=1&episode=${last}`);
      await waitSeries("the last episode playing", (st) => st.playerShown && st.time > 0.5);
      const card = await waitSeries("the up-next card", (st) => st.upNext, 60000);
      assert.match(card.upNext, /Up next/);
      assert.match(card.upNext, /S2 · E1/);
      assert.match(card.upNext, /Playing in \d+s/);
      await shot("series-up-next-dark");
      const next = await waitSeries("the next episode playing", (st) => !st.upNext && st.nowPlaying.startsWith("S2E1") && st.time > 0.5, 30000);
      assert.equal(next.tabs.find((t) => t[1] === "true")[0], "2");
      // The finished episode is marked watched.
      await page(`document.querySelector('#series-season-tabs [data-season="1"]').click()`);
      const s1 = await waitSeries("season 1 again", (st) => st.tabs[0][1] === "true" && st.rows.at(-1)?.id === String(last));
      assert.equal(s1.rows.at(-1).watched, true);
    } finally {
      provider.control({ clear: fault });
    }
  });

  test("a failing series fetch without a cached document: the plot and the list say so", async () => {
    const fault = provider.control({ action: "get_series_info", status: 500, body: "down" });
    try {
      await open(`/series/detail?id=${5001 + 55}`);
      const s = await waitSeries("the failure", (st) => st.plot && !st.skeleton);
      assert.equal(s.plot, "Failed to load series details.");
      assert.match(s.listText, /Couldn't load episodes\./);
      await shot("series-error-dark");
    } finally {
      provider.control({ clear: fault });
    }
  });

  test("a playlist whose password did not come back: the series page names it and links to entering it", async () => {
    const { id } = seriesWithSeasons();
    await open(`/series/detail?id=${id}`);
    await waitSeries("the seasons", (st) => st.title && !st.skeleton && st.rows.length);
    await loadModules(session.driver, modules);
    await documentStored(`series_info_${id}`);
    const entry = await clearPasswordOnTheLoginPage();
    try {
      await open(`/series/detail?id=${id}`);
      // The password's change dropped the playlist's stored lists and documents, as a restore on a new machine has none.
      const s = await waitSeries("the reason", (st) => /no saved password/.test(st.plot ?? ""));
      assert.equal(s.plot, `“${entry.title}” has no saved password, so these details can't load. Enter the password`);
      assert.equal(await page(`return document.querySelector("#series-detail-plot a.detail-plot-action").getAttribute("href")`), `/login?edit=${encodeURIComponent(entry.id)}`);
      await shot("series-no-password-dark");
    } finally {
      await loadModules(session.driver, modules);
      await page(`await window.__xtModules.creds.updateEntry(args[0], { password: args[1] });`, entry.id, entry.password);
    }
  });

  test("series screenshots in light and Arabic", async () => {
    const { id } = seriesWithSeasons();
    await page(`localStorage.setItem("xt_theme", "light")`);
    await open(`/series/detail?id=${id}`);
    await waitSeries("the seasons", (st) => st.title && !st.skeleton && st.rows.length);
    await shot("series-light");
    await page(`localStorage.setItem("xt_theme", "dark"); localStorage.setItem("xt_locale", "ar");`);
    await open(`/series/detail?id=${id}`);
    await waitFor(async () => (await page("return document.documentElement.dir")) === "rtl", 10000, "right to left");
    await waitSeries("the seasons", (st) => st.title && !st.skeleton && st.rows.length);
    await shot("series-ar");
    await page(`localStorage.removeItem("xt_locale")`);
  });
});
