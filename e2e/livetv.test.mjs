// The live TV page in the real program against the fake provider: boot with a
// 50,000-channel Xtream playlist, the cached second load, the virtual list
// (DOM rows bounded, arrow keys reaching rows not rendered yet), a tune that
// plays (address, header, frames advancing), keyboard zapping and digits, two
// quick tunes, the guide panel of the tuned channel, the channel menu (Test
// stream focus, Escape, Hide and Undo, the diagnostic dialog) and the
// more-actions menu (Mono audio, Playback stats). Guide panel sources, dialogs,
// search, picker, switches, replay and screenshots: livetv-more.test.mjs.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { By, Key, liveTvFixture } from "./livetv-support.mjs";

const t = liveTvFixture();
const { page, state, waitUntil, shot } = t;

before(() => t.start());
after(() => t.stop());

describe("live TV page", () => {
  test("boots into the Xtream playlist: 50,000 channels, DOM rows bounded, status line", async () => {
    await t.openLiveTv();
    await t.waitPainted(t.named, 90000);
    const s = await state();
    assert.equal(s.pid, t.seeded.doc.entries[0]._id);
    assert.ok(s.rows > 5 && s.rows < 80, `rows in the DOM: ${s.rows}`);
    assert.match(s.status, new RegExp(`^${t.named.toLocaleString("en")} channels`));
    const idle = await page(`return { empty: !document.getElementById("player-empty").hidden, title: document.querySelector("[data-idle-title]").textContent };`);
    assert.deepEqual(idle, { empty: true, title: "Pick a channel." });
    await shot("idle-dark-en");
  });

  test("a new page paints the cached list without asking the provider", async () => {
    // The list is stored in the page's cache after it painted; a busy machine may take a while to write 50,000 channels.
    await waitUntil(
      () => page(`return await new Promise((resolve) => {
        const open = indexedDB.open("xt_cache");
        open.onerror = () => resolve(false);
        open.onsuccess = () => {
          const db = open.result;
          const get = db.transaction("entries", "readonly").objectStore("entries").count("xt_cache:" + args[0] + ":live");
          get.onsuccess = () => { db.close(); resolve(get.result > 0); };
          get.onerror = () => { db.close(); resolve(false); };
        };
      });`, t.seeded.doc.entries[0]._id),
      60000,
      "the list stored in the cache",
    );
    t.provider.clearRequests();
    await t.openLiveTv();
    await t.waitPainted(t.named, 30000);
    assert.equal(t.provider.requests({ action: "get_live_streams" }).length, 0);
    assert.match((await state()).status, /cached/);
  });

  test("arrow keys, End and Home reach rows that were not rendered", async () => {
    // Focus without a click: a click would tune, and this case is about the list's keys.
    await page(`document.querySelector('#viewport .channel-row[data-idx="0"] [data-role="play"]').focus();`);
    const active = () => page(`const r = document.activeElement.closest(".channel-row"); return r ? Number(r.dataset.idx) : -1;`);
    await t.driver.actions().sendKeys(Key.END).perform();
    await waitUntil(async () => (await active()) === t.named - 1, 5000, "the last row focused");
    await t.driver.actions().sendKeys(Key.ARROW_UP, Key.ARROW_UP).perform();
    await waitUntil(async () => (await active()) === t.named - 3, 5000, "two rows up");
    await t.driver.actions().sendKeys(Key.HOME).perform();
    await waitUntil(async () => (await active()) === 0, 5000, "the first row focused");
    const rows = await page(`return document.querySelectorAll("#viewport .channel-row").length;`);
    assert.ok(rows < 80, `rows in the DOM: ${rows}`);
  });

  test("a tune from a row whose logo is drawn moves that logo onto the tuning plate, the page answering clicks meanwhile", async () => {
    const row = '#viewport .channel-row[data-idx="1"]';
    await waitUntil(async () => page(`const i = document.querySelector(args[0] + " .logo-skel img"); return !!i && i.complete && i.naturalWidth > 0;`, row), 30000, "the row's logo");
    // Records the moving copy as it comes (it lives a third of a second) and what a click would hit meanwhile.
    await page(`const logo = document.querySelector(args[0] + " .logo-skel img"); const from = logo.getBoundingClientRect();
      window.__flight = null;
      const seen = new MutationObserver((records) => {
        for (const r of records) for (const n of r.addedNodes) {
          if (!(n instanceof HTMLElement) || !n.hasAttribute("data-tuning-logo-flight")) continue;
          const b = n.getBoundingClientRect(), rr = document.querySelector(args[0]).getBoundingClientRect();
          const hit = document.elementFromPoint(rr.left + rr.width / 2, rr.top + rr.height / 2);
          window.__flight = { src: n.getAttribute("src") === logo.getAttribute("src"), dx: Math.abs(b.left - from.left), dy: Math.abs(b.top - from.top),
            header: document.getElementById("current").textContent, hitsRow: !!hit && !!hit.closest(".channel-row"),
            plate: !!document.querySelector("[data-tuning-overlay] .tuning-overlay__plate") };
          const gone = new MutationObserver(() => { if (!n.isConnected) { window.__flight.landed = true; gone.disconnect(); } });
          gone.observe(document.body, { childList: true });
          seen.disconnect();
        }
      });
      seen.observe(document.body, { childList: true });`, row);
    const name = await page(`return window.__xtLiveTv.page.visibleChannels[1].name;`);
    await t.driver.findElement(By.css(`${row} [data-role="play"]`)).click();
    await waitUntil(async () => page(`return !!window.__flight?.landed;`), 30000, "the logo's move and landing");
    const f = await page(`return window.__flight;`);
    assert.equal(f.src, true, "a copy of the row's logo");
    assert.ok(f.dx < 2 && f.dy < 2, `it starts where the row's logo is: ${JSON.stringify(f)}`);
    assert.ok(f.header.includes(name), f.header);
    assert.equal(f.plate, true);
    assert.equal(f.hitsRow, true, "a click on the list still reaches it");
    assert.equal(await page(`return document.querySelectorAll("[data-tuning-logo-flight]").length;`), 0);
  });

  test("a click tunes the channel: the live HLS address, the header, and the stream plays", async () => {
    const first = (await state()).firstIds[0];
    await t.driver.findElement(By.css('#viewport .channel-row[data-idx="0"] [data-role="play"]')).click();
    await waitUntil(async () => (await state()).tune?.id === first, 30000, "a tune");
    const s = await state();
    assert.match(s.tune.src, /\/live\/lt-user\/.+\.m3u8$/);
    await waitUntil(async () => /ON/.test(await page(`return document.getElementById("current").textContent;`)), 30000, "the header");
    assert.equal(await page(`return document.getElementById("player-empty").hidden && !!document.querySelector("#player-wrap video");`), true);
    // A start seek still in progress reads back as its target, so the position alone does not show playback.
    const frames = () => page(`const v = document.querySelector("#player-wrap video"); return v.getVideoPlaybackQuality().totalVideoFrames;`);
    await waitUntil(async () => (await t.playingTime()) > 1 && (await frames()) > 0, 120000, "currentTime advancing with decoded frames");
    await shot("playing-dark-en");
  });

  test("] zaps to the next row, \\ returns to the previous channel, [ on the first row wraps to the last", async () => {
    const ids = await page(`return window.__xtLiveTv.page.visibleChannels.slice(0, 2).map((c) => c.id);`);
    await page(`document.activeElement.blur();`);
    await t.driver.actions().sendKeys("]").perform();
    await waitUntil(async () => (await state()).current === ids[1], 60000, "zap forward");
    await t.driver.actions().sendKeys("\\").perform();
    await waitUntil(async () => (await state()).current === ids[0], 60000, "back to the previous channel");
    await t.driver.actions().sendKeys("[").perform();
    const last = await page(`const v = window.__xtLiveTv.page.visibleChannels; return v[v.length - 1].id;`);
    await waitUntil(async () => (await state()).current === last, 60000, "wrap to the last row");
  });

  test("digits jump to a position of the visible list", async () => {
    const target = await page(`return window.__xtLiveTv.page.visibleChannels[11].id;`);
    // Both digits in one task: WebDriver's key actions can be further apart than the commit delay on a busy machine.
    await page(`for (const key of ["1", "2"]) document.body.dispatchEvent(new KeyboardEvent("keydown", { key, bubbles: true, cancelable: true }));`);
    assert.equal(await page(`return document.querySelector(".channel-number-overlay")?.textContent ?? "";`), "12");
    await waitUntil(async () => (await state()).current === target, 60000, "row 12 tuned");
  });

  test("a digit typed while a row has focus tunes that position", async () => {
    const target = await page(`return window.__xtLiveTv.page.visibleChannels[2].id;`);
    // Any row the list has drawn (the last case scrolled it to row 12).
    await page(`document.querySelector('#viewport .channel-row [data-role="play"]').focus();`);
    await t.driver.actions().sendKeys("3").perform();
    await waitUntil(async () => (await state()).current === target, 60000, "row 3 tuned");
  });

  test("of two tunes within a moment the last wins and plays", async () => {
    const ids = await page(`return window.__xtLiveTv.page.visibleChannels.slice(20, 22).map((c) => c.id);`);
    const r = await page(
      `const lt = window.__xtLiveTv;
       const a = lt.tuneChannel(args[0], null, "user");
       const b = lt.tuneChannel(args[1], null, "user");
       await Promise.all([a, b]);
       return { id: lt.page.tune && lt.page.tune.streamId, current: lt.page.currentChannelId, src: lt.page.tune && lt.page.tune.src };`,
      ids[0], ids[1],
    );
    assert.deepEqual({ id: r.id, current: r.current }, { id: ids[1], current: ids[1] });
    assert.ok(r.src.endsWith(`/${ids[1]}.m3u8`), r.src);
    await waitUntil(async () => (await t.playingTime()) > 1, 120000, "the second channel playing");
    // The element plays the second channel's playlist, never the first's.
    const before = t.provider.requests({ path: `/live/lt-user/` }).filter((q) => q.path.endsWith(`/${ids[0]}.m3u8`)).length;
    await waitUntil(async () => t.provider.requests({ path: `/live/lt-user/` }).some((q) => new RegExp(`/${ids[1]}_\\d+\\.ts$`).test(q.path)), 30000, "segments of the second channel");
    assert.equal(t.provider.requests({ path: `/live/lt-user/` }).filter((q) => q.path.endsWith(`/${ids[0]}.m3u8`)).length, before);
  });

  test("the guide panel follows the tuned channel", async () => {
    const cur = (await state()).current;
    await waitUntil(async () => page(`const e = window.__xtLiveTv.epgState; return e.epgChannelId === args[0] && (document.querySelectorAll("#epg-list .epg-entry").length > 0 || !!document.querySelector("#epg-list .epg-msg"));`, cur), 60000, "the panel of the current channel");
    await shot("epg-dark-en");
  });

  test("the channel menu: right-click opens it on Test stream, Escape closes it; Hide and Undo", async () => {
    const row = await t.rowAt(2);
    const target = await page(`return window.__xtLiveTv.page.visibleChannels[2];`);
    await t.driver.actions().contextClick(row).perform();
    await waitUntil(async () => page(`return !!document.getElementById("xt-channel-menu");`), 10000, "the channel menu");
    const m = await page(`const m = document.getElementById("xt-channel-menu");
      return { label: m.getAttribute("aria-label"), items: [...m.querySelectorAll('[role="menuitem"]')].map((b) => b.textContent), seps: m.querySelectorAll('[role="separator"]').length, focused: document.activeElement.textContent };`);
    assert.deepEqual(m, { label: `Actions for ${target.name}`, items: ["Play", "Test stream", "Copy stream URL", "Play on TV", "Add to custom playlist", "Edit channel…", "Hide channel"], seps: 1, focused: "Test stream" });
    await shot("menu-dark-en");
    await t.driver.actions().sendKeys(Key.ESCAPE).perform();
    await waitUntil(async () => page(`return !document.getElementById("xt-channel-menu");`), 10000, "the menu closed");

    await t.driver.actions().contextClick(await t.rowAt(2)).perform();
    await waitUntil(async () => page(`return !!document.getElementById("xt-channel-menu");`), 10000, "the channel menu");
    await page(`[...document.querySelectorAll('#xt-channel-menu [role="menuitem"]')].find((b) => b.textContent === "Hide channel").click();`);
    await waitUntil(async () => page(`return !window.__xtLiveTv.page.visibleChannels.some((c) => c.id === args[0]);`, target.id), 15000, "the channel hidden");
    await t.undoToast();
    await waitUntil(async () => page(`return window.__xtLiveTv.page.visibleChannels[2]?.id === args[0];`, target.id), 15000, "the channel back in place");
  });

  test("the channel menu's Test stream opens the diagnostic dialog", async () => {
    await t.driver.actions().contextClick(await t.rowAt(1)).perform();
    await waitUntil(async () => page(`return !!document.getElementById("xt-channel-menu");`), 10000, "the channel menu");
    await page(`document.activeElement.click();`);
    await waitUntil(async () => page(`const d = document.getElementById("stream-diagnostic-dialog"); return !!d && d.open;`), 15000, "the diagnostic dialog");
    assert.equal(await page(`return !!document.getElementById("xt-channel-menu");`), false);
    await shot("diagnostic-dark-en");
    await t.driver.actions().sendKeys(Key.ESCAPE).perform();
    await waitUntil(async () => page(`return !document.getElementById("stream-diagnostic-dialog").open;`), 10000, "the dialog closed");
  });

  test("the more-actions menu: Mono audio flips in place, Escape gives the focus back to the trigger", async () => {
    await t.driver.findElement(By.id("current-more-btn")).click();
    await waitUntil(async () => page(`return !!document.getElementById("current-more-menu");`), 10000, "the more-actions menu");
    const items = await page(`return [...document.querySelectorAll('#current-more-menu [role^="menuitem"]')].map((b) => b.textContent);`);
    assert.ok(items.includes("Display mode") || items.length >= 3, JSON.stringify(items));
    assert.equal(await page(`return document.getElementById("current-more-btn").getAttribute("aria-expanded");`), "true");
    const mono = () => page(`const b = [...document.querySelectorAll('#current-more-menu [role="menuitemcheckbox"]')].find((x) => /mono/i.test(x.textContent)); return b && b.getAttribute("aria-checked");`);
    const first = await mono();
    await page(`[...document.querySelectorAll('#current-more-menu [role="menuitemcheckbox"]')].find((x) => /mono/i.test(x.textContent)).click();`);
    assert.equal(await mono(), first === "true" ? "false" : "true");
    await page(`[...document.querySelectorAll('#current-more-menu [role="menuitemcheckbox"]')].find((x) => /mono/i.test(x.textContent)).click();`);
    assert.equal(await mono(), first);
    await shot("more-menu-dark-en");
    await t.driver.actions().sendKeys(Key.ESCAPE).perform();
    await waitUntil(async () => page(`return !document.getElementById("current-more-menu") && document.activeElement.id === "current-more-btn";`), 10000, "the menu closed, focus on the trigger");
  });

  test("the more-actions menu's Playback stats shows the stats overlay over the player and hides it again", async () => {
    const stats = async () => {
      await t.driver.findElement(By.id("current-more-btn")).click();
      await waitUntil(async () => page(`return !!document.getElementById("current-more-menu");`), 10000, "the more-actions menu");
      const checked = await page(`const b = [...document.querySelectorAll('#current-more-menu [role="menuitemcheckbox"]')].find((x) => x.textContent === "Playback stats");
        b.click(); return b.getAttribute("aria-checked");`);
      await waitUntil(async () => page(`return !document.getElementById("current-more-menu");`), 10000, "the menu closed");
      return checked;
    };
    const overlay = () => page(`const o = document.querySelector("#player-wrap .stats-overlay"); return !!o && !o.hidden;`);
    assert.equal(await stats(), "false");
    // The toast is brief: on a busy machine it may come and go while the overlay fills, so both are watched at once.
    let toast = false;
    await waitUntil(async () => {
      toast ||= await page(`return [...document.querySelectorAll(".xt-toast")].some((x) => /Playback stats on/.test(x.textContent));`);
      return toast && (await overlay()) && (await page(`return document.querySelector("#player-wrap .stats-overlay").textContent.length > 0;`));
    }, 25000, "the toast and the overlay with its rows");
    await shot("stats-dark-en");
    assert.equal(await stats(), "true");
    await waitUntil(async () => !(await overlay()), 10000, "the overlay hidden");
  });

  // A playlist refused before the first frame: the failure panel names the reason the answer gives
  // (for 404 the automatic diagnostic's, which replaces the player's "check your connection").
  for (const [status, reason] of [
    [509, "Your provider won't allow another stream right now. Something else may still be playing on this account."],
    [404, "Provider responded 404."],
  ]) {
    test(`a live playlist answered with ${status}: the failure panel and its reason`, async () => {
      const id = await page(`return window.__xtLiveTv.page.visibleChannels[args[0]].id;`, status === 509 ? 30 : 31);
      const fault = t.provider.control({ path: new RegExp(`/${id}\\.m3u8$`), status });
      try {
        await page(`void window.__xtLiveTv.tuneChannel(args[0], null, "user");`, id);
        await waitUntil(async () => page(`const r = document.querySelector("#player-wrap [data-playback-failure] [data-failure-reason]"); return !!r && window.__xtLiveTv.page.currentChannelId === args[0];`, id), 120000, "the failure panel");
        const shown = () => page(`return document.querySelector("[data-playback-failure] [data-failure-reason]").textContent;`);
        await waitUntil(async () => (await shown()) === reason, 30000, `the reason "${reason}"`);
        // Over the player's own layers: the middle of the panel is the panel.
        assert.equal(await page(`const p = document.querySelector("[data-playback-failure]"); const r = p.getBoundingClientRect();
          return p.contains(document.elementFromPoint(r.x + r.width / 2, r.y + r.height / 2));`), true);
        if (status === 509) await shot("failure-dark-en");
      } finally {
        t.provider.control({ clear: fault });
      }
    });
  }
});
