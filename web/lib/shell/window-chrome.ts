// The frameless main window's own chrome: the title bar (drag, minimise,
// maximise/restore, close, fullscreen hiding) and the six resize edges. Both run
// only inside the desktop host and not on Android; with the window interface
// missing or failing the chrome stays drawn but inert.

import * as host from "../platform/host";
import type { ResizeDirection } from "../platform/host";
import { logger } from "../platform/log";

export interface WindowApi {
  isMaximized(): Promise<boolean>;
  isFullscreen(): Promise<boolean>;
  onResized(handler: () => void): Promise<() => void>;
  minimize(): Promise<void>;
  toggleMaximize(): Promise<void>;
  close(): Promise<void>;
  startDragging(): Promise<void>;
  startResizeDragging(direction: ResizeDirection): Promise<void>;
}

export const RESIZE_DIRECTIONS: readonly ResizeDirection[] = Object.freeze([
  "North", "South", "East", "West", "SouthWest", "SouthEast",
]);

/** The host's window interface for the current window; throws when the page runs outside the host. */
export function currentWindow(): WindowApi {
  if (!host.hasHost()) throw new Error("native host unavailable");
  return {
    isMaximized: host.windowIsMaximized,
    isFullscreen: host.windowIsFullscreen,
    onResized: host.windowOnResized,
    minimize: host.windowMinimize,
    toggleMaximize: host.windowToggleMaximize,
    close: host.windowClose,
    startDragging: host.windowStartDragging,
    startResizeDragging: host.windowStartResizeDragging,
  };
}

function inDesktopHost(): boolean {
  if (!host.hasHost()) return false;
  try {
    return !String(navigator.userAgent || "").toLowerCase().includes("android");
  } catch {
    return true;
  }
}

/** Wires the title bar `#xt-titlebar`; resolves once the first state sync ran. */
export async function initTitleBar(getWindow: () => WindowApi = currentWindow): Promise<void> {
  if (typeof document === "undefined" || !inDesktopHost()) return;
  const bar = document.getElementById("xt-titlebar");
  if (!bar || bar.dataset.xtBound === "1") return;
  bar.dataset.xtBound = "1";

  let win: WindowApi;
  try {
    win = getWindow();
  } catch (e) {
    logger.warn("[xt:titlebar] window API import failed:", e);
    return;
  }
  const root = document.documentElement;
  const maxButton = bar.querySelector<HTMLElement>('[data-action="maximize"]');

  const syncMaximized = async () => {
    try {
      const max = (await win.isMaximized()) === true;
      bar.toggleAttribute("data-maximized", max);
      maxButton?.setAttribute("aria-label", max ? "Restore" : "Maximize");
      maxButton?.setAttribute("title", max ? "Restore" : "Maximize");
    } catch {
      // The next resize tries again.
    }
  };
  const syncFullscreen = async () => {
    try {
      const full = (await win.isFullscreen()) === true;
      root.toggleAttribute("data-fullscreen", full);
      try {
        sessionStorage.setItem("xt_fullscreen", full ? "1" : "0");
      } catch {
        // The next page then starts with the bar and hides it after its own sync.
      }
    } catch {
      // The next resize tries again.
    }
  };
  const syncAll = () => Promise.all([syncMaximized(), syncFullscreen()]).then(() => undefined);

  bar.addEventListener("click", (e) => {
    const target = (e.target as Element | null)?.closest<HTMLElement>("[data-action]");
    if (!target || !bar.contains(target)) return;
    const action = target.dataset.action ?? "";
    const run =
      action === "minimize"
        ? () => win.minimize()
        : action === "maximize"
          ? () => win.toggleMaximize().then(syncMaximized)
          : action === "close"
            ? () => win.close()
            : null;
    if (!run) return;
    Promise.resolve()
      .then(run)
      .catch((err) => logger.warn("[xt:titlebar] action failed:", action, err));
  });

  bar.addEventListener("dblclick", (e) => {
    if ((e.target as Element | null)?.closest("button, [data-action]")) return;
    Promise.resolve()
      .then(() => win.toggleMaximize())
      .then(syncMaximized)
      .catch(() => {});
  });

  // Drag regions: a primary press (not a double-click's second press) that is not on a button moves the window.
  bar.addEventListener("mousedown", (e) => {
    if (e.button !== 0 || e.detail > 1) return;
    const t = e.target as Element | null;
    if (!t || t.closest("button, [data-action]") || !t.closest("[data-host-drag-region]")) return;
    Promise.resolve()
      .then(() => win.startDragging())
      .catch(() => {});
  });

  try {
    await win.onResized(() => void syncAll());
  } catch {
    // Without resize reports the start-up sync still holds.
  }
  await syncAll();
}

/** Wires the resize edges `#xt-resize-edges`. */
export async function initResizeEdges(getWindow: () => WindowApi = currentWindow): Promise<void> {
  if (typeof document === "undefined" || !inDesktopHost()) return;
  try {
    const win = getWindow();
    const edges = document.getElementById("xt-resize-edges");
    if (!edges || edges.dataset.xtBound === "1") return;
    edges.dataset.xtBound = "1";

    const sync = async () => {
      try {
        edges.toggleAttribute("data-maximized", (await win.isMaximized()) === true);
      } catch {
        // The next resize tries again.
      }
    };

    edges.addEventListener("mousedown", (e) => {
      if (e.button !== 0) return;
      const handle = (e.target as Element | null)?.closest<HTMLElement>(".xt-resize");
      const direction = handle?.dataset.resizeDirection as ResizeDirection | undefined;
      if (!handle || !direction || !RESIZE_DIRECTIONS.includes(direction)) return;
      e.preventDefault();
      Promise.resolve()
        .then(() => win.startResizeDragging(direction))
        .catch((err) => logger.warn("[xt:resize] startResizeDragging failed:", err));
    });

    await win.onResized(() => void sync());
    await sync();
  } catch (e) {
    logger.warn("[xt:resize] init failed:", e);
  }
}
