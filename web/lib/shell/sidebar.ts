// Behaviour of the navigation rail and the portrait tab bar: collapse toggle,
// the "More" panel, download badges and announcements, and the background
// warm-up of the active playlist. The navigation itself is plain links.

import { translate, LOCALE_CHANGED_EVENT } from "../platform/i18n";
import { DOWNLOADS_CHANGED_EVENT, DOWNLOAD_PROGRESS_EVENT, listDownloads, type DownloadRecord } from "../data/downloads";
import { showToast } from "../kit/toast";
import { hasHost } from "../platform/host";

export type NavItem =
  | "home" | "livetv" | "movies" | "series" | "favorites" | "watchlist" | "recently-added" | "epg" | "downloads"
  | "search" | "settings";

export const SIDEBAR_COLLAPSED_KEY = "xt_sidebar_collapsed";
const ACTIVE = new Set(["downloading", "queued", "stalled"]);

export function activeDownloads(records: readonly DownloadRecord[]): DownloadRecord[] {
  return records.filter((r) => ACTIVE.has(r.status));
}

/** Badge text for a count of active downloads: "" hides it. */
export function badgeText(count: number): string {
  if (!(count > 0)) return "";
  return count > 9 ? "9+" : String(count);
}

/** The progress line: a summed percentage while something downloads with known sizes, else the count. */
export function progressText(records: readonly DownloadRecord[]): string {
  const active = activeDownloads(records);
  if (active.length === 0) return "";
  if (active.some((r) => r.status === "downloading")) {
    let done = 0;
    let total = 0;
    for (const r of active) {
      const t = Number(r.bytesTotal);
      if (t > 0) {
        total += t;
        done += Math.max(0, Number(r.bytesDone) || 0);
      }
    }
    if (total > 0) return `${Math.round(Math.min(100, Math.max(0, (done / total) * 100)))}%`;
  }
  return String(active.length);
}

export interface Announcement {
  kind: "done" | "error";
  record: DownloadRecord;
}

/**
 * Compares the queue against the statuses seen before, returns what became
 * done or failed, and updates `seen` (records that are gone are forgotten).
 */
export function diffDownloads(seen: Map<string, string>, records: readonly DownloadRecord[]): Announcement[] {
  const out: Announcement[] = [];
  const ids = new Set<string>();
  for (const r of records) {
    ids.add(r.id);
    const before = seen.get(r.id);
    if (before !== r.status) {
      if (r.status === "done") out.push({ kind: "done", record: r });
      else if (r.status === "error") out.push({ kind: "error", record: r });
    }
    seen.set(r.id, r.status);
  }
  for (const id of [...seen.keys()]) if (!ids.has(id)) seen.delete(id);
  return out;
}

/** What an announcement calls a download: its title, else its file name. */
export function announcedName(record: DownloadRecord): string {
  if (record.title) return record.title;
  const path = typeof record.path === "string" ? record.path : "";
  return path.split(/[\\/]/).pop() ?? "";
}

function announce(a: Announcement): void {
  const name = announcedName(a.record);
  if (a.kind === "done") {
    showToast({ variant: "success", title: translate("downloads.toast.complete"), description: name || undefined });
  } else {
    const description = [name, a.record.error ?? ""].filter((s) => s).join("\n");
    showToast({ variant: "error", title: translate("downloads.toast.failed"), description: description || undefined, duration: 6000 });
  }
}

function setBadge(el: Element | null, text: string): void {
  if (!(el instanceof HTMLElement)) return;
  el.textContent = text;
  el.hidden = text === "";
}

function setText(el: Element | null, text: string): void {
  if (el instanceof HTMLElement) el.textContent = text;
}

async function safeList(): Promise<DownloadRecord[]> {
  try {
    const list = await listDownloads();
    return Array.isArray(list) ? list : [];
  } catch {
    return [];
  }
}

function initDownloads(doc: Document): void {
  const seen = new Map<string, string>();
  let started = false;
  const paint = (records: DownloadRecord[]) => {
    const badge = badgeText(activeDownloads(records).length);
    for (const id of ["sidebar-downloads-badge", "mobile-more-downloads-badge", "mobile-more-btn-badge"]) setBadge(doc.getElementById(id), badge);
    const sub = progressText(records);
    for (const id of ["sidebar-downloads-sub", "mobile-more-downloads-sub"]) setText(doc.getElementById(id), sub);
  };
  const refresh = async (changed: boolean) => {
    const records = await safeList();
    paint(records);
    if (!started) {
      // What was already done or failed before this page opened is not news.
      diffDownloads(seen, records);
      started = true;
      return;
    }
    if (changed) for (const a of diffDownloads(seen, records)) announce(a);
  };
  void refresh(false);
  doc.addEventListener(DOWNLOADS_CHANGED_EVENT, () => void refresh(true));
  doc.addEventListener(DOWNLOAD_PROGRESS_EVENT, () => void refresh(false));
}

function readStored(): string | null {
  try {
    return localStorage.getItem(SIDEBAR_COLLAPSED_KEY);
  } catch {
    return null;
  }
}

function initCollapse(doc: Document): void {
  const root = doc.documentElement;
  const toggle = doc.getElementById("sidebar-collapse-toggle");
  if (!toggle) return;
  const label = () => {
    const collapsed = root.hasAttribute("data-sidebar-collapsed");
    const text = translate(collapsed ? "sidebar.expand" : "sidebar.collapse");
    toggle.setAttribute("aria-label", text);
    toggle.setAttribute("title", text);
    toggle.setAttribute("aria-expanded", collapsed ? "false" : "true");
  };
  // The boot script sets the attribute before first paint; follow it here too
  // in case the page was opened without it.
  if (readStored() === "1") root.setAttribute("data-sidebar-collapsed", "");
  label();
  doc.addEventListener(LOCALE_CHANGED_EVENT, label);
  const rail = doc.querySelector(".sidebar-rail");
  let timer: ReturnType<typeof setTimeout> | null = null;
  const endAnimation = () => {
    root.removeAttribute("data-rail-animating");
    if (timer !== null) clearTimeout(timer);
    timer = null;
  };
  rail?.addEventListener("transitionend", (e) => {
    if ((e as TransitionEvent).propertyName === "width" && e.target === rail) endAnimation();
  });
  toggle.addEventListener("click", () => {
    root.setAttribute("data-rail-animating", "");
    const collapsed = !root.hasAttribute("data-sidebar-collapsed");
    root.toggleAttribute("data-sidebar-collapsed", collapsed);
    try {
      localStorage.setItem(SIDEBAR_COLLAPSED_KEY, collapsed ? "1" : "0");
    } catch {
      // The choice still holds for this page.
    }
    label();
    if (timer !== null) clearTimeout(timer);
    timer = setTimeout(endAnimation, 500);
  });
}

function initMorePanel(doc: Document): (open: boolean) => void {
  const button = doc.getElementById("mobile-more-btn");
  const panel = doc.getElementById("mobile-more-panel");
  const nav = doc.querySelector("[data-mobile-nav]");
  if (!button || !panel) return () => {};
  const isOpen = () => panel.getAttribute("data-open") === "true";
  const set = (open: boolean) => {
    button.setAttribute("aria-expanded", open ? "true" : "false");
    panel.setAttribute("data-open", open ? "true" : "false");
    panel.setAttribute("aria-hidden", open ? "false" : "true");
    panel.toggleAttribute("inert", !open);
  };
  set(false);
  button.addEventListener("click", (e) => {
    e.stopPropagation();
    set(!isOpen());
  });
  doc.addEventListener("click", (e) => {
    if (!isOpen()) return;
    const t = e.target as Node | null;
    if (t && nav?.contains(t)) return;
    set(false);
  });
  doc.addEventListener(
    "keydown",
    (e) => {
      if (e.key !== "Escape" || !isOpen()) return;
      e.preventDefault();
      e.stopImmediatePropagation();
      set(false);
      button.focus();
    },
    true,
  );
  return set;
}

const CAST_SESSION_CHANGED = "xt:cast-session-changed";

/**
 * The Play on TV buttons of the rail and the More panel: a dismissed cast comes
 * back into view, otherwise the TV picker opens and a picked TV is connected.
 * The dots and the icon colour show whether a cast session exists.
 */
function initCastButtons(doc: Document, closeMore: () => void): void {
  if (!hasHost() || String(navigator.userAgent || "").toLowerCase().includes("android")) return;
  const rail = doc.getElementById("sidebar-cast-btn");
  const mobile = doc.getElementById("mobile-cast-btn");
  if (!rail && !mobile) return;
  for (const b of [rail, mobile]) if (b) b.hidden = false;
  const paint = (active: boolean) => {
    for (const id of ["sidebar-cast-dot", "mobile-cast-dot"]) {
      const dot = doc.getElementById(id);
      if (dot) dot.hidden = !active;
    }
    for (const b of [rail, mobile]) b?.toggleAttribute("data-active", active);
  };
  const refresh = () =>
    import("../cast/tv-cast")
      .then((m) => paint(!!m.getCastSession()))
      .catch(() => {});
  const open = async () => {
    const cast = await import("../cast/tv-cast");
    const session = cast.getCastSession();
    if (session?.dismissed) {
      cast.updateCastSession({ dismissed: false });
      return;
    }
    const { openTvDevicePicker } = await import("../cast/tv-device-dialog");
    const device = await openTvDevicePicker();
    if (!device) return;
    const { castConnect } = await import("../cast/tv-cast-play");
    await castConnect(device);
  };
  rail?.addEventListener("click", () => void open().catch(() => {}));
  mobile?.addEventListener("click", () => {
    closeMore();
    void open().catch(() => {});
  });
  void refresh();
  doc.addEventListener(CAST_SESSION_CHANGED, () => void refresh());
}

function isLoginPath(path: string): boolean {
  return /^\/login(\/|\.html)?$/.test(path) || path.startsWith("/login/");
}

function initWarmup(win: Window): void {
  if (isLoginPath(win.location.pathname)) return;
  const run = () => {
    import("../data/catalog")
      .then((m) => m.warmupActive())
      .catch(() => {});
  };
  const first = () => {
    const ric = (win as Window & { requestIdleCallback?: (cb: () => void, o?: { timeout: number }) => number }).requestIdleCallback;
    if (typeof ric === "function") ric(run, { timeout: 2000 });
    else setTimeout(run, 500);
  };
  first();
  win.document.addEventListener("xt:active-changed", run);
}

let started = false;

/** Wires the rail and tab bar of this page; later calls do nothing. */
export function initSidebar(options: { warm?: boolean } = {}): void {
  if (started || typeof document === "undefined") return;
  started = true;
  initCollapse(document);
  const setMore = initMorePanel(document);
  initCastButtons(document, () => setMore(false));
  initDownloads(document);
  if (options.warm !== false) initWarmup(window);
}
