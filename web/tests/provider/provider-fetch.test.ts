import http from "node:http";
import type { AddressInfo } from "node:net";
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { bridgeAvailable, installBridgeHost, type BridgeHost } from "../support/bridge-host";

type ProviderFetchModule = typeof import("../../lib/provider/provider-fetch");
type NetLogModule = typeof import("../../lib/provider/net-log");

interface Seen {
  url: string;
  headers: http.IncomingHttpHeaders;
}

// A loopback server that records each request. "/status/N" answers N, "/slow"
// answers after 2 s, "/hang" never answers, and any request carrying the plugin's default User-Agent
// to "/drop-plugin" loses its connection. Every answer allows cross-origin
// reads, so the web view's fetch may read it.
let server: http.Server;
let base: string;
let seen: Seen[];
beforeAll(async () => {
  const { DEFAULT_USER_AGENT } = await import("../../lib/provider/provider-fetch");
  server = http.createServer((req, res) => {
    const cors = { "access-control-allow-origin": "*", "access-control-allow-headers": "authorization, range" };
    if (req.method === "OPTIONS") return res.writeHead(204, cors).end();
    seen.push({ url: req.url ?? "", headers: req.headers });
    if (req.url === "/hang") return;
    if (req.url === "/drop-plugin" && req.headers["user-agent"] === DEFAULT_USER_AGENT) return req.socket.destroy();
    if (req.url === "/slow") {
      const t = setTimeout(() => res.writeHead(200, cors).end("late"), 2000);
      res.on("close", () => clearTimeout(t));
      return;
    }
    const m = /^\/status\/(\d+)/.exec(req.url ?? "");
    res.writeHead(m ? Number(m[1]) : 200, { ...cors, "content-type": "text/plain" }).end("body of " + req.url);
  });
  await new Promise<void>((r) => server.listen(0, "127.0.0.1", r));
  base = `http://127.0.0.1:${(server.address() as AddressInfo).port}`;
});
afterAll(() => new Promise<void>((r) => server.close(() => r())));

let host: BridgeHost | null = null;
beforeEach(() => {
  seen = [];
  localStorage.clear();
  sessionStorage.clear();
  vi.spyOn(console, "warn").mockImplementation(() => {});
  vi.spyOn(console, "error").mockImplementation(() => {});
});
afterEach(async () => {
  await host?.close();
  host = null;
  vi.restoreAllMocks();
});

/** Fresh modules, as a new page loads them (the host is decided at load time). */
async function page(withHost: boolean): Promise<{ pf: ProviderFetchModule; log: NetLogModule }> {
  if (withHost) host = installBridgeHost();
  vi.resetModules();
  const log = await import("../../lib/provider/net-log");
  const pf = await import("../../lib/provider/provider-fetch");
  return { pf, log };
}
const lastEntry = (log: NetLogModule) => log.getNetLogSnapshot().entries.at(-1)!;
const basic = (s: string) => "Basic " + Buffer.from(s).toString("base64");

describe("providerFetch through the web view (no host)", () => {
  it("credentials in the address become the Authorization header and leave the address", async () => {
    const { pf, log } = await page(false);
    const res = await pf.providerFetch(`${base.replace("//", "//al%40ice:p%40ss@")}/status/200?x=1`, { logKind: "playlist" });
    expect(await res.text()).toBe("body of /status/200?x=1");
    const req = seen.find((s) => s.url === "/status/200?x=1")!;
    expect(req.headers.authorization).toBe(basic("al@ice:p@ss"));
    expect(lastEntry(log)).toMatchObject({ kind: "playlist", transport: "native", status: 200, url: `${base}/status/200?x=1` });
  });

  it("a caller's Authorization wins; the address still goes without user-info", async () => {
    const { pf } = await page(false);
    await pf.providerFetch(`${base.replace("//", "//u:p@")}/status/204`, { headers: { Authorization: "Bearer mine" } });
    expect(seen.find((s) => s.url === "/status/204")!.headers.authorization).toBe("Bearer mine");
  });

  it("a 404 is an answer: counted as a success with its status", async () => {
    const { pf } = await page(false);
    const res = await pf.providerFetch(`${base}/status/404`);
    expect(res.status).toBe(404);
    expect(pf.getProviderFetchStats()).toMatchObject({ successes: 1, failures: 0, lastStatus: 404 });
  });

  it("an abort changes neither count and logs the entry as aborted", async () => {
    const { pf, log } = await page(false);
    const ctl = new AbortController();
    const pending = pf.providerFetch(`${base}/slow`, { signal: ctl.signal });
    setTimeout(() => ctl.abort(), 50);
    await expect(pending).rejects.toMatchObject({ name: "AbortError" });
    expect(pf.getProviderFetchStats()).toMatchObject({ successes: 0, failures: 0 });
    expect(lastEntry(log)).toMatchObject({ outcome: "aborted" });
  });

  it("without a caller's signal the network time-out applies; with one it does not", async () => {
    // The shortest setting is 20 s; the test shortens the setting's value, not the mechanism.
    vi.doMock("../../lib/platform/app-settings", async (original) => ({
      ...(await original<typeof import("../../lib/platform/app-settings")>()),
      getNetworkTimeoutSeconds: () => 0.2,
    }));
    try {
      const { pf, log } = await page(false);
      const ctl = new AbortController();
      const own = pf.providerFetch(`${base}/hang`, { signal: ctl.signal });
      let ownSettled = false;
      own.then(() => (ownSettled = true), () => (ownSettled = true));
      await expect(pf.providerFetch(`${base}/hang`)).rejects.toMatchObject({ name: "TimeoutError", message: "The operation timed out." });
      expect(lastEntry(log).outcome).toBe("aborted");
      await new Promise((r) => setTimeout(r, 400));
      expect(ownSettled).toBe(false);
      ctl.abort();
      await expect(own).rejects.toMatchObject({ name: "AbortError" });
    } finally {
      vi.doUnmock("../../lib/platform/app-settings");
    }
  });

  it("a refused connection is a failure with its message", async () => {
    const { pf, log } = await page(false);
    const closed = http.createServer();
    await new Promise<void>((r) => closed.listen(0, "127.0.0.1", r));
    const port = (closed.address() as AddressInfo).port;
    await new Promise((r) => closed.close(r));
    await expect(pf.providerFetch(`http://127.0.0.1:${port}/`)).rejects.toBeTruthy();
    expect(pf.getProviderFetchStats()).toMatchObject({ failures: 1, successes: 0 });
    expect(lastEntry(log).outcome).toBe("error");
  });
});

describe("abort and clean-up texts", () => {
  it.each([
    [{ name: "AbortError", message: "x" }, false, true],
    [{ name: "TimeoutError", message: "x" }, false, true],
    [new Error("request canceled"), true, true],
    [new Error("request canceled"), false, false],
    [new Error("The resource id 12 is invalid."), true, true],
    [new Error("boom"), true, false],
    [null, true, false],
  ])("isAbortLikeError(%o, aborted %s) is %s", async (error, aborted, expected) => {
    const { isAbortLikeError } = await import("../../lib/provider/provider-fetch");
    const ctl = new AbortController();
    if (aborted) ctl.abort();
    expect(isAbortLikeError(error, ctl.signal)).toBe(expected);
  });

  it.each([
    ["the resource id 7 is invalid", true],
    ["  The Resource ID 123 is invalid.  ", true],
    ["the resource id 7 is invalid!", false],
    ["error: the resource id 7 is invalid", false],
  ])("isPluginHttpCleanupError(%s) is %s", async (text, expected) => {
    const { isPluginHttpCleanupError } = await import("../../lib/provider/provider-fetch");
    expect(isPluginHttpCleanupError(text)).toBe(expected);
    expect(isPluginHttpCleanupError(new Error(text))).toBe(expected);
  });
});

describe("readTextWithProgress", () => {
  it("decodes a multi-byte text split across chunks and reports bytes and total", async () => {
    const { readTextWithProgress } = await import("../../lib/provider/provider-fetch");
    const bytes = new TextEncoder().encode("ünïcødé €");
    const body = new ReadableStream<Uint8Array>({
      start(c) {
        for (let i = 0; i < bytes.length; i += 3) c.enqueue(bytes.subarray(i, i + 3));
        c.close();
      },
    });
    const seenProgress: Array<[number, number]> = [];
    const text = await readTextWithProgress(new Response(body, { headers: { "content-length": String(bytes.length) } }), (n, t) => {
      seenProgress.push([n, t]);
      throw new Error("a failing callback is ignored");
    });
    expect(text).toBe("ünïcødé €");
    expect(seenProgress.at(-1)).toEqual([bytes.length, bytes.length]);
    expect(seenProgress.length).toBe(Math.ceil(bytes.length / 3));
  });
});

describe.skipIf(!bridgeAvailable)("providerFetch through the host's HTTP plugin (tolva-bridge)", () => {
  it("goes through the plugin with the default User-Agent and logs transport host", async () => {
    const { pf, log } = await page(true);
    const res = await pf.providerFetch(`${base.replace("//", "//u:p@")}/status/200`, { logKind: "api" });
    expect(await res.text()).toBe("body of /status/200");
    expect(host!.calls).toContain("plugin:http|fetch");
    const req = seen.find((s) => s.url === "/status/200")!;
    expect(req.headers["user-agent"]).toBe(pf.DEFAULT_USER_AGENT);
    expect(req.headers.authorization).toBe(basic("u:p"));
    expect(lastEntry(log)).toMatchObject({ transport: "host", kind: "api", status: 200 });
  });

  it("the User-Agent setting replaces the caller's", async () => {
    localStorage.setItem("xt_user_agent", "TolvaTest/1.0");
    const { pf } = await page(true);
    await pf.providerFetch(`${base}/status/201`, { headers: { "User-Agent": "Caller/9" } });
    expect(seen.find((s) => s.url === "/status/201")!.headers["user-agent"]).toBe("TolvaTest/1.0");
  });

  it("a plugin failure makes exactly one web-view request, logged host-fallback", async () => {
    const { pf, log } = await page(true);
    const res = await pf.providerFetch(`${base}/drop-plugin`);
    expect(await res.text()).toBe("body of /drop-plugin");
    const hits = seen.filter((s) => s.url === "/drop-plugin");
    expect(hits.map((h) => h.headers["user-agent"] === pf.DEFAULT_USER_AGENT)).toEqual([true, false]);
    expect(lastEntry(log)).toMatchObject({ transport: "host-fallback", status: 200 });
    expect(log.getNetLogSnapshot().entries.length).toBe(1);
  });

  it("an abort through the plugin is recorded as aborted, with no fallback request", async () => {
    const { pf, log } = await page(true);
    const ctl = new AbortController();
    const pending = pf.providerFetch(`${base}/slow`, { signal: ctl.signal });
    setTimeout(() => ctl.abort(), 100);
    await expect(pending).rejects.toMatchObject({ name: "AbortError" });
    expect(lastEntry(log)).toMatchObject({ transport: "host", outcome: "aborted" });
    expect(seen.filter((s) => s.url === "/slow").length).toBeLessThanOrEqual(1);
    expect(log.getNetLogSnapshot().entries.some((e) => e.transport === "host-fallback")).toBe(false);
  });
});
