// The library pages (/favorites, /watchlist, /recently-added) in the real
// program against the fake provider with two playlists: empty states, cards
// across playlists, the kind tab from the address, a favourite of the other
// playlist switching playlists before it opens, recently added paging.
// Screenshots in dark, light and Arabic.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import path from "node:path";
import { buildDir, makeUser, scaled, startSession, waitFor } from "./harness.mjs";
import { bundleModules, loadModules } from "./page-modules.mjs";
import { pageTools } from "./page-support.mjs";
import { providerPlaylists, seedPlaylists, startProvider } from "../tests/fixtures/provider/index.mjs";

let provider, session, bundle, seeded;

const { page, open, shot } = pageTools(() => session, "library");

const lib = () =>
  page(`const q = (s) => document.querySelector(s);
    return { status: q("[data-library-status]")?.textContent.trim() ?? null, framed: !!q(".lib-status--framed"),
      tab: q('.lib-tab[aria-selected="true"]')?.dataset.tab ?? null,
      tabs: Object.fromEntries([...document.querySelectorAll(".lib-tab")].map((b) => [b.dataset.tab, b.querySelector(".lib-tab__count").textContent])),
      cards: [...document.querySelectorAll(".lib-card")].map((c) => ({ kind: c.dataset.kind, cross: c.dataset.cross === "true",
        name: c.querySelector(".lib-card__name").textContent, line: c.querySelector(".lib-card__playlist").textContent.trim(),
        href: c.querySelector("a").getAttribute("href"), label: c.querySelector("a").getAttribute("aria-label") })),
      total: Number(q("[data-library-grid]")?.dataset.total ?? 0), more: !!q(".lib-more") };`);

async function look(theme, locale) {
  await page(`localStorage.setItem("xt_theme", args[0]); localStorage.setItem("xt_locale", args[1]);`, theme, locale);
}

before(async () => {
  [provider, bundle] = await Promise.all([
    startProvider({ ports: 1, user: "lib-user", pass: "lib-Pa55", sizes: { live: 300, vod: 3000, series: 500, epgChannels: 0 }, warm: true }),
    bundleModules(["preferences", "creds"]),
  ]);
  const user = makeUser();
  // The M3U playlist is the active one: the Xtream playlist's entries are of another playlist.
  seeded = await seedPlaylists({ bridge: path.join(buildDir, "tolva-bridge"), env: { PATH: process.env.PATH, ...user.env }, playlists: providerPlaylists(provider), selected: 1 });
  session = await startSession({ user });
  await session.driver.manage().setTimeouts({ script: scaled(120000), pageLoad: scaled(60000) });
});

after(async () => {
  await session?.close();
  await provider?.close();
});

describe("library pages", () => {
  test("empty favourites and watchlist show their framed notices", async () => {
    await open("/favorites");
    await look("dark", "en");
    await open("/favorites");
    const f = await waitFor(async () => {
      const s = await lib();
      return s.framed ? s : null;
    }, 30000, "the empty favourites notice");
    assert.equal(f.status, "No favorites yet. Star a channel, movie, or series to see it here.");
    assert.equal(await page("return document.title"), "Favorites | Tolva IPTV App");
    await shot("favorites-empty-dark-en");
    await open("/watchlist");
    const w = await waitFor(async () => {
      const s = await lib();
      return s.framed ? s : null;
    }, 30000, "the empty watchlist notice");
    assert.equal(w.status, "Nothing saved for later yet.");
  });

  test("recently added pages by 200 and resets the count on a tab change", async () => {
    // Recently added lists the active playlist: the Xtream one for this case.
    await loadModules(session.driver, bundle);
    await page(`await window.__xtModules.creds.selectEntry(args[0])`, seeded.doc.entries[0]._id);
    await open("/recently-added");
    const r = await waitFor(async () => {
      const v = await lib();
      return v.total === 200 && v.cards.length > 0 ? v : null;
    }, 120000, "200 recently added cards");
    assert.ok(r.cards.length < 200, `only the rows near the viewport are in the DOM (${r.cards.length})`);
    assert.match(r.status, /^Showing 200 of [\d,]+$/);
    assert.ok(r.more);
    assert.match(r.cards[0].line, /^Added /);
    await page(`document.querySelector(".lib-more").click()`);
    const more = await waitFor(async () => {
      const v = await lib();
      return v.total === 400 ? v : null;
    }, 10000, "400 after Load more");
    assert.match(more.status, /^Showing 400 of [\d,]+$/);
    await page(`document.querySelector('.lib-tab[data-tab="series"]').click()`);
    const sr = await waitFor(async () => {
      const v = await lib();
      return v.tab === "series" && v.total === 200 && v.cards.length > 0 ? v : null;
    }, 10000, "the Series tab back at 200");
    assert.ok(sr.cards.every((c) => c.kind === "series"));
    await shot("recently-added-dark-en");
    for (const [theme, locale] of [["light", "en"], ["dark", "ar"]]) {
      await look(theme, locale);
      await open("/recently-added");
      await waitFor(async () => (await lib()).cards.length > 0, 60000, "recently added cards");
      await shot(`recently-added-${theme}-${locale}`);
    }
    await look("dark", "en");
    await loadModules(session.driver, bundle);
    await page(`await window.__xtModules.creds.selectEntry(args[0])`, seeded.doc.entries[1]._id);
  });

  test("favourites of both playlists; names repaired from the catalogue; the kind tab from the address", async () => {
    const xtream = seeded.doc.entries[0]._id;
    await loadModules(session.driver, bundle);
    await page(
      `const p = window.__xtModules.preferences;
       await p.ensureLoaded();
       p.toggleFavorite(args[0], "vod", 100002, { name: "Movie 100002", logo: null });
       p.toggleFavorite(args[0], "series", 5002, { name: "", logo: null });
       p.toggleWatchlist(args[0], "vod", 100003, { name: "Saved <b>film</b>", logo: null });
       await new Promise((r) => setTimeout(r, 800));`,
      xtream,
    );
    // The Xtream catalogue is cached once that playlist has been warmed; names come from it then.
    await open("/favorites?kind=series");
    let s = await waitFor(async () => {
      const v = await lib();
      return v.tab === "series" && v.cards.length === 1 ? v : null;
    }, 30000, "the Series tab from the address");
    assert.deepEqual(s.tabs, { all: "2", live: "0", vod: "1", series: "1" });
    assert.equal(s.cards[0].line, "Demo provider");
    assert.ok(s.cards[0].cross);
    assert.match(s.cards[0].label, /^Open .+ from Demo provider$/);
    await open("/favorites?kind=evil");
    s = await waitFor(async () => {
      const v = await lib();
      return v.tab === "all" && v.cards.length === 2 ? v : null;
    }, 30000, "All for an unknown kind");
    assert.equal(s.status, "2 items");
    await shot("favorites-dark-en");
  });

  test("the watchlist shows the saved film with its name as text", async () => {
    await open("/watchlist");
    let last = null;
    const w = await waitFor(async () => {
      last = await lib();
      return last.cards.length === 1 ? last : null;
    }, 60000, "the watchlist card").catch((e) => {
      throw new Error(`${e.message}: ${JSON.stringify(last)}`);
    });
    assert.equal(w.cards[0].name, "Saved <b>film</b>");
    assert.equal(w.cards[0].cross, true, "of the other playlist");
    assert.equal(w.cards[0].label, "Open Saved <b>film</b> from Demo provider");
    assert.equal(await page(`return !!document.querySelector(".lib-card b")`), false, "no markup injected");
    await shot("watchlist-dark-en");
  });

  test("screenshots in light and Arabic", async () => {
    for (const [theme, locale] of [["light", "en"], ["dark", "ar"]]) {
      await look(theme, locale);
      for (const route of ["/favorites", "/watchlist"]) {
        await open(route);
        await waitFor(async () => (await lib()).cards.length > 0, 60000, `${route} cards`);
        if (locale === "ar") assert.equal(await page("return document.documentElement.dir"), "rtl");
        await shot(`${route.slice(1)}-${theme}-${locale}`);
      }
    }
    await look("dark", "en");
  });
  test("a long favourites list holds only the rows in view as cards and scrolls to its last; its poster menu removes it", async () => {
    const xtream = seeded.doc.entries[0]._id;
    const ids = Array.from({ length: 1200 }, (_, i) => 101001 + i);
    // Adds the films (args[2] true) or removes those still favourites.
    const setAll = `const p = window.__xtModules.preferences;
       await p.ensureLoaded();
       for (const id of args[1]) if (p.isFavorite(args[0], "vod", id) !== args[2]) p.toggleFavorite(args[0], "vod", id, { name: "Long " + id, logo: null });
       await new Promise((r) => setTimeout(r, 800));`;
    await loadModules(session.driver, bundle);
    await page(setAll, xtream, ids, true);
    try {
      await open("/favorites?kind=vod");
      const v = await waitFor(async () => {
        const s = await lib();
        return s.total === 1201 && s.cards.length > 0 ? s : null;
      }, 60000, "1,201 film favourites");
      assert.match(v.status, /^1,?201 items$/);
      assert.ok(v.cards.length < 200, `only the rows near the viewport are in the DOM (${v.cards.length})`);
      // Scrolled to the end as a user keeps scrolling: a reload of the list may land meanwhile.
      let last = null;
      const end = await waitFor(async () => {
        await page(`const g = document.querySelector("[data-library-grid]"); g.scrollTop = g.scrollHeight;`);
        last = await lib();
        return last.cards.some((c) => c.name === `Long ${ids.at(-1)}`) ? last : null;
      }, 30000, "the last favourite scrolled in").catch(async (e) => {
        const g = await page(`const g = document.querySelector("[data-library-grid]"); return { top: g.scrollTop, height: g.scrollHeight, client: g.clientHeight }`);
        throw new Error(`${e.message}: ${JSON.stringify({ g, total: last?.total, names: last?.cards.slice(-6).map((c) => c.name) })}`);
      });
      assert.ok(end.cards.length < 200);
      assert.ok(!end.cards.some((c) => c.name === `Long ${ids[0]}`), "the first rows left the DOM");
      // A card built on scrolling in carries the poster menu (its module loads on first use: try until it opens).
      await waitFor(
        () =>
          page(`const card = [...document.querySelectorAll(".lib-card")].find((e) => e.querySelector(".lib-card__name")?.textContent === args[0]);
            if (!card) {
              // A reload of the list may have drawn the rows again: back to the end.
              const g = document.querySelector("[data-library-grid]"); g.scrollTop = g.scrollHeight;
              return false;
            }
            const c = card.querySelector("a");
            const r = c.getBoundingClientRect();
            c.dispatchEvent(new MouseEvent("contextmenu", { bubbles: true, cancelable: true, clientX: r.left + r.width / 2, clientY: r.top + r.height / 2 }));
            await new Promise((res) => setTimeout(res, 200));
            // Found and clicked in one go: a re-render of the list can replace the menu between two calls.
            const item = [...document.querySelectorAll("#xt-poster-menu [role=menuitem]")].find((b) => b.textContent === "Remove from favorites");
            item?.click();
            return !!item;`, `Long ${ids.at(-1)}`),
        // The page's own preferences may learn of the favourites this test stored only a moment later.
        30000,
        "the poster menu with Remove from favorites",
      );
      const gone = await waitFor(async () => {
        const s = await lib();
        return s.total === 1200 ? s : null;
      }, 20000, "the removed favourite leaving the grid");
      assert.ok(!gone.cards.some((c) => c.name === `Long ${ids.at(-1)}`));
      assert.match(gone.status, /^1,?200 items$/);
    } finally {
      await open("/favorites");
      await loadModules(session.driver, bundle);
      await page(setAll, xtream, ids, false);
    }
  });

  test("a favourite of the other playlist makes it active, then opens (last: the detail page stays open)", async () => {
    await open("/favorites");
    await waitFor(async () => (await lib()).cards.some((c) => c.kind === "vod"), 30000, "the film favourite");
    await page(`document.querySelector('.lib-card[data-kind="vod"] a').click()`);
    await waitFor(async () => (await page("return location.pathname + location.search")) === "/movies/detail?id=100002", 30000, "the film's detail page");
    await open("/favorites");
    await loadModules(session.driver, bundle);
    const active = await page(`return (await window.__xtModules.creds.getActiveEntry())?.title`);
    assert.equal(active, "Demo provider");
  });

});
