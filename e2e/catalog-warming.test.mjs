// Catalogue loading in the real program against the fake provider: a
// 100,000-film Xtream playlist and a 50,000-channel M3U playlist warm through
// the native downloader while the warming strip shows per-kind progress and
// counts, then hides; a failed kind offers Retry (mouse) and Dismiss
// (keyboard); the strip in dark, light and Arabic. The catalogue worker is the
// module worker of the embedded assets (tolva://localhost/_astro/…); a worker
// that cannot load leaves the page on the main thread for good.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { readdirSync } from "node:fs";
import { createRequire } from "node:module";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { buildDir, inPage, scaled, sessionHelpers, startSession, waitFor } from "./harness.mjs";
import { bundleModules } from "./page-modules.mjs";
import { startProvider } from "../tests/fixtures/provider/index.mjs";

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "..");
const require = createRequire(path.join(root, "web", "package.json"));
const { By, Key } = require("selenium-webdriver");
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

const MODULES = ["creds", "catalog", "cache", "catalog-filter-client", "tv-grid-filter", "text", "i18n", "xtream-records"];
let session;
let big;
let small;
let workerBundle;
let brokenBundle;
let workerUrl;

/** The built catalogue worker, as the embedded assets serve it. */
function builtWorkerUrl() {
  const dir = path.join(buildDir, "web-dist", "_astro");
  const name = readdirSync(dir).find((f) => /^catalog-worker.*\.js$/.test(f));
  assert.ok(name, `the build emits the catalogue worker into ${dir}`);
  return `tolva://localhost/_astro/${name}`;
}

/** Stands in for the module that starts the worker, pointing it at `url`. */
const workerAt = (url) => ({
  name: "worker-url",
  setup(build) {
    build.onResolve({ filter: /\/catalog-worker-url$/ }, () => ({ path: "worker-url", namespace: "worker-url" }));
    build.onLoad({ filter: /.*/, namespace: "worker-url" }, () => ({
      contents: `export function createCatalogWorker() { return new Worker(${JSON.stringify(url)}, { type: "module", name: "xt-catalog" }); }`,
      loader: "js",
    }));
  },
});

const { page, shot } = sessionHelpers(() => session, { shots: "catalog-warming" });

async function freshPage(bundle = workerBundle, route = "/") {
  await session.driver.get(`tolva://localhost${route}`);
  await waitFor(async () => (await inPage(session.driver, "return document.readyState")).ok === "complete", 20000, "the start page");
  await session.driver.executeScript(bundle);
  await waitFor(async () => (await inPage(session.driver, "return !!(window.__xtModules && window.__xtModules.catalog)")).ok, 5000, "the modules");
  // The strip is an island hydrated when idle.
  await waitFor(async () => (await inPage(session.driver, "return !!document.querySelector('astro-island:not([ssr])')")).ok, 15000, "the warming strip");
}

/** Records what the strip shows while it is on screen. */
const WATCH = `
  window.__strip = { seen: false, readouts: { live: [], vod: [], series: [] }, hiddenAfterSeen: false };
  const look = () => {
    const s = document.querySelector("[data-testid=catalog-warming]");
    if (s) {
      window.__strip.seen = true;
      for (const li of s.querySelectorAll("[data-kind]")) {
        const t = li.querySelector(".readout")?.textContent;
        const list = window.__strip.readouts[li.dataset.kind];
        if (t && list[list.length - 1] !== t) list.push(t);
      }
    } else if (window.__strip.seen) window.__strip.hiddenAfterSeen = true;
  };
  new MutationObserver(look).observe(document.body, { subtree: true, childList: true, characterData: true });
`;

async function addXtream(provider) {
  return page(
    `const m = window.__xtModules;
     const e = await m.creds.addEntry({ type: "xtream", serverUrl: args[0], username: args[1], password: args[2] });
     await m.creds.selectEntry(e._id);
     return e._id;`,
    provider.urls[0],
    provider.user,
    provider.pass,
  );
}

/**
 * The count readouts rise towards the kind's count in the locale's format
 * (the strip may hide before the last kind's 0.72 s count-up has ended).
 */
function countsUpTo(readouts, total) {
  const counts = readouts.filter((t) => /^[\d,]+$/.test(t)).map((t) => Number(t.replace(/,/g, "")));
  assert.ok(counts.length > 0, `counts shown: ${readouts.join(" ")}`);
  for (let i = 1; i < counts.length; i++) assert.ok(counts[i] >= counts[i - 1], `rising: ${readouts.join(" ")}`);
  assert.ok(counts.at(-1) <= total && counts.at(-1) > 0, `${counts.at(-1)} of ${total}`);
  assert.ok(readouts.some((t) => /^\d{1,3}(,\d{3})+$/.test(t)), `grouped digits: ${readouts.join(" ")}`);
}

before(async () => {
  workerUrl = builtWorkerUrl();
  [workerBundle, brokenBundle, big, small, session] = await Promise.all([
    bundleModules(MODULES, { plugins: [workerAt(workerUrl)] }),
    bundleModules(MODULES, { plugins: [workerAt("tolva://localhost/_astro/no-such-worker.js")] }),
    startProvider({ ports: 1, user: "e2e-user", pass: "e2e-Pa55", sizes: { live: 50_000, vod: 100_000, series: 2_000 }, warm: true }),
    startProvider({ ports: 1, user: "e2e-small", pass: "e2e-Sm4ll", sizes: { live: 30, vod: 40, series: 10 } }),
    startSession(),
  ]);
  await session.driver.manage().setTimeouts({ script: scaled(240_000) });
});

after(async () => {
  await session?.close();
  await big?.close();
  await small?.close();
});

describe("large catalogues", () => {
  let filmsPlaylist;

  test("a 100,000-film Xtream playlist warms natively; the strip shows per-kind progress, then the counts, then hides", async () => {
    await freshPage();
    filmsPlaylist = await addXtream(big);
    await page(WATCH);
    // Paced so the films' download lasts a few seconds and its progress readout shows even on a quiet machine.
    const paced = big.control({ action: "get_vod_streams", bytesPerSecond: 12 * 1024 * 1024 });
    const warm = page(
      `const m = window.__xtModules;
       const t0 = performance.now();
       const r = await m.catalog.warmupActive(args[0]);
       return { ms: Math.round(performance.now() - t0), errors: r.errors, ...r.counts, worker: m.catalog.xtreamWorkerStats() };`,
      filmsPlaylist,
    );
    // Mid-load: the strip with spinners and readouts.
    await waitFor(async () => (await inPage(session.driver, "return !!document.querySelector('[data-testid=catalog-warming]')")).ok, 60000, "the strip");
    await sleep(300);
    await shot("loading-dark-en");
    const r = await warm;
    big.control({ clear: paced });
    assert.deepEqual(r.errors, {}, JSON.stringify(r.errors));
    assert.ok(r.vod > 99_000 && r.vod <= 100_000, `films: ${r.vod}`);
    assert.ok(r.live > 49_000, `channels: ${r.live}`);
    // The channel and film answers (over 4 MiB each) were parsed in the worker, the 2,000 series on the page.
    assert.deepEqual(r.worker, { runs: 2, broken: false });
    console.log(`# warm-up of 50,000 channels, 100,000 films, 2,000 series: ${r.ms} ms`);
    // The native job downloaded the documents; the page never asked for them itself.
    assert.equal(big.requests({ action: "get_vod_streams" }).length, 1);
    assert.match(big.requests({ action: "get_vod_streams" })[0].headers["user-agent"] ?? "", /Windows NT 10\.0/);
    const strip = await waitFor(async () => {
      const s = (await inPage(session.driver, "return window.__strip")).ok;
      return s.hiddenAfterSeen ? s : null;
    }, 5000, "the strip to hide");
    assert.ok(strip.readouts.vod.some((t) => /%|KB|MB/.test(t)), `download progress of the films: ${strip.readouts.vod.join(" ")}`);
    countsUpTo(strip.readouts.vod, r.vod);
  });

  test("filtering the 100,000 films runs in the catalogue worker served from the embedded assets", async () => {
    const r = await page(
      `const m = window.__xtModules;
       await m.cache.hydrate(args[0], "vod");
       const films = m.cache.getCached(args[0], "vod").data;
       const state = { query: "the night", sort: "rating" };
       let t0 = performance.now();
       const viaWorker = await m["catalog-filter-client"].filterCatalog("films", films, { state });
       const first = performance.now() - t0;
       t0 = performance.now();
       const again = await m["catalog-filter-client"].filterCatalog("films", films, { state: { query: "the night" } });
       const second = performance.now() - t0;
       const h = { categoryMatcher: () => true, isWatched: () => false, normalize: m.text.normalizeText };
       t0 = performance.now();
       const onMain = m["tv-grid-filter"].filterIndexes(films, state, h);
       const main = performance.now() - t0;
       const worker = m["catalog-filter-client"].catalogWorkerState();
       const res = performance.getEntriesByType("resource").map((e) => e.name).filter((n) => n.includes("catalog-worker"));
       return { n: films.length, same: Array.from(viaWorker).join() === Array.from(onMain).join(), hits: onMain.length,
                again: again.length, worker, first: Math.round(first), second: Math.round(second), main: Math.round(main), res };`,
      filmsPlaylist,
    );
    assert.ok(r.n > 99_000);
    assert.equal(r.worker.running, true, "the worker runs");
    assert.equal(r.worker.disabled, false);
    assert.ok(r.same, "the worker answers what the main thread computes");
    assert.ok(r.hits > 0 && r.again > 0);
    console.log(`# two-word filter of ${r.n} films: worker ${r.first} ms (first, with the copy), ${r.second} ms (next); main thread ${r.main} ms`);
  });

  test("the worker's Xtream records are the page's own, and its parse errors reach the caller", async () => {
    const r = await page(
      `const m = window.__xtModules;
       const cats = JSON.stringify([{ category_id: "1", category_name: "Drama" }, { category_id: "2", category_name: "Ação" }]);
       const list = Array.from({ length: 30000 }, (_, i) => ({ stream_id: i + 1, name: (i % 7 ? "Élan " : "alpha ") + (30000 - i), category_id: String(1 + (i % 2)),
         stream_icon: i % 5 ? "http://127.0.0.1:9/p/" + i + ".jpg" : "", rating: i % 3 ? "7.5" : 0, added: String(1700000000 + i), tmdb: i % 4 ? i : "", container_extension: "mkv" }));
       const streams = JSON.stringify({ movie_data: list, padding: "x".repeat(4 * 1024 * 1024) });
       const runs = m.catalog.xtreamWorkerStats().runs;
       const viaWorker = await m.catalog.xtreamRecordsAsync("vod", cats, streams, "movie_data");
       const onPage = m["xtream-records"].xtreamRecordsOf("vod", cats, streams, "movie_data");
       const error = await m.catalog.xtreamRecordsAsync("vod", null, "{" + streams, "movie_data").then(() => "", (e) => String(e.message));
       return { runs: m.catalog.xtreamWorkerStats().runs - runs, n: viaWorker.length, same: JSON.stringify(viaWorker) === JSON.stringify(onPage), first: viaWorker[0].name, error };`,
    );
    assert.equal(r.runs, 1, "the records came from the worker (a failed parse counts no run)");
    assert.equal(r.n, 30000);
    assert.ok(r.same, "the worker answers what the page computes, in the same order");
    assert.match(r.first, /^alpha /, "sorted by name, case and accents aside");
    assert.match(r.error, /JSON/i);
  });

  test("a 50,000-channel M3U playlist warms natively and is converted in the worker", async () => {
    await freshPage();
    const id = await page(
      `const m = window.__xtModules;
       const e = await m.creds.addEntry({ type: "m3u", url: args[0] });
       await m.creds.selectEntry(e._id);
       return e._id;`,
      `${big.urls[0]}/get.php?username=${big.user}&password=${big.pass}&type=m3u_plus&output=ts&kinds=live`,
    );
    await page(WATCH);
    const r = await page(
      `const m = window.__xtModules;
       const t0 = performance.now();
       const r = await m.catalog.warmupActive(args[0]);
       await m.cache.hydrate(args[0], "m3u");
       return { ms: Math.round(performance.now() - t0), errors: r.errors, live: r.counts.live, vod: r.counts.vod,
                worker: m.catalog.m3uWorkerStats(), first: m.cache.getCached(args[0], "m3u").data[0], guide: await m.catalog.readM3UEpgUrls(args[0]) };`,
      id,
    );
    assert.deepEqual(r.errors, {});
    assert.ok(r.live > 49_000, `channels: ${r.live}`);
    assert.equal(r.vod, 0);
    assert.equal(r.worker.runs, 1, "the playlist was converted in the worker");
    assert.match(r.first.url, /\/live\/e2e-user\/e2e-Pa55\/\d+\.ts$/);
    assert.match(r.guide, /xmltv\.php\?username=e2e-user&password=e2e-Pa55/);
    // The stored guide address keeps its password in the credential store only.
    const stored = await page(`return localStorage.getItem("xt_m3u_epg:" + args[0]);`, id);
    assert.ok(stored && !stored.includes("e2e-Pa55"), stored);
    console.log(`# warm-up of a 50,000-channel M3U playlist: ${r.ms} ms`);
    const strip = await waitFor(async () => {
      const s = (await inPage(session.driver, "return window.__strip")).ok;
      return s.hiddenAfterSeen ? s : null;
    }, 5000, "the strip to hide");
    countsUpTo(strip.readouts.live, r.live);
  });

  test("a worker that cannot load: pending filters answer empty, then the page filters on its own thread for good", async () => {
    await freshPage(brokenBundle);
    const r = await page(
      `const m = window.__xtModules;
       const c = m["catalog-filter-client"];
       const films = Array.from({ length: 1000 }, (_, i) => ({ id: i, name: "Film " + i, norm: "film " + i + (i % 3 ? " day" : " night") }));
       const first = await c.filterCatalog("f", films, { state: { query: "night" } });
       const state1 = c.catalogWorkerState();
       const later = await c.filterCatalog("f", films, { state: { query: "night" } });
       const big = "#EXTM3U\\n" + Array.from({ length: 80000 }, (_, i) => "#EXTINF:-1 group-title=\\"G\\",Channel " + i + "\\nhttp://127.0.0.1:9/" + i + ".ts").join("\\n");
       const conv = await m.catalog.m3uTextToChannelsAsync(big, { sourceUrl: "http://127.0.0.1:9/list.m3u" });
       const streams = JSON.stringify(Array.from({ length: 60000 }, (_, i) => ({ stream_id: i + 1, name: "Film " + i, stream_icon: "http://127.0.0.1:9/" + i + ".jpg" })));
       const records = await m.catalog.xtreamRecordsAsync("vod", null, streams, "");
       return { first: first.length, state1, later: later.length, m3u: conv.channels.length, bytes: big.length, worker: m.catalog.m3uWorkerStats(),
                records: records.length, xtream: m.catalog.xtreamWorkerStats(), filmBytes: streams.length };`,
    );
    assert.equal(r.first, 0);
    assert.deepEqual(r.state1, { running: false, disabled: true });
    assert.equal(r.later, 334);
    assert.ok(r.bytes > 4 * 1024 * 1024);
    assert.equal(r.m3u, 80_000, "the M3U conversion fell back to the page");
    assert.deepEqual(r.worker, { runs: 0, broken: true });
    assert.ok(r.filmBytes > 4 * 1024 * 1024);
    assert.equal(r.records, 60_000, "the Xtream parse fell back to the page");
    assert.deepEqual(r.xtream, { runs: 0, broken: true });
  });
});

describe("a failed kind", () => {
  // Every other page warms the active playlist when idle, and a second run
  // supersedes the test's own: the sign-in page does not.
  const QUIET = "/login";
  let id;

  test("stays on the strip with Retry; Retry by mouse loads it again and the strip hides", async () => {
    await page(`localStorage.setItem("xt_theme", "dark"); await window.__xtModules.i18n.setLocale("en");`);
    await freshPage(workerBundle, QUIET);
    id = await addXtream(small);
    // The page's own modules (the strip's Retry runs on them) read the playlist
    // list when the page starts: start a page that has it.
    await freshPage(workerBundle, QUIET);
    const f = small.control({ action: "get_series", status: 500 });
    await page(WATCH);
    const r = await page(`return (await window.__xtModules.catalog.warmupActive(args[0], { force: true })).errors;`, id);
    assert.match(r.series ?? "", /500/);
    // The strip draws the failed kind once the run's events reach it, and may
    // draw it again: the button is looked up afresh until it reads as shown
    // (it slides in from transparent when the run settles).
    const RETRY = By.css("[data-testid=catalog-warming] [data-kind=series] button.retry");
    const shownRetry = () =>
      waitFor(async () => {
        const [b] = await session.driver.findElements(RETRY);
        return b && (await b.getText().catch(() => "")) === "Retry" ? b : null;
      }, 15000, "the Retry button shown");
    await shownRetry();
    await shot("failed-dark-en");
    small.control({ clear: f });
    const before = small.requests({ action: "get_series" }).length;
    await waitFor(async () => (await shownRetry()).click().then(() => true, () => false), 15000, "a click on Retry");
    await waitFor(async () => (await inPage(session.driver, "return !document.querySelector('[data-testid=catalog-warming]')")).ok, 30000, "the strip to hide after the retry");
    assert.ok(small.requests({ action: "get_series" }).length > before, "the retry asked the provider again");
    // The count rises towards the 10 series; the strip hides 420 ms after the
    // retry, which a busy machine's frames may not give the count-up to end.
    const s = (await inPage(session.driver, "return window.__strip")).ok;
    const counts = s.readouts.series.filter((t) => /^\d+$/.test(t)).map(Number);
    assert.ok(counts.length > 0 && counts.every((n, i) => i === 0 || n >= counts[i - 1]) && counts.at(-1) > 0 && counts.at(-1) <= 10, s.readouts.series.join(" "));
  });

  for (const [scheme, locale] of [
    ["light", "en"],
    ["dark", "ar"],
  ]) {
    test(`screenshot and Dismiss by keyboard, ${scheme}, ${locale}`, async () => {
      await page(`localStorage.setItem("xt_theme", args[0]); await window.__xtModules.i18n.setLocale(args[1]);`, scheme, locale);
      // A new page starts in that theme and language.
      await freshPage(workerBundle, QUIET);
      const f = small.control({ action: "get_vod_streams", status: 503 });
      try {
        const r = await page(`return (await window.__xtModules.catalog.warmupActive(args[0], { force: true })).errors;`, id);
        assert.ok(r.vod, JSON.stringify(r));
      } finally {
        small.control({ clear: f });
      }
      const info = await page(
        `const s = document.querySelector("[data-testid=catalog-warming]");
         const title = s.querySelector(".title").getBoundingClientRect();
         const end = s.querySelector(".end").getBoundingClientRect();
         return { dir: getComputedStyle(s).direction, title: s.querySelector(".title").textContent, titleX: title.x, endX: end.x,
                  retry: s.querySelector("[data-kind=vod] button.retry").textContent, bg: getComputedStyle(s).backgroundColor };`,
      );
      assert.equal(info.dir, locale === "ar" ? "rtl" : "ltr");
      if (locale === "ar") {
        assert.ok(info.titleX > info.endX, "right to left: the title on the right, the end controls on the left");
        assert.notEqual(info.title, "Loading catalog");
      } else assert.equal(info.title, "Loading catalog");
      await sleep(300);
      await shot(`failed-${scheme}-${locale}`);
      const dismiss = await session.driver.findElement(By.css("[data-testid=catalog-warming] button.dismiss"));
      await session.driver.executeScript("arguments[0].focus()", dismiss);
      await session.driver.actions().sendKeys(Key.ENTER).perform();
      await waitFor(async () => (await inPage(session.driver, "return !document.querySelector('[data-testid=catalog-warming]')")).ok, 5000, "dismissed");
      await page(`await window.__xtModules.i18n.setLocale("en");`);
    });
  }
});
