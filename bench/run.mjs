// The bench runner behind bench/run: runs the benchmarks of the measured aims
// one after another, each beside its anchor in the same run, collects the
// BENCH lines they print (the C++ benches' printed lines are read as they are),
// and prints one table: measure, anchor, figure, ratio or goal check, and the
// 1-minute load average (/proc/loadavg, sampled every 2 s) while the bench ran.
// Benches are printed, never asserted: a bench that fails or cannot run shows
// "failed" or "skipped" with its reason, and the runner goes on; it exits 0
// unless it breaks itself.
//
//   bench/run [--only TEXT]... [--json FILE] [--logs DIR] [--quick] [--timeout MIN]
//
// --only runs the rows whose id or measure holds TEXT (case-insensitive; may be
// given again). --quick uses small sizes, for trying the runner out. --logs
// keeps each bench's output (a new folder under the temporary folder unless
// given). --timeout ends a bench after MIN minutes (60). The program is the
// build in TOLVA_BUILD_DIR (or build/); it is never built here. The generated
// inputs come from TOLVA_BENCH_DATA (../shared/bench-data beside the repository).
// Pin the run with taskset/nice from outside: every bench inherits it.
import { spawn } from "node:child_process";
import { chmodSync, createWriteStream, existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import os from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";

const here = path.dirname(fileURLToPath(import.meta.url));
const root = path.resolve(here, "..");

// ---- options ----
const argv = process.argv.slice(2);
const opts = { only: [], json: null, logs: null, quick: false, timeoutMin: 60 };
for (let i = 0; i < argv.length; i++) {
  const a = argv[i];
  const value = () => {
    if (i + 1 >= argv.length) usage(`${a} needs a value`);
    return argv[++i];
  };
  if (a === "--only") opts.only.push(value().toLowerCase());
  else if (a === "--json") opts.json = path.resolve(value());
  else if (a === "--logs") opts.logs = path.resolve(value());
  else if (a === "--timeout") opts.timeoutMin = Number(value());
  else if (a === "--quick") opts.quick = true;
  else if (a === "-h" || a === "--help") usage();
  else usage(`unknown option ${a}`);
}
if (!(opts.timeoutMin > 0)) usage("--timeout takes a positive number of minutes");

function usage(error) {
  const text = "usage: bench/run [--only TEXT]... [--json FILE] [--logs DIR] [--quick] [--timeout MIN]";
  if (error) {
    console.error(`bench/run: ${error}\n${text}`);
    process.exit(2);
  }
  console.log(text);
  process.exit(0);
}

const buildDir = path.resolve(process.env.TOLVA_BUILD_DIR ?? path.join(root, "build"));
const dataDir = path.resolve(process.env.TOLVA_BENCH_DATA ?? path.join(root, "..", "shared", "bench-data"));

// The sizes of the aims; --quick shrinks them (the guide keeps at least 150 channels: its keyboard
// paging walks 150 rows).
const SIZES = opts.quick
  ? { guideChannels: 200, channels: 2000, films: 5000, xmltvChannels: 50, xmltvPer: 400, downloadMiB: 64, warmupMiB: 32, filmMiB: 64, m3uEntries: 10000, tunes: 2, startupRuns: 2, leakRounds: 3, warmVisits: 2 }
  : { guideChannels: 2000, channels: 50000, films: 100000, xmltvChannels: 500, xmltvPer: 400, downloadMiB: 1024, warmupMiB: 200, filmMiB: 1024, m3uEntries: 100000, tunes: 5, startupRuns: 5, leakRounds: 10, warmVisits: 5 };
const n = (x) => x.toLocaleString("en");
const k = (x) => (x % 1000 === 0 ? `${x / 1000}k` : n(x));
const size = (mib) => (mib % 1024 === 0 ? `${mib / 1024} GiB` : `${mib} MiB`);

// ---- rows: what is measured and what it is held against ----
// goal: max/min bound the figure; ratioMin/ratioMax bound figure / anchor; speedupMin bounds anchor / figure.
// unit is the figure's (ms unless given); anchorLabel names what an anchored row is held against.
const ROWS = [
  { id: "guide.refresh", measure: `guide ${n(SIZES.guideChannels)} ch × 7 d: Refresh to painted grid`, goal: { max: 4000 } },
  { id: "guide.reopen", measure: `guide ${n(SIZES.guideChannels)} ch × 7 d: reopen from the cache`, goal: { max: 1000 } },
  { id: "guide.gap", measure: `guide ${n(SIZES.guideChannels)} ch × 7 d: longest main-thread gap (Refresh)`, goal: { max: 100 } },
  { id: "memory.pss", unit: "MiB", measure: `memory Pss program + web, Xtream ${k(SIZES.channels)} ch + ${k(SIZES.films)} films + 7-d guide, settled, highest of live TV, guide, films`, goal: { max: 600 } },
  { id: "memory.leak", unit: "MiB", measure: `memory floor growth over ${SIZES.leakRounds} more rounds of live TV, guide, films (earlier half to later half)`, goal: { max: 50 } },
  { id: "livetv.warm.xtream", measure: `live TV ${k(SIZES.channels)} ch: warm paint, Xtream`, goal: { max: 400 } },
  { id: "livetv.warm.m3u", measure: `live TV ${k(SIZES.channels)} ch: warm paint, M3U`, goal: { max: 400 } },
  { id: "livetv.cold.xtream", measure: `live TV ${k(SIZES.channels)} ch: cold paint, Xtream`, goal: { max: 1500 } },
  { id: "livetv.cold.m3u", measure: `live TV ${k(SIZES.channels)} ch: cold paint, M3U`, goal: { max: 1500 } },
  { id: "livetv.search", measure: `live TV search over ${k(SIZES.channels)} after the debounce, p95`, goal: { max: 50 } },
  { id: "grid.cards", measure: `films grid ${k(SIZES.films)}: first real cards, warm`, goal: { max: 500 } },
  { id: "grid.keystroke", measure: `films grid ${k(SIZES.films)}: filter per keystroke`, goal: { max: 50 } },
  { id: "grid.sort", measure: `films grid ${k(SIZES.films)}: sort change`, goal: { max: 50 } },
  { id: "xmltv.webview", unit: "MB/s", measure: "XMLTV streamed in the web view", goal: { min: 100 } },
  { id: "download.film", unit: "MB/s", anchorLabel: "curl -o", measure: `download of a ${size(SIZES.downloadMiB)} film vs curl -o`, goal: { ratioMin: 0.8 } },
  { id: "warmup.download", unit: "MiB/s", anchorLabel: "curl -o", measure: `warm-up download ${size(SIZES.warmupMiB)} vs curl -o`, goal: { ratioMin: 0.8 } },
  { id: "vod.proxy", unit: "MiB/s", anchorLabel: "direct read", measure: `VOD proxy, remote ${size(SIZES.filmMiB)} film vs a direct read`, goal: { ratioMin: 0.45 } },
  { id: "m3u.parse", anchorLabel: "iptv-playlist-parser", measure: `M3U parse ${k(SIZES.m3uEntries)} entries in Node vs iptv-playlist-parser`, goal: { speedupMin: 4 } },
  { id: "livetv.tune.hls", anchorLabel: "idle mpv", measure: "tune to first frame, loopback HLS vs an idle mpv", goal: { ratioMax: 2 } },
  { id: "livetv.tune.ts", anchorLabel: "idle mpv", measure: "tune to first frame, loopback MPEG-TS vs an idle mpv", goal: { ratioMax: 2 } },
  { id: "startup.page", anchorLabel: "MiniBrowser", measure: "start-up to first painted page, fresh profile vs MiniBrowser", goal: { ratioMax: 1 } },
];

// ---- jobs: one bench run each, giving the figures of its rows ----
const node = (script, args = [], env = {}) => ({ cmd: process.execPath, args: [path.join("bench", script), ...args], env });
const genXmltv = path.join(dataDir, "gen-xmltv.js");
const genM3u = path.join(dataDir, "gen-m3u.js");
const vodProxyBench = path.join(buildDir, "bench", "vod_proxy_bench");
const startupBench = path.join(buildDir, "bench", "startup_bench");
const miniBrowser = findMiniBrowser();

const JOBS = [
  { name: "guide_page.mjs", rows: ["guide.refresh", "guide.reopen", "guide.gap"], ...node("guide_page.mjs", [], { TOLVA_BENCH_GUIDE_CHANNELS: SIZES.guideChannels }) },
  {
    name: "films_pages.mjs (memory)",
    rows: ["memory.pss"],
    ...node("films_pages.mjs", [], { TOLVA_BENCH_PARTS: "memory", TOLVA_BENCH_CHANNELS: SIZES.channels, TOLVA_BENCH_FILMS: SIZES.films, TOLVA_BENCH_GUIDE_CHANNELS: SIZES.guideChannels }),
  },
  {
    name: "films_pages.mjs (leak)",
    rows: ["memory.leak"],
    ...node("films_pages.mjs", [], { TOLVA_BENCH_PARTS: "leak", TOLVA_BENCH_LEAK_ROUNDS: SIZES.leakRounds, TOLVA_BENCH_CHANNELS: SIZES.channels, TOLVA_BENCH_FILMS: SIZES.films, TOLVA_BENCH_GUIDE_CHANNELS: SIZES.guideChannels }),
  },
  { name: "livetv_page.mjs (load)", rows: ["livetv.warm.xtream", "livetv.warm.m3u", "livetv.cold.xtream", "livetv.cold.m3u"], ...node("livetv_page.mjs", [], { TOLVA_BENCH_PARTS: "load", TOLVA_BENCH_CHANNELS: SIZES.channels }) },
  { name: "livetv_page.mjs (search)", rows: ["livetv.search"], ...node("livetv_page.mjs", [], { TOLVA_BENCH_PARTS: "search", TOLVA_BENCH_CHANNELS: SIZES.channels }) },
  { name: "catalog_grid.mjs", rows: ["grid.cards", "grid.keystroke", "grid.sort"], ...node("catalog_grid.mjs", [], { TOLVA_BENCH_FILMS: SIZES.films, TOLVA_BENCH_WARM_VISITS: SIZES.warmVisits }) },
  {
    name: "xmltv_parse.mjs",
    rows: ["xmltv.webview"],
    needs: [[genXmltv, `no ${genXmltv}`]],
    // Of the Node modes only the stream runs: the web view part is the figure.
    ...node("xmltv_parse.mjs", ["--gen", genXmltv, "--channels", SIZES.xmltvChannels, "--per", SIZES.xmltvPer, "--modes", "stream"]),
  },
  { name: "download_throughput.mjs", rows: ["download.film"], ...node("download_throughput.mjs", [], { TOLVA_BENCH_DOWNLOAD_MB: SIZES.downloadMiB }) },
  { name: "warmup_download.mjs", rows: ["warmup.download"], ...node("warmup_download.mjs", [], { TOLVA_BENCH_MB: SIZES.warmupMiB }) },
  {
    name: "build/bench/vod_proxy_bench",
    rows: ["vod.proxy"],
    needs: [[vodProxyBench, `${vodProxyBench} is not built`]],
    cmd: vodProxyBench,
    args: [],
    env: { TOLVA_BENCH_MB: SIZES.filmMiB },
    // "whole film, MiB/s   direct 1234   through proxy 987   ratio 0.80"
    read(out) {
      const m = /whole film, MiB\/s\s+direct ([\d.]+)\s+through proxy ([\d.]+)/.exec(out);
      return m ? [{ row: "vod.proxy", figure: Number(m[2]), unit: "MiB/s", anchor: Number(m[1]), anchorLabel: "direct read" }] : [];
    },
  },
  {
    name: "m3u_parser.mjs",
    rows: ["m3u.parse"],
    needs: [[genM3u, `no ${genM3u}`]],
    // The peer goes into the bench's own scratch folder (npm install --prefix), never into the project.
    ...node("m3u_parser.mjs", ["--gen", genM3u, "--count", SIZES.m3uEntries, "--no-webview"]),
  },
  { name: "livetv_page.mjs (tune)", rows: ["livetv.tune.hls", "livetv.tune.ts"], needs: [["mpv", "no mpv on PATH"]], ...node("livetv_page.mjs", [], { TOLVA_BENCH_PARTS: "tune", TOLVA_BENCH_CHANNELS: SIZES.channels, TOLVA_BENCH_TUNES: SIZES.tunes }) },
  {
    name: "build/bench/startup_bench (program, then MiniBrowser)",
    rows: ["startup.page"],
    needs: [[startupBench, `${startupBench} is not built`], [miniBrowser, "no MiniBrowser of WebKitGTK found"]],
    run: runStartup,
  },
];

// ---- running ----
const byId = new Map(ROWS.map((r) => [r.id, r]));
const chosen = (row) => opts.only.length === 0 || opts.only.some((t) => row.id.toLowerCase().includes(t) || row.measure.toLowerCase().includes(t));
const results = new Map(); // row id -> result
const jobs = JOBS.filter((j) => j.rows.some((id) => chosen(byId.get(id))));
if (jobs.length === 0) usage(`no row matches ${opts.only.join(", ")}`);
const logs = opts.logs ?? mkdtempSync(path.join(os.tmpdir(), "tolva-bench-run-"));
mkdirSync(logs, { recursive: true });
const started = new Date();
if (!existsSync(path.join(buildDir, "tolva-iptv"))) console.error(`bench/run: no program at ${path.join(buildDir, "tolva-iptv")}; the benches that need it will say so`);
console.error(`bench/run: ${jobs.length} benches${opts.quick ? " at the quick sizes" : ""}, one at a time; build ${buildDir}; output in ${logs}`);

for (const [i, job] of jobs.entries()) {
  const t0 = Date.now();
  console.error(`[${i + 1}/${jobs.length}] ${job.name} ...`);
  const log = path.join(logs, `${String(i + 1).padStart(2, "0")}-${job.name.replace(/[^\w.]+/g, "_").replace(/_+$/, "")}.log`);
  const missing = (job.needs ?? []).filter(([p]) => !p || (p.includes("/") ? !existsSync(p) : !onPath(p)));
  let outcome;
  const load = loadSampler();
  if (missing.length) {
    outcome = { status: "skipped", reason: missing.map(([, why]) => why).join("; "), figures: [] };
  } else {
    try {
      outcome = job.run ? await job.run(log) : await runJob(job, log);
    } catch (e) {
      outcome = { status: "failed", reason: `runner: ${e.message}`, figures: [] };
    }
  }
  const loadavg = load.stop();
  const seconds = (Date.now() - t0) / 1000;
  for (const id of job.rows) {
    const row = byId.get(id);
    if (!chosen(row)) continue;
    const fig = outcome.figures.find((f) => f.row === id);
    let status = outcome.status, reason = outcome.reason;
    if (status === "ok" && !fig) [status, reason] = ["failed", `no figure printed${outcome.last ? ` (last line: ${outcome.last})` : ""}`];
    else if (status === "ok" && !Number.isFinite(fig.figure)) [status, reason] = ["failed", `no figure${fig.note ? `: ${fig.note}` : ""}`];
    else if (status === "ok" && row.goal.max === undefined && row.goal.min === undefined && !Number.isFinite(fig.anchor)) [status, reason] = ["failed", "no anchor figure"];
    results.set(id, { ...row, ...(status === "ok" ? fig : {}), row: undefined, status, reason: status === "ok" ? undefined : reason, load: loadavg, bench: job.name, seconds, log });
  }
  console.error(`      ${outcome.status}${outcome.reason ? `: ${outcome.reason}` : ""} (${seconds.toFixed(0)} s, load ${fmtLoad(loadavg)})`);
}

// ---- the table ----
const table = ROWS.filter((r) => results.has(r.id)).map((r) => judge(results.get(r.id)));
const head = ["measure", "anchor", "figure", "ratio / goal check", "load (1 min)", "note"];
const cells = table.map((r) => [r.measure, r.anchorText, r.figureText, r.checkText, fmtLoad(r.load), r.note ?? ""]);
const widths = head.map((h, c) => Math.max(h.length, ...cells.map((row) => row[c].length)));
const line = (row) => row.map((v, c) => v.padEnd(widths[c])).join("  ").trimEnd();
const rule = widths.map((w) => "-".repeat(w)).join("  ");
console.log(`\nbench/run ${started.toISOString()}${opts.quick ? " (quick sizes)" : ""}, ${os.cpus().length} cores, pinned to CPUs ${affinity()}, build ${buildDir}`);
console.log(line(head));
console.log(rule);
for (const row of cells) console.log(line(row));
console.log(rule);
const count = (s) => table.filter((r) => r.status === s).length;
console.log(`${count("ok")} measured (${table.filter((r) => r.met === true).length} within their goals), ${count("failed")} failed, ${count("skipped")} skipped; each bench's output is in ${logs}`);

if (opts.json) {
  mkdirSync(path.dirname(opts.json), { recursive: true });
  writeFileSync(opts.json, JSON.stringify({
    started: started.toISOString(), finished: new Date().toISOString(), quick: opts.quick, sizes: SIZES, build: buildDir, cores: os.cpus().length, cpus: affinity(), logs,
    rows: table.map(({ anchorText, figureText, checkText, ...r }) => ({ ...r, anchorText, figureText, checkText })),
  }, null, 2) + "\n");
  console.log(`JSON: ${opts.json}`);
}

// ---- helpers ----

/** Runs one bench in its own process group; its output goes to the log, its BENCH lines are read. */
function runJob(job, log, label) {
  return new Promise((resolve) => {
    const out = createWriteStream(log, { flags: "a" });
    const env = { ...process.env, TOLVA_BUILD_DIR: buildDir };
    for (const [k, v] of Object.entries(job.env ?? {})) env[k] = String(v);
    out.write(`$ ${Object.entries(job.env ?? {}).map(([k, v]) => `${k}=${v} `).join("")}${[job.cmd, ...job.args].join(" ")}${label ? `   # ${label}` : ""}\n`);
    const child = spawn(job.cmd, job.args.map(String), { cwd: root, env, stdio: ["ignore", "pipe", "pipe"], detached: true });
    let stdout = "", stderr = "", timedOut = false;
    child.stdout.on("data", (d) => { stdout += d; out.write(d); });
    child.stderr.on("data", (d) => { stderr += d; out.write(d); });
    const killGroup = (sig) => { try { process.kill(-child.pid, sig); } catch {} };
    const timer = setTimeout(() => {
      timedOut = true;
      killGroup("SIGTERM");
      setTimeout(() => killGroup("SIGKILL"), 5000).unref();
    }, opts.timeoutMin * 60000);
    // The runner itself interrupted: the bench's group goes with it.
    const onSignal = () => { killGroup("SIGKILL"); process.exit(130); };
    process.once("SIGINT", onSignal).once("SIGTERM", onSignal);
    const finish = (code, signal, error) => {
      clearTimeout(timer);
      process.off("SIGINT", onSignal).off("SIGTERM", onSignal);
      // What the bench left in its group (a child it did not stop) goes too.
      killGroup("SIGKILL");
      out.end(`\n# exit ${code ?? signal ?? error}\n`);
      const lastOf = (text) => text.split("\n").map((l) => l.trim()).filter((l) => l && !l.startsWith("BENCH ")).pop()?.slice(0, 160) ?? "";
      const figures = job.read ? job.read(stdout) : benchLines(stdout);
      const errLine = stderr.split("\n").map((l) => l.trim()).find((l) => /^(\w*Error|error)\b|Error:/.test(l)) ?? lastOf(stderr);
      if (error) resolve({ status: "failed", reason: error, figures, stdout });
      else if (timedOut) resolve({ status: "failed", reason: `timed out after ${opts.timeoutMin} min`, figures, stdout });
      else if (code !== 0) resolve({ status: "failed", reason: `exit ${code ?? signal}${errLine ? `: ${errLine.slice(0, 160)}` : ""}`, figures, stdout });
      else resolve({ status: "ok", figures, last: lastOf(stdout), stdout });
    };
    child.once("error", (e) => finish(null, null, e.message));
    child.once("close", (code, signal) => finish(code, signal));
  });
}

/** The figures of the BENCH lines: one object or an array of them per line. */
function benchLines(stdout) {
  const out = [];
  for (const line of stdout.split("\n")) {
    if (!line.startsWith("BENCH ")) continue;
    try {
      const v = JSON.parse(line.slice(6));
      for (const f of Array.isArray(v) ? v : [v]) if (f && typeof f.row === "string") out.push(f);
    } catch {
      // Not JSON: left out.
    }
  }
  return out;
}

// The program and MiniBrowser under startup_bench's own Xvfb, the same fresh profile each run.
// MiniBrowser opens a local page with the start page's colours (dark background, light text), its
// view's background set to the same dark colour, so "first painted page" is its text in both.
async function runStartup(log) {
  const dir = mkdtempSync(path.join(os.tmpdir(), "tolva-bench-mini-"));
  try {
    writeFileSync(path.join(dir, "start.html"),
      '<!doctype html><meta charset="utf-8"><title>Start</title><style>html,body{margin:0;height:100%;background:#0b0f14;color:#f4f6fa;font:700 56px sans-serif}' +
      "body{display:flex;align-items:center;justify-content:center;text-align:center}</style><body><p>Start page<br>first paint</p></body>\n");
    const wrapper = path.join(dir, "minibrowser");
    writeFileSync(wrapper, `#!/bin/sh\nexec '${miniBrowser}' --bg-color='#0b0f14' 'file://${dir}/start.html'\n`);
    chmodSync(wrapper, 0o755);
    const median = (out) => {
      const m = /first painted page median (-?[\d.]+) ms/.exec(out);
      return m ? Number(m[1]) : NaN;
    };
    const bench = (binary, label) => ({ cmd: startupBench, args: [binary, SIZES.startupRuns], env: {}, label });
    const program = await runJob(bench(path.join(buildDir, "tolva-iptv")), log, "the program");
    if (program.status !== "ok") return { ...program, figures: [] };
    const mini = await runJob(bench(wrapper), log, "MiniBrowser");
    if (mini.status !== "ok") return { ...mini, reason: `MiniBrowser: ${mini.reason}`, figures: [] };
    const figure = median(program.stdout), anchor = median(mini.stdout);
    if (!(figure >= 0)) return { status: "failed", reason: "the program's page was never seen painted", figures: [] };
    if (!(anchor >= 0)) return { status: "failed", reason: "MiniBrowser's page was never seen painted", figures: [] };
    return { status: "ok", figures: [{ row: "startup.page", figure, unit: "ms", anchor, anchorLabel: "MiniBrowser", note: `median of ${SIZES.startupRuns} each` }] };
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
}

function findMiniBrowser() {
  const arch = `${os.arch() === "x64" ? "x86_64" : os.arch() === "arm64" ? "aarch64" : os.arch()}-linux-gnu`;
  // The WebKitGTK the program links (4.1), then the newer one.
  const candidates = [`/usr/lib/${arch}/webkit2gtk-4.1/MiniBrowser`, `/usr/libexec/webkit2gtk-4.1/MiniBrowser`, `/usr/lib/${arch}/webkitgtk-6.0/MiniBrowser`, `/usr/libexec/webkitgtk-6.0/MiniBrowser`];
  return candidates.find((p) => existsSync(p)) ?? null;
}

function onPath(name) {
  return (process.env.PATH ?? "").split(":").some((d) => d && existsSync(path.join(d, name)));
}

/** Samples the 1-minute load average every 2 s until stop(): { mean, min, max }. */
function loadSampler() {
  const read = () => Number(readFileSync("/proc/loadavg", "utf8").split(" ")[0]);
  const xs = [read()];
  const timer = setInterval(() => xs.push(read()), 2000);
  return {
    stop() {
      clearInterval(timer);
      xs.push(read());
      return { mean: xs.reduce((a, b) => a + b, 0) / xs.length, min: Math.min(...xs), max: Math.max(...xs) };
    },
  };
}

function fmtLoad(l) {
  return l ? `${l.mean.toFixed(1)} (${l.min.toFixed(1)}–${l.max.toFixed(1)})` : "";
}

/** The CPUs this process may run on (taskset's list), from /proc/self/status. */
function affinity() {
  return /Cpus_allowed_list:\s*(\S+)/.exec(readFileSync("/proc/self/status", "utf8"))?.[1] ?? "?";
}

function fmtValue(v, unit) {
  if (!Number.isFinite(v)) return "n/a";
  const digits = unit === "ms" || unit === "MiB" ? (v < 10 ? 1 : 0) : v < 100 ? 1 : 0;
  return `${v.toLocaleString("en", { minimumFractionDigits: digits, maximumFractionDigits: digits })} ${unit}`;
}

/** Adds the anchor, figure and check texts, the ratio and whether the goal is met. */
function judge(r) {
  const g = r.goal;
  const goalUnit = byId.get(r.id).unit ?? "ms";
  const unit = r.unit ?? goalUnit;
  const bound = g.max !== undefined ? `≤ ${fmtValue(g.max, goalUnit)}` : g.min !== undefined ? `≥ ${fmtValue(g.min, goalUnit)}` : g.ratioMin !== undefined ? `≥ ${g.ratioMin}×` : g.ratioMax !== undefined ? `≤ ${g.ratioMax}×` : `≥ ${g.speedupMin}× faster`;
  const anchored = g.max === undefined && g.min === undefined;
  const out = { ...r, goalText: bound };
  out.anchorText = anchored ? `${r.anchorLabel}${r.status === "ok" ? `: ${fmtValue(r.anchor, unit)}` : ""}` : `goal ${bound}`;
  if (r.status !== "ok") {
    out.figureText = `${r.status}: ${r.reason}`.slice(0, 110);
    out.checkText = "-";
    out.met = null;
    return out;
  }
  out.figureText = fmtValue(r.figure, unit);
  if (g.max !== undefined) out.met = r.figure <= g.max;
  else if (g.min !== undefined) out.met = r.figure >= g.min;
  else {
    out.ratio = g.speedupMin !== undefined ? r.anchor / r.figure : r.figure / r.anchor;
    out.met = g.ratioMin !== undefined ? out.ratio >= g.ratioMin : g.ratioMax !== undefined ? out.ratio <= g.ratioMax : out.ratio >= g.speedupMin;
  }
  out.checkText = `${out.ratio !== undefined ? `${out.ratio.toFixed(2)}× ` : ""}(goal ${bound}): ${out.met ? "met" : "MISSED"}`;
  return out;
}
