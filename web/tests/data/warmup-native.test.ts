// The native warm-up bridge against a scripted native side: the store and
// credential plugins of the fake host, and warm-up commands and events played
// by a small job table that the tests drive.
import "fake-indexeddb/auto";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { clearPageStorage, fakeHost, type FakeHost } from "../support/fake-host";

vi.setConfig({ testTimeout: 20_000 });

type Native = typeof import("../../lib/data/warmup-native");
type Creds = typeof import("../../lib/data/creds");
type Cache = typeof import("../../lib/data/cache");
type Catalog = typeof import("../../lib/data/catalog");
type Kind = "live" | "vod" | "series";

interface KindState {
  kind: Kind;
  state: string;
  bytes: number;
  totalBytes: number;
  winningMirrorIndex: number | null;
  stagedFiles: Array<{ step: string; path: string }>;
  error: string | null;
}

/** The native job table as the page sees it. */
class ScriptedNative {
  job: { jobId: string; playlistId: string; force: boolean; state: string; kinds: KindState[] } | null = null;
  specs: Array<Record<string, unknown>> = [];
  acks: string[] = [];
  reads: string[] = [];
  staged = new Map<string, string | { error: string }>();
  listeners = new Map<string, Set<(e: { event: string; payload: unknown }) => void>>();
  statusHangs = false;
  startFails: string | null = null;
  private n = 0;

  invoke(cmd: string, args: Record<string, unknown>): Promise<unknown> | null {
    switch (cmd) {
      case "warmup_start": {
        const spec = args.spec as { playlistId: string; force: boolean; kinds: Array<{ kind: Kind }> };
        this.specs.push(spec as unknown as Record<string, unknown>);
        if (this.startFails) return Promise.reject(this.startFails);
        if (this.job && this.job.state === "running" && this.job.playlistId === spec.playlistId && !spec.force) {
          return Promise.resolve({ jobId: this.job.jobId, joined: true, status: structuredClone(this.job) });
        }
        if (this.job) this.job.state = "cancelled";
        this.job = {
          jobId: (++this.n).toString(16).padStart(32, "0"),
          playlistId: spec.playlistId,
          force: spec.force,
          state: "running",
          kinds: spec.kinds.map((k) => ({ kind: k.kind, state: "pending", bytes: 0, totalBytes: 0, winningMirrorIndex: null, stagedFiles: [], error: null })),
        };
        return Promise.resolve({ jobId: this.job.jobId, joined: false, status: structuredClone(this.job) });
      }
      case "warmup_status":
        return this.statusHangs ? new Promise(() => {}) : Promise.resolve(this.job ? structuredClone(this.job) : null);
      case "warmup_read_staged": {
        this.reads.push(`${args.kind}/${args.step}`);
        const v = this.staged.get(`${args.kind}/${args.step}`);
        if (v === undefined) return Promise.reject("NOT_FOUND:step");
        return typeof v === "string" ? Promise.resolve(v) : Promise.reject(v.error);
      }
      case "warmup_ack": {
        this.acks.push(String(args.kind));
        const k = this.job?.kinds.find((x) => x.kind === args.kind);
        if (k) {
          k.state = "ingested";
          k.stagedFiles = [];
        }
        return Promise.resolve(null);
      }
    }
    return null;
  }

  kind(kind: Kind): KindState {
    return this.job!.kinds.find((k) => k.kind === kind)!;
  }

  emit(event: string, payload: Record<string, unknown>): void {
    for (const l of this.listeners.get(event) ?? []) l({ event, payload: { jobId: this.job!.jobId, playlistId: this.job!.playlistId, ...payload } });
  }

  /** A kind finishes: its files are staged and, unless `quiet`, the event is sent. */
  finish(kind: Kind, mirror: number, steps: Record<string, string>, quiet = false): void {
    const k = this.kind(kind);
    k.state = "done";
    k.winningMirrorIndex = mirror;
    k.stagedFiles = Object.keys(steps).map((step) => ({ step, path: `/staging/${kind}-${step}.dat` }));
    for (const [step, text] of Object.entries(steps)) this.staged.set(`${kind}/${step}`, text);
    if (!quiet) this.emit("xt:warmup-kind-done", { kind, winningMirrorIndex: mirror, stagedFiles: k.stagedFiles });
    if (this.job!.kinds.every((x) => x.state !== "pending" && x.state !== "downloading")) this.job!.state = "done";
  }

  fail(kind: Kind, error: string): void {
    const k = this.kind(kind);
    k.state = "error";
    k.error = error;
    this.emit("xt:warmup-kind-error", { kind, error });
  }
}

const CATS = JSON.stringify([{ category_id: "1", category_name: "News" }]);
const LIVE = JSON.stringify([{ stream_id: 11, name: "One", category_id: "1" }, { stream_id: 12, name: "Two", category_id: "1" }]);
const VOD = JSON.stringify({ movies: [{ stream_id: 21, name: "Film", category_id: "1", container_extension: "mp4" }] });
const SERIES = JSON.stringify([{ series_id: 31, name: "Show", category_id: "1" }]);

let host: FakeHost;
let native: ScriptedNative;
let events: Array<{ type: string; detail: Record<string, unknown> }>;
const EVENT_NAMES = ["xt:catalog-warming-start", "xt:catalog-warming-progress", "xt:catalog-warming-bytes", "xt:catalog-warmed"];
const record = (e: Event) => void events.push({ type: e.type, detail: (e as CustomEvent).detail });

interface Page {
  bridge: Native;
  creds: Creds;
  cache: Cache;
  catalog: Catalog;
}

async function page(): Promise<Page> {
  vi.resetModules();
  const creds = await import("../../lib/data/creds");
  const cache = await import("../../lib/data/cache");
  const catalog = await import("../../lib/data/catalog");
  const bridge = await import("../../lib/data/warmup-native");
  return { bridge, creds, cache, catalog };
}

async function xtream(p: Page, mirrors = 0): Promise<string> {
  const e = await p.creds.addEntry({
    type: "xtream",
    serverUrl: "http://127.0.0.1:9",
    username: "u",
    password: "p",
    mirrors: Array.from({ length: mirrors }, (_, i) => ({ serverUrl: `http://127.0.0.1:${10 + i}`, username: "u", password: "p" })),
  });
  await p.creds.selectEntry(e._id);
  return e._id;
}

const progressOf = (kind: string) =>
  events.filter((e) => e.type === "xt:catalog-warming-progress" && e.detail.kind === kind).map((e) => e.detail.status);
const tick = (ms = 0) => new Promise((r) => setTimeout(r, ms));

beforeEach(() => {
  clearPageStorage();
  host = fakeHost();
  host.install();
  native = new ScriptedNative();
  const base = window.__XT_HOST__!;
  window.__XT_HOST__ = {
    ...base,
    invoke: (cmd: string, args: Record<string, unknown> = {}) => native.invoke(cmd, args) ?? base.invoke(cmd, args),
    listen: async (event: string, handler: (e: { event: string; payload: unknown }) => void) => {
      let set = native.listeners.get(event);
      if (!set) native.listeners.set(event, (set = new Set()));
      set.add(handler);
      return () => set!.delete(handler);
    },
  };
  events = [];
  for (const n of EVENT_NAMES) document.addEventListener(n, record);
  vi.spyOn(console, "warn").mockImplementation(() => {});
  vi.spyOn(console, "error").mockImplementation(() => {});
});
afterEach(() => {
  for (const n of EVENT_NAMES) document.removeEventListener(n, record);
  host.uninstall();
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe("job specs and kind planning", () => {
  it("three candidates pinned to mirror 2 are tried 2, 0, 1 in both steps; the time limit is at least 8 s", async () => {
    const p = await page();
    const candidates = [0, 1, 2].map((i) => ({ host: `http://127.0.0.1:${9 + i}`, port: "", user: "u", pass: "p" }));
    const spec = p.bridge.buildWarmupSpec("pl", false, 20, "UA/1", ["live", "vod", "series"], { type: "xtream", candidates, startIndex: 2 });
    expect(spec.timeoutMs).toBe(20_000);
    for (const k of spec.kinds) {
      expect(k.steps.map((s) => [s.name, s.emitBytes])).toEqual([
        ["categories", false],
        ["streams", true],
      ]);
      for (const s of k.steps) {
        expect(s.candidates.map((c) => c.mirrorIndex)).toEqual([2, 0, 1]);
        expect(s.candidates[0]!.url).toMatch(/^http:\/\/127\.0\.0\.1:11\/player_api\.php\?username=u&password=p&action=get_/);
        expect(s.candidates[0]).toMatchObject({ authorization: null, userAgent: "UA/1" });
      }
    }
    expect(spec.kinds[1]!.steps[1]!.candidates[0]!.url).toContain("action=get_vod_streams");
    expect(p.bridge.buildWarmupSpec("pl", true, 180, "UA", ["live"], { type: "xtream", candidates, startIndex: 0 }).timeoutMs).toBe(180_000);
    expect(p.bridge.buildWarmupSpec("pl", true, 3, "UA", ["live"], { type: "xtream", candidates: [], startIndex: 0 })).toMatchObject({
      timeoutMs: 8_000,
      kinds: [{ kind: "live", steps: [{ candidates: [] }, { candidates: [] }] }],
    });
  });

  it("an M3U address with user and password becomes a Basic authorization; films and series are left out", async () => {
    const p = await page();
    const spec = p.bridge.buildWarmupSpec("pl", false, 20, "UA", ["live", "vod", "series"], { type: "m3u", url: "http://me:secret@127.0.0.1:9/get.php?x=1" });
    expect(spec.kinds).toEqual([
      {
        kind: "live",
        steps: [
          {
            name: "playlist",
            emitBytes: true,
            candidates: [{ url: "http://127.0.0.1:9/get.php?x=1", authorization: `Basic ${btoa("me:secret")}`, userAgent: "UA", mirrorIndex: 0 }],
          },
        ],
      },
    ]);
  });

  it.each([
    ["all hot, no job: nothing native", { allHot: true, liveCached: true, vodCached: true, seriesCached: true }, null, [], false],
    ["cold Xtream: every kind", {}, null, ["live", "vod", "series"], true],
    ["M3U: only live natively", { isM3U: true }, null, ["live"], true],
    ["an in-flight page fetch is left alone", { vodInflight: true }, null, ["live", "series"], true],
    [
      "all hot with a running job: joins its kinds not yet ingested",
      { allHot: true, liveCached: true, vodCached: true, seriesCached: true },
      [
        { kind: "live", state: "ingested" },
        { kind: "vod", state: "downloading" },
      ],
      ["vod"],
      true,
    ],
  ])("%s", async (_n, facts, running, want, show) => {
    const p = await page();
    const base = { isM3U: false, force: false, allHot: false, liveCached: false, liveInflight: false, vodCached: false, vodInflight: false, seriesCached: false, seriesInflight: false };
    const plan = p.bridge.planKinds({ ...base, ...facts }, running as never);
    expect(plan.nativeKinds).toEqual(want);
    expect(plan.showWarming).toBe(show);
  });
});

describe("following a job", () => {
  it("Xtream: ingests each kind once although event and poll both report it, acknowledges once, pins the winning mirror", async () => {
    const p = await page();
    const id = await xtream(p, 2);
    const run = p.catalog.warmupActive(id);
    await vi.waitFor(() => expect(native.job).not.toBeNull());
    expect(native.specs[0]).toMatchObject({ playlistId: id, force: false });
    native.emit("xt:warmup-progress", { kind: "vod", bytes: 500, totalBytes: 1000 });
    await tick();
    native.finish("live", 0, { categories: CATS, streams: LIVE });
    native.finish("vod", 2, { categories: CATS, streams: VOD });
    // The poll finds "series" done without an event.
    native.finish("series", 2, { categories: CATS, streams: SERIES }, true);
    const result = await run;
    expect(result.errors).toEqual({});
    expect(result.counts).toEqual({ live: 2, vod: 1, series: 1 });
    expect(native.acks.sort()).toEqual(["live", "series", "vod"]);
    expect(native.reads.filter((r) => r === "vod/streams")).toHaveLength(1);
    expect(p.creds.getMirrorPin(id)).toBe(2);
    // Stored, and not held in this page's memory: the page reads none of the three.
    const names = (kind: string) => (p.cache.getCached<Array<{ name: string }>>(id, kind)?.data ?? []).map((c) => c.name);
    expect(["live", "vod", "series"].map(names)).toEqual([[], [], []]);
    await Promise.all(["live", "vod", "series"].map((k) => p.cache.hydrate(id, k)));
    expect(["live", "vod", "series"].map(names)).toEqual([["One", "Two"], ["Film"], ["Show"]]);
    expect(events.find((e) => e.type === "xt:catalog-warming-bytes")?.detail).toEqual({ playlistId: id, kind: "vod", bytes: 500, total: 1000 });
    expect(progressOf("vod")).toEqual(["done"]);
    expect(events.at(-1)).toEqual({ type: "xt:catalog-warmed", detail: { playlistId: id, errors: {} } });
  });

  it("stored catalogues stay out of memory unless the page reads them; a later warm-up goes by the facts beside them", async () => {
    let p = await page();
    const id = await xtream(p);
    const run = p.catalog.warmupActive(id);
    await vi.waitFor(() => expect(native.job).not.toBeNull());
    // This page shows the films: it asked for them before they came.
    await p.cache.hydrate(id, "vod");
    native.finish("live", 0, { categories: CATS, streams: LIVE });
    native.finish("vod", 0, { categories: CATS, streams: VOD });
    native.finish("series", 0, { categories: CATS, streams: SERIES });
    expect((await run).counts).toEqual({ live: 2, vod: 1, series: 1 });
    const held = () => ["live", "vod", "series"].map((k) => p.cache.getCached(id, k) !== null);
    expect(held()).toEqual([false, true, false]);

    // A new page: the warm-up finds all three stored and fresh without loading them.
    p = await page();
    events.length = 0;
    expect(await p.catalog.warmupActive(id)).toEqual({ counts: { live: 2, vod: 1, series: 1 }, errors: {} });
    expect(native.specs).toHaveLength(1);
    expect(events.map((e) => e.type)).toEqual(["xt:catalog-warmed"]);
    expect(held()).toEqual([false, false, false]);
    expect(await p.cache.peekStored(id, "series")).toMatchObject({ stale: false, count: 1 });
    expect(await p.cache.peekStored(id, "m3u")).toBeNull();
  });

  it("a kind ingested by another page settles from the cache without reading a file", async () => {
    const p = await page();
    const id = await xtream(p);
    const run = p.bridge.warmupActiveNative(id);
    await vi.waitFor(() => expect(native.job).not.toBeNull());
    p.cache.setCached(id, "series", [{ id: 1, name: "Cached" }], 86_400_000);
    native.kind("series").state = "ingested";
    native.fail("live", "OTHER:upstream status 503");
    native.finish("vod", 0, { categories: CATS, streams: VOD });
    const result = (await run)!;
    expect(result.errors).toEqual({ live: "OTHER:upstream status 503" });
    expect(result.counts.series).toBe(1);
    expect(native.reads.some((r) => r.startsWith("series/"))).toBe(false);
    expect(progressOf("live")).toEqual(["error"]);
  });

  it("a forced start replaces the job: the old one's open kinds end as superseded; a poll naming another job or a cancelled job ends them too", async () => {
    const p = await page();
    const id = await xtream(p);
    const polls = vi.useFakeTimers({ toFake: ["setInterval", "clearInterval"] });
    const first = p.bridge.warmupActiveNative(id);
    await vi.waitFor(() => expect(native.job).not.toBeNull());
    const second = p.bridge.warmupActiveNative(id, { force: true });
    expect((await first)!.errors).toEqual({ live: "OTHER:superseded", vod: "OTHER:superseded", series: "OTHER:superseded" });
    await vi.waitFor(() => expect(native.specs).toHaveLength(2));
    // The native side is now running a job this page never heard of.
    native.job!.jobId = "f".repeat(32);
    await polls.advanceTimersByTimeAsync(2_500);
    expect((await second)!.errors).toEqual({ live: "OTHER:superseded", vod: "OTHER:superseded", series: "OTHER:superseded" });

    const third = p.bridge.warmupActiveNative(id, { force: true });
    await vi.waitFor(() => expect(native.specs).toHaveLength(3));
    native.finish("live", 0, { categories: CATS, streams: LIVE });
    native.job!.state = "cancelled";
    await polls.advanceTimersByTimeAsync(2_500);
    const r3 = (await third)!;
    expect(r3.errors).toEqual({ vod: "OTHER:cancelled", series: "OTHER:cancelled" });
    expect(r3.counts.live).toBe(2);
  });

  it("three status polls that time out give the open kinds up with poll_unavailable", async () => {
    const p = await page();
    const id = await xtream(p);
    const polls = vi.useFakeTimers({ toFake: ["setInterval", "clearInterval"] });
    const run = p.bridge.warmupActiveNative(id);
    await vi.waitFor(() => expect(native.job).not.toBeNull());
    native.statusHangs = true;
    // Polls at 2.5, 5 and 7.5 s, each given up 4 s later.
    await polls.advanceTimersByTimeAsync(7_500);
    let ended = false;
    void run.then(() => (ended = true));
    await tick(3_000);
    expect(ended).toBe(false);
    expect((await run)!.errors).toEqual({ live: "OTHER:poll_unavailable", vod: "OTHER:poll_unavailable", series: "OTHER:poll_unavailable" });
  });

  it("status polls that time out while the job's events keep arriving do not give it up", async () => {
    const p = await page();
    const id = await xtream(p);
    const polls = vi.useFakeTimers({ toFake: ["setInterval", "clearInterval"] });
    const run = p.bridge.warmupActiveNative(id);
    await vi.waitFor(() => expect(native.job).not.toBeNull());
    native.statusHangs = true;
    // Five polls, each given up 4 s later, with progress between them.
    for (let i = 0; i < 5; i++) {
      native.emit("xt:warmup-progress", { kind: "vod", bytes: 100 * (i + 1), totalBytes: 1000 });
      await polls.advanceTimersByTimeAsync(2_500);
      await tick(4_100);
    }
    let ended = false;
    void run.then(() => (ended = true));
    await tick(100);
    expect(ended).toBe(false);
    native.statusHangs = false;
    native.finish("live", 0, { categories: CATS, streams: LIVE });
    native.finish("vod", 0, { categories: CATS, streams: VOD });
    native.finish("series", 0, { categories: CATS, streams: SERIES });
    expect((await run)!.errors).toEqual({});
  }, 60_000);

  it("a staged M3U that is not UTF-8 is loaded through the page path instead of failing", async () => {
    const p = await page();
    const { startFakeProvider } = await import("../support/fake-provider");
    const provider = await startFakeProvider({ ports: 1 });
    try {
      provider.addRoute("/cp1252.m3u", (_req, _res, ctx) =>
        ctx.sendBuffer(200, { "content-type": "audio/x-mpegurl" }, Buffer.from("#EXTM3U\n#EXTINF:-1,Caf\xe9\nhttp://127.0.0.1:9/1.ts\n", "latin1")),
      );
      const e = await p.creds.addEntry({ type: "m3u", url: `${provider.urls[0]}/cp1252.m3u` });
      await p.creds.selectEntry(e._id);
      const run = p.catalog.warmupActive(e._id);
      await vi.waitFor(() => expect(native.job).not.toBeNull());
      native.staged.set("live/playlist", { error: "OTHER:stream did not contain valid UTF-8" });
      const k = native.kind("live");
      k.state = "done";
      k.winningMirrorIndex = 0;
      k.stagedFiles = [{ step: "playlist", path: "/staging/live-playlist.dat" }];
      native.emit("xt:warmup-kind-done", { kind: "live", winningMirrorIndex: 0, stagedFiles: k.stagedFiles });
      const result = await run;
      expect(result.errors).toEqual({});
      await p.cache.hydrate(e._id, "m3u");
      expect(p.cache.getCached<Array<{ name: string }>>(e._id, "m3u")!.data.map((c) => c.name)).toEqual(["Café"]);
      expect(native.acks).toEqual(["live"]);
      expect(native.specs[0]!.kinds).toHaveLength(1);
    } finally {
      await provider.close();
    }
  });

  it("warmup_start refused: the page path loads everything", async () => {
    const p = await page();
    const id = await xtream(p);
    native.startFails = "OTHER:disk full";
    const result = await p.catalog.warmupActive(id);
    // The page path then asks the (unreachable) provider itself.
    expect(Object.keys(result.errors).sort()).toEqual(["live", "series", "vod"]);
    expect(native.specs).toHaveLength(1);
  });
});

describe("retry and awaiting", () => {
  it("retryKindNative: a forced one-kind job with pending then done; films of an M3U playlist stay with the page", async () => {
    const p = await page();
    const id = await xtream(p);
    const retry = p.bridge.retryKindNative(id, "vod");
    await vi.waitFor(() => expect(native.job).not.toBeNull());
    expect(native.specs[0]).toMatchObject({ force: true, kinds: [{ kind: "vod" }] });
    native.finish("vod", 0, { categories: CATS, streams: VOD });
    expect(await retry).toBe(true);
    expect(progressOf("vod")).toEqual(["pending", "done", "done"]);

    const m = await p.creds.addEntry({ type: "m3u", url: "http://127.0.0.1:9/list.m3u" });
    events = [];
    expect(await p.bridge.retryKindNative(m._id, "vod")).toBe(false);
    expect(events).toEqual([]);
  });

  it("awaitNativeKind joins a running job of the playlist and waits for the kind", async () => {
    const p = await page();
    const id = await xtream(p);
    await native.invoke("warmup_start", { spec: { playlistId: id, force: false, kinds: [{ kind: "vod" }] } });
    let settled = false;
    const wait = p.bridge.awaitNativeKind(id, "vod").then(() => (settled = true));
    await tick(50);
    expect(settled).toBe(false);
    native.finish("vod", 0, { categories: CATS, streams: VOD });
    await wait;
    expect((p.cache.getCached(id, "vod")!.data as unknown[]).length).toBe(1);
    // Nothing running for "live": at once.
    await p.bridge.awaitNativeKind(id, "m3u");
  });
});
