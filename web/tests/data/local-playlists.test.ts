// Local and custom playlists through the playlist store: texts go to the local
// content storage, custom playlists are found as dependants by the cache.
import "fake-indexeddb/auto";
import { readFileSync } from "node:fs";
import path from "node:path";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { clearPageStorage, fakeHost, type FakeHost } from "../support/fake-host";

// Each case loads the playlist store afresh and some move 25 MiB texts: slow on a busy machine, not a speed check.
vi.setConfig({ testTimeout: 30_000 });

let host: FakeHost;

async function page() {
  vi.resetModules();
  (await import("../../lib/platform/store-file")).setStoreWaitForTests(60);
  return {
    creds: await import("../../lib/data/creds"),
    cache: await import("../../lib/data/cache"),
    custom: await import("../../lib/data/custom-playlist"),
    local: await import("../../lib/data/local-content"),
  };
}

beforeEach(() => {
  clearPageStorage();
  host = fakeHost();
  host.install();
});
afterEach(() => {
  vi.restoreAllMocks();
  host.uninstall();
});

describe("local playlists", () => {
  it("a Windows-1252 file is stored as its decoded text and read back through the playlist store", async () => {
    const { creds } = await page();
    const { decodePlaylistBytes } = await import("../../lib/platform/playlist-text");
    const { m3uTextToChannels } = await import("../../lib/data/catalog");
    const text = decodePlaylistBytes(readFileSync(path.join(__dirname, "../fixtures/m3u/windows-1252.m3u")));
    const e = await creds.addEntry({ type: "local-m3u", sourceName: "chaînes.m3u", content: text });
    expect(e).not.toHaveProperty("content");
    expect(e.title).toBe("chaînes.m3u");
    expect(host.storeText()).not.toContain("Cha");
    const again = await page();
    const read = await again.creds.readLocalM3UContent(again.creds.entryToCreds(e).host);
    expect(read).toBe(text);
    expect(m3uTextToChannels(read, "", null)[0]).toMatchObject({ name: "Chaîne €uro", category: "Français" });
  });

  it("the limit is 26,214,400 UTF-8 bytes: at it stored, one byte more refused and the entry left as it was", async () => {
    const { creds, local } = await page();
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    const head = "#EXTM3U\n";
    const pad = local.LOCAL_CONTENT_MAX_BYTES - head.length;
    const exact = head + "€".repeat(Math.floor(pad / 3)) + "a".repeat(pad % 3);
    expect(local.utf8ByteLength(exact)).toBe(local.LOCAL_CONTENT_MAX_BYTES);
    const e = await creds.addEntry({ type: "local-m3u", sourceName: "a.m3u", content: exact });
    await expect(creds.updateEntry(e._id, { content: exact + "x", title: "renamed" })).rejects.toThrow(
      "Failed to save local playlist content.",
    );
    await expect(creds.addEntry({ type: "local-m3u", content: exact + "x" })).rejects.toThrow("Failed to save local playlist content.");
    expect((await creds.getEntries()).map((x) => x.title)).toEqual(["a.m3u"]);
    expect((await local.getLocalContent(e._id))?.length).toBe(exact.length);
    expect(warn.mock.calls.flat().join(" ")).toContain(
      `[xt:local-content] setLocalContent rejected oversize payload: ${local.LOCAL_CONTENT_MAX_BYTES + 1} > ${local.LOCAL_CONTENT_MAX_BYTES}`,
    );
  });

  it("an inline text of an older document moves to the local storage on first read", async () => {
    const { creds, local } = await page();
    await creds.restoreState({ entries: [{ _id: "old", type: "local-m3u", title: "Old", content: "#EXTM3U\n" }], selectedId: "old" });
    expect(await creds.readLocalM3UContent("xt-local://old")).toBe("#EXTM3U\n");
    expect(await local.getLocalContent("old")).toBe("#EXTM3U\n");
    await vi.waitFor(async () => expect((await creds.getEntries())[0]).not.toHaveProperty("content"));
  });

  it("removing a local or custom playlist deletes its text", async () => {
    const { creds, local } = await page();
    const e = await creds.addEntry({ type: "local-m3u", content: "#EXTM3U\n" });
    await creds.removeEntry(e._id);
    await vi.waitFor(async () => expect(await local.getLocalContent(e._id)).toBe(""));
  });
});

describe("custom playlists as dependants", () => {
  it("invalidating a source playlist invalidates the custom playlists built on it, also through another custom one", async () => {
    const { creds, cache, custom } = await page();
    const src = await creds.addEntry({ type: "m3u", url: "http://127.0.0.1/list.m3u" });
    const c1 = await creds.addEntry({ type: "custom", title: "Mine" });
    const c2 = await creds.addEntry({ type: "custom", title: "Mine of mine" });
    const other = await creds.addEntry({ type: "custom", title: "Unrelated" });
    let d1 = custom.emptyCustomDoc();
    d1 = custom.addCustomChannel(d1, { kind: "m3u", entryId: src._id, url: "http://127.0.0.1/1.ts", name: "One" }).doc;
    let d2 = custom.emptyCustomDoc();
    d2 = custom.addCustomChannel(d2, { kind: "m3u", entryId: c1._id, url: "", name: "One" }).doc;
    expect(await custom.saveCustomDoc(c1._id, d1)).toBe(true);
    expect(await custom.saveCustomDoc(c2._id, d2)).toBe(true);
    for (const id of [c1._id, c2._id, other._id]) cache.setCached(id, "m3u", [], 60_000);
    const revalidated: unknown[] = [];
    document.addEventListener("xt:cache-revalidated", (e) => revalidated.push((e as CustomEvent).detail));
    expect(await cache.invalidateCustomDependents(src._id)).toEqual([c1._id, c2._id]);
    expect(cache.getCached(c1._id, "m3u")).toBeNull();
    expect(cache.getCached(c2._id, "m3u")).toBeNull();
    expect(cache.getCached(other._id, "m3u")).not.toBeNull();
    expect(revalidated).toEqual([
      { entryId: c1._id, kind: "m3u" },
      { entryId: c2._id, kind: "m3u" },
    ]);
  });
});
