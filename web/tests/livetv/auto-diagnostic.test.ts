import { afterAll, afterEach, beforeAll, describe, expect, it, vi } from "vitest";
import { summarizeReport, type StreamTestReport } from "../../lib/provider/stream-diagnostic";
import {
  LADDER,
  applyTestLadderScale,
  autoDiagnosticDue,
  clearFailurePanel,
  diagnosticPanelReason,
  lastDiagnosticAt,
  runAutoDiagnostic,
  showFailurePanel,
} from "../../lib/livetv/recovery";
import { page, type TuneContext } from "../../lib/livetv/state";

const report = (over: Partial<StreamTestReport>): StreamTestReport => ({
  url: "http://h/x", startedAt: 0, appOrigin: "", secureContext: false, mixedContent: false, head: null, playlist: null,
  firstSegment: null, webviewProbe: null, nonHttp: false, error: "", finishedAt: 1, ...over,
});
const head = (over: Record<string, unknown> = {}) =>
  ({ ok: true, status: 200, statusText: "OK", contentType: "", contentLength: 0, latencyMs: 1, method: "HEAD" as const, ...over }) as StreamTestReport["head"];
const playlist = { ok: true, status: 200, isMaster: false, segmentCount: 3 };

describe("the failure panel's reason from a diagnostic verdict", () => {
  const refused = report({ head: head({ ok: false, status: 404, method: "GET (range)", headStatus: 405 }) });
  const unreachable = report({
    head: head({ ok: false, status: 0, error: "connection refused: http://127.0.0.1:9/live/someone/s3cret/1001.m3u8" }),
  });
  const segment403 = report({ head: head(), playlist, firstSegment: { ...head({ ok: false, status: 403 })!, url: "x", declaredDuration: 2 } });
  const healthy = report({ head: head(), playlist });
  const rtsp = report({ nonHttp: true, scheme: "rtsp" });

  it.each([
    ["a refused playlist on an unexplained panel", "unknown", refused, "Provider responded 404."],
    ["an HEVC guess gives way to a failing probe", "hevc-likely", refused, "Provider responded 404."],
    ["a warning (first segment) on an unexplained panel", "unknown", segment403, "First segment responded 403."],
    ["the error text is shown without credentials", "unknown", unreachable, "Couldn't reach the stream: connection refused: http://127.0.0.1:9/live/***/***/1001.m3u8"],
    ["a reachable stream says nothing new", "unknown", healthy, null],
    ["an info verdict (not probed) says nothing new", "unknown", rtsp, null],
    ["the connection limit keeps its reason", "connection-limit", refused, null],
    ["a known audio codec keeps its reason", "audio", segment403, null],
    ["a confirmed HEVC stream keeps its reason", "hevc", refused, null],
    ["a parse failure keeps its reason", "parse", unreachable, null],
    ["an unsupported video codec keeps its reason", "codec", refused, null],
  ])("%s", (_what, kind, r, expected) => {
    expect(diagnosticPanelReason(kind, summarizeReport(r))).toBe(expected);
  });

  it("an empty verdict gives nothing", () => {
    expect(diagnosticPanelReason("unknown", { verdict: "fail", reason: "" })).toBeNull();
    expect(diagnosticPanelReason("unknown", summarizeReport(null))).toBeNull();
  });
});

describe("one automatic diagnostic per channel per interval", () => {
  it("is due for a new channel and again after the interval, not within it", () => {
    const last = new Map([[1001, 100_000]]);
    expect(autoDiagnosticDue(1002, 100_000, last)).toBe(true);
    expect(autoDiagnosticDue(1001, 100_000 + LADDER.autoDiagnosticMs - 1, last)).toBe(false);
    expect(autoDiagnosticDue(1001, 100_000 + LADDER.autoDiagnosticMs, last)).toBe(true);
  });
});

describe("the test-only ladder scale", () => {
  const fresh = () => ({ ...LADDER });
  it("shortens the four waits of a page driven by automation, nothing else", () => {
    const t = fresh();
    applyTestLadderScale(t, "0.1", true);
    expect([t.errorRetryMs, t.stallSentinelMs, t.stableResetMs, t.frozenTickMs]).toEqual([150, 3000, 3000, 500]);
    expect({ ...t, errorRetryMs: 0, stallSentinelMs: 0, stableResetMs: 0, frozenTickMs: 0 }).toEqual({
      ...LADDER, errorRetryMs: 0, stallSentinelMs: 0, stableResetMs: 0, frozenTickMs: 0,
    });
  });
  it.each([
    ["a page without automation", "0.1", false],
    ["no key", null, true],
    ["a factor of 1 or more", "2", true],
    ["zero", "0", true],
    ["a negative factor", "-0.5", true],
    ["text", "fast", true],
  ])("keeps the real values for %s", (_what, raw, automated) => {
    const t = fresh();
    applyTestLadderScale(t, raw, automated);
    expect(t).toEqual(LADDER);
  });
});

describe("runAutoDiagnostic against a real server", () => {
  const statuses = new Map<string, number>();
  let server: import("node:http").Server;
  let base = "";
  let nextSeq = 100;

  beforeAll(async () => {
    const http = await import("node:http");
    server = http.createServer((req, res) => {
      // The page-side fetch of this test environment applies cross-origin rules (the program's goes through the host).
      res.setHeader("access-control-allow-origin", "*");
      if (req.method === "OPTIONS") {
        res.writeHead(204, { "access-control-allow-headers": "*, authorization, range", "access-control-allow-methods": "GET, HEAD" });
        return void res.end();
      }
      const status = statuses.get((req.url ?? "").split("?")[0]!) ?? 404;
      res.writeHead(status, { "content-type": "application/vnd.apple.mpegurl" });
      res.end(req.method === "HEAD" ? undefined : "#EXTM3U\n");
    });
    await new Promise<void>((r) => server.listen(0, "127.0.0.1", r));
    base = `http://127.0.0.1:${(server.address() as import("node:net").AddressInfo).port}`;
  });
  afterAll(() => new Promise<void>((r) => server.close(() => r())));
  afterEach(() => {
    clearFailurePanel();
    page.tune = null;
    page.playerHandle = null;
    document.body.replaceChildren();
    for (const t of document.querySelectorAll(".xt-toast")) t.remove();
  });

  const tuneOf = (id: number, path: string): TuneContext => {
    const seq = ++nextSeq;
    page.tuneSeq = seq;
    const t: TuneContext = {
      streamId: id, name: `Channel ${id}`, src: `${base}${path}`, seq, retried: true, started: false, audioClockWedge: false,
      mime: "application/x-mpegURL", isLive: true, audioProxied: false, audioProxySessionId: null,
    };
    page.tune = t;
    return t;
  };
  const reasonText = () => document.querySelector("[data-playback-failure] [data-failure-reason]")?.textContent ?? null;

  it("fills the panel of the same tune, once per channel within the interval", async () => {
    document.body.innerHTML = `<div id="player-wrap"></div>`;
    const t = tuneOf(2001, "/live/a/b/2001.m3u8");
    showFailurePanel(t, {});
    expect(reasonText()).toBe("Check your connection or try another channel.");
    await runAutoDiagnostic(t);
    expect(reasonText()).toBe("Provider responded 404.");
    // Shown again for the same channel at once: no second probe, the panel keeps the player's reason.
    clearFailurePanel();
    const again = tuneOf(2001, "/live/a/b/2001.m3u8");
    showFailurePanel(again, {});
    await runAutoDiagnostic(again);
    expect(reasonText()).toBe("Check your connection or try another channel.");
  });

  it("drops the verdict when another tune started meanwhile", async () => {
    document.body.innerHTML = `<div id="player-wrap"></div>`;
    const t = tuneOf(2002, "/live/a/b/2002.m3u8");
    showFailurePanel(t, {});
    const run = runAutoDiagnostic(t);
    tuneOf(2003, "/live/a/b/2003.m3u8");
    await run;
    expect(reasonText()).toBe("Check your connection or try another channel.");
    expect(document.querySelector(".xt-toast")).toBeNull();
  });

  it("a new tune that has cleared the panel but not yet replaced the tune: the verdict is dropped, no toast", async () => {
    document.body.innerHTML = `<div id="player-wrap"></div>`;
    const t = tuneOf(2009, "/live/a/b/2009.m3u8");
    showFailurePanel(t, {});
    const run = runAutoDiagnostic(t);
    // What tuneChannel does first, before its awaits.
    clearFailurePanel();
    page.tuneToken++;
    await run;
    expect(document.querySelector(".xt-toast")).toBeNull();
  });

  it("without a panel: the verdict replaces the withdrawn toast; with a known codec nothing is withdrawn or probed", async () => {
    document.body.innerHTML = `<div id="player-wrap"></div>`;
    const withdraw = vi.fn();
    const t = tuneOf(2004, "/live/a/b/2004.m3u8");
    await runAutoDiagnostic(t, withdraw);
    expect(withdraw).toHaveBeenCalledOnce();
    await vi.waitFor(() => expect(document.querySelector(".xt-toast")?.textContent ?? "").toMatch(/Couldn't play Channel 2004.*Provider responded 404\./s));

    const decoded = vi.fn();
    page.playerHandle = { codecInfo: () => ({ videoCodec: "avc1.64001f", audioCodec: null, errorDetail: null }) } as unknown as NonNullable<typeof page.playerHandle>;
    const u = tuneOf(2005, "/live/a/b/2005.m3u8");
    await runAutoDiagnostic(u, decoded);
    expect(decoded).not.toHaveBeenCalled();
    expect(lastDiagnosticAt.has(2005)).toBe(false);
  });
});
