// The What's new dialog in the real program, its release-notes module bundled
// with the feed address set to a feed on 127.0.0.1 (the shipped build has no
// feed, so the page's own check stops at once): after an update the notes of
// the running version show once, rendered from Markdown without the feed's
// script, "Got it" closes and removes the dialog, the next page shows nothing;
// a feed announcing only a newer version, or a prerelease to a stable build,
// shows nothing and stores nothing; the sign-in page never shows it.
// Screenshots in dark, light and Arabic.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import http from "node:http";
import { mkdirSync, writeFileSync } from "node:fs";
import path from "node:path";
import { buildDir, inPage, scaled, sessionHelpers, startSession, waitFor } from "./harness.mjs";
import { bundleModules, loadModules } from "./page-modules.mjs";
import { feedAddress } from "./update-feed-support.mjs";

const NOTES = "## Better downloads\n\n- Resume after a restart\n- A **faster** search\n\n<script>window.__pwned = 1</script>\n\n[Read more](https://example.invalid/notes)";

describe("what's new dialog", () => {
  let server, session, bundle, running;
  let feed = null;
  const { page } = sessionHelpers(() => session);
  const open = async (route, setup = "") => {
    await session.driver.get(`tolva://localhost${route}`);
    await waitFor(async () => (await inPage(session.driver, "return document.readyState")).ok === "complete", 20000, `${route} loaded`);
    // A fresh session cache of the notes for every case.
    await page(`sessionStorage.removeItem("tolva_changelog_cache"); ${setup}`);
    await loadModules(session.driver, bundle);
  };
  const check = () => page(`await window.__xtModules["whats-new"].maybeShowWhatsNew();
    const d = document.getElementById("xt-whats-new-dialog");
    return { shown: !!d && d.open, seen: localStorage.getItem("xt_last_seen_version") };`);
  const shot = async (name) => {
    // The entrance animations have ended.
    await page("await Promise.all(document.getAnimations().map((a) => a.finished.catch(() => {})))");
    const png = Buffer.from(await session.driver.takeScreenshot(), "base64");
    const dir = path.join(buildDir, "e2e");
    mkdirSync(dir, { recursive: true });
    writeFileSync(path.join(dir, `whats-new-${name}.png`), png);
  };

  before(async () => {
    server = http.createServer((req, res) => {
      const cors = { "access-control-allow-origin": "*" };
      if (req.url !== "/releases/latest.json" || !feed) {
        res.writeHead(404, cors);
        return res.end();
      }
      res.writeHead(200, { ...cors, "content-type": "application/json" });
      res.end(JSON.stringify(feed));
    });
    await new Promise((r) => server.listen(0, "127.0.0.1", r));
    bundle = await bundleModules(["whats-new", "update-check"], {
      plugins: [feedAddress(`http://127.0.0.1:${server.address().port}/releases/latest.json`)],
    });
    session = await startSession();
    await session.driver.manage().setTimeouts({ script: scaled(30000), pageLoad: scaled(20000) });
    await session.driver.manage().window().setRect({ width: 1280, height: 860 });
    await open("/favorites");
    running = await page(`return window.__xtModules["update-check"].stripVersionPrefix(await window.__xtModules["update-check"].getAppVersion())`);
    assert.match(running, /^\d+\.\d+\.\d+$/);
  });
  after(async () => {
    await session?.close();
    await new Promise((r) => (server ? server.close(r) : r()));
  });

  test("after an update the running version's notes show once; Got it closes them", async () => {
    feed = { version: `v${running}`, notes: NOTES, pub_date: "2026-12-01T09:30:00Z", platforms: {} };
    for (const [theme, locale, name] of [["dark", "en", "dark"], ["light", "en", "light"], ["dark", "ar", "arabic"]]) {
      // Theme and language are read before the first paint: set them, then load the page again.
      await page(`localStorage.setItem("xt_theme", ${JSON.stringify(theme)}); localStorage.setItem("xt_locale", ${JSON.stringify(locale)});`);
      await open("/favorites", `localStorage.setItem("xt_last_seen_version", "0.9.0");`);
      assert.deepEqual(await check(), { shown: true, seen: running });
      const d = await page(`const d = document.getElementById("xt-whats-new-dialog");
        return { title: document.getElementById("xt-whats-new-dialog-title").textContent,
          labelled: d.getAttribute("aria-labelledby"), time: d.querySelector("time")?.getAttribute("datetime"),
          heading: d.querySelector(".changelog-md h2")?.textContent, items: [...d.querySelectorAll(".changelog-md li")].map((li) => li.textContent),
          link: d.querySelector(".changelog-md a")?.getAttribute("href"), scripts: d.querySelectorAll("script").length, pwned: window.__pwned ?? null, focused: document.activeElement?.className,
          dir: document.documentElement.dir, ok: d.querySelector(".wn-ok").textContent };`);
      assert.equal(d.labelled, "xt-whats-new-dialog-title");
      assert.equal(d.title, locale === "ar" ? `ما الجديد في v${running}` : `What's new in v${running}`);
      assert.equal(d.time, "2026-12-01T09:30:00Z");
      assert.equal(d.heading, "Better downloads");
      assert.deepEqual(d.items, ["Resume after a restart", "A faster search"]);
      assert.equal(d.link, "https://example.invalid/notes");
      assert.equal(d.scripts, 0);
      assert.equal(d.pwned, null);
      assert.match(d.focused, /wn-ok/);
      assert.equal(d.dir, locale === "ar" ? "rtl" : "ltr");
      assert.equal(d.ok, locale === "ar" ? "حسنًا" : "Got it");
      await shot(name);
      // A click as a user makes it: the dialog closes and leaves the page.
      await (await session.driver.findElement({ css: "#xt-whats-new-dialog .wn-ok" })).click();
      await waitFor(async () => !(await page(`return !!document.getElementById("xt-whats-new-dialog")`)), 5000, "the dialog gone");
      // The next page shows nothing.
      await open("/favorites");
      assert.deepEqual(await check(), { shown: false, seen: running });
    }
    await page(`localStorage.setItem("xt_theme", "dark"); localStorage.removeItem("xt_locale");`);
  });

  test("a feed announcing only a newer version, or a prerelease to a stable build, shows nothing and stores nothing", async () => {
    const [major, minor, patch] = running.split(".").map(Number);
    for (const version of [`v${major}.${minor}.${patch + 1}`, `v${running}-beta.1`]) {
      feed = { version, notes: NOTES, pub_date: "2026-12-01T09:30:00Z", platforms: {} };
      await open("/favorites", `localStorage.setItem("xt_last_seen_version", "0.9.0");`);
      assert.deepEqual(await check(), { shown: false, seen: "0.9.0" }, version);
    }
  });

  test("the sign-in page never shows it", async () => {
    feed = { version: `v${running}`, notes: NOTES, pub_date: "2026-12-01T09:30:00Z", platforms: {} };
    await open("/login", `localStorage.setItem("xt_last_seen_version", "0.9.0");`);
    assert.deepEqual(await check(), { shown: false, seen: "0.9.0" });
  });
});
