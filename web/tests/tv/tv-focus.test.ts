import { afterEach, describe, expect, it } from "vitest";
import { keepInViewGlides, keepInViewShift } from "../../lib/kit/focus";
import { endEditing, guardField, initTvInputGuard, isGuardable, resetTvInputGuardForTests, startEditing } from "../../lib/shell/tv-input-guard";

describe("keep-in-view arithmetic", () => {
  // A rail of 20 cards 100 px apart (track 2,000 px) in a 600 px viewport, offset 32 px.
  const at = (i: number) => keepInViewShift(i * 100, 0, 32, 2000, 600);
  it.each([
    [0, 0],
    [9, 868],
    [19, 1400],
    [14, 1368],
    [15, 1400],
  ])("card %i shifts the track by %i px", (i, shift) => {
    expect(at(i)).toBe(shift);
  });
  it("a track shorter than its viewport never shifts", () => {
    expect(keepInViewShift(300, 0, 32, 500, 600)).toBe(0);
  });
  it("the track's start padding is taken off", () => {
    expect(keepInViewShift(500, 20, 32, 2000, 600)).toBe(448);
  });
  // A 1,000 px viewport: a row or a page glides; End or Home over a long grid jumps.
  it.each([
    [0, 400, true],
    [1000, 0, true],
    [0, 2000, true],
    [0, 2001, false],
    [4_999_000, 0, false],
  ])("a move from %i to %i px glides: %s", (from, to, glides) => {
    expect(keepInViewGlides(from, to, 1000)).toBe(glides);
  });
});

describe("text-input guard", () => {
  afterEach(() => {
    document.body.replaceChildren();
    document.documentElement.removeAttribute("data-tv");
    resetTvInputGuardForTests();
  });

  it.each([
    ['<input type="text">', true],
    ["<input>", true],
    ['<input type="SEARCH">', true],
    ['<input type="password">', true],
    ['<input type="checkbox">', false],
    ['<input type="date">', false],
    ["<input readonly>", false],
    ['<input data-tv-input-guard="off">', false],
    ["<textarea></textarea>", true],
    ["<select></select>", false],
  ])("%s is guardable: %s", (html, expected) => {
    document.body.innerHTML = html;
    expect(isGuardable(document.body.firstElementChild)).toBe(expected);
  });

  it("keeps the field's own inputmode aside and gives it back while editing", () => {
    document.body.innerHTML = '<input type="search" inputmode="search">';
    const f = document.querySelector("input")!;
    guardField(f);
    expect(f.getAttribute("inputmode")).toBe("none");
    expect(f.getAttribute("data-tv-orig-inputmode")).toBe("search");
    startEditing(f);
    expect(f.getAttribute("inputmode")).toBe("search");
    expect(f.getAttribute("data-tv-editing")).toBe("1");
    endEditing(f);
    expect(f.getAttribute("inputmode")).toBe("none");
    expect(f.hasAttribute("data-tv-editing")).toBe(false);
  });

  it("on a TV, Enter toggles editing and never reaches the page; Escape ends editing only", () => {
    document.documentElement.setAttribute("data-tv", "1");
    document.body.innerHTML = '<form><input type="text"></form>';
    initTvInputGuard();
    const f = document.querySelector("input")!;
    expect(f.getAttribute("inputmode")).toBe("none");
    let reached = 0;
    document.addEventListener("keydown", () => reached++);
    f.focus();
    f.dispatchEvent(new KeyboardEvent("keydown", { key: "Enter", bubbles: true, cancelable: true }));
    expect(f.getAttribute("data-tv-editing")).toBe("1");
    const esc = new KeyboardEvent("keydown", { key: "Escape", bubbles: true, cancelable: true });
    f.dispatchEvent(esc);
    expect(esc.defaultPrevented).toBe(true);
    expect(f.hasAttribute("data-tv-editing")).toBe(false);
    expect(reached).toBe(0);
    // Escape while not editing goes on to the Back rule.
    f.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", bubbles: true, cancelable: true }));
    expect(reached).toBe(1);
  });

  it("guards fields added later", async () => {
    document.documentElement.setAttribute("data-tv", "1");
    initTvInputGuard();
    const f = document.createElement("input");
    document.body.append(f);
    await new Promise((r) => setTimeout(r, 0));
    expect(f.getAttribute("inputmode")).toBe("none");
  });

  it("does nothing on a device that is no TV", () => {
    document.body.innerHTML = "<input>";
    initTvInputGuard();
    expect(document.querySelector("input")!.hasAttribute("inputmode")).toBe(false);
  });
});
