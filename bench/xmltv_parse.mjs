// Guide parsing in Node: the full parse, the whole-text now-next parse and the
// streamed now-next parse through the worker's own message handler (64 KiB
// chunks), plain and gzip, each in its own child process for its peak memory.
// With TOLVA_BUILD_DIR, the same in the program's web view and its embedded
// worker (see webViewPart), with the web process's peak memory. Printed, never asserted.
//
//   node bench/xmltv_parse.mjs --gen <path to gen-xmltv.js> [--channels 500] [--per 400]
//   node bench/xmltv_parse.mjs --xml <existing guide.xml>
//   node bench/xmltv_parse.mjs --gen <…> --channels 8000 --per 400 --modes stream,stream-gzip   (the 1 GB run)
// "now" is pinned to the generator's base (2026-12-15 00:00 UTC) plus 7 days,
// which puts every generated programme in the window.
import { execFileSync, spawnSync } from "node:child_process";
import { closeSync, existsSync, mkdtempSync, openSync, readdirSync, readFileSync, readSync, rmSync, statSync, writeFileSync } from "node:fs";
import { createRequire } from "node:module";
import os from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { gzipSync } from "node:zlib";

const here = path.dirname(fileURLToPath(import.meta.url));
const web = path.resolve(here, "..", "web");
const argv = process.argv.slice(2);
const opt = (name) => {
  const i = argv.indexOf(name);
  return i >= 0 ? argv[i + 1] : undefined;
};
const NOW = Date.UTC(2026, 11, 15) + 7 * 86_400_000;

if (argv[0] === "--child") {
  const [, bundle, file, mode] = argv;
  const m = await import(bundle);
  const whole = mode === "full" || mode === "now-next";
  const bytes = whole ? readFileSync(file) : null;
  const t0 = performance.now();
  let count = 0;
  // Streams: the answer, and the end of the handler (the retained copy kept, compressed past 32 MB).
  let answeredAt = 0;
  if (mode === "full" || mode === "now-next") {
    const text = m.sanitizeXmltv(new TextDecoder().decode(bytes));
    const r = mode === "full" ? m.parseXmltvText(text, null, NOW) : m.parseXmltvNowNext(text, NOW);
    for (const list of r.programmes.values()) count += list.length;
  } else {
    const gzip = mode === "stream-gzip";
    let answer;
    // Chunks are paced against the worker's acknowledgements, as the page paces them.
    const acks = new Map();
    const pacer = new m.ChunkPacer();
    let ackId = 1;
    const handle = m.createEpgWorkerHandler(
      (msg) => {
        if (msg.acked) {
          acks.get(msg.id)?.();
          acks.delete(msg.id);
          return;
        }
        answer = msg;
        answeredAt = performance.now();
      },
      { now: () => NOW, gzip: true },
    );
    await handle({ id: 1, type: "begin", mode: "now-next", feedId: "bench", nowMs: NOW, gzip });
    // Read from the file as it goes, so the peak memory is the parser's, not the whole file's.
    const fd = openSync(file, "r");
    for (;;) {
      const piece = new Uint8Array(65536);
      const n = readSync(fd, piece, 0, piece.length, null);
      if (n <= 0) break;
      const bytes = n === piece.length ? piece.buffer : piece.slice(0, n).buffer;
      if (pacer.count(n)) {
        const ack = ++ackId;
        pacer.mark(new Promise((resolve) => acks.set(ack, resolve)));
        await handle({ id: 1, type: "chunk", feedId: "bench", bytes, ack });
      } else {
        await handle({ id: 1, type: "chunk", feedId: "bench", bytes });
      }
      await pacer.settle();
    }
    closeSync(fd);
    await handle({ id: 1, type: "end", feedId: "bench" });
    for (const [, list] of answer.programmes ?? []) count += list.length;
    if (answer.error) throw new Error(answer.error);
  }
  const done = performance.now();
  const ms = (answeredAt || done) - t0;
  process.stdout.write(JSON.stringify({ ms, keptMs: done - t0, count, maxRssMb: process.resourceUsage().maxRSS / 1024 }));
  process.exit(0);
}

const scratch = mkdtempSync(path.join(os.tmpdir(), "xt-xmltv-bench-"));
try {
  let xml = opt("--xml");
  if (!xml) {
    const gen = opt("--gen");
    if (!gen) throw new Error("give --gen <gen-xmltv.js> or --xml <file>");
    // The generator writes big.xml into its working folder.
    const child = spawnSync(process.execPath, [path.resolve(gen), opt("--channels") ?? "500", opt("--per") ?? "400"], { cwd: scratch });
    if (child.status !== 0) throw new Error(String(child.stderr));
    xml = path.join(scratch, "big.xml");
  }
  const gz = path.join(scratch, "guide.xml.gz");
  writeFileSync(gz, gzipSync(readFileSync(xml)));
  const esbuild = createRequire(path.join(web, "package.json"))("esbuild");
  const bundle = path.join(scratch, "xmltv.mjs");
  await esbuild.build({
    stdin: { contents: `export * from "./lib/provider/xmltv-scanner.ts"; export { createEpgWorkerHandler } from "./lib/data/epg-worker.ts"; export { ChunkPacer } from "./lib/data/epg-pace.ts";`, resolveDir: web, loader: "ts" },
    bundle: true,
    format: "esm",
    platform: "node",
    target: "node20",
    outfile: bundle,
    logLevel: "silent",
  });
  const size = statSync(xml).size;
  console.log(`# guide ${(size / 1e6).toFixed(1)} MB (${(statSync(gz).size / 1e6).toFixed(1)} MB gzip)`);
  // --modes stream,stream-gzip: a guide past the engine's longest string (about 512 M characters) parses only streamed.
  const modes = (opt("--modes") ?? "full,now-next,stream,stream-gzip").split(",");
  for (const [mode, file] of [
    ["full", xml],
    ["now-next", xml],
    ["stream", xml],
    ["stream-gzip", gz],
  ].filter(([mode]) => modes.includes(mode))) {
    // The streams run with the default heap, as the web view's worker does; the whole-text modes need more.
    const out = execFileSync(process.execPath, [...(mode.startsWith("stream") ? [] : ["--max-old-space-size=8192"]), fileURLToPath(import.meta.url), "--child", bundle, file, mode], { maxBuffer: 1 << 20 });
    const r = JSON.parse(String(out));
    const kept = mode.startsWith("stream") ? `  (copy kept at ${(r.keptMs / 1000).toFixed(2)} s)` : "";
    console.log(`${mode.padEnd(12)} ${(r.ms / 1000).toFixed(2)} s  ${(size / 1e6 / (r.ms / 1000)).toFixed(1)} MB/s of plain input  accepted ${r.count}  peak RSS ${r.maxRssMb.toFixed(0)} MB${kept}`);
  }
  if (process.env.TOLVA_BUILD_DIR && existsSync(path.join(process.env.TOLVA_BUILD_DIR, "tolva-iptv"))) await webViewPart(xml, gz, size);
  else console.log("# (web view part skipped: set TOLVA_BUILD_DIR to a build)");
} finally {
  rmSync(scratch, { recursive: true, force: true });
}

/** Peak resident memory (VmHWM, MB) of the web processes under this benchmark. */
function webProcessHwm() {
  const parent = new Map();
  const names = new Map();
  for (const pid of readdirSync("/proc").filter((d) => /^\d+$/.test(d))) {
    try {
      const stat = readFileSync(`/proc/${pid}/stat`, "utf8");
      const close = stat.lastIndexOf(")");
      parent.set(pid, stat.slice(close + 2).split(" ")[1]);
      names.set(pid, stat.slice(stat.indexOf("(") + 1, close));
    } catch {
      // gone
    }
  }
  const mine = (pid) => {
    for (let p = pid, i = 0; p && p !== "0" && i < 64; p = parent.get(p), i++) if (p === String(process.pid)) return true;
    return false;
  };
  let hwm = 0;
  for (const [pid, name] of names) {
    if (!name.startsWith("WebKitWebProces") || !mine(pid)) continue;
    try {
      const m = /VmHWM:\s+(\d+) kB/.exec(readFileSync(`/proc/${pid}/status`, "utf8"));
      if (m) hwm = Math.max(hwm, Number(m[1]) / 1024);
    } catch {
      // gone
    }
  }
  return hwm;
}

// The program's worker in its web view: streamed now-next through the page's
// own fetch path (providerFetch) from the fake provider, plain and gzip; the
// same streams posted from memory (the scanner alone); the whole-text full parse.
async function webViewPart(xml, gz, size) {
  const buildDir = process.env.TOLVA_BUILD_DIR;
  const { inPage, startSession, waitFor } = await import("../e2e/harness.mjs");
  const { bundleModules } = await import("../e2e/page-modules.mjs");
  const { startProvider } = await import("../tests/fixtures/provider/index.mjs");
  const name = readdirSync(path.join(buildDir, "web-dist", "_astro")).find((f) => /^epg-worker.*\.js$/.test(f));
  if (!name) throw new Error("the build has no guide worker");
  const workerUrl = `tolva://localhost/_astro/${name}`;
  const provider = await startProvider({ ports: 1, user: "u", pass: "p", sizes: { live: 1, vod: 1, series: 1 } });
  provider.addRoute("/bench/", (req, res, ctx) => {
    if (ctx.url.pathname === "/bench/guide.xml") return ctx.sendFile(xml, "application/xml");
    if (ctx.url.pathname === "/bench/guide.xml.gz") return ctx.sendFile(gz, "application/gzip");
    return ctx.notFound();
  });
  const session = await startSession();
  try {
    await session.driver.manage().setTimeouts({ script: 1_800_000 });
    await session.driver.get("tolva://localhost/");
    await waitFor(async () => (await inPage(session.driver, "return document.readyState")).ok === "complete", 20000, "the start page");
    await session.driver.executeScript(await bundleModules(["epg-data"]));
    const run = async (label, body) => {
      const before = webProcessHwm();
      const r = await inPage(session.driver, body, workerUrl, `${provider.urls[0]}/bench/guide.xml`, `${provider.urls[0]}/bench/guide.xml.gz`, NOW);
      if (r.err) throw new Error(`${label}: ${r.err}`);
      const after = webProcessHwm();
      rates[label] = size / 1e6 / (r.ok.ms / 1000);
      console.log(`web view ${label.padEnd(27)} ${(r.ok.ms / 1000).toFixed(2)} s  ${(size / 1e6 / (r.ok.ms / 1000)).toFixed(1)} MB/s of plain input  accepted ${r.ok.count}  web process peak ${after.toFixed(0)} MB (+${Math.max(0, after - before).toFixed(0)} over its peak before)`);
    };
    const rates = {};
    const count = "let count = 0; for (const [, l] of (res.programmes instanceof Map ? res.programmes : new Map(res.programmes ?? []))) count += l.length;";
    const viaPage = (url) => `
      const [workerUrl, , , nowMs] = args;
      const m = window.__xtModules["epg-data"];
      m.setEpgWorkerFactory(() => new Worker(workerUrl, { type: "module" }));
      const t0 = performance.now();
      const res = await m.streamNowNextFeed(${url}, nowMs, "bench-" + Math.random());
      const ms = performance.now() - t0;
      ${count}
      m.setEpgWorkerFactory(null);
      return { ms, count };`;
    const fromMemory = (url, gzip) => `
      const [workerUrl, , , nowMs] = args;
      const bytes = new Uint8Array(await (await fetch(${url})).arrayBuffer());
      const w = new Worker(workerUrl, { type: "module" });
      const done = new Promise((r) => (w.onmessage = (ev) => r(ev.data)));
      const t0 = performance.now();
      w.postMessage({ id: 1, type: "begin", mode: "now-next", feedId: "mem", nowMs, gzip: ${gzip} });
      for (let at = 0; at < bytes.length; at += 65536) { const c = bytes.slice(at, at + 65536).buffer; w.postMessage({ id: 1, type: "chunk", feedId: "mem", bytes: c }, [c]); }
      w.postMessage({ id: 1, type: "end", feedId: "mem" });
      const res = await done;
      const ms = performance.now() - t0;
      w.terminate();
      if (res.error) throw new Error(res.error);
      ${count}
      return { ms, count };`;
    await run("stream, providerFetch", viaPage("args[1]"));
    await run("stream gzip, providerFetch", viaPage("args[2]"));
    await run("stream, from memory", fromMemory("args[1]", false));
    await run("stream gzip, from memory", fromMemory("args[2]", true));
    await run("full parse, whole text", `
      const [workerUrl, , , nowMs] = args;
      const xml = await (await fetch(args[1])).text();
      const w = new Worker(workerUrl, { type: "module" });
      const done = new Promise((r) => (w.onmessage = (ev) => r(ev.data)));
      const t0 = performance.now();
      w.postMessage({ id: 1, xml, nowMs });
      const res = await done;
      const ms = performance.now() - t0;
      w.terminate();
      if (res.error) throw new Error(res.error);
      ${count}
      return { ms, count };`);
    console.log("BENCH " + JSON.stringify({ row: "xmltv.webview", figure: rates["stream, providerFetch"], unit: "MB/s", note: `${(size / 1e6).toFixed(1)} MB plain, providerFetch; gzip ${rates["stream gzip, providerFetch"].toFixed(1)} MB/s` }));
  } finally {
    await session.close();
    await provider.close();
  }
}
