// Environment flags of the player runtime, computed once when the module loads.
import { getSandboxKindSync } from "../../platform/app-settings";
import { hasHost } from "../../platform/host";

const ua = typeof navigator !== "undefined" ? navigator.userAgent || "" : "";
const platform = typeof navigator !== "undefined" ? navigator.platform || "" : "";

/** The web-view host's page bridge is present. */
export const isHostRuntime: boolean = hasHost();
export const isMacOS: boolean = /mac/i.test(platform) || /macintosh|mac os x/i.test(ua);
export const isWindowsUserAgent: boolean = /windows/i.test(ua);
export const isAndroid: boolean = /android/i.test(ua);
export const isDesktopHostBuild: boolean = isHostRuntime && !isAndroid;
export const externalPlayersSupported: boolean = isDesktopHostBuild && getSandboxKindSync() === null;
/** The Android intent bridge; never present in the desktop program. */
export const androidIntentAvailable = false;
