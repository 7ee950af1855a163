// The HEVC codec extension hint. Only a Windows desktop build has an extension
// to offer; here the check only re-reads whether this web view decodes HEVC.
import { deviceSupportsHevc } from "../platform/codec-hints";
import { isDesktopHostBuild } from "./player-runtime/env";

export function hevcExtensionRelevant(): boolean {
  const ua = typeof navigator !== "undefined" ? navigator.userAgent : "";
  return isDesktopHostBuild && /windows/i.test(ua);
}

/** Resolves whether HEVC decodes now; installs and opens nothing. */
export async function checkHevcPlayback(_options?: unknown): Promise<boolean> {
  return deviceSupportsHevc();
}
