// The TV mode over a catalogue of 100,000 films in the real program at 1920×1080,
// driven by a remote's keys: the first home's warm-up pill counts the catalogues
// up and hides only at 3/3; the film grid shows its first cards, End and PageDown
// move by rows with a bounded document and a bounded web process; the category
// dialog filters and its count is the grid's count line; a fast double navigation
// mounts only the second view; the lite tier keeps fewer rows. One program start
// for the whole file.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { readdirSync, readFileSync } from "node:fs";
import { waitFor } from "./harness.mjs";
import { Key, startTv } from "./tv-support.mjs";
import { bundleModules, loadModules } from "./page-modules.mjs";

const FILMS = 100000;
let tv;
// The films the program lists (it leaves out entries it cannot show, so a few under FILMS).
let total = 0;

before(async () => {
  tv = await startTv({ sizes: { live: 20, vod: FILMS, series: 10, epgChannels: 0 } });
});

after(async () => {
  await tv?.close();
});

/** The resident memory (KiB) of the session's web process, found by its display; 0 when gone. */
let webPid = null;
function webProcessRss() {
  if (!webPid) {
    for (const d of readdirSync("/proc")) {
      if (!/^\d+$/.test(d)) continue;
      try {
        if (readFileSync(`/proc/${d}/comm`, "utf8").trim() !== "WebKitWebProces") continue;
        if (readFileSync(`/proc/${d}/environ`, "latin1").split("\0").includes(`DISPLAY=${tv.session.display}`)) webPid = d;
      } catch {
        // Gone meanwhile.
      }
    }
  }
  try {
    return Number(/VmRSS:\s+(\d+)/.exec(readFileSync(`/proc/${webPid}/status`, "utf8"))?.[1] ?? 0);
  } catch {
    return 0;
  }
}

const idx = () => tv.page(`return Number(document.activeElement?.closest("[data-grid-index]")?.getAttribute("data-grid-index") ?? -1)`);
const gridShape = () =>
  tv.page(`const row = document.querySelector(".tv-grid-row");
           return { cols: row ? getComputedStyle(row).gridTemplateColumns.split(" ").length : 0,
             rows: document.querySelectorAll("[data-grid-row]").length, cards: document.querySelectorAll("[data-grid-index]").length,
             count: document.querySelector(".tv-grid-count")?.textContent ?? "" };`);
/** Whether the focused card lies wholly inside the grid's visible box. */
const focusedInView = () =>
  tv.page(`const r = document.activeElement?.getBoundingClientRect(); const s = document.querySelector(".tv-grid-scroller").getBoundingClientRect();
           return !!r && r.height > 0 && r.top >= s.top - 1 && r.bottom <= s.bottom + 1;`);
const countOf = (text) => {
  const m = /([\d,]+) of ([\d,]+)/.exec(text);
  return m ? { shown: Number(m[1].replace(/,/g, "")), total: Number(m[2].replace(/,/g, "")) } : null;
};

async function openGrid() {
  const t0 = Date.now();
  await tv.open("/tv/movies?tv=1");
  await tv.waitMounted("movies");
  await waitFor(async () => (await tv.focused())?.key?.startsWith("tv-vod-grid:"), 90000, "first card focused");
  await waitFor(async () => (countOf((await gridShape()).count)?.total ?? 0) > FILMS * 0.95, 60000, "count line of the whole catalogue");
  total = countOf((await gridShape()).count).total;
  return Date.now() - t0;
}

describe("TV mode with 100,000 films", () => {
  test("the first home's warm-up pill counts the catalogues up to 3/3, then hides (never before)", async () => {
    await tv.open("/tv?tv=1");
    await tv.page(`const seen = (window.__pill = []);
      const note = () => { const p = document.getElementById("tv-warmup-indicator");
        if (p) seen.push({ text: p.querySelector(".tv-warmup-text")?.textContent ?? "", hidden: p.hidden, state: document.getElementById("tv-warmup-dot")?.getAttribute("data-state") }); };
      note(); new MutationObserver(note).observe(document.body, { subtree: true, childList: true, characterData: true, attributes: true, attributeFilter: ["hidden", "data-state"] });`);
    await waitFor(async () => {
      const last = (await tv.page("return window.__pill")).at(-1);
      return last && last.hidden && last.state === "done";
    }, 120000, "the pill done and hidden");
    const seen = await tv.page("return window.__pill");
    const counts = seen.filter((s) => s.text).map((s) => {
      const m = /\u2026 (\d)\/3$/.exec(s.text);
      assert.ok(m, `pill text: ${s.text}`);
      return Number(m[1]);
    });
    assert.ok(counts.length > 0, JSON.stringify(seen));
    // Each warm-up starts from 0 and only counts up (the home's load from disk and the shell's
    // warm-up may overlap: the second start counts from 0 again); the pill hides only at 3/3.
    const runs = [];
    for (const [i, n] of counts.entries()) {
      if (i === 0 || (n === 0 && counts[i - 1] !== 0)) runs.push([]);
      runs.at(-1).push(n);
    }
    for (const run of runs) for (let i = 1; i < run.length; i++) assert.ok(run[i] >= run[i - 1], `counts only rise within a warm-up: ${counts}`);
    for (const s of seen) if (s.hidden) assert.match(s.text, /3\/3$/, `the pill hid at: ${counts}`);
    console.log(`# warm-up pill counts seen: ${runs.map((r) => r.join(",")).join(" | ")}`);
  });

  test("home: a favourite film held in several language variants carries the language badge", async () => {
    await loadModules(tv.session.driver, await bundleModules(["creds", "preferences", "cache", "language-groups"]));
    // The bundled modules read the store and the cache on their own; on a busy machine a read
    // can time out and leave them empty, so they read again.
    const fav = await tv.page(`const m = window.__xtModules;
      let active = await m.creds.getActiveEntry();
      for (let k = 0; k < 40 && !active; k++) { await new Promise((r) => setTimeout(r, 250)); m.creds.resetCredsForTests(); active = await m.creds.getActiveEntry(); }
      const pid = active._id;
      let rec = null;
      for (let k = 0; k < 120 && !rec; k++) { await m.cache.hydrate(pid, "vod"); rec = m.cache.getCached(pid, "vod"); if (!rec) await new Promise((r) => setTimeout(r, 250)); }
      const index = m["language-groups"].buildLanguageVariantIndex(rec.data);
      const g = [...index.groupsByKey.values()].find((x) => x.entryIds.length >= 2);
      await m.preferences.ensureLoaded(); m.preferences.toggleFavorite(pid, "vod", g.entryIds[0]);
      await new Promise((r) => setTimeout(r, 300)); return { id: g.entryIds[0], count: g.entryIds.length };`);
    try {
      await tv.open("/tv?tv=1");
      await tv.waitMounted("home");
      const badge = await waitFor(() => tv.page(`return document.querySelector(args[0])?.textContent ?? null`, `[data-focus-key="favorites:vod:${fav.id}"] .entry-language-chips`), 60000, "the favourite's language badge")
        .catch(async (e) => {
          // What the home shows instead, for the failure's message.
          const seen = await tv.page(`return { cards: [...document.querySelectorAll('[data-focus-key^="favorites:"]')].map((c) => c.getAttribute("data-focus-key") + " " + c.textContent.trim().slice(0, 60)).slice(0, 5),
            tier: document.documentElement.getAttribute("data-tv-effects"), grouping: localStorage.getItem("xt_lang_grouping") }`).catch(() => null);
          throw new Error(`${e.message}; the home shows ${JSON.stringify(seen)}`);
        });
      assert.match(badge, /\+\d|^x\d/);
    } finally {
      await loadModules(tv.session.driver, await bundleModules(["creds", "preferences"]));
      await tv.page(`const m = window.__xtModules; await m.preferences.ensureLoaded(); m.preferences.toggleFavorite((await m.creds.getActiveEntry())._id, "vod", args[0]); await new Promise((r) => setTimeout(r, 300));`, fav.id);
    }
  });

  test("grid: first cards, End, PageDown and Home by rows; the document and the web process stay bounded", async () => {
    const ms = await openGrid();
    console.log(`# ${total} films in the grid: first card focused and count line after ${ms} ms`);
    // A glide of the track across the whole catalogue made the web view paint all of it (gigabytes).
    const base = webProcessRss();
    assert.ok(base > 0, "the web process's memory is readable");
    let peak = base;
    const sampler = setInterval(() => { peak = Math.max(peak, webProcessRss()); }, 100);
    try {
      const { cols } = await gridShape();
      assert.ok(cols >= 4, `columns: ${cols}`);
      assert.equal(await idx(), 0);
      await tv.press(Key.PAGE_DOWN);
      const afterPage = await idx();
      assert.ok(afterPage >= cols * 2 && afterPage % cols === 0, `PageDown moved by rows: ${afterPage}`);
      await waitFor(focusedInView, 10000, "the PageDown card in view");
      await tv.press(Key.END);
      await waitFor(async () => (await idx()) === total - 1, 20000, "End reaches the last film");
      await waitFor(focusedInView, 10000, "the last card in view");
      const atEnd = await gridShape();
      assert.ok(atEnd.cards <= cols * 12, `cards in the document: ${atEnd.cards}`);
      await waitFor(async () => (await tv.page(`return (document.activeElement.querySelector("[data-card-title]")?.textContent ?? "").length`)) > 0, 10000, "the last card has its title");
      await tv.press(Key.PAGE_UP);
      const back = await idx();
      assert.ok(back < total - 1 && (total - 1 - back) % cols === 0, `PageUp moved by rows: ${back}`);
      await tv.press(Key.HOME);
      await waitFor(async () => (await idx()) === 0, 20000, "Home reaches the first film");
      assert.ok((await gridShape()).cards <= cols * 12);
      // Once more both ways: the web view's memory grew from the second long move on.
      await tv.press(Key.END);
      await waitFor(async () => (await idx()) === total - 1 && (await focusedInView()), 20000, "End again");
      await tv.press(Key.HOME);
      await waitFor(async () => (await idx()) === 0 && (await focusedInView()), 20000, "Home again");
      await tv.shot("large-grid-dark");
    } finally {
      clearInterval(sampler);
    }
    peak = Math.max(peak, webProcessRss());
    console.log(`# web process: ${Math.round(base / 1024)} MiB at the grid's start, at most ${Math.round(peak / 1024)} MiB through End and Home`);
    assert.ok(peak - base < 2 * 1024 * 1024, `the web process grew from ${Math.round(base / 1024)} to ${Math.round(peak / 1024)} MiB`);
  });

  test("grid: the category dialog filters; the chosen category's count is the count line's; All categories again", async () => {
    await tv.press(Key.ARROW_UP);
    await waitFor(async () => /^filter:/.test(String((await tv.focused())?.key)), 20000, "filter row");
    for (let i = 0; i < 4 && (await tv.focused()).key !== "filter:category"; i++) await tv.press(Key.ARROW_LEFT);
    assert.equal((await tv.focused()).key, "filter:category");
    await tv.press(Key.ENTER);
    await waitFor(async () => (await tv.focused())?.key === "tv-filter-option:", 20000, "All categories focused in the dialog");
    const options = await tv.page(`return [...document.querySelectorAll("#tv-filter-options-list button")].map((b) => ({
      key: b.getAttribute("data-focus-key"), label: b.querySelector(".tv-option-label").textContent, count: b.querySelector(".tv-option-count")?.textContent ?? null }))`);
    // A provider category: the last option (genres come first, then the categories A-Z).
    const target = options.at(-1);
    assert.ok(target.count, JSON.stringify(options.slice(0, 4)));
    await tv.shot("large-grid-categories-dark");
    await tv.press(Key.END);
    if ((await tv.focused())?.key !== target.key) {
      for (let i = 0; i < options.length && (await tv.focused())?.key !== target.key; i++) await tv.press(Key.ARROW_DOWN);
    }
    assert.equal((await tv.focused())?.key, target.key);
    await tv.press(Key.ENTER);
    const want = Number(target.count.replace(/[^\d]/g, ""));
    assert.ok(want > 0 && want < total, `category count ${target.count}`);
    await waitFor(async () => countOf((await gridShape()).count)?.shown === want, 30000, `count line shows ${want}`);
    await waitFor(async () => (await tv.page(`return document.querySelector('[data-focus-key="filter:category"]').textContent`)).includes(target.label), 10000, "the chip names the category");
    assert.ok((await gridShape()).cards <= want);
    await tv.press(Key.ENTER);
    await waitFor(async () => !!(await tv.focused())?.key?.startsWith("tv-filter-option:"), 20000, "dialog again");
    await tv.press(Key.HOME);
    if ((await tv.focused())?.key !== "tv-filter-option:") await tv.press(Key.ARROW_UP, options.length);
    assert.equal((await tv.focused())?.key, "tv-filter-option:");
    await tv.press(Key.ENTER);
    await waitFor(async () => countOf((await gridShape()).count)?.shown === total, 30000, "the whole catalogue again");
  });

  test("a fast double navigation mounts only the second view, with one mounted event", async () => {
    await tv.page(`window.__mounts = []; document.addEventListener("xt:tv-view-mounted", (e) => window.__mounts.push(e.detail));`);
    // Two rail links activated in the same task: the first swap is still loading when the second begins.
    await tv.page(`document.querySelector('#tv-nav a[href="/tv/live"]').click(); document.querySelector('#tv-nav a[href="/tv/series"]').click();`);
    await tv.waitMounted("series");
    await waitFor(async () => (await tv.page("return window.__mounts.length")) >= 1, 20000, "a mounted event");
    await waitFor(async () => (await tv.focused())?.key?.startsWith("tv-series-grid:"), 60000, "series card focused");
    const mounts = await tv.page("return window.__mounts");
    assert.deepEqual(mounts.map((m) => m.view), ["series"], JSON.stringify(mounts));
    assert.match(await tv.page("return location.pathname"), /^\/tv\/series\/?$/);
  });

  test("lite tier: the grid keeps only the rows in view", async () => {
    await openGrid();
    const full = await gridShape();
    await tv.page(`localStorage.setItem("xt_tv_effects", "lite")`);
    try {
      await openGrid();
      assert.equal(await tv.page(`return document.documentElement.getAttribute("data-tv-effects")`), "lite");
      const lite = await gridShape();
      assert.ok(lite.rows < full.rows, `rows in the document: lite ${lite.rows}, full ${full.rows}`);
      await tv.press(Key.PAGE_DOWN);
      await tv.press(Key.ARROW_DOWN);
      assert.ok((await idx()) >= lite.cols * 3);
      // Rows from one screen above the focused row to one below it (and the row focus just left).
      const moved = await gridShape();
      assert.ok(moved.rows <= 2 * lite.rows, `rows while moving: lite ${moved.rows}, ${lite.rows} at the top`);
      await tv.shot("large-grid-lite-dark");
    } finally {
      await tv.page(`localStorage.removeItem("xt_tv_effects")`);
    }
  });

  test("the warm-up pill sits at the physical bottom right in dark, light and Arabic", async () => {
    const looks = [["dark", {}], ["light", { xt_theme: "light" }], ["ar", { xt_locale: "ar" }]];
    try {
      for (const [name, store] of looks) {
        await tv.page(`localStorage.removeItem("xt_theme"); localStorage.removeItem("xt_locale");
          for (const [k, v] of Object.entries(args[0])) localStorage.setItem(k, v);`, store);
        await tv.open("/tv?tv=1");
        await tv.waitMounted("home");
        // The pill as a warm-up shows it, one kind in.
        await tv.page(`document.dispatchEvent(new CustomEvent("xt:catalog-warming-start", { detail: { playlistId: "shot", kinds: ["live", "vod", "series"] } }));
          document.dispatchEvent(new CustomEvent("xt:catalog-warming-progress", { detail: { playlistId: "shot", kind: "live", status: "done", count: 20 } }));`);
        const box = await tv.page(`const p = document.getElementById("tv-warmup-indicator"); const r = p.getBoundingClientRect();
          return { hidden: p.hidden, text: p.textContent, right: innerWidth - r.right, bottom: innerHeight - r.bottom, height: r.height,
            rem: parseFloat(getComputedStyle(document.documentElement).fontSize), dir: document.documentElement.dir };`);
        assert.equal(box.hidden, false, name);
        assert.ok(box.height > 0 && box.right >= 0 && box.right <= 1.5 * box.rem && box.bottom >= 0 && box.bottom <= 1.5 * box.rem, `${name}: ${JSON.stringify(box)}`);
        if (name === "ar") {
          assert.equal(box.dir, "rtl");
          assert.ok(!box.text.includes("Loading catalog"), box.text);
        }
        await tv.shot(`large-warmup-pill-${name}`);
        await tv.page(`document.dispatchEvent(new CustomEvent("xt:catalog-warmed", { detail: { playlistId: "shot", errors: {} } }))`);
      }
    } finally {
      await tv.page(`localStorage.removeItem("xt_theme"); localStorage.removeItem("xt_locale")`);
    }
  });
});
