// The shared state feed under fake timers: the receiver's /state route is a
// real HTTP server on 127.0.0.1, the event socket a scripted stand-in (the
// socket's own tests run against the real receiver).
import http from "node:http";
import type { AddressInfo } from "node:net";
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import * as cast from "../../lib/cast/tv-cast";
import * as feed from "../../lib/cast/tv-cast-state-feed";
import { scaled } from "../support/time-scale";

class ScriptedSocket {
  static all: ScriptedSocket[] = [];
  onmessage: ((ev: { data: unknown }) => void) | null = null;
  onerror: (() => void) | null = null;
  onclose: (() => void) | null = null;
  closed = false;
  constructor(readonly url: string) {
    ScriptedSocket.all.push(this);
  }
  close() {
    this.closed = true;
  }
  send(data: unknown) {
    this.onmessage?.({ data });
  }
  serverClose() {
    this.onclose?.();
  }
  static last() {
    return ScriptedSocket.all[ScriptedSocket.all.length - 1]!;
  }
}

let server: http.Server;
let port = 0;
let mode: "ok" | "error" = "ok";
let reads = 0;

beforeAll(async () => {
  server = http.createServer((req, res) => {
    // The test page's own fetch asks first (cross-origin, custom header).
    res.setHeader("access-control-allow-origin", "*");
    if (req.method === "OPTIONS") {
      res.writeHead(204, { "access-control-allow-headers": "x-xt-key, content-type", "access-control-allow-methods": "GET, POST" }).end();
      return;
    }
    if (req.url === "/state") {
      reads++;
      if (mode === "error") {
        res.writeHead(500).end();
        return;
      }
      res.writeHead(200, { "content-type": "application/json" }).end(JSON.stringify({ state: "playing", positionSeconds: 12 }));
      return;
    }
    res.writeHead(404).end();
  });
  await new Promise<void>((r) => server.listen(0, "127.0.0.1", r));
  port = (server.address() as AddressInfo).port;
});
afterAll(() => new Promise<void>((r) => server.close(() => r())));

const unsubscribers: (() => void)[] = [];
function subscribe(opts: feed.CastStateSubscription = {}) {
  const got: cast.CastStateValue[] = [];
  const health: feed.CastFeedHealth[] = [];
  const lost = { n: 0 };
  const off = feed.subscribeCastState((s) => got.push(s), { ...opts, onLost: () => lost.n++, onHealth: (h) => health.push(h) });
  unsubscribers.push(off);
  return { got, health, lost, off };
}

// Real I/O settles on its own; fake time moves only when told.
async function until(cond: () => boolean, what: string) {
  const end = Date.now() + scaled(5000);
  while (!cond()) {
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setImmediate(r));
  }
}
// Fake time moves in small steps, each followed by the real requests it
// started, so a request's own time-out never overtakes its answer.
let inflight = 0;
async function drain() {
  await until(() => inflight === 0, "the requests in flight");
  for (let i = 0; i < 20; i++) await new Promise((r) => setImmediate(r));
}
async function tick(ms: number) {
  await drain();
  for (let left = ms; left > 0; left -= Math.min(left, 500)) {
    await vi.advanceTimersByTimeAsync(Math.min(left, 500));
    await drain();
  }
  if (ms === 0) await vi.advanceTimersByTimeAsync(0);
  await drain();
}

function startCast(over: Partial<cast.CastSession> = {}) {
  cast.setCastSession({
    deviceId: "tv1",
    deviceName: "Living room",
    host: "127.0.0.1",
    port,
    key: "0123456789abcdef0123456789abcdef",
    title: "Film",
    isLive: false,
    startedAt: Date.now(),
    ...over,
  });
}

const pageFetch = globalThis.fetch;
beforeEach(() => {
  globalThis.fetch = ((...args: Parameters<typeof fetch>) => {
    inflight++;
    return pageFetch(...args).then(
      async (res) => {
        const body = await res.text();
        inflight--;
        return new Response(body, { status: res.status, headers: res.headers });
      },
      (e) => {
        inflight--;
        throw e;
      },
    );
  }) as typeof fetch;
  vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "setInterval", "clearInterval"] });
  vi.stubGlobal("WebSocket", ScriptedSocket);
  ScriptedSocket.all = [];
  mode = "ok";
  reads = 0;
  sessionStorage.clear();
  localStorage.clear();
});
afterEach(() => {
  globalThis.fetch = pageFetch;
  while (unsubscribers.length) unsubscribers.pop()!();
  cast.clearCastSession();
  vi.unstubAllGlobals();
  vi.useRealTimers();
});

describe("cast state feed", () => {
  it("a silent socket is closed after 3 s and the feed polls for good at the fastest cadence", async () => {
    startCast();
    const sub = subscribe({ cadenceMs: 2000 });
    await tick(0);
    const ws = ScriptedSocket.last();
    expect(ws.url).toBe(`ws://127.0.0.1:${port}/events?key=0123456789abcdef0123456789abcdef`);
    expect(feed.castFeedTransport()).toBe("connecting");
    await until(() => reads === 1, "the subscribe poll");
    await tick(3000);
    expect(ws.closed).toBe(true);
    expect(feed.castFeedTransport()).toBe("poll");
    const before = reads;
    await tick(2000);
    await until(() => reads === before + 1, "a cadence poll");
    await tick(61_000);
    expect(ScriptedSocket.all.length).toBe(1);
    expect(sub.got.length).toBeGreaterThan(1);
    expect(sub.health.at(-1)).toEqual({ consecutiveMisses: 0, transport: "poll" });
  });

  it("a working socket that closes is retried every 30 s until one speaks", async () => {
    startCast();
    const sub = subscribe({ cadenceMs: 2000 });
    await tick(0);
    ScriptedSocket.last().send(JSON.stringify({ state: "paused", positionSeconds: 4, volume: 7 }));
    expect(feed.castFeedTransport()).toBe("ws");
    expect(sub.got.at(-1)).toEqual({ state: "paused", positionSeconds: 4 });
    ScriptedSocket.last().serverClose();
    expect(feed.castFeedTransport()).toBe("poll");
    await tick(29_999);
    expect(ScriptedSocket.all.length).toBe(1);
    await tick(1);
    await tick(0);
    expect(ScriptedSocket.all.length).toBe(2);
    await tick(3000); // the retry stays silent
    expect(ScriptedSocket.all[1]!.closed).toBe(true);
    await tick(30_000);
    await tick(0);
    expect(ScriptedSocket.all.length).toBe(3);
    ScriptedSocket.last().send(JSON.stringify({ state: "playing", positionSeconds: 9 }));
    expect(feed.castFeedTransport()).toBe("ws");
    expect(sub.health.map((h) => h.transport)).toEqual(expect.arrayContaining(["ws", "poll"]));
  });

  it("log-only frames switch to the socket and feed the streamed log, not the listeners or the misses", async () => {
    mode = "error";
    startCast();
    const sub = subscribe({ cadenceMs: 2000 });
    await tick(0);
    await until(() => sub.health.length > 0 || reads === 1, "the first poll");
    await until(() => reads === 1, "the first poll");
    const ws = ScriptedSocket.last();
    ws.send("not json");
    ws.send(JSON.stringify({ kind: "log", lines: [] }));
    ws.send(new Uint8Array([1, 2]));
    expect(feed.castFeedTransport()).toBe("connecting");
    ws.send(JSON.stringify({ kind: "log", lines: ["engine: hls", 5] }));
    expect(feed.castFeedTransport()).toBe("ws");
    expect(cast.getStreamedReceiverLog("Living room")).toContain("engine: hls");
    expect(sub.got).toEqual([]);
    await until(() => sub.health.some((h) => h.consecutiveMisses === 1), "the miss of the first poll");
    expect(sub.health.at(-1)).toEqual({ consecutiveMisses: 1, transport: "ws" });
  });

  it("three failed reads call every onLost once and empty the subscribers", async () => {
    mode = "error";
    startCast();
    const a = subscribe({ cadenceMs: 2000 });
    const b = subscribe({ cadenceMs: 1000 });
    await tick(0);
    ScriptedSocket.last().onerror?.();
    expect(feed.castFeedTransport()).toBe("poll");
    // the two subscribe polls miss; the next cadence poll is the third
    await until(() => a.health.some((h) => h.consecutiveMisses === 2), "two misses");
    expect(a.lost.n).toBe(0);
    await tick(1000);
    await until(() => a.lost.n === 1, "lost");
    expect([a.lost.n, b.lost.n]).toEqual([1, 1]);
    expect(feed.castFeedTransport()).toBe("idle");
    const n = reads;
    await tick(10_000);
    expect(reads).toBe(n);
    expect(a.lost.n).toBe(1);
  });

  it("polls at the fastest subscriber's cadence and returns to 15 s when it leaves", async () => {
    startCast();
    subscribe();
    await tick(0);
    ScriptedSocket.last().onclose?.(); // never delivered: poll without retry
    await until(() => reads === 1, "the subscribe poll");
    await tick(14_999);
    expect(reads).toBe(1);
    await tick(1);
    await until(() => reads === 2, "the 15 s poll");
    const fast = subscribe({ cadenceMs: 2000 });
    await until(() => reads === 3, "the joining poll");
    await tick(2000);
    await until(() => reads === 4, "a 2 s poll");
    fast.off();
    await tick(14_999);
    expect(reads).toBe(4);
    await tick(1);
    await until(() => reads === 5, "the 15 s poll again");
  });

  it("makes no read while the page is hidden", async () => {
    const vis = vi.spyOn(document, "visibilityState", "get").mockReturnValue("hidden");
    try {
      startCast();
      const sub = subscribe({ cadenceMs: 1000 });
      await tick(0);
      ScriptedSocket.last().onerror?.();
      await tick(10_000);
      expect(reads).toBe(0);
      expect(sub.lost.n).toBe(0);
    } finally {
      vis.mockRestore();
    }
  });

  it("after two misses the third read asks every address, pins the one that answers and rebinds there", async () => {
    // [::1] has no listener here; 127.0.0.1 answers.
    cast.saveTvDevice({ id: "tv1", name: "Living room", host: "[::1]", port, key: "0123456789abcdef0123456789abcdef", createdAt: 1, lastSeenAt: 1, hosts: ["[::1]", "127.0.0.1"], pinnedHostIndex: 0 });
    startCast({ host: "[::1]", hosts: ["[::1]", "127.0.0.1"], pinnedHostIndex: 0 });
    const sub = subscribe({ cadenceMs: 1000 });
    await tick(0);
    expect(ScriptedSocket.last().url).toContain("ws://[::1]:");
    ScriptedSocket.last().onerror?.();
    await until(() => sub.health.some((h) => h.consecutiveMisses === 1), "miss 1");
    await tick(1000);
    await until(() => sub.health.some((h) => h.consecutiveMisses === 2), "miss 2");
    await tick(1000);
    await until(() => cast.getCastSession()?.pinnedHostIndex === 1, "the pin");
    expect(cast.listTvDevices()[0]!.pinnedHostIndex).toBe(1);
    await tick(0);
    expect(ScriptedSocket.last().url).toContain(`ws://127.0.0.1:${port}/events`);
    expect(feed.castFeedTransport()).toBe("connecting");
    expect(sub.lost.n).toBe(0);
  });

  it("pokeCastStateFeed reads once now; nothing happens unbound", async () => {
    feed.pokeCastStateFeed();
    startCast();
    subscribe({ cadenceMs: 60_000 });
    await tick(0);
    await until(() => reads === 1, "the subscribe poll");
    feed.pokeCastStateFeed();
    await until(() => reads === 2, "the poke");
  });
});

describe("idle-teardown guard", () => {
  const idle = { state: "idle", positionSeconds: 0 };
  it("allows an idle end only after something else was seen, after the grace, and never while a play settles", () => {
    const g = feed.createIdleTeardownGuard();
    expect(g.allowsTeardown({ stateValue: idle, sessionStartedAtMs: 0, nowMs: 10_000, playPending: false })).toBe(false);
    expect(g.allowsTeardown({ stateValue: idle, sessionStartedAtMs: 0, nowMs: 15_000, playPending: false })).toBe(true);
    expect(g.allowsTeardown({ stateValue: idle, sessionStartedAtMs: 0, nowMs: 20_000, playPending: true })).toBe(false);
    expect(g.allowsTeardown({ stateValue: { state: "playing", positionSeconds: 1 }, sessionStartedAtMs: 100, nowMs: 200, playPending: false })).toBe(false);
    expect(g.allowsTeardown({ stateValue: idle, sessionStartedAtMs: 100, nowMs: 300, playPending: false })).toBe(true);
    // a new start forgets what was seen
    expect(g.allowsTeardown({ stateValue: idle, sessionStartedAtMs: 500, nowMs: 600, playPending: false })).toBe(false);
  });
});

describe("loading watchdog", () => {
  const loading = { state: "loading", positionSeconds: 0 };
  it("fires once 25 s after the request, never after the state left loading", () => {
    const w = feed.createLoadingWatchdog();
    expect(w.observe({ stateValue: loading, playRequestedAtMs: 0, nowMs: 24_999 })).toBe(false);
    expect(w.observe({ stateValue: loading, playRequestedAtMs: 0, nowMs: 25_000 })).toBe(true);
    expect(w.observe({ stateValue: loading, playRequestedAtMs: 0, nowMs: 40_000 })).toBe(false);
    expect(w.observe({ stateValue: { state: "buffering", positionSeconds: 0 }, playRequestedAtMs: 1, nowMs: 2 })).toBe(false);
    expect(w.observe({ stateValue: loading, playRequestedAtMs: 1, nowMs: 30_000 })).toBe(false);
    expect(w.observe({ stateValue: loading, playRequestedAtMs: 2, nowMs: 30_000 })).toBe(true);
  });
});
