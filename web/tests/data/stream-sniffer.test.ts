import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { scriptedHost, type ScriptedHost } from "../support/scripted-host";

type Sniffer = typeof import("../../lib/data/stream-sniffer");

let host: ScriptedHost;
let m: Sniffer;

beforeEach(async () => {
  host = scriptedHost();
  host.install();
  vi.resetModules();
  m = await import("../../lib/data/stream-sniffer");
});

afterEach(() => {
  vi.useRealTimers();
  delete (window as { __XT_HOST__?: unknown }).__XT_HOST__;
});

const flush = async () => {
  for (let i = 0; i < 5; i++) await Promise.resolve();
};

describe("classifyStreamUrl", () => {
  it.each([
    ["https://cdn.example/live/index.m3u8", { kind: "hls", isMaster: false }],
    ["https://cdn.example/live/INDEX.M3U8?token=1", { kind: "hls", isMaster: false }],
    ["/relative/master.m3u8", { kind: "hls", isMaster: true }],
    ["https://cdn.example/a/index_master_720.m3u8", { kind: "hls", isMaster: true }],
    ["https://cdn.example/a/master-hd.m3u8", { kind: "hls", isMaster: true }],
    ["https://cdn.example/a/mastering.m3u8", { kind: "hls", isMaster: false }],
    ["https://cdn.example/mastering/index.m3u8", { kind: "hls", isMaster: false }],
    ["https://cdn.example/master/index.m3u8", { kind: "hls", isMaster: true }],
    ["https://cdn.example/v/manifest.MPD", { kind: "dash", isMaster: false }],
    ["https://cdn.example/v/master.mpd", { kind: "dash", isMaster: false }],
    ["https://cdn.example/dash/stream", null],
    ["https://cdn.example/v/file.m3u8x", null],
    ["ftp://cdn.example/a.m3u8", null],
    ["http://[::1", null],
  ])("%s", (url, want) => {
    expect(m.classifyStreamUrl(url)).toEqual(want);
  });

  it("prefers the content type over the path", () => {
    expect(m.classifyStreamUrl("https://x.example/stream", "Application/VND.Apple.MpegURL; charset=utf-8")).toEqual({ kind: "hls", isMaster: false });
    expect(m.classifyStreamUrl("https://x.example/stream", " application/dash+xml ")).toEqual({ kind: "dash", isMaster: false });
    expect(m.classifyStreamUrl("https://x.example/stream.mpd", "text/html")).toEqual({ kind: "dash", isMaster: false });
  });
});

describe("parseHlsMasterPlaylist and describeBestVariant", () => {
  const master = [
    "#EXTM3U",
    '#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID="a",LANGUAGE="en",NAME="English",URI="audio/en.m3u8"',
    '#EXT-X-MEDIA:type=subtitles,NAME="Subs",URI="subs.m3u8"',
    "#EXT-X-STREAM-INF:AVERAGE-BANDWIDTH=900000,BANDWIDTH=1200000,RESOLUTION=1280x720",
    "  720/index.m3u8  ",
    "#ext-x-stream-inf:BANDWIDTH=5000000,RESOLUTION=1920X1080,CODECS=\"avc1\"",
    "",
    "1080/index.m3u8",
    "#EXT-X-STREAM-INF:BANDWIDTH=64000",
    "#EXT-X-ENDLIST",
  ].join("\r\n");

  it("reads variants and renditions", () => {
    const p = m.parseHlsMasterPlaylist(master);
    expect(p.isMaster).toBe(true);
    expect(p.variants).toEqual([
      { width: 1280, height: 720, bandwidth: 1200000, uri: "720/index.m3u8" },
      { width: 1920, height: 1080, bandwidth: 5000000, uri: "1080/index.m3u8" },
      { width: null, height: null, bandwidth: 64000, uri: null },
    ]);
    expect(p.media).toEqual([
      { type: "AUDIO", uri: "audio/en.m3u8", language: "en", name: "English" },
      { type: "SUBTITLES", uri: "subs.m3u8", language: null, name: "Subs" },
    ]);
    expect(m.describeBestVariant(p, "Audio")).toBe("1080p · 5.0 Mbps");
  });

  it("labels by the tallest variant, else the fallback, else none", () => {
    const noHeights = m.parseHlsMasterPlaylist("#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=64000\na.m3u8\n");
    expect(m.describeBestVariant(noHeights, "Audio")).toBe("Audio");
    const media = m.parseHlsMasterPlaylist("#EXTM3U\n#EXTINF:4,\nseg1.ts\n");
    expect(media.isMaster).toBe(false);
    expect(m.describeBestVariant(media, "Audio")).toBeNull();
    const tie = m.parseHlsMasterPlaylist("#EXT-X-STREAM-INF:RESOLUTION=1x480\nfirst\n#EXT-X-STREAM-INF:RESOLUTION=2x480,BANDWIDTH=1\nsecond\n");
    expect(m.describeBestVariant(tie, null)).toBe("480p");
    expect(m.parseHlsMasterPlaylist(null)).toEqual({ isMaster: false, variants: [], media: [] });
    expect(m.parseHlsMasterPlaylist("")).toEqual({ isMaster: false, variants: [], media: [] });
  });

  it("never throws on random text", () => {
    let seed = 7;
    const rnd = () => ((seed = (seed * 1103515245 + 12345) % 2 ** 31) / 2 ** 31);
    const pieces = ["#EXT-X-STREAM-INF:", "#EXT-X-MEDIA:", "RESOLUTION=", "BANDWIDTH=", "x", ",", '"', "\n", "\r\n", "=", "URI=", "\u0000", "é", "TYPE="];
    for (let n = 0; n < 2000; n++) {
      let text = "";
      const len = Math.floor(rnd() * 40);
      for (let i = 0; i < len; i++) text += rnd() < 0.6 ? pieces[Math.floor(rnd() * pieces.length)] : String.fromCharCode(Math.floor(rnd() * 0x3000));
      const p = m.parseHlsMasterPlaylist(text);
      expect(() => m.describeBestVariant(p, "Audio")).not.toThrow();
    }
  });
});

describe("sniffPage", () => {
  it("collects, deduplicates and orders what the page requested", async () => {
    const stages: string[] = [];
    const done = m.sniffPage("https://site.example/watch", { onProgress: (p) => stages.push(p.stage) });
    await flush();
    expect(host.calls[0]).toEqual({ cmd: "sniff_page", args: { url: "https://site.example/watch", timeoutMs: 25000 } });
    host.emit("xt:sniff-candidate", { url: "https://cdn.example/v.mpd", userAgent: "UA", referer: "https://site.example/watch" });
    host.emit("xt:sniff-candidate", { url: "https://cdn.example/media.m3u8", userAgent: "UA1", referer: null });
    host.emit("xt:sniff-candidate", { url: "https://cdn.example/media.m3u8", userAgent: "UA2", referer: "r" });
    host.emit("xt:sniff-candidate", { url: "https://cdn.example/stream" });
    host.emit("xt:sniff-candidate", { userAgent: "no url" });
    host.emit("xt:sniff-candidate", { url: "https://cdn.example/master.m3u8" });
    host.emit("xt:sniff-drm", null);
    host.emit("xt:sniff-done", { favicon: "https://site.example/favicon.ico" });
    const r = await done;
    expect(r.candidates.map((c) => [c.url, c.kind, c.isMaster])).toEqual([
      ["https://cdn.example/master.m3u8", "hls", true],
      ["https://cdn.example/media.m3u8", "hls", false],
      ["https://cdn.example/v.mpd", "dash", false],
    ]);
    expect(r.candidates[1]).toMatchObject({ userAgent: "UA1", referer: null });
    expect(r.drmSeen).toBe(true);
    expect(r.favicon).toBe("https://site.example/favicon.ico");
    expect(r.launchFailed).toBe(false);
    expect(stages).toEqual(["loading", "waiting", "waiting", "waiting", "waiting"]);
    // Settled: the subscriptions are gone and late events are not heard.
    expect(host.listeners("xt:sniff-candidate")).toBe(0);
    expect(host.listeners("xt:sniff-done")).toBe(0);
  });

  it("reads relative reports against the page that made them, merging them with their absolute form", async () => {
    const done = m.sniffPage("https://site.example/watch/1");
    await flush();
    host.emit("xt:sniff-candidate", { url: "media/index.m3u8?x=1", userAgent: "UA", referer: "https://site.example/watch/1" });
    host.emit("xt:sniff-candidate", { url: "https://site.example/watch/media/index.m3u8?x=1", userAgent: "UA", referer: "https://site.example/watch/1" });
    host.emit("xt:sniff-candidate", { url: "/x/a.mpd", referer: null });
    host.emit("xt:sniff-done", { favicon: null });
    const r = await done;
    expect(r.candidates.map((c) => c.url)).toEqual(["https://site.example/watch/media/index.m3u8?x=1", "/x/a.mpd"]);
    expect(m.absoluteStreamUrl("a.m3u8", "about:blank")).toBe("a.m3u8");
    expect(m.absoluteStreamUrl("javascript:x.m3u8", "https://site.example/")).toBe("javascript:x.m3u8");
  });

  it("on its own timer asks the host to stop and keeps the icon of the host's end", async () => {
    vi.useFakeTimers();
    const done = m.sniffPage("https://site.example/", { timeoutMs: 3000 });
    await flush();
    host.emit("xt:sniff-candidate", { url: "https://cdn.example/a.m3u8" });
    await vi.advanceTimersByTimeAsync(3000);
    expect(host.count("cancel_sniff")).toBe(1);
    host.emit("xt:sniff-done", { favicon: "https://site.example/i.png" });
    const r = await done;
    expect(r.favicon).toBe("https://site.example/i.png");
    expect(r.candidates).toHaveLength(1);
  });

  it("settles 1,000 ms after its timer when the host's end never comes", async () => {
    vi.useFakeTimers();
    let settled = false;
    const done = m.sniffPage("https://site.example/", { timeoutMs: 2000 }).then((r) => ((settled = true), r));
    await flush();
    await vi.advanceTimersByTimeAsync(2000 + 999);
    expect(settled).toBe(false);
    await vi.advanceTimersByTimeAsync(1);
    const r = await done;
    expect(r.favicon).toBeNull();
  });

  it("ignores an end announced before its own sniff started", async () => {
    let release!: () => void;
    host.answer = (cmd) => (cmd === "sniff_page" ? new Promise<null>((r) => (release = () => r(null))) : null);
    let settled = false;
    const done = m.sniffPage("https://site.example/").then((r) => ((settled = true), r));
    await flush();
    host.emit("xt:sniff-done", { favicon: "stale" });
    await flush();
    expect(settled).toBe(false);
    release();
    await flush();
    host.emit("xt:sniff-done", { favicon: null });
    expect((await done).favicon).toBeNull();
  });

  it("answers a refused sniff with nothing and marks it as not launched", async () => {
    host.answer = (cmd) => {
      if (cmd === "sniff_page") throw "OTHER:the main loop did not answer";
      return null;
    };
    const r = await m.sniffPage("https://site.example/");
    expect(r).toEqual({ candidates: [], drmSeen: false, favicon: null, launchFailed: true });
    expect(host.listeners("xt:sniff-done")).toBe(0);
  });

  it("cancel settles with what was collected and tells the host even when idle", async () => {
    const done = m.sniffPage("https://site.example/");
    await flush();
    host.emit("xt:sniff-candidate", { url: "https://cdn.example/a.m3u8" });
    m.cancelSniffPage();
    const r = await done;
    expect(r.candidates).toHaveLength(1);
    expect(host.count("cancel_sniff")).toBe(1);
    m.cancelSniffPage();
    await flush();
    expect(host.count("cancel_sniff")).toBe(2);
  });
});

describe("saveSniffedStream", () => {
  it("stores only present headers and an http logo", async () => {
    const creds = await import("../../lib/data/creds");
    const add = vi.spyOn(creds, "addEntry").mockImplementation(async (p) => ({ ...p, _id: "new" }) as never);
    await m.saveSniffedStream(
      { url: "https://cdn.example/a.mpd", kind: "dash", isMaster: false, userAgent: "", referer: "https://site.example/" },
      { title: "Site", favicon: "data:image/png;base64,AAAA", sourcePageUrl: "https://site.example/" },
    );
    expect(add).toHaveBeenCalledWith({
      type: "m3u",
      url: "https://cdn.example/a.mpd",
      title: "Site",
      manifestType: "mpd",
      streamHeaders: { referer: "https://site.example/" },
      sourcePageUrl: "https://site.example/",
    });
    await m.saveSniffedStream(
      { url: "https://cdn.example/a.m3u8", kind: "hls", isMaster: false, userAgent: null, referer: null },
      { title: "Site", logo: null, favicon: "https://site.example/i.png" },
    );
    expect(add).toHaveBeenLastCalledWith({ type: "m3u", url: "https://cdn.example/a.m3u8", title: "Site", manifestType: null, logo: "https://site.example/i.png" });
  });
});

describe("without the desktop host", () => {
  it("answers at once with nothing", async () => {
    delete (window as { __XT_HOST__?: unknown }).__XT_HOST__;
    vi.resetModules();
    const bare = await import("../../lib/data/stream-sniffer");
    expect(bare.isSnifferSupported).toBe(false);
    expect(await bare.sniffPage("https://site.example/")).toEqual({ candidates: [], drmSeen: false, favicon: null, launchFailed: false });
  });
});
