// Small helpers every settings card uses: a busy button, a short status
// flash, and a check mark confirming an action on a button.
import { ICON_CHECK } from "../platform/icons";

export function setButtonBusy(button: HTMLElement | null | undefined, busy: boolean): void {
  if (!button) return;
  if (busy) {
    button.setAttribute("data-loading", "true");
    button.setAttribute("aria-busy", "true");
    (button as HTMLButtonElement).disabled = true;
  } else {
    button.removeAttribute("data-loading");
    button.removeAttribute("aria-busy");
    (button as HTMLButtonElement).disabled = false;
  }
}

const FLASH_VISIBLE_MS = 3500;
const FLASH_FADE_MS = 320;
const flashTimers = new WeakMap<HTMLElement, ReturnType<typeof setTimeout>>();

/** Shows `text` in a live-region element for a few seconds, then fades it out. */
export function flashMessage(el: HTMLElement | null | undefined, text: string): void {
  if (!el) return;
  const pending = flashTimers.get(el);
  if (pending !== undefined) clearTimeout(pending);
  el.textContent = text;
  el.classList.remove("opacity-0");
  flashTimers.set(
    el,
    setTimeout(() => {
      el.classList.add("opacity-0");
      flashTimers.set(
        el,
        setTimeout(() => {
          if (el.textContent === text) el.textContent = "";
          el.classList.remove("opacity-0");
          flashTimers.delete(el);
        }, FLASH_FADE_MS),
      );
    }, FLASH_VISIBLE_MS),
  );
}

const CHECK_MS = 1100;
const checkTimers = new WeakMap<HTMLElement, ReturnType<typeof setTimeout>>();

/** Swaps a button's `.btn-icon` for a check mark for a moment. */
export function flashCheckIcon(button: HTMLElement | null | undefined): void {
  if (!button) return;
  const pending = checkTimers.get(button);
  if (pending === undefined) {
    const own = button.querySelector<HTMLElement>(".btn-icon:not(.check-draw)");
    if (!own) return;
    own.setAttribute("data-icon-stash", "1");
    own.hidden = true;
    const check = document.createElement("span");
    check.className = "btn-icon check-draw text-accent";
    check.setAttribute("aria-hidden", "true");
    check.innerHTML = ICON_CHECK;
    own.insertAdjacentElement("afterend", check);
  } else {
    clearTimeout(pending);
  }
  checkTimers.set(
    button,
    setTimeout(() => {
      checkTimers.delete(button);
      button.querySelector(".btn-icon.check-draw")?.remove();
      const own = button.querySelector<HTMLElement>('[data-icon-stash="1"]');
      if (own) {
        own.hidden = false;
        own.removeAttribute("data-icon-stash");
      }
    }, CHECK_MS),
  );
}

/** Marks the buttons of a segmented control: the one whose value matches is chosen. */
export function markSeg(
  groupId: string,
  attr: string,
  matches: (value: string) => boolean,
  mark: "aria-pressed" | "aria-checked" = "aria-pressed",
): void {
  const group = document.getElementById(groupId);
  if (!group) return;
  for (const b of group.querySelectorAll<HTMLElement>(`[${attr}]`)) {
    b.setAttribute(mark, matches(b.getAttribute(attr) ?? "") ? "true" : "false");
  }
}

/** Calls `onPick` with the value of the group's button a click landed on. */
export function onSegClick(groupId: string, btnClass: string, attr: string, onPick: (value: string, e: MouseEvent) => void): void {
  const group = document.getElementById(groupId);
  group?.addEventListener("click", (e) => {
    const btn = (e.target as Element | null)?.closest<HTMLButtonElement>(`.${btnClass}`);
    if (!btn || !group.contains(btn) || btn.disabled) return;
    onPick(btn.getAttribute(attr) ?? "", e);
  });
}

export function byId<T extends HTMLElement = HTMLElement>(id: string): T | null {
  return document.getElementById(id) as T | null;
}

export function show(el: Element | null | undefined, on: boolean): void {
  el?.classList.toggle("hidden", !on);
}

export function errorText(e: unknown, fallback: string): string {
  const m = e instanceof Error ? e.message : typeof e === "string" ? e : "";
  return m || fallback;
}
