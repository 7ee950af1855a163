// Time from sniff_page to the first xt:sniff-candidate in the real program
// (under its own Xvfb): the hidden view opens a 127.0.0.1 page that fetches a
// manifest as its first script; median of 10. Printed, never asserted.
//
//   TOLVA_BUILD_DIR=build node bench/sniffer_first_candidate.mjs [--runs 10]
import http from "node:http";
import { inPage, startSession } from "../e2e/harness.mjs";

const argv = process.argv.slice(2);
const i = argv.indexOf("--runs");
const RUNS = Number(i >= 0 ? argv[i + 1] : "10");
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

const server = http.createServer((req, res) => {
  if (req.url.startsWith("/page")) {
    res.writeHead(200, { "Content-Type": "text/html" });
    res.end(`<!doctype html><script>fetch("/live/index.m3u8?n=" + Math.random()).catch(() => {});</script>`);
  } else {
    res.writeHead(200, { "Content-Type": "application/vnd.apple.mpegurl" });
    res.end("#EXTM3U\n");
  }
});
await new Promise((r) => server.listen(0, "127.0.0.1", r));
const base = `http://127.0.0.1:${server.address().port}`;
const s = await startSession();
try {
  await s.driver.get("tolva://localhost/login");
  await new Promise((r) => setTimeout(r, 2000));
  const times = [];
  for (let n = 0; n < RUNS; n++) {
    const r = await inPage(
      s.driver,
      `const t0 = performance.now();
       let stop;
       const first = new Promise(async (resolve) => { stop = await window.__XT_HOST__.listen("xt:sniff-candidate", () => resolve(performance.now() - t0)); });
       await window.__XT_HOST__.invoke("sniff_page", { url: ${JSON.stringify(`${base}/page`)} + "?run=${n}", timeoutMs: 60000 });
       const ms = await first;
       stop();
       await window.__XT_HOST__.invoke("cancel_sniff", {});
       return ms;`,
    );
    if (r.err !== undefined) throw new Error(r.err);
    times.push(r.ok);
  }
  console.log(`sniff_page to the first candidate: median ${median(times).toFixed(0)} ms (min ${Math.min(...times).toFixed(0)}, max ${Math.max(...times).toFixed(0)}; n=${times.length})`);
} finally {
  await s.close();
  server.close();
}
