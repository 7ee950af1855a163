// Subtitle reading of a long mov_text film with the moov at the end, through
// the page's MP4 reader bundled for Node against a loopback range server:
// requests, bytes and time to the first cue of an extraction at the start and
// at the middle, printed beside the reader's budget (64 KiB head + moov + 8 MiB
// of samples per extraction, at most 3 requests at a time). Never asserted.
//
//   node bench/mp4_subtitles.mjs [--minutes 120] [--fps 10] [--keep DIR]
import { spawnSync } from "node:child_process";
import { createReadStream, existsSync, mkdirSync, mkdtempSync, rmSync, statSync, writeFileSync } from "node:fs";
import http from "node:http";
import { createRequire } from "node:module";
import os from "node:os";
import path from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";

const here = path.dirname(fileURLToPath(import.meta.url));
const web = path.resolve(here, "..", "web");
const argv = process.argv.slice(2);
const opt = (name, d) => {
  const i = argv.indexOf(name);
  return i >= 0 ? argv[i + 1] : d;
};
const minutes = Number(opt("--minutes", "120"));
const fps = Number(opt("--fps", "10"));
const keep = opt("--keep");
const dir = keep ?? mkdtempSync(path.join(os.tmpdir(), "xt-mp4-subs-"));
mkdirSync(dir, { recursive: true });

const stamp = (s) => {
  const ms = Math.round(s * 1000);
  const p = (n, w = 2) => String(n).padStart(w, "0");
  return `${p(Math.floor(ms / 3600000))}:${p(Math.floor(ms / 60000) % 60)}:${p(Math.floor(ms / 1000) % 60)},${p(ms % 1000, 3)}`;
};

const seconds = minutes * 60;
const film = path.join(dir, `film-${minutes}m-${fps}fps.mp4`);
if (!existsSync(film)) {
  const cues = [];
  for (let n = 0, t = 1; t + 2 < seconds; n++, t += 4) cues.push(`${n + 1}\n${stamp(t)} --> ${stamp(t + 2)}\nline ${n}\n`);
  writeFileSync(path.join(dir, "subs.srt"), cues.join("\n"));
  const t0 = performance.now();
  const r = spawnSync("ffmpeg", [
    "-hide_banner", "-loglevel", "error", "-y",
    "-f", "lavfi", "-i", `testsrc2=size=160x90:rate=${fps}:duration=${seconds}`,
    "-f", "lavfi", "-i", `sine=f=440:sample_rate=48000:duration=${seconds}`,
    "-i", path.join(dir, "subs.srt"),
    "-map", "0:v", "-map", "1:a", "-map", "2",
    "-c:v", "libx264", "-preset", "ultrafast", "-g", String(fps * 4), "-c:a", "aac", "-b:a", "32k", "-c:s", "mov_text",
    "-metadata:s:s:0", "language=eng", film,
  ], { stdio: ["ignore", "ignore", "inherit"] });
  if (r.status !== 0) throw new Error("ffmpeg failed");
  console.log(`made ${path.basename(film)} (${(statSync(film).size / 1048576).toFixed(1)} MiB) in ${((performance.now() - t0) / 1000).toFixed(1)} s`);
}

// The reader, bundled from the page modules for Node.
const esbuild = createRequire(path.join(web, "package.json"))("esbuild");
const out = path.join(dir, "mp4-reader.mjs");
await esbuild.build({
  stdin: {
    contents: `export * from "./lib/player/player-runtime/mp4-tracks"; `,
    resolveDir: web,
    loader: "ts",
  },
  bundle: true,
  format: "esm",
  platform: "node",
  target: "node20",
  outfile: out,
  logLevel: "silent",
  // Icons and components reached through the logger's imports are not needed here.
  plugins: [
    {
      name: "stub-assets",
      setup(b) {
        b.onResolve({ filter: /(\?raw|\.svelte|\.css)$/ }, (a) => ({ path: a.path, namespace: "stub" }));
        b.onLoad({ filter: /.*/, namespace: "stub" }, () => ({ contents: "export default ''", loader: "js" }));
      },
    },
  ],
});
const reader = await import(pathToFileURL(out).href);

const size = statSync(film).size;
let requests = 0;
let bytes = 0;
const server = http.createServer((req, res) => {
  const m = /^bytes=(\d+)-(\d*)$/.exec(req.headers.range ?? "");
  if (!m) {
    res.writeHead(200, { "content-length": size });
    createReadStream(film).pipe(res);
    return;
  }
  const start = Number(m[1]);
  const end = Math.min(m[2] ? Number(m[2]) : size - 1, size - 1);
  requests++;
  bytes += end - start + 1;
  res.writeHead(206, { "content-length": end - start + 1, "content-range": `bytes ${start}-${end}/${size}`, "accept-ranges": "bytes" });
  createReadStream(film, { start, end }).pipe(res);
});
await new Promise((r) => server.listen(0, "127.0.0.1", r));
const url = `http://127.0.0.1:${server.address().port}/film.mp4`;

const kib = (n) => `${(n / 1024).toFixed(0)} KiB`;
const t0 = performance.now();
const session = await reader.openMp4SubtitleSession(url);
const opened = performance.now() - t0;
if (!session || !session.tracks.length) throw new Error("no text track found");
const openReq = requests;
const openBytes = bytes;
console.log(`open: ${openReq} requests, ${kib(openBytes)} (budget: 64 KiB head + moov), ${opened.toFixed(0)} ms; ${session.tracks[0].sampleCount} cues in the track`);

for (const startAt of [0, seconds / 2]) {
  requests = 0;
  bytes = 0;
  let first = null;
  let cues = 0;
  const t = performance.now();
  await session.extract(session.tracks[0].trackId, {
    startAtSeconds: startAt,
    onCues: (batch) => {
      if (first === null) first = performance.now() - t;
      cues += batch.length;
    },
  });
  const total = performance.now() - t;
  console.log(
    `extract from ${(startAt / 60).toFixed(0)} min: ${requests} requests, ${kib(bytes)} (budget 8192 KiB), first cue after ${first?.toFixed(0) ?? "-"} ms, ${cues} cues in ${total.toFixed(0)} ms`,
  );
}
server.close();
if (!keep) rmSync(dir, { recursive: true, force: true });
