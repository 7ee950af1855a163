// Local-time fields must differ from UTC ones here.
process.env.TZ = "Europe/Berlin";

import "fake-indexeddb/auto";
import { IDBFactory } from "fake-indexeddb";
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { startFakeProvider, type FakeProvider } from "../support/fake-provider";
import { nodeFetch } from "../support/node-fetch";
import type { CatchupProfile } from "../../lib/provider/catchup";
import {
  alignSeekToChunk,
  catchupCandidates,
  catchupMime,
  clampRelativeSeek,
  computeCatchupTimeline,
  decodeMaybeBase64,
  formatTimeRange,
  liveEdgeMarginMs,
  nextSegmentAction,
  programmesNext24h,
  resolveSeekTarget,
  resumeStrategyAfterPause,
  seekStaysLive,
  type CatchupTimelineRequest,
} from "../../lib/player/tv-cast-catchup";
import { castDescriptorWithMime } from "../../lib/player/tv-cast-descriptor";

vi.setConfig({ testTimeout: 30_000 });

const S = 1000;
const MIN = 60_000;
const H = 3_600_000;
const DAY = 86_400_000;
const XC: CatchupProfile = { granularitySeconds: 60, terminates: true };
const SECOND_END: CatchupProfile = { granularitySeconds: 1, terminates: true };
const OPEN: CatchupProfile = { granularitySeconds: 1, terminates: false };
const NOW = Date.UTC(2026, 2, 29, 12, 0); // the day summer time starts in Berlin

describe("seek arithmetic", () => {
  it.each([
    ["no profile", null, 45_000],
    ["terminating, 60 s", XC, 115_000],
    ["terminating, 1 s", SECOND_END, 55_000],
    ["open-ended", OPEN, 10_000],
    ["open-ended, 60 s", { granularitySeconds: 60, terminates: false }, 10_000],
  ])("live-edge margin: %s", (_n, profile, want) => expect(liveEdgeMarginMs(profile)).toBe(want));

  it.each([
    ["7-day window, XC: latest clamp", NOW, 7 * DAY, XC, { kind: "shifted", targetUtcMs: NOW - 115 * S }],
    ["7-day window, XC: earliest clamp", NOW - 30 * DAY, 7 * DAY, XC, { kind: "shifted", targetUtcMs: NOW - 7 * DAY + MIN }],
    ["inside", NOW - H, 7 * DAY, XC, { kind: "shifted", targetUtcMs: NOW - H }],
    ["window = margin + 60 s", NOW - 100 * S, 115 * S + MIN, XC, { kind: "live" }],
    ["window shorter than margin", NOW - 1, 10 * S, null, { kind: "live" }],
  ])("resolveSeekTarget: %s", (_n, target, windowMs, profile, want) =>
    expect(resolveSeekTarget(target, { nowUtcMs: NOW, catchupWindowMs: windowMs, profile })).toEqual(want),
  );

  it.each([
    ["10 s into a minute ending 30 s after the limit moves back 31 s", 10 * S, 30 * S, MIN, 10 * S - 31 * S],
    ["chunk complete before the limit", 10 * S, 61 * S, MIN, 10 * S],
    ["chunk ending exactly at the limit", 10 * S, 60 * S, MIN, 10 * S],
    ["1-second chunks never move", 10 * S, 0, 1000, 10 * S],
  ])("alignSeekToChunk: %s", (_n, target, limit, chunk, want) => expect(alignSeekToChunk(target, limit, chunk)).toBe(want));

  it.each([
    ["last seek not live", 1000, false, XC, false],
    ["near, with profile margin", 100_000, true, XC, true],
    ["past the margin", 115_000, true, XC, false],
    ["no profile: 10 s bound", 9_999, true, null, true],
    ["no profile: 10 s bound, backwards", -10_000, true, null, false],
    ["open profile: bound 10 s", 9_000, true, OPEN, true],
  ])("seekStaysLive: %s", (_n, distance, live, profile, want) => expect(seekStaysLive(distance, { lastSeekWasLive: live, profile })).toBe(want));

  it("relative seeks accumulate through the pending target and stay inside the archive", () => {
    const ctx = { nowUtcMs: NOW, catchupWindowMs: DAY, profile: XC };
    const first = clampRelativeSeek(null, NOW - H, -10 * S, ctx);
    expect(first).toBe(NOW - H - 10 * S);
    expect(clampRelativeSeek(first, NOW - H, -10 * S, ctx)).toBe(NOW - H - 20 * S);
    expect(clampRelativeSeek(null, NOW - 60 * S, 30 * S, ctx)).toBe(NOW - 115 * S - 1000);
    expect(clampRelativeSeek(null, NOW - DAY, -H, ctx)).toBe(NOW - DAY + MIN);
    // A window too short for both bounds: the lower bound wins.
    expect(clampRelativeSeek(null, NOW, 0, { ...ctx, catchupWindowMs: 60 * S })).toBe(NOW);
  });
});

describe("resuming and segment ends", () => {
  const resume = (pausedFor: number, more: Partial<Parameters<typeof resumeStrategyAfterPause>[0]>) =>
    resumeStrategyAfterPause({ nowUtcMs: NOW, pausedAbsUtcMs: NOW - pausedFor, bufferedEndAbsUtcMs: NOW, wasLive: true, archiveCapable: true, profile: XC, ...more });
  it.each([
    ["live, 8 s", 8 * S, {}, "native"],
    ["live with archive, 60 s (under the margin)", 60 * S, {}, "native"],
    ["live with archive, 115 s", 115 * S, {}, "reseek"],
    ["live without archive, 2 min", 2 * MIN, { archiveCapable: false }, "live"],
    ["live without archive, 60 s", 60 * S, { archiveCapable: false }, "native"],
    ["catch-up, paused before the buffered end", 5 * MIN, { wasLive: false, bufferedEndAbsUtcMs: NOW - 4 * MIN }, "native"],
    ["catch-up, buffer exhausted", 5 * MIN, { wasLive: false, bufferedEndAbsUtcMs: NOW - 5 * MIN }, "reseek"],
  ] as const)("resumeStrategyAfterPause: %s", (_n, pausedFor, more, want) => expect(resume(pausedFor, more)).toBe(want));

  it("short segments strike out after three remounts; a long one resets the strikes", () => {
    const base = { currentAbsUtcMs: NOW - H, nowUtcMs: NOW, programme: null, profile: XC };
    let strikes = 0;
    const seen: unknown[] = [];
    for (let i = 0; i < 4; i++) {
      const r = nextSegmentAction({ ...base, segmentSeconds: 10, strikes });
      strikes = r.strikes;
      seen.push(r);
    }
    expect(seen).toEqual([
      { action: "remount", nextStopUtcMs: NOW, strikes: 1 },
      { action: "remount", nextStopUtcMs: NOW, strikes: 2 },
      { action: "remount", nextStopUtcMs: NOW, strikes: 3 },
      { action: "live", strikes: 4 },
    ]);
    expect(nextSegmentAction({ ...base, segmentSeconds: 30, strikes: 3 })).toEqual({ action: "remount", nextStopUtcMs: NOW, strikes: 0 });
  });

  it.each([
    ["near the live edge", { currentAbsUtcMs: NOW - 100 * S }, { action: "live", strikes: 0 }],
    ["inside a programme that ended", { programme: { startUtcMs: NOW - 3 * H, stopUtcMs: NOW - 30 * MIN } }, { action: "remount", nextStopUtcMs: NOW - 30 * MIN, strikes: 0 }],
    ["inside a running programme", { programme: { startUtcMs: NOW - 3 * H, stopUtcMs: NOW + H } }, { action: "remount", nextStopUtcMs: NOW, strikes: 0 }],
    ["under 5 s outside any programme", { segmentSeconds: 4 }, { action: "live", strikes: 1 }],
    ["under 5 s inside a programme", { segmentSeconds: 4, programme: { startUtcMs: NOW - 2 * H, stopUtcMs: NOW - 10 * MIN } }, { action: "remount", nextStopUtcMs: NOW - 10 * MIN, strikes: 1 }],
  ])("nextSegmentAction: %s", (_n, more, want) =>
    expect(nextSegmentAction({ segmentSeconds: 60, currentAbsUtcMs: NOW - H, nowUtcMs: NOW, programme: null, strikes: 0, profile: XC, ...more })).toEqual(want),
  );
});

describe("computeCatchupTimeline", () => {
  const req = (more: Partial<CatchupTimelineRequest>): CatchupTimelineRequest => ({
    nowUtcMs: NOW,
    kind: "programme",
    startUtcMs: NOW - 2 * H,
    stopUtcMs: NOW - H,
    effectiveStartUtcMs: NOW - 2 * H,
    timelineStartUtcMs: NOW - 2 * H,
    profileTerminates: true,
    ...more,
  });
  it.each([
    ["a finished programme", {}, { timelineStopUtcMs: null, timelineOffsetSeconds: 0, timelineSpanSeconds: 3600, initialPositionSeconds: 0 }],
    [
      "a running programme remounted 20 minutes in, explicit start, open profile",
      { startUtcMs: NOW - 20 * MIN, stopUtcMs: NOW + 40 * MIN, effectiveStartUtcMs: NOW - 20 * MIN, timelineStartUtcMs: NOW - 40 * MIN, timelineStartUtcMsWasExplicit: true, profileTerminates: false },
      { timelineStartUtcMs: NOW - 40 * MIN, timelineStopUtcMs: NOW + 40 * MIN, timelineOffsetSeconds: 1200, timelineSpanSeconds: 4800, initialPositionSeconds: 1200 },
    ],
    [
      "a running programme without explicit start takes the anchor's start",
      { startUtcMs: NOW - 20 * MIN, stopUtcMs: NOW + 40 * MIN, effectiveStartUtcMs: NOW - 20 * MIN, timelineStartUtcMs: NOW - 5 * MIN, profileTerminates: false },
      { timelineStartUtcMs: NOW - 20 * MIN, timelineStopUtcMs: NOW + 40 * MIN, timelineOffsetSeconds: 0, timelineSpanSeconds: 3600 },
    ],
    [
      "a running programme on a terminating archive ends at now",
      { startUtcMs: NOW - 20 * MIN, stopUtcMs: NOW + 40 * MIN, effectiveStartUtcMs: NOW - 20 * MIN, timelineStartUtcMs: NOW - 20 * MIN },
      { timelineStopUtcMs: null, timelineSpanSeconds: 1200 },
    ],
    [
      "timeshift anchored in the programme around the target, with a seek",
      { kind: "timeshift" as const, startUtcMs: NOW - 10 * MIN, stopUtcMs: NOW, effectiveStartUtcMs: NOW - 10 * MIN, timelineStartUtcMs: NOW - 10 * MIN, profileTerminates: false, timeshiftAnchorWindow: { startUtcMs: NOW - 30 * MIN, stopUtcMs: NOW + 30 * MIN }, seekSeconds: 5 },
      { timelineStartUtcMs: NOW - 30 * MIN, timelineOffsetSeconds: 1200, timelineSpanSeconds: 3600, initialPositionSeconds: 1205 },
    ],
    ["a stop override wins", { timelineStopUtcMsOverride: NOW - 90 * MIN }, { timelineStopUtcMs: NOW - 90 * MIN, timelineSpanSeconds: 1800 }],
    ["a start floored before the timeline start", { effectiveStartUtcMs: NOW - 2 * H - 30 * S, timelineStartUtcMs: NOW - 2 * H }, { timelineOffsetSeconds: 0, mountedStartUtcMs: NOW - 2 * H - 30 * S }],
    ["zero length gives span 1", { stopUtcMs: NOW - 2 * H }, { timelineSpanSeconds: 1 }],
  ])("%s", (_n, more, want) => expect(computeCatchupTimeline(req(more))).toMatchObject(want));
});

describe("display helpers and descriptors", () => {
  it.each([
    ["plain text with other characters", "Tagesschau 20:00", "Tagesschau 20:00"],
    ["UTF-8 base64", btoa(String.fromCharCode(...new TextEncoder().encode("Nachrichten für alle"))), "Nachrichten für alle"],
    ["base64 with line breaks", "SGVs\nbG8=", "Hello"],
    ["length not a multiple of 4", "Newsy", "Newsy"],
    ["plain words that are valid base64 decode anyway", "Film", new TextDecoder().decode(Uint8Array.from(atob("Film"), (ch) => ch.charCodeAt(0)))],
    ["decodes to white space only", btoa("   "), btoa("   ")],
    ["empty", "", ""],
    ["not text", 42, ""],
  ])("decodeMaybeBase64: %s", (_n, input, want) => expect(decodeMaybeBase64(input)).toBe(want));

  it("programmesNext24h keeps what overlaps the next day, sorted", () => {
    const from = NOW;
    const list = [
      { start: NOW + 2 * H, stop: NOW + 3 * H, title: "b" },
      { start: NOW - H, stop: NOW, title: "ended at from" },
      { start: NOW - 30 * MIN, stop: NOW + 30 * MIN, title: "a" },
      { start: NOW + DAY, stop: NOW + DAY + H, title: "starts at from + 24 h" },
    ];
    expect(programmesNext24h(list, from).map((p) => p.title)).toEqual(["a", "b"]);
  });

  it("formatTimeRange in the given locale, across the clock change", () => {
    expect(formatTimeRange(Date.UTC(2026, 2, 29, 0, 30), Date.UTC(2026, 2, 29, 1, 30), "en-GB")).toBe("1:30\u20133:30");
    expect(formatTimeRange(NaN, 0, "en-GB")).toBe("");
  });

  it("catchupMime and the descriptor builder leave out what is not a usable number", () => {
    expect([catchupMime("hls"), catchupMime("ts"), catchupMime(undefined)]).toEqual(["application/x-mpegURL", "video/mp2t", "video/mp2t"]);
    expect(castDescriptorWithMime({ src: "http://h/a.ts", mime: "video/mp2t", title: "T", logo: null, resumeSeconds: -1, durationSeconds: Infinity, timelineOffsetSeconds: 0 })).toEqual({
      v: 1,
      src: "http://h/a.ts",
      mime: "video/mp2t",
      isLive: false,
      title: "T",
      logo: null,
      timelineOffsetSeconds: 0,
    });
  });

  it.each([
    ["nothing remembered, both extensions", null, ["m3u8", "ts"], ["rest/m3u8", "legacy/m3u8", "rest/ts", "legacy/ts"]],
    ["remembered legacy/ts first", { form: "legacy", extension: "ts" }, ["m3u8", "ts"], ["legacy/ts", "rest/m3u8", "legacy/m3u8", "rest/ts"]],
    ["ts only", null, ["ts"], ["rest/ts", "legacy/ts"]],
    ["remembered m3u8 not allowed", { form: "rest", extension: "m3u8" }, ["ts"], ["rest/ts", "legacy/ts"]],
  ] as const)("catchupCandidates: %s", (_n, remembered, exts, want) =>
    expect(catchupCandidates(remembered, exts).map((v) => `${v.form}/${v.extension}`)).toEqual(want),
  );
});

describe("resolving against the provider", () => {
  let provider: FakeProvider;
  beforeAll(async () => {
    provider = await startFakeProvider({ ports: 1, sizes: { live: 10, vod: 1, series: 1 } });
  });
  afterAll(() => provider.close());
  const happyDomFetch = globalThis.fetch;
  beforeEach(() => {
    globalThis.fetch = nodeFetch as typeof fetch;
    localStorage.clear();
    globalThis.indexedDB = new IDBFactory();
    provider.clearFaults();
    provider.clearRequests();
    provider.setAccount({ allowed_output_formats: ["m3u8", "ts", "rtmp"] });
    vi.spyOn(console, "warn").mockImplementation(() => {});
  });
  afterEach(() => {
    vi.restoreAllMocks();
    globalThis.fetch = happyDomFetch;
  });

  async function xtream() {
    vi.resetModules();
    const creds = await import("../../lib/data/creds");
    const cc = await import("../../lib/player/tv-cast-catchup");
    const entry = await creds.addEntry({ type: "xtream", serverUrl: provider.urls[0], username: provider.user, password: provider.pass });
    await creds.selectEntry(entry._id);
    return { cc, id: entry._id, c: creds.entryToCreds(entry) };
  }
  const probes = () =>
    provider
      .requests({})
      .filter((r) => r.path.startsWith("/timeshift/") || r.path.startsWith("/streaming/timeshift.php"))
      .map((r) => (r.path.startsWith("/streaming/") ? "legacy" : `rest/${r.path.split("?")[0].split(".").pop()}`));
  const start = () => Math.floor((Date.now() - 2 * H) / MIN) * MIN + 20 * S;

  it("probes rest/m3u8 first, remembers what answered, and a remembered variant costs one probe", async () => {
    const { cc, id, c } = await xtream();
    provider.control({ path: /^\/timeshift\/.*\.m3u8/, status: 404 });
    const s = start();
    const first = await cc.resolveCatchupSource(id, c, { id: 1001 }, s, s + H);
    // The legacy script takes no extension: its m3u8 variant is the second address tried.
    expect(probes()).toEqual(["rest/m3u8", "legacy"]);
    expect(first).toMatchObject({ kindHint: "hls", effectiveStartUtcMs: s - 20 * S, profile: { granularitySeconds: 60, terminates: true } });
    expect(first!.src).toContain("/streaming/timeshift.php?");
    expect(JSON.parse(localStorage.getItem(`xt_catchup_variant:${id}`)!)).toEqual({ form: "legacy", extension: "m3u8" });
    provider.clearRequests();
    await cc.resolveCatchupSource(id, c, { id: 1001 }, s, s + H);
    expect(probes()).toEqual(["legacy"]);
    // The remembered variant failing: the other three in order.
    provider.control({ path: "/streaming/timeshift.php", status: 500 });
    provider.control({ path: /^\/timeshift\/.*\.ts/, status: 404 });
    provider.clearRequests();
    expect(await cc.resolveCatchupSource(id, c, { id: 1001 }, s, s + H)).toBeNull();
    expect(probes()).toEqual(["legacy", "rest/m3u8", "rest/ts", "legacy"]);
  });

  it('an account allowing only "ts" is never probed with m3u8; the play request carries the timeline', async () => {
    provider.setAccount({ allowed_output_formats: ["ts"] });
    const { cc, id, c } = await xtream();
    const s = start();
    const req = await cc.resolveCatchupPlayRequest(id, c, { id: 1002 }, s, s + H, null, { title: "Replay", logo: "" });
    expect(probes()).toEqual(["rest/ts"]);
    expect(req).toEqual({
      v: 1,
      src: expect.stringMatching(/\/timeshift\/alice\/s3cret\/60\/\d{4}-\d\d-\d\d:\d\d-\d\d\/1002\.ts$/),
      mime: "video/mp2t",
      isLive: false,
      title: "Replay",
      durationSeconds: 3600,
      timelineOffsetSeconds: 0,
    });
  });

  it.each([
    ["an M3U template channel: no probe, kind from the path", { url: "http://127.0.0.1:9/live/1.ts", catchup: "default", catchupSource: "http://127.0.0.1:9/a/{utc}.m3u8?x=1" }, { kindHint: "hls", profile: { granularitySeconds: 1, terminates: false } }],
    ["an M3U mode without a usable URL", { url: "http://127.0.0.1:9/live/1.ts", catchup: "weird" }, null],
    ['"xc" with an address that is not an Xtream stream', { url: "http://127.0.0.1:9/some/file", catchup: "xc" }, null],
  ])("%s", async (_n, channel, want) => {
    const { cc, id, c } = await xtream();
    const s = start();
    const got = await cc.resolveCatchupSource(id, c, channel, s, s + H);
    if (want === null) expect(got).toBeNull();
    else expect(got).toMatchObject({ ...want, effectiveStartUtcMs: s });
    expect(probes()).toEqual([]);
  });

  it("without credentials nothing is probed", async () => {
    const { cc, id, c } = await xtream();
    expect(await cc.resolveCatchupSource(id, { ...c, user: "", pass: "" }, { id: 1 }, NOW - H, NOW)).toBeNull();
    expect(probes()).toEqual([]);
  });
});
