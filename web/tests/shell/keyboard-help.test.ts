import { beforeEach, describe, expect, it } from "vitest";
import { KEYBOARD_HELP_ID, glideEligible, installKeyboardHelp } from "../../lib/kit/focus-glide";

const press = (target: Element, key: string, init: KeyboardEventInit = {}) => {
  const e = new KeyboardEvent("keydown", { key, bubbles: true, cancelable: true, ...init });
  target.dispatchEvent(e);
  return e;
};
const dialog = () => document.getElementById(KEYBOARD_HELP_ID) as HTMLDialogElement | null;

beforeEach(() => {
  dialog()?.close();
  document.body.innerHTML = `<main><input type="search" id="q" /><button id="b">Go</button><div contenteditable="true" id="ed"></div>
    <input type="checkbox" id="cb" /><input type="search" inputmode="none" id="guarded" /><select id="sel"><option>a</option></select></main>`;
  installKeyboardHelp();
});

describe("keyboard help", () => {
  it.each([
    ["the search field", "#q"],
    ["editable content", "#ed"],
    ["a check box", "#cb"],
    ["a field the TV guard set to inputmode none", "#guarded"],
    ["a list", "#sel"],
  ])("? typed into %s is text", (_name, sel) => {
    const e = press(document.querySelector(sel)!, "?");
    expect(e.defaultPrevented).toBe(false);
    expect(dialog()?.open ?? false).toBe(false);
  });

  it("? elsewhere opens the list with every section; closing gives focus back", () => {
    const b = document.getElementById("b")!;
    b.focus();
    expect(press(b, "?").defaultPrevented).toBe(true);
    expect(dialog()!.open).toBe(true);
    expect(dialog()!.getAttribute("aria-labelledby")).toBe(`${KEYBOARD_HELP_ID}-title`);
    expect([...dialog()!.querySelectorAll("h3")].map((h) => h.textContent)).toEqual([
      "Everywhere",
      "Live TV channel list",
      "Movies and series",
      "Cast remote",
      "Player",
    ]);
    const row = [...dialog()!.querySelectorAll("li")].find((li) => li.textContent?.includes("Show playback stats"))!;
    expect([...row.querySelectorAll("kbd")].map((k) => k.textContent)).toEqual(["Ctrl", "Shift", "S"]);
    // Ctrl+? and a second ? while open change nothing.
    expect(press(b, "?", { ctrlKey: true }).defaultPrevented).toBe(false);
    dialog()!.close();
    expect(document.activeElement).toBe(b);
  });
});

describe("focus glide eligibility", () => {
  it.each([
    ["a button", "<button>x</button>", true],
    ["a section", "<section tabindex='0'>x</section>", false],
    ["inside data-focus-glide off", "<div data-focus-glide='off'><a href='#'>x</a></div>", false],
  ])("%s", (_name, html, ok) => {
    document.body.innerHTML = html;
    const el = document.body.querySelector("button, section, a")!;
    expect(glideEligible(el)).toBe(ok);
  });
});
