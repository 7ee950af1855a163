// The films grid over 100,000 films of the fake provider in the program's web
// view: time from navigation to the skeleton and to the first real cards (warm
// cache), filter time per keystroke and per sort change, and frame gaps while
// the grid scrolls one step per animation frame with 1,600 and with 10,000
// cards rendered, beside the element count of the grid. Printed, never
// asserted (aims: real cards within 1 s, a filter under 50 ms, p95 frames under 20 ms).
//   TOLVA_BUILD_DIR=build node bench/catalog_grid.mjs
// TOLVA_BENCH_WARM_VISITS=5 takes the median of five warm navigations;
// TOLVA_BENCH_PARTS=cards stops after them.
import { existsSync } from "node:fs";
import path from "node:path";

const FILMS = Number(process.env.TOLVA_BENCH_FILMS ?? 100000);
const FRAMES = 240;
// How many warm navigations (the figure is their median), and whether only they run.
const WARM_VISITS = Math.max(1, Number(process.env.TOLVA_BENCH_WARM_VISITS ?? 1));
const ONLY_CARDS = process.env.TOLVA_BENCH_PARTS === "cards";

if (!process.env.TOLVA_BUILD_DIR || !existsSync(path.join(process.env.TOLVA_BUILD_DIR, "tolva-iptv"))) {
  console.log("catalog grid bench: set TOLVA_BUILD_DIR to a build");
  process.exit(0);
}

const { buildDir, inPage, makeUser, startSession, waitFor } = await import("../e2e/harness.mjs");
const { providerPlaylists, seedPlaylists, startProvider } = await import("../tests/fixtures/provider/index.mjs");
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

const SCROLL = `
  const [frames] = args;
  const el = document.getElementById("movie-grid");
  const step = Math.max(40, Math.floor((el.scrollHeight - el.clientHeight) / frames));
  el.scrollTop = 0;
  await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
  const gaps = [];
  let longTasks = 0;
  const po = typeof PerformanceObserver !== "undefined" && PerformanceObserver.supportedEntryTypes?.includes("longtask")
    ? new PerformanceObserver((l) => { longTasks += l.getEntries().length; }) : null;
  po?.observe({ type: "longtask" });
  let last = performance.now();
  for (let i = 0; i < frames; i++) {
    await new Promise((r) => requestAnimationFrame(r));
    const now = performance.now();
    gaps.push(now - last);
    last = now;
    el.scrollTop += step;
  }
  po?.disconnect();
  gaps.sort((a, b) => a - b);
  const q = (p) => gaps[Math.min(gaps.length - 1, Math.floor(p * gaps.length))];
  return { median: q(0.5), p95: q(0.95), max: gaps[gaps.length - 1], longTasks: po ? longTasks : null, nodes: el.querySelectorAll("*").length, cards: el.querySelectorAll(".movie-card").length };`;

// The navigation's milestones and the page's "grid:" marks, in ms from navigation start.
const MARKS = `
  const out = {};
  const nav = performance.getEntriesByType("navigation")[0];
  if (nav) { out.responseEnd = nav.responseEnd; out.domInteractive = nav.domInteractive; out.domContentLoaded = nav.domContentLoadedEventEnd; out.load = nav.loadEventEnd; }
  for (const p of performance.getEntriesByType("paint")) out[p.name] = p.startTime;
  for (const m of performance.getEntriesByType("mark")) if (m.name.startsWith("grid:")) out[m.name.slice(5)] = m.startTime;
  return out;`;

// Whether the films catalogue, its fetch time and the first screen kept beside it are in the page cache's database.
const STORED = `
  const d = await new Promise((res, rej) => { const r = indexedDB.open("xt_cache"); r.onsuccess = () => res(r.result); r.onerror = () => rej(r.error); });
  const keys = await new Promise((res) => { const q = d.transaction("entries").objectStore("entries").getAllKeys(); q.onsuccess = () => res(q.result.map(String)); q.onerror = () => res([]); });
  d.close();
  return keys.some((k) => k.startsWith("xt_cache:") && k.endsWith(":vod")) && keys.some((k) => k.endsWith(":vod:stored-fetch")) && keys.some((k) => k.endsWith(":vod:first-screen"));`;

// Runs the page's filter synchronously through the sort select's change event.
// Each round filters with the next search of the list: a keystroke round is
// the query after one more letter, the word typed from an empty field.
const FILTER = `
  const [searches, sort, rounds] = args;
  const input = document.getElementById("movie-search");
  const select = document.getElementById("movie-sort");
  const times = [];
  for (let i = 0; i < rounds; i++) {
    input.value = searches[i % searches.length];
    select.value = sort;
    const t0 = performance.now();
    select.dispatchEvent(new Event("change"));
    times.push(performance.now() - t0);
    await new Promise((r) => setTimeout(r, 30));
  }
  times.sort((a, b) => a - b);
  return { median: times[Math.floor(times.length / 2)], max: times[times.length - 1], status: document.getElementById("movie-list-status").textContent };`;

const provider = await startProvider({ ports: 1, user: "bench", pass: "bench-pw", sizes: { live: 10, vod: FILMS, series: 10, epgChannels: 0 }, warm: true });
const user = makeUser();
let s;
try {
  await seedPlaylists({ bridge: path.join(buildDir, "tolva-bridge"), env: { PATH: process.env.PATH, ...user.env }, playlists: providerPlaylists(provider) });
  s = await startSession({ user });
  await s.driver.manage().setTimeouts({ script: 300000, pageLoad: 60000 });
  const cards = () => inPage(s.driver, `return document.querySelectorAll("#movie-grid .movie-card").length`).then((r) => r.ok ?? 0);
  // First visit fills the cache. The warm visits start once what they read is
  // stored (the catalogue and what the page keeps beside it): a visit before that
  // would be a cold one.
  await s.driver.get("tolva://localhost/movies");
  await waitFor(async () => (await cards()) > 0, 300000, "the first catalogue");
  const shownAt = Date.now();
  await waitFor(async () => (await inPage(s.driver, STORED)).ok === true, 120000, "the stored catalogue");
  console.log(`  first visit: the catalogue and its first screen stored ${Date.now() - shownAt} ms after the first cards (polled)`);
  await sleep(2000);
  // Warm visits: poll for the skeleton and the first real card; the page's own
  // marks ("grid:…", from navigation start) say where the time went.
  const visits = [];
  for (let v = 0; v < WARM_VISITS; v++) {
    if (v > 0) await sleep(2000);
    const t0 = Date.now();
    await s.driver.get("tolva://localhost/movies");
    let skeletonAt = null;
    let cardsAt = null;
    while (Date.now() - t0 < 60000 && cardsAt === null) {
      const r = (await inPage(s.driver, `const g = document.getElementById("movie-grid"); return g ? { skel: !!g.querySelector("[data-skeleton]"), card: !!g.querySelector(".movie-card") } : null`)).ok;
      if (r?.skel && skeletonAt === null) skeletonAt = Date.now() - t0;
      if (r?.card) cardsAt = Date.now() - t0;
      await sleep(10);
    }
    await sleep(500);
    const marks = (await inPage(s.driver, MARKS)).ok ?? {};
    visits.push({ skeletonAt, cardsAt });
    const shown = Object.entries(marks).map(([k, t]) => `${k} ${Math.round(t)}`).join(", ");
    console.log(`  warm navigation ${v + 1}: skeleton seen at ${skeletonAt ?? "-"} ms, first real cards at ${cardsAt ?? "-"} ms (polled from the driver)${shown ? `; in page: ${shown}` : ""}`);
  }
  const median = (xs) => {
    const v = xs.filter((x) => x !== null).sort((a, b) => a - b);
    return v.length ? v[Math.floor(v.length / 2)] : null;
  };
  const cardsAt = median(visits.map((v) => v.cardsAt));
  console.log(`films grid, ${FILMS} films, program's web view:`);
  console.log(`  warm navigation: skeleton seen at ${median(visits.map((v) => v.skeletonAt)) ?? "-"} ms, first real cards at ${cardsAt ?? "-"} ms (median of ${visits.length}, polled from the driver)`);
  parts: {
    if (ONLY_CARDS) {
      console.log("BENCH " + JSON.stringify([{ row: "grid.cards", figure: cardsAt, unit: "ms", note: `warm, median of ${visits.length}, polled from the driver` }]));
      break parts;
    }
    await sleep(1000);
    // "", "t", "th", "the": each round one more letter, the field cleared first.
    const typed = (word) => Array.from({ length: word.length + 1 }, (_, i) => word.slice(0, i));
    const filters = [
      ["keystroke, typing 'the'", typed("the"), "default"],
      ["keystroke, typing 'dark garden'", typed("dark garden"), "default"],
      ["sort change, rating", [""], "rating"],
      ["sort change, A-Z", [""], "az"],
      ["sort change, recently added", [""], "added"],
    ];
    // The slowest median of each kind, for the BENCH line at the end.
    const worst = { keystroke: 0, sort: 0 };
    for (const [label, search, sort] of filters) {
      // A typed word: its letters each once (the empty field is not counted); a sort: 5 rounds.
      const rounds = search.length > 1 ? search.length - 1 : 5;
      if (search.length > 1) await inPage(s.driver, FILTER, [""], sort, 1);
      const r = (await inPage(s.driver, FILTER, search.length > 1 ? search.slice(1) : search, sort, rounds)).ok;
      console.log(`  filter and render, ${label}: median ${r.median.toFixed(1)} ms, max ${r.max.toFixed(1)} ms (${r.status})`);
      const kind = label.startsWith("keystroke") ? "keystroke" : "sort";
      worst[kind] = Math.max(worst[kind], r.median);
    }
    await inPage(s.driver, FILTER, [""], "default", 1);
    // 1,600 rendered: scroll to the end until the Load more button shows.
    await waitFor(async () => {
      const r = await inPage(s.driver, `const g = document.getElementById("movie-grid"); g.scrollTop = g.scrollHeight; return !!g.querySelector("[data-grid-sentinel] button")`);
      await sleep(100);
      return r.ok;
    }, 120000, "the Load more button");
    const at1600 = (await inPage(s.driver, SCROLL, FRAMES)).ok;
    await inPage(s.driver, `const g = document.getElementById("movie-grid"); for (let i = 0; i < 42; i++) g.querySelector("[data-grid-sentinel] button")?.click();`);
    const at10000 = (await inPage(s.driver, SCROLL, FRAMES)).ok;
    const line = (r) => `median ${r.median.toFixed(1)} ms, p95 ${r.p95.toFixed(1)} ms, max ${r.max.toFixed(1)} ms, long tasks ${r.longTasks ?? "n/a"}, ${r.cards} cards / ${r.nodes} elements in the grid`;
    console.log(`  scroll, 1,600 rendered:  ${line(at1600)}`);
    console.log(`  scroll, 10,000 rendered: ${line(at10000)}`);
    console.log("BENCH " + JSON.stringify([
      { row: "grid.cards", figure: cardsAt, unit: "ms", note: `warm, median of ${visits.length}, polled from the driver` },
      { row: "grid.keystroke", figure: worst.keystroke, unit: "ms", note: "slowest median of 2 searches" },
      { row: "grid.sort", figure: worst.sort, unit: "ms", note: "slowest median of 3 sorts" },
    ]));
  }
} finally {
  await s?.close();
  await provider.close();
}
