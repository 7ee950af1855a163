import { afterEach, describe, expect, it, vi } from "vitest";
import { logger } from "../../lib/platform/log";
import type { PlayerHandle } from "../../lib/player/player-runtime";
import { dropPlayRetry, playWhenReady } from "../../lib/livetv/play";

// A handle around a real element whose play() answers from a list: "abort" is
// the web view's refusal while the engine attaches its source.
function handleWith(answers: Array<"abort" | "ok">) {
  const media = document.createElement("video");
  let readyState = 0;
  Object.defineProperty(media, "readyState", { configurable: true, get: () => readyState });
  const plays: number[] = [];
  const handle = {
    getMediaElement: () => media,
    play: () => {
      plays.push(readyState);
      const a = answers.shift() ?? "ok";
      return a === "abort" ? Promise.reject(new DOMException("The operation was aborted.", "AbortError")) : Promise.resolve();
    },
  } as unknown as PlayerHandle;
  const canPlay = () => {
    readyState = 3;
    media.dispatchEvent(new Event("canplay"));
  };
  return { handle, media, plays, canPlay, setReady: (n: number) => (readyState = n) };
}

const settle = () => new Promise((r) => setTimeout(r, 0));

afterEach(() => {
  dropPlayRetry();
  vi.restoreAllMocks();
});

describe("playWhenReady", () => {
  it("a play() aborted while the source attaches is asked for again when the element can play", async () => {
    const h = handleWith(["abort"]);
    playWhenReady(h.handle, () => true, "stall-retune");
    await settle();
    expect(h.plays).toEqual([0]);
    h.canPlay();
    await settle();
    expect(h.plays).toEqual([0, 3]);
    // Once: a later canplay (a seek, a rebuffer) plays nothing more.
    h.canPlay();
    await settle();
    expect(h.plays).toEqual([0, 3]);
  });

  it.each([
    ["already able to play when refused", { ready: 4, current: true, drop: false }, [4, 4]],
    ["no longer the current tune at canplay", { ready: 0, current: false, drop: false }, [0]],
    ["replaced by a later tune's source", { ready: 0, current: true, drop: true }, [0]],
  ])("a refused play(): %s", async (_name, c, plays) => {
    const h = handleWith(["abort"]);
    h.setReady(c.ready);
    playWhenReady(h.handle, () => c.current, "initial");
    await settle();
    if (c.drop) dropPlayRetry();
    h.canPlay();
    await settle();
    expect(h.plays).toEqual(plays);
  });

  it.each(["initial", "stall-retune"])("%s: a retry refused as well is one warning with the stream's facts", async (what) => {
    const warn = vi.spyOn(logger, "warn");
    const h = handleWith(["abort", "abort"]);
    playWhenReady(h.handle, () => true, what, { streamId: 7 });
    await settle();
    h.canPlay();
    await settle();
    expect(warn.mock.calls.map(([text, facts]) => [text, (facts as { streamId?: number }).streamId])).toEqual([["[xt:livetv] retry play() rejected", 7]]);
  });

  it("a play() that starts arms nothing", async () => {
    const h = handleWith(["ok"]);
    playWhenReady(h.handle, () => true, "initial");
    await settle();
    h.canPlay();
    await settle();
    expect(h.plays).toEqual([0]);
  });
});
