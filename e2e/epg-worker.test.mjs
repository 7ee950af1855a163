// The guide parser worker as the build emits it, started from the embedded
// assets (tolva://localhost/_astro/epg-worker-*.js) in the real program's web
// view: a fake-provider guide parsed whole (full and now-next) and streamed in
// chunks of 1, 7 and 4,096 bytes, plain and gzip, gives one result, the same
// as the page's own parser reduced to now and next.
import assert from "node:assert/strict";
import { readFileSync, readdirSync } from "node:fs";
import path from "node:path";
import { after, before, test } from "node:test";
import { startProvider } from "../tests/fixtures/provider/index.mjs";
import { buildDir, inPage, scaled, sessionHelpers, startSession, waitFor } from "./harness.mjs";
import { bundleModules } from "./page-modules.mjs";

// Vite's import.meta.glob (the catalogue loader of epg-data) has no esbuild
// counterpart: the bundle gets an empty loader table, as a build without it.
const noGlob = {
  name: "no-glob",
  setup(build) {
    build.onLoad({ filter: /epg-data\.ts$/ }, (args) => ({
      contents: readFileSync(args.path, "utf8").replace(/import\.meta\.glob\([^)]*\)/g, "({})"),
      loader: "ts",
    }));
  },
};

let session;
let provider;
let bundle;
let workerUrl;

const { page } = sessionHelpers(() => session);

before(async () => {
  const name = readdirSync(path.join(buildDir, "web-dist", "_astro")).find((f) => /^epg-worker.*\.js$/.test(f));
  assert.ok(name, "the build emits the guide worker");
  workerUrl = `tolva://localhost/_astro/${name}`;
  [bundle, provider, session] = await Promise.all([
    bundleModules(["epg-data", "epg-pack", "xmltv-rules"], { plugins: [noGlob] }),
    startProvider({ ports: 1, user: "w-user", pass: "w-Pa55", sizes: { live: 20, vod: 1, series: 1, epgChannels: 4 } }),
    startSession(),
  ]);
  await session.driver.manage().setTimeouts({ script: scaled(120_000) });
  await session.driver.get("tolva://localhost/");
  await waitFor(async () => (await inPage(session.driver, "return document.readyState")).ok === "complete", 20000, "the start page");
  await session.driver.executeScript(bundle);
});

after(async () => {
  await session?.close();
  await provider?.close();
});

test("whole and streamed parses in the embedded worker agree with the page's parser", async () => {
  const r = await page(
    `const [workerUrl, plainUrl, gzipUrl] = args;
     const w = new Worker(workerUrl, { type: "module", name: "xt-epg" });
     let next = 1;
     const waiting = new Map();
     w.onmessage = (ev) => { const p = waiting.get(ev.data.id); if (p) { waiting.delete(ev.data.id); p(ev.data); } };
     const ask = (msg) => new Promise((res) => { const id = next++; waiting.set(id, res); w.postMessage({ ...msg, id }); });
     const stream = (bytes, size, gzip, feedId, nowMs) => new Promise((res) => {
       const id = next++;
       waiting.set(id, res);
       w.postMessage({ id, type: "begin", mode: "now-next", feedId, nowMs, gzip });
       for (let at = 0; at < bytes.length; at += size) {
         const copy = bytes.slice(at, at + size).buffer;
         w.postMessage({ id, type: "chunk", feedId, bytes: copy }, [copy]);
       }
       w.postMessage({ id, type: "end", feedId });
     });
     const streamFull = (bytes, size, gzip) => new Promise((res) => {
       const id = next++;
       waiting.set(id, res);
       w.postMessage({ id, type: "begin", mode: "full", gzip });
       for (let at = 0; at < bytes.length; at += size) {
         const copy = bytes.slice(at, at + size).buffer;
         w.postMessage({ id, type: "chunk", bytes: copy }, [copy]);
       }
       w.postMessage({ id, type: "end" });
     });
     // A full answer carries each channel's programmes as JSON text, read as the page reads it.
     const m = window.__xtModules;
     const entriesOf = (answer) => [...new m["epg-pack"].LazyProgrammeMap(answer.channels || [])];
     const plain = new Uint8Array(await (await fetch(plainUrl)).arrayBuffer());
     const gz = new Uint8Array(await (await fetch(gzipUrl)).arrayBuffer());
     const xml = new TextDecoder().decode(plain);
     const nowMs = Date.now();
     const canon = (entries) => JSON.stringify([...(entries || [])].sort((a, b) => (a[0] < b[0] ? -1 : 1)).map(([k, v]) => [k, v.map((p) => [p.start, p.stop, p.title])]));
     const mine = m["xmltv-rules"].reduceToNowNext(m["epg-data"].parseXmlTv(xml), nowMs);
     const expectFull = canon(m["epg-data"].parseXmlTv(xml).programmes);
     const expectNowNext = canon(mine.programmes);
     const full = await ask({ xml });
     const whole = await ask({ xml, mode: "now-next", nowMs, feedId: "whole" });
     const out = { bytes: plain.length, gzBytes: gz.length, full: canon(entriesOf(full)) === expectFull, fullStreamed: [], whole: canon(whole.programmes) === expectNowNext, streamed: {}, channels: mine.programmes.size, errors: [full.error, whole.error].filter(Boolean) };
     for (const [size, gzip] of [[7, false], [4096, true]]) {
       const a = await streamFull(gzip ? gz : plain, size, gzip);
       if (a.error) out.errors.push(a.error);
       out.fullStreamed.push(canon(entriesOf(a)) === expectFull);
     }
     for (const size of [1, 7, 4096]) {
       const a = await stream(plain, size, false, "p" + size, nowMs);
       const b = await stream(gz, size, true, "g" + size, nowMs);
       if (a.error || b.error) out.errors.push(a.error, b.error);
       out.streamed[size] = [canon(a.programmes) === expectNowNext, canon(b.programmes) === expectNowNext];
     }
     const one = await ask({ type: "programmesFor", feedId: "g4096", tvgId: [...mine.programmes.keys()][0] });
     out.programmesFor = Array.isArray(one.programmes) ? one.programmes.length : one;
     out.fullCount = m["epg-data"].parseXmlTv(xml).programmes.get([...mine.programmes.keys()][0])?.length ?? -1;
     // Six feeds were streamed (p1, g1, p7, g7, p4096, g4096): the three newest are kept, older ones answer noFeed.
     out.kept = {};
     for (const f of ["p1", "p7", "p4096", "g1", "g7"]) {
       const a = await ask({ type: "programmesFor", feedId: f, tvgId: [...mine.programmes.keys()][0] });
       out.kept[f] = a.noFeed ? "noFeed" : Array.isArray(a.programmes) ? a.programmes.length : a.error;
     }
     // The 524,288-character rules: no <tv> start tag within the limit fails the stream;
     // one element longer than the limit is skipped and the stream goes on.
     const enc = new TextEncoder();
     const noRoot = enc.encode('<?xml version="1.0"?>\\n<!-- ' + "x".repeat(600_000) + " -->\\n<tv></tv>\\n");
     const r1 = await stream(noRoot, 65_536, false, "noroot", nowMs);
     out.noRoot = r1.error ?? "no error";
     const stamp = (ms) => new Date(ms).toISOString().replace(/[-:T]/g, "").slice(0, 14) + " +0000";
     const prog = (ch, t) => '<programme start="' + stamp(nowMs - 600000) + '" stop="' + stamp(nowMs + 600000) + '" channel="' + ch + '"><title>' + t + "</title></programme>\\n";
     const big = enc.encode('<tv>\\n' + prog("a.big", "Before") + '<programme start="' + stamp(nowMs - 600000) + '" stop="' + stamp(nowMs + 600000) + '" channel="b.big"><title>' + "y".repeat(600_000) + "</title></programme>\\n" + prog("c.big", "After") + "</tv>\\n");
     const r2 = await stream(big, 65_536, false, "long", nowMs);
     out.longElement = r2.error ?? [...(r2.programmes || [])].map(([k, v]) => k + ":" + v.map((p) => p.title).join("|")).sort();
     // The same in chunks as long as the limit.
     const r3 = await stream(big, 524_288, false, "long2", nowMs);
     out.longElementBig = r3.error ?? [...(r3.programmes || [])].map(([k, v]) => k + ":" + v.map((p) => p.title).join("|")).sort();
     w.terminate();
     return out;`,
    workerUrl,
    `${provider.urls[0]}/epg/guide.xml`,
    `${provider.urls[0]}/epg/guide.xml.gz`,
  );
  assert.deepEqual(r.errors, []);
  assert.ok(r.channels >= 4, `channels ${r.channels}`);
  assert.equal(r.full, true, "full parse");
  assert.deepEqual(r.fullStreamed, [true, true], "full parses streamed plain and gzip");
  assert.equal(r.whole, true, "whole now-next");
  assert.deepEqual(r.streamed, { 1: [true, true], 7: [true, true], 4096: [true, true] });
  assert.equal(r.programmesFor, r.fullCount, "a retained gzip feed answers one channel's programmes");
  assert.deepEqual(r.kept, { p1: "noFeed", p7: "noFeed", p4096: r.fullCount, g1: "noFeed", g7: r.fullCount });
  assert.equal(r.noRoot, "XMLTV parse error: no <tv> root element");
  assert.deepEqual(r.longElement, ["a.big:Before", "c.big:After"]);
  assert.deepEqual(r.longElementBig, ["a.big:Before", "c.big:After"]);
  console.log(`# guide of ${r.bytes} bytes (${r.gzBytes} gzip), ${r.channels} channels`);
});

const SILENT_BASE_MS = 3000;

test("the page side with the real worker: an error rejects every pending request, time-outs disable or only terminate", async () => {
  const r = await page(
    `const [workerUrl, plainUrl] = args;
     const m = window.__xtModules["epg-data"];
     const xml = await (await fetch(plainUrl)).text();
     const expected = m.parseXmlTv(xml).programmes.size;
     const blob = (src) => URL.createObjectURL(new Blob([src], { type: "text/javascript" }));
     const failing = blob("self.onmessage = () => setTimeout(() => { throw new Error('broken worker'); }, 50);");
     const silent = blob("self.onmessage = () => {};");
     const out = {};
     let made = 0;

     // An error event: both pending parses fall back to the main thread, the worker stays off.
     m.setEpgWorkerFactory(() => (made++, new Worker(failing)));
     const both = await Promise.all([m.parseXmlTvOffMain(xml), m.parseXmlTvOffMain(xml)]);
     out.error = { sizes: both.map((x) => x.programmes.size), made, state: m.epgWorkerState() };
     await m.parseXmlTvOffMain(xml);
     out.error.madeAfter = made;

     // A silent worker on a full parse: the time-out disables the worker for the page.
     // The silent cases run with a 3 s base instead of 20 s (the 20 s is pinned in vitest).
     m.setEpgWorkerTimeoutBase(args[2]);
     made = 0;
     m.setEpgWorkerFactory(() => (made++, new Worker(silent)));
     let t0 = performance.now();
     const full = await m.parseXmlTvOffMain(xml);
     out.fullTimeout = { size: full.programmes.size, waited: performance.now() - t0, state: m.epgWorkerState(), made };

     // A silent worker on a stream: the time-out terminates it only; the stream is
     // fetched again and parsed on the main thread; the next stream makes a new (real) worker.
     made = 0;
     m.setEpgWorkerFactory(() => (made++, new Worker(made === 1 ? silent : workerUrl, { type: "module" })));
     const now = Date.now();
     t0 = performance.now();
     const s1 = await m.streamNowNextFeed(plainUrl, now, "silent-stream");
     out.streamTimeout = { size: s1.programmes.size, waited: performance.now() - t0, state: m.epgWorkerState(), made };
     m.setEpgWorkerTimeoutBase(null);
     const s2 = await m.streamNowNextFeed(plainUrl, now, "silent-stream");
     out.streamTimeout.after = { size: s2.programmes.size, made, state: m.epgWorkerState() };

     // A full parse, windowed or not, lets the idle worker go; the next request makes a new one.
     // One that keeps a now-next feed stays after an unwindowed parse (the feed answers per channel).
     made = 0;
     m.setEpgWorkerFactory(() => (made++, new Worker(workerUrl, { type: "module" })));
     const win = { fromMs: now - 86400000, toMs: now + 86400000 };
     await m.parseXmlTvOffMain(xml, win);
     out.windowed = { state: m.epgWorkerState(), made };
     await m.parseXmlTvOffMain(xml);
     out.windowed.after = { state: m.epgWorkerState(), made };
     await m.streamNowNextFeed(plainUrl, now, "kept-feed");
     await m.parseXmlTvOffMain(xml);
     out.windowed.feedKept = { state: m.epgWorkerState(), made };
     m.setEpgWorkerFactory(null);
     return { ...out, expected };`,
    workerUrl,
    `${provider.urls[0]}/epg/guide.xml`,
    SILENT_BASE_MS,
  );
  assert.ok(r.expected >= 4);
  assert.deepEqual(r.error, { sizes: [r.expected, r.expected], made: 1, state: "disabled", madeAfter: 1 });
  assert.equal(r.fullTimeout.size, r.expected);
  assert.ok(r.fullTimeout.waited >= SILENT_BASE_MS, `waited ${r.fullTimeout.waited}`);
  assert.deepEqual([r.fullTimeout.state, r.fullTimeout.made], ["disabled", 1]);
  assert.ok(r.streamTimeout.size > 0 && r.streamTimeout.waited >= SILENT_BASE_MS, JSON.stringify(r.streamTimeout));
  assert.deepEqual([r.streamTimeout.state, r.streamTimeout.made], ["absent", 1]);
  assert.deepEqual(r.streamTimeout.after, { size: r.streamTimeout.size, made: 2, state: "live" });
  assert.deepEqual(r.windowed, { state: "absent", made: 1, after: { state: "absent", made: 2 }, feedKept: { state: "live", made: 3 } });
});
