// Loading the active playlist's channels on the live TV page: from a cold cache, and a warm page's stored first screen.
import "fake-indexeddb/auto";
import { IDBFactory } from "fake-indexeddb";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { normalizeText } from "../../lib/platform/text";
import { fakeHost, type FakeHost } from "../support/fake-host";

vi.setConfig({ testTimeout: 30_000 });

let host: FakeHost;

beforeEach(() => {
  globalThis.indexedDB = new IDBFactory();
  localStorage.clear();
  host = fakeHost();
  host.install();
  vi.resetModules();
  document.body.innerHTML = `
    <input id="search" type="search" /><select id="channel-sort"><option value="default">default</option></select>
    <div id="list"><div id="spacer"></div><div id="viewport"></div></div>
    <p id="list-status"></p><p id="list-empty" hidden></p>`;
});
afterEach(() => {
  host.uninstall();
  document.body.innerHTML = "";
});

describe("loadChannels", () => {
  it("a custom playlist with nothing cached resolves its channels and paints them", async () => {
    const creds = await import("../../lib/data/creds");
    const custom = await import("../../lib/data/custom-playlist");
    const entry = await creds.addEntry({ type: "custom", title: "Mine" });
    let doc = custom.emptyCustomDoc();
    for (const [name, group] of [["One", "News"], ["Two", "Sport"]])
      doc = custom.addCustomChannel(doc, { kind: "direct", url: `http://127.0.0.1:9/${name}.m3u8` }, { name, group }).doc;
    expect(await custom.saveCustomDoc(entry._id, doc)).toBe(true);

    const { loadChannels } = await import("../../lib/livetv/load");
    const { page } = await import("../../lib/livetv/state");
    await loadChannels();
    expect(page.activePlaylistId).toBe(entry._id);
    expect(page.isM3U).toBe(true);
    expect(page.channels.map((c) => c.name)).toEqual(["One", "Two"]);
    expect([...page.streamUrls.values()]).toEqual(["http://127.0.0.1:9/One.m3u8", "http://127.0.0.1:9/Two.m3u8"]);
    expect(document.getElementById("list-status")!.textContent).toMatch(/^2 channels/);
  });
});

describe("a warm page and its stored first screen", () => {
  it("shows the stored rows and counts before the list is read, then the whole list in their place", async () => {
    const creds = await import("../../lib/data/creds");
    const cache = await import("../../lib/data/cache");
    const entry = await creds.addEntry({ type: "m3u", url: "http://127.0.0.1:9/list.m3u?username=u&password=pw" });
    await creds.selectEntry(entry._id);
    const cats = ["News", "Sport", "Kids", ""];
    const list = Array.from({ length: 500 }, (_, i) => {
      const category = cats[i % 4]!;
      const name = `${["Alpha", "Beta", "Gamma", "Delta", "Sport"][i % 5]} ${i}`;
      return { id: i + 1, name, category, logo: null, norm: normalizeText(`${name} ${category}`), chno: 500 - i, url: `http://127.0.0.1:9/live/u/pw/${i + 1}.ts` };
    });
    await cache.setCached(entry._id, "m3u", list, 86_400_000);
    const fetchedAt = cache.getCached(entry._id, "m3u")!.fetchedAt;
    const rows = list.slice(0, 40).map((c) => ({ ...c, name: `Stored ${c.id}` }));
    const first = { version: 1, signature: "", categories: ["News", "Sport", "Kids", "Uncategorized"], rows, shown: 500, total: 500, hidden: 0 };
    const { liveFilterSignature } = await import("../../lib/livetv/first-screen");
    const signatureInput = { activeCat: "", query: "", sortMode: "default", favorites: new Set<string | number>(), recents: [], passes: () => true, hasPlaylist: true, overrides: {}, uncategorised: "Uncategorized" };
    first.signature = liveFilterSignature(signatureInput, first.categories);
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
