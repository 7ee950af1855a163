import { afterEach, describe, expect, it, vi } from "vitest";
import { handleBack, installBackHandler, pushBackHandler } from "../../lib/kit/back-handler";
import { isBackKey, normalizeKey } from "../../lib/platform/tv-keys";

const cleanups: Array<() => void> = [];
afterEach(() => {
  while (cleanups.length) cleanups.pop()!();
  document.body.replaceChildren();
});
const push = (h: () => boolean) => {
  const off = pushBackHandler(h);
  cleanups.push(off);
  return off;
};

describe("Back action", () => {
  it("asks the newest handler first; the older one may consume", () => {
    const calls: string[] = [];
    push(() => (calls.push("old"), true));
    push(() => (calls.push("new"), false));
    expect(handleBack()).toBe(true);
    expect(calls).toEqual(["new", "old"]);
  });

  it("a throwing handler does not stop the others", () => {
    const older = vi.fn(() => true);
    push(older);
    push(() => {
      throw new Error("boom");
    });
    expect(handleBack()).toBe(true);
    expect(older).toHaveBeenCalledOnce();
  });

  it("with every handler declining, the later of two open dialogs closes", () => {
    push(() => false);
    push(() => false);
    document.body.innerHTML = '<dialog id="outer" open></dialog><dialog id="inner" open></dialog>';
    expect(handleBack()).toBe(true);
    expect(document.getElementById("inner")!.hasAttribute("open")).toBe(false);
    expect(document.getElementById("outer")!.hasAttribute("open")).toBe(true);
  });

  it("removing a handler removes exactly it, twice is harmless", () => {
    const a = vi.fn(() => true);
    const offA = push(a);
    const b = vi.fn(() => false);
    push(b);
    offA();
    offA();
    expect(handleBack()).toBe(false);
    expect(a).not.toHaveBeenCalled();
    expect(b).toHaveBeenCalledOnce();
  });

  it("nothing open: false; installed as window.__xtHandleBack", () => {
    expect(handleBack()).toBe(false);
    installBackHandler();
    expect(window.__xtHandleBack).toBe(handleBack);
  });
});

describe("keys", () => {
  it.each([
    [{ key: "Escape", keyCode: 27 }, true],
    [{ key: "GoBack", keyCode: 0 }, true],
    [{ key: "BrowserBack", keyCode: 166 }, true],
    [{ key: "XF86Back", keyCode: 0 }, true],
    [{ key: "Unidentified", keyCode: 10009 }, true],
    [{ key: "", keyCode: 461 }, true],
    [{ key: "Backspace", keyCode: 8 }, false],
    [{ key: "b", keyCode: 66 }, false],
  ])("isBackKey(%j) = %s", (e, expected) => {
    expect(isBackKey(e as KeyboardEvent)).toBe(expected);
  });

  it.each([
    [{ key: "Unidentified", keyCode: 415 }, "MediaPlay"],
    [{ key: "", keyCode: 428 }, "ChannelDown"],
    [{ key: "p", keyCode: 415 }, "p"],
    [{ key: "Unidentified", keyCode: 999 }, "Unidentified"],
    [{ key: "", keyCode: 999 }, ""],
    [{ key: undefined, keyCode: 10252 }, "MediaPlayPause"],
  ])("normalizeKey(%j) = %j", (e, expected) => {
    expect(normalizeKey(e as unknown as KeyboardEvent)).toBe(expected);
  });
});
