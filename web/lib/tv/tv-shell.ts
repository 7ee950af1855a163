// The TV shell script: boots once per page life (page swaps between TV routes
// keep it), wires the rail (active item, playlist button and switch dialog),
// the warm-up pill, the swap hygiene, prefetching and the view router.

import { navigate } from "../kit/tv-navigate";
import { installBackHandler } from "../kit/back-handler";
import {
  CATALOG_WARMED_EVENT,
  CATALOG_WARMING_PROGRESS_EVENT,
  CATALOG_WARMING_START_EVENT,
} from "../data/catalog";
import { ACTIVE_CHANGED_EVENT, ENTRIES_UPDATED_EVENT, getActiveEntry, getEntries } from "../data/creds";
import { attachDialogSpatialNav } from "../kit/dialog-spatial-nav";
import {
  installBaseSections,
  installFocusMemory,
  installRailExitMemory,
  installVerticalKeyTracker,
} from "../kit/focus";
import { installHapticFeedback } from "../kit/haptics";
import { ICON_CLOSE, ICON_PLAYLIST_ADD } from "../platform/icons";
import { LOCALE_CHANGED_EVENT, applyTranslations, initI18n, translate } from "../platform/i18n";
import { logger } from "../platform/log";
import { hasHost } from "../platform/host";
import { TV_VIEW_MOUNTED_EVENT, startTvRouter } from "./router";
import { installTvFocusGlide } from "./tv-focus-glide";
import { initConnectivityWatch, initPlaylistAccent, initTvInputGuard } from "../shell/tv-input-guard";
import { installUiSounds } from "../kit/ui-sounds";

declare global {
  interface Window {
    __xtTvShellBooted?: boolean;
  }
}

export const RAIL_ROUTES: readonly string[] = Object.freeze([
  "/tv", "/tv/live", "/tv/movies", "/tv/series", "/tv/search", "/tv/downloads", "/tv/plans", "/tv/settings",
]);
export const WARMUP_KINDS = 3;
export const WARMUP_HIDE_MS = 900;

function step(name: string, run: () => unknown): void {
  try {
    const r = run();
    if (r && typeof (r as Promise<unknown>).catch === "function")
      (r as Promise<unknown>).catch((e) => logger.warn(`[xt:tv-shell] ${name} failed:`, e));
  } catch (e) {
    logger.warn(`[xt:tv-shell] ${name} failed:`, e);
  }
}

// ---- active rail item ----

/** The rail target of a path: its own route, the section of a detail route, or null. */
export function activeRailTarget(pathname: string): string | null {
  let p = pathname.replace(/\/+$/, "");
  if (!p) p = "/";
  if (RAIL_ROUTES.includes(p)) return p;
  if (p.startsWith("/tv/movies/")) return "/tv/movies";
  if (p.startsWith("/tv/series/")) return "/tv/series";
  return null;
}

export function updateActiveRailItem(): void {
  const target = activeRailTarget(location.pathname);
  for (const el of document.querySelectorAll<HTMLAnchorElement>("#tv-nav a[data-tv-nav-item]")) {
    const on = target !== null && el.getAttribute("href") === target;
    el.setAttribute("data-tv-nav-active", on ? "true" : "false");
    if (on) el.setAttribute("aria-current", "page");
    else el.removeAttribute("aria-current");
  }
}

// ---- playlist button and dialog ----

/** The badge of a playlist: its emoji, else the first letter of its title in upper case, else "?". */
export function playlistBadge(entry: { emoji?: unknown; title?: unknown } | null | undefined): string {
  const emoji = typeof entry?.emoji === "string" ? entry.emoji.trim() : "";
  if (emoji) return emoji;
  const title = typeof entry?.title === "string" ? entry.title.trim() : "";
  const first = title ? Array.from(title)[0]! : "";
  return first ? first.toLocaleUpperCase() : "?";
}

async function paintPlaylistButton(): Promise<void> {
  const entry = await getActiveEntry().catch(() => null);
  const mark = document.getElementById("tv-nav-playlist-mark");
  const title = document.getElementById("tv-nav-playlist-title");
  if (mark) mark.textContent = playlistBadge(entry);
  if (title) {
    const t = typeof entry?.title === "string" ? entry.title.trim() : "";
    title.textContent = t || translate("tv.nav.playlist");
  }
}

let playlistDialog: HTMLDialogElement | null = null;

function buildPlaylistDialog(): HTMLDialogElement {
  if (playlistDialog?.isConnected) return playlistDialog;
  const d = document.createElement("dialog");
  d.id = "tv-playlist-dialog";
  d.className = "tv-dialog";
  d.innerHTML =
    `<div class="tv-dialog-head"><h2 class="tv-dialog-title" data-i18n="tv.playlist.switchTitle">Switch playlist</h2>` +
    `<button type="button" id="tv-playlist-dialog-close" class="tv-icon-button tv-focus-inset" data-i18n-attr="aria-label:common.close" aria-label="Close">${ICON_CLOSE}</button></div>` +
    `<div id="tv-playlist-dialog-list" class="tv-dialog-list"></div>` +
    `<div class="tv-dialog-foot"><a href="/tv/login" class="tv-dialog-link tv-focus-inset"><span class="tv-dialog-link-icon" aria-hidden="true">${ICON_PLAYLIST_ADD}</span><span data-i18n="playlist.addCta">Add a playlist</span></a></div>`;
  document.body.append(d);
  applyTranslations(d);
  d.querySelector("#tv-playlist-dialog-close")?.addEventListener("click", () => d.close());
  d.querySelector(".tv-dialog-link")?.addEventListener("click", () => d.close());
  attachDialogSpatialNav(d);
  playlistDialog = d;
  return d;
}

async function reselectCurrentRoute(): Promise<void> {
  try {
    await navigate(location.pathname + location.search, { history: "replace" });
  } catch {
    location.reload();
  }
}

export async function openPlaylistDialog(): Promise<void> {
  const d = buildPlaylistDialog();
  const list = d.querySelector<HTMLElement>("#tv-playlist-dialog-list")!;
  list.replaceChildren();
  const [entries, active] = await Promise.all([getEntries().catch(() => []), getActiveEntry().catch(() => null)]);
  const { createPlaylistRow } = await import("../shell/playlist-rows");
  for (const entry of entries) {
    list.append(
      createPlaylistRow({
        entry,
        isActive: !!active && active._id === entry._id,
        density: "compact",
        onAfterSelect: async () => {
          try {
            d.close();
          } catch {
            // ignored
          }
          await reselectCurrentRoute();
        },
      }),
    );
  }
  if (!d.open) d.showModal();
}

// ---- warm-up pill ----

let pill: HTMLElement | null = null;
let pillText: HTMLElement | null = null;
let pillDot: HTMLElement | null = null;
const warmed = new Set<string>();
let pillHide: ReturnType<typeof setTimeout> | null = null;
// Warm-up runs started and not yet ended. The home's load from disk and the shell's idle warm-up
// can overlap on the same playlist: the first one's end must not hide the pill of the second.
let openRuns = 0;

function ensurePill(): HTMLElement {
  if (!pill) {
    pill = document.createElement("div");
    pill.id = "tv-warmup-indicator";
    pill.setAttribute("role", "status");
    pill.setAttribute("aria-live", "polite");
    pill.hidden = true;
    pillDot = document.createElement("span");
    pillDot.id = "tv-warmup-dot";
    pillDot.setAttribute("data-state", "pending");
    pillText = document.createElement("span");
    pillText.className = "tv-warmup-text";
    pill.append(pillDot, pillText);
  }
  if (!pill.isConnected) document.body.append(pill);
  return pill;
}

export function warmupPillText(done: number): string {
  return `${translate("catalog.warming")}\u2026 ${done}/${WARMUP_KINDS}`;
}

function renderPill(): void {
  ensurePill();
  if (pillText) pillText.textContent = warmupPillText(warmed.size);
}

export function installWarmupPill(): void {
  document.addEventListener(CATALOG_WARMING_START_EVENT, () => {
    if (pillHide) clearTimeout(pillHide);
    pillHide = null;
    openRuns++;
    warmed.clear();
    renderPill();
    pill!.hidden = false;
    pillDot?.setAttribute("data-state", "pending");
  });
  document.addEventListener(CATALOG_WARMING_PROGRESS_EVENT, (e) => {
    const d = (e as CustomEvent<{ kind?: string; status?: string }>).detail;
    if (d?.kind && (d.status === "done" || d.status === "error")) warmed.add(d.kind);
    if (pill && !pill.hidden) renderPill();
  });
  document.addEventListener(CATALOG_WARMED_EVENT, (e) => {
    // The native path also reports each kind as it lands ({kind}); the run has
    // ended only with the event that names no kind.
    if ((e as CustomEvent<{ kind?: unknown } | null>).detail?.kind) return;
    openRuns = Math.max(0, openRuns - 1);
    if (!pill || pill.hidden) return;
    // Another run still open keeps the pill, unless every kind is in: a start whose run never
    // reports its end (a view left half-way) must not hold the pill up; hiding clears the count.
    if (openRuns > 0 && warmed.size < WARMUP_KINDS) return;
    pillDot?.setAttribute("data-state", "done");
    if (pillHide) clearTimeout(pillHide);
    pillHide = setTimeout(() => {
      pillHide = null;
      openRuns = 0;
      if (pill) pill.hidden = true;
    }, WARMUP_HIDE_MS);
  });
  document.addEventListener("astro:page-load", () => {
    if (pill && !pill.isConnected) document.body.append(pill);
  });
  document.addEventListener(LOCALE_CHANGED_EVENT, () => {
    if (pill && !pill.hidden) renderPill();
  });
}

// ---- swap hygiene ----

/** Copies the run-time attributes of the root onto the incoming document's root. */
export function carryRootAttributes(from: Element, to: Element): void {
  for (const a of Array.from(from.attributes)) {
    const n = a.name;
    const keep = n === "style" || n === "lang" || n === "dir" || (n.startsWith("data-") && !n.startsWith("data-astro-transition"));
    if (keep) to.setAttribute(n, a.value);
  }
}

function installSwapHygiene(): void {
  document.addEventListener("astro:before-swap", (e) => {
    const next = (e as Event & { newDocument?: Document }).newDocument;
    if (next) carryRootAttributes(document.documentElement, next.documentElement);
  });
}

function installDialogClosing(): void {
  document.addEventListener("astro:before-swap", () => {
    for (const d of document.querySelectorAll<HTMLDialogElement>("dialog[open]")) {
      try {
        d.close();
      } catch {
        // ignored
      }
    }
  });
}

// ---- prefetch and warm-up ----

const prefetched = new Set<string>();

function installLinkPrefetch(): void {
  document.addEventListener("focusin", (e) => {
    const t = e.target;
    if (!(t instanceof Element)) return;
    const link = t.closest("a[href]");
    const href = link?.getAttribute("href");
    if (!href || !href.startsWith("/tv")) return;
    let abs: string;
    try {
      abs = new URL(href, location.href).href;
    } catch {
      return;
    }
    if (prefetched.has(abs)) return;
    prefetched.add(abs);
    const l = document.createElement("link");
    l.rel = "prefetch";
    l.href = abs;
    document.head.append(l);
  });
}

function scheduleIdleWarmup(): void {
  const run = () => {
    void (async () => {
      const entry = await getActiveEntry();
      if (!entry?._id) return;
      const { warmupActive } = await import("../data/catalog");
      await warmupActive(entry._id);
    })().catch(() => {});
  };
  if (typeof requestIdleCallback === "function") requestIdleCallback(run, { timeout: 2000 });
  else setTimeout(run, 500);
}

// ---- boot ----

export function bootTvShell(): void {
  if (typeof window === "undefined" || window.__xtTvShellBooted) return;
  window.__xtTvShellBooted = true;
  step("translations", () => initI18n());
  step("back handler", () => installBackHandler());
  step("input guard", () => initTvInputGuard());
  step("connectivity", () => initConnectivityWatch());
  step("sounds", () => installUiSounds());
  step("haptics", () => installHapticFeedback());
  step("playlist accent", () => initPlaylistAccent());
  step("vertical keys", () => installVerticalKeyTracker());
  step("rail exit", () => installRailExitMemory());
  step("focus sections", () => installBaseSections());
  step("focus glide", () => installTvFocusGlide());
  step("attribute carry-over", () => installSwapHygiene());
  step("active rail item", () => {
    updateActiveRailItem();
    document.addEventListener("astro:page-load", updateActiveRailItem);
    document.addEventListener(LOCALE_CHANGED_EVENT, updateActiveRailItem);
  });
  step("playlist button", () => {
    void paintPlaylistButton();
    document.addEventListener(ACTIVE_CHANGED_EVENT, () => void paintPlaylistButton());
    document.addEventListener(ENTRIES_UPDATED_EVENT, () => void paintPlaylistButton());
    document.addEventListener(LOCALE_CHANGED_EVENT, () => void paintPlaylistButton());
    // The rail survives swaps, so one listener on the button serves the page life.
    document.getElementById("tv-nav-playlist-btn")?.addEventListener("click", () => void openPlaylistDialog());
  });
  step("link prefetch", () => installLinkPrefetch());
  step("dialogs closed on swap", () => installDialogClosing());
  step("focus memory", () => installFocusMemory(TV_VIEW_MOUNTED_EVENT));
  step("warm-up pill", () => installWarmupPill());
  step("idle warm-up", () => scheduleIdleWarmup());
  // Keyring prompts wait on the user in a window of their own: say where the question is, as the desktop pages do.
  if (hasHost()) step("keyring notice", () => import("../shell/keyring-notice").then((m) => m.initKeyringNotice()));
  step("router", () => startTvRouter());
}
