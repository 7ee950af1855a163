// The guide's channel mapping dialog over a playlist's cached channels.
import "fake-indexeddb/auto";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { clearPageStorage, fakeHost, type FakeHost } from "../support/fake-host";
import type { ChannelRecord } from "../../lib/data/tmdb-backfill";

vi.setConfig({ testTimeout: 30_000 });

let host: FakeHost;

beforeEach(() => {
  clearPageStorage();
  host = fakeHost();
  host.install();
  vi.resetModules();
  document.body.innerHTML = `
    <button id="epg-map-open"></button>
    <dialog id="epg-map-dialog"><button id="epg-map-close"></button><input id="epg-map-search" />
      <div id="epg-map-filter"><button data-filter="all"></button><button data-filter="overridden"></button></div>
      <div id="epg-map-list"></div><p id="epg-map-status"></p></dialog>
    <dialog id="epg-pick-dialog"><button id="epg-pick-close"></button><input id="epg-pick-search" />
      <span id="epg-pick-current"></span><button id="epg-pick-clear"></button><div id="epg-pick-list"></div><p id="epg-pick-status"></p></dialog>`;
});
afterEach(() => {
  host.uninstall();
  document.body.innerHTML = "";
});

const frame = () => new Promise((r) => requestAnimationFrame(() => r(null)));
const channels = (n: number): ChannelRecord[] =>
  Array.from({ length: n }, (_, i) => ({ id: i + 1, name: `Channel ${i + 1}`, category: "News", logo: null, tvgId: `ch${i + 1}.tv` }) as ChannelRecord);

async function openWithOverride(channelId: number) {
  const creds = await import("../../lib/data/creds");
  const cache = await import("../../lib/data/cache");
  const prefs = await import("../../lib/data/preferences");
  const entry = await creds.addEntry({ type: "xtream", serverUrl: "http://127.0.0.1:9", username: "u", password: "p" });
  cache.setCached(entry._id, "live", channels(300), 60_000);
  await prefs.ensureLoaded();
  prefs.setChannelEpgOverride(entry._id, channelId, "other.tv");
  const { openMappingDialog, wireMappingDialog } = await import("../../lib/guide/mapping-dialog");
  wireMappingDialog();
  await openMappingDialog();
  await frame();
  return { list: document.getElementById("epg-map-list")!, rowOf: (id: number) => document.querySelector<HTMLElement>(`#epg-map-list [data-channel-id="${id}"]`) };
}

describe("the channel mapping dialog", () => {
  it("clearing a channel's override far down the list keeps the list where it was, the changed row flashing", async () => {
    const { list, rowOf } = await openWithOverride(200);
    const rowPx = parseFloat(rowOf(1)!.style.height);
    list.scrollTop = 195 * rowPx;
    list.dispatchEvent(new Event("scroll"));
    await frame();
    rowOf(200)!.click();
    expect((document.getElementById("epg-pick-dialog") as HTMLDialogElement).open).toBe(true);
    document.getElementById("epg-pick-clear")!.click();

    expect(list.scrollTop).toBe(195 * rowPx);
    expect(rowOf(200)?.dataset.justChanged).toBe("true");
    expect(rowOf(200)?.querySelector(".epg-map__pill")?.textContent).toBe("Auto");
  });

  it("a filter change starts the list from the top", async () => {
    const { list, rowOf } = await openWithOverride(200);
    list.scrollTop = 100 * parseFloat(rowOf(1)!.style.height);
    document.querySelector<HTMLElement>('[data-filter="overridden"]')!.click();
    expect(list.scrollTop).toBe(0);
    expect(document.querySelectorAll("#epg-map-list [data-channel-id]").length).toBe(1);
  });
});
