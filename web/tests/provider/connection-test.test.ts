import http from "node:http";
import type { AddressInfo } from "node:net";
import { afterAll, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { startFakeProvider, type FakeProvider } from "../support/fake-provider";

// The web view checks cross-origin requests with a preflight first; faults hit the request itself.
const fault = (spec: Record<string, unknown>) => provider.control({ method: "GET", ...spec });

vi.setConfig({ testTimeout: 20_000 });
import {
  parseXtreamUrl,
  resolveM3UScheme,
  resolveServerScheme,
  testM3UUrl,
  testXtreamConnection,
} from "../../lib/provider/connection-test";
import { getNetLogSnapshot } from "../../lib/provider/net-log";

let provider: FakeProvider;
let tlsProvider: FakeProvider;
let refusedPort: number;
beforeAll(async () => {
  provider = await startFakeProvider({ ports: 1 });
  tlsProvider = await startFakeProvider({ ports: 1, tls: true });
  const s = http.createServer();
  await new Promise<void>((r) => s.listen(0, "127.0.0.1", r));
  refusedPort = (s.address() as AddressInfo).port;
  await new Promise((r) => s.close(r));
});
afterAll(async () => {
  await provider.close();
  await tlsProvider.close();
});
beforeEach(() => {
  provider.clearFaults();
  provider.setAccount({ auth: 1, status: "Active", exp_date: String(Math.floor(Date.now() / 1000) + 86_400) });
  vi.spyOn(console, "warn").mockImplementation(() => {});
  vi.spyOn(console, "error").mockImplementation(() => {});
});

const server = () => ({ serverUrl: provider.urls[0], username: provider.user, password: provider.pass });
const hostPort = (url: string) => url.replace(/^https?:\/\//, "");

describe("testXtreamConnection", () => {
  it("an active account reports its expiry and output formats in lower case", async () => {
    provider.setAccount({ allowed_output_formats: ["M3U8", "ts"], exp_date: "1900000000" });
    const r = await testXtreamConnection(server());
    expect(r).toMatchObject({ status: "active", expDate: 1_900_000_000_000, allowedOutputFormats: ["m3u8", "ts"] });
    expect(r.latencyMs).toBeGreaterThanOrEqual(0);
    expect(provider.requests({ action: "get_account_info" }).length).toBe(1);
  });

  it.each<[string, () => void, Record<string, unknown>]>([
    ["auth 0 is rejected without a status", () => provider.setAccount({ auth: "0" }), { status: "unavailable", reason: "auth_rejected" }],
    ["Active with a past expiry", () => provider.setAccount({ exp_date: "1000000000" }), { status: "expired", expDate: 1_000_000_000_000 }],
    ["Active without an expiry", () => provider.setAccount({ exp_date: null }), { status: "active", expDate: null }],
    ["another status text", () => provider.setAccount({ status: "Banned" }), { status: "inactive" }],
    ["a status of 503", () => fault({ status: 503 }), { status: "unavailable", reason: "server_error", httpStatus: 503 }],
    ["a 401", () => fault({ status: 401 }), { status: "unavailable", reason: "auth_rejected", httpStatus: 401 }],
    ["HTML instead of JSON", () => fault({ html: true }), { status: "unavailable", reason: "bad_response" }],
    ["truncated JSON", () => fault({ truncateJson: true }), { status: "unavailable", reason: "bad_response" }],
    ["an array for the document", () => fault({ body: "[]" }), { status: "unavailable", reason: "bad_response" }],
    ["user_info without a status", () => fault({ body: '{"user_info":{"auth":1}}' }), { status: "unavailable", reason: "bad_response" }],
    ["10 MB of garbage", () => fault({ garbageBytes: 10 * 1024 * 1024 }), { status: "unavailable", reason: "bad_response" }],
    ["a body cut mid-way", () => fault({ dropMidBody: true }), { status: "unavailable" }],
  ])("%s", async (_name, arrange, expected) => {
    arrange();
    const r = await testXtreamConnection(server());
    expect(r).toMatchObject(expected);
    if (expected.reason === "auth_rejected" && !("httpStatus" in expected)) expect(r.httpStatus).toBeUndefined();
  });

  it.each([
    [{ serverUrl: "", username: "u", password: "p" }, "Missing fields"],
    [{ serverUrl: "http://h.example", username: "u", password: "" }, "Missing fields"],
    [{ serverUrl: "ftp://h.example", username: "u", password: "p" }, "Bad URL"],
  ])("%o is refused before any request: %s", async (input, raw) => {
    expect(await testXtreamConnection(input)).toMatchObject({ status: "unavailable", reason: "unknown", raw });
  });
});

describe("testM3UUrl", () => {
  const m3u = () => `${provider.urls[0]}/get.php?username=${provider.user}&password=${provider.pass}&type=m3u_plus&output=ts`;

  it("counts the #EXTINF directives of a playlist", async () => {
    const text = await (await fetch(m3u())).text();
    const r = await testM3UUrl(m3u());
    expect(r.status).toBe("active");
    expect(r.count).toBe(text.match(/#EXTINF\s*:/gi)!.length);
    expect(r.count).toBeGreaterThan(40);
  });

  it.each<[string, () => void, Record<string, unknown>]>([
    ["an HTML page", () => fault({ html: true }), { status: "unavailable", reason: "bad_response" }],
    ["comments first, #EXTINF after 4,096 characters", () => fault({ body: "# note\n".repeat(700) + "#EXTINF:-1,Late\nhttp://x/1.ts\n" }), { status: "unavailable", reason: "bad_response" }],
    ["a 404", () => fault({ status: 404 }), { status: "unavailable", reason: "not_found", httpStatus: 404 }],
  ])("%s", async (_name, arrange, expected) => {
    arrange();
    expect(await testM3UUrl(m3u())).toMatchObject(expected);
  });

  it.each([
    ["", "Missing URL"],
    ["h.example/list.m3u", "Missing scheme"],
  ])("%j: %s", async (input, raw) => {
    expect(await testM3UUrl(input)).toMatchObject({ status: "unavailable", reason: "unknown", raw });
  });
});

describe("scheme resolution", () => {
  it.each([
    ["127.0.0.1:8443", ["https", "http"]],
    ["127.0.0.1:443/", ["https", "http"]],
    ["127.0.0.1:8444", ["http", "https"]],
    ["127.0.0.1:1", ["http", "https"]],
  ])("%s without a scheme is tried in the order %j", async (serverUrl, order) => {
    const before = getNetLogSnapshot().entries.length;
    await resolveServerScheme({ serverUrl, username: "u", password: "p" });
    const tried = getNetLogSnapshot().entries.slice(before).map((e) => e.url.split(":")[0]);
    expect(tried).toEqual(order);
  });

  it("typed http:// on a server that answers only on https comes back swapped", async () => {
    const r = await resolveServerScheme({ serverUrl: `http://${hostPort(tlsProvider.urls[0]!)}/`, username: tlsProvider.user, password: tlsProvider.pass });
    expect(r).toMatchObject({ serverUrl: tlsProvider.urls[0], scheme: "https", swapped: true, originalScheme: "http" });
    expect(r.test.status).toBe("active");
  });

  it("an expired account still fixes the scheme", async () => {
    tlsProvider.setAccount({ exp_date: "1000000000" });
    try {
      const r = await resolveServerScheme({ serverUrl: hostPort(tlsProvider.urls[0]!), username: tlsProvider.user, password: tlsProvider.pass });
      expect(r).toMatchObject({ scheme: "https", swapped: false, originalScheme: null });
      expect(r.test.status).toBe("expired");
    } finally {
      tlsProvider.setAccount({ exp_date: null });
    }
  });

  it("missing input answers at once", async () => {
    expect(await resolveServerScheme({ serverUrl: " ", username: "u", password: "p" })).toMatchObject({
      scheme: "http",
      swapped: false,
      originalScheme: null,
      test: { status: "unavailable", message: "Missing fields" },
    });
    expect(await resolveM3UScheme("")).toMatchObject({ test: { status: "unavailable", message: "Missing URL" } });
  });

  it("when neither scheme is accepted, the server's own answer is reported rather than the other scheme's failed connection", async () => {
    const r = await resolveServerScheme({ serverUrl: provider.urls[0]!, username: provider.user, password: "wrong" });
    expect(r).toMatchObject({ serverUrl: provider.urls[0], scheme: "http", swapped: false, originalScheme: "http" });
    expect(r.test).toMatchObject({ status: "unavailable", reason: "auth_rejected" });
    const m = await resolveM3UScheme(`${provider.urls[0]}/player_api.php?username=${provider.user}&password=${provider.pass}`);
    expect(m.test).toMatchObject({ status: "unavailable", reason: "bad_response" });
    const w = await resolveM3UScheme(`${provider.urls[0]}/get.php?username=${provider.user}&password=wrong`);
    expect(w.test).toMatchObject({ status: "unavailable", httpStatus: 401 });
  });

  it("an M3U address typed with https that answers only on http comes back swapped", async () => {
    const path = `/get.php?username=${provider.user}&password=${provider.pass}`;
    const r = await resolveM3UScheme(`https://${hostPort(provider.urls[0]!)}${path}`);
    expect(r).toMatchObject({ url: `${provider.urls[0]}${path}`, scheme: "http", swapped: true, originalScheme: "https" });
    expect(r.test.status).toBe("active");
  });
});

describe("parseXtreamUrl", () => {
  it.each([
    ["http://h.example:8080/get.php?username=al&password=pw&type=m3u", { serverUrl: "http://h.example:8080", username: "al", password: "pw" }],
    ["  h.example/player_api.php?username=%20al%20&password=p%26w ", { serverUrl: "http://h.example", username: "al", password: "p&w" }],
    ["https://h.example/x?username=al", null],
    ["http://h.example/x?username=al&password=", null],
    ["", null],
    ["http://[bad/?username=a&password=b", null],
  ])("%j", (text, expected) => {
    expect(parseXtreamUrl(text)).toEqual(expected);
  });
});

// How a refused connection is worded depends on the engine (the program's web
// view gives a TypeError, classified "unreachable": e2e/provider-access.test.mjs);
// here only the outcome and the scheme choice are checked.
describe("a server refusing connections", () => {
  it("is unavailable, and on both schemes keeps the typed one with the last attempt's test", async () => {
    expect(await testXtreamConnection({ serverUrl: `http://127.0.0.1:${refusedPort}`, username: "u", password: "p" })).toMatchObject({
      status: "unavailable",
    });
    const s = await resolveServerScheme({ serverUrl: `HTTPS://127.0.0.1:${refusedPort}`, username: "u", password: "p" });
    expect(s).toMatchObject({ serverUrl: `https://127.0.0.1:${refusedPort}`, scheme: "https", swapped: false, originalScheme: "https" });
    expect(s.test.status).toBe("unavailable");
  });
});
