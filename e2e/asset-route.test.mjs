// Local files through the asset server in the real program: the page gets
// its address from tolva://localhost/__asset-base (as convertFileSrc does), a
// film in the Downloads folder plays and seeks in a <video> element, byte
// ranges come back as asked, and a file outside the scope, a symlink leading
// out of it and a FIFO inside it are refused.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { copyFileSync, mkdirSync, readdirSync, readFileSync, statSync, symlinkSync } from "node:fs";
import path from "node:path";
import { inPage, makeUser, scaled, startSession, waitFor } from "./harness.mjs";

let session;
let user;
let downloads;
let film;
let outside;

before(async () => {
  user = makeUser();
  downloads = path.join(user.env.HOME, "Downloads");
  mkdirSync(downloads, { recursive: true });
  // VP8 and Opus in WebM: codecs the web view's media stack decodes here. The
  // name carries characters the address must encode.
  film = path.join(downloads, "my film #1 (100%).webm");
  const made = spawnSync("ffmpeg", [
    "-hide_banner", "-loglevel", "error", "-y",
    "-f", "lavfi", "-i", "testsrc=size=320x240:rate=25:duration=8",
    "-f", "lavfi", "-i", "sine=f=440:d=8",
    "-c:v", "libvpx", "-b:v", "300k", "-g", "25", "-c:a", "libopus", film,
  ], { stdio: ["ignore", "ignore", "pipe"] });
  assert.equal(made.status, 0, String(made.stderr));
  // Outside HOME, so outside every folder of the asset scope.
  outside = path.join(user.dir, "outside.webm");
  copyFileSync(film, outside);
  symlinkSync(outside, path.join(downloads, "escape.webm"));
  assert.equal(spawnSync("mkfifo", [path.join(downloads, "pipe.webm")]).status, 0);
  session = await startSession({ user });
  // The playing case waits up to three times 15 s in the page: its script gets more than the default 30 s.
  await session.driver.manage().setTimeouts({ script: scaled(60_000) });
});

after(async () => {
  await session?.close();
});

const logText = () => {
  const dir = path.join(user.env.XDG_DATA_HOME, "com.tolvaiptv.app", "logs");
  return readdirSync(dir).map((f) => readFileSync(path.join(dir, f), "utf8")).join("");
};

describe("asset route", () => {
  test("a film in Downloads plays and seeks through convertFileSrc's address", async () => {
    const r = await inPage(
      session.driver,
      `const base = await (await fetch("tolva://localhost/__asset-base")).text();
       const src = base + encodeURIComponent(${JSON.stringify(film)});
       const v = document.createElement("video");
       v.muted = true;
       document.body.appendChild(v);
       v.src = src;
       const until = (ev, ok, ms) => new Promise((resolve, reject) => {
         const t = setTimeout(() => reject(new Error("timeout waiting for " + ev + " at " + v.currentTime + ", error " + (v.error && v.error.message))), ms);
         const check = () => { if (ok()) { clearTimeout(t); resolve(); } };
         v.addEventListener(ev, check);
         v.addEventListener("error", () => { clearTimeout(t); reject(new Error("media error " + (v.error && v.error.message))); });
         check();
       });
       await v.play();
       await until("timeupdate", () => v.currentTime > 1, scaled(15000));
       v.currentTime = 6;
       await until("seeked", () => !v.seeking && v.currentTime >= 6, scaled(15000));
       await until("timeupdate", () => v.currentTime > 6.5, scaled(15000));
       v.pause();
       const range = await fetch(src, { headers: { Range: "bytes=4-11" } });
       const bytes = new Uint8Array(await range.arrayBuffer());
       const noToken = await fetch(base.slice(0, base.slice(0, -1).lastIndexOf("/") + 1) + "x/" + encodeURIComponent(${JSON.stringify(film)}));
       return { base, noToken: noToken.status, time: v.currentTime, duration: v.duration, status: range.status,
                contentRange: range.headers.get("content-range"), type: range.headers.get("content-type"),
                bytes: Array.from(bytes) };`,
    );
    assert.ok(r.ok, JSON.stringify(r));
    assert.match(r.ok.base, /^http:\/\/127\.0\.0\.1:\d+\/[0-9a-f]{16,}\/$/);
    assert.equal(r.ok.noToken, 404);
    assert.ok(r.ok.time > 6.5);
    assert.ok(Math.abs(r.ok.duration - 8) < 0.5, String(r.ok.duration));
    assert.equal(r.ok.status, 206);
    assert.equal(r.ok.contentRange, `bytes 4-11/${statSync(film).size}`);
    assert.equal(r.ok.type, "video/webm");
    assert.deepEqual(r.ok.bytes, Array.from(readFileSync(film).subarray(4, 12)));
  });

  test("a file outside the scope, a symlink out of it and a FIFO are refused", async () => {
    const refused = [outside, path.join(downloads, "escape.webm"), path.join(downloads, "pipe.webm")];
    const r = await inPage(
      session.driver,
      `const base = await (await fetch("tolva://localhost/__asset-base")).text();
       const out = [];
       for (const p of ${JSON.stringify(refused)}) {
         const src = base + encodeURIComponent(p);
         const fetched = await fetch(src).then((res) => "status " + res.status, (e) => "rejected");
         const v = document.createElement("video");
         const media = await new Promise((resolve) => {
           const t = setTimeout(() => resolve("no answer"), scaled(10000));
           v.addEventListener("error", () => { clearTimeout(t); resolve("error"); });
           v.addEventListener("loadedmetadata", () => { clearTimeout(t); resolve("loaded"); });
           v.src = src;
         });
         out.push([fetched, media]);
       }
       return out;`,
    );
    assert.ok(r.ok, JSON.stringify(r));
    assert.deepEqual(r.ok, [["status 403", "error"], ["status 403", "error"], ["status 404", "error"]]);
    await waitFor(() => {
      const log = logText();
      return log.includes(`asset protocol not configured to allow the path: ${outside}`) &&
        log.includes(`asset protocol not configured to allow the path: ${path.join(downloads, "escape.webm")}`) &&
        log.includes(`asset is not a regular file: ${path.join(downloads, "pipe.webm")}`);
    }, 5000, "the refusals in the log");
  });
});
