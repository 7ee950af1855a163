// Navigation between desktop pages in the program's web view, and the focus
// glide over 100 Tab presses. For each navigation the new page's own timing
// gives the time to first paint and to the end of its page scripts (module
// scripts have run at DOMContentLoaded's end), for pages with the full shell
// (title bar, sidebar, start-up steps) and for a page of the same layout
// without the shell; the difference is what the shell adds. The glide: the
// time from each of 100 Tab presses to its painted frame. Printed, never
// asserted.
//   TOLVA_BUILD_DIR=build node bench/shell_navigation.mjs
import { existsSync } from "node:fs";
import path from "node:path";
import { createRequire } from "node:module";

const RUNS = Number(process.env.TOLVA_BENCH_RUNS ?? 15);

if (!process.env.TOLVA_BUILD_DIR || !existsSync(path.join(process.env.TOLVA_BUILD_DIR, "tolva-iptv"))) {
  console.log("shell navigation bench: set TOLVA_BUILD_DIR to a build");
  process.exit(0);
}

const { inPage, startSession, waitFor } = await import("../e2e/harness.mjs");
const { Key } = createRequire(new URL("../web/package.json", import.meta.url))("selenium-webdriver");

const pct = (xs, p) => {
  const a = [...xs].sort((x, y) => x - y);
  return a[Math.min(a.length - 1, Math.floor((p / 100) * a.length))];
};
const line = (label, xs) =>
  `${label.padEnd(34)} median ${pct(xs, 50).toFixed(1).padStart(7)} ms   p90 ${pct(xs, 90).toFixed(1).padStart(7)} ms   (${xs.length} runs)`;

const s = await startSession();
try {
  await s.driver.manage().setTimeouts({ script: 60000, pageLoad: 30000 });
  await s.driver.manage().window().setRect({ width: 1280, height: 860 });
  const page = async (body, ...args) => {
    const r = await inPage(s.driver, body, ...args);
    if (r.err !== undefined) throw new Error(r.err);
    return r.ok;
  };
  // The new page's own record of its load, once it has painted and its scripts have run.
  const timing = () =>
    page(`await new Promise((r) => (document.readyState === "complete" ? r() : addEventListener("load", r, { once: true })));
      await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
      const nav = performance.getEntriesByType("navigation")[0];
      const paint = performance.getEntriesByType("paint").find((p) => p.name === "first-contentful-paint") ?? performance.getEntriesByType("paint")[0];
      return { paint: paint ? paint.startTime : null, scripts: nav.domContentLoadedEventEnd, response: nav.responseEnd };`);
  const measure = async (routes) => {
    const out = { paint: [], scripts: [], response: [] };
    await s.driver.get(`tolva://localhost${routes[0]}`);
    await timing();
    for (let i = 0; i < RUNS; i++) {
      const route = routes[(i + 1) % routes.length];
      // A click-like navigation from the page itself, as a sidebar link makes it.
      await page(`location.href = ${JSON.stringify(route)}`);
      await waitFor(async () => (await s.driver.getCurrentUrl()).endsWith(route), 20000, route);
      const t = await timing();
      if (t.paint !== null) out.paint.push(t.paint);
      out.scripts.push(t.scripts);
      out.response.push(t.response);
    }
    return out;
  };

  const shell = await measure(["/favorites", "/watchlist"]);
  const bare = await measure(["/playlist-editor", "/playlist-editor?x=1"]);
  console.log("navigation (from the previous page's navigation start)");
  console.log(line("shell page: document received", shell.response));
  console.log(line("shell page: first paint", shell.paint));
  console.log(line("shell page: page scripts done", shell.scripts));
  console.log(line("bare page: document received", bare.response));
  console.log(line("bare page: first paint", bare.paint));
  console.log(line("bare page: page scripts done", bare.scripts));
  console.log(`shell adds (median): first paint ${(pct(shell.paint, 50) - pct(bare.paint, 50)).toFixed(1)} ms, scripts ${(pct(shell.scripts, 50) - pct(bare.scripts, 50)).toFixed(1)} ms (aim: under 50 ms)`);

  // The glide: frame gaps while Tab moves the focus 100 times through the settings page.
  await s.driver.get("tolva://localhost/settings");
  await waitFor(async () => (await inPage(s.driver, "return document.querySelector('.settings-nav-rail') ? 1 : 0")).ok === 1, 20000, "the settings page");
  // Each Tab's key-down notes its time; two animation frames later the frame it caused (focus ring and glide) is painted.
  await page(`window.__glide = []; addEventListener("keydown", () => { const t = performance.now();
    requestAnimationFrame(() => requestAnimationFrame(() => window.__glide.push(performance.now() - t))); }, true);`);
  for (let i = 0; i < 100; i++) {
    await s.driver.actions({ async: true }).keyDown(Key.TAB).keyUp(Key.TAB).perform();
    await new Promise((r) => setTimeout(r, 30));
  }
  await new Promise((r) => setTimeout(r, 300));
  const frames = await page("return window.__glide.slice()");
  const long = frames.filter((f) => f > 50);
  console.log("glide over 100 Tab presses through the settings page (key-down to the painted frame)");
  console.log(line("key to frame", frames));
  console.log(`frames later than 50 ms: ${long.length}${long.length ? ` (worst ${Math.max(...long).toFixed(1)} ms)` : ""}`);
} finally {
  await s.close();
}
