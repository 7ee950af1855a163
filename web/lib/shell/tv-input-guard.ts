// The text-input guard of TV devices: text fields open no on-screen keyboard
// when they merely receive focus; OK starts editing (the keyboard opens and
// Left/Right move the caret), OK again, Escape, leaving the field or closing
// the keyboard end it. Loading this module also brings the focus-navigation
// library onto the window.

import "../kit/spatial-navigation";
import { isTvDevice } from "../platform/tv-detect";

export { initConnectivityWatch, initPlaylistAccent } from "./playlist-accent";

const GUARDED_TYPES: ReadonlySet<string> = new Set(["", "text", "search", "email", "url", "tel", "password", "number"]);
const REMOTE_OK_QUIET_MS = 250;
const KEYBOARD_CLOSED_SLACK_PX = 40;

interface KeyboardBridge {
  showKeyboard?: () => void;
  hideKeyboard?: () => void;
}

declare global {
  interface Window {
    __xtRemoteOk?: () => void;
    XtAndroidKeyboard?: KeyboardBridge;
  }
}

/** Inputs and text areas that take typed text, are not read-only and did not opt out. */
export function isGuardable(el: unknown): el is HTMLInputElement | HTMLTextAreaElement {
  if (!el || typeof (el as Element).tagName !== "string") return false;
  const node = el as HTMLElement;
  const tag = node.tagName.toLowerCase();
  if (tag !== "input" && tag !== "textarea") return false;
  if (node.getAttribute("data-tv-input-guard") === "off") return false;
  if (node.hasAttribute("readonly")) return false;
  if (tag === "input") return GUARDED_TYPES.has((node.getAttribute("type") ?? "").toLowerCase());
  return true;
}

const isEditing = (el: Element): boolean => el.getAttribute("data-tv-editing") === "1";

function bridge(): KeyboardBridge | null {
  try {
    return window.XtAndroidKeyboard ?? null;
  } catch {
    return null;
  }
}

/** Gives a field inputmode "none" (its own inputmode kept aside the first time). */
export function guardField(el: HTMLElement): void {
  if (isEditing(el)) return;
  if (el.getAttribute("data-tv-guarded") !== "1") {
    const own = el.getAttribute("inputmode");
    if (own !== null) el.setAttribute("data-tv-orig-inputmode", own);
    el.setAttribute("data-tv-guarded", "1");
  }
  el.setAttribute("inputmode", "none");
}

export function startEditing(el: HTMLElement): void {
  if (isEditing(el)) return;
  const own = el.getAttribute("data-tv-orig-inputmode");
  if (own !== null) el.setAttribute("inputmode", own);
  else el.removeAttribute("inputmode");
  el.setAttribute("data-tv-editing", "1");
  if (document.activeElement !== el) el.focus();
  try {
    bridge()?.showKeyboard?.();
  } catch {
    // no keyboard bridge here
  }
}

export function endEditing(el: HTMLElement): void {
  if (!isEditing(el)) return;
  el.removeAttribute("data-tv-editing");
  el.setAttribute("inputmode", "none");
  try {
    bridge()?.hideKeyboard?.();
  } catch {
    // no keyboard bridge here
  }
}

function guardTree(node: Node): void {
  if (!(node instanceof Element)) return;
  if (isGuardable(node)) guardField(node as HTMLElement);
  for (const el of node.querySelectorAll("input, textarea")) if (isGuardable(el)) guardField(el as HTMLElement);
}

let started = false;
let lastEnterAt = -Infinity;

/** Starts the guard on TV devices (once per page life); elsewhere it does nothing. */
export function initTvInputGuard(): void {
  if (started || typeof document === "undefined") return;
  if (!isTvDevice()) return;
  started = true;

  guardTree(document.documentElement);
  new MutationObserver((list) => {
    for (const m of list) for (const n of m.addedNodes) guardTree(n);
  }).observe(document.documentElement, { childList: true, subtree: true });

  window.addEventListener(
    "keydown",
    (e) => {
      const t = e.target;
      if (!isGuardable(t)) return;
      if (e.key === "Enter") {
        e.preventDefault();
        e.stopImmediatePropagation();
        lastEnterAt = performance.now();
        if (isEditing(t)) endEditing(t);
        else startEditing(t);
      } else if (e.key === "Escape" && isEditing(t)) {
        e.preventDefault();
        e.stopImmediatePropagation();
        endEditing(t);
      }
    },
    true,
  );

  window.addEventListener("focusout", (e) => {
    if (isGuardable(e.target)) endEditing(e.target);
  });

  const vv = window.visualViewport;
  if (vv) {
    let tallest = vv.height;
    vv.addEventListener("resize", () => {
      tallest = Math.max(tallest, vv.height);
      const a = document.activeElement;
      if (vv.height >= tallest - KEYBOARD_CLOSED_SLACK_PX && isGuardable(a) && isEditing(a)) endEditing(a);
    });
  }

  window.__xtRemoteOk = () => {
    if (performance.now() - lastEnterAt < REMOTE_OK_QUIET_MS) return;
    const a = document.activeElement;
    if (!isGuardable(a)) return;
    if (isEditing(a)) endEditing(a);
    else startEditing(a);
  };
}

/** Test seam. */
export function resetTvInputGuardForTests(): void {
  started = false;
  lastEnterAt = -Infinity;
}
