// The TV sign-in, settings, downloads and plans views in the real program at
// 1920×1080, driven by a remote's keys (arrows, Enter, Escape for Back) against
// the fake provider: the pasted-link form and a real sign-in, every kind of
// settings row with its storage, the downloads list over the real download
// manager and a local Range server, and the plans view with the built-in offers.
// Screenshots in dark, light and Arabic.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { execFile } from "node:child_process";
import { existsSync, readFileSync } from "node:fs";
import http from "node:http";
import path from "node:path";
import { promisify } from "node:util";
import { filesUnder, waitFor } from "./harness.mjs";
import { bundleModules, loadModules, offersSettings } from "./page-modules.mjs";
import { answerSaveDialog } from "./save-dialog.mjs";
import { Key, sleep, startTv } from "./tv-support.mjs";

const run = promisify(execFile);

let tv;
let srv;
let bundle;

// A film file answered whole or from a Range; "slow" paces a first request over about 6 s.
const SIZE = 1_200_000;
const BODY = Buffer.alloc(SIZE, 7);
function startRangeServer() {
  const server = http.createServer((req, res) => {
    const slow = req.url.startsWith("/slow/");
    const range = /^bytes=(\d+)-$/.exec(String(req.headers.range ?? ""));
    const start = range ? Number(range[1]) : 0;
    const part = BODY.subarray(start);
    const headers = { "access-control-allow-origin": "*", "access-control-expose-headers": "content-length, content-range", "content-type": "video/mp4", "content-length": String(part.length) };
    if (range) res.writeHead(206, { ...headers, "content-range": `bytes ${start}-${SIZE - 1}/${SIZE}` });
    else res.writeHead(200, headers);
    if (!slow || range) return res.end(part);
    let at = 0;
    const tick = setInterval(() => {
      if (res.destroyed) return clearInterval(tick);
      const chunk = part.subarray(at, at + 20_000);
      at += chunk.length;
      if (at >= part.length) {
        clearInterval(tick);
        return res.end(chunk);
      }
      res.write(chunk);
    }, 100);
    res.on("close", () => clearInterval(tick));
  });
  return new Promise((resolve) => server.listen(0, "127.0.0.1", () => resolve({ server, base: `http://127.0.0.1:${server.address().port}` })));
}

const page = (...a) => tv.page(...a);
const press = (...a) => tv.press(...a);
const focused = () => tv.focused();
const key = async () => (await focused())?.key ?? null;

/**
 * Presses `dir` until the focused element's key is `want` (a string or a test), at most `max` times.
 * Without `dir`, Down or Up towards the element with that key (a vertical list).
 */
async function moveTo(want, dir = null, max = 30) {
  const ok = (k) => (typeof want === "string" ? k === want : want.test(String(k)));
  for (let i = 0; i < max && !ok(await key()); i++) {
    const before = await key();
    let step = dir;
    if (!step) {
      const below = await page(`const t = [...document.querySelectorAll("[data-focus-key]")].find((e) => e.getAttribute("data-focus-key") === args[0]);
        return !t || !!(document.activeElement.compareDocumentPosition(t) & Node.DOCUMENT_POSITION_FOLLOWING)`, String(want));
      step = below ? Key.ARROW_DOWN : Key.ARROW_UP;
    }
    await press(step);
    await waitFor(async () => (await key()) !== before, 5000, `focus moves on from ${before}`).catch(() => {});
  }
  assert.ok(ok(await key()), `focus on ${want}: ${JSON.stringify(await focused())}`);
}

const toasts = () => page(`return [...document.querySelectorAll(".xt-toast, [data-toast]")].map((t) => t.textContent.replace(/\\s+/g, " ").trim())`);
const waitToast = (re, what) => waitFor(async () => (await toasts()).some((t) => re.test(t)), 20000, what);
// Toasts may be short-lived (a swap follows): a recorder on the window keeps every text shown.
const recordToasts = () =>
  page(`window.__toasts = []; new MutationObserver((l) => { for (const m of l) for (const n of m.addedNodes)
    if (n instanceof Element) for (const t of [n, ...n.querySelectorAll(".xt-toast")]) if (t.classList?.contains("xt-toast")) window.__toasts.push(t.textContent.replace(/\\s+/g, " ").trim()); })
    .observe(document.documentElement, { childList: true, subtree: true });`);
const storage = (k) => page(`return localStorage.getItem(${JSON.stringify(k)})`);
const storeFile = () => filesUnder(tv.user.env.HOME).find(([f]) => path.basename(f) === ".xtream.creds.json")?.[0];
const dialogOpen = (id) => page(`return !!document.getElementById(${JSON.stringify(id)})?.open`);

/** The shared question opens on Cancel; Right reaches the confirm button, Enter presses it. */
/** Down to the button row, then Right from Cancel to Connect. */
async function toConnect() {
  await moveTo(/^(cancel|connect)$/, Key.ARROW_DOWN);
  if ((await key()) === "cancel") await moveTo("connect", Key.ARROW_RIGHT, 2);
}

async function confirmByKeys(label) {
  const role = () => page(`return document.activeElement?.closest("#xt-confirm-dialog") ? document.activeElement.getAttribute("data-role") : null`);
  await waitFor(async () => (await role()) === "cancel", 10000, "the question's Cancel has focus");
  await press(Key.ARROW_RIGHT);
  await waitFor(async () => (await role()) === "confirm", 5000, "the confirm button");
  assert.equal(await page(`return document.activeElement.textContent.trim()`), label);
  await press(Key.ENTER);
}

before(async () => {
  srv = await startRangeServer();
  bundle = await bundleModules(["downloads"]);
  tv = await startTv({ sizes: { live: 20, vod: 30, series: 5, epgChannels: 0 } }, { keyring: true });
  await tv.open("/tv?tv=1");
  await tv.waitMounted("home");
});

after(async () => {
  await tv?.close();
  srv?.server.close();
});

describe("TV sign-in view", () => {
  test("required fields, a pasted set of three links with two mirrors, then Connect saves, toasts and returns home", async () => {
    await tv.open("/tv/login");
    await tv.waitMounted("login");
    await waitFor(async () => (await key()) === "method:xtream", 20000, "the Xtream tab has first focus");
    assert.equal(await page(`return document.querySelector('[data-role="method-xtream"]').getAttribute("aria-selected")`), "true");
    // The M3U tab shows its fields; the Xtream tab brings its own back.
    await moveTo("method:m3u", Key.ARROW_RIGHT, 2);
    await press(Key.ENTER);
    await waitFor(async () => (await page(`return document.querySelector('[data-role="m3u-fields"]').hidden`)) === false, 5000, "the M3U fields");
    assert.equal(await page(`return document.querySelector('[data-role="xtream-fields"]').hidden`), true);
    await moveTo("method:xtream", Key.ARROW_LEFT, 2);
    await press(Key.ENTER);
    await waitFor(async () => (await page(`return document.querySelector('[data-role="xtream-fields"]').hidden`)) === false, 5000, "the Xtream fields");

    await toConnect();
    await press(Key.ENTER);
    await waitFor(async () => (await page(`return document.querySelector('[data-role="status"]').textContent`)) === "Server URL, username and password are required.", 10000, "the required-fields message");
    assert.equal(await key(), "field:serverUrl");

    await moveTo("paste", Key.ARROW_UP);
    await press(Key.ENTER);
    const base = tv.provider.urls[0];
    const links = `${base}/get.php?username=tv-user&password=tv-Pa55&type=m3u_plus 127.0.0.1:9/get.php?username=b&password=c http://127.0.0.1:10/get.php?username=d&password=e`;
    await tv.session.driver.switchTo().activeElement().sendKeys(links);
    await press(Key.ENTER);
    const form = await page(`const v = (r) => document.querySelector('[data-role="' + r + '"]');
      return { server: v("server-url").value, user: v("username").value, pass: v("password").value, hint: v("mirror-hint").textContent,
        hintShown: !v("mirror-hint").hidden, xtream: !v("xtream-fields").hidden, tab: v("method-xtream").getAttribute("aria-selected") };`);
    assert.deepEqual(form, { server: base, user: "tv-user", pass: "tv-Pa55", hint: "+2 fallback servers detected", hintShown: true, xtream: true, tab: "true" });
    await tv.shot("login-dark");
    await press(Key.ARROW_UP);
    assert.equal(await key(), "method:xtream", "Up from the paste field reaches the tabs");

    const before = JSON.parse(readFileSync(storeFile(), "utf8")).xt_playlists.entries.length;
    await toConnect();
    await recordToasts();
    await press(Key.ENTER);
    await waitFor(async () => (await page("return window.__toasts")).some((t) => /Added "127\.0\.0\.1"/.test(t)), 30000, "the saved toast");
    await waitFor(async () => /^\/tv\/?$/.test(await page("return location.pathname")), 30000, "back on /tv");
    await tv.waitMounted("home");
    const doc = JSON.parse(await storage("xt_playlists"));
    assert.equal(doc.entries.length, before + 1);
    const saved = doc.entries.at(-1);
    assert.equal(doc.selectedId, saved._id, "the new playlist is the active one");
    assert.equal(saved.serverUrl, base);
    assert.equal(saved.mirrors.length, 2);
    assert.equal(JSON.stringify(doc).includes("tv-Pa55"), false, "no password in page storage");
  });
});

describe("TV sign-in view: answers of the server", () => {
  const pasteLink = async (text) => {
    await moveTo("paste");
    await press(Key.ENTER);
    const field = await tv.session.driver.switchTo().activeElement();
    await field.sendKeys(Key.chord(Key.CONTROL, "a"), Key.BACK_SPACE);
    await field.sendKeys(text);
    await press(Key.ENTER);
  };
  const status = () => page(`return document.querySelector('[data-role="status"]').textContent`);

  test("a rejected password is reported with focus on the server field and nothing saved; an M3U link signs in", async () => {
    await tv.open("/tv/login");
    await tv.waitMounted("login");
    await waitFor(async () => (await key()) === "method:xtream", 20000, "first focus");
    const base = tv.provider.urls[0];
    const count = () => JSON.parse(readFileSync(storeFile(), "utf8")).xt_playlists.entries.length;
    const before = count();
    await pasteLink(`${base}/get.php?username=tv-user&password=wrong-one`);
    await toConnect();
    await press(Key.ENTER);
    await waitFor(async () => (await status()) === "The server is reachable, but the username or password was rejected.", 30000, "the rejected message");
    assert.equal(await key(), "field:serverUrl");
    assert.equal(await page(`return document.querySelector('[data-role="status"]').getAttribute("data-tone")`), "error");
    assert.equal(count(), before, "nothing saved");
    await tv.shot("login-error-dark");

    await pasteLink(`${base}/playlists/live.m3u`);
    assert.equal(await page(`return document.querySelector('[data-role="method-m3u"]').getAttribute("aria-selected")`), "true");
    assert.equal(await page(`return document.querySelector('[data-role="m3u-url"]').value`), `${base}/playlists/live.m3u`);
    assert.equal(await page(`return document.querySelector('[data-role="status"]').hidden`), true, "the method switch hid the status");
    await toConnect();
    await recordToasts();
    await press(Key.ENTER);
    await waitFor(async () => /^\/tv\/?$/.test(await page("return location.pathname")), 30000, "back on /tv");
    await waitFor(async () => (await page("return window.__toasts")).some((t) => /Added "127\.0\.0\.1"/.test(t)), 10000, "the saved toast");
    const doc = JSON.parse(await storage("xt_playlists"));
    const saved = doc.entries.at(-1);
    assert.equal(saved.type, "m3u");
    assert.equal(doc.selectedId, saved._id);
    assert.equal(count(), before + 1);
  });
});

describe("TV settings view", () => {
  test("rows by keys: theme and size choices, the toggle, the EPG offset and the language kept in focus", async () => {
    await tv.open("/tv/settings");
    await tv.waitMounted("settings");
    await waitFor(async () => (await key()) === "set:playlists", 20000, "the first row has focus");
    const ids = await page(`return [...document.querySelectorAll("#tv-settings-rows [data-row-id]")].map((b) => b.getAttribute("data-row-id"))`);
    assert.deepEqual(ids, ["playlists", "theme", "accent", "interface-size", "language", "lang-grouping", "content-language", "epg-offset", "overscan",
      "receiver-boot", "device-name", "open-receiver", "tolva-plans", "updates", "update-channel", "export-diagnostics", "clear-cache", "reset-everything"]);

    // Theme: the dialog opens on the selected option (dark when unset); Up, Enter picks Light.
    await moveTo("set:theme");
    await press(Key.ENTER);
    await waitFor(() => dialogOpen("tv-settings-choice-dialog"), 10000, "the choice dialog");
    await waitFor(async () => (await key()) === "choice:dark", 10000, "focus on the selected option");
    await tv.shot("settings-choice-dark");
    await press(Key.ARROW_UP);
    assert.equal(await key(), "choice:light");
    await press(Key.ENTER);
    await waitFor(async () => (await storage("xt_theme")) === "light", 10000, "xt_theme light");
    assert.equal(await page("return getComputedStyle(document.documentElement).colorScheme"), "light");
    await waitFor(async () => (await key()) === "set:theme", 10000, "focus back on the row");
    assert.equal(await page(`return document.querySelector('[data-row-id="theme"] [data-role="value"]').textContent`), "Light");

    // Interface size: 125 % is stored as text, Default removes the key.
    const pickSize = async (label) => {
      await moveTo("set:interface-size");
      await press(Key.ENTER);
      await waitFor(() => dialogOpen("tv-settings-choice-dialog"), 10000, "the size dialog");
      const want = await page(`return [...document.querySelectorAll("#tv-settings-choice-dialog [data-choice-id]")].find((b) => b.textContent.includes(${JSON.stringify(label)})).getAttribute("data-focus-key")`);
      await moveTo(want, null, 6);
      await press(Key.ENTER);
      await waitFor(async () => !(await dialogOpen("tv-settings-choice-dialog")), 10000, "the dialog closed");
    };
    await pickSize("Large · 125%");
    await waitFor(async () => (await storage("xt_font_scale")) === "1.25", 10000, "xt_font_scale 1.25");
    assert.equal(await page(`return document.documentElement.style.getPropertyValue("--xt-font-scale")`), "1.25");
    await pickSize("Default · 100%");
    await waitFor(async () => (await storage("xt_font_scale")) === null, 10000, "xt_font_scale removed");

    // The grouping toggle flips at once.
    await moveTo("set:lang-grouping");
    const was = await page(`return document.activeElement.getAttribute("aria-checked")`);
    await press(Key.ENTER);
    await waitFor(async () => (await page(`return document.querySelector('[data-row-id="lang-grouping"]').getAttribute("aria-checked")`)) !== was, 10000, "the toggle flipped");
    assert.equal(await storage("xt_lang_grouping"), was === "true" ? "0" : "1");

    // EPG offset of the active playlist: 54 options, End reaches UTC+14:00.
    await moveTo("set:epg-offset");
    await press(Key.ENTER);
    await waitFor(() => dialogOpen("tv-settings-choice-dialog"), 10000, "the offset dialog");
    assert.equal(await page(`return document.querySelectorAll("#tv-settings-choice-dialog [data-choice-id]").length`), 54);
    await moveTo("choice:-570", Key.ARROW_DOWN, 10);
    await press(Key.ENTER);
    await waitFor(async () => (await page(`return document.querySelector('[data-row-id="epg-offset"] [data-role="value"]')?.textContent`)) === "UTC-09:30", 10000, "UTC-09:30 shown");

    // A language change rebuilds the rows and keeps focus on the same row.
    await moveTo("set:language");
    await press(Key.ENTER);
    await waitFor(() => dialogOpen("tv-settings-choice-dialog"), 10000, "the language dialog");
    await moveTo("choice:de", null, 20);
    await press(Key.ENTER);
    await waitFor(async () => (await page(`return document.querySelector('[data-row-id="theme"] .tv-settings-row-label').textContent`)) !== "Theme", 20000, "labels in German");
    assert.equal(await key(), "set:language");
    assert.match(await page(`return document.querySelector('[data-row-id="language"] [data-role="value"]').textContent`), /\(de\)$/);
    await press(Key.ENTER);
    await waitFor(() => dialogOpen("tv-settings-choice-dialog"), 10000, "the language dialog again");
    await moveTo("choice:en", null, 20);
    await press(Key.ENTER);
    await waitFor(async () => (await page(`return document.querySelector('[data-row-id="theme"] .tv-settings-row-label').textContent`)) === "Theme", 20000, "labels in English");
    assert.equal(await key(), "set:language");
    await page(`localStorage.removeItem("xt_theme")`);
  });

  test("the playlists dialog lists every playlist and leads to sign-in, whose Cancel comes back; the device name is saved", async () => {
    await tv.open("/tv/settings");
    await waitFor(async () => (await key()) === "set:playlists", 20000, "first row");
    await press(Key.ENTER);
    await waitFor(() => dialogOpen("tv-settings-playlists-dialog"), 10000, "the playlists dialog");
    const entries = JSON.parse(readFileSync(storeFile(), "utf8")).xt_playlists.entries.length;
    await waitFor(async () => (await page(`return document.querySelectorAll("#tv-settings-playlists-dialog .pl-row-wrap").length`)) === entries, 10000, "one row per playlist");
    await waitFor(async () => !!(await page(`return document.activeElement?.closest("#tv-settings-playlists-dialog") ? 1 : 0`)), 10000, "focus in the dialog");
    await tv.shot("settings-playlists-dark");
    for (let i = 0; i < 40 && (await page(`return document.activeElement?.getAttribute("href")`)) !== "/tv/login"; i++) await press(Key.ARROW_DOWN);
    assert.equal(await page(`return document.activeElement?.getAttribute("href")`), "/tv/login");
    await press(Key.ENTER);
    await tv.waitMounted("login");
    await waitFor(async () => (await key()) === "method:xtream", 20000, "sign-in opened");
    await moveTo(/^(cancel|connect)$/, Key.ARROW_DOWN);
    if ((await key()) === "connect") await press(Key.ARROW_LEFT);
    assert.equal(await key(), "cancel");
    await press(Key.ENTER);
    await tv.waitMounted("settings");
    await waitFor(async () => /^set:/.test(String(await key())), 20000, "back on the settings rows");

    await moveTo("set:device-name");
    await press(Key.ENTER);
    await waitFor(() => dialogOpen("tv-settings-device-name-dialog"), 10000, "the device-name dialog");
    await waitFor(async () => (await key()) === "device-name:input", 10000, "the text field has focus");
    await press(Key.ENTER);
    await tv.session.driver.switchTo().activeElement().sendKeys("  Living room  ");
    await press(Key.ENTER);
    await press(Key.ARROW_DOWN);
    for (let i = 0; i < 3 && (await page(`return document.activeElement?.getAttribute("data-role")`)) !== "save"; i++) await press(Key.ARROW_RIGHT);
    assert.equal(await page(`return document.activeElement?.getAttribute("data-role")`), "save");
    await press(Key.ENTER);
    await waitFor(async () => (await storage("xt_receiver_name")) === "Living room", 10000, "the trimmed name stored");
    await waitFor(async () => (await page(`return document.querySelector('[data-row-id="device-name"] [data-role="value"]')?.textContent`)) === "Living room", 10000, "the row shows it");
  });

  test("the update check without a reachable feed, clear cache and the diagnostics archive", async () => {
    await tv.open("/tv/settings");
    await waitFor(async () => (await key()) === "set:playlists", 20000, "first row");
    await moveTo("set:updates");
    await press(Key.ENTER);
    await waitToast(/Couldn't check for updates\.|Up to date/, "the update check's answer");

    await moveTo("set:clear-cache");
    await press(Key.ENTER);
    await waitFor(() => dialogOpen("xt-confirm-dialog"), 10000, "the clear-cache question");
    await confirmByKeys("Clear cache");
    await waitToast(/Cache cleared/, "the cache-cleared toast");

    const target = path.join(tv.user.env.HOME, "tv-diag.zip");
    await moveTo("set:export-diagnostics");
    await press(Key.ENTER);
    await answerSaveDialog(tv.session.display, target);
    await waitFor(() => existsSync(target), 30000, "the archive");
    await waitToast(/Diagnostics exported/, "the exported toast");
    await run("unzip", ["-t", target]);
  });
});

describe("TV downloads view", () => {
  test("order, status lines, the action dialog by keys, the toast of a finished row and a finish while open", async () => {
    await tv.open("/tv/downloads");
    await tv.waitMounted("downloads");
    await waitFor(async () => (await page(`return document.querySelector(".tv-downloads-count")?.textContent`)) === "0 downloads", 20000, "the empty count");
    assert.equal(await page(`return !document.querySelector(".tv-downloads-empty").hidden`), true);
    await waitFor(async () => (await page("return document.activeElement?.tagName")) === "H1", 10000, "the heading has focus");
    await tv.shot("downloads-empty-dark");

    const now = Date.now();
    const rec = (id, status, extra = {}) => ({ id, url: `${srv.base}/f/${id}.mp4`, title: `Film ${id}`, path: "", bytesDone: 0, bytesTotal: 0, status, startedAt: now, error: "", source: { kind: "vod" }, userPaused: true, ...extra });
    await page(`localStorage.setItem("xt_downloads", JSON.stringify(args[0]))`, [
      rec("done1", "done", { bytesTotal: 1572864, bytesDone: 1572864, startedAt: now - 5000 }),
      rec("err", "error", { error: "HTTP 404" }),
      rec("paused", "paused", { bytesDone: 300, bytesTotal: 1200 }),
      rec("stalled", "stalled", { bytesDone: 600, bytesTotal: 1200, userPaused: false }),
      rec("ep", "paused", { source: { kind: "episode", seriesName: "Show", season: 2, episode: 5 } }),
    ]);
    await tv.open("/tv/downloads");
    await tv.waitMounted("downloads");
    await waitFor(async () => (await page(`return document.querySelectorAll("#tv-downloads-list [data-id]").length`)) === 5, 20000, "five rows");
    const rows = await page(`return [...document.querySelectorAll("#tv-downloads-list [data-id]")].map((r) => ({ id: r.dataset.id,
      status: r.querySelector('[data-role="status"]').textContent, sub: r.querySelector(".tv-downloads-row-subtitle").hidden ? "" : r.querySelector(".tv-downloads-row-subtitle").textContent,
      menu: !!r.querySelector("[data-focus-key^='dl-menu:']") }))`);
    assert.deepEqual(rows.map((r) => r.id), ["stalled", "paused", "ep", "err", "done1"]);
    assert.deepEqual(rows.map((r) => r.status), ["Stalled", "Paused", "Paused", "Error · HTTP 404", "Done · 1.5 MB"]);
    assert.equal(rows[2].sub, "Show · S2E5");
    assert.deepEqual(rows.map((r) => r.menu), [false, false, false, false, true]);
    await waitFor(async () => (await key()) === "dl:stalled", 10000, "the first row has focus");

    const actionsFor = async (id) => {
      await moveTo(`dl:${id}`);
      await press(Key.ENTER);
      await waitFor(() => dialogOpen("tv-downloads-actions-dialog"), 10000, `the dialog of ${id}`);
      const labels = await page(`return [...document.querySelectorAll("#tv-downloads-actions-dialog .tv-downloads-action")].map((b) => b.textContent)`);
      await press(Key.ESCAPE);
      await waitFor(async () => !(await dialogOpen("tv-downloads-actions-dialog")), 10000, "the dialog closed");
      return labels;
    };
    assert.deepEqual(await actionsFor("stalled"), ["Resume", "Remove"]);
    assert.deepEqual(await actionsFor("err"), ["Retry", "Remove"]);

    // The finished row plays nowhere here; its menu offers only Remove, which asks first.
    await moveTo("dl:done1");
    await press(Key.ENTER);
    await waitToast(/Couldn't play this download here\./, "the play-unavailable toast");
    await moveTo("dl-menu:done1", Key.ARROW_RIGHT, 2);
    await press(Key.ENTER);
    await waitFor(() => dialogOpen("tv-downloads-actions-dialog"), 10000, "the menu of the finished row");
    assert.deepEqual(await page(`return [...document.querySelectorAll("#tv-downloads-actions-dialog .tv-downloads-action")].map((b) => b.textContent)`), ["Remove"]);
    await tv.shot("downloads-dialog-dark");
    await press(Key.ENTER);
    await waitFor(() => dialogOpen("xt-confirm-dialog"), 10000, "the remove question");
    await press(Key.ESCAPE);
    await waitFor(async () => !(await dialogOpen("xt-confirm-dialog")), 10000, "the question closed");
    assert.equal(JSON.parse(await storage("xt_downloads")).some((r) => r.id === "done1"), true, "cancelling kept the record");

    // A real transfer through the download manager finishes while the view is open.
    await page(`localStorage.setItem("xt_download_dir", args[0])`, path.join(tv.user.env.HOME, "Downloads"));
    await loadModules(tv.session.driver, bundle);
    const id = await page(`const r = await window.__xtModules.downloads.startDownload({ url: args[0], title: "Live one" }); return r?.id ?? r`, `${srv.base}/slow/live.mp4`);
    assert.equal(typeof id, "string", `started: ${JSON.stringify(id)}`);
    await waitFor(async () => /^Downloading( \d+%)?/.test(await page(`return document.querySelector('[data-id="${id}"] [data-role="status"]')?.textContent ?? ""`)), 20000, "the new row downloading");
    assert.equal(await page(`return document.querySelector("#tv-downloads-list [data-id]").dataset.id`), id, "the active download leads");
    await tv.shot("downloads-dark");
    await waitFor(async () => (await page(`return document.querySelector('[data-id="${id}"] [data-role="status"]')?.textContent ?? ""`)) === "Done · 1.1 MB", 60000, "the row finished");
    const order = await page(`return [...document.querySelectorAll("#tv-downloads-list [data-id]")].map((r) => r.dataset.id)`);
    assert.deepEqual(order.slice(-2), [id, "done1"], "the finished row moved below the active ones, newest first");
    assert.equal(await page(`return !!document.querySelector('[data-id="${id}"] [data-focus-key="dl-menu:${id}"]')`), true);

    // Remove through the dialog, confirmed: the row goes and focus stays in the list.
    await moveTo("dl:err");
    await press(Key.ENTER);
    await waitFor(() => dialogOpen("tv-downloads-actions-dialog"), 10000, "the dialog of the failed row");
    await moveTo("dl-action:remove", Key.ARROW_DOWN, 3);
    await press(Key.ENTER);
    await confirmByKeys("Delete");
    await waitFor(async () => !(await page(`return !!document.querySelector('[data-id="err"]')`)), 10000, "the row removed");
    assert.equal(JSON.parse(await storage("xt_downloads")).some((r) => r.id === "err"), false);
    await waitFor(async () => /^dl(-menu)?:/.test(String(await key())), 10000, "focus on a row");
  });
});

describe("TV plans view", () => {
  test("built-in offers: the unavailable text, three QR panels, no card is a focus stop and the rail link is active", async () => {
    await tv.open("/tv/plans");
    await tv.waitMounted("plans");
    const s = await page(`return { unavailable: document.querySelector(".tv-plans-unavailable")?.textContent, panels: [...document.querySelectorAll(".tv-plans-qr")].map((f) => f.dataset.linkKind + ":" + f.querySelector("figcaption").textContent),
      cards: document.querySelectorAll(".tv-plans-card").length, active: document.querySelector('#tv-nav a[href="/tv/plans"]').getAttribute("data-tv-nav-active"),
      trial: document.querySelector(".tv-plans-trial").textContent, title: document.querySelector(".tv-plans-title").textContent }`);
    assert.deepEqual(s, {
      unavailable: "Current prices could not be loaded. Contact sales for plans.",
      panels: ["whatsapp:WhatsApp sales", "plans:Plans and prices", "telegram:Telegram"],
      cards: 0,
      active: "true",
      trial: "Free 24-hour trial",
      title: "Get Tolva IPTV",
    });
    await waitFor(async () => (await page(`return document.activeElement?.getAttribute("href")`)) === "/tv/plans", 10000, "focus on the rail's plans link");
    await tv.shot("plans-dark");
  });
});

// The plans view as a build with an offers feed has it: its modules bundled with the feed's build
// settings, the six plans in the offers cache, mounted in place of the view the build loaded.
const SIX = {
  title: "x",
  subtitle: "Plans for every budget.",
  note: "Prices include tax.",
  plans: [
    { id: "p1", name: "One month", price: "€9", wasPrice: "€12", perMonth: "€9 / month", connections: 1, badge: "New" },
    { id: "p2", name: "Three months", price: "€24", connections: 2 },
    { id: "p3", name: "Six months", price: "€42", perMonth: "€7 / month" },
    { id: "p4", name: "Year", price: "€70", connections: 3, badge: "Best" },
    { id: "p5", name: "Family", price: "€99", connections: 4 },
    { id: "p6", name: "Bare", price: "€5" },
  ],
  links: { plans: "https://plans.test/prices", whatsapp: "https://chat.test/sales", telegram: "https://tg.test/channel" },
};

describe("TV plans view with a feed of six plans", () => {
  test("cards are focus stops only while they overflow; each QR code decodes back to its link", async () => {
    const plansBundle = await bundleModules(["tv-plans"], {
      plugins: [offersSettings({ PUBLIC_XT_OFFERS_SITE_HOSTS: "plans.test", PUBLIC_XT_OFFERS_WHATSAPP_HOSTS: "chat.test", PUBLIC_XT_OFFERS_TELEGRAM_HOSTS: "tg.test" })],
    });
    await tv.open("/tv/plans");
    await tv.waitMounted("plans");
    await page(`localStorage.setItem("tolva.offers.v1", JSON.stringify({ at: Date.now(), offers: args[0] }))`, SIX);
    await loadModules(tv.session.driver, plansBundle);
    const mount = () => page(`window.__plansUnmount?.(); const root = document.querySelector("[data-tv-view-root]");
      window.__plansUnmount = window.__xtModules["tv-plans"].default.mount(root, { view: "plans", url: new URL(location.href) });`);
    const state = () => page(`const col = document.querySelector(".tv-plans-left");
      return { cards: document.querySelectorAll(".tv-plans-card").length, keys: [...document.querySelectorAll(".tv-plans-card")].map((c) => c.getAttribute("data-focus-key")),
        overflow: col.scrollHeight > col.clientHeight + 1, focused: document.activeElement?.getAttribute("data-focus-key") ?? document.activeElement?.getAttribute("href") };`);
    try {
      // Largest interface size: the six cards overflow the column and the remote walks them.
      await page(`document.documentElement.style.setProperty("--xt-font-scale", "1.5")`);
      await mount();
      await waitFor(async () => (await state()).cards === 6, 10000, "six cards");
      await waitFor(async () => (await state()).keys[0] === "plan:0", 10000, "cards focusable while overflowing");
      const big = await state();
      assert.equal(big.overflow, true);
      assert.deepEqual(big.keys, ["plan:0", "plan:1", "plan:2", "plan:3", "plan:4", "plan:5"]);
      await page(`document.querySelector('[data-focus-key="plan:0"]').focus()`);
      await moveTo("plan:4", null, 4);
      await waitFor(async () => (await page(`const r = document.activeElement.getBoundingClientRect(); return r.bottom <= innerHeight + 1 && r.top >= -1`)), 5000, "the focused card scrolled into view");
      await tv.shot("plans-six-large-dark");
      // Back at the smallest size all six fit: no card is a focus stop and focus goes to the rail's link.
      await page(`document.documentElement.style.setProperty("--xt-font-scale", "0.875")`);
      // A window resize is what makes the view measure again.
      await tv.session.driver.manage().window().setRect({ x: 0, y: 0, width: 1900, height: 1080 });
      await waitFor(async () => (await state()).keys.every((k) => k === null), 10000, "cards no longer focus stops").catch(async (e) => {
        throw new Error(`${e.message}: ${JSON.stringify(await state())} ${JSON.stringify(await page(`const c = document.querySelector(".tv-plans-left"); return [c.scrollHeight, c.clientHeight, innerWidth, getComputedStyle(document.documentElement).fontSize]`))}`);
      });
      const small = await state();
      assert.equal(small.overflow, false);
      assert.equal(small.focused, "/tv/plans");
      await tv.shot("plans-six-dark");
      const png = path.join(tv.user.env.HOME, "plans.png");
      const { writeFileSync } = await import("node:fs");
      writeFileSync(png, Buffer.from(await tv.session.driver.takeScreenshot(), "base64"));
      const { stdout } = await run("zbarimg", ["--quiet", "--raw", png]);
      assert.deepEqual(stdout.trim().split("\n").sort(), [SIX.links.plans, SIX.links.telegram, SIX.links.whatsapp].sort());
    } finally {
      await tv.session.driver.manage().window().setRect({ x: 0, y: 0, width: 1920, height: 1080 });
      await page(`window.__plansUnmount?.(); document.documentElement.style.removeProperty("--xt-font-scale"); localStorage.removeItem("tolva.offers.v1")`);
    }
  });
});

describe("TV views in light and Arabic", () => {
  for (const [name, setup] of [["light", `localStorage.setItem("xt_theme", "light")`], ["ar", `localStorage.removeItem("xt_theme"); localStorage.setItem("xt_locale", "ar")`]]) {
    test(`screenshots: ${name}`, async () => {
      await page(setup);
      for (const [route, view] of [["/tv/login", "login"], ["/tv/settings", "settings"], ["/tv/downloads", "downloads"], ["/tv/plans", "plans"]]) {
        await tv.open(route);
        await tv.waitMounted(view);
        if (name === "ar") await waitFor(async () => (await page("return document.documentElement.dir")) === "rtl", 10000, "right to left");
        if (view === "settings") {
          await waitFor(async () => (await key()) === "set:playlists", 20000, "first row");
          await press(Key.ARROW_DOWN);
          await press(Key.ENTER);
          await waitFor(() => dialogOpen("tv-settings-choice-dialog"), 10000, "the theme dialog");
          await tv.shot(`settings-choice-${name}`);
          await press(Key.ESCAPE);
          await waitFor(async () => !(await dialogOpen("tv-settings-choice-dialog")), 10000, "closed");
        }
        await tv.shot(`${view}-${name}`);
      }
    });
  }
});

describe("TV settings: reset everything", () => {
  test("asks first, then ends on /tv with empty storage, an empty store file and no credential left", async () => {
    await page(`localStorage.removeItem("xt_locale")`);
    await tv.open("/tv/settings");
    await waitFor(async () => (await key()) === "set:playlists", 20000, "first row");
    const ids = JSON.parse(readFileSync(storeFile(), "utf8")).xt_playlists.entries.map((e) => e._id);
    assert.ok(ids.length >= 2, `playlists before: ${ids.length}`);
    const names = ids.flatMap((i) => [`xt_secrets:${i}`, ...["password", "url", "epgUrl", "mirrors.0.password", "mirrors.1.password"].map((f) => `xt_playlist:${i}:${f}`)]);
    const creds = () => page(`return await window.__XT_HOST__.invoke("plugin:credentials|get_many", { names: args[0] })`, names);
    assert.ok(Object.values(await creds()).some((v) => v), "a playlist secret is in the credential store before");
    await moveTo("set:reset-everything");
    await press(Key.ENTER);
    await waitFor(() => dialogOpen("xt-confirm-dialog"), 10000, "the reset question");
    await page(`window.__beforeReset = 1`);
    await confirmByKeys("Reset everything");
    await waitFor(async () => (await page(`return !window.__beforeReset && document.readyState === "complete" ? location.pathname : ""`).catch(() => "")).startsWith("/tv"), 30000, "a fresh page on /tv");
    assert.match(await page("return location.pathname"), /^\/tv\/?$/);
    await tv.waitMounted("home");
    const st = await page(`return { playlists: JSON.parse(localStorage.getItem("xt_playlists") || "{}").entries ?? [],
      other: Object.keys(localStorage).filter((k) => /^xt_(favorites|recents|progress|downloads|theme|font_scale)/.test(k)) }`);
    assert.deepEqual(st, { playlists: [], other: [] }, "page storage holds no playlist or preference");
    assert.deepEqual(Object.values(await creds()).filter(Boolean), [], "no credential left");
    const after = JSON.parse(readFileSync(storeFile(), "utf8"));
    assert.deepEqual(after.xt_playlists?.entries ?? [], [], `store file: ${JSON.stringify(after).slice(0, 200)}`);
    const backup = filesUnder(tv.user.env.HOME).find(([f]) => path.basename(f) === "last-backup.json");
    assert.ok(backup, "the backup snapshot was written before the wipe");
  });
});

void sleep;
