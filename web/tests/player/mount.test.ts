import { afterEach, describe, expect, it, vi } from "vitest";
import { mountPlayer, playWithRetry } from "../../lib/player/player-runtime/mount";
import type { PlayerHandle } from "../../lib/player/player-runtime/types";

afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

function fakeHandle(plays: Array<() => Promise<void>>) {
  const el = document.createElement("video");
  const play = vi.fn(() => plays.shift()!());
  return { handle: { play, getMediaElement: () => el } as unknown as PlayerHandle, el, play };
}

describe("playWithRetry", () => {
  it("a refused first play retries exactly once at the next canplay", async () => {
    const { handle, el, play } = fakeHandle([() => Promise.reject(new Error("NotAllowed")), () => Promise.resolve()]);
    const onReject = vi.fn();
    playWithRetry(handle, { onReject });
    await Promise.resolve();
    await Promise.resolve();
    expect(onReject).toHaveBeenCalledTimes(1);
    el.dispatchEvent(new Event("canplay"));
    el.dispatchEvent(new Event("canplay"));
    expect(play).toHaveBeenCalledTimes(2);
  });

  it("no retry when stale by then, or when canplay comes after 20 s; a retry rejection goes to onRetryReject", async () => {
    vi.useFakeTimers();
    const a = fakeHandle([() => Promise.reject(new Error("x"))]);
    playWithRetry(a.handle, { isStale: () => true });
    await vi.advanceTimersByTimeAsync(0);
    a.el.dispatchEvent(new Event("canplay"));
    expect(a.play).toHaveBeenCalledTimes(1);
    const b = fakeHandle([() => Promise.reject(new Error("x"))]);
    playWithRetry(b.handle);
    await vi.advanceTimersByTimeAsync(20000);
    b.el.dispatchEvent(new Event("canplay"));
    expect(b.play).toHaveBeenCalledTimes(1);
    const c = fakeHandle([() => Promise.reject(new Error("x")), () => Promise.reject(new Error("again"))]);
    const onRetryReject = vi.fn();
    playWithRetry(c.handle, { onRetryReject });
    await vi.advanceTimersByTimeAsync(0);
    c.el.dispatchEvent(new Event("canplay"));
    await vi.advanceTimersByTimeAsync(0);
    expect(onRetryReject).toHaveBeenCalledWith(new Error("again"));
  });

  it("a throwing play goes to onReject", () => {
    const onReject = vi.fn();
    playWithRetry({ play: () => { throw new Error("t"); } } as unknown as PlayerHandle, { onReject });
    expect(onReject).toHaveBeenCalledWith(new Error("t"));
  });
});

describe("mountPlayer outside the desktop host", () => {
  it("mpv falls back to ArtPlayer with one xt:player-fallback event; mounting without a parent rejects and changes nothing", async () => {
    vi.spyOn(console, "warn").mockImplementation(() => {});
    const seen: unknown[] = [];
    document.addEventListener("xt:player-fallback", (e) => seen.push((e as CustomEvent).detail));
    const orphan = document.createElement("video");
    await expect(mountPlayer(orphan, "mpv")).rejects.toThrow("[xt:player] ArtPlayer mount: videoEl has no parent");
    expect(seen).toEqual([{ requested: "mpv", used: "artplayer" }]);
    expect(orphan.parentNode).toBe(null);
  });
});
