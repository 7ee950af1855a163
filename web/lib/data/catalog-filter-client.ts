// Catalogue filtering and search for the views: small catalogues on the main
// thread, large ones in the catalogue worker. An answer that a newer request
// for the same catalogue has overtaken resolves null; a worker error keeps the
// page on the main thread for good; an idle worker is retired after a minute.

import { createCatalogWorker } from "./catalog-worker-url";
import { logger } from "../platform/log";
import { getTvEffectsTier } from "../platform/motion";
import { normalizeText } from "../platform/text";
import {
  filterIndexes,
  makeCategoryMatcher,
  makeWatchedTest,
  searchIndexes,
  type CategoryOptions,
  type GridEntry,
  type GridFilterState,
} from "../platform/tv-grid-filter";

export const MAIN_THREAD_LIMIT = 400;
export const WORKER_IDLE_MS = 60_000;

export interface FilterRequest {
  state: GridFilterState;
  category?: CategoryOptions;
  watchedIds?: readonly unknown[] | null;
}

let worker: Worker | null = null;
let disabled = false;
let counter = 0;
const latest = new Map<string, number>();
const posted = new Map<string, readonly unknown[]>();
const pending = new Map<number, { catalogId: string; resolve: (v: Uint32Array | null) => void }>();
let idleTimer: ReturnType<typeof setTimeout> | null = null;

/** The members the filter reads: the worker gets a copy of these only, not the whole records. */
function slim(e: GridEntry): GridEntry {
  return { id: e.id, norm: e.norm, category: e.category, name: e.name, added: e.added, rating: e.rating };
}

function overtaken(catalogId: string, r: number): boolean {
  return latest.get(catalogId) !== r;
}

function settleAll(value: () => Uint32Array | null): void {
  const all = [...pending.values()];
  pending.clear();
  for (const p of all) p.resolve(value());
}

function clearIdle(): void {
  if (idleTimer !== null) clearTimeout(idleTimer);
  idleTimer = null;
}

function retire(): void {
  clearIdle();
  if (worker) {
    try {
      worker.terminate();
    } catch {
      // already gone
    }
  }
  worker = null;
  posted.clear();
  settleAll(() => null);
}

function fail(message: string): void {
  logger.warn("[xt:catalog-worker] error:", message);
  disabled = true;
  clearIdle();
  try {
    worker?.terminate();
  } catch {
    // already gone
  }
  worker = null;
  posted.clear();
  settleAll(() => new Uint32Array(0));
}

function getWorker(): Worker | null {
  if (disabled) return null;
  if (getTvEffectsTier() !== "full") return null;
  if (worker) return worker;
  if (typeof Worker === "undefined") {
    disabled = true;
    return null;
  }
  try {
    const w = createCatalogWorker();
    w.addEventListener("message", (event: MessageEvent) => {
      const data = event.data as { requestId?: unknown; indexes?: unknown } | null;
      const r = Number(data?.requestId);
      const p = pending.get(r);
      if (!p) return;
      pending.delete(r);
      const indexes = data?.indexes instanceof Uint32Array ? data.indexes : null;
      p.resolve(!indexes || overtaken(p.catalogId, r) ? null : indexes);
    });
    w.addEventListener("error", (event: Event) => {
      const e = event as ErrorEvent;
      e.preventDefault?.();
      fail(e.message || "worker failed");
    });
    w.addEventListener("messageerror", () => fail("message could not be read"));
    worker = w;
    return w;
  } catch (e) {
    logger.warn("[xt:catalog-worker] construct failed:", e instanceof Error ? e.message : String(e));
    disabled = true;
    return null;
  }
}

function run(
  catalogId: string,
  entries: readonly GridEntry[],
  onMain: () => Uint32Array,
  message: (r: number) => Record<string, unknown>,
): Promise<Uint32Array | null> {
  const r = ++counter;
  latest.set(catalogId, r);
  const local = () => Promise.resolve(overtaken(catalogId, r) ? null : onMain());
  if (entries.length < MAIN_THREAD_LIMIT) return local();
  const w = getWorker();
  if (!w) return local();
  clearIdle();
  idleTimer = setTimeout(retire, WORKER_IDLE_MS);
  return new Promise((resolve) => {
    pending.set(r, { catalogId, resolve });
    try {
      if (posted.get(catalogId) !== entries) {
        w.postMessage({ type: "catalog", catalogId, entries: entries.map(slim) });
        posted.set(catalogId, entries);
      }
      w.postMessage(message(r));
    } catch (e) {
      // A catalogue the worker cannot take (not cloneable) stays on the main thread.
      pending.delete(r);
      posted.delete(catalogId);
      logger.warn("[xt:catalog-worker] post failed:", e instanceof Error ? e.message : String(e));
      resolve(overtaken(catalogId, r) ? null : onMain());
    }
  });
}

export function filterCatalog(
  catalogId: string,
  entries: readonly GridEntry[],
  request: FilterRequest,
): Promise<Uint32Array | null> {
  const state = request.state ?? {};
  const category = request.category ?? {};
  const watchedIds = request.watchedIds ?? [];
  return run(
    catalogId,
    entries,
    () =>
      filterIndexes(entries, state, {
        categoryMatcher: makeCategoryMatcher(category),
        isWatched: makeWatchedTest(watchedIds),
        normalize: normalizeText,
      }),
    (requestId) => ({
      type: "filter",
      requestId,
      catalogId,
      params: {
        category: state.category ?? "",
        query: state.query ?? "",
        hideWatched: !!state.hideWatched,
        sort: state.sort ?? "",
        isGenreCategory: !!category.isGenreCategory,
        genreMatchIds: category.genreMatchIds ? [...category.genreMatchIds] : null,
        uncategorizedLabel: category.uncategorizedLabel ?? "",
        watchedIds: [...watchedIds],
      },
    }),
  );
}

export function searchCatalog(catalogId: string, entries: readonly GridEntry[], query: string, cap: number): Promise<Uint32Array | null> {
  return run(
    catalogId,
    entries,
    () => searchIndexes(entries, query, cap),
    (requestId) => ({ type: "search", requestId, catalogId, query, cap }),
  );
}

try {
  document.addEventListener("astro:before-swap", retire);
} catch {
  // no document
}

/** For tests: whether a worker runs now and whether the page gave up on it. */
export function catalogWorkerState(): { running: boolean; disabled: boolean } {
  return { running: worker !== null, disabled };
}
