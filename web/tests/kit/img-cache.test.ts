import "fake-indexeddb/auto";
import { IDBFactory } from "fake-indexeddb";
import http from "node:http";
import { Blob as NodeBlob } from "node:buffer";
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { gradientPng } from "../../../tests/fixtures/tmdb/index.mjs";

// Stub servers on loopback; a loaded machine must not time these out.
vi.setConfig({ testTimeout: 30_000 });

type ImgCache = typeof import("../../lib/kit/img-cache");

// A picture server on the IPv6 loopback: 127.0.0.1 addresses are never cached by design.
let server: http.Server;
let base = "";
let hits: string[] = [];
let holdRequests = false;
const held: Array<() => void> = [];
const png = gradientPng(8, 8, [200, 10, 10], [10, 10, 200]);

beforeAll(async () => {
  server = http.createServer((req, res) => {
    if (req.method === "OPTIONS") {
      res.writeHead(204, { "Access-Control-Allow-Origin": "*", "Access-Control-Allow-Headers": "*" });
      return res.end();
    }
    hits.push(req.url!);
    const answer = () => {
      if (req.url!.startsWith("/missing")) {
        res.writeHead(404, { "Access-Control-Allow-Origin": "*" });
        return res.end();
      }
      res.writeHead(200, { "Content-Type": "image/png", "Access-Control-Allow-Origin": "*" });
      res.end(png);
    };
    if (holdRequests) held.push(answer);
    else answer();
  });
  await new Promise<void>((r) => server.listen(0, "::1", r));
  base = `http://[::1]:${(server.address() as { port: number }).port}`;
});
afterAll(() => new Promise<void>((r) => server.close(() => r())));

/** A viewport observer the test scrolls by hand. */
class ManualObserver {
  static all: ManualObserver[] = [];
  watched = new Set<Element>();
  constructor(private cb: IntersectionObserverCallback) {
    ManualObserver.all.push(this);
  }
  observe(el: Element) {
    this.watched.add(el);
  }
  unobserve(el: Element) {
    this.watched.delete(el);
  }
  disconnect() {
    this.watched.clear();
  }
  show(el: Element) {
    if (this.watched.has(el)) this.cb([{ target: el, isIntersecting: true } as IntersectionObserverEntry], this as never);
  }
}

let cache: ImgCache;
let revoked: string[] = [];

beforeEach(async () => {
  globalThis.indexedDB = new IDBFactory();
  localStorage.clear();
  holdRequests = false;
  for (const answer of held.splice(0)) answer();
  await new Promise((r) => setTimeout(r, 20));
  hits = [];
  revoked = [];
  ManualObserver.all = [];
  vi.stubGlobal("IntersectionObserver", ManualObserver);
  vi.stubGlobal("requestIdleCallback", (cb: () => void) => setTimeout(cb, 0));
  let n = 0;
  vi.spyOn(URL, "createObjectURL").mockImplementation(() => `blob:test/${++n}`);
  vi.spyOn(URL, "revokeObjectURL").mockImplementation((u: string) => void revoked.push(u));
  vi.resetModules();
  cache = await import("../../lib/kit/img-cache");
});
afterEach(() => {
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
  document.body.replaceChildren();
});

function img(): HTMLImageElement {
  const el = document.createElement("img");
  document.body.append(el);
  return el;
}
const observer = () => ManualObserver.all[0];
const srcOf = (el: HTMLImageElement) => el.getAttribute("src");

describe("pure rules", () => {
  it.each([
    ["http://LOCALHOST/a.png", false],
    ["http://127.0.0.1:8080/a.png", false],
    ["http://asset.localhost/a.png", false],
    ["http://tiles.app.Localhost/a.png", false],
    ["http://cdn.example/a.png", true],
    ["https://[::1]:9/a.png", true],
    ["/relative.png", false],
    ["data:image/png;base64,AA", false],
    ["blob:tolva://localhost/x", false],
    ["ftp://h/a.png", false],
  ])("isCacheableImageUrl(%s) = %s", (url, want) => {
    expect(cache.isCacheableImageUrl(url)).toBe(want);
  });

  it.each([
    [100, 50, 128, null],
    [1000, 500, 128, { width: 128, height: 64 }],
    [0, 10, 128, null],
    [3000, 1, 1280, { width: 1280, height: 1 }],
    [Number.NaN, 10, 128, null],
    [10, 10, -1, null],
  ])("fitWithin(%s, %s, %s)", (w, h, side, want) => {
    expect(cache.fitWithin(w, h, side)).toEqual(want);
  });

  it("keys are kind and address", () => {
    expect(cache.imageCacheKey("logo", "http://a/b")).toBe("logo:http://a/b");
  });
});

describe("showing pictures", () => {
  it("first sight loads from the network and fills the copy; the next element gets an object URL", async () => {
    const url = `${base}/p/1.png`;
    const a = img();
    cache.setCachedImage(a, url, "poster");
    expect(srcOf(a)).toBeNull();
    observer().show(a);
    await vi.waitFor(() => expect(srcOf(a)).toBe(url));
    await vi.waitFor(() => expect(hits).toEqual(["/p/1.png"]));
    const b = img();
    await vi.waitFor(() => {
      cache.setCachedImage(b, url, "poster");
      expect(srcOf(b)).toMatch(/^blob:test\//);
    });
    expect(srcOf(a)).toBe(url);
    expect(hits).toHaveLength(1);
  });

  it("a picture in the store shows without a request and without reading the network", async () => {
    // fake-indexeddb keeps only Node's own Blob; a record as an earlier page wrote it.
    const url = `${base}/p/2.png`;
    const db = await cache.openImageCacheDb();
    await new Promise<void>((resolve) => {
      const tx = db!.transaction("images", "readwrite");
      tx.objectStore("images").put({ blob: new NodeBlob([png]), cachedAt: Date.now() }, `logo:${url}`);
      tx.oncomplete = () => resolve();
    });
    const b = img();
    cache.setCachedImage(b, url, "logo");
    observer().show(b);
    await vi.waitFor(() => expect(srcOf(b)).toMatch(/^blob:/));
    await new Promise((r) => setTimeout(r, 30));
    expect(hits).toHaveLength(0);
  });

  it("a loopback or relative address is set directly and never fetched", async () => {
    const a = img();
    cache.setCachedImage(a, "/logo.png", "logo");
    expect(srcOf(a)).toBe("/logo.png");
    expect(observer()?.watched.size ?? 0).toBe(0);
  });

  it("a failed fill is remembered: later requests set the address with no new fill", async () => {
    const url = `${base}/missing/3.png`;
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    const a = img();
    cache.setCachedImage(a, url, "poster");
    observer().show(a);
    await vi.waitFor(() => expect(warn.mock.calls.flat().join(" ")).toContain("background fill failed"));
    const b = img();
    cache.setCachedImage(b, url, "poster");
    expect(srcOf(b)).toBe(url);
    await new Promise((r) => setTimeout(r, 30));
    expect(hits).toHaveLength(1);
    expect(await cache.clearImageCache()).toBe(0);
    const c = img();
    cache.setCachedImage(c, url, "poster");
    expect(srcOf(c)).toBeNull();
  });

  it("an element re-targeted while waiting keeps its later picture", async () => {
    const cached = `${base}/p/b.png`;
    const first = img();
    cache.setCachedImage(first, cached, "poster");
    observer().show(first);
    await vi.waitFor(() => expect(hits).toHaveLength(1));
    const el = img();
    await vi.waitFor(() => {
      cache.setCachedImage(el, `${base}/p/a.png`, "poster");
      cache.setCachedImage(el, cached, "poster");
      expect(srcOf(el)).toMatch(/^blob:/);
    });
    const shown = srcOf(el);
    observer().show(el);
    await new Promise((r) => setTimeout(r, 30));
    expect(srcOf(el)).toBe(shown);
    expect(hits).toHaveLength(1);
  });
});

describe("limits", () => {
  it("at most six fills run at once; the seventh starts when one ends", async () => {
    holdRequests = true;
    const els = Array.from({ length: 7 }, (_, i) => {
      const el = img();
      cache.setCachedImage(el, `${base}/p/g${i}.png`, "poster");
      observer().show(el);
      return el;
    });
    await vi.waitFor(() => expect(hits).toHaveLength(6));
    await new Promise((r) => setTimeout(r, 50));
    expect(hits).toHaveLength(6);
    held.shift()!();
    await vi.waitFor(() => expect(hits).toHaveLength(7));
    holdRequests = false;
    for (const answer of held.splice(0)) answer();
    expect(els).toHaveLength(7);
  });

  it("an element removed before its fill's turn causes no download", async () => {
    holdRequests = true;
    for (let i = 0; i < 6; i++) {
      const el = img();
      cache.setCachedImage(el, `${base}/p/busy${i}.png`, "poster");
      observer().show(el);
    }
    const gone = img();
    cache.setCachedImage(gone, `${base}/p/gone.png`, "poster");
    observer().show(gone);
    await vi.waitFor(() => expect(hits).toHaveLength(6));
    gone.remove();
    holdRequests = false;
    for (const answer of held.splice(0)) answer();
    await new Promise((r) => setTimeout(r, 100));
    expect(hits).not.toContain("/p/gone.png");
  });

  it("the 513th picture evicts and revokes the least recently used object URL", async () => {
    const db = await cache.openImageCacheDb();
    await new Promise<void>((resolve) => {
      const tx = db!.transaction("images", "readwrite");
      for (let i = 0; i < 513; i++) tx.objectStore("images").put({ blob: new NodeBlob(["x"]), cachedAt: Date.now() }, `logo:http://cdn.example/${i}.png`);
      tx.oncomplete = () => resolve();
    });
    const first = img();
    for (let i = 0; i < 513; i++) {
      const el = i === 0 ? first : img();
      cache.setCachedImage(el, `http://cdn.example/${i}.png`, "logo");
      observer().show(el);
      await vi.waitFor(() => expect(srcOf(el)).toMatch(/^blob:/), { interval: 1 });
    }
    expect(revoked).toEqual([srcOf(first)]);
    expect(await cache.clearImageCache()).toBe(513);
    expect(revoked).toHaveLength(513);
  }, 60_000);

  it("the daily prune deletes records older than 30 days and revokes their URLs", async () => {
    const now = Date.now();
    const db = await cache.openImageCacheDb();
    const put = (key: string, rec: object) =>
      new Promise<void>((resolve) => {
        const tx = db!.transaction("images", "readwrite");
        tx.objectStore("images").put(rec, key);
        tx.oncomplete = () => resolve();
      });
    await put("poster:http://cdn.example/old.png", { blob: new NodeBlob(["o"]), cachedAt: now - 31 * 86_400_000 });
    await put("poster:http://cdn.example/new.png", { blob: new NodeBlob(["n"]), cachedAt: now });
    await put("poster:http://cdn.example/undated.png", { blob: new NodeBlob(["u"]) });
    const count = async () => (await cache.clearImageCache().then((n) => n)) as number;

    localStorage.setItem("xt_img_cache_pruned_at", String(now - 3_600_000));
    const el = img();
    cache.setCachedImage(el, "http://cdn.example/old.png", "poster");
    observer().show(el);
    await vi.waitFor(() => expect(srcOf(el)).toMatch(/^blob:/));
    await new Promise((r) => setTimeout(r, 50));
    expect(revoked).toEqual([]);

    vi.resetModules();
    cache = await import("../../lib/kit/img-cache");
    localStorage.removeItem("xt_img_cache_pruned_at");
    const el2 = img();
    cache.setCachedImage(el2, "http://cdn.example/new.png", "poster");
    ManualObserver.all.at(-1)!.show(el2);
    await vi.waitFor(() => expect(Number(localStorage.getItem("xt_img_cache_pruned_at"))).toBeGreaterThan(0));
    expect(await count()).toBe(2);
  });
});

describe("action and release", () => {
  it("update does nothing for the same address, clears for an empty one; release drops waiting elements", () => {
    const el = img();
    const action = cache.imgCacheAction(el, { url: "/a.png", kind: "logo" });
    expect(srcOf(el)).toBe("/a.png");
    action.update({ url: "/a.png", kind: "logo" });
    action.update({ url: "", kind: "logo" });
    expect(el.hasAttribute("src")).toBe(false);
    action.update({ url: `${base}/p/w.png`, kind: "logo" });
    expect(observer().watched.has(el)).toBe(true);
    const box = document.createElement("div");
    box.append(el);
    document.body.append(box);
    el.setAttribute("srcset", "x 1x");
    cache.releaseImages(box);
    expect(observer().watched.has(el)).toBe(false);
    expect(el.hasAttribute("srcset")).toBe(false);
    expect(() => cache.releaseImages(null)).not.toThrow();
    action.destroy();
  });
});
