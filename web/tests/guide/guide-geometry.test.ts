process.env.TZ = "Europe/Berlin";
import { describe, expect, it } from "vitest";
import * as g from "../../lib/guide/geometry";

const at = (h: number, m = 0, s = 0) => new Date(2026, 11, 15, h, m, s).getTime();
const START = at(13, 30);

describe("grid geometry", () => {
  it("a load at 14:10 starts at 13:30 with 13 labels, every second emphasised", () => {
    expect(g.gridStartFor(at(14, 10))).toBe(START);
    expect(g.gridStartFor(at(14, 0))).toBe(START);
    const labels = g.headerLabels(START);
    expect(labels).toHaveLength(13);
    expect(labels.at(-1)).toEqual({ at: at(19, 30), left: 1200, strong: true });
    expect(labels.map((l) => l.strong).slice(0, 3)).toEqual([true, false, true]);
  });

  it("the now line at 14:10 sits 133⅓ px into the track", () => {
    expect(g.nowLineLeft(at(14, 10), START)).toBeCloseTo(240 + 400 / 3, 6);
    expect(g.nowLineLeft(at(19, 30), START)).toBe(1440);
    expect(g.nowLineLeft(at(19, 31), START)).toBeNull();
    expect(g.nowLineLeft(at(13, 29), START)).toBeNull();
  });

  it.each([
    ["13:00–14:00", at(13), at(14), { left: 0, width: 100 }],
    ["19:00–21:00 is cut at the track's end", at(19), at(21), { left: 1100, width: 100 }],
    ["20 seconds take the minimum width", at(13, 30), at(13, 30, 20), { left: 0, width: 2 }],
    ["ending exactly at the start", at(13), at(13, 30), null],
    ["starting exactly at the end", at(19, 30), at(20), null],
    ["zero length inside", at(15), at(15), { left: 300, width: 2 }],
  ])("cell %s", (_n, a, b, want) => expect(g.cellBox(a, b, START)).toEqual(want));

  it("day steps clamp at both ends; a clamped start is kept off the half hour", () => {
    const now = at(14, 10);
    let s = g.gridStartFor(now);
    for (let i = 0; i < 3; i++) s = g.stepDay(s, 1, now);
    expect(s).toBe(now + 12 * g.HOUR_MS);
    s = g.gridStartFor(now);
    for (let i = 0; i < 9; i++) s = g.stepDay(s, -1, now);
    expect(s).toBe(at(14) - 7 * g.DAY_MS);
  });

  it.each([
    [1, 150, 64, 150 * 64 + 32],
    [1, 149, 64, 149 * 64],
    [0.5, 10, 44, 440],
    [1.25, 3, 80, 240],
  ])("density %d with %d rows: row %d px, body %d px", (density, rows, rowPx, body) => {
    expect(g.rowHeight(density)).toBe(rowPx);
    expect(g.bodyHeight(rows, rowPx)).toBe(body);
  });

  it.each([
    [0, 640, 150, [0, 14]],
    [6400, 640, 150, [96, 114]],
    [150 * 64, 640, 150, [146, 150]],
    [0, 640, 3, [0, 3]],
  ])("rows in the document at scroll %d", (top, vp, rows, want) => expect(g.visibleRange(top, vp, 64, rows)).toEqual(want));

  it.each([
    ["ArrowDown", 0, 1],
    ["ArrowUp", 0, 0],
    ["PageDown", 0, 9],
    ["PageUp", 20, 11],
    ["Home", 20, 0],
    ["End", 0, 149],
    ["Enter", 5, 5],
  ])("%s from row %d goes to %d", (key, row, want) => expect(g.targetRow(key, row, 150, 640, 64)).toBe(want));

  it("scrolling to a row keeps two rows of margin", () => {
    expect(g.scrollForRow(149, 0, 640, 64)).toBe(150 * 64 - 640 + 128);
    expect(g.scrollForRow(0, 9000, 640, 64)).toBe(0);
    expect(g.scrollForRow(20, 9000, 640, 64)).toBe(20 * 64 - 128);
    expect(g.scrollForRow(3, 0, 640, 64)).toBeNull();
  });

  it("nearest cell: inside wins, else the smaller gap, ties keep the earlier", () => {
    const cells = [
      { left: 0, width: 100 },
      { left: 200, width: 100 },
    ];
    expect(g.nearestCell(cells, 50)).toBe(0);
    expect(g.nearestCell(cells, 150)).toBe(0);
    expect(g.nearestCell(cells, 160)).toBe(1);
    expect(g.nearestCell([], 10)).toBe(-1);
  });

  it("Now scrolls the current time to a third of the viewport", () => {
    expect(g.nowScrollLeft(at(14, 10), START, 900)).toBeCloseTo(240 + 400 / 3 - 300, 6);
    expect(g.nowScrollLeft(at(13, 30), START, 200)).toBe(120);
    expect(g.nowScrollLeft(at(13, 30), START, 900)).toBe(0);
  });
});
