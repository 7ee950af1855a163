// The live channel list's rows: a channel without a playlist logo gets the
// public logo index's picture (a loopback stand-in here).
import "fake-indexeddb/auto";
import { IDBFactory } from "fake-indexeddb";
import { afterAll, beforeAll, describe, expect, it, vi } from "vitest";
import { startLogoIndexStub, type LogoIndexStub } from "../support/tmdb-stub";

let stub: LogoIndexStub;
beforeAll(async () => {
  stub = await startLogoIndexStub([{ channel: "AlphaOne.uk", url: "http://127.0.0.1:9/alpha.png", feed: null }]);
});
afterAll(() => stub.close());

describe("channel rows", () => {
  it("a row whose channel has no logo asks the logo index for one", async () => {
    globalThis.indexedDB = new IDBFactory();
    localStorage.setItem("xt_test_base:logo-index", stub.origin);
    document.body.innerHTML = `<div id="list"><div id="spacer"></div><div id="viewport"></div></div>`;
    const { installListView, showChannelList } = await import("../../lib/livetv/list");
    installListView();
    showChannelList([{ id: 1, name: "Alpha One", category: "News", tvgId: "AlphaOne.uk" }] as never);
    const box = document.querySelector<HTMLElement>('.channel-row[data-idx="0"] .logo-skel')!;
    expect(box.dataset.loaded).toBe("true");
    await vi.waitFor(() => expect(box.querySelector("img[data-logo-fallback]")?.getAttribute("src")).toBe("http://127.0.0.1:9/alpha.png"));
  });
});
