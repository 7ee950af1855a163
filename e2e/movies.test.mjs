// The film and series catalogue grids in the real program against the fake
// provider with 100,000 films and 20,000 series: the grid paints and scrolls
// with a bounded DOM, search, sort, category and hide watched work, the star
// and the poster menu act on the title, a 503 shows the error panel whose Retry
// works. Screenshots in dark, light and Arabic.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { mkdirSync, writeFileSync } from "node:fs";
import { createRequire } from "node:module";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { buildDir, inPage, makeUser, programLogLines, scaled, sessionHelpers, startSession, waitFor } from "./harness.mjs";
import { providerPlaylists, seedPlaylists, startProvider } from "../tests/fixtures/provider/index.mjs";
import { bundleModules, loadModules } from "./page-modules.mjs";

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "..");
const require = createRequire(path.join(root, "web", "package.json"));
const { By, Key } = require("selenium-webdriver");
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

const FILMS = 100_000;
const SERIES = 20_000;
let provider, session, seeded, modules;

const { page, shot } = sessionHelpers(() => session, { shots: "movies" });

const gridState = (prefix = "movie-") =>
  page(
    `const g = document.getElementById(${JSON.stringify(prefix + "grid")});
     const cards = [...g.querySelectorAll(".movie-card")];
     return {
       status: document.getElementById(${JSON.stringify(prefix + "list-status")}).textContent.trim(),
       cards: cards.length,
       skeleton: g.querySelectorAll("[data-skeleton]").length,
       titles: cards.slice().sort((a, b) => a.dataset.idx - b.dataset.idx).slice(0, 6).map((c) => c.querySelector(".entry-title").textContent),
       sentinel: g.querySelector("[data-grid-sentinel]")?.textContent ?? null,
       scrollHeight: g.scrollHeight,
       empty: g.querySelector("[data-grid-empty]")?.textContent ?? null,
     };`,
  );

async function open(route, prefix = "movie-") {
  await session.driver.get(`tolva://localhost${route}`);
  await waitFor(async () => (await inPage(session.driver, "return document.readyState")).ok === "complete", 30000, `${route} loaded`);
  await waitFor(async () => !!(await inPage(session.driver, `return document.getElementById(${JSON.stringify(prefix + "grid")})`)).ok, 10000, "the grid");
}

async function waitCards(prefix = "movie-", ms = 120000) {
  let last = null;
  try {
    return await waitFor(async () => {
      last = await gridState(prefix);
      return last.cards > 0 && !last.skeleton && /\p{Nd}/u.test(last.status) && !/loading/i.test(last.status) ? last : null;
    }, ms, `${prefix}cards painted`);
  } catch (e) {
    throw new Error(`${e.message}: ${JSON.stringify(last)}`);
  }
}

before(async () => {
  [provider, modules] = await Promise.all([
    startProvider({ ports: 1, user: "films-user", pass: "films-Pa55", sizes: { live: 20, vod: FILMS, series: SERIES, epgChannels: 0 }, warm: true }),
    bundleModules(["creds", "preferences", "cache"]),
  ]);
  const user = makeUser();
  seeded = await seedPlaylists({
    bridge: path.join(buildDir, "tolva-bridge"),
    env: { PATH: process.env.PATH, ...user.env },
    playlists: providerPlaylists(provider),
  });
  session = await startSession({ user });
  await session.driver.manage().setTimeouts({ script: scaled(120000), pageLoad: scaled(60000) });
});

after(async () => {
  await session?.close();
  await provider?.close();
});

describe("catalogue grids", () => {
  test("a 503 on the series catalogue shows the error panel; Retry loads it", async () => {
    const fault = provider.control({ action: "get_series", status: 503 });
    await open("/series", "series-");
    await waitFor(async () => !!(await page(`return document.querySelector("#series-list-status button")`)), 120000, "the error panel");
    const s = await gridState("series-");
    assert.equal(s.cards, 0);
    assert.ok(s.empty, "the grid shows its empty message");
    await shot("series-error-dark");
    provider.control({ clear: fault });
    const clickedAt = Date.now();
    await page(`[...document.querySelectorAll("#series-list-status button")].find((b) => /try again|retry/i.test(b.textContent)).click()`);
    const painted = await waitCards("series-").catch((e) => {
      // What the provider was asked and what the program logged say whether the retry was sent and how it ended.
      const asked = provider.requests({ action: "get_series" }).map((r) => `${r.time - clickedAt} ms`);
      throw new Error(`${e.message}\nget_series requests (time from the click): ${asked.join(", ")}\nprogram log:\n${programLogLines(session.user, /series|catalog|xt:api|xt:net/i).join("\n")}`);
    });
    assert.match(painted.status, /of [\d,]+ series/);
  });

  test("a series watched part-way: its badge gives the season's episode count once the series information arrives", async () => {
    await open("/series", "series-");
    await waitCards("series-");
    await loadModules(session.driver, modules);
    const target = await page(`const { creds, preferences, cache } = window.__xtModules;
      await preferences.ensureLoaded();
      // The bundled module reads the store on its own; on a busy machine that read can time out
      // and leave it without playlists, so it reads again.
      let active = await creds.getActiveEntry();
      for (let k = 0; k < 40 && !active; k++) {
        await new Promise((r) => setTimeout(r, 250));
        creds.resetCredsForTests();
        active = await creds.getActiveEntry();
      }
      const pid = active._id;
      // The page stores the list a moment after it paints it.
      let rec = null;
      for (let k = 0; k < 120 && !rec; k++) {
        await cache.hydrate(pid, "series");
        rec = cache.getCached(pid, "series");
        if (!rec) await new Promise((r) => setTimeout(r, 250));
      }
      // A plain name no other series has, so that the search shows its card alone.
      const list = rec.data;
      const count = new Map();
      for (const x of list) count.set(x.name, (count.get(x.name) ?? 0) + 1);
      const item = list.find((x) => /^[A-Z][a-z]+( [A-Za-z]+)+$/.test(x.name) && count.get(x.name) === 1);
      preferences.setProgress(pid, "episode", 990000003, 120, 1200, { seriesId: item.id, seriesName: item.name, name: "Episode 3", season: 1, episodeNum: 3 });
      await new Promise((r) => setTimeout(r, 300));
      return { id: item.id, name: item.name };`);
    await open("/series", "series-");
    await waitCards("series-");
    // One input event: the card is built once, before its series information is asked for.
    await page(`const i = document.getElementById("series-search"); i.value = arguments[0]; i.dispatchEvent(new Event("input", { bubbles: true }));`, target.name);
    const badge = () => page(`const b = [...document.querySelectorAll("#series-grid .movie-card")].find((c) => c.querySelector(".entry-title")?.textContent === arguments[0])?.querySelector(".series-progress-badge"); return b ? b.textContent.trim() : null;`, target.name);
    // Before the series information is in, the badge can only say "S1 E3".
    const text = await waitFor(async () => { const t = await badge(); return t && /^S1 3\/\d+$/.test(t) ? t : null; }, 30000, "the badge with the season's count").catch(async (e) => {
      const seen = await page(`return [...document.querySelectorAll("#series-grid .movie-card")].slice(0, 4).map((c) => [c.querySelector(".entry-title")?.textContent, c.querySelector(".series-progress-badge")?.textContent ?? null])`);
      throw new Error(`${e.message}: the badge of ${JSON.stringify(target.name)} reads ${JSON.stringify(await badge())}; cards: ${JSON.stringify(seen)}`);
    });
    assert.ok(provider.requests({ action: "get_series_info" }).some((r) => String(r.query.series_id) === String(target.id)), text);
    await page(`const i = document.getElementById("series-search"); i.value = ""; i.dispatchEvent(new Event("input", { bubbles: true }));`);
  });

  test("100,000 films paint, and the DOM stays bounded while the grid scrolls", async () => {
    await open("/movies");
    const s = await waitCards();
    assert.match(s.status, /of [\d,]+ movies/);
    assert.ok(s.cards > 10 && s.cards < 400, `cards in the DOM: ${s.cards}`);
    assert.equal(s.skeleton, 0);
    assert.match(s.sentinel, /Showing 200 of/);
    const shownTotal = Number(s.status.match(/^([\d,]+) of/)[1].replace(/,/g, ""));
    assert.ok(shownTotal > 50_000, `groups shown: ${shownTotal}`);
    await shot("grid-dark");
    // At rest nothing below the fold animates: the frames of lazy posters not loaded yet keep still.
    let moving = [];
    await waitFor(async () => {
      moving = await page(`const vh = innerHeight;
        return document.getAnimations().filter((a) => a.playState === "running").map((a) => a.effect?.target)
          .filter((t) => { const b = t?.getBoundingClientRect?.(); return b && (b.top > vh || b.bottom < 0); })
          .map((t) => t.className)`);
      return moving.length === 0;
    }, 5000, "no animation below the fold").catch((e) => { throw new Error(`${e.message}: ${JSON.stringify(moving.slice(0, 3))} (${moving.length})`); });
    // Scroll to the end until seven batches are in: the DOM does not grow.
    const later = await waitFor(async () => {
      await page(`const g = document.getElementById("movie-grid"); g.scrollTop = g.scrollHeight;`);
      await sleep(250);
      const st = await gridState();
      const shown = Number((st.sentinel ?? "").match(/Showing ([\d,]+) of/)?.[1]?.replace(/,/g, "") ?? 0);
      return shown >= 1400 ? st : null;
    }, 90000, "more batches");
    assert.ok(later.cards < 400, `cards in the DOM after scrolling: ${later.cards}`);
    assert.ok(later.scrollHeight > s.scrollHeight * 3);
    const idxs = await page(`return [...document.querySelectorAll("#movie-grid .movie-card")].map((c) => Number(c.dataset.idx))`);
    assert.ok(Math.min(...idxs) > 200, "cards near the top were dropped");
    await page(`document.getElementById("movie-grid").scrollTop = 0`);
    await waitFor(async () => !!(await page(`return document.querySelector('#movie-grid .movie-card[data-idx="0"]')`)), 5000, "the first card back");
  });

  test("search finds a title, sort by rating orders by it, A-Z by name", async () => {
    const first = await page(`return document.querySelector('#movie-grid .movie-card[data-idx="3"] .entry-title').textContent`);
    const search = await session.driver.findElement(By.id("movie-search"));
    await search.sendKeys(first);
    await waitFor(async () => (await gridState()).titles[0]?.toLowerCase().includes(first.toLowerCase().split(" ")[0]), 10000, "search results");
    await search.clear();
    await search.sendKeys(Key.BACK_SPACE);
    await page(`const i = document.getElementById("movie-search"); i.value = ""; i.dispatchEvent(new Event("input", { bubbles: true }));`);
    await session.driver.findElement(By.css(".cg-toolbar [data-sort-menu-button]")).click();
    await session.driver.findElement(By.css('.cg-toolbar [data-sort-menu-panel] [data-value="rating"]')).click();
    const ratings = await waitFor(async () => {
      const r = await page(`return [...document.querySelectorAll("#movie-grid .movie-card")].sort((a, b) => a.dataset.idx - b.dataset.idx).slice(0, 8).map((c) => c.querySelector(".entry-rating")?.textContent ?? "")`);
      return r.length && r[0] === "9.5" ? r : null;
    }, 15000, "rating order");
    assert.deepEqual([...ratings].sort().reverse(), ratings);
    await session.driver.findElement(By.css(".cg-toolbar [data-sort-menu-button]")).click();
    await session.driver.findElement(By.css('.cg-toolbar [data-sort-menu-panel] [data-value="default"]')).click();
    await waitFor(async () => (await page(`return document.getElementById("movie-sort").value`)) === "default", 5000, "default sort");
  });

  test("the star favourites the title and the Favorites category lists it", async () => {
    const star = await session.driver.findElement(By.css('#movie-grid .movie-card[data-idx="1"] .star-btn'));
    const name = await page(`return document.querySelector('#movie-grid .movie-card[data-idx="1"] .entry-title').textContent`);
    await session.driver.actions().move({ origin: star }).click().perform();
    await waitFor(async () => (await page(`return document.querySelector('#movie-grid .movie-card[data-idx="1"] .star-btn').getAttribute("aria-pressed")`)) === "true", 5000, "the filled star");
    assert.match(await session.driver.getCurrentUrl(), /\/movies$/, "the star did not navigate");
    await page(`document.getElementById("movie-category-picker-trigger").click()`);
    await waitFor(async () => await page(`return document.getElementById("movie-category-picker-dialog").open`), 5000, "the picker");
    await shot("category-picker-dark");
    const fav = await page(`const row = document.querySelector('#movie-category-picker-list [data-val="__favorites__"]'); row?.click(); return !!row;`);
    assert.ok(fav, "a favourites row");
    await waitFor(async () => (await gridState()).cards === 1, 10000, "one favourite");
    assert.equal((await gridState()).titles[0], name);
    assert.equal(await page(`return document.getElementById("movie-hero-cat").textContent`), "Favorites");
    await page(`localStorage.setItem("xt_vod_active_cat", "")`);
  });

  test("the poster menu marks a film watched; hide watched removes it", async () => {
    await open("/movies");
    await waitCards();
    const name = await page(`return document.querySelector('#movie-grid .movie-card[data-idx="2"] .entry-title').textContent`);
    // WebKitWebDriver sends a secondary-button action as a plain click, so the right click is the
    // contextmenu event itself, dispatched at the card's centre.
    // The card takes the menu once its module has loaded (on first use); until then try again.
    await waitFor(
      () =>
        page(`const c = document.querySelector('#movie-grid .movie-card[data-idx="2"] [data-role=play]'); const r = c.getBoundingClientRect();
          c.dispatchEvent(new MouseEvent("contextmenu", { bubbles: true, cancelable: true, clientX: r.left + r.width / 2, clientY: r.top + r.height / 2 }));
          await new Promise((res) => setTimeout(res, 200));
          return !!document.getElementById("xt-poster-menu");`),
      15000,
      "the poster menu",
    );
    const items = await page(`return [...document.querySelectorAll("#xt-poster-menu [role=menuitem]")].map((b) => b.textContent)`);
    assert.deepEqual(items.slice(0, 5), ["Open", "Play on TV", "Add to favorites", "Add to Watch later", "Mark as watched"]);
    assert.ok(items.includes("Copy stream URL") && items.includes("Test stream") && items.includes("Download"));
    await shot("poster-menu-dark");
    await page(`[...document.querySelectorAll("#xt-poster-menu [role=menuitem]")].find((b) => b.textContent === "Mark as watched").click()`);
    await waitFor(async () => !!(await page(`return document.querySelector('#movie-grid .movie-card[data-idx="2"] .entry-watched-badge')`)), 5000, "the watched badge");
    await session.driver.findElement(By.css(".cg-toolbar [data-sort-menu-button]")).click();
    await session.driver.findElement(By.id("movie-hide-watched")).click();
    await waitFor(async () => !(await gridState()).titles.includes(name), 10000, "the watched film hidden");
    await session.driver.findElement(By.id("movie-hide-watched")).click();
    await waitFor(async () => (await gridState()).titles.includes(name), 10000, "the film back");
    await session.driver.actions().sendKeys(Key.ESCAPE).perform();
  });

  test("arrow keys move past the rendered rows and scroll them in", async () => {
    await page(`document.querySelector('#movie-grid .movie-card[data-idx="0"] [data-role=play]').focus()`);
    const active = () => page(`return Number(document.activeElement.closest(".movie-card")?.dataset.idx ?? -1)`);
    const cols = await page(`return [...document.querySelectorAll("#movie-grid .movie-card")].filter((x) => x.style.top === "0px").length`);
    assert.ok(cols > 1, `columns: ${cols}`);
    for (let i = 1; i <= 12; i++) {
      await session.driver.actions().sendKeys(Key.ARROW_DOWN).perform();
      await waitFor(async () => (await active()) === i * cols, 5000, `row ${i}: card ${i * cols} focused`);
    }
    const inView = await page(`const r = document.activeElement.getBoundingClientRect(); const g = document.getElementById("movie-grid").getBoundingClientRect(); return r.top >= g.top - 2 && r.bottom <= g.bottom + 2;`);
    assert.ok(inView, "the focused card is scrolled in");
  });

  test("a person filter from the address is shown as text; clearing it keeps the other parameters", async () => {
    await open("/movies?person=%3Cscript%3Ewindow.__pwned%3D1%3C%2Fscript%3E&x=1");
    await waitFor(async () => await page(`return !document.getElementById("movie-person-filter-row").hidden`), 30000, "the person filter row");
    const label = await page(`return document.getElementById("movie-person-filter-label").textContent`);
    assert.equal(label, "With <script>window.__pwned=1</script>");
    assert.equal(await page(`return document.querySelectorAll("#movie-person-filter-row script").length + (window.__pwned ? 1 : 0)`), 0);
    // No cached details name that person: nothing matches.
    await waitFor(async () => (await gridState()).empty !== null, 30000, "the empty message");
    await session.driver.findElement(By.id("movie-person-filter-clear")).click();
    await waitCards();
    assert.equal(await page(`return document.getElementById("movie-person-filter-row").hidden`), true);
    assert.match(await session.driver.getCurrentUrl(), /\/movies\?x=1$/);
  });

  test("Surprise me shows a title of the grid and opens it", async () => {
    await page(`document.getElementById("movie-grid").scrollTop = 0`);
    await session.driver.findElement(By.id("movie-surprise")).click();
    await waitFor(async () => await page(`return !!document.getElementById("xt-surprise-dialog")?.open`), 5000, "the surprise dialog");
    const picked = await page(`return document.querySelector("#xt-surprise-dialog .surprise-dialog__name").textContent`);
    assert.ok(picked.length > 0);
    await shot("surprise-dark");
    await session.driver.findElement(By.css('#xt-surprise-dialog [data-role="roll"]')).click();
    await session.driver.findElement(By.css('#xt-surprise-dialog [data-role="open"]')).click();
    await waitFor(async () => /\/movies\/detail\?id=\d+/.test(await session.driver.getCurrentUrl()), 10000, "the detail address");
  });

  test("screenshots: light, Arabic, the series grid", async () => {
    await page(`localStorage.setItem("xt_theme", "light")`);
    await open("/movies");
    await waitCards();
    await shot("grid-light");
    await page(`localStorage.setItem("xt_theme", "dark"); localStorage.setItem("xt_locale", "ar");`);
    await open("/movies");
    await waitFor(async () => (await page("return document.documentElement.dir")) === "rtl", 10000, "right to left");
    await waitCards();
    const rtl = await page(`const a = document.querySelector('#movie-grid .movie-card[data-idx="0"]').getBoundingClientRect(); const b = document.querySelector('#movie-grid .movie-card[data-idx="1"]').getBoundingClientRect(); return b.left < a.left;`);
    assert.ok(rtl, "the second card is left of the first in right to left");
    await shot("grid-ar");
    await open("/series", "series-");
    await waitCards("series-");
    await shot("series-ar");
    await page(`localStorage.removeItem("xt_locale")`);
    await open("/series", "series-");
    await waitCards("series-");
    await shot("series-dark");
  });
});

describe("catalogue grid without an Xtream playlist", () => {
  let own;
  before(async () => {
    const user = makeUser();
    // The second seeded playlist is the provider's M3U address.
    await seedPlaylists({
      bridge: path.join(buildDir, "tolva-bridge"),
      env: { PATH: process.env.PATH, ...user.env },
      playlists: providerPlaylists(provider),
      selected: 1,
    });
    own = await startSession({ user });
    await own.driver.manage().setTimeouts({ script: scaled(60000), pageLoad: scaled(60000) });
  });
  after(async () => {
    await own?.close();
  });

  test("an M3U playlist opened afresh says that films need an Xtream playlist, not that none is selected", async () => {
    await own.driver.get("tolva://localhost/movies");
    const status = await waitFor(async () => {
      const r = await inPage(own.driver, `const s = document.getElementById("movie-list-status"); return s ? { text: s.textContent.trim(), link: s.querySelector("a")?.getAttribute("href") ?? null } : null`);
      return r.ok && /Xtream|Add one/.test(r.ok.text) ? r.ok : null;
    }, 60000, "the status line");
    assert.deepEqual(status, { text: "Movies require an Xtream playlist. Switch playlists from the header.", link: null });
    // The catalogue warm-up of the M3U playlist starts meanwhile; the grid keeps its empty message.
    await sleep(3000);
    const empty = await inPage(own.driver, `return { text: document.querySelector("#movie-grid [data-grid-empty]")?.textContent ?? null, skeleton: document.querySelectorAll("#movie-grid [data-skeleton]").length }`);
    assert.deepEqual(empty.ok, { text: "No movies.", skeleton: 0 });
    const png = Buffer.from(await own.driver.takeScreenshot(), "base64");
    mkdirSync(path.join(buildDir, "e2e"), { recursive: true });
    writeFileSync(path.join(buildDir, "e2e", "movies-requires-xtream-dark.png"), png);
  });
});
