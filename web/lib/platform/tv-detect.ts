// Whether this device is a TV. The boot script decides before first paint and
// leaves data-tv="1" on the root; page code only reads that mark.

/**
 * Substrings of the lower-cased user agent that mark a TV. The desktop web
 * view's own user agent (WebKitGTK on Linux) contains none of them.
 */
export const tvUaTokens: readonly string[] = Object.freeze([
  " tv ",
  "smart-tv",
  "smarttv",
  "googletv",
  "appletv",
  "hbbtv",
  "netcast",
  "nettv",
  "aft",
  "crkey",
  "philipstv",
  "bravia",
  "tizen",
  "web0s",
  "webos",
]);

/** True when the user agent carries one of the TV tokens. */
export function isTvUserAgent(userAgent: string | null | undefined): boolean {
  const ua = String(userAgent ?? "").toLowerCase();
  return tvUaTokens.some((t) => ua.includes(t));
}

interface AndroidDeviceBridge {
  isTv?: () => unknown;
}

/** True when the root element is marked as a TV, else when the Android device bridge says so. */
export function isTvDevice(): boolean {
  try {
    if (typeof document !== "undefined" && document.documentElement.getAttribute("data-tv") === "1") return true;
    const bridge = (typeof window !== "undefined" ? (window as unknown as { XtAndroid?: AndroidDeviceBridge }).XtAndroid : undefined);
    return !!(bridge && typeof bridge.isTv === "function" && bridge.isTv() === true);
  } catch {
    return false;
  }
}
