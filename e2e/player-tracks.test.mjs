// Subtitle and audio tracks of the player runtime in the real web view: the
// Matroska film through the landed loopback proxy shows both text tracks with
// the proxy's cues, MP4 films give their mov_text cues in both layouts, and
// mono audio folds an MSE source while leaving a cross-origin one alone.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import os from "node:os";
import path from "node:path";
import { inPage, startSession, waitFor } from "./harness.mjs";
import { buildPlayerBundle } from "./player-bundle.mjs";
import { expectedCues, makeTrackMedia, startRangeServer } from "../tests/fixtures/player-media/tracks.mjs";
import { startProvider } from "../tests/fixtures/provider/index.mjs";
import { mountPlayerMedia } from "../tests/fixtures/player-media/server.mjs";

let session;
let files;
let dir;
let bundle;
let provider;

const page = (body, ...args) =>
  inPage(session.driver, body, ...args).then((r) => {
    if (r.err) throw new Error(r.err);
    return r.ok;
  });

async function freshPage() {
  await session.driver.get("tolva://localhost/");
  await waitFor(async () => (await inPage(session.driver, "return document.readyState")).ok === "complete", 10000, "the start page");
  await session.driver.executeScript(bundle.js);
  if (bundle.css) await page(`const s = document.createElement("style"); s.textContent = arguments[0]; document.head.appendChild(s);`, bundle.css);
}

before(async () => {
  dir = makeTrackMedia(path.join(os.tmpdir(), "tolva-track-media"));
  [files, bundle, provider] = await Promise.all([
    startRangeServer(dir),
    buildPlayerBundle(),
    startProvider({ ports: 1, user: "u", pass: "p", sizes: { live: 2, vod: 2, series: 1 } }),
  ]);
  mountPlayerMedia(provider);
  session = await startSession();
});

after(async () => {
  await session?.close();
  await files?.close();
  await provider?.close();
});

/** The subtitle packets of a file as ffprobe reads them, per subtitle stream, in seconds. */
function probeSubtitlePackets(file) {
  const r = spawnSync("ffprobe", ["-v", "error", "-select_streams", "s", "-show_entries", "packet=stream_index,pts_time,duration_time", "-of", "json", file], { encoding: "utf8" });
  assert.equal(r.status, 0, r.stderr);
  const byStream = new Map();
  for (const p of JSON.parse(r.stdout).packets) {
    const list = byStream.get(p.stream_index) ?? [];
    list.push({ start: Number(p.pts_time), end: Number(p.pts_time) + Number(p.duration_time) });
    byStream.set(p.stream_index, list);
  }
  return [...byStream.keys()].sort((a, b) => a - b).map((k) => byStream.get(k));
}

// ArtPlayer keeps an unlabelled track of its own on the element; these are the manager's.
const TRACKS = `Array.from(window.xtPlayer.handle(window.__i).getMediaElement().textTracks).filter((t) => t.label)`;
const cuesOf = (track) => `Array.from(${track}.cues || []).map((c) => ({ start: c.startTime, end: c.endTime, text: c.text }))`;

const round = (list) => list.map((c) => ({ ...c, start: Math.round(c.start * 1000) / 1000, end: Math.round(c.end * 1000) / 1000 }));

describe("Matroska subtitles through the loopback proxy", () => {
  test("both text tracks are labelled, cues arrive at the proxy's times, and choice and delay act on them", async () => {
    await freshPage();
    const upstream = files.url("film.mkv");
    // A page-side session over the proxy's events: track list and cue batches
    // replayed to a late subscriber.
    await page(`
      // Listening starts before the registration: the probe may report at once.
      const early = [];
      let onEvent = (e) => early.push(e);
      await window.__XT_HOST__.listen("xt:vodproxy-tracks", (e) => onEvent(e));
      await window.__XT_HOST__.listen("xt:vodproxy-cues", (e) => onEvent(e));
      const reg = await window.__XT_HOST__.invoke("register_vod_proxy", { url: ${JSON.stringify(upstream)}, userAgent: null });
      const batches = [];
      const handlers = [];
      let resolveTracks;
      const tracks = new Promise((r) => (resolveTracks = r));
      onEvent = (e) => {
        if (e.payload.sessionId !== reg.sessionId) return;
        if (e.event === "xt:vodproxy-tracks") return resolveTracks(e.payload.tracks);
        batches.push([e.payload.trackNumber, e.payload.cues]);
        for (const h of handlers) h(e.payload.trackNumber, e.payload.cues);
      };
      early.splice(0).forEach((e) => onEvent(e));
      window.__mkv = {
        tracks: () => tracks.then((t) => t.map((x) => ({ number: x.number, language: x.language || "", name: x.name || "" }))),
        onCues(h) { handlers.push(h); for (const [n, c] of batches) h(n, c); },
        stop: () => window.__XT_HOST__.invoke("unregister_vod_proxy", { sessionId: reg.sessionId }),
      };
      const i = await window.xtPlayer.mount("artplayer");
      window.__i = i;
      const h = window.xtPlayer.handle(i);
      h.muted(true);
      h.src({ src: reg.proxyUrl, type: "video/x-matroska", subtitles: { mkvSession: window.__mkv } });
      window.xtPlayer.runtime.playWithRetry(h, {});
    `);
    const labels = await waitFor(
      () => page(`const t = ${TRACKS}; return t.length >= 2 ? t.map((x) => [x.label, x.language, x.mode]) : null;`),
      20000,
      "two text tracks",
    );
    assert.deepEqual(labels, [["English", "eng", "disabled"], ["German (Styled)", "deu", "disabled"]]);
    // The user picks the second track in the native menu.
    await page(`${TRACKS}[1].mode = "showing";`);
    const [, assPackets] = probeSubtitlePackets(path.join(dir, "film.mkv"));
    const cues = await waitFor(async () => {
      const c = await page(`const t = ${TRACKS}; return ${cuesOf("t[1]")};`);
      return c.length >= assPackets.length ? c : null;
    }, 30000, "all cues of the second track");
    assert.deepEqual(round(cues).map((c) => [c.start, c.end]), round(assPackets).map((c) => [c.start, c.end]));
    assert.ok(cues.every((c, n) => c.text.includes(`deu cue ${n}`)), JSON.stringify(cues));
    const shifted = await page(`const h = window.xtPlayer.handle(window.__i); const a = h.subtitleDelay(0.1); h.subtitleDelay(0.1); const t = ${TRACKS}; return [a, h.subtitleDelay(0.1), ${cuesOf("t[1]")}];`);
    assert.equal(shifted[0], 0.1);
    assert.equal(shifted[1], 0.3);
    assert.deepEqual(round(shifted[2]).map((c) => c.start), round(assPackets).map((c) => Math.round((c.start + 0.3) * 1000) / 1000));
    await page(`await window.xtPlayer.disposeAll();`);
  });
});

describe("the page's proxy session client", () => {
  test("proxyRemoteVodSource gives the subtitle manager both tracks with their cues, the audio tracks, and stop ends the session", async () => {
    await freshPage();
    const upstream = files.url("film.mkv");
    const proxyUrl = await page(`
      const prepared = await window.xtPlayer.vod.proxyRemoteVodSource(${JSON.stringify(upstream)});
      window.__prepared = prepared;
      const i = await window.xtPlayer.mount("artplayer");
      window.__i = i;
      const h = window.xtPlayer.handle(i);
      h.muted(true);
      h.src({ src: prepared.playbackUrl, type: "video/x-matroska", subtitles: { sourceUrl: ${JSON.stringify(upstream)}, mkvSession: prepared.mkvSession } });
      window.xtPlayer.runtime.playWithRetry(h, {});
      return prepared.playbackUrl;
    `);
    assert.match(proxyUrl, /^http:\/\/127\.0\.0\.1:\d+\/[^/]+\/stream\.mkv$/);
    const labels = await waitFor(
      () => page(`const t = ${TRACKS}; return t.length >= 2 ? t.map((x) => [x.label, x.language]) : null;`),
      20000,
      "two text tracks",
    );
    assert.deepEqual(labels, [["English", "eng"], ["German (Styled)", "deu"]]);
    const audio = await page(`return window.xtPlayer.vod.discoverVodAudioTracks(window.__prepared.mkvSession, ${JSON.stringify(upstream)});`);
    assert.deepEqual(audio.map((t) => [t.id.slice(0, 4), t.audioStreamIndex, t.language]), [["mkv:", 0, "eng"], ["mkv:", 1, "deu"]]);
    assert.equal(audio[0].isDefault, true);
    await page(`${TRACKS}[0].mode = "showing";`);
    const [srtPackets] = probeSubtitlePackets(path.join(dir, "film.mkv"));
    const cues = await waitFor(async () => {
      const c = await page(`const t = ${TRACKS}; return ${cuesOf("t[0]")};`);
      return c.length >= srtPackets.length ? c : null;
    }, 30000, "all cues of the first track");
    assert.deepEqual(round(cues).map((c) => [c.start, c.end]), round(srtPackets).map((c) => [c.start, c.end]));
    await page(`window.__prepared.mkvSession.stop(); await window.xtPlayer.disposeAll();`);
    // The session is gone on the native side: its address no longer serves.
    await waitFor(async () => (await fetch(proxyUrl).catch(() => ({ status: 0 }))).status === 404, 5000, "the proxy session unregistered");
  });
});

describe("MP4 text tracks", () => {
  for (const name of ["text-end.mp4", "text-fast.mp4"]) {
    test(`${name}: the mov_text cues reach the automatically chosen track while playing`, async () => {
      await freshPage();
      await page(`localStorage.setItem("xt_captions_auto", "1");`);
      await page(`
        const i = await window.xtPlayer.mount("artplayer");
        window.__i = i;
        const h = window.xtPlayer.handle(i);
        h.muted(true);
        h.src({ src: ${JSON.stringify(files.url(name))} });
        window.xtPlayer.runtime.playWithRetry(h, {});
      `);
      let last;
      const cues = await waitFor(async () => {
        last = await page(`const t = ${TRACKS}; const v = window.xtPlayer.handle(window.__i).getMediaElement();
          return { labels: t.map((x) => x.label), modes: t.map((x) => x.mode), cues: t[0] ? ${cuesOf("t[0]")} : [], time: v.currentTime, all: v.textTracks.length };`);
        return last.cues.length >= 6 ? last : null;
      }, 30000, "the English cues").catch((e) => {
        throw new Error(`${e.message}: ${JSON.stringify(last)}`);
      });
      assert.deepEqual(cues.labels, ["English", "German"]);
      delete cues.time;
      delete cues.all;
      assert.deepEqual(cues.modes, ["showing", "disabled"]);
      assert.deepEqual(round(cues.cues), expectedCues("eng"));
      await page(`await window.xtPlayer.disposeAll(); localStorage.removeItem("xt_captions_auto");`);
    });
  }
});

describe("mono audio", () => {
  test("folds an MSE source and builds no graph for a cross-origin file", async () => {
    await freshPage();
    await page(`localStorage.setItem("xt_mono_audio", "1");`);
    const far = await page(`
      const i = await window.xtPlayer.mount("artplayer");
      const h = window.xtPlayer.handle(i);
      h.muted(true);
      h.src({ src: ${JSON.stringify(files.url("audio2.mp4"))} });
      window.xtPlayer.runtime.playWithRetry(h, {});
      const v = h.getMediaElement();
      await new Promise((r) => v.addEventListener("playing", r, { once: true }));
      return window.xtPlayer.runtime.hasMonoGraph(v);
    `);
    assert.equal(far, false);
    const mse = await page(`
      await window.xtPlayer.disposeAll();
      const i = await window.xtPlayer.mount("artplayer");
      const h = window.xtPlayer.handle(i);
      h.muted(true);
      h.src({ src: ${JSON.stringify(`${provider.urls[0]}/pm/hls/master.m3u8`)}, isLive: false });
      window.xtPlayer.runtime.playWithRetry(h, {});
      const v = h.getMediaElement();
      await new Promise((r) => v.addEventListener("playing", r, { once: true }));
      return { src: v.currentSrc.slice(0, 5), graph: window.xtPlayer.runtime.hasMonoGraph(v) };
    `);
    assert.deepEqual(mse, { src: "blob:", graph: true });
    await page(`await window.xtPlayer.disposeAll(); localStorage.removeItem("xt_mono_audio");`);
  });
});
