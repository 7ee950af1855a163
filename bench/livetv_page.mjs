// The live TV page in the program's web view against the fake provider with
// 50,000 channels, an Xtream playlist and its M3U twin. Printed, never asserted:
// - navigation to the first painted list, cold (the list fetched from the
//   provider: each cold visit uses a playlist entry of its own, so nothing is
//   cached for it) and warm (from the cache), beside the start page's first
//   paint in the same run (aim: warm within 1 s);
// - frame intervals (requestAnimationFrame) scrolling the whole list at a
//   steady speed, a slow scroll, Home and End, a held PageDown (30 key repeats
//   a second), beside the same web view's idle interval and its floor (a 2 px
//   change every frame), with the most rows in the document meanwhile (aim: p95 within 1.25 × idle, no frame over 50 ms);
// - a keystroke in the search field to the repainted list over 50,000
//   channels, total and after the field's 160 ms pause (aim: below 100 ms);
// - tune to first frame on loopback, live HLS (hls.js) and MPEG-TS
//   (mpegts.js), each tune from a channel playing: from the row's click to the first frame the element presents
//   (requestVideoFrameCallback), beside mpv on the same address (one idle mpv
//   with --vo=null --ao=null, from its `loadfile` on the JSON IPC socket to
//   its "playback-restart" event, i.e. the first frame handed to the output).
// The load average is printed beside each part.
//   TOLVA_BUILD_DIR=build node bench/livetv_page.mjs
//   TOLVA_BENCH_PARTS=load,scroll,search,tune picks parts (all by default)
import { spawn } from "node:child_process";
import { existsSync, mkdtempSync, rmSync } from "node:fs";
import net from "node:net";
import os from "node:os";
import path from "node:path";

const CHANNELS = Number(process.env.TOLVA_BENCH_CHANNELS ?? 50000);
const COLD = Number(process.env.TOLVA_BENCH_COLD ?? 2);
const WARM = Number(process.env.TOLVA_BENCH_WARM ?? 3);
const TUNES = Number(process.env.TOLVA_BENCH_TUNES ?? 5);
const PARTS = new Set((process.env.TOLVA_BENCH_PARTS ?? "load,scroll,search,tune").split(",").map((p) => p.trim()));

if (!process.env.TOLVA_BUILD_DIR || !existsSync(path.join(process.env.TOLVA_BUILD_DIR, "tolva-iptv"))) {
  console.log("live TV page bench: set TOLVA_BUILD_DIR to a build (the benchmark runs in the program's web view)");
  process.exit(0);
}

const { buildDir, inPage, makeUser, startSession, waitFor } = await import("../e2e/harness.mjs");
const { bundleModules, loadModules } = await import("../e2e/page-modules.mjs");
const { seedPlaylists, startProvider } = await import("../tests/fixtures/provider/index.mjs");

const load = () => `load ${os.loadavg()[0].toFixed(1)}`;
const pct = (xs, p) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length ? s[Math.min(s.length - 1, Math.floor(p * s.length))] : NaN;
};
const median = (xs) => pct(xs, 0.5);
const ms = (x) => (Number.isFinite(x) ? `${x.toFixed(0)} ms` : "n/a");
const spread = (xs) => `median ${ms(median(xs))} (${xs.map((x) => x.toFixed(0)).join(", ")})`;
const frames = (label, xs, idle) => {
  const p95 = pct(xs, 0.95);
  const ratio = idle ? ` (${(p95 / idle).toFixed(2)} × idle p95)` : "";
  const over = xs.filter((x) => x > 50).length;
  return `${label.padEnd(34)} p50 ${pct(xs, 0.5).toFixed(1)} ms, p95 ${p95.toFixed(1)} ms${ratio}, max ${Math.max(...xs).toFixed(1)} ms, over 50 ms: ${over} (${xs.length} frames)`;
};

const provider = await startProvider({ ports: 1, user: "bench", pass: "bench-pw", sizes: { live: CHANNELS, vod: 10, series: 2, epgChannels: 0 }, warm: true });
const base = provider.urls[0];
const m3uUrl = `${base}/get.php?username=bench&password=bench-pw&type=m3u_plus&output=ts&kinds=live`;
// A small playlist selected at start (the program warms the selected playlist's catalogues when it
// starts), then COLD entries of each kind: each cold visit has its own, never loaded before.
provider.addRoute("/bench/", (req, res, ctx) => {
  if (!ctx.url.pathname.startsWith("/bench/small.m3u")) return ctx.notFound();
  const lines = ["#EXTM3U"];
  for (let i = 1; i <= 3; i++) lines.push(`#EXTINF:-1 group-title="Bench",Small ${i}`, `${base}/live/bench/bench-pw/${1000 + i}.ts`);
  return ctx.sendBuffer(200, { "content-type": "audio/x-mpegurl" }, Buffer.from(lines.join("\n") + "\n"));
});
const playlists = [{ type: "m3u", title: "Bench small", url: `${base}/bench/small.m3u` }];
for (let i = 1; i <= COLD; i++) {
  playlists.push({ type: "xtream", title: `Bench Xtream ${i}`, serverUrl: base, username: "bench", password: "bench-pw", mirrors: [], liveContainer: "m3u8" });
  playlists.push({ type: "m3u", title: `Bench M3U ${i}`, url: m3uUrl });
}
const user = makeUser();
const { doc } = await seedPlaylists({ bridge: path.join(buildDir, "tolva-bridge"), env: { PATH: process.env.PATH, ...user.env }, playlists });
const entries = doc.entries.slice(1).map((e) => ({ id: e._id, kind: e.type === "xtream" ? "Xtream" : "M3U" }));
const modules = await bundleModules(["creds", "cache"]);

const s = await startSession({ user });
const page = (body, ...args) =>
  inPage(s.driver, body, ...args).then((r) => {
    if (r.err !== undefined) throw new Error(r.err);
    return r.ok;
  });
let mpv = null;
// The figures of the parts that ran, printed as one BENCH line at the end for bench/run.
const figures = [];

const ROWS = `#viewport .channel-row:not([data-skeleton])`;
// After a navigation: the document's own times (from its navigation start) of its first paint, its load
// event and the first frame drawn with channel rows in the list (rows already there when this runs: the
// time this ran, an upper bound, marked "≤").
const timing = (rows) =>
  page(`const rows = args[0];
    const frame = () => new Promise((r) => requestAnimationFrame(() => r(performance.now())));
    const nav = performance.getEntriesByType("navigation")[0];
    const fcp = () => performance.getEntriesByType("paint").find((p) => p.name === "first-contentful-paint")?.startTime ?? null;
    let early = false, list = null;
    if (rows) {
      early = !!document.querySelector(rows);
      const stop = performance.now() + 600000;
      while (!document.querySelector(rows) && performance.now() < stop) await frame();
      list = await frame();
    } else await frame();
    return { fcp: fcp(), loaded: nav.loadEventEnd, scripts: nav.domContentLoadedEventEnd, list, early,
             status: document.getElementById("list-status")?.textContent ?? "" };`, rows);

async function visitStart() {
  await s.driver.get("tolva://localhost/");
  const t = await timing(null);
  return t.fcp ?? t.loaded;
}

async function select(id) {
  await loadModules(s.driver, modules);
  await page(`await window.__xtModules.creds.selectEntry(args[0]);`, id);
}

// The time (this document's) when the playlist's channel list is in the page cache's database.
async function storedAfter(entry) {
  await loadModules(s.driver, modules);
  return page(`const key = window.__xtModules.cache.cacheKey(args[0], args[1]);
    const db = await new Promise((r, j) => { const q = indexedDB.open(${JSON.stringify("xt_cache")}); q.onsuccess = () => r(q.result); q.onerror = () => j(q.error); });
    const has = () => new Promise((r, j) => { const q = db.transaction("entries", "readonly").objectStore("entries").count(key); q.onsuccess = () => r(q.result > 0); q.onerror = () => j(q.error); });
    try {
      const stop = performance.now() + 300000;
      while (!(await has())) {
        if (performance.now() > stop) throw new Error("the list was not stored within 300 s");
        await new Promise((r) => setTimeout(r, 20));
      }
      return performance.now();
    } finally { db.close(); }`, entry.id, entry.kind === "Xtream" ? "live" : "m3u");
}

// The provider requests a visit made for the channel list.
const listRequests = () =>
  provider.requests({}).filter((r) => r.action === "get_live_streams" || r.path.startsWith("/get.php")).length;

try {
  await s.driver.manage().setTimeouts({ script: 900000, pageLoad: 120000 });
  console.log(`live TV page: ${CHANNELS.toLocaleString("en")} channels, Xtream and M3U, program's web view (${os.cpus().length} cores)`);

  // ---- navigation to the first painted list ----
  if (PARTS.has("load")) {
    const startPaints = [];
    const rows = { Xtream: { cold: [], warm: [] }, M3U: { cold: [], warm: [] } };
    const notes = [];
    const visit = async (entry, label) => {
      startPaints.push(await visitStart());
      await select(entry.id);
      provider.clearRequests();
      await s.driver.get("tolva://localhost/livetv");
      const t = await timing(ROWS);
      const asked = listRequests();
      // A fetched list is written to the cache after its paint: the next page waits for it to be there.
      const stored = label === "cold" ? await storedAfter(entry) : null;
      notes.push(`${entry.kind} ${label}: first paint ${ms(t.fcp)}, load event ${ms(t.loaded)}, list ${t.early ? "≤ " : ""}${ms(t.list)}${stored === null ? "" : `, stored ${ms(stored - t.list)} after it`}, list requests ${asked}, "${t.status}"`);
      return { t, asked };
    };
    const loadAt = load();
    for (const e of entries) {
      const { t, asked } = await visit(e, "cold");
      rows[e.kind].cold.push(asked > 0 ? t.list : NaN);
    }
    for (const kind of ["Xtream", "M3U"]) {
      const e = entries.find((x) => x.kind === kind);
      for (let i = 0; i < WARM; i++) {
        const { t, asked } = await visit(e, "warm");
        rows[kind].warm.push(asked === 0 ? t.list : NaN);
      }
    }
    console.log(`navigation to the first painted list (from the navigation start; ${loadAt} → ${load()}):`);
    console.log(`  start page first paint:           ${spread(startPaints)}`);
    for (const kind of ["Xtream", "M3U"]) {
      console.log(`  ${kind.padEnd(6)} cold (fetched):           ${spread(rows[kind].cold)}`);
      console.log(`  ${kind.padEnd(6)} warm (cache):             ${spread(rows[kind].warm)}   (aim: within 1 s)`);
    }
    console.log("  each visit:");
    for (const n of notes) console.log(`    ${n}`);
    for (const kind of ["Xtream", "M3U"])
      for (const label of ["warm", "cold"])
        figures.push({ row: `livetv.${label}.${kind.toLowerCase()}`, figure: median(rows[kind][label]), unit: "ms", anchor: median(startPaints), anchorLabel: "start page first paint", note: `median of ${rows[kind][label].length}` });
  }

  // The Xtream playlist's page, for the parts below.
  const openXtream = async () => {
    await s.driver.get("tolva://localhost/");
    await select(entries.find((x) => x.kind === "Xtream").id);
    await s.driver.get("tolva://localhost/livetv");
    await waitFor(async () => (await inPage(s.driver, `return !!window.__xtLiveTv && window.__xtLiveTv.page.painted && !!document.querySelector(${JSON.stringify(ROWS)})`)).ok === true, 600000, "the list");
    // No sound device under Xvfb: every element plays muted.
    await page(`const play = HTMLMediaElement.prototype.play;
      HTMLMediaElement.prototype.play = function () { this.muted = true; return play.call(this); };`);
  };

  // ---- scroll frame budget ----
  if (PARTS.has("scroll")) {
    await openXtream();
    const loadAt = load();
    const f = await page(`
      const box = document.getElementById("list");
      const viewport = document.getElementById("viewport");
      const frame = () => new Promise((r) => requestAnimationFrame(r));
      let rowsMax = 0;
      // Frame intervals while each() runs once per frame; it returns false to stop.
      const record = (each) => new Promise((resolve) => {
        const out = [];
        let last = 0;
        const step = (t) => {
          if (last) out.push(t - last);
          last = t;
          rowsMax = Math.max(rowsMax, viewport.childElementCount);
          if (each(out.length) === false) return resolve(out);
          requestAnimationFrame(step);
        };
        requestAnimationFrame(step);
      });
      box.scrollTop = 0;
      for (let i = 0; i < 30; i++) await frame();
      const idle = await record((n) => n < 240);
      // The floor of any frame that changes something: a 2 px dot moved every frame, nothing else.
      const dot = document.createElement("div");
      dot.style.cssText = "position:fixed;left:0;top:0;width:2px;height:2px;background:transparent;z-index:9999";
      document.body.appendChild(dot);
      const floor = await record((n) => { if (n >= 240) return false; dot.style.transform = "translateX(" + (n % 2) + "px)"; });
      dot.remove();
      const max = box.scrollHeight - box.clientHeight;
      // The whole list in about 1,500 frames, the same distance every frame.
      const speed = Math.ceil(max / 1500);
      const whole = await record(() => { if (box.scrollTop >= max - 1) return false; box.scrollTop += speed; });
      box.scrollTop = 0;
      for (let i = 0; i < 10; i++) await frame();
      // A slow scroll, as a wheel moves it: 12 px a frame for 600 frames.
      const slow = await record((n) => { if (n >= 600) return false; box.scrollTop += 12; });
      box.scrollTop = 0;
      for (let i = 0; i < 10; i++) await frame();
      const key = (k, repeat = false) => document.activeElement?.dispatchEvent(new KeyboardEvent("keydown", { key: k, repeat, bubbles: true, cancelable: true }));
      const focused = () => Number(document.activeElement?.closest(".channel-row")?.dataset.idx ?? -1);
      document.querySelector('#viewport .channel-row[data-idx="0"] [data-role="play"]').focus();
      // Home and End, 12 of each, one every 15 frames; the time from each key to the frame after it.
      const jumps = [];
      let pressed = 0;
      const homeEnd = await record((n) => {
        if (n % 15 !== 0) return;
        if (pressed === 24) return false;
        const t0 = performance.now();
        key(pressed % 2 === 0 ? "End" : "Home");
        pressed++;
        requestAnimationFrame(() => jumps.push(performance.now() - t0));
      });
      const reached = focused();
      // PageDown held: a key repeat every 33 ms for 10 s from the top.
      box.scrollTop = 0;
      key("Home");
      for (let i = 0; i < 10; i++) await frame();
      const from = focused();
      const timer = setInterval(() => key("PageDown", true), 33);
      const t0 = performance.now();
      const held = await record(() => performance.now() - t0 < 10000);
      clearInterval(timer);
      return { idle, floor, whole, speed, slow, homeEnd, jumps, held, rowsMax, reached, from, to: focused(), rows: document.querySelectorAll(${JSON.stringify(ROWS)}).length,
               total: window.__xtLiveTv.page.visibleChannels.length, rowPx: Math.round(box.scrollHeight / window.__xtLiveTv.page.visibleChannels.length) };`);
    const idle95 = pct(f.idle, 0.95);
    console.log(`scroll frame budget over ${f.total.toLocaleString("en")} rows of ${f.rowPx} px (requestAnimationFrame intervals; ${loadAt} → ${load()}):`);
    console.log("  " + frames("idle", f.idle));
    console.log("  " + frames("a 2 px change a frame (floor)", f.floor, idle95));
    console.log("  " + frames(`whole list, ${f.speed} px a frame`, f.whole, idle95));
    console.log("  " + frames("slow scroll, 12 px a frame", f.slow, idle95));
    console.log("  " + frames("Home and End, 24 presses", f.homeEnd, idle95));
    console.log("  " + frames("PageDown held 10 s (30 a second)", f.held, idle95));
    console.log(`  Home/End key to the next frame: ${spread(f.jumps)}; PageDown moved the focus from row ${f.from} to row ${f.to}`);
    console.log(`  rows in the document at most ${f.rowsMax} (now ${f.rows}); aim: p95 within 1.25 × idle, no frame over 50 ms`);
    console.log(`  (idle median ${pct(f.idle, 0.5).toFixed(1)} ms; the floor line is what this web view takes for any frame that changes anything at this load)`);
  }

  // ---- search keystroke to repainted list ----
  if (PARTS.has("search")) {
    await openXtream();
    const loadAt = load();
    // Words from channel names of the list: each typed a letter at a time, then cleared a letter at a time.
    const words = await page(`const v = window.__xtLiveTv.page.channels;
      const pick = [7, 4211, 17777, 33333, 49000].map((i) => v[Math.min(v.length - 1, i)].name.split(/\\s+/).find((w) => /^\\p{L}{4,}$/u.test(w)) ?? "news");
      return pick.map((w) => w.toLowerCase().slice(0, 6));`);
    const search = await s.driver.findElement({ css: "#search" });
    const typed = [];
    const afterPause = [];
    const shown = [];
    for (const word of words) {
      const keys = [...word.split(""), ...word.split("").map(() => "\uE003")];
      for (const k of keys) {
        // The key-down time, and the frame after the list's rows (or its status line) changed.
        await page(`window.__sb = { key: 0, input: 0, painted: 0 };
          const b = window.__sb;
          const search = document.getElementById("search");
          search.addEventListener("keydown", () => (b.key = performance.now()), { once: true, capture: true });
          search.addEventListener("input", () => (b.input = performance.now()), { once: true });
          const o = new MutationObserver(() => { o.disconnect(); requestAnimationFrame(() => (b.painted = performance.now())); });
          o.observe(document.getElementById("viewport"), { childList: true });
          o.observe(document.getElementById("list-status"), { childList: true, characterData: true, subtree: true });`);
        await search.sendKeys(k);
        await waitFor(async () => (await page(`return window.__sb.painted > 0`)) === true, 30000, "the list repainted");
        const r = await page(`const b = window.__sb; return { total: b.painted - b.key, after: b.painted - b.input - 160, n: window.__xtLiveTv.page.visibleChannels.length };`);
        typed.push(r.total);
        afterPause.push(r.after);
        shown.push(r.n);
      }
    }
    console.log(`search keystroke to the repainted list over ${CHANNELS.toLocaleString("en")} channels (${typed.length} keys, words ${words.join(", ")}; ${loadAt} → ${load()}):`);
    console.log(`  key-down to the frame after the list changed: p50 ${ms(pct(typed, 0.5))}, p95 ${ms(pct(typed, 0.95))}, max ${ms(Math.max(...typed))}`);
    console.log(`  after the 160 ms pause (filter, rows, frame):  p50 ${ms(pct(afterPause, 0.5))}, p95 ${ms(pct(afterPause, 0.95))}, max ${ms(Math.max(...afterPause))}   (aim: below 100 ms)`);
    console.log(`  channels shown per step: ${Math.min(...shown).toLocaleString("en")} to ${Math.max(...shown).toLocaleString("en")}`);
    figures.push({ row: "livetv.search", figure: pct(afterPause, 0.95), unit: "ms", p50: pct(afterPause, 0.5), note: `p50 ${ms(pct(afterPause, 0.5))}, ${afterPause.length} keys` });
    await search.clear();
  }

  // ---- tune to first frame ----
  if (PARTS.has("tune")) {
    const sock = path.join(mkdtempSync(path.join(os.tmpdir(), "tolva-bench-mpv-")), "ipc");
    mpv = startMpv(sock);
    const ipc = await mpv.connect();
    const cases = [
      ["Xtream", "live HLS (hls.js)"],
      ["M3U", "MPEG-TS (mpegts.js)"],
    ];
    for (const [kind, label] of cases) {
      await s.driver.get("tolva://localhost/");
      await select(entries.find((x) => x.kind === kind).id);
      await s.driver.get("tolva://localhost/livetv");
      await waitFor(async () => (await inPage(s.driver, `return !!window.__xtLiveTv && window.__xtLiveTv.page.painted && !!document.querySelector(${JSON.stringify(ROWS)})`)).ok === true, 600000, "the list");
      await page(`const play = HTMLMediaElement.prototype.play;
        HTMLMediaElement.prototype.play = function () { this.muted = true; return play.call(this); };
        // Every media element that loads data: its first presented frame, noted once per tune.
        window.__tf = { t0: 0, frame: 0 };
        document.addEventListener("loadeddata", (e) => {
          const v = e.target;
          if (!(v instanceof HTMLVideoElement) || !window.__tf.t0 || window.__tf.frame) return;
          const seen = () => { if (window.__tf.t0 && !window.__tf.frame) window.__tf.frame = performance.now(); };
          if (v.requestVideoFrameCallback) v.requestVideoFrameCallback(seen);
          else { const poll = () => (v.getVideoPlaybackQuality().totalVideoFrames > 0 ? seen() : requestAnimationFrame(poll)); poll(); }
        }, true);`);
      const loadAt = load();
      const web = [];
      const urls = [];
      let hung = false;
      for (let i = 0; i < TUNES + 1 && !hung; i++) {
        const idx = i + 1;
        // A web process that stops answering (seen: its main thread blocked in the media pipeline on a start)
        // ends this part instead of holding the run for the script time-out.
        let timer;
        const stuck = new Promise((r) => (timer = setTimeout(() => r(null), 120000)));
        const r = await Promise.race([stuck, page(`const idx = args[0];
          document.getElementById("list").scrollTop = 0;
          await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
          const btn = document.querySelector('#viewport .channel-row[data-idx="' + idx + '"] [data-role="play"]');
          window.__tf = { t0: performance.now(), frame: 0 };
          btn.click();
          const stop = performance.now() + 60000;
          while (!window.__tf.frame && performance.now() < stop) await new Promise((r) => setTimeout(r, 5));
          const p = window.__xtLiveTv.page;
          // The next tune starts from a playing channel (a zap, not a tune over a start).
          const playing = () => { const v = document.querySelector("#player-wrap video"); return !!v && !v.paused && v.currentTime > 0.5; };
          const until = performance.now() + 15000;
          while (window.__tf.frame && !playing() && performance.now() < until) await new Promise((r) => setTimeout(r, 20));
          return { ms: window.__tf.frame ? window.__tf.frame - window.__tf.t0 : null, src: p.tune?.src ?? "", id: p.tune?.streamId, rvfc: "requestVideoFrameCallback" in HTMLVideoElement.prototype };`, idx)]);
        clearTimeout(timer);
        if (r === null) {
          hung = true;
          console.log(`  tune ${i + 1}: the page did not answer for 120 s (the web process stopped); the rest of the tunes are left out`);
          break;
        }
        // The first tune warms the page's player modules; it is not counted.
        if (i > 0) {
          web.push(r.ms ?? NaN);
          urls.push(r.src);
        }
        if (i === 0) console.log(`tune to first frame, ${label}: ${r.rvfc ? "requestVideoFrameCallback" : "decoded frame count"} as the web view's first frame; e.g. ${new URL(r.src).pathname.replace(/\/bench\/bench-pw\//, "/U/P/")}`);
      }
      const mp = [];
      for (const u of urls) mp.push(await ipc.firstFrame(u));
      console.log(`  web view, click to first frame: ${spread(web)} (${loadAt} → ${load()})`);
      console.log(`  mpv on the same addresses:      ${spread(mp)}`);
      figures.push({ row: `livetv.tune.${kind === "Xtream" ? "hls" : "ts"}`, figure: median(web), unit: "ms", anchor: median(mp), anchorLabel: "idle mpv", note: `median of ${web.length}${hung ? ", a tune hung" : ""}` });
      if (hung) break;
    }
    rmSync(path.dirname(sock), { recursive: true, force: true });
  }
  console.log("BENCH " + JSON.stringify(figures));
} finally {
  await mpv?.close();
  await s.close();
  await provider.close();
}

// One idle mpv without a config, no video or audio output, driven through its JSON IPC socket.
function startMpv(sock) {
  const child = spawn("mpv", ["--no-config", "--idle=yes", "--vo=null", "--ao=null", "--really-quiet", `--input-ipc-server=${sock}`], { stdio: "ignore" });
  let socket = null;
  return {
    async connect() {
      await waitFor(async () => existsSync(sock), 20000, "mpv's IPC socket");
      socket = net.connect(sock);
      await new Promise((r, j) => socket.once("connect", r).once("error", j));
      let buf = "";
      let waiter = null;
      socket.on("data", (d) => {
        buf += d;
        let i;
        while ((i = buf.indexOf("\n")) >= 0) {
          const line = buf.slice(0, i);
          buf = buf.slice(i + 1);
          try {
            const m = JSON.parse(line);
            if (waiter && m.event === "playback-restart") waiter();
          } catch {
            // Not a message.
          }
        }
      });
      const send = (cmd) => socket.write(JSON.stringify({ command: cmd }) + "\n");
      return {
        firstFrame: (url) =>
          new Promise((resolve) => {
            const t0 = performance.now();
            const timer = setTimeout(() => {
              waiter = null;
              resolve(NaN);
            }, 60000);
            waiter = () => {
              waiter = null;
              clearTimeout(timer);
              const t = performance.now() - t0;
              send(["stop"]);
              setTimeout(() => resolve(t), 300);
            };
            send(["loadfile", url, "replace"]);
          }),
      };
    },
    async close() {
      socket?.destroy();
      if (child.exitCode === null) {
        child.kill("SIGTERM");
        await new Promise((r) => {
          const t = setTimeout(() => {
            child.kill("SIGKILL");
            r();
          }, 3000);
          child.once("exit", () => {
            clearTimeout(t);
            r();
          });
        });
      }
    },
  };
}
