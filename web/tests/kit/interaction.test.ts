import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { attachLongPress } from "../../lib/kit/long-press";
import { enableDragScroll } from "../../lib/detail/drag-scroll";
import {
  getTvEffectsTier, liteEpgWindow, motionAllowed, resetMotionForTests, richEffectsEnabled, runViewTransition, tvEpgMode,
} from "../../lib/platform/motion";
import { installHapticFeedback, triggerHaptic } from "../../lib/kit/haptics";

afterEach(() => {
  vi.useRealTimers();
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
  document.body.replaceChildren();
  document.documentElement.removeAttribute("data-perf-mode");
  document.documentElement.removeAttribute("data-tv-effects");
  localStorage.clear();
});

describe("long press", () => {
  let card: HTMLElement;
  let activate: ReturnType<typeof vi.fn>;
  let hold: ReturnType<typeof vi.fn>;
  beforeEach(() => {
    vi.useFakeTimers();
    document.body.innerHTML = '<ul id="list"><li class="card" data-id="7" tabindex="0"><span>Film</span></li></ul>';
    card = document.querySelector(".card")!;
    activate = vi.fn();
    hold = vi.fn();
    attachLongPress({
      container: document.getElementById("list")!,
      targetSelector: ".card",
      resolveTarget: (el) => el.getAttribute("data-id"),
      onActivate: activate,
      onLongPress: hold,
    });
  });
  const key = (type: string, repeat = false) => {
    const e = new KeyboardEvent(type, { key: "Enter", bubbles: true, cancelable: true, repeat });
    card.dispatchEvent(e);
    return e;
  };
  const pointer = (type: string, x = 0, y = 0) =>
    card.firstElementChild!.dispatchEvent(new PointerEvent(type, { bubbles: true, clientX: x, clientY: y, pointerType: "mouse" }));
  const click = () => {
    const e = new MouseEvent("click", { bubbles: true, cancelable: true });
    card.firstElementChild!.dispatchEvent(e);
    return e;
  };

  it("holding Enter 650 ms fires once (repeats do not restart) and the release does not activate", () => {
    expect(key("keydown").defaultPrevented).toBe(true);
    vi.advanceTimersByTime(400);
    key("keydown", true);
    vi.advanceTimersByTime(250);
    expect(hold).toHaveBeenCalledExactlyOnceWith("7");
    expect(key("keyup").defaultPrevented).toBe(true);
    expect(activate).not.toHaveBeenCalled();
  });

  it("a short Enter press activates on release", () => {
    key("keydown");
    vi.advanceTimersByTime(100);
    key("keyup");
    expect(activate).toHaveBeenCalledExactlyOnceWith("7");
    vi.advanceTimersByTime(1000);
    expect(hold).not.toHaveBeenCalled();
  });

  it.each([
    [9, 0, false],
    [0, 9, false],
    [8, 8, true],
  ])("a pointer moving (%i, %i) during the hold: long press %s; the click still decides", (dx, dy, held) => {
    pointer("pointerdown", 100, 100);
    pointer("pointermove", 100 + dx, 100 + dy);
    vi.advanceTimersByTime(700);
    pointer("pointerup");
    expect(hold).toHaveBeenCalledTimes(held ? 1 : 0);
    const e = click();
    expect(e.defaultPrevented).toBe(true);
    expect(activate).toHaveBeenCalledTimes(held ? 0 : 1);
  });
});

describe("drag scroll", () => {
  let rail: HTMLElement;
  beforeEach(() => {
    document.body.innerHTML = '<div id="rail"><a href="/x">item</a></div>';
    rail = document.getElementById("rail")!;
    rail.scrollLeft = 100;
    Object.defineProperty(rail, "scrollLeft", { configurable: true, writable: true, value: 100 });
    rail.setPointerCapture = () => {};
    rail.releasePointerCapture = () => {};
    enableDragScroll(rail);
  });
  const ev = (type: string, x: number, pointerType = "mouse", buttons = 1) =>
    rail.dispatchEvent(new PointerEvent(type, { bubbles: true, cancelable: true, clientX: x, pointerId: 1, pointerType, button: 0, buttons }));
  const clickSwallowed = () => {
    const e = new MouseEvent("click", { bubbles: true, cancelable: true });
    rail.firstElementChild!.dispatchEvent(e);
    return e.defaultPrevented;
  };

  it("5 px neither scrolls nor swallows the click", () => {
    ev("pointerdown", 200);
    ev("pointermove", 195);
    ev("pointerup", 195, "mouse", 0);
    expect(rail.scrollLeft).toBe(100);
    expect(clickSwallowed()).toBe(false);
  });

  it("6 px scrolls, marks the rail while dragging and swallows the click at release", () => {
    ev("pointerdown", 200);
    ev("pointermove", 194);
    expect(rail.getAttribute("data-drag-scrolling")).toBe("true");
    ev("pointermove", 150);
    expect(rail.scrollLeft).toBe(150);
    ev("pointerup", 150, "mouse", 0);
    expect(rail.hasAttribute("data-drag-scrolling")).toBe(false);
    expect(clickSwallowed()).toBe(true);
    expect(clickSwallowed()).toBe(false);
  });

  it("touch input is never handled", () => {
    ev("pointerdown", 200, "touch");
    ev("pointermove", 100, "touch");
    expect(rail.scrollLeft).toBe(100);
    expect(rail.hasAttribute("data-drag-scrolling")).toBe(false);
  });
});

describe("motion", () => {
  beforeEach(() => resetMotionForTests());
  const device = (ua: string, memory?: number, cores?: number) =>
    vi.stubGlobal("navigator", { userAgent: ua, deviceMemory: memory, hardwareConcurrency: cores });

  it.each([
    ["full", "Linux x86_64", 2, 8, "full"],
    [null, "Linux x86_64", 2, 8, "lite"],
    [null, "Linux; Android 12", 4, 8, "full"],
    [null, "Linux; Android 12", 8, 4, "lite"],
    [null, "Linux armv7l", 8, 8, "lite"],
    ["bogus", "Linux x86_64", 8, 8, "full"],
  ])("override %s, %s, %s GB, %s cores → %s", (forced, ua, mem, cores, expected) => {
    if (forced) localStorage.setItem("xt_tv_effects", forced);
    device(ua, mem, cores);
    expect(getTvEffectsTier()).toBe(expected);
    expect(document.documentElement.getAttribute("data-tv-effects")).toBe(expected);
    expect(tvEpgMode()).toBe(expected === "lite" ? "now-next" : "full");
    expect(liteEpgWindow() === null).toBe(expected === "full");
  });

  it("performance mode: no rich effects and the update runs without a transition", async () => {
    device("Linux x86_64", 8, 8);
    document.documentElement.setAttribute("data-perf-mode", "on");
    expect(motionAllowed()).toBe(false);
    expect(richEffectsEnabled()).toBe(false);
    const start = vi.fn();
    (document as unknown as { startViewTransition: unknown }).startViewTransition = start;
    const update = vi.fn();
    await runViewTransition(update);
    expect(update).toHaveBeenCalledOnce();
    expect(start).not.toHaveBeenCalled();
    delete (document as unknown as { startViewTransition?: unknown }).startViewTransition;
    await expect(runViewTransition(() => { throw new Error("plain path"); })).rejects.toThrow("plain path");
  });
});

describe("haptics", () => {
  it("a favourite added by touch 150 ms earlier pulses 20 ms; by mouse, or with the setting off, nothing", () => {
    vi.useFakeTimers();
    const vibrate = vi.fn();
    vi.stubGlobal("navigator", { userAgent: "test", vibrate });
    (window as unknown as { ontouchstart: null }).ontouchstart = null;
    installHapticFeedback();
    document.body.dispatchEvent(new PointerEvent("pointerup", { bubbles: true, pointerType: "touch" }));
    vi.advanceTimersByTime(150);
    document.dispatchEvent(new CustomEvent("xt:favorites-changed", { detail: { isFav: true } }));
    expect(vibrate).toHaveBeenCalledExactlyOnceWith(20);
    vi.advanceTimersByTime(300);
    document.dispatchEvent(new CustomEvent("xt:watchlist-changed", { detail: { onWatchlist: true } }));
    expect(vibrate).toHaveBeenCalledTimes(1);
    document.body.dispatchEvent(new PointerEvent("pointerdown", { bubbles: true, pointerType: "touch" }));
    document.dispatchEvent(new CustomEvent("xt:watchlist-changed", { detail: { onWatchlist: true } }));
    expect(vibrate).toHaveBeenLastCalledWith(10);
    localStorage.setItem("xt_haptics", "0");
    triggerHaptic("confirm");
    expect(vibrate).toHaveBeenCalledTimes(2);
    delete (window as unknown as { ontouchstart?: null }).ontouchstart;
  });
});
