// A row's long press on touch: 500 ms still opens the channel menu at the
// touch point and swallows the click that follows; moving more than 8 px on
// either axis, lifting the finger early or a mouse does not.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { bindRowMenu, closeChannelMenu } from "../../lib/livetv/menus";
import type { ChannelRecord } from "../../lib/livetv/data-adapters";

const channel: ChannelRecord = { id: 1001, name: "News One", category: "News", logo: null, norm: "news one" };
let row: HTMLElement;
let clicks = 0;

const pointer = (type: string, x: number, y: number, pointerType = "touch") =>
  row.dispatchEvent(new PointerEvent(type, { bubbles: true, cancelable: true, clientX: x, clientY: y, pointerType }));
const menu = () => document.getElementById("xt-channel-menu");

beforeEach(() => {
  vi.useFakeTimers();
  document.body.innerHTML = "";
  row = document.createElement("div");
  row.className = "channel-row";
  document.body.appendChild(row);
  clicks = 0;
  row.addEventListener("click", () => clicks++);
  bindRowMenu(row, channel);
});
afterEach(() => {
  closeChannelMenu();
  vi.useRealTimers();
});

describe("a row's long press", () => {
  it.each([
    ["held still", [], "touch", 500, true],
    ["moved 8 px on both axes", [[108, 58]], "touch", 500, true],
    ["moved 10 px across", [[110, 50]], "touch", 500, false],
    ["moved 9 px down", [[100, 59]], "touch", 500, false],
    ["lifted after 400 ms", [], "touch", 400, false],
    ["a mouse held", [], "mouse", 500, false],
  ] as const)("%s: menu %s", (_name, moves, pointerType, heldMs, opens) => {
    pointer("pointerdown", 100, 50, pointerType);
    for (const [x, y] of moves) pointer("pointermove", x, y, pointerType);
    vi.advanceTimersByTime(heldMs);
    if (heldMs < 500) pointer("pointerup", 100, 50, pointerType);
    vi.advanceTimersByTime(1000);
    expect(!!menu()).toBe(opens);
    row.click();
    // After a long press that opened the menu the next click does not reach the row (it would tune it).
    expect(clicks).toBe(opens ? 0 : 1);
    row.click();
    expect(clicks).toBe(opens ? 1 : 2);
  });

  it("opens at the touch point with the channel's label", () => {
    pointer("pointerdown", 40, 30);
    vi.advanceTimersByTime(500);
    expect(menu()!.getAttribute("aria-label")).toBe("Actions for News One");
    expect([menu()!.style.left, menu()!.style.top]).toEqual(["40px", "30px"]);
  });
});
