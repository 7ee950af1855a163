// The start-up update, once per browser session: where in-app updating
// applies and automatic updates are on, the beta road (our own feed commands)
// or the stable road (the host updater) installs a newer release and
// relaunches; elsewhere, and when that fails, a newer release is announced
// with a toast, once per version.
import { getAutoUpdateEnabled, getSandboxKind, getUpdateChannel } from "../platform/app-settings";
import { check, hasHost, invoke } from "../platform/host";
import { translate } from "../platform/i18n";
import { logger } from "../platform/log";
import { showToast } from "../kit/toast";
import { checkForUpdate, isStoreBuild, resolveUpdateFeedUrl, withUpdateRetry } from "../platform/update-check";

const SESSION_KEY = "xt_updater_checked";
const NOTIFIED_KEY = "xt_update_notified";

function firstRunThisSession(): boolean {
  try {
    if (sessionStorage.getItem(SESSION_KEY)) return false;
    sessionStorage.setItem(SESSION_KEY, "1");
  } catch {
    // Without session storage the start-up update runs on every page load.
  }
  return true;
}

function relaunch(): Promise<unknown> {
  return invoke("plugin:process|restart");
}

async function inAppUpdatingApplies(): Promise<boolean> {
  if (!hasHost()) return false;
  const ua = typeof navigator !== "undefined" ? navigator.userAgent || "" : "";
  const platform = /windows/i.test(ua) || (/linux/i.test(ua) && !/android/i.test(ua));
  return platform && !(await isStoreBuild());
}

async function betaRoad(): Promise<void> {
  const url = await resolveUpdateFeedUrl();
  const found = await withUpdateRetry(() => invoke("updater_check_from", { url }));
  if (found == null) return;
  await invoke("updater_install");
  await relaunch();
}

async function stableRoad(): Promise<void> {
  const update = await withUpdateRetry(() => check());
  if (!update) return;
  await update.downloadAndInstall();
  await relaunch();
}

async function announce(): Promise<void> {
  try {
    const r = await checkForUpdate();
    if (!r?.updateAvailable) return;
    let seen: string | null = null;
    try {
      seen = localStorage.getItem(NOTIFIED_KEY);
    } catch {
      // An unreadable marker announces again.
    }
    if (seen === r.latest) return;
    try {
      localStorage.setItem(NOTIFIED_KEY, r.latest);
    } catch {
      // The marker may not stick; the toast still shows.
    }
    showToast({
      title: translate("settings.about.updateAvailable", { version: r.latestTag }),
      description: translate("update.openAboutHint"),
      duration: 8000,
    });
  } catch (e) {
    logger.error("Update notify check failed:", e);
  }
}

export async function runStartupUpdate(): Promise<void> {
  if (!firstRunThisSession()) return;
  if (await getSandboxKind()) return;
  if (await inAppUpdatingApplies()) {
    if (!getAutoUpdateEnabled()) return;
    try {
      if (getUpdateChannel() === "beta") {
        try {
          await betaRoad();
          return;
        } catch (e) {
          logger.error("Beta updater error, falling back to stable auto-update:", e);
        }
      }
      await stableRoad();
      return;
    } catch (e) {
      logger.error("Updater error, falling back to notify check:", e);
    }
  }
  await announce();
}

void runStartupUpdate();
