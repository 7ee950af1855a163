// The only door from page code to the native host. The host injects
// window.__XT_HOST__ before any page script runs; pages call through here.

export type UnlistenFn = () => void;

export interface HostEvent<T = unknown> {
  event: string;
  payload: T;
}

interface InjectedHost {
  invoke(cmd: string, args?: Record<string, unknown>): Promise<unknown>;
  listen(event: string, handler: (e: HostEvent) => void): Promise<UnlistenFn>;
  windowLabel: string;
  webviewLabel: string;
}

declare global {
  interface Window {
    __XT_HOST__?: InjectedHost;
    __XT_SANDBOX__?: string | null;
  }
}

function injected(): InjectedHost {
  const host = typeof window !== "undefined" ? window.__XT_HOST__ : undefined;
  if (!host) throw new Error("native host unavailable");
  return host;
}

/** True when the page runs inside the program's window. */
export function hasHost(): boolean {
  return typeof window !== "undefined" && !!window.__XT_HOST__;
}

/** Calls a native command; rejects with the host's error text. */
export function invoke<T = unknown>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
  try {
    return injected().invoke(cmd, args) as Promise<T>;
  } catch (e) {
    return Promise.reject(e instanceof Error ? e.message : String(e));
  }
}

/** Subscribes to a native event; resolves to the function that ends the subscription. */
export function listen<T = unknown>(event: string, handler: (e: HostEvent<T>) => void): Promise<UnlistenFn> {
  try {
    return injected().listen(event, handler as (e: HostEvent) => void);
  } catch (e) {
    return Promise.reject(e instanceof Error ? e.message : String(e));
  }
}

export function windowLabel(): string | null {
  return hasHost() ? injected().windowLabel : null;
}

export function webviewLabel(): string | null {
  return hasHost() ? injected().webviewLabel : null;
}

// ---- Typed wrappers for the host plugins the page foundation uses ----

export type HostLogLevel = "error" | "warn" | "info";

/** Writes one (already redacted) page line into the program's log file. */
export function hostLog(level: HostLogLevel, message: string): Promise<void> {
  return invoke<void>("plugin:log|log", { level, message });
}

/** Reads several entries of the protected credential store; absent entries map to null. */
export function credentialsGetMany(names: string[]): Promise<Record<string, string | null>> {
  return invoke<Record<string, string | null>>("plugin:credentials|get_many", { names });
}

/** Stores one secret in the protected credential store. */
export function credentialsSet(name: string, value: string): Promise<void> {
  return invoke<void>("plugin:credentials|set", { name, value });
}

/** Removes one entry of the protected credential store (absent entries are not an error). */
export function credentialsDelete(name: string): Promise<void> {
  return invoke<void>("plugin:credentials|delete", { name });
}

// ---- Window of the calling page (frameless main window chrome) ----

/** Resize handles of a frameless window, by the edge or corner they drag. */
export type ResizeDirection = "North" | "South" | "East" | "West" | "NorthEast" | "NorthWest" | "SouthEast" | "SouthWest";

/** Host event sent after the native window changed size or state; pages also see the viewport's resize. */
export const WINDOW_RESIZED_EVENT = "xt:window-resized";

function ownWindow(): { label: string | null } {
  return { label: windowLabel() };
}

export function windowIsMaximized(): Promise<boolean> {
  return invoke<boolean>("plugin:window|is_maximized", ownWindow());
}

export function windowIsFullscreen(): Promise<boolean> {
  return invoke<boolean>("plugin:window|is_fullscreen", ownWindow());
}

export function windowMinimize(): Promise<void> {
  return invoke<void>("plugin:window|minimize", ownWindow());
}

export function windowToggleMaximize(): Promise<void> {
  return invoke<void>("plugin:window|toggle_maximize", ownWindow());
}

/** Asks the window to close; the shell may hide it to the tray instead. */
export function windowClose(): Promise<void> {
  return invoke<void>("plugin:window|close", ownWindow());
}

/** Starts moving the window with the pointer button that is held now. */
export function windowStartDragging(): Promise<void> {
  return invoke<void>("plugin:window|start_dragging", ownWindow());
}

/** Starts resizing the window from the given edge with the pointer button that is held now. */
export function windowStartResizeDragging(direction: ResizeDirection): Promise<void> {
  return invoke<void>("plugin:window|start_resize_dragging", { ...ownWindow(), direction });
}

/**
 * Calls the handler after every change of the window's size (maximising,
 * restoring, fullscreen). Resolves to the function that stops it.
 */
export async function windowOnResized(handler: () => void): Promise<UnlistenFn> {
  const onViewport = () => handler();
  window.addEventListener("resize", onViewport);
  let unlistenHost: UnlistenFn = () => {};
  if (hasHost()) {
    try {
      unlistenHost = await listen(WINDOW_RESIZED_EVENT, () => handler());
    } catch {
      // The viewport's own resize event still reports every change.
    }
  }
  return () => {
    window.removeEventListener("resize", onViewport);
    unlistenHost();
  };
}

// ---- Opener, notification and clipboard plugins ----

/** Opens an address in the user's default browser. */
export function openerOpenUrl(url: string): Promise<void> {
  return invoke<void>("plugin:opener|open_url", { url });
}

export function notificationIsPermissionGranted(): Promise<boolean> {
  return invoke<boolean>("plugin:notification|is_permission_granted");
}

/** Asks for permission to notify; resolves "granted", "denied" or "default". */
export function notificationRequestPermission(): Promise<string> {
  return invoke<string>("plugin:notification|request_permission");
}

export function notificationNotify(title: string, body: string): Promise<void> {
  return invoke<void>("plugin:notification|notify", { options: { title, body } });
}

export function clipboardWriteText(text: string): Promise<void> {
  return invoke<void>("plugin:clipboard-manager|write_text", { text });
}
