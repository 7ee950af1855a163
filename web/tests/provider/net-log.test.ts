import { beforeEach, describe, expect, it, vi } from "vitest";

type NetLog = typeof import("../../lib/provider/net-log");

/** Loads the module afresh, as a new page of the same run would. */
async function loadPage(): Promise<NetLog> {
  vi.resetModules();
  return import("../../lib/provider/net-log");
}

const tick = () => new Promise((r) => setTimeout(r, 0));

beforeEach(async () => {
  await tick(); // let the previous page's pending flush run before storage is reset
  sessionStorage.clear();
  localStorage.clear();
});

describe("net-log ring", () => {
  it("keeps the latest 200 entries and counts what it dropped", async () => {
    const log = await loadPage();
    for (let i = 1; i <= 201; i++) log.recordNetRequest({ url: `http://h/${i}`, status: 200, startedAt: i, endedAt: i });
    const snap = log.getNetLogSnapshot();
    expect(snap.capacity).toBe(200);
    expect(snap.entries.length).toBe(200);
    expect(snap.recorded).toBe(201);
    expect(snap.dropped).toBe(1);
    expect(snap.entries[0].seq).toBe(2);
    expect(snap.entries[199].url).toBe("http://h/201");
  });

  it.each([
    ["error without status", { error: new Error("net down") }, { outcome: "error", status: null, ok: false, error: "net down" }],
    ["404 without error", { status: 404 }, { outcome: "ok", status: 404, ok: false }],
    ["aborted kept despite a status", { status: 200, outcome: "aborted" }, { outcome: "aborted", status: 200, ok: false }],
    ["plain 200", { status: 204 }, { outcome: "ok", status: 204, ok: true }],
    ["no status, no error", {}, { outcome: "error", status: null, ok: false }],
    ["text error", { error: "refused ?token=abc" }, { error: "refused ?token=***" }],
  ])("%s", async (_name, info, expected) => {
    const log = await loadPage();
    log.recordNetRequest(info);
    expect(log.getNetLogSnapshot().entries[0]).toMatchObject(expected);
  });

  it("fills defaults, redacts and cuts the address and the error", async () => {
    const log = await loadPage();
    const long = "http://bob:pw@h/live/bob/pw/1.ts?" + "x".repeat(400);
    log.recordNetRequest({ url: long, method: "post", error: "e".repeat(300), startedAt: 1000, endedAt: 1500.6 });
    const e = log.getNetLogSnapshot().entries[0];
    expect(e.url.startsWith("http://***@h/live/***/***/1.ts?")).toBe(true);
    expect(e.url.length).toBe(200);
    expect(e.error!.length).toBe(160);
    expect(e).toMatchObject({ method: "POST", kind: "other", transport: "native", durationMs: 501 });
    expect(Object.keys(e)).toEqual(["seq", "startedAt", "durationMs", "method", "url", "kind", "transport", "status", "ok", "outcome", "error"]);
  });

  it("a missing start with an end gives duration 0; garbage input does not throw", async () => {
    const log = await loadPage();
    log.recordNetRequest({ endedAt: 5000 });
    expect(log.getNetLogSnapshot().entries[0]).toMatchObject({ startedAt: 5000, durationMs: 0 });
    expect(() => log.recordNetRequest(null as never)).not.toThrow();
    expect(() => log.recordNetRequest({ error: { toString: () => { throw new Error("x"); } } })).not.toThrow();
  });

  it("skips image requests while the image switch is off", async () => {
    const log = await loadPage();
    const events = vi.fn();
    document.addEventListener(log.NET_LOG_CHANGED_EVENT, events);
    log.recordNetRequest({ kind: "image", status: 200 });
    await tick();
    expect(log.getNetLogSnapshot().recorded).toBe(0);
    expect(events).not.toHaveBeenCalled();
    log.recordNetRequest({ kind: "api", status: 200 });
    expect(log.getNetLogSnapshot().entries[0].seq).toBe(1);
    log.setNetLogImages(true);
    expect(localStorage.getItem("xt_netlog_images")).toBe("1");
    log.recordNetRequest({ kind: "image", status: 200 });
    expect(log.getNetLogSnapshot().entries.map((e) => e.kind)).toEqual(["api", "image"]);
    log.setNetLogImages(false);
    expect(localStorage.getItem("xt_netlog_images")).toBeNull();
    document.removeEventListener(log.NET_LOG_CHANGED_EVENT, events);
  });
});

describe("net-log session mirror", () => {
  it("writes once per burst and announces once", async () => {
    const log = await loadPage();
    const events = vi.fn();
    document.addEventListener(log.NET_LOG_CHANGED_EVENT, events);
    const setItem = vi.spyOn(sessionStorage, "setItem");
    for (let i = 0; i < 5; i++) log.recordNetRequest({ status: 200 });
    expect(events).not.toHaveBeenCalled();
    await tick();
    expect(events).toHaveBeenCalledTimes(1);
    expect(setItem.mock.calls.filter((c) => c[0] === "xt_netlog_v1").length).toBe(1);
    setItem.mockRestore();
    document.removeEventListener(log.NET_LOG_CHANGED_EVENT, events);
  });

  it("continues the log and the numbering on the next page, and after a clear", async () => {
    let log = await loadPage();
    log.recordNetRequest({ status: 200 });
    log.recordNetRequest({ status: 500 });
    await tick();
    log = await loadPage();
    expect(log.getNetLogSnapshot()).toMatchObject({ recorded: 2, dropped: 0 });
    log.recordNetRequest({ status: 200 });
    expect(log.getNetLogSnapshot().entries.map((e) => e.seq)).toEqual([1, 2, 3]);
    log.clearNetLog();
    expect(sessionStorage.getItem("xt_netlog_v1")).toBeNull();
    expect(log.getNetLogSnapshot()).toEqual({ capacity: 200, recorded: 0, dropped: 0, entries: [] });
    log.recordNetRequest({ status: 200 });
    expect(log.getNetLogSnapshot().entries[0].seq).toBe(4);
  });

  it("keeps only well-typed entries from the session copy and ignores garbage", async () => {
    const good = { seq: 7, startedAt: 1, durationMs: 0, method: "GET", url: "u", kind: "api", transport: "host", status: null, ok: false, outcome: "error" };
    sessionStorage.setItem("xt_netlog_v1", JSON.stringify({ entries: [good, { ...good, seq: "8" }, 5] }));
    let log = await loadPage();
    expect(log.getNetLogSnapshot()).toMatchObject({ recorded: 1, dropped: 0, entries: [good] });
    log.recordNetRequest({});
    expect(log.getNetLogSnapshot().entries[1].seq).toBe(8);
    await tick();
    sessionStorage.setItem("xt_netlog_v1", "{not json");
    log = await loadPage();
    expect(log.getNetLogSnapshot().entries).toEqual([]);
  });

  it("falls back to the newest 50 entries when storage is full, then stops mirroring", async () => {
    const log = await loadPage();
    const real = sessionStorage.setItem.bind(sessionStorage);
    const written: string[] = [];
    let full = 1; // the first write of each flush fails
    const spy = vi.spyOn(sessionStorage, "setItem").mockImplementation((k: string, v: string) => {
      if (k === "xt_netlog_v1" && full-- > 0) throw new DOMException("full", "QuotaExceededError");
      if (k === "xt_netlog_v1") written.push(v);
      real(k, v);
    });
    for (let i = 0; i < 80; i++) log.recordNetRequest({ status: 200 });
    await tick();
    expect(JSON.parse(written[0]).entries.length).toBe(50);
    full = 2; // both writes fail: mirroring is switched off
    log.recordNetRequest({ status: 200 });
    await tick();
    full = 0;
    log.recordNetRequest({ status: 200 });
    await tick();
    expect(written.length).toBe(1);
    spy.mockRestore();
  });
});
