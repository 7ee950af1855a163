// The guide page's load: what the status area shows before any grid is drawn.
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
    <main id="epg-page-main">
      <p id="epg-title"></p>
      <span id="epg-day-label">Today</span>
      <div id="epg-status" class="epg-status" hidden></div>
      <section id="epg-grid" hidden><div id="epg-time-header-inner"></div><div id="epg-body"></div></section>
    </main>`;
});
afterEach(() => {
  host.uninstall();
  document.body.innerHTML = "";
});

const messageKey = () => document.querySelector<HTMLElement>("#epg-status .epg-message")?.dataset.messageKey ?? null;

describe("the guide page's load", () => {
  it("an active playlist without an address shows the no-playlist message", async () => {
    const creds = await import("../../lib/data/creds");
    await creds.addEntry({ type: "m3u", title: "Empty", url: "" });
    await import("../../lib/guide/epg-page");
    await vi.waitFor(() => expect(messageKey()).toBe("epg.noPlaylistSelected"), { timeout: 10_000 });
    expect(document.getElementById("epg-status")!.className).toContain("epg-status-text");
    expect(document.getElementById("epg-grid")!.hidden).toBe(true);
  });

  it("an M3U playlist with nothing cached asks for Live TV first", async () => {
    const creds = await import("../../lib/data/creds");
    await creds.addEntry({ type: "m3u", title: "List", url: "http://127.0.0.1:9/list.m3u" });
    await import("../../lib/guide/epg-page");
    await vi.waitFor(() => expect(messageKey()).toBe("epg.openLivetvFirst"), { timeout: 10_000 });
  });
});
