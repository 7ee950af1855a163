// parseM3U against the npm package iptv-playlist-parser on one large playlist,
// in the same Node process (times) and in child processes (peak memory), then
// parseM3U in the page of the real program. Printed, never asserted.
//
//   node bench/m3u_parser.mjs --gen <path to gen-m3u.js> [--count 100000]
//   node bench/m3u_parser.mjs --m3u <existing big.m3u>
// Options: --peer <dir> (iptv-playlist-parser already installed under <dir>;
// otherwise it is installed into the scratch folder with npm install --prefix,
// never into the project), --no-webview. The web-view part needs a build:
// TOLVA_BUILD_DIR=build.
import { execFileSync, spawnSync } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync, statSync, existsSync } from "node:fs";
import { createServer } from "node:http";
import { createRequire } from "node:module";
import os from "node:os";
import path from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";

const here = path.dirname(fileURLToPath(import.meta.url));
const web = path.resolve(here, "..", "web");
const argv = process.argv.slice(2);
const opt = (name) => {
  const i = argv.indexOf(name);
  return i >= 0 ? argv[i + 1] : undefined;
};
const RUNS = 5;

/** The parser bundled from web/lib for Node (esbuild from the web project). */
async function bundleParser(dir) {
  const esbuild = createRequire(path.join(web, "package.json"))("esbuild");
  const out = path.join(dir, "m3u-parser.mjs");
  await esbuild.build({
    entryPoints: [path.join(web, "lib", "provider", "m3u-parser.ts")],
    bundle: true,
    format: "esm",
    platform: "node",
    target: "node20",
    outfile: out,
    logLevel: "silent",
  });
  return out;
}

// A child run: parse once, print the peak resident size and the retained heap.
if (argv[0] === "--child") {
  const [, which, file, modulePath] = argv;
  const text = readFileSync(file, "utf8");
  const parse =
    which === "ours"
      ? (await import(pathToFileURL(modulePath).href)).parseM3U
      : createRequire(path.join(modulePath, "package.json"))("iptv-playlist-parser").parse;
  globalThis.gc?.();
  const before = process.memoryUsage();
  const rssBefore = process.resourceUsage().maxRSS;
  const result = parse(text);
  const after = process.memoryUsage();
  const count = (result.entries ?? result.items).length;
  console.log(JSON.stringify({ count, maxRss: process.resourceUsage().maxRSS * 1024, rssBefore: rssBefore * 1024, heap: after.heapUsed - before.heapUsed }));
  process.exit(0);
}

const scratch = mkdtempSync(path.join(os.tmpdir(), "tolva-m3u-bench-"));
try {
  let file = opt("--m3u");
  if (!file) {
    const gen = opt("--gen");
    if (!gen) throw new Error("give --m3u <file> or --gen <path to gen-m3u.js>");
    execFileSync(process.execPath, [path.resolve(gen), opt("--count") ?? "100000"], { cwd: scratch, stdio: "ignore" });
    file = path.join(scratch, "big.m3u");
  }
  file = path.resolve(file);
  let peerDir = opt("--peer");
  if (!peerDir) {
    peerDir = scratch;
    execFileSync("npm", ["install", "--prefix", scratch, "--no-audit", "--no-fund", "--silent", "iptv-playlist-parser"], { stdio: "inherit" });
  }
  peerDir = path.resolve(peerDir);
  const peerPkg = createRequire(path.join(peerDir, "package.json"));
  const peer = peerPkg("iptv-playlist-parser");
  const peerVersion = JSON.parse(readFileSync(peerPkg.resolve("iptv-playlist-parser/package.json"), "utf8")).version;
  const modulePath = await bundleParser(scratch);
  const { parseM3U } = await import(pathToFileURL(modulePath).href);

  const text = readFileSync(file, "utf8");
  const mb = (statSync(file).size / 1e6).toFixed(1);
  const ours = [];
  const theirs = [];
  let oursCount = 0;
  let theirsCount = 0;
  for (let i = 0; i < RUNS + 1; i++) {
    let t0 = performance.now();
    oursCount = parseM3U(text).entries.length;
    const a = performance.now() - t0;
    t0 = performance.now();
    theirsCount = peer.parse(text).items.length;
    const b = performance.now() - t0;
    if (i > 0) {
      ours.push(a);
      theirs.push(b);
    }
  }
  const best = (xs) => Math.min(...xs);
  const median = (xs) => xs.slice().sort((x, y) => x - y)[xs.length >> 1];
  const fmt = (xs) => `best ${best(xs).toFixed(0)} ms, median ${median(xs).toFixed(0)} ms (${xs.map((x) => x.toFixed(0)).join(", ")})`;
  console.log(`M3U: ${path.basename(file)}, ${mb} MB, Node ${process.version}, ${RUNS} runs after one warm-up, same process`);
  console.log(`  parseM3U:                     ${fmt(ours)}  entries ${oursCount}`);
  console.log(`  iptv-playlist-parser ${peerVersion}:  ${fmt(theirs)}  entries ${theirsCount}`);
  console.log(`  ratio (their best / our best): ${(best(theirs) / best(ours)).toFixed(2)}x   aim >= 3x`);
  console.log("BENCH " + JSON.stringify({ row: "m3u.parse", figure: best(ours), unit: "ms", anchor: best(theirs), anchorLabel: `iptv-playlist-parser ${peerVersion}`, note: `${oursCount} entries, best of ${RUNS}` }));

  const mib = (n) => `${(n / 1048576).toFixed(0)} MiB`;
  for (const [label, which, where] of [["parseM3U", "ours", modulePath], ["iptv-playlist-parser", "peer", peerDir]]) {
    const r = spawnSync(process.execPath, ["--expose-gc", fileURLToPath(import.meta.url), "--child", which, file, where], { encoding: "utf8" });
    if (r.status !== 0) throw new Error(`${label} child failed: ${r.stderr}`);
    const m = JSON.parse(r.stdout.trim().split("\n").pop());
    console.log(`  ${label.padEnd(22)} peak RSS ${mib(m.maxRss)} (${mib(m.rssBefore)} before the parse), heap kept by the result ${mib(m.heap)}`);
  }

  if (!argv.includes("--no-webview") && process.env.TOLVA_BUILD_DIR && existsSync(path.join(process.env.TOLVA_BUILD_DIR, "tolva-iptv"))) {
    await inWebView(file, best(ours));
  } else {
    console.log("  (web view part skipped: set TOLVA_BUILD_DIR to a build)");
  }
} finally {
  rmSync(scratch, { recursive: true, force: true });
}

async function inWebView(file, nodeBest) {
  const { inPage, startSession } = await import("../e2e/harness.mjs");
  const { bundleModules, loadModules } = await import("../e2e/page-modules.mjs");
  const body = readFileSync(file);
  // The page fetches the file from a loopback server (CORS open for the app's origin).
  const server = createServer((req, res) => {
    res.writeHead(200, { "content-type": "audio/x-mpegurl", "access-control-allow-origin": "*", "content-length": body.length });
    res.end(body);
  });
  await new Promise((r) => server.listen(0, "127.0.0.1", r));
  const url = `http://127.0.0.1:${server.address().port}/big.m3u`;
  const session = await startSession();
  try {
    await session.driver.manage().setTimeouts({ script: 600000 });
    await loadModules(session.driver, await bundleModules(["m3u-parser", "playlist-text"]));
    const r = await inPage(session.driver, `
      const { parseM3U } = window.__xtModules["m3u-parser"];
      const { decodePlaylistBytes } = window.__xtModules["playlist-text"];
      const bytes = new Uint8Array(await (await fetch(args[0])).arrayBuffer());
      let t0 = performance.now();
      const text = decodePlaylistBytes(bytes);
      const decode = performance.now() - t0;
      const times = [];
      let count = 0;
      for (let i = 0; i < ${RUNS + 1}; i++) {
        t0 = performance.now();
        count = parseM3U(text).entries.length;
        if (i > 0) times.push(performance.now() - t0);
      }
      return { times, count, decode };`, url);
    if (!r.ok) throw new Error(JSON.stringify(r));
    const xs = r.ok.times;
    console.log(`  parseM3U in the program's web view: best ${Math.min(...xs).toFixed(0)} ms (${xs.map((x) => x.toFixed(0)).join(", ")}), entries ${r.ok.count}   aim < 400 ms; Node best ${nodeBest.toFixed(0)} ms`);
    console.log(`  decodePlaylistBytes (UTF-8 check and decode) in the web view: ${r.ok.decode.toFixed(0)} ms`);
  } finally {
    await session.close();
    server.close();
  }
}
