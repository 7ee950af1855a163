// The catalogue cache in the page of the real program (under its own Xvfb),
// against the fake provider. Printed, never asserted. Run after a build:
//   TOLVA_BUILD_DIR=build node bench/catalogue_cache.mjs
// 1. A 100,000-film get_vod_streams answer: fetch-and-cache through the host's
//    HTTP plugin, a warm read in a new page (IndexedDB into memory), beside a
//    bare fetch() + JSON.parse of the same document and a raw IndexedDB get
//    of the stored record. Aim: warm read under 300 ms.
// 2. The secret substitution on a 50,000-channel M3U record whose stream
//    addresses carry the account's user name and password: protect (before
//    the record is written) and reveal (after it is read).
import { inPage, startSession } from "../e2e/harness.mjs";
import { bundleModules, loadModules } from "../e2e/page-modules.mjs";
import { startProvider } from "../tests/fixtures/provider/index.mjs";

const FILMS = Number(process.env.TOLVA_BENCH_FILMS ?? 100000);
const CHANNELS = Number(process.env.TOLVA_BENCH_CHANNELS ?? 50000);
const RUNS = 3;

const provider = await startProvider({ ports: 1, user: "bench", pass: "bench-pw-77", sizes: { vod: FILMS, live: 10 }, warm: true });
const bundle = await bundleModules(["host", "creds", "cache", "secret-refs"]);
const ms = (xs) => `${Math.min(...xs).toFixed(0)} ms (best of ${xs.length}; ${xs.map((x) => x.toFixed(0)).join(", ")})`;

let session = await startSession({ keepUser: true });
const user = session.user;
try {
  await session.driver.manage().setTimeouts({ script: 600000 });
  await loadModules(session.driver, bundle);
  const url = `${provider.urls[0]}/player_api.php?username=bench&password=bench-pw-77&action=get_vod_streams`;

  const cold = await inPage(session.driver, `
    const { cache, host } = window.__xtModules;
    const times = [];
    let bytes = 0, count = 0;
    for (let i = 0; i < ${RUNS}; i++) {
      const t0 = performance.now();
      const r = await cache.cachedFetch("bench", "vod", 86400000, async () => {
        const res = await host.hostFetch(args[0]);
        const text = await res.text();
        bytes = text.length;
        return JSON.parse(text);
      }, { force: true });
      count = r.data.length;
      times.push(performance.now() - t0);
    }
    // Let the last IndexedDB write finish before the page goes.
    await new Promise((r) => setTimeout(r, 3000));
    const bare = [];
    for (let i = 0; i < ${RUNS}; i++) {
      const t0 = performance.now();
      const res = await host.hostFetch(args[0]);
      JSON.parse(await res.text());
      bare.push(performance.now() - t0);
    }
    return { times, bare, bytes, count };`, url);
  if (!cold.ok) throw new Error(JSON.stringify(cold));
  console.log(`get_vod_streams: ${cold.ok.count} films, ${(cold.ok.bytes / 1048576).toFixed(1)} MiB of JSON`);
  console.log(`  fetch-and-cache (host plugin, parse, store):  ${ms(cold.ok.times)}`);
  console.log(`  bare hostFetch + JSON.parse:                   ${ms(cold.ok.bare)}`);
  await session.close();

  const warm = [];
  const raw = [];
  for (let i = 0; i < RUNS; i++) {
    session = await startSession({ user, keepUser: true });
    await session.driver.manage().setTimeouts({ script: 600000 });
    await loadModules(session.driver, bundle);
    const r = await inPage(session.driver, `
      const { cache } = window.__xtModules;
      const t0 = performance.now();
      await cache.hydrate("bench", "vod");
      const got = cache.getCached("bench", "vod");
      const warm = performance.now() - t0;
      if (!got || got.data.length < 1) throw new Error("no record");
      const t1 = performance.now();
      const db = await new Promise((res, rej) => { const q = indexedDB.open("xt_cache"); q.onsuccess = () => res(q.result); q.onerror = () => rej(q.error); });
      await new Promise((res) => { const q = db.transaction("entries").objectStore("entries").get("xt_cache:bench:vod"); q.onsuccess = res; });
      const raw = performance.now() - t1;
      db.close();
      return { warm, raw };`);
    if (!r.ok) throw new Error(JSON.stringify(r));
    warm.push(r.ok.warm);
    raw.push(r.ok.raw);
    await session.close();
  }
  console.log(`  warm read in a new page (hydrate + getCached): ${ms(warm)}   aim < 300 ms`);
  console.log(`  raw IndexedDB get of the record:               ${ms(raw)}`);

  session = await startSession({ user });
  await session.driver.manage().setTimeouts({ script: 600000 });
  await loadModules(session.driver, bundle);
  const sub = await inPage(session.driver, `
    const s = window.__xtModules["secret-refs"];
    const base = args[0];
    const channels = [];
    for (let i = 0; i < ${CHANNELS}; i++)
      channels.push({ id: i + 1, chno: i + 1, name: "UK: Channel " + i + " HD", logo: base + "/images/logo/" + i + ".png",
        tvgId: "ch" + i + ".uk", category: "News", url: base + "/live/bench/bench-pw-77/" + (1001 + i) + ".ts" });
    const protect = [], reveal = [];
    let stored, back;
    for (let i = 0; i < ${RUNS}; i++) {
      let t0 = performance.now();
      stored = s.protectSecrets("bench-m3u", channels);
      protect.push(performance.now() - t0);
      t0 = performance.now();
      back = s.revealSecrets("bench-m3u", stored);
      reveal.push(performance.now() - t0);
    }
    if (JSON.stringify(back) !== JSON.stringify(channels)) throw new Error("round trip differs");
    if (JSON.stringify(stored).includes("bench-pw-77")) throw new Error("password left in the stored form");
    return { protect, reveal };`, provider.urls[0]);
  if (!sub.ok) throw new Error(JSON.stringify(sub));
  console.log(`secret substitution, ${CHANNELS}-channel M3U record with credentials in every stream path:`);
  console.log(`  on write (protect): ${ms(sub.ok.protect)}`);
  console.log(`  on read (reveal):   ${ms(sub.ok.reveal)}`);
} finally {
  await session.close();
  await provider.close();
}
