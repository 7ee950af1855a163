// The TV live view in the real program at 1920×1080, driven by a remote's keys
// against the fake provider: groups and the virtual list (only the window of
// rows in the document at several focus positions, the focused row inside the
// visible column, PageDown, End and Home), the `channel` query, a number search
// with Back clearing it, the held-OK actions with a favourite's channel query
// selecting the favourites group, the guide's star, the guide card's backdrop
// cross-fade and the lite tier's day list. Screenshots dark, light and Arabic.
// Playing from the view is in tv-live-play.wip.mjs.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { waitFor } from "./harness.mjs";
import { bundleModules, loadModules } from "./page-modules.mjs";
import { Key, startTv } from "./tv-support.mjs";

let tv;
before(async () => {
  tv = await startTv({ sizes: { live: 5000, vod: 20, series: 5, epgChannels: 50 }, artworkOnIpv6: true });
});
after(async () => {
  await tv?.close();
});

const rows = () =>
  tv.page(`return [...document.querySelectorAll('[data-role="channels-track"] [data-vrow-index]')].map((r) => Number(r.dataset.vrowIndex)).sort((a, b) => a - b)`);
const focusedRow = () => tv.page(`return Number(document.activeElement?.closest("[data-vrow-index]")?.dataset.vrowIndex ?? -1)`);
/** Whether the focused row lies wholly inside the channel column's visible box. */
const focusedInView = () =>
  tv.page(`const r = document.activeElement?.getBoundingClientRect(); const s = document.querySelector('[data-role="channels-scroller"]').getBoundingClientRect();
           return !!r && r.height > 0 && r.top >= s.top - 1 && r.bottom <= s.bottom + 1;`);
/** The channel count of a group's button (digits of its count in the locale's format). */
const groupCount = (key) => tv.page(`return Number(document.querySelector('[data-group-key="${key}"] .tv-live-group-count').textContent.replace(/\\D/g, ""))`);
const firstRow = () =>
  tv.page(`const r = document.querySelector('[data-role="channels-track"] [data-vrow-index="0"]'); return r ? { id: r.dataset.channelId, num: r.querySelector(".tv-live-num").textContent } : null;`);

async function openLive(query = "") {
  await tv.open(`/tv/live?tv=1${query}`);
  await tv.waitMounted("live");
  await waitFor(async () => (await focusedRow()) >= 0, 60000, "a channel row focused");
}

describe("TV live view", () => {
  test("the list mounts only its window; PageDown and End move by pages and to the last channel, kept in view", async () => {
    await openLive();
    const count = await groupCount("__all__");
    assert.ok(count > 4900, `channels: ${count}`);
    const first = await rows();
    assert.ok(first.length < 40, `rows in the document: ${first.length}`);
    assert.equal(first[0], 0);
    await waitFor(async () => (await tv.page(`return document.querySelector('[data-role="guide-track"]').textContent.length > 0`)), 20000, "guide drawn");
    await tv.shot("live");
    await tv.press(Key.PAGE_DOWN);
    const page = await focusedRow();
    assert.ok(page > 5 && page < 20, `PageDown moved to ${page}`);
    await waitFor(focusedInView, 5000, "PageDown row in view");
    await tv.press(Key.END);
    await waitFor(async () => (await focusedRow()) === count - 1, 5000, "End reaches the last channel");
    await waitFor(focusedInView, 5000, "last row in view");
    const last = await rows();
    assert.equal(last.at(-1), count - 1);
    assert.ok(last.length < 40 && last[0] > count - 40, JSON.stringify(last.slice(0, 3)));
    await tv.press(Key.HOME);
    await waitFor(async () => (await focusedRow()) === 0, 5000, "Home");
    await waitFor(focusedInView, 5000, "first row in view");
  });

  test("the channel query focuses that channel; a number search puts that number first and Back clears it", async () => {
    const { provider } = tv;
    const res = await fetch(`${provider.urls[0]}/player_api.php?username=${provider.user}&password=${provider.pass}&action=get_live_streams`);
    const named = (await res.json()).filter((c) => c.name);
    const target = named[1234];
    await openLive(`&channel=${target.stream_id}`);
    assert.equal(await tv.page(`return document.activeElement?.dataset.channelId`), String(target.stream_id));
    await waitFor(focusedInView, 5000, "queried row in view");
    await tv.page(`document.querySelector('[data-role="search"]').focus()`);
    await tv.session.driver.actions({ async: true }).sendKeys("101").perform();
    await waitFor(async () => (await firstRow())?.num === "101", 10000, "channel 101 first");
    await tv.shot("live-search");
    await tv.press(Key.ESCAPE);
    assert.equal(await tv.page(`return document.querySelector('[data-role="search"]').value`), "");
    await waitFor(async () => (await firstRow())?.id === String(named[0].stream_id), 5000, "the group's list back from its top");
    assert.equal(await tv.page(`return document.getElementById("tv-main").getAttribute("data-tv-view")`), "live");
  });

  test("holding OK opens the channel's actions; a favourite's channel query selects the favourites group", async () => {
    await openLive();
    const id = await tv.page(`return document.activeElement?.dataset.channelId`);
    await tv.session.driver.actions({ async: true }).keyDown(Key.ENTER).pause(1100).keyUp(Key.ENTER).perform();
    await waitFor(async () => await tv.page(`return !!document.getElementById("tv-live-channel-actions-dialog")?.open`), 10000, "action sheet open");
    await tv.shot("live-actions");
    const labels = await tv.page(`return [...document.querySelectorAll("#tv-live-channel-actions-dialog button")].map((b) => b.textContent.trim()).filter(Boolean)`);
    assert.ok(labels.includes("Play") && labels.includes("Add to favorites"), JSON.stringify(labels));
    for (let i = 0; i < 5 && (await tv.page(`return document.activeElement?.textContent.trim()`)) !== "Add to favorites"; i++) await tv.press(Key.ARROW_DOWN);
    await tv.press(Key.ENTER);
    await waitFor(async () => await tv.page(`return !document.querySelector('[data-channel-id="${id}"] [data-role="fav"]').hidden`), 10000, "the row's star");
    await openLive(`&channel=${id}`);
    assert.equal(await tv.page(`return document.querySelector('[data-group-key][data-active="true"]').dataset.groupKey`), "__favorites__");
    assert.equal(await tv.page(`return document.activeElement?.dataset.channelId`), id);
    await waitFor(async () => await tv.page(`return document.querySelector('[data-role="guide-col"] .tv-live-guide-fav')?.getAttribute("aria-pressed") === "true"`), 10000, "the guide's star pressed");
    await tv.press(Key.ARROW_RIGHT);
    await waitFor(async () => await tv.page(`return !!document.activeElement?.closest('[data-role="guide-col"]')`), 5000, "focus in the guide");
    // The star heads the guide: Up from wherever the focus entered it.
    const onStar = () => tv.page(`return document.activeElement?.classList.contains("tv-live-guide-fav")`);
    for (let i = 0; i < 30 && !(await onStar()); i++) await tv.press(Key.ARROW_UP);
    assert.ok(await onStar(), "the guide's star focused");
    await tv.press(Key.ENTER);
    await waitFor(async () => await tv.page(`return document.querySelector('[data-channel-id="${id}"] [data-role="fav"]').hidden`), 10000, "the guide's star removes it");
    await waitFor(onStar, 5000, "the redrawn guide keeps the focus on the star");
  });

  test("the guide card stays and cross-fades its logo backdrop as focus moves; the lite tier lists the day from the guide store", async () => {
    await openLive();
    const guide = () =>
      tv.page(`const card = document.querySelector('[data-role="guide-track"] .tv-live-guide-card');
               const layers = card ? [...card.querySelectorAll(".tv-live-guide-back")] : [];
               return { marked: card?.__mark === 1, name: card?.querySelector(".tv-live-guide-name")?.textContent ?? "",
                 visible: layers.map((l) => l.dataset.visible === "true"), images: layers.map((l) => !!l.querySelector("img")),
                 upcoming: document.querySelectorAll('[data-role="guide-track"] .tv-live-guide-row').length };`);
    const rowName = () => tv.page(`return document.activeElement?.querySelector(".tv-live-name")?.textContent ?? ""`);
    await waitFor(async () => (await guide()).name === (await rowName()), 20000, "the guide shows the focused channel");
    await waitFor(async () => (await guide()).visible.filter(Boolean).length === 1, 20000, "one backdrop layer shown");
    await tv.page(`document.querySelector('[data-role="guide-track"] .tv-live-guide-card').__mark = 1`);
    const before = (await guide()).visible.indexOf(true);
    await tv.press(Key.ARROW_DOWN);
    const name = await rowName();
    await waitFor(async () => (await guide()).name === name, 20000, "the guide follows focus");
    // The other layer takes the new logo and shows; once faded, the old layer's image is gone.
    await waitFor(async () => {
      const g = await guide();
      return g.visible[1 - before] && !g.visible[before] && !g.images[before];
    }, 20000, "the layers swapped and the old image released");
    assert.ok((await guide()).marked, "the same card element");
    // A guide redraw (as the minute refresh and guide arrivals do) keeps the focused programme row.
    await tv.press(Key.ARROW_RIGHT);
    await waitFor(async () => await tv.page(`return !!document.activeElement?.closest('[data-role="guide-col"]')`), 5000, "focus in the guide");
    const onRow = () => tv.page(`return document.activeElement?.getAttribute("data-focus-key")?.startsWith("guide:") ?? false`);
    for (let i = 0; i < 4 && !(await onRow()); i++) await tv.press(Key.ARROW_DOWN);
    if (await onRow()) {
      const rowKey = await tv.page(`document.activeElement.__mark = 1; return document.activeElement.getAttribute("data-focus-key")`);
      await tv.page(`document.dispatchEvent(new CustomEvent("xt:epg-loaded", { detail: {} }))`);
      assert.deepEqual(await tv.page(`return [document.activeElement?.getAttribute("data-focus-key"), document.activeElement?.__mark === 1]`), [rowKey, true]);
    } else console.log("# no programme rows for this channel; the redraw check was not made");
    await tv.shot("live-guide-next");
    await tv.page(`localStorage.setItem("xt_tv_effects", "lite")`);
    try {
      await openLive();
      assert.equal(await tv.page(`return document.documentElement.getAttribute("data-tv-effects")`), "lite");
      // The now/next guide in memory has two programmes per channel; the day's list comes from the store.
      await waitFor(async () => (await guide()).upcoming > 2, 60000, "the day's programmes in the lite tier");
      await tv.shot("live-lite");
    } finally {
      await tv.page(`localStorage.removeItem("xt_tv_effects")`);
    }
  });

  test("home: a channel watched lately names the programme on now; its hero gives the time range", async () => {
    await openLive();
    const id = await tv.page(`return document.activeElement?.dataset.channelId`);
    const modules = await bundleModules(["creds", "preferences"]);
    await loadModules(tv.session.driver, modules);
    await tv.page(`const { creds, preferences } = window.__xtModules;
      await preferences.ensureLoaded();
      preferences.pushRecent((await creds.getActiveEntry())._id, "live", Number(args[0]), "Watched lately", null);
      await new Promise((r) => setTimeout(r, 300));`, id);
    await tv.open("/tv?tv=1");
    await tv.waitMounted("home");
    const card = `[data-focus-key="continue-watching:live:${id}"]`;
    const now = await waitFor(() => tv.page(`return document.querySelector(args[0])?.querySelector("[data-card-meta]")?.textContent.trim() || null`, card), 60000, "the programme on the card");
    await tv.page(`document.querySelector(args[0]).focus()`, card);
    await waitFor(async () => (await tv.page(`return document.querySelector(".tv-hero-meta, [data-hero-meta]")?.textContent ?? ""`)).startsWith(`Now: ${now} · `), 15000, "the hero's programme line");
  });

  test("home: a guide offset change for the playlist loads its guide again", async () => {
    // The home of the previous case is mounted and has loaded its guide once; a load reports its sources' status.
    await loadModules(tv.session.driver, await bundleModules(["creds"]));
    await tv.page(`window.__guideLoads = 0; document.addEventListener("xt:epg-source-status", () => window.__guideLoads++);
      const pid = (await window.__xtModules.creds.getActiveEntry())._id;
      document.dispatchEvent(new CustomEvent("xt:epg-offset-changed", { detail: { playlistId: pid } }));`);
    await waitFor(async () => (await tv.page(`return window.__guideLoads`)) > 0, 30000, "the guide loaded again");
  });

  test("light and Arabic", async () => {
    await tv.page(`localStorage.setItem("xt_theme", "light")`);
    await openLive();
    await tv.shot("live-light");
    await tv.page(`localStorage.removeItem("xt_theme"); localStorage.setItem("xt_locale", "ar")`);
    await openLive();
    assert.equal(await tv.page(`return document.documentElement.dir`), "rtl");
    await tv.shot("live-ar");
    await tv.page(`localStorage.removeItem("xt_locale")`);
  });
});
