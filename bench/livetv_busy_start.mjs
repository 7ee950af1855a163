// Live HLS tunes on the live TV page of the real program (under its own Xvfb)
// on a busy machine: per tune, the time until the element plays past 1 s or
// the failure panel shows, the longest gap between animation frames, the
// longest late timer and the longest round trip of a host call (the program's
// GTK main thread answers it). Each tune may start with a fault of the fake
// provider: "retry" (the playlist refused three times: one error retry),
// "refused" (segments answered 403: the whole ladder, then the panel).
// --stress N runs `stress-ng --cpu N` beside it; under `taskset -c …` both
// share the cores the run was given. Printed, never asserted.
//
//   TOLVA_BUILD_DIR=build taskset -c 6,7 node bench/livetv_busy_start.mjs [--tunes 6] [--fault none|retry|refused] [--stress 10]
import { spawn } from "node:child_process";
import { liveTvFixture, sleep } from "../e2e/livetv-support.mjs";

const argv = process.argv.slice(2);
const opt = (name, d) => {
  const i = argv.indexOf(name);
  return i >= 0 ? argv[i + 1] : d;
};
const TUNES = Number(opt("--tunes", "6"));
const FAULT = opt("--fault", "retry");
const STRESS = Number(opt("--stress", "0"));
const LIMIT_MS = 300_000;

const faults = {
  none: () => null,
  retry: (id) => ({ path: new RegExp(`/${id}\\.m3u8$`), method: "GET", status: 404, times: 3 }),
  refused: (id) => ({ path: new RegExp(`/${id}_\\d+\\.ts$`), status: 403 }),
};
if (!faults[FAULT]) throw new Error(`unknown --fault ${FAULT}`);

const stress = STRESS > 0 ? spawn("stress-ng", ["--cpu", String(STRESS), "--timeout", "3600s"], { stdio: "ignore" }) : null;
const t = liveTvFixture({ live: 300 });
const { page } = t;
const rows = [];
try {
  await t.start();
  await t.openLiveTv();
  await t.waitPainted(t.named, 180_000);
  await page(`
    const g = window.__busy = { raf: 0, late: 0, call: 0 };
    let frame = performance.now();
    const loop = (now) => { g.raf = Math.max(g.raf, now - frame); frame = now; requestAnimationFrame(loop); };
    requestAnimationFrame(loop);
    let tick = performance.now();
    setInterval(() => { const n = performance.now(); g.late = Math.max(g.late, n - tick - 50); tick = n; }, 50);
    // A command that answers at once with an error: its round trip is the host's answer time.
    setInterval(async () => { const a = performance.now(); await window.__XT_HOST__.invoke("plugin:http|fetch_cancel", { rid: 0 }).catch(() => {}); g.call = Math.max(g.call, performance.now() - a); }, 250);
  `);
  for (let k = 0; k < TUNES; k++) {
    const id = await page(`return window.__xtLiveTv.page.visibleChannels[args[0]].id;`, 5 + k * 7);
    const f = faults[FAULT](id);
    const fault = f ? t.provider.control(f) : null;
    await page(`Object.assign(window.__busy, { raf: 0, late: 0, call: 0 });`);
    const t0 = Date.now();
    await page(`void window.__xtLiveTv.tuneChannel(args[0], null, "user");`, id);
    let outcome = "neither";
    while (Date.now() - t0 < LIMIT_MS) {
      const s = await page(`const v = document.querySelector("#player-wrap video");
        return { playing: !!v && !v.paused && v.currentTime > 1, panel: !!document.querySelector("[data-playback-failure]") };`);
      if (s.panel) outcome = "panel";
      else if (s.playing) outcome = "playing";
      if (outcome !== "neither") break;
      await sleep(250);
    }
    const ms = Date.now() - t0;
    if (fault) t.provider.control({ clear: fault });
    const g = await page(`return window.__busy;`);
    const retunes = t.programLog().filter((l) => l.includes("stalled - re-tuning") && l.includes(`"streamId":${id}`)).length;
    rows.push({ id, outcome, ms, raf: Math.round(g.raf), late: Math.round(g.late), call: Math.round(g.call), retunes });
    console.log(`tune ${id} (${FAULT}): ${outcome} after ${ms} ms; sentinel re-tunes ${retunes}; longest frame gap ${Math.round(g.raf)} ms, late timer ${Math.round(g.late)} ms, host call ${Math.round(g.call)} ms`);
    await sleep(2000);
  }
  const sorted = rows.map((r) => r.ms).sort((a, b) => a - b);
  console.log(`${rows.length} tunes, fault ${FAULT}, stress ${STRESS}: median ${sorted[Math.floor(sorted.length / 2)]} ms, max ${sorted.at(-1)} ms; ` +
    `longest frame gap ${Math.max(...rows.map((r) => r.raf))} ms, host call ${Math.max(...rows.map((r) => r.call))} ms`);
} finally {
  await t.stop();
  stress?.kill();
}
