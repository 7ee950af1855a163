// The live audio transcoding proxy in the real program: a live MPEG-TS whose
// audio the web view cannot decode (AC-3 5.1 beside H.264), sent endlessly at
// its own pace by a loopback server, is registered through the page's proxy
// bridge; the web view plays the proxy's output (H.264 copied, stereo AAC)
// in a <video> element, its time advances and an AnalyserNode hears the tone.
// Unregistering ends the session: no media tool is left running.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { readdirSync, readFileSync } from "node:fs";
import http from "node:http";
import { inPage, scaled, sessionHelpers, startSession, waitFor } from "./harness.mjs";
import { bundleModules } from "./page-modules.mjs";

let session;
let bundle;
let upstream;
let upstreamUrl;
const tools = new Set();

const { page } = sessionHelpers(() => session);

/** The program's media tools: ffmpeg reading the proxy's pipe, started under this session's display. */
function proxyTools() {
  const found = [];
  for (const pid of readdirSync("/proc").filter((n) => /^\d+$/.test(n))) {
    try {
      const cmd = readFileSync(`/proc/${pid}/cmdline`, "utf8").split("\0");
      if (!cmd[0].endsWith("ffmpeg") || !cmd.includes("pipe:0")) continue;
      if (!readFileSync(`/proc/${pid}/environ`, "utf8").split("\0").includes(`DISPLAY=${session.display}`)) continue;
      if (/State:\s+Z/.test(readFileSync(`/proc/${pid}/status`, "utf8"))) continue;
      found.push(pid);
    } catch {
      // gone meanwhile
    }
  }
  return found;
}

before(async () => {
  // Each request gets its own ffmpeg making H.264 and AC-3 5.1 (a 440 Hz tone) in real time.
  upstream = http.createServer((req, res) => {
    res.writeHead(200, { "Content-Type": "video/mp2t" });
    const ff = spawn("ffmpeg", ["-nostdin", "-loglevel", "error", "-re", "-f", "lavfi", "-i", "testsrc=size=320x180:rate=25",
      "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000", "-c:v", "libx264", "-preset", "ultrafast", "-tune", "zerolatency",
      "-g", "25", "-c:a", "ac3", "-ac", "6", "-b:a", "192k", "-f", "mpegts", "pipe:1"], { stdio: ["ignore", "pipe", "ignore"] });
    tools.add(ff);
    ff.stdout.pipe(res);
    const stop = () => {
      ff.kill("SIGKILL");
      tools.delete(ff);
    };
    req.on("close", stop);
    res.on("close", stop);
  });
  await new Promise((r) => upstream.listen(0, "127.0.0.1", r));
  upstreamUrl = `http://127.0.0.1:${upstream.address().port}/live/ac3.ts`;
  [bundle, session] = await Promise.all([bundleModules(["audio-proxy"]), startSession()]);
  await session.driver.manage().setTimeouts({ script: scaled(90_000) });
});

after(async () => {
  await session?.close();
  for (const ff of tools) ff.kill("SIGKILL");
  upstream?.closeAllConnections?.();
  await new Promise((r) => upstream?.close(() => r()) ?? r());
});

describe("live audio transcoding in the web view", () => {
  test("an AC-3 live stream plays through the proxy as H.264 with stereo AAC; the tone is heard; unregistering ends the tool", async () => {
    await session.driver.get("tolva://localhost/");
    await waitFor(async () => (await inPage(session.driver, "return document.readyState")).ok === "complete", 20000, "the start page");
    await session.driver.executeScript(bundle);
    const reg = await page(`return await window.__xtModules["audio-proxy"].registerAudioTranscode(args[0], "TolvaE2E/1");`, upstreamUrl);
    assert.ok(reg && reg.sessionId && /^http:\/\/127\.0\.0\.1:\d+\//.test(reg.localUrl), JSON.stringify(reg));
    const r = await page(
      `const video = document.createElement("video");
       video.crossOrigin = "anonymous";
       video.muted = false;
       video.style.cssText = "width:320px;height:180px";
       document.body.prepend(video);
       const ctx = new AudioContext();
       const source = ctx.createMediaElementSource(video);
       const analyser = ctx.createAnalyser();
       analyser.fftSize = 4096;
       source.connect(analyser);
       analyser.connect(ctx.destination);
       video.src = args[0];
       const played = video.play().then(() => "ok", (e) => String(e));
       await ctx.resume().catch(() => {});
       const bins = new Float32Array(analyser.frequencyBinCount);
       const binOf = (hz) => Math.round(hz / (ctx.sampleRate / analyser.fftSize));
       let heard = false;
       const t0 = performance.now();
       while (performance.now() - t0 < 60000) {
         await new Promise((d) => setTimeout(d, 200));
         analyser.getFloatFrequencyData(bins);
         const tone = bins[binOf(440)];
         const floor = bins[binOf(3000)];
         if (Number.isFinite(tone) && tone > -60 && tone - floor > 20) heard = true;
         if (heard && video.currentTime > 3) break;
       }
       return { played: await played, time: video.currentTime, heard, error: video.error && video.error.code,
                width: video.videoWidth, decoded: video.webkitAudioDecodedByteCount ?? null };`,
      reg.localUrl,
    );
    console.log(`# proxy playback: ${JSON.stringify(r)}`);
    assert.equal(r.error, null);
    assert.ok(r.time > 3, `currentTime ${r.time}`);
    assert.equal(r.width, 320);
    assert.ok(r.heard, "the 440 Hz tone through an AnalyserNode");
    assert.ok(proxyTools().length >= 1, "the media tool runs");
    await page(`const v = document.querySelector("video"); v.pause(); v.removeAttribute("src"); v.load();
      await window.__xtModules["audio-proxy"].unregisterAudioTranscode(args[0]); return true;`, reg.sessionId);
    await waitFor(async () => proxyTools().length === 0, 10000, "no media tool left");
  });
});
