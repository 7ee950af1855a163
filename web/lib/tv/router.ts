// The TV view router: every TV route is its own shell document and moving
// between them is a page swap of the client runtime. Before the swap the
// leaving view is taken down; inside it the arriving view may paint from
// memory (prepaint); after it the view is mounted and announced. View modules
// load on demand, ahead of need on focus and at idle.

import { releaseImages } from "../kit/img-cache";
import { resumeViewTransitions, suspendViewTransitions } from "../platform/motion";
import { takeTvHandoff, type TvView } from "./tv-route";

// The views' side of routing lives in tv-route; the views import it from there.
export { afterNextFrame, setTvHandoff, takeTvHandoff, type TvMountContext, type TvView } from "./tv-route";

export const TV_VIEW_MOUNTED_EVENT = "xt:tv-view-mounted";
export const IDLE_PREFETCH_ORDER: readonly string[] = Object.freeze(["movies", "series", "search", "movies-detail", "series-detail"]);
const IDLE_TIMEOUT_MS = 8000;
const IDLE_FALLBACK_MS = 1500;

export interface TvViewMountedDetail {
  view: string;
  path: string;
}

type ViewLoader = () => Promise<{ default: TvView }>;

/** The eleven TV routes and their router keys. */
export const TV_VIEW_ROUTES: Readonly<Record<string, string>> = Object.freeze({
  "/tv": "home",
  "/tv/live": "live",
  "/tv/movies": "movies",
  "/tv/movies/detail": "movies-detail",
  "/tv/series": "series",
  "/tv/series/detail": "series-detail",
  "/tv/search": "search",
  "/tv/downloads": "downloads",
  "/tv/plans": "plans",
  "/tv/settings": "settings",
  "/tv/login": "login",
});

/** Router key → loader of its view module. */
export const TV_VIEW_TABLE: Readonly<Record<string, ViewLoader>> = Object.freeze({
  home: () => import("./tv-home"),
  live: () => import("./tv-live"),
  movies: () => import("./tv-movies"),
  "movies-detail": () => import("./movies-detail"),
  series: () => import("./tv-series"),
  "series-detail": () => import("./series-detail"),
  search: () => import("./tv-search"),
  downloads: () => import("./tv-downloads"),
  plans: () => import("./tv-plans"),
  settings: () => import("./tv-settings"),
  login: () => import("./tv-login"),
});

// ---- page-life state ----

const cache = new Map<string, TvView>();
let currentUnmount: (() => void) | null = null;
let generation = 0;
let pendingPrepaint: string | null = null;
let idleStarted = false;
let started = false;

/** The router key of a link path (trailing slashes removed, empty = "/tv"), or null. */
export function routeKeyOf(pathname: string): string | null {
  let p = pathname.replace(/\/+$/, "");
  if (!p) p = "/tv";
  return Object.prototype.hasOwnProperty.call(TV_VIEW_ROUTES, p) ? TV_VIEW_ROUTES[p]! : null;
}

/** Loads (or takes from the cache) the view of a key. */
export async function loadTvView(key: string): Promise<TvView> {
  const hit = cache.get(key);
  if (hit) return hit;
  const loader = TV_VIEW_TABLE[key];
  if (!loader) throw new Error(`no TV view ${key}`);
  const mod = await loader();
  cache.set(key, mod.default);
  return mod.default;
}

function viewHost(): { key: string; root: HTMLElement } | null {
  const main = document.getElementById("tv-main");
  if (!main) return null;
  const root = main.querySelector<HTMLElement>("[data-tv-view-root]") ?? main;
  return { key: main.getAttribute("data-tv-view") ?? "", root };
}

function releasePending(): void {
  if (!pendingPrepaint) return;
  const view = cache.get(pendingPrepaint);
  pendingPrepaint = null;
  try {
    view?.releasePrepaint?.();
  } catch {
    // ignored: the swap goes on
  }
}

function takeDown(): void {
  releasePending();
  const main = document.getElementById("tv-main");
  releaseImages(main);
  const unmount = currentUnmount;
  currentUnmount = null;
  try {
    unmount?.();
  } catch {
    // ignored: the swap goes on
  }
  releaseImages(main);
  generation++;
}

function prepaint(): void {
  releasePending();
  const host = viewHost();
  if (!host) return;
  const view = cache.get(host.key);
  if (!view?.prepaint) return;
  // An exception here is the view's: it then simply mounts without a prepaint.
  if (view.prepaint(host.root, new URL(location.href))) {
    host.root.setAttribute("data-prepainted", "1");
    pendingPrepaint = host.key;
  }
}

async function mount(): Promise<void> {
  const host = viewHost();
  if (!host || !TV_VIEW_TABLE[host.key]) return;
  const gen = generation;
  const url = new URL(location.href);
  let view: TvView;
  try {
    view = await loadTvView(host.key);
  } catch {
    return;
  }
  if (gen !== generation) {
    releasePending();
    return;
  }
  pendingPrepaint = null;
  try {
    currentUnmount = view.mount(host.root, { view: host.key, url });
  } catch {
    currentUnmount = null;
    return;
  }
  host.root.removeAttribute("data-prepainted");
  document.dispatchEvent(
    new CustomEvent<TvViewMountedDetail>(TV_VIEW_MOUNTED_EVENT, { detail: { view: host.key, path: url.pathname } }),
  );
  if (!idleStarted) {
    idleStarted = true;
    startIdlePrefetch();
  }
}

function idle(run: () => void): void {
  if (typeof requestIdleCallback === "function") requestIdleCallback(() => run(), { timeout: IDLE_TIMEOUT_MS });
  else setTimeout(run, IDLE_FALLBACK_MS);
}

function startIdlePrefetch(): void {
  let i = 0;
  const next = () => {
    if (i >= IDLE_PREFETCH_ORDER.length) return;
    const key = IDLE_PREFETCH_ORDER[i++]!;
    idle(() => {
      loadTvView(key).catch(() => {}).finally(next);
    });
  };
  next();
}

function preloadOnFocus(e: FocusEvent): void {
  const t = e.target;
  if (!(t instanceof Element)) return;
  const link = t.closest("a[href]");
  const href = link?.getAttribute("href");
  if (!href || !href.startsWith("/tv")) return;
  let path: string;
  try {
    path = new URL(href, location.href).pathname;
  } catch {
    return;
  }
  const key = routeKeyOf(path);
  if (key && !cache.has(key)) loadTvView(key).catch(() => {});
}

/** Registers the router's listeners (once per page life). */
export function startTvRouter(): void {
  if (started || typeof document === "undefined") return;
  started = true;
  for (const [name, fn] of listeners) document.addEventListener(name, fn);
}

const listeners: Array<[string, EventListener]> = [
  ["astro:before-preparation", () => suspendViewTransitions()],
  ["astro:before-swap", () => takeDown()],
  ["astro:after-swap", () => prepaint()],
  [
    "astro:page-load",
    () => {
      void mount();
      requestAnimationFrame(() => resumeViewTransitions());
    },
  ],
  ["focusin", preloadOnFocus as EventListener],
];

/** Test seam: forget the page-life state. */
export function resetTvRouterForTests(): void {
  for (const [name, fn] of listeners) document.removeEventListener(name, fn);
  cache.clear();
  currentUnmount = null;
  generation = 0;
  pendingPrepaint = null;
  takeTvHandoff();
  idleStarted = false;
  started = false;
}

/** Test seam: the bookkeeping, for assertions. */
export function tvRouterStateForTests(): { generation: number; pendingPrepaint: string | null; cached: string[]; mounted: boolean } {
  return { generation, pendingPrepaint, cached: [...cache.keys()], mounted: currentUnmount !== null };
}

/** Test seam: put a view into the cache. */
export function cacheTvViewForTests(key: string, view: TvView): void {
  cache.set(key, view);
}
