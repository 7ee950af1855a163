// The page's provider path in the real program (under its own Xvfb) against the
// fake provider: a 100,000-film get_vod_streams answer fetched and cached
// through xtreamApiFetch (providerFetch over the host's HTTP plugin), a warm
// read in a new page, beside the web view's own fetch() + JSON.parse of the same
// document. Printed, never asserted. Aim: warm read under 300 ms.
//   TOLVA_BUILD_DIR=build node bench/provider_fetch.mjs
// (bench/catalogue_cache.mjs measures the cache itself over hostFetch, the raw
// IndexedDB get and the secret substitution.)
import { inPage, startSession } from "../e2e/harness.mjs";
import { mkdtempSync, readFileSync, rmSync } from "node:fs";
import { createRequire } from "node:module";
import os from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { startProvider } from "../tests/fixtures/provider/index.mjs";

const FILMS = Number(process.env.TOLVA_BENCH_FILMS ?? 100000);
const RUNS = 3;
const provider = await startProvider({ ports: 1, user: "bench", pass: "bench-pw-77", sizes: { vod: FILMS, live: 10 }, warm: true });
// The data layer as one classic script setting window.xtProvider (as e2e/provider-access.test.mjs builds it).
const web = path.join(path.dirname(fileURLToPath(import.meta.url)), "..", "web");
const out = mkdtempSync(path.join(os.tmpdir(), "xt-provider-bench-"));
const { build } = await import(createRequire(path.join(web, "package.json")).resolve("vite"));
await build({
  configFile: false, root: web, logLevel: "error",
  build: { outDir: out, lib: { entry: path.join(web, "dev", "provider-preview.ts"), formats: ["iife"], name: "xtProviderPreview", fileName: () => "p.js" } },
});
const bundle = readFileSync(path.join(out, "p.js"), "utf8");
rmSync(out, { recursive: true, force: true });
const loadModules = async (driver) => {
  await driver.executeScript(bundle);
};
const ms = (xs) => `${Math.min(...xs).toFixed(0)} ms (best of ${xs.length}; ${xs.map((x) => x.toFixed(0)).join(", ")})`;

let session = await startSession({ keepUser: true });
const user = session.user;
try {
  await session.driver.manage().setTimeouts({ script: 600000 });
  await loadModules(session.driver);
  const first = await inPage(session.driver, `
    const x = window.xtProvider, creds = x, cache = x, api = x, log = x;
    const entry = await creds.addEntry({ type: "xtream", serverUrl: args[0], username: "bench", password: "bench-pw-77" });
    const times = [];
    let count = 0;
    for (let i = 0; i < ${RUNS}; i++) {
      const t0 = performance.now();
      const r = await cache.cachedFetch(entry._id, "vod", 86400000, async () => {
        const res = await api.xtreamApiFetch("get_vod_streams");
        return res.json();
      }, { force: true });
      count = r.data.length;
      times.push(performance.now() - t0);
    }
    await new Promise((r) => setTimeout(r, 3000)); // the last IndexedDB write
    const bare = [];
    const url = args[0] + "/player_api.php?username=bench&password=bench-pw-77&action=get_vod_streams";
    for (let i = 0; i < ${RUNS}; i++) {
      const t0 = performance.now();
      JSON.parse(await (await fetch(url)).text());
      bare.push(performance.now() - t0);
    }
    const transports = [...new Set(log.getNetLogSnapshot().entries.map((e) => e.transport))];
    return { id: entry._id, times, bare, count, transports };`, provider.urls[0]);
  if (!first.ok) throw new Error(JSON.stringify(first));
  console.log(`get_vod_streams: ${first.ok.count} films (transport ${first.ok.transports.join(", ")})`);
  console.log(`  fetch-and-cache through xtreamApiFetch:      ${ms(first.ok.times)}`);
  console.log(`  web view fetch() + JSON.parse:               ${ms(first.ok.bare)}`);
  await session.close();

  const warm = [];
  for (let i = 0; i < RUNS; i++) {
    session = await startSession({ user, keepUser: true });
    await session.driver.manage().setTimeouts({ script: 600000 });
    await loadModules(session.driver);
    const r = await inPage(session.driver, `
      const cache = window.xtProvider;
      const t0 = performance.now();
      await cache.hydrate(args[0], "vod");
      const n = cache.getCached(args[0], "vod")?.data?.length ?? 0;
      return { ms: performance.now() - t0, n };`, first.ok.id);
    if (!r.ok || r.ok.n !== first.ok.count) throw new Error(JSON.stringify(r));
    warm.push(r.ok.ms);
    await session.close();
  }
  console.log(`  warm read in a new page (hydrate + getCached): ${ms(warm)}   aim < 300 ms`);
} finally {
  await session?.close().catch(() => {});
  await provider.close();
}
