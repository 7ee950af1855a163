import { afterEach, describe, expect, it } from "vitest";
import type { PlayerHandle } from "../../lib/player/player-runtime";
import { page } from "../../lib/livetv/state";
import { hasCarriedSource, setFreshMount, SWAP, swapSource } from "../../lib/livetv/swap";

// A handle around a real element; readyState is set by the cases.
function fakeHandle(): PlayerHandle & { media: HTMLVideoElement } {
  const media = document.createElement("video");
  return { media, getMediaElement: () => media } as unknown as PlayerHandle & { media: HTMLVideoElement };
}

function setReady(media: HTMLMediaElement, readyState: number, networkState = 2): void {
  Object.defineProperty(media, "readyState", { configurable: true, get: () => readyState });
  Object.defineProperty(media, "networkState", { configurable: true, get: () => networkState });
}

const mounts: PlayerHandle[] = [];
setFreshMount(async () => {
  const h = fakeHandle();
  setReady(h.media, 0);
  mounts.push(h);
  page.playerHandle = h;
  return h;
});

afterEach(() => {
  mounts.length = 0;
  page.playerHandle = null;
  SWAP.settleCapMs = 3000;
});

describe("swapSource", () => {
  it("of swaps asked for while the attached source starts only the last is attached, on a fresh element", async () => {
    const applied: string[] = [];
    const first = await swapSource(() => applied.push("a"), () => false);
    expect(first && hasCarriedSource(first)).toBe(true);
    // The first source is still starting: the next swaps wait, the last one wins.
    const [b, c, d] = [
      swapSource(() => applied.push("b"), () => false),
      swapSource(() => applied.push("c"), () => false),
      swapSource(() => applied.push("d"), () => false),
    ];
    expect(await c).toBe(null);
    await new Promise((r) => setTimeout(r, 50));
    expect(applied).toEqual(["a"]);
    const started = Date.now();
    setReady((first as ReturnType<typeof fakeHandle>).media, 3);
    first!.getMediaElement()!.dispatchEvent(new Event("canplay"));
    expect(await b).toBe(null);
    const last = await d;
    expect(Date.now() - started).toBeLessThan(1000);
    expect(applied).toEqual(["a", "d"]);
    expect(mounts).toHaveLength(2);
    expect(last).toBe(mounts[1]);
  });

  it("a source that never settles is torn down after the cap; a stale swap is not attached", async () => {
    SWAP.settleCapMs = 150;
    const applied: string[] = [];
    await swapSource(() => applied.push("a"), () => false);
    const started = Date.now();
    let stale = false;
    const b = swapSource(() => applied.push("b"), () => stale);
    stale = true;
    expect(await b).toBe(null);
    expect(await swapSource(() => applied.push("c"), () => false)).not.toBe(null);
    expect(Date.now() - started).toBeGreaterThanOrEqual(140);
    expect(applied).toEqual(["a", "c"]);
  });

  it.each([
    ["emptied", (m: HTMLMediaElement) => setReady(m, 0, 0)],
    ["failed", (m: HTMLMediaElement) => Object.defineProperty(m, "error", { configurable: true, get: () => ({ code: 4 }) })],
  ])("an %s element settles the source at once", async (_name, settle) => {
    SWAP.settleCapMs = 0;
    const h = await swapSource(() => {}, () => false);
    SWAP.settleCapMs = 60_000;
    settle(h!.getMediaElement()!);
    const started = Date.now();
    expect(await swapSource(() => {}, () => false)).not.toBe(null);
    expect(Date.now() - started).toBeLessThan(1000);
  });
});
