// A channel's logo box: the playlist's picture, and the public logo index's
// (a loopback stand-in here) when there is none or the picture fails.
import "fake-indexeddb/auto";
import { IDBFactory } from "fake-indexeddb";
import { afterAll, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { startLogoIndexStub, type LogoIndexStub } from "../support/tmdb-stub";

let stub: LogoIndexStub;
beforeAll(async () => {
  stub = await startLogoIndexStub([{ channel: "AlphaOne.uk", url: "http://127.0.0.1:9/alpha.png", feed: null }]);
});
afterAll(() => stub.close());
beforeEach(() => {
  globalThis.indexedDB = new IDBFactory();
  localStorage.clear();
  localStorage.setItem("xt_test_base:logo-index", stub.origin);
  document.body.replaceChildren();
  vi.resetModules();
});

const fallbackOf = (box: HTMLElement) => box.querySelector<HTMLImageElement>("img[data-logo-fallback]")?.getAttribute("src") ?? null;

describe("fillChannelLogo", () => {
  it.each([
    ["no logo at all", null],
    ["a logo that is no http(s) address", "javascript:alert(1)"],
  ])("%s: the index's picture at once", async (_what, logo) => {
    const { fillChannelLogo } = await import("../../lib/kit/channel-logo");
    const box = document.body.appendChild(document.createElement("span"));
    fillChannelLogo(box, { logo, tvgId: "AlphaOne.uk", name: "Alpha One" });
    expect(box.dataset.loaded).toBe("true");
    await vi.waitFor(() => expect(fallbackOf(box)).toBe("http://127.0.0.1:9/alpha.png"));
  });

  it("a picture that fails is replaced by the index's; one that loads stays", async () => {
    const { fillChannelLogo } = await import("../../lib/kit/channel-logo");
    const failing = document.body.appendChild(document.createElement("span"));
    fillChannelLogo(failing, { logo: "http://127.0.0.1:9/own.png", tvgId: "AlphaOne.uk", name: "Alpha One" });
    const own = failing.querySelector("img")!;
    expect(failing.dataset.loaded).toBeUndefined();
    own.dispatchEvent(new Event("error"));
    await vi.waitFor(() => expect(fallbackOf(failing)).toBe("http://127.0.0.1:9/alpha.png"));
    expect(own.isConnected).toBe(false);

    const loading = document.body.appendChild(document.createElement("span"));
    const cancel = fillChannelLogo(loading, { logo: "http://127.0.0.1:9/own.png", tvgId: "AlphaOne.uk" });
    loading.querySelector("img")!.dispatchEvent(new Event("load"));
    expect(loading.dataset.loaded).toBe("true");
    cancel();
    await new Promise((r) => setTimeout(r, 50));
    expect(fallbackOf(loading)).toBeNull();
  });
});
