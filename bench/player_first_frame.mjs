// Tune to first frame in the real program's web view (under its own Xvfb)
// against the fake provider's player media on 127.0.0.1: the three-variant HLS
// on hls.js and the live MPEG-TS without CORS headers (mpegts.js, its switch to
// the host loader included), median of 10 each, printed beside
// `ffmpeg -i URL -frames:v 1 -f null -` on the same URL. Aim: under 1 s.
// Then a long live MPEG-TS play (an endless real-time ffmpeg encode, so the
// timestamps never wrap) sampling once a minute the resident memory of the
// program and of its web process, printed with the slope. Aim: flat.
// Printed, never asserted.
//
//   TOLVA_BUILD_DIR=build node bench/player_first_frame.mjs [--runs 10] [--minutes 120]
//   (--runs 0 skips the tunes, --minutes 0 the memory run)
import { spawn } from "node:child_process";
import { readdirSync, readFileSync } from "node:fs";
import http from "node:http";
import { inPage, startSession, waitFor } from "../e2e/harness.mjs";
import { buildPlayerBundle } from "../e2e/player-bundle.mjs";
import { startProvider } from "../tests/fixtures/provider/index.mjs";
import { mountPlayerMedia } from "../tests/fixtures/player-media/server.mjs";

const argv = process.argv.slice(2);
const opt = (name, d) => {
  const i = argv.indexOf(name);
  return i >= 0 ? argv[i + 1] : d;
};
const RUNS = Number(opt("--runs", "10"));
const MINUTES = Number(opt("--minutes", "120"));

const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};
const fmt = (xs) => `median ${median(xs).toFixed(0)} ms (min ${Math.min(...xs).toFixed(0)}, max ${Math.max(...xs).toFixed(0)}; n=${xs.length})`;

function ffmpegFirstFrame(url) {
  return new Promise((resolve, reject) => {
    const t0 = performance.now();
    const c = spawn("ffmpeg", ["-hide_banner", "-loglevel", "error", "-i", url, "-frames:v", "1", "-f", "null", "-"], { stdio: ["ignore", "ignore", "pipe"] });
    let err = "";
    c.stderr.on("data", (d) => (err += d));
    c.on("exit", (code) => (code === 0 ? resolve(performance.now() - t0) : reject(new Error(`ffmpeg ${code}: ${err}`))));
  });
}

// Process ids under this node process: the program and its web process.
function descendants(root) {
  const kids = new Map();
  for (const d of readdirSync("/proc")) {
    if (!/^\d+$/.test(d)) continue;
    try {
      const stat = readFileSync(`/proc/${d}/stat`, "utf8");
      const close = stat.lastIndexOf(")");
      const comm = stat.slice(stat.indexOf("(") + 1, close);
      const ppid = Number(stat.slice(close + 2).split(" ")[1]);
      if (!kids.has(ppid)) kids.set(ppid, []);
      kids.get(ppid).push({ pid: Number(d), comm });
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
const rssMiB = (pid) => {
  try {
    const m = /VmRSS:\s+(\d+) kB/.exec(readFileSync(`/proc/${pid}/status`, "utf8"));
    return m ? Number(m[1]) / 1024 : NaN;
  } catch {
    return NaN;
  }
};
// Least-squares slope of y over x.
const slope = (xs, ys) => {
  const n = xs.length;
  if (n < 2) return NaN;
  const mx = xs.reduce((a, b) => a + b, 0) / n;
  const my = ys.reduce((a, b) => a + b, 0) / n;
  let num = 0;
  let den = 0;
  for (let i = 0; i < n; i++) {
    num += (xs[i] - mx) * (ys[i] - my);
    den += (xs[i] - mx) ** 2;
  }
  return den ? num / den : NaN;
};

// An endless live MPEG-TS encoded in real time, one ffmpeg per request, no CORS headers.
function startEndlessLive() {
  const encoders = new Set();
  const server = http.createServer((req, res) => {
    const c = spawn("ffmpeg", [
      "-hide_banner", "-loglevel", "error", "-re",
      "-f", "lavfi", "-i", "testsrc2=size=640x360:rate=25",
      "-f", "lavfi", "-i", "sine=f=440:sample_rate=48000",
      "-c:v", "libx264", "-preset", "ultrafast", "-tune", "zerolatency", "-g", "50", "-b:v", "500k", "-pix_fmt", "yuv420p",
      "-c:a", "aac", "-b:a", "64k", "-f", "mpegts", "pipe:1",
    ], { stdio: ["ignore", "pipe", "ignore"] });
    encoders.add(c);
    c.on("exit", () => encoders.delete(c));
    res.writeHead(200, { "content-type": "video/mp2t" });
    c.stdout.pipe(res);
    res.on("close", () => c.kill("SIGKILL"));
  });
  return new Promise((resolve) =>
    server.listen(0, "127.0.0.1", () =>
      resolve({
        url: `http://127.0.0.1:${server.address().port}/live/bench/bench/7.ts`,
        close: () => {
          for (const c of encoders) c.kill("SIGKILL");
          server.closeAllConnections?.();
          return new Promise((r) => server.close(() => r()));
        },
      }),
    ),
  );
}

const [bundle, provider] = await Promise.all([buildPlayerBundle(), startProvider({ ports: 2, user: "u", pass: "p", sizes: { live: 10, vod: 10, series: 2 } })]);
mountPlayerMedia(provider);
const base = `${provider.urls[0]}/pm`;
const session = await startSession();
const page = (body, ...args) =>
  inPage(session.driver, body, ...args).then((r) => {
    if (r.err) throw new Error(r.err);
    return r.ok;
  });
let live = null;
try {
  await session.driver.manage().setTimeouts({ script: 120000 });
  await session.driver.get("tolva://localhost/");
  await waitFor(async () => (await inPage(session.driver, "return document.readyState")).ok === "complete", 15000, "the start page");
  await session.driver.executeScript(bundle.js);

  // One tune: a fresh ArtPlayer handle, src, play, time to the first presented frame.
  const tune = (source) =>
    page(`const x = window.xtPlayer;
      const i = await x.mount("artplayer");
      const h = x.handle(i);
      h.muted(true);
      const frame = x.firstFrame(i, 20000);
      h.src(arguments[0]);
      x.runtime.playWithRetry(h, {});
      try { return await frame; } finally { await h.dispose(); }`, source);

  const cases = [
    ["three-variant HLS (hls.js, host loader)", { src: `${base}/hls/master.m3u8`, isLive: false }],
    ["live MPEG-TS (mpegts.js, switch to the host loader)", { src: `${base}/live/u/p/1.ts`, isLive: true }],
  ];
  if (RUNS > 0) console.log(`Tune to first frame, ${RUNS} runs each (one warm-up tune first)`);
  for (const [name, source] of RUNS > 0 ? cases : []) {
    await tune(source);
    const page_ = [];
    for (let n = 0; n < RUNS; n++) page_.push(await tune(source));
    const ff = [];
    for (let n = 0; n < RUNS; n++) ff.push(await ffmpegFirstFrame(source.src));
    console.log(`  ${name}`);
    console.log(`    web view: ${fmt(page_)}`);
    console.log(`    ffmpeg:   ${fmt(ff)}`);
  }

  if (MINUTES > 0) {
    live = await startEndlessLive();
    const procs = descendants(process.pid);
    const program = procs.find((p) => p.comm === "tolva-iptv");
    const web = procs.find((p) => p.comm.startsWith("WebKitWebProces"));
    if (!program || !web) throw new Error(`program or web process not found among ${JSON.stringify(procs)}`);
    await page(`const x = window.xtPlayer; const i = await x.mount("artplayer"); const h = x.handle(i); h.muted(true);
      window.__benchLive = i; h.src(arguments[0]); x.runtime.playWithRetry(h, {});`, { src: live.url, isLive: true });
    await waitFor(async () => (await page(`return window.xtPlayer.handle(window.__benchLive).currentTime()`)) > 1, 30000, "the live stream to play");
    console.log(`Live MPEG-TS for ${MINUTES} min: resident memory (MiB) of the program (pid ${program.pid}) and its web process (pid ${web.pid})`);
    console.log("  min  program  web     playhead");
    const t = [];
    const prog = [];
    const wp = [];
    const started = Date.now();
    for (let m = 0; m <= MINUTES; m++) {
      if (m > 0) await new Promise((r) => setTimeout(r, started + m * 60000 - Date.now()));
      const at = await page(`return window.xtPlayer.handle(window.__benchLive).currentTime()`);
      t.push(m);
      prog.push(rssMiB(program.pid));
      wp.push(rssMiB(web.pid));
      console.log(`  ${String(m).padStart(3)}  ${prog.at(-1).toFixed(1).padStart(7)}  ${wp.at(-1).toFixed(1).padStart(7)}  ${Number(at).toFixed(1)} s`);
    }
    const perHour = (ys) => (slope(t, ys) * 60).toFixed(1);
    // The first minutes fill buffers; the slope after them says whether memory keeps growing.
    const from = Math.min(5, Math.floor(t.length / 2));
    const late = (ys) => (slope(t.slice(from), ys.slice(from)) * 60).toFixed(1);
    console.log(`  slope: program ${perHour(prog)} MiB/h, web ${perHour(wp)} MiB/h (from minute ${from}: program ${late(prog)}, web ${late(wp)})`);
  }
} finally {
  await session.close();
  await provider.close();
  await live?.close();
}
