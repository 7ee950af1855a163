// More of the live TV page in the real program against the fake provider:
// the edit dialog (rename with markup, Reset and Undo), the guide panel from
// the provider's archive table (Load earlier to the window, programme dialog)
// and from the short guide (panel toggle), search ranking, the category
// picker, two quick playlist switches with an M3U channel's XMLTV panel, a
// deep-link replay asking for the provider's timeshift address (Replay
// header, Back to live), and screenshots with the channel menu and the edit
// dialog in light and Arabic.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { By, Key, liveTvFixture } from "./livetv-support.mjs";

/** The channel menu's "Edit channel…" label in `locale`, as its dictionary has it. */
const editLabel = (locale) =>
  JSON.parse(/"stream\.menu\.editChannel":\s*("(?:[^"\\]|\\.)*")/.exec(readFileSync(new URL(`../web/locales/${locale}.ts`, import.meta.url), "utf8"))[1]);

const t = liveTvFixture();
const { page, state, waitUntil, shot } = t;

before(() => t.start());
after(() => t.stop());

describe("live TV page: guide panel, search, picker, switches, replay", () => {
  test("opens on the Xtream playlist", async () => {
    await t.openLiveTv();
    await t.waitPainted(t.named, 90000);
    assert.equal((await state()).pid, t.seeded.doc.entries[0]._id);
  });

  test("Edit channel…: a rename shows in the list; Reset and Undo take it away and bring it back", async () => {
    const orig = await page(`return window.__xtLiveTv.page.visibleChannels[3];`);
    const openEdit = async () => {
      await t.driver.actions().contextClick(await t.rowAt(3)).perform();
      await waitUntil(async () => page(`return !!document.getElementById("xt-channel-menu");`), 10000, "the channel menu");
      await page(`[...document.querySelectorAll('#xt-channel-menu [role="menuitem"]')].find((b) => b.textContent === "Edit channel…").click();`);
      await waitUntil(async () => page(`const d = document.getElementById("xt-channel-edit-dialog"); return !!d && d.open;`), 15000, "the edit dialog");
    };
    const name3 = () => page(`return window.__xtLiveTv.page.visibleChannels[3]?.name;`);
    await openEdit();
    assert.equal(await page(`return document.activeElement.dataset.role;`), "name");
    // Set directly: WebKitWebDriver types shifted characters unshifted ("<" arrives as ",").
    await page(`document.activeElement.value = "Renamed <b>3</b>";`);
    await page(`document.querySelector('#xt-channel-edit-dialog [data-role="save"]').click();`);
    await waitUntil(async () => (await name3()) === "Renamed <b>3</b>", 15000, "the rename in the list");
    assert.match(await page(`return document.querySelector('#viewport .channel-row[data-idx="3"] .channel-name__text').textContent;`), /^Renamed <b>3<\/b>$/);
    await openEdit();
    await page(`document.querySelector('#xt-channel-edit-dialog [data-role="reset"]').click();`);
    await waitUntil(async () => (await name3()) === orig.name, 15000, "the provider's name back");
    await t.undoToast();
    await waitUntil(async () => (await name3()) === "Renamed <b>3</b>", 15000, "the rename restored");
    await openEdit();
    await page(`document.querySelector('#xt-channel-edit-dialog [data-role="reset"]').click();`);
    await waitUntil(async () => (await name3()) === orig.name, 15000, "reset again");
  });

  test("an archive channel: the provider's full table, at most 8 past rows on day 1, Replay badges, Load earlier to the window", async () => {
    const id = await t.archiveChannel(3);
    assert.ok(id, "an archive channel with a guide");
    const days = Math.min(7, t.provider.catalogue.channelFacts(t.provider.catalogue.liveIndex(id)).archiveDays);
    // Tuned, so that a re-tune of the ladder on this loaded machine refreshes the same channel's panel.
    await page(`void window.__xtLiveTv.tuneChannel(args[0], null, "user");`, id);
    const rows = () => page(`const now = Date.now(); const e = window.__xtLiveTv.epgState;
      return { id: e.epgChannelId, days: e.epgDays, past: e.epgItems.filter((i) => i.stop < now).length, rows: document.querySelectorAll("#epg-list .epg-entry").length,
               badges: document.querySelectorAll("#epg-list .epg-badge").length, earlier: !!document.querySelector("#epg-list [data-epg-load-earlier]"),
               seps: document.querySelectorAll("#epg-list .epg-day-sep").length, day: document.getElementById("epg-day-indicator").textContent };`);
    await waitUntil(async () => { const x = await rows(); return x.id === id && x.rows > 0 && x.day.length > 0; }, 120000, "the table's rows and the day indicator");
    let r = await rows();
    assert.equal(r.id, id);
    assert.ok(r.past > 0 && r.past <= 8, JSON.stringify(r));
    assert.ok(r.badges > 0 && r.earlier, JSON.stringify(r));
    assert.ok(r.day.length > 0, "the day indicator");
    // Fetched once (perhaps by an earlier case) and cached for 15 minutes.
    assert.ok(t.provider.requests({ action: "get_simple_date_table" }).some((q) => q.query.stream_id === String(id)));
    assert.equal(await page(`return window.__xtLiveTv.epgState.source;`), "table");
    for (let d = 2; d <= days; d++) {
      const before = r.past;
      // Scrolled up to it as a user would (the panel opens at the running programme, the button sits above).
      await page(`document.querySelector("#epg-list [data-epg-load-earlier]").scrollIntoView({ block: "center" });`);
      await t.driver.findElement(By.css("#epg-list [data-epg-load-earlier]")).click();
      await waitUntil(async () => (await rows()).days === d, 10000, `day ${d}`);
      r = await rows();
      assert.ok(r.id === id && r.past >= before, `${before} -> ${JSON.stringify(r)}`);
    }
    assert.equal(r.earlier, false, "Load earlier gone at the end of the window");
    assert.ok(r.seps >= 1, JSON.stringify(r));
    await shot("epg-archive-dark-en");
    // A row opens the programme dialog with its title.
    const title = await page(`const b = document.querySelector("#epg-list .epg-entry"); const t = window.__xtLiveTv.epgState.epgItems[Number(b.dataset.epgIdx)].title; b.click(); return t;`);
    await waitUntil(async () => page(`const d = document.getElementById("programme-dialog"); return !!d && d.open;`), 60000, "the programme dialog");
    assert.match(await page(`return document.getElementById("programme-dialog").textContent;`), new RegExp(title.replace(/[.*+?^${}()|[\]\\]/g, "\\$&")));
    await t.driver.actions().sendKeys(Key.ESCAPE).perform();
    await waitUntil(async () => page(`return !document.getElementById("programme-dialog").open;`), 10000, "the dialog closed");
  });

  test("a channel without archive: the short guide, ten rows at most, no badges", async () => {
    const cands = await page(`return window.__xtLiveTv.page.channels.filter((c) => Number(c.tvArchive) !== 1 && !c.url).slice(0, 80).map((c) => c.id);`);
    const id = cands.find((x) => t.provider.catalogue.channelFacts(t.provider.catalogue.liveIndex(x)).epgId);
    t.provider.clearRequests();
    await page(`void window.__xtLiveTv.tuneChannel(args[0], null, "user");`, id);
    await waitUntil(async () => page(`return window.__xtLiveTv.epgState.epgChannelId === args[0] && document.querySelectorAll("#epg-list .epg-entry").length > 0;`, id), 120000, "the short guide");
    const r = await page(`return { rows: document.querySelectorAll("#epg-list .epg-entry").length, badges: document.querySelectorAll("#epg-list .epg-badge").length, earlier: !!document.querySelector("#epg-list [data-epg-load-earlier]") };`);
    assert.ok(r.rows > 0 && r.rows <= 10 && r.badges === 0 && !r.earlier, JSON.stringify(r));
    const req = t.provider.requests({ action: "get_short_epg" });
    assert.ok(req.length >= 1);
    assert.equal(req[0].query.limit, "10");
    // The panel's toggle hides it and remembers the choice (once the edit case's toast above it is gone).
    await t.noToasts();
    await t.driver.findElement(By.id("epg-toggle")).click();
    assert.deepEqual(await page(`return { hidden: document.getElementById("epg").classList.contains("hidden"), stored: localStorage.getItem("xt_epg_visible"), pressed: document.getElementById("epg-toggle").getAttribute("aria-pressed") };`), { hidden: true, stored: "false", pressed: "false" });
    await t.driver.findElement(By.id("epg-toggle")).click();
    assert.equal(await page(`return document.getElementById("epg").classList.contains("hidden");`), false);
  });

  test("search ranks an exact number above a prefix, and both above text matches; the results show from the first", async () => {
    // The list scrolled far down first: the ranked results still start at the top.
    await page(`document.getElementById("list").scrollTop = 680;`);
    await waitUntil(async () => page(`return !document.querySelector('#viewport .channel-row[data-idx="0"]');`), 10000, "the list scrolled down");
    const input = await t.driver.findElement(By.id("search"));
    await input.clear();
    await input.sendKeys("1012");
    await waitUntil(async () => (await state()).firstIds[0] === 1012, 15000, "channel 1012 first");
    await waitUntil(async () => page(`const r = document.querySelector('#viewport .channel-row[data-idx="0"]'); return !!r && r.textContent.includes("1012");`), 10000, "the first result's row shown");
    assert.equal(await page(`return document.getElementById("list").scrollTop;`), 0);
    const s = await state();
    assert.ok(s.visible < t.named && s.visible > 1, `${s.visible} results`);
    assert.match(s.status, new RegExp(`of ${t.named.toLocaleString("en")} channels`));
    // WebDriver's clear() fires no input event here: select the text and delete it as a user would.
    await input.sendKeys(Key.chord(Key.CONTROL, "a"), Key.BACK_SPACE);
    await waitUntil(async () => (await state()).visible === t.named, 30000, "all channels back");
  });

  test("the category picker lists the categories with counts and filters the list", async () => {
    await t.driver.findElement(By.id("category-picker-trigger")).click();
    await waitUntil(async () => page(`return document.getElementById("category-picker-dialog").open;`), 5000, "the dialog open");
    const rows = await page(`return [...document.querySelectorAll('#category-picker-list [data-row-kind="regular"]:not([hidden])')].map((r) => ({ v: r.dataset.val, n: Number(r.querySelector(".category-count").textContent.replace(/\\D/g, "")) }));`);
    assert.ok(rows.length > 3, JSON.stringify(rows.slice(0, 3)));
    assert.equal(rows.reduce((a, r) => a + r.n, 0) >= t.named, true);
    await shot("picker-dark-en");
    await page(`const r = [...document.querySelectorAll('#category-picker-list [data-row-kind="regular"]')].find((x) => x.dataset.val === args[0]);
                r.scrollIntoView({ block: "nearest" }); r.click();`, rows[1].v);
    await waitUntil(async () => (await state()).visible === rows[1].n, 5000, "the category's channels");
    // The list is filtered before the dialog's closing has run.
    await waitUntil(async () => !(await page(`return document.getElementById("category-picker-dialog").open;`)), 5000, "the dialog closed");
    const after = await page(`return { open: document.getElementById("category-picker-dialog").open, label: document.getElementById("category-picker-label").textContent, stored: localStorage.getItem("xt_active_cat") };`);
    assert.deepEqual(after, { open: false, label: rows[1].v, stored: rows[1].v });
    await page(`window.__xtLiveTv.page.visibleChannels.length; document.getElementById("category-picker-trigger").click();`);
    await waitUntil(async () => page(`return document.getElementById("category-picker-dialog").open;`), 5000, "the dialog open");
    await t.driver.findElement(By.css('#category-picker-list [data-row-kind="all"]')).click();
    await waitUntil(async () => (await state()).visible === t.named, 5000, "all categories");
  });

  test("the view menu's A-Z reorders the list, shows in its button and holds on the next page", async () => {
    const before = (await state()).firstIds;
    await t.driver.findElement(By.css(".lt-channels [data-sort-menu-button]")).click();
    await waitUntil(async () => page(`return !document.querySelector(".lt-channels [data-sort-menu-panel]").hidden;`), 10000, "the view menu");
    await t.driver.findElement(By.css('.lt-channels .sort-menu__option[data-value="az"]')).click();
    await waitUntil(async () => String((await state()).firstIds) !== String(before), 15000, "the list in A-Z order");
    const az = (await state()).firstIds;
    const names = await page(`return window.__xtLiveTv.page.visibleChannels.slice(0, 3).map((c) => c.name);`);
    assert.equal(await page(`return document.querySelector(".lt-channels [data-sort-menu-value]").textContent;`), "A-Z");
    await t.openLiveTv();
    await t.waitPainted(t.named, 90000);
    assert.deepEqual((await state()).firstIds, az, `A-Z kept: ${names}`);
    await page(`const s = document.getElementById("channel-sort"); s.value = "default"; s.dispatchEvent(new Event("change"));`);
    await waitUntil(async () => String((await state()).firstIds) === String(before), 15000, "the source order again");
  });

  test("the star keeps a channel in Favorites; Recently watched lists the tuned ones; Show only selected lists the checked category", async () => {
    const tuned = await page(`return window.__xtLiveTv.page.visibleChannels[4].id;`);
    await page(`void window.__xtLiveTv.tuneChannel(args[0], null, "user");`, tuned);
    await waitUntil(async () => (await state()).current === tuned, 30000, "the tune");
    await t.rowAt(2);
    const id = await page(`return window.__xtLiveTv.page.visibleChannels[2].id;`);
    const star = `#viewport .channel-row[data-idx="2"] [data-role="star"]`;
    await t.driver.findElement(By.css(star)).click();
    await waitUntil(async () => page(`return document.querySelector(args[0])?.getAttribute("aria-pressed") === "true";`, star), 10000, "the star on");
    const pick = async (selector) => {
      await t.driver.findElement(By.id("category-picker-trigger")).click();
      await waitUntil(async () => page(`return document.getElementById("category-picker-dialog").open;`), 10000, "the picker open");
      await page(`document.querySelector(args[0]).click();`, selector);
    };
    await pick('#category-picker-list [data-val="__favorites__"]');
    await waitUntil(async () => (await state()).visible === 1, 15000, "one favourite");
    assert.equal(await page(`return window.__xtLiveTv.page.visibleChannels[0].id;`), id);
    await pick('#category-picker-list [data-val="__recents__"]');
    await waitUntil(async () => (await state()).visible > 0, 15000, "the recently watched channels");
    const recents = await page(`return window.__xtLiveTv.page.visibleChannels.map((c) => c.id);`);
    assert.ok(recents.includes(tuned), `recents: ${recents}`);
    await pick('#category-picker-list [data-row-kind="all"]');
    await waitUntil(async () => (await state()).visible === t.named, 15000, "all channels");
    await t.rowAt(2);
    await t.driver.findElement(By.css(star)).click();
    await waitUntil(async () => page(`return document.querySelector(args[0])?.getAttribute("aria-pressed") === "false";`, star), 10000, "the star off");
    // Show only selected: only the checked category's channels stay.
    await t.driver.findElement(By.id("category-picker-trigger")).click();
    await waitUntil(async () => page(`return document.getElementById("category-picker-dialog").open;`), 10000, "the picker open");
    await t.driver.findElement(By.id("category-picker-mode-select")).click();
    await waitUntil(async () => page(`return !!document.querySelector('#category-picker-list [data-action="check"]');`), 10000, "the check boxes");
    const chosen = await page(`const r = document.querySelectorAll('#category-picker-list [data-row-kind="regular"]')[2];
      r.querySelector('[data-action="check"]').click(); return { name: r.dataset.val, n: Number(r.querySelector(".category-count").textContent.replace(/\\D/g, "")) };`);
    await t.driver.actions().sendKeys(Key.ESCAPE).perform();
    await waitUntil(async () => (await state()).visible === chosen.n, 15000, `only ${chosen.name}`);
    await t.driver.findElement(By.id("category-picker-trigger")).click();
    await waitUntil(async () => page(`return document.getElementById("category-picker-dialog").open;`), 10000, "the picker open");
    await t.driver.findElement(By.id("category-picker-mode-hide")).click();
    await t.driver.actions().sendKeys(Key.ESCAPE).perform();
    await waitUntil(async () => (await state()).visible === t.named, 15000, "all channels again");
  });

  test("two quick playlist switches: only the load of the active playlist paints", async () => {
    const [xt, m3u] = t.seeded.doc.entries;
    const r = await page(
      `const lt = window.__xtLiveTv;
       const paints = [];
       const orig = lt.page;
       await lt.selectEntry(args[1]);
       await lt.selectEntry(args[0]);
       await new Promise((r) => setTimeout(r, 4000));
       return { pid: orig.activePlaylistId, total: orig.channels.length, isM3U: orig.isM3U };`,
      xt._id, m3u._id,
    );
    assert.deepEqual(r, { pid: xt._id, total: t.named, isM3U: false });
    await page(`await window.__xtLiveTv.selectEntry(args[0]);`, m3u._id);
    await waitUntil(async () => {
      const s = await state();
      return s.pid === m3u._id && s.total > 0 && s.isM3U === true;
    }, 120000, "the M3U playlist painted");
    // M3U channels take the guide panel from the playlist's XMLTV guide (url-tvg), once it is loaded.
    const xmltvRow = () => page(`const lt = window.__xtLiveTv;
      for (const c of lt.page.channels.filter((x) => x.tvgId && x.url).slice(0, 200)) {
        lt.refreshEpg(c.id);
        if (document.querySelectorAll("#epg-list .epg-entry").length > 0) return { id: c.id, source: lt.epgState.source };
      }
      return null;`);
    await waitUntil(async () => !!(await xmltvRow()), 120000, "an M3U channel's XMLTV rows");
    assert.equal((await xmltvRow()).source, "xmltv");
    await shot("epg-xmltv-dark-en");
    await page(`await window.__xtLiveTv.selectEntry(args[0]);`, xt._id);
    await t.waitPainted(t.named, 30000);
    assert.equal((await state()).pid, xt._id);
  });

  test("a deep-link replay asks for the provider's timeshift URL, shows the Replay header, and Back to live returns to the live channel", async () => {
    const id = await t.archiveChannel();
    await page(`window.__xtLiveTv.refreshEpg(args[0]);`, id);
    await waitUntil(async () => page(`return window.__xtLiveTv.epgState.epgChannelId === args[0] && window.__xtLiveTv.epgState.epgItems.length > 0;`, id), 30000, "the table");
    const item = await page(`const now = Date.now(); const it = window.__xtLiveTv.epgState.epgItems.filter((i) => i.stop < now - 120000 && i.hasArchive !== false).pop(); return it && { start: it.start, stop: it.stop, title: it.title };`);
    assert.ok(item, "a past programme with an archive");
    t.provider.clearRequests();
    await t.openLiveTv(`?channel=${id}&cstart=${item.start}&cstop=${item.stop}&ctitle=${encodeURIComponent(item.title)}`);
    await waitUntil(async () => t.provider.requests({ path: "/timeshift/" }).length > 0, 60000, "a timeshift request");
    const path = t.provider.requests({ path: "/timeshift/" })[0].path;
    const minutes = Math.max(1, Math.ceil((item.stop - item.start) / 60000));
    assert.match(path, new RegExp(`^/timeshift/lt-user/[^/]+/${minutes}/\\d{4}-\\d{2}-\\d{2}:\\d{2}-\\d{2}/${id}\\.(ts|m3u8)`));
    // The address is asked for before the player mounts; the replay's state follows the mount.
    await waitUntil(async () => page(`return !!window.__xtLiveTv.catchupState.activeCatchup;`), 60000, "the replay mounted");
    const s = await page(`const s = window.__xtLiveTv.catchupState.activeCatchup; return s && { kind: s.kind, ch: s.channelId, start: s.startUtcMs, title: s.title, live: window.__xtLiveTv.page.tune?.isLive, header: document.getElementById("current").textContent, search: location.search };`);
    assert.deepEqual({ kind: s.kind, ch: s.ch, start: s.start, title: s.title, live: s.live, search: s.search }, { kind: "programme", ch: id, start: item.start, title: item.title, live: false, search: "" });
    assert.match(s.header, /Replay/);
    assert.match(s.header, /Back to live/);
    await waitUntil(async () => (await t.playingTime()) > 1, 120000, "the replay playing");
    await shot("catchup-dark-en");
    await t.driver.findElement(By.id("catchup-back-to-live")).click();
    await waitUntil(async () => page(`const lt = window.__xtLiveTv; return !lt.catchupState.activeCatchup && lt.page.tune?.isLive === true && lt.page.tune.streamId === args[0];`, id), 60000, "back to live");
  });
  test("J on a live archive channel starts a timeshift behind live; the chip shows how far behind; Back to live ends it", async () => {
    // The replay case above left its archive channel playing live.
    await waitUntil(async () => page(`const lt = window.__xtLiveTv; return lt.page.tune?.isLive === true && !lt.catchupState.activeCatchup;`), 30000, "live playback");
    await waitUntil(async () => (await t.playingTime()) > 0.5, 120000, "live playing");
    await page(`document.body.dispatchEvent(new KeyboardEvent("keydown", { key: "j", bubbles: true, cancelable: true }));`);
    await waitUntil(async () => page(`return window.__xtLiveTv.catchupState.activeCatchup?.kind === "timeshift";`), 60000, "a timeshift");
    await waitUntil(async () => (await t.playingTime()) > 0.5, 120000, "the timeshift playing");
    const chip = () => page(`const c = document.querySelector("#player-wrap [data-timeshift-chip]"); return c ? [...c.querySelectorAll(".timeshift-chip-line")].map((l) => l.textContent) : null;`);
    await waitUntil(async () => /behind live$/.test((await chip())?.[1] ?? ""), 30000, "the behind-live line");
    assert.match((await chip())[0], /^\d\d:\d\d$/);
    await t.driver.findElement(By.id("catchup-back-to-live")).click();
    await waitUntil(async () => page(`const lt = window.__xtLiveTv; return !lt.catchupState.activeCatchup && lt.page.tune?.isLive === true;`), 60000, "back to live");
    assert.equal(await chip(), null);
  });

  for (const [scheme, locale] of [["light", "en"], ["dark", "ar"]]) {
    test(`screenshot ${scheme} ${locale}`, async () => {
      await page(`localStorage.setItem("xt_theme", args[0]); localStorage.setItem("xt_locale", args[1]);`, scheme, locale);
      await t.openLiveTv();
      await t.waitPainted(t.named, 90000);
      const dir = await page(`return document.documentElement.dir;`);
      assert.equal(dir, locale === "ar" ? "rtl" : "ltr");
      await shot(`idle-${scheme}-${locale}`);
      // The channel menu and the edit dialog in this theme and direction.
      await t.driver.actions().contextClick(await t.rowAt(0)).perform();
      await waitUntil(async () => page(`return !!document.getElementById("xt-channel-menu");`), 10000, "the channel menu");
      await shot(`menu-${scheme}-${locale}`);
      await page(`[...document.querySelectorAll('#xt-channel-menu [role="menuitem"]')].find((b) => b.textContent === args[0]).click();`, editLabel(locale));
      await waitUntil(async () => page(`const d = document.getElementById("xt-channel-edit-dialog"); return !!d && d.open;`), 15000, "the edit dialog");
      await shot(`edit-${scheme}-${locale}`);
      await t.driver.actions().sendKeys(Key.ESCAPE).perform();
      await waitUntil(async () => page(`return !document.getElementById("xt-channel-edit-dialog");`), 10000, "the edit dialog closed");
      // The failure panel in this theme and direction (a playlist refused with the connection-limit status).
      const id = await page(`return window.__xtLiveTv.page.visibleChannels[5].id;`);
      const fault = t.provider.control({ path: new RegExp(`/${id}\\.m3u8$`), status: 509 });
      try {
        await page(`void window.__xtLiveTv.tuneChannel(args[0], null, "user");`, id);
        await waitUntil(async () => page(`return !!document.querySelector("#player-wrap [data-playback-failure]") && window.__xtLiveTv.page.currentChannelId === args[0];`, id), 120000, "the failure panel");
        await shot(`failure-${scheme}-${locale}`);
      } finally {
        t.provider.control({ clear: fault });
      }
      // A playing channel, then the category picker over it.
      const playing = await page(`return window.__xtLiveTv.page.visibleChannels[6].id;`);
      await page(`void window.__xtLiveTv.tuneChannel(args[0], null, "user");`, playing);
      await waitUntil(async () => (await t.playingTime()) > 1, 120000, "the channel playing");
      await shot(`playing-${scheme}-${locale}`);
      await t.driver.findElement(By.id("category-picker-trigger")).click();
      await waitUntil(async () => page(`return document.getElementById("category-picker-dialog").open;`), 10000, "the picker open");
      await shot(`picker-${scheme}-${locale}`);
      await t.driver.actions().sendKeys(Key.ESCAPE).perform();
      await waitUntil(async () => page(`return !document.getElementById("category-picker-dialog").open;`), 10000, "the picker closed");
      await page(`localStorage.removeItem("xt_theme"); localStorage.removeItem("xt_locale");`);
    });
  }

});
