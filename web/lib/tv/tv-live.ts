// The TV live view: channel groups, the channel list of the chosen group (a
// virtual list, so playlists with many thousands of channels stay fast) with
// its search field, and the now/next guide of the focused channel. OK on a
// channel plays it full screen through the TV player.

import { hydrate } from "../data/cache";
import { getActiveEntry } from "../data/creds";
import { effectiveTvgId, getProgrammesForChannel, getProgrammesSync, loadProgrammes } from "../data/epg-data";
import { createKeepInView, mountFocusSection, remToPx, resetKeepInView, syncKeepInView } from "../kit/focus";
import { getLocale, LOCALE_CHANGED_EVENT, translate } from "../platform/i18n";
import { ICON_STAR } from "../platform/icons";
import { releaseImages, setCachedImage } from "../kit/img-cache";
import { readCachedLiveChannels } from "../data/live-catalog";
import { liteEpgWindow, MOTION_EASE, motionAllowed, THIRTY_MINUTES_MS, tvEpgMode } from "../platform/motion";
import {
  ensureLoaded,
  getAllowedCategories,
  getCategoryMode,
  getCategorySort,
  getFavorites,
  getHiddenCategories,
  getViewSort,
  isFavorite,
  toggleFavorite,
} from "../data/preferences";
import { ALL_GROUP_KEY, groupLiveChannels, searchLiveChannels } from "../cast/tv-cast-channel-list";
import { createActionSheet } from "../kit/action-sheet";
import { isWithinCatchupWindow } from "../provider/catchup";
import { attachLongPress } from "../kit/long-press";
import { openProgrammeDialog } from "../kit/programme-dialog";
import type { TvView } from "./tv-route";
import { formatTimeRange, nowNextSummary, programmesNext24h, type NowNextSummary } from "../player/tv-cast-catchup";
import { tvEl, tvImage } from "../kit/tv-dom";
import { isBackKey } from "../platform/tv-keys";
import { visibleWindow } from "../platform/tv-grid-filter";
import {
  credsForPlaylist,
  getTvEpgService,
  nowNextFromProgrammes,
  pickTvEpgSource,
  playTvCatchup,
  playTvLiveChannel,
  summarizeNowNext,
  tvEpgCreds,
  TV_EPG_SOURCE_CHANGED_EVENT,
  type ShortEpgCreds,
  type ShortEpgNowNext,
  type ShortEpgProgramme,
  type TvChannel,
  type TvEpgSource,
} from "./tv-playback";
import "../../styles/tv-live.css";

export const LAST_CHANNEL_PREFIX = "xt_tv_last_channel:";
const SEARCH_DEBOUNCE_MS = 140;
const GUIDE_DEBOUNCE_MS = 60;
const ROW_REFRESH_MS = 60_000;
const OVERSCAN = 6;

type Channel = TvChannel & { category?: string; categories?: string[]; norm?: string };
interface LiveGroup {
  key: string;
  label: string;
  channels: Channel[];
}
type GuideProgramme = { start: number; stop: number; title: string; desc?: string; rawStart?: number; rawStop?: number; catchupId?: string };

// ---- the guide card's backdrop ----

export const BACKDROP_FADE_MS = 360;
export const BACKDROP_DECODE_WAIT_MS = 400;
const BODY_FADE_MS = 70;
const DAY_MS = 86_400_000;
const BAR_MOVE_MS = 240;

export interface GuideBackdrop {
  /** Shows `logo` (null: none) behind the card; with `animate` the layers cross-fade. */
  set(logo: string | null, animate: boolean): Promise<void>;
  destroy(): void;
}

/**
 * Two stacked layers, one visible. A change loads the new logo into the hidden layer; with
 * animation it waits for the image to decode (400 ms at most) and cross-fades the layers over
 * 360 ms, then releases the old layer's image; otherwise it swaps them at once. A newer change
 * cancels an older one still waiting.
 */
export function createGuideBackdrop(container: HTMLElement): GuideBackdrop {
  const layers = [0, 1].map(() => {
    const layer = tvEl("div", "tv-live-guide-back", { "aria-hidden": "true", "data-visible": "false" });
    container.prepend(layer);
    return layer;
  });
  let visible = 0;
  let shown: string | null = null;
  let token = 0;
  let releaseTimer: ReturnType<typeof setTimeout> | null = null;

  const clear = (layer: HTMLElement) => {
    releaseImages(layer);
    layer.replaceChildren();
  };
  // The image cache may set the address only later (once the layer is in view), so the wait
  // starts from the load event, or at once for an image already there.
  const decoded = (img: HTMLImageElement) =>
    new Promise<void>((resolve) => {
      const timer = setTimeout(resolve, BACKDROP_DECODE_WAIT_MS);
      const done = () => {
        clearTimeout(timer);
        resolve();
      };
      const decode = () => (typeof img.decode === "function" ? img.decode().then(done, done) : done());
      img.addEventListener("error", done, { once: true });
      if (img.complete && img.naturalWidth > 0) void decode();
      else img.addEventListener("load", () => void decode(), { once: true });
    });

  return {
    async set(logo, animate) {
      if (logo === shown) return;
      shown = logo;
      const mine = ++token;
      if (releaseTimer) {
        clearTimeout(releaseTimer);
        releaseTimer = null;
      }
      const from = layers[visible]!;
      const to = layers[1 - visible]!;
      clear(to);
      let img: HTMLImageElement | null = null;
      if (logo) {
        img = tvImage();
        setCachedImage(img, logo, "logo");
        to.append(img);
      }
      const fade = animate && motionAllowed();
      if (fade && img) {
        await decoded(img);
        if (mine !== token) return;
      }
      visible = 1 - visible;
      to.style.transition = fade ? `opacity ${BACKDROP_FADE_MS}ms ${MOTION_EASE}` : "none";
      from.style.transition = to.style.transition;
      to.setAttribute("data-visible", "true");
      from.setAttribute("data-visible", "false");
      if (!fade) {
        clear(from);
        return;
      }
      releaseTimer = setTimeout(() => {
        releaseTimer = null;
        if (mine === token) clear(from);
      }, BACKDROP_FADE_MS);
    },
    destroy() {
      token++;
      if (releaseTimer) clearTimeout(releaseTimer);
      for (const layer of layers) {
        clear(layer);
        layer.remove();
      }
    },
  };
}

// ---- virtual list ----

export interface VirtualListOptions<T> {
  scroller: HTMLElement;
  track: HTMLElement;
  fallbackRowHeightPx: number;
  rowGapPx: number;
  overscan: number;
  keyOf: (item: T) => string;
  buildRow: (item: T, index: number) => HTMLElement;
  onRowUnmount?: (row: HTMLElement) => void;
}

export interface VirtualList<T> {
  setItems(items: readonly T[], focusIndex?: number): void;
  focusIndex(index: number): void;
  focusKey(key: string): boolean;
  currentFocusedIndex(): number;
  rowForKey(key: string): HTMLElement | null;
  forEachMountedRow(fn: (row: HTMLElement, item: T, index: number) => void): void;
  destroy(): void;
}

export function createVirtualList<T>(o: VirtualListOptions<T>): VirtualList<T> {
  let items: readonly T[] = [];
  let rowHeight = o.fallbackRowHeightPx;
  let focus = 0;
  const mounted = new Map<number, HTMLElement>();
  let measureFrame = 0;

  const visibleRows = () => Math.max(1, Math.ceil((o.scroller.clientHeight || window.innerHeight) / rowHeight));
  const place = (row: HTMLElement, index: number) => {
    // top, not a transform: the keep-in-view scroller reads offsetTop.
    row.style.top = `${index * rowHeight}px`;
  };
  const unmount = (index: number) => {
    const row = mounted.get(index);
    if (!row) return;
    mounted.delete(index);
    o.onRowUnmount?.(row);
    releaseImages(row);
    row.remove();
  };
  const mount = (index: number) => {
    if (mounted.has(index) || index < 0 || index >= items.length) return;
    const row = o.buildRow(items[index]!, index);
    row.dataset.vrowIndex = String(index);
    row.style.position = "absolute";
    row.style.insetInline = "0";
    place(row, index);
    mounted.set(index, row);
    o.track.append(row);
  };
  const rewindow = () => {
    const { start, end } = visibleWindow(items.length, focus, visibleRows(), o.overscan);
    const active = document.activeElement;
    for (const [i, row] of mounted) if ((i < start || i >= end) && !row.contains(active)) unmount(i);
    for (let i = start; i < end; i++) mount(i);
  };
  const measure = () => {
    cancelAnimationFrame(measureFrame);
    measureFrame = requestAnimationFrame(() => {
      const row = mounted.get(focus) ?? mounted.values().next().value;
      if (!row) return;
      const h = row.getBoundingClientRect().height + o.rowGapPx;
      if (h > 1 && Math.abs(h - rowHeight) > 0.5) {
        rowHeight = h;
        o.track.style.blockSize = `${items.length * rowHeight}px`;
        for (const [i, r] of mounted) place(r, i);
        rewindow();
        const f = mounted.get(focus);
        if (f) syncKeepInView(o.scroller, f);
      }
    });
  };
  const focusRow = (index: number) => {
    focus = Math.min(Math.max(0, index), items.length - 1);
    if (focus < 0) return;
    mount(focus);
    const row = mounted.get(focus);
    row?.focus({ preventScroll: true });
    rewindow();
    if (row) syncKeepInView(o.scroller, row);
  };
  const indexOfRow = (el: Element | null): number => {
    const row = el?.closest<HTMLElement>("[data-vrow-index]");
    return row && o.track.contains(row) ? Number(row.dataset.vrowIndex) : -1;
  };
  const onFocusIn = (e: FocusEvent) => {
    const i = indexOfRow(e.target as Element);
    if (i >= 0 && i !== focus) {
      focus = i;
      rewindow();
    }
  };
  const onKey = (e: KeyboardEvent) => {
    if (e.ctrlKey || e.metaKey || e.altKey || !items.length) return;
    const from = indexOfRow(document.activeElement);
    if (from < 0) return;
    const page = Math.max(1, visibleRows());
    const last = items.length - 1;
    const to =
      e.key === "ArrowDown" ? from + 1 : e.key === "ArrowUp" ? from - 1 : e.key === "PageDown" ? from + page : e.key === "PageUp" ? from - page : e.key === "Home" ? 0 : e.key === "End" ? last : null;
    if (to === null) return;
    const clamped = Math.min(Math.max(0, to), last);
    if (clamped === from) return;
    e.preventDefault();
    e.stopImmediatePropagation();
    focusRow(clamped);
  };
  o.scroller.addEventListener("keydown", onKey, true);
  o.track.addEventListener("focusin", onFocusIn);
  const resize = typeof ResizeObserver === "function" ? new ResizeObserver(() => (measure(), rewindow())) : null;
  resize?.observe(o.scroller);

  return {
    setItems(list, index = 0) {
      for (const i of [...mounted.keys()]) unmount(i);
      items = list;
      resetKeepInView(o.scroller);
      focus = Math.min(Math.max(0, index), Math.max(0, items.length - 1));
      o.track.style.blockSize = `${items.length * rowHeight}px`;
      rewindow();
      measure();
    },
    focusIndex: focusRow,
    focusKey(key) {
      const i = items.findIndex((it) => o.keyOf(it) === key);
      if (i < 0) return false;
      focusRow(i);
      return true;
    },
    currentFocusedIndex: () => focus,
    rowForKey(key) {
      for (const [i, row] of mounted) if (o.keyOf(items[i]!) === key) return row;
      return null;
    },
    forEachMountedRow(fn) {
      for (const [i, row] of mounted) fn(row, items[i]!, i);
    },
    destroy() {
      cancelAnimationFrame(measureFrame);
      resize?.disconnect();
      o.scroller.removeEventListener("keydown", onKey, true);
      o.track.removeEventListener("focusin", onFocusIn);
      for (const i of [...mounted.keys()]) unmount(i);
    },
  };
}

// ---- view ----

const el = <K extends keyof HTMLElementTagNameMap>(tag: K, cls: string, role?: string): HTMLElementTagNameMap[K] => tvEl(tag, cls, { "data-role": role });

const view: TvView = {
  mount(root, ctx) {
    let destroyed = false;
    const cleanups: Array<() => void> = [];
    const box = el("div", "tv-live");
    root.replaceChildren(box);

    const run = async () => {
      const entry = await getActiveEntry();
      if (destroyed) return;
      if (!entry) {
        const empty = el("div", "tv-live-empty");
        const p = el("p", "tv-live-empty-text");
        p.textContent = translate("list.noPlaylistSelected");
        const a = el("a", "tv-button tv-focus-inset");
        a.href = "/tv/login";
        a.textContent = translate("playlist.addCta");
        a.setAttribute("data-tv-autofocus", "");
        a.setAttribute("data-focus-key", "live:add");
        empty.append(p, a);
        box.replaceChildren(empty);
        a.focus();
        return;
      }
      const pid = entry._id;
      let playing: string | null = null;
      try {
        playing = sessionStorage.getItem(LAST_CHANNEL_PREFIX + pid);
      } catch {
        playing = null;
      }
      const creds = await credsForPlaylist(pid);
      const sc: ShortEpgCreds | null = creds && creds.host ? tvEpgCreds(pid, creds) : null;
      let source: TvEpgSource = pickTvEpgSource(sc);
      const mode = tvEpgMode();
      if (destroyed) return;

      // layout
      const groupsCol = el("section", "tv-live-col tv-live-groups", "groups-col");
      groupsCol.id = "tv-live-groups";
      const groupsHeading = el("h2", "tv-live-heading", "groups-heading");
      groupsHeading.textContent = translate("settings.categories.title");
      const groupsScroller = el("div", "tv-live-scroller", "groups-scroller");
      const groupsTrack = el("div", "tv-live-groups-track", "groups-track");
      groupsScroller.append(groupsTrack);
      groupsCol.append(groupsHeading, groupsScroller);

      const channelsCol = el("section", "tv-live-col tv-live-channels", "channels-col");
      channelsCol.id = "tv-live-channels";
      const search = el("input", "tv-live-search tv-focus-inset", "search");
      search.type = "search";
      search.autocomplete = "off";
      search.spellcheck = false;
      search.placeholder = translate("cast.remote.channelsSearch");
      search.setAttribute("aria-label", search.placeholder);
      search.setAttribute("data-focus-key", "live:search");
      const channelsScroller = el("div", "tv-live-scroller tv-live-channels-scroller", "channels-scroller");
      const channelsTrack = el("div", "tv-live-channels-track", "channels-track");
      channelsScroller.append(channelsTrack);
      const status = el("p", "tv-live-status", "channels-status");
      status.hidden = true;
      channelsCol.append(search, channelsScroller, status);

      const guideCol = el("section", "tv-live-col tv-live-guide", "guide-col");
      guideCol.id = "tv-live-guide";
      const guideScroller = el("div", "tv-live-scroller", "guide-scroller");
      const guideTrack = el("div", "tv-live-guide-track", "guide-track");
      guideScroller.append(guideTrack);
      guideCol.append(guideScroller);

      box.replaceChildren(groupsCol, channelsCol, guideCol);
      // Rows show the next programme only while the channel column is wide.
      const setWide = () => (channelsCol.dataset.liveWide = String(channelsCol.getBoundingClientRect().width >= remToPx(26)));
      setWide();
      if (typeof ResizeObserver === "function") {
        const wide = new ResizeObserver(setWide);
        wide.observe(channelsCol);
        cleanups.push(() => wide.disconnect());
      }
      for (let i = 0; i < 8; i++) channelsTrack.append(el("div", "tv-live-row-placeholder"));

      // The columns follow the reading direction: "forward" is Right in left-to-right, Left in right-to-left.
      const rtl = document.documentElement.getAttribute("dir") === "rtl";
      const fwd = rtl ? "left" : "right";
      const back = rtl ? "right" : "left";
      cleanups.push(mountFocusSection("tv-live-groups", groupsCol, { enterTo: "last-focused", leaveFor: { [fwd]: "@tv-live-channels" } }));
      cleanups.push(mountFocusSection("tv-live-channels", channelsCol, { defaultElement: '[data-now-playing="true"]', enterTo: "default-element", leaveFor: { [back]: "@tv-live-groups", [fwd]: "@tv-live-guide" } }));
      cleanups.push(mountFocusSection("tv-live-guide", guideCol, { restrict: "self-first", leaveFor: { [back]: "@tv-live-channels" } }));
      cleanups.push(createKeepInView(groupsScroller, "y", () => remToPx(7.5)));
      cleanups.push(createKeepInView(channelsScroller, "y", () => Math.round((channelsScroller.clientHeight || window.innerHeight) * 0.35)));
      cleanups.push(createKeepInView(guideScroller, "y", () => remToPx(8.75)));

      // channels
      let channels = readCachedLiveChannels(pid) as Channel[];
      if (!channels.length) {
        await Promise.all([hydrate(pid, "live").catch(() => {}), hydrate(pid, "m3u").catch(() => {})]);
        channels = readCachedLiveChannels(pid) as Channel[];
      }
      if (!channels.length && creds?.host) {
        try {
          const { ensureLive } = await import("../data/catalog");
          const got = await ensureLive(creds, pid);
          channels = Array.isArray(got) ? (readCachedLiveChannels(pid) as Channel[]).length ? (readCachedLiveChannels(pid) as Channel[]) : (got as Channel[]) : [];
        } catch {
          channels = [];
        }
      }
      if (destroyed) return;
      channelsTrack.replaceChildren();
      if (!channels.length) {
        const none = el("div", "tv-live-empty tv-focus-inset");
        none.tabIndex = 0;
        none.textContent = translate("cast.remote.channelsEmpty");
        none.setAttribute("data-tv-autofocus", "");
        box.replaceChildren(none);
        none.focus();
        return;
      }
      await ensureLoaded().catch(() => {});
      const channelById = new Map(channels.map((c) => [String(c.id), c]));
      const makeGroups = () =>
        groupLiveChannels(channels as never, {
          favorites: getFavorites(pid, "live"),
          hiddenCategories: getHiddenCategories(pid, "live"),
          allowedCategories: getAllowedCategories(pid, "live"),
          categoryMode: getCategoryMode(pid, "live"),
          categorySort: getCategorySort(pid, "live"),
          channelSort: getViewSort(pid, "live"),
          uncategorizedLabel: translate("stream.uncategorized"),
          favoritesLabel: translate("cast.remote.channelsFavorites"),
          allLabel: translate("cast.remote.channelsAll"),
        }) as unknown as LiveGroup[];
      let groups = makeGroups();
      if (!groups.length) groups = [{ key: ALL_GROUP_KEY, label: translate("cast.remote.channelsAll"), channels: [] }];
      const wanted = ctx.url.searchParams.get("channel");
      let activeGroup = (wanted && groups.find((g) => g.channels.some((c) => String(c.id) === wanted))) || groups[0]!;
      let displayed: Channel[] = activeGroup.channels;
      let query = "";

      // now/next per row
      const shortAnswers = new Map<string, ShortEpgNowNext>();
      const summaryOf = (c: Channel): NowNextSummary => {
        if (source === "short-epg") return summarizeNowNext(shortAnswers.get(String(c.id)) ?? null);
        const guide = getProgrammesSync(pid);
        return guide ? nowNextSummary(guide.programmes, c as never, pid) : { current: null, next: null };
      };
      const drawNowNext = (row: HTMLElement, c: Channel) => {
        const s = summaryOf(c);
        (row.querySelector('[data-role="now"]') as HTMLElement).textContent = s.current?.title ?? "";
        (row.querySelector('[data-role="next"]') as HTMLElement).textContent = s.next?.title ?? "";
        (row.querySelector('[data-role="progress"] > span') as HTMLElement).style.transform = `scaleX(${s.current?.progress ?? 0})`;
      };
      const askShort = (c: Channel) => {
        if (source !== "short-epg" || !sc) return;
        void getTvEpgService()
          .getNowNext(sc, c.id)
          .then((a) => {
            if (destroyed || !a) return;
            shortAnswers.set(String(c.id), a);
            const row = list.rowForKey(String(c.id));
            if (row) drawNowNext(row, c);
          });
      };

      const buildRow = (c: Channel, index: number): HTMLElement => {
        const id = String(c.id);
        const row = el("button", "tv-live-row tv-focus-inset");
        row.type = "button";
        row.dataset.channelId = id;
        row.dataset.channelKey = id;
        row.setAttribute("data-focus-key", `ch:${id}`);
        if (playing === id) row.dataset.nowPlaying = "true";
        const num = el("span", "tv-live-num");
        num.textContent = typeof c.chno === "number" ? String(c.chno) : String(index + 1);
        const logo = el("span", "tv-live-logo");
        if (c.logo) {
          // A blurred, enlarged copy fills the tile behind the logo itself.
          const back = document.createElement("img");
          back.alt = "";
          back.loading = "lazy";
          back.className = "tv-live-logo-back";
          back.setAttribute("aria-hidden", "true");
          setCachedImage(back, c.logo, "logo");
          const img = document.createElement("img");
          img.alt = "";
          img.loading = "lazy";
          img.className = "tv-live-logo-img";
          setCachedImage(img, c.logo, "logo");
          logo.append(back, img);
        } else logo.textContent = (String(c.name ?? "").trim()[0] ?? "?").toUpperCase();
        const text = el("span", "tv-live-text");
        const name = el("span", "tv-live-name");
        name.textContent = String(c.name ?? "");
        const fav = el("span", "tv-live-fav", "fav");
        fav.textContent = "★";
        fav.hidden = !isFavorite(pid, "live", c.id as never);
        const pill = el("span", "tv-live-pill");
        pill.textContent = translate("cast.remote.statePlaying");
        const now = el("span", "tv-live-now", "now");
        const progress = el("span", "tv-live-progress", "progress");
        progress.append(document.createElement("span"));
        const next = el("span", "tv-live-next", "next");
        // Provider texts take their own direction.
        for (const t of [name, now, next]) t.dir = "auto";
        const head = el("span", "tv-live-head");
        head.append(name, fav, pill);
        text.append(head, now, progress);
        row.append(num, logo, text, next);
        drawNowNext(row, c);
        askShort(c);
        return row;
      };

      const list = createVirtualList<Channel>({
        scroller: channelsScroller,
        track: channelsTrack,
        fallbackRowHeightPx: remToPx(4.5),
        rowGapPx: remToPx(0.5),
        overscan: OVERSCAN,
        keyOf: (c) => String(c.id),
        buildRow,
      });
      cleanups.push(() => list.destroy());

      const onLiveChannelChanged = (id: string) => {
        playing = id;
        try {
          sessionStorage.setItem(LAST_CHANNEL_PREFIX + pid, id);
        } catch {
          // the mark lasts for this mount only
        }
        list.forEachMountedRow((row, ch) => {
          if (String(ch.id) === id) row.dataset.nowPlaying = "true";
          else delete row.dataset.nowPlaying;
        });
      };
      const play = (c: Channel) => {
        void playTvLiveChannel({ playlistId: pid, channel: c, siblings: displayed }, { onLiveChannelChanged });
      };
      const toggleFav = (c: Channel) => {
        toggleFavorite(pid, "live", c.id as never, { name: String(c.name ?? ""), logo: c.logo ?? null });
      };
      const sheet = createActionSheet("tv-live-channel-actions-dialog");
      cleanups.push(() => sheet.destroy());
      const press = attachLongPress<Channel>({
        container: channelsTrack,
        targetSelector: "[data-channel-id]",
        resolveTarget: (row) => channelById.get((row as HTMLElement).dataset.channelId ?? ""),
        onActivate: play,
        onLongPress: (c) =>
          sheet.open(String(c.name ?? ""), [
            { label: translate("stream.menu.play"), onSelect: () => play(c) },
            {
              label: translate(isFavorite(pid, "live", c.id as never) ? "list.menu.favoriteRemove" : "list.menu.favoriteAdd"),
              onSelect: () => toggleFav(c),
            },
          ]),
      });
      cleanups.push(() => press.destroy());

      // guide panel
      const guideCache = new Map<string, ShortEpgProgramme[] | null>();
      const dayCache = new Map<string, GuideProgramme[]>();
      const fetching = new Set<string>();
      let guideFor: Channel | null = null;
      let guideResolved = !!getProgrammesSync(pid);
      // The card lives as long as the view: its backdrop layers cross-fade between channels, which
      // a card built anew (or taken out of the document) would cut short.
      const card = el("div", "tv-live-guide-card");
      card.hidden = true;
      guideTrack.append(card);
      const backdrop = createGuideBackdrop(card);
      const upHeading = el("h3", "tv-live-heading");
      upHeading.hidden = true;
      guideTrack.append(upHeading);
      const rowsByStart = new Map<number, HTMLButtonElement>();
      const rowAction = new WeakMap<HTMLElement, () => void>();
      let rowsFor: string | null = null;
      const dropRows = () => {
        for (const b of rowsByStart.values()) b.remove();
        rowsByStart.clear();
        rowsFor = null;
      };
      cleanups.push(() => backdrop.destroy());
      let bodyToken = 0;
      let shownFraction: number | null = null;
      const showBody = (body: HTMLElement, animate: boolean) => {
        const mine = ++bodyToken;
        const old = card.querySelector<HTMLElement>(":scope > .tv-live-guide-body");
        if (!old) return void card.append(body);
        if (!animate || !motionAllowed() || typeof old.animate !== "function") return void old.replaceWith(body);
        // Out over 70 ms, redrawn, in over 70 ms; a newer draw meanwhile takes the place instead.
        const out = old.animate([{ opacity: 1 }, { opacity: 0 }], { duration: BODY_FADE_MS, easing: MOTION_EASE, fill: "forwards" });
        out.finished.then(
          () => {
            if (mine !== bodyToken || !old.isConnected) return;
            old.replaceWith(body);
            body.animate([{ opacity: 0 }, { opacity: 1 }], { duration: BODY_FADE_MS, easing: MOTION_EASE });
          },
          () => {},
        );
      };
      const drawGuide = (animate = false) => {
        const c = guideFor;
        card.hidden = !c;
        if (!c) {
          upHeading.hidden = true;
          dropRows();
          return;
        }
        void backdrop.set(c.logo || null, animate);
        const id = String(c.id);
        const head = el("div", "tv-live-guide-head");
        const tile = el("span", "tv-live-logo tv-live-guide-logo");
        if (c.logo) {
          const img = tvImage();
          img.className = "tv-live-logo-img";
          setCachedImage(img, c.logo, "logo");
          tile.append(img);
        } else tile.textContent = (String(c.name ?? "").trim()[0] ?? "?").toUpperCase();
        const name = el("div", "tv-live-guide-name");
        name.textContent = String(c.name ?? "");
        name.dir = "auto";
        const fav = isFavorite(pid, "live", c.id as never);
        const favBtn = el("button", "tv-live-guide-fav tv-focus-inset");
        favBtn.type = "button";
        favBtn.setAttribute("data-focus-key", `guide-fav:${id}`);
        favBtn.setAttribute("aria-label", translate(fav ? "detail.action.removeFavorite" : "detail.action.addFavorite"));
        favBtn.setAttribute("aria-pressed", String(fav));
        favBtn.innerHTML = ICON_STAR;
        favBtn.addEventListener("click", () => toggleFav(c));
        head.append(tile, name, favBtn);
        const oldHead = card.querySelector(":scope > .tv-live-guide-head");
        if (oldHead) {
          const starFocused = !!oldHead.querySelector(".tv-live-guide-fav")?.matches(":focus");
          releaseImages(oldHead);
          oldHead.replaceWith(head);
          // A redraw (the star's own toggle among them) keeps the focus on the star.
          if (starFocused) favBtn.focus({ preventScroll: true });
        } else card.append(head);
        let programmes: GuideProgramme[] = [];
        let summary: NowNextSummary;
        let loading = false;
        if (source === "short-epg") {
          const cached = guideCache.get(id);
          if (cached === undefined && sc && !fetching.has(id)) {
            fetching.add(id);
            loading = true;
            void getTvEpgService()
              .getProgrammes(sc, c.id)
              .then((got) => {
                fetching.delete(id);
                if (destroyed) return;
                guideCache.set(id, got ? programmesNext24h(got, startOfDay()) : []);
                if (guideFor === c) drawGuide();
              });
          } else if (cached === undefined) loading = fetching.has(id);
          programmes = cached ?? [];
          summary = nowNextFromProgrammes(cached ?? []);
        } else {
          const guide = getProgrammesSync(pid);
          const gid = effectiveTvgId(c as never, pid);
          summary = guide ? nowNextSummary(guide.programmes, c as never, pid) : { current: null, next: null };
          if (mode === "now-next" && guide && gid) {
            // The now/next guide in memory holds two programmes per channel; the day's list is
            // asked of the guide's store once per guide id and kept.
            const key = `xmltv:${gid}`;
            const cached = dayCache.get(key);
            if (cached === undefined && !fetching.has(key)) {
              fetching.add(key);
              const from = startOfDay();
              void getProgrammesForChannel(pid, gid, { fromMs: from, toMs: from + DAY_MS })
                .catch(() => [])
                .then((got) => {
                  fetching.delete(key);
                  if (destroyed) return;
                  dayCache.set(key, programmesNext24h(got, startOfDay()));
                  if (guideFor === c) drawGuide();
                });
            }
            programmes = cached ?? [];
            loading = cached === undefined;
          } else {
            programmes = guide && gid ? programmesNext24h(guide.programmes.get(gid) ?? [], startOfDay()) : [];
            loading = !programmes.length && !guideResolved;
          }
        }
        const body = el("div", "tv-live-guide-body");
        if (loading) body.append(el("div", "tv-live-guide-placeholder"));
        else if (!summary.current) {
          const none = el("p", "tv-live-guide-none");
          none.textContent = translate("tv.live.noGuide");
          body.append(none);
        } else {
          const t = el("div", "tv-live-guide-title");
          t.textContent = summary.current.title;
          t.dir = "auto";
          const time = el("div", "tv-live-guide-time");
          time.textContent = formatTimeRange(summary.current.start, summary.current.stop, getLocale());
          const bar = el("div", "tv-live-progress");
          const fill = document.createElement("span");
          const to = summary.current.progress;
          fill.style.transform = `scaleX(${to})`;
          // The bar moves from the fraction shown before over 240 ms when animated, else jumps.
          if (animate && motionAllowed() && shownFraction !== null && shownFraction !== to && typeof fill.animate === "function") {
            fill.animate([{ transform: `scaleX(${shownFraction})` }, { transform: `scaleX(${to})` }], { duration: BAR_MOVE_MS, easing: MOTION_EASE, delay: BODY_FADE_MS });
          }
          shownFraction = to;
          bar.append(fill);
          body.append(t, time, bar);
        }
        if (!summary.current) shownFraction = null;
        showBody(body, animate);
        const upcoming = programmes.filter((p) => !(summary.current && p.start === summary.current.start && p.stop === summary.current.stop));
        upHeading.textContent = translate("detail.upNext");
        upHeading.hidden = upcoming.length === 0;
        if (rowsFor !== id) {
          dropRows();
          rowsFor = id;
        }
        // Rows are kept by start time: updated in place and moved into order, so a refresh
        // leaves the focus on the row it was on.
        const now = Date.now();
        const keep = new Set<number>();
        let prev: Element = upHeading;
        for (const p of upcoming) {
          let b = rowsByStart.get(p.start);
          if (!b) {
            const row = el("button", "tv-live-guide-row tv-focus-inset");
            row.type = "button";
            row.addEventListener("click", () => rowAction.get(row)?.());
            rowsByStart.set(p.start, row);
            b = row;
          }
          b.setAttribute("data-focus-key", `guide:${id}:${p.start}`);
          const replayable = p.stop <= now && isWithinCatchupWindow(c as never, p.rawStart ?? p.start, now);
          b.classList.toggle("tv-live-guide-past", p.stop <= now && !replayable);
          const tm = el("span", "tv-live-guide-row-time");
          tm.textContent = formatTimeRange(p.start, p.stop, getLocale());
          const tt = el("span", "tv-live-guide-row-title");
          tt.textContent = p.title;
          tt.dir = "auto";
          if (replayable) {
            b.dataset.replay = "true";
            const badge = el("span", "tv-live-guide-badge");
            badge.textContent = translate("catchup.badge");
            tm.append(badge);
          } else delete b.dataset.replay;
          b.replaceChildren(tm, tt);
          rowAction.set(b, () => (replayable ? replay(c, p) : details(c, p)));
          if (prev.nextElementSibling !== b) {
            // Moving the focused element would blur it in the web view: focus goes back to it.
            const hadFocus = document.activeElement === b;
            prev.after(b);
            if (hadFocus) b.focus({ preventScroll: true });
          }
          prev = b;
          keep.add(p.start);
        }
        for (const [start, b] of [...rowsByStart]) {
          if (keep.has(start)) continue;
          b.remove();
          rowsByStart.delete(start);
        }
      };
      const replay = (c: Channel, p: GuideProgramme) => {
        void playTvCatchup(
          {
            playlistId: pid,
            channel: c,
            startUtcMs: p.rawStart ?? p.start,
            stopUtcMs: p.rawStop ?? p.stop,
            catchupId: p.catchupId ?? null,
            title: p.title,
            logo: c.logo ?? null,
          },
          { onLiveChannelChanged },
        );
      };
      const details = (c: Channel, p: GuideProgramme) =>
        openProgrammeDialog({ title: p.title, desc: p.desc ?? "", start: p.start, stop: p.stop, channelName: String(c.name ?? ""), channelId: c.id });
      let guideTimer: ReturnType<typeof setTimeout> | null = null;
      const onChannelFocus = (e: FocusEvent) => {
        const id = (e.target as HTMLElement).closest<HTMLElement>("[data-channel-id]")?.dataset.channelId;
        const c = id ? channelById.get(id) : undefined;
        if (!c) return;
        if (guideTimer) clearTimeout(guideTimer);
        guideTimer = setTimeout(() => {
          guideFor = c;
          drawGuide(true);
        }, GUIDE_DEBOUNCE_MS);
      };
      channelsTrack.addEventListener("focusin", onChannelFocus);
      cleanups.push(() => channelsTrack.removeEventListener("focusin", onChannelFocus));

      // OK on a row plays it (a key's Enter clicks the button).
      // groups
      const drawGroups = () => {
        groupsTrack.replaceChildren();
        const fmt = new Intl.NumberFormat(getLocale());
        for (const g of groups) {
          const b = el("button", "tv-live-group tv-focus-inset");
          b.type = "button";
          b.dataset.groupKey = g.key;
          b.dataset.active = String(g.key === activeGroup.key);
          b.setAttribute("data-focus-key", `group:${g.key}`);
          const label = el("span", "tv-live-group-label");
          label.textContent = g.label;
          label.dir = "auto";
          const count = el("span", "tv-live-group-count");
          count.textContent = fmt.format(g.channels.length);
          b.append(label, count);
          b.addEventListener("click", () => {
            activeGroup = g;
            search.value = "";
            query = "";
            for (const other of groupsTrack.querySelectorAll<HTMLElement>("[data-group-key]")) other.dataset.active = String(other.dataset.groupKey === g.key);
            show(g.channels, 0);
            list.focusIndex(0);
          });
          groupsTrack.append(b);
        }
      };
      const show = (items: Channel[], focusIndex: number) => {
        displayed = items;
        list.setItems(items, focusIndex);
        status.hidden = items.length > 0;
        status.textContent = items.length ? "" : translate(query ? "livetv.noChannels" : "cast.remote.channelsEmpty");
      };
      drawGroups();
      const startIndex = wanted ? Math.max(0, displayed.findIndex((c) => String(c.id) === wanted)) : 0;
      show(displayed, startIndex);
      list.focusIndex(startIndex);

      // search
      let searchTimer: ReturnType<typeof setTimeout> | null = null;
      search.addEventListener("input", () => {
        if (searchTimer) clearTimeout(searchTimer);
        searchTimer = setTimeout(() => {
          query = search.value.trim();
          show(query ? (searchLiveChannels(channels as never, query) as unknown as Channel[]) : activeGroup.channels, 0);
        }, SEARCH_DEBOUNCE_MS);
      });
      search.addEventListener("keydown", (e) => {
        if (isBackKey(e) && search.value) {
          e.preventDefault();
          e.stopImmediatePropagation();
          search.value = "";
          query = "";
          show(activeGroup.channels, 0);
        }
      });

      // guide loading and refreshes
      const refreshRows = () => list.forEachMountedRow((row, c) => (askShort(c), drawNowNext(row, c)));
      const loadXmltv = (force = false) => {
        if (source === "short-epg" || (!force && getProgrammesSync(pid)) || !creds) return;
        if (force) {
          guideCache.clear();
          dayCache.clear();
        }
        void loadProgrammes(pid, creds, { window: liteEpgWindow(), epgMode: mode === "now-next" ? "now-next" : "full", force })
          .catch(() => null)
          .then(() => {
            if (destroyed) return;
            guideResolved = true;
            refreshRows();
            drawGuide();
          });
      };
      const resolveTimer = setTimeout(() => {
        guideResolved = true;
        if (!destroyed) drawGuide();
      }, 4000);
      cleanups.push(() => clearTimeout(resolveTimer));
      loadXmltv();
      // In the now/next mode the XMLTV guide is reloaded every half hour.
      let reload: ReturnType<typeof setInterval> | null = null;
      const startReload = () => {
        if (reload || source === "short-epg" || mode !== "now-next") return;
        reload = setInterval(() => loadXmltv(true), THIRTY_MINUTES_MS);
      };
      startReload();
      cleanups.push(() => reload && clearInterval(reload));
      const onOffset = (e: Event) => {
        const d = (e as CustomEvent).detail as { playlistId?: string } | undefined;
        if ((d?.playlistId && d.playlistId !== pid) || source === "short-epg") return;
        loadXmltv(true);
      };
      document.addEventListener("xt:epg-offset-changed", onOffset);
      cleanups.push(() => document.removeEventListener("xt:epg-offset-changed", onOffset));
      const onEpg = (e: Event) => {
        const d = (e as CustomEvent).detail as { playlistId?: string } | undefined;
        if (d?.playlistId && d.playlistId !== pid) return;
        guideResolved = true;
        refreshRows();
        drawGuide();
      };
      const onSource = (e: Event) => {
        const d = (e as CustomEvent).detail as { playlistId?: string; source?: TvEpgSource } | undefined;
        if (d?.playlistId !== pid || source !== "short-epg") return;
        source = d.source ?? "xmltv-now-next";
        guideCache.clear();
        dayCache.clear();
        loadXmltv();
        startReload();
        refreshRows();
        drawGuide();
      };
      const onFavs = (e: Event) => {
        const d = (e as CustomEvent).detail as { playlistId?: string; kind?: string; id?: unknown } | undefined;
        if (d?.playlistId !== pid || d.kind !== "live") return;
        list.forEachMountedRow((row, ch) => {
          const star = row.querySelector<HTMLElement>('[data-role="fav"]');
          if (star) star.hidden = !isFavorite(pid, "live", ch.id as never);
        });
        if (guideFor && String(guideFor.id) === String(d.id)) drawGuide();
      };
      const onLocale = () => {
        groupsHeading.textContent = translate("settings.categories.title");
        search.placeholder = translate("cast.remote.channelsSearch");
        search.setAttribute("aria-label", search.placeholder);
        const activeKey = activeGroup.key;
        groups = makeGroups();
        if (!groups.length) return;
        activeGroup = groups.find((g) => g.key === activeKey) ?? activeGroup;
        drawGroups();
      };
      document.addEventListener("xt:favorites-changed", onFavs);
      document.addEventListener(LOCALE_CHANGED_EVENT, onLocale);
      cleanups.push(() => document.removeEventListener("xt:favorites-changed", onFavs));
      cleanups.push(() => document.removeEventListener(LOCALE_CHANGED_EVENT, onLocale));
      document.addEventListener("xt:epg-loaded", onEpg);
      document.addEventListener(TV_EPG_SOURCE_CHANGED_EVENT, onSource);
      cleanups.push(() => document.removeEventListener("xt:epg-loaded", onEpg));
      cleanups.push(() => document.removeEventListener(TV_EPG_SOURCE_CHANGED_EVENT, onSource));
      const refresh = setInterval(() => {
        refreshRows();
        drawGuide();
      }, ROW_REFRESH_MS);
      cleanups.push(() => clearInterval(refresh));
      cleanups.push(() => guideTimer && clearTimeout(guideTimer));
      cleanups.push(() => searchTimer && clearTimeout(searchTimer));
    };
    void run();

    return () => {
      destroyed = true;
      for (const c of cleanups.splice(0).reverse()) {
        try {
          c();
        } catch {
          // the rest still runs
        }
      }
      releaseImages(root);
      root.replaceChildren();
    };
  },
};

function startOfDay(): number {
  const d = new Date();
  d.setHours(0, 0, 0, 0);
  return d.getTime();
}

export default view;
