// The TV mode in the real program at 1920×1080, driven only by a remote's keys
// (arrows, Enter, Escape for Back) through WebDriver key actions, against the
// fake provider: the eleven shells boot, the desktop fallback, the rail and its
// active item, the playlist badge and switch dialog, Back rules, the router's
// single mount per swap, focus memory and the text-input guard. Screenshots in
// dark, light and Arabic.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { mkdirSync, rmSync, writeFileSync } from "node:fs";
import { createRequire } from "node:module";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { buildDir, inPage, makeUser, scaled, startSession, waitFor } from "./harness.mjs";
import { providerPlaylists, seedPlaylists, startProvider } from "../tests/fixtures/provider/index.mjs";

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "..");
const require = createRequire(path.join(root, "web", "package.json"));
const { Key } = require("selenium-webdriver");
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

const TV_ROUTES = [
  ["/tv", "home", "Home"],
  ["/tv/live", "live", "Live TV"],
  ["/tv/movies", "movies", "Movies"],
  ["/tv/movies/detail", "movies-detail", "Movie"],
  ["/tv/series", "series", "Series"],
  ["/tv/series/detail", "series-detail", "Show"],
  ["/tv/search", "search", "Search"],
  ["/tv/downloads", "downloads", "Downloads"],
  ["/tv/plans", "plans", "Get Tolva IPTV"],
  ["/tv/settings", "settings", "Settings"],
  ["/tv/login", "login", "Sign in"],
];

let provider, session, profile;

/** A fresh program on the same profile (one web process for the whole file grew unstable late in long runs). */
async function restart() {
  await session?.close();
  session = await startSession({ user: profile, keepUser: true, screen: "1920x1080" });
  await session.driver.manage().window().setRect({ x: 0, y: 0, width: 1920, height: 1080 });
  await session.driver.manage().setTimeouts({ script: scaled(60000), pageLoad: scaled(60000) });
}

const page = async (body, ...args) => {
  const r = await inPage(session.driver, body, ...args);
  if (r.err !== undefined) throw new Error(r.err);
  return r.ok;
};

async function shot(name) {
  await sleep(450);
  const png = Buffer.from(await session.driver.takeScreenshot(), "base64");
  const dir = path.join(buildDir, "e2e");
  mkdirSync(dir, { recursive: true });
  writeFileSync(path.join(dir, `tv-${name}.png`), png);
  assert.equal(png.subarray(1, 4).toString("latin1"), "PNG");
}

/** One key press (down and up) through WebDriver key actions. */
async function press(key, times = 1) {
  for (let i = 0; i < times; i++) {
    await session.driver.actions({ async: true }).keyDown(key).keyUp(key).perform();
    await sleep(60);
  }
}

const focused = () =>
  page(`const a = document.activeElement;
        return a ? { key: a.getAttribute("data-focus-key"), id: a.id, href: a.getAttribute("href"), rail: !!a.closest("#tv-nav"), text: a.textContent.trim().slice(0, 60) } : null;`);

const onRecentlyAdded = (f) => String(f?.key).startsWith("recently-added:");

/**
 * Brings focus onto a card of the recently added rail. The home moves first focus from the
 * shell's stand-in (the plans link, the rail) to its first card when the rows arrive; a key
 * pressed while that move is due would land wherever the move put focus, so the stand-in is
 * first given time to hand over, and each press waits for focus to move before the next.
 */
async function focusRecentlyAdded() {
  const standIn = (f) => !f || f.key == null || f.key === "tolva-plans" || f.rail;
  await waitFor(async () => !standIn(await focused()), 20000, "the home's first focus").catch(() => {});
  for (let i = 0; i < 6; i++) {
    const f = await focused();
    if (onRecentlyAdded(f)) return;
    // The hero sits above the rails, recently added is the last rail, the plans link is below it.
    await press(f?.rail ? Key.ARROW_RIGHT : standIn(f) ? Key.ARROW_UP : Key.ARROW_DOWN);
    await waitFor(async () => JSON.stringify(await focused()) !== JSON.stringify(f), 5000, "focus moved").catch(() => {});
  }
  assert.ok(onRecentlyAdded(await focused()), `focus on a recently added card: ${JSON.stringify(await focused())}`);
}

/** Installs a page-life recorder of mounted views (the rail survives swaps, so it lives on the window). */
const recordMounts = () =>
  page(`if (!window.__tvMounts) { window.__tvMounts = []; document.addEventListener("xt:tv-view-mounted", (e) => window.__tvMounts.push(e.detail)); }
        window.__tvMounts.length = 0;`);

async function open(route) {
  await session.driver.get(`tolva://localhost${route}`);
  await waitFor(async () => (await inPage(session.driver, "return document.readyState")).ok === "complete", 30000, `${route} loaded`);
}

async function waitMounted(view) {
  return waitFor(async () => (await page(`return document.getElementById("tv-main")?.getAttribute("data-tv-view") === ${JSON.stringify(view)} && !!document.querySelector("[data-tv-view-root] > *")`)), 20000, `${view} mounted`);
}

before(async () => {
  provider = await startProvider({ ports: 1, user: "tv-user", pass: "tv-Pa55", sizes: { live: 40, vod: 400, series: 60, epgChannels: 0 } });
  profile = makeUser();
  await seedPlaylists({
    bridge: path.join(buildDir, "tolva-bridge"),
    env: { PATH: process.env.PATH, ...profile.env },
    playlists: providerPlaylists(provider, { m3u: true }),
  });
  await restart();
});

after(async () => {
  await session?.close();
  await provider?.close();
  if (profile) rmSync(profile.dir, { recursive: true, force: true });
});

describe("TV shell", () => {
  test("a profile that is no TV is sent to the desktop pages", async () => {
    await open("/");
    await page(`localStorage.removeItem("xt_force_tv"); localStorage.removeItem("xt_is_tv");`);
    await open("/tv/movies/detail?id=7");
    await waitFor(async () => (await page("return location.pathname + location.search")) === "/movies/detail?id=7", 20000, "desktop detail");
    await open("/tv/plans");
    await waitFor(async () => (await page("return location.pathname")) === "/", 20000, "plans to /");
    await open("/tv/live/");
    await waitFor(async () => (await page("return location.pathname")) === "/livetv", 20000, "live to /livetv");
  });

  test("?tv=1 keeps TV mode; the eleven shells boot with their title, key and active rail item", async () => {
    await open("/tv?tv=1");
    await waitMounted("home");
    for (const [route, view, title] of TV_ROUTES) {
      await open(route);
      const s = await page(`const r = document.documentElement;
        return { path: location.pathname, tv: r.getAttribute("data-tv"), ui: r.getAttribute("data-tv-ui"), title: document.title,
          view: document.getElementById("tv-main").getAttribute("data-tv-view"),
          active: [...document.querySelectorAll('#tv-nav [data-tv-nav-active="true"]')].map((a) => a.getAttribute("href")),
          version: document.querySelector('meta[name="x-app-version"]').content,
          fontSize: getComputedStyle(r).fontSize, viewport: [innerWidth, innerHeight] };`);
      assert.equal(s.path.replace(/\/$/, ""), route);
      assert.equal(s.tv, "1");
      assert.equal(s.ui, "1");
      assert.equal(s.title, `${title} | Tolva IPTV App`);
      assert.equal(s.view, view);
      const expected = route === "/tv/login" ? [] : [route.startsWith("/tv/movies") ? "/tv/movies" : route.startsWith("/tv/series") ? "/tv/series" : route];
      await waitFor(async () => JSON.stringify(await page(`return [...document.querySelectorAll('#tv-nav [data-tv-nav-active="true"]')].map((a) => a.getAttribute("href"))`)) === JSON.stringify(expected), 5000, `active item of ${route}`);
      assert.equal(s.version, "1.0.2");
      assert.deepEqual(s.viewport, [1920, 1080]);
      assert.equal(s.fontSize, "32px");
    }
  });

  test("the web view's platform: view transitions, color-mix() and oklch()", async () => {
    const f = await page(`return { vt: typeof document.startViewTransition === "function",
      mix: CSS.supports("color", "color-mix(in oklab, red 55%, transparent)"), oklch: CSS.supports("color", "oklch(50% 0.1 20)") };`);
    console.log(`# WebKitGTK: startViewTransition ${f.vt}, color-mix ${f.mix}, oklch ${f.oklch}`);
    assert.equal(typeof f.vt, "boolean");
  });

  test("rail by keys: Left enters at Home, Down moves, Enter swaps once, the rail persists; Back returns", async () => {
    await open("/tv");
    await waitMounted("home");
    await page(`document.getElementById("tv-nav").__marker = 1; document.getElementById("tv-player-host").__marker = 2;`);
    await recordMounts();
    await waitFor(async () => (await focused())?.key != null, 20000, "first focus in the view");
    await press(Key.ARROW_LEFT);
    await waitFor(async () => (await focused())?.rail, 15000, "rail focused");
    assert.equal((await focused()).href, "/tv");
    await waitFor(async () => (await page(`return document.querySelector("#tv-nav .tv-nav-surface").getBoundingClientRect().width`)) >= 470, 15000, "the rail surface widens to 15rem");
    await shot("rail-dark");
    await press(Key.ARROW_DOWN);
    assert.equal((await focused()).href, "/tv/live");
    await press(Key.ENTER);
    await waitMounted("live");
    await sleep(400);
    const after = await page(`return { nav: document.getElementById("tv-nav").__marker, host: document.getElementById("tv-player-host").__marker, mounts: window.__tvMounts }`);
    assert.equal(after.nav, 1, "the rail is the same element");
    assert.equal(after.host, 2, "the player host is the same element");
    assert.equal(after.mounts.length, 1, JSON.stringify(after.mounts));
    assert.equal(after.mounts[0].view, "live");
    assert.match(after.mounts[0].path, /^\/tv\/live\/?$/);
    await waitFor(async () => !(await focused())?.rail, 15000, "focus moved into the view after the mount");
    await press(Key.ESCAPE);
    await waitMounted("home");
    assert.match(await page("return location.pathname"), /^\/tv\/?$/);
    // Back on the home with nothing open does nothing.
    await press(Key.ESCAPE);
    await sleep(500);
    assert.match(await page("return location.pathname"), /^\/tv\/?$/);
  });

  test("Up and Down inside a view never enter the rail", async () => {
    await open("/tv/settings");
    await waitMounted("settings");
    await waitFor(async () => (await focused())?.key === "set:playlists", 20000, "view focus");
    await press(Key.ARROW_UP);
    assert.equal((await focused()).key, "set:playlists");
    await press(Key.ARROW_DOWN);
    assert.equal((await focused()).key, "set:theme");
    assert.equal((await focused()).rail, false);
  });

  test("playlist badge and switch dialog: Enter opens it, Back closes it and stays", async () => {
    await open("/tv");
    await waitMounted("home");
    await waitFor(async () => (await page(`return document.getElementById("tv-nav-playlist-mark").textContent`)) === "D", 20000, "badge D");
    assert.equal(await page(`return document.getElementById("tv-nav-playlist-title").textContent`), "Demo provider");
    await waitFor(async () => (await focused())?.key != null, 20000, "first focus");
    await press(Key.ARROW_LEFT);
    await press(Key.ARROW_DOWN, 8);
    assert.equal((await focused()).id, "tv-nav-playlist-btn");
    await press(Key.ENTER);
    await waitFor(async () => (await page(`return !!document.getElementById("tv-playlist-dialog")?.open && document.querySelectorAll("#tv-playlist-dialog-list > *").length`)) === 2, 20000, "dialog with two rows");
    await waitFor(async () => (await page(`return !!document.activeElement?.closest("#tv-playlist-dialog")`)), 15000, "focus in the dialog");
    await shot("playlist-dialog-dark");
    await press(Key.ESCAPE);
    await waitFor(async () => !(await page(`return document.getElementById("tv-playlist-dialog").open`)), 15000, "dialog closed");
    assert.match(await page("return location.pathname"), /^\/tv\/?$/);
  });

  test("home: recently added fills after the warm-up; the hero follows focus; the glide travels", async () => {
    await open("/tv");
    await waitMounted("home");
    await waitFor(async () => (await page(`return document.querySelectorAll('[data-focus-key^="recently-added:"]').length`)) >= 10, 90000, "recently added cards");
    await focusRecentlyAdded();
    const first = await focused();
    assert.match(String(first.key), /^recently-added:(vod|series):/);
    await press(Key.ARROW_RIGHT);
    const second = await focused();
    assert.notEqual(second.key, first.key);
    const cardTitle = await page(`return document.activeElement.querySelector("[data-card-title]").textContent`);
    await waitFor(async () => (await page(`return document.querySelector(".tv-hero-title").textContent`)) === cardTitle, 15000, "hero follows focus");
    const glide = await waitFor(async () => {
      const g = await page(`const g = document.getElementById("tv-focus-glide"); const w = document.activeElement.querySelector("[data-poster-wrap]").getBoundingClientRect();
        if (!g || g.dataset.visible !== "true") return null; const r = g.getBoundingClientRect();
        return Math.abs(r.left - w.left) < 2 && Math.abs(r.width - w.width) < 2 ? { glide: document.documentElement.getAttribute("data-tv-glide") } : null;`);
      return g;
    }, 15000, "the glide settles on the card");
    assert.equal(glide.glide, "1");
    await shot("home-dark");
  });

  test("home: holding OK opens the card menu; a short press opens the film; Back lands on the same card", async () => {
    await focusRecentlyAdded();
    const key = (await focused()).key;
    await session.driver.actions({ async: true }).keyDown(Key.ENTER).perform();
    await sleep(900);
    await session.driver.actions({ async: true }).keyUp(Key.ENTER).perform();
    await waitFor(async () => (await page(`return !!document.getElementById("tv-home-actions-dialog")?.open`)), 15000, "card menu open");
    const labels = await page(`return [...document.querySelectorAll("#tv-home-actions-dialog button")].map((b) => b.textContent.trim()).filter(Boolean)`);
    assert.ok(labels.includes("Open") && labels.includes("Add to favorites") && labels.includes("Add to Watch later"), JSON.stringify(labels));
    assert.match(await page("return location.pathname"), /^\/tv\/?$/, "the long press did not open the card");
    await shot("card-menu-dark");
    await press(Key.ESCAPE);
    await waitFor(async () => !(await page(`return document.getElementById("tv-home-actions-dialog").open`)), 15000, "menu closed");
    await waitFor(async () => (await focused())?.key === key, 15000, "focus back on the card");
    await recordMounts();
    await press(Key.ENTER);
    await waitFor(async () => /^\/tv\/(movies|series)\/detail/.test(await page("return location.pathname")), 20000, "detail opened");
    await sleep(600);
    await press(Key.ESCAPE);
    await waitMounted("home");
    await waitFor(async () => (await focused())?.key === key, 15000, "Back lands on the card that had focus");
  });

  test("home: a film's hero asks the provider's film information and shows its backdrop", async () => {
    await open("/tv");
    await waitMounted("home");
    await focusRecentlyAdded();
    const backdrop = () => page(`const i = document.querySelector(".tv-hero-layer-backdrop img"); return i ? i.getAttribute("src") ?? i.src : null`);
    // About two films in three have a backdrop: move along the rail until a hero shows one.
    let seen = null;
    for (let i = 0; i < 8 && !seen; i++) {
      if (String((await focused())?.key).startsWith("recently-added:vod:")) {
        seen = await waitFor(backdrop, 5000, "a backdrop").catch(() => null);
      }
      if (!seen) await press(Key.ARROW_RIGHT);
    }
    assert.ok(seen, "a film's hero showed a backdrop");
    assert.ok(provider.requests({ action: "get_vod_info" }).length > 0, "the film information was asked for");
    await shot("home-backdrop-dark");
  });

  test("grid: opened from the rail, Down/End/Home/PageDown move by rows with a bounded DOM, Up reaches the filter row", async () => {
    await open("/tv");
    await waitMounted("home");
    await waitFor(async () => (await focused())?.key != null, 20000, "first focus");
    await press(Key.ARROW_LEFT);
    await waitFor(async () => (await focused())?.rail, 15000, "rail");
    await press(Key.ARROW_DOWN, 2);
    assert.equal((await focused()).href, "/tv/movies");
    await press(Key.ENTER);
    await waitMounted("movies");
    await waitFor(async () => /of [\d,]+ movies/.test(await page(`return document.querySelector(".tv-grid-count")?.textContent ?? ""`)), 60000, "count line");
    await waitFor(async () => (await focused())?.key?.startsWith("tv-vod-grid:"), 20000, "first card focused");
    const idx = () => page(`return Number(document.activeElement.getAttribute("data-grid-index"))`);
    const cols = await page(`return getComputedStyle(document.querySelector(".tv-grid-row")).gridTemplateColumns.split(" ").length`);
    assert.equal(await idx(), 0);
    await press(Key.ARROW_DOWN);
    assert.equal(await idx(), cols);
    await press(Key.END);
    const countText = await page(`return document.querySelector(".tv-grid-count").textContent`);
    const total = Number(countText.match(/of ([\d,]+)/)[1].replace(/,/g, ""));
    await waitFor(async () => (await idx()) === total - 1, 15000, "End reaches the last entry");
    const cards = await page(`return document.querySelectorAll("[data-grid-index]").length`);
    assert.ok(cards <= cols * 12, `cards in the document: ${cards}`);
    await press(Key.HOME);
    await waitFor(async () => (await idx()) === 0, 15000, "Home reaches the first entry");
    await press(Key.PAGE_DOWN);
    assert.ok((await idx()) >= cols * 2, `PageDown moved by rows: ${await idx()}`);
    // Home and Up in one breath: the track is still gliding back to the top when Up arrives,
    // and Up must still leave the first row for the filter row.
    await session.driver.actions({ async: true }).keyDown(Key.HOME).keyUp(Key.HOME).keyDown(Key.ARROW_UP).keyUp(Key.ARROW_UP).perform();
    const onFilter = async () => /^filter:/.test(String((await focused())?.key));
    await waitFor(onFilter, 20000, "Up from the first row reaches the filter row");
    await shot("grid-dark");
  });

  test("grid: the sort dialog by keys orders A-Z and the state is kept for the session", async () => {
    for (let i = 0; i < 4 && (await focused()).key !== "filter:sort"; i++) await press((await focused()).key === "filter:category" ? Key.ARROW_RIGHT : Key.ARROW_LEFT);
    assert.equal((await focused()).key, "filter:sort");
    await press(Key.ENTER);
    await waitFor(async () => (await page(`return !!document.getElementById("tv-filter-options-dialog")?.open`)), 15000, "options dialog");
    await waitFor(async () => (await focused())?.key === "tv-filter-option:default", 15000, "selected option focused");
    await shot("grid-options-dark");
    await press(Key.ARROW_DOWN, 3);
    assert.equal((await focused()).key, "tv-filter-option:az");
    await press(Key.ENTER);
    await waitFor(async () => {
      const names = await page(`return [...document.querySelectorAll('[data-grid-row="0"] [data-card-title]')].map((t) => t.textContent)`);
      const sorted = [...names].sort((a, b) => a.localeCompare(b, "en", { sensitivity: "base" }));
      return names.length > 1 && JSON.stringify(names) === JSON.stringify(sorted);
    }, 20000, "A-Z order");
    const stored = await page(`return Object.keys(sessionStorage).filter((k) => k.startsWith("xt_tv_grid:") && k.endsWith(":vod")).map((k) => JSON.parse(sessionStorage.getItem(k)))`);
    assert.equal(stored[0]?.sort, "az");
    await open("/tv/movies");
    await waitMounted("movies");
    await waitFor(async () => /A-Z/.test(await page(`return document.querySelector('[data-focus-key="filter:sort"]')?.textContent ?? ""`)), 20000, "sort kept");
  });

  test("film detail: a card opens it, the favourite button toggles, Back lands on the card", async () => {
    await waitFor(async () => (await focused())?.key?.startsWith("tv-vod-grid:"), 20000, "a grid card focused");
    await press(Key.ARROW_RIGHT);
    const key = (await focused()).key;
    const name = await page(`return document.activeElement.querySelector("[data-card-title]").textContent`);
    await press(Key.ENTER);
    await waitMounted("movies-detail");
    await waitFor(async () => (await page(`return document.querySelector(".tv-detail-title")?.textContent`)) === name, 20000, "detail title");
    await waitFor(async () => (await focused())?.key === "action:play", 20000, "play focused");
    const labels = await page(`return [...document.querySelectorAll("#tv-detail-actions button")].map((b) => b.textContent.trim())`);
    assert.deepEqual(labels.slice(0, 3), ["Play", "Add to favorites", "Watch later"]);
    await waitFor(async () => (await page(`return document.querySelectorAll("[data-focus-key^='tv-detail-similar:']").length`)) > 0, 20000, "similar rail");
    await shot("movie-detail-dark");
    await press(Key.ARROW_RIGHT);
    assert.equal((await focused()).key, "action:favorite");
    await press(Key.ENTER);
    await waitFor(async () => /Remove from favorites/.test((await focused())?.text ?? ""), 15000, "favourite toggled, focus kept");
    await press(Key.ESCAPE);
    await waitMounted("movies");
    await waitFor(async () => (await focused())?.key === key, 15000, "Back lands on the card");
  });

  test("grid: a resize that changes the column count keeps the focused entry", async () => {
    await open("/tv/movies");
    await waitMounted("movies");
    await waitFor(async () => (await focused())?.key?.startsWith("tv-vod-grid:"), 30000, "grid card");
    const columns = () => page(`return getComputedStyle(document.querySelector(".tv-grid-row")).gridTemplateColumns.split(" ").length`);
    const before = await columns();
    await press(Key.ARROW_DOWN, 2);
    await press(Key.ARROW_RIGHT, 2);
    const key = (await focused()).key;
    await session.driver.manage().window().setRect({ x: 0, y: 0, width: 1920, height: 720 });
    try {
      await waitFor(async () => (await columns()) !== before, 20000, "the column count changes");
      await waitFor(async () => (await focused())?.key === key, 15000, "the same entry keeps the focus");
    } finally {
      await session.driver.manage().window().setRect({ x: 0, y: 0, width: 1920, height: 1080 });
    }
    await waitFor(async () => (await columns()) === before, 20000, "the columns come back");
    assert.equal((await focused()).key, key);
  });

  test("series detail: seasons, episodes and a deep link to a season's episode", async () => {
    await open("/tv/series");
    await waitMounted("series");
    await waitFor(async () => (await focused())?.key?.startsWith("tv-series-grid:"), 60000, "series card");
    await press(Key.ENTER);
    await waitMounted("series-detail");
    await waitFor(async () => (await page(`return document.querySelectorAll(".tv-episode").length`)) > 0, 20000, "episodes");
    const info = await page(`return { last: [...document.querySelectorAll(".tv-episode")].at(-1).getAttribute("data-focus-key"), path: location.search }`);
    await shot("series-detail-dark");
    const seriesId = new URLSearchParams(info.path).get("id");
    const [, season, episode] = info.last.split(":");
    await open(`/tv/series/detail?id=${seriesId}&season=${season}&episode=${episode}`);
    await waitMounted("series-detail");
    await waitFor(async () => (await focused())?.key === `ep:${season}:${episode}`, 20000, "deep-linked episode focused");
  });

  test("the safe-area control on the desktop settings page insets the TV layout by 4 %", async () => {
    await open("/settings");
    await waitFor(async () => (await page(`return document.querySelectorAll("#card-tv-overscan .tv-overscan-btn").length`)) === 5, 20000, "the TV safe area control");
    await page(`[...document.querySelectorAll("#card-tv-overscan .tv-overscan-btn")].find((b) => b.textContent.trim() === "4%").click()`);
    await waitFor(async () => (await page(`return document.documentElement.style.getPropertyValue("--xt-tv-overscan")`)) === "4", 15000, "inset applied at once");
    assert.equal(await page(`return document.querySelector('#card-tv-overscan [aria-pressed="true"]').textContent.trim()`), "4%");
    await open("/tv");
    await waitMounted("home");
    const pad = await page(`const cs = getComputedStyle(document.body); return [parseFloat(cs.paddingLeft), parseFloat(cs.paddingBottom)]`);
    assert.ok(Math.abs(pad[0] - 76.8) < 1 && Math.abs(pad[1] - 43.2) < 1, `body inset: ${pad}`);
    await page(`localStorage.removeItem("xt_tv_overscan")`);
  });

  test("light and Arabic: the rail sits on the right and the exit keys swap", async () => {
    await restart();
    await page(`localStorage.setItem("xt_theme", "light")`);
    await open("/tv");
    await waitMounted("home");
    await waitFor(async () => (await focused())?.key != null, 20000, "first focus");
    await shot("home-light");
    await page(`localStorage.removeItem("xt_theme"); localStorage.setItem("xt_locale", "ar")`);
    await open("/tv");
    await waitMounted("home");
    await waitFor(async () => (await page(`return document.documentElement.dir`)) === "rtl", 20000, "rtl");
    const side = await page(`const r = document.getElementById("tv-nav").getBoundingClientRect(); return { left: r.left, right: r.right }`);
    assert.ok(side.left > 1000, `rail on the right: ${JSON.stringify(side)}`);
    await waitFor(async () => (await focused())?.key != null, 20000, "first focus");
    await press(Key.ARROW_RIGHT);
    await waitFor(async () => (await focused())?.rail, 15000, "Right enters the rail in Arabic");
    await shot("rail-ar");
    await press(Key.ARROW_LEFT);
    await waitFor(async () => !(await focused())?.rail, 15000, "Left leaves the rail in Arabic");
    await open("/tv/movies");
    await waitMounted("movies");
    await waitFor(async () => (await focused())?.key?.startsWith("tv-vod-grid:"), 30000, "grid card in Arabic");
    await shot("grid-ar");
    await press(Key.ENTER);
    await waitMounted("movies-detail");
    await waitFor(async () => (await focused())?.key === "action:play", 20000, "detail in Arabic");
    await shot("movie-detail-ar");
    await page(`localStorage.removeItem("xt_locale"); localStorage.setItem("xt_theme", "light")`);
    await open("/tv/movies");
    await waitMounted("movies");
    try {
      await waitFor(async () => (await focused())?.key?.startsWith("tv-vod-grid:"), 30000, "grid card in light");
    } catch (e) {
      await shot("grid-light-failed");
      throw new Error(`${e.message}: ${JSON.stringify(await page(`return { a: document.activeElement?.getAttribute("data-focus-key"), cards: document.querySelectorAll("[data-grid-index]").length,
        skeletons: document.querySelectorAll("[data-skeleton]").length, empty: document.querySelector("[data-grid-empty]")?.textContent ?? null,
        count: document.querySelector(".tv-grid-count")?.textContent ?? null, query: document.querySelector('[data-focus-key="filter:query"]')?.value ?? null,
        state: Object.keys(sessionStorage).filter((k) => k.startsWith("xt_tv_grid:")).map((k) => sessionStorage.getItem(k)),
        dialogs: [...document.querySelectorAll("dialog[open]")].map((d) => d.id), path: location.href }`))}`);
    }
    await shot("grid-light");
    await press(Key.ENTER);
    await waitMounted("movies-detail");
    await waitFor(async () => (await focused())?.key === "action:play", 20000, "detail in light");
    await shot("movie-detail-light");
    await page(`localStorage.removeItem("xt_theme")`);
  });

  test("performance mode: no glide; the static focus ring remains", async () => {
    await page(`localStorage.setItem("xt_perf_mode", "1")`);
    await open("/tv/movies");
    await waitMounted("movies");
    await waitFor(async () => (await focused())?.key?.startsWith("tv-vod-grid:"), 30000, "grid card");
    await press(Key.ARROW_RIGHT);
    await sleep(300);
    const s = await page(`return { perf: document.documentElement.getAttribute("data-perf-mode"), glide: !!document.getElementById("tv-focus-glide"),
      flag: document.documentElement.getAttribute("data-tv-glide"),
      ring: getComputedStyle(document.activeElement.querySelector("[data-poster-wrap]"), "::after").boxShadow }`);
    assert.equal(s.perf, "on");
    assert.equal(s.glide, false);
    assert.equal(s.flag, null);
    assert.match(s.ring, /inset/);
    await page(`localStorage.removeItem("xt_perf_mode")`);
  });

  test("without a playlist the home is the welcome panel whose button opens sign-in", async () => {
    const fresh = await startSession({ screen: "1920x1080" });
    try {
      await fresh.driver.manage().window().setRect({ x: 0, y: 0, width: 1920, height: 1080 });
      await fresh.driver.get("tolva://localhost/tv?tv=1");
      const q = async (body) => (await inPage(fresh.driver, body)).ok;
      await waitFor(async () => (await q(`return document.querySelector(".tv-hero-title")?.textContent`)) === "Tolva IPTV App", 20000, "welcome hero");
      assert.equal(await q(`return document.querySelector(".tv-hero-eyebrow").textContent`), "Welcome");
      await waitFor(async () => (await q(`return document.activeElement?.getAttribute("data-focus-key")`)) === "hero-cta", 20000, "Add a playlist focused");
      assert.equal(await q(`return document.activeElement.textContent`), "Add a playlist");
      assert.equal(await q(`return document.querySelectorAll(".tv-rail:not([hidden])").length`), 0);
      await waitFor(async () => (await q(`return getComputedStyle(document.querySelector(".tv-hero-text")).opacity`)) === "1", 15000, "the hero text fully shown");
      await sleep(400);
      const png = Buffer.from(await fresh.driver.takeScreenshot(), "base64");
      writeFileSync(path.join(buildDir, "e2e", "tv-welcome-dark.png"), png);
      await fresh.driver.actions({ async: true }).keyDown(Key.ENTER).keyUp(Key.ENTER).perform();
      await waitFor(async () => /^\/tv\/login\/?$/.test(await q("return location.pathname")), 20000, "sign-in opened");
    } finally {
      await fresh.close();
    }
  });
});
