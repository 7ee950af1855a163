import "fake-indexeddb/auto";
import { IDBFactory } from "fake-indexeddb";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { fakeHost, type FakeHost } from "../support/fake-host";

type LocalContent = typeof import("../../lib/data/local-content");

let host: FakeHost;

async function page(): Promise<LocalContent> {
  vi.resetModules();
  return import("../../lib/data/local-content");
}

function rawValue(id: string): Promise<unknown> {
  return new Promise((resolve, reject) => {
    const req = indexedDB.open("xt_local_content");
    req.onsuccess = () => {
      const db = req.result;
      const get = db.transaction("entries", "readonly").objectStore("entries").get(id);
      get.onsuccess = () => {
        db.close();
        resolve(get.result);
      };
      get.onerror = () => reject(get.error);
    };
    req.onerror = () => reject(req.error);
  });
}

beforeEach(() => {
  globalThis.indexedDB = new IDBFactory();
  host = fakeHost();
  host.install();
});
afterEach(() => {
  vi.restoreAllMocks();
  host.uninstall();
});

describe("utf8ByteLength", () => {
  it("agrees with the encoder", async () => {
    const { utf8ByteLength } = await page();
    for (const text of ["", "abc", "é", "€", "😀", "\ud800x", "a\udc00"]) {
      expect(utf8ByteLength(text)).toBe(new TextEncoder().encode(text).length);
    }
  });
});

describe("local content", () => {
  it("stores and reads a text; nothing stored reads as empty; delete removes it", async () => {
    const lc = await page();
    expect(await lc.getLocalContent("p")).toBe("");
    expect(await lc.getLocalContent("")).toBe("");
    expect(await lc.setLocalContent("", "x")).toBe(false);
    expect(await lc.setLocalContent("p", "#EXTM3U\n#EXTINF:-1,A\nhttp://h/a.ts\n")).toBe(true);
    expect(await lc.getLocalContent("p", { waitForOpen: true })).toBe("#EXTM3U\n#EXTINF:-1,A\nhttp://h/a.ts\n");
    await lc.deleteLocalContent("p");
    expect(await lc.getLocalContent("p")).toBe("");
  });

  it("limits texts to 25 MiB counted in UTF-8 bytes", async () => {
    const lc = await page();
    const limit = lc.LOCAL_CONTENT_MAX_BYTES;
    expect(limit).toBe(25 * 1024 * 1024);
    vi.spyOn(console, "warn").mockImplementation(() => {});
    // Half the limit in characters, but over it in bytes.
    expect(await lc.setLocalContent("p", "é".repeat(limit / 2 + 1))).toBe(false);
    expect(await lc.setLocalContent("p", "é".repeat(limit / 2))).toBe(true);
  });

  it("keeps credentials of stream addresses out of the database and puts them back on read", async () => {
    const lc = await page();
    const text = [
      '#EXTM3U x-tvg-url="http://127.0.0.1:8080/xmltv.php?username=u&password=s3cret"',
      "#EXTINF:-1,A",
      "http://127.0.0.1:8080/live/u/s3cret/1.ts",
      '{"url":"http://u:s3cret@127.0.0.1/x.m3u8"}',
    ].join("\r\n");
    expect(await lc.setLocalContent("p", text)).toBe(true);
    const raw = String(await rawValue("p"));
    expect(raw).not.toContain("s3cret");
    expect(raw.split("\r\n")).toHaveLength(4);
    expect(await lc.getLocalContent("p")).toBe(text);
    // A new page reads the values back from the credential store.
    const again = await page();
    expect(await again.getLocalContent("p")).toBe(text);
  });
});
