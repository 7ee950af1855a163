// Desktop notifications through the host's notification plugin, with the web
// Notification interface as fall-back. Permission is asked once per page.

import * as host from "./host";
import { logger } from "./log";

const inHost = host.hasHost();
let permission: "granted" | "denied" | null = null;

async function hostPermission(): Promise<boolean> {
  try {
    if ((await host.notificationIsPermissionGranted()) === true) {
      permission = "granted";
      return true;
    }
    const answer = await host.notificationRequestPermission();
    permission = answer === "granted" ? "granted" : "denied";
    return permission === "granted";
  } catch (e) {
    logger.warn("[xt:notify] host notification permission check failed:", e);
    return false;
  }
}

async function webPermission(): Promise<boolean> {
  const N = typeof window !== "undefined" ? window.Notification : undefined;
  if (!N) return false;
  if (N.permission === "granted" || N.permission === "denied") {
    permission = N.permission;
    return permission === "granted";
  }
  try {
    const answer = await N.requestPermission();
    permission = answer === "granted" ? "granted" : "denied";
    return permission === "granted";
  } catch (e) {
    logger.warn("[xt:notify] web permission request failed:", e);
    return false;
  }
}

async function allowed(): Promise<boolean> {
  if (permission) return permission === "granted";
  return inHost ? hostPermission() : webPermission();
}

/** Shows a system notification; resolves when done, never rejects. Without permission nothing shows. */
export async function showNotification(message: { title: string; body?: string }): Promise<void> {
  try {
    if (!(await allowed())) return;
    const title = String(message?.title ?? "");
    const body = String(message?.body ?? "");
    if (inHost) {
      try {
        await host.notificationNotify(title, body);
        return;
      } catch (e) {
        logger.warn("[xt:notify] host notification send failed:", e);
      }
    }
    const N = typeof window !== "undefined" ? window.Notification : undefined;
    if (!N) return;
    try {
      new N(title, { body });
    } catch (e) {
      logger.warn("[xt:notify] web Notification failed:", e);
    }
  } catch {
    // never reaches the caller
  }
}
