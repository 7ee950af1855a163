// The external-player button in the real program: "Open in MPV" starts
// Debian's mpv (under this test's Xvfb) on a loopback HLS URL of the fake
// provider and the program reports mpv's exit; a wrong path ends in the
// not-found toast with the embedded playback restored, for MPV and VLC, and
// so do extra arguments that would load a script, the toast naming it; with
// "ask" the choice dialog offers both (screenshots in dark, light and Arabic)
// and a cancelled choice launches nothing. Screenshots go to the build's e2e folder.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { existsSync, writeFileSync } from "node:fs";
import path from "node:path";
import { setTimeout as sleep } from "node:timers/promises";
import { inPage, processesWith, sessionHelpers, startSession, waitFor } from "./harness.mjs";
import { buildPlayerBundle } from "./player-bundle.mjs";
import { startProvider } from "../tests/fixtures/provider/index.mjs";
import { mountPlayerMedia } from "../tests/fixtures/player-media/server.mjs";

let session;
let provider;
let bundle;
let base;

const { page, shot: screenshot } = sessionHelpers(() => session, { shots: "external-player" });

async function freshPage(theme, locale, settings) {
  await session.driver.get("tolva://localhost/");
  await page(`localStorage.setItem("xt_theme", ${JSON.stringify(theme)}); localStorage.setItem("xt_locale", ${JSON.stringify(locale)});
    for (const [k, v] of Object.entries(arguments[0])) v === null ? localStorage.removeItem(k) : localStorage.setItem(k, v);`, settings);
  await session.driver.get("tolva://localhost/");
  await waitFor(async () => (await inPage(session.driver, "return document.readyState")).ok === "complete", 10000, "the start page");
  await session.driver.executeScript(bundle.js);
  if (bundle.css) await page(`const s = document.createElement("style"); s.textContent = arguments[0]; document.head.appendChild(s);`, bundle.css);
  await page(`await window.xtPlayer.setLocale(${JSON.stringify(locale)});`);
  if (locale === "ar") await waitFor(async () => (await page("return document.documentElement.dir")) === "rtl", 5000, "right to left");
}

// A detail-page-like button bound to a source; the callbacks it calls are kept in order.
const bindButton = (src) =>
  page(`const box = window.xtPlayer.stage();
    box.replaceChildren();
    box.style.background = "var(--color-bg, #000)";
    const b = document.createElement("button");
    b.id = "xt-open-external";
    b.className = "xt-confirm__btn";
    b.innerHTML = '<span data-label></span>';
    box.appendChild(b);
    window.__calls = [];
    window.__exits = [];
    window.xtPlayer.runtime.onExternalPlayerExited((kind) => window.__exits.push(kind));
    const note = (name) => (kind) => window.__calls.push(name + ":" + kind);
    window.__button = window.xtPlayer.externalButton.bindExternalPlayerButton(b, {
      getSrc: () => arguments[0], getTitle: () => "Loopback film", getHeaders: () => ({ userAgent: "TolvaExternalTest/1.0", referer: null }),
      beforeLaunch: note("before"), afterLaunch: note("after"), releaseLocal: note("release"), restoreLocal: note("restore"),
    });
    return { hidden: b.hidden, kind: b.dataset.kind ?? null, label: b.textContent };`, src);

const toasts = () => page(`return [...document.querySelectorAll(".xt-toast")].map((t) => t.textContent.trim())`);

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

describe("external-player button", () => {
  test("Open in MPV starts Debian's mpv on a loopback HLS URL, and its exit is reported", { skip: !existsSync("/usr/bin/mpv") && "no mpv at /usr/bin/mpv" }, async () => {
    await freshPage("dark", "en", { xt_player_path_mpv: "/usr/bin/mpv", xt_player_path_vlc: null, xt_external_player_pref: null, xt_player_backend: null });
    // The eight-second VOD playlist: mpv plays it to its end and exits.
    const url = `${base}/hls/master.m3u8?external=${Date.now()}`;
    const shown = await bindButton(url);
    assert.deepEqual(shown, { hidden: false, kind: "mpv", label: "Open in MPV" });
    await session.driver.findElement({ id: "xt-open-external" }).click();
    await waitFor(async () => (await toasts()).some((t) => t.includes("Launching MPV…")), 5000, "the launching toast");
    await waitFor(() => processesWith(url).length > 0, 15000, "an mpv process with the URL");
    const [mpv] = processesWith(url);
    assert.match(mpv.cmd[0], /mpv$/);
    await waitFor(() => provider.requests({}).some((r) => r.path.startsWith("/pm/hls/") && r.path.endsWith(".ts") && r.headers["user-agent"] === "TolvaExternalTest/1.0"), 30000, "mpv fetching segments with the User-Agent");
    await waitFor(() => page(`return window.__calls.includes("after:mpv")`), 15000, "afterLaunch");
    assert.deepEqual(await page(`return window.__calls`), ["before:mpv", "release:mpv", "after:mpv"]);
    await waitFor(() => page(`return window.__exits.includes("mpv")`), 60000, "the exit event of mpv");
    assert.equal(processesWith(url).length, 0);
    await page(`window.__button.dispose()`);
  });

  test("extra arguments that would load a script: nothing starts, the toast names the option, the embedded playback is restored", { skip: !existsSync("/usr/bin/mpv") && "no mpv at /usr/bin/mpv" }, async () => {
    const mark = path.join(session.user.env.HOME, "extra-script-ran");
    const script = path.join(session.user.env.HOME, "extra.lua");
    writeFileSync(script, `local f = io.open(${JSON.stringify(mark)}, "w")\nf:write("ran")\nf:close()\n`);
    await freshPage("dark", "en", { xt_player_path_mpv: "/usr/bin/mpv", xt_player_path_vlc: null, xt_external_player_pref: null, xt_player_backend: null, xt_player_args_mpv: `--fs\n--script=${script}` });
    const url = `${base}/hls/master.m3u8?extra=${Date.now()}`;
    assert.equal((await bindButton(url)).kind, "mpv");
    await session.driver.findElement({ id: "xt-open-external" }).click();
    const text = "MPV wasn't started: mpv may not be started with the option --script. Check the extra arguments in Settings → Playback.";
    await waitFor(async () => (await toasts()).some((t) => t.includes(text)), 15000, "the refused-argument toast");
    assert.deepEqual(await page(`return window.__calls`), ["before:mpv", "release:mpv", "restore:mpv"]);
    await sleep(1000);
    assert.deepEqual(processesWith(url), []);
    assert.equal(existsSync(mark), false, "no script ran");
    await page(`window.__button.dispose(); localStorage.removeItem("xt_player_args_mpv")`);
  });

  for (const [kind, K] of [["mpv", "MPV"], ["vlc", "VLC"]]) {
    test(`a wrong ${K} path gives the not-found toast and restores the embedded playback`, async () => {
      const missing = `/nonexistent/${kind}-${Date.now()}`;
      await freshPage("dark", "en", { xt_player_path_mpv: kind === "mpv" ? missing : null, xt_player_path_vlc: kind === "vlc" ? missing : null, xt_external_player_pref: kind === "vlc" ? "vlc" : null, xt_player_backend: null, xt_player_args_mpv: null });
      assert.equal((await bindButton(`${base}/hls/master.m3u8`)).kind, kind);
      await session.driver.findElement({ id: "xt-open-external" }).click();
      const text = `${K} not found at ${missing}. Install it or set a custom path.`;
      await waitFor(async () => (await toasts()).some((t) => t.includes(text)), 15000, "the not-found toast");
      assert.deepEqual(await page(`return window.__calls`), [`before:${kind}`, `release:${kind}`, `restore:${kind}`]);
      await page(`window.__button.dispose()`);
    });
  }

  for (const [theme, locale] of [["dark", "en"], ["light", "en"], ["dark", "ar"]]) {
    test(`with "ask" the choice dialog offers both players; a cancel launches nothing (${theme}, ${locale})`, async () => {
      await freshPage(theme, locale, { xt_player_path_mpv: "/usr/bin/mpv", xt_player_path_vlc: "/usr/bin/vlc", xt_external_player_pref: "ask", xt_player_backend: null });
      const shown = await bindButton(`${base}/hls/master.m3u8`);
      assert.equal(shown.hidden, false);
      await session.driver.findElement({ id: "xt-open-external" }).click();
      await waitFor(() => page(`const d = document.getElementById("xt-external-player-choice-dialog"); return !!d && d.open`), 5000, "the choice dialog");
      assert.deepEqual(await page(`return [...document.querySelectorAll("#xt-external-player-choice-dialog [data-choice]")].map((b) => b.dataset.choice)`), ["mpv", "vlc"]);
      assert.match(await page(`return document.getElementById("xt-external-player-choice-dialog").textContent`), /Loopback film/);
      // Each row shows its player image (a failed image removes itself).
      await waitFor(
        () => page(`return [...document.querySelectorAll("#xt-external-player-choice-dialog [data-choice] img")].filter((i) => i.complete && i.naturalWidth === 56).length === 2`),
        10000,
        "both player images",
      );
      await screenshot(`choice-${theme}-${locale}`);
      await session.driver.actions().sendKeys("\uE00C").perform(); // Escape
      await waitFor(() => page(`return !document.getElementById("xt-external-player-choice-dialog").open`), 5000, "the dialog closed");
      await sleep(500);
      assert.deepEqual(await page(`return window.__calls`), ["before:mpv"]);
      assert.deepEqual(await toasts(), []);
      await page(`window.__button.dispose()`);
    });
  }
});
