// One application-wide Back action. Open overlays push handlers; without one
// that takes the press, Back closes the topmost dialog, then an open popover,
// then leaves fullscreen.

export type BackHandler = () => boolean;

declare global {
  interface Window {
    __xtHandleBack?: () => boolean;
  }
}

const handlers: BackHandler[] = [];

/** Registers a handler, asked before the older ones; the returned function removes exactly it. */
export function pushBackHandler(handler: BackHandler): () => void {
  const entry: BackHandler = () => handler();
  handlers.push(entry);
  return () => {
    const at = handlers.lastIndexOf(entry);
    if (at >= 0) handlers.splice(at, 1);
  };
}

/** The Back action: true when it did something, false when nothing was open. */
export function handleBack(): boolean {
  for (let i = handlers.length - 1; i >= 0; i--) {
    try {
      if (handlers[i]!() === true) return true;
    } catch {
      // A broken handler must not keep Back from the others.
    }
  }
  if (typeof document === "undefined") return false;

  const dialogs = document.querySelectorAll<HTMLDialogElement>("dialog[open]");
  const last = dialogs[dialogs.length - 1];
  if (last) {
    try {
      last.close();
    } catch {
      last.removeAttribute("open");
    }
    return true;
  }

  try {
    const popover = document.querySelector<HTMLElement>(":popover-open");
    if (popover && typeof popover.hidePopover === "function") {
      popover.hidePopover();
      return true;
    }
  } catch {
    // Engines without popovers reject the selector.
  }

  if (document.fullscreenElement) {
    try {
      const left = document.exitFullscreen?.();
      if (left && typeof (left as Promise<void>).catch === "function") (left as Promise<void>).catch(() => {});
    } catch {
      // Leaving fullscreen is best effort.
    }
    return true;
  }
  return false;
}

/** Exposes the Back action as window.__xtHandleBack for key hooks and platform Back buttons. */
export function installBackHandler(): void {
  if (typeof window === "undefined") return;
  window.__xtHandleBack = handleBack;
}
