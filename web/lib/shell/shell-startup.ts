// Start-up of every desktop page (each page is its own document, so this runs
// on every navigation). Script 0 fills the version label; script 1 starts the
// page-wide services. Each step starts without awaiting the ones before it and
// fails alone. Once-per-run work is guarded by session storage, once-per-
// installation work by local storage.

import { getReceiverModeEnabled, getEffectiveReceiverDeviceName, syncCloseToTrayToBackend } from "../platform/app-settings";
import { installBackHandler } from "../kit/back-handler";
import { ACTIVE_CHANGED_EVENT, getActiveEntry } from "../data/creds";
import { presenceArea, setIdleRichPresence } from "../platform/discord-rpc";
import { installDesktopFocusGlide, installKeyboardHelp } from "../kit/focus-glide";
import { installHapticFeedback } from "../kit/haptics";
import { afterFirstPaint } from "../platform/frames";
import { hasHost, invoke, listen } from "../platform/host";
import { initI18n, translate } from "../platform/i18n";
import { ICON_ARROW_UP } from "../platform/icons";
import { logger } from "../platform/log";
import { showNotification } from "../platform/notify";
import { scheduleWhatsNew } from "./whats-new";
import { initConnectivityWatch, initPlaylistAccent } from "./playlist-accent";
import { isTvDevice } from "../platform/tv-detect";
import { installUiSounds } from "../kit/ui-sounds";
import { yieldToContent } from "../kit/yield-to-content";
import { wakeReceiverApp } from "../cast/receiver-wake";

export const SPLASH_DONE_KEY = "xt_splash_done";
export const TRAY_NOTICE_KEY = "xt_tray_notice_shown";
export const RECEIVER_PENDING_PLAY_KEY = "xt_receiver_pending_play";
export const TRAY_ROUTES: readonly string[] = Object.freeze([
  "/",
  "/livetv",
  "/movies",
  "/series",
  "/search",
  "/epg",
  "/downloads",
  "/settings",
  "/favorites",
  "/watchlist",
  "/recently-added",
]);
export const SPLASH_MIN_MS = 900;
export const SPLASH_MIN_REDUCED_MS = 500;
export const SPLASH_FADE_FALLBACK_MS = 600;
export const PRUNE_THROTTLE_MS = 5000;
const MAIN_NAV_SELECTOR =
  "a, button, summary, input, textarea, [contenteditable='true'], select, [tabindex]:not([tabindex='-1'])";
const PLAYER_CHROME_SELECTOR = ".art-bottom, .art-volume-panel, .art-settings, .vjs-control-bar, .vjs-volume-vertical, .vjs-menu, .shaka-controls-container, .shaka-overflow-menu";

/** Navigation seam: pages navigate through this so tests can watch it. */
export const shellNav = {
  go(path: string): void {
    location.assign(path);
  },
};

export function isLoginPath(path: string): boolean {
  return path === "/login" || path.startsWith("/login/");
}

function sessionSet(key: string, value: string): void {
  try {
    sessionStorage.setItem(key, value);
  } catch {
    // storage refused: best effort
  }
}

// ---- script 0: the version label ----

interface UpdateCheckModule {
  checkForUpdate?: () => Promise<{ updateAvailable?: boolean; latestTag?: string; latest?: string } | null>;
}

export async function initAppVersionLabel(): Promise<void> {
  const label = document.getElementById("app-version");
  if (!label) return;
  // The label sits over the page's corner: it hides while content lies under it.
  yieldToContent(label);
  try {
    const [name, version] = await Promise.all([invoke<string>("plugin:app|name"), invoke<string>("plugin:app|version")]);
    label.textContent = `${name} v${version}`;
  } catch (e) {
    logger.error("Could not get app version:", e);
    const meta = document.querySelector<HTMLMetaElement>('meta[name="x-app-version"]')?.content;
    if (!meta) return;
    label.textContent = `Tolva IPTV App v${meta}`;
  }
  try {
    const mod = (await import("../platform/update-check")) as unknown as UpdateCheckModule;
    if (typeof mod.checkForUpdate !== "function") return;
    const r = await mod.checkForUpdate();
    if (!r?.updateAvailable) return;
    const tag = r.latestTag ?? r.latest ?? "";
    const link = document.createElement("a");
    link.href = "/settings#update-section";
    link.className = "xt-update-badge";
    link.setAttribute("aria-label", translate("settings.about.updateAvailableShort"));
    const arrow = document.createElement("span");
    arrow.className = "xt-update-blink";
    arrow.setAttribute("aria-hidden", "true");
    arrow.innerHTML = ICON_ARROW_UP;
    const text = document.createElement("span");
    text.textContent = translate("update.badgeAvailable", { version: tag });
    link.append(arrow, text);
    label.replaceChildren(link);
    label.classList.add("has-update");
  } catch (e) {
    logger.error("Update check failed:", e);
  }
}

// ---- the splash ----

let splashFinished = false;

export function dismissSplash(now: () => number = () => performance.now()): void {
  const root = document.documentElement;
  if (location.search.includes("splash-hold")) {
    root.removeAttribute("data-splash-done");
    return;
  }
  if (root.hasAttribute("data-splash-done")) return;
  const splash = document.getElementById("xt-app-splash");
  if (!splash) return;
  const start = now();
  const reduced =
    root.getAttribute("data-perf-mode") === "on" ||
    (typeof matchMedia === "function" && matchMedia("(prefers-reduced-motion: reduce)").matches);
  splashFinished = false;
  const finish = () => {
    if (splashFinished) return;
    splashFinished = true;
    root.setAttribute("data-splash-done", "");
    sessionSet(SPLASH_DONE_KEY, "1");
    splash.remove();
  };
  const hide = () => {
    if (reduced) return finish();
    splash.setAttribute("data-hiding", "true");
    splash.addEventListener("transitionend", finish, { once: true });
    setTimeout(finish, SPLASH_FADE_FALLBACK_MS);
  };
  const afterLoad = () => {
    const wait = Math.max(0, (reduced ? SPLASH_MIN_REDUCED_MS : SPLASH_MIN_MS) - (now() - start));
    if (wait > 0) setTimeout(hide, wait);
    else hide();
  };
  if (document.readyState === "complete") afterLoad();
  else window.addEventListener("load", afterLoad, { once: true });
}

// ---- Ctrl+K ----

let searchShortcut: ((e: KeyboardEvent) => void) | null = null;

export function installSearchShortcut(): void {
  if (searchShortcut) return;
  searchShortcut = (e) => {
    if (!(e.ctrlKey || e.metaKey) || e.key.toLowerCase() !== "k") return;
    e.preventDefault();
    const path = location.pathname;
    if (path === "/search" || path.startsWith("/search/") || path === "/search.html") {
      const field = document.querySelector<HTMLInputElement>('main input[type="search"]');
      field?.focus();
      field?.select();
      return;
    }
    shellNav.go("/search");
  };
  document.addEventListener("keydown", searchShortcut);
}

// ---- tray events ----

let trayInitialised = false;

export async function initTrayHandlers(): Promise<void> {
  if (trayInitialised || !hasHost()) return;
  trayInitialised = true;
  try {
    syncCloseToTrayToBackend();
    await listen<unknown>("xt:tray:navigate", (e) => {
      const route = typeof e.payload === "string" ? e.payload.trim() : "";
      if (!TRAY_ROUTES.includes(route)) {
        logger.warn("[xt:tray] unknown navigate route:", String(e.payload).slice(0, 200));
        return;
      }
      if (location.pathname !== route) shellNav.go(route);
    });
    await listen("xt:tray:hidden-to-tray", () => {
      try {
        if (localStorage.getItem(TRAY_NOTICE_KEY) === "1") return;
        localStorage.setItem(TRAY_NOTICE_KEY, "1");
      } catch {
        return;
      }
      void showNotification({ title: translate("tray.notice.title"), body: translate("tray.notice.body") }).catch(() => {});
    });
  } catch (e) {
    logger.warn("[xt:tray] handler init failed:", e);
    trayInitialised = false;
  }
}

// ---- the receiver ----

let receiverInitialised = false;

export async function initReceiverAutostart(): Promise<void> {
  if (receiverInitialised || !hasHost()) return;
  receiverInitialised = true;
  try {
    await listen<{ descriptor?: unknown }>("xt:receiver-play", (e) => {
      // A mobile platform brings a backgrounded program forward; here it does nothing.
      if (document.visibilityState !== "visible") void wakeReceiverApp();
      try {
        sessionStorage.setItem(RECEIVER_PENDING_PLAY_KEY, JSON.stringify(e.payload?.descriptor ?? null));
      } catch {
        // the receiver page then plays nothing pending
      }
      shellNav.go("/receiver");
    });
  } catch {
    // no receiver events on this page
  }
  if (!getReceiverModeEnabled()) return;
  const name = getEffectiveReceiverDeviceName();
  invoke("receiver_start", name ? { name } : {}).catch(() => {});
}

// ---- downloads housekeeping ----

let lastPrune = -Infinity;

export function pruneDownloadsThrottled(now: () => number = () => Date.now()): void {
  if (isLoginPath(location.pathname)) return;
  const t = now();
  if (t - lastPrune < PRUNE_THROTTLE_MS) return;
  lastPrune = t;
  void import("../data/downloads").then((m) => m.pruneMissingDownloads()).catch(() => {});
}

// ---- keyboard focus navigation ----

function fullyOffscreen(r: DOMRect): boolean {
  return r.right <= 0 || r.bottom <= 0;
}

/** Whether the "main" section may move focus to `el`. */
export function mainNavAccepts(el: Element): boolean {
  const fs = document.fullscreenElement;
  if (fs && !fs.contains(el)) return false;
  if (el.closest("[inert]")) return false;
  if (fullyOffscreen(el.getBoundingClientRect())) return false;
  if (getComputedStyle(el).visibility !== "visible") return false;
  const chrome = el.closest(PLAYER_CHROME_SELECTOR);
  if (chrome && getComputedStyle(chrome).opacity === "0") return false;
  return true;
}

let mainNavReady = false;

function setUpMainNav(): void {
  // Runs from an idle callback or timer, which can outlive the page's window.
  if (mainNavReady || typeof window === "undefined") return;
  const sn = window.SpatialNavigation;
  if (!sn) return;
  mainNavReady = true;
  sn.init();
  sn.add("main", { selector: MAIN_NAV_SELECTOR, navigableFilter: (el: HTMLElement) => mainNavAccepts(el) });
  sn.makeFocusable();
}

export function initMainSpatialNav(): void {
  const firstArrow = (e: KeyboardEvent) => {
    if (!e.key.startsWith("Arrow")) return;
    document.removeEventListener("keydown", firstArrow, true);
    setUpMainNav();
    const active = document.activeElement;
    if (!active || active === document.body) {
      e.preventDefault();
      window.SpatialNavigation?.focus("main");
    }
  };
  document.addEventListener("keydown", firstArrow, true);
  const later = () => {
    if (typeof requestIdleCallback === "function") requestIdleCallback(setUpMainNav, { timeout: 2000 });
    else setTimeout(setUpMainNav, 500);
  };
  if (document.readyState === "complete") later();
  else window.addEventListener("load", later, { once: true });
}

// ---- script 1 ----

function step(name: string, run: () => unknown): void {
  try {
    const r = run();
    if (r && typeof (r as Promise<unknown>).catch === "function")
      (r as Promise<unknown>).catch((e) => logger.warn(`[xt:shell] ${name} failed:`, e));
  } catch (e) {
    logger.warn(`[xt:shell] ${name} failed:`, e);
  }
}

function printBanner(): void {
  const source = (import.meta.env?.PUBLIC_XT_DOWNLOAD_PAGE_URL as string | undefined) ?? "";
  console.log("%c∞ Tolva IPTV App", "color:#d946ef;font-size:1rem;font-weight:600");
  if (source) console.log(`%cCurious? Source: ${source}`, "color:#888;font-size:0.75rem");
}

function runExpiration(): void {
  if (isLoginPath(location.pathname)) return;
  void import("../kit/expiration").then((m) => m.injectExpirationDate()).catch(() => {});
}

function refreshIdlePresence(): void {
  if (isLoginPath(location.pathname)) return;
  void (async () => {
    const entry = await getActiveEntry().catch(() => null);
    if (!entry) return;
    await setIdleRichPresence(entry._id, typeof entry.name === "string" ? entry.name : "", presenceArea(location.pathname));
  })().catch(() => {});
}

let started = false;

export function runShellStartup(): void {
  if (started) return;
  started = true;
  step("focus navigation library", () => import("../kit/spatial-navigation"));
  step("translations", () => initI18n());
  if (hasHost()) step("keyring notice", () => import("./keyring-notice").then((m) => m.initKeyringNotice()));
  step("connectivity", () => initConnectivityWatch());
  step("sounds", () => installUiSounds());
  step("haptics", () => installHapticFeedback());
  step("playlist accent", () => initPlaylistAccent());
  step("tv marker", () => {
    if (!isTvDevice()) return;
    document.documentElement.setAttribute("data-tv", "1");
    try {
      localStorage.setItem("xt_is_tv", "1");
    } catch {
      // ignored
    }
  });
  step("back handler", () => installBackHandler());
  step("session snapshot", () => {
    // Its codec checks set up the media framework, which holds the main thread:
    // after the first page is on screen.
    const run = () => void import("../player/diagnostic-snapshot").then((m) => m.logSessionSnapshotOnce()).catch(() => {});
    void afterFirstPaint().then(() => {
      if (typeof requestIdleCallback === "function") requestIdleCallback(run, { timeout: 300 });
      else setTimeout(run, 150);
    });
  });
  step("tv input guard", () => import("./tv-input-guard").then((m) => m.initTvInputGuard()));
  step("splash", () => dismissSplash());
  step("banner", () => printBanner());
  step("expiration", () => {
    runExpiration();
    document.addEventListener(ACTIVE_CHANGED_EVENT, runExpiration);
  });
  step("search shortcut", () => installSearchShortcut());
  step("focus glide", () => installDesktopFocusGlide());
  step("keyboard help", () => installKeyboardHelp());
  step("tray", () => initTrayHandlers());
  step("what's new", () => scheduleWhatsNew());
  step("rendering trial", () => import("./compositing").then((m) => m.initCompositingTrialPrompt()));
  step("idle presence", () => {
    refreshIdlePresence();
    document.addEventListener(ACTIVE_CHANGED_EVENT, refreshIdlePresence);
    if (hasHost()) void listen("xt:external-player-exited", refreshIdlePresence).catch(() => {});
  });
  if (hasHost()) step("receiver", () => initReceiverAutostart());
  step("cast controls", () => import("../cast/cast-pill").then((m) => m.initCastControls()));
  step("downloads pruning", () => {
    pruneDownloadsThrottled();
    document.addEventListener("visibilitychange", () => {
      if (document.visibilityState === "visible") pruneDownloadsThrottled();
    });
    window.addEventListener("focus", () => pruneDownloadsThrottled());
  });
  step("main focus navigation", () => initMainSpatialNav());
}

/** Test seam: forget the per-page flags. */
export function resetShellStartupForTests(): void {
  started = false;
  if (searchShortcut) document.removeEventListener("keydown", searchShortcut);
  searchShortcut = null;
  trayInitialised = false;
  receiverInitialised = false;
  mainNavReady = false;
  lastPrune = -Infinity;
  splashFinished = false;
}
