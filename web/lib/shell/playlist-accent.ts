// Two page-wide watchers every desktop page starts once: the active playlist's
// own accent colour (it wins over the global accent while that playlist is
// active, and is remembered for the next page's pre-paint boot script), and
// the connectivity watcher with its sticky offline toast.

import { ACCENT_EVENT, ACCENT_PRESETS, getAccent, resolveAccentForDisplay } from "../platform/app-settings";
import { ACTIVE_CHANGED_EVENT, ENTRIES_UPDATED_EVENT, getActiveEntry } from "../data/creds";
import { translate } from "../platform/i18n";
import { logger } from "../platform/log";
import { showToast, type DismissToast } from "../kit/toast";

export const ACTIVE_ACCENT_KEY = "xt_accent_active";
export const RECONNECTED_EVENT = "xt:reconnected";
const DEFAULT_ACCENT = "fuchsia";

function playlistAccent(value: unknown): string | null {
  return typeof value === "string" && (ACCENT_PRESETS as readonly string[]).includes(value) ? value : null;
}

/** Puts the accent in force on the root element and remembers the playlist's own one. */
export async function applyPlaylistAccent(): Promise<void> {
  let own: string | null = null;
  try {
    own = playlistAccent((await getActiveEntry())?.accent);
  } catch {
    own = null;
  }
  const accent = own ?? resolveAccentForDisplay(getAccent());
  const root = document.documentElement;
  if (accent === DEFAULT_ACCENT) root.removeAttribute("data-accent");
  else root.setAttribute("data-accent", accent);
  try {
    if (own) localStorage.setItem(ACTIVE_ACCENT_KEY, own);
    else localStorage.removeItem(ACTIVE_ACCENT_KEY);
  } catch {
    // storage refused: the next page paints the global accent first
  }
}

let accentStarted = false;

export function initPlaylistAccent(): void {
  const apply = () => void applyPlaylistAccent();
  apply();
  if (accentStarted) return;
  accentStarted = true;
  for (const name of [ACTIVE_CHANGED_EVENT, ENTRIES_UPDATED_EVENT, ACCENT_EVENT]) document.addEventListener(name, apply);
}

let connectivityStarted = false;
let dismissOffline: DismissToast | null = null;

function showOffline(): void {
  if (dismissOffline) return;
  dismissOffline = showToast({
    variant: "warn",
    duration: 0,
    title: translate("stream.offline.title"),
    description: translate("stream.offline.body"),
  });
}

async function onOnline(): Promise<void> {
  try {
    dismissOffline?.();
  } catch {
    // the toast may already be gone
  }
  dismissOffline = null;
  document.dispatchEvent(new Event(RECONNECTED_EVENT));
  let catalog: typeof import("../data/catalog");
  try {
    catalog = await import("../data/catalog");
  } catch (e) {
    logger.warn("[xt:connectivity] catalog module load failed after reconnect:", e);
    return;
  }
  try {
    // The run never throws: a kind that could not be fetched is its failure.
    const { errors } = await catalog.warmupActive();
    const failed = ["live", "vod", "series"].filter((k) => errors[k]);
    if (failed.length) throw new Error(failed.map((k) => `${k}: ${errors[k]}`).join("; "));
  } catch (e) {
    logger.warn("[xt:connectivity] warmup after reconnect failed:", e);
    showToast({
      variant: "warn",
      duration: 4000,
      title: translate("stream.offline.reconnectFailedTitle") || "Still having trouble",
      description:
        translate("stream.offline.reconnectFailedBody") ||
        "Reconnected, but couldn't refresh the catalog. Check your playlist or try again.",
    });
  }
}

/** Idempotent per page. */
export function initConnectivityWatch(): void {
  if (connectivityStarted) return;
  connectivityStarted = true;
  if (navigator.onLine === false) showOffline();
  window.addEventListener("offline", showOffline);
  window.addEventListener("online", () => void onOnline());
}

/** Test seam: forget the per-page start flags. */
export function resetShellWatchersForTests(): void {
  accentStarted = false;
  connectivityStarted = false;
  dismissOffline = null;
}
