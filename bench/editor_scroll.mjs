// Frame times of the playlist editor's source browser scrolled through a
// 50,000-channel catalogue of the fake provider, in the program's web view,
// beside a plain list of 500 rows scrolled the same way in the same page.
// One scroll step per animation frame; printed, never asserted (aim: under 16 ms).
//   TOLVA_BUILD_DIR=build node bench/editor_scroll.mjs
import { existsSync, rmSync } from "node:fs";
import path from "node:path";

const LIVE = Number(process.env.TOLVA_BENCH_CHANNELS ?? 50000);
const FRAMES = 300;

if (!process.env.TOLVA_BUILD_DIR || !existsSync(path.join(process.env.TOLVA_BUILD_DIR, "tolva-iptv"))) {
  console.log("editor scroll bench: set TOLVA_BUILD_DIR to a build");
  process.exit(0);
}

const { inPage, makeUser, startSession, waitFor } = await import("../e2e/harness.mjs");
const { bundleModules, loadModules } = await import("../e2e/page-modules.mjs");
const { startProvider } = await import("../tests/fixtures/provider/index.mjs");

// In the page: FRAMES scroll steps on the element, one per frame; the gaps between frames.
const SCROLL = `
  const [selector, frames] = args;
  const el = document.querySelector(selector);
  const step = Math.max(40, Math.floor((el.scrollHeight - el.clientHeight) / frames));
  el.scrollTop = 0;
  await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
  const gaps = [];
  let last = performance.now();
  for (let i = 0; i < frames; i++) {
    await new Promise((r) => requestAnimationFrame(r));
    const now = performance.now();
    gaps.push(now - last);
    last = now;
    el.scrollTop += step;
  }
  gaps.sort((a, b) => a - b);
  const q = (p) => gaps[Math.min(gaps.length - 1, Math.floor(p * gaps.length))];
  return { median: q(0.5), p95: q(0.95), max: gaps[gaps.length - 1], rows: el.querySelectorAll("*").length, end: el.scrollTop };`;

const PLAIN = `
  const box = document.createElement("div");
  box.id = "bench-plain";
  box.style.cssText = "position:fixed;inset:10% 30%;overflow:auto;background:var(--color-surface);z-index:9999";
  const rows = [];
  for (let i = 0; i < 500; i++) rows.push('<div style="display:flex;gap:.5rem;padding:.5rem;border-bottom:1px solid var(--color-line)"><input type="checkbox"><span>UK: Channel ' + i + ' HD</span><small>Group ' + (i % 40) + '</small></div>');
  box.innerHTML = rows.join("");
  document.body.append(box);`;

const provider = await startProvider({ ports: 1, user: "bench", pass: "bench-pw", sizes: { live: LIVE, vod: 2, series: 1, liveCategories: 40 } });
const user = makeUser();
let s;
try {
  s = await startSession({ user, keepUser: true });
  await s.driver.manage().setTimeouts({ script: 300000, pageLoad: 30000 });
  await s.driver.get("tolva://localhost/login");
  await loadModules(s.driver, await bundleModules(["creds"]));
  const ids = await inPage(s.driver, `
    const { creds } = window.__xtModules;
    const xt = await creds.addEntry({ type: "xtream", title: "Provider", serverUrl: args[0], username: "bench", password: "bench-pw" });
    const mine = await creds.addEntry({ type: "custom", title: "Picks" });
    return { xt: xt._id, mine: mine._id };`, provider.urls[0]);
  if (ids.err) throw new Error(ids.err);
  await s.driver.get(`tolva://localhost/playlist-editor?id=${ids.ok.mine}`);
  await waitFor(async () => (await inPage(s.driver, "return document.documentElement.dataset.editorReady || ''")).ok === "true", 30000, "the editor");
  await inPage(s.driver, `const el = document.getElementById("editor-source-select"); el.value = args[0]; el.dispatchEvent(new Event("change"));`, ids.ok.xt);
  await waitFor(async () => (await inPage(s.driver, `const st = window.__xtEditor.state; return st.catalog.length > ${LIVE * 0.98} && st.view.length === st.catalog.length`)).ok === true, 180000, "the source catalogue");
  const source = await inPage(s.driver, SCROLL, "#editor-source-list", FRAMES);
  if (source.err) throw new Error(source.err);
  await inPage(s.driver, PLAIN);
  const plain = await inPage(s.driver, SCROLL, "#bench-plain", FRAMES);
  if (plain.err) throw new Error(plain.err);
  const line = (r) => `median ${r.median.toFixed(1)} ms, p95 ${r.p95.toFixed(1)} ms, max ${r.max.toFixed(1)} ms (${r.rows} elements in the list)`;
  console.log(`editor source browser, ${LIVE} channels, ${FRAMES} frames with one scroll step each, frame gaps in the program's web view:`);
  console.log(`  source browser (virtual list): ${line(source.ok)}`);
  console.log(`  plain 500-row list:            ${line(plain.ok)}`);
} finally {
  await s?.close();
  await provider.close();
  rmSync(user.dir, { recursive: true, force: true });
}
