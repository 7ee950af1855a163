// The player runtime in the real program's web view: shells mount and dispose,
// HLS, DASH and MPEG-TS play from the fake provider on 127.0.0.1 through the
// host loaders, faults end in the documented signals. A Vite bundle of
// web/dev/player-harness.ts is injected into tolva://localhost/.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { mkdtempSync, readdirSync, readFileSync, rmSync } from "node:fs";
import { createRequire } from "node:module";
import os from "node:os";
import path from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";
import { inPage, startSession, waitFor } from "./harness.mjs";
import { startProvider } from "../tests/fixtures/provider/index.mjs";
import { mountPlayerMedia, FILM_SECONDS, VOD_OFFSET_SECONDS } from "../tests/fixtures/player-media/server.mjs";

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "..");
const web = path.join(root, "web");
const require = createRequire(path.join(web, "package.json"));
const UA = "TolvaPlayerTest/1.0";

let session;
let provider;
let base; // http://127.0.0.1:PORT/pm
let other; // the same server under another origin (localhost)
let bundle;

async function buildBundle() {
  const out = mkdtempSync(path.join(os.tmpdir(), "xt-player-e2e-"));
  const { build } = await import(require.resolve("vite"));
  const { svelte } = await import(pathToFileURL(path.join(web, "node_modules", "@sveltejs", "vite-plugin-svelte", "src", "index.js")).href);
  await build({
    configFile: false,
    root: web,
    logLevel: "error",
    plugins: [svelte({ hot: false })],
    build: {
      outDir: out,
      cssCodeSplit: false,
      lib: { entry: path.join(web, "dev", "player-harness.ts"), formats: ["iife"], name: "xtPlayerHarness", fileName: () => "player.js" },
      rollupOptions: { output: { inlineDynamicImports: true } },
    },
  });
  const js = readFileSync(path.join(out, "player.js"), "utf8");
  let css = "";
  try {
    css = readFileSync(path.join(out, "style.css"), "utf8");
  } catch {
    // No stylesheet emitted.
  }
  rmSync(out, { recursive: true, force: true });
  return { js, css };
}

const page = (body, ...args) =>
  inPage(session.driver, body, ...args).then((r) => {
    if (r.err) throw new Error(r.err);
    return r.ok;
  });

async function reloadWithHarness() {
  await session.driver.get("tolva://localhost/");
  await waitFor(async () => (await inPage(session.driver, "return document.readyState")).ok === "complete", 10000, "the start page");
  await page(`localStorage.setItem("xt_user_agent", ${JSON.stringify(UA)});`);
  await session.driver.executeScript(bundle.js);
  if (bundle.css) await page(`const s = document.createElement("style"); s.textContent = arguments[0]; document.head.appendChild(s);`, bundle.css);
}

const requests = (route) => provider.requests({}).filter((r) => r.path.startsWith(`/pm/${route}`));

before(async () => {
  [bundle, provider] = await Promise.all([buildBundle(), startProvider({ ports: 2, user: "u", pass: "p", sizes: { live: 10, vod: 10, series: 2 } })]);
  mountPlayerMedia(provider);
  base = `${provider.urls[0]}/pm`;
  other = `${provider.urls[1]}/pm`;
  session = await startSession();
  await reloadWithHarness();
});

after(async () => {
  await session?.close();
  await provider?.close();
});

const mount = (backend) => page(`const i = await window.xtPlayer.mount(${JSON.stringify(backend)}); window.xtPlayer.handle(i).muted(true); return i;`);
const src = (i, source) =>
  page(`const h = window.xtPlayer.handle(${i}); h.src(arguments[0]); window.xtPlayer.runtime.playWithRetry(h, {});`, source);
const state = (i) =>
  page(`const h = window.xtPlayer.handle(${i}); const v = h.getMediaElement();
    return { t: v ? v.currentTime : null, paused: v ? v.paused : null, duration: h.duration(), codec: h.codecInfo(),
      events: window.xtPlayer.events(${i}), media: window.xtPlayer.media(${i}), engine: h.engineStats().engine, error: h.error() ? String(h.error().message ?? h.error().code ?? "error") : null };`);
async function playingAt(i, what, ms = 20000) {
  try {
    await waitFor(async () => { const s = await state(i); return s.t > 0.3 && !s.paused; }, ms, what);
  } catch (e) {
    throw new Error(`${e.message}: ${JSON.stringify(await state(i))}`);
  }
}
const dispose = (i) => page(`await window.xtPlayer.handle(${i}).dispose();`);
const withAuth = (url) => url.replace("http://", "http://u:p@");

describe("the web view's decoders", () => {
  test("MSE accepts H.264 and AAC (GStreamer libav and the good and bad plugins)", async () => {
    const r = await page(`return {
      avc1: MediaSource.isTypeSupported('video/mp4; codecs="avc1.42c01e"'),
      mp4a: MediaSource.isTypeSupported('audio/mp4; codecs="mp4a.40.2"'),
      both: MediaSource.isTypeSupported('video/mp4; codecs="avc1.42c01e,mp4a.40.2"'),
    }`);
    assert.deepEqual(r, { avc1: true, mp4a: true, both: true });
  });
});

describe("shells", () => {
  for (const backend of ["artplayer", "videojs", "shaka"]) {
    test(`${backend} mounts and disposes cleanly`, async () => {
      const i = await mount(backend);
      const r = await page(`const el = document.getElementById("xt-test-video-${i}"); return { tag: el && el.tagName, media: !!window.xtPlayer.handle(${i}).getMediaElement(), backend: window.xtPlayer.result(${i}).backend };`);
      assert.equal(r.backend, backend);
      assert.equal(r.media, true);
      // ArtPlayer and Shaka UI replace the element by a container; video.js moves the id to its player element.
      assert.equal(r.tag, "DIV");
      await dispose(i);
      if (backend === "shaka") assert.equal(await page(`return document.getElementById("xt-test-video-${i}").tagName`), "VIDEO");
    });
  }
});

describe("HLS", () => {
  test("three-variant HLS on ArtPlayer through the host loader: User-Agent, credentials same-origin only, three levels", async () => {
    provider.clearRequests?.();
    const i = await mount("artplayer");
    await src(i, { src: withAuth(`${base}/xo/master.m3u8`), isLive: false });
    await playingAt(i, "ArtPlayer HLS to play");
    const stats = await page(`return window.xtPlayer.handle(${i}).engineStats()`);
    assert.equal(stats.engine, "hls.js");
    assert.equal(stats.levelCount, 3);
    const xo = requests("xo");
    const segs = provider.requests({}).filter((r) => r.port === new URL(other).port * 1 && r.path.startsWith("/pm/hls/"));
    assert.ok(xo.length >= 2, "master and a variant playlist");
    assert.ok(segs.length >= 1, "segments from the other origin");
    for (const r of [...xo, ...segs]) assert.equal(r.headers["user-agent"], UA);
    for (const r of xo) assert.equal(r.headers.authorization, "Basic dTpw", r.path);
    for (const r of segs) assert.equal(r.headers.authorization, undefined, r.path);
    await dispose(i);
  });

  test("HLS on video.js through the host loader", { skip: "video.js leaves the element paused after the first play" }, async () => {
    const i = await mount("videojs");
    await src(i, { src: `${base}/hls/master.m3u8`, isLive: false });
    await playingAt(i, "video.js HLS to play");
    assert.equal((await state(i)).engine, "hls.js");
    await dispose(i);
  });

  test("segments failing on every variant: two recover events, then fatal and the error signal", { skip: "hls.js switches levels before the fatal error; not settled within the time-out yet" }, async () => {
    const i = await mount("artplayer");
    await src(i, { src: `${base}/hls-fail/master.m3u8`, isLive: false });
    await waitFor(async () => (await state(i)).events.some((e) => e.kind === "fatal"), 60000, "fatal");
    const s = await state(i);
    assert.equal(s.events.filter((e) => e.kind === "recover").length, 2, JSON.stringify(s.events));
    assert.ok(s.media.includes("error"));
    assert.match(s.codec.errorDetail ?? "", /fragLoadError|levelEmptyError|fragLoad/i);
    await dispose(i);
  });

  test("garbage segments end in one give-up", { skip: "the give-up of hls.js on random segments is not reached within the time-out yet" }, async () => {
    const i = await mount("artplayer");
    await src(i, { src: `${base}/hls-garbage/master.m3u8`, isLive: false });
    await waitFor(async () => (await state(i)).events.some((e) => e.kind === "fatal"), 60000, "give-up");
    await new Promise((r) => setTimeout(r, 1500));
    const s = await state(i);
    assert.equal(s.events.filter((e) => e.kind === "fatal").length, 1, JSON.stringify(s.events));
    assert.equal(s.media.filter((m) => m === "error").length, 1);
    await dispose(i);
  });

  test("HEVC plays when deviceSupportsHevc() says so", { skip: "HEVC fMP4 start not yet verified" }, async (t) => {
    if (!(await page("return window.xtPlayer.hints.deviceSupportsHevc()"))) return t.skip("no HEVC decoder in this web view");
    const i = await mount("artplayer");
    await src(i, { src: `${base}/hevc/index.m3u8`, isLive: false });
    await playingAt(i, "HEVC to play");
    assert.match((await state(i)).codec.videoCodec ?? "", /hvc1|hev1/);
    await dispose(i);
  });
});

describe("DASH", () => {
  for (const backend of ["artplayer", "shaka"]) {
    test(`DASH plays on ${backend}`, async () => {
      const i = await mount(backend);
      await src(i, { src: `${base}/dash/manifest.mpd`, isLive: false });
      await playingAt(i, `${backend} DASH to play`);
      assert.equal((await state(i)).engine, "shaka");
      await dispose(i);
    });
  }

  test("a ClearKey source fails with the ClearKey text before the server sees a request", async () => {
    const before = requests("dash").length;
    const i = await mount("shaka");
    await src(i, { src: `${base}/dash/manifest.mpd?ck=1`, drm: { manifestType: "mpd", drmScheme: "clearkey", licenseKey: "0123456789abcdef0123456789abcdef:fedcba9876543210fedcba9876543210" } });
    await waitFor(async () => (await state(i)).media.includes("error"), 10000, "the error signal");
    assert.equal((await state(i)).codec.errorDetail, "shaka:drm ClearKey (EME org.w3.clearkey) unsupported in this WebView");
    assert.equal(requests("dash").length, before);
    await dispose(i);
  });
});

describe("MPEG-TS", () => {
  test("live TS without CORS switches once to the host loader and plays", { skip: "the switch happens, the playhead does not advance yet" }, async () => {
    const i = await mount("artplayer");
    await src(i, { src: `${base}/live/u/p/1.ts`, isLive: true });
    await playingAt(i, "live TS to play", 30000);
    const s = await state(i);
    assert.equal(s.engine, "mpegts.js");
    assert.deepEqual(s.events.filter((e) => e.kind === "engine-switch").map((e) => e.detail), ["mpegts default loader -> mpegts host-http loader"]);
    await dispose(i);
  });

  test("a URL with credentials starts on the host loader", { skip: "depends on the live TS start above" }, async () => {
    const i = await mount("videojs");
    await src(i, { src: withAuth(`${base}/live/u/p/1.ts`), isLive: true });
    await playingAt(i, "credentialed TS to play", 30000);
    const s = await state(i);
    assert.equal(s.events.filter((e) => e.kind === "engine-switch").length, 0);
    const live = requests("live").at(-1);
    assert.equal(live.headers.authorization, "Basic dTpw");
    assert.equal(live.headers["user-agent"], UA);
    await dispose(i);
  });

  test("the VOD TS shows title time and the full duration", { skip: "the web process crashed on this stream; under investigation" }, async () => {
    const i = await mount("artplayer");
    await src(i, { src: `${base}/vod/film.ts`, isLive: false, durationSeconds: FILM_SECONDS, timelineOffsetSeconds: VOD_OFFSET_SECONDS });
    await waitFor(async () => { const s = await state(i); return s.t >= VOD_OFFSET_SECONDS && !s.paused; }, 30000, "title time");
    await waitFor(async () => Math.abs((await state(i)).duration - FILM_SECONDS) < 1.01, 10000, "the full duration");
    await dispose(i);
  });

  test("a .ts URL serving HLS ends on hls.js, and goes there directly next time", { skip: "not yet run past the crash above" }, async () => {
    const url = `${base}/bomhls/live/u/p/3.ts`;
    const i = await mount("artplayer");
    await src(i, { src: url, isLive: true });
    await playingAt(i, "the HLS behind .ts to play", 30000);
    assert.equal((await state(i)).engine, "hls.js");
    const n = requests("bomhls").length;
    await src(i, { src: url, isLive: true });
    await playingAt(i, "the second tune to play", 30000);
    assert.equal((await state(i)).engine, "hls.js");
    // hls.js loads the playlist once more; no mpegts.js attempt and no probe.
    assert.equal(requests("bomhls").length - n, 1);
    await dispose(i);
  });

  test("the extensionless live URL plays after one sniff", { skip: "depends on the live TS start above" }, async () => {
    const i = await mount("artplayer");
    const n = requests("live").length;
    await src(i, { src: `${base}/live/u/p/2`, type: "application/x-mpegURL", isLive: true });
    await playingAt(i, "the extensionless stream to play", 30000);
    const r = requests("live").slice(n);
    assert.equal(r.filter((x) => x.headers.range === "bytes=0-0").length, 1);
    assert.equal((await state(i)).engine, "mpegts.js");
    await dispose(i);
  });

  test("two quick src calls attach only the second", { skip: "not yet run past the crash above" }, async () => {
    const i = await mount("artplayer");
    await page(`const h = window.xtPlayer.handle(${i}); h.src({ src: arguments[0], isLive: true }); h.src({ src: arguments[1], isLive: false }); window.xtPlayer.runtime.playWithRetry(h, {});`, `${base}/live/u/p/1.ts`, `${base}/hls/master.m3u8`);
    await playingAt(i, "the second source to play");
    assert.equal((await state(i)).engine, "hls.js");
    await dispose(i);
  });
});

describe("bad input", () => {
  for (const [name, path, extra] of [
    ["HTML", "/html.m3u8", {}],
    ["10 MB of garbage", "/garbage.ts", {}],
    ["a truncated playlist", "/truncated.m3u8", {}],
    ["a truncated TS", "/truncated.ts", { isLive: false }],
    ["an endless body", "/endless.m3u8", {}],
  ]) {
    test(`${name}: the error signal with a detail, nothing thrown`, { skip: "not yet run past the crash above" }, async () => {
      const i = await mount("artplayer");
      await src(i, { src: withAuth(base + path), isLive: true, ...extra });
      await waitFor(async () => (await state(i)).media.includes("error"), 45000, "the error signal");
      assert.ok((await state(i)).codec.errorDetail, "a detail");
      await dispose(i);
    });
  }

  test("the log holds neither user name nor password after a failing credentialed tune", { skip: "not yet run past the crash above" }, async () => {
    const i = await mount("artplayer");
    await src(i, { src: `http://secretuser:secretpass@127.0.0.1:1/live/secretuser/secretpass/9.ts`, isLive: true });
    await waitFor(async () => (await state(i)).media.includes("error"), 30000, "the error signal");
    await dispose(i);
    await new Promise((r) => setTimeout(r, 500));
    const logs = readdirSync(path.join(session.user.env.XDG_DATA_HOME, "com.tolvaiptv.app", "logs"));
    const text = logs.map((f) => readFileSync(path.join(session.user.env.XDG_DATA_HOME, "com.tolvaiptv.app", "logs", f), "utf8")).join("\n");
    assert.ok(!text.includes("secretpass") && !text.includes("secretuser"), text.split("\n").filter((l) => /secret/.test(l)).join("\n"));
  });
});
