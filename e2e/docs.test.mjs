// The documentation page in the real program against a documentation stub on
// 127.0.0.1: the frame's address from the page's p, theme and accent; theme
// messages when the theme changes in another page; no bridge in the frame and
// a forged bridge call refused; a click on a popup link or a button opening a
// window hands the address to the system browser, a script's own window.open
// opens nothing; without a site the page says so.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { existsSync, readFileSync } from "node:fs";
import http from "node:http";
import { createRequire } from "node:module";
import { sessionHelpers, startSession, waitFor } from "./harness.mjs";

const { By } = createRequire(new URL("../web/package.json", import.meta.url))("selenium-webdriver");

const DOC_PAGE =
  "<!doctype html><html><head><script>" +
  "window.__msgs = [];" +
  "addEventListener('message', (e) => window.__msgs.push({ origin: e.origin, data: e.data }));" +
  "const ipc = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.ipc;" +
  "const forged = JSON.stringify({ kind: 'invoke', cmd: 'sandbox_runtime', args: {}, nonce: '0'.repeat(32) });" +
  "window.__report = { host: typeof window.__XT_HOST__, query: location.search };" +
  "(ipc ? ipc.postMessage(forged).then((v) => 'answered: ' + v, (e) => 'refused: ' + String(e && e.message || e))" +
  "     : Promise.resolve('no channel')).then((posted) => { window.__report.posted = posted; });" +
  "</script><style>body{font:16px sans-serif;padding:2rem;background:#123;color:#eee}</style></head><body>" +
  "<h1>Getting started</h1>" +
  "<p><a id='out-link' href='/elsewhere/from-link' target='_blank'>Community</a> " +
  "<button id='out-button' onclick=\"window.open('/elsewhere/from-button?a=1')\">Open</button></p>" +
  "</body></html>";

let session;
let server;
let site;
const requests = [];

before(async () => {
  server = http.createServer((req, res) => {
    requests.push({ url: req.url, referer: req.headers.referer ?? null });
    const ok = req.url.startsWith("/site/getting-started/");
    res.writeHead(ok ? 200 : 404, { "content-type": "text/html" });
    res.end(ok ? DOC_PAGE : "");
  });
  await new Promise((r) => server.listen(0, "127.0.0.1", r));
  site = `http://127.0.0.1:${server.address().port}/site`;
  session = await startSession();
  await session.driver.manage().window().setRect({ width: 1400, height: 900 });
});

after(async () => {
  await session?.close();
  await new Promise((r) => (server ? server.close(r) : r()));
});

const { page, open, shot } = sessionHelpers(() => session, { shots: "docs" });

/** Runs `body` inside the documentation frame. */
async function inFrame(body) {
  const frame = await session.driver.findElement(By.id("xt-docs-frame"));
  await session.driver.switchTo().frame(frame);
  try {
    return await session.driver.executeScript(body);
  } finally {
    await session.driver.switchTo().defaultContent();
  }
}

describe("documentation page", () => {
  test("without a documentation site the page says so and loads nothing", async () => {
    await open("/favorites");
    await page(`localStorage.setItem("xt_locale", "ar");`);
    await open("/docs");
    const s = await waitFor(async () => {
      const v = await page(`return { note: !document.getElementById("xt-docs-unavailable").hidden,
        text: document.getElementById("xt-docs-unavailable").textContent,
        skeleton: document.getElementById("xt-docs-skeleton").hidden, frame: document.getElementById("xt-docs-frame").getAttribute("src") };`);
      return v.note && v.text !== "The documentation is not available in this build." ? v : null;
    }, 10000, "the note in Arabic");
    assert.equal(s.skeleton, true);
    assert.equal(s.frame, null);
    await page("await new Promise((r) => setTimeout(r, 1400))");
    await shot("unavailable-dark-ar");
    await page(`localStorage.removeItem("xt_locale");`);
    assert.equal(requests.length, 0);
  });

  test("the frame shows the asked document with the theme and accent; no bridge reaches it", async () => {
    await page(`localStorage.setItem("xt_test_base:docs-site", ${JSON.stringify(site)});
      localStorage.setItem("xt_accent", "violet"); localStorage.setItem("xt_theme", "system");`);
    await open("/docs?p=../..//getting-started");
    await waitFor(async () => (await page(`return !document.getElementById("xt-docs-frame").hidden`)), 15000, "the frame to load");
    assert.equal(await page(`return document.getElementById("xt-docs-skeleton").hidden`), true);
    const src = await page(`return document.getElementById("xt-docs-frame").src`);
    const u = new URL(src);
    assert.equal(`${u.origin}${u.pathname}`, `${site}/getting-started/`);
    assert.deepEqual(Object.fromEntries(u.searchParams), { embed: "1", theme: u.searchParams.get("theme"), accent: "violet" });
    assert.ok(["light", "dark"].includes(u.searchParams.get("theme")));
    assert.equal(requests.at(-1).referer, null, "no referrer");
    const report = await waitFor(async () => {
      const r = await inFrame("return window.__report");
      return r && r.posted ? r : null;
    }, 5000, "the frame's report");
    assert.equal(report.host, "undefined");
    assert.doesNotMatch(report.posted, /^answered/);
    await shot("frame-dark");
  });

  test("popups of the frame go to the system browser only when the user clicks", async () => {
    const opened = () => (existsSync(session.user.opened) ? readFileSync(session.user.opened, "utf8").trim().split("\n") : []);
    const frame = await session.driver.findElement(By.id("xt-docs-frame"));
    await session.driver.switchTo().frame(frame);
    try {
      // A script's window.open without a click: nothing opens.
      await session.driver.executeScript("window.open('/elsewhere/by-script')");
      await session.driver.findElement(By.id("out-link")).click();
      await waitFor(() => opened().length >= 1, 10000, "the link's address handed to the system");
      await session.driver.findElement(By.id("out-button")).click();
      await waitFor(() => opened().length >= 2, 10000, "the popup's address handed to the system");
    } finally {
      await session.driver.switchTo().defaultContent();
    }
    const origin = new URL(site).origin;
    assert.deepEqual(opened(), [`${origin}/elsewhere/from-link`, `${origin}/elsewhere/from-button?a=1`]);
    assert.equal(requests.some((r) => r.url.startsWith("/elsewhere/")), false, "the program itself loaded none of them");
    assert.equal(await page("return location.pathname"), "/docs", "the program stays on its page");
  });

  test("a theme change in another page of the program reaches the frame as a message", async () => {
    await page(`const f = document.createElement("iframe"); f.id = "other"; f.src = "/favorites"; f.style.display = "none";
      document.body.append(f); await new Promise((r) => f.addEventListener("load", r, { once: true }));
      f.contentWindow.localStorage.setItem("xt_theme", "light");
      f.contentWindow.localStorage.setItem("xt_accent", "teal");`);
    const msgs = await waitFor(async () => {
      const m = await inFrame("return window.__msgs");
      return m && m.length >= 2 ? m : null;
    }, 5000, "the theme and accent messages");
    assert.deepEqual(msgs.map((m) => m.data), [{ type: "xt-docs:theme", theme: "light" }, { type: "xt-docs:accent", accent: "fuchsia" }]);
    assert.ok(msgs.every((m) => m.origin === "tolva://localhost"), JSON.stringify(msgs));
    await page(`localStorage.removeItem("xt_theme"); localStorage.removeItem("xt_accent");`);
  });
});
