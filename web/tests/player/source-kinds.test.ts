// @vitest-environment node
import http from "node:http";
import type { AddressInfo } from "node:net";
import { afterAll, beforeAll, beforeEach, describe, expect, it } from "vitest";
import {
  classifySourceKind,
  guessStreamMimeType,
  isDashSource,
  isKnownHlsTs,
  probeTsServesHls,
  resetSourceMemoryForTests,
  sniffStreamKind,
} from "../../lib/player/player-runtime/source-kinds";

describe("classifySourceKind", () => {
  it.each([
    ["http://h/a/index.m3u8", null, "hls"],
    ["http://h/a/INDEX.M3U8?token=1", null, "hls"],
    ["http://h/a/index.m3u8#frag", null, "unknown"],
    ["http://h/a.mpd", null, "dash"],
    ["http://h/live/u/p/1.ts", "application/dash+xml", "ts"],
    ["http://h/film.MKV", null, "native"],
    ["http://h/a.mp3?x", null, "native"],
    ["http://h/live/u/p/123", "application/x-mpegURL", "unknown"],
    ["http://h/stream", "application/dash+xml", "dash"],
    ["http://h/stream", "video/MP2T", "ts"],
    ["http://h/stream", "video/mpeg", "ts"],
    ["http://h/stream", "video/webm", "native"],
    ["http://h/stream", "audio/aac", "native"],
    ["http://h/stream", "", "unknown"],
    ["", null, "unknown"],
    ["http://h/tsfile", null, "unknown"],
  ])("%s + %j → %s", (url, mime, kind) => {
    expect(classifySourceKind(url, mime)).toBe(kind);
  });

  it("DASH by manifest type first", () => {
    expect(isDashSource({ manifestType: "DASH" }, "http://h/1.ts", null)).toBe(true);
    expect(isDashSource({ manifestType: "mpd" }, "http://h/x", null)).toBe(true);
    expect(isDashSource(null, "http://h/x.mpd", null)).toBe(true);
    expect(isDashSource({ manifestType: "hls" }, "http://h/x.m3u8", null)).toBe(false);
  });

  it.each([
    ["http://h/a.m3u8?x", "application/vnd.apple.mpegurl"],
    ["http://h/a.ts", "video/mp2t"],
    ["http://h/a.M4V", "video/mp4"],
    ["http://h/a.mkv", "video/x-matroska"],
    ["http://h/a.webm", "video/webm"],
    ["http://h/a.mov", "video/quicktime"],
    ["http://h/a.avi", "video/x-msvideo"],
    ["http://h/a.mpd", "application/dash+xml"],
    ["http://h:8080/live/user/pass/1234", "application/vnd.apple.mpegurl"],
    ["http://h/live/user/1234", "video/*"],
    ["", "video/*"],
  ])("guessStreamMimeType(%s) = %s", (url, mime) => {
    expect(guessStreamMimeType(url)).toBe(mime);
  });
});

// A loopback server answering by path; it counts requests and their Range headers.
let server: http.Server;
let base: string;
let baseAlt: string;
const seen: Array<{ path: string; range: string | undefined; host: string | undefined }> = [];
const BOM = "\uFEFF";

beforeAll(async () => {
  server = http.createServer((req, res) => {
    seen.push({ path: req.url ?? "", range: req.headers.range, host: req.headers.host });
    const path = req.url ?? "";
    if (path.startsWith("/silent")) return; // never answers
    if (path.startsWith("/dash")) return void res.writeHead(206, { "content-type": "application/dash+xml" }).end("<");
    if (path.startsWith("/mpegts")) return void res.writeHead(206, { "content-type": "video/mp2t" }).end("G");
    if (path.startsWith("/mp4")) return void res.writeHead(206, { "content-type": "video/mp4" }).end("x");
    if (path.startsWith("/redir")) return void res.writeHead(302, { location: "/final/manifest.mpd" }).end();
    if (path.startsWith("/final")) return void res.writeHead(206, { "content-type": "application/octet-stream" }).end("x");
    if (path.startsWith("/bom-hls.ts")) return void res.writeHead(200, { "content-type": "video/mp2t" }).end(BOM + "\n#EXTM3U\n#EXT-X-VERSION:3\n");
    if (path.startsWith("/typed-hls.ts")) return void res.writeHead(200, { "content-type": "application/vnd.apple.mpegurl" }).end("junk");
    if (path.startsWith("/real.ts")) return void res.writeHead(200, { "content-type": "video/mp2t" }).end(Buffer.alloc(512, 0x47));
    if (path.startsWith("/empty.ts")) return void res.writeHead(200).end();
    if (path.startsWith("/endless.ts")) {
      res.writeHead(200, { "content-type": "text/plain" });
      const t = setInterval(() => res.write("#EXTM3U padding padding padding padding padding padding padding\n"), 5);
      res.on("close", () => clearInterval(t));
      return;
    }
    res.writeHead(200, { "content-type": "text/html" }).end("<html>");
  });
  await new Promise<void>((r) => server.listen(0, "127.0.0.1", r));
  const port = (server.address() as AddressInfo).port;
  base = `http://127.0.0.1:${port}`;
  baseAlt = `http://localhost:${port}`;
});
afterAll(() => new Promise<void>((r) => server.close(() => r())));
beforeEach(() => {
  resetSourceMemoryForTests();
  seen.length = 0;
});

describe("sniffStreamKind", () => {
  it("decides from the path alone without a request", async () => {
    expect(await sniffStreamKind(`${base}/x/index.m3u8#frag`)).toBe("hls");
    expect(await sniffStreamKind(`${base}/x/list.m3u`)).toBe("hls");
    expect(await sniffStreamKind(`${base}/x/a.mpd#t`)).toBe("dash");
    expect(await sniffStreamKind("not a url")).toBe("hls");
    expect(seen).toEqual([]);
  });

  it.each([
    ["/dash/1", "dash"],
    ["/mpegts/live/u/p/1", "ts"],
    ["/mp4/x", "native"],
    ["/redir/x", "dash"],
    ["/html", "hls"],
  ])("%s → %s with one Range bytes=0-0 request", async (path, kind) => {
    expect(await sniffStreamKind(base + path)).toBe(kind);
    expect(seen.map((s) => s.range)).toEqual(path === "/redir/x" ? ["bytes=0-0", "bytes=0-0"] : ["bytes=0-0"]);
  });

  it("one request per origin: a second channel uses the cached kind", async () => {
    expect(await sniffStreamKind(`${base}/mpegts/live/u/p/1`)).toBe("ts");
    expect(await sniffStreamKind(`${base}/mpegts/live/u/p/2`)).toBe("ts");
    expect(seen.length).toBe(1);
    // Another origin (same port, other host name) asks again.
    expect(await sniffStreamKind(`${baseAlt}/dash/x`)).toBe("dash");
    expect(seen.length).toBe(2);
  });

  it("a silent server gives hls after the time-out and nothing is remembered", async () => {
    const t0 = Date.now();
    expect(await sniffStreamKind(`${base}/silent/1`)).toBe("hls");
    expect(Date.now() - t0).toBeGreaterThanOrEqual(3900);
    expect(Date.now() - t0).toBeLessThan(6000);
    expect(await sniffStreamKind(`${base}/silent/2`).then(() => seen.length)).toBe(2);
  }, 15000);
});

describe("probeTsServesHls", () => {
  const current = () => true;
  it.each([
    ["/bom-hls.ts", "hls"],
    ["/typed-hls.ts", "hls"],
    ["/real.ts", "error"],
    ["/empty.ts", "error"],
    ["/endless.ts", "hls"],
  ])("%s → %s", async (path, want) => {
    expect(await probeTsServesHls(base + path, current)).toBe(want);
    expect(seen[0]?.range).toBe("bytes=0-511");
  });

  it("remembers HLS and not-HLS answers, not inconclusive ones", async () => {
    await probeTsServesHls(`${base}/bom-hls.ts`, current);
    await probeTsServesHls(`${base}/real.ts`, current);
    await probeTsServesHls(`${base}/empty.ts`, current);
    expect(isKnownHlsTs(`${base}/bom-hls.ts`)).toBe(true);
    seen.length = 0;
    expect(await probeTsServesHls(`${base}/bom-hls.ts`, current)).toBe("hls");
    expect(await probeTsServesHls(`${base}/real.ts`, current)).toBe("error");
    expect(seen).toEqual([]);
    expect(await probeTsServesHls(`${base}/empty.ts`, current)).toBe("error");
    expect(seen.length).toBe(1);
  });

  it("a stale probe gives error and remembers nothing", async () => {
    expect(await probeTsServesHls(`${base}/bom-hls.ts`, () => false)).toBe("error");
    expect(seen).toEqual([]);
    let live = true;
    const p = probeTsServesHls(`${base}/bom-hls.ts`, () => live);
    live = false;
    expect(await p).toBe("error");
    expect(isKnownHlsTs(`${base}/bom-hls.ts`)).toBe(false);
  });

  it("a time-out is inconclusive and probed again next time", async () => {
    expect(await probeTsServesHls(`${base}/silent/x.ts`, current)).toBe("error");
    expect(await probeTsServesHls(`${base}/silent/x.ts`, current)).toBe("error");
    expect(seen.length).toBe(2);
  }, 15000);
});
