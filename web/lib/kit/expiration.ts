// Subscription expiry texts and banners: every element carrying
// data-account-expiration is filled from the active playlist's account
// information (cached first, then refreshed in the background).

import { ensureUserInfo, getExpirationMsSync } from "../data/account-info";
import { entryToCreds, getActiveEntry } from "../data/creds";
import { getLocale, initI18n, translate } from "../platform/i18n";

const DAY_MS = 86_400_000;
const WARN_DAYS = 7;
const CRITICAL_DAYS = 2;

export type ExpiryState = "expired" | "critical" | "warning";

export interface ExpiryView {
  /** Banner state, or null when banners stay hidden. */
  state: ExpiryState | null;
  days: number;
}

/** Where an expiry stands `now`: banners show from seven days left. */
export function expiryView(expiryMs: number | null, now = Date.now()): ExpiryView {
  if (expiryMs === null || !Number.isFinite(expiryMs)) return { state: null, days: 0 };
  const remaining = expiryMs - now;
  const days = Math.max(0, Math.ceil(remaining / DAY_MS));
  if (remaining <= 0) return { state: "expired", days };
  if (days > WARN_DAYS) return { state: null, days };
  return { state: days <= CRITICAL_DAYS ? "critical" : "warning", days };
}

export function formatExpiryDate(expiryMs: number): string {
  try {
    return new Intl.DateTimeFormat(getLocale(), {
      year: "numeric",
      month: "short",
      day: "numeric",
      hour: "2-digit",
      minute: "2-digit",
    }).format(new Date(expiryMs));
  } catch {
    return new Date(expiryMs).toISOString();
  }
}

/** Fills one element by its kind ("banner", "hub-banner", "raw" or a plain line). */
export function renderExpiry(el: HTMLElement, expiryMs: number | null, now = Date.now()): void {
  const kind = el.getAttribute("data-account-expiration") ?? "";
  const date = expiryMs === null ? "" : formatExpiryDate(expiryMs);
  if (kind === "banner" || kind === "hub-banner") {
    const { state, days } = expiryView(expiryMs, now);
    if (!state) {
      el.hidden = true;
      el.textContent = "";
      el.removeAttribute("data-state");
      return;
    }
    el.hidden = false;
    el.setAttribute("data-state", state);
    if (state === "expired")
      el.textContent =
        kind === "hub-banner" && date ? translate("expiration.expiredOn", { date }) : translate("expiration.expired");
    else el.textContent = days === 1 ? translate("expiration.daysOne") : translate("expiration.daysOther", { n: days });
    return;
  }
  if (kind === "raw") {
    el.textContent = date || "-";
    return;
  }
  el.textContent = date ? translate("settings.about.expiresOn", { date }) : "";
}

function renderAll(els: HTMLElement[], expiryMs: number | null): void {
  for (const el of els) renderExpiry(el, expiryMs);
}

/** Fills every expiry element of the page; never throws. */
export async function injectExpirationDate(): Promise<void> {
  const els = [...document.querySelectorAll<HTMLElement>("[data-account-expiration]")];
  if (!els.length) return;
  try {
    await initI18n().catch(() => {});
    const entry = await getActiveEntry();
    const creds = entryToCreds(entry);
    const id = entry?._id ?? "";
    if (!entry || !creds.host || !creds.user || !creds.pass) {
      renderAll(els, null);
      return;
    }
    const cached = getExpirationMsSync(id);
    if (cached !== null) {
      renderAll(els, cached);
      void ensureUserInfo(creds, id)
        .then(() => {
          const fresh = getExpirationMsSync(id);
          if (fresh !== null) renderAll(els, fresh);
        })
        .catch(() => {});
      return;
    }
    await ensureUserInfo(creds, id);
    renderAll(els, getExpirationMsSync(id));
  } catch {
    renderAll(els, null);
  }
}
