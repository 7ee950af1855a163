import http from "node:http";
import type { AddressInfo } from "node:net";
import { afterAll, afterEach, beforeAll, describe, expect, it, vi } from "vitest";
import {
  diagnoseStream,
  isMixedContentRisk,
  parseHlsPlaylist,
  probeStreamHead,
  setStreamDiagnosticLimitForTests,
  summarizeReport,
  type StreamTestReport,
} from "../../lib/provider/stream-diagnostic";

vi.setConfig({ testTimeout: 20_000 });

type Route = (req: http.IncomingMessage, res: http.ServerResponse) => void;
const routes = new Map<string, Route>();
const seen: Array<{ method: string; path: string; range?: string; auth?: string }> = [];
let server: http.Server;
let base = "";

const TS = Buffer.alloc(188 * 4, 0x47);
const send = (status: number, type: string, body: string | Buffer = "") => (req: http.IncomingMessage, res: http.ServerResponse) => {
  res.writeHead(status, { "content-type": type, "content-length": String(Buffer.byteLength(body)), "access-control-allow-origin": "*" });
  res.end(req.method === "HEAD" ? undefined : body);
};
const media = (lines: string[]) => ["#EXTM3U", "#EXT-X-TARGETDURATION:6", ...lines].join("\n");
const HLS = "application/vnd.apple.mpegurl";

beforeAll(async () => {
  server = http.createServer((req, res) => {
    const path = (req.url ?? "").split("?")[0]!;
    // The page-side fetch of this test environment applies cross-origin rules
    // (the program's provider requests go through the host, which does not).
    res.setHeader("access-control-allow-origin", "*");
    if (req.method === "OPTIONS") {
      res.writeHead(204, { "access-control-allow-headers": "*, authorization", "access-control-allow-methods": "GET, HEAD" });
      return void res.end();
    }
    seen.push({ method: req.method ?? "", path, range: req.headers.range, auth: req.headers.authorization });
    const r = routes.get(path);
    if (r) return r(req, res);
    res.writeHead(404).end();
  });
  await new Promise<void>((r) => server.listen(0, "127.0.0.1", r));
  base = `http://127.0.0.1:${(server.address() as AddressInfo).port}`;

  routes.set("/media.m3u8", send(200, HLS, media(["#EXTINF:5.96,", "seg0.ts", "#EXTINF:6.000,", "seg1.ts"])));
  routes.set("/seg0.ts", send(200, "video/mp2t", TS));
  routes.set("/master.m3u8", send(200, HLS, [
    "#EXTM3U",
    '#EXT-X-STREAM-INF:BANDWIDTH=2500000,RESOLUTION=1280x720,CODECS="hvc1.1.6.L93.B0,mp4a.40.2"',
    "v/hevc.m3u8",
    "#EXT-X-STREAM-INF:BANDWIDTH=800000,RESOLUTION=640x360",
    "v/low.m3u8",
  ].join("\r\n")));
  routes.set("/v/hevc.m3u8", send(200, HLS, media(["#EXTINF:4,", "../seg0.ts"])));
  routes.set("/forbidden-seg.m3u8", send(200, HLS, media(["#EXTINF:6,", "nope.ts"])));
  routes.set("/nope.ts", send(403, "text/plain", "no"));
  // Refuses HEAD, serves one-byte ranges.
  routes.set("/no-head.ts", (req, res) => {
    if (req.method === "HEAD") return void res.writeHead(405).end();
    res.writeHead(206, { "content-type": "video/mp2t", "content-range": `bytes 0-0/${TS.length}`, "content-length": "1" });
    res.end(TS.subarray(0, 1));
  });
  routes.set("/silent.ts", () => {});
  routes.set("/dash-clearkey.mpd", send(200, "application/dash+xml",
    `<MPD><AdaptationSet CODECS="avc1.64001f"><ContentProtection schemeIdUri="urn:uuid:1077EFEC-C0B2-4D02-ACE3-3C1E52E2FB4B"/></AdaptationSet><Representation codecs='mp4a.40.2'/></MPD>`));
  routes.set("/dash-hevc.mpd", send(200, "application/dash+xml", `<MPD><Representation codecs="hev1.1.6.L93.B0"/></MPD>`));
  routes.set("/private.ts", (req, res) => {
    if (req.headers.authorization !== `Basic ${Buffer.from("al:s3cret").toString("base64")}`) return void res.writeHead(401).end();
    send(200, "video/mp2t", TS)(req, res);
  });
});
afterAll(() => new Promise<void>((r) => server.close(() => r())));
afterEach(() => {
  seen.length = 0;
  setStreamDiagnosticLimitForTests(12_000);
});

describe("parseHlsPlaylist", () => {
  it.each([
    ["media playlist: durations, target, segments", media(["#EXTINF:5.5,title", "a.ts", "#EXT-X-DISCONTINUITY", "#EXTINF:x", "b.ts"]),
      { isMaster: false, targetDuration: 6, totalDuration: 5.5, variants: [], segments: [{ uri: "a.ts", duration: 5.5 }, { uri: "b.ts", duration: 0 }] }],
    ["master playlist: attributes of each variant, missing ones empty", "#EXTM3U\n #ext-x-stream-inf:BANDWIDTH=1\nignored-case.m3u8\n#EXT-X-STREAM-INF:RESOLUTION=1x1\nb.m3u8\n",
      { isMaster: true, targetDuration: 0, totalDuration: 0,
        variants: [{ bandwidth: 0, resolution: "1x1", codecs: "", uri: "b.m3u8" }], segments: [{ uri: "ignored-case.m3u8", duration: 0 }] }],
    ["garbage", "<html>nope</html>", { isMaster: false, targetDuration: 0, totalDuration: 0, variants: [], segments: [{ uri: "<html>nope</html>", duration: 0 }] }],
  ])("%s", (_name, text, expected) => {
    expect(parseHlsPlaylist(text)).toEqual(expected);
  });
});

describe("diagnoseStream against a loopback server", () => {
  const run = async (path: string) => {
    const progress: StreamTestReport[] = [];
    const report = await diagnoseStream(path.includes("://") ? path : `${base}${path}`, (r) => progress.push(r));
    return { report, progress, verdict: summarizeReport(report) };
  };

  it.each([
    ["rtsp://cam.local/live", "info", "rtsp:// streams can't be probed from the browser. Play in MPV or VLC to verify."],
    ["udp://@239.0.0.1:1234", "info", "udp:// streams can't be probed from the browser. Play in MPV or VLC to verify."],
  ])("%s is not probed", async (url, verdict, reason) => {
    const { report, verdict: v } = await run(url);
    expect(report).toMatchObject({ nonHttp: true, head: null, playlist: null, webviewProbe: null });
    expect(report.finishedAt).toBeGreaterThan(0);
    expect(v).toEqual({ verdict, reason });
    expect(seen).toEqual([]);
  });

  it("a media playlist: playlist, first segment against the playlist's address, web-view access; progress after each stage", async () => {
    const { report, progress, verdict } = await run("/media.m3u8?token=1");
    expect(report.head).toMatchObject({ ok: true, status: 200, method: "HEAD", contentType: HLS });
    expect(report.playlist).toMatchObject({ ok: true, isMaster: false, segmentCount: 2, targetDuration: 6, topVariant: null });
    expect(report.playlist!.totalDuration).toBeCloseTo(11.96);
    expect(report.firstSegment).toMatchObject({ ok: true, url: `${base}/seg0.ts`, declaredDuration: 5.96, contentLength: TS.length });
    expect(report.webviewProbe).toMatchObject({ ok: true, status: 200, acao: "*", target: `${base}/media.m3u8?token=1` });
    expect(verdict).toEqual({ verdict: "ok", reason: "Media playlist OK; first segment reachable." });
    expect(progress[0]!.head).toBeNull();
    expect(progress.at(-1)).toEqual(report);
    expect(progress.slice(0, -1).every((p) => p.finishedAt === undefined)).toBe(true);
    // The head probe of the segment downloads nothing.
    expect(seen.filter((s) => s.path === "/seg0.ts").map((s) => s.method)).toEqual(["HEAD"]);
  });

  it("HEAD refused with 405: the range GET answers and the run goes on", async () => {
    const { report, verdict } = await run("/no-head.ts");
    // Content-Length first; the Content-Range total only when that is 0 or missing.
    expect(report.head).toMatchObject({ ok: true, status: 206, method: "GET (range)", headStatus: 405, contentLength: 1 });
    expect(seen.find((s) => s.method === "GET" && s.path === "/no-head.ts")?.range).toBe("bytes=0-0");
    expect(verdict).toEqual({ verdict: "ok", reason: "Endpoint reachable." });
  });

  it("a master playlist whose first variant is HEVC fails on a device without HEVC, though its segment answers", async () => {
    const { report, verdict } = await run("/master.m3u8");
    expect(report.playlist).toMatchObject({ ok: true, isMaster: true, variantCount: 2,
      topVariant: { bandwidth: 2500000, resolution: "1280x720", codecs: "hvc1.1.6.L93.B0,mp4a.40.2" },
      descendedVariant: { url: `${base}/v/hevc.m3u8`, segmentCount: 1 } });
    expect(report.firstSegment).toMatchObject({ ok: true, url: `${base}/seg0.ts`, declaredDuration: 4 });
    expect(verdict.verdict).toBe("fail");
    expect(verdict.reason).toMatch(/HEVC/);
  });

  it("a segment answering 403 gives a warning with its status", async () => {
    const { verdict, report } = await run("/forbidden-seg.m3u8");
    expect(report.firstSegment).toMatchObject({ ok: false, status: 403, method: "GET (range)", headStatus: 403 });
    expect(verdict).toEqual({ verdict: "warn", reason: "First segment responded 403." });
  });

  it("credentials in the address: the web-view probe is skipped, the provider requests carry them as Basic authorisation", async () => {
    const url = `${base.replace("http://", "http://al:s3cret@")}/private.ts`;
    const { report, verdict } = await run(url);
    expect(report.webviewProbe).toEqual({ skipped: true, target: url });
    expect(report.head).toMatchObject({ ok: true, status: 200 });
    expect(verdict.verdict).toBe("ok");
  });

  it.each([
    ["/dash-clearkey.mpd", { verdict: "info", reason: "MPEG-DASH with ClearKey encryption - plays in the built-in player." },
      { ok: true, videoCodecs: ["avc1.64001f", "mp4a.40.2"], hevc: false, encrypted: true, clearKey: true }],
    ["/dash-hevc.mpd", { verdict: "warn" }, { ok: true, videoCodecs: ["hev1.1.6.L93.B0"], hevc: true, encrypted: false, clearKey: false }],
  ])("DASH %s", async (path, verdict, dash) => {
    const { report, verdict: v } = await run(path);
    expect(report.dash).toMatchObject(dash);
    expect(report.playlist).toBeNull();
    expect(v).toMatchObject(verdict);
  });

  it("a server that never answers: each request fails at the limit and the run still finishes", async () => {
    setStreamDiagnosticLimitForTests(300);
    const started = Date.now();
    const { report, verdict } = await run("/silent.ts");
    expect(report.head).toMatchObject({ ok: false, status: 0, method: "HEAD", error: "GET timed out after 300ms" });
    expect(report.webviewProbe).toMatchObject({ ok: false, blocked: true, error: "WebView GET timed out after 300ms" });
    expect(verdict).toEqual({ verdict: "fail", reason: "Couldn't reach the stream: GET timed out after 300ms" });
    expect(Date.now() - started).toBeLessThan(5000);
  });
});

describe("probeStreamHead", () => {
  it("answers ok and status; an aborted signal sends nothing", async () => {
    expect(await probeStreamHead(`${base}/seg0.ts`)).toEqual({ ok: true, status: 200 });
    expect(await probeStreamHead(`${base}/nope.ts`)).toEqual({ ok: false, status: 403 });
    seen.length = 0;
    const ctl = new AbortController();
    ctl.abort();
    expect(await probeStreamHead(`${base}/seg0.ts`, ctl.signal)).toEqual({ ok: false, status: null, aborted: true });
    expect(seen).toEqual([]);
  });
});

describe("summarizeReport and mixed content", () => {
  const r = (over: Partial<StreamTestReport>): StreamTestReport => ({
    url: "http://h/x", startedAt: 0, appOrigin: "", secureContext: true, mixedContent: false, head: null, playlist: null,
    firstSegment: null, webviewProbe: null, nonHttp: false, error: "", finishedAt: 1, ...over,
  });
  const head = { ok: true, status: 200, statusText: "OK", contentType: "", contentLength: 0, latencyMs: 1, method: "HEAD" as const };
  it.each([
    ["no report", null, { verdict: "unknown", reason: "" }],
    ["head answered 509", r({ head: { ...head, ok: false, status: 509 } }), { verdict: "fail", reason: "Provider responded 509." }],
    ["playlist error", r({ head, playlist: { ok: false, error: "boom" } }), { verdict: "fail", reason: "Couldn't fetch the HLS playlist: boom" }],
    ["playlist status", r({ head, playlist: { ok: false, status: 404 } }), { verdict: "fail", reason: "Playlist responded 404." }],
    ["blocked web view", r({ head, webviewProbe: { ok: false, blocked: true, latencyMs: 1, error: "x", target: "" } }), { verdict: "warn" }],
    ["mixed content", r({ head, mixedContent: true }), { verdict: "warn" }],
  ])("%s", (_n, report, expected) => {
    expect(summarizeReport(report)).toMatchObject(expected);
  });
  it.each([
    [false, true, "http://x", true],
    [false, true, "HTTP://x", true],
    [true, true, "http://x", false],
    [false, false, "http://x", false],
    [false, true, "https://x", false],
  ])("desktop %s, secure %s, %s → %s", (desktop, secure, url, expected) => {
    expect(isMixedContentRisk(desktop, secure, url)).toBe(expected);
  });
});
