// The start-stall step on plain element states: where it moves the playhead,
// and that a playhead that advances or sits at the buffer's end is left alone.
import { describe, expect, it } from "vitest";
import { START_STUCK_TICKS, startStallStep } from "../../lib/player/player-runtime/start-stall";

const ranges = (...r: [number, number][]) =>
  ({ length: r.length, start: (i: number) => r[i][0], end: (i: number) => r[i][1] }) as unknown as TimeRanges;
const fresh = () => ({ tries: 0, jumps: 0, stuckTicks: 0, lastTime: -1 });

describe("startStallStep", () => {
  it.each([
    ["parked before the first frame", 0, [[0.02, 6]], 2, 0.12],
    ["parked exactly at 0 with media at 0", 0, [[0, 6]], 2, 0.1],
    ["enough data to play", 0, [[0.02, 6]], 3, null],
    ["nothing buffered", 0, [], 0, null],
    ["a sliver buffered only", 0, [[0.02, 0.15]], 1, null],
  ] as const)("%s: moved only after the stuck ticks", (_name, t, r, readyState, want) => {
    const state = fresh();
    const el = { currentTime: t, readyState, buffered: ranges(...(r as unknown as [number, number][])) };
    // While WebKit may still be prerolling, the parked playhead is left alone.
    const steps = Array.from({ length: START_STUCK_TICKS + 1 }, () => startStallStep(state, el));
    expect(steps.slice(0, START_STUCK_TICKS)).toEqual(Array(START_STUCK_TICKS).fill(null));
    if (want === null) expect(steps.at(-1)).toBeNull();
    else expect(steps.at(-1)).toBeCloseTo(want, 5);
  });

  it("a parked playhead that starts playing before the stuck ticks is never moved", () => {
    const state = fresh();
    const parked = { currentTime: 0, readyState: 2, buffered: ranges([0.02, 6]) };
    for (let i = 0; i < START_STUCK_TICKS - 1; i++) expect(startStallStep(state, parked)).toBeNull();
    expect(startStallStep(state, { ...parked, readyState: 3 })).toBeNull();
    expect(startStallStep(state, { ...parked, currentTime: 0.04 })).toBeNull();
    expect(state.stuckTicks).toBe(0);
  });

  it("a seek into buffered media that never completes is moved on after the stuck ticks", () => {
    const state = fresh();
    const el = { currentTime: 0.12, readyState: 1, buffered: ranges([0, 6]) };
    const steps = Array.from({ length: START_STUCK_TICKS + 1 }, () => startStallStep(state, el));
    // The first look only notes the time; the next ticks count it as stuck.
    expect(steps.slice(0, START_STUCK_TICKS)).toEqual(Array(START_STUCK_TICKS).fill(null));
    expect(steps.at(-1)).toBeCloseTo(0.22, 5);
  });

  it("a playhead that moves, or has nothing buffered ahead, is never counted as stuck", () => {
    const moving = fresh();
    for (let i = 0; i < 3 * START_STUCK_TICKS; i++) {
      expect(startStallStep(moving, { currentTime: 0.2 + i * 0.05, readyState: 2, buffered: ranges([0, 6]) })).toBeNull();
    }
    const atEnd = fresh();
    for (let i = 0; i < 3 * START_STUCK_TICKS; i++) {
      expect(startStallStep(atEnd, { currentTime: 5.9, readyState: 2, buffered: ranges([0, 6]) })).toBeNull();
    }
    // In a hole between ranges nothing is buffered ahead of the playhead either: hls.js handles holes.
    const hole = fresh();
    for (let i = 0; i < 3 * START_STUCK_TICKS; i++) {
      expect(startStallStep(hole, { currentTime: 3, readyState: 1, buffered: ranges([0, 2], [4, 6]) })).toBeNull();
    }
  });
});
