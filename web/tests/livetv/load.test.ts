// Loading the active playlist's channels on the live TV page from a cold cache.
import "fake-indexeddb/auto";
import { IDBFactory } from "fake-indexeddb";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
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
