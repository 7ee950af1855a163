import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import {
  endHealthSession,
  formatHealthOffset,
  hasActiveHealthSession,
  isAutoRetuneReason,
  listHealthSessions,
  recordHealthEvent,
  resetHealthForTests,
  startHealthSession,
  subscribeHealth,
  summarizeHealthSession,
} from "../../lib/player/stream-health";

beforeEach(() => {
  resetHealthForTests();
  vi.useFakeTimers();
  vi.setSystemTime(1_000_000);
});
afterEach(() => vi.useRealTimers());

const start = (label = "Ch") => startHealthSession({ label, kind: "live", backend: "artplayer" });
const entries = () => listHealthSessions()[0]!.entries;

describe("stream health log", () => {
  it("folds identical events less than 2 s apart; a later or different one is new", () => {
    start();
    for (let i = 0; i < 3; i++) {
      recordHealthEvent("waiting");
      vi.advanceTimersByTime(1500);
    }
    vi.advanceTimersByTime(1000); // 2.5 s after the third
    recordHealthEvent("waiting");
    recordHealthEvent("variant", "level 1");
    recordHealthEvent("variant", "level 2");
    expect(entries().map((e) => [e.kind, e.detail, e.count, e.at - 1_000_000])).toEqual([
      ["waiting", "", 3, 3000],
      ["waiting", "", 1, 5500],
      ["variant", "level 1", 1, 5500],
      ["variant", "level 2", 1, 5500],
    ]);
  });

  it("keeps 200 entries per session and 8 sessions", () => {
    start("first");
    for (let i = 0; i < 201; i++) recordHealthEvent("error", String(i));
    expect(entries().length).toBe(200);
    expect(entries()[0]!.detail).toBe("1");
    for (let i = 0; i < 8; i++) start(`s${i}`);
    const list = listHealthSessions();
    expect(list.length).toBe(8);
    expect(list.map((s) => s.label)).not.toContain("first");
    expect(list[0]!.label).toBe("s7");
  });

  it("ends once; without a reason no end entry; nothing recorded without a session", () => {
    start();
    endHealthSession("giveup");
    endHealthSession("again");
    recordHealthEvent("playing");
    expect(entries().map((e) => [e.kind, e.detail])).toEqual([["end", "giveup"]]);
    expect(hasActiveHealthSession()).toBe(false);
    start();
    endHealthSession();
    expect(entries()).toEqual([]);
  });

  it("summary counts, dropped by detail × count, duration", () => {
    const s = start();
    recordHealthEvent("dropped", "3");
    recordHealthEvent("dropped", "3");
    recordHealthEvent("dropped", "many");
    recordHealthEvent("stalled");
    recordHealthEvent("giveup", "hevc");
    recordHealthEvent("error", "x");
    vi.advanceTimersByTime(5000);
    const copy = listHealthSessions()[0]!;
    expect(summarizeHealthSession(copy)).toEqual({ variants: 0, stalls: 1, waits: 0, errors: 2, droppedFrames: 7, durationMs: 5000 });
    expect(s.id).toBe(1);
  });

  it("stores details redacted and hands out copies", () => {
    start();
    recordHealthEvent("error", "failed http://h:8080/live/alice/secret/1.ts");
    const [session] = listHealthSessions();
    expect(session!.entries[0]!.detail).toBe("failed http://h:8080/live/***/***/1.ts");
    session!.entries.length = 0;
    expect(entries().length).toBe(1);
  });

  it("notifies once per turn; records xt:player-fallback", async () => {
    const fn = vi.fn();
    subscribeHealth(() => { throw new Error("x"); });
    subscribeHealth(fn);
    start();
    document.dispatchEvent(new CustomEvent("xt:player-fallback", { detail: { requested: "mpv" } }));
    recordHealthEvent("playing");
    expect(fn).not.toHaveBeenCalled();
    await vi.advanceTimersByTimeAsync(0);
    expect(fn).toHaveBeenCalledTimes(1);
    expect(entries()[0]).toMatchObject({ kind: "fallback", detail: "mpv -> ?" });
  });

  it("offsets and the auto re-tune test", () => {
    expect(formatHealthOffset(1_005_000, 1_000_000)).toBe("+00:05");
    expect(formatHealthOffset(1_000_000 + 3_723_000, 1_000_000)).toBe("+1:02:03");
    expect(formatHealthOffset(0, 1_000_000)).toBe("+00:00");
    expect(isAutoRetuneReason("auto:stall")).toBe(true);
    expect(isAutoRetuneReason("user")).toBe(false);
  });
});
