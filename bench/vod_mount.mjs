// Film playback through mountVodPlayback in the real program's web view (under
// its own Xvfb), films cut by ffmpeg served with byte ranges on 127.0.0.1:
// time to the first decoded frame of an MP4 played directly and of a Matroska
// film through the media tool's remux, and from a seek outside what the remux
// has sent to playing again, each the median of runs, printed beside
// `ffmpeg -ss S -i FILE -frames:v 1 -f null -` on the same file. Never asserted.
//
//   TOLVA_BUILD_DIR=build node bench/vod_mount.mjs [--runs 5]
import { spawn } from "node:child_process";
import os from "node:os";
import path from "node:path";
import { inPage, startSession, waitFor } from "../e2e/harness.mjs";
import { buildPlayerBundle } from "../e2e/player-bundle.mjs";
import { LONG_FILM_SECONDS, TRACK_FILM_SECONDS, makeTrackMedia, startRangeServer } from "../tests/fixtures/player-media/tracks.mjs";

const argv = process.argv.slice(2);
const i = argv.indexOf("--runs");
const RUNS = Number(i >= 0 ? argv[i + 1] : "5");
const SEEK_TO = 80;

const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};
const fmt = (xs) => `median ${median(xs).toFixed(0)} ms (min ${Math.min(...xs).toFixed(0)}, max ${Math.max(...xs).toFixed(0)}; n=${xs.length})`;

function ffmpegFrame(file, seconds) {
  return new Promise((resolve, reject) => {
    const t0 = performance.now();
    const c = spawn("ffmpeg", ["-hide_banner", "-loglevel", "error", "-ss", String(seconds), "-i", file, "-frames:v", "1", "-f", "null", "-"], { stdio: ["ignore", "ignore", "pipe"] });
    let err = "";
    c.stderr.on("data", (d) => (err += d));
    c.on("exit", (code) => (code === 0 ? resolve(performance.now() - t0) : reject(new Error(`ffmpeg ${code}: ${err}`))));
  });
}

const dir = makeTrackMedia(path.join(os.tmpdir(), "tolva-track-media"));
const [files, bundle] = await Promise.all([startRangeServer(dir), buildPlayerBundle()]);
const session = await startSession();
const page = (body, ...args) =>
  inPage(session.driver, body, ...args).then((r) => {
    if (r.err) throw new Error(r.err);
    return r.ok;
  });

// Mounts a film on a fresh start page; resolves once the mount call returned.
// The page keeps its state in window.__mount, with t0 taken before the mount.
async function mountFilm(src, seconds) {
  await session.driver.get("tolva://localhost/");
  await waitFor(async () => (await inPage(session.driver, "return document.readyState")).ok === "complete", 15000, "the start page");
  await session.driver.executeScript(bundle.js);
  await page(`
    const stage = window.xtPlayer.stage();
    stage.innerHTML = '<div id="poster">Poster</div><div id="wrap" hidden><video id="film-video" hidden muted></video></div>';
    const video = document.getElementById("film-video");
    video.muted = true;
    const state = (window.__mount = { toasts: [], slots: {}, handle: null, t0: performance.now(), frameAt: null });
    const toast = (name) => (...a) => state.toasts.push([name, ...a]);
    const watchFrame = (v) => {
      const poll = () => {
        if (state.frameAt !== null) return;
        if ((window.xtPlayer.runtime.totalDecodedFrames(v) ?? 0) > 0) state.frameAt = performance.now();
        else setTimeout(poll, 5);
      };
      poll();
    };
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
        watchFrame(r.handle.getMediaElement());
        return r.handle;
      },
      setupPlayerUi() {}, applyVideoScale() {}, isStale: () => false, retirePreviousPlaybackAndRetryRemux() {},
      recordGiveUp: toast("giveUp"), endGiveUpSession() {}, beginInsightsSession() {}, recordPlaybackEndedSession() {},
      getKnownDurationSecondsForSwitcher: () => arguments[1], getKnownDurationSecondsForEnded: () => arguments[1],
      getAudioSwitcher: () => state.slots.switcher ?? null, setAudioSwitcher: (s) => (state.slots.switcher = s), clearAudioSwitcherIfOwn: (s) => { if (state.slots.switcher === s) state.slots.switcher = null; },
      setActiveMkvSession: (s) => (state.slots.mkv = s), clearActiveMkvSessionIfMatches: (s) => { if (state.slots.mkv === s) state.slots.mkv = null; },
      setAudioDiscoveryController() {}, replaceStallWatchdog: (stop) => (state.slots.watchdog = stop), setQualityChipDetach() {},
      bindProgressListenersOnce: (install) => install(), hasActiveContent: () => true, writeProgress() {}, markContentCompleted() {},
      onMounted() {},
    });
  `, src, seconds);
}

const unmountFilm = () =>
  page(`const s = window.__mount; s.slots.watchdog?.(); s.slots.switcher?.dispose(); s.slots.mkv?.stop(); await s.handle?.dispose(); await window.xtPlayer.disposeAll();`);

async function firstFrameMs(src, seconds) {
  await mountFilm(src, seconds);
  const ms = await waitFor(() => page(`const s = window.__mount; if (s.toasts.length) throw new Error(JSON.stringify(s.toasts)); return s.frameAt === null ? null : s.frameAt - s.t0;`), 60000, "the first frame");
  return ms;
}

// Plays the long film, waits past the start, seeks outside the buffer; time until it plays on past the target.
async function seekMs() {
  await mountFilm(files.url("film-long.mkv"), LONG_FILM_SECONDS);
  await waitFor(() => page(`const v = window.__mount.handle?.getMediaElement(); return !!v && v.currentTime > 1 && !v.paused;`), 60000, "the long film playing");
  await new Promise((r) => setTimeout(r, 2500));
  return page(`const v = window.__mount.handle.getMediaElement();
    const t0 = performance.now();
    window.__mount.handle.currentTime(${SEEK_TO});
    return await new Promise((resolve, reject) => {
      const limit = setTimeout(() => reject(new Error("no playback after the seek: t=" + v.currentTime + " paused=" + v.paused + " readyState=" + v.readyState)), 60000);
      const poll = () => (v.currentTime > ${SEEK_TO} + 0.05 && v.currentTime < ${SEEK_TO} + 9 && !v.paused && v.readyState >= 3) ? (clearTimeout(limit), resolve(performance.now() - t0)) : setTimeout(poll, 5);
      poll();
    });`);
}

try {
  await session.driver.manage().setTimeouts({ script: 90000 });
  const cases = [
    ["MP4, direct", () => firstFrameMs(files.url("text-fast.mp4"), TRACK_FILM_SECONDS), path.join(dir, "text-fast.mp4"), 0],
    ["Matroska through the remux", () => firstFrameMs(files.url("film.mkv"), TRACK_FILM_SECONDS), path.join(dir, "film.mkv"), 0],
    [`seek to ${SEEK_TO} s outside the remux buffer`, () => seekMs(), path.join(dir, "film-long.mkv"), SEEK_TO],
  ];
  console.log(`VOD mount, ${RUNS} runs each after one warm-up`);
  for (const [name, run, file, at] of cases) {
    const page_ = [];
    const failures = [];
    for (let n = 0; n <= RUNS; n++) {
      try {
        const ms = await run();
        if (n > 0) page_.push(ms);
      } catch (e) {
        failures.push(e.message);
      }
      await unmountFilm();
    }
    const ff = [];
    for (let n = 0; n < RUNS; n++) ff.push(await ffmpegFrame(file, at));
    console.log(`  ${name}`);
    console.log(`    web view: ${page_.length ? fmt(page_) : "no run finished"}`);
    for (const f of failures) console.log(`    failed run: ${f}`);
    console.log(`    ffmpeg -ss ${at}: ${fmt(ff)}`);
  }
} finally {
  await session.close();
  await files.close();
}
