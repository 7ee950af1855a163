// The loopback VOD proxy in the real program: the page registers a Matroska
// film served by a local upstream, its video element plays the proxy URL,
// seeks into the middle, and the track list arrives as an event.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { mkdtempSync, rmSync, statSync, createReadStream } from "node:fs";
import http from "node:http";
import os from "node:os";
import path from "node:path";
import { inPage, startSession, waitFor } from "./harness.mjs";

let session;
let server;
let dir;
let film;

before(async () => {
  dir = mkdtempSync(path.join(os.tmpdir(), "tolva-vod-e2e-"));
  film = path.join(dir, "film.mkv");
  // VP8 and Opus in Matroska: codecs the web view's media stack decodes here.
  const made = spawnSync("ffmpeg", [
    "-hide_banner", "-loglevel", "error", "-y",
    "-f", "lavfi", "-i", "testsrc=size=320x240:rate=25:duration=8",
    "-f", "lavfi", "-i", "sine=f=440:d=8",
    "-c:v", "libvpx", "-b:v", "300k", "-g", "25", "-c:a", "libopus",
    "-metadata:s:a:0", "language=eng", "-disposition:a:0", "default", film,
  ], { stdio: ["ignore", "ignore", "pipe"] });
  assert.equal(made.status, 0, String(made.stderr));
  const size = statSync(film).size;
  // A plain file server with single ranges, on 127.0.0.1.
  server = http.createServer((req, res) => {
    const m = /^bytes=(\d+)-(\d*)$/.exec(req.headers.range ?? "");
    if (!m) {
      res.writeHead(200, { "content-type": "video/x-matroska", "content-length": size, "accept-ranges": "bytes" });
      createReadStream(film).pipe(res);
      return;
    }
    const start = Number(m[1]);
    const end = Math.min(m[2] ? Number(m[2]) : size - 1, size - 1);
    if (start >= size) {
      res.writeHead(416, { "content-range": `bytes */${size}` });
      res.end();
      return;
    }
    res.writeHead(206, {
      "content-type": "video/x-matroska", "content-length": end - start + 1,
      "content-range": `bytes ${start}-${end}/${size}`, "accept-ranges": "bytes",
    });
    createReadStream(film, { start, end }).pipe(res);
  });
  await new Promise((r) => server.listen(0, "127.0.0.1", r));
  session = await startSession();
});

after(async () => {
  await session?.close();
  await new Promise((r) => (server ? server.close(r) : r()));
  if (dir) rmSync(dir, { recursive: true, force: true });
});

describe("loopback VOD proxy", () => {
  test("the web view plays and seeks a proxied Matroska film", async () => {
    const upstream = `http://127.0.0.1:${server.address().port}/movie/user/pass/1.mkv`;
    const r = await inPage(
      session.driver,
      `const tracks = new Promise((resolve) => {
         window.__XT_HOST__.listen("xt:vodproxy-tracks", (e) => resolve(e.payload ?? e));
       });
       const reg = await window.__XT_HOST__.invoke("register_vod_proxy", { url: ${JSON.stringify(upstream)}, userAgent: null });
       const v = document.createElement("video");
       v.muted = true;
       document.body.appendChild(v);
       v.src = reg.proxyUrl;
       const until = (ev, ok, ms) => new Promise((resolve, reject) => {
         const t = setTimeout(() => reject(new Error("timeout waiting for " + ev + " at " + v.currentTime + ", error " + (v.error && v.error.message))), ms);
         const check = () => { if (ok()) { clearTimeout(t); resolve(); } };
         v.addEventListener(ev, check);
         check();
       });
       // On a busy machine the web view's media engine can stall a start: data buffered past the position,
       // the clock still. The program's players load the source again then; so does this page, once.
       const playsPast = async (past, ms) => {
         const end = Date.now() + ms;
         let last = v.currentTime, since = Date.now(), reloads = 0;
         while (v.currentTime <= past) {
           if (Date.now() > end) throw new Error("timeout waiting for timeupdate at " + v.currentTime + ", error " + (v.error && v.error.message) + ", reloads " + reloads);
           await new Promise((r) => setTimeout(r, 250));
           if (v.currentTime !== last || v.paused) { last = v.currentTime; since = Date.now(); continue; }
           const b = v.buffered;
           const ahead = b.length ? b.end(b.length - 1) - v.currentTime : 0;
           if (reloads < 1 && Date.now() - since > scaled(5000) && v.readyState <= 2 && ahead >= 1) {
             reloads++;
             v.load();
             await v.play().catch(() => {});
             since = Date.now();
           }
         }
       };
       await v.play();
       await playsPast(1, scaled(15000));
       v.currentTime = 5;
       await until("seeked", () => !v.seeking && v.currentTime >= 5, scaled(15000));
       await until("timeupdate", () => v.currentTime > 5.5, scaled(15000));
       const t = await tracks;
       v.pause();
       await window.__XT_HOST__.invoke("unregister_vod_proxy", { sessionId: reg.sessionId });
       return { url: reg.proxyUrl, session: reg.sessionId, time: v.currentTime, duration: v.duration, t };`,
    );
    assert.ok(r.ok, JSON.stringify(r));
    assert.match(r.ok.url, new RegExp(`^http://127\\.0\\.0\\.1:\\d+/${r.ok.session}/stream\\.mkv$`));
    assert.ok(r.ok.time > 5.5);
    assert.ok(Math.abs(r.ok.duration - 8) < 0.5, String(r.ok.duration));
    assert.equal(r.ok.t.sessionId, r.ok.session);
    assert.deepEqual(r.ok.t.tracks, []);
    assert.deepEqual(r.ok.t.audioTracks, [{ number: 2, codec: "A_OPUS", language: "eng", name: null, default: true }]);
  });
});
