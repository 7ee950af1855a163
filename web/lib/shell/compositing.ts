// The window's rendering mode on a Linux desktop host: the host reports
// whether it offers a choice, stores the user's choice for the next start and
// relaunches on request. Elsewhere, and when the host offers no choice, the
// state is null or unsupported and nothing here shows.
import { confirmDialog } from "../kit/confirm-dialog";
import { hasHost, invoke } from "../platform/host";
import { translate } from "../platform/i18n";
import { logger } from "../platform/log";
import { showToast, toastError } from "../kit/toast";

export type CompositingSetting = "auto" | "fast" | "safe" | "fast-trial";

export interface CompositingState {
  platformSupported: boolean;
  detection: string | null;
  setting: CompositingSetting;
  active: "fast" | "safe";
  envOverride: boolean;
  trialActive: boolean;
}

function linuxDesktopHost(): boolean {
  if (!hasHost()) return false;
  const ua = typeof navigator !== "undefined" ? navigator.userAgent || "" : "";
  return /linux/i.test(ua) && !/android/i.test(ua);
}

/** The host's rendering state, or null off a Linux desktop host and on failure. */
export async function getCompositingState(): Promise<CompositingState | null> {
  if (!linuxDesktopHost()) return null;
  try {
    const state = await invoke<CompositingState>("compositing_state");
    return state && typeof state === "object" ? state : null;
  } catch (e) {
    logger.warn("[xt:settings] compositing_state failed:", e);
    return null;
  }
}

/** Stores the choice for the next start; it rejects with the host's error text. */
export function setCompositingMode(setting: CompositingSetting): Promise<void> {
  return invoke<void>("compositing_set", { setting });
}

export function relaunchApp(): Promise<unknown> {
  return invoke("plugin:process|restart");
}

let prompted = false;

/** During an unconfirmed trial of faster rendering, asks once whether to keep it. */
export async function initCompositingTrialPrompt(): Promise<void> {
  if (prompted) return;
  const state = await getCompositingState();
  if (!state?.platformSupported || !state.trialActive || state.envOverride) return;
  prompted = true;
  const keep = await confirmDialog({
    title: translate("rendering.trial.title"),
    message: translate("rendering.trial.body"),
    confirmLabel: translate("rendering.trial.keep"),
    cancelLabel: translate("rendering.trial.switchBack"),
  });
  try {
    await setCompositingMode(keep ? "fast" : "safe");
  } catch (e) {
    logger.error("[xt:settings] compositing_set failed:", e);
    toastError(translate("rendering.trial.errorToast"));
    return;
  }
  if (keep) {
    showToast({ title: translate("rendering.trial.keptToast") });
    return;
  }
  await relaunchApp().catch((e) => logger.error("[xt:settings] relaunch failed:", e));
}

/** Test seam. */
export function resetCompositingPromptForTests(): void {
  prompted = false;
}
