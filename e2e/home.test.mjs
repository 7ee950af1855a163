// The home page in the real program: a fresh profile shows the welcome section
// with focus on its first action; with two playlists on the fake provider
// (50,000 channels, 100,000 films, 20,000 series) the tiles and strips fill,
// continue watching shows a film watched part-way with its bar and dismissing
// removes it, because-you-watched fills, and strip edits change the page
// without a reload. Screenshots in dark, light and Arabic.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { mkdirSync, writeFileSync } from "node:fs";
import path from "node:path";
import { buildDir, inPage, makeUser, scaled, startSession, waitFor } from "./harness.mjs";
import { bundleModules, loadModules } from "./page-modules.mjs";
import { providerPlaylists, seedPlaylists, startProvider } from "../tests/fixtures/provider/index.mjs";

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
let provider, session, user, bundle;

const page = async (body, ...args) => {
  const r = await inPage(session.driver, body, ...args);
  if (r.err !== undefined) throw new Error(r.err);
  return r.ok;
};

async function shot(name) {
  await page("await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)))");
  await sleep(500);
  const png = Buffer.from(await session.driver.takeScreenshot(), "base64");
  const dir = path.join(buildDir, "e2e");
  mkdirSync(dir, { recursive: true });
  writeFileSync(path.join(dir, `home-${name}.png`), png);
  assert.equal(png.subarray(1, 4).toString("latin1"), "PNG");
}

async function open(route) {
  await session.driver.get(`tolva://localhost${route}`);
  await waitFor(async () => (await inPage(session.driver, "return document.readyState")).ok === "complete", 30000, `${route} loaded`);
}

const homeState = () =>
  page(`const shown = (el) => !!el && getComputedStyle(el).display !== "none";
    const sec = (c) => { const s = document.querySelector("." + c); return s ? { shown: shown(s), cards: s.querySelectorAll(".hub-card").length, heading: s.querySelector("h2")?.textContent ?? "" } : null; };
    return { firstRun: document.documentElement.dataset.firstRun ?? null, welcome: shown(document.getElementById("welcome")),
      tiles: shown(document.getElementById("hub-tiles")), eyebrow: document.getElementById("hero-eyebrow")?.textContent ?? "",
      cw: sec("cw-section"), fav: sec("fav-section"), watch: sec("watch-section"), ra: sec("ra-section"), bw: sec("bw-section"),
      strips: [...document.querySelectorAll("[data-strip-id]")].map((s) => s.dataset.stripId),
      moviesArt: document.querySelectorAll("#movies-tile-art .tile-art__layer").length };`);

async function setLook(theme, locale) {
  await page(`localStorage.setItem("xt_theme", args[0]); localStorage.setItem("xt_locale", args[1]);`, theme, locale);
}

before(async () => {
  [provider, bundle] = await Promise.all([
    startProvider({ ports: 1, user: "home-user", pass: "home-Pa55", sizes: { live: 50_000, vod: 100_000, series: 20_000, epgChannels: 200 }, warm: true }),
    bundleModules(["preferences", "creds", "app-settings"]),
  ]);
  user = makeUser();
  session = await startSession({ user, keepUser: true });
  await session.driver.manage().setTimeouts({ script: scaled(120000), pageLoad: scaled(60000) });
});

after(async () => {
  await session?.close();
  await provider?.close();
});

describe("home page", () => {
  test("a fresh profile shows the welcome section with focus on its first action", async () => {
    for (const [theme, locale] of [["dark", "en"], ["light", "en"], ["dark", "ar"]]) {
      await open("/");
      await setLook(theme, locale);
      await open("/");
      const s = await waitFor(async () => {
        const st = await homeState();
        return st.welcome ? st : null;
      }, 15000, "the welcome section");
      assert.equal(s.firstRun, "true");
      assert.equal(s.tiles, false, "tiles hidden on the first run");
      const focused = await waitFor(
        () => page(`const a = document.activeElement; return a && a.matches("#welcome a.btn-primary") ? a.getAttribute("href") : null`),
        10000,
        "focus on the welcome card's first action",
      );
      assert.equal(focused, "/login");
      const bridge = await waitFor(async () => {
        const t = await page(`return document.getElementById("xt-bridge-status")?.textContent`);
        return /ready/.test(t ?? "") ? t : null;
      }, 10000, "the bridge check");
      assert.equal(bridge, "Native bridge ready");
      await sleep(900);
      await shot(`first-run-${theme}-${locale}`);
    }
    await setLook("dark", "en");
  });

  test("with playlists the tiles, greeting and recently added fill from the catalogues", async () => {
    await session.close();
    await seedPlaylists({ bridge: path.join(buildDir, "tolva-bridge"), env: { PATH: process.env.PATH, ...user.env }, playlists: providerPlaylists(provider) });
    session = await startSession({ user, keepUser: true });
    await session.driver.manage().setTimeouts({ script: scaled(120000), pageLoad: scaled(60000) });
    await open("/favorites");
    await setLook("dark", "en");
    await open("/");
    let last = null;
    const s = await waitFor(async () => {
      last = await homeState();
      return last.tiles && !last.welcome && last.ra?.cards > 0 && / · .* · /.test(last.eyebrow) ? last : null;
    }, 180000, "tiles and the recently added strip").catch((e) => {
      throw new Error(`${e.message}: ${JSON.stringify(last)}`);
    });
    assert.equal(s.firstRun, null);
    assert.equal(s.ra.cards, 12);
    assert.equal(s.ra.heading, "Recently added");
    const m = s.eyebrow.match(/^Good (morning|afternoon|evening|night) · .+ · ([\d,. ]+) channels$/);
    assert.ok(m, s.eyebrow);
    assert.ok(Number(m[2].replace(/\D/g, "")) > 40_000, "the visible channels of the 50,000");
    assert.deepEqual(s.strips, ["recently-added"], "only strips with cards render");
    await waitFor(async () => (await homeState()).moviesArt === 2, 30000, "the movies tile's cross-fade layers");
    const link = await page(`const a = document.querySelector(".ra-section .hub-card__link"); return { href: a.getAttribute("href"), label: a.getAttribute("aria-label") }`);
    assert.match(link.href, /^\/(movies|series)\/detail\?id=\d+$/);
    assert.match(link.label, /^Open /);
    const all = await page(`return document.querySelector(".ra-section .hub-strip__all").getAttribute("href")`);
    assert.equal(all, "/recently-added");
  });

  test("a film watched part-way shows in Continue watching with its bar; dismissing removes it", async () => {
    await open("/favorites");
    await loadModules(session.driver, bundle);
    const film = await page(
      `const m = window.__xtModules;
       await m.preferences.ensureLoaded();
       const pid = (await m.creds.getActiveEntry())._id;
       m.preferences.setProgress(pid, "vod", 100003, 300, 1000, { name: "Part-way film", logo: null });
       m.preferences.pushRecent(pid, "live", 1001, "Channel one", null);
       m.preferences.toggleFavorite(pid, "vod", 100005, { name: "Movie 100005", logo: null });
       m.preferences.toggleWatchlist(pid, "series", 5001, { name: "", logo: null });
       await new Promise((r) => setTimeout(r, 800));
       return pid;`,
    );
    assert.ok(film);
    await open("/");
    const s = await waitFor(async () => {
      const st = await homeState();
      return st.cw?.cards === 2 && st.fav?.cards === 1 && st.watch?.cards === 1 ? st : null;
    }, 60000, "continue watching, favourites and watchlist");
    assert.equal(s.cw.heading, "Continue watching");
    const cw = await page(`return [...document.querySelectorAll(".cw-section .hub-card")].map((c) => ({ kind: c.dataset.kind,
      bar: c.querySelector(".hub-card__bar span")?.style.width ?? null, href: c.querySelector("a").getAttribute("href"),
      name: c.querySelector(".hub-card__name").textContent }))`);
    const filmCard = cw.find((c) => c.kind === "vod");
    assert.deepEqual(filmCard, { kind: "vod", bar: "30%", href: "/movies/detail?id=100003&autoplay=1", name: "Part-way film" });
    assert.ok(cw.some((c) => c.kind === "live" && c.href === "/livetv?channel=1001"));
    // The favourite stored with a fallback title takes the catalogue's name.
    const favName = await waitFor(async () => {
      const n = await page(`return document.querySelector(".fav-section .hub-card__name")?.textContent`);
      return n && n !== "Movie 100005" ? n : null;
    }, 30000, "the favourite's catalogue name");
    assert.ok(favName.length > 0);
    await shot("filled-dark-en");
    await page(`document.querySelector('.cw-section .hub-card[data-kind="live"] .hub-card__dismiss').click()`);
    await waitFor(async () => (await homeState()).cw?.cards === 1, 10000, "the channel dismissed");
    assert.equal(await page("return location.pathname"), "/", "the dismiss did not navigate");
  });

  test("because-you-watched recommends titles like the film watched", async () => {
    const s = await waitFor(async () => {
      const st = await homeState();
      return st.bw?.cards > 0 ? st : null;
    }, 60000, "the because-watched strip");
    assert.match(s.bw.heading, /^Because you watched .+/);
    assert.ok(s.bw.cards <= 12);
    const stored = await page(`return Object.keys(localStorage).filter((k) => k.startsWith("xt_because_seed:")).map((k) => localStorage.getItem(k))`);
    assert.deepEqual(stored, ["vod:100003"]);
  });

  test("strip edits change the page without a reload", async () => {
    await loadModules(session.driver, bundle);
    await page(`window.__homeMarker = 1; window.__xtModules["app-settings"].setHubStripIds(["watchlist", "continue-watching"]);`);
    await waitFor(async () => JSON.stringify((await homeState()).strips) === JSON.stringify(["watchlist", "continue-watching"]), 10000, "the new strip list");
    await page(`window.__xtModules["app-settings"].setHubStripIds([]);`);
    await waitFor(async () => (await homeState()).strips.length === 0, 10000, "no strips");
    await page(`window.__xtModules["app-settings"].resetHubStrips();`);
    await waitFor(async () => (await homeState()).strips.includes("favorites"), 30000, "the defaults back");
    assert.equal(await page("return window.__homeMarker"), 1, "same page");
  });

  test("screenshots of the filled page in light and Arabic", async () => {
    for (const [theme, locale] of [["light", "en"], ["dark", "ar"]]) {
      await setLook(theme, locale);
      await open("/");
      await waitFor(async () => (await homeState()).ra?.cards > 0, 60000, "the strips");
      if (locale === "ar") assert.equal(await page("return document.documentElement.dir"), "rtl");
      await shot(`filled-${theme}-${locale}`);
    }
    await setLook("dark", "en");
  });
});
