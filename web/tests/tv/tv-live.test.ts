import { afterEach, describe, expect, it, vi } from "vitest";
import { BACKDROP_DECODE_WAIT_MS, BACKDROP_FADE_MS, createGuideBackdrop, createVirtualList } from "../../lib/tv/tv-live";

type Item = { id: number; name: string; chno?: number };

function setup(count: number) {
  const scroller = document.createElement("div");
  Object.defineProperty(scroller, "clientHeight", { value: 720 });
  const track = document.createElement("div");
  scroller.append(track);
  document.body.append(scroller);
  const items: Item[] = Array.from({ length: count }, (_, i) => ({ id: i, name: `Channel ${i}` }));
  const list = createVirtualList<Item>({
    scroller,
    track,
    fallbackRowHeightPx: 72,
    rowGapPx: 8,
    overscan: 6,
    keyOf: (it) => String(it.id),
    buildRow: (it) => {
      const b = document.createElement("button");
      b.textContent = it.name;
      return b;
    },
  });
  list.setItems(items);
  const mounted = () => [...track.querySelectorAll<HTMLElement>("[data-vrow-index]")].map((r) => Number(r.dataset.vrowIndex)).sort((a, b) => a - b);
  const key = (k: string) => (document.activeElement as HTMLElement).dispatchEvent(new KeyboardEvent("keydown", { key: k, bubbles: true, cancelable: true }));
  return { list, track, mounted, key, focused: () => Number((document.activeElement as HTMLElement).dataset.vrowIndex) };
}

const range = (a: number, b: number) => Array.from({ length: b - a + 1 }, (_, i) => a + i);

afterEach(() => document.body.replaceChildren());

describe("virtual channel list", () => {
  it.each([
    [0, range(0, 15)],
    [2500, range(2485, 2515)],
    [4999, range(4984, 4999)],
  ])("focus at %i mounts only its window", (index, rows) => {
    const v = setup(5000);
    v.list.focusIndex(index);
    expect(v.mounted()).toEqual(rows);
    expect(v.track.style.blockSize).toBe(`${5000 * 72}px`);
  });

  it("PageDown moves by the visible rows, End reaches the last, the ends let the key through", () => {
    const v = setup(5000);
    v.list.focusIndex(0);
    expect(v.key("ArrowUp")).toBe(true); // not consumed at the top
    v.key("PageDown");
    expect(v.focused()).toBe(10);
    v.key("ArrowDown");
    expect(v.focused()).toBe(11);
    v.key("End");
    expect(v.focused()).toBe(4999);
    expect(v.mounted()).toEqual(range(4984, 4999));
    expect(v.key("ArrowDown")).toBe(true);
    v.key("Home");
    expect(v.focused()).toBe(0);
  });

  it("places rows by their top at index × row height, which the keep-in-view reads as offsetTop", () => {
    const v = setup(5000);
    v.list.focusIndex(2500);
    const row = document.activeElement as HTMLElement;
    expect(row.style.top).toBe(`${2500 * 72}px`);
    expect(row.style.transform).toBe("");
  });

  it("keeps the focused row while its index leaves the window", () => {
    const v = setup(100);
    v.list.focusIndex(50);
    const row = document.activeElement;
    v.list.setItems(Array.from({ length: 100 }, (_, i) => ({ id: i, name: `x${i}` })), 0);
    expect(row?.isConnected).toBe(false);
    expect(v.list.focusKey("99")).toBe(true);
    expect(v.focused()).toBe(99);
    expect(v.list.focusKey("nope")).toBe(false);
  });
});

describe("guide card backdrop", () => {
  const logo = (name: string) => `data:image/png;base64,${btoa(name)}`;
  const setup = () => {
    const card = document.createElement("div");
    document.body.append(card);
    const backdrop = createGuideBackdrop(card);
    const layers = () =>
      [...card.querySelectorAll<HTMLElement>(".tv-live-guide-back")].map((l) => ({ visible: l.dataset.visible === "true", src: l.querySelector("img")?.getAttribute("src") ?? null }));
    const shown = () => layers().filter((l) => l.visible).map((l) => l.src);
    const images = () => layers().map((l) => l.src).filter(Boolean).length;
    return { backdrop, layers, shown, images };
  };
  afterEach(() => vi.useRealTimers());

  it("without animation the new logo shows at once and the old layer's image is released; the same logo changes nothing", async () => {
    const b = setup();
    await b.backdrop.set(logo("a"), false);
    expect(b.shown()).toEqual([logo("a")]);
    await b.backdrop.set(logo("b"), false);
    expect(b.shown()).toEqual([logo("b")]);
    expect(b.images()).toBe(1);
    const before = JSON.stringify(b.layers());
    await b.backdrop.set(logo("b"), true);
    expect(JSON.stringify(b.layers())).toBe(before);
    await b.backdrop.set(null, false);
    expect(b.images()).toBe(0);
  });

  it("with animation it waits for the image (at most 400 ms), cross-fades, then releases the old image; a newer change wins", async () => {
    vi.useFakeTimers();
    const b = setup();
    await b.backdrop.set(logo("a"), false);
    const toB = b.backdrop.set(logo("b"), true);
    expect(b.shown()).toEqual([logo("a")]);
    await vi.advanceTimersByTimeAsync(BACKDROP_DECODE_WAIT_MS / 2);
    const toC = b.backdrop.set(logo("c"), true);
    expect(b.shown()).toEqual([logo("a")]);
    await vi.advanceTimersByTimeAsync(BACKDROP_DECODE_WAIT_MS);
    await Promise.all([toB, toC]);
    expect(b.shown()).toEqual([logo("c")]);
    expect(b.images()).toBe(2);
    const layer = b.layers().find((l) => l.visible);
    expect(layer?.src).toBe(logo("c"));
    await vi.advanceTimersByTimeAsync(BACKDROP_FADE_MS);
    expect(b.images()).toBe(1);
    expect(b.layers().some((l) => l.src === logo("b"))).toBe(false);
  });
});
