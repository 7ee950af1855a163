import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { startFakeProvider, type FakeProvider } from "../support/fake-provider";

// The web view checks cross-origin requests with a preflight first; faults hit the request itself.
const fault = (spec: Record<string, unknown>) => provider.control({ method: "GET", ...spec });

vi.setConfig({ testTimeout: 20_000 });

type Creds = typeof import("../../lib/data/creds");
type Api = typeof import("../../lib/data/xtream-api");
type NetLog = typeof import("../../lib/provider/net-log");

let provider: FakeProvider;
beforeAll(async () => {
  provider = await startFakeProvider({ ports: 3 });
});
afterAll(() => provider.close());

let warnings: string[];
beforeEach(() => {
  localStorage.clear();
  sessionStorage.clear();
  document.body.replaceChildren();
  provider.clearFaults();
  provider.clearRequests();
  warnings = [];
  vi.spyOn(console, "warn").mockImplementation((...a: unknown[]) => void warnings.push(a.map(String).join(" ")));
  vi.spyOn(console, "error").mockImplementation(() => {});
});
afterEach(() => vi.restoreAllMocks());

/** A new page with one Xtream playlist whose mirrors are the provider's other ports. */
async function page(mirrors = 2): Promise<{ creds: Creds; api: Api; log: NetLog; id: string }> {
  vi.resetModules();
  const creds = await import("../../lib/data/creds");
  // The page's toast stack shows the playlist layer's notices.
  await import("../../lib/kit/toast");
  const api = await import("../../lib/data/xtream-api");
  const log = await import("../../lib/provider/net-log");
  const entry = await creds.addEntry({
    type: "xtream",
    serverUrl: provider.urls[0],
    username: provider.user,
    password: provider.pass,
    mirrors: provider.urls.slice(1, 1 + mirrors).map((serverUrl) => ({ serverUrl, username: provider.user, password: provider.pass })),
  });
  return { creds, api, log, id: entry._id };
}

const apiPorts = (action: string) => provider.requests({ action }).map((r) => r.portIndex);
const toasts = () => document.querySelectorAll(".xt-toast").length;
const later = (ms: number) => {
  const now = Date.now();
  vi.spyOn(Date, "now").mockReturnValue(now + ms);
};

describe("xtreamApiFetch", () => {
  it("asks the pinned server and passes the credentials as query values", async () => {
    const { api } = await page();
    const res = await api.xtreamApiFetch("get_live_categories");
    expect(res.status).toBe(200);
    expect(Array.isArray(await res.json())).toBe(true);
    const [req] = provider.requests({ action: "get_live_categories" });
    expect(req).toMatchObject({ portIndex: 0, query: { username: "alice", password: "s3cret" } });
  });

  it("without mirrors a failing answer is returned and starts a 15 s rest on the server", async () => {
    const { api } = await page(0);
    fault({ portIndex: 0, action: "get_vod_streams", status: 503 });
    expect((await api.xtreamApiFetch("get_vod_streams")).status).toBe(503);
    expect((await api.xtreamApiFetch("get_vod_streams")).status).toBe(503);
    expect(apiPorts("get_vod_streams")).toEqual([0, 0]);
  });

  it("primary down, mirror 1 up: switches once with one notice, pins 1 and starts there next time", async () => {
    const { api, creds, id } = await page();
    fault({ portIndex: 0, drop: true });
    await api.xtreamApiFetch("get_series");
    expect(creds.getMirrorPin(id)).toBe(1);
    expect(warnings.some((w) => w.includes("[xt:api] get_series: pinned candidate 0 failed, switching to 1"))).toBe(true);
    expect(toasts()).toBe(1);
    expect(document.body.textContent).toContain("Connected via backup domain");
    await api.xtreamApiFetch("get_series");
    expect(apiPorts("get_series")).toEqual([0, 1, 1]);
    // Mirror 1 fails as well: mirror 2 takes over, and this page is not told again.
    fault({ portIndex: 1, drop: true });
    await api.xtreamApiFetch("get_series");
    expect(creds.getMirrorPin(id)).toBe(2);
    expect(toasts()).toBe(1);
  });

  it("pin 2 with mirror 2 down: the ring goes 2, 0, 1 and the primary's answer removes the pin", async () => {
    const { api, creds, id } = await page();
    creds.setMirrorPin(id, 2);
    fault({ portIndex: 2, status: 503 });
    expect((await api.xtreamApiFetch("get_vod_categories")).status).toBe(200);
    expect(apiPorts("get_vod_categories")).toEqual([2, 0]);
    expect(creds.getMirrorPin(id)).toBe(0);
  });

  it("a pin beyond the list means the last candidate", async () => {
    const { api, creds, id } = await page();
    creds.setMirrorPin(id, 9);
    await api.xtreamApiFetch("get_live_streams");
    expect(apiPorts("get_live_streams")).toEqual([2]);
  });

  it("every candidate 503: the last answer comes back and for 15 s only the pinned one is asked, once per call", async () => {
    const { api, id, creds } = await page();
    creds.setMirrorPin(id, 1);
    fault({ action: "get_series_categories", status: 503 });
    const res = await api.xtreamApiFetch("get_series_categories");
    expect(res.status).toBe(503);
    expect(apiPorts("get_series_categories")).toEqual([1, 2, 0]);
    provider.clearRequests();
    later(14_000);
    expect((await api.xtreamApiFetch("get_series_categories")).status).toBe(503);
    expect(apiPorts("get_series_categories")).toEqual([1]);
    // The pinned server recovers within the rest: its OK answer ends the rest at once.
    provider.clearFaults();
    provider.clearRequests();
    expect((await api.xtreamApiFetch("get_series_categories")).status).toBe(200);
    fault({ portIndex: 1, action: "get_series_categories", status: 503 });
    await api.xtreamApiFetch("get_series_categories");
    expect(apiPorts("get_series_categories")).toEqual([1, 1, 2]);
  });

  it("the rest ends after 15 s and on a change to the playlists", async () => {
    const { api } = await page();
    fault({ action: "get_live_categories", status: 500 });
    await api.xtreamApiFetch("get_live_categories");
    provider.clearRequests();
    later(15_001);
    await api.xtreamApiFetch("get_live_categories");
    expect(apiPorts("get_live_categories")).toEqual([0, 1, 2]);
    vi.mocked(Date.now).mockRestore();
    provider.clearRequests();
    document.dispatchEvent(new CustomEvent("xt:entries-updated"));
    await api.xtreamApiFetch("get_live_categories");
    expect(apiPorts("get_live_categories")).toEqual([0, 1, 2]);
  });

  it("when no candidate answers the last exception is rethrown", async () => {
    const { api, creds, id } = await page();
    fault({ drop: true });
    await expect(api.xtreamApiFetch("get_vod_streams")).rejects.toBeTruthy();
    expect(creds.getMirrorPin(id)).toBe(0);
    expect(warnings.filter((w) => /\[xt:api\] get_vod_streams: candidate \d threw/.test(w)).length).toBe(3);
  });

  it("a caller's abort mid-fail-over aborts every remaining try at once and changes no pin", async () => {
    const { api, creds, id, log } = await page();
    log.clearNetLog();
    fault({ portIndex: 0, delayMs: 3000 });
    const ctl = new AbortController();
    const pending = api.xtreamApiFetch("get_vod_info", { vod_id: 100001 }, { signal: ctl.signal });
    setTimeout(() => ctl.abort(), 150);
    const started = Date.now();
    await expect(pending).rejects.toMatchObject({ name: "AbortError" });
    expect(Date.now() - started).toBeLessThan(2000);
    const entries = log.getNetLogSnapshot().entries;
    expect(entries.length).toBe(3);
    expect(entries.every((e) => e.outcome === "aborted")).toBe(true);
    expect(creds.getMirrorPin(id)).toBe(0);
    expect(toasts()).toBe(0);
  });

  it("asks the playlist named by entryId, and refuses without an Xtream playlist", async () => {
    const { api, creds } = await page(0);
    const other = await creds.addEntry({ type: "m3u", url: `${provider.urls[1]}/get.php` });
    await expect(api.xtreamApiFetch("get_live_streams")).rejects.toThrow("xtreamApiFetch: no active Xtream playlist");
    await expect(api.xtreamApiFetch("", {}, { entryId: other._id })).rejects.toThrow("xtreamApiFetch: no active Xtream playlist");
    const first = (await creds.getEntries())[0]!;
    expect((await api.xtreamApiFetch("get_live_streams", {}, { entryId: first._id })).status).toBe(200);
  });
});

describe("resolveStreamUrlWithFailover", () => {
  const live = (c: { host: string; user: string; pass: string }) => `${c.host}/live/${c.user}/${c.pass}/1001.ts`;
  const probes = () => provider.requests({ path: "/live/" }).map((r) => [r.portIndex, r.headers.range]);

  it("with one candidate the address comes back without a probe", async () => {
    const { api } = await page(0);
    expect(await api.resolveStreamUrlWithFailover(live)).toBe(`${provider.urls[0]}/live/alice/s3cret/1001.ts`);
    expect(probes()).toEqual([]);
  });

  it("a dead pinned stream moves to the next live candidate, reused for 60 s", async () => {
    const { api, creds, id } = await page();
    fault({ portIndex: 0, path: "/live/", status: 404 });
    expect(await api.resolveStreamUrlWithFailover(live)).toBe(`${provider.urls[1]}/live/alice/s3cret/1001.ts`);
    expect(probes()).toEqual([[0, "bytes=0-0"], [1, "bytes=0-0"]]);
    expect(creds.getMirrorPin(id)).toBe(1);
    expect(warnings.some((w) => w.includes("[xt:api] stream probe: candidate 0 dead, switching to 1"))).toBe(true);
    expect(toasts()).toBe(1);
    provider.clearRequests();
    later(59_000);
    expect(await api.resolveStreamUrlWithFailover(live)).toBe(`${provider.urls[1]}/live/alice/s3cret/1001.ts`);
    expect(probes()).toEqual([]);
    vi.mocked(Date.now).mockRestore();
    later(60_001);
    await api.resolveStreamUrlWithFailover(live);
    expect(probes()).toEqual([[1, "bytes=0-0"]]);
  });

  it("with nothing alive the pinned candidate's address is used and no probe result is kept", async () => {
    const { api, creds, id } = await page();
    creds.setMirrorPin(id, 2);
    fault({ path: "/live/", status: 503 });
    expect(await api.resolveStreamUrlWithFailover(live)).toBe(`${provider.urls[2]}/live/alice/s3cret/1001.ts`);
    expect(probes().map((p) => p[0])).toEqual([2, 0, 1]);
    provider.clearRequests();
    await api.resolveStreamUrlWithFailover(live);
    expect(probes().length).toBe(3);
    expect(creds.getMirrorPin(id)).toBe(2);
  });

  it("a probe that takes longer than 5 s counts as dead", async () => {
    const { api } = await page(1);
    fault({ portIndex: 0, path: "/live/", delayMs: 8000 });
    const started = Date.now();
    expect(await api.resolveStreamUrlWithFailover(live)).toBe(`${provider.urls[1]}/live/alice/s3cret/1001.ts`);
    expect(Date.now() - started).toBeGreaterThanOrEqual(4900);
  }, 15_000);
});
