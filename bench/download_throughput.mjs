// A large download through the download manager (the host's HTTP plugin
// fetches, the host appends the body to the file) beside `curl -o` of the same
// address, both from a server on 127.0.0.1, with the memory peak of the
// program's processes (program, web and network processes; resident set,
// sampled every 250 ms) while the manager's transfer runs. The size defaults
// to 1 GB (TOLVA_BENCH_DOWNLOAD_MB to change it; TOLVA_BENCH_LIMIT_S ends the
// wait, 600 s by default). Printed, never asserted.
//   TOLVA_BUILD_DIR=build node bench/download_throughput.mjs
import { execFile } from "node:child_process";
import { promisify } from "node:util";
import { existsSync, mkdirSync, readdirSync, readFileSync, rmSync, statSync } from "node:fs";
import http from "node:http";
import path from "node:path";

const MB = Number(process.env.TOLVA_BENCH_DOWNLOAD_MB ?? 1024);
const SIZE = MB * 1048576;

if (!process.env.TOLVA_BUILD_DIR || !existsSync(path.join(process.env.TOLVA_BUILD_DIR, "tolva-iptv"))) {
  console.log("download bench: set TOLVA_BUILD_DIR to a build");
  process.exit(0);
}

const { inPage, makeUser, startSession } = await import("../e2e/harness.mjs");
const { bundleModules, loadModules } = await import("../e2e/page-modules.mjs");

// The same bytes for every request, written in 1 MiB blocks as fast as the reader takes them.
const block = Buffer.alloc(1048576, 0x5a);
const server = http.createServer((req, res) => {
  res.writeHead(200, { "content-type": "video/mp4", "content-length": String(SIZE), "access-control-allow-origin": "*" });
  let sent = 0;
  const pump = () => {
    while (sent < SIZE) {
      const n = Math.min(block.length, SIZE - sent);
      sent += n;
      if (!res.write(n === block.length ? block : block.subarray(0, n))) return res.once("drain", pump);
    }
    res.end();
  };
  pump();
});
await new Promise((r) => server.listen(0, "127.0.0.1", r));
const url = `http://127.0.0.1:${server.address().port}/big.mp4`;

const user = makeUser();
const folder = path.join(user.env.HOME, "Downloads");
mkdirSync(folder, { recursive: true });
// Resident memory (KiB) of the program's processes, found by the profile's HOME in their environment.
const PROGRAM_PROCESSES = /^(tolva-iptv|WebKitWebProces|WebKitNetworkPr)/;
function programMemory(home) {
  const per = {};
  for (const pid of readdirSync("/proc").filter((d) => /^\d+$/.test(d))) {
    try {
      const comm = readFileSync(`/proc/${pid}/comm`, "utf8").trim();
      if (!PROGRAM_PROCESSES.test(comm)) continue;
      if (!readFileSync(`/proc/${pid}/environ`, "utf8").split("\0").includes(`HOME=${home}`)) continue;
      const rss = /VmRSS:\s+(\d+)/.exec(readFileSync(`/proc/${pid}/status`, "utf8"));
      if (rss) per[comm] = (per[comm] ?? 0) + Number(rss[1]);
    } catch {
      // the process ended meanwhile
    }
  }
  return per;
}
const rate = (ms) => `${(MB / (ms / 1000)).toFixed(1)} MB/s`;
const s = await startSession({ user, keepUser: true });
try {
  await s.driver.manage().setTimeouts({ script: 60000, pageLoad: 30000 });
  await s.driver.get("tolva://localhost/downloads");
  await inPage(s.driver, `localStorage.setItem("xt_download_dir", ${JSON.stringify(folder)})`);
  await s.driver.get("tolva://localhost/downloads?b=1");
  await loadModules(s.driver, await bundleModules(["downloads"]));
  if (process.env.TOLVA_BENCH_VERBOSE) console.log("page ready");
  const t0 = Date.now();
  await inPage(s.driver, `window.__xtModules.downloads.startDownload({ url: args[0], title: "Bench", ext: "mp4" }); return 1`, url);
  // Watched on disk: a busy page may not answer the driver while the transfer runs.
  const file = path.join(folder, "Bench.mp4");
  const size = () => (existsSync(file) ? statSync(file).size : 0);
  const limit = Number(process.env.TOLVA_BENCH_LIMIT_S ?? 600) * 1000;
  const base = programMemory(user.env.HOME);
  const peak = { ...base };
  while (size() < SIZE && Date.now() - t0 < limit) {
    await new Promise((r) => setTimeout(r, 250));
    for (const [name, kib] of Object.entries(programMemory(user.env.HOME))) peak[name] = Math.max(peak[name] ?? 0, kib);
  }
  if (process.env.TOLVA_BENCH_VERBOSE) console.log("page path ended", size());
  const page = Date.now() - t0;
  const pageSize = size();
  rmSync(file, { force: true });

  const out = path.join(folder, "curl.mp4");
  const c0 = Date.now();
  // Not a synchronous child: the server answering it runs in this process.
  await promisify(execFile)("curl", ["-s", "-o", out, url]);
  const curl = Date.now() - c0;
  const curlSize = statSync(out).size;
  rmSync(out, { force: true });

  console.log(`${MB} MB from 127.0.0.1`);
  if (pageSize === SIZE) console.log(`download manager (host saves the body): ${page} ms, ${rate(page)}`);
  else console.log(`download manager (host saves the body): not done after ${page} ms, ${pageSize} of ${SIZE} bytes on disk`);
  console.log(`curl -o:                                 ${curl} ms, ${rate(curl)}${curlSize === SIZE ? "" : ` (file ${curlSize} bytes!)`}`);
  const mib = (kib) => `${(kib / 1024).toFixed(0)} MiB`;
  for (const name of Object.keys(peak).sort()) {
    console.log(`memory ${name}: before ${mib(base[name] ?? 0)}, peak ${mib(peak[name])}`);
  }
  console.log("BENCH " + JSON.stringify({ row: "download.film", figure: pageSize === SIZE ? MB / (page / 1000) : null, unit: "MB/s", anchor: curlSize === SIZE ? MB / (curl / 1000) : null, anchorLabel: "curl -o",
    note: pageSize === SIZE ? `${MB} MiB` : `not done after ${page} ms` }));
} finally {
  await s.close();
  server.close();
  rmSync(user.dir, { recursive: true, force: true });
}
