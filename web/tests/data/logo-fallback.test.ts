import "fake-indexeddb/auto";
import { IDBFactory } from "fake-indexeddb";
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { startLogoIndexStub, type LogoIndexStub } from "../support/tmdb-stub";
import { sendJson } from "../../../tests/fixtures/tmdb/index.mjs";
import { buildLogoTables, channelCountry, lookupLogo, normalizeChannelName, reduceLogoIndex } from "../../lib/data/logo-fallback";

// Stub servers on loopback; a loaded machine must not time these out.
vi.setConfig({ testTimeout: 30_000 });

describe("index reduction and lookup", () => {
  it.each([
    [
      "the channel's own logo beats a wide feed logo",
      [
        { channel: "Alpha.uk", url: "http://l/feed.png", feed: "HD", width: 1000, format: "PNG" },
        { channel: "alpha.uk", url: "http://l/own.png", feed: null, format: "PNG" },
      ],
      [["alpha.uk", "http://l/own.png"]],
    ],
    [
      "equal scores: the URL that sorts first",
      [
        { channel: "B.de", url: "http://l/z.png" },
        { channel: "B.de", url: "http://l/a.png" },
      ],
      [["B.de", "http://l/a.png"]],
    ],
    [
      "non-http and incomplete records are skipped",
      [{ channel: "C.fr", url: "javascript:alert(1)" }, { channel: "", url: "http://x" }, { url: "http://y" }, null, 5, { channel: "D.fr", url: "HTTPS://l/d.png" }],
      [["D.fr", "HTTPS://l/d.png"]],
    ],
  ])("%s", (_name, records, pairs) => {
    expect(reduceLogoIndex(records)).toEqual(pairs);
  });

  it("refuses an index that is not a list", () => {
    expect(() => reduceLogoIndex({ logos: [] })).toThrow();
  });

  it.each([
    ["UK: Alpha One HD", "alphaone"],
    ["DE - Sport 1 FHD", "sport1"],
    ["Nova-HD backup", "nova"],
    ["Télé Ça Va", "telecava"],
    ["AB-CD", "abcd"],
  ])("normalizeChannelName(%s) = %s", (name, key) => {
    expect(normalizeChannelName(name)).toBe(key);
  });

  it.each([
    ["AlphaOne.uk@HD", "", "uk"],
    ["Alpha.gbr", "", "uk"],
    ["Alpha.xyz", "DEU | Alpha", "de"],
    ["", "USA: Alpha", "us"],
    ["", "ABC: Alpha", null],
    ["", "Alpha", null],
  ])("channelCountry(%s, %s) = %s", (id, name, want) => {
    expect(channelCountry(id, name)).toBe(want);
  });

  const tables = buildLogoTables([
    ["AlphaOne.uk", "http://l/a-uk.png"],
    ["AlphaOne.ie", "http://l/a-ie.png"],
    ["Beta.de", "http://l/b.png"],
    ["Beta.at", "http://l/b.png"],
    ["TV.fr", "http://l/tv.png"],
  ]);
  it.each([
    ["by identifier, with the feed cut and any case", { tvgId: "alphaone.UK@HD", name: "x" }, "http://l/a-uk.png"],
    ["by name, the prefix's country decides", { name: "UK: Alpha One HD" }, "http://l/a-uk.png"],
    ["two countries and no country: no guess", { name: "Alpha One" }, null],
    ["two countries sharing one URL", { name: "Beta" }, "http://l/b.png"],
    ["a name key shorter than 3", { name: "TV" }, null],
    ["by the identifier's stem when the name says nothing", { tvgId: "Beta.ch", name: "??" }, "http://l/b.png"],
  ])("%s", (_name, channel, want) => {
    expect(lookupLogo(tables, channel)).toBe(want);
  });
});

describe("loading the index", () => {
  let stub: LogoIndexStub;
  let mod: typeof import("../../lib/data/logo-fallback");
  const page = async () => {
    vi.resetModules();
    mod = await import("../../lib/data/logo-fallback");
  };

  beforeAll(async () => {
    stub = await startLogoIndexStub([{ channel: "AlphaOne.uk", url: "http://127.0.0.1:9/a.png", feed: null }]);
  });
  afterAll(() => stub.close());
  beforeEach(async () => {
    globalThis.indexedDB = new IDBFactory();
    localStorage.clear();
    localStorage.setItem("xt_test_base:logo-index", stub.origin);
    stub.answerWith(null);
    stub.setRecords([{ channel: "AlphaOne.uk", url: "http://127.0.0.1:9/a.png", feed: null }]);
    vi.spyOn(console, "warn").mockImplementation(() => {});
    await page();
  });
  afterEach(() => {
    vi.restoreAllMocks();
    vi.useRealTimers();
    document.body.replaceChildren();
  });

  it("downloads once, then reads the stored index on the next page", async () => {
    const before = stub.requests;
    expect(lookupLogo((await mod.loadLogoIndex())!, { tvgId: "AlphaOne.uk" })).toBe("http://127.0.0.1:9/a.png");
    await mod.loadLogoIndex();
    await page();
    expect(await mod.loadLogoIndex()).not.toBeNull();
    expect(stub.requests - before).toBe(1);
  });

  it("a failed download backs off five minutes, across pages", async () => {
    stub.answerWith((_req, res) => sendJson(res, 500, {}));
    const before = stub.requests;
    expect(await mod.loadLogoIndex()).toBeNull();
    await page();
    expect(await mod.loadLogoIndex()).toBeNull();
    expect(stub.requests - before).toBe(1);
    localStorage.setItem("xt_logo_fallback_fail_at", String(Date.now() - 301_000));
    stub.answerWith(null);
    await page();
    expect(await mod.loadLogoIndex()).not.toBeNull();
    expect(localStorage.getItem("xt_logo_fallback_fail_at")).toBeNull();
  });

  it.each([
    ["an object", { logos: [] }],
    ["HTML", "<html>"],
  ])("an index that is %s fails cleanly", async (_name, body) => {
    stub.answerWith((_req, res) => sendJson(res, 200, body as never));
    expect(await mod.loadLogoIndex()).toBeNull();
  });

  it("an 8-day-old index is used at once and refreshed; a failed refresh keeps it", async () => {
    await mod.loadLogoIndex();
    const db = await new Promise<IDBDatabase>((r) => {
      const req = indexedDB.open("xt_logo_fallback");
      req.onsuccess = () => r(req.result);
    });
    await new Promise<void>((r) => {
      const tx = db.transaction("entries", "readwrite");
      tx.objectStore("entries").put({ pairs: [["Old.uk", "http://127.0.0.1:9/old.png"]], fetchedAt: Date.now() - 8 * 86_400_000 }, "logos");
      tx.oncomplete = () => r();
    });
    db.close();
    stub.answerWith((_req, res) => sendJson(res, 500, {}));
    await page();
    const before = stub.requests;
    const tables = await mod.loadLogoIndex();
    expect(lookupLogo(tables!, { tvgId: "Old.uk" })).toBe("http://127.0.0.1:9/old.png");
    await vi.waitFor(() => expect(stub.requests).toBe(before + 1));
    await new Promise((r) => setTimeout(r, 30));
    expect(await mod.loadLogoIndex()).toBe(tables);
    expect(localStorage.getItem("xt_logo_fallback_fail_at")).toBeNull();
  });

  it("appends one fallback picture to a container that has none", async () => {
    const box = document.createElement("div");
    document.body.append(box);
    mod.requestLogoFallback(box, { tvgId: "AlphaOne.uk@SD", name: "Alpha" });
    await vi.waitFor(() => expect(box.querySelector("img[data-logo-fallback]")).not.toBeNull());
    const img = box.querySelector("img")!;
    expect(img.getAttribute("src")).toBe("http://127.0.0.1:9/a.png");
    expect(img.referrerPolicy).toBe("no-referrer");
    img.onerror?.(new Event("error") as never);
    expect(box.querySelector("img")).toBeNull();
    expect(box.getAttribute("data-loaded")).toBe("true");

    const taken = document.createElement("div");
    taken.append(document.createElement("img"));
    document.body.append(taken);
    mod.requestLogoFallback(taken, { tvgId: "AlphaOne.uk" });
    await new Promise((r) => setTimeout(r, 50));
    expect(taken.querySelectorAll("img")).toHaveLength(1);
  });
});
