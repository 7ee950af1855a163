// A horizontal TV rail of cards: header with title and count, skeletons while
// loading, keyed reconciliation (cards are reused and moved, never rebuilt, so
// the focused card stays the same element), entrance animation, keep-in-view
// scrolling and a prefetch of the artwork next to the focused card.

import { createKeepInView, mountFocusSection, remToPx } from "../kit/focus";
import { translate } from "../platform/i18n";
import { releaseImages } from "../kit/img-cache";
import { MOTION_EASE, isLiteEffects, motionAllowed } from "../platform/motion";
import { createTvCard, tvEntryKey, updateTvCard, type TvCardItem } from "./tv-card";
import { LANGUAGE_CHIPS_CLASS } from "../shell/entry-card";

export interface TvRailHandle {
  el: HTMLElement;
  setLoading(): void;
  setItems(items: readonly TvCardItem[], options?: { animateNew?: boolean; eagerCount?: number }): void;
  /** Runs `fn` once the last `setItems`'s cards are in the rail (now, or when its fade ends); returns a cancel. */
  afterItemsPlaced(fn: () => void): () => void;
  destroy(): void;
}

export const SKELETON_COUNT = 6;
export const PREFETCH_LIMIT = 64;
const FADE_MS = 200;

/**
 * Puts each card's language badge (looked up by the card's `keyAttr`) into its
 * poster frame once the rail's cards are in (a swap from the skeletons brings
 * them in only when its fade ends, later than planned on a busy machine); a
 * pass does nothing once `stillCurrent` says its cards were replaced.
 * Returns a cancel.
 */
export function placeRailBadges(rail: TvRailHandle, badges: ReadonlyMap<string, HTMLElement>, keyAttr: string, stillCurrent: () => boolean): () => void {
  return rail.afterItemsPlaced(() => {
    if (!stillCurrent()) return;
    for (const card of rail.el.querySelectorAll<HTMLElement>(`[${keyAttr}]`)) {
      const frame = card.querySelector<HTMLElement>("[data-poster-wrap]");
      if (!frame) continue;
      frame.querySelector("." + LANGUAGE_CHIPS_CLASS)?.remove();
      const badge = badges.get(card.getAttribute(keyAttr) ?? "");
      if (badge) frame.append(badge.cloneNode(true));
    }
  });
}
const ENTRANCE_MS = 220;
const ENTRANCE_STEP_MS = 30;
const ENTRANCE_CAP = 9;

// ---- artwork prefetch (page life) ----

const warmedUrls: string[] = [];
const warmedSet = new Set<string>();

function saveData(): boolean {
  try {
    return !!(navigator as Navigator & { connection?: { saveData?: boolean } }).connection?.saveData;
  } catch {
    return false;
  }
}

/** Warms an artwork URL into the browser cache, once per page life, 64 remembered. */
export function prefetchImage(url: string | null | undefined): void {
  if (!url || isLiteEffects() || warmedSet.has(url) || saveData()) return;
  if (warmedUrls.length >= PREFETCH_LIMIT) warmedSet.delete(warmedUrls.shift()!);
  warmedUrls.push(url);
  warmedSet.add(url);
  const img = new Image();
  img.decoding = "async";
  img.src = url;
}

/** Test seam. */
export function prefetchedForTests(): string[] {
  return [...warmedUrls];
}

/** The cards 1 … distance places before and after `card`: previous 1, next 1, previous 2, next 2, … */
export function neighbourCards(track: ParentNode, card: Element, distance: number): HTMLElement[] {
  const cards = [...track.querySelectorAll<HTMLElement>("[data-focus-key]")];
  const at = cards.indexOf(card as HTMLElement);
  if (at < 0) return [];
  const out: HTMLElement[] = [];
  for (let d = 1; d <= distance; d++) {
    if (cards[at - d]) out.push(cards[at - d]!);
    if (cards[at + d]) out.push(cards[at + d]!);
  }
  return out;
}

// ---- reconciliation ----

/**
 * Puts one card per item into the track in item order, reusing cards by entry
 * key and moving only the ones out of place; returns the cards it created.
 */
export function reconcileCards(
  track: HTMLElement,
  items: readonly TvCardItem[],
  make: (item: TvCardItem, index: number) => HTMLElement,
): HTMLElement[] {
  const existing = new Map<string, HTMLElement>();
  for (const el of [...track.children] as HTMLElement[]) {
    const key = el.getAttribute("data-entry-key");
    if (key) existing.set(key, el);
  }
  const created: HTMLElement[] = [];
  const keep = new Set<HTMLElement>();
  const cards = items.map((item, i) => {
    const key = tvEntryKey(item);
    let card = existing.get(key);
    if (card && !keep.has(card)) {
      updateTvCard(card, item);
    } else {
      card = make(item, i);
      created.push(card);
    }
    keep.add(card);
    return card;
  });
  // Moving a focused element out of the document blurs it, so the focused card stays where it is:
  // the cards before it are placed from the start of the track, the rest after it.
  const active = document.activeElement;
  const pinned = cards.findIndex((c) => c === active || (!!active && c.contains(active)));
  let prev: HTMLElement | null = null;
  cards.forEach((card, i) => {
    if (i !== pinned || card.parentNode !== track) {
      const wanted: ChildNode | null = prev ? prev.nextSibling : track.firstChild;
      if (wanted !== card) track.insertBefore(card, wanted);
    }
    prev = card;
  });
  for (const el of existing.values()) {
    if (keep.has(el)) continue;
    releaseImages(el);
    el.remove();
  }
  return created;
}

function animateIn(cards: HTMLElement[]): void {
  cards.forEach((card, n) => {
    try {
      card.animate(
        [
          { opacity: 0, transform: "translateY(0.5rem)" },
          { opacity: 1, transform: "translateY(0)" },
        ],
        { duration: ENTRANCE_MS, delay: Math.min(n, ENTRANCE_CAP) * ENTRANCE_STEP_MS, easing: MOTION_EASE, fill: "backwards" },
      );
    } catch {
      // no Web Animations
    }
  });
}

/** A rail section with its focus section and keep-in-view; hidden until it has something to show. */
export function createTvRail(options: { title: string; focusSectionId: string }): TvRailHandle {
  const el = document.createElement("section");
  el.className = "tv-rail";
  el.hidden = true;
  const head = document.createElement("div");
  head.className = "tv-rail-head";
  const title = document.createElement("h2");
  title.className = "tv-rail-title";
  title.textContent = options.title;
  const count = document.createElement("span");
  count.className = "tv-rail-count";
  head.append(title, count);
  const viewport = document.createElement("div");
  viewport.className = "tv-rail-viewport";
  const track = document.createElement("div");
  track.className = "tv-rail-track";
  track.setAttribute("data-rail-track", "1");
  viewport.append(track);
  el.append(head, viewport);

  let loading = false;
  // Cards of a `setItems` still fading in, and what waits for them.
  let fading = 0;
  let placed: Array<() => void> = [];
  const runPlaced = () => {
    const hooks = placed;
    placed = [];
    for (const fn of hooks) fn();
  };
  const removeSection = mountFocusSection(options.focusSectionId, viewport, { enterTo: "last-focused", restrict: "self-first" });
  const disposeKeep = createKeepInView(viewport, "x", () => remToPx(1));
  const onFocus = (e: FocusEvent) => {
    if (isLiteEffects()) return;
    const card = e.target instanceof Element ? e.target.closest("[data-focus-key]") : null;
    if (!card || !track.contains(card)) return;
    for (const n of neighbourCards(track, card, 2)) prefetchImage(n.getAttribute("data-prefetch-url"));
  };
  track.addEventListener("focusin", onFocus);

  const emptyTrack = () => {
    releaseImages(track);
    track.replaceChildren();
  };

  const reconcile = (items: readonly TvCardItem[], animateNew: boolean, eagerCount: number) => {
    const created = reconcileCards(track, items, (item, i) => createTvCard(item, { eager: i < eagerCount }));
    if (animateNew && motionAllowed()) animateIn(created);
  };

  return {
    el,
    setLoading() {
      el.hidden = false;
      count.textContent = "";
      loading = true;
      emptyTrack();
      for (let i = 0; i < SKELETON_COUNT; i++) {
        const s = document.createElement("div");
        s.className = "tv-card-skeleton";
        s.setAttribute("data-skeleton", "1");
        track.append(s);
      }
    },
    setItems(items, opts = {}) {
      const animateNew = opts.animateNew ?? true;
      const eagerCount = opts.eagerCount ?? 0;
      if (items.length === 0) {
        loading = false;
        emptyTrack();
        el.hidden = true;
        runPlaced();
        return;
      }
      el.hidden = false;
      count.textContent = translate("strip.itemCount", { count: items.length });
      if (loading && motionAllowed()) {
        const fade = track.animate([{ opacity: 1 }, { opacity: 0 }], { duration: FADE_MS, easing: "ease-out" });
        fading++;
        fade.onfinish = () => {
          fading--;
          emptyTrack();
          loading = false;
          reconcile(items, animateNew, eagerCount);
          if (fading === 0) runPlaced();
        };
        fade.oncancel = () => {
          if (--fading === 0) runPlaced();
        };
        return;
      }
      if (loading) {
        emptyTrack();
        loading = false;
      }
      reconcile(items, animateNew, eagerCount);
      if (fading === 0) runPlaced();
    },
    afterItemsPlaced(fn) {
      if (fading === 0) {
        fn();
        return () => {};
      }
      placed.push(fn);
      return () => {
        placed = placed.filter((f) => f !== fn);
      };
    },
    destroy() {
      track.removeEventListener("focusin", onFocus);
      releaseImages(track);
      removeSection();
      disposeKeep();
      el.remove();
    },
  };
}
