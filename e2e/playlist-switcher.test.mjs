// The sidebar's playlist switcher and its rows in the real program against the
// fake provider: the trigger shows the active playlist, the menu lists every
// playlist with its type badge, a row selects its playlist and closes the
// menu, the health panel shows the account and catalogue figures, the
// connection diagnostic runs from the panel, the M3U export goes through the
// real GTK save dialog, and removing a playlist keeps the menu open without it.
// Screenshots in dark, light and Arabic.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { execFile } from "node:child_process";
import { existsSync, readFileSync, rmSync } from "node:fs";
import path from "node:path";
import { createRequire } from "node:module";
import { promisify } from "node:util";
import { inPage, makeUser, privateKeyring, scaled, sessionHelpers, startSession, waitFor } from "./harness.mjs";
import { bundleModules, loadModules } from "./page-modules.mjs";
import { startProvider } from "../tests/fixtures/provider/index.mjs";

const run = promisify(execFile);
const { Key } = createRequire(path.resolve(path.dirname(new URL(import.meta.url).pathname), "..", "web", "package.json"))("selenium-webdriver");
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const USER = "bob";
const PASS = "Pw-Switch-51k";

// In the page: an Xtream account, an M3U address and a local file, the Xtream one selected.
const SEED = `
  const { creds } = window.__xtModules;
  const [server, user, pass] = args;
  const xt = await creds.addEntry({ type: "xtream", title: "Main provider", serverUrl: server, username: user, password: pass });
  const m3u = await creds.addEntry({ type: "m3u", title: "Sports list", emoji: "⚽",
    url: server + "/get.php?username=" + encodeURIComponent(user) + "&password=" + encodeURIComponent(pass) + "&type=m3u_plus&output=ts&kinds=live" });
  const local = await creds.addEntry({ type: "local-m3u", title: "Kitchen file", sourceName: "kitchen.m3u",
    content: "#EXTM3U\\n#EXTINF:-1,One\\nhttp://127.0.0.1:9/one.ts\\n" });
  await creds.selectEntry(xt._id);
  await new Promise((r) => setTimeout(r, 800));
  return { xt: xt._id, m3u: m3u._id, local: local._id };`;

describe("playlist switcher and rows", () => {
  let provider, keyring, s, user, ids;
  const { page, shot: screenshot } = sessionHelpers(() => s, { shots: "switcher" });
  const text = (sel) => page(`return document.querySelector(${JSON.stringify(sel)})?.textContent?.trim() ?? null`);
  const click = (sel) => page(`document.querySelector(${JSON.stringify(sel)}).click()`);
  const openHome = async () => {
    await s.driver.get("tolva://localhost/favorites");
    await waitFor(async () => (await inPage(s.driver, "return document.getElementById('ps-trigger') ? 'yes' : ''")).ok === "yes", 15000, "the switcher");
  };
  const isOpen = () => page("return document.querySelector('[data-ps-wrap]').dataset.open");
  const openMenu = async () => {
    if ((await isOpen()) !== "true") await (await s.driver.findElement({ css: "#ps-trigger" })).click();
    await waitFor(async () => (await page("return document.querySelectorAll('#ps-list button[data-id]').length")) > 0, 10000, "the rows");
  };
  // The rows are built again once the catalogue ages are read: find again when one was replaced in between.
  const mouseClick = async (css) => {
    for (let i = 0; ; i++) {
      try {
        return await (await s.driver.findElement({ css })).click();
      } catch (e) {
        if (e.name !== "StaleElementReferenceError" || i >= 4) throw e;
      }
    }
  };
  const rowOf = (id) => `#ps-list button[data-id="${id}"]`;
  const stored = () => page(`return JSON.parse(localStorage.getItem("xt_playlists") || "{}")`);
  before(async () => {
    provider = await startProvider({ user: USER, pass: PASS, sizes: { live: 12, vod: 4, series: 2, epgChannels: 4 } });
    provider.setAccount({ status: "Active", max_connections: "2", active_cons: "1", exp_date: String(Math.floor(Date.now() / 1000) + 5 * 86400) });
    user = makeUser();
    keyring = await privateKeyring(user);
    s = await startSession({ user, keepUser: true, env: { DBUS_SESSION_BUS_ADDRESS: keyring.address } });
    await s.driver.manage().setTimeouts({ script: scaled(90000), pageLoad: scaled(20000) });
    await s.driver.get("tolva://localhost/");
    await loadModules(s.driver, await bundleModules(["creds"]));
    ids = await page(SEED, provider.urls[0], USER, PASS);
  });
  after(async () => {
    await s?.close();
    await keyring?.stop();
    await provider?.close();
    if (user) rmSync(user.dir, { recursive: true, force: true });
  });

  test("the trigger shows the active playlist; the menu lists every playlist with its badge", async () => {
    await openHome();
    await waitFor(async () => (await text("#ps-title")) === "Main provider", 10000, "the active title");
    assert.equal(await text("#ps-badge"), "XT");
    assert.equal(await isOpen(), "false");
    await openMenu();
    assert.equal(await isOpen(), "true");
    assert.equal(await page("return document.getElementById('ps-trigger').getAttribute('aria-expanded')"), "true");
    const rows = await page(`return [...document.querySelectorAll('#ps-list button[data-id]')].map((b) => [b.dataset.id, b.textContent.replace(/\\s+/g, ' ').trim()])`);
    assert.deepEqual(rows.map(([id]) => id), [ids.xt, ids.m3u, ids.local]);
    assert.match(rows[0][1], /^XT\s*Main provider/);
    assert.match(rows[1][1], /^M3U\s*⚽\s*Sports list/);
    assert.match(rows[2][1], /^FILE\s*Kitchen file/);
    assert.equal(await page("return !!document.getElementById('ps-refresh')"), true);
    await screenshot("menu-dark");
    // Escape closes and gives the focus back to the trigger.
    await page("document.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }))");
    await waitFor(async () => (await isOpen()) === "false", 5000, "closed");
    assert.equal(await page("return document.activeElement?.id"), "ps-trigger");
  });

  test("a row selects its playlist and closes the menu; the trigger follows", async () => {
    await openMenu();
    await mouseClick(rowOf(ids.m3u));
    await waitFor(async () => (await isOpen()) === "false", 10000, "the menu to close");
    await waitFor(async () => (await text("#ps-title")) === "Sports list", 10000, "the new title");
    assert.equal(await text("#ps-badge"), "⚽", "an emoji stands for the badge");
    assert.equal((await stored()).selectedId, ids.m3u);
    // The local file reads "M3U" on the trigger.
    await openMenu();
    await click(rowOf(ids.local));
    await waitFor(async () => (await text("#ps-badge")) === "M3U", 10000, "the M3U badge");
    await openMenu();
    await click(rowOf(ids.xt));
    await waitFor(async () => (await text("#ps-title")) === "Main provider", 10000, "back to the account");
  });

  test("the health panel, its diagnostic and the M3U export through the save dialog", async () => {
    // The account document in memory, as the pages load it.
    await openHome();
    await openMenu();
    const toggle = `#ps-list button[data-id="${ids.xt}"] ~ button[aria-controls]`;
    assert.equal(await page(`return !!document.querySelector(${JSON.stringify(toggle)})`), true, "a health toggle beside the row");
    await click(toggle);
    const panel = `#playlist-health-${ids.xt}`;
    await waitFor(async () => (await page(`return document.querySelector(${JSON.stringify(panel)})?.hidden`)) === false, 10000, "the panel");
    assert.equal(await page(`return document.querySelector(${JSON.stringify(toggle)}).getAttribute('aria-expanded')`), "true");
    const labels = await page(`return [...document.querySelectorAll(${JSON.stringify(panel + " dt")})].map((d) => d.textContent.trim())`);
    for (const l of ["Account", "Connections", "Expires", "Live channels", "Movies", "Series", "EPG", "Provider"]) assert.ok(labels.includes(l), `${l} in ${labels}`);
    assert.equal(await page(`return !!document.querySelector(${JSON.stringify(panel + " [data-diagnostic-result]")})`), true);
    await screenshot("health-dark");

    // The diagnostic from the panel.
    const diagBtn = await page(`return [...document.querySelectorAll(${JSON.stringify(panel + " button")})].findIndex((b) => b.textContent.trim() === "Run full diagnostic")`);
    assert.ok(diagBtn >= 0, "a diagnostic button");
    await page(`document.querySelectorAll(${JSON.stringify(panel + " button")})[${diagBtn}].click()`);
    const verdict = () => page(`return document.querySelector(${JSON.stringify(panel + " [data-diagnostic-result]")})?.dataset.diagnosticVerdict || ''`);
    await waitFor(async () => !["", "running"].includes(await verdict()), 60000, "the diagnostic verdict");
    const result = await text(panel + " [data-diagnostic-result]");
    assert.match(result, /Authenticat/);
    assert.ok(!result.includes(PASS), "no password in the diagnostic");
    assert.ok(provider.requests({ action: "get_account_info" }).length >= 1);
    await screenshot("diagnostic-dark");

    // Export: the real GTK save dialog, a path typed into its name field.
    const home = user.env.HOME;
    const target = path.join(home, "exported.m3u");
    const env = { DISPLAY: s.display };
    const dialogWindow = async () => {
      try {
        const { stdout } = await run("xdotool", ["search", "--name", "^Save$"], { env, timeout: scaled(2000) });
        return stdout.trim().split("\n")[0] || null;
      } catch {
        return null;
      }
    };
    const exportBtn = await page(`return [...document.querySelectorAll(${JSON.stringify(panel + " button")})].findIndex((b) => (b.getAttribute('aria-label') || '').startsWith('Export '))`);
    assert.ok(exportBtn >= 0, "an export button in the panel");
    await page(`document.querySelectorAll(${JSON.stringify(panel + " button")})[${exportBtn}].click()`);
    const win = await waitFor(dialogWindow, 30000, "the save dialog");
    for (let attempt = 0; attempt < 3 && (await dialogWindow()); attempt++) {
      await run("xdotool", ["windowactivate", "--sync", win], { env }).catch(() => {});
      await run("xdotool", ["windowfocus", "--sync", win], { env }).catch(() => {});
      await sleep(500);
      await run("xdotool", ["key", "ctrl+a"], { env });
      await run("xdotool", ["type", "--delay", "10", target], { env });
      await sleep(300);
      await run("xdotool", ["key", "Return"], { env });
      await waitFor(async () => !(await dialogWindow()), 3000, "the dialog to close").catch(() => {});
    }
    await waitFor(() => existsSync(target) && readFileSync(target, "utf8").includes("#EXTINF"), 20000, "the exported file");
    const m3u = readFileSync(target, "utf8");
    assert.match(m3u, /^#EXTM3U/);
    const urls = m3u.split("\n").filter((l) => /^https?:/.test(l));
    assert.equal(urls.length, 12, "every live channel");
    assert.ok(urls.every((u) => u.startsWith(`${provider.urls[0]}/live/${USER}/`)), urls[0]);
    await waitFor(async () => /Playlist exported/.test(await page("return document.body.textContent")), 10000, "the success toast");
  });

  test("removing a playlist keeps the menu open and lists it no more", async () => {
    await openHome();
    await openMenu();
    await click(`#ps-list button[data-id="${ids.local}"] ~ button[aria-controls]`);
    const panel = `#playlist-health-${ids.local}`;
    await waitFor(async () => (await page(`return document.querySelector(${JSON.stringify(panel)})?.hidden`)) === false, 10000, "the panel");
    assert.equal(await page(`return !!document.querySelector(${JSON.stringify(panel + " [data-diagnostic-result]")})`), false, "no diagnostic for a local file");
    const removeBtn = await page(`return [...document.querySelectorAll(${JSON.stringify(panel + " button")})].findIndex((b) => (b.getAttribute('aria-label') || '') === 'Remove Kitchen file')`);
    assert.ok(removeBtn >= 0, "a remove button");
    await page(`document.querySelectorAll(${JSON.stringify(panel + " button")})[${removeBtn}].click()`);
    await waitFor(async () => (await page("return !!document.querySelector('.xt-confirm__btn[data-role=confirm]')")) === true, 10000, "the confirmation");
    assert.match(await text(".xt-confirm__body"), /Kitchen file/);
    await click(".xt-confirm__btn[data-role=confirm]");
    await waitFor(async () => (await page(`return document.querySelectorAll('#ps-list button[data-id]').length`)) === 2, 10000, "two rows left");
    assert.equal(await isOpen(), "true");
    assert.ok(!(await stored()).entries.some((e) => e._id === ids.local));
  });

  test("the footer's refresh reloads the active playlist and says so; Add leads to /login", async () => {
    await openHome();
    await openMenu();
    const before = provider.requests({ action: "get_live_streams" }).length;
    await mouseClick("#ps-refresh");
    await waitFor(async () => (await isOpen()) === "false", 5000, "the menu to close");
    await waitFor(async () => /Playlist refreshed/.test(await page("return document.body.textContent")), 60000, "the refresh toast");
    assert.ok(provider.requests({ action: "get_live_streams" }).length > before, "the live list was fetched again");
    await openMenu();
    assert.equal(await page("return document.querySelector('#ps-popover a[href=\"/login\"]')?.textContent.trim()"), "Add");
    await mouseClick('#ps-popover a[href="/login"]');
    await waitFor(async () => /\/login\/?$/.test(await s.driver.getCurrentUrl()), 10000, "/login");
  });

  test("Enter on the trigger opens the menu onto the first row; with the rail collapsed the trigger goes to /settings", async () => {
    await openHome();
    await page("document.getElementById('ps-trigger').focus()");
    await s.driver.actions().sendKeys(Key.ENTER).perform();
    await waitFor(async () => (await isOpen()) === "true", 10000, "the menu");
    await waitFor(async () => (await page("return document.activeElement?.dataset?.id || ''")) === ids.xt, 10000, "the first row focused");
    // A warm-up that ends while the menu is open rebuilds the rows: the focus moves to the new first row.
    await page("window.__focusedRow = document.activeElement; document.dispatchEvent(new Event('xt:catalog-warmed'))");
    await waitFor(async () => page("const a = document.activeElement; return a !== window.__focusedRow && a?.dataset?.id === args[0]", ids.xt), 10000, "the rebuilt first row focused");
    await page("document.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }))");
    await page(`localStorage.setItem("xt_sidebar_collapsed", "1")`);
    await openHome();
    assert.equal(await page("return getComputedStyle(document.getElementById('ps-title')).display"), "none", "the collapsed rail shows the badge only");
    await mouseClick("#ps-trigger");
    await waitFor(async () => /\/settings\/?$/.test(await s.driver.getCurrentUrl()), 10000, "/settings");
    await page(`localStorage.removeItem("xt_sidebar_collapsed")`);
  });

  test("screenshots in light and Arabic", async () => {
    await page(`localStorage.setItem("xt_theme", "light")`);
    await openHome();
    await openMenu();
    await click(`#ps-list button[data-id="${ids.xt}"] ~ button[aria-controls]`);
    await sleep(300);
    await screenshot("health-light");
    await page(`localStorage.setItem("xt_theme", "dark"); localStorage.setItem("xt_locale", "ar");`);
    await openHome();
    await waitFor(async () => (await page("return document.documentElement.dir")) === "rtl", 10000, "right to left");
    await openMenu();
    await click(`#ps-list button[data-id="${ids.xt}"] ~ button[aria-controls]`);
    await sleep(300);
    await screenshot("health-ar");
    await page(`localStorage.removeItem("xt_locale")`);
  });
});
