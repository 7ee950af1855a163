import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { createVirtualGrid, gridCardTransitionName, type GridSource, type VirtualGrid } from "../../lib/tv/grid/virtual-grid";
import { MOTION_EASE, resetMotionForTests } from "../../lib/platform/motion";
import type { TvCardItem } from "../../lib/tv/tv-card";

type Doc = { startViewTransition?: unknown };

const source = (ids: number[]): GridSource => ({
  count: ids.length,
  itemAt: (i): TvCardItem => ({ railId: "grid-test", kind: "vod", id: ids[i]!, name: `Film ${ids[i]}`, ariaLabel: `Film ${ids[i]}` }),
});
const range = (from: number, to: number) => Array.from({ length: to - from + 1 }, (_, i) => from + i);
const cards = (grid: VirtualGrid) => [...grid.el.querySelectorAll<HTMLElement>("[data-grid-index]")];
const keys = (grid: VirtualGrid) => cards(grid).map((c) => c.getAttribute("data-entry-key"));
const named = (grid: VirtualGrid) =>
  cards(grid)
    .filter((c) => c.style.getPropertyValue("view-transition-name"))
    .map((c) => [c.style.getPropertyValue("view-transition-name"), c.style.getPropertyValue("view-transition-class")]);

/** A stand-in for the browser's view transitions: the update runs when the test says so. */
function fakeTransitions() {
  const started: { update: () => void; finish: () => void; namesAtStart: string[][] }[] = [];
  let grid: VirtualGrid | null = null;
  const start = vi.fn((update: () => void) => {
    let finish!: () => void;
    const finished = new Promise<void>((resolve) => (finish = resolve));
    started.push({ update, finish, namesAtStart: grid ? named(grid) : [] });
    return { finished, ready: Promise.resolve(), updateCallbackDone: Promise.resolve(), skipTransition: vi.fn() };
  });
  (document as unknown as Doc).startViewTransition = start;
  return { start, started, watch: (g: VirtualGrid) => (grid = g) };
}

let grid: VirtualGrid;
beforeEach(() => {
  resetMotionForTests();
  localStorage.setItem("xt_tv_effects", "full");
  grid = createVirtualGrid({ focusSectionId: "grid-test", railId: "grid-test", columns: 6 });
  document.body.append(grid.el);
});
afterEach(() => {
  grid.destroy();
  delete (document as unknown as Doc).startViewTransition;
  document.getElementById("tv-grid-morph-style")?.remove();
  document.body.replaceChildren();
  document.documentElement.removeAttribute("data-perf-mode");
  document.documentElement.removeAttribute("data-tv-effects");
  localStorage.clear();
  resetMotionForTests();
  vi.restoreAllMocks();
});

describe("virtual grid entry changes", () => {
  it("names map every character other than letters, digits, _ and - to -", () => {
    expect(gridCardTransitionName("vod:12")).toBe("tv-card-vod-12");
    expect(gridCardTransitionName("series:a b/é_x-1")).toBe("tv-card-series-a-b--_x-1");
  });

  it("animate false swaps at once without a transition", async () => {
    const t = fakeTransitions();
    const done = grid.setEntries(source(range(1, 12)), undefined, { animate: false });
    expect(keys(grid)).toHaveLength(12);
    await done;
    expect(t.start).not.toHaveBeenCalled();
    expect(named(grid)).toEqual([]);
  });

  it("a change runs in a view transition; kept cards carry their names until it ends", async () => {
    await grid.setEntries(source(range(1, 12)), undefined, { animate: false });
    const t = fakeTransitions();
    t.watch(grid);
    let settled = false;
    const done = grid.setEntries(source([...range(3, 12).reverse(), 99])).then(() => (settled = true));
    expect(t.start).toHaveBeenCalledOnce();
    // Named before the transition starts: the ten cards whose entries stay, none of the two that go.
    expect(t.started[0]!.namesAtStart).toEqual(range(3, 12).map((id) => [`tv-card-vod-${id}`, "tv-grid-card"]));
    const style = document.getElementById("tv-grid-morph-style")!.textContent!;
    expect(style).toContain("::view-transition-group(*.tv-grid-card){animation-duration:320ms");
    expect(style).toContain("::view-transition-old(*.tv-grid-card),::view-transition-new(*.tv-grid-card){animation-duration:200ms");
    expect(style.split(MOTION_EASE)).toHaveLength(3);
    // The old entries stay until the transition's update runs.
    await Promise.resolve();
    expect(settled).toBe(false);
    expect(keys(grid)[0]).toBe("vod:1");
    t.started[0]!.update();
    await done;
    expect(keys(grid)).toEqual([...range(3, 12).reverse(), 99].map((id) => `vod:${id}`));
    expect(named(grid)).toHaveLength(10);
    t.started[0]!.finish();
    await new Promise((r) => setTimeout(r, 0));
    expect(named(grid)).toEqual([]);
    expect(document.querySelectorAll("#tv-grid-morph-style")).toHaveLength(1);
  });

  it("at most 48 cards are named", async () => {
    // A tall scroller, so the window holds more than 48 cards.
    Object.defineProperty(grid.el.firstElementChild!, "clientHeight", { value: 3000 });
    await grid.setEntries(source(range(1, 120)), undefined, { animate: false });
    expect(keys(grid).length).toBeGreaterThan(48);
    const t = fakeTransitions();
    t.watch(grid);
    void grid.setEntries(source(range(1, 120).reverse()));
    expect(t.started[0]!.namesAtStart).toHaveLength(48);
  });

  it("a swap overtaken by a newer change does nothing", async () => {
    await grid.setEntries(source(range(1, 6)), undefined, { animate: false });
    const t = fakeTransitions();
    const first = grid.setEntries(source([1, 2]));
    const second = grid.setEntries(source([5, 6, 7]));
    t.started[1]!.update();
    t.started[0]!.update();
    await Promise.all([first, second]);
    expect(keys(grid)).toEqual(["vod:5", "vod:6", "vod:7"]);
  });

  it("without rich effects nothing is named; without motion there is no transition either", async () => {
    await grid.setEntries(source(range(1, 6)), undefined, { animate: false });
    localStorage.setItem("xt_tv_effects", "lite");
    resetMotionForTests();
    const t = fakeTransitions();
    t.watch(grid);
    const done = grid.setEntries(source(range(1, 6).reverse()));
    expect(t.start).toHaveBeenCalledOnce();
    expect(t.started[0]!.namesAtStart).toEqual([]);
    t.started[0]!.update();
    await done;
    t.started[0]!.finish();

    document.documentElement.setAttribute("data-perf-mode", "on");
    await grid.setEntries(source([9]), "nothing");
    expect(t.start).toHaveBeenCalledOnce();
    expect(keys(grid)).toEqual(["vod:9"]);
    await grid.setEntries(source([]), "Nothing here.");
    expect(grid.el.querySelector("[data-grid-empty]")?.textContent).toBe("Nothing here.");
  });
});
