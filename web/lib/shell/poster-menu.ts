// The context menu of a poster (film, series or live channel): open, play on
// TV, favourite, watch later, watched, download, test and copy the stream.
// One menu at a time; right click or a touch long press opens it.

import { translate } from "../platform/i18n";
import { logger } from "../platform/log";
import {
  clearProgress,
  hasSeriesWatchedOverride,
  isCompleted,
  isFavorite,
  isOnWatchlist,
  markCompleted,
  setSeriesWatchedOverride,
  toggleFavorite,
  toggleWatchlist,
  type Id,
} from "../data/preferences";
import { showToast } from "../kit/toast";

export interface PosterMenuEntry {
  id: Id;
  name?: string | null;
  logo?: string | null;
}

export interface PosterMenuOptions {
  kind: "vod" | "series" | "live";
  entry: PosterMenuEntry;
  activePlaylistId: string;
  anchor: Element;
  point?: { x: number; y: number } | null;
  onOpen(): void;
  onPlayOnTv?(): void;
  favoriteActive?(): boolean;
  onToggleFavorite?(wasFavourite: boolean): void;
  watchlistActive?(): boolean;
  onToggleWatchlist?(wasOnWatchlist: boolean): void;
  watchedActive?(): boolean;
  onToggleWatched?(wasWatched: boolean): void;
  onDownload?(): void;
  buildStreamUrl?(): string | null | undefined;
}

export const POSTER_MENU_ID = "xt-poster-menu";
const TAG = "[xt:poster-menu]";
const LONG_PRESS_MS = 500;
const MOVE_SLOP_PX = 8;

let openMenu: HTMLElement | null = null;
let removeListeners: (() => void) | null = null;

export function closePosterMenu(): void {
  removeListeners?.();
  removeListeners = null;
  openMenu?.remove();
  openMenu = null;
}

/** Top-left corner of a w × h menu in a W × H viewport, 8 px inside every edge that fits. */
export function placeMenu(
  size: { w: number; h: number },
  viewport: { W: number; H: number },
  point: { x: number; y: number } | null | undefined,
  anchorBox: { right: number; top: number } | null,
): { left: number; top: number } {
  const { w, h } = size;
  const { W, H } = viewport;
  let left: number;
  let top: number;
  if (point) {
    left = Math.min(point.x, W - w - 8);
    top = Math.min(point.y, H - h - 8);
  } else {
    const box = anchorBox ?? { right: 0, top: 0 };
    left = Math.min(box.right + 6, W - w - 8);
    top = Math.min(box.top, H - h - 8);
  }
  return { left: Math.max(8, left), top: Math.max(8, top) };
}

function guard(action: () => void): void {
  try {
    action();
  } catch (err) {
    logger.warn(TAG + " handler threw:", err);
  }
}

async function copyUrl(url: string): Promise<void> {
  try {
    const { writeClipboardText } = await import("../platform/clipboard");
    await writeClipboardText(url);
    showToast({ title: translate("stream.toast.copied"), duration: 2200 });
  } catch (err) {
    logger.warn(TAG + " copy stream URL failed:", err);
    showToast({ title: translate("toast.copyError"), variant: "warn", duration: 2800 });
  }
}

export function openPosterMenu(options: PosterMenuOptions): void {
  closePosterMenu();
  const { kind, entry, activePlaylistId: pid } = options;
  const name = entry.name ?? "";
  const meta = { name, logo: entry.logo ?? null };

  const fav = options.favoriteActive ? options.favoriteActive() : pid ? isFavorite(pid, kind, entry.id) : false;
  const onList = kind === "live" ? false : options.watchlistActive ? options.watchlistActive() : pid ? isOnWatchlist(pid, kind, entry.id) : false;
  const watched =
    kind === "live"
      ? false
      : options.watchedActive
        ? options.watchedActive()
        : !pid
          ? false
          : kind === "vod"
            ? isCompleted(pid, "vod", entry.id)
            : hasSeriesWatchedOverride(pid, entry.id);

  const menu = document.createElement("div");
  menu.id = POSTER_MENU_ID;
  menu.setAttribute("role", "menu");
  menu.setAttribute("aria-label", translate("list.menu.ariaFor", { name: name || translate("list.fallbackTitle") }));
  menu.className = "poster-menu";

  const items: Array<[string, () => void]> = [];
  items.push([translate("list.menu.open"), () => options.onOpen()]);
  if (options.onPlayOnTv) {
    const play = options.onPlayOnTv;
    items.push([translate("cast.menu.playOnTv"), () => play()]);
  }
  items.push([
    translate(fav ? "list.menu.favoriteRemove" : "list.menu.favoriteAdd"),
    () => {
      if (options.onToggleFavorite) options.onToggleFavorite(fav);
      else if (pid) toggleFavorite(pid, kind, entry.id, meta);
    },
  ]);
  if (kind !== "live") {
    items.push([
      translate(onList ? "list.menu.watchlistRemove" : "list.menu.watchlistAdd"),
      () => {
        if (options.onToggleWatchlist) options.onToggleWatchlist(onList);
        else if (pid) toggleWatchlist(pid, kind, entry.id, meta);
      },
    ]);
    items.push([
      translate(watched ? "list.menu.watchedUnmark" : "list.menu.watchedMark"),
      () => {
        if (options.onToggleWatched) options.onToggleWatched(watched);
        else if (!pid) return;
        else if (kind === "vod") {
          if (watched) clearProgress(pid, "vod", entry.id);
          else markCompleted(pid, "vod", entry.id, meta);
        } else setSeriesWatchedOverride(pid, entry.id, !watched);
      },
    ]);
  }
  if (kind === "vod" && options.onDownload) {
    const download = options.onDownload;
    items.push([translate("list.menu.download"), () => download()]);
  }
  if (kind !== "series" && options.buildStreamUrl) {
    const build = options.buildStreamUrl;
    items.push([
      translate("stream.menu.test"),
      () => {
        const url = build();
        if (!url) return;
        import("../player/stream-diagnostic-dialog").then(
          (m) => m.openStreamDiagnostic({ url, title: name }),
          () => {},
        );
      },
    ]);
    items.push([
      translate("list.menu.copyUrl"),
      () => {
        const url = build();
        if (url) void copyUrl(url);
      },
    ]);
  }

  for (const [label, action] of items) {
    const button = document.createElement("button");
    button.type = "button";
    button.setAttribute("role", "menuitem");
    button.className = "poster-menu__item";
    button.textContent = label;
    button.addEventListener("click", (e) => {
      e.preventDefault();
      e.stopPropagation();
      closePosterMenu();
      guard(action);
    });
    menu.append(button);
  }
  menu.addEventListener("keydown", (e) => {
    if (e.key !== "ArrowDown" && e.key !== "ArrowUp") return;
    const buttons = [...menu.querySelectorAll<HTMLButtonElement>("button")];
    const at = buttons.indexOf(document.activeElement as HTMLButtonElement);
    const next = buttons[(at + (e.key === "ArrowDown" ? 1 : buttons.length - 1)) % buttons.length];
    e.preventDefault();
    e.stopPropagation();
    next?.focus({ preventScroll: true });
  });

  document.body.append(menu);
  openMenu = menu;
  const rect = menu.getBoundingClientRect();
  const anchorBox = options.anchor?.getBoundingClientRect?.() ?? null;
  const pos = placeMenu(
    { w: rect.width, h: rect.height },
    { W: window.innerWidth || document.documentElement.clientWidth, H: window.innerHeight || document.documentElement.clientHeight },
    options.point,
    anchorBox,
  );
  menu.style.left = pos.left + "px";
  menu.style.top = pos.top + "px";

  const onPointerDown = (e: Event) => {
    if (openMenu && e.target instanceof Node && !openMenu.contains(e.target)) closePosterMenu();
  };
  const onKeyDown = (e: KeyboardEvent) => {
    if (e.key === "Escape") {
      e.preventDefault();
      closePosterMenu();
    }
  };
  const onClose = () => closePosterMenu();
  document.addEventListener("pointerdown", onPointerDown, true);
  document.addEventListener("keydown", onKeyDown, true);
  window.addEventListener("scroll", onClose, true);
  window.addEventListener("blur", onClose);
  window.addEventListener("resize", onClose);
  removeListeners = () => {
    document.removeEventListener("pointerdown", onPointerDown, true);
    document.removeEventListener("keydown", onKeyDown, true);
    window.removeEventListener("scroll", onClose, true);
    window.removeEventListener("blur", onClose);
    window.removeEventListener("resize", onClose);
  };
  menu.querySelector<HTMLButtonElement>("button")?.focus({ preventScroll: true });
}

/** Right click and touch long press on `element` call `handler` with the pointer position. */
export function attachPosterContextMenu(element: HTMLElement, handler: (element: HTMLElement, point: { x: number; y: number }) => void): void {
  let timer: ReturnType<typeof setTimeout> | null = null;
  let fired = false;
  let start = { x: 0, y: 0 };
  const cancel = () => {
    if (timer !== null) clearTimeout(timer);
    timer = null;
  };
  element.addEventListener("contextmenu", (e) => {
    e.preventDefault();
    if (fired) return;
    handler(element, { x: e.clientX, y: e.clientY });
  });
  element.addEventListener("pointerdown", (e) => {
    if (e.pointerType !== "touch") return;
    fired = false;
    start = { x: e.clientX, y: e.clientY };
    cancel();
    timer = setTimeout(() => {
      timer = null;
      fired = true;
      handler(element, start);
    }, LONG_PRESS_MS);
  });
  element.addEventListener("pointermove", (e) => {
    if (e.pointerType !== "touch" || timer === null) return;
    if (Math.abs(e.clientX - start.x) > MOVE_SLOP_PX || Math.abs(e.clientY - start.y) > MOVE_SLOP_PX) cancel();
  });
  element.addEventListener("pointerup", cancel);
  element.addEventListener("pointercancel", cancel);
  element.addEventListener(
    "click",
    (e) => {
      if (!fired) return;
      fired = false;
      e.preventDefault();
      e.stopPropagation();
    },
    true,
  );
}
