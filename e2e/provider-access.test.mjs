// Provider access in the real program against the fake provider: the
// connection test and the account request go through the host's HTTP plugin
// (network-log transport "host") and the account answer lands in the catalogue
// cache; a plugin request that fails is served by the web view's own fetch
// ("host-fallback"); the provider error panel in dark, light and Arabic, its
// Try again by keyboard and by mouse.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { createRequire } from "node:module";
import os from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { buildDir, inPage, scaled, sessionHelpers, startSession, waitFor } from "./harness.mjs";
import { startProvider } from "../tests/fixtures/provider/index.mjs";

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "..");
const web = path.join(root, "web");
const require = createRequire(path.join(web, "package.json"));
const { By, Key } = require("selenium-webdriver");

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
// The plugin's default User-Agent names Windows; the web view's own does not.
const PLUGIN_UA = "Windows NT 10.0";

let session;
let provider;
let bundle;

/** The data layer bundled into one classic script that sets window.xtProvider. */
async function buildBundle() {
  const out = mkdtempSync(path.join(os.tmpdir(), "xt-provider-e2e-"));
  try {
    const { build } = await import(require.resolve("vite"));
    await build({
      configFile: false,
      root: web,
      logLevel: "error",
      build: {
        outDir: out,
        lib: { entry: path.join(web, "dev", "provider-preview.ts"), formats: ["iife"], name: "xtProviderPreview", fileName: () => "provider.js" },
      },
    });
    return readFileSync(path.join(out, "provider.js"), "utf8");
  } finally {
    rmSync(out, { recursive: true, force: true });
  }
}

const { page } = sessionHelpers(() => session);

/** Loads the start page afresh and injects the data layer. */
async function freshPage() {
  await session.driver.get("tolva://localhost/");
  await waitFor(async () => (await inPage(session.driver, "return document.readyState")).ok === "complete", 15000, "the start page");
  await session.driver.executeScript(bundle);
  await waitFor(async () => (await inPage(session.driver, "return !!window.xtProvider")).ok === true, 5000, "the data layer");
}

before(async () => {
  [bundle, provider, session] = await Promise.all([
    buildBundle(),
    startProvider({ ports: 2, user: "e2e-user", pass: "e2e-Pa55", sizes: { live: 50, vod: 80, series: 10 } }),
    startSession(),
  ]);
  await session.driver.manage().setTimeouts({ script: scaled(60000) });
  await freshPage();
});

after(async () => {
  await session?.close();
  await provider?.close();
});

describe("provider access through the host plugin", () => {
  let playlistId;

  test("the connection test and the account request reach the provider through the plugin; the answer is cached", async () => {
    provider.clearRequests();
    const r = await page(
      `const x = window.xtProvider;
       x.clearNetLog();
       const test = await x.testXtreamConnection({ serverUrl: args[0], username: args[2], password: args[3] });
       const entry = await x.addEntry({ type: "xtream", serverUrl: args[0], username: args[2], password: args[3],
         mirrors: [{ serverUrl: args[1], username: args[2], password: args[3] }] });
       const doc = await x.ensureUserInfo(await x.loadCreds(), entry._id);
       return { test, id: entry._id, doc, log: x.getNetLogSnapshot().entries };`,
      provider.urls[0], provider.urls[1], provider.user, provider.pass,
    );
    playlistId = r.id;
    assert.equal(r.test.status, "active", JSON.stringify(r.test));
    assert.equal(r.doc.user_info.username, provider.user);
    assert.equal(r.doc.user_info.password, undefined, "the account's password is not kept");
    assert.equal(r.log.length, 2, JSON.stringify(r.log));
    for (const e of r.log) {
      assert.equal(e.transport, "host");
      assert.equal(e.kind, "api");
      assert.equal(e.status, 200);
      assert.ok(!e.url.includes(provider.pass), "the logged address hides the password");
    }
    const seen = provider.requests({ path: "/player_api.php" });
    assert.deepEqual(seen.map((q) => q.action), ["get_account_info", ""]);
    for (const q of seen) assert.ok(q.userAgent.includes(PLUGIN_UA), q.userAgent);
    assert.equal(provider.requests({ preflight: true }).filter((q) => q.preflight).length, 0, "no cross-origin preflight: the plugin sent it");
  });

  test("a new page reads the account document back from the cache without asking the provider", async () => {
    await freshPage();
    provider.clearRequests();
    const r = await page(
      `const x = window.xtProvider;
       await x.hydrate(args[0], "user_info");
       const doc = x.getCachedUserInfoSync(args[0]);
       const raw = await new Promise((resolve, reject) => {
         const open = indexedDB.open("xt_cache");
         open.onerror = () => reject(open.error);
         open.onsuccess = () => {
           const get = open.result.transaction("entries").objectStore("entries").get("xt_cache:" + args[0] + ":user_info");
           get.onsuccess = () => { resolve(JSON.stringify(get.result ?? null)); open.result.close(); };
           get.onerror = () => reject(get.error);
         };
       });
       return { doc, raw, max: x.getMaxConnectionsSync(args[0]), warning: x.getConnectionLimitWarning(args[0]) };`,
      playlistId,
    );
    assert.equal(r.doc.user_info.username, provider.user);
    assert.ok(r.raw.includes('"user_info"'), "the record is in IndexedDB");
    assert.ok(!r.raw.includes(provider.pass), "the database record holds no password");
    assert.ok(r.max > 0);
    assert.equal(r.warning.maxCons, r.max);
    // The start page may warm the playlist's catalogues meanwhile; the account itself is not asked for.
    const account = provider.requests({ path: "/player_api.php" }).filter((q) => q.action === "" || q.action === "get_account_info");
    assert.deepEqual(account, [], JSON.stringify(provider.requests().map((q) => `${q.path}?${q.action ?? ""}`)));
  });

  test("a plugin request that fails is logged host-fallback and served by the web view", async () => {
    provider.clearRequests();
    const id = provider.control({ method: "GET", userAgent: PLUGIN_UA, drop: true });
    try {
      const r = await page(
        `const x = window.xtProvider;
         x.clearNetLog();
         const res = await x.providerFetch(args[0] + "/player_api.php?username=" + args[1] + "&password=" + args[2] + "&action=get_live_categories", { logKind: "api" });
         const body = await res.json();
         return { status: res.status, count: body.length, log: x.getNetLogSnapshot().entries };`,
        provider.urls[0], provider.user, provider.pass,
      );
      assert.equal(r.status, 200);
      assert.ok(r.count > 0);
      assert.equal(r.log.length, 1);
      assert.equal(r.log[0].transport, "host-fallback");
      assert.equal(r.log[0].status, 200);
      const gets = provider.requests({ action: "get_live_categories" });
      // curl itself may resend once on a reused connection that died (on a loaded
      // machine the resend can arrive after the web view's request): every plugin
      // request was dropped, and the one web-view request was answered.
      const web = gets.filter((q) => !q.userAgent.includes(PLUGIN_UA));
      const plugin = gets.filter((q) => q.userAgent.includes(PLUGIN_UA));
      assert.deepEqual(web.map((q) => q.outcome), ["answered"]);
      assert.ok(plugin.length >= 1);
      for (const q of plugin) assert.equal(q.outcome, "dropped");
    } finally {
      provider.control({ clear: id });
    }
  });

  test("a refused connection is reported unreachable", async () => {
    const r = await page(
      `return await window.xtProvider.testXtreamConnection({ serverUrl: "http://127.0.0.1:1", username: "u", password: "p" });`,
    );
    assert.equal(r.status, "unavailable");
    assert.equal(r.reason, "unreachable", JSON.stringify(r));
  });
});

describe("the provider error panel", () => {
  const shots = [
    ["dark", "en"],
    ["light", "en"],
    ["dark", "ar"],
  ];
  for (const [scheme, locale] of shots) {
    test(`screenshot, ${scheme}, ${locale}`, async () => {
      await page(`localStorage.setItem("xt_theme", ${JSON.stringify(scheme)});`);
      await freshPage();
      const r = await page(
        `const x = window.xtProvider;
         await x.setLocale(args[0]);
         const main = document.querySelector("main");
         main.replaceChildren();
         main.style.placeContent = "center stretch";
         const host = document.createElement("div");
         main.append(host);
         x.renderProviderError(host, { providerName: "Acme TV", kind: "channels", detail: "HTTP 503 from 127.0.0.1:8080",
           onRetry: () => new Promise((r) => setTimeout(r, 400)) });
         await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
         const s = host.querySelector(".provider-error");
         return { dir: document.documentElement.dir, title: s.querySelector("h2").textContent,
                  retry: s.querySelector(".provider-error__retry-label").textContent, width: s.getBoundingClientRect().width };`,
        locale,
      );
      assert.equal(r.dir, locale === "ar" ? "rtl" : "ltr");
      assert.ok(r.title.includes("Acme TV"), r.title);
      if (locale === "en") assert.equal(r.retry, "Try again");
      else assert.notEqual(r.retry, "Try again");
      assert.ok(r.width > 600, `the panel spans the page (${r.width})`);
      // The run's first page shows the splash over everything for a moment.
      await waitFor(async () => (await inPage(session.driver, `return document.documentElement.hasAttribute("data-splash-done")`)).ok === true, 15000, "the splash gone");
      await sleep(200);
      const png = Buffer.from(await session.driver.takeScreenshot(), "base64");
      const dir = path.join(buildDir, "e2e");
      mkdirSync(dir, { recursive: true });
      writeFileSync(path.join(dir, `provider-error-${scheme}-${locale}.png`), png);
      assert.equal(png.subarray(1, 4).toString("latin1"), "PNG");
    });
  }

  test("Try again works by keyboard and by mouse, and is ignored while a retry runs", async () => {
    await freshPage();
    await page(
      `const x = window.xtProvider;
       await x.setLocale("en");
       window.__retries = 0;
       const main = document.querySelector("main");
       main.replaceChildren();
       const host = document.createElement("div");
       main.append(host);
       x.renderProviderError(host, { providerName: "Acme TV", onRetry: () => { window.__retries++; return new Promise((r) => setTimeout(r, 700)); } });`,
    );
    const state = () =>
      page(`const b = document.querySelector(".provider-error__retry");
            return { retries: window.__retries, disabled: b.disabled, label: b.textContent.trim(),
                     retrying: document.querySelector(".provider-error").classList.contains("provider-error--retrying") };`);
    const d = session.driver;
    const button = await d.findElement(By.css(".provider-error__retry"));

    // Keyboard: Tab until the button has the focus, then Enter.
    // The whole tab order at most: the sidebar's entries and controls come before the panel.
    const tabToButton = async () => {
      const stops = await page(`return document.querySelectorAll("a[href], button:not([disabled]), input, select, textarea, [tabindex]").length;`);
      for (let i = 0; i <= stops + 2; i++) {
        if (await page(`return document.activeElement?.classList.contains("provider-error__retry") ?? false`)) return;
        await d.actions().sendKeys(Key.TAB).perform();
      }
      assert.fail("Tab never reached Try again");
    };
    await page(`document.activeElement?.blur?.();`);
    await tabToButton();
    await d.actions().sendKeys(Key.ENTER).perform();
    assert.deepEqual(await state(), { retries: 1, disabled: true, label: "Retrying", retrying: true });
    await d.actions().sendKeys(Key.ENTER).perform();
    assert.equal((await state()).retries, 1, "a second press while retrying does nothing");
    await waitFor(async () => !(await state()).disabled, 5000, "the retry to settle");
    assert.deepEqual(await state(), { retries: 1, disabled: false, label: "Try again", retrying: false });

    // Space on the focused button is a press too (a button that was disabled may have lost the focus).
    await tabToButton();
    await d.actions().sendKeys(Key.SPACE).perform();
    await waitFor(async () => (await state()).retries === 2, 3000, "the space press");
    await waitFor(async () => !(await state()).disabled, 5000, "the retry to settle");

    // Mouse.
    await d.actions().move({ origin: button }).click().perform();
    assert.equal((await state()).retries, 3);
    await waitFor(async () => (await state()).label === "Try again", 5000, "the label to come back");
  });
});
