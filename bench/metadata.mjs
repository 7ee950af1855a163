// Catalogue-wide metadata over the fake provider's 100,000-film catalogue, in
// Node: the language variant index, genre classification, a similarity query
// and a person search over 5,000 cached detail records, each beside one plain
// normalizeText pass over the same names (the floor). Printed, never asserted.
// With TOLVA_BUILD_DIR, the same queries in the program's web view, 200 posters
// shown from the image cache beside the same posters fetched from the fake
// provider, and the ambient worker's dominant colour per picture.
//   node bench/metadata.mjs
//   TOLVA_BUILD_DIR=build node bench/metadata.mjs
import { existsSync, mkdtempSync, readdirSync, rmSync } from "node:fs";
import { createRequire } from "node:module";
import os from "node:os";
import path from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";
import { Catalogue } from "../tests/fixtures/provider/index.mjs";

const here = path.dirname(fileURLToPath(import.meta.url));
const web = path.resolve(here, "..", "web");
const FILMS = Number(process.env.TOLVA_BENCH_FILMS ?? 100000);
const PEOPLE_RECORDS = 5000;
const RUNS = 5;

const fmt = (xs) => `${Math.min(...xs).toFixed(1)} ms best (${xs.map((x) => x.toFixed(1)).join(", ")})`;
const time = (f) => {
  const t0 = performance.now();
  f();
  return performance.now() - t0;
};
const timeAsync = async (f) => {
  const t0 = performance.now();
  await f();
  return performance.now() - t0;
};

const esbuild = createRequire(path.join(web, "package.json"))("esbuild");
const dir = mkdtempSync(path.join(os.tmpdir(), "tolva-metadata-bench-"));
try {
  const out = path.join(dir, "metadata.mjs");
  await esbuild.build({
    stdin: {
      contents: [
        'export { buildLanguageVariantIndex } from "./lib/platform/language-groups.ts";',
        'export { classifyGenreText } from "./lib/data/genre-index.ts";',
        'export { findSimilarLocal } from "./lib/platform/similar-local.ts";',
        'export { searchPeople } from "./lib/data/person-search.ts";',
        'export { setCached } from "./lib/data/cache.ts";',
        'export { normalizeVodStreams, buildCategoryMap } from "./lib/data/tmdb-backfill.ts";',
        'export { normalizeText } from "./lib/platform/text.ts";',
      ].join("\n"),
      resolveDir: web,
      loader: "ts",
    },
    bundle: true,
    format: "esm",
    platform: "node",
    outfile: out,
    logLevel: "error",
    loader: { ".svg": "text" },
  });
  const m = await import(pathToFileURL(out).href);
  const catalogue = new Catalogue({ seed: 1, sizes: { vod: FILMS } });
  const raw = Array.from({ length: FILMS }, (_, i) => catalogue.vodItem(i, "http://127.0.0.1:1"));
  const cats = m.buildCategoryMap(catalogue.categories?.("vod") ?? []);
  // Through JSON, as the program holds a catalogue (parsed from the provider's
  // answer or read back from the cache): flat strings, not the generator's
  // joined ones, which every string operation would first flatten.
  const films = JSON.parse(JSON.stringify(m.normalizeVodStreams(raw, cats)));
  console.log(`films: ${films.length}`);

  const floor = [], index = [], genres = [], similar = [];
  for (let r = 0; r < RUNS; r++) {
    floor.push(time(() => { for (const f of films) m.normalizeText(f.name); }));
    index.push(time(() => m.buildLanguageVariantIndex(films)));
    genres.push(time(() => { for (const f of films) { m.classifyGenreText(f.category); m.classifyGenreText(f.name); } }));
    const credits = (id) => (id % 7 === 0 ? { castNames: ["Ann Lee", `P${id % 300}`], directorName: `D${id % 50}` } : null);
    const seed = { id: films[0].id, category: films[0].category, castNames: ["Ann Lee", "P7"], directorName: "D7" };
    similar.push(time(() => m.findSimilarLocal(seed, films, { infoLookup: credits })));
  }
  console.log(`normalizeText pass (floor):     ${fmt(floor)}`);
  console.log(`buildLanguageVariantIndex:      ${fmt(index)}`);
  console.log(`genre classification (2/film):  ${fmt(genres)}`);
  console.log(`findSimilarLocal, ${films.length} candidates: ${fmt(similar)}`);

  const first = ["Ann", "Bo", "Cy", "Dana", "Eli", "Fay", "Gus", "Hal", "Ida", "Jon"];
  for (let i = 0; i < PEOPLE_RECORDS; i++) {
    m.setCached("bench", `vod_info_${i}`, { info: { cast: `${first[i % 10]} Lee${i % 400}, ${first[(i + 3) % 10]} Berg${i % 97}`, director: `${first[(i + 5) % 10]} Dir${i % 60}` } }, 3_600_000);
  }
  const people = [];
  const peopleFloor = [];
  for (let r = 0; r < RUNS; r++) {
    people.push(await timeAsync(() => m.searchPeople("bench", "ann lee1")));
    peopleFloor.push(time(() => { for (let i = 0; i < PEOPLE_RECORDS * 3; i++) m.normalizeText(`${first[i % 10]} Lee${i % 400}`); }));
  }
  console.log(`searchPeople over ${PEOPLE_RECORDS} records: ${fmt(people)} (first run gathers the names)`);
  console.log(`normalizeText of the same names (floor): ${fmt(peopleFloor)}`);
} finally {
  rmSync(dir, { recursive: true, force: true });
}

if (process.env.TOLVA_BUILD_DIR && existsSync(path.join(process.env.TOLVA_BUILD_DIR, "tolva-iptv"))) await webViewPart();
else console.log("# (web view part skipped: set TOLVA_BUILD_DIR to a build)");

async function webViewPart() {
  const buildDir = process.env.TOLVA_BUILD_DIR;
  const { inPage, startSession, waitFor } = await import("../e2e/harness.mjs");
  const { bundleModules } = await import("../e2e/page-modules.mjs");
  const { startProvider } = await import("../tests/fixtures/provider/index.mjs");
  const worker = readdirSync(path.join(buildDir, "web-dist", "_astro")).find((f) => /^ambient-worker[-.].*\.js$/.test(f));
  if (!worker) throw new Error("the build has no ambient worker");
  const POSTERS = 200;
  const provider = await startProvider({ ports: 1, user: "u", pass: "p", sizes: { live: 1, vod: FILMS, series: 1 }, artworkOnIpv6: true });
  const session = await startSession();
  const page = async (body, ...args) => {
    const r = await inPage(session.driver, body, ...args);
    if (r.err) throw new Error(r.err);
    return r.ok;
  };
  const fresh = async () => {
    await session.driver.get("tolva://localhost/");
    await waitFor(async () => (await inPage(session.driver, "return document.readyState")).ok === "complete", 20000, "the start page");
    await session.driver.executeScript(await bundleModules(["language-groups", "genre-index", "similar-local", "text", "tmdb-backfill", "img-cache"]));
  };
  try {
    await session.driver.manage().setTimeouts({ script: 600_000 });
    await fresh();
    const api = `${provider.urls[0]}/player_api.php?username=u&password=p`;
    const r = await page(
      `const [api, runs] = args;
       const M = window.__xtModules;
       const b = M["tmdb-backfill"];
       const cats = b.buildCategoryMap(await (await fetch(api + "&action=get_vod_categories")).json());
       const films = b.normalizeVodStreams(await (await fetch(api + "&action=get_vod_streams")).json(), cats);
       const time = (f) => { const t0 = performance.now(); f(); return performance.now() - t0; };
       const out = { films: films.length, floor: [], index: [], genres: [], similar: [] };
       const credits = (id) => (id % 7 === 0 ? { castNames: ["Ann Lee", "P" + (id % 300)], directorName: "D" + (id % 50) } : null);
       const seed = { id: films[0].id, category: films[0].category, castNames: ["Ann Lee", "P7"], directorName: "D7" };
       for (let i = 0; i < runs; i++) {
         out.floor.push(time(() => { for (const f of films) M.text.normalizeText(f.name); }));
         out.index.push(time(() => M["language-groups"].buildLanguageVariantIndex(films)));
         out.genres.push(time(() => { for (const f of films) { M["genre-index"].classifyGenreText(f.category); M["genre-index"].classifyGenreText(f.name); } }));
         out.similar.push(time(() => M["similar-local"].findSimilarLocal(seed, films, { infoLookup: credits })));
       }
       window.__posters = (await (await fetch(api + "&action=get_vod_streams")).json()).map((f) => f.stream_icon).filter((u) => (u ?? "").startsWith("http://[::1]")).slice(0, ${POSTERS});
       return out;`,
      api,
      RUNS,
    );
    console.log(`web view, ${r.films} films:`);
    console.log(`  normalizeText pass (floor):     ${fmt(r.floor)}`);
    console.log(`  buildLanguageVariantIndex:      ${fmt(r.index)}`);
    console.log(`  genre classification (2/film):  ${fmt(r.genres)}`);
    console.log(`  findSimilarLocal:               ${fmt(r.similar)}`);

    // 200 posters: fetched from the provider and stored, then shown by a new page from the cache.
    const show = `const [urls] = args;
      const m = window.__xtModules["img-cache"];
      const grid = document.createElement("div");
      grid.style.cssText = "position:fixed;inset:0;display:flex;flex-wrap:wrap;z-index:99999;background:#000";
      document.body.append(grid);
      const t0 = performance.now();
      const imgs = urls.map((u) => { const i = new Image(); i.style.cssText = "width:24px;height:36px"; grid.append(i); m.setCachedImage(i, u, "poster"); return i; });
      // Done when every picture has settled (the provider's artwork includes broken files).
      while (!imgs.every((i) => i.src && i.complete)) {
        if (performance.now() - t0 > 120000) throw new Error("posters not settled: " + imgs.filter((i) => !(i.src && i.complete)).length);
        await new Promise((r) => setTimeout(r, 5));
      }
      return { ms: performance.now() - t0, shown: imgs.filter((i) => i.naturalWidth > 0).length, fromCache: imgs.filter((i) => i.src.startsWith("blob:")).length };`;
    const urls = await page("return window.__posters");
    await page("await window.__xtModules['img-cache'].clearImageCache(); return true;");
    const before = provider.requests({}).length;
    const fetched = await page(show, urls);
    // Wait for the copies to be written before the next page reads them.
    await page(
      `const m = window.__xtModules["img-cache"]; const db = await m.openImageCacheDb();
       for (let i = 0; i < 600; i++) {
         const n = await new Promise((d) => { const q = db.transaction("images").objectStore("images").count(); q.onsuccess = () => d(q.result); q.onerror = () => d(0); });
         if (n >= args[0]) return n;
         await new Promise((r) => setTimeout(r, 100));
       }
       return -1;`,
      fetched.shown,
    );
    const requests = provider.requests({}).length - before;
    await fresh();
    const cached = await page(show, urls);
    console.log(`image cache, ${urls.length} posters: fetched ${fetched.ms.toFixed(0)} ms (${fetched.shown} shown, ${requests} requests), from the cache ${cached.ms.toFixed(0)} ms (${cached.shown} shown, ${cached.fromCache} from blobs)`);

    // The ambient worker's dominant colour, one picture at a time.
    const per = await page(
      `const [name, urls] = args;
       const w = new Worker("/_astro/" + name, { type: "module" });
       const times = [];
       for (let k = 0; k < urls.length; k++) {
         let bitmap;
         try { bitmap = await createImageBitmap(await (await fetch(urls[k])).blob(), { resizeWidth: 48, resizeHeight: 72, resizeQuality: "low" }); }
         catch { continue; } // the provider's broken artwork
         const t0 = performance.now();
         await new Promise((done) => { w.onmessage = done; w.postMessage({ requestId: k, bitmap }, [bitmap]); });
         times.push(performance.now() - t0);
       }
       w.terminate();
       times.sort((a, b) => a - b);
       return { n: times.length, p50: times[times.length >> 1], p95: times[Math.floor(times.length * 0.95)], max: times[times.length - 1] };`,
      worker,
      urls.slice(0, 50),
    );
    console.log(`ambient worker, ${per.n} posters: p50 ${per.p50.toFixed(2)} ms, p95 ${per.p95.toFixed(2)} ms, max ${per.max.toFixed(2)} ms per picture`);
  } finally {
    await session.close();
    await provider.close();
  }
}
