// The film mount in the real program with the media tool's remux: the
// Matroska film plays through a remux session fed by the loopback proxy, with
// both audio tracks offered and both text tracks labelled from the proxy; a
// film whose only audio the web view refuses plays with decoded sound; a seek
// past the buffer opens one new session at the title time.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import os from "node:os";
import path from "node:path";
import { readFileSync, readdirSync } from "node:fs";
import { createRequire } from "node:module";
import { fileURLToPath } from "node:url";
import { inPage, scaled, sessionHelpers, startSession, waitFor } from "./harness.mjs";
import { buildPlayerBundle } from "./player-bundle.mjs";
import { makeTrackMedia, startRangeServer } from "../tests/fixtures/player-media/tracks.mjs";
import { inOwnNetns } from "./cast-support.mjs";

const require = createRequire(path.join(path.dirname(fileURLToPath(import.meta.url)), "..", "web", "package.json"));
const { By } = require("selenium-webdriver");

let session;
let files;
let upstreamDown = false;
let bundle;

const { page, shot: screenshot } = sessionHelpers(() => session, { shots: "vod-mount" });

// The media tool reads a film only from a public host or the program's own
// film proxy, and the optional switcher hands it the MP4's own address: the
// file runs itself again in its own user and network namespace, where the film
// server listens on 203.0.113.10, an address the program counts as public.
const ADDRESS = "203.0.113.10";
const outside = !inOwnNetns(fileURLToPath(import.meta.url), ADDRESS, scaled(900_000), 32);

if (!outside) before(async () => {
  const dir = makeTrackMedia(path.join(os.tmpdir(), "tolva-track-media"));
  [files, bundle] = await Promise.all([startRangeServer(dir, (req) => (upstreamDown && req.url.includes("film-long") ? "drop" : null), ADDRESS), buildPlayerBundle()]);
  session = await startSession();
});

if (!outside) after(async () => {
  await session?.close();
  await files?.close();
});

// Mounts a film through mountVodPlayback on a fresh start page; the page keeps
// its state in window.__mount and counts remux sessions (from the mount's log
// lines: the host object cannot be wrapped) in __remuxes.
async function mountFilm(src, seconds, { theme = null, locale = null } = {}) {
  if (theme || locale) {
    await session.driver.get("tolva://localhost/");
    await page(`localStorage.setItem("xt_theme", arguments[0] || "dark"); localStorage.setItem("xt_locale", arguments[1] || "en");`, theme, locale);
  }
  await session.driver.get("tolva://localhost/");
  await waitFor(async () => (await inPage(session.driver, "return document.readyState")).ok === "complete", 10000, "the start page");
  await session.driver.executeScript(bundle.js);
  if (bundle.css) await page(`const s = document.createElement("style"); s.textContent = arguments[0]; document.head.appendChild(s);`, bundle.css);
  if (locale) {
    await page(`await window.xtPlayer.setLocale(arguments[0]);`, locale);
    if (locale === "ar") await waitFor(async () => (await page("return document.documentElement.dir")) === "rtl", 5000, "right to left");
  }
  await page(`
    window.__remuxes = [];
    window.__restarts = [];
    window.xtPlayer.onLogLine((level, line) => {
      if (line.includes("remux session registered")) window.__remuxes.push(line);
      if (line.includes("restarting session (attempt") || line.includes("no playable fallback")) window.__restarts.push(line);
    });
    const stage = window.xtPlayer.stage();
    stage.innerHTML = '<div id="poster">Poster</div><div id="wrap" hidden style="width:960px;height:540px"><video id="film-video" hidden muted></video></div>';
    const video = document.getElementById("film-video");
    video.muted = true;
    const state = (window.__mount = { toasts: [], slots: {}, mounted: false, handle: null });
    const toast = (name) => (...a) => state.toasts.push([name, ...a]);
    await window.xtPlayer.vod.mountVodPlayback({
      logTag: "[xt:movie-detail]", prematureEndedLogTag: "[xt:movie-detail]",
      contentId: 1, remuxContentKind: "movie", playlistId: "pl", playSrc: arguments[0], mimeFallbackSrc: arguments[0],
      localDownloadPath: null, savedProgress: null, resumePos: 0, nameHintSource: "film",
      posterEl: document.getElementById("poster"), playerWrap: document.getElementById("wrap"), videoElementId: "film-video",
      backend: "artplayer", isAutomaticRetry: false,
      toasts: { showContainerUnsupportedToast: toast("container"), showFormatUnsupportedToast: toast("format"), showSourceUnavailableToast: toast("source"), showHevcUnsupportedToast: toast("hevc"), showAudioUnsupportedToast: toast("audio") },
      ensureEmbeddedPlayer: async (b) => {
        const r = await window.xtPlayer.runtime.mountPlayer(video, b);
        state.handle = r.handle;
        r.handle.muted(true);
        return r.handle;
      },
      setupPlayerUi() {}, applyVideoScale() {}, isStale: () => false, retirePreviousPlaybackAndRetryRemux() {},
      recordGiveUp: toast("giveUp"), endGiveUpSession() {}, beginInsightsSession() {}, recordPlaybackEndedSession() {},
      getKnownDurationSecondsForSwitcher: () => arguments[1], getKnownDurationSecondsForEnded: () => arguments[1],
      getAudioSwitcher: () => state.slots.switcher ?? null, setAudioSwitcher: (s) => (state.slots.switcher = s), clearAudioSwitcherIfOwn: (s) => { if (state.slots.switcher === s) state.slots.switcher = null; },
      setActiveMkvSession: (s) => (state.slots.mkv = s), clearActiveMkvSessionIfMatches: (s) => { if (state.slots.mkv === s) state.slots.mkv = null; },
      setAudioDiscoveryController() {}, replaceStallWatchdog: (stop) => (state.slots.watchdog = stop), setQualityChipDetach() {},
      bindProgressListenersOnce: (install) => install(), hasActiveContent: () => true, writeProgress() {}, markContentCompleted() {},
      onMounted: () => (state.mounted = true),
    });
  `, src, seconds);
}

// Processes under this test process, with their command names.
function descendants(root) {
  const kids = new Map();
  for (const d of readdirSync("/proc")) {
    if (!/^\d+$/.test(d)) continue;
    try {
      const stat = readFileSync(`/proc/${d}/stat`, "utf8");
      const close = stat.lastIndexOf(")");
      const ppid = Number(stat.slice(close + 2).split(" ")[1]);
      if (!kids.has(ppid)) kids.set(ppid, []);
      kids.get(ppid).push({ pid: Number(d), comm: stat.slice(stat.indexOf("(") + 1, close) });
    } catch {
      // Gone meanwhile.
    }
  }
  const out = [];
  const walk = (pid) => {
    for (const k of kids.get(pid) ?? []) {
      out.push(k);
      walk(k.pid);
    }
  };
  walk(root);
  return out;
}

const filmState = () =>
  page(`const s = window.__mount; const v = s.handle?.getMediaElement(); if (!v) return null;
    return { mounted: s.mounted, toasts: s.toasts, time: v.currentTime, paused: v.paused, src: v.currentSrc.slice(0, 5), remuxes: window.__remuxes,
      audioCodec: s.handle.codecInfo().audioCodec,
      audio: s.slots.switcher ? s.slots.switcher.source.list().map((t) => t.label) : [],
      text: Array.from(v.textTracks).filter((t) => t.label).map((t) => t.label) };`);

async function waitFilm(what, until, ms = 40000) {
  let last = null;
  return waitFor(async () => {
    const s = await filmState();
    if (!s) return null;
    if (s.toasts.length) throw new Error(JSON.stringify(s.toasts));
    last = s;
    return until(s) ? s : null;
  }, ms, what).catch((e) => {
    throw new Error(`${e.message}: ${JSON.stringify(last)}`);
  });
}

// The command line of each media-tool process under this test process.
const toolCommands = () =>
  descendants(process.pid)
    .filter((d) => d.comm === "ffmpeg")
    .map((d) => {
      try {
        return { pid: d.pid, argv: readFileSync(`/proc/${d.pid}/cmdline`, "utf8").split("\0") };
      } catch {
        return null;
      }
    })
    .filter(Boolean);

// Hovers an ArtPlayer control so its selector opens, as the mouse does.
async function openArtSelector(control) {
  const el = await session.driver.findElement(By.css(`.art-control-${control}`));
  await session.driver.actions().move({ x: 1, y: 1 }).pause(100).move({ origin: el }).perform();
  await waitFor(async () => page(`const s = document.querySelector(".art-control-${control} .art-selector-list"); return !!s && getComputedStyle(s).opacity === "1";`), 5000, `the ${control} menu`);
}

const unmountFilm = () =>
  page(`const s = window.__mount; s.slots.watchdog?.(); s.slots.switcher?.dispose(); s.slots.mkv?.stop(); await s.handle?.dispose(); await window.xtPlayer.disposeAll();`);

if (!outside) describe("mountVodPlayback", () => {
  test("a Matroska film plays through the remux with its tracks", async () => {
    await mountFilm(files.url("film.mkv"), 12);
    const playing = await waitFilm("the remux playing with its tracks", (s) => s.time > 1 && s.audio.length === 2 && s.text.length === 2);
    // The remux stream is MPEG-TS, played by mpegts.js through MSE.
    assert.equal(playing.src, "blob:");
    assert.deepEqual(playing.audio, ["English", "German"]);
    assert.deepEqual(playing.text, ["English", "German (Styled)"]);
    await unmountFilm();
  });

  for (const [theme, locale] of [["dark", "en"], ["light", "en"], ["dark", "ar"]]) {
    test(`the subtitle and audio menus of a film through the remux (${theme}, ${locale})`, async () => {
      await mountFilm(files.url("film.mkv"), 12, { theme, locale });
      await waitFilm("the remux playing with its tracks", (s) => s.time > 0.5 && s.audio.length === 2 && s.text.length === 2);
      await page(`const v = window.__mount.handle.getMediaElement(); v.pause();`);
      await openArtSelector("xtSubtitles");
      const subtitles = await page(`return Array.from(document.querySelectorAll(".art-control-xtSubtitles .art-selector-item")).map((i) => i.textContent.trim())`);
      assert.equal(subtitles.length, 3, JSON.stringify(subtitles));
      await screenshot(`subtitle-menu-${theme}-${locale}`);
      await openArtSelector("xtAudio");
      const audio = await page(`return Array.from(document.querySelectorAll(".art-control-xtAudio .art-selector-item")).map((i) => i.textContent.trim())`);
      assert.equal(audio.length, 2, JSON.stringify(audio));
      await screenshot(`audio-menu-${theme}-${locale}`);
      await unmountFilm();
    });
  }

  test("a film whose only audio the web view refuses plays with sound: the remux re-encodes it", async () => {
    await session.driver.get("tolva://localhost/");
    const refused = await page(`return !MediaSource.isTypeSupported('audio/mp4; codecs="dtsc"') && !MediaSource.isTypeSupported('audio/mp4; codecs="dts+"')`);
    assert.equal(refused, true, "the web view's MSE refuses DTS");
    await mountFilm(files.url("film-dts.mkv"), 12);
    const playing = await waitFilm("the DTS film playing with its audio as AAC", (s) => s.time > 1.5 && s.audioCodec);
    assert.match(playing.audioCodec, /^mp4a\.40/);
    assert.equal(playing.remuxes.length, 1);
    // It plays on to the end, sound and picture together.
    await waitFilm("the DTS film at its end", (s) => s.time > 11, 30000);
    await unmountFilm();
  });

  test("a seek past what the remux has sent opens one new remux session at the title time", async () => {
    await mountFilm(files.url("film-long.mkv"), 90);
    await waitFilm("the long film playing", (s) => s.time > 1 && !s.paused);
    const buffered = await page(`const v = window.__mount.handle.getMediaElement(); return v.buffered.length ? v.buffered.end(v.buffered.length - 1) : 0;`);
    assert.ok(buffered < 80, `the remux has sent ${buffered} s only`);
    // Outside the seek suppression after the start, a seek well past the buffer.
    await new Promise((r) => setTimeout(r, 2500));
    // The first session's media keeps the title's duration until the new session replaces it.
    await page(`const v = window.__mount.handle.getMediaElement(); const src = v.currentSrc; window.__durations = [];
      v.addEventListener("durationchange", () => v.currentSrc === src && window.__durations.push(v.duration));`);
    await page(`window.__mount.handle.currentTime(80);`);
    const after = await waitFilm("playing again after the seek", (s) => s.remuxes.length >= 2 && s.time > 80.5 && s.time < 89 && !s.paused);
    assert.equal(after.remuxes.length, 2, JSON.stringify(after.remuxes));
    assert.deepEqual((await page(`return window.__durations`)).filter((d) => d < 89), []);
    await new Promise((r) => setTimeout(r, 1500));
    assert.equal((await filmState()).remuxes.length, 2, "no further session");
    await unmountFilm();
  });

  test("the optional switcher: an MP4's second audio track plays through a remux; a remux that fails returns to the original audio with its toast", async () => {
    await mountFilm(files.url("audio2.mp4"), 12);
    const direct = await waitFilm("the MP4 playing directly with two audio tracks offered", (s) => s.time > 0.5 && s.audio.length === 2);
    assert.equal(direct.src, "http:");
    assert.deepEqual(direct.audio, ["English", "French"]);
    assert.deepEqual(toolCommands().filter((t) => t.argv.includes("-map")), [], "no remux while the original audio plays");
    // The user picks French in the player's audio menu.
    await openArtSelector("xtAudio");
    await page(`Array.from(document.querySelectorAll(".art-control-xtAudio .art-selector-item")).find((i) => i.textContent.trim() === "French").click();`);
    const switched = await waitFilm("the remux playing the second track", (s) => s.src === "blob:" && s.time > 0.5 && !s.paused);
    const active = await page(`return window.__mount.slots.switcher.source.list().filter((t) => t.active).map((t) => t.label)`);
    assert.deepEqual(active, ["French"]);
    assert.match(switched.audioCodec ?? "", /^mp4a\.40/);
    const remux = toolCommands().filter((t) => t.argv.includes("-map"));
    assert.equal(remux.length, 1, JSON.stringify(remux));
    assert.equal(remux[0].argv[remux[0].argv.indexOf("-map", remux[0].argv.indexOf("-map") + 1) + 1], "0:a:1?");
    // The remux dies: the film returns to its original audio, with the switch-failed toast.
    process.kill(remux[0].pid, "SIGKILL");
    const back = await waitFilm("the original audio again", (s) => s.src === "http:" && !s.paused && s.time > 0.5);
    assert.ok(back.time < 12);
    assert.deepEqual(await page(`return window.__mount.slots.switcher.source.list().filter((t) => t.active).map((t) => t.label)`), ["English"]);
    const toasts = await waitFor(async () => {
      const t = await page(`return Array.from(document.querySelectorAll(".xt-toast--error .xt-toast__title")).map((e) => e.textContent)`);
      return t.length ? t : null;
    }, 10000, "the switch-failed toast");
    assert.deepEqual(toasts, ["Couldn't switch audio track - returned to the original audio"]);
    await waitFor(async () => !toolCommands().some((t) => t.argv.includes("-map")), 10000, "no media tool left");
    await unmountFilm();
  });

  test("a remux that dies mid-play, its upstream gone: restarted at most twice, then the start-failure toast", async () => {
    upstreamDown = false;
    try {
      await mountFilm(files.url("film-long.mkv"), 90);
      await waitFilm("the long film playing", (s) => s.time > 1 && !s.paused);
      // From now on the film's server cuts what it is sending and closes every new connection
      // unanswered, and every media-tool process the program runs for the remux is killed.
      upstreamDown = true;
      files.dropAll();
      const killed = new Set();
      let last = null;
      await waitFor(async () => {
        for (const p of descendants(process.pid).filter((d) => d.comm === "ffmpeg" && !killed.has(d.pid))) {
          killed.add(p.pid);
          try {
            process.kill(p.pid, "SIGKILL");
          } catch {
            // Gone already.
          }
        }
        last = await page(`return { toasts: window.__mount.toasts, restarts: window.__restarts, remuxes: window.__remuxes.length }`);
        return last.toasts.length > 1;
      }, 120000, "the start-failure toast").catch((e) => {
        throw new Error(`${e.message}: ${JSON.stringify(last)}`);
      });
      await new Promise((r) => setTimeout(r, 3000));
      const s = await page(`return { toasts: window.__mount.toasts, restarts: window.__restarts, remuxes: window.__remuxes.length }`);
      // One verdict: the give-up record and one toast.
      assert.deepEqual(s.toasts.map((t) => t[0]), ["giveUp", "container"], JSON.stringify(s));
      assert.equal(s.restarts.filter((l) => l.includes("restarting session (attempt")).length, 2, JSON.stringify(s.restarts));
      assert.ok(s.remuxes <= 3, JSON.stringify(s));
    } finally {
      upstreamDown = false;
      await unmountFilm();
    }
  });
});
