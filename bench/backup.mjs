// Backup export and import with a 50,000-channel local playlist, in the
// program's web view: exportAll (the playlist text read from IndexedDB, the
// secrets moved to a credential-store entry) and importAll of that document
// into a fresh profile (the text written back, the playlists restored).
// Printed, never asserted.
//   TOLVA_BUILD_DIR=build node bench/backup.mjs
import { existsSync, rmSync } from "node:fs";
import path from "node:path";

const CHANNELS = Number(process.env.TOLVA_BENCH_CHANNELS ?? 50000);
const RUNS = 3;
const fmt = (xs) => `${Math.min(...xs).toFixed(0)} ms best (${xs.map((x) => x.toFixed(0)).join(", ")})`;

const makeText = (n) => {
  const lines = ['#EXTM3U url-tvg="http://127.0.0.1/epg.xml"'];
  for (let i = 0; i < n; i++) {
    lines.push(`#EXTINF:-1 tvg-id="ch${i}.uk" tvg-logo="http://127.0.0.1/logos/${i}.png" group-title="Group ${i % 200}",UK: Channel ${i} HD`);
    // Addresses without an account in them, so the text stays in the file (one whose
    // addresses carry credentials goes whole into the credential-store entry instead).
    lines.push(`http://127.0.0.1:8080/stream/${i}.ts`);
  }
  return lines.join("\n") + "\n";
};

if (!process.env.TOLVA_BUILD_DIR || !existsSync(path.join(process.env.TOLVA_BUILD_DIR, "tolva-iptv"))) {
  console.log("backup bench: set TOLVA_BUILD_DIR to a build");
  process.exit(0);
}

const { inPage, makeUser, startSession } = await import("../e2e/harness.mjs");
const { bundleModules, loadModules } = await import("../e2e/page-modules.mjs");
const bundle = await bundleModules(["creds", "backup"]);
const text = makeText(CHANNELS);

const run = async (user, body, ...args) => {
  const s = await startSession({ user, keepUser: true });
  try {
    await s.driver.manage().setTimeouts({ script: 600000, pageLoad: 30000 });
    await s.driver.get("tolva://localhost/");
    await loadModules(s.driver, bundle);
    const r = await inPage(s.driver, body, ...args);
    if (r.err !== undefined) throw new Error(r.err);
    return r.ok;
  } finally {
    await s.close();
  }
};

const a = makeUser();
const b = makeUser();
try {
  await run(a, `
    const { creds } = window.__xtModules;
    await creds.addEntry({ type: "xtream", title: "Account", serverUrl: "http://127.0.0.1:9", username: "u", password: "secret-pw" });
    await creds.addEntry({ type: "local-m3u", title: "Big file", sourceName: "big.m3u", content: args[0] });
    await new Promise((r) => setTimeout(r, 2000));`, text);
  const out = await run(a, `
    const { backup } = window.__xtModules;
    const times = [];
    let doc;
    for (let i = 0; i < ${RUNS}; i++) {
      const t0 = performance.now();
      doc = await backup.exportAll();
      times.push(performance.now() - t0);
    }
    const t0 = performance.now();
    const json = JSON.stringify(doc);
    const texts = Object.values(doc.localContent).map((t) => t.length);
    return { times, stringify: performance.now() - t0, json, texts };`);
  if (!out.texts.some((n) => n >= text.length)) throw new Error(`the playlist text is not in the backup (${out.texts})`);
  const imports = await run(b, `
    const { backup } = window.__xtModules;
    const times = [];
    for (let i = 0; i < ${RUNS}; i++) {
      const t0 = performance.now();
      const counts = await backup.importAll(JSON.parse(args[0]));
      times.push(performance.now() - t0);
      if (counts.localContent !== 1) throw new Error("the playlist text was not restored");
    }
    return times;`, out.json);
  console.log(`backup with a ${CHANNELS}-channel local playlist (${(out.json.length / 1048576).toFixed(1)} MiB document), in the program's web view`);
  console.log(`  exportAll:             ${fmt(out.times)}`);
  console.log(`  JSON.stringify of it:  ${out.stringify.toFixed(0)} ms`);
  console.log(`  importAll (fresh profile, parse included): ${fmt(imports)}`);
} finally {
  rmSync(a.dir, { recursive: true, force: true });
  rmSync(b.dir, { recursive: true, force: true });
}
