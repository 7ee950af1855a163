// An HLS catch-up segment's timeline begins where the mounted stream begins:
// a remount from inside a programme keeps its position on the programme.
import { describe, expect, it } from "vitest";
import { timelineAtMount } from "../../lib/livetv/catchup";
import { computeCatchupTimeline } from "../../lib/player/tv-cast-catchup";

const MIN = 60_000;
const start = Date.UTC(2026, 0, 1, 10, 0);

describe("catch-up timeline at the mounted start", () => {
  it("a seek to 1:52 of a 2-minute programme, mounted from 1:00: position 52 s of a 60 s stream", () => {
    const tl = computeCatchupTimeline({
      kind: "programme", startUtcMs: start + 112_000, stopUtcMs: start + 2 * MIN, effectiveStartUtcMs: start + MIN,
      timelineStartUtcMs: start, timelineStartUtcMsWasExplicit: true, timelineStopUtcMsOverride: null, profileTerminates: true,
      timeshiftAnchorWindow: null, seekSeconds: 0,
    });
    expect([tl.timelineOffsetSeconds, tl.initialPositionSeconds]).toEqual([60, 112]);
    const at = timelineAtMount(tl);
    expect(at).toMatchObject({ timelineStartUtcMs: start + MIN, timelineOffsetSeconds: 0, initialPositionSeconds: 52, timelineSpanSeconds: 60 });
    // The same absolute time either way.
    expect(at.timelineStartUtcMs + at.initialPositionSeconds * 1000).toBe(tl.timelineStartUtcMs + tl.initialPositionSeconds * 1000);
  });

  it("an open timeshift on the running programme's timeline keeps its stop", () => {
    const now = start + 90_000;
    const tl = computeCatchupTimeline({
      kind: "timeshift", startUtcMs: start + 70_000, stopUtcMs: start + 2 * MIN, effectiveStartUtcMs: start + 70_000, nowUtcMs: now,
      timelineStartUtcMs: start + 70_000, timelineStartUtcMsWasExplicit: false, timelineStopUtcMsOverride: null, profileTerminates: false,
      timeshiftAnchorWindow: { startUtcMs: start, stopUtcMs: start + 2 * MIN }, seekSeconds: 0,
    });
    expect(timelineAtMount(tl)).toMatchObject({ timelineStartUtcMs: start + 70_000, timelineStopUtcMs: start + 2 * MIN, initialPositionSeconds: 0, timelineSpanSeconds: 50 });
  });

  it("a segment that starts at the timeline's start is left as it is", () => {
    const tl = computeCatchupTimeline({
      kind: "programme", startUtcMs: start, stopUtcMs: start + 2 * MIN, effectiveStartUtcMs: start,
      timelineStartUtcMs: start, timelineStartUtcMsWasExplicit: false, timelineStopUtcMsOverride: null, profileTerminates: true,
      timeshiftAnchorWindow: null, seekSeconds: 0,
    });
    expect(timelineAtMount(tl)).toBe(tl);
  });
});
