// The radio display's programme line: the running programme of the station
// from the playlist's guide, loaded from the fake provider's XMLTV.
import "fake-indexeddb/auto";
import { IDBFactory } from "fake-indexeddb";
import { afterAll, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { startFakeProvider, type FakeProvider } from "../support/fake-provider";
import { nodeFetch } from "../support/node-fetch";

vi.setConfig({ testTimeout: 30_000 });

let provider: FakeProvider;
beforeAll(async () => {
  provider = await startFakeProvider({ ports: 1, sizes: { live: 10, vod: 1, series: 1, epgChannels: 6 } });
});
afterAll(() => provider.close());

const happyDomFetch = globalThis.fetch;
beforeEach(() => {
  globalThis.fetch = nodeFetch as typeof fetch;
  localStorage.clear();
  globalThis.indexedDB = new IDBFactory();
  document.body.innerHTML = `
    <div id="player-wrap"><div id="radio-display">
      <span data-radio-name>-</span><p data-radio-nowplaying hidden></p><p data-radio-desc hidden></p>
      <div data-radio-metarow hidden><span data-radio-tags></span><span data-radio-elapsed hidden><span data-radio-elapsed-time>0:00</span></span></div>
    </div></div>`;
  return () => {
    globalThis.fetch = happyDomFetch;
  };
});

describe("radio programme line", () => {
  it("shows the station's running programme once the guide is loaded, and nothing for a station without one", async () => {
    vi.resetModules();
    const creds = await import("../../lib/data/creds");
    const epg = await import("../../lib/data/epg-data");
    const entry = await creds.addEntry({ type: "xtream", serverUrl: provider.urls[0], username: provider.user, password: provider.pass });
    const state = await epg.loadProgrammes(entry._id, creds.entryToCreds(entry));
    expect(state).not.toBeNull();
    const now = Date.now();
    const [tvgId, list] = [...state!.programmes].find(([, l]) => l.some((p) => p.start <= now && now < p.stop))!;
    const airing = list.find((p) => p.start <= now && now < p.stop)!;

    const { page } = await import("../../lib/livetv/state");
    const radio = await import("../../lib/livetv/radio");
    page.activePlaylistId = entry._id;
    page.channels = [
      { id: 1, name: "Station One", category: "Radio", tvgId, url: "http://127.0.0.1:9/1.aac" },
      { id: 2, name: "Station Two", category: "Radio", url: "http://127.0.0.1:9/2.aac" },
    ] as never;
    const line = () => document.querySelector<HTMLElement>("[data-radio-nowplaying]")!;

    radio.enterRadioMode({ id: 1, name: "Station One", logo: null, category: "Radio", url: "http://127.0.0.1:9/1.aac" }, { probeIcy: false });
    expect([line().textContent, line().hidden]).toEqual([airing.title, false]);

    radio.enterRadioMode({ id: 2, name: "Station Two", logo: null, category: "Radio", url: "http://127.0.0.1:9/2.aac" }, { probeIcy: false });
    expect([line().textContent, line().hidden]).toEqual(["", true]);
    radio.leaveRadioMode();
  });
});
