import "fake-indexeddb/auto";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { attachPosterContextMenu, closePosterMenu, openPosterMenu, placeMenu, POSTER_MENU_ID, type PosterMenuOptions } from "../../lib/shell/poster-menu";
import { ensureLoaded, isCompleted, isFavorite } from "../../lib/data/preferences";

const anchor = () => {
  const a = document.createElement("div");
  document.body.append(a);
  return a;
};
const opts = (over: Partial<PosterMenuOptions> = {}): PosterMenuOptions => ({
  kind: "vod",
  entry: { id: 10, name: "Heat", logo: null },
  activePlaylistId: "p1",
  anchor: anchor(),
  onOpen: () => {},
  ...over,
});
const labels = () => [...document.querySelectorAll(`#${POSTER_MENU_ID} [role=menuitem]`)].map((b) => b.textContent);

beforeEach(async () => {
  await ensureLoaded();
});
afterEach(() => {
  closePosterMenu();
  document.body.replaceChildren();
  vi.useRealTimers();
});

describe("poster menu entries", () => {
  it("a film with every option", () => {
    openPosterMenu(opts({ onPlayOnTv: () => {}, onDownload: () => {}, buildStreamUrl: () => "http://127.0.0.1/x" }));
    expect(labels()).toEqual(["Open", "Play on TV", "Add to favorites", "Add to Watch later", "Mark as watched", "Download", "Test stream", "Copy stream URL"]);
    const menu = document.getElementById(POSTER_MENU_ID)!;
    expect(menu.getAttribute("role")).toBe("menu");
    expect(menu.getAttribute("aria-label")).toBe("Actions for Heat");
    expect(document.activeElement?.textContent).toBe("Open");
  });

  it("a series never offers download or stream entries", () => {
    openPosterMenu(opts({ kind: "series", onDownload: () => {}, buildStreamUrl: () => "http://127.0.0.1/x" }));
    expect(labels()).toEqual(["Open", "Add to favorites", "Add to Watch later", "Mark as watched"]);
  });

  it("a live channel has no watch later, watched or download", () => {
    openPosterMenu(opts({ kind: "live", onDownload: () => {}, buildStreamUrl: () => "http://127.0.0.1/x" }));
    expect(labels()).toEqual(["Open", "Add to favorites", "Test stream", "Copy stream URL"]);
  });

  it("unnamed title and no playlist: add labels, toggles do nothing", () => {
    openPosterMenu(opts({ activePlaylistId: "", entry: { id: 11, name: "" } }));
    expect(document.getElementById(POSTER_MENU_ID)!.getAttribute("aria-label")).toBe("Actions for Item");
    expect(labels()).toContain("Add to favorites");
    (document.querySelectorAll<HTMLButtonElement>("[role=menuitem]")[1]!).click();
    expect(isFavorite("", "vod", 11)).toBe(false);
  });

  it("default toggles write the preferences and close the menu first", () => {
    openPosterMenu(opts({ entry: { id: 321, name: "Fav" } }));
    [...document.querySelectorAll<HTMLButtonElement>("[role=menuitem]")].find((b) => b.textContent === "Add to favorites")!.click();
    expect(document.getElementById(POSTER_MENU_ID)).toBeNull();
    expect(isFavorite("p1", "vod", 321)).toBe(true);
    openPosterMenu(opts({ entry: { id: 321, name: "Fav" } }));
    expect(labels()).toContain("Remove from favorites");
    [...document.querySelectorAll<HTMLButtonElement>("[role=menuitem]")].find((b) => b.textContent === "Mark as watched")!.click();
    expect(isCompleted("p1", "vod", 321)).toBe(true);
  });

  it("replacement toggles get the state read at opening; a throwing action is caught", () => {
    const got: boolean[] = [];
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    openPosterMenu(opts({ watchedActive: () => true, onToggleWatched: (w) => got.push(w), onOpen: () => { throw new Error("boom"); } }));
    expect(labels()).toContain("Mark as unwatched");
    [...document.querySelectorAll<HTMLButtonElement>("[role=menuitem]")].find((b) => b.textContent === "Mark as unwatched")!.click();
    expect(got).toEqual([true]);
    openPosterMenu(opts({ onOpen: () => { throw new Error("boom"); } }));
    expect(() => document.querySelector<HTMLButtonElement>("[role=menuitem]")!.click()).not.toThrow();
    warn.mockRestore();
  });

  it("only one menu at a time", () => {
    openPosterMenu(opts());
    openPosterMenu(opts());
    expect(document.querySelectorAll(`#${POSTER_MENU_ID}`)).toHaveLength(1);
  });
});

describe("closing", () => {
  it("Escape closes and cancels its default action, the event travels on", () => {
    openPosterMenu(opts());
    const seen = vi.fn();
    document.body.addEventListener("keydown", seen);
    const e = new KeyboardEvent("keydown", { key: "Escape", bubbles: true, cancelable: true });
    document.body.dispatchEvent(e);
    expect(e.defaultPrevented).toBe(true);
    expect(seen).toHaveBeenCalled();
    expect(document.getElementById(POSTER_MENU_ID)).toBeNull();
  });

  it.each(["scroll", "blur", "resize"])("window %s closes it", (type) => {
    openPosterMenu(opts());
    window.dispatchEvent(new Event(type));
    expect(document.getElementById(POSTER_MENU_ID)).toBeNull();
  });

  it("a pointer-down outside closes, inside keeps it", () => {
    openPosterMenu(opts());
    document.getElementById(POSTER_MENU_ID)!.dispatchEvent(new Event("pointerdown", { bubbles: true }));
    expect(document.getElementById(POSTER_MENU_ID)).not.toBeNull();
    document.body.dispatchEvent(new Event("pointerdown", { bubbles: true }));
    expect(document.getElementById(POSTER_MENU_ID)).toBeNull();
  });
});

describe("placement", () => {
  it.each([
    [{ x: 980, y: 100 }, null, { left: 792, top: 100 }],
    [{ x: 4, y: 4 }, null, { left: 8, top: 8 }],
    [{ x: 100, y: 790 }, null, { left: 100, top: 492 }],
    [null, { right: 300, top: 50 }, { left: 306, top: 50 }],
    [null, { right: 900, top: 50 }, { left: 792, top: 50 }],
  ])("point %j, anchor %j → %j", (point, box, want) => {
    expect(placeMenu({ w: 200, h: 300 }, { W: 1000, H: 800 }, point, box)).toEqual(want);
  });

  it("a menu bigger than the viewport keeps its corner at 8 px", () => {
    expect(placeMenu({ w: 2000, h: 2000 }, { W: 1000, H: 800 }, { x: 500, y: 500 }, null)).toEqual({ left: 8, top: 8 });
  });
});

describe("right click and long press", () => {
  const touch = (type: string, x: number, y: number) => {
    const e = new Event(type, { bubbles: true, cancelable: true }) as Event & { pointerType: string; clientX: number; clientY: number };
    Object.assign(e, { pointerType: "touch", clientX: x, clientY: y });
    return e;
  };

  it("a context menu event calls the handler at the pointer", () => {
    const el = anchor();
    const handler = vi.fn();
    attachPosterContextMenu(el, handler);
    const e = new MouseEvent("contextmenu", { bubbles: true, cancelable: true, clientX: 12, clientY: 34 });
    el.dispatchEvent(e);
    expect(e.defaultPrevented).toBe(true);
    expect(handler).toHaveBeenCalledWith(el, { x: 12, y: 34 });
  });

  it("a long press that moves 10 px cancels; one that moves 5 px opens and eats the click", () => {
    vi.useFakeTimers();
    const el = anchor();
    const handler = vi.fn();
    attachPosterContextMenu(el, handler);
    el.dispatchEvent(touch("pointerdown", 100, 100));
    el.dispatchEvent(touch("pointermove", 110, 100));
    vi.advanceTimersByTime(600);
    expect(handler).not.toHaveBeenCalled();
    el.dispatchEvent(touch("pointerdown", 100, 100));
    el.dispatchEvent(touch("pointermove", 105, 104));
    vi.advanceTimersByTime(499);
    expect(handler).not.toHaveBeenCalled();
    vi.advanceTimersByTime(1);
    expect(handler).toHaveBeenCalledWith(el, { x: 100, y: 100 });
    const click = new MouseEvent("click", { bubbles: true, cancelable: true });
    el.dispatchEvent(click);
    expect(click.defaultPrevented).toBe(true);
    const next = new MouseEvent("click", { bubbles: true, cancelable: true });
    el.dispatchEvent(next);
    expect(next.defaultPrevented).toBe(false);
  });

  it("a mouse pointer never starts the timer", () => {
    vi.useFakeTimers();
    const el = anchor();
    const handler = vi.fn();
    attachPosterContextMenu(el, handler);
    const e = touch("pointerdown", 1, 1);
    Object.assign(e, { pointerType: "mouse" });
    el.dispatchEvent(e);
    vi.advanceTimersByTime(1000);
    expect(handler).not.toHaveBeenCalled();
  });
});
