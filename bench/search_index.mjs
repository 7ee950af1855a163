// The search page's index in the page of the real program (under its own
// Xvfb): 50,000 channels, 100,000 films, 20,000 series and 5,000 programmes.
// Prints the index build time and the longest main-thread stall during it
// (the widest gap between timer ticks), then the match time of one-, two- and
// three-token queries (median and 95th percentile) beside a plain `includes`
// scan over the same texts. Printed, never asserted.
//   TOLVA_BUILD_DIR=build node bench/search_index.mjs
import { inPage, startSession } from "../e2e/harness.mjs";
import { bundleModules, loadModules } from "../e2e/page-modules.mjs";

const bundle = await bundleModules(["search-index", "text"]);
const session = await startSession();
try {
  await session.driver.manage().setTimeouts({ script: 600000 });
  await session.driver.get("tolva://localhost/favorites");
  await loadModules(session.driver, bundle);
  const r = await inPage(session.driver, `
    const { buildSearchIndex, matchIndex } = window.__xtModules["search-index"];
    const { normalizeText } = window.__xtModules.text;
    const words = ["night", "dark", "love", "city", "last", "day", "red", "star", "war", "world", "river", "gold", "king", "road", "storm", "empire", "sport", "news", "kids", "cinema"];
    const pick = (i, k) => words[(i * 7 + k * 13) % words.length];
    const title = (i) => pick(i, 1) + " " + pick(i, 2) + " " + (i % 97);
    const channels = Array.from({ length: 50000 }, (_, i) => ({ id: 1000 + i, name: "CH " + title(i), category: pick(i, 3), tvgId: i < 100 ? "c" + i : undefined }));
    const films = Array.from({ length: 100000 }, (_, i) => ({ id: 100000 + i, name: title(i + 3), category: pick(i, 4), year: String(1950 + (i % 70)) }));
    const series = Array.from({ length: 20000 }, (_, i) => ({ id: 5000 + i, name: title(i + 5), category: pick(i, 5), year: "" }));
    for (const list of [channels, films, series]) for (const r of list) r.norm = normalizeText(r.name + " " + r.category + " " + (r.year ?? ""));
    const now = Date.now();
    const programmes = new Map();
    for (let c = 0; c < 100; c++) programmes.set("c" + c, Array.from({ length: 50 }, (_, k) => ({ start: now + k * 1800000, stop: now + (k + 1) * 1800000, title: title(c * 50 + k) })));
    let maxGap = 0, last = performance.now(), ticking = true;
    const tick = () => { const t = performance.now(); maxGap = Math.max(maxGap, t - last); last = t; if (ticking) setTimeout(tick, 0); };
    setTimeout(tick, 0);
    const t0 = performance.now();
    const index = await buildSearchIndex({ channels, films, series, programmes, now });
    const buildMs = performance.now() - t0;
    ticking = false;
    const stats = (xs) => { const s = [...xs].sort((a, b) => a - b); return { median: +s[s.length >> 1].toFixed(1), p95: +s[Math.min(s.length - 1, Math.floor(s.length * 0.95))].toFixed(1) }; };
    const out = { items: index.length, buildMs: +buildMs.toFixed(1), longestStallMs: +maxGap.toFixed(1), queries: {} };
    const sets = { one: ["night", "star", "gold", "news", "kids"], two: ["dark love", "red star", "big war", "king road", "gold river"], three: ["night city 12", "last day red", "storm empire 5", "war world 1999", "love river gold"] };
    for (const [n, qs] of Object.entries(sets)) {
      const mine = [], plain = [];
      for (let round = 0; round < 4; round++) for (const q of qs) {
        let a = performance.now();
        matchIndex(index, q);
        mine.push(performance.now() - a);
        const tokens = normalizeText(q).split(" ");
        a = performance.now();
        let hits = 0;
        for (const it of index) if (tokens.every((t) => it.norm.includes(t))) hits++;
        plain.push(performance.now() - a);
      }
      out.queries[n] = { matchIndex: stats(mine), includesScan: stats(plain) };
    }
    return out;`);
  if (r.err) throw new Error(r.err);
  const o = r.ok;
  console.log(`search index: ${o.items.toLocaleString("en")} items built in ${o.buildMs} ms; longest main-thread stall ${o.longestStallMs} ms`);
  for (const [n, q] of Object.entries(o.queries))
    console.log(`  ${n}-token queries: match ${q.matchIndex.median} ms median, ${q.matchIndex.p95} ms p95; plain includes scan ${q.includesScan.median} / ${q.includesScan.p95} ms`);
} finally {
  await session.close();
}
