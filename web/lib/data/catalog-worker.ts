// The catalogue worker (a module worker): keeps up to three catalogues and
// filters or searches them off the page's main thread, answering index lists
// whose buffers are transferred; it also turns large M3U playlists and Xtream
// answers into catalogue records. Only pure modules are imported, so the
// answers are those the page would compute itself.

import { xtreamRecordsOf, type XtreamRecordKind } from "../provider/xtream-records";
import { m3uChannelsOf, type M3UChannelLabels, type M3UChannelSource } from "./m3u-channels";
import { decodePlaylistBytes } from "../platform/playlist-text";
import { normalizeText } from "../platform/text";
import { filterIndexes, makeCategoryMatcher, makeWatchedTest, searchIndexes, type GridEntry } from "../platform/tv-grid-filter";

const CAPACITY = 3;

export interface CatalogWorkerScope {
  location: { origin: string };
  postMessage(message: unknown, transfer?: Transferable[]): void;
  addEventListener(type: "message", listener: (event: MessageEvent) => void): void;
}

/** Serves the page's requests on a worker's global scope. */
export function serveCatalogWorker(scope: CatalogWorkerScope): void {
  const catalogs = new Map<string, readonly GridEntry[]>();

  function answer(requestId: unknown, indexes: Uint32Array): void {
    scope.postMessage({ requestId, indexes }, [indexes.buffer]);
  }

  function m3u(msg: {
    requestId: unknown;
    bytes?: ArrayBuffer;
    text?: string;
    source: M3UChannelSource;
    labels: M3UChannelLabels;
  }): void {
    try {
      const text = msg.bytes ? decodePlaylistBytes(msg.bytes) : String(msg.text ?? "");
      scope.postMessage({ requestId: msg.requestId, ...m3uChannelsOf(text, msg.source, msg.labels) });
    } catch (e) {
      scope.postMessage({ requestId: msg.requestId, error: e instanceof Error ? e.message : String(e) });
    }
  }

  function xtream(msg: { requestId: unknown; kind: XtreamRecordKind; categoriesText: string | null; streamsText: string | null; member: string }): void {
    try {
      const text = (v: unknown) => (typeof v === "string" ? v : null);
      const records = xtreamRecordsOf(msg.kind, text(msg.categoriesText), text(msg.streamsText), String(msg.member ?? ""));
      scope.postMessage({ requestId: msg.requestId, records });
    } catch (e) {
      scope.postMessage({ requestId: msg.requestId, error: e instanceof Error ? e.message : String(e) });
    }
  }

  scope.addEventListener("message", (event: MessageEvent) => {
    if (event.origin && event.origin !== scope.location.origin) return;
    const msg = event.data;
    if (!msg || typeof msg !== "object") return;
    if (msg.type === "catalog") {
      const id = String(msg.catalogId);
      catalogs.delete(id);
      catalogs.set(id, Array.isArray(msg.entries) ? msg.entries : []);
      while (catalogs.size > CAPACITY) catalogs.delete(catalogs.keys().next().value as string);
      return;
    }
    if (msg.type === "m3u") return m3u(msg);
    if (msg.type === "xtream") return xtream(msg);
    const entries = catalogs.get(String(msg.catalogId)) ?? [];
    if (msg.type === "search") {
      answer(msg.requestId, searchIndexes(entries, String(msg.query ?? ""), Number(msg.cap) || 0));
      return;
    }
    const p = msg.params ?? {};
    answer(
      msg.requestId,
      filterIndexes(
        entries,
        { category: p.category, query: p.query, hideWatched: !!p.hideWatched, sort: p.sort },
        {
          categoryMatcher: makeCategoryMatcher({
            isGenreCategory: p.isGenreCategory,
            genreMatchIds: p.genreMatchIds,
            uncategorizedLabel: p.uncategorizedLabel,
          }),
          isWatched: makeWatchedTest(p.watchedIds),
          normalize: normalizeText,
        },
      ),
    );
  });

  // Tells a page waiting to hand over a large playlist that the script runs.
  scope.postMessage({ type: "ready" });
}

declare const WorkerGlobalScope: { new (): unknown } | undefined;
if (typeof WorkerGlobalScope !== "undefined" && self instanceof WorkerGlobalScope) {
  serveCatalogWorker(self as unknown as CatalogWorkerScope);
}
