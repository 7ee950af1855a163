// hostFetch in the real program: a request through the host's HTTP plugin
// comes back as a standard Response whose body streams from the body address;
// status, headers, URL after redirects, request bodies and headers reach the
// server; abort before and during the body, time-outs and network failures
// reject as fetch does.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import http from "node:http";
import { inPage, startSession } from "./harness.mjs";
import { bundleModules, loadModules } from "./page-modules.mjs";

function startServer() {
  const seen = [];
  const server = http.createServer((req, res) => {
    let body = "";
    req.on("data", (d) => (body += d));
    req.on("end", () => {
      seen.push({ url: req.url, method: req.method, headers: req.headers, body });
      if (req.url === "/redirect") return res.writeHead(302, { location: "/json" }).end();
      if (req.url === "/json")
        return res.writeHead(201, "Made", { "content-type": "application/json", "x-two": "a" }).end('{"ok":true}');
      if (req.url === "/echo") return res.writeHead(200).end(`${req.method} ${body}`);
      if (req.url === "/empty") return res.writeHead(204).end();
      if (req.url === "/slow-head") return setTimeout(() => res.writeHead(200).end("late"), 3000);
      if (req.url === "/slow-body") {
        res.writeHead(200, { "content-type": "text/plain" });
        res.write("first;");
        const t = setInterval(() => res.write("more;"), 100);
        res.on("close", () => clearInterval(t));
        return;
      }
      if (req.url === "/cut") {
        res.writeHead(200, { "content-length": "1000" });
        res.write("x".repeat(100));
        return setTimeout(() => res.destroy(), 50);
      }
      res.writeHead(404).end("nope");
    });
  });
  return new Promise((r) => server.listen(0, "127.0.0.1", () => r({ server, seen, port: server.address().port })));
}

describe("hostFetch in the page", () => {
  let s, web, base;
  before(async () => {
    web = await startServer();
    base = `http://127.0.0.1:${web.port}`;
    s = await startSession();
    await loadModules(s.driver, await bundleModules(["host"]));
  });
  after(async () => {
    await s?.close();
    await new Promise((r) => web?.server.close(r));
  });

  const run = (body, ...args) =>
    inPage(s.driver, `const { hostFetch } = window.__xtModules.host; ${body}`, ...args);

  test("status, headers, redirects and a JSON body", async () => {
    const r = await run(
      `const res = await hostFetch(args[0] + "/redirect", { headers: { "User-Agent": "TolvaTest/1", "X-One": "1" } });
       return { status: res.status, statusText: res.statusText, ok: res.ok, url: res.url, redirected: res.redirected,
                type: res.headers.get("content-type"), two: res.headers.get("x-two"), json: await res.json(),
                isResponse: res instanceof Response };`,
      base,
    );
    assert.deepEqual(r.ok, {
      status: 201, statusText: "Made", ok: true, url: `${base}/json`, redirected: true,
      type: "application/json", two: "a", json: { ok: true }, isResponse: true,
    });
    const seen = web.seen.find((x) => x.url === "/json");
    assert.equal(seen.headers["user-agent"], "TolvaTest/1");
    assert.equal(seen.headers["x-one"], "1");
  });

  test("request bodies, 404 and 204 answers", async () => {
    const r = await run(
      `const post = await hostFetch(args[0] + "/echo", { method: "post", body: "a=1&b=é" });
       const missing = await hostFetch(args[0] + "/missing");
       const empty = await hostFetch(args[0] + "/empty");
       return { post: await post.text(), missing: [missing.status, await missing.text()],
                empty: [empty.status, empty.body === null] };`,
      base,
    );
    assert.deepEqual(r.ok, { post: "POST a=1&b=é", missing: [404, "nope"], empty: [204, true] });
    assert.match(web.seen.find((x) => x.url === "/echo").headers["content-type"], /text\/plain/);
  });

  test("aborts before the head, during the body, and on time-out", async () => {
    const r = await run(
      `const out = {};
       const early = new AbortController();
       const p = hostFetch(args[0] + "/slow-head", { signal: early.signal });
       setTimeout(() => early.abort(), 100);
       out.early = await p.then(() => "resolved", (e) => e.name);
       out.timeout = await hostFetch(args[0] + "/slow-head", { timeoutMs: 150 }).then(() => "resolved", (e) => e.name);
       const mid = new AbortController();
       const res = await hostFetch(args[0] + "/slow-body", { signal: mid.signal });
       const reader = res.body.getReader();
       const first = new TextDecoder().decode((await reader.read()).value);
       mid.abort();
       out.first = first.startsWith("first;");
       out.mid = await (async () => { for (;;) { const { done } = await reader.read(); if (done) return "ended"; } })()
         .then((v) => v, (e) => e.name);
       out.already = await hostFetch(args[0] + "/json", { signal: AbortSignal.abort() }).then(() => "resolved", (e) => e.name);
       return out;`,
      base,
    );
    assert.deepEqual(r.ok, { early: "AbortError", timeout: "TimeoutError", first: true, mid: "AbortError", already: "AbortError" });
  });

  test("network failures reject with a TypeError; a body cut mid-way errors the stream", async () => {
    const r = await run(
      `const refused = await hostFetch("http://127.0.0.1:9/").then(() => "resolved", (e) => e.constructor.name);
       const scheme = await hostFetch("file:///etc/passwd").then(() => "resolved", (e) => e.constructor.name);
       const res = await hostFetch(args[0] + "/cut");
       const cut = await res.text().then((t) => "read " + t.length, (e) => "failed");
       return { refused, scheme, cut };`,
      base,
    );
    assert.deepEqual(r.ok, { refused: "TypeError", scheme: "TypeError", cut: "failed" });
  });
});
