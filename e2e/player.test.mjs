// The player runtime in the real program's web view: shells mount and dispose,
// HLS, DASH and MPEG-TS play from the fake provider on 127.0.0.1 through the
// host loaders, faults end in the documented signals. A Vite bundle of
// web/dev/player-harness.ts is injected into tolva://localhost/.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { readdirSync, readFileSync } from "node:fs";
import path from "node:path";
import { inPage, scaled, startSession, waitFor } from "./harness.mjs";
import { buildPlayerBundle } from "./player-bundle.mjs";
import { startProvider } from "../tests/fixtures/provider/index.mjs";
import { mountPlayerMedia, FILM_SECONDS, VOD_OFFSET_SECONDS } from "../tests/fixtures/player-media/server.mjs";

const UA = "TolvaPlayerTest/1.0";

let session;
let provider;
let base; // http://127.0.0.1:PORT/pm
let other; // the same server under another origin (localhost)
let bundle;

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
  [bundle, provider] = await Promise.all([buildPlayerBundle(), startProvider({ ports: 2, user: "u", pass: "p", sizes: { live: 10, vod: 10, series: 2 } })]);
  mountPlayerMedia(provider);
  base = `${provider.urls[0]}/pm`;
  other = `${provider.urls[1]}/pm`;
  session = await startSession();
  // The first mounts load the shells' modules while four fault players start
  // beside them; on a loaded machine that takes longer than the default 10 s.
  await session.driver.manage().setTimeouts({ script: scaled(60000), pageLoad: scaled(30000) });
  await reloadWithHarness();
  startSlowFaults();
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

// Faults that hls.js gives up on only after its default retry and time-out
// policy (one to three rounds of 20 to 30 s each) start together right after
// the harness loads, so their tests wait in parallel with the rest of the file.
const SLOW_FAULT_MS = 240000;
const slowFaults = new Map();
function startSlowFaults() {
  const faults = {
    "hls-fail": { src: `${base}/hls-fail/master.m3u8`, isLive: false },
    "truncated playlist": { src: withAuth(`${base}/truncated.m3u8`), isLive: true },
    "endless body": { src: withAuth(`${base}/endless.m3u8`), isLive: true },
    "silent server": { src: withAuth(`${base}/silent.m3u8`), isLive: true },
  };
  for (const [name, source] of Object.entries(faults)) {
    const started = (async () => {
      const i = await mount("artplayer");
      await src(i, source);
      return { i, started: Date.now() };
    })();
    started.catch(() => {}); // the test that waits on it reports the failure
    slowFaults.set(name, started);
  }
}
async function waitSlowFault(name, what, done) {
  const { i, started } = await slowFaults.get(name);
  try {
    await waitFor(async () => done(await state(i)), Math.max(1000, started + SLOW_FAULT_MS - Date.now()), what);
  } catch (e) {
    throw new Error(`${e.message}: ${JSON.stringify(await state(i))}`);
  }
  return i;
}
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

  test("HLS on video.js through the host loader", async () => {
    const i = await mount("videojs");
    await src(i, { src: `${base}/hls/master.m3u8`, isLive: false });
    await playingAt(i, "video.js HLS to play");
    assert.equal((await state(i)).engine, "hls.js");
    await dispose(i);
  });

  test("a live playlist counting discontinuities from 290 million plays on, and the page answers through its reloads", async () => {
    const n = requests("epochhls").length;
    const i = await mount("artplayer");
    await src(i, { src: `${base}/epochhls/index.m3u8`, isLive: true });
    await playingAt(i, "the live HLS to play", 30000);
    assert.equal((await state(i)).engine, "hls.js");
    const from = (await state(i)).t;
    // hls.js reloads the 2 s playlist about every 2 s; a page busy walking
    // the discontinuity count would take many seconds to answer each time.
    let slowest = 0;
    await waitFor(async () => {
      const t0 = Date.now();
      const s = await state(i);
      slowest = Math.max(slowest, Date.now() - t0);
      return requests("epochhls").length - n >= 4 && s.t > from + 3 && !s.paused;
    }, 40000, "three reloads while playing on");
    assert.ok(slowest < 8000, `the page took ${slowest} ms to answer`);
    await dispose(i);
  });

  test("segments failing on every variant: two recover events, then fatal and the error signal", async () => {
    const i = await waitSlowFault("hls-fail", "fatal", (s) => s.events.some((e) => e.kind === "fatal"));
    const s = await state(i);
    assert.equal(s.events.filter((e) => e.kind === "recover").length, 2, JSON.stringify(s.events));
    assert.ok(s.media.includes("error"));
    assert.match(s.codec.errorDetail ?? "", /fragLoadError|levelEmptyError|fragLoad/i);
    await dispose(i);
  });

  test("garbage segments end in one give-up", async () => {
    const i = await mount("artplayer");
    await src(i, { src: `${base}/hls-garbage/master.m3u8`, isLive: false });
    // A time-out names what the engine reported meanwhile.
    await waitFor(async () => (await state(i)).events.some((e) => e.kind === "fatal"), 150000, "give-up").catch(async (e) => {
      throw new Error(`${e.message}: ${JSON.stringify(await state(i)).slice(0, 4000)}`);
    });
    await new Promise((r) => setTimeout(r, 1500));
    const s = await state(i);
    assert.equal(s.events.filter((e) => e.kind === "fatal").length, 1, JSON.stringify(s.events));
    assert.equal(s.media.filter((m) => m === "error").length, 1);
    await dispose(i);
  });

  test("HEVC plays when deviceSupportsHevc() says so", async (t) => {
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
  test("live TS without CORS switches once to the host loader and plays", async () => {
    const i = await mount("artplayer");
    await src(i, { src: `${base}/live/u/p/1.ts`, isLive: true });
    await playingAt(i, "live TS to play", 30000);
    const s = await state(i);
    assert.equal(s.engine, "mpegts.js");
    assert.deepEqual(s.events.filter((e) => e.kind === "engine-switch").map((e) => e.detail), ["mpegts default loader -> mpegts host-http loader"]);
    await dispose(i);
  });

  test("a URL with credentials starts on the host loader", async () => {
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

  test("the VOD TS shows title time and the full duration", async () => {
    const i = await mount("artplayer");
    await src(i, { src: `${base}/vod/film.ts`, isLive: false, durationSeconds: FILM_SECONDS, timelineOffsetSeconds: VOD_OFFSET_SECONDS });
    await waitFor(async () => { const s = await state(i); return s.t >= VOD_OFFSET_SECONDS && !s.paused; }, 30000, "title time");
    await waitFor(async () => Math.abs((await state(i)).duration - FILM_SECONDS) < 1.01, 30000, "the full duration");
    await dispose(i);
  });

  test("a .ts URL serving HLS ends on hls.js, and goes there directly next time", async () => {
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

  test("the extensionless live URL plays after one sniff", async () => {
    const i = await mount("artplayer");
    const n = requests("live").length;
    await src(i, { src: `${base}/live/u/p/2`, type: "application/x-mpegURL", isLive: true });
    await playingAt(i, "the extensionless stream to play", 30000);
    const r = requests("live").slice(n);
    assert.equal(r.filter((x) => x.headers.range === "bytes=0-0").length, 1);
    assert.equal((await state(i)).engine, "mpegts.js");
    await dispose(i);
  });

  test("two quick src calls attach only the second", async () => {
    const i = await mount("artplayer");
    await page(`const h = window.xtPlayer.handle(${i}); h.src({ src: arguments[0], isLive: true }); h.src({ src: arguments[1], isLive: false }); window.xtPlayer.runtime.playWithRetry(h, {});`, `${base}/live/u/p/1.ts`, `${base}/hls/master.m3u8`);
    await playingAt(i, "the second source to play");
    assert.equal((await state(i)).engine, "hls.js");
    await dispose(i);
  });
});

describe("the receiver engine", () => {
  // The receiver page's elements in the stage, one embedded engine over them, its reports kept.
  const receiver = () =>
    page(`const box = window.xtPlayer.stage();
      box.replaceChildren();
      const el = (tag, id) => { const e = document.createElement(tag); e.id = "rx-" + id; box.appendChild(e); return e; };
      const elements = { idleEl: el("div", "idle"), playerViewEl: el("div", "view"), loadingEl: el("div", "loading"), loadingTitleEl: el("div", "loading-title"),
        pausedEl: el("div", "paused"), titleWrapEl: el("div", "title-wrap"), titleEl: el("div", "title"), errorEl: el("div", "error"),
        errorMessageEl: el("div", "error-message"), errorCountdownEl: el("div", "countdown"), errorRetryEl: el("button", "retry") };
      elements.videoEl = el("video", "video");
      elements.videoEl.muted = true;
      const reports = [];
      const engine = window.xtPlayer.engineSelect.createEmbeddedReceiverEngine(elements, { report: (r) => reports.push(r), onSessionEnded: () => reports.push({ ended: true }) });
      window.__rx = { engine, reports };`);
  const reports = () => page(`return window.__rx.reports`);

  test("a descriptor reports loading, then playing", async () => {
    await receiver();
    assert.equal(await page(`return await window.__rx.engine.play(arguments[0])`, { src: `${base}/hls/master.m3u8`, mime: "application/x-mpegURL", isLive: false, title: "Receiver film" }), true);
    await waitFor(async () => (await reports()).some((r) => r.state === "playing"), 30000, "the playing report");
    const states = (await reports()).map((r) => r.state).filter((s, i, a) => s !== a[i - 1]);
    assert.equal(states[0], "loading");
    assert.ok(states.indexOf("playing") > 0, states.join(" "));
    assert.ok(!states.includes("error"), states.join(" "));
    assert.equal(await page(`return document.getElementById("rx-title").textContent`), "Receiver film");
    await page(`window.__rx.engine.teardown();`);
  });

  test("a failed start shows one translated message", async () => {
    await receiver();
    // The provider answers an HTML page saying that the connections are used up.
    await page(`await window.__rx.engine.play(arguments[0])`, { src: `${base}/html.m3u8`, mime: "application/x-mpegURL", isLive: true, title: "Busy channel" });
    await waitFor(async () => (await reports()).some((r) => r.state === "error"), 60000, "the error report");
    await new Promise((r) => setTimeout(r, 1000));
    const errors = (await reports()).filter((r) => r.state === "error");
    assert.equal(errors.length, 1, JSON.stringify(errors));
    const message = "Your provider won't allow another stream right now. Something else may still be playing on this account.";
    assert.ok(errors[0].error.startsWith(message), errors[0].error);
    assert.match(errors[0].error, /probe connection-limit/);
    assert.equal(await page(`return document.getElementById("rx-error-message").textContent`), message);
    await page(`window.__rx.engine.teardown();`);
  });
});

describe("bad input", () => {
  for (const [name, path, extra] of [
    ["HTML", "/html.m3u8", {}],
    ["10 MB of garbage", "/garbage.ts", {}],
    ["a truncated TS", "/truncated.ts", { isLive: false }],
  ]) {
    test(`${name}: the error signal with a detail, nothing thrown`, async () => {
      const i = await mount("artplayer");
      await src(i, { src: withAuth(base + path), isLive: true, ...extra });
      await waitFor(async () => (await state(i)).media.includes("error"), 45000, "the error signal");
      assert.ok((await state(i)).codec.errorDetail, "a detail");
      await dispose(i);
    });
  }

  // A live playlist whose one segment is missing: hls.js reloads it and
  // retries the segment until two recoveries are spent (about 90 s).
  // A body that never ends, a server that never answers: three manifest time-outs of 20 s.
  for (const [name, detail] of [["a truncated playlist", /fragLoadError/], ["an endless body", /manifestLoadTimeOut/], ["a silent server", /manifestLoadTimeOut/]]) {
    test(`${name}: the error signal with a detail, nothing thrown`, async () => {
      const i = await waitSlowFault(name.replace(/^an? /, ""), "the error signal", (s) => s.media.includes("error"));
      const s = await state(i);
      assert.match(s.codec.errorDetail ?? "", detail);
      assert.deepEqual(s.events.filter((e) => e.kind !== "engine-error").map((e) => e.kind), ["recover", "recover", "fatal"]);
      await dispose(i);
    });
  }

  test("the log holds neither user name nor password after a failing credentialed tune", async () => {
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
