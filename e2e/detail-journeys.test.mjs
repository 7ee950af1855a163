// Film pages across pages, in the real program with two Xtream playlists on
// two fake providers (same ids, other titles): Back from a film restores the
// grid's cards and scroll; a playlist switch reloads an open detail page in
// place; a film kept only as a download opens and plays from its file while
// the provider is down; Play goes to Debian's mpv when chosen and a missing
// VLC falls back to the embedded player; the trailer panel is handed the
// embed address (never loaded); a category hidden from the grid's picker
// shows in the settings editor and comes back when un-hidden there.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { existsSync } from "node:fs";
import path from "node:path";
import { buildDir, makeUser, processesWith, scaled, startSession, waitFor } from "./harness.mjs";
import { pageTools } from "./page-support.mjs";
import { seedPlaylists, startProvider } from "../tests/fixtures/provider/index.mjs";

const ONLY_B = 100001 + 500; // in the second provider's 600 films, not in the first one's 400
let a, b, session, ids, user;

const { page, open, shot, waitState } = pageTools(() => session, "detail-journeys");

// A title without a leading prefix ("EN - ", "UK: "): the page drops the prefix only when it is a language tag.
const shownName = (name) => name.replace(/^[A-Z0-9+]{1,6}(?:-[A-Z0-9+]{1,6})*(?:\s*-\s*|\s*[|:]\s+|\s+)/, "");
const film = (provider, id) => provider.catalogue.vodItem(id - 100001, provider.urls[0]);

const movie = () =>
  page(`const $ = (id) => document.getElementById(id);
    const v = document.querySelector("#movie-detail-player-wrap video");
    return {
      title: $("movie-detail-title").hidden ? null : $("movie-detail-title").textContent,
      plot: $("movie-detail-plot").hidden ? null : $("movie-detail-plot").textContent,
      skeleton: [...document.querySelectorAll("[data-detail-skeleton]")].some((e) => !e.hidden),
      playerShown: !$("movie-detail-player-wrap").hidden,
      time: v ? v.currentTime : 0, src: v ? v.currentSrc : "",
      download: $("movie-detail-download-label").textContent,
      trailer: !$("movie-detail-trailer").hidden,
      href: location.pathname + location.search,
    };`);

const waitMovie = (what, until, ms) => waitState(movie, what, until, ms);

const toasts = () => page(`return [...document.querySelectorAll(".xt-toast")].map((t) => t.textContent.trim())`);

// The sidebar's playlist switcher: opens the menu and picks the playlist's row.
async function switchTo(id) {
  await waitFor(() => page(`return !!document.getElementById("ps-trigger")`), 15000, "the switcher");
  if ((await page(`return document.querySelector("[data-ps-wrap]").dataset.open`)) !== "true") await page(`document.getElementById("ps-trigger").click()`);
  await waitFor(() => page(`return !!document.querySelector(args[0])`, `#ps-list button[data-id="${id}"]`), 10000, "the playlist rows");
  await page(`document.querySelector(args[0]).click()`, `#ps-list button[data-id="${id}"]`);
  await waitFor(async () => (await page(`return JSON.parse(localStorage.getItem("xt_playlists") || "{}").selectedId ?? null`)) === id, 10000, "the playlist selected");
}

before(async () => {
  [a, b] = await Promise.all([
    startProvider({ ports: 1, user: "journey-a", pass: "journey-A-Pa55", sizes: { live: 10, vod: 400, series: 20, epgChannels: 0 } }),
    startProvider({ ports: 1, user: "journey-b", pass: "journey-B-Pa55", seed: 7, sizes: { live: 10, vod: 600, series: 20, epgChannels: 0 } }),
  ]);
  user = makeUser();
  const playlists = [a, b].map((p, i) => ({ type: "xtream", title: `Provider ${"AB"[i]}`, serverUrl: p.urls[0], username: p.user, password: p.pass, mirrors: [] }));
  const { doc } = await seedPlaylists({ bridge: path.join(buildDir, "tolva-bridge"), env: { PATH: process.env.PATH, ...user.env }, playlists });
  ids = { a: doc.entries[0]._id, b: doc.entries[1]._id };
  session = await startSession({ user });
  await session.driver.manage().setTimeouts({ script: scaled(60000), pageLoad: scaled(60000) });
});

after(async () => {
  await session?.close();
  await a?.close();
  await b?.close();
});

describe("detail journeys", () => {
  test("Back from a film's detail page restores the grid's cards and scroll", async () => {
    await open("/movies");
    const grid = () =>
      page(`const g = document.getElementById("movie-grid");
        const top = g.getBoundingClientRect().top, bottom = g.getBoundingClientRect().bottom;
        const seen = [...g.querySelectorAll(".movie-card")].filter((c) => { const r = c.getBoundingClientRect(); return r.top >= top && r.bottom <= bottom; });
        return { scroll: g.scrollTop, cards: seen.map((c) => Number(c.dataset.idx)).sort((x, y) => x - y), status: document.getElementById("movie-list-status").textContent };`);
    await waitFor(async () => (await grid()).cards.length > 4 && /\d of \d/.test((await grid()).status), 120000, "the grid's cards");
    // Well down the grid, then the first fully visible card opens.
    await page(`document.getElementById("movie-grid").scrollTop = 1600`);
    const before = await waitFor(async () => {
      const g = await grid();
      return g.scroll > 1000 && g.cards.length > 4 ? g : null;
    }, 20000, "the grid scrolled");
    const idx = before.cards[0];
    const href = await page(`return document.querySelector('#movie-grid .movie-card[data-idx="${idx}"] a').getAttribute("href")`);
    await page(`document.querySelector(args[0]).click()`, `#movie-grid .movie-card[data-idx="${idx}"] a`);
    await waitFor(async () => (await page("return location.pathname + location.search")) === href, 20000, "the detail page");
    await waitMovie("the film's details", (s) => s.title && !s.skeleton);
    await session.driver.navigate().back();
    const back = await waitFor(async () => {
      const g = await grid().catch(() => null);
      return g && g.cards.includes(idx) && Math.abs(g.scroll - before.scroll) < 8 ? g : null;
    }, 60000, "the same cards and scroll after Back");
    assert.deepEqual(back.cards.slice(0, 3), before.cards.slice(0, 3));
  });

  test("a playlist switch reloads an open detail page in place", async () => {
    const id = 100001 + 9;
    await open(`/movies/detail?id=${id}`);
    const onA = await waitMovie("the film of the first playlist", (s) => s.title && !s.skeleton && s.plot);
    assert.ok(onA.title.endsWith(shownName(film(a, id).name)), onA.title);
    await switchTo(ids.b);
    const onB = await waitMovie("the film of the second playlist", (s) => s.title?.endsWith(shownName(film(b, id).name)) && !s.skeleton && s.plot);
    assert.equal(onB.href, `/movies/detail?id=${id}`);
    assert.notEqual(onB.title, onA.title);
    assert.ok(b.requests({ action: "get_vod_info" }).some((r) => r.query.vod_id === String(id)), "the second provider was asked");
  });

  test("a film kept only as a download opens and plays from its file while the provider is down", async () => {
    // On the second playlist: the film downloads whole through the detail page's button.
    await page(`localStorage.setItem("xt_download_dir", args[0])`, path.join(user.env.HOME, "Downloads", "Tolva"));
    await open(`/movies/detail?id=${ONLY_B}`);
    await waitMovie("the film's details", (s) => s.title && !s.skeleton && s.plot && s.download === "Download");
    const title = (await movie()).title;
    await page(`document.getElementById("movie-detail-download").click()`);
    const saved = () => page(`return JSON.parse(localStorage.getItem("xt_downloads") || "[]").filter((r) => String(r.url).includes(args[0]))`, `/${ONLY_B}.`);
    await waitFor(async () => (await saved()).some((r) => r.status === "done"), 90000, "the download finished").catch(async (e) => {
      throw new Error(`${e.message}: ${JSON.stringify(await saved())} ${(await movie()).download}`);
    });
    // The first playlist does not list the film, and its provider answers nothing — from before
    // the switch, which reloads the open detail page in place on the first playlist.
    const down = a.control({ status: 503, body: "down" });
    try {
      await switchTo(ids.a);
      const filmRequests = () => a.requests({}).filter((r) => r.path.startsWith("/movie/")).length;
      await open(`/movies/detail?id=${ONLY_B}`);
      const s = await waitMovie("the downloaded film", (st) => st.title && !st.skeleton && st.plot);
      assert.equal(s.title, title);
      assert.equal(s.plot, "Couldn't reach the provider. Local copy is available - tap Play.");
      await shot("download-only-dark");
      const asked = filmRequests();
      await page(`document.getElementById("movie-detail-play").click()`);
      const playing = await waitMovie("playing from the file", (st) => st.playerShown && st.time > 1);
      assert.ok(!playing.src.startsWith(a.urls[0]) && !playing.src.startsWith(b.urls[0]), `played from disk: ${playing.src}`);
      assert.equal(filmRequests(), asked, "no film request to the provider");
    } finally {
      a.control({ clear: down });
    }
  });

  for (const [kind, player, path_] of [["mpv", "MPV", "/usr/bin/mpv"], ["vlc", "VLC", `/nonexistent/vlc-${process.pid}`]]) {
    const skip = kind === "mpv" && !existsSync(path_) && "no mpv at /usr/bin/mpv";
    test(`Play with ${player} chosen as the player: ${kind === "mpv" ? "mpv plays the film's address" : "a missing player falls back to the embedded one"}`, { skip }, async () => {
      const id = 100001 + 21;
      await page(`localStorage.setItem("xt_player_backend", args[0]); localStorage.setItem("xt_player_path_" + args[0], args[1]);`, kind, path_);
      try {
        await open(`/movies/detail?id=${id}`);
        await waitMovie("the film's details", (s) => s.title && !s.skeleton && s.plot);
        await page(`document.getElementById("movie-detail-play").click()`);
        await waitFor(async () => (await toasts()).some((t) => t.includes(`Launching ${player}…`)), 10000, "the launching toast");
        const address = `/movie/${a.user}/${a.pass}/${id}.`;
        if (kind === "mpv") {
          await waitFor(() => processesWith(address).length > 0, 20000, "an mpv process with the film's address");
          assert.match(processesWith(address)[0].cmd[0], /mpv$/);
          await waitFor(() => a.requests({}).some((r) => r.path.startsWith(address)), 30000, "mpv fetching the film");
          assert.equal((await movie()).playerShown, false, "nothing plays embedded");
          // The ten-second film plays to its end and mpv leaves.
          await waitFor(() => processesWith(address).length === 0, 90000, "mpv to exit");
        } else {
          await waitFor(async () => (await toasts()).some((t) => t.includes("Couldn't start VLC. Playing in the app instead.")), 15000, "the fallback toast").catch(async (e) => {
            throw new Error(`${e.message}: ${JSON.stringify(await toasts())}`);
          });
          await waitMovie("the embedded player instead", (s) => s.playerShown && s.time > 0.5);
        }
      } finally {
        await page(`localStorage.removeItem("xt_player_backend"); localStorage.removeItem("xt_player_path_" + args[0]);`, kind);
      }
    });
  }

  test("the trailer panel takes the embed address, hides the poster and closes with Escape", async () => {
    const id = 100001 + 33;
    const doc = a.catalogue.vodInfo(id, a.urls[0]);
    doc.info.youtube_trailer = "dQw4w9WgXcQ";
    const fault = a.control({ action: "get_vod_info", body: JSON.stringify(doc), contentType: "application/json" });
    try {
      await open(`/movies/detail?id=${id}`);
      await waitMovie("the trailer button", (s) => s.title && !s.skeleton && s.trailer);
      // The frame records the address it is handed and loads nothing.
      await page(`const f = document.getElementById("movie-detail-trailer-frame"); window.__trailerSrc = [];
        Object.defineProperty(f, "src", { configurable: true, get: () => window.__trailerSrc.at(-1) ?? "", set: (v) => window.__trailerSrc.push(String(v)) });`);
      await (await session.driver.findElement({ id: "movie-detail-trailer" })).click();
      const panel = () =>
        page(`const $ = (id) => document.getElementById(id);
          return { srcs: window.__trailerSrc, open: !$("movie-detail-trailer-wrap").hidden, poster: !$("movie-detail-poster").hidden,
            pressed: $("movie-detail-trailer").getAttribute("aria-pressed"), focus: document.activeElement?.id ?? null };`);
      const opened = await waitFor(async () => {
        const p = await panel();
        return p.open && p.focus === "movie-detail-trailer-close" ? p : null;
      }, 10000, "the trailer panel");
      assert.deepEqual(opened.srcs, ["https://www.youtube-nocookie.com/embed/dQw4w9WgXcQ?autoplay=1&rel=0&enablejsapi=1"]);
      assert.equal(opened.poster, false);
      assert.equal(opened.pressed, "true");
      await shot("trailer-dark");
      await session.driver.actions().sendKeys("\uE00C").perform(); // Escape
      const closed = await waitFor(async () => {
        const p = await panel();
        return !p.open ? p : null;
      }, 5000, "the panel closed");
      assert.equal(closed.poster, true);
      assert.equal(closed.pressed, "false");
    } finally {
      a.control({ clear: fault });
    }
  });

  test("a category hidden from the grid's picker shows in the settings editor and comes back when un-hidden", async () => {
    const picker = async () => {
      await page(`document.getElementById("movie-category-picker-trigger").click()`);
      await waitFor(() => page(`return document.getElementById("movie-category-picker-dialog").open`), 10000, "the picker");
    };
    const hideable = () => page(`return [...document.querySelectorAll('#movie-category-picker-list [data-action="hide"]')].map((b) => b.dataset.name)`);
    await open("/movies");
    await waitFor(() => page(`return /\\d of \\d/.test(document.getElementById("movie-list-status").textContent)`), 120000, "the grid");
    await picker();
    const names = await waitFor(async () => {
      const n = await hideable();
      return n.length > 1 ? n : null;
    }, 20000, "categories to hide");
    const name = names[0];
    await page(`document.querySelector(args[0]).click()`, `#movie-category-picker-list [data-action="hide"][data-name="${name.replace(/"/g, '\\"')}"]`);
    await waitFor(async () => (await toasts()).some((t) => t.includes(name)), 10000, "the hidden toast");
    await waitFor(async () => !(await hideable()).includes(name), 10000, "the category out of the visible list");
    await open("/settings");
    await page(`const c = document.getElementById("card-categories"); if (c.tagName === "DETAILS") c.open = true; c.scrollIntoView({ block: "start" });`);
    const chip = `#card-categories [data-kind="vod"] [data-category="${name.replace(/"/g, '\\"')}"]`;
    await waitFor(() => page(`return !!document.querySelector(args[0])`, chip), 20000, "the chip in the editor");
    await page(`document.querySelector(args[0]).click()`, chip);
    await waitFor(() => page(`return !document.querySelector(args[0])`, chip), 10000, "the chip gone");
    await open("/movies");
    await waitFor(() => page(`return !!document.getElementById("movie-category-picker-trigger")`), 30000, "the picker trigger");
    await picker();
    await waitFor(async () => (await hideable()).includes(name), 20000, "the category offered again");
  });
});
