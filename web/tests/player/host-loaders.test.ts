// @vitest-environment node
// Both host loaders against a recording plugin fetch (the web view's fetch
// standing in for the host plugin) and a loopback server.
import http from "node:http";
import type { AddressInfo } from "node:net";
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import {
  createDiscontinuityRebase,
  createHostHlsLoader,
  createHostStreamLoader,
  DEFAULT_STREAM_USER_AGENT,
  setPluginFetch,
  type HlsLoaderContext,
} from "../../lib/player/player-runtime/host-loaders";

const store = new Map<string, string>();
vi.stubGlobal("localStorage", {
  getItem: (k: string) => store.get(k) ?? null,
  setItem: (k: string, v: string) => void store.set(k, String(v)),
  removeItem: (k: string) => void store.delete(k),
});

let server: http.Server;
let base: string;
let other: string;
const calls: Array<{ url: string; headers: Record<string, string> }> = [];
let bodyGate: Promise<void> = Promise.resolve();

beforeAll(async () => {
  server = http.createServer(async (req, res) => {
    const p = req.url ?? "";
    if (p.startsWith("/404")) return void res.writeHead(404, "Not Found").end();
    if (p.startsWith("/404-bare")) return void res.writeHead(404, "").end();
    if (p.startsWith("/silent")) return;
    if (p.startsWith("/slow-body")) {
      res.writeHead(200, { "content-type": "application/octet-stream" });
      res.write("a");
      await bodyGate;
      return void res.end("b");
    }
    if (p.startsWith("/epoch.m3u8")) {
      return void res
        .writeHead(200, { "content-type": "application/vnd.apple.mpegurl" })
        .end("#EXTM3U\n#EXT-X-TARGETDURATION:6\n#EXT-X-MEDIA-SEQUENCE:290000000\n#EXT-X-DISCONTINUITY-SEQUENCE:290000000\n#EXTINF:6,\n/seg.ts\n");
    }
    if (p.startsWith("/stream")) {
      res.writeHead(200, { "content-type": "video/mp2t", "content-length": "6" });
      res.write("abc");
      setTimeout(() => res.end("def"), 20);
      return;
    }
    res.writeHead(200, { "content-type": "text/plain" }).end("#EXTM3U\n");
  });
  await new Promise<void>((r) => server.listen(0, "127.0.0.1", r));
  const port = (server.address() as AddressInfo).port;
  base = `http://127.0.0.1:${port}`;
  other = `http://localhost:${port}`;
});
afterAll(() => new Promise<void>((r) => server.close(() => r())));
beforeEach(() => {
  calls.length = 0;
  store.clear();
  setPluginFetch((url, init) => {
    calls.push({ url, headers: { ...init.headers } });
    return fetch(url, init);
  });
});
afterEach(() => {
  setPluginFetch(null);
  vi.useRealTimers();
});

function hlsCallbacks() {
  const got: string[] = [];
  let resolve: (v: string[]) => void = () => {};
  const done = new Promise<string[]>((r) => (resolve = r));
  const end = (what: string) => {
    got.push(what);
    resolve(got);
  };
  return {
    got,
    done,
    callbacks: {
      onSuccess: (r: { data: string | ArrayBuffer; code: number }) => end(`success:${r.code}:${typeof r.data === "string" ? r.data.length : r.data.byteLength}`),
      onError: (e: { code: number; text: string }) => end(`error:${e.code}:${e.text}`),
      onTimeout: () => end("timeout"),
      onAbort: () => end("abort"),
    },
  };
}

const ctx = (url: string, extra: Partial<HlsLoaderContext> = {}): HlsLoaderContext => ({ url, responseType: "text", ...extra });

describe("hls.js host loader", () => {
  it.each([
    [100, 200, "bytes=100-199"],
    [200, 200, undefined],
    [undefined, 10, undefined],
  ])("range %s..%s sends Range %s", async (start, end, range) => {
    const Loader = createHostHlsLoader(null, null);
    const l = new Loader();
    const cb = hlsCallbacks();
    l.load(ctx(`${base}/seg.ts`, { rangeStart: start, rangeEnd: end, responseType: "arraybuffer" }), {}, cb.callbacks);
    expect(await cb.done).toEqual(["success:200:8"]);
    expect(calls[0]!.headers.Range).toBe(range);
  });

  it("Authorization only to the master's origin, or from the request's own credentials; the default User-Agent", async () => {
    const Loader = createHostHlsLoader("Basic bWFzdGVy", base);
    for (const url of [`${base}/a.m3u8`, `${other}/key`, `http://u:p@localhost:${new URL(other).port}/own`]) {
      const cb = hlsCallbacks();
      new Loader().load(ctx(url), {}, cb.callbacks);
      await cb.done;
    }
    expect(calls.map((c) => [c.url.replace(/:\d+/, ""), c.headers.Authorization ?? null])).toEqual([
      ["http://127.0.0.1/a.m3u8", "Basic bWFzdGVy"],
      ["http://localhost/key", null],
      ["http://localhost/own", "Basic dTpw"],
    ]);
    expect(calls.every((c) => c.headers["User-Agent"] === DEFAULT_STREAM_USER_AGENT)).toBe(true);
    store.set("xt_user_agent", "TestUA/1");
    const cb = hlsCallbacks();
    new Loader().load(ctx(`${base}/x`), {}, cb.callbacks);
    await cb.done;
    expect(calls[3]!.headers["User-Agent"]).toBe("TestUA/1");
  });

  it("a 404 reports the status text, else HTTP and the status", async () => {
    const Loader = createHostHlsLoader(null, null);
    const a = hlsCallbacks();
    new Loader().load(ctx(`${base}/404`), {}, a.callbacks);
    expect(await a.done).toEqual(["error:404:Not Found"]);
    setPluginFetch(async () => new Response(null, { status: 404, statusText: "" }));
    const b = hlsCallbacks();
    new Loader().load(ctx(`${base}/404-bare`), {}, b.callbacks);
    expect(await b.done).toEqual(["error:404:HTTP 404"]);
  });

  it("abort after the response but before the body: onAbort, never onSuccess", async () => {
    let release = () => {};
    bodyGate = new Promise((r) => (release = r));
    let responded = () => {};
    const gotResponse = new Promise<void>((r) => (responded = r));
    setPluginFetch(async (url, init) => {
      const res = await fetch(url, init);
      responded();
      return res;
    });
    const Loader = createHostHlsLoader(null, null);
    const l = new Loader();
    const cb = hlsCallbacks();
    l.load(ctx(`${base}/slow-body`, { responseType: "arraybuffer" }), {}, cb.callbacks);
    await gotResponse;
    l.abort();
    release();
    await new Promise((r) => setTimeout(r, 100));
    expect(cb.got).toEqual(["abort"]);
  });

  it("no load policy: the time-out fires after 20 s through onTimeout, never onError; a second load does nothing", async () => {
    vi.useFakeTimers();
    setPluginFetch((_url, init) => new Promise((_r, reject) => init.signal.addEventListener("abort", () => reject(new DOMException("aborted", "AbortError")))));
    const Loader = createHostHlsLoader(null, null);
    const l = new Loader();
    const cb = hlsCallbacks();
    l.load(ctx(`${base}/silent`), {}, cb.callbacks);
    l.load(ctx(`${base}/silent`), {}, cb.callbacks);
    await vi.advanceTimersByTimeAsync(19999);
    expect(cb.got).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    await vi.advanceTimersByTimeAsync(10);
    expect(cb.got).toEqual(["timeout"]);
    const l2 = new Loader();
    const cb2 = hlsCallbacks();
    l2.load(ctx(`${base}/silent`), { loadPolicy: { maxLoadTimeMs: 500 } }, cb2.callbacks);
    await vi.advanceTimersByTimeAsync(500);
    expect(cb2.got).toEqual(["timeout"]);
  });
});

// The mpegts.js base loader, as the library exports it.
async function mpegtsLib() {
  const mod = await import("mpegts.js/src/io/loader.js" as string);
  return { BaseLoader: mod.BaseLoader, LoaderStatus: mod.LoaderStatus, LoaderErrors: mod.LoaderErrors };
}

const seekHandler = {
  getConfig: (url: string, range: { from: number; to: number }) => ({ url, headers: range.from > 0 ? { Range: `bytes=${range.from}-` } : {} }),
};

describe("discontinuity renumbering", () => {
  const list = (seq: string) => `#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-MEDIA-SEQUENCE:7\n#EXT-X-DISCONTINUITY-SEQUENCE:${seq}\n#EXTINF:6,\na.ts\n`;
  const seqOf = (text: string) => /#EXT-X-DISCONTINUITY-SEQUENCE:(.*)/.exec(text)?.[1];

  it("one offset per engine: reloads and renditions stay aligned, small counts and other playlists pass as they are", () => {
    // [playlist number, number the engine sees], in the order they arrive.
    const table: Array<[string, string]> = [
      ["12", "12"], // below the threshold before any offset: unchanged
      ["100000", "100000"],
      ["290000000", "1000"], // the first huge one fixes the offset
      ["290000003", "1003"], // a later reload
      ["289999998", "998"], // a rendition a little behind
      ["5", "0"], // below the offset
      ["99999999999999999999999", String(99999999999999999999999n - 289999000n)], // past a double's precision
    ];
    const rebase = createDiscontinuityRebase();
    expect(table.map(([n]) => seqOf(rebase(list(n))))).toEqual(table.map(([, seen]) => seen));
    // Only that tag changes; a master playlist or a media playlist without it is untouched.
    expect(rebase(list("290000001"))).toBe(list("1001"));
    const master = "#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=1\nv.m3u8\n";
    expect(rebase(master)).toBe(master);
    // Another engine starts its own numbering.
    expect(seqOf(createDiscontinuityRebase()(list("500000")))).toBe("1000");
  });

  it("the loader hands hls.js the renumbered playlist; segments are untouched", async () => {
    const Loader = createHostHlsLoader(null, null);
    const got: Array<string | ArrayBuffer> = [];
    for (const [url, type] of [[`${base}/epoch.m3u8`, "text"], [`${base}/seg.ts`, "arraybuffer"]] as const) {
      await new Promise<void>((resolve) =>
        new Loader().load(ctx(url, { responseType: type }), {}, {
          onSuccess: (r) => void (got.push(r.data), resolve()),
          onError: () => resolve(),
          onTimeout: () => resolve(),
        }),
      );
    }
    expect(typeof got[0] === "string" && seqOf(got[0])).toBe("1000");
    expect(typeof got[0] === "string" && got[0].includes("#EXT-X-MEDIA-SEQUENCE:290000000")).toBe(true);
    expect(got[1]).toBeInstanceOf(ArrayBuffer);
  });
});

describe("mpegts.js host loader", () => {
  it("streams chunks with positions, reports length and completion; configured headers override", async () => {
    const Loader = createHostStreamLoader(await mpegtsLib(), base);
    const l = new Loader(seekHandler, { headers: { Authorization: "Basic eA==", "User-Agent": "Mine/2" } });
    const events: string[] = [];
    l.onContentLengthKnown = (n) => events.push(`length:${n}`);
    l.onDataArrival = (buf, pos, rec) => events.push(`data:${new TextDecoder().decode(buf)}@${pos}/${rec}`);
    const done = new Promise<void>((r) => (l.onComplete = (from, to) => (events.push(`complete:${from}-${to}`), r())));
    l.open({ url: `${base}/stream`, redirectedURL: null }, { from: 100, to: -1 });
    await done;
    expect(events[0]).toBe("length:6");
    expect(events.at(-1)).toBe("complete:100-105");
    expect(events.filter((e) => e.startsWith("data")).join()).toMatch(/^data:abc@100\/3,data:def@103\/6$/);
    expect(calls[0]!.headers).toEqual({ Range: "bytes=100-", Authorization: "Basic eA==", "User-Agent": "Mine/2" });
  });

  it("uses the redirected URL, sends Authorization only to the stream's origin, and reports an HTTP failure", async () => {
    const lib = await mpegtsLib();
    const Loader = createHostStreamLoader(lib, other);
    const l = new Loader(seekHandler, { headers: { Authorization: "Basic eA==" } });
    const err = new Promise<[string, { code: number; msg: string }]>((r) => (l.onError = (t, i) => r([t, i])));
    l.open({ url: `${base}/first`, redirectedURL: `${base}/404` }, { from: 0, to: -1 });
    expect(await err).toEqual([lib.LoaderErrors.HTTP_STATUS_CODE_INVALID, { code: 404, msg: "Not Found" }]);
    expect(calls[0]!.url).toBe(`${base}/404`);
    expect(calls[0]!.headers["User-Agent"]).toBe(DEFAULT_STREAM_USER_AGENT);
    expect(calls[0]!.headers.Authorization).toBe(undefined);
    expect(l._status).toBe(lib.LoaderStatus.kError);
  });

  it("abort while streaming stops without completion or error", async () => {
    const Loader = createHostStreamLoader(await mpegtsLib());
    const l = new Loader(seekHandler, {});
    const events: string[] = [];
    l.onDataArrival = () => {
      events.push("data");
      l.abort();
    };
    l.onComplete = () => events.push("complete");
    l.onError = () => events.push("error");
    l.open({ url: `${base}/stream` }, { from: 0, to: -1 });
    // The first chunk may take a while on a loaded machine; after it nothing more may come.
    for (const until = Date.now() + 10_000; events.length === 0 && Date.now() < until; ) await new Promise((r) => setTimeout(r, 20));
    await new Promise((r) => setTimeout(r, 150));
    expect(events).toEqual(["data"]);
    l.destroy();
  });
});
