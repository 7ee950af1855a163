// The focus-navigation library (the js-spatial-navigation package) with our two
// additions, wrapped around the published build rather than copied:
//  - a Back-key hook on TV devices, registered by init and removed by uninit;
//  - arrow keys left/right inside text fields move the caret, not the focus,
//    unless the field's inputmode is "none" (the TV input guard sets it while
//    the field is not being edited).
// The package installs itself as window.SpatialNavigation when it loads.
import "js-spatial-navigation";
import type { SpatialNavigationApi } from "./spatial-navigation-lib";
import { isBackKey } from "../platform/tv-keys";

export type { SpatialNavigationApi, SpatialSectionConfig } from "./spatial-navigation-lib";

const TEXT_INPUT_TYPES: ReadonlySet<string> = new Set([
  "", "text", "search", "email", "url", "tel", "password", "number", "date", "datetime-local", "month", "time", "week",
]);

/** True when the element takes typed text and so owns ArrowLeft/ArrowRight. */
export function isTextEntry(target: EventTarget | null): boolean {
  if (!target || typeof (target as Element).tagName !== "string") return false;
  const el = target as HTMLElement;
  if (el.getAttribute("inputmode") === "none") return false;
  const tag = el.tagName.toLowerCase();
  if (tag === "textarea") return true;
  if (el.isContentEditable || el.getAttribute("contenteditable") === "true" || el.getAttribute("contenteditable") === "") return true;
  if (tag === "input") return TEXT_INPUT_TYPES.has((el.getAttribute("type") ?? "").toLowerCase());
  return false;
}

function exemptArrow(evt: KeyboardEvent): boolean {
  const horizontal = evt.keyCode === 37 || evt.keyCode === 39 || evt.key === "ArrowLeft" || evt.key === "ArrowRight";
  return horizontal && isTextEntry(evt.target);
}

/** The Back-key hook: on TV devices a Back key asks the Back action, else goes back in history. */
export function onTvBackKey(evt: KeyboardEvent): void {
  if (typeof document === "undefined") return;
  if (document.documentElement.getAttribute("data-tv") !== "1") return;
  if (!isBackKey(evt) || evt.defaultPrevented) return;
  evt.preventDefault();
  const back = window.__xtHandleBack;
  if (typeof back === "function") {
    try {
      if (back() === true) return;
    } catch {
      // fall through to history
    }
  }
  const path = location.pathname;
  if (path !== "/tv" && path !== "/tv/" && history.length > 1) history.back();
}

let wrapped: SpatialNavigationApi | null = null;

/** Installs the additions once and returns the page-wide object, or null when the library is absent. */
export function getSpatialNavigation(): SpatialNavigationApi | null {
  if (typeof window === "undefined") return null;
  const sn = window.SpatialNavigation;
  if (!sn) return null;
  if (wrapped === sn) return sn;

  const libInit = sn.init.bind(sn);
  const libUninit = sn.uninit.bind(sn);
  const filtered = new Map<EventListenerOrEventListenerObject, EventListener>();

  sn.init = () => {
    const add = window.addEventListener;
    window.addEventListener = function (this: Window, type: string, listener: EventListenerOrEventListenerObject | null, options?: boolean | AddEventListenerOptions) {
      if (type === "keydown" && typeof listener === "function" && !filtered.has(listener)) {
        const lib = listener as EventListener;
        const guarded: EventListener = (evt) => {
          if (exemptArrow(evt as KeyboardEvent)) return;
          // The published build prints every key code and section id; keep the console quiet.
          const log = console.log;
          console.log = () => {};
          try {
            lib(evt);
          } finally {
            console.log = log;
          }
        };
        filtered.set(listener, guarded);
        return add.call(this, type, guarded, options);
      }
      return add.call(this, type, listener as EventListenerOrEventListenerObject, options);
    } as typeof window.addEventListener;
    try {
      libInit();
    } finally {
      window.addEventListener = add;
    }
    window.removeEventListener("keydown", onTvBackKey);
    window.addEventListener("keydown", onTvBackKey);
  };

  sn.uninit = () => {
    const remove = window.removeEventListener;
    window.removeEventListener = function (this: Window, type: string, listener: EventListenerOrEventListenerObject | null, options?: boolean | EventListenerOptions) {
      const guarded = type === "keydown" && listener ? filtered.get(listener) : undefined;
      if (guarded && listener) {
        filtered.delete(listener);
        return remove.call(this, type, guarded, options);
      }
      return remove.call(this, type, listener as EventListenerOrEventListenerObject, options);
    } as typeof window.removeEventListener;
    try {
      libUninit();
    } finally {
      window.removeEventListener = remove;
    }
    window.removeEventListener("keydown", onTvBackKey);
  };

  wrapped = sn;
  return sn;
}

getSpatialNavigation();
