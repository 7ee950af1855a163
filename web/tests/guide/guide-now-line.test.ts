import { afterEach, describe, expect, it, vi } from "vitest";
import { CHANNEL_COL_PX, PX_PER_HOUR } from "../../lib/guide/geometry";
import { startNowLine } from "../../lib/guide/now-line";

const line = (body: HTMLElement) => body.querySelector<HTMLElement>("[data-now-line]");
const left = (body: HTMLElement) => parseFloat(line(body)?.style.left ?? "NaN");

describe("the guide's now line", () => {
  afterEach(() => vi.useRealTimers());

  it("is drawn at once, moves at each minute boundary, leaves the track, and stops", () => {
    vi.useFakeTimers();
    const start = new Date(2026, 5, 10, 14, 0, 0).getTime();
    vi.setSystemTime(start + 10 * 60_000 + 30_000); // 14:10:30
    const body = document.createElement("div");
    let gridStart = start;
    const stop = startNowLine(body, () => gridStart);
    expect(left(body)).toBeCloseTo(CHANNEL_COL_PX + (10.5 / 60) * PX_PER_HOUR, 5);

    // Nothing before the boundary at 14:11:00, then one step there.
    vi.advanceTimersByTime(29_000);
    expect(left(body)).toBeCloseTo(CHANNEL_COL_PX + (10.5 / 60) * PX_PER_HOUR, 5);
    vi.advanceTimersByTime(1_000);
    expect(left(body)).toBeCloseTo(CHANNEL_COL_PX + (11 / 60) * PX_PER_HOUR, 5);
    vi.advanceTimersByTime(60_000);
    expect(left(body)).toBeCloseTo(CHANNEL_COL_PX + (12 / 60) * PX_PER_HOUR, 5);
    expect(body.querySelectorAll("[data-now-line]").length).toBe(1);

    // A day forward: now is off the track, so no line.
    gridStart = start + 24 * 3_600_000;
    vi.advanceTimersByTime(60_000);
    expect(line(body)).toBeNull();

    gridStart = start;
    stop();
    vi.advanceTimersByTime(5 * 60_000);
    expect(line(body)).toBeNull();
    expect(vi.getTimerCount()).toBe(0);
  });
});
