// The live list's stored first screen: taken back only for the inputs that made it.
import "fake-indexeddb/auto";
import { IDBFactory } from "fake-indexeddb";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { filterChannels, type ChannelRecord } from "../../lib/livetv/channels";
import { FIRST_ROWS, liveFirstScreenOf, restoreLiveFirstScreen, type SignatureInput } from "../../lib/livetv/first-screen";
import { normalizeText } from "../../lib/platform/text";
import { fakeHost, type FakeHost } from "../support/fake-host";

const CATS = ["News", "Sport", "Kids", ""];
const channels: ChannelRecord[] = Array.from({ length: 500 }, (_, i) => {
  const category = CATS[i % 4]!;
  const name = `${["Alpha", "Beta", "Gamma", "Delta", "Sport"][i % 5]} ${i}`;
  return { id: i + 1, name, category, logo: null, norm: normalizeText(`${name} ${category}`), chno: 500 - i };
});

const input = (over: Partial<SignatureInput> = {}): SignatureInput => ({
  activeCat: "", query: "", sortMode: "default", favorites: new Set<string | number>([3, "7", 12]), recents: [{ id: 9 }, { id: 4 }],
  passes: () => true, hasPlaylist: true, overrides: { "id:5": { name: "Five" } }, uncategorised: "Uncategorized", ...over,
});

describe("the live list's stored first screen", () => {
  it.each<[string, Partial<SignatureInput>]>([
    ["list order", {}],
    ["a sort", { sortMode: "az" }],
    ["a search", { query: "beta 1" }],
    ["a category", { activeCat: "Sport" }],
    ["the uncategorised row", { activeCat: "Uncategorized" }],
    ["a hidden category", { passes: (n) => n !== "News" }],
    ["favourites", { activeCat: "__favorites__" }],
    ["recents", { activeCat: "__recents__" }],
  ])("%s: as IndexedDB gives it back, the filter's first rows and counts", (_, over) => {
    const visible = filterChannels({ channels, ...input(over) });
    const stored = structuredClone(liveFirstScreenOf(input(over), channels, visible, 2));
    const shown = restoreLiveFirstScreen(stored, input(over))!;
    expect(shown).toEqual({ rows: visible.slice(0, FIRST_ROWS), shown: visible.length, total: channels.length, hidden: 2 });
  });

  it.each<[string, Partial<SignatureInput>]>([
    ["another sort", { sortMode: "number" }],
    ["another search", { query: "gamma" }],
    ["another category", { activeCat: "Kids" }],
    ["a category hidden since", { passes: (n) => n !== "Kids" }],
    ["an override made since", { overrides: { "id:5": { name: "Five" }, "id:6": { hidden: true } } }],
    ["the uncategorised row's name in another language", { uncategorised: "غير مصنف" }],
  ])("not taken for %s", (_, over) => {
    const stored = structuredClone(liveFirstScreenOf(input(), channels, filterChannels({ channels, ...input() }), 0));
    expect(restoreLiveFirstScreen(stored, input(over))).toBeNull();
  });

  it("favourites and recents changed since are not taken for their own rows only", () => {
    const fav = input({ activeCat: "__favorites__" });
    const stored = liveFirstScreenOf(fav, channels, filterChannels({ channels, ...fav }), 0);
    expect(restoreLiveFirstScreen(stored, input({ activeCat: "__favorites__", favorites: new Set([3, 7]) }))).toBeNull();
    // The same set in another order and form is the same favourites row.
    expect(restoreLiveFirstScreen(stored, input({ activeCat: "__favorites__", favorites: new Set(["12", 3, 7]) }))).not.toBeNull();
    // A favourite added does not change the list's own first screen.
    const all = liveFirstScreenOf(input(), channels, filterChannels({ channels, ...input() }), 0);
    expect(restoreLiveFirstScreen(all, input({ favorites: new Set([1]) }))).not.toBeNull();
    const rec = input({ activeCat: "__recents__" });
    const recent = liveFirstScreenOf(rec, channels, filterChannels({ channels, ...rec }), 0);
    expect(restoreLiveFirstScreen(recent, input({ activeCat: "__recents__", recents: [{ id: 4 }, { id: 9 }] }))).toBeNull();
  });

  it("an empty result is not stored, and a damaged record is not taken", () => {
    expect(liveFirstScreenOf(input({ query: "zzzz" }), channels, [], 0)).toBeNull();
    const stored = liveFirstScreenOf(input(), channels, filterChannels({ channels, ...input() }), 0)!;
    for (const bad of [null, { ...stored, version: 2 }, { ...stored, rows: "x" }, { ...stored, rows: [] }, { ...stored, shown: 3 }])
      expect(restoreLiveFirstScreen(bad as never, input())).toBeNull();
  });
});

describe("a warm page and its stored first screen", () => {
  let host: FakeHost;
  beforeEach(() => {
    globalThis.indexedDB = new IDBFactory();
    localStorage.clear();
    host = fakeHost();
    host.install();
    vi.resetModules();
    document.body.innerHTML = `
      <input id="search" type="search" /><select id="channel-sort"><option value="default">default</option></select>
      <div id="list" style="height: 600px"><div id="spacer"></div><div id="viewport"></div></div>
      <p id="list-status"></p><p id="list-empty" hidden></p>`;
  });
  afterEach(() => {
    host.uninstall();
    document.body.innerHTML = "";
  });

  it("shows the stored rows and counts before the list is read, then the whole list in their place", async () => {
    const creds = await import("../../lib/data/creds");
    const cache = await import("../../lib/data/cache");
    const entry = await creds.addEntry({ type: "m3u", url: "http://127.0.0.1:9/list.m3u?username=u&password=pw" });
    await creds.selectEntry(entry._id);
    const list = channels.map((c) => ({ ...c, url: `http://127.0.0.1:9/live/u/pw/${c.id}.ts` }));
    await cache.setCached(entry._id, "m3u", list, 86_400_000);
    const fetchedAt = cache.getCached(entry._id, "m3u")!.fetchedAt;
    const rows = list.slice(0, 40).map((c) => ({ ...c, name: `Stored ${c.id}` }));
    const first = { version: 1, signature: "", categories: ["News", "Sport", "Kids", "Uncategorized"], rows, shown: 500, total: 500, hidden: 0 };
    const { liveFilterSignature } = await import("../../lib/livetv/first-screen");
    first.signature = liveFilterSignature(input({ favorites: new Set(), recents: [], overrides: {} }), first.categories);
    await cache.writeDerived(entry._id, "m3u", "first-screen", fetchedAt, first);

    // A new page: nothing in memory, both read from the database.
    vi.resetModules();
    const { loadChannels, createLivePicker } = await import("../../lib/livetv/load");
    const { page } = await import("../../lib/livetv/state");
    const { installListView } = await import("../../lib/livetv/list");
    installListView();
    createLivePicker();
    const seen: Array<{ painted: boolean; name: string; status: string; tuneUrl: string }> = [];
    const viewport = document.getElementById("viewport")!;
    const watch = new MutationObserver(() => {
      const name = viewport.querySelector(".channel-row:not([data-skeleton]) .channel-name__text")?.textContent ?? "";
      if (name) seen.push({ painted: page.painted, name, status: document.getElementById("list-status")!.textContent ?? "", tuneUrl: page.streamUrls.get(1) ?? "" });
    });
    watch.observe(viewport, { childList: true, subtree: true, characterData: true });
    await loadChannels();
    await new Promise((r) => setTimeout(r, 0));
    watch.disconnect();

    const early = seen.find((s) => !s.painted);
    expect(early).toMatchObject({ name: "Stored 1", tuneUrl: "http://127.0.0.1:9/live/u/pw/1.ts" });
    expect(early!.status).toMatch(/^500 channels · cached/);
    expect(page.painted).toBe(true);
    expect(page.channels.length).toBe(500);
    // The list's own row where its stored copy differs.
    expect(viewport.querySelector(".channel-row .channel-name__text")!.textContent).toBe("Alpha 0");
    // The page stores its own first screen over the old one; neither it nor the list holds the password.
    const dump = async () => {
      const db = await new Promise<IDBDatabase>((r) => {
        const q = indexedDB.open("xt_cache");
        q.onsuccess = () => r(q.result);
      });
      const all = await new Promise<Array<{ data?: { rows?: Array<{ name: string }> } }>>((r) => {
        const q = db.transaction("entries").objectStore("entries").getAll();
        q.onsuccess = () => r(q.result);
      });
      db.close();
      return all;
    };
    let all = await dump();
    for (let i = 0; i < 100 && !all.some((rec) => rec?.data?.rows?.[0]?.name === "Alpha 0"); i++) {
      await new Promise((r) => setTimeout(r, 20));
      all = await dump();
    }
    expect(all.some((rec) => rec?.data?.rows?.[0]?.name === "Alpha 0")).toBe(true);
    expect(JSON.stringify(all)).not.toContain("/pw/");
  });
});
