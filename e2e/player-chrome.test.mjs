// Player chrome in the real web view, in dark, light and Arabic: the stats
// overlay and resolution chip on a playing HLS stream from the fake provider,
// the display-mode dialog, the stream health dialog and the player picker —
// whose Auto-detect finds and tests Debian's real mpv through the launcher.
// Screenshots go to the build's e2e folder.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { mkdirSync, writeFileSync, existsSync } from "node:fs";
import { createRequire } from "node:module";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { setTimeout as sleep } from "node:timers/promises";
import { buildDir, inPage, startSession, waitFor } from "./harness.mjs";
import { buildPlayerBundle } from "./player-bundle.mjs";
import { startProvider } from "../tests/fixtures/provider/index.mjs";
import { mountPlayerMedia } from "../tests/fixtures/player-media/server.mjs";

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "..");
const require = createRequire(path.join(root, "web", "package.json"));
const { Key } = require("selenium-webdriver");

let session;
let provider;
let bundle;
let base;

const page = (body, ...args) =>
  inPage(session.driver, body, ...args).then((r) => {
    if (r.err) throw new Error(r.err);
    return r.ok;
  });

async function freshPage(theme, locale) {
  await session.driver.get("tolva://localhost/");
  await page(`localStorage.setItem("xt_theme", ${JSON.stringify(theme)}); localStorage.setItem("xt_locale", ${JSON.stringify(locale)}); sessionStorage.clear();`);
  await session.driver.get("tolva://localhost/");
  await waitFor(async () => (await inPage(session.driver, "return document.readyState")).ok === "complete", 10000, "the start page");
  await session.driver.executeScript(bundle.js);
  if (bundle.css) await page(`const s = document.createElement("style"); s.textContent = arguments[0]; document.head.appendChild(s);`, bundle.css);
  await page(`await window.xtPlayer.setLocale(${JSON.stringify(locale)});`);
  if (locale === "ar") await waitFor(async () => (await page("return document.documentElement.dir")) === "rtl", 5000, "right to left");
}

async function screenshot(name) {
  await sleep(400);
  const png = Buffer.from(await session.driver.takeScreenshot(), "base64");
  const dir = path.join(buildDir, "e2e");
  mkdirSync(dir, { recursive: true });
  writeFileSync(path.join(dir, `player-chrome-${name}.png`), png);
  assert.equal(png.subarray(1, 4).toString("latin1"), "PNG");
}

before(async () => {
  [bundle, provider] = await Promise.all([buildPlayerBundle(), startProvider({ user: "u", pass: "p", sizes: { live: 4, vod: 4, series: 1 } })]);
  mountPlayerMedia(provider);
  base = `${provider.urls[0]}/pm`;
  session = await startSession();
});

after(async () => {
  await session?.close();
  await provider?.close();
});

const CASES = [["dark", "en"], ["light", "en"], ["dark", "ar"]];

describe("player chrome", () => {
  for (const [theme, locale] of CASES) {
    test(`stats overlay, resolution chip, display mode and health dialog on a playing stream (${theme}, ${locale})`, async () => {
      await freshPage(theme, locale);
      const i = await page(`const i = await window.xtPlayer.mount("artplayer"); window.xtPlayer.handle(i).muted(true); return i;`);
      await page(`const h = window.xtPlayer.handle(${i}); h.src(arguments[0]); window.xtPlayer.runtime.playWithRetry(h, {});`, { src: `${base}/hls/master.m3u8`, isLive: false });
      await waitFor(async () => page(`const v = window.xtPlayer.handle(${i}).getMediaElement(); return !!v && v.currentTime > 0.3 && !v.paused && v.videoWidth > 0;`), 30000, "HLS to play");
      await page(`
        const h = window.xtPlayer.handle(${i});
        const stage = window.xtPlayer.stage();
        window.__stats = window.xtPlayer.chrome.createPlayerStats({ getContainer: () => stage, getHandle: () => h, sessionKind: "live", backendLabel: () => "artplayer" });
        window.__stats.startSession({ label: "Tolva News HD", seq: 1 });
        window.__chip = window.xtPlayer.chrome.attachQualityChip(stage, h, { visibleMs: 60000 });`);
      // hls.js may move to another level at any moment: the chip and the picture are read together, and the
      // chip follows a change.
      const chipAndSize = () =>
        page(`const c = document.querySelector("#xt-player-stage [data-quality-chip]"); const v = window.xtPlayer.handle(${i}).getMediaElement();
              return { label: c && c.textContent, size: [v.videoWidth, v.videoHeight] };`);
      let seen;
      await waitFor(async () => ((seen = await chipAndSize()), seen.label === expectedChipLabel(seen.size)), 10000, "the chip naming the picture's size").catch(() => {});
      assert.equal(seen.label, expectedChipLabel(seen.size), JSON.stringify(seen.size));
      await screenshot(`chip-${theme}-${locale}`);

      // The chord, typed for real, shows the overlay; the chip stays away while it shows.
      await session.driver.actions().keyDown(Key.CONTROL).keyDown(Key.SHIFT).sendKeys("s").keyUp(Key.SHIFT).keyUp(Key.CONTROL).perform();
      await waitFor(() => page(`return window.__stats.isOverlayVisible()`), 5000, "the overlay toggled by Ctrl+Shift+S");
      assert.equal(await page(`return sessionStorage.getItem("xt_stats_overlay")`), "1");
      const rows = await waitFor(async () => {
        const r = await page(`return [...document.querySelectorAll("#xt-player-stage .stats-overlay__value")].map((e) => e.textContent)`);
        return r.length === 8 && r[0] === "hls.js" && r[3] !== "-" && r[4] !== "-" ? r : null;
      }, 10000, "stats rows with engine, resolution and frame rate");
      // The level may have moved up since: any of the three variants' sizes.
      assert.match(rows[3], /^(42[67]x240|640x360|854x480)$/);
      await screenshot(`stats-${theme}-${locale}`);

      // Display mode: the current mode chosen, Escape answers nothing.
      await page(`window.__scale = window.xtPlayer.chrome.openVideoScaleDialog({ currentMode: "zoom", applyAllLabelKey: "stream.scale.applyAllDefault" }).then((r) => (window.__scaleAnswer = r));`);
      assert.equal(await page(`return document.querySelector('#xt-video-scale-dialog [aria-checked="true"]').dataset.mode`), "zoom");
      await screenshot(`scale-${theme}-${locale}`);
      await session.driver.actions().sendKeys(Key.ESCAPE).perform();
      await waitFor(() => page(`return window.__scaleAnswer === null && !document.getElementById("xt-video-scale-dialog").open`), 5000, "the dialog closed with no choice");

      // Health dialog: the running session with its entries, live.
      await page(`window.__stats.record("variant", "level 2 (854x480)"); window.__stats.record("waiting"); window.__stats.record("waiting"); await window.__stats.openHealthDialog();`);
      await waitFor(() => page(`return document.querySelectorAll("#stream-health-dialog details").length === 1`), 5000, "one session block");
      await page(`document.querySelector("#stream-health-dialog details").open = true;`);
      await page(`window.__stats.record("recover", "media error");`);
      await waitFor(() => page(`return document.querySelectorAll("#stream-health-dialog .xt-health__entry").length >= 3`), 5000, "a new entry shown while open");
      assert.equal(await page(`return document.querySelector("#stream-health-dialog details").open`), true);
      await screenshot(`health-${theme}-${locale}`);
      await page(`document.getElementById("stream-health-dialog").close(); window.__chip(); window.__stats.teardown(); await window.xtPlayer.disposeAll();`);
    });
  }

  for (const [theme, locale] of CASES) {
    test(`player picker (${theme}, ${locale})`, async () => {
      await freshPage(theme, locale);
      await page(`localStorage.removeItem("xt_player_path_mpv"); localStorage.removeItem("xt_player_detect_status_mpv"); localStorage.removeItem("xt_player_detected_mpv"); localStorage.setItem("xt_player_backend", "mpv");`);
      await page(`
        const box = document.createElement("section");
        box.id = "xt-picker-stage";
        box.style.cssText = "position:fixed;inset:48px 24px 24px 24px;z-index:40;overflow:auto;padding:16px;background:var(--color-bg);border:1px solid var(--color-line);border-radius:12px";
        document.body.appendChild(box);
        window.__unmountPicker = window.xtPlayer.mountPicker(box);`);
      // First-load discovery fills the empty mpv path from the machine.
      if (existsSync("/usr/bin/mpv")) {
        await waitFor(() => page(`return localStorage.getItem("xt_player_path_mpv")`), 15000, "the discovered mpv path");
        const discovered = await page(`return localStorage.getItem("xt_player_path_mpv")`);
        assert.match(discovered, /\/mpv$/);
        // Detect runs the real mpv through the launcher and keeps its version line.
        await page(`document.querySelector('#xt-picker-stage [data-role="detect"]').click();`);
        await waitFor(() => page(`return localStorage.getItem("xt_player_detect_status_mpv") === "ok"`), 30000, "mpv tested");
        assert.match(await page(`return localStorage.getItem("xt_player_detected_mpv")`), /mpv/i);
      }
      assert.equal(await page(`return document.querySelector('#xt-picker-stage [data-role="panel"]').dataset.kind`), "mpv");
      await page(`document.querySelector('#xt-picker-stage details').open = true;`);
      await screenshot(`picker-${theme}-${locale}`);
      await page(`window.__unmountPicker(); document.getElementById("xt-picker-stage").remove(); localStorage.removeItem("xt_player_backend");`);
    });
  }
});

// The label the chip must show for a picture size (the rule, stated once more here
// on purpose: the test reads the element's real size).
function expectedChipLabel([w, h]) {
  const n = Math.max(Math.min(w, h), Math.round((Math.max(w, h) * 9) / 16));
  for (const [t, l] of [[2100, "2160p"], [1380, "1440p"], [1000, "1080p"], [690, "720p"], [540, "576p"], [440, "480p"], [330, "360p"], [200, "240p"]]) if (n >= t) return l;
  return null;
}
