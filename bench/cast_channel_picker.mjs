// The cast remote's channel picker over 50,000 channels in the page of the real
// program (under its own Xvfb): the time from mounting the panel to its first
// 40 rows, and the time per keystroke of searchLiveChannels while a query is
// typed letter by letter, beside a plain filter with includes over the same
// names (median and 95th percentile). Printed, never asserted; the aim is
// under 50 ms per keystroke.
//   TOLVA_BUILD_DIR=build node bench/cast_channel_picker.mjs
import { inPage, startSession } from "../e2e/harness.mjs";
import { bundleModules, loadModules } from "../e2e/page-modules.mjs";

const bundle = await bundleModules(["tv-cast-channel-list", "tv-cast-picker-panel", "text"]);
const session = await startSession();
try {
  await session.driver.manage().setTimeouts({ script: 600000 });
  await session.driver.get("tolva://localhost/favorites");
  await loadModules(session.driver, bundle);
  const r = await inPage(session.driver, `
    const { groupLiveChannels, searchLiveChannels } = window.__xtModules["tv-cast-channel-list"];
    const { mountCastPickerPanel } = window.__xtModules["tv-cast-picker-panel"];
    const { normalizeText } = window.__xtModules.text;
    const words = ["bbc", "one", "news", "sport", "kids", "cinema", "music", "world", "arena", "prime", "gold", "max", "plus", "hd", "uk", "de", "fr", "24", "live", "classic"];
    const pick = (i, k) => words[(i * 7 + k * 13) % words.length];
    const channels = Array.from({ length: 50000 }, (_, i) => {
      const name = pick(i, 1).toUpperCase() + " " + pick(i, 2) + " " + pick(i, 3) + " " + (i % 500);
      return { id: 1000 + i, name, category: "Group " + (i % 40), logo: null, chno: i + 1, norm: normalizeText(name) };
    });
    const stats = (xs) => { const s = [...xs].sort((a, b) => a - b); return { median: +s[s.length >> 1].toFixed(2), p95: +s[Math.min(s.length - 1, Math.floor(s.length * 0.95))].toFixed(2) }; };
    const labels = { heading: "Channels", searchPlaceholder: "Search", results: "Results", backToGroups: "Back", loading: "Loading", empty: "Empty", noMatch: "No match", failed: "Failed", tuneFailed: "Failed" };
    const t0 = performance.now();
    const groups = groupLiveChannels(channels, { uncategorizedLabel: "Uncategorized", favoritesLabel: "Favorites", allLabel: "All channels" });
    const groupMs = performance.now() - t0;
    const item = (c) => ({ id: String(c.id), title: c.name, logoUrl: null, logoLookup: { name: c.name, tvgId: null } });
    const box = document.createElement("div");
    box.style.cssText = "position:fixed;inset:0;height:600px;display:flex;flex-direction:column";
    document.body.append(box);
    const all = groups.find((g) => g.key === "__all__");
    const source = {
      labels,
      load: async () => [{ key: "__all__", label: "All channels", items: all.channels.map(item) }],
      search: (q) => searchLiveChannels(channels, q).map(item),
      playingId: () => null,
      activate: async () => true,
    };
    const t1 = performance.now();
    const panel = mountCastPickerPanel(box, { source, onBack() {} });
    while (box.querySelectorAll(".channel-row").length < 40) await new Promise((r) => setTimeout(r, 0));
    const firstRowsMs = performance.now() - t1;
    panel.destroy();
    box.remove();
    const queries = ["bbc one", "sport hd 12", "101", "cinema gold", "kids de 4"];
    const mine = [], plain = [];
    for (let round = 0; round < 3; round++) for (const q of queries) for (let n = 1; n <= q.length; n++) {
      const typed = q.slice(0, n);
      let a = performance.now();
      searchLiveChannels(channels, typed);
      mine.push(performance.now() - a);
      const needle = typed.toLowerCase();
      a = performance.now();
      channels.filter((c) => c.name.toLowerCase().includes(needle));
      plain.push(performance.now() - a);
    }
    return { groups: groups.length, groupMs: +groupMs.toFixed(1), firstRowsMs: +firstRowsMs.toFixed(1), search: stats(mine), plain: stats(plain) };`);
  if (r.err) throw new Error(r.err);
  const o = r.ok;
  console.log(`channel picker, 50,000 channels: grouped into ${o.groups} groups in ${o.groupMs} ms; first 40 rows ${o.firstRowsMs} ms after mounting`);
  console.log(`  searchLiveChannels per keystroke: ${o.search.median} ms median, ${o.search.p95} ms p95; plain filter with includes: ${o.plain.median} / ${o.plain.p95} ms`);
} finally {
  await session.close();
}
