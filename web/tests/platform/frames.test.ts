import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { afterFirstPaint } from "../../lib/platform/frames";

let frames: FrameRequestCallback[];
let readyState: DocumentReadyState;

beforeEach(() => {
  vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
  frames = [];
  vi.stubGlobal("requestAnimationFrame", (cb: FrameRequestCallback) => frames.push(cb));
  readyState = "loading";
  Object.defineProperty(document, "readyState", { configurable: true, get: () => readyState });
});
afterEach(() => {
  vi.unstubAllGlobals();
  vi.useRealTimers();
  delete (document as unknown as { readyState?: unknown }).readyState;
});

const paintFrame = () => frames.splice(0).forEach((cb) => cb(0));

describe("afterFirstPaint", () => {
  it("waits for the load and then for two frames, the second one meaning the first is on screen", async () => {
    let done = false;
    void afterFirstPaint().then(() => (done = true));
    paintFrame(); // frames before the load do not count
    await vi.advanceTimersByTimeAsync(0);
    expect(frames).toHaveLength(0);

    readyState = "complete";
    window.dispatchEvent(new Event("load"));
    paintFrame();
    await vi.advanceTimersByTimeAsync(0);
    expect(done).toBe(false);
    paintFrame();
    expect(done).toBe(false); // in a task after the frame, not inside it
    await vi.advanceTimersByTimeAsync(0);
    expect(done).toBe(true);

    // A loaded page only waits for the frames; one that paints none goes on after a second.
    let later = false;
    void afterFirstPaint().then(() => (later = true));
    await vi.advanceTimersByTimeAsync(999);
    expect(later).toBe(false);
    await vi.advanceTimersByTimeAsync(1);
    expect(later).toBe(true);
  });
});
