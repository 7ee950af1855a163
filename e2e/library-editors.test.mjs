// The library editors in the settings page's cards, in the real program against
// the fake provider: home page sections (remove, add, the home page follows),
// favourites order, hidden categories un-hidden by a click, channel edits with
// the stale tag and the prefix strip preview. Screenshots in dark, light, Arabic.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import path from "node:path";
import { buildDir, makeUser, scaled, startSession, waitFor } from "./harness.mjs";
import { bundleModules, loadModules } from "./page-modules.mjs";
import { pageTools } from "./page-support.mjs";
import { providerPlaylists, seedPlaylists, startProvider } from "../tests/fixtures/provider/index.mjs";

let provider, session, bundle, pid;

const { page, open, shot } = pageTools(() => session, "library-editors");

const openCard = (id) => page(`const c = document.getElementById(args[0]); if (c.tagName === "DETAILS") c.open = true; c.scrollIntoView({ block: "start" });`, id);

before(async () => {
  [provider, bundle] = await Promise.all([
    startProvider({ ports: 1, user: "ed-user", pass: "ed-Pa55", sizes: { live: 300, vod: 500, series: 100, epgChannels: 0 }, warm: true }),
    bundleModules(["preferences", "creds"]),
  ]);
  const user = makeUser();
  const seeded = await seedPlaylists({ bridge: path.join(buildDir, "tolva-bridge"), env: { PATH: process.env.PATH, ...user.env }, playlists: providerPlaylists(provider, { m3u: false }) });
  pid = seeded.doc.entries[0]._id;
  session = await startSession({ user });
  await session.driver.manage().setTimeouts({ script: scaled(120000), pageLoad: scaled(60000) });
  await open("/settings");
  await page(`localStorage.setItem("xt_theme", "dark"); localStorage.setItem("xt_locale", "en");`);
  await loadModules(session.driver, bundle);
  await page(
    `const p = window.__xtModules.preferences;
     await p.ensureLoaded();
     p.toggleFavorite(args[0], "vod", 100001, { name: "First film", logo: null });
     p.toggleFavorite(args[0], "vod", 100002, { name: "Second film", logo: null });
     p.setCategoryHidden(args[0], "live", "Sports", true);
     p.setCategoryHidden(args[0], "live", "b-news", true);
     p.setCategoryHidden(args[0], "vod", "Action", true);
     p.setChannelOverride(args[0], "x:1001", { name: "Renamed one", srcName: "[ES] Zenit Cinema" });
     p.setChannelOverride(args[0], "x:999999", { name: "Gone channel" });
     await new Promise((r) => setTimeout(r, 800));`,
    pid,
  );
});

after(async () => {
  await session?.close();
  await provider?.close();
});

describe("library editors", () => {
  test("home page sections: remove and add; the home page follows", async () => {
    await open("/settings");
    const rows = () => page(`return [...document.querySelectorAll("#card-hub-strips [data-strip-row]")].map((r) => r.dataset.stripRow)`);
    await waitFor(async () => (await rows()).length === 5, 20000, "the five default sections");
    assert.equal(await page(`return document.getElementById("card-hub-strips").classList.contains("hidden")`), false, "the card shows once filled");
    await openCard("card-hub-strips");
    await shot("hub-strips-dark-en");
    await page(`document.querySelector('#card-hub-strips [data-strip-row="watchlist"] [data-remove]').click()`);
    await page(`document.querySelector('#card-hub-strips [data-add="recently-added:vod"]').click()`);
    await waitFor(async () => JSON.stringify(await rows()) === JSON.stringify(["favorites", "continue-watching", "recently-added", "because-watched", "recently-added:vod"]), 5000, "the edited list");
    await open("/");
    const strips = await waitFor(async () => {
      const ids = await page(`return [...document.querySelectorAll("[data-strip-id]")].map((s) => s.dataset.stripId)`);
      return ids.includes("recently-added:vod") ? ids : null;
    }, 60000, "the new strip on the home page");
    assert.ok(!strips.includes("watchlist"));
    assert.equal(strips[0], "favorites");
  });

  test("favourites order: Move down swaps the two films", async () => {
    await open("/settings");
    await openCard("card-favorites");
    const names = () => page(`return [...document.querySelectorAll("#card-favorites [data-fav-row]")].map((r) => r.querySelector(".ed-label").textContent)`);
    await waitFor(async () => (await names()).length === 2, 20000, "two favourite rows");
    assert.deepEqual(await names(), ["First film", "Second film"]);
    await page(`document.querySelector('#card-favorites [data-fav-row="vod:100001"] [data-move="down"]').click()`);
    await waitFor(async () => JSON.stringify(await names()) === JSON.stringify(["Second film", "First film"]), 5000, "the new order");
    await shot("favorites-dark-en");
  });

  test("hidden categories: sorted chips per kind; a click un-hides", async () => {
    await openCard("card-categories");
    const chips = () => page(`return [...document.querySelectorAll("#card-categories [data-category]")].map((c) => c.dataset.category)`);
    await waitFor(async () => (await chips()).length === 3, 20000, "three chips");
    assert.deepEqual(await chips(), ["b-news", "Sports", "Action"]);
    await shot("categories-dark-en");
    await page(`document.querySelector('#card-categories [data-category="Sports"]').click()`);
    await waitFor(async () => JSON.stringify(await chips()) === JSON.stringify(["b-news", "Action"]), 5000, "Sports un-hidden");
  });

  test("channel edits: rows, the stale tag once channels load, the prefix preview", async () => {
    await openCard("card-channel-overrides");
    const state = () => page(`const c = document.getElementById("card-channel-overrides");
      return { rows: [...c.querySelectorAll("[data-override-row]")].map((r) => [r.querySelector(".ed-label").textContent, !!r.querySelector("[data-stale]")]),
        sub: c.querySelector(".ed-sub")?.textContent ?? null, prefix: !!c.querySelector("[data-strip-prefix]"), status: c.querySelector("[data-strip-status]")?.textContent ?? null };`);
    const s = await waitFor(async () => {
      const v = await state();
      return v.prefix && v.rows.length === 2 ? v : null;
    }, 60000, "rows and loaded channels");
    assert.deepEqual(s.rows, [["Gone channel", true], ["Renamed one", false]]);
    assert.equal(s.sub, "was [ES] Zenit Cinema");
    const input = await session.driver.findElement({ css: "#card-channel-overrides [data-strip-prefix]" });
    // Every text the status shows is recorded: a fast machine counts before a second page call could read it.
    await page(`const c = document.getElementById("card-channel-overrides");
      window.__stripStatuses = [];
      new MutationObserver(() => { const t = c.querySelector("[data-strip-status]")?.textContent ?? null; if (t !== window.__stripStatuses.at(-1)) window.__stripStatuses.push(t); })
        .observe(c, { subtree: true, childList: true, characterData: true });`);
    await input.sendKeys("fr:");
    const done = await waitFor(async () => {
      const v = await state();
      return /^\d+ channels would change$/.test(v.status ?? "") ? v : null;
    }, 5000, "the preview count");
    assert.ok(Number(done.status.split(" ")[0]) > 0, done.status);
    assert.ok((await page("return window.__stripStatuses")).includes("Counting…"), "the status said Counting… first");
    await shot("channel-edits-dark-en");
  });

  test("screenshots in light and Arabic", async () => {
    for (const [theme, locale] of [["light", "en"], ["dark", "ar"]]) {
      await page(`localStorage.setItem("xt_theme", args[0]); localStorage.setItem("xt_locale", args[1]);`, theme, locale);
      await open("/settings");
      await waitFor(async () => (await page(`return document.querySelectorAll("#card-hub-strips [data-strip-row]").length`)) > 0, 20000, "the editor");
      await openCard("card-hub-strips");
      await shot(`hub-strips-${theme}-${locale}`);
      await openCard("card-channel-overrides");
      await waitFor(async () => (await page(`return document.querySelectorAll("#card-channel-overrides [data-override-row]").length`)) > 0, 20000, "channel edits");
      await shot(`channel-edits-${theme}-${locale}`);
    }
  });
});
