import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { startFakeProvider, type FakeProvider } from "../support/fake-provider";

// The web view checks cross-origin requests with a preflight first; faults hit the request itself.
const fault = (spec: Record<string, unknown>) => provider.control({ method: "GET", ...spec });

vi.setConfig({ testTimeout: 20_000 });

type Account = typeof import("../../lib/data/account-info");
type Cache = typeof import("../../lib/data/cache");

let provider: FakeProvider;
beforeAll(async () => {
  provider = await startFakeProvider({ ports: 1 });
});
afterAll(() => provider.close());

let logged: string[];
beforeEach(() => {
  localStorage.clear();
  sessionStorage.clear();
  provider.clearFaults();
  provider.setAccount({ auth: 1, status: "Active", exp_date: "1900000000", max_connections: "2", active_cons: "0" });
  logged = [];
  vi.spyOn(console, "warn").mockImplementation(() => {});
  vi.spyOn(console, "error").mockImplementation(() => {});
});
afterEach(() => vi.restoreAllMocks());

async function page(): Promise<{ account: Account; cache: Cache; id: string; creds: Awaited<ReturnType<typeof import("../../lib/data/creds")["loadCreds"]>> }> {
  vi.resetModules();
  const credsModule = await import("../../lib/data/creds");
  const account = await import("../../lib/data/account-info");
  const cache = await import("../../lib/data/cache");
  // Every line the page logger forwards to the program's log file.
  (await import("../../lib/platform/log")).onLogLine((_level, line) => void logged.push(line));
  const entry = await credsModule.addEntry({
    type: "xtream",
    serverUrl: provider.urls[0],
    username: provider.user,
    password: provider.pass,
  });
  return { account, cache, id: entry._id, creds: await credsModule.loadCreds() };
}

describe("ensureUserInfo", () => {
  it("fetches the account document once an hour, without the password, and announces it", async () => {
    const { account, id, creds } = await page();
    const events: unknown[] = [];
    document.addEventListener(account.USER_INFO_LOADED_EVENT, (e) => events.push((e as CustomEvent).detail));
    const doc = await account.ensureUserInfo(creds, id);
    expect(doc?.user_info).toMatchObject({ username: provider.user, status: "Active" });
    expect(doc?.user_info).not.toHaveProperty("password");
    expect(doc?.server_info).toBeTruthy();
    expect(account.getCachedUserInfoSync(id)).toEqual(doc);
    await account.ensureUserInfo(creds, id);
    expect(provider.requests({ action: "" }).length).toBe(1);
    expect(events).toEqual([{ playlistId: id }, { playlistId: id }]);
  });

  it.each([
    ["no host", { host: "", user: "u", pass: "p" }, "x"],
    ["no password", { host: "http://h", user: "u", pass: "" }, "x"],
    ["no playlist id", { host: "http://h", user: "u", pass: "p" }, ""],
  ])("%s gives null without a request", async (_n, c, id) => {
    const { account } = await page();
    provider.clearRequests();
    expect(await account.ensureUserInfo({ port: "", liveContainer: "m3u8", ...c }, id)).toBeNull();
    expect(provider.requests().length).toBe(0);
  });

  it.each<[string, Record<string, unknown>]>([
    ["HTML", { html: true }],
    ["truncated JSON", { truncateJson: true }],
    ["an array for an object", { body: "[1,2]" }],
    ["user_info of the wrong type", { body: '{"user_info":"Active","server_info":{}}' }],
    ["no user_info", { body: '{"server_info":{"url":"x"}}' }],
    ["1 MB of garbage", { garbageBytes: 1024 * 1024 }],
    ["a body cut mid-way", { dropMidBody: true }],
    ["a 500", { status: 500 }],
    ["wrong credentials", { status: 401 }],
  ])("bad input (%s): null, the previous record kept, nothing thrown, no secret logged", async (_name, spec) => {
    const { account, id, creds } = await page();
    const good = await account.ensureUserInfo(creds, id);
    fault(spec);
    expect(await account.ensureUserInfo(creds, id, { force: true })).toBeNull();
    expect(account.getCachedUserInfoSync(id)).toEqual(good);
    expect(logged.some((l) => l.includes("[xt:account-info] fetch failed:"))).toBe(true);
    expect(logged.join("\n")).not.toContain(provider.pass);
  }, 20_000);
});

describe("account readers", () => {
  it.each<[string, Record<string, unknown>, { level: string; currentCons: number; maxCons: number } | null]>([
    ["1 of 1 is critical", { max_connections: "1", active_cons: "1" }, { level: "crit", currentCons: 1, maxCons: 1 }],
    ["7 of 10 warns", { max_connections: 10, active_cons: 7 }, { level: "warn", currentCons: 7, maxCons: 10 }],
    ["6 of 10 is fine", { max_connections: "10", active_cons: "6" }, { level: "ok", currentCons: 6, maxCons: 10 }],
    ["no limit", { max_connections: 0, active_cons: 3 }, null],
    ["a limit that is not a number", { max_connections: "lots", active_cons: "1" }, null],
    ["a negative count reads as 0", { max_connections: "4", active_cons: "-2" }, { level: "ok", currentCons: 0, maxCons: 4 }],
  ])("connection limit: %s", async (_name, patch, expected) => {
    provider.setAccount(patch);
    const { account, id, creds } = await page();
    await account.ensureUserInfo(creds, id);
    expect(account.getConnectionLimitWarning(id)).toEqual(expected);
  });

  it.each<[unknown, number | null]>([
    ["1900000000", 1_900_000_000_000],
    [1700000000, 1_700_000_000_000],
    [null, null],
    ["", null],
  ])("expiry of exp_date %j is %j", async (exp, expected) => {
    provider.setAccount({ exp_date: exp as string });
    const { account, id, creds } = await page();
    await account.ensureUserInfo(creds, id);
    expect(account.getExpirationMsSync(id)).toBe(expected);
  });

  it("answer from memory only: nothing before the cache holds the record", async () => {
    const { account, id } = await page();
    expect(account.getCachedUserInfoSync(id)).toBeNull();
    expect(account.getMaxConnectionsSync(id)).toBe(0);
    expect(account.getActiveConnectionsSync(id)).toBe(0);
    expect(account.getServerInfoSync(id)).toBeNull();
    expect(account.getExpirationMsSync(id)).toBeNull();
  });

  it("the selected playlist id comes straight from localStorage", async () => {
    const { account, id } = await page();
    expect(account.getActivePlaylistIdSync()).toBe(id);
    localStorage.setItem("xt_playlists", "{not json");
    expect(account.getActivePlaylistIdSync()).toBe("");
    localStorage.setItem("xt_playlists", '{"selectedId":5}');
    expect(account.getActivePlaylistIdSync()).toBe("");
  });
});
