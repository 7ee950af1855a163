// serializeM3U of 100,000 export records beside JSON.stringify of the same
// array, in Node (the serializer bundled from web/lib with esbuild). Printed,
// never asserted.
//   node bench/m3u_export.mjs [--count 100000]
import { mkdtempSync, rmSync } from "node:fs";
import { createRequire } from "node:module";
import os from "node:os";
import path from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";

const here = path.dirname(fileURLToPath(import.meta.url));
const web = path.resolve(here, "..", "web");
const i = process.argv.indexOf("--count");
const COUNT = i > 0 ? Number(process.argv[i + 1]) : 100000;
const RUNS = 7;

const dir = mkdtempSync(path.join(os.tmpdir(), "xt-m3u-export-bench-"));
try {
  const esbuild = createRequire(path.join(web, "package.json"))("esbuild");
  const out = path.join(dir, "m3u-serializer.mjs");
  await esbuild.build({ entryPoints: [path.join(web, "lib", "provider", "m3u-serializer.ts")], bundle: true, format: "esm", platform: "node", outfile: out, logLevel: "silent" });
  const { serializeM3U } = await import(pathToFileURL(out).href);
  const entries = Array.from({ length: COUNT }, (_, n) => ({
    name: `Channel ${n} "HD"`,
    url: `http://127.0.0.1:8080/live/user/pass/${1000 + n}.m3u8`,
    logo: `http://127.0.0.1:8080/images/logo/${n}.png`,
    category: null,
    categories: n % 3 ? ["News"] : ["News", "Sport"],
    tvgId: `ch${n}.example`,
    tvgName: null,
    chno: n + 1,
    catchup: n % 5 ? null : "xc",
    catchupDays: n % 5 ? null : 3,
    catchupSource: null,
    catchupCorrection: null,
    tvgShift: null,
    userAgent: n % 7 ? null : "Agent/1.0",
    referer: null,
    tvgType: null,
    isRadio: false,
    manifestType: null,
    drmScheme: null,
    licenseKey: null,
  }));
  const time = (fn) => {
    const ms = [];
    let size = 0;
    for (let r = 0; r < RUNS; r++) {
      const t = performance.now();
      size = fn().length;
      ms.push(performance.now() - t);
    }
    ms.sort((a, b) => a - b);
    return { median: ms[RUNS >> 1], size };
  };
  const m3u = time(() => serializeM3U(entries, { epgUrl: "http://127.0.0.1:8080/xmltv.php" }));
  const json = time(() => JSON.stringify(entries));
  console.log(`entries: ${COUNT}`);
  console.log(`serializeM3U:   ${m3u.median.toFixed(1)} ms median of ${RUNS}, ${(m3u.size / 1048576).toFixed(1)} MiB of text`);
  console.log(`JSON.stringify: ${json.median.toFixed(1)} ms median of ${RUNS}, ${(json.size / 1048576).toFixed(1)} MiB of text`);
} finally {
  rmSync(dir, { recursive: true, force: true });
}
