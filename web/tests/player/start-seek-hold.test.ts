// Seeks asked for before the element can play are held until it can: the
// last one is applied once on "canplay" or at the cap, never for an engine
// that was replaced meanwhile; later seeks pass straight through.
import { afterEach, describe, expect, it, vi } from "vitest";
import { attachHlsEngine, holdStartSeeks, START_SEEK_HOLD_MS } from "../../lib/player/player-runtime/hls-engine";
import { emptyCodecInfo } from "../../lib/player/player-runtime/types";
import type { HlsModule } from "../../lib/player/player-runtime/libraries";

/** A media element's seek surface: a prototype accessor that records each seek. */
class Media extends EventTarget {
  readyState = 1;
  seeks: number[] = [];
  private time = 0;
  get currentTime() {
    return this.time;
  }
  set currentTime(v: number) {
    this.seeks.push(v);
    this.time = v;
  }
  canPlayType() {
    return "";
  }
}

afterEach(() => vi.useRealTimers());

type Step = "seek 0.01" | "seek 0.02" | "canplay" | "ready" | "cap" | "replaced" | "seek 5";

const apply = (m: Media, active: { on: boolean }, step: Step) => {
  if (step === "canplay") m.dispatchEvent(new Event("canplay"));
  else if (step === "ready") m.readyState = 4;
  else if (step === "cap") vi.advanceTimersByTime(START_SEEK_HOLD_MS);
  else if (step === "replaced") active.on = false;
  else m.currentTime = Number(step.slice(5));
};

describe("start seek hold", () => {
  it.each<[string, Step[], number[]]>([
    ["a seek before the element can play waits for canplay", ["seek 0.01"], []],
    ["the last held seek is applied once on canplay", ["seek 0.01", "seek 0.02", "ready", "canplay"], [0.02]],
    ["without canplay the cap applies it", ["seek 0.01", "cap"], [0.01]],
    ["a seek once the element can play passes at once", ["ready", "seek 5"], [5]],
    ["after the release seeks pass through", ["seek 0.01", "ready", "canplay", "seek 5"], [0.01, 5]],
    ["nothing held, nothing applied", ["ready", "canplay", "cap"], []],
    ["an engine replaced meanwhile drops its held seek", ["seek 0.01", "replaced", "canplay"], []],
  ])("%s", (_name, steps, seeks) => {
    vi.useFakeTimers();
    const m = new Media();
    const active = { on: true };
    holdStartSeeks(m as unknown as HTMLMediaElement, () => active.on);
    for (const s of steps) apply(m, active, s);
    expect(m.seeks).toEqual(seeks);
  });

  it("a held seek reads back as its target; the release brings the element's own accessor back", () => {
    vi.useFakeTimers();
    const m = new Media();
    holdStartSeeks(m as unknown as HTMLMediaElement, () => true);
    expect(Object.prototype.hasOwnProperty.call(m, "currentTime")).toBe(true);
    expect(m.currentTime).toBe(0);
    m.currentTime = 3;
    expect({ reading: m.currentTime, seeks: [...m.seeks] }).toEqual({ reading: 3, seeks: [] });
    m.dispatchEvent(new Event("canplay"));
    expect(Object.prototype.hasOwnProperty.call(m, "currentTime")).toBe(false);
    expect(m.currentTime).toBe(3);
  });

  it("a second engine on the same element ends the first one's hold and holds its own seeks", () => {
    vi.useFakeTimers();
    const m = new Media();
    holdStartSeeks(m as unknown as HTMLMediaElement, () => false);
    m.currentTime = 1;
    holdStartSeeks(m as unknown as HTMLMediaElement, () => true);
    m.currentTime = 2;
    m.dispatchEvent(new Event("canplay"));
    expect(m.seeks).toEqual([2]);
  });

  it("hls.js is attached with the hold in place, so its start seek waits for canplay", () => {
    vi.useFakeTimers();
    const m = new Media();
    const seen: boolean[] = [];
    class StandInHls {
      static Events = {};
      static ErrorTypes = {};
      static isSupported = () => true;
      subtitleDisplay = true;
      on() {}
      loadSource() {}
      attachMedia(el: Media) {
        seen.push(Object.prototype.hasOwnProperty.call(el, "currentTime"));
        el.currentTime = 0.01;
      }
    }
    let current: unknown = null;
    attachHlsEngine({
      Hls: StandInHls as unknown as HlsModule, element: m as unknown as HTMLVideoElement, url: "http://h/live.m3u8", codec: emptyCodecInfo(),
      holder: { get: () => current as never, set: (v) => void (current = v) }, onGiveUp: () => {},
    });
    expect({ seen, seeks: [...m.seeks] }).toEqual({ seen: [true], seeks: [] });
    m.readyState = 4;
    m.dispatchEvent(new Event("canplay"));
    expect(m.seeks).toEqual([0.01]);
  });
});
