// The programme guide page in the program's web view against the fake
// provider: a playlist of 2,000 channels and a guide of 2,000 channels × 7 days
// of half-hour programmes (about 670,000) around the current time.
// Printed, never asserted:
// - load to painted grid (Refresh: a forced download), split into download,
//   worker parse and hand-over, merge, and render, with the longest main-thread
//   gap meanwhile;
// - each previous and next day step across the window, click to painted;
// - scroll frames over the 150 rows and while paging by keyboard beside the
//   idle frame interval (p50, p95, max);
// - the mapping dialog over 2,000 channels and the picker over 2,000 guide
//   channels: opening, and a keystroke to the rendered list.
//   TOLVA_BUILD_DIR=build node bench/guide_page.mjs
import { existsSync } from "node:fs";
import path from "node:path";

const CHANNELS = Number(process.env.TOLVA_BENCH_GUIDE_CHANNELS ?? 2000);
const DAYS = 7;
const SLOT = 1_800_000;
const RUNS = 3;

if (!process.env.TOLVA_BUILD_DIR || !existsSync(path.join(process.env.TOLVA_BUILD_DIR, "tolva-iptv"))) {
  console.log("guide page: set TOLVA_BUILD_DIR to a build (the benchmark runs in the program's web view)");
  process.exit(0);
}

const { inPage, startSession, waitFor } = await import("../e2e/harness.mjs");
const { bundleModules } = await import("../e2e/page-modules.mjs");
const { startProvider } = await import("../tests/fixtures/provider/index.mjs");

const pad = (n) => String(n).padStart(2, "0");
const stamp = (ms) => {
  const d = new Date(ms);
  return `${d.getUTCFullYear()}${pad(d.getUTCMonth() + 1)}${pad(d.getUTCDate())}${pad(d.getUTCHours())}${pad(d.getUTCMinutes())}00 +0000`;
};

function makeGuide(now) {
  const from = Math.floor(now / SLOT) * SLOT - 5 * 86_400_000;
  const per = (DAYS * 86_400_000) / SLOT;
  const parts = ['<?xml version="1.0" encoding="UTF-8"?>\n<tv generator-info-name="bench">\n'];
  for (let c = 0; c < CHANNELS; c++) parts.push(`<channel id="ch${c}.bench"><display-name>Bench Channel ${c}</display-name></channel>\n`);
  for (let c = 0; c < CHANNELS; c++) {
    for (let i = 0; i < per; i++) {
      const s = from + i * SLOT;
      parts.push(`<programme start="${stamp(s)}" stop="${stamp(s + SLOT)}" channel="ch${c}.bench"><title>Show ${i} on ${c}</title><desc>Episode ${i} of the bench schedule.</desc></programme>\n`);
    }
  }
  parts.push("</tv>\n");
  return { body: Buffer.from(parts.join("")), programmes: CHANNELS * per };
}

function makePlaylist(base) {
  const lines = [`#EXTM3U x-tvg-url="${base}/bench/guide.xml"`];
  for (let c = 0; c < CHANNELS; c++) lines.push(`#EXTINF:-1 tvg-id="ch${c}.bench" group-title="Bench ${c % 20}",Bench Channel ${c}`, `${base}/live/u/p/${1001 + (c % 5)}.ts`);
  return Buffer.from(lines.join("\n") + "\n");
}

const stats = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  const q = (p) => s[Math.min(s.length - 1, Math.floor(p * (s.length - 1)))];
  return { p50: q(0.5), p95: q(0.95), max: s[s.length - 1], n: s.length };
};
const ms = (x) => (x === null || x === undefined || !Number.isFinite(x) ? "n/a" : `${x.toFixed(0)} ms`);
const frames = (label, xs) => {
  const s = stats(xs);
  return `${label.padEnd(26)} p50 ${s.p50.toFixed(1)} ms, p95 ${s.p95.toFixed(1)} ms, max ${s.max.toFixed(1)} ms (${s.n} frames)`;
};

const provider = await startProvider({ ports: 1, user: "u", pass: "p", sizes: { live: 5, vod: 1, series: 1 } });
const guide = makeGuide(Date.now());
const playlist = makePlaylist(provider.urls[0]);
// The guide carries a validator, so a reopened page revalidates it (304) and reads the stored guide;
// Refresh drops the validator and downloads it whole.
const etag = '"bench-guide"';
provider.addRoute("/bench/", (req, res, ctx) => {
  if (ctx.url.pathname === "/bench/guide.xml" && req.headers["if-none-match"] === etag) return ctx.sendBuffer(304, { etag, "cache-control": "no-store" }, Buffer.alloc(0));
  if (ctx.url.pathname === "/bench/guide.xml") return ctx.sendBuffer(200, { "content-type": "application/xml; charset=utf-8", "cache-control": "no-store", etag }, guide.body);
  if (ctx.url.pathname === "/bench/guide.m3u") return ctx.sendBuffer(200, { "content-type": "audio/x-mpegurl" }, playlist);
  return ctx.notFound();
});
console.log(`guide page: ${CHANNELS} channels, ${guide.programmes} programmes, guide ${(guide.body.length / 1e6).toFixed(1)} MB`);

const session = await startSession();
const page = (body, ...args) =>
  inPage(session.driver, body, ...args).then((r) => {
    if (r.err) throw new Error(r.err);
    return r.ok;
  });
try {
  await session.driver.manage().setTimeouts({ script: 600_000, pageLoad: 60_000 });
  const bundle = await bundleModules(["creds", "i18n", "catalog", "cache"]);
  await session.driver.get("tolva://localhost/");
  await waitFor(async () => (await inPage(session.driver, "return document.readyState")).ok === "complete", 20_000, "the start page");
  await session.driver.executeScript(bundle);
  await page(
    `const m = window.__xtModules;
     await m.i18n.setLocale("en");
     const e = await m.creds.addEntry({ type: "m3u", title: "Bench", url: args[0] + "/bench/guide.m3u" });
     await m.creds.selectEntry(e._id);
     const list = await m.catalog.ensureLive(await m.creds.loadCreds(), e._id);
     if (list.length !== args[1]) throw new Error("channels: " + list.length);
     for (let i = 0; ; i++) {
       m.cache.resetCacheForTests();
       await m.cache.hydrate(e._id, "m3u");
       if (m.cache.getCached(e._id, "m3u")) break;
       if (i > 600) throw new Error("the channel list was not stored");
       await new Promise((r) => setTimeout(r, 100));
     }`,
    provider.urls[0],
    CHANNELS,
  );

  await session.driver.get("tolva://localhost/epg/");
  await waitFor(async () => (await inPage(session.driver, `return !document.getElementById("epg-grid").hidden && document.querySelectorAll("#epg-body .epg-row").length > 0`)).ok, 600_000, "the first grid");

  // Load to painted grid, by Refresh (a forced, unconditional download).
  const loads = [];
  for (let i = 0; i < RUNS; i++) {
    const r = await page(`
      const out = {};
      let last = performance.now(), gap = 0, run = true;
      const tick = () => { const t = performance.now(); gap = Math.max(gap, t - last); last = t; if (run) setTimeout(tick, 0); };
      tick();
      performance.clearResourceTimings();
      document.addEventListener("xt:epg-source-status", () => (out.status = performance.now()), { once: true });
      document.addEventListener("xt:epg-loaded", () => (out.loaded = performance.now()), { once: true });
      const t0 = performance.now();
      document.getElementById("epg-refresh").click();
      await new Promise((r) => requestAnimationFrame(r));
      for (;;) {
        await new Promise((r) => requestAnimationFrame(r));
        if (out.loaded && !document.getElementById("epg-grid").hidden && document.querySelector("#epg-body .epg-row .epg-cell")) break;
      }
      await new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)));
      const painted = performance.now();
      run = false;
      const res = performance.getEntriesByType("resource").filter((e) => e.name.includes("/bench/guide.xml")).pop();
      return { total: painted - t0, download: res ? res.responseEnd - t0 : null, parse: res ? out.status - res.responseEnd : out.status - t0,
               merge: out.loaded - out.status, render: painted - out.loaded, gap };`);
    loads.push(r);
  }
  console.log("load to painted grid (Refresh, forced download):");
  for (const r of loads)
    console.log(`  total ${ms(r.total)}: download ${ms(r.download)}, parse in the worker and hand-over ${ms(r.parse)}${r.download === null ? " (with the download)" : ""}, merge and offset ${ms(r.merge)}, render ${ms(r.render)}; longest main-thread gap ${ms(r.gap)}`);

  // Day steps across the window and back.
  const steps = await page(`
    // The click redraws synchronously; "painted" adds the wait for the next frame.
    const step = async (id) => {
      const t0 = performance.now();
      document.getElementById(id).click();
      const work = performance.now() - t0;
      await new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)));
      return { ms: performance.now() - t0, work };
    };
    document.getElementById("epg-now").click();
    const prev = [], next = [];
    for (let i = 0; i < 8; i++) prev.push(await step("epg-prev-day"));
    for (let i = 0; i < 8; i++) next.push(await step("epg-next-day"));
    return { prev, next };`);
  const list = (xs) => xs.map((x) => `${x.work.toFixed(0)}/${x.ms.toFixed(0)}`).join(", ");
  console.log(`day steps, redraw/click to painted: previous ${list(steps.prev)} ms; next ${list(steps.next)} ms`);

  // Frames: idle, scrolling over the 150 rows, paging by keyboard.
  const f = await page(`
    const grid = document.getElementById("epg-grid");
    document.getElementById("epg-now").click();
    await new Promise((r) => setTimeout(r, 500));
    const record = (n, each) => new Promise((resolve) => {
      const out = [];
      let last = 0;
      const frame = (t) => {
        if (last) out.push(t - last);
        last = t;
        if (out.length >= n || each(out.length) === false) return resolve(out);
        requestAnimationFrame(frame);
      };
      requestAnimationFrame(frame);
    });
    const idle = await record(180, () => true);
    grid.scrollTop = 0;
    const max = grid.scrollHeight - grid.clientHeight;
    const scroll = await record(100000, () => { if (grid.scrollTop >= max) return false; grid.scrollTop += 40; });
    grid.scrollTop = 0;
    await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
    document.querySelector('#epg-body .epg-row[data-row-idx="0"] .epg-cell').focus();
    let down = true;
    const key = await record(100000, () => {
      const a = document.activeElement;
      const row = Number(a?.dataset?.rowIdx ?? -1);
      if (down && row >= 149) down = false;
      else if (!down && row === 0) return false;
      a?.dispatchEvent(new KeyboardEvent("keydown", { key: down ? "PageDown" : "PageUp", bubbles: true, cancelable: true }));
    });
    return { idle, scroll, key, rows: document.querySelectorAll("#epg-body .epg-row").length };`);
  console.log("frames (requestAnimationFrame intervals):");
  console.log("  " + frames("idle", f.idle));
  console.log("  " + frames("scrolling 150 rows", f.scroll));
  console.log("  " + frames("paging by keyboard", f.key));

  // Mapping dialog and picker.
  const d = await page(`
    const frame = () => new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)));
    const until = async (cond) => { for (let i = 0; i < 20000 && !cond(); i++) await new Promise((r) => setTimeout(r, 1)); };
    // The time of the last change to a list, by a mutation observer (the list renders in one go).
    const changedAt = (el) => { const box = { t: 0 }; const mo = new MutationObserver(() => (box.t = performance.now())); mo.observe(el, { childList: true, subtree: true, characterData: true }); box.stop = () => mo.disconnect(); return box; };
    const out = { type: [], pick: [] };
    let t0 = performance.now();
    document.getElementById("epg-map-open").click();
    await until(() => document.querySelector("#epg-map-list [data-channel-id]"));
    await frame();
    out.open = performance.now() - t0;
    out.status = document.getElementById("epg-map-status").textContent;
    const search = document.getElementById("epg-map-search");
    for (const text of ["b", "be", "bench 1", "bench 12", "channel 123"]) {
      const seen = changedAt(document.getElementById("epg-map-list"));
      search.value = text;
      t0 = performance.now();
      search.dispatchEvent(new Event("input", { bubbles: true }));
      await new Promise((r) => setTimeout(r, 1500));
      seen.stop();
      out.type.push(seen.t ? seen.t - t0 : NaN);
    }
    search.value = "";
    search.dispatchEvent(new Event("input", { bubbles: true }));
    await new Promise((r) => setTimeout(r, 300));
    t0 = performance.now();
    document.querySelector("#epg-map-list [data-channel-id]").click();
    await until(() => document.getElementById("epg-pick-dialog").open && document.querySelector("#epg-pick-list [data-tvg-id]"));
    await frame();
    out.pickOpen = performance.now() - t0;
    out.pickStatus = document.getElementById("epg-pick-status").textContent;
    const ps = document.getElementById("epg-pick-search");
    for (const text of ["", "b", "bench 1", "bench 12", "ch123"]) {
      const seen = changedAt(document.getElementById("epg-pick-list"));
      ps.value = text;
      t0 = performance.now();
      ps.dispatchEvent(new Event("input", { bubbles: true }));
      await new Promise((r) => setTimeout(r, 1500));
      seen.stop();
      out.pick.push(seen.t ? seen.t - t0 : NaN);
    }
    document.getElementById("epg-pick-dialog").close();
    document.getElementById("epg-map-dialog").close();
    return out;`);
  const typed = (xs) => xs.map((x) => `${x.toFixed(0)} (${Math.max(0, x - 80).toFixed(0)})`).join(", ");
  console.log(`mapping dialog: open to rendered ${ms(d.open)} ("${d.status}"); keystroke to list rebuilt ${typed(d.type)} ms (after the 80 ms pause in brackets)`);
  console.log(`guide-channel picker: open to rendered ${ms(d.pickOpen)} ("${d.pickStatus}"); keystroke to list rebuilt ${typed(d.pick)} ms (after the 80 ms pause in brackets)`);
  // Reopening: a new document over the guide stored by the loads above, from the navigation start to the
  // frame after the grid has cells (already there when this runs: the time this ran, an upper bound, marked "≤").
  provider.clearRequests();
  const reopens = [];
  for (let i = 0; i < RUNS; i++) {
    await session.driver.get("tolva://localhost/epg/");
    reopens.push(await page(`
      const frame = () => new Promise((r) => requestAnimationFrame(() => r(performance.now())));
      const ready = () => !document.getElementById("epg-grid").hidden && !!document.querySelector("#epg-body .epg-row .epg-cell");
      const early = ready();
      while (!ready()) await frame();
      return { ms: await frame(), early };`));
  }
  const asked = provider.requests({ path: "/bench/guide.xml" });
  const downloads = asked.filter((r) => r.headers["if-none-match"] !== etag).length;
  console.log(`reopen from the cache, navigation to painted grid: ${reopens.map((r) => (r.early ? "≤ " : "") + ms(r.ms)).join(", ")}; guide requests meanwhile ${asked.length}, of them downloads ${downloads}`);
  console.log("anchors: the idle frame interval above; the worker parse of a guide this size in bench/xmltv_parse.mjs");
  const mid = (xs) => [...xs].sort((a, b) => a - b)[xs.length >> 1];
  console.log("BENCH " + JSON.stringify([
    { row: "guide.refresh", figure: mid(loads.map((r) => r.total)), unit: "ms", note: `median of ${RUNS}` },
    { row: "guide.reopen", figure: mid(reopens.map((r) => r.ms)), unit: "ms", note: `median of ${RUNS}${reopens.some((r) => r.early) ? ", upper bound" : ""}, ${downloads} downloads` },
    { row: "guide.gap", figure: Math.max(...loads.map((r) => r.gap)), unit: "ms", note: `worst of ${RUNS} Refresh loads` },
  ]));
} finally {
  await session.close();
  await provider.close();
}
