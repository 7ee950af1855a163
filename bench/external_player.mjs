// External player launch through tolva-bridge with Debian's mpv: the time from
// the launch command to mpv's file-loaded, for a reused mpv (the stream handed
// over its control socket) against a fresh start on the same file; and the
// launcher's "detect" beside `mpv --version` run directly. Printed, never
// asserted. Run after a build:
//   TOLVA_BUILD_DIR=build node bench/external_player.mjs
// mpv plays with --vo=null --ao=null; a small Lua script passed with --script
// appends a line to a file at each file-loaded, which this script watches.
import { execFile, execFileSync, spawn } from "node:child_process";
import { mkdtempSync, rmSync, statSync, writeFileSync, chmodSync, mkdirSync } from "node:fs";
import os from "node:os";
import path from "node:path";
import { createInterface } from "node:readline";
import { promisify } from "node:util";

const run = promisify(execFile);
const RUNS = Number(process.env.TOLVA_BENCH_RUNS ?? 8);
const buildDir = path.resolve(process.env.TOLVA_BUILD_DIR ?? "build");
const home = mkdtempSync(path.join(os.tmpdir(), "tolva-bxp-"));
const runtime = path.join(home, "run");
mkdirSync(runtime, { mode: 0o700 });
chmodSync(runtime, 0o700);

const media = path.join(home, "clip.ts");
execFileSync("ffmpeg", ["-nostdin", "-loglevel", "error", "-y", "-f", "lavfi", "-i", "testsrc=size=320x240:rate=25:duration=30",
  "-f", "lavfi", "-i", "sine=frequency=440:duration=30", "-c:v", "mpeg2video", "-c:a", "mp2", media]);
const marks = path.join(home, "loaded.txt");
writeFileSync(marks, "");
const script = path.join(home, "loaded.lua");
writeFileSync(script, `mp.register_event("file-loaded", function()
  local f = io.open(${JSON.stringify(marks)}, "a"); f:write("loaded\\n"); f:close()
end)\n`);

const env = { ...process.env, HOME: home, XDG_DATA_HOME: path.join(home, "data"), XDG_RUNTIME_DIR: runtime };
const bridge = spawn(path.join(buildDir, "tolva-bridge"), [], { env, stdio: ["pipe", "pipe", "inherit"] });
const waiting = new Map();
createInterface({ input: bridge.stdout }).on("line", (line) => {
  const m = JSON.parse(line);
  if (m.id !== undefined && waiting.has(m.id)) {
    waiting.get(m.id)(m);
    waiting.delete(m.id);
  }
});
let nextId = 1;
const call = (cmd, args = {}) => new Promise((resolve, reject) => {
  const id = nextId++;
  waiting.set(id, (m) => ("ok" in m ? resolve(m.ok) : reject(new Error(m.err))));
  bridge.stdin.write(JSON.stringify({ id, cmd, args }) + "\n");
});

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const markSize = () => statSync(marks).size;
async function untilLoaded(before, t0) {
  const deadline = t0 + 20000;
  while (markSize() === before) {
    if (performance.now() > deadline) throw new Error("mpv never reported file-loaded");
    await sleep(1);
  }
  return performance.now() - t0;
}
const args = (extra = []) => ["--no-config", "--vo=null", "--ao=null", `--script=${script}`, ...extra, media];
const reuse = { kind: "mpv", enabled: true, url: media };
const stats = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return `median ${s[Math.floor(s.length / 2)].toFixed(1)} ms, best ${s[0].toFixed(1)} ms (${s.length} runs)`;
};
const pids = new Set();

try {
  const fresh = [];
  const reused = [];
  for (let i = 0; i < RUNS; ++i) {
    // A fresh start: no reuse slot, a new mpv process.
    let before = markSize();
    let t0 = performance.now();
    const r = await call("launch_external_player", { path: "/usr/bin/mpv", args: args(), mode: "launch" });
    pids.add(r.pid);
    fresh.push(await untilLoaded(before, t0));
    process.kill(r.pid, "SIGKILL");
  }
  // One reusable mpv, then the same file handed over again and again.
  let before = markSize();
  const first = await call("launch_external_player", { path: "/usr/bin/mpv", args: args(), mode: "launch", reuse });
  pids.add(first.pid);
  await untilLoaded(before, performance.now());
  for (let i = 0; i < RUNS; ++i) {
    before = markSize();
    const t0 = performance.now();
    const r = await call("launch_external_player", { path: "/usr/bin/mpv", args: args(), mode: "launch", reuse });
    if (!r.reused || r.pid !== first.pid) throw new Error(`not reused: ${JSON.stringify(r)}`);
    reused.push(await untilLoaded(before, t0));
  }
  console.log("launch command to mpv's file-loaded (320x240 MPEG-2 TS, --vo=null --ao=null)");
  console.log(`  fresh start:  ${stats(fresh)}`);
  console.log(`  reused mpv:   ${stats(reused)}`);

  const detect = [];
  const direct = [];
  for (let i = 0; i < RUNS; ++i) {
    let t0 = performance.now();
    await call("launch_external_player", { path: "/usr/bin/mpv", args: [], mode: "detect" });
    detect.push(performance.now() - t0);
    t0 = performance.now();
    await run("/usr/bin/mpv", ["--version"]);
    direct.push(performance.now() - t0);
  }
  console.log("mpv version line");
  console.log(`  detect (launcher): ${stats(detect)}`);
  console.log(`  mpv --version:     ${stats(direct)}`);
} finally {
  for (const pid of pids) {
    try {
      process.kill(pid, "SIGKILL");
    } catch {
      // already gone
    }
  }
  bridge.stdin.end();
  await new Promise((r) => bridge.once("exit", r));
  rmSync(home, { recursive: true, force: true });
}
