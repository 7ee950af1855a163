import http from "node:http";
import type { AddressInfo } from "node:net";
import { afterAll, beforeAll, describe, expect, it, vi } from "vitest";
import { formatLatency, formatSize, openStreamDiagnostic, renderStages, STREAM_DIAGNOSTIC_DIALOG_ID } from "../../lib/player/stream-diagnostic-dialog";
import type { StreamTestReport } from "../../lib/provider/stream-diagnostic";

vi.setConfig({ testTimeout: 20_000 });

let server: http.Server;
let base = "";
beforeAll(async () => {
  server = http.createServer((req, res) => {
    res.setHeader("access-control-allow-origin", "*");
    if (req.method === "OPTIONS") return void res.writeHead(204, { "access-control-allow-headers": "*, authorization" }).end();
    const body = (req.url ?? "").includes(".m3u8") ? "#EXTM3U\n#EXT-X-TARGETDURATION:2\n#EXTINF:2,\nseg.ts\n" : "x".repeat(2048);
    res.writeHead(200, { "content-type": (req.url ?? "").includes(".m3u8") ? "application/vnd.apple.mpegurl" : "video/mp2t", "content-length": String(body.length) });
    res.end(req.method === "HEAD" ? undefined : body);
  });
  await new Promise<void>((r) => server.listen(0, "127.0.0.1", r));
  base = `http://127.0.0.1:${(server.address() as AddressInfo).port}`;
});
afterAll(() => new Promise<void>((r) => server.close(() => r())));

describe("sizes and latencies", () => {
  it.each([
    [0, "-"], [undefined, "-"], [512, "512 B"], [2048, "2.0 KB"], [5 * 1024 * 1024 + 100_000, "5.1 MB"],
  ])("size %s → %s", (n, text) => expect(formatSize(n)).toBe(text));
  it.each([[undefined, "-"], [12, "12 ms"], [999, "999 ms"], [1234, "1.23 s"]])("latency %s → %s", (n, text) => expect(formatLatency(n)).toBe(text));
});

describe("the dialog", () => {
  it("renders stages as the run goes, ends with the verdict, and copies the report without the password", async () => {
    const written: string[] = [];
    Object.defineProperty(navigator, "clipboard", { configurable: true, value: { writeText: async (t: string) => void written.push(t) } });
    const url = `${base.replace("http://", "http://viewer:hunter22@")}/live/list.m3u8`;
    openStreamDiagnostic({ url, title: "<b>News</b>" });
    const d = document.getElementById(STREAM_DIAGNOSTIC_DIALOG_ID) as HTMLDialogElement;
    expect(d.open).toBe(true);
    expect(d.querySelector('[data-role="title"]')!.textContent).toBe("<b>News</b>");
    expect(d.querySelector('[data-role="url"]')!.textContent).not.toContain("hunter22");
    expect(d.querySelector('[data-role="verdict"]')!.textContent).toContain("Probing the stream…");
    await vi.waitFor(() => expect((d.querySelector('[data-role="verdict"]') as HTMLElement).dataset.verdict).toBe("ok"), { timeout: 10_000 });
    const text = d.querySelector('[data-role="stages"]')!.textContent ?? "";
    expect(text).toContain("Media playlist · 1 segments");
    expect(text).toContain("Declared duration: 2.00s");
    expect(text).toContain("Skipped (not HLS or no segments).");
    (d.querySelector('[data-role="copy"]') as HTMLButtonElement).click();
    await vi.waitFor(() => expect(written.length).toBe(1));
    expect(written[0]).not.toContain("hunter22");
    expect(JSON.parse(written[0]!)).toMatchObject({ playlist: { ok: true }, webviewProbe: { skipped: true } });
    expect(written[0]!.split("\n")[1]).toMatch(/^ {2}"url"/);
    await vi.waitFor(() => expect(d.querySelector('[data-role="copy"]')!.textContent).toBe("Copied"));
    (d.querySelector('[data-role="close"]') as HTMLButtonElement).click();
    expect(d.open).toBe(false);
  });

  it("escapes provider texts in the stages", () => {
    const report = {
      url: "http://h/x", startedAt: 0, appOrigin: "", secureContext: true, mixedContent: false, nonHttp: false, error: "",
      head: { ok: false, status: 0, statusText: "", contentType: "", contentLength: 0, latencyMs: 3, method: "HEAD", error: "<img src=x onerror=alert(1)>" },
      playlist: null, firstSegment: null, webviewProbe: null, finishedAt: 1,
    } as StreamTestReport;
    const html = renderStages(report);
    expect(html).not.toContain("<img");
    expect(html).toContain("&lt;img");
  });
});
