// Loading a 50,000-channel live catalogue with channel edits and a sort.
// Node: the pure steps (M3U text to records, edits applied, each sort mode).
// The program's web view: the page path of a live view: the cached record
// read from IndexedDB in a new page, edits applied (readCachedLiveChannels),
// then sorted. Printed, never asserted.
//   node bench/live_catalogue.mjs                      (Node only)
//   TOLVA_BUILD_DIR=build node bench/live_catalogue.mjs (both)
import { existsSync, mkdtempSync, rmSync } from "node:fs";
import { createRequire } from "node:module";
import os from "node:os";
import path from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";

const here = path.dirname(fileURLToPath(import.meta.url));
const web = path.resolve(here, "..", "web");
const CHANNELS = Number(process.env.TOLVA_BENCH_CHANNELS ?? 50000);
const RUNS = 5;

// A provider-like list: prefixed names, 200 groups, guide ids, numbers on half.
const makeText = (n) => {
  const lines = ['#EXTM3U url-tvg="http://127.0.0.1/epg.xml"'];
  for (let i = 0; i < n; i++) {
    const chno = i % 2 === 0 ? ` tvg-chno="${(i * 7919) % 99999 + 1}"` : "";
    lines.push(`#EXTINF:-1 tvg-id="ch${i}.uk" tvg-logo="http://127.0.0.1/logos/${i}.png"${chno} group-title="Group ${i % 200}",UK: Channel ${(i * 104729) % n} HD`);
    lines.push(`http://127.0.0.1:8080/live/user/pass/${i}.ts`);
  }
  return lines.join("\n") + "\n";
};

// Edits on one channel in ten: renames, numbers, hidden ones, and edits whose
// channel changed its address since (they follow it by guide id).
const makeEdits = (n) => {
  const list = [];
  for (let i = 0; i < n; i += 10) {
    const key = `u:http://127.0.0.1:8080/live/user/pass/${i}.ts`;
    const kind = (i / 10) % 4;
    if (kind === 0) list.push({ key, patch: { name: `Renamed ${i}`, srcName: `UK: Channel ${i} HD`, srcTvgId: `ch${i}.uk` } });
    else if (kind === 1) list.push({ key, patch: { chno: (i % 99999) + 1 } });
    else if (kind === 2) list.push({ key, patch: { hidden: true } });
    else list.push({ key: `u:http://old.example/${i}.ts`, patch: { name: `Moved ${i}`, srcTvgId: `ch${i}.uk` } });
  }
  return list;
};

const MODES = ["number", "az", "za", "cataz", "default+scores"];
const fmt = (xs) => `${Math.min(...xs).toFixed(0)} ms best (${xs.map((x) => x.toFixed(0)).join(", ")})`;

async function nodePart() {
  const esbuild = createRequire(path.join(web, "package.json"))("esbuild");
  const dir = mkdtempSync(path.join(os.tmpdir(), "tolva-live-bench-"));
  try {
    const out = path.join(dir, "live.mjs");
    await esbuild.build({
      stdin: {
        contents: 'export * from "./lib/data/preferences.ts"; export * from "./lib/platform/channel-sort.ts"; export { m3uTextToChannels } from "./lib/data/catalog.ts"; export * from "./lib/platform/text.ts";',
        resolveDir: web,
        loader: "ts",
      },
      bundle: true,
      format: "esm",
      platform: "node",
      outfile: out,
      logLevel: "error",
      loader: { ".svg": "text" },
    });
    const m = await import(pathToFileURL(out).href);
    const text = makeText(CHANNELS);
    const edits = makeEdits(CHANNELS);
    const overrides = {};
    for (const { key, patch } of edits) overrides[key] = m.cleanOverride(patch);
    const toRecords = [], apply = [];
    const sorts = Object.fromEntries(MODES.map((k) => [k, []]));
    let channels, edited;
    for (let i = 0; i < RUNS + 1; i++) {
      let t0 = performance.now();
      channels = m.m3uTextToChannels(text, "", null);
      const a = performance.now() - t0;
      t0 = performance.now();
      edited = m.applyChannelOverrides(channels, overrides, { isM3U: true });
      const b = performance.now() - t0;
      const tokens = m.normalizeText("channel 12").split(" ");
      for (const mode of MODES) {
        t0 = performance.now();
        if (mode === "default+scores") {
          const scores = new Map(edited.map((c) => [c.id, m.matchScore(c.norm, tokens)]));
          m.sortChannels(edited, "default", scores);
        } else m.sortChannels(edited, mode);
        if (i > 0) sorts[mode].push(performance.now() - t0);
      }
      if (i > 0) {
        toRecords.push(a);
        apply.push(b);
      }
    }
    const renamed = edited.filter((c) => c.overrideKey).length;
    console.log(`live catalogue, ${CHANNELS} channels, ${edits.length} edits (${channels.length - edited.length} hidden, ${renamed} edited in the list); Node ${process.version}`);
    console.log(`  M3U text to records:  ${fmt(toRecords)}`);
    console.log(`  edits applied:        ${fmt(apply)}`);
    for (const mode of MODES) console.log(`  sort ${mode.padEnd(15)} ${fmt(sorts[mode])}`);
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
}

async function webViewPart() {
  const { inPage, startSession } = await import("../e2e/harness.mjs");
  const { bundleModules, loadModules } = await import("../e2e/page-modules.mjs");
  const bundle = await bundleModules(["cache", "preferences", "live-catalog", "channel-sort", "catalog", "text"]);
  let session = await startSession({ keepUser: true });
  const user = session.user;
  try {
    await session.driver.manage().setTimeouts({ script: 600000 });
    await loadModules(session.driver, bundle);
    // First page: the catalogue and the edits are stored.
    const put = await inPage(session.driver, `
      const m = window.__xtModules;
      await m.preferences.ensureLoaded();
      const channels = m.catalog.m3uTextToChannels(args[0], "", null);
      m.cache.setCached("bench", "m3u", channels, 86400000);
      m.preferences.setChannelOverrides("bench", args[1]);
      // Wait until the record is in IndexedDB (secret substitution and the write run in the background).
      for (let i = 0; i < 240 && (await m.cache.getNewestCacheTimeAsync("bench")) === null; i++) await new Promise((r) => setTimeout(r, 500));
      await new Promise((r) => setTimeout(r, 1500));
      return channels.length;`, makeText(CHANNELS), makeEdits(CHANNELS));
    if (!put.ok) throw new Error(JSON.stringify(put));
    if (put.ok !== CHANNELS) throw new Error(`the page made ${put.ok} channels`);
    await session.close();
    const rows = { hydrate: [], apply: [], ...Object.fromEntries(MODES.map((k) => [k, []])) };
    let count = 0;
    for (let i = 0; i < 3; i++) {
      session = await startSession({ user, keepUser: true });
      await session.driver.manage().setTimeouts({ script: 600000 });
      await loadModules(session.driver, bundle);
      const r = await inPage(session.driver, `
        const m = window.__xtModules;
        await m["live-catalog"].ensureOverridesReady();
        let t0 = performance.now();
        await m.cache.hydrate("bench", "m3u");
        const hydrate = performance.now() - t0;
        t0 = performance.now();
        const list = m["live-catalog"].readCachedLiveChannels("bench");
        const apply = performance.now() - t0;
        const out = { hydrate, apply, count: list.length };
        const tokens = m.text.normalizeText("channel 12").split(" ");
        for (const mode of ${JSON.stringify(MODES)}) {
          t0 = performance.now();
          if (mode === "default+scores") {
            const scores = new Map(list.map((c) => [c.id, m.text.matchScore(c.norm, tokens)]));
            m["channel-sort"].sortChannels(list, "default", scores);
          } else m["channel-sort"].sortChannels(list, mode);
          out[mode] = performance.now() - t0;
        }
        return out;`);
      if (!r.ok) throw new Error(JSON.stringify(r));
      if (r.ok.count === 0) throw new Error("no channels read back from the cache");
      for (const k of Object.keys(rows)) rows[k].push(r.ok[k]);
      count = r.ok.count;
      await session.close();
    }
    console.log(`  in the program's web view (new page each run, ${count} channels listed):`);
    console.log(`  IndexedDB record into memory (hydrate): ${fmt(rows.hydrate)}`);
    console.log(`  readCachedLiveChannels (edits applied): ${fmt(rows.apply)}`);
    for (const mode of MODES) console.log(`  sort ${mode.padEnd(15)}                    ${fmt(rows[mode])}`);
  } finally {
    await session.close();
    rmSync(user.dir, { recursive: true, force: true });
  }
}

await nodePart();
if (process.env.TOLVA_BUILD_DIR && existsSync(path.join(process.env.TOLVA_BUILD_DIR, "tolva-iptv"))) await webViewPart();
else console.log("  (web view part skipped: set TOLVA_BUILD_DIR to a build)");
