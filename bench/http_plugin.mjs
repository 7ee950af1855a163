// HTTP plugin throughput from a loopback server into the page of the real
// program (under its own Xvfb), against curl -o /dev/null on the same URL.
// Printed, never asserted. Run after a build:
//   TOLVA_BUILD_DIR=build node bench/http_plugin.mjs        (TOLVA_BENCH_MB=256 by default)
import { execFile } from "node:child_process";
import http from "node:http";
import { promisify } from "node:util";
import { inPage, startSession } from "../e2e/harness.mjs";

const run = promisify(execFile);
const MB = Number(process.env.TOLVA_BENCH_MB ?? 256);
const SIZE = MB * 1024 * 1024;
const block = Buffer.alloc(1 << 20, 0x5a);

const server = http.createServer((req, res) => {
  res.writeHead(200, { "content-length": SIZE });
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
const url = `http://127.0.0.1:${server.address().port}/body`;

const curl = async () => {
  const t0 = process.hrtime.bigint();
  await run("curl", ["-s", "-o", "/dev/null", url], { maxBuffer: 1 << 20 });
  return Number(process.hrtime.bigint() - t0) / 1e9;
};

const session = await startSession();
try {
  await session.driver.manage().setTimeouts({ script: 600000 });
  const inPageRun = (mode) =>
    inPage(
      session.driver,
      `const host = window.__XT_HOST__;
       const t0 = performance.now();
       const rid = await host.invoke("plugin:http|fetch", { clientConfig: { url: args[0] } });
       const head = await host.invoke("plugin:http|fetch_send", { rid });
       let total = 0;
       if (args[1] === "url") {
         const reader = (await fetch(head.bodyUrl)).body.getReader();
         for (;;) { const { value, done } = await reader.read(); if (done) break; total += value.length; }
       } else {
         for (;;) {
           const c = await host.invoke("plugin:http|fetch_read_body", { rid: head.rid });
           total += atob(c.data).length;
           if (c.done) break;
         }
       }
       return { total, seconds: (performance.now() - t0) / 1000 };`,
      url,
      mode,
    );
  const rows = [];
  for (const [name, f] of [
    ["curl -o /dev/null", async () => ({ ok: { total: SIZE, seconds: await curl() } })],
    ["page fetch() of the body URL", () => inPageRun("url")],
    ["page fetch_read_body chunks", () => inPageRun("chunks")],
  ]) {
    const times = [];
    for (let i = 0; i < 3; i++) {
      const r = await f();
      if (!r.ok || r.ok.total !== SIZE) throw new Error(`${name}: ${JSON.stringify(r)}`);
      times.push(r.ok.seconds);
    }
    const best = Math.min(...times);
    rows.push({ name, mbps: MB / best });
  }
  const base = rows[0].mbps;
  console.log(`HTTP plugin streaming, ${MB} MiB from 127.0.0.1 (best of 3)`);
  for (const r of rows)
    console.log(`  ${r.name.padEnd(32)} ${r.mbps.toFixed(1).padStart(8)} MiB/s  ${((100 * r.mbps) / base).toFixed(0).padStart(4)}% of curl`);
} finally {
  await session.close();
  server.close();
}
