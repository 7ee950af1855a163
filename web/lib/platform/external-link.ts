// Opening web addresses in the user's default browser through the host's opener
// plugin; outside the host, or when the plugin fails, in a new browser window.

import * as host from "./host";
import { logger } from "./log";

const inHost = host.hasHost();
let opener: Promise<((url: string) => Promise<void>) | null> | null = null;

function loadOpener(): Promise<((url: string) => Promise<void>) | null> {
  if (!opener) {
    opener = Promise.resolve()
      .then(() => host.openerOpenUrl)
      .catch((e) => {
        logger.warn("[xt:external] plugin-opener import failed:", e);
        return null;
      });
  }
  return opener;
}

function openInBrowser(url: string): void {
  try {
    window.open(url, "_blank", "noopener,noreferrer");
  } catch {
    // nothing else to try
  }
}

/** Opens the address outside the program; an empty address does nothing. Never rejects. */
export async function openExternal(url: string): Promise<void> {
  if (!url) return;
  if (!inHost) return openInBrowser(url);
  const open = await loadOpener();
  if (!open) return openInBrowser(url);
  try {
    await open(url);
  } catch (e) {
    logger.warn("[xt:external] openUrl failed:", e);
    openInBrowser(url);
  }
}

const ABSOLUTE_WEB = /^https?:\/\//i;

/** Makes every `a[data-external]` under the root open through openExternal; binding twice adds nothing. */
export function bindExternalLinks(root: ParentNode = document): void {
  for (const link of root.querySelectorAll<HTMLAnchorElement>("a[data-external]")) {
    if (link.getAttribute("data-external-bound") === "1") continue;
    link.setAttribute("data-external-bound", "1");
    link.addEventListener("click", (e) => {
      const href = link.getAttribute("href") ?? "";
      if (!ABSOLUTE_WEB.test(href)) return;
      e.preventDefault();
      void openExternal(href);
    });
  }
}
