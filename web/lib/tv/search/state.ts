// The one state of a TV search view mount, read and written by the view's
// modules, with the types and small helpers they share.
import { getLanguageGroupingEnabled } from "../../platform/app-settings";
import { isLanguageGroupingStoredOn } from "../../platform/language-groups";
import { isLiteEffects } from "../../platform/motion";
import type { RecentSearch } from "../../data/preferences";
import type { TvMountContext } from "../tv-route";
import type { TvRailHandle } from "../tv-rail";

const IDLE_TIMEOUT_MS = 6000;
const IDLE_FALLBACK_MS = 1200;

export type Kind = "live" | "vod" | "series";
export type Entry = { id: number | string; name?: string; category?: string; norm?: string; logo?: string | null; year?: unknown; rating?: unknown; [k: string]: unknown };

export const RAILS: ReadonlyArray<{ kind: Kind; section: string; title: string }> = [
  { kind: "live", section: "tv-search-channels", title: "search.results.live" },
  { kind: "vod", section: "tv-search-movies", title: "search.results.vod" },
  { kind: "series", section: "tv-search-series", title: "search.results.series" },
];

export function languageGroupingOn(): boolean {
  return isLiteEffects() ? isLanguageGroupingStoredOn() : getLanguageGroupingEnabled();
}

export const make = <K extends keyof HTMLElementTagNameMap>(tag: K, cls: string): HTMLElementTagNameMap[K] => {
  const e = document.createElement(tag);
  e.className = cls;
  return e;
};

export const idle = (fn: () => void): (() => void) => {
  const w = window as Window & { requestIdleCallback?: (cb: () => void, o?: { timeout: number }) => number; cancelIdleCallback?: (h: number) => void };
  if (typeof w.requestIdleCallback === "function") {
    const h = w.requestIdleCallback(fn, { timeout: IDLE_TIMEOUT_MS });
    return () => w.cancelIdleCallback?.(h);
  }
  const t = setTimeout(fn, IDLE_FALLBACK_MS);
  return () => clearTimeout(t);
};

export interface SearchState {
  destroyed: boolean;
  cleanups: Array<() => void>;
  root: HTMLElement;
  ctx: TvMountContext;

  // layout
  scroller: HTMLElement;
  track: HTMLElement;
  fieldBox: HTMLElement;
  input: HTMLInputElement;
  recentBox: HTMLElement;
  recentHeading: HTMLElement;
  clear: HTMLButtonElement;
  chips: HTMLElement;
  status: HTMLElement;
  railBox: HTMLElement;
  rails: Record<Kind, TvRailHandle> | null;

  // the catalogue and the query
  playlistId: string;
  lists: Record<Kind, Entry[]>;
  listsReady: boolean;
  recents: RecentSearch[];
  query: string;
  searchNo: number;
  debounce: ReturnType<typeof setTimeout> | null;
  firstHandled: boolean;
  warming: boolean;
  warmedOnce: boolean;
  stopIdle: (() => void) | null;
}
