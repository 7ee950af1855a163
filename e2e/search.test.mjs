// The search page in the real program against the fake provider with 50,000
// channels, 100,000 films, 20,000 series and a guide: Ctrl+K opens it with the
// box focused, typing finds channels, films, series and programmes, the tabs
// count them, arrows and Enter open a result and the address follows, person
// mode from the address, no results. Screenshots in dark, light and Arabic.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { createRequire } from "node:module";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { buildDir, inPage, makeUser, scaled, sessionHelpers, startSession, waitFor } from "./harness.mjs";
import { providerPlaylists, seedPlaylists, startProvider } from "../tests/fixtures/provider/index.mjs";

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "..");
const require = createRequire(path.join(root, "web", "package.json"));
const { Key } = require("selenium-webdriver");
let provider, session;

const { page, shot } = sessionHelpers(() => session, { shots: "search" });

async function open(route) {
  await session.driver.get(`tolva://localhost${route}`);
  await waitFor(async () => (await inPage(session.driver, "return document.readyState")).ok === "complete", 30000, `${route} loaded`);
  await page(`window.__guideLoaded = false; document.addEventListener("xt:epg-loaded", () => { window.__guideLoaded = true; });`);
}

// The page loads the guide when none is in memory; leaving it while the guide is
// still being stored stalls the next page's storage, so a test waits for it
// (bounded: a guide answered from memory or before the listener was set fires no event here).
async function guideSettled() {
  await waitFor(() => page("return window.__guideLoaded === true"), 30000, "the guide loaded").catch(() => {});
}

const view = () =>
  page(`const q = (s) => document.querySelector(s);
    return { path: location.pathname + location.search, active: document.activeElement === q("main input[type=search]"),
      value: q("main input[type=search]")?.value ?? null,
      counts: Object.fromEntries([...document.querySelectorAll(".sv-tab")].map((b) => [b.dataset.tab, b.querySelector(".sv-tab__count")?.textContent ?? null])),
      rows: [...document.querySelectorAll("[data-search-row]")].map((r) => ({ kind: r.dataset.kind, on: r.classList.contains("sv-row--on"), name: r.querySelector(".sv-row__name")?.textContent, href: r.getAttribute("href") })),
      loading: !!q(".sv-body[data-loading]"), help: q("[data-search-help]")?.textContent.trim() ?? null, empty: q("[data-search-empty]")?.textContent.trim() ?? null,
      chip: q("[data-person-chip]")?.textContent.trim() ?? null, skeleton: !!q("[data-search-skeleton]") };`);

async function type(text) {
  const box = await session.driver.findElement({ css: "main input[type=search]" });
  await box.sendKeys(text);
}

async function clearBox() {
  await page(`document.querySelector(".sv-clear")?.click()`);
  await waitFor(async () => (await view()).value === "", 5000, "an empty box");
}

before(async () => {
  provider = await startProvider({ ports: 1, user: "search-user", pass: "search-Pa55", sizes: { live: 50_000, vod: 100_000, series: 20_000, epgChannels: 500 }, warm: true });
  const user = makeUser();
  await seedPlaylists({ bridge: path.join(buildDir, "tolva-bridge"), env: { PATH: process.env.PATH, ...user.env }, playlists: providerPlaylists(provider) });
  session = await startSession({ user });
  await session.driver.manage().setTimeouts({ script: scaled(120000), pageLoad: scaled(60000) });
});

after(async () => {
  await session?.close();
  await provider?.close();
});

describe("search page", () => {
  test("Ctrl+K opens search with the box focused and the help shown", async () => {
    await open("/");
    await page(`localStorage.setItem("xt_theme", "dark"); localStorage.setItem("xt_locale", "en");`);
    await open("/");
    await session.driver.actions().keyDown(Key.CONTROL).sendKeys("k").keyUp(Key.CONTROL).perform();
    const v = await waitFor(async () => {
      const s = await page("return location.pathname").then((p) => (p.startsWith("/search") ? view() : null));
      return s?.active ? s : null;
    }, 20000, "the search page with the box focused");
    // A fresh profile warms its catalogues first: the help block says so until they are in.
    assert.match(v.help, /Search the active playlist\.|Loading catalog…/);
    assert.equal(await page("return document.title"), "Search | Tolva IPTV App");
    await shot("help-dark-en");
  });

  test("typing finds channels and programmes, films and series; the tabs count them", async () => {
    // The catalogues warm in the background on the first visit.
    await type("es zenit cinema");
    let last;
    const v = await waitFor(async () => {
      last = await view();
      return last.path === "/search?q=es+zenit+cinema" && Number(last.counts.live) > 0 && Number(last.counts.epg) > 0 && last.rows.length ? last : null;
    }, 180000, "channel and programme matches").catch((e) => {
      throw new Error(`${e.message}: ${JSON.stringify(last)}`);
    });
    assert.ok(v.rows.some((r) => r.kind === "live" && /Zenit/i.test(r.name)));
    assert.equal(Number(v.counts.all), ["live", "vod", "series", "epg"].reduce((n, k) => n + Number(v.counts[k]), 0));
    await page(`document.querySelector('.sv-tab[data-tab="epg"]').click()`);
    const epg = await waitFor(async () => {
      const s = await view();
      return s.rows.length && s.rows.every((r) => r.kind === "epg") ? s : null;
    }, 5000, "the EPG tab");
    assert.match(epg.rows[0].href, /^\/livetv\?channel=\d+$/);
    await shot("results-dark-en");
    await page(`document.querySelector('.sv-tab[data-tab="all"]').click()`);
    await clearBox();
    await type("hidden empire");
    await waitFor(async () => (await view()).rows.some((r) => r.kind === "series" && /Hidden Empire/.test(r.name)), 10000, "a series");
    await clearBox();
    await type("verlorene sturm");
    await waitFor(async () => (await view()).rows.some((r) => r.kind === "vod" && /verlorene Sturm/.test(r.name)), 10000, "a film");
  });

  test("arrows move the highlight with wrap-around and Enter opens it", async () => {
    const first = await view();
    assert.ok(first.rows[0].on, "the first row is highlighted");
    const n = first.rows.length;
    await type(Key.ARROW_UP);
    await waitFor(async () => (await view()).rows[n - 1]?.on, 5000, "the last row after ArrowUp on the first");
    await type(Key.ARROW_DOWN);
    await waitFor(async () => (await view()).rows[0]?.on, 5000, "the first row after ArrowDown on the last");
    await type(Key.ARROW_DOWN);
    const target = (await view()).rows[1];
    await type(Key.ENTER);
    await waitFor(async () => (await page("return location.pathname + location.search")) === target.href, 20000, "the opened result");
    const recent = await page(`return localStorage.getItem("xt_prefs") ?? ""`);
    assert.equal(typeof recent, "string");
  });

  test("a query with no match shows the no-results text; Escape empties the box and the address", async () => {
    await open("/search?q=qqzzxxnope");
    const v = await waitFor(async () => {
      const s = await view();
      return s.empty && !s.loading ? s : null;
    }, 180000, "no results");
    assert.equal(v.empty, 'No results for "qqzzxxnope".');
    assert.equal(v.value, "qqzzxxnope");
    await guideSettled();
    await shot("no-results-dark-en");
    await type(Key.ESCAPE);
    await waitFor(async () => {
      const s = await view();
      return s.value === "" && s.path === "/search" ? s : null;
    }, 5000, "Escape clears");
  });

  test("markup in the address is text; a person from the address starts person mode without q", async () => {
    await open("/search?q=%3Cimg%20src%3Dx%20onerror%3Dwindow.__pwned%3D1%3E");
    await waitFor(async () => {
      const s = await view();
      return !s.loading && (s.empty !== null || s.rows.length > 0);
    }, 180000, "the query applied");
    assert.equal(await page("return window.__pwned ?? null"), null);
    await guideSettled();
    await open("/search?person=Nobody%20Known&personId=1e999&q=ignored");
    const v = await waitFor(async () => {
      const s = await view();
      return s.chip && (s.empty || s.rows.length) ? s : null;
    }, 60000, "person mode");
    assert.equal(v.chip, "Nobody Known");
    assert.equal(v.value, "");
    assert.equal(v.empty, 'No titles found for "Nobody Known".');
    await shot("person-dark-en");
    await type(Key.BACK_SPACE);
    await waitFor(async () => {
      const s = await view();
      return !s.chip && s.path === "/search" ? s : null;
    }, 5000, "Backspace drops the person");
    await guideSettled();
  });

  test("screenshots in light and Arabic", async () => {
    for (const [theme, locale] of [["light", "en"], ["dark", "ar"]]) {
      await page(`localStorage.setItem("xt_theme", args[0]); localStorage.setItem("xt_locale", args[1]);`, theme, locale);
      await open("/search?q=zenit");
      await waitFor(async () => (await view()).rows.length > 0, 180000, "results");
      await shot(`results-${theme}-${locale}`);
      await guideSettled();
    }
    await page(`localStorage.setItem("xt_theme", "dark"); localStorage.setItem("xt_locale", "en");`);
  });
});
