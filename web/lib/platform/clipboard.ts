// Writing text to the clipboard through the host's clipboard plugin, with the
// web clipboard as fall-back.

import * as host from "./host";
import { logger } from "./log";

const inHost = host.hasHost();

/** Writes text; rejects with the web clipboard's error, or "clipboard write unavailable". */
export async function writeClipboardText(text: string): Promise<void> {
  if (inHost) {
    try {
      await host.clipboardWriteText(String(text));
      return;
    } catch (e) {
      logger.warn("[xt:clipboard] host clipboard write failed, falling back:", e);
    }
  }
  const clip = typeof navigator !== "undefined" ? navigator.clipboard : undefined;
  if (clip && typeof clip.writeText === "function") {
    await clip.writeText(String(text));
    return;
  }
  throw new Error("clipboard write unavailable");
}
