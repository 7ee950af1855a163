// TV mode in the program's web view at 1920×1080 against the fake provider:
// time from a remote key press (WebDriver key actions) to the next painted
// frame over some hundred focus moves on the 100,000-film grid (Down,
// PageDown, End, Home) and on a 20-card home rail (Right, Left), the cards in
// the document during the run, and the swap time from Enter on a card to
// xt:tv-view-mounted of the detail view, and back to the grid with and
// without its prepaint. Printed, never asserted (aim: p95 within one 60 Hz
// frame, 16.7 ms).
//   TOLVA_BUILD_DIR=build node bench/tv_focus.mjs
import { existsSync } from "node:fs";
import { createRequire } from "node:module";
import path from "node:path";
import { fileURLToPath } from "node:url";

const FILMS = Number(process.env.TOLVA_BENCH_FILMS ?? 100000);
const MOVES = Number(process.env.TOLVA_BENCH_MOVES ?? 120);

if (!process.env.TOLVA_BUILD_DIR || !existsSync(path.join(process.env.TOLVA_BUILD_DIR, "tolva-iptv"))) {
  console.log("tv focus bench: set TOLVA_BUILD_DIR to a build");
  process.exit(0);
}

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "..");
const { Key } = createRequire(path.join(root, "web", "package.json"))("selenium-webdriver");
const { buildDir, inPage, makeUser, startSession, waitFor } = await import("../e2e/harness.mjs");
const { providerPlaylists, seedPlaylists, startProvider } = await import("../tests/fixtures/provider/index.mjs");
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// Every key-down (capture) notes its time; two animation frames later the frame it caused has been painted.
const RECORD = `
  window.__tvBench = { samples: [], cards: 0, swaps: [] };
  window.addEventListener("keydown", () => {
    const t = performance.now();
    requestAnimationFrame(() => requestAnimationFrame(() => {
      window.__tvBench.samples.push(performance.now() - t);
      window.__tvBench.cards = Math.max(window.__tvBench.cards, document.querySelectorAll("[data-grid-index], [data-rail-track] [data-focus-key]").length);
    }));
  }, true);
  document.addEventListener("xt:tv-view-mounted", (e) => window.__tvBench.swaps.push({ view: e.detail.view, at: performance.now(), prepainted: !!window.__tvBench.lastPrepaint }));
  document.addEventListener("astro:after-swap", () => { window.__tvBench.lastPrepaint = !!document.querySelector("[data-prepainted]"); });
  return true;`;

const stats = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  const q = (p) => s[Math.min(s.length - 1, Math.floor(p * s.length))] ?? NaN;
  return `p50 ${q(0.5).toFixed(1)} ms, p95 ${q(0.95).toFixed(1)} ms, worst ${(s[s.length - 1] ?? NaN).toFixed(1)} ms (${s.length} moves)`;
};

const provider = await startProvider({ ports: 1, user: "bench", pass: "bench-pw", sizes: { live: 10, vod: FILMS, series: 10, epgChannels: 0 }, warm: true });
const user = makeUser();
let s;
try {
  await seedPlaylists({ bridge: path.join(buildDir, "tolva-bridge"), env: { PATH: process.env.PATH, ...user.env }, playlists: providerPlaylists(provider, { m3u: false }) });
  s = await startSession({ user, screen: "1920x1080" });
  await s.driver.manage().window().setRect({ x: 0, y: 0, width: 1920, height: 1080 });
  await s.driver.manage().setTimeouts({ script: 300000, pageLoad: 60000 });
  const page = async (body) => {
    const r = await inPage(s.driver, body);
    if (r.err !== undefined) throw new Error(r.err);
    return r.ok;
  };
  const press = async (key) => {
    await s.driver.actions({ async: true }).keyDown(key).keyUp(key).perform();
  };
  const focusedKey = () => page(`return document.activeElement?.getAttribute("data-focus-key") ?? null`);

  await s.driver.get("tolva://localhost/tv/movies?tv=1");
  await waitFor(async () => String(await focusedKey()).startsWith("tv-vod-grid:"), 300000, "the grid's first card");
  await page(RECORD);

  // Grid: Down, PageDown, End and Home in a repeating pattern.
  const pattern = [Key.ARROW_DOWN, Key.ARROW_DOWN, Key.ARROW_DOWN, Key.PAGE_DOWN, Key.ARROW_DOWN, Key.PAGE_DOWN, Key.END, Key.ARROW_UP, Key.HOME];
  for (let i = 0; i < MOVES; i++) {
    await press(pattern[i % pattern.length]);
    await sleep(40);
  }
  await sleep(300);
  const grid = await page(`const b = window.__tvBench; const r = { samples: b.samples.slice(), cards: b.cards }; b.samples.length = 0; b.cards = 0; return r;`);
  console.log(`grid of ${FILMS.toLocaleString("en")} films: ${stats(grid.samples)}; cards in the document at most ${grid.cards}`);

  // Swap into a film's detail and back to the grid (prepainted).
  await press(Key.HOME);
  await sleep(300);
  const t0 = await page(`window.__tvBench.swaps.length = 0; return performance.now()`);
  await press(Key.ENTER);
  await waitFor(async () => (await page(`return window.__tvBench.swaps.length`)) >= 1, 30000, "detail mounted");
  const toDetail = await page(`return window.__tvBench.swaps[0]`);
  await sleep(1500);
  const t1 = await page(`return performance.now()`);
  await press(Key.ESCAPE);
  await waitFor(async () => (await page(`return window.__tvBench.swaps.length`)) >= 2, 30000, "grid mounted again");
  const back = await page(`return window.__tvBench.swaps[1]`);
  console.log(`swap Enter → detail mounted: ${(toDetail.at - t0).toFixed(0)} ms (prepainted: ${toDetail.prepainted})`);
  console.log(`swap Back → grid mounted: ${(back.at - t1).toFixed(0)} ms (prepainted: ${back.prepainted})`);

  // Home rail of 20 cards: recently added, Right and Left along it.
  await s.driver.get("tolva://localhost/tv");
  await waitFor(async () => (await page(`return document.querySelectorAll('[data-focus-key^="recently-added:"]').length`)) >= 20, 120000, "the recently added rail");
  await page(RECORD);
  for (let i = 0; i < 4 && !String(await focusedKey()).startsWith("recently-added:"); i++) await press(Key.ARROW_UP);
  for (let i = 0; i < MOVES; i++) {
    await press(Math.floor(i / 19) % 2 === 0 ? Key.ARROW_RIGHT : Key.ARROW_LEFT);
    await sleep(40);
  }
  await sleep(300);
  const rail = await page(`return { samples: window.__tvBench.samples.slice(), cards: window.__tvBench.cards }`);
  console.log(`home rail of 20 cards: ${stats(rail.samples)}; cards in the document at most ${rail.cards}`);
} finally {
  await s?.close();
  await provider.close();
}
