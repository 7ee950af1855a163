// Short vibrations on touch devices: on request, and when a favourite or a
// watchlist entry is added by touch.

import { getHapticsEnabled } from "../platform/app-settings";
import { logger } from "../platform/log";

export type HapticKind = "confirm" | "tick" | string;

interface HapticsBridge {
  perform?: (kind: string) => unknown;
}

const TOUCH_WINDOW_MS = 200;
let installed = false;
let lastTouchAt = -Infinity;

function bridge(): HapticsBridge | null {
  const b = (window as unknown as { XtAndroidHaptics?: HapticsBridge }).XtAndroidHaptics;
  return b && typeof b.perform === "function" ? b : null;
}

export function hapticsSupported(): boolean {
  if (typeof window === "undefined") return false;
  if (bridge()) return true;
  if (typeof navigator === "undefined" || typeof navigator.vibrate !== "function") return false;
  if ("ontouchstart" in window) return true;
  try {
    return window.matchMedia("(pointer: coarse)").matches;
  } catch {
    return false;
  }
}

export function triggerHaptic(kind: HapticKind): void {
  if (typeof window === "undefined" || !getHapticsEnabled() || !hapticsSupported()) return;
  const b = bridge();
  if (b) {
    try {
      b.perform!(kind);
      return;
    } catch (e) {
      logger.warn("[xt:haptics] native haptics failed:", e);
    }
  }
  try {
    navigator.vibrate(kind === "confirm" ? 20 : 10);
  } catch {
    // vibration is best effort
  }
}

export function installHapticFeedback(): void {
  if (typeof document === "undefined" || installed) return;
  installed = true;
  const noteTouch = (e: PointerEvent) => {
    if (e.pointerType === "touch") lastTouchAt = Date.now();
  };
  document.addEventListener("pointerdown", noteTouch, { capture: true, passive: true });
  document.addEventListener("pointerup", noteTouch, { capture: true, passive: true });
  const recentTouch = () => Date.now() - lastTouchAt < TOUCH_WINDOW_MS;
  document.addEventListener("xt:favorites-changed", (e) => {
    if ((e as CustomEvent).detail?.isFav === true && recentTouch()) triggerHaptic("confirm");
  });
  document.addEventListener("xt:watchlist-changed", (e) => {
    if ((e as CustomEvent).detail?.onWatchlist === true && recentTouch()) triggerHaptic("tick");
  });
}
