// @vitest-environment node
// The container plan tables, the head sniff, the twin search against a
// loopback server, and the remux pin list.
import http from "node:http";
import { afterAll, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import {
  clearAlternativeCache,
  forgetHeldPins,
  isRemuxPinned,
  pinRemux,
  planLocalVodContainer,
  planVodContainer,
  probeAlternativeContainer,
  probeSourceHealth,
  sniffContainer,
  withExtension,
} from "../../lib/player/vod-mount";

const MKV = Buffer.from([0x1a, 0x45, 0xdf, 0xa3, ...Array(28).fill(0)]);
const MP4 = Buffer.concat([Buffer.from([0, 0, 0, 0x20]), Buffer.from("ftypisom"), Buffer.alloc(20)]);
const AVI = Buffer.concat([Buffer.from("RIFF"), Buffer.alloc(4), Buffer.from("AVI LIST"), Buffer.alloc(16)]);
const HTML = Buffer.from("<!doctype html><html></html>");
const routes: Record<string, { body: Buffer; delay?: number; status?: number }> = {
  "/a/film.avi": { body: MKV },
  "/b/film.avi": { body: AVI },
  "/b/film.mkv": { body: MKV },
  "/c/film.avi": { body: AVI },
  "/c/film.mp4": { body: MP4 },
  "/c/film.mkv": { body: MKV },
  "/d/film.avi": { body: AVI },
  "/d/film.mp4": { body: HTML, delay: 2500 },
  "/d/film.mkv": { body: MKV },
  "/e/page.html": { body: HTML },
  "/f/gone.mkv": { body: MKV, status: 404 },
};
// The node environment (its fetch cancels bodies cleanly) has no browser storage.
class MemoryStorage {
  items = new Map<string, string>();
  getItem(k: string) {
    return this.items.get(k) ?? null;
  }
  setItem(k: string, v: string) {
    this.items.set(k, String(v));
  }
  removeItem(k: string) {
    this.items.delete(k);
  }
  clear() {
    this.items.clear();
  }
}
const storage = new MemoryStorage();
vi.stubGlobal("localStorage", storage);

let server: http.Server;
let base: string;
const seen: string[] = [];

beforeAll(async () => {
  server = http.createServer((req, res) => {
    const path = new URL(req.url!, "http://x").pathname;
    seen.push(path);
    const r = routes[path];
    const send = () => {
      if (!r) return res.writeHead(404).end();
      res.writeHead(r.status ?? 206, { "content-type": "application/octet-stream" }).end(r.body);
    };
    if (r?.delay) setTimeout(send, r.delay);
    else send();
  });
  await new Promise<void>((r) => server.listen(0, "127.0.0.1", r));
  base = `http://127.0.0.1:${(server.address() as { port: number }).port}`;
});
afterAll(() => new Promise((r) => server.close(r)));
beforeEach(() => {
  seen.length = 0;
  clearAlternativeCache();
  forgetHeldPins();
  localStorage.clear();
});

describe("planVodContainer", () => {
  const I = (o: Partial<{ desktop: boolean; windows: boolean; remuxAvailable: boolean; pinned: boolean }>) => ({ desktop: true, windows: false, remuxAvailable: true, pinned: false, ...o });
  it.each([
    ["http://h/film.AVI", I({}), { mode: "unsupported", container: "avi" }],
    ["http://h/film.mkv?token=1", I({}), { mode: "remux" }],
    ["http://h/film.mkv", I({ remuxAvailable: false }), { mode: "unsupported", container: "mkv" }],
    ["http://h/film.mkv", I({ windows: true }), { mode: "direct" }],
    ["http://h/film.mkv", I({ windows: true, pinned: true }), { mode: "remux" }],
    ["http://h/film.mkv", I({ windows: true, pinned: true, remuxAvailable: false }), { mode: "unsupported", container: "mkv" }],
    ["http://h/film.mkv", I({ desktop: false }), { mode: "direct" }],
    ["http://h/film.mp4", I({}), { mode: "direct" }],
    ["ftp://h/film.mkv", I({}), { mode: "direct" }],
  ])("%s %o", (url, inputs, expected) => {
    expect(planVodContainer(url, inputs)).toEqual(expected);
  });
  it("local paths by their name", () => {
    expect(planLocalVodContainer("/home/u/Videos/A.MKV", I({}))).toEqual({ mode: "remux" });
    expect(planLocalVodContainer("/home/u/Videos/a.webm", I({}))).toEqual({ mode: "direct" });
  });
});

describe("sniff and twins", () => {
  it("needs 12 bytes; the first match wins", () => {
    expect(sniffContainer(new Uint8Array(MKV.subarray(0, 11)))).toBeNull();
    expect([MKV, MP4, AVI, Buffer.from([0x47, ...Array(15).fill(0)]), HTML].map((b) => sniffContainer(new Uint8Array(b)))).toEqual(["mkv", "mp4", "avi", "ts", null]);
  });
  it.each([
    ["http://h/x/film.avi?q=1", "mp4", "http://h/x/film.mp4?q=1"],
    ["http://h/x/.avi", "mp4", null],
    ["http://h/x/film", "mkv", null],
    ["movie/film.avi#t", "mkv", "/movie/film.mkv#t"],
  ])("withExtension(%s, %s)", (url, ext, out) => {
    expect(withExtension(url, ext)).toBe(out);
  });
  it("a mislabelled Matroska file is its own alternative, with no twin asked", async () => {
    expect(await probeAlternativeContainer(`${base}/a/film.avi`)).toEqual({ url: `${base}/a/film.avi`, container: "mkv" });
    expect(seen).toEqual(["/a/film.avi"]);
  });
  it("the second twin is not asked when the first answers in time and matches; a miss is cached", async () => {
    expect(await probeAlternativeContainer(`${base}/c/film.avi`)).toEqual({ url: `${base}/c/film.mp4`, container: "mp4" });
    expect(seen).toEqual(["/c/film.avi", "/c/film.mp4"]);
    expect(await probeAlternativeContainer(`${base}/b/film.avi`)).toEqual({ url: `${base}/b/film.mkv`, container: "mkv" });
    seen.length = 0;
    expect(await probeAlternativeContainer(`${base}/e/page.html`)).toBeNull();
    expect(await probeAlternativeContainer(`${base}/e/page.html`)).toBeNull();
    expect(seen).toEqual(["/e/page.html", "/e/page.mp4", "/e/page.mkv"]);
  });
  it("a slow first twin starts the second after 1.8 s and the matching one wins", async () => {
    const t0 = Date.now();
    expect(await probeAlternativeContainer(`${base}/d/film.avi`)).toEqual({ url: `${base}/d/film.mkv`, container: "mkv" });
    expect(seen).toEqual(["/d/film.avi", "/d/film.mp4", "/d/film.mkv"]);
    expect(Date.now() - t0).toBeLessThan(5000);
  }, 10000);
  it("source health", async () => {
    expect(await probeSourceHealth(`${base}/b/film.mkv`)).toBe("media");
    expect(await probeSourceHealth(`${base}/e/page.html`)).toBe("not-media");
    expect(await probeSourceHealth(`${base}/f/gone.mkv`)).toBe("unreachable");
    expect(await probeSourceHealth(`http://127.0.0.1:1/x.mkv`)).toBe("unreachable");
  });
});

describe("remux pin list", () => {
  it("adds once, persists, reads a corrupt list as empty, and holds a pin the storage refused for the page", () => {
    pinRemux("p1", "movie:1");
    pinRemux("p1", "movie:1");
    expect(localStorage.getItem("xt_vod_remux_fallback:p1")).toBe('["movie:1"]');
    forgetHeldPins();
    expect(isRemuxPinned("p1", "movie:1")).toBe(true);
    localStorage.setItem("xt_vod_remux_fallback:p2", "not json");
    expect(isRemuxPinned("p2", "movie:1")).toBe(false);
    pinRemux(null, "movie:2");
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    vi.spyOn(storage, "setItem").mockImplementation(() => {
      throw new Error("full");
    });
    pinRemux("p2", "episode:9");
    expect(isRemuxPinned("p2", "episode:9")).toBe(true);
    expect(String(warn.mock.calls[0]?.[0])).toContain("[xt:vod-remux-memory] failed to persist remux pin");
    vi.mocked(storage.setItem).mockRestore();
  });
});
