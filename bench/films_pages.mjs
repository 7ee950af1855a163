// Film pages in the program's web view against the fake provider (by default
// 50,000 channels, 100,000 films and 20,000 series): a film's and a series'
// detail page to their first content from the cache (the provider's detail
// answer held back 5 s, so what shows comes from the device); the home page to
// its first strip cards and to the cards named from the hydrated catalogue,
// then again with the names in memory; the favourites page built from 5,000
// favourites over three playlists, to its first cards and its settled status.
// With TOLVA_BENCH_PARTS=memory (not among the defaults) the provider also
// serves a 7-day guide of TOLVA_BENCH_GUIDE_CHANNELS channels (2,000), and the
// proportional memory (Pss, smaps_rollup) of the program and its web processes
// is read once it has settled at each of the live TV page, the guide and the
// films grid; the row's figure is the highest of the three.
// With TOLVA_BENCH_PARTS=leak (also not among the defaults; it implies the
// memory part's guide) the three pages are then visited TOLVA_BENCH_LEAK_ROUNDS
// times more (10), the memory settled and read after each round: what the rounds
// leave behind shows as growth of the floor (the least reading) from the earlier
// half of the rounds to the later half.
// Printed, never asserted. TOLVA_BENCH_PARTS=detail,home,favorites picks the
// parts (these three by default).
//   TOLVA_BUILD_DIR=build node bench/films_pages.mjs
import { existsSync, readdirSync, readFileSync } from "node:fs";
import path from "node:path";

const SIZES = {
  live: Number(process.env.TOLVA_BENCH_CHANNELS ?? 50000),
  vod: Number(process.env.TOLVA_BENCH_FILMS ?? 100000),
  series: Number(process.env.TOLVA_BENCH_SERIES ?? 20000),
  epgChannels: 0,
};
const FAVORITES = 5000;
const PARTS = new Set((process.env.TOLVA_BENCH_PARTS ?? "detail,home,favorites").split(",").map((p) => p.trim()));
if (PARTS.has("memory") || PARTS.has("leak")) SIZES.epgChannels = Number(process.env.TOLVA_BENCH_GUIDE_CHANNELS ?? 2000);
const LEAK_ROUNDS = Number(process.env.TOLVA_BENCH_LEAK_ROUNDS ?? 10);

if (!process.env.TOLVA_BUILD_DIR || !existsSync(path.join(process.env.TOLVA_BUILD_DIR, "tolva-iptv"))) {
  console.log("films pages bench: set TOLVA_BUILD_DIR to a build");
  process.exit(0);
}

const { buildDir, inPage, makeUser, startSession, waitFor } = await import("../e2e/harness.mjs");
const { bundleModules, loadModules } = await import("../e2e/page-modules.mjs");
const { seedPlaylists, startProvider } = await import("../tests/fixtures/provider/index.mjs");
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// The memory part's guide: five days back and two ahead, as the guide page bench has it.
const provider = await startProvider({ ports: 1, user: "bench", pass: "bench-pw", sizes: SIZES, warm: true, epgPastHours: 120, epgFutureHours: 48 });
const modules = await bundleModules(["creds", "preferences"]);
const user = makeUser();
let s;

const ask = async (body, ...args) => {
  const r = await inPage(s.driver, body, ...args);
  if (r.err !== undefined) throw new Error(r.err);
  return r.ok;
};

// Navigates and polls the page (every 10 ms from the driver) until each probe holds; times from the navigation.
async function timeTo(route, probes, ms = 120000) {
  const t0 = Date.now();
  await s.driver.get(`tolva://localhost${route}`);
  const at = {};
  while (Date.now() - t0 < ms && Object.keys(at).length < Object.keys(probes).length) {
    for (const [name, body] of Object.entries(probes)) {
      if (at[name] !== undefined) continue;
      const r = await inPage(s.driver, body);
      if (r.ok) at[name] = Date.now() - t0;
    }
    await sleep(10);
  }
  return at;
}

const ms = (v) => (v === undefined ? "-" : `${v} ms`);

// Pss (KiB) of the program's processes by name, found by the profile's HOME in their environment.
function programPss(home) {
  const per = {};
  for (const pid of readdirSync("/proc").filter((d) => /^\d+$/.test(d))) {
    try {
      const comm = readFileSync(`/proc/${pid}/comm`, "utf8").trim();
      if (!/^(tolva-iptv|WebKitWebProces|WebKitNetworkPr)/.test(comm)) continue;
      if (!readFileSync(`/proc/${pid}/environ`, "utf8").split("\0").includes(`HOME=${home}`)) continue;
      const pss = /^Pss:\s+(\d+) kB/m.exec(readFileSync(`/proc/${pid}/smaps_rollup`, "utf8"));
      if (pss) per[comm] = (per[comm] ?? 0) + Number(pss[1]);
    } catch {
      // the process ended meanwhile
    }
  }
  return per;
}

try {
  const playlists = ["Bench A", "Bench B", "Bench C"].map((title) => ({ type: "xtream", title, serverUrl: provider.urls[0], username: provider.user, password: provider.pass, mirrors: [] }));
  const { doc } = await seedPlaylists({ bridge: path.join(buildDir, "tolva-bridge"), env: { PATH: process.env.PATH, ...user.env }, playlists });
  const pids = doc.entries.map((e) => e._id);
  s = await startSession({ user });
  await s.driver.manage().setTimeouts({ script: 300000, pageLoad: 60000 });
  console.log(`films pages, ${SIZES.live} channels / ${SIZES.vod} films / ${SIZES.series} series, program's web view:`);

  // The film and series catalogues cached first (the grids' first visits warm them).
  for (const [route, grid] of [["/movies", "movie-grid"], ["/series", "series-grid"]]) {
    await s.driver.get(`tolva://localhost${route}`);
    await waitFor(async () => (await inPage(s.driver, `return document.querySelectorAll("#${grid} .movie-card").length`)).ok > 0, 300000, `${route} cards`);
  }

  // ---- detail pages from the cache ----
  const film = 100001 + 42;
  const series = 5001 + 7;
  const detailProbes = (p) => ({
    title: `const t = document.getElementById("${p}-detail-title"); return !!t && !t.hidden && t.textContent.trim().length > 0 && !/Couldn't/.test(t.textContent)`,
    content: `const t = document.getElementById("${p}-detail-plot"); return !!t && !t.hidden && t.textContent.trim().length > 0 && ![...document.querySelectorAll("[data-detail-skeleton]")].some((e) => !e.hidden)`,
  });
  for (const [label, route, p] of PARTS.has("detail") ? [["film", `/movies/detail?id=${film}`, "movie"], ["series", `/series/detail?id=${series}`, "series"]] : []) {
    // First visit: the details come from the provider (and are stored), the catalogue is read beside.
    const first = await timeTo(route, detailProbes(p));
    console.log(`  ${label} detail, first visit, details from the provider: title ${ms(first.title)}, details ${ms(first.content)}`);
    await sleep(1500);
    const slow = provider.control({ action: ["get_vod_info", "get_series_info"], delayMs: 5000 });
    try {
      const runs = [];
      for (let i = 0; i < 3; i++) runs.push(await timeTo(`${route}&r=${i}`, detailProbes(p)));
      const med = (k) => runs.map((r) => r[k]).sort((x, y) => x - y)[1];
      console.log(`  ${label} detail, warm cache, provider held back 5 s: title ${ms(med("title"))}, details ${ms(med("content"))} (median of 3)`);
    } finally {
      provider.control({ clear: slow });
    }
  }

  // ---- home page ----
  if (PARTS.has("home")) {
    await s.driver.get("tolva://localhost/favorites");
    await loadModules(s.driver, modules);
    // Films favourited without stored names: the strip names them from the catalogue once it is loaded.
    await ask(`const { preferences } = window.__xtModules; const [pid, ids] = args;
      await preferences.ensureLoaded();
      for (const id of ids) preferences.toggleFavorite(pid, "vod", id);
      await new Promise((r) => setTimeout(r, 1500));
      return true;`, pids[0], Array.from({ length: 24 }, (_, i) => 100001 + 1000 + i));
    const homeProbes = {
      cards: `return !!document.querySelector(".hub-card")`,
      named: `const c = [...document.querySelectorAll('.hub-card[data-kind="vod"]')]; return c.length > 0 && !c.some((e) => /\\b1010\\d\\d\\b/.test(e.textContent))`,
    };
    const cold = await timeTo("/", homeProbes);
    console.log(`  home, favourites without names: first strip cards ${ms(cold.cards)}, named from the hydrated catalogue ${ms(cold.named)}`);
    await sleep(1500);
    const warm = await timeTo("/?again=1", homeProbes);
    console.log(`  home, names in memory: first strip cards ${ms(warm.cards)}, all named ${ms(warm.named)}`);
  }

  // ---- favourites page, 5,000 over three playlists ----
  if (PARTS.has("favorites")) {
    await s.driver.get("tolva://localhost/favorites");
    await loadModules(s.driver, modules);
    await ask(`const { preferences } = window.__xtModules; const [pids, total] = args;
      await preferences.ensureLoaded();
      const kinds = ["vod", "series", "live"], bases = { vod: 100001, series: 5001, live: 1001 }, spans = { vod: 90000, series: 18000, live: 45000 };
      for (let i = 0; i < total; i++) {
        const pid = pids[i % 3], kind = kinds[i % 3];
        const id = bases[kind] + ((i * 7919) % spans[kind]);
        if (!preferences.isFavorite(pid, kind, id)) preferences.toggleFavorite(pid, kind, id, i % 2 ? { name: "Favourite " + i } : undefined);
      }
      await new Promise((r) => setTimeout(r, 3000));
      return true;`, pids, FAVORITES);
    const favProbes = {
      cards: `return !!document.querySelector(".lib-card")`,
      settled: `const s = document.querySelector("[data-library-status]"); return !!s && /\\d/.test(s.textContent) && !/loading/i.test(s.textContent) && document.querySelectorAll(".lib-card").length > 0`,
    };
    const runs = [];
    for (let i = 0; i < 3; i++) runs.push(await timeTo(`/favorites?r=${i}`, favProbes));
    const med = (k) => runs.map((r) => r[k]).sort((x, y) => x - y)[1];
    const shown = await ask(`return { cards: document.querySelectorAll(".lib-card").length, status: document.querySelector("[data-library-status]")?.textContent.trim() ?? "" }`);
    console.log(`  favourites page, ${FAVORITES} favourites over 3 playlists: first cards ${ms(med("cards"))}, settled ${ms(med("settled"))} (median of 3; ${shown.cards} cards in the DOM, "${shown.status}")`);
  }

  // ---- memory after live TV, the guide and films; then the same visits again, round after round ----
  if (PARTS.has("memory") || PARTS.has("leak")) {
    const pages = [
      ["/livetv", `!!document.querySelector("#viewport .channel-row:not([data-skeleton])")`],
      ["/epg/", `!document.getElementById("epg-grid").hidden && !!document.querySelector("#epg-body .epg-row .epg-cell")`],
      ["/movies", `!!document.querySelector("#movie-grid .movie-card")`],
    ];
    const shows = (ready, ms) => waitFor(async () => (await inPage(s.driver, `return ${ready}`)).ok === true, ms, "the page").then(() => true, () => false);
    // `shown` runs once each page shows (the memory part reads each step there).
    const visit = async (shown = async () => {}) => {
      for (const [route, ready] of pages) {
        await s.driver.get(`tolva://localhost${route}`);
        // A page whose load gave up (a busy machine's host calls time out) is opened once more, as a person would.
        if (!(await shows(ready, 300000))) {
          console.log(`  ${route} showed nothing within 300 s; opened again`);
          await s.driver.get(`tolva://localhost${route}`);
          if (!(await shows(ready, 600000))) throw new Error(`${route} showed nothing`);
        }
        await shown(route);
      }
    };
    const mb = (kib) => kib / 1024;
    const sum = (per) => (per["tolva-iptv"] ?? 0) + (per.WebKitWebProces ?? 0);
    // Memory once it has settled: sampled every 2 s until two samples in a row differ by less
    // than 2 % (at most 40 s), the lower of those two counted, with the highest sample on the
    // way. A collector that has not yet run, or a parse still running, would otherwise count.
    const settle = async () => {
      let last = programPss(user.env.HOME);
      let peak = sum(last);
      for (let i = 0; i < 20; i++) {
        await sleep(2000);
        const now = programPss(user.env.HOME);
        peak = Math.max(peak, sum(now));
        if (Math.abs(sum(now) - sum(last)) < 0.02 * sum(last)) return { per: sum(now) < sum(last) ? now : last, peak };
        last = now;
      }
      return { per: last, peak };
    };
    const steps = [];
    await visit(async (route) => {
      if (PARTS.has("memory")) steps.push({ route, ...(await settle()) });
    });
    if (PARTS.has("memory")) {
      const line = ({ per }) => `program ${mb(per["tolva-iptv"] ?? 0).toFixed(0)} + web ${mb(per.WebKitWebProces ?? 0).toFixed(0)}`;
      for (const step of steps) {
        console.log(`  memory at ${step.route} once settled (guide ${SIZES.epgChannels} channels, 7 days), Pss: ${line(step)} = ${mb(sum(step.per)).toFixed(0)} MiB, highest sample ${mb(step.peak).toFixed(0)} MiB (network process ${mb(step.per.WebKitNetworkPr ?? 0).toFixed(0)} MiB besides)`);
      }
      // The goal holds at every step: the figure is the highest settled one.
      const worst = steps.reduce((a, b) => (sum(b.per) > sum(a.per) ? b : a));
      const peak = steps.reduce((a, b) => (b.peak > a.peak ? b : a));
      console.log("BENCH " + JSON.stringify({ row: "memory.pss", figure: mb(sum(worst.per)), unit: "MiB", note: `highest settled at ${worst.route}: ${line(worst)}; ${steps.map((st) => `${st.route} ${mb(sum(st.per)).toFixed(0)}`).join(", ")}; highest sample ${mb(peak.peak).toFixed(0)} at ${peak.route}` }));
    }
    if (PARTS.has("leak")) {
      const rounds = [];
      for (let i = 0; i < LEAK_ROUNDS; i++) {
        await visit();
        rounds.push(mb(sum((await settle()).per)));
      }
      // A round read before the collector has run shows hundreds of MiB of garbage, so single
      // rounds say little: what is left behind shows in the floor, the least of the later half of
      // the rounds against the least of the earlier half.
      const half = Math.max(1, Math.floor(rounds.length / 2));
      const early = Math.min(...rounds.slice(0, half));
      const late = Math.min(...rounds.slice(half));
      const growth = late - early;
      console.log(`  memory after each of ${LEAK_ROUNDS} more rounds of live TV, the guide and films (Pss, program + web, settled): ${rounds.map((x) => x.toFixed(0)).join(", ")} MiB`);
      console.log(`  the floor of the earlier ${half} rounds ${early.toFixed(0)} MiB, of the later ${rounds.length - half} ${late.toFixed(0)} MiB: growth ${growth.toFixed(0)} MiB (${((growth / early) * 100).toFixed(1)} %)`);
      console.log("BENCH " + JSON.stringify({ row: "memory.leak", figure: growth, unit: "MiB", note: `${LEAK_ROUNDS} rounds, floor ${early.toFixed(0)} → ${late.toFixed(0)} MiB` }));
    }
  }
} finally {
  await s?.close();
  await provider.close();
}
