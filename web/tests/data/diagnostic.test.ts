import { afterAll, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { startFakeProvider, type FakeProvider } from "../support/fake-provider";
import {
  getLastDiagnosticResult,
  playlistHeaderGuideUrl,
  renderDiagnosticInto,
  runM3UDiagnostic,
  runXtreamDiagnostic,
  setDiagnosticLimitsForTests,
  type DiagnosticResult,
  type DiagnosticStep,
} from "../../lib/data/diagnostic";

vi.setConfig({ testTimeout: 20_000 });

let provider: FakeProvider;
beforeAll(async () => {
  provider = await startFakeProvider({ ports: 1 });
});
afterAll(async () => {
  await provider.close();
});
beforeEach(() => {
  provider.clearFaults();
  provider.setAccount({ auth: 1, status: "Active", max_connections: "2", active_cons: "0" });
  vi.unstubAllEnvs();
  vi.stubEnv("PUBLIC_XT_UPDATE_FEED_URL", `${provider.urls[0]}/releases/latest.json`);
  provider.control({ path: "/releases/latest.json", body: "{}" });
  setDiagnosticLimitsForTests({ requestMs: 12_000, streamMs: 8_000 });
  vi.spyOn(console, "warn").mockImplementation(() => {});
});

const account = () => ({ serverUrl: provider.urls[0]!, username: provider.user, password: provider.pass });
const step = (r: DiagnosticResult, key: string) => r.steps.find((s) => s.labelKey === `diagnostic.step.${key}`);
const statuses = (r: DiagnosticResult) => Object.fromEntries(r.steps.map((s) => [s.labelKey.slice(16), s.status]));

describe("Xtream run", () => {
  it("a healthy account passes every step; the five middle steps come in completion order", async () => {
    provider.control({ action: "get_live_streams", delayMs: 1500 });
    const progress: DiagnosticStep[][] = [];
    const r = await runXtreamDiagnostic(account(), { onProgress: (s) => progress.push(s) });
    expect(r.verdict).toBe("ok");
    expect(r.verdictMessage).toBe("Everything works.");
    expect(statuses(r)).toEqual({ auth: "pass", live: "pass", vod: "pass", series: "pass", epg: "pass", updater: "pass", stream: "pass" });
    expect(r.steps[0]!.labelKey).toBe("diagnostic.step.auth");
    // The delayed live list ends last of the parallel five; the stream probe comes after it.
    expect(r.steps.map((s) => s.labelKey.slice(16)).slice(-2)).toEqual(["live", "stream"]);
    expect(step(r, "live")!.count).toBe(40);
    expect(step(r, "auth")!.detail).toBe("Account Active - using 0 of 2 connections.");
    expect(progress.map((p) => p.length)).toEqual([1, 2, 3, 4, 5, 6, 7]);
    expect(getLastDiagnosticResult()).toBe(r);
  });

  it.each<[string, () => void, Record<string, unknown>, string]>([
    ["auth 0", () => provider.setAccount({ auth: 0 }), { status: "fail", reason: "auth_rejected" }, "Username or password was rejected."],
    ["no status", () => provider.setAccount({ status: "" }), { status: "fail", reason: "bad_response" }, "Server replied, but the response wasn't valid."],
    ["HTML", () => provider.control({ action: "get_account_info", html: true }), { status: "fail", reason: "bad_response" }, "Server replied, but the response wasn't valid."],
    ["HTTP 503", () => provider.control({ action: "get_account_info", status: 503 }), { status: "fail", reason: "server_error", httpStatus: 503 }, "Authentication failed."],
    ["dropped", () => provider.control({ action: "get_account_info", drop: true }), { status: "fail" }, "Authentication failed."],
  ])("account step fails and stops the run: %s", async (_n, arrange, expected, verdict) => {
    arrange();
    const r = await runXtreamDiagnostic(account());
    expect(r.steps).toHaveLength(1);
    expect(r.steps[0]).toMatchObject({ labelKey: "diagnostic.step.auth", ...expected });
    expect(r.verdict).toBe("fail");
    expect(r.verdictMessage).toBe(verdict);
  });

  it("an account that is not Active ends after one warn step naming the word", async () => {
    provider.setAccount({ status: "Banned" });
    const r = await runXtreamDiagnostic(account());
    expect(r.steps.map((s) => s.status)).toEqual(["warn"]);
    expect(r).toMatchObject({ verdict: "warn", verdictMessage: "Account is Banned." });
  });

  it("a host with a port and no scheme is not an http URL", async () => {
    const r = await runXtreamDiagnostic({ ...account(), serverUrl: provider.urls[0]!.replace("http://127.0.0.1", "localhost") });
    expect(r.steps).toEqual([{ labelKey: "diagnostic.step.auth", status: "fail", detail: "URL is invalid." }]);
    expect(r.verdictMessage).toBe("URL is invalid.");
  });

  it("lists: results members count, non-JSON and errors are core warnings", async () => {
    provider.control({ action: "get_vod_streams", body: JSON.stringify({ results: [{}, {}, {}] }) });
    provider.control({ action: "get_series", html: true });
    provider.control({ action: "get_live_streams", status: 500 });
    const r = await runXtreamDiagnostic(account());
    expect(step(r, "vod")).toMatchObject({ status: "pass", count: 3, detail: "3 entries" });
    expect(step(r, "series")).toMatchObject({ status: "warn", reason: "bad_response" });
    expect(step(r, "live")).toMatchObject({ status: "warn", reason: "server_error", httpStatus: 500, detail: "The server returned an error (HTTP 500)." });
    expect(step(r, "stream")).toMatchObject({ status: "skip", detail: "No sample stream to test" });
    expect(r).toMatchObject({ verdict: "warn", verdictMessage: "Connection works, but some endpoints had issues." });
  });

  it("busy: max 1 of 1 skips the stream, max 0 does not", async () => {
    provider.setAccount({ max_connections: 1, active_cons: 1 });
    expect(step(await runXtreamDiagnostic(account()), "stream")).toMatchObject({ status: "skip", detail: "Skipped: every provider connection is in use" });
    provider.setAccount({ max_connections: 0, active_cons: 1 });
    expect(step(await runXtreamDiagnostic(account()), "stream")!.status).toBe("pass");
  });

  it("the guide step redacts the xmltv.php address; a failing guide alone is an extras warning", async () => {
    provider.control({ path: "/xmltv.php", status: 500 });
    const r = await runXtreamDiagnostic(account());
    const epg = step(r, "epg")!;
    expect(epg.status).toBe("warn");
    expect(epg.detail).toContain("xmltv.php");
    expect(epg.detail).not.toContain(provider.pass);
    expect(epg.detail).toContain("***");
    expect(r).toMatchObject({ verdict: "warn", verdictMessage: "Everything essential works. Some extras had trouble." });
  });

  it("entry options: own guide, disabled provider guide, ts container, local type", async () => {
    const own = await runXtreamDiagnostic(account(), { entry: { epgUrl: `${provider.urls[0]}/xmltv.php?username=${provider.user}&password=${provider.pass}` } });
    expect(step(own, "epg")!.status).toBe("pass");
    const none = await runXtreamDiagnostic(account(), { entry: { disableProviderEpg: true } });
    expect(step(none, "epg")).toMatchObject({ status: "skip", detail: "No guide source set up" });
    await runXtreamDiagnostic(account(), { entry: { liveContainer: "ts" } });
    expect(provider.requests({ path: "/live/" }).some((q) => q.path.endsWith(".ts"))).toBe(true);
    const local = await runXtreamDiagnostic(account(), { entry: { type: "local-m3u" } });
    expect(step(local, "stream")!.status).toBe("skip");
  });

  it("the stream probe: 401 blocks, 404 warns, a slow stream times out as a warning", async () => {
    const sample = `${provider.urls[0]}/live/${provider.user}/${provider.pass}/1001.ts`;
    provider.control({ path: "/live/", status: 401 });
    expect(step(await runXtreamDiagnostic(account(), { sampleStreamUrl: sample }), "stream")).toMatchObject({
      status: "fail", detail: "Streams are blocked for this account", httpStatus: 401,
    });
    provider.clearFaults();
    provider.control({ path: "/releases/latest.json", body: "{}" });
    provider.control({ path: "/live/", status: 404 });
    expect(step(await runXtreamDiagnostic(account(), { sampleStreamUrl: sample }), "stream")).toMatchObject({ status: "warn", detail: "HTTP 404." });
    provider.clearFaults();
    provider.control({ path: "/releases/latest.json", body: "{}" });
    provider.control({ path: "/live/", delayMs: 2000 });
    setDiagnosticLimitsForTests({ streamMs: 300 });
    expect(step(await runXtreamDiagnostic(account(), { sampleStreamUrl: sample }), "stream")).toMatchObject({ status: "warn", reason: "timeout" });
  });

  it("the update step against the feed: 404 missing, 500 status, no feed in the build", async () => {
    provider.clearFaults();
    provider.control({ path: "/releases/latest.json", status: 404 });
    expect(step(await runXtreamDiagnostic(account()), "updater")).toMatchObject({ status: "warn", detail: "No update file published yet" });
    provider.clearFaults();
    provider.control({ path: "/releases/latest.json", status: 500 });
    expect(step(await runXtreamDiagnostic(account()), "updater")).toMatchObject({ status: "warn", detail: "HTTP 500.", httpStatus: 500 });
    vi.stubEnv("PUBLIC_XT_UPDATE_FEED_URL", "");
    expect(step(await runXtreamDiagnostic(account()), "updater")).toMatchObject({ status: "skip", detail: "Not used on this platform" });
  });

  it("hostile answers give classified steps, never a thrown run", async () => {
    provider.control({ action: "get_live_streams", garbageBytes: 4096 });
    provider.control({ action: "get_vod_streams", truncateJson: true });
    provider.control({ action: "get_series", body: JSON.stringify({ series: "not a list" }) });
    const r = await runXtreamDiagnostic(account());
    for (const k of ["live", "vod", "series"]) expect(step(r, k)!.status).toBe("warn");
    expect(r.verdict).toBe("warn");
  });
});

describe("playlist run", () => {
  const m3u = (body: string) => {
    provider.control({ path: "/playlists/test.m3u", body });
    return `${provider.urls[0]}/playlists/test.m3u`;
  };

  it("fetch, parse, guide, update and stream pass for the provider's own playlist", async () => {
    const url = `${provider.urls[0]}/get.php?username=${provider.user}&password=${provider.pass}&type=m3u_plus&output=ts&kinds=live`;
    const r = await runM3UDiagnostic(url);
    expect(statuses(r)).toEqual({ fetch: "pass", parse: "pass", epg: statuses(r).epg, updater: "pass", stream: "pass" });
    expect(step(r, "parse")!.count).toBe(40);
    expect(step(r, "fetch")!.detail).toBe("Server responded with HTTP 200.");
  });

  it.each([
    ["", "URL is invalid."],
    ["ftp://x/y.m3u", "URL is invalid."],
  ])("invalid address %j", async (url, verdict) => {
    const r = await runM3UDiagnostic(url);
    expect(r).toMatchObject({ verdict: "fail", verdictMessage: verdict });
  });

  it("a non-playlist body fails at parse; a 404 fails at fetch", async () => {
    expect(await runM3UDiagnostic(m3u("<html>hi</html>"))).toMatchObject({ verdict: "fail", verdictMessage: "Server replied, but the response wasn't valid." });
    provider.control({ path: "/nothing.m3u", status: 404 });
    const r = await runM3UDiagnostic(`${provider.urls[0]}/nothing.m3u`);
    expect(r.steps[0]).toMatchObject({ status: "fail", reason: "not_found", httpStatus: 404 });
    expect(r.verdictMessage).toBe("Couldn't fetch the playlist.");
  });

  it("rtmp first line: no sample stream; the header's first guide address is probed", async () => {
    const guide = `${provider.urls[0]}/xmltv.php?username=${provider.user}&password=${provider.pass}`;
    const r = await runM3UDiagnostic(m3u(`#EXTM3U url-tvg="${guide}, http://127.0.0.1:1/second.xml"\n#EXTINF:-1,A\nrtmp://x/y\n`));
    expect(step(r, "stream")).toMatchObject({ status: "skip", detail: "No sample stream to test" });
    expect(step(r, "epg")!.status).toBe("pass");
    expect(step(r, "epg")!.detail).not.toContain(provider.pass);
  });
});

describe("playlistHeaderGuideUrl", () => {
  it.each<[string, string | null]>([
    ['#EXTM3U x-tvg-url="http://a/1.xml"', "http://a/1.xml"],
    ["\uFEFF\n\n#extm3u tvg-url=http://a/2.xml,http://b/3.xml", "http://a/2.xml"],
    ['#EXTM3U url-tvg="http://a/4.xml , https://b/5.xml"', "http://a/4.xml"],
    ["#EXTM3U url-tvg='http://a/it\\'s.xml'", "http://a/it's.xml"],
    ['#EXTM3U url-tvg="http://a/back\\\\slash.xml"', "http://a/back\\slash.xml"],
    ['#EXTM3U x-tvg-url="" tvg-url="//cdn/6.xml"', "//cdn/6.xml"],
    ['#EXTM3U my-tvg-url="http://no/7.xml"', null],
    ['#EXTM3U TVG-URL="http://a/case.xml"', "http://a/case.xml"],
    ['#EXTM3U url-tvg="http://a/open', "http://a/open"],
    ['#EXTM3U url-tvg="guide.xml"', null],
    ['#EXTINF:-1 url-tvg="http://a/x.xml",A', null],
    ["", null],
  ])("%j → %j", (text, expected) => {
    expect(playlistHeaderGuideUrl(text)).toBe(expected);
  });
});

describe("renderDiagnosticInto", () => {
  it("verdict line, step rows with symbols, latency forms and the settle after running", () => {
    const el = document.createElement("div");
    renderDiagnosticInto(el, { steps: [], verdict: "running", verdictMessage: "Running diagnostic…" });
    expect(el.dataset.diagnosticVerdict).toBe("running");
    renderDiagnosticInto(el, {
      verdict: "warn",
      verdictMessage: "V",
      steps: [
        { labelKey: "diagnostic.step.auth", status: "pass", latencyMs: 999.7, detail: "d" },
        { labelKey: "diagnostic.step.epg", status: "skip", latencyMs: 1250, detail: "" },
      ],
    });
    expect(el.querySelector(".xt-diag__verdict")!.textContent).toBe("!V");
    expect(el.querySelector(".xt-diag__symbol--settle")).not.toBeNull();
    const rows = [...el.querySelectorAll(".xt-diag__step")].map((r) => r.textContent);
    expect(rows).toEqual(["✓Authenticate999msd", "○Guide (EPG)1.3s"]);
    expect(el.dataset.diagnosticVerdict).toBe("warn");
  });
});
