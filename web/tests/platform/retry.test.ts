import { afterEach, describe, expect, it, vi } from "vitest";
import { onLogLine } from "../../lib/platform/log";
import { HttpStatusError, withRetry } from "../../lib/platform/retry";

afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

function warnings(): { lines: string[]; off: () => void } {
  const lines: string[] = [];
  vi.spyOn(console, "warn").mockImplementation(() => {});
  const off = onLogLine((level, m) => level === "warn" && lines.push(m));
  return { lines, off };
}

describe("HttpStatusError", () => {
  it("carries the status and a default message", () => {
    const e = new HttpStatusError(503);
    expect(e).toBeInstanceOf(Error);
    expect([e.status, e.message]).toEqual([503, "HTTP 503"]);
    expect(new HttpStatusError(404, "gone").message).toBe("gone");
  });
});

describe("withRetry", () => {
  it("returns after two failures, two waits of the documented length and two redacted warnings", async () => {
    vi.useFakeTimers();
    vi.spyOn(Math, "random").mockReturnValue(0.999);
    const { lines, off } = warnings();
    let calls = 0;
    const op = vi.fn(async () => {
      if (++calls < 3) throw new TypeError("Failed to fetch http://u:p@h/x");
      return "ok";
    });
    const result = withRetry(op);
    await vi.advanceTimersByTimeAsync(0);
    expect(op).toHaveBeenCalledTimes(1);
    await vi.advanceTimersByTimeAsync(500 + 248);
    expect(op).toHaveBeenCalledTimes(1); // the first wait is 500 ms plus up to 249 ms of jitter
    await vi.advanceTimersByTimeAsync(1);
    expect(op).toHaveBeenCalledTimes(2);
    await vi.advanceTimersByTimeAsync(1000 + 249);
    await expect(result).resolves.toBe("ok");
    off();
    expect(lines).toEqual([
      "[xt:retry] attempt 1/3 failed, retrying: Failed to fetch http://***@h/x",
      "[xt:retry] attempt 2/3 failed, retrying: Failed to fetch http://***@h/x",
    ]);
  });

  it.each([
    ["404 is final", new HttpStatusError(404), 1],
    ["400 is final", new HttpStatusError(400), 1],
    ["AbortError is final", new DOMException("stop", "AbortError"), 1],
    ["503 is retried", new HttpStatusError(503), 3],
    ["network error is retried", new TypeError("Failed to fetch"), 3],
  ])("%s", async (_n, error, attempts) => {
    const { lines, off } = warnings();
    const op = vi.fn(() => Promise.reject(error));
    await expect(withRetry(op, { baseMs: 1, maxMs: 1 })).rejects.toBe(error);
    off();
    expect(op).toHaveBeenCalledTimes(attempts);
    expect(lines.length).toBe(attempts - 1);
  });

  it("treats tries 0 as 1 and raises maxMs to baseMs", async () => {
    const op = vi.fn(() => Promise.reject(new Error("x")));
    await expect(withRetry(op, { tries: 0 })).rejects.toThrow("x");
    expect(op).toHaveBeenCalledTimes(1);

    vi.useFakeTimers();
    vi.spyOn(Math, "random").mockReturnValue(0);
    warnings();
    const op2 = vi.fn().mockRejectedValueOnce(new Error("a")).mockResolvedValueOnce(1);
    const p = withRetry(op2, { baseMs: 100, maxMs: 10 });
    await vi.advanceTimersByTimeAsync(99);
    expect(op2).toHaveBeenCalledTimes(1);
    await vi.advanceTimersByTimeAsync(1);
    await expect(p).resolves.toBe(1);
  });

  it("ends at once with the signal's reason when aborted during a wait or before a try", async () => {
    warnings();
    const ctl = new AbortController();
    const op = vi.fn(() => Promise.reject(new Error("flaky")));
    const p = withRetry(op, { baseMs: 60000, signal: ctl.signal });
    await new Promise((r) => setTimeout(r, 5));
    ctl.abort(new Error("user left"));
    await expect(p).rejects.toThrow("user left");
    expect(op).toHaveBeenCalledTimes(1);
    await expect(withRetry(op, { signal: ctl.signal })).rejects.toThrow("user left");
    expect(op).toHaveBeenCalledTimes(1);
  });
});
