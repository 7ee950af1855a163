// The settings page in the program's web view: the search's time per
// keystroke (each input event runs the whole query over every card), and
// the diagnostics archive built with fourteen large log files in the log
// folder (only each file's tail is read). Printed, never asserted.
//   TOLVA_BUILD_DIR=build node bench/settings_page.mjs
import { existsSync, mkdirSync, openSync, closeSync, writeSync } from "node:fs";
import path from "node:path";

const LOG_MB = Number(process.env.TOLVA_BENCH_LOG_MB ?? 50);
const LOGS = 14;
const RUNS = 3;
const fmt = (xs) => `${Math.min(...xs).toFixed(1)} ms best (${xs.map((x) => x.toFixed(1)).join(", ")})`;

if (!process.env.TOLVA_BUILD_DIR || !existsSync(path.join(process.env.TOLVA_BUILD_DIR, "tolva-iptv"))) {
  console.log("settings page bench: set TOLVA_BUILD_DIR to a build");
  process.exit(0);
}

const { inPage, makeUser, startSession, waitFor } = await import("../e2e/harness.mjs");
const { bundleModules, loadModules } = await import("../e2e/page-modules.mjs");

const user = makeUser();
const logs = path.join(user.env.XDG_DATA_HOME, "com.tolvaiptv.app", "logs");
mkdirSync(logs, { recursive: true });
const line = Buffer.from("[2026-01-01][00:00:00.000+00:00][webview][INFO] GET http://127.0.0.1/player_api.php?action=x 200 12 ms\n");
const block = Buffer.concat(Array(8192).fill(line));
for (let i = 0; i < LOGS; i++) {
  const fd = openSync(path.join(logs, `app-2026-01-${String(i + 1).padStart(2, "0")}.log`), "w");
  for (let written = 0; written < LOG_MB * 1048576; written += block.length) writeSync(fd, block);
  closeSync(fd);
}

const s = await startSession({ user });
try {
  await s.driver.manage().setTimeouts({ script: 120000, pageLoad: 30000 });
  await s.driver.get("tolva://localhost/settings");
  await waitFor(async () => (await inPage(s.driver, "return document.querySelector('.settings-nav-rail') ? 1 : 0")).ok === 1, 20000, "the page");
  const page = async (body, ...args) => {
    const r = await inPage(s.driver, body, ...args);
    if (r.err !== undefined) throw new Error(r.err);
    return r.ok;
  };
  const perKey = [];
  for (let run = 0; run < RUNS; run++) {
    perKey.push(
      await page(`const input = document.getElementById("settings-search-input");
        const query = "clear cache folder"; let total = 0;
        for (let i = 1; i <= query.length; i++) {
          input.value = query.slice(0, i);
          const t = performance.now(); input.dispatchEvent(new Event("input")); total += performance.now() - t;
        }
        input.value = ""; input.dispatchEvent(new Event("input"));
        return total / query.length;`),
    );
  }
  console.log(`settings search, per keystroke over ${await page("return document.querySelectorAll('[data-settings-item], article, details.changelog-outer').length")} cards: ${fmt(perKey)}`);

  await loadModules(s.driver, await bundleModules(["diagnostic-bundle"]));
  const build = [];
  let members = 0;
  for (let run = 0; run < RUNS; run++) {
    const r = await page(`const t = performance.now(); const b = await window.__xtModules["diagnostic-bundle"].collectDiagnosticBundle();
      return [performance.now() - t, b.fileNames.length, b.bytes.length];`);
    build.push(r[0]);
    members = r[1];
    if (run === 0) console.log(`diagnostics archive: ${r[1]} members, ${(r[2] / 1048576).toFixed(1)} MB`);
  }
  console.log(`diagnostics archive with ${LOGS} logs of ${LOG_MB} MB: ${fmt(build)} (${members} members)`);
} finally {
  await s.close();
}
