// Warm-up download throughput: a catalogue document of TOLVA_BENCH_MB (200 by
// default) from a loopback server through a warm-up job in tolva-bridge, beside
// `curl -o` of the same URL, with the bridge's resident memory before and at
// its peak during the download. Printed, never asserted. Run after a build:
//   TOLVA_BUILD_DIR=build node bench/warmup_download.mjs
import { execFile, spawn } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync } from "node:fs";
import http from "node:http";
import os from "node:os";
import path from "node:path";
import { createInterface } from "node:readline";
import { promisify } from "node:util";

const run = promisify(execFile);
const MB = Number(process.env.TOLVA_BENCH_MB ?? 200);
const SIZE = MB * 1024 * 1024;
const buildDir = path.resolve(process.env.TOLVA_BUILD_DIR ?? "build");
// Printable JSON-ish text, so the staged file is what a catalogue looks like.
const block = Buffer.from('{"num":1,"name":"A film","stream_id":1},'.repeat(26215).slice(0, 1 << 20));

const server = http.createServer((req, res) => {
  res.writeHead(200, { "Content-Type": "application/json", "Content-Length": String(SIZE) });
  let left = SIZE;
  const pump = () => {
    while (left > 0) {
      const n = Math.min(left, block.length);
      left -= n;
      if (!res.write(n === block.length ? block : block.subarray(0, n))) return res.once("drain", pump);
    }
    res.end();
  };
  pump();
});
await new Promise((r) => server.listen(0, "127.0.0.1", r));
const url = `http://127.0.0.1:${server.address().port}/player_api.php`;

const home = mkdtempSync(path.join(os.tmpdir(), "tolva-bench-warmup-"));
const env = { ...process.env, HOME: home, XDG_DATA_HOME: path.join(home, "data"), XDG_CONFIG_HOME: path.join(home, "config"),
  XDG_CACHE_HOME: path.join(home, "cache") };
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
const rssKiB = () => Number(/VmRSS:\s+(\d+)/.exec(readFileSync(`/proc/${bridge.pid}/status`, "utf8"))[1]);

try {
  await call("warmup_status");
  const before = rssKiB();
  let peak = before;
  const spec = { playlistId: "bench", force: true, timeoutMs: 60000, kinds: [{ kind: "vod", steps: [
    { name: "streams", emitBytes: true, candidates: [{ url, authorization: null, userAgent: null, mirrorIndex: 0 }] }] }] };
  const t0 = performance.now();
  await call("warmup_start", { spec });
  for (;;) {
    const s = await call("warmup_status");
    peak = Math.max(peak, rssKiB());
    if (s.kinds[0].state === "done") break;
    if (s.kinds[0].state === "error") throw new Error(s.kinds[0].error);
    await new Promise((r) => setTimeout(r, 10));
  }
  const job = (performance.now() - t0) / 1000;
  const out = path.join(home, "curl.out");
  const t1 = performance.now();
  await run("curl", ["-sS", "-o", out, url]);
  const curl = (performance.now() - t1) / 1000;
  const mbps = (s) => (MB / s).toFixed(0);
  console.log(`warm-up download of ${MB} MiB from 127.0.0.1 (staged to disk, polled every 10 ms)`);
  console.log(`  warm-up job: ${job.toFixed(2)} s, ${mbps(job)} MiB/s`);
  console.log(`  curl -o:     ${curl.toFixed(2)} s, ${mbps(curl)} MiB/s`);
  console.log(`  ratio ${(curl / job).toFixed(2)} of curl's throughput (aim >= 0.8)`);
  console.log("BENCH " + JSON.stringify({ row: "warmup.download", figure: MB / job, unit: "MiB/s", anchor: MB / curl, anchorLabel: "curl -o", note: `${MB} MiB` }));
  console.log(`  bridge resident memory: ${(before / 1024).toFixed(1)} MiB before, ${(peak / 1024).toFixed(1)} MiB at peak, growth ${((peak - before) / 1024).toFixed(1)} MiB (aim < 16 MiB)`);
} finally {
  bridge.stdin.end();
  await new Promise((r) => bridge.once("exit", r));
  server.close();
  rmSync(home, { recursive: true, force: true });
}
