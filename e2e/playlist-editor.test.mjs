// The custom playlist editor in the real program against the fake provider:
// 500 of 50,000 channels picked by click and Shift-click and added as one
// step, moves and the 20-step undo by keyboard, drag and drop, find and
// replace, add by URL with a refused address, a link check cancelled half
// way, everything kept after a reload; the not-found page and a stored
// document that cannot be read. Screenshots in dark, light and Arabic.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { rmSync } from "node:fs";
import path from "node:path";
import { createRequire } from "node:module";
import { inPage, makeUser, scaled, sessionHelpers, startSession, waitFor } from "./harness.mjs";
import { bundleModules, loadModules } from "./page-modules.mjs";
import { startProvider } from "../tests/fixtures/provider/index.mjs";

const require = createRequire(path.resolve(path.dirname(new URL(import.meta.url).pathname), "..", "web", "package.json"));
const { Key } = require("selenium-webdriver");
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const USER = "erin";
const PASS = "Pw-Editor-31x";
const LIVE = 50_000;

describe("custom playlist editor", () => {
  let provider, user, s, bundle, ids;
  const { page, open: openRoute, shot: screenshot } = sessionHelpers(() => s, { shots: "playlist-editor" });
  const open = (route) => openRoute(route, { ready: `document.documentElement.dataset.editorReady === "true"` });
  const doc = () => page(`return window.__xtEditor.state.doc`);
  const text = (id) => page(`return document.getElementById(${JSON.stringify(id)}).textContent`);
  // The rows are rebuilt on every change and after each resolution: find again when one was replaced in between.
  const click = async (css) => {
    for (let i = 0; ; i++) {
      try {
        return await (await s.driver.findElement({ css })).click();
      } catch (e) {
        if (e.name !== "StaleElementReferenceError" || i >= 4) throw e;
      }
    }
  };
  /** Stored document as the next visit reads it. */
  const storedDoc = async (id) => {
    await loadModules(s.driver, bundle);
    return page(`return window.__xtModules["custom-playlist"].loadCustomDoc(args[0])`, id);
  };

  before(async () => {
    bundle = await bundleModules(["creds", "custom-playlist", "local-content"]);
    provider = await startProvider({ ports: 1, user: USER, pass: PASS, sizes: { live: LIVE, vod: 5, series: 2, liveCategories: 40 } });
    user = makeUser();
    s = await startSession({ user, keepUser: true });
    await s.driver.manage().setTimeouts({ script: scaled(120000), pageLoad: scaled(30000) });
    await s.driver.get("tolva://localhost/login");
    await loadModules(s.driver, bundle);
    ids = await page(`
      const { creds } = window.__xtModules;
      const xt = await creds.addEntry({ type: "xtream", title: "Provider", serverUrl: args[0], username: args[1], password: args[2] });
      const mine = await creds.addEntry({ type: "custom", title: "My picks" });
      const broken = await creds.addEntry({ type: "custom", title: "Broken" });
      await window.__xtModules["local-content"].setLocalContent(broken._id, '{"version":1,"channels":[{"key":"k"');
      return { xt: xt._id, mine: mine._id, broken: broken._id };`, provider.urls[0], USER, PASS);
  });
  after(async () => {
    await s?.close();
    await provider?.close();
    if (user) rmSync(user.dir, { recursive: true, force: true });
  });

  test("not found, and an unreadable document is neither shown nor lost by opening and leaving", async () => {
    await open("/playlist-editor?id=nope");
    assert.equal(await page(`return document.getElementById("editor-not-found").hidden`), false);
    assert.equal(await page(`return document.getElementById("editor-main").hidden`), true);
    await screenshot("not-found-dark");

    await open(`/playlist-editor?id=${ids.broken}`);
    assert.equal(await page(`return document.getElementById("editor-empty-state").hidden`), false);
    await screenshot("empty-dark");
    await open("/playlist-editor?id=nope");
    await loadModules(s.driver, bundle);
    const r = await page(`
      const lc = window.__xtModules["local-content"];
      return { main: await lc.getLocalContent(args[0]), side: await lc.getLocalContent(args[0] + ":unreadable") };`, ids.broken);
    assert.equal(r.main, '{"version":1,"channels":[{"key":"k"', "leaving without a change writes nothing");
    assert.equal(r.side, r.main, "the unreadable text is kept under the side key");
  });

  test("500 of 50,000 channels, moves, undo at 20, drag and drop, find and replace, add by URL, link check, reload", async () => {
    await open(`/playlist-editor?id=${ids.mine}`);
    assert.equal(await page(`return document.title`), "Playlist editor | Tolva IPTV App");
    // Pick the source through the real select.
    await page(`const el = document.getElementById("editor-source-select"); el.value = args[0]; el.dispatchEvent(new Event("change"));`, ids.xt);
    try {
      // The provider leaves out a few of its generated channels (broken records); the view is the whole catalogue.
      await waitFor(async () => page(`const st = window.__xtEditor.state; return st.catalog.length > ${LIVE * 0.98} && st.view.length === st.catalog.length`), 90000, "the source catalogue");
    } catch (e) {
      console.log(await page(`return [window.__xtEditor.state.sourceId, window.__xtEditor.state.catalog.length, document.getElementById("editor-source-empty").textContent]`));
      console.log(s.log?.() ?? "");
      throw e;
    }
    const rendered = await page(`return document.querySelectorAll("#editor-source-viewport .editor-source-row").length`);
    assert.ok(rendered > 0 && rendered < 60, `a virtual list renders only a window (${rendered})`);

    // Plain click on the first row, scroll, Shift-click the 500th.
    await click(`#editor-source-viewport .editor-source-row[data-index="0"]`);
    const row500 = `#editor-source-viewport .editor-source-row[data-index="499"]`;
    try {
      // The scroll is set again until the row shows: set before the list's full height is laid out, it stays at 0.
      await waitFor(async () => page(`
        if (document.querySelector(${JSON.stringify(row500)})) return true;
        const l = document.getElementById("editor-source-list");
        const h = document.querySelector(".editor-source-row").getBoundingClientRect().height;
        l.scrollTop = 495 * h;
        return false;`).catch(() => false), 20000, "row 500 rendered");
    } catch (e) {
      console.log(await page(`const l = document.getElementById("editor-source-list"); return [l.clientHeight, l.scrollHeight, l.scrollTop, document.scrollingElement.scrollHeight]`));
      throw e;
    }
    await sleep(300);
    await s.driver.actions().keyDown(Key.SHIFT).click(await s.driver.findElement({ css: row500 })).keyUp(Key.SHIFT).perform();
    assert.equal(await text("editor-source-selected-count"), "500 selected");
    await (await s.driver.findElement({ id: "editor-source-target-group" })).sendKeys("Picked");
    await click("#editor-add-selected-btn");
    await waitFor(async () => (await text("editor-channel-count")) === "500 channel(s)", 10000, "500 channels");
    let d = await doc();
    assert.deepEqual(d.groups, ["Picked"]);
    assert.equal(await page(`return window.__xtEditor.state.undo.size`), 1, "adding 500 is one undo step");
    await waitFor(async () => (await page(`return document.querySelectorAll(".editor-row input.editor-name[placeholder]:not([placeholder=''])").length`)) === 500, 30000, "resolved names");
    await screenshot("filled-dark");

    // 21 moves of the first channel down by mouse; undo by keyboard stops after 20.
    const firstKey = d.channels[0].key;
    // A move rebuilds the two rows that changed places; the others are the same elements.
    await page(`for (const r of document.querySelectorAll(".editor-row")) r.__keptMark = true;`);
    for (let i = 0; i < 21; i++) {
      await click(`.editor-row[data-key="${firstKey}"] button[aria-label="Move down"]`);
      if (i === 0) {
        const kept = await page(`return [...document.querySelectorAll(".editor-row")].filter((r) => r.__keptMark).length`);
        assert.ok(kept >= 490 && kept <= 498, `rows kept across one move: ${kept}`);
      }
    }
    d = await doc();
    assert.equal(d.channels.findIndex((c) => c.key === firstKey), 21);
    await page(`document.activeElement?.blur()`);
    const body = await s.driver.findElement({ css: "body" });
    for (let i = 0; i < 25; i++) await body.sendKeys(Key.CONTROL, "z");
    d = await doc();
    assert.equal(d.channels.findIndex((c) => c.key === firstKey), 1, "20 undos leave the first move");
    assert.equal(await page(`return document.getElementById("editor-undo-btn").disabled`), true);
    // Ctrl+Z inside a field edits the text, not the document.
    const name0 = await s.driver.findElement({ css: `.editor-row[data-key="${d.channels[0].key}"] input.editor-name` });
    await name0.click();
    await name0.sendKeys("x", Key.chord(Key.CONTROL, "z"));
    assert.equal((await doc()).channels.findIndex((c) => c.key === firstKey), 1);

    // Drag the 10th channel onto the first row.
    const tenth = d.channels[9].key;
    await page(`
      const dt = new DataTransfer();
      const from = document.querySelector('.editor-row[data-key="' + args[0] + '"]');
      const to = document.querySelector('.editor-row[data-key="' + args[1] + '"]');
      from.dispatchEvent(new DragEvent("dragstart", { bubbles: true, dataTransfer: dt }));
      to.dispatchEvent(new DragEvent("dragover", { bubbles: true, cancelable: true, dataTransfer: dt }));
      to.dispatchEvent(new DragEvent("drop", { bubbles: true, cancelable: true, dataTransfer: dt }));
      from.dispatchEvent(new DragEvent("dragend", { bubbles: true, dataTransfer: dt }));`, tenth, d.channels[0].key);
    assert.equal((await doc()).channels[0].key, tenth);

    // Find and replace over the resolved names.
    const before = await page(`return [...window.__xtEditor.state.resolved.values()].filter((r) => r.name.includes("a")).length`);
    await click("#editor-bulk-rename-btn");
    await (await s.driver.findElement({ id: "editor-bulk-rename-find" })).sendKeys("a");
    assert.equal(await text("editor-bulk-rename-preview"), `${before} channel(s) match`);
    await (await s.driver.findElement({ id: "editor-bulk-rename-replace" })).sendKeys("@");
    await screenshot("rename-dialog-dark");
    await click("#editor-bulk-rename-submit");
    d = await doc();
    assert.equal(d.channels.filter((c) => (c.overrides.name ?? "").includes("@")).length, before);
    assert.ok(d.channels.every((c) => !(c.overrides.name ?? "").includes("a")));

    // Add by URL: refused, then accepted.
    await click("#editor-add-url-btn");
    const url = await s.driver.findElement({ id: "editor-url-url" });
    await url.sendKeys("ftp://127.0.0.1/x", Key.ENTER);
    assert.equal(await text("editor-url-error"), "Enter a valid stream URL.");
    assert.equal(await page(`return document.getElementById("editor-add-url-dialog").open`), true);
    await screenshot("add-url-dialog-dark");
    await url.clear();
    await url.sendKeys(`${provider.urls[0]}/live/${USER}/${PASS}/1.ts`, Key.ENTER);
    await waitFor(async () => (await text("editor-channel-count")) === "501 channel(s)", 5000, "501 channels");
    d = await doc();
    assert.equal(d.channels.at(-1).overrides.name, "127.0.0.1");

    // Link check: the first twelve requests are answered, the rest are held until the cancel, so the
    // check cannot finish by itself before the second click however slow the machine is.
    const hold = provider.control({ path: "/live/", delayMs: 600_000 });
    const pace = provider.control({ path: "/live/", delayMs: 150, times: 12 });
    await click("#editor-check-links-btn");
    await waitFor(async () => (await page(`return window.__xtEditor.state.progress.done`)) >= 8, 30000, "some links checked");
    assert.match(await text("editor-check-links-label"), /^Checking \d+\/50\d…$/);
    // The marks are swapped in on the next frame, which a loaded machine delays.
    await waitFor(
      async () => await page(`return document.querySelectorAll('.editor-link-mark[data-status="ok"], .editor-link-mark[data-status="fail"]').length > 0`),
      10000,
      "the first link marks",
    );
    // The toast shows for a few seconds, which a loaded machine's round trips can outlast: every toast is recorded.
    await page(`window.__toasts = []; new MutationObserver((ms) => { for (const m of ms) for (const n of m.addedNodes) if (n.nodeType === 1 && n.textContent) window.__toasts.push(n.textContent); }).observe(document.body, { childList: true, subtree: true });`);
    await click("#editor-check-links-btn");
    await waitFor(async () => (await page(`return window.__xtEditor.state.checking`)) === null, 60000, "the check to stop");
    assert.equal(await text("editor-check-links-label"), "Check links");
    assert.equal(await page(`return [...window.__xtEditor.state.links.values()].includes("pending")`), false);
    await waitFor(async () => (await page(`return window.__toasts`)).some((t) => /Check links cancelled \(\d+ ok, \d+ failed\)/.test(t)), 10000, "the cancelled toast");
    provider.control({ clear: pace });
    provider.control({ clear: hold });

    // A reload (pagehide saves) keeps everything.
    const final = await doc();
    await s.driver.navigate().refresh();
    await waitFor(async () => (await inPage(s.driver, "return document.documentElement.dataset.editorReady || ''")).ok === "true", 20000, "the editor again");
    assert.equal(await text("editor-channel-count"), "501 channel(s)");
    assert.deepEqual(await storedDoc(ids.mine), final);
    await open(`/playlist-editor?id=${ids.mine}`);

    await page(`localStorage.setItem("xt_theme", "light")`);
    await open(`/playlist-editor?id=${ids.mine}`);
    await screenshot("filled-light");
    await page(`localStorage.setItem("xt_theme", "dark"); localStorage.setItem("xt_locale", "ar")`);
    await open(`/playlist-editor?id=${ids.mine}`);
    await screenshot("filled-ar");
    await page(`localStorage.removeItem("xt_locale")`);
  });
});
