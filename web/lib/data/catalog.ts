// Catalogue loading: the one place pages get a playlist's live channels, films
// and series. Each loader reads through the catalogue cache (one day) and, when
// it has to fetch, asks the provider itself and normalises the answer; on the
// desktop a native warm-up job already downloading the kind is waited for
// instead. `warmupActive` warms all three kinds of a playlist in one shared run
// and announces it with DOM events; `retryWarmupKind` repeats one kind.

import { cachedFetch, invalidateCustomDependents, keepInMemory, peekStored, type StoredFacts } from "./cache";
import { createCatalogWorker } from "./catalog-worker-url";
import {
  entryToCreds,
  getActiveEntry,
  getEntries,
  isCustomHost,
  isDesktopHost,
  isLikelyM3USource,
  isLocalM3UHost,
  loadCreds,
  readLocalM3UContent,
  ACTIVE_CHANGED_EVENT,
  type PlaylistEntry,
  type XtreamCreds,
} from "./creds";
import { ensureUserInfo } from "./account-info";
import { translate } from "../platform/i18n";
import { logger, redact } from "../platform/log";
import { m3uChannelsOf, type M3UChannelLabels, type M3UChannelSource } from "./m3u-channels";
import { providerFetch, readTextWithProgress } from "../provider/provider-fetch";
import { decodePlaylistBytes } from "../platform/playlist-text";
import { flushSecrets, loadSecrets, protectText, revealText } from "../platform/secret-refs";
import { HttpStatusError, withRetry } from "../platform/retry";
import { buildLiveStreamUrl } from "../provider/stream-urls";
import {
  buildCategoryMap,
  normalizeLiveStreams,
  normalizeSeriesList,
  normalizeVodStreams,
  scheduleCacheBackfill,
  seriesCacheNeedsBackfill,
  vodCacheNeedsBackfill,
  xtreamListOf,
  xtreamRecordsOf,
  type ChannelRecord,
  type SeriesItem,
  type VodItem,
  type XtreamRecordKind,
} from "./tmdb-backfill";
import { xtreamApiFetch } from "./xtream-api";
import { collectSourceEntryIds, loadCustomDoc, resolveCustomChannels, type CustomPlaylistDoc, type CustomSourceMap } from "./custom-playlist";
import { applyLiveOverrides } from "./live-catalog";

import {
  CATALOG_WARMED_EVENT,
  CATALOG_WARMING_BYTES_EVENT,
  CATALOG_WARMING_PROGRESS_EVENT,
  CATALOG_WARMING_START_EVENT,
  LIVE_CATALOG_TTL_MS,
  SERIES_CATALOG_TTL_MS,
  VOD_CATALOG_TTL_MS,
  connectCatalogLoaders,
  type EnsureLiveOptions,
  type WarmupKind,
  type WarmupResult,
} from "./catalog-warmup";

export {
  CATALOG_WARMED_EVENT,
  CATALOG_WARMING_BYTES_EVENT,
  CATALOG_WARMING_PROGRESS_EVENT,
  CATALOG_WARMING_START_EVENT,
  LIVE_CATALOG_TTL_MS,
  SERIES_CATALOG_TTL_MS,
  VOD_CATALOG_TTL_MS,
  type EnsureLiveOptions,
  type WarmupKind,
  type WarmupResult,
};

/** M3U playlists and Xtream answers at least this large are turned into records in the catalogue worker. */
export const M3U_WORKER_MIN_BYTES = 4 * 1024 * 1024;

const RUN_LINGER_MS = 1_500;
const EPG_KEY_PREFIX = "xt_m3u_epg:";

const WARMUP_KINDS: readonly WarmupKind[] = ["live", "vod", "series"];

export type { CustomSourceMap };

// ---- Events ----

function emit(name: string, detail: unknown): void {
  try {
    document.dispatchEvent(new CustomEvent(name, { detail }));
  } catch {
    // A failed dispatch changes nothing.
  }
}

function progress(playlistId: string, kind: WarmupKind, detail: Record<string, unknown>): void {
  emit(CATALOG_WARMING_PROGRESS_EVENT, { playlistId, kind, ...detail });
}

const nextFrame: (f: () => void) => void =
  typeof requestAnimationFrame === "function" ? (f) => void requestAnimationFrame(() => f()) : (f) => void setTimeout(f, 16);

export type BytesReporter = (bytes: number, total: number) => void;

/** Download progress of one load of a kind: the latest (bytes, total), sent at most once a frame. */
export function createBytesReporter(playlistId: string, kind: WarmupKind): BytesReporter {
  let latest: { bytes: number; total: number } | null = null;
  let queued = false;
  return (bytes, total) => {
    latest = { bytes, total };
    if (queued) return;
    queued = true;
    nextFrame(() => {
      queued = false;
      const v = latest;
      latest = null;
      if (v) emit(CATALOG_WARMING_BYTES_EVENT, { playlistId, kind, bytes: v.bytes, total: v.total });
    });
  };
}

// ---- Helpers ----

function messageOf(e: unknown): string {
  if (e && typeof e === "object" && typeof (e as { message?: unknown }).message === "string") return (e as { message: string }).message;
  try {
    return String(e);
  } catch {
    return "error";
  }
}

function text(key: string, fallback: string): string {
  const t = translate(key);
  return t && t !== key ? t : fallback;
}

function labels(): M3UChannelLabels {
  return {
    uncategorized: text("stream.uncategorized", "Uncategorized"),
    directStream: text("stream.directStream", "Live stream"),
  };
}

function ok(status: number): boolean {
  return status >= 200 && status <= 299;
}

function cacheKindOf(creds: XtreamCreds): "m3u" | "live" {
  return isLikelyM3USource(creds.host, creds.user, creds.pass) ? "m3u" : "live";
}

async function findEntry(playlistId: string): Promise<PlaylistEntry | undefined> {
  try {
    return (await getEntries()).find((e) => e && e._id === playlistId);
  } catch {
    return undefined;
  }
}

function sourceOf(sourceUrl: string, entry: PlaylistEntry | undefined): M3UChannelSource {
  return {
    sourceUrl,
    streamHeaders: entry?.streamHeaders ?? null,
    logo: entry?.logo ?? null,
    manifestType: entry?.manifestType ?? null,
    drmScheme: entry?.drmScheme ?? null,
    licenseKey: entry?.licenseKey ?? null,
  };
}

/**
 * Keeps the header guide addresses of an M3U playlist for the programme guide
 * (localStorage "xt_m3u_epg:" + id, joined with ","). Credentials inside them
 * go to the credential store as markers; without it nothing is stored.
 */
export async function storeM3UEpgUrls(playlistId: string, epgUrls: readonly string[]): Promise<void> {
  if (!playlistId || !epgUrls.length) return;
  try {
    const joined = epgUrls.join(",");
    await loadSecrets(playlistId);
    const stored = protectText(playlistId, joined);
    if (stored !== joined && !(await flushSecrets(playlistId))) {
      logger.warn("[xt:catalog] guide addresses not stored: their credentials could not be protected");
      return;
    }
    localStorage.setItem(EPG_KEY_PREFIX + playlistId, stored);
  } catch {
    // The guide falls back to the playlist's own guide address.
  }
}

/** The stored header guide addresses of an M3U playlist, credentials put back; "" when none. */
export async function readM3UEpgUrls(playlistId: string): Promise<string> {
  let raw: string | null = null;
  try {
    raw = localStorage.getItem(EPG_KEY_PREFIX + playlistId);
  } catch {
    return "";
  }
  if (!raw) return "";
  if (!raw.includes("\u0001")) return raw;
  await loadSecrets(playlistId);
  return revealText(playlistId, raw);
}

/** A body as bytes, reporting (bytes so far, content-length or 0) after each chunk. */
async function readBytesWithProgress(response: Response, onProgress: BytesReporter): Promise<Uint8Array> {
  const total = Number(response.headers.get("content-length")) || 0;
  const report = (n: number) => {
    try {
      onProgress(n, total);
    } catch {
      // A failing progress display must not stop the download.
    }
  };
  if (!response.body || typeof response.body.getReader !== "function") {
    const bytes = new Uint8Array(await response.arrayBuffer());
    report(bytes.byteLength);
    return bytes;
  }
  const reader = response.body.getReader();
  let buf = new Uint8Array(total > 0 && total <= 0x7fffffff ? total : 65_536);
  let length = 0;
  try {
    for (;;) {
      const { value, done } = await reader.read();
      if (done) break;
      if (!value || value.byteLength === 0) continue;
      if (length + value.byteLength > buf.byteLength) {
        const grown = new Uint8Array(Math.max(buf.byteLength * 2, length + value.byteLength));
        grown.set(buf.subarray(0, length));
        buf = grown;
      }
      buf.set(value, length);
      length += value.byteLength;
      report(length);
    }
  } finally {
    try {
      reader.releaseLock();
    } catch {
      // The lock is gone with the stream.
    }
  }
  return buf.byteLength === length ? buf : buf.slice(0, length);
}

// ---- Large catalogue texts to records, in a worker ----

let workerRequest = 0;
let m3uWorkerRuns = 0;
let xtreamWorkerRuns = 0;
let workerBroken = false;

/** For tests: how many playlists the worker turned into channels, and whether it could not start. */
export function m3uWorkerStats(): { runs: number; broken: boolean } {
  return { runs: m3uWorkerRuns, broken: workerBroken };
}

/** For tests: how many Xtream lists the worker turned into records. */
export function xtreamWorkerStats(): { runs: number; broken: boolean } {
  return { runs: xtreamWorkerRuns, broken: workerBroken };
}

/** Whether a text of `size` goes to a worker: large enough, and workers can start here. */
function worthAWorker(size: number): boolean {
  return size >= M3U_WORKER_MIN_BYTES && !workerBroken && typeof Worker !== "undefined";
}

type M3UInput = { bytes: Uint8Array } | { text: string };

function sizeOf(input: M3UInput): number {
  return "bytes" in input ? input.bytes.byteLength : input.text.length;
}

function channelsOnMain(input: M3UInput, source: M3UChannelSource) {
  const t = "bytes" in input ? decodePlaylistBytes(input.bytes) : input.text;
  return m3uChannelsOf(t, source, labels());
}

/**
 * Runs one request in a fresh catalogue worker, which is let go with its heap
 * once it has answered: what the parse made never lands in the page's heap.
 * The message (and what it moves) goes to the worker only after it has
 * reported that it runs, so a worker that cannot start leaves the input with
 * the page (null), which then does the work itself. `make` builds the message
 * once it is sent: the id, and the buffers to move.
 */
function inCatalogWorker<T>(make: (requestId: string) => { message: Record<string, unknown>; transfer?: Transferable[] }): Promise<T | null> {
  let worker: Worker;
  try {
    worker = createCatalogWorker();
  } catch (e) {
    logger.warn("[xt:catalog] catalogue worker construct failed:", messageOf(e));
    workerBroken = true;
    return Promise.resolve(null);
  }
  const requestId = `req-${++workerRequest}`;
  return new Promise((resolve, reject) => {
    let sent = false;
    const done = () => {
      try {
        worker.terminate();
      } catch {
        // already gone
      }
    };
    worker.addEventListener("message", (event: MessageEvent) => {
      const data = event.data as { type?: string; requestId?: string; error?: string };
      if (data?.type === "ready") {
        if (sent) return;
        sent = true;
        const { message, transfer } = make(requestId);
        worker.postMessage({ ...message, requestId }, transfer ?? []);
        return;
      }
      if (data?.requestId !== requestId) return;
      done();
      if (typeof data.error === "string") reject(new Error(data.error));
      else resolve(data as T);
    });
    worker.addEventListener("error", (event: Event) => {
      (event as ErrorEvent).preventDefault?.();
      done();
      logger.warn("[xt:catalog] catalogue worker failed:", (event as ErrorEvent).message || "worker error");
      if (!sent) {
        workerBroken = true;
        resolve(null);
      } else reject(new Error("catalogue worker failed"));
    });
  });
}

async function channelsInWorker(input: M3UInput, source: M3UChannelSource): Promise<{ channels: ChannelRecord[]; epgUrls: string[] } | null> {
  const reply = await inCatalogWorker<{ channels?: ChannelRecord[]; epgUrls?: string[] }>(() => {
    const message: Record<string, unknown> = { type: "m3u", source, labels: labels() };
    if (!("bytes" in input)) return { message: { ...message, text: input.text } };
    // A view of a larger buffer is copied out first; a whole buffer moves.
    const whole = input.bytes.byteOffset === 0 && input.bytes.byteLength === input.bytes.buffer.byteLength;
    const buffer = (whole ? input.bytes.buffer : input.bytes.slice().buffer) as ArrayBuffer;
    return { message: { ...message, bytes: buffer }, transfer: [buffer] };
  });
  if (!reply) return null;
  m3uWorkerRuns++;
  return { channels: Array.isArray(reply.channels) ? reply.channels : [], epgUrls: reply.epgUrls ?? [] };
}

/**
 * The records of an Xtream kind from the provider's answer texts (see
 * xtreamRecordsOf); large lists are parsed in the worker. A text that is not
 * JSON throws the parser's error either way.
 */
export async function xtreamRecordsAsync(kind: XtreamRecordKind, categoriesText: string | null, streamsText: string | null, member: string): Promise<unknown[]> {
  if (worthAWorker((categoriesText?.length ?? 0) + (streamsText?.length ?? 0))) {
    const reply = await inCatalogWorker<{ records?: unknown[] }>(() => ({ message: { type: "xtream", kind, categoriesText, streamsText, member } }));
    if (reply) {
      xtreamWorkerRuns++;
      return Array.isArray(reply.records) ? reply.records : [];
    }
  }
  return xtreamRecordsOf(kind, categoriesText, streamsText, member);
}

async function m3uChannels(input: M3UInput, source: M3UChannelSource): Promise<{ channels: ChannelRecord[]; epgUrls: string[] }> {
  if (worthAWorker(sizeOf(input))) {
    const viaWorker = await channelsInWorker(input, source);
    if (viaWorker) return viaWorker;
  }
  return channelsOnMain(input, source);
}

/** The channels of an M3U text; an HLS or DASH playlist address is one direct-stream channel. */
export function m3uTextToChannels(
  m3uText: string,
  sourceUrl: string,
  streamHeaders?: { userAgent?: string; referer?: string } | null,
  logo?: string | null,
  manifestType?: string | null,
  drmScheme?: string | null,
  licenseKey?: string | null,
): ChannelRecord[] {
  return m3uChannelsOf(m3uText, { sourceUrl, streamHeaders, logo, manifestType, drmScheme, licenseKey }, labels()).channels;
}

/** The same as `m3uTextToChannels`, for any size: large texts are converted in the worker. */
export async function m3uTextToChannelsAsync(m3uText: string, source: M3UChannelSource): Promise<{ channels: ChannelRecord[]; epgUrls: string[] }> {
  return m3uChannels({ text: m3uText }, source);
}

// ---- Native warm-up, loaded on demand ----

type NativeBridge = typeof import("./warmup-native");
let nativeLoad: Promise<NativeBridge> | null = null;

function native(): Promise<NativeBridge> | null {
  if (!isDesktopHost) return null;
  if (!nativeLoad) nativeLoad = import("./warmup-native");
  return nativeLoad;
}

async function awaitNative(playlistId: string, cacheKind: string): Promise<void> {
  const load = native();
  if (!load) return;
  try {
    await (await load).awaitNativeKind(playlistId, cacheKind);
  } catch (e) {
    logger.warn("[xt:catalog] await native kind failed:", messageOf(e));
  }
}

// ---- Loaders ----

async function categoriesOf(playlistId: string, action: string, label: string, what: string) {
  const res = await xtreamApiFetch(action, {}, { entryId: playlistId });
  if (!ok(res.status)) throw new HttpStatusError(res.status, `${label} ${res.status}`);
  try {
    return buildCategoryMap(JSON.parse(await res.text()));
  } catch (e) {
    logger.warn(`[xt:catalog] ${what} categories parse failed:`, messageOf(e));
    return buildCategoryMap([]);
  }
}

async function listOf(playlistId: string, action: string, label: string, member: string, report: BytesReporter): Promise<unknown[]> {
  const res = await xtreamApiFetch(action, {}, { entryId: playlistId });
  const body = await readTextWithProgress(res, report);
  if (!ok(res.status)) throw new HttpStatusError(res.status, `${label} ${res.status}`);
  return xtreamListOf(JSON.parse(body) as unknown, member);
}

async function fetchM3UChannels(creds: XtreamCreds, playlistId: string, report: BytesReporter): Promise<ChannelRecord[]> {
  const host = creds.host;
  let input: M3UInput;
  if (isLocalM3UHost(host)) {
    const t = await readLocalM3UContent(host);
    report(t.length, t.length);
    input = { text: t };
  } else {
    const res = await providerFetch(host, { logKind: "playlist" });
    if (!ok(res.status)) {
      try {
        await res.body?.cancel();
      } catch {
        // nothing to release
      }
      throw new HttpStatusError(res.status, `M3U ${res.status}`);
    }
    input = { bytes: await readBytesWithProgress(res, report) };
  }
  const entry = await findEntry(playlistId);
  const { channels, epgUrls } = await m3uChannels(input, sourceOf(host, entry));
  await storeM3UEpgUrls(playlistId, epgUrls);
  return channels;
}

export async function ensureLive(creds: XtreamCreds, playlistId: string, options: EnsureLiveOptions = {}): Promise<ChannelRecord[]> {
  const cacheKind = cacheKindOf(creds);
  const isM3U = cacheKind === "m3u";
  // The caller reads the list: a native download stored while this waits stays in memory.
  keepInMemory(playlistId, cacheKind);
  await awaitNative(playlistId, cacheKind);
  const fetcher = () =>
    withRetry(async (): Promise<ChannelRecord[]> => {
      const report = createBytesReporter(playlistId, "live");
      if (isM3U) {
        if (isCustomHost(creds.host)) {
          const doc = await loadCustomDoc(playlistId);
          return resolveCustomChannels(doc, await loadCustomPlaylistSources(doc, options));
        }
        return fetchM3UChannels(creds, playlistId, report);
      }
      const categories = await categoriesOf(playlistId, "get_live_categories", "live_categories", "live");
      return normalizeLiveStreams(await listOf(playlistId, "get_live_streams", "live_streams", "streams", report), categories);
    });
  const { data } = await cachedFetch<ChannelRecord[]>(playlistId, cacheKind, LIVE_CATALOG_TTL_MS, fetcher, { force: !!options.force });
  return applyLiveOverrides(Array.isArray(data) ? data : [], playlistId, isM3U, options);
}

function hasAccount(creds: XtreamCreds): boolean {
  return !!creds.user && !!creds.pass;
}

export async function ensureVod(creds: XtreamCreds, playlistId: string, options: { force?: boolean } = {}): Promise<VodItem[]> {
  if (!hasAccount(creds)) return [];
  keepInMemory(playlistId, "vod");
  await awaitNative(playlistId, "vod");
  const fetcher = () =>
    withRetry(async () => {
      const categories = await categoriesOf(playlistId, "get_vod_categories", "vod_categories", "vod");
      const report = createBytesReporter(playlistId, "vod");
      return normalizeVodStreams(await listOf(playlistId, "get_vod_streams", "vod_streams", "movies", report), categories);
    });
  const { data } = await cachedFetch<VodItem[]>(playlistId, "vod", VOD_CATALOG_TTL_MS, fetcher, { force: !!options.force });
  if (!options.force && vodCacheNeedsBackfill(data)) scheduleCacheBackfill(playlistId, "vod", VOD_CATALOG_TTL_MS, fetcher);
  return Array.isArray(data) ? data : [];
}

export async function ensureSeries(creds: XtreamCreds, playlistId: string, options: { force?: boolean } = {}): Promise<SeriesItem[]> {
  if (!hasAccount(creds)) return [];
  keepInMemory(playlistId, "series");
  await awaitNative(playlistId, "series");
  const fetcher = () =>
    withRetry(async () => {
      const categories = await categoriesOf(playlistId, "get_series_categories", "series_categories", "series");
      const report = createBytesReporter(playlistId, "series");
      return normalizeSeriesList(await listOf(playlistId, "get_series", "series", "series", report), categories);
    });
  const { data } = await cachedFetch<SeriesItem[]>(playlistId, "series", SERIES_CATALOG_TTL_MS, fetcher, { force: !!options.force });
  if (!options.force && (vodCacheNeedsBackfill(data) || seriesCacheNeedsBackfill(data))) {
    scheduleCacheBackfill(playlistId, "series", SERIES_CATALOG_TTL_MS, fetcher);
  }
  return Array.isArray(data) ? data : [];
}

/** The channels of every playlist a custom playlist draws on, by playlist id. */
export async function loadCustomPlaylistSources(document: CustomPlaylistDoc, options: EnsureLiveOptions = {}): Promise<CustomSourceMap> {
  const sources: CustomSourceMap = {};
  const entries = await getEntries();
  await Promise.all(
    collectSourceEntryIds(document).map(async (id) => {
      const entry = entries.find((e) => e && e._id === id);
      if (!entry || entry.type === "custom") return;
      const creds = entryToCreds(entry);
      try {
        const channels = await ensureLive(creds, id, { ...options, includeHidden: true });
        if (entry.type === "xtream") {
          sources[id] = {
            kind: "xtream",
            channels,
            buildUrl: (streamId: number | string) => buildLiveStreamUrl(creds, streamId, entry.liveContainer),
          };
        } else {
          sources[id] = { kind: "m3u", channels };
        }
      } catch (e) {
        logger.warn("[xt:catalog] custom playlist source hydration failed:", id, messageOf(e));
      }
    }),
  );
  return sources;
}

// ---- Warm-up runs ----

const warmupRuns = new Map<string, Promise<WarmupResult>>();

function emptyResult(errors: Record<string, string>): WarmupResult {
  return { counts: { live: 0, vod: 0, series: 0 }, errors };
}

async function warmupRun(creds: XtreamCreds, playlistId: string, force: boolean): Promise<WarmupResult> {
  const load = native();
  if (load) {
    try {
      const result = await (await load).warmupActiveNative(playlistId, { force });
      if (result) return result;
    } catch (e) {
      logger.warn("[xt:catalog] native warm-up failed, loading through the page:", messageOf(e));
    }
  }
  const errors: Record<string, string> = {};
  const liveKind = cacheKindOf(creds);
  // What is stored is read from the facts beside each record, not the records: loading
  // them would keep all three catalogues in this page's memory, whichever it shows.
  const [liveFacts, vodFacts, seriesFacts] = await Promise.all([peekStored(playlistId, liveKind), peekStored(playlistId, "vod"), peekStored(playlistId, "series")]);
  const quiet = !force && !!liveFacts && !!vodFacts && !!seriesFacts;
  if (!quiet) emit(CATALOG_WARMING_START_EVENT, { playlistId, kinds: [...WARMUP_KINDS] });
  const kindRun = async (kind: WarmupKind, facts: StoredFacts | null, load: () => Promise<unknown[]>): Promise<number> => {
    try {
      // A fresh stored list needs no loading here: a page that shows it reads it.
      const count = !force && facts && !facts.stale && facts.count !== null ? facts.count : (await load()).length;
      if (!quiet) progress(playlistId, kind, { status: "done", count });
      return count;
    } catch (e) {
      const error = messageOf(e);
      errors[kind] = error;
      logger.warn(`[xt:catalog] ${kind} warmup failed:`, redact(error));
      if (!quiet) progress(playlistId, kind, { status: "error", error });
      return 0;
    }
  };
  const [live, vod, series] = await Promise.all([
    kindRun("live", liveFacts, () => ensureLive(creds, playlistId, { force })),
    kindRun("vod", vodFacts, () => ensureVod(creds, playlistId, { force })),
    kindRun("series", seriesFacts, () => ensureSeries(creds, playlistId, { force })),
    ensureUserInfo(creds, playlistId, { force }).catch(() => null),
  ]);
  if (force) await invalidateCustomDependents(playlistId);
  emit(CATALOG_WARMED_EVENT, { playlistId, errors });
  return { counts: { live, vod, series }, errors };
}

/**
 * Warms the three catalogues of a playlist (the selected one without an id);
 * never throws. Callers without force share the run in progress: they get the
 * very same promise.
 */
export function warmupActive(playlistId?: string | null, options: { force?: boolean } = {}): Promise<WarmupResult> {
  const force = !!options.force;
  if (playlistId) {
    const running = force ? undefined : warmupRuns.get(playlistId);
    if (running) return running;
    return track(playlistId, startWarmup(playlistId, force));
  }
  return startWarmup(null, force);
}

function track(id: string, run: Promise<WarmupResult>): Promise<WarmupResult> {
  warmupRuns.set(id, run);
  void run.then(() =>
    setTimeout(() => {
      if (warmupRuns.get(id) === run) warmupRuns.delete(id);
    }, RUN_LINGER_MS),
  );
  return run;
}

async function startWarmup(playlistId: string | null, force: boolean): Promise<WarmupResult> {
  let creds: XtreamCreds;
  try {
    creds = await loadCreds();
  } catch (e) {
    logger.warn("[xt:catalog] warmup loadCreds failed:", messageOf(e));
    return emptyResult({ creds: "no creds" });
  }
  if (!creds.host) return emptyResult({ creds: "no creds" });
  if (!playlistId) {
    const id = (await getActiveEntry().catch(() => null))?._id ?? "";
    if (!id) return emptyResult({ playlist: "no active" });
    const running = force ? undefined : warmupRuns.get(id);
    if (running) return running;
    return track(id, startWarmup(id, force));
  }
  // Every request addresses the playlist asked for, whichever is selected.
  const entry = await findEntry(playlistId);
  if (entry) creds = entryToCreds(entry);
  return warmupRun(creds, playlistId, force).catch((e): WarmupResult => {
    logger.warn("[xt:catalog] warmup failed:", messageOf(e));
    return emptyResult({ warmup: messageOf(e) });
  });
}

/** Loads one kind of a playlist again, announcing it with progress events; never throws. */
export async function retryWarmupKind(playlistId: string | null | undefined, kind: string): Promise<void> {
  if (!(WARMUP_KINDS as readonly string[]).includes(kind)) return;
  const k = kind as WarmupKind;
  let creds: XtreamCreds;
  try {
    creds = await loadCreds();
  } catch (e) {
    logger.warn("[xt:catalog] retryWarmupKind loadCreds failed:", messageOf(e));
    return;
  }
  if (!creds.host) return;
  let id = playlistId || "";
  if (!id) id = (await getActiveEntry().catch(() => null))?._id ?? "";
  if (!id) return;
  if (playlistId) {
    const entry = await findEntry(id);
    if (entry) creds = entryToCreds(entry);
  }
  const load = native();
  if (load) {
    try {
      if (await (await load).retryKindNative(id, k)) return;
    } catch (e) {
      logger.warn("[xt:catalog] native retry failed, retrying through the page:", messageOf(e));
    }
  }
  progress(id, k, { status: "pending" });
  try {
    let count: number;
    if (k === "live") {
      count = (await ensureLive(creds, id, { force: true })).length;
      await invalidateCustomDependents(id);
    } else if (k === "vod") count = (await ensureVod(creds, id, { force: true })).length;
    else count = (await ensureSeries(creds, id, { force: true })).length;
    progress(id, k, { status: "done", count });
  } catch (e) {
    const error = messageOf(e);
    logger.warn(`[xt:catalog] retry ${k} failed:`, redact(error));
    progress(id, k, { status: "error", error });
  }
}

// The playlist store warms with force on refresh.
/**
 * Reloads the selected playlist's catalogue now (the switcher's and the settings'
 * Refresh), then announces the selection again so pages redraw.
 */
export async function refreshActive(): Promise<void> {
  const entry = await getActiveEntry();
  if (!entry) return;
  let result: { errors?: Record<string, unknown> } | undefined;
  try {
    result = await warmupActive(entry._id, { force: true });
  } catch (e) {
    logger.warn("[xt:creds] refreshActive: warmupActive threw", String(e));
  }
  try {
    document.dispatchEvent(new CustomEvent(ACTIVE_CHANGED_EVENT, { detail: entry }));
  } catch {
    // no document, or a listener threw
  }
  if (result?.errors && typeof result.errors === "object" && Object.keys(result.errors).length >= 3) {
    throw new Error("Refresh failed for all kinds");
  }
}

// The native warm-up ingests through these (it is loaded only from here).
connectCatalogLoaders({ ensureLive, ensureVod, ensureSeries, m3uTextToChannelsAsync, storeM3UEpgUrls, xtreamRecordsAsync });
