// The virtual list of the channel column: only the rows near the focus are in
// the document, placed by their top, so playlists with many thousands of channels stay fast.
import { resetKeepInView, syncKeepInView } from "../../kit/focus";
import { releaseImages } from "../../kit/img-cache";
import { visibleWindow } from "../../platform/tv-grid-filter";

export interface VirtualListOptions<T> {
  scroller: HTMLElement;
  track: HTMLElement;
  fallbackRowHeightPx: number;
  rowGapPx: number;
  overscan: number;
  keyOf: (item: T) => string;
  buildRow: (item: T, index: number) => HTMLElement;
  onRowUnmount?: (row: HTMLElement) => void;
}

export interface VirtualList<T> {
  setItems(items: readonly T[], focusIndex?: number): void;
  focusIndex(index: number): void;
  focusKey(key: string): boolean;
  currentFocusedIndex(): number;
  rowForKey(key: string): HTMLElement | null;
  forEachMountedRow(fn: (row: HTMLElement, item: T, index: number) => void): void;
  destroy(): void;
}

export function createVirtualList<T>(o: VirtualListOptions<T>): VirtualList<T> {
  let items: readonly T[] = [];
  let rowHeight = o.fallbackRowHeightPx;
  let focus = 0;
  const mounted = new Map<number, HTMLElement>();
  let measureFrame = 0;

  const visibleRows = () => Math.max(1, Math.ceil((o.scroller.clientHeight || window.innerHeight) / rowHeight));
  const place = (row: HTMLElement, index: number) => {
    // top, not a transform: the keep-in-view scroller reads offsetTop.
    row.style.top = `${index * rowHeight}px`;
  };
  const unmount = (index: number) => {
    const row = mounted.get(index);
    if (!row) return;
    mounted.delete(index);
    o.onRowUnmount?.(row);
    releaseImages(row);
    row.remove();
  };
  const mount = (index: number) => {
    if (mounted.has(index) || index < 0 || index >= items.length) return;
    const row = o.buildRow(items[index]!, index);
    row.dataset.vrowIndex = String(index);
    row.style.position = "absolute";
    row.style.insetInline = "0";
    place(row, index);
    mounted.set(index, row);
    o.track.append(row);
  };
  const rewindow = () => {
    const { start, end } = visibleWindow(items.length, focus, visibleRows(), o.overscan);
    const active = document.activeElement;
    for (const [i, row] of mounted) if ((i < start || i >= end) && !row.contains(active)) unmount(i);
    for (let i = start; i < end; i++) mount(i);
  };
  const measure = () => {
    cancelAnimationFrame(measureFrame);
    measureFrame = requestAnimationFrame(() => {
      const row = mounted.get(focus) ?? mounted.values().next().value;
      if (!row) return;
      const h = row.getBoundingClientRect().height + o.rowGapPx;
      if (h > 1 && Math.abs(h - rowHeight) > 0.5) {
        rowHeight = h;
        o.track.style.blockSize = `${items.length * rowHeight}px`;
        for (const [i, r] of mounted) place(r, i);
        rewindow();
        const f = mounted.get(focus);
        if (f) syncKeepInView(o.scroller, f);
      }
    });
  };
  const focusRow = (index: number) => {
    focus = Math.min(Math.max(0, index), items.length - 1);
    if (focus < 0) return;
    mount(focus);
    const row = mounted.get(focus);
    row?.focus({ preventScroll: true });
    rewindow();
    if (row) syncKeepInView(o.scroller, row);
  };
  const indexOfRow = (el: Element | null): number => {
    const row = el?.closest<HTMLElement>("[data-vrow-index]");
    return row && o.track.contains(row) ? Number(row.dataset.vrowIndex) : -1;
  };
  const onFocusIn = (e: FocusEvent) => {
    const i = indexOfRow(e.target as Element);
    if (i >= 0 && i !== focus) {
      focus = i;
      rewindow();
    }
  };
  const onKey = (e: KeyboardEvent) => {
    if (e.ctrlKey || e.metaKey || e.altKey || !items.length) return;
    const from = indexOfRow(document.activeElement);
    if (from < 0) return;
    const page = Math.max(1, visibleRows());
    const last = items.length - 1;
    const to =
      e.key === "ArrowDown" ? from + 1 : e.key === "ArrowUp" ? from - 1 : e.key === "PageDown" ? from + page : e.key === "PageUp" ? from - page : e.key === "Home" ? 0 : e.key === "End" ? last : null;
    if (to === null) return;
    const clamped = Math.min(Math.max(0, to), last);
    if (clamped === from) return;
    e.preventDefault();
    e.stopImmediatePropagation();
    focusRow(clamped);
  };
  o.scroller.addEventListener("keydown", onKey, true);
  o.track.addEventListener("focusin", onFocusIn);
  const resize = typeof ResizeObserver === "function" ? new ResizeObserver(() => (measure(), rewindow())) : null;
  resize?.observe(o.scroller);

  return {
    setItems(list, index = 0) {
      for (const i of [...mounted.keys()]) unmount(i);
      items = list;
      resetKeepInView(o.scroller);
      focus = Math.min(Math.max(0, index), Math.max(0, items.length - 1));
      o.track.style.blockSize = `${items.length * rowHeight}px`;
      rewindow();
      measure();
    },
    focusIndex: focusRow,
    focusKey(key) {
      const i = items.findIndex((it) => o.keyOf(it) === key);
      if (i < 0) return false;
      focusRow(i);
      return true;
    },
    currentFocusedIndex: () => focus,
    rowForKey(key) {
      for (const [i, row] of mounted) if (o.keyOf(items[i]!) === key) return row;
      return null;
    },
    forEachMountedRow(fn) {
      for (const [i, row] of mounted) fn(row, items[i]!, i);
    },
    destroy() {
      cancelAnimationFrame(measureFrame);
      resize?.disconnect();
      o.scroller.removeEventListener("keydown", onKey, true);
      o.track.removeEventListener("focusin", onFocusIn);
      for (const i of [...mounted.keys()]) unmount(i);
    },
  };
}
