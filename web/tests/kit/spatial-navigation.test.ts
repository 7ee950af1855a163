import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { getSpatialNavigation, isTextEntry } from "../../lib/kit/spatial-navigation";

const sn = getSpatialNavigation()!;

function key(target: Element, key: string, keyCode: number) {
  const e = new KeyboardEvent("keydown", { key, keyCode, bubbles: true, cancelable: true } as KeyboardEventInit);
  target.dispatchEvent(e);
  return e;
}

beforeEach(() => {
  document.body.innerHTML =
    '<button id="b1">one</button><input id="q" type="search"><input id="n" type="checkbox"><textarea id="t"></textarea><button id="b2">two</button>';
  sn.init();
  sn.add({ id: "main", selector: "button, input, textarea" });
  sn.makeFocusable();
});
afterEach(() => {
  sn.uninit();
  document.documentElement.removeAttribute("data-tv");
  document.body.replaceChildren();
  delete window.__xtHandleBack;
});

describe("library additions", () => {
  it("is the page-wide object", () => {
    expect(window.SpatialNavigation).toBe(sn);
  });

  it("ArrowLeft/Right in a text field stay with the caret; up and down still navigate", () => {
    const q = document.getElementById("q")!;
    q.focus();
    expect(key(q, "ArrowLeft", 37).defaultPrevented).toBe(false);
    expect(key(q, "ArrowRight", 39).defaultPrevented).toBe(false);
    expect(key(q, "ArrowDown", 40).defaultPrevented).toBe(true);
    const t = document.getElementById("t")!;
    t.focus();
    expect(key(t, "ArrowLeft", 37).defaultPrevented).toBe(false);
  });

  it("after the TV guard sets inputmode none, ArrowLeft is the library's again", () => {
    const q = document.getElementById("q")!;
    q.setAttribute("inputmode", "none");
    q.focus();
    expect(key(q, "ArrowLeft", 37).defaultPrevented).toBe(true);
  });

  it("arrows on a button or a checkbox are navigation", () => {
    const c = document.getElementById("n")!;
    c.focus();
    expect(key(c, "ArrowLeft", 37).defaultPrevented).toBe(true);
  });

  it("keeps the published build's key logging out of the console", () => {
    const log = vi.spyOn(console, "log");
    const b = document.getElementById("b1")!;
    b.focus();
    key(b, "ArrowDown", 40);
    expect(log).not.toHaveBeenCalled();
    log.mockRestore();
  });

  it.each([
    ["textarea", true],
    ['input type="email"', true],
    ['input type="DATE"', true],
    ["input", true],
    ['input type="range"', false],
    ['div contenteditable="true"', true],
    ["div", false],
  ])("isTextEntry(<%s>) = %s", (tag, expected) => {
    document.body.innerHTML = `<${tag}></${tag.split(" ")[0]}>`;
    expect(isTextEntry(document.body.firstElementChild)).toBe(expected);
  });
});

describe("TV Back-key hook", () => {
  it("on a TV, key code 461 asks the Back action first", () => {
    document.documentElement.setAttribute("data-tv", "1");
    window.__xtHandleBack = vi.fn(() => true);
    const back = vi.spyOn(history, "back");
    const e = key(document.body, "", 461);
    expect(e.defaultPrevented).toBe(true);
    expect(window.__xtHandleBack).toHaveBeenCalledOnce();
    expect(back).not.toHaveBeenCalled();
    back.mockRestore();
  });

  it("on a TV page with nothing open it goes back in history, on /tv it does nothing", () => {
    document.documentElement.setAttribute("data-tv", "1");
    window.__xtHandleBack = () => false;
    const back = vi.spyOn(history, "back").mockImplementation(() => {});
    const length = vi.spyOn(history, "length", "get").mockReturnValue(3);
    history.replaceState(null, "", "/tv/movies");
    key(document.body, "", 461);
    expect(back).toHaveBeenCalledTimes(1);
    history.replaceState(null, "", "/tv/");
    key(document.body, "", 461);
    expect(back).toHaveBeenCalledTimes(1);
    back.mockRestore();
    length.mockRestore();
  });

  it("a desktop page leaves Escape alone, and so does an already handled key", () => {
    window.__xtHandleBack = vi.fn(() => true);
    expect(key(document.body, "Escape", 27).defaultPrevented).toBe(false);
    document.documentElement.setAttribute("data-tv", "1");
    const early = (e: Event) => e.preventDefault();
    document.addEventListener("keydown", early);
    key(document.body, "Escape", 27);
    document.removeEventListener("keydown", early);
    expect(window.__xtHandleBack).not.toHaveBeenCalled();
  });

  it("uninit removes the hook", () => {
    sn.uninit();
    document.documentElement.setAttribute("data-tv", "1");
    window.__xtHandleBack = vi.fn(() => true);
    key(document.body, "Escape", 27);
    expect(window.__xtHandleBack).not.toHaveBeenCalled();
    sn.init();
  });
});
