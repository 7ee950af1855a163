// What the two media-tool proxy bridges share: the desktop-build test, the
// command bridge, and error-event subscriptions that may be ended before the
// subscription is in place.
import type { UnlistenFn } from "../../platform/host";
import { hasHost, invoke, listen } from "../../platform/host";
import { logger } from "../../platform/log";

export const isDesktopBuild = (): boolean =>
  hasHost() && !(typeof navigator !== "undefined" && /android/i.test(navigator.userAgent || ""));

export function hostInvoke<T>(cmd: string, args: Record<string, unknown>): Promise<T> {
  return invoke<T>(cmd, args);
}

/** The web view's own User-Agent, else null. */
export const webViewUserAgent = (): string | null => (typeof navigator !== "undefined" && navigator.userAgent) || null;

/** Calls back with every non-empty payload of `event`; the returned function unsubscribes at any time. */
export function subscribeErrors<T>(event: string, tag: string, callback: (payload: T) => void): () => void {
  if (!isDesktopBuild()) return () => {};
  let unlisten: UnlistenFn | null = null;
  let ended = false;
  const drop = (fn: UnlistenFn) => {
    try {
      fn();
    } catch (e) {
      logger.warn(`${tag} unlisten failed:`, e);
    }
  };
  let started: Promise<UnlistenFn>;
  try {
    started = listen<T>(event, (e) => {
      const p = e?.payload;
      if (p !== null && p !== undefined && !(typeof p === "object" && Object.keys(p as object).length === 0)) callback(p);
    });
  } catch (e) {
    started = Promise.reject(e);
  }
  started.then(
    (fn) => {
      if (ended) drop(fn);
      else unlisten = fn;
    },
    (e) => logger.warn(`${tag} failed to subscribe to error events:`, e),
  );
  return () => {
    ended = true;
    const fn = unlisten;
    unlisten = null;
    if (fn) drop(fn);
  };
}
