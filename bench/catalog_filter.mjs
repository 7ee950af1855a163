// Catalogue filtering in the page of the real program (under its own Xvfb):
// 100,000 films from the fake provider, normalised as the catalogue stores
// them, filtered by a two-word search in the catalogue worker (the module
// worker of the embedded assets) beside the same filter on the main thread.
// Also the native warm-up of the same catalogue: the time warmup_read_staged
// takes to hand the 100,000-film document to the page. Printed, never asserted.
//   TOLVA_BUILD_DIR=build node bench/catalog_filter.mjs
import { readdirSync } from "node:fs";
import path from "node:path";
import { buildDir, inPage, startSession } from "../e2e/harness.mjs";
import { bundleModules, loadModules } from "../e2e/page-modules.mjs";
import { startProvider } from "../tests/fixtures/provider/index.mjs";

const FILMS = Number(process.env.TOLVA_BENCH_FILMS ?? 100000);
const RUNS = 7;

const worker = readdirSync(path.join(buildDir, "web-dist", "_astro")).find((f) => /^catalog-worker.*\.js$/.test(f));
if (!worker) throw new Error("build first: no catalogue worker in the web build");
const workerAt = {
  name: "worker-url",
  setup(build) {
    build.onResolve({ filter: /\/catalog-worker-url$/ }, () => ({ path: "worker-url", namespace: "worker-url" }));
    build.onLoad({ filter: /.*/, namespace: "worker-url" }, () => ({
      contents: `export function createCatalogWorker() { return new Worker("tolva://localhost/_astro/${worker}", { type: "module" }); }`,
      loader: "js",
    }));
  },
};

const provider = await startProvider({ ports: 1, user: "bench", pass: "bench-pw-77", sizes: { vod: FILMS, live: 10, series: 10 }, warm: true });
const bundle = await bundleModules(["host", "tmdb-backfill", "catalog-filter-client", "tv-grid-filter", "text"], { plugins: [workerAt] });
const ms = (xs) => `median ${[...xs].sort((a, b) => a - b)[xs.length >> 1].toFixed(1)} ms, best ${Math.min(...xs).toFixed(1)} ms (${xs.length} runs)`;

const session = await startSession();
try {
  await session.driver.manage().setTimeouts({ script: 600000 });
  await session.driver.get("tolva://localhost/");
  await loadModules(session.driver, bundle);
  const url = `${provider.urls[0]}/player_api.php?username=bench&password=bench-pw-77&action=get_vod_streams`;
  const r = await inPage(session.driver, `
    const m = window.__xtModules;
    const res = await m.host.hostFetch(args[0]);
    const films = m["tmdb-backfill"].normalizeVodStreams(JSON.parse(await res.text()));
    const c = m["catalog-filter-client"];
    const queries = ["the night", "dark love", "man city", "last day", "red star", "big war", "new world"];
    const first = performance.now();
    await c.filterCatalog("films", films, { state: { query: "warm up" } });
    const firstMs = performance.now() - first;
    const worker = [], main = [];
    const h = { categoryMatcher: () => true, isWatched: () => false, normalize: m.text.normalizeText };
    let hits = 0;
    for (const q of queries) {
      let t0 = performance.now();
      const a = await c.filterCatalog("films", films, { state: { query: q } });
      worker.push(performance.now() - t0);
      t0 = performance.now();
      const b = m["tv-grid-filter"].filterIndexes(films, { query: q }, h);
      main.push(performance.now() - t0);
      hits += b.length;
      if (a.length !== b.length) throw new Error("worker and main thread differ for " + q);
    }
    return { n: films.length, firstMs, worker, main, hits, running: c.catalogWorkerState().running };`, url);
  if (!r.ok) throw new Error(JSON.stringify(r));
  const o = r.ok;
  console.log(`filter of ${o.n} films by a two-word search (worker running: ${o.running}, ${o.hits} hits over ${RUNS} queries)`);
  console.log(`  first request, with the catalogue copied into the worker: ${o.firstMs.toFixed(0)} ms`);
  console.log(`  worker (round trip):  ${ms(o.worker)}   aim < 100 ms`);
  console.log(`  main thread:          ${ms(o.main)}`);

  // The native warm-up: job start to the staged document handed to the page.
  const w = await inPage(session.driver, `
    const { invoke } = window.__xtModules.host;
    const candidate = (action) => [{ url: args[0].replace("get_vod_streams", action), authorization: null, userAgent: null, mirrorIndex: 0 }];
    const spec = { playlistId: "bench", force: true, timeoutMs: 60000, kinds: [{ kind: "vod", steps: [
      { name: "categories", emitBytes: false, candidates: candidate("get_vod_categories") },
      { name: "streams", emitBytes: true, candidates: candidate("get_vod_streams") }] }] };
    const t0 = performance.now();
    const start = await invoke("warmup_start", { spec });
    for (;;) {
      const s = await invoke("warmup_status");
      const k = s.kinds[0];
      if (k.state === "done") break;
      if (k.state === "error") throw new Error(k.error);
      await new Promise((r) => setTimeout(r, 50));
    }
    const downloaded = performance.now() - t0;
    const times = [];
    let size = 0;
    for (let i = 0; i < 3; i++) {
      const t1 = performance.now();
      size = (await invoke("warmup_read_staged", { jobId: start.jobId, kind: "vod", step: "streams" })).length;
      times.push(performance.now() - t1);
    }
    await invoke("warmup_ack", { jobId: start.jobId, kind: "vod" });
    return { downloaded, times, size };`, url);
  if (!w.ok) throw new Error(JSON.stringify(w));
  console.log(`native warm-up of the film list (${(w.ok.size / 1048576).toFixed(1)} MiB): downloaded in ${w.ok.downloaded.toFixed(0)} ms`);
  console.log(`  warmup_read_staged to the page: ${ms(w.ok.times)}`);
} finally {
  await session.close();
  await provider.close();
}
