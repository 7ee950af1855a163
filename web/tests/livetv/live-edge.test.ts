// Where now sits on a catch-up timeline, as the live-edge marker shows it.
import { describe, expect, it } from "vitest";
import { liveEdgeFraction } from "../../lib/livetv/catchup";

describe("live-edge fraction", () => {
  it.each([
    ["now in the middle", 1_500, 1_000, 2_000, 0.5],
    ["now before the start", 500, 1_000, 2_000, 0],
    ["now past the stop (a programme that ended)", 9_000, 1_000, 2_000, 1],
    ["an empty span", 1_500, 2_000, 2_000, 1],
    ["a reversed span", 1_500, 2_000, 1_000, 1],
  ])("%s", (_name, now, start, stop, edge) => {
    expect(liveEdgeFraction(now, start, stop)).toBe(edge);
  });
});
