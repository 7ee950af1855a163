import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { showToast, toastError, toastSuccess, toastWarn } from "../../lib/kit/toast";
import { setLocale } from "../../lib/platform/i18n";

const container = () => document.getElementById("_xt_toast_container")!;
const toasts = () => [...container().querySelectorAll<HTMLElement>(".xt-toast")];
const live = () => toasts().filter((t) => !t.classList.contains("is-leaving"));
const titles = () => live().map((t) => t.querySelector(".xt-toast__title")!.textContent);

beforeEach(() => {
  vi.useFakeTimers();
});
afterEach(() => {
  if (vi.isFakeTimers()) vi.runOnlyPendingTimers();
  vi.useRealTimers();
  document.body.replaceChildren();
});

describe("toasts", () => {
  it("a fifth toast makes the oldest leave at once; the newest is lowest; depth classes follow", () => {
    for (const t of ["one", "two", "three", "four"]) showToast({ title: t, duration: 0 });
    expect(titles()).toEqual(["one", "two", "three", "four"]);
    showToast({ title: "five", duration: 0 });
    expect(titles()).toEqual(["two", "three", "four", "five"]);
    expect(toasts()[0]!.classList.contains("is-leaving")).toBe(true);
    expect(live().map((t) => [...t.classList].find((c) => c.startsWith("is-depth")) ?? "")).toEqual([
      "is-depth-3", "is-depth-2", "is-depth-1", "",
    ]);
    // The leaving one is removed after its exit animation (or the fallback).
    toasts()[0]!.dispatchEvent(new Event("animationend"));
    expect(toasts()).toHaveLength(4);
  });

  it("the default duration dismisses after 4 s", () => {
    showToast({ title: "saved" });
    vi.advanceTimersByTime(3999);
    expect(live()).toHaveLength(1);
    vi.advanceTimersByTime(1);
    expect(live()).toHaveLength(0);
  });

  it("duration 0: no progress bar, no timer; the returned function dismisses, twice is harmless", () => {
    const dismiss = showToast({ title: "offline", duration: 0 });
    expect(live()[0]!.querySelector(".xt-toast__progress")).toBeNull();
    vi.advanceTimersByTime(60_000);
    expect(live()).toHaveLength(1);
    dismiss();
    dismiss();
    vi.advanceTimersByTime(1000);
    expect(toasts()).toHaveLength(0);
    dismiss();
  });

  it("hovering pauses; leaving resumes with the time that was left", () => {
    showToast({ title: "hover me", duration: 4000 });
    const t = live()[0]!;
    vi.advanceTimersByTime(1000);
    t.dispatchEvent(new MouseEvent("mouseenter"));
    vi.advanceTimersByTime(60_000);
    expect(live()).toHaveLength(1);
    t.dispatchEvent(new MouseEvent("mouseleave"));
    vi.advanceTimersByTime(2999);
    expect(live()).toHaveLength(1);
    vi.advanceTimersByTime(1);
    expect(live()).toHaveLength(0);
  });

  it("a resumed toast gets at least 400 ms", () => {
    showToast({ title: "nearly gone", duration: 1000 });
    const t = live()[0]!;
    vi.advanceTimersByTime(950);
    t.dispatchEvent(new FocusEvent("focusin"));
    vi.advanceTimersByTime(5000);
    t.dispatchEvent(new FocusEvent("focusout", { relatedTarget: null }));
    vi.advanceTimersByTime(399);
    expect(live()).toHaveLength(1);
    vi.advanceTimersByTime(1);
    expect(live()).toHaveLength(0);
  });

  it("focus moving inside the toast does not resume", () => {
    showToast({ title: "t", duration: 1000, action: { label: "Undo", onClick: () => {} } });
    const t = live()[0]!;
    t.dispatchEvent(new FocusEvent("focusin"));
    t.dispatchEvent(new FocusEvent("focusout", { relatedTarget: t.querySelector(".xt-toast__close") }));
    vi.advanceTimersByTime(10_000);
    expect(live()).toHaveLength(1);
  });

  it("with reduced motion: no pause on hover, the timer still dismisses", () => {
    const mm = vi.spyOn(window, "matchMedia").mockImplementation(
      (q: string) => ({ matches: q.includes("reduce"), media: q, addEventListener() {}, removeEventListener() {} }) as unknown as MediaQueryList,
    );
    showToast({ title: "quiet", duration: 2000 });
    live()[0]!.dispatchEvent(new MouseEvent("mouseenter"));
    vi.advanceTimersByTime(2000);
    expect(live()).toHaveLength(0);
    mm.mockRestore();
  });

  it("roles: error is assertive, the others polite; variants get their class", () => {
    toastError("bad");
    toastWarn("careful");
    toastSuccess("good", { variant: "error", title: "ignored" } as never);
    showToast({ title: "plain" });
    const [e, w, s, d] = live();
    expect([e!.getAttribute("role"), e!.getAttribute("aria-live")]).toEqual(["alert", "assertive"]);
    expect(e!.classList.contains("xt-toast--error")).toBe(true);
    expect([w!.getAttribute("role"), w!.getAttribute("aria-live")]).toEqual(["status", "polite"]);
    expect(s!.classList.contains("xt-toast--success")).toBe(true);
    expect(s!.querySelector(".xt-toast__title")!.textContent).toBe("good");
    expect(d!.className).toBe("xt-toast");
  });

  it("the action runs its callback then dismisses; close dismisses without it", () => {
    const onClick = vi.fn();
    showToast({ title: "removed", action: { label: "Undo", onClick } });
    live()[0]!.querySelector<HTMLButtonElement>(".xt-toast__action")!.click();
    expect(onClick).toHaveBeenCalledOnce();
    expect(live()).toHaveLength(0);
    const other = vi.fn();
    showToast({ title: "again", action: { label: "Undo", onClick: other } });
    live()[0]!.querySelector<HTMLButtonElement>(".xt-toast__close")!.click();
    expect(other).not.toHaveBeenCalled();
    expect(live()).toHaveLength(0);
  });

  it("texts are text, never markup; an action without a label or function is not shown", () => {
    showToast({ title: "<img src=x>", description: "line 1\nline 2", action: { label: "", onClick: () => {} } });
    const t = live()[0]!;
    expect(t.querySelector("img")).toBeNull();
    expect(t.querySelector(".xt-toast__title")!.textContent).toBe("<img src=x>");
    expect(t.querySelector(".xt-toast__desc")!.textContent).toBe("line 1\nline 2");
    expect(t.querySelector(".xt-toast__action")).toBeNull();
  });

  it("no title, no toast; the container and style are made once and relabelled by the translator", () => {
    const dismiss = showToast({ title: "" });
    expect(document.getElementById("_xt_toast_container")).toBeNull();
    dismiss();
    showToast({ title: "a" });
    showToast({ title: "b" });
    expect(document.querySelectorAll("#_xt_toast_styles")).toHaveLength(1);
    expect(container().getAttribute("aria-label")).toBe("Notifications");
    expect(container().getAttribute("data-i18n-attr")).toBe("aria-label:common.notifications");
    expect(live()[0]!.querySelector(".xt-toast__close")!.getAttribute("data-i18n-attr")).toBe(
      "aria-label:common.dismissNotification",
    );
  });

  it("a replaced body gets a new container", () => {
    showToast({ title: "a" });
    document.body.replaceChildren();
    showToast({ title: "b" });
    expect(titles()).toEqual(["b"]);
  });

  it("changing the language relabels the container and the close buttons already on screen", async () => {
    vi.useRealTimers();
    showToast({ title: "a", duration: 0 });
    await setLocale("de");
    try {
      expect(container().getAttribute("aria-label")).toBe("Benachrichtigungen");
      const close = live()[0]!.querySelector(".xt-toast__close")!.getAttribute("aria-label");
      expect(close).not.toBe("Dismiss notification");
      expect(close).toBeTruthy();
    } finally {
      await setLocale("en");
      localStorage.clear();
    }
  });
});
