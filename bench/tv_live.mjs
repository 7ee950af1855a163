// The TV live and search views in the program's web view at 1920×1080 against
// the fake provider: time from a remote key press to the next painted frame
// over some hundred focus moves (Down, PageDown, End, Up, Home) in the
// 5,000-channel list beside the same moves in a list of about 20 rows (one
// category); the time from a committed channel number to the new channel's
// first frame beside mpv opening the same stream; and the time from a
// keystroke in the search field to its results painted over 50,000 channels
// and 100,000 films (the 120 ms debounce included). Printed, never asserted
// (aim: p95 within one 60 Hz frame, 16.7 ms).
//   TOLVA_BUILD_DIR=build node bench/tv_live.mjs
import { spawnSync } from "node:child_process";
import { existsSync } from "node:fs";
import { createRequire } from "node:module";
import path from "node:path";
import { fileURLToPath } from "node:url";

const CHANNELS = Number(process.env.TOLVA_BENCH_CHANNELS ?? 5000);
const MOVES = Number(process.env.TOLVA_BENCH_MOVES ?? 120);
const SEARCH_CHANNELS = Number(process.env.TOLVA_BENCH_SEARCH_CHANNELS ?? 50000);
const SEARCH_FILMS = Number(process.env.TOLVA_BENCH_SEARCH_FILMS ?? 100000);

if (!process.env.TOLVA_BUILD_DIR || !existsSync(path.join(process.env.TOLVA_BUILD_DIR, "tolva-iptv"))) {
  console.log("tv live bench: set TOLVA_BUILD_DIR to a build");
  process.exit(0);
}

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "..");
const { Key } = createRequire(path.join(root, "web", "package.json"))("selenium-webdriver");
const { buildDir, inPage, makeUser, startSession, waitFor } = await import("../e2e/harness.mjs");
const { providerPlaylists, seedPlaylists, startProvider } = await import("../tests/fixtures/provider/index.mjs");
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// Every key-down (capture) notes its time; two animation frames later the frame it caused has been painted.
const RECORD = `
  window.__tvBench = { samples: [], rows: 0 };
  window.addEventListener("keydown", () => {
    const t = performance.now();
    requestAnimationFrame(() => requestAnimationFrame(() => {
      window.__tvBench.samples.push(performance.now() - t);
      window.__tvBench.rows = Math.max(window.__tvBench.rows, document.querySelectorAll('[data-role="channels-track"] [data-vrow-index]').length);
    }));
  }, true);
  return true;`;
const TAKE = `const b = window.__tvBench; const r = { samples: b.samples.slice(), rows: b.rows }; b.samples.length = 0; b.rows = 0; return r;`;

const stats = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  const q = (p) => s[Math.min(s.length - 1, Math.floor(p * s.length))] ?? NaN;
  return `p50 ${q(0.5).toFixed(1)} ms, p95 ${q(0.95).toFixed(1)} ms, worst ${(s[s.length - 1] ?? NaN).toFixed(1)} ms (${s.length})`;
};

async function session(sizes) {
  const provider = await startProvider({ ports: 1, user: "bench", pass: "bench-pw", sizes, warm: true });
  const user = makeUser();
  await seedPlaylists({ bridge: path.join(buildDir, "tolva-bridge"), env: { PATH: process.env.PATH, ...user.env }, playlists: providerPlaylists(provider, { m3u: false }) });
  const s = await startSession({ user, screen: "1920x1080" });
  await s.driver.manage().window().setRect({ x: 0, y: 0, width: 1920, height: 1080 });
  await s.driver.manage().setTimeouts({ script: 300000, pageLoad: 60000 });
  const page = async (body) => {
    const r = await inPage(s.driver, body);
    if (r.err !== undefined) throw new Error(r.err);
    return r.ok;
  };
  const press = (key) => s.driver.actions({ async: true }).keyDown(key).keyUp(key).perform();
  const close = async () => {
    await s.close();
    await provider.close();
  };
  return { provider, s, page, press, close };
}

const pattern = [Key.ARROW_DOWN, Key.ARROW_DOWN, Key.ARROW_DOWN, Key.PAGE_DOWN, Key.ARROW_DOWN, Key.PAGE_DOWN, Key.END, Key.ARROW_UP, Key.HOME];

// ---- live view: key to frame, zap time ----
{
  // 250 categories: about 20 channels each, the short list beside the long one.
  const b = await session({ live: CHANNELS, vod: 10, series: 10, epgChannels: 50, liveCategories: 250 });
  try {
    const row = () => b.page(`return Number(document.activeElement?.closest("[data-vrow-index]")?.dataset.vrowIndex ?? -1)`);
    await b.s.driver.get("tolva://localhost/tv/live?tv=1");
    await waitFor(async () => (await row()) >= 0, 300000, "a channel row focused");
    await b.page(RECORD);
    for (let i = 0; i < MOVES; i++) {
      await b.press(pattern[i % pattern.length]);
      await sleep(40);
    }
    await sleep(300);
    const long = await b.page(TAKE);
    console.log(`live list of ${CHANNELS.toLocaleString("en")} channels: ${stats(long.samples)}; rows in the document at most ${long.rows}`);

    // A category of about 20 channels: its group button, then the same moves.
    const key = await b.page(`const g = [...document.querySelectorAll('[data-group-key]:not([data-group-key^="__"])')].find((x) => Number(x.querySelector(".tv-live-group-count").textContent.replace(/\\D/g, "")) <= 25); g.click(); return g.dataset.groupKey;`);
    await waitFor(async () => (await row()) === 0, 30000, `group ${key}`);
    await sleep(300);
    await b.page(TAKE);
    for (let i = 0; i < MOVES; i++) {
      await b.press(pattern[i % pattern.length]);
      await sleep(40);
    }
    await sleep(300);
    const short = await b.page(TAKE);
    const count = await b.page(`return document.querySelectorAll('[data-role="channels-track"] [data-vrow-index]').length`);
    console.log(`live list of ${count} channels: ${stats(short.samples)}`);

    // Zap: play the first channel, then type the second one's number; time from the commit to its first frame.
    await b.press(Key.HOME);
    await sleep(300);
    await b.press(Key.ENTER);
    await waitFor(async () => (await b.page(`return document.querySelector("#tv-player-host video")?.currentTime ?? 0`)) > 0.5, 60000, "first channel plays");
    const number = await b.page(`return document.querySelector('[data-vrow-index="1"] .tv-live-num').textContent`);
    const zapId = await b.page(`return document.querySelector('[data-vrow-index="1"]').dataset.channelId`);
    const url = `${b.provider.urls[0]}/live/bench/bench-pw/${zapId}.m3u8`;
    await b.page(`const v = document.querySelector("#tv-player-host video");
      window.__zap = { frame: null };
      const seen = () => { if (window.__zap.commit && !window.__zap.frame) window.__zap.frame = performance.now(); };
      const watch = (video) => video.requestVideoFrameCallback ? video.requestVideoFrameCallback(function f() { seen(); if (!window.__zap.frame) video.requestVideoFrameCallback(f); }) : video.addEventListener("playing", seen);
      document.addEventListener("loadeddata", (e) => { if (e.target instanceof HTMLVideoElement) watch(e.target); }, true);
      return !!v;`);
    for (const d of number) await b.press(d);
    await b.page(`window.__zap.commit = performance.now(); return true;`);
    await b.press(Key.ENTER);
    await waitFor(async () => !!(await b.page(`return window.__zap.frame`)), 60000, "the typed channel's first frame");
    const zap = await b.page(`return window.__zap.frame - window.__zap.commit`);
    console.log(`zap by number ${number} → first frame: ${zap.toFixed(0)} ms`);
    await b.press(Key.ESCAPE);
    const mpv = spawnSync("sh", ["-c", "command -v mpv"], { encoding: "utf8" }).stdout.trim();
    if (mpv && url.startsWith("http")) {
      const t = performance.now();
      const r = spawnSync(mpv, ["--no-config", "--vo=null", "--ao=null", "--frames=1", "--really-quiet", url], { timeout: 60000 });
      console.log(`mpv opening ${new URL(url).pathname.split("/").pop()} to its first frame: ${(performance.now() - t).toFixed(0)} ms (exit ${r.status})`);
    } else console.log("mpv: not run (no mpv or no http stream address)");
  } finally {
    await b.close();
  }
}

// ---- search view: keystroke to results ----
{
  const b = await session({ live: SEARCH_CHANNELS, vod: SEARCH_FILMS, series: 100, epgChannels: 0 });
  try {
    const field = '[data-focus-key="search:input"]';
    await b.s.driver.get("tolva://localhost/tv/search?tv=1");
    await waitFor(async () => await b.page(`return document.activeElement?.matches('${field}') ?? false`), 120000, "the field");
    await b.page(`return new Promise((r) => { const t = setInterval(() => { if (document.querySelector(".tv-search-status")?.textContent) { clearInterval(t); r(true); } }, 100); })`);
    await b.s.driver.get("tolva://localhost/tv/search?tv=1&q=zz");
    await waitFor(async () => /No results/.test(await b.page(`return document.querySelector(".tv-search-status")?.textContent ?? ""`)), 600000, "the catalogue loaded");
    const samples = [];
    for (const word of ["night", "harbor", "news", "sport", "golden"]) {
      await b.page(`const i = document.querySelector('${field}'); i.focus(); i.value = ""; i.dispatchEvent(new Event("input", { bubbles: true })); return true;`);
      await sleep(300);
      for (const ch of word) {
        await b.page(`window.__typed = performance.now(); window.__painted = null;
          const o = new MutationObserver(() => { o.disconnect(); requestAnimationFrame(() => requestAnimationFrame(() => (window.__painted = performance.now()))); });
          o.observe(document.querySelector(".tv-search-rails"), { childList: true, subtree: true, attributes: true, characterData: true });
          o.observe(document.querySelector(".tv-search-status"), { childList: true, characterData: true, subtree: true, attributes: true });
          return true;`);
        await b.s.driver.actions({ async: true }).sendKeys(ch).perform();
        await waitFor(async () => (await b.page(`return window.__painted`)) !== null || (await b.page(`return document.querySelector('${field}').value.trim().length < 2`)), 30000, "results");
        const t = await b.page(`return window.__painted === null ? null : window.__painted - window.__typed`);
        if (t !== null) samples.push(t);
      }
    }
    console.log(`search per keystroke over ${SEARCH_CHANNELS.toLocaleString("en")} channels and ${SEARCH_FILMS.toLocaleString("en")} films (120 ms debounce included): ${stats(samples)}`);
  } finally {
    await b.close();
  }
}
