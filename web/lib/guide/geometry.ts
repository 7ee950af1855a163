// Geometry of the programme grid: 200 px per hour, six hours of track after a
// 240 px channel column. Pure, so the page and its tests share one truth.

export const PX_PER_HOUR = 200;
export const HOUR_MS = 3_600_000;
export const HALF_HOUR_MS = 1_800_000;
export const DAY_MS = 86_400_000;
export const SPAN_HOURS = 6;
export const TRACK_PX = PX_PER_HOUR * SPAN_HOURS;
export const SPAN_MS = SPAN_HOURS * HOUR_MS;
export const CHANNEL_COL_PX = 240;
export const GRID_MIN_WIDTH_PX = 1440;
export const TIME_HEADER_PX = 40;
export const MAX_ROWS = 150;
export const OVERSCAN_ROWS = 4;
export const MIN_CELL_PX = 2;
export const NOTE_PX = 32;
export const FUTURE_LIMIT_MS = 43_200_000;

/** After a load or "Now": half an hour back, floored to a half hour. */
export function gridStartFor(now: number): number {
  return Math.floor((now - HALF_HOUR_MS) / HALF_HOUR_MS) * HALF_HOUR_MS;
}

/** A day step, clamped to [seven days back floored to the hour, now + 12 h]. */
export function stepDay(start: number, days: number, now: number): number {
  const lo = Math.floor((now - 7 * DAY_MS) / HOUR_MS) * HOUR_MS;
  const hi = now + FUTURE_LIMIT_MS;
  return Math.min(hi, Math.max(lo, start + days * DAY_MS));
}

export const xAt = (t: number, start: number): number => ((t - start) / HOUR_MS) * PX_PER_HOUR;

/** Left and width of a programme's cell on the track, or null when it lies outside. */
export function cellBox(progStart: number, progStop: number, start: number): { left: number; width: number } | null {
  if (progStop <= start || progStart >= start + SPAN_MS) return null;
  const left = Math.max(0, xAt(progStart, start));
  return { left, width: Math.max(MIN_CELL_PX, Math.min(xAt(progStop, start), TRACK_PX) - left) };
}

/** The now line's left edge from the grid's left edge, or null when now is off the track. */
export function nowLineLeft(now: number, start: number): number | null {
  const x = xAt(now, start);
  return x >= 0 && x <= TRACK_PX ? CHANNEL_COL_PX + x : null;
}

export interface HeaderLabel {
  at: number;
  left: number;
  strong: boolean;
}

/** 13 labels at half-hour steps; every second one (whole hours after the start) emphasised. */
export function headerLabels(start: number): HeaderLabel[] {
  return Array.from({ length: 13 }, (_, i) => ({ at: start + i * HALF_HOUR_MS, left: i * 100, strong: i % 2 === 0 }));
}

export const rowHeight = (density: number): number => Math.max(44, Math.round(64 * (Number.isFinite(density) ? density : 1)));

export function bodyHeight(rows: number, rowPx: number): number {
  return rows * rowPx + (rows === MAX_ROWS ? NOTE_PX : 0);
}

/** Rows to have in the document for a scroll position: [first, last). */
export function visibleRange(scrollTop: number, viewport: number, rowPx: number, rows: number, overscan = OVERSCAN_ROWS): [number, number] {
  const first = Math.max(0, Math.floor(scrollTop / rowPx) - overscan);
  const last = Math.min(rows, Math.ceil((scrollTop + viewport) / rowPx) + overscan);
  return [first, Math.max(first, last)];
}

export type RowKey = "ArrowDown" | "ArrowUp" | "PageDown" | "PageUp" | "Home" | "End";

/** The row a key moves to, clamped; equal to `row` when the key should be left alone. */
export function targetRow(key: string, row: number, rows: number, viewport: number, rowPx: number): number {
  const page = Math.max(1, Math.floor(viewport / rowPx) - 1);
  const to =
    key === "ArrowDown" ? row + 1 : key === "ArrowUp" ? row - 1 : key === "PageDown" ? row + page : key === "PageUp" ? row - page : key === "Home" ? 0 : key === "End" ? rows - 1 : row;
  return Math.max(0, Math.min(rows - 1, to));
}

/** Scroll top that shows `row` with two rows of margin, or null when it is visible already. */
export function scrollForRow(row: number, scrollTop: number, viewport: number, rowPx: number): number | null {
  const top = row * rowPx;
  const bottom = top + rowPx;
  if (top < scrollTop + 2 * rowPx && top < scrollTop) return Math.max(0, top - 2 * rowPx);
  if (bottom > scrollTop + viewport) return bottom - viewport + 2 * rowPx;
  return null;
}

/** Index of the cell nearest to x: 0 inside a cell, else the gap to its nearer edge; ties keep the earlier. */
export function nearestCell(cells: ReadonlyArray<{ left: number; width: number }>, x: number): number {
  let best = -1;
  let bestGap = Infinity;
  cells.forEach((c, i) => {
    const gap = x < c.left ? c.left - x : x > c.left + c.width ? x - (c.left + c.width) : 0;
    if (gap < bestGap) {
      bestGap = gap;
      best = i;
    }
  });
  return best;
}

/** Horizontal scroll that puts now at max(120 px, a third of the viewport) from its left edge. */
export function nowScrollLeft(now: number, start: number, width: number): number {
  return Math.max(0, CHANNEL_COL_PX + xAt(now, start) - Math.max(120, width / 3));
}
