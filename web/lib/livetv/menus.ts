// The channel menu of a list row (right-click or a long press) and the
// more-actions menu of the player header, with the channel actions they run.
import { getMonoAudioEnabled, getVideoScale, setMonoAudioEnabled, setVideoScale } from "../platform/app-settings";
import { isCustomHost, isLikelyM3USource } from "../data/creds";
import type { CustomChannelSource } from "../data/custom-playlist";
import { createSpatialNavSection, type SpatialSectionHandle } from "../kit/dialog-spatial-nav";
import { hasHost } from "../platform/host";
import { translate } from "../platform/i18n";
import { ICON_CHECK } from "../platform/icons";
import { logger } from "../platform/log";
import {
  channelOverrideKey,
  clearAllVideoScaleOverrides,
  getVideoScaleOverride,
  overrideSourceFields,
  setChannelOverride,
  setVideoScaleOverride,
} from "../data/preferences";
import { showToast } from "../kit/toast";
import { isBackKey } from "../platform/tv-keys";
import type { ChannelRecord } from "./data-adapters";
import { isAudioOnly, radioChannelId, toggleAudioOnly } from "./radio";
import { el, page, setHeaderMenuCloser } from "./state";
import { liveStats } from "./stats";

const TAG = "[xt:livetv]";
const LONG_PRESS_MS = 500;
const MOVE_CANCEL_PX = 8;
const EDGE_PX = 8;

/** What the menus call in the page's other modules. */
export const menuHooks = {
  tune: (_id: number, _name: string) => {},
  streamUrlFor: (_id: number): string => "",
  applyVideoScale: () => {},
  previewVideoScale: (_mode: string) => {},
};

interface MenuItem {
  label: string;
  role?: "menuitem" | "menuitemcheckbox";
  checked?: boolean;
  act: (button: HTMLButtonElement) => void;
}
type Entry = MenuItem | "separator";

function buildMenu(id: string, label: string, entries: Entry[]): HTMLElement {
  const menu = document.createElement("div");
  menu.id = id;
  menu.className = "lt-menu poster-menu-enter";
  menu.setAttribute("role", "menu");
  menu.setAttribute("aria-label", label);
  for (const e of entries) {
    if (e === "separator") {
      const sep = document.createElement("div");
      sep.className = "lt-menu__sep";
      sep.setAttribute("role", "separator");
      menu.appendChild(sep);
      continue;
    }
    const b = document.createElement("button");
    b.type = "button";
    b.className = "lt-menu__item";
    b.setAttribute("role", e.role ?? "menuitem");
    const check = document.createElement("span");
    check.className = "lt-menu__check";
    check.setAttribute("aria-hidden", "true");
    const text = document.createElement("span");
    text.className = "lt-menu__label";
    text.textContent = e.label;
    b.append(check, text);
    if (e.role === "menuitemcheckbox") paintCheck(b, !!e.checked);
    b.addEventListener("click", (ev) => {
      ev.stopPropagation();
      e.act(b);
    });
    menu.appendChild(b);
  }
  menu.addEventListener("keydown", (ev) => {
    if (ev.key !== "ArrowDown" && ev.key !== "ArrowUp") return;
    const items = [...menu.querySelectorAll<HTMLElement>('[role^="menuitem"]')];
    const at = items.indexOf(document.activeElement as HTMLElement);
    const next = items[(at + (ev.key === "ArrowDown" ? 1 : -1) + items.length) % items.length];
    next?.focus({ preventScroll: true });
    ev.preventDefault();
  });
  return menu;
}

function paintCheck(b: HTMLElement, on: boolean): void {
  b.setAttribute("aria-checked", on ? "true" : "false");
  const check = b.querySelector(".lt-menu__check");
  if (check) check.innerHTML = on ? ICON_CHECK : "";
}

function clampLeft(x: number, w: number): number {
  return Math.max(EDGE_PX, Math.min(x, window.innerWidth - w - EDGE_PX));
}
function clampTop(y: number, h: number): number {
  return Math.max(EDGE_PX, Math.min(y, window.innerHeight - h - EDGE_PX));
}

// ---- Channel menu -------------------------------------------------------------------------------

let channelMenu: { el: HTMLElement; section: SpatialSectionHandle; off: () => void } | null = null;

export function closeChannelMenu(): void {
  const m = channelMenu;
  if (!m) return;
  channelMenu = null;
  m.off();
  m.section.teardown();
  m.el.remove();
}

function channelEntries(c: ChannelRecord): Entry[] {
  const name = c.name || "";
  const act = (fn: () => void) => () => {
    closeChannelMenu();
    fn();
  };
  const entries: Entry[] = [
    { label: translate("stream.menu.play"), act: act(() => menuHooks.tune(c.id, c.name)) },
    {
      label: translate("stream.menu.test"),
      act: act(() => {
        const url = menuHooks.streamUrlFor(c.id);
        if (!url) return;
        void import("../player/stream-diagnostic-dialog")
          .then((m) => m.openStreamDiagnostic({ url, title: name || translate("livetv.channelNumbered", { id: c.id }) }))
          .catch(() => {});
      }),
    },
    {
      label: translate("stream.menu.copy"),
      act: act(() => {
        const url = menuHooks.streamUrlFor(c.id);
        if (!url) return;
        void import("../platform/clipboard")
          .then((m) => m.writeClipboardText(url))
          .then(() => showToast({ title: translate("stream.toast.copied"), variant: "success", duration: 2200 }))
          .catch((e) => logger.warn(`${TAG} copy stream URL failed:`, e));
      }),
    },
  ];
  if (hasHost()) entries.push({ label: translate("cast.menu.playOnTv"), act: act(() => castChannel(c.id, c, c.name)) });
  const custom = isCustomHost(page.activeCreds.host);
  const source = customSource(c);
  if (source)
    entries.push({
      label: translate("stream.menu.addToCustom"),
      act: act(() => {
        void import("../shell/add-to-custom-dialog")
          .then((m) => m.addToCustomPlaylist(source, { name: c.name || "", logo: c.logo ?? null, group: c.category || null, tvgId: c.tvgId || null }))
          .catch(() => {});
      }),
    });
  if (!custom && !c.unresolved && page.activePlaylistId && channelOverrideKey(c as never, page.isM3U)) {
    entries.push(
      "separator",
      { label: translate("stream.menu.editChannel"), act: act(() => editChannel(c)) },
      { label: translate("stream.menu.hideChannel"), act: act(() => hideChannel(c)) },
    );
  }
  return entries;
}

/** Play on TV for a channel: the device picker, then the channel on the chosen receiver with its list as the window. */
function castChannel(id: number, c: ChannelRecord | undefined, name: string): void {
  void Promise.all([import("../cast/tv-cast"), import("../cast/tv-cast-play"), import("./tune")])
    .then(([cast, play, tune]) => {
      const ids = page.visibleChannels.map((v) => String(v.id));
      const pid = page.activePlaylistId;
      play.castLiveChannelToTv({
        contentTitle: name || null,
        title: name || "",
        logo: c?.logo ?? null,
        buildSrc: () => (c ? menuHooks.streamUrlFor(id) || null : null),
        drm: c && (c.manifestType || c.licenseKey) ? { manifestType: c.manifestType ?? null, drmScheme: c.drmScheme ?? null, licenseKey: c.licenseKey ?? null } : undefined,
        headers: c && (c.userAgent || c.referer) ? { userAgent: c.userAgent ?? null, referer: c.referer ?? null } : undefined,
        preferNativeHls: false,
        stopLocal: () => tune.releaseLocalPlayback(),
        restoreLocal: () => menuHooks.tune(id, name),
        liveContext: pid ? cast.buildLiveCastContext(pid, ids.includes(String(id)) ? ids : [String(id)], String(id)) : undefined,
      })();
    })
    .catch((e) => logger.warn(`${TAG} Play on TV failed:`, e));
}

/** Where a copy of the channel in a custom playlist points: none inside a custom playlist. */
export function customSource(c: ChannelRecord): CustomChannelSource | null {
  const cr = page.activeCreds;
  if (!page.activePlaylistId || isCustomHost(cr.host)) return null;
  if (isLikelyM3USource(cr.host, cr.user, cr.pass)) {
    const url = page.streamUrls.get(c.id) || c.url || "";
    return url ? { kind: "m3u", entryId: page.activePlaylistId, url, name: c.name || "" } : null;
  }
  return { kind: "xtream", entryId: page.activePlaylistId, streamId: c.id };
}

export function openChannelMenu(c: ChannelRecord, anchor: HTMLElement | null, point: { x: number; y: number } | null): void {
  closeChannelMenu();
  const label = translate("livetv.menu.actionsFor", { name: c.name || translate("livetv.channelFallbackName") });
  const menu = buildMenu("xt-channel-menu", label, channelEntries(c));
  document.body.appendChild(menu);
  const { width, height } = menu.getBoundingClientRect();
  let left: number;
  let top: number;
  if (point) {
    left = point.x;
    top = point.y;
  } else if (anchor) {
    const r = anchor.getBoundingClientRect();
    left = r.right + 6;
    top = r.top;
  } else {
    left = (window.innerWidth - width) / 2;
    top = (window.innerHeight - height) / 2;
  }
  menu.style.left = `${clampLeft(left, width)}px`;
  menu.style.top = `${clampTop(top, height)}px`;
  const section = createSpatialNavSection({ id: "xt-channel-menu-section", selector: '#xt-channel-menu [role="menuitem"]' });
  section.open();
  const onDown = (ev: PointerEvent) => {
    if (!menu.contains(ev.target as Node)) closeChannelMenu();
  };
  const onKey = (ev: KeyboardEvent) => {
    if (!isBackKey(ev)) return;
    ev.preventDefault();
    ev.stopPropagation();
    closeChannelMenu();
    anchor?.focus({ preventScroll: true });
  };
  const close = () => closeChannelMenu();
  const list = el("list");
  document.addEventListener("pointerdown", onDown, true);
  document.addEventListener("keydown", onKey, true);
  window.addEventListener("blur", close);
  window.addEventListener("resize", close);
  list?.addEventListener("scroll", close, { passive: true });
  channelMenu = {
    el: menu,
    section,
    off: () => {
      document.removeEventListener("pointerdown", onDown, true);
      document.removeEventListener("keydown", onKey, true);
      window.removeEventListener("blur", close);
      window.removeEventListener("resize", close);
      list?.removeEventListener("scroll", close);
    },
  };
  const focusSecond = () => {
    if (channelMenu?.el !== menu || menu.contains(document.activeElement)) return;
    menu.querySelectorAll<HTMLElement>('[role="menuitem"]')[1]?.focus({ preventScroll: true });
  };
  focusSecond();
  // A right-click's press resolves its own focus after the contextmenu event (the menu now under
  // the pointer takes none, so the focus would drop to the body): focus again once it has.
  setTimeout(focusSecond, 0);
}

/** The edit dialog with the provider's own name and logo (the record as loaded, before overrides). */
function editChannel(c: ChannelRecord): void {
  const raw = page.rawChannels.find((r) => r.id === c.id && (!page.isM3U || r.url === c.url)) ?? c;
  void import("../shell/channel-edit-dialog")
    .then((m) =>
      m.openChannelEditDialog({ playlistId: page.activePlaylistId, channel: c as never, isM3U: page.isM3U, providerName: raw.name || c.name, providerLogo: raw.logo ?? null }),
    )
    .catch(() => {});
}

/** Hides a channel through its override, with an Undo that brings it back. */
export function hideChannel(c: ChannelRecord): void {
  const pid = page.activePlaylistId;
  const key = channelOverrideKey(c as never, page.isM3U);
  if (!pid || !key) return;
  const src = overrideSourceFields(c as never);
  setChannelOverride(pid, key, { hidden: true, srcName: src.srcName, srcTvgId: src.srcTvgId });
  showToast({
    title: translate("stream.toast.channelHidden", { name: c.name || translate("livetv.channelFallbackName") }),
    duration: 6000,
    action: { label: translate("common.undo"), onClick: () => setChannelOverride(pid, key, { hidden: false }) },
  });
}

/** Context menu and long press on a list row. */
export function bindRowMenu(row: HTMLElement, c: ChannelRecord): void {
  row.addEventListener("contextmenu", (ev) => {
    ev.preventDefault();
    openChannelMenu(c, row, { x: ev.clientX, y: ev.clientY });
  });
  let timer: ReturnType<typeof setTimeout> | null = null;
  let x0 = 0;
  let y0 = 0;
  const stop = () => {
    if (timer) clearTimeout(timer);
    timer = null;
  };
  row.addEventListener("pointerdown", (ev) => {
    if (ev.pointerType !== "touch") return;
    stop();
    x0 = ev.clientX;
    y0 = ev.clientY;
    timer = setTimeout(() => {
      timer = null;
      openChannelMenu(c, row, { x: x0, y: y0 });
      const swallow = (e: Event) => {
        e.preventDefault();
        e.stopPropagation();
      };
      row.addEventListener("click", swallow, { capture: true, once: true });
    }, LONG_PRESS_MS);
  });
  row.addEventListener("pointermove", (ev) => {
    if (ev.pointerType !== "touch" || !timer) return;
    if (Math.abs(ev.clientX - x0) > MOVE_CANCEL_PX || Math.abs(ev.clientY - y0) > MOVE_CANCEL_PX) stop();
  });
  row.addEventListener("pointerup", stop);
  row.addEventListener("pointercancel", stop);
}

// ---- More-actions menu ------------------------------------------------------------------------

let moreMenu: { el: HTMLElement; trigger: HTMLElement; section: SpatialSectionHandle; off: () => void } | null = null;

export function closeMoreActionsMenu(refocus = true): void {
  const m = moreMenu;
  if (!m) return;
  moreMenu = null;
  setHeaderMenuCloser(null);
  m.off();
  m.section.teardown();
  m.el.remove();
  m.trigger.setAttribute("aria-expanded", "false");
  if (refocus) m.trigger.focus({ preventScroll: true });
}

function openDisplayMode(id: number): void {
  const pid = page.activePlaylistId;
  const effective = (pid ? getVideoScaleOverride(pid, "live", id) : null) ?? getVideoScale();
  void import("../player/quality-badge")
    .then(async (m) => {
      const choice = await m.openVideoScaleDialog({
        currentMode: effective,
        onPreview: (mode) => menuHooks.previewVideoScale(mode),
      });
      menuHooks.applyVideoScale();
      if (!choice) return;
      if (choice.applyToAll) {
        if (pid) clearAllVideoScaleOverrides(pid, "live");
        setVideoScale(choice.mode);
        showToast({
          title: translate("stream.scale.toastAllChannels", { mode: translate(m.videoScaleLabelKey(choice.mode)) }),
          duration: 2200,
        });
      } else if (pid) setVideoScaleOverride(pid, "live", id, choice.mode);
    })
    .catch(() => {});
}

export function openMoreActionsMenu(trigger: HTMLElement, id: number, c: ChannelRecord | undefined, url: string, name: string): void {
  if (moreMenu?.trigger === trigger) {
    closeMoreActionsMenu();
    return;
  }
  closeMoreActionsMenu(false);
  const close = () => closeMoreActionsMenu(false);
  const entries: Entry[] = [];
  if ((document as Document & { pictureInPictureEnabled?: boolean }).pictureInPictureEnabled === true) {
    entries.push({
      label: translate("detail.action.pip"),
      act: () => {
        close();
        void import("../player/quality-badge").then((m) => m.togglePictureInPicture(page.playerHandle)).catch(() => {});
      },
    });
  }
  entries.push({
    label: translate("stream.scale.button"),
    act: () => {
      close();
      openDisplayMode(id);
    },
  });
  if (!c?.isRadio) {
    entries.push({
      label: translate("livetv.audioOnly"),
      role: "menuitemcheckbox",
      checked: isAudioOnly(id) || radioChannelId === id,
      act: () => {
        close();
        toggleAudioOnly(id, url, name);
      },
    });
  }
  entries.push({
    label: translate("settings.monoAudio.title"),
    role: "menuitemcheckbox",
    checked: getMonoAudioEnabled(),
    act: (b) => {
      const on = !getMonoAudioEnabled();
      setMonoAudioEnabled(on);
      paintCheck(b, on);
    },
  });
  entries.push({
    label: translate("player.stats.title"),
    role: "menuitemcheckbox",
    checked: liveStats().isOverlayVisible(),
    act: () => {
      close();
      liveStats().toggleOverlay();
    },
  });
  entries.push({
    label: translate("stream.health.menu"),
    act: () => {
      close();
      void liveStats().openHealthDialog();
    },
  });
  if (hasHost())
    entries.push({
      label: translate("cast.menu.playOnTv"),
      act: () => {
        close();
        castChannel(id, c, name);
      },
    });
  const menu = buildMenu("current-more-menu", translate("livetv.moreActions"), entries);
  document.body.appendChild(menu);
  const { width, height } = menu.getBoundingClientRect();
  const r = trigger.getBoundingClientRect();
  menu.style.left = `${clampLeft(r.right - width, width)}px`;
  menu.style.top = `${clampTop(r.bottom + 6, height)}px`;
  trigger.setAttribute("aria-expanded", "true");
  const section = createSpatialNavSection({ id: "current-more-menu-section", selector: '#current-more-menu [role^="menuitem"]' });
  section.open();
  const onDown = (ev: PointerEvent) => {
    const t = ev.target as Node;
    if (!menu.contains(t) && !trigger.contains(t)) close();
  };
  const onKey = (ev: KeyboardEvent) => {
    if (!isBackKey(ev)) return;
    ev.preventDefault();
    ev.stopPropagation();
    closeMoreActionsMenu(true);
  };
  document.addEventListener("pointerdown", onDown, true);
  document.addEventListener("keydown", onKey, true);
  window.addEventListener("blur", close);
  window.addEventListener("resize", close);
  setHeaderMenuCloser(closeMoreActionsMenu);
  moreMenu = {
    el: menu,
    trigger,
    section,
    off: () => {
      document.removeEventListener("pointerdown", onDown, true);
      document.removeEventListener("keydown", onKey, true);
      window.removeEventListener("blur", close);
      window.removeEventListener("resize", close);
    },
  };
  menu.querySelector<HTMLElement>('[role^="menuitem"]')?.focus({ preventScroll: true });
}

/** Binds the header's dots button of the channel `id` (after each header render). */
export function bindMoreButton(id: number, c: ChannelRecord | undefined, name: string): void {
  const b = el("current-more-btn");
  if (!b) return;
  b.addEventListener("click", (ev) => {
    ev.stopPropagation();
    openMoreActionsMenu(b, id, c, menuHooks.streamUrlFor(id), name);
  });
}
