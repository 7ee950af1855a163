// The programme guide of each playlist: which XMLTV sources belong to it, their
// download with conditional requests, parsing off the main thread, the parsed
// records in the catalogue cache, merging, the clock offset (set or inferred),
// the merged guide in memory per playlist, and the lookups that join channels
// to guide channels.

import { getCached, getCachedByKindPrefix, hydrate, invalidate, setCached } from "./cache";
import {
  ACTIVE_CHANGED_EVENT,
  entryToCreds,
  fmtBase,
  getEntries,
  isLikelyM3USource,
  type PlaylistEntry,
  type XtreamCreds,
} from "./creds";
import { collectSourceEntryIds, loadCustomDoc } from "./custom-playlist";
import { ChunkPacer, RETAIN_COMPRESS_FROM, STREAM_IN_FLIGHT_MAX, transferable } from "./epg-pace";
import {
  EPG_PACK_FORMAT,
  EPG_PACK_FORMATS_READ,
  forkProgrammes,
  isArrayBuffer,
  LazyProgrammeMap,
  programmeCount,
  programmeTotal,
  readRawChannels,
  unpackEntries,
} from "./epg-pack";
import { logger } from "../platform/log";
import { CHANNEL_EPG_CHANGED_EVENT, getChannelEpgOverride } from "./preferences";
import { providerFetch } from "../provider/provider-fetch";
import { HttpStatusError, withRetry } from "../platform/retry";
import {
  acceptTimes,
  checkDocument,
  cleanTitle,
  countZone,
  decodeXmlBytes,
  effectiveWindow,
  EPG_PAST_WINDOW_MS,
  findNowNext,
  hasExplicitZones,
  newZoneCounter,
  NO_GZIP_BODY_ERROR,
  parseXmlTvDate,
  reduceToNowNext,
  sortAndPruneAll,
  type EpgWindow,
  type NowNext,
  type Programme,
  type XmltvParseResult,
} from "../provider/xmltv-rules";

export { EPG_PAST_WINDOW_MS, findNowNext, parseXmlTvDate };
export type { EpgWindow, NowNext, Programme, XmltvParseResult };

export const EPG_LOADED_EVENT = "xt:epg-loaded";
export const EPG_OFFSET_EVENT = "xt:epg-offset-changed";
export const EPG_SOURCE_STATUS_EVENT = "xt:epg-source-status";

export const EPG_RECORD_TTL_MS = 14_400_000;
const STATE_REUSE_MS = 3_600_000;
const FETCH_TIMEOUT_MS = 90_000;
/** Whole-body decodes stop here instead of exhausting the web view's memory. */
export const EPG_BODY_LIMIT_BYTES = 512 * 1024 * 1024;
export const EPG_BODY_TOO_LARGE_ERROR = "EPG payload is larger than 512 MB";

const VALIDATORS_PREFIX = "xt_epg_http:";
const OFFSET_PREFIX = "xt_epg_offset:";
const INFERRED_PREFIX = "xt_epg_offset_inferred:";
const M3U_EPG_PREFIX = "xt_m3u_epg:";
const RECORD_KIND_PREFIX = "epg_parsed:";

export type EpgSourceKind = "override" | "custom-sources" | "m3u-header" | "xtream-default" | "additional";

export interface EpgSource {
  url: string;
  source: EpgSourceKind;
  kind: "primary" | "additional";
}

export interface EpgHttpValidator {
  lastModified: string | null;
  etag: string | null;
}

export type EpgHttpValidators = Record<string, EpgHttpValidator>;

export interface EpgParsedRecord {
  entries: Array<[string, Programme[]]>;
  channelNames: Array<[string, string]>;
  hasExplicitTimezones: boolean;
  window: EpgWindow | null;
}

/** The stored form of a parsed guide whose programmes pack (see epg-pack); records of the form above still read. */
export interface EpgPackedRecord {
  format: typeof EPG_PACK_FORMAT;
  packed: ArrayBuffer;
  channelNames: Array<[string, string]>;
  hasExplicitTimezones: boolean;
  window: EpgWindow | null;
}

export type EpgSourceStatus =
  | { url: string; source: EpgSourceKind; kind: "primary" | "additional"; status: "ok"; count: number; cached: boolean }
  | { url: string; source: EpgSourceKind; kind: "primary" | "additional"; status: "error"; error: string };

export type EpgMode = "full" | "now-next";

export interface EpgState {
  programmes: Map<string, Programme[]>;
  channelNames: Map<string, string>;
  nameIndex: Map<string, string>;
  fetchedAt: number;
  offsetMin: number;
  offsetIsAuto: boolean;
  window: EpgWindow | null;
  epgMode: EpgMode;
  nowNextFeeds?: Array<{ url: string; feedId: string }>;
}

export interface LoadProgrammesOptions {
  window?: EpgWindow | null;
  epgMode?: EpgMode | "now-next";
  force?: boolean;
}

type Creds = Partial<Pick<XtreamCreds, "host" | "port" | "user" | "pass">> | null | undefined;
type EntryLike = Partial<Pick<PlaylistEntry, "_id" | "type" | "epgUrl" | "additionalEpgUrls" | "disableProviderEpg">> | null | undefined;

/** The marker of a normalised name that two guide channels share. */
export const AMBIGUOUS_NAME = "\u0000ambiguous";

function messageOf(e: unknown): string {
  if (e instanceof Error) return e.message;
  if (typeof e === "string") return e;
  return "";
}

function emit(name: string, detail: unknown): void {
  try {
    document.dispatchEvent(new CustomEvent(name, { detail }));
  } catch {
    // No document (a worker or a test without one).
  }
}

function storageGet(key: string): string | null {
  try {
    return localStorage.getItem(key);
  } catch {
    return null;
  }
}

function storageSet(key: string, value: string | null): void {
  try {
    if (value === null) localStorage.removeItem(key);
    else localStorage.setItem(key, value);
  } catch {
    // Storage writes never fail a load.
  }
}

function timeoutSignal(ms: number): AbortSignal {
  const controller = new AbortController();
  const timer = setTimeout(() => controller.abort(new DOMException("The operation timed out.", "TimeoutError")), ms);
  (timer as unknown as { unref?: () => void }).unref?.();
  return controller.signal;
}

// ---- Feed ids, validators, offsets ----------------------------------------------

/** FNV-1a over the URL's UTF-16 code units, 8 hexadecimal digits. */
export function feedIdForUrl(url: string): string {
  let h = 2166136261;
  for (let i = 0; i < url.length; i++) {
    h ^= url.charCodeAt(i);
    h = Math.imul(h, 16777619) >>> 0;
  }
  return (h >>> 0).toString(16).padStart(8, "0");
}

export function readValidators(playlistId: string): EpgHttpValidators {
  const raw = storageGet(VALIDATORS_PREFIX + playlistId);
  if (!raw) return {};
  try {
    const v = JSON.parse(raw);
    if (!v || typeof v !== "object" || Array.isArray(v) || "lastModified" in v || "etag" in v) return {};
    const out: EpgHttpValidators = {};
    for (const [feed, val] of Object.entries(v as Record<string, unknown>)) {
      if (!val || typeof val !== "object") continue;
      const { lastModified, etag } = val as Record<string, unknown>;
      out[feed] = {
        lastModified: typeof lastModified === "string" ? lastModified : null,
        etag: typeof etag === "string" ? etag : null,
      };
    }
    return out;
  } catch {
    return {};
  }
}

export function writeValidators(playlistId: string, map: EpgHttpValidators): void {
  storageSet(VALIDATORS_PREFIX + playlistId, Object.keys(map).length ? JSON.stringify(map) : null);
}

export function getOffsetSetting(playlistId: string): number | "auto" {
  if (!playlistId) return "auto";
  const raw = storageGet(OFFSET_PREFIX + playlistId);
  if (raw === null || raw.trim() === "" || raw === "auto") return "auto";
  const n = Number(raw);
  return Number.isFinite(n) ? n : "auto";
}

export function setOffsetSetting(playlistId: string, value: number | "auto"): void {
  if (!playlistId) return;
  if (value === "auto" || !Number.isFinite(value)) storageSet(OFFSET_PREFIX + playlistId, null);
  else storageSet(OFFSET_PREFIX + playlistId, String(value));
  states.delete(playlistId);
  emit(EPG_OFFSET_EVENT, { playlistId, value: value === "auto" || !Number.isFinite(value) ? "auto" : value });
}

function readInferredOffset(playlistId: string): number | null {
  const raw = storageGet(INFERRED_PREFIX + playlistId);
  if (raw === null || raw.trim() === "") return null;
  const n = Number(raw);
  return Number.isFinite(n) ? n : null;
}

// ---- Offset inference -------------------------------------------------------------

function airingCount(sample: Programme[][], offsetMin: number, now: number): number {
  const t = now - offsetMin * 60_000;
  let n = 0;
  for (const list of sample) if (findNowNext(list, t).current) n++;
  return n;
}

/** The whole-minute shift that puts a programme on air for the most sampled channels. */
export function inferTimezoneOffsetMin(
  programmes: Map<string, Programme[]> | null | undefined,
  previous?: number | null,
  now: number = Date.now(),
): number {
  const sample: Programme[][] = [];
  if (programmes) {
    for (const list of programmes.values()) {
      if (list && list.length) sample.push(list);
      if (sample.length >= 50) break;
    }
  }
  if (!sample.length) return 0;
  let best = 0;
  let bestCount = -1;
  const counts = new Map<number, number>();
  for (let c = -720; c <= 840; c += 30) {
    const n = airingCount(sample, c, now);
    counts.set(c, n);
    if (n > bestCount || (n === bestCount && Math.abs(c) < Math.abs(best))) {
      best = c;
      bestCount = n;
    }
  }
  if (typeof previous !== "number" || !Number.isFinite(previous) || best === previous) return best;
  const previousCount = counts.get(previous) ?? -1;
  return bestCount >= previousCount + 2 ? best : previous;
}

export function resolveAutoOffsetMin(
  hasExplicitTimezones: boolean,
  programmes: Map<string, Programme[]> | null | undefined,
  previous?: number | null,
  now: number = Date.now(),
): number {
  return hasExplicitTimezones ? 0 : inferTimezoneOffsetMin(programmes, previous, now);
}

// ---- Channel names ------------------------------------------------------------------

const QUALITY_TAG = /(^|[^a-z0-9])(?:hd|fhd|uhd|4k|sd|hevc|h264|h265|h\.264|h\.265|hq|sd1|hd1)(?=[^a-z0-9]|$)/g;

export function normaliseChannelName(name: string | null | undefined): string {
  if (!name) return "";
  let s = String(name).toLowerCase().normalize("NFD").replace(/[\u0300-\u036f]/g, "");
  // Twice, so that tags sharing one separator ("hd hevc") both go.
  s = s.replace(QUALITY_TAG, "$1").replace(QUALITY_TAG, "$1");
  return s.replace(/[^\p{L}\p{N}+]/gu, "");
}

export function buildChannelNameIndex(names: Map<string, string> | null | undefined): Map<string, string> {
  const index = new Map<string, string>();
  if (!names) return index;
  for (const [id, name] of names) {
    const key = normaliseChannelName(name);
    if (!key) continue;
    const had = index.get(key);
    if (had === undefined) index.set(key, id);
    else if (had !== id) index.set(key, AMBIGUOUS_NAME);
  }
  return index;
}

// ---- Sources ----------------------------------------------------------------------------

/** The URLs of an M3U header's guide list (commas inside a URL survive). */
export function splitHeaderGuideList(text: string | null | undefined): string[] {
  if (!text) return [];
  const out: string[] = [];
  for (const part of String(text).split(/\s*,+\s*(?=https?:\/\/|\/\/)/i)) {
    const url = part.trim();
    if (/^(?:https?:\/\/|\/\/)/i.test(url) && !out.includes(url)) out.push(url);
  }
  return out;
}

function xtreamGuideUrl(creds: Creds): string {
  const base = fmtBase(creds?.host ?? "", creds?.port ?? "").replace(/\/+$/, "");
  return `${base}/xmltv.php?username=${encodeURIComponent(creds?.user ?? "")}&password=${encodeURIComponent(creds?.pass ?? "")}`;
}

export function buildEpgUrlsFromEntry(entry: EntryLike, creds: Creds, headerList: string | null | undefined, memberUrls: string[] = []): EpgSource[] {
  const out: EpgSource[] = [];
  const add = (url: unknown, source: EpgSourceKind, kind: "primary" | "additional") => {
    const u = typeof url === "string" ? url.trim() : "";
    if (u && !out.some((s) => s.url === u)) out.push({ url: u, source, kind });
  };
  const own = typeof entry?.epgUrl === "string" ? entry.epgUrl.trim() : "";
  if (own) {
    add(own, "override", "primary");
  } else if (!entry?.disableProviderEpg) {
    if (entry?.type === "custom") {
      for (const u of memberUrls) add(u, "custom-sources", "primary");
    } else if (isLikelyM3USource(creds?.host ?? "", creds?.user ?? "", creds?.pass ?? "")) {
      splitHeaderGuideList(headerList).forEach((u, i) => add(u, "m3u-header", i === 0 ? "primary" : "additional"));
    } else if (creds?.host) {
      add(xtreamGuideUrl(creds), "xtream-default", "primary");
    }
  }
  for (const u of Array.isArray(entry?.additionalEpgUrls) ? entry!.additionalEpgUrls! : []) add(u, "additional", "additional");
  return out;
}

type EnsureLive = (creds: XtreamCreds, playlistId: string) => Promise<unknown>;
type ReadHeaderGuides = (playlistId: string) => Promise<string>;
interface CatalogHooks {
  ensureLive: EnsureLive | null;
  readM3UEpgUrls: ReadHeaderGuides | null;
}

// The live catalogue loader may not be part of every build: found at build time, loaded on demand.
const catalogLoaders = import.meta.glob("./catalog.ts");

async function catalogHooks(): Promise<CatalogHooks> {
  for (const load of Object.values(catalogLoaders)) {
    try {
      const mod = (await load()) as Record<string, unknown>;
      return {
        ensureLive: typeof mod.ensureLive === "function" ? (mod.ensureLive as EnsureLive) : null,
        readM3UEpgUrls: typeof mod.readM3UEpgUrls === "function" ? (mod.readM3UEpgUrls as ReadHeaderGuides) : null,
      };
    } catch {
      // Without it an M3U member without a stored header list adds no guide.
    }
  }
  return { ensureLive: null, readM3UEpgUrls: null };
}

/**
 * The header guide list an M3U playlist's load kept. Addresses that carried
 * credentials are stored as markers; the catalogue's reader puts them back.
 */
async function readHeaderGuides(playlistId: string): Promise<string> {
  const { readM3UEpgUrls } = await catalogHooks();
  if (readM3UEpgUrls) {
    try {
      return await readM3UEpgUrls(playlistId);
    } catch {
      return "";
    }
  }
  const raw = storageGet(M3U_EPG_PREFIX + playlistId) ?? "";
  return raw.includes("\u0001") ? "" : raw;
}

async function customMemberUrls(playlistId: string, entries: PlaylistEntry[]): Promise<string[]> {
  let ids: string[];
  try {
    ids = collectSourceEntryIds(await loadCustomDoc(playlistId));
  } catch {
    return [];
  }
  const lists = await Promise.all(
    ids.map(async (id): Promise<string[]> => {
      const member = entries.find((e) => e._id === id);
      if (!member) return [];
      try {
        if (member.type === "xtream") return [xtreamGuideUrl(entryToCreds(member))];
        let header = await readHeaderGuides(id);
        if (!header) {
          const { ensureLive } = await catalogHooks();
          if (ensureLive) {
            await ensureLive(entryToCreds(member), id);
            header = await readHeaderGuides(id);
          }
        }
        return splitHeaderGuideList(header);
      } catch {
        return [];
      }
    }),
  );
  return lists.flat().filter(Boolean);
}
export async function buildEpgUrls(creds: Creds, playlistId: string): Promise<EpgSource[]> {
  let entries: PlaylistEntry[] = [];
  try {
    entries = await getEntries();
  } catch {
    entries = [];
  }
  const entry = entries.find((e) => e._id === playlistId) ?? null;
  const header = entry?.type === "xtream" ? "" : await readHeaderGuides(playlistId);
  let members: string[] = [];
  if (entry?.type === "custom" && !entry.epgUrl?.trim() && !entry.disableProviderEpg) members = await customMemberUrls(playlistId, entries);
  return buildEpgUrlsFromEntry(entry, creds, header, members);
}

// ---- Payloads ---------------------------------------------------------------------------

export function detectGzip(url: string, firstBytes?: Uint8Array | null, contentType?: string | null, contentDisposition?: string | null): boolean {
  if (firstBytes && firstBytes.length >= 2 && firstBytes[0] === 0x1f && firstBytes[1] === 0x8b) return true;
  const path = String(url ?? "").toLowerCase().split("?")[0];
  if (path.endsWith(".gz") || path.endsWith(".gzip")) return true;
  if (contentType && /application\/(?:x-)?gzip|application\/x-gunzip/i.test(contentType)) return true;
  if (contentDisposition && /\.gz["']?(?:\s|;|$)/i.test(contentDisposition)) return true;
  return false;
}

/** Reads a byte stream whole, failing past `limit` bytes. */
async function readCapped(stream: ReadableStream<Uint8Array>, limit: number): Promise<Uint8Array> {
  const reader = stream.getReader();
  const parts: Uint8Array[] = [];
  let total = 0;
  for (;;) {
    const { value, done } = await reader.read();
    if (done) break;
    if (!value) continue;
    total += value.byteLength;
    if (total > limit) {
      void reader.cancel().catch(() => {});
      throw new Error(EPG_BODY_TOO_LARGE_ERROR);
    }
    parts.push(value);
  }
  if (parts.length === 1) return parts[0];
  const out = new Uint8Array(total);
  let at = 0;
  for (const p of parts) {
    out.set(p, at);
    at += p.byteLength;
  }
  return out;
}

async function responseBytes(res: Response): Promise<Uint8Array> {
  if (res.body && typeof res.body.getReader === "function") return readCapped(res.body, EPG_BODY_LIMIT_BYTES);
  const buf = new Uint8Array(await res.arrayBuffer());
  if (buf.byteLength > EPG_BODY_LIMIT_BYTES) throw new Error(EPG_BODY_TOO_LARGE_ERROR);
  return buf;
}

export async function decodeEpgBody(url: string, res: Response): Promise<string> {
  const bytes = await responseBytes(res);
  const gzip = detectGzip(url, bytes.subarray(0, 2), res.headers.get("content-type"), res.headers.get("content-disposition"));
  if (!gzip) return decodeXmlBytes(bytes);
  if (typeof DecompressionStream !== "function") throw new Error(NO_GZIP_BODY_ERROR);
  const inflated = new Blob([bytes as Uint8Array<ArrayBuffer>]).stream().pipeThrough(new DecompressionStream("gzip"));
  return decodeXmlBytes(await readCapped(inflated, EPG_BODY_LIMIT_BYTES));
}

export type ConditionalAnswer = { notModified: true; url: string } | { notModified: false; xml: string; lastModified: string | null; etag: string | null };

function statusError(res: Response): HttpStatusError {
  return new HttpStatusError(res.status, `EPG ${res.status} ${res.statusText ?? ""}`.trim());
}

/** A guide answer whose body is still unread, with the validators to store for the next request. */
type ConditionalResponse = { notModified: true } | { notModified: false; res: Response; lastModified: string | null; etag: string | null };

/**
 * Asks for a guide with the stored validators (If-Modified-Since, If-None-Match). A 304
 * answers notModified; a failed status throws. Either way the unread body is cancelled.
 */
async function conditionalEpgRequest(url: string, validators: Partial<EpgHttpValidator> | null | undefined): Promise<ConditionalResponse> {
  const headers: Record<string, string> = {};
  if (validators?.lastModified) headers["If-Modified-Since"] = validators.lastModified;
  if (validators?.etag) headers["If-None-Match"] = validators.etag;
  const res = await providerFetch(url, { logKind: "epg", signal: timeoutSignal(FETCH_TIMEOUT_MS), headers, gzipInTransit: true });
  if (res.status === 304) {
    void res.body?.cancel().catch(() => {});
    return { notModified: true };
  }
  if (!res.ok) {
    void res.body?.cancel().catch(() => {});
    throw statusError(res);
  }
  return { notModified: false, res, lastModified: res.headers.get("last-modified"), etag: res.headers.get("etag") };
}

export async function fetchEpgConditional(url: string, validators?: Partial<EpgHttpValidator> | null): Promise<ConditionalAnswer> {
  const answer = await conditionalEpgRequest(url, validators);
  if (answer.notModified) return { notModified: true, url };
  return { notModified: false, xml: await decodeEpgBody(url, answer.res), lastModified: answer.lastModified, etag: answer.etag };
}

// ---- Main-thread parser ----------------------------------------------------------------

/** Parses a guide with the web view's XML parser (the fall-back); throws on a rejected document. */
export function parseXmlTv(xml: string, epgWindow?: EpgWindow | null, now: number = Date.now()): XmltvParseResult {
  const text = checkDocument(String(xml ?? ""));
  const doc = new DOMParser().parseFromString(text, "text/xml");
  const error = doc.getElementsByTagName("parsererror")[0];
  if (error) throw new Error(`XMLTV parse error: ${(error.textContent ?? "").slice(0, 200)}`);
  const win = effectiveWindow(now, epgWindow);
  const channelNames = new Map<string, string>();
  for (const ch of Array.from(doc.getElementsByTagName("channel"))) {
    const id = ch.getAttribute("id");
    if (!id) continue;
    const name = (ch.getElementsByTagName("display-name")[0]?.textContent ?? "").trim();
    if (name) channelNames.set(id.toLowerCase(), name);
  }
  const programmes = new Map<string, Programme[]>();
  const zones = newZoneCounter();
  for (const el of Array.from(doc.getElementsByTagName("programme"))) {
    const channel = el.getAttribute("channel");
    if (!channel) continue;
    const start = el.getAttribute("start") ?? undefined;
    const stop = el.getAttribute("stop") ?? undefined;
    countZone(zones, start);
    countZone(zones, stop);
    const times = acceptTimes(start, stop, win);
    if (!times) continue;
    const p: Programme = {
      start: times[0],
      stop: times[1],
      title: cleanTitle(el.getElementsByTagName("title")[0]?.textContent),
      desc: (el.getElementsByTagName("desc")[0]?.textContent ?? "").trim(),
    };
    const cid = el.getAttribute("catchup-id");
    if (cid) p.catchupId = cid;
    const id = channel.toLowerCase();
    const list = programmes.get(id);
    if (list) list.push(p);
    else programmes.set(id, [p]);
  }
  return { programmes: sortAndPruneAll(programmes), channelNames, hasExplicitTimezones: hasExplicitZones(zones) };
}

// ---- The parser worker, page side --------------------------------------------------------

type WorkerReplyData = Record<string, unknown> & { id?: number; error?: string };

interface Pending {
  resolve: (reply: WorkerReplyData) => void;
  reject: (error: Error) => void;
  /** Channels sent ahead of a full answer, in order (see the worker's sendInParts). */
  parts?: unknown[];
}

export type EpgWorkerFactory = () => Worker;

const defaultWorkerFactory: EpgWorkerFactory = () => new Worker(new URL("./epg-worker.ts", import.meta.url), { type: "module", name: "xt-epg" });

let workerFactory: EpgWorkerFactory = defaultWorkerFactory;
let worker: Worker | null = null;
let workerDisabled = false;
/** Whether the worker keeps now-next feeds for per-channel requests (a now-next parse with a feed id). */
let workerKeepsFeeds = false;
let requestCounter = 0;
const pending = new Map<number, Pending>();
const streamLocks = new Map<string, Promise<unknown>>();

/** Replaces how the worker is made (tests); null restores the module worker. Resets the page's worker state. */
export function setEpgWorkerFactory(factory: EpgWorkerFactory | null): void {
  terminateWorker();
  workerFactory = factory ?? defaultWorkerFactory;
  workerDisabled = false;
}

const WORKER_TIMEOUT_BASE_MS = 20_000;
let workerTimeoutBaseMs = WORKER_TIMEOUT_BASE_MS;

/** Replaces the 20 s base of the worker's reply time-out (tests, to reach a time-out sooner); null restores it. */
export function setEpgWorkerTimeoutBase(ms: number | null): void {
  workerTimeoutBaseMs = ms !== null && Number.isFinite(ms) && ms > 0 ? ms : WORKER_TIMEOUT_BASE_MS;
}

/** Whether the page's guide parses may still use the worker. */
export function epgWorkerState(): "absent" | "live" | "disabled" {
  return workerDisabled ? "disabled" : worker ? "live" : "absent";
}

function settleAll(message: string): void {
  const waiting = Array.from(pending.values());
  pending.clear();
  for (const p of waiting) p.reject(new Error(message));
}

function terminateWorker(): void {
  const w = worker;
  worker = null;
  workerKeepsFeeds = false;
  if (w) {
    try {
      w.terminate();
    } catch {
      // Already gone.
    }
  }
  settleAll("epg worker terminated");
}

/**
 * Lets the worker go once nothing is pending, returning its memory: an idle worker keeps
 * the heap of a whole guide's parse or unpack. One that keeps now-next feeds stays for
 * their per-channel requests, unless the work carried a window. The next request makes a new one.
 */
function releaseIdleWorker(w: Worker, windowed: boolean): void {
  if (worker === w && pending.size === 0 && (windowed || !workerKeepsFeeds)) terminateWorker();
}

function disableWorker(): void {
  workerDisabled = true;
  terminateWorker();
}

function getWorker(): Worker | null {
  if (workerDisabled) return null;
  if (worker) return worker;
  if (workerFactory === defaultWorkerFactory && typeof Worker === "undefined") {
    workerDisabled = true;
    return null;
  }
  let w: Worker;
  try {
    w = workerFactory();
  } catch (e) {
    logger.warn("[xt:epg-worker] construct failed:", messageOf(e));
    workerDisabled = true;
    return null;
  }
  w.addEventListener("message", (ev: MessageEvent) => {
    if (w !== worker) return;
    const data = ev.data as WorkerReplyData;
    const id = typeof data?.id === "number" ? data.id : NaN;
    const p = pending.get(id);
    if (!p) return;
    if (Array.isArray(data.part)) {
      if (p.parts) for (const c of data.part) p.parts.push(c);
      else p.parts = data.part;
      return;
    }
    pending.delete(id);
    if (p.parts && Array.isArray(data.channels)) {
      for (const c of data.channels) p.parts.push(c);
      data.channels = p.parts;
    }
    p.resolve(data);
  });
  w.addEventListener("error", (ev: Event) => {
    if (w !== worker) return;
    logger.warn("[xt:epg-worker] error:", (ev as ErrorEvent).message ?? "");
    disableWorker();
    settleAll("epg worker error");
  });
  worker = w;
  return w;
}

export function xmlWorkerTimeoutMs(length: number): number {
  return workerTimeoutBaseMs + 4_000 * Math.ceil(Math.max(0, Number(length) || 0) / 1_048_576);
}

/** Waits for the reply to request `id`; rejects on time-out (after `onTimeout`) or worker failure. */
function awaitReply(id: number, timeoutMs: number, onTimeout: () => void): Promise<WorkerReplyData> {
  return new Promise<WorkerReplyData>((resolve, reject) => {
    const timer = setTimeout(() => {
      if (!pending.has(id)) return;
      pending.delete(id);
      reject(new Error(`worker did not reply within ${timeoutMs}ms`));
      onTimeout();
    }, timeoutMs);
    pending.set(id, {
      resolve: (r) => {
        clearTimeout(timer);
        resolve(r);
      },
      reject: (e) => {
        clearTimeout(timer);
        reject(e);
      },
    });
  });
}

function mapsOf(reply: WorkerReplyData): XmltvParseResult {
  const raw = readRawChannels(reply.channels);
  const programmes = raw
    ? new LazyProgrammeMap(raw)
    : new Map<string, Programme[]>(Array.isArray(reply.programmes) ? (reply.programmes as Array<[string, Programme[]]>) : []);
  const channelNames = new Map<string, string>(Array.isArray(reply.channelNames) ? (reply.channelNames as Array<[string, string]>) : []);
  return { programmes, channelNames, hasExplicitTimezones: !!reply.hasExplicitTimezones };
}

export async function parseXmlTvOffMain(xml: string, epgWindow?: EpgWindow | null): Promise<XmltvParseResult> {
  const w = getWorker();
  if (!w) return parseXmlTv(xml, epgWindow);
  const id = ++requestCounter;
  const timeout = xmlWorkerTimeoutMs(xml.length);
  let reply: WorkerReplyData;
  try {
    const waiting = awaitReply(id, timeout, disableWorker);
    w.postMessage({ id, xml, window: epgWindow ?? undefined });
    reply = await waiting;
  } catch (e) {
    logger.warn("[xt:epg-data] worker parse failed, parsing on main thread (may jank for large EPGs):", messageOf(e));
    return parseXmlTv(xml, epgWindow);
  }
  if (typeof reply.error === "string") throw new Error(reply.error);
  releaseIdleWorker(w, !!epgWindow);
  return mapsOf(reply);
}

/**
 * A full parse in the worker that also asks for the stored form: the parse
 * comes back first; `packed` settles after it (null when the programmes do not
 * pack, without a worker or when the worker goes).
 */
async function parseXmlTvForStore(
  xml: string,
  epgWindow: EpgWindow | null,
): Promise<{ parsed: XmltvParseResult; packed: Promise<ArrayBuffer | null> }> {
  const w = getWorker();
  if (!w) return { parsed: parseXmlTv(xml, epgWindow), packed: Promise.resolve(null) };
  const id = ++requestCounter;
  const packId = ++requestCounter;
  const timeout = xmlWorkerTimeoutMs(xml.length);
  let reply: WorkerReplyData;
  const packed = awaitReply(packId, timeout, () => {}).then(
    (r) => (isArrayBuffer(r.packed) ? r.packed : null),
    () => null,
  );
  try {
    const waiting = awaitReply(id, timeout, disableWorker);
    w.postMessage({ id, xml, window: epgWindow ?? undefined, packId });
    reply = await waiting;
  } catch (e) {
    pending.get(packId)?.reject(new Error("parse failed"));
    pending.delete(packId);
    logger.warn("[xt:epg-data] worker parse failed, parsing on main thread (may jank for large EPGs):", messageOf(e));
    return { parsed: parseXmlTv(xml, epgWindow), packed: Promise.resolve(null) };
  }
  if (typeof reply.error === "string") {
    pending.get(packId)?.reject(new Error(reply.error));
    pending.delete(packId);
    throw new Error(reply.error);
  }
  // The idle worker goes once the stored form is in.
  void packed.then(() => releaseIdleWorker(w, !!epgWindow));
  return { parsed: mapsOf(reply), packed };
}

type FullAnswer =
  | { notModified: true }
  | { notModified: false; parsed: XmltvParseResult; packed: Promise<ArrayBuffer | null>; lastModified: string | null; etag: string | null };

/**
 * A conditional download of a full guide, streamed into the worker as it arrives: the
 * bytes are decoded and parsed there, never joined or decoded on this thread. Without a
 * worker or a readable body, and when the worker goes mid-way, the whole text is parsed
 * as before (parseXmlTvForStore).
 */
async function fetchFullForStore(url: string, validators: Partial<EpgHttpValidator> | null | undefined, epgWindow: EpgWindow | null): Promise<FullAnswer> {
  const answer = await conditionalEpgRequest(url, validators);
  if (answer.notModified) return { notModified: true };
  const { res, lastModified, etag } = answer;
  const w = getWorker();
  const body = res.body;
  if (!w || !body || typeof body.getReader !== "function") {
    const whole = await parseXmlTvForStore(await decodeEpgBody(url, res), epgWindow);
    return { notModified: false, ...whole, lastModified, etag };
  }
  const id = ++requestCounter;
  const packId = ++requestCounter;
  const contentType = res.headers.get("content-type");
  const disposition = res.headers.get("content-disposition");
  const reader = body.getReader();
  let begun = false;
  let total = 0;
  let gzip = false;
  const pacer = new ChunkPacer();
  const ackTimeout = xmlWorkerTimeoutMs(STREAM_IN_FLIGHT_MAX);
  let workerLost = false;
  const begin = (first: Uint8Array | null) => {
    gzip = !!first && detectGzip(url, first.subarray(0, 2), contentType, disposition);
    w.postMessage({ id, type: "begin", mode: "full", gzip, window: epgWindow ?? undefined, packId });
    begun = true;
  };
  try {
    for (;;) {
      const { value, done } = await reader.read();
      if (done) break;
      if (!value || value.byteLength === 0) continue;
      if (!begun) begin(value);
      total += value.byteLength;
      if (total > EPG_BODY_LIMIT_BYTES) {
        void reader.cancel().catch(() => {});
        throw new Error(EPG_BODY_TOO_LARGE_ERROR);
      }
      const bytes = transferable(value);
      if (pacer.count(bytes.byteLength)) {
        const ack = ++requestCounter;
        pacer.mark(awaitReply(ack, ackTimeout, terminateWorker));
        w.postMessage({ id, type: "chunk", bytes, ack }, [bytes]);
      } else {
        w.postMessage({ id, type: "chunk", bytes }, [bytes]);
      }
      try {
        await pacer.settle();
      } catch {
        workerLost = true;
        void reader.cancel().catch(() => {});
        break;
      }
    }
  } catch (e) {
    // Close the worker's open stream; its answer is not waited for.
    if (begun && worker === w) w.postMessage({ id, type: "end" });
    throw e;
  }
  if (!begun && !workerLost) begin(null);
  const timeout = xmlWorkerTimeoutMs(total) * (gzip ? 8 : 1);
  const packed = awaitReply(packId, timeout, () => {}).then(
    (r) => (isArrayBuffer(r.packed) ? r.packed : null),
    () => null,
  );
  let reply: WorkerReplyData;
  try {
    if (workerLost || worker !== w) throw new Error("epg worker terminated");
    const waiting = awaitReply(id, timeout, disableWorker);
    w.postMessage({ id, type: "end" });
    reply = await waiting;
  } catch (e) {
    pending.get(packId)?.reject(new Error("parse failed"));
    pending.delete(packId);
    logger.warn("[xt:epg-data] worker parse failed, parsing on main thread (may jank for large EPGs):", messageOf(e));
    const again = await withRetry(() => fetchEpgConditional(url, null));
    if (again.notModified) throw new Error("304 with no cached body and no fresh payload");
    const whole = await parseXmlTvForStore(again.xml, epgWindow);
    return { notModified: false, ...whole, lastModified: again.lastModified, etag: again.etag };
  }
  if (typeof reply.error === "string") {
    pending.get(packId)?.reject(new Error(reply.error));
    pending.delete(packId);
    throw new Error(reply.error);
  }
  // The idle worker goes once the stored form is in.
  void packed.then(() => releaseIdleWorker(w, !!epgWindow));
  return { notModified: false, parsed: mapsOf(reply), packed, lastModified, etag };
}

/**
 * The programmes of a packed record, inflated in the worker and parsed per channel when read
 * (inflated and parsed on this thread without a worker); null when unreadable.
 */
async function unpackOffMain(packed: ArrayBuffer): Promise<Map<string, Programme[]> | null> {
  const reply = await postWorkerRequest({ type: "unpack", packed }, packed.byteLength * 8);
  if (reply && worker) releaseIdleWorker(worker, false);
  if (reply) {
    const raw = readRawChannels(reply.channels);
    return raw ? new LazyProgrammeMap(raw) : null;
  }
  const entries = await unpackEntries(packed);
  return entries ? new Map(entries) : null;
}

/** Sends a request that needs a reply; null without a worker, on worker failure or on time-out. */
async function postWorkerRequest(message: Record<string, unknown>, length: number): Promise<WorkerReplyData | null> {
  const w = getWorker();
  if (!w) return null;
  const id = ++requestCounter;
  try {
    const waiting = awaitReply(id, xmlWorkerTimeoutMs(length), disableWorker);
    w.postMessage({ ...message, id });
    return await waiting;
  } catch {
    return null;
  }
}

export async function parseXmlTvNowNextOffMain(xml: string, nowMs: number, feedId?: string): Promise<XmltvParseResult> {
  if (feedId && getWorker()) workerKeepsFeeds = true;
  const reply = await postWorkerRequest({ xml, mode: "now-next", nowMs, feedId }, xml.length);
  if (!reply) {
    logger.warn("[xt:epg-data] now-next worker parse unavailable, parsing on main thread");
    return reduceToNowNext(parseXmlTv(xml), nowMs);
  }
  if (typeof reply.error === "string") throw new Error(reply.error);
  return mapsOf(reply);
}

/** Serialises the streams of one feed id, so two loads of one guide never mix their chunks. */
function underStreamLock<T>(feedId: string, run: () => Promise<T>): Promise<T> {
  const before = streamLocks.get(feedId) ?? Promise.resolve();
  const mine = before.then(run, run);
  const tail = mine.catch(() => {});
  streamLocks.set(feedId, tail);
  void tail.then(() => {
    if (streamLocks.get(feedId) === tail) streamLocks.delete(feedId);
  });
  return mine;
}

export function streamNowNextFeed(url: string, nowMs: number, feedId: string): Promise<XmltvParseResult> {
  return underStreamLock(feedId, () => streamOnce(url, nowMs, feedId));
}

async function streamOnce(url: string, nowMs: number, feedId: string): Promise<XmltvParseResult> {
  const res = await providerFetch(url, { logKind: "epg", signal: timeoutSignal(FETCH_TIMEOUT_MS), gzipInTransit: true });
  if (!res.ok) {
    void res.body?.cancel().catch(() => {});
    throw statusError(res);
  }
  const w = getWorker();
  const body = res.body;
  if (!w || !body || typeof body.getReader !== "function") {
    logger.warn("[xt:epg-data] now-next streaming unavailable, parsing the whole response instead");
    return parseXmlTvNowNextOffMain(await decodeEpgBody(url, res), nowMs, feedId);
  }
  const id = ++requestCounter;
  const contentType = res.headers.get("content-type");
  const disposition = res.headers.get("content-disposition");
  const reader = body.getReader();
  let begun = false;
  let gzip = false;
  let total = 0;
  // The worker acknowledges a chunk about every megabyte; past 8 MB unacknowledged the
  // download waits, so a fast download does not pile up in the worker's queues.
  const pacer = new ChunkPacer();
  const ackTimeout = xmlWorkerTimeoutMs(STREAM_IN_FLIGHT_MAX + RETAIN_COMPRESS_FROM);
  let workerLost = false;
  try {
    for (;;) {
      const { value, done } = await reader.read();
      if (done) break;
      if (!value || value.byteLength === 0) continue;
      if (!begun) {
        gzip = detectGzip(url, value.subarray(0, 2), contentType, disposition);
        w.postMessage({ id, type: "begin", mode: "now-next", feedId, nowMs, gzip });
        workerKeepsFeeds = true;
        begun = true;
      }
      total += value.byteLength;
      const copy = value.slice().buffer;
      if (pacer.count(copy.byteLength)) {
        const ack = ++requestCounter;
        pacer.mark(awaitReply(ack, ackTimeout, terminateWorker));
        w.postMessage({ id, type: "chunk", feedId, bytes: copy, ack }, [copy]);
      } else {
        w.postMessage({ id, type: "chunk", feedId, bytes: copy }, [copy]);
      }
      try {
        await pacer.settle();
      } catch {
        // The worker went (time-out or failure): the whole guide is parsed again below.
        workerLost = true;
        void reader.cancel().catch(() => {});
        break;
      }
    }
  } catch (e) {
    // Close the worker's open stream; its answer is not waited for.
    if (begun && worker === w) w.postMessage({ id: ++requestCounter, type: "end", feedId });
    throw e;
  }
  if (!begun && !workerLost) w.postMessage({ id, type: "begin", mode: "now-next", feedId, nowMs, gzip: false });
  const timeout = xmlWorkerTimeoutMs(total) * (gzip ? 8 : 1);
  let reply: WorkerReplyData | null = null;
  try {
    if (workerLost) throw new Error("epg worker terminated");
    const waiting = awaitReply(id, timeout, terminateWorker);
    if (worker !== w) throw new Error("epg worker terminated");
    w.postMessage({ id, type: "end", feedId });
    reply = await waiting;
  } catch {
    reply = null;
  }
  if (reply) {
    if (typeof reply.error === "string") throw new Error(reply.error);
    return mapsOf(reply);
  }
  logger.warn("[xt:epg-data] now-next streaming worker parse unavailable, refetching for main-thread fallback");
  let xml = "";
  try {
    const again = await withRetry(() => fetchEpgConditional(url, null));
    if (!again.notModified) xml = again.xml;
  } catch (e) {
    logger.warn("[xt:epg-data] programmesFor refetch failed:", messageOf(e));
  }
  if (!xml) throw new Error("Empty EPG response");
  return reduceToNowNext(parseXmlTv(xml), nowMs);
}

export async function requestChannelProgrammes(
  feedId: string,
  channelId: string,
  epgWindow?: EpgWindow | null,
): Promise<{ programmes: Programme[]; noFeed?: undefined } | { noFeed: true; programmes?: undefined }> {
  const reply = await postWorkerRequest({ type: "programmesFor", feedId, tvgId: channelId, window: epgWindow ?? undefined }, 0);
  if (!reply) return { noFeed: true };
  if (typeof reply.error === "string") throw new Error(reply.error);
  if (reply.noFeed) return { noFeed: true };
  return { programmes: Array.isArray(reply.programmes) ? (reply.programmes as Programme[]) : [] };
}

// ---- Loading -------------------------------------------------------------------------------

interface SourceResult {
  programmes: Map<string, Programme[]>;
  channelNames: Map<string, string>;
  count: number;
  cached: boolean;
  hasExplicitTimezones: boolean;
}

const states = new Map<string, EpgState>();
const inflight = new Map<string, Promise<EpgState | null>>();

function sameWindow(a: EpgWindow | null | undefined, b: EpgWindow | null | undefined): boolean {
  if (!a || !b) return !a && !b;
  return a.fromMs === b.fromMs && a.toMs === b.toMs;
}

const countOf = programmeTotal;

/** `fresh`: the programmes are this call's own (inflated from a packed record), not shared with a cache. */
function fromParsed(entries: Map<string, Programme[]> | Array<[string, Programme[]]>, names: Iterable<[string, string]>, explicit: boolean, cached: boolean, fresh = false): SourceResult {
  const map = entries instanceof Map ? entries : new Map(entries);
  const programmes = fresh ? map : forkProgrammes(map);
  return { programmes, channelNames: new Map(names), count: countOf(programmes), cached, hasExplicitTimezones: explicit };
}

/** Cache writes of parsed guides still being packed, so a read in this page waits for its record. */
const storing = new Map<string, Promise<void>>();

async function loadSourceFull(playlistId: string, src: EpgSource, validators: EpgHttpValidators, epgWindow: EpgWindow | null): Promise<SourceResult> {
  const feedId = feedIdForUrl(src.url);
  const kind = RECORD_KIND_PREFIX + feedId;
  const storeKey = playlistId + "\u0000" + kind;
  let answer = await withRetry(() => fetchFullForStore(src.url, validators[feedId], epgWindow));
  if (answer.notModified) {
    await storing.get(storeKey);
    await hydrate(playlistId, kind);
    const rec = getCached<Partial<EpgParsedRecord & EpgPackedRecord>>(playlistId, kind)?.data;
    if (rec && sameWindow(rec.window ?? null, epgWindow)) {
      const names = Array.isArray(rec.channelNames) ? rec.channelNames : [];
      if (Array.isArray(rec.entries)) return fromParsed(rec.entries, names, !!rec.hasExplicitTimezones, true);
      if (EPG_PACK_FORMATS_READ.includes(rec.format as number) && isArrayBuffer(rec.packed)) {
        const programmes = await unpackOffMain(rec.packed);
        if (programmes) return fromParsed(programmes, names, !!rec.hasExplicitTimezones, true, true);
        logger.warn("[xt:epg-data] stored guide unreadable, fetching it again");
      }
    }
    delete validators[feedId];
    answer = await withRetry(() => fetchFullForStore(src.url, null, epgWindow));
    if (answer.notModified) throw new Error("304 with no cached body and no fresh payload");
  }
  const { parsed, packed } = answer;
  // Stored once the worker has packed it (one buffer instead of every programme
  // cloned on this thread); a guide that does not pack is stored as before.
  const store = packed
    .then((bytes) => {
      const rest = {
        channelNames: Array.from(parsed.channelNames.entries()),
        hasExplicitTimezones: parsed.hasExplicitTimezones,
        window: epgWindow,
      };
      const record: EpgParsedRecord | EpgPackedRecord = bytes
        ? { format: EPG_PACK_FORMAT, packed: bytes, ...rest }
        : { entries: Array.from(parsed.programmes.entries()), ...rest };
      void setCached(playlistId, kind, record, EPG_RECORD_TTL_MS);
    })
    .catch((e) => logger.warn("[xt:epg-data] EPG cache write failed:", messageOf(e)));
  storing.set(storeKey, store);
  void store.then(() => {
    if (storing.get(storeKey) === store) storing.delete(storeKey);
  });
  validators[feedId] = { lastModified: answer.lastModified, etag: answer.etag };
  return fromParsed(parsed.programmes, parsed.channelNames, parsed.hasExplicitTimezones, false);
}

async function loadSourceNowNext(src: EpgSource, nowMs: number): Promise<SourceResult> {
  const feedId = feedIdForUrl(src.url);
  const parsed = await withRetry(() => streamNowNextFeed(src.url, nowMs, feedId));
  return { ...parsed, count: countOf(parsed.programmes), cached: false };
}

/** A channel's whole list comes from the first map that has the channel; lists still held as text stay so. */
export function mergeProgrammeMaps(maps: Array<Map<string, Programme[]> | null | undefined>): Map<string, Programme[]> {
  const present = maps.filter((m): m is Map<string, Programme[]> => !!m);
  const lazy = present.some((m) => m instanceof LazyProgrammeMap);
  const out = lazy ? new LazyProgrammeMap() : new Map<string, Programme[]>();
  for (const m of present) {
    if (m instanceof LazyProgrammeMap && !m.shift) {
      for (const id of m.keys()) {
        if (out.has(id)) continue;
        const slot = m.rawSlot(id)!;
        if (typeof slot === "string") (out as LazyProgrammeMap).setRaw(id, slot, m.countOf(id));
        else out.set(id, slot);
      }
      continue;
    }
    for (const [id, list] of m) if (!out.has(id)) out.set(id, list);
  }
  return out;
}

/** The first non-empty name per channel. */
export function mergeChannelNameMaps(maps: Array<Map<string, string> | null | undefined>): Map<string, string> {
  const out = new Map<string, string>();
  for (const m of maps) {
    if (!m) continue;
    for (const [id, name] of m) if (name && !out.has(id)) out.set(id, name);
  }
  return out;
}

function shiftAll(map: Map<string, Programme[]>, offsetMin: number): void {
  if (!offsetMin) return;
  const d = offsetMin * 60_000;
  if (map instanceof LazyProgrammeMap) return map.shiftBy(d);
  for (const list of map.values()) {
    for (const p of list) {
      p.start += d;
      p.stop += d;
    }
  }
}

export function loadProgrammes(playlistId: string, creds: Creds, options: LoadProgrammesOptions = {}): Promise<EpgState | null> {
  if (!playlistId || !creds?.host) return Promise.resolve(null);
  const mode: EpgMode = options.epgMode === "now-next" ? "now-next" : "full";
  const epgWindow = options.window ?? null;
  const key = `${playlistId}:${mode}`;
  if (!options.force) {
    const state = states.get(playlistId);
    if (state && Date.now() - state.fetchedAt < STATE_REUSE_MS && sameWindow(state.window, epgWindow) && (state.epgMode ?? "full") === mode) {
      return Promise.resolve(state);
    }
    const running = inflight.get(key);
    if (running) return running;
  }
  let load: Promise<EpgState | null> | null = null;
  load = (async (): Promise<EpgState | null> => {
    try {
      return await runLoad(playlistId, creds, mode, epgWindow);
    } catch (e) {
      logger.warn("[xt:epg-data] load failed:", messageOf(e));
      return null;
    } finally {
      if (inflight.get(key) === load) inflight.delete(key);
    }
  })();
  inflight.set(key, load);
  return load;
}

async function runLoad(playlistId: string, creds: Creds, mode: EpgMode, epgWindow: EpgWindow | null): Promise<EpgState | null> {
  const sources = await buildEpgUrls(creds, playlistId);
  if (!sources.length) {
    emit(EPG_SOURCE_STATUS_EVENT, { playlistId, sources: [] });
    return null;
  }
  const validators = readValidators(playlistId);
  const setting = getOffsetSetting(playlistId);
  const inferred = readInferredOffset(playlistId);
  const working = setting === "auto" ? (inferred ?? 0) : setting;
  const nowMs = mode === "now-next" ? Date.now() - working * 60_000 : Date.now();

  const settled = await Promise.allSettled(
    sources.map((src) => (mode === "now-next" ? loadSourceNowNext(src, nowMs) : loadSourceFull(playlistId, src, validators, epgWindow))),
  );
  const results: Array<SourceResult | null> = [];
  const statuses: EpgSourceStatus[] = settled.map((r, i) => {
    const src = sources[i];
    if (r.status === "fulfilled") {
      results.push(r.value);
      return { ...src, status: "ok", count: r.value.count, cached: r.value.cached };
    }
    results.push(null);
    logger.warn(`[xt:epg-data] source failed (${src.source}):`, messageOf(r.reason));
    return { ...src, status: "error", error: messageOf(r.reason) || "Unknown error" };
  });
  if (mode === "full") writeValidators(playlistId, validators);
  emit(EPG_SOURCE_STATUS_EVENT, { playlistId, sources: statuses });
  if (!results.some(Boolean)) return null;

  const anyExplicit = results.some((r) => r?.hasExplicitTimezones);
  let offsetMin: number;
  if (mode === "now-next") {
    if (anyExplicit && setting === "auto" && working !== 0) {
      // A full load gives explicit-zone feeds no automatic shift: select again at the true time.
      offsetMin = 0;
      const again = await Promise.allSettled(
        sources.map((src, i) => (results[i]?.hasExplicitTimezones ? loadSourceNowNext(src, Date.now()) : Promise.resolve(results[i]))),
      );
      again.forEach((r, i) => {
        if (r.status === "fulfilled" && r.value) results[i] = r.value;
      });
    } else {
      offsetMin = anyExplicit && setting === "auto" ? 0 : working;
    }
  } else {
    offsetMin = 0; // decided after the merge
  }
  const programmes = mergeProgrammeMaps(results.map((r) => r?.programmes));
  const channelNames = mergeChannelNameMaps(results.map((r) => r?.channelNames));
  if (programmes.size === 0) return null;
  if (mode === "full") {
    if (setting !== "auto") {
      offsetMin = setting;
    } else {
      offsetMin = resolveAutoOffsetMin(anyExplicit, programmes, inferred);
      if (!anyExplicit) storageSet(INFERRED_PREFIX + playlistId, String(offsetMin));
    }
  }
  shiftAll(programmes, offsetMin);
  const state: EpgState = {
    programmes,
    channelNames,
    nameIndex: buildChannelNameIndex(channelNames),
    fetchedAt: Date.now(),
    offsetMin,
    offsetIsAuto: setting === "auto",
    window: epgWindow,
    epgMode: mode,
  };
  if (mode === "now-next") {
    state.nowNextFeeds = sources.filter((_s, i) => results[i]).map((s) => ({ url: s.url, feedId: feedIdForUrl(s.url) }));
  }
  states.set(playlistId, state);
  emit(EPG_LOADED_EVENT, { playlistId, offsetMin, offsetIsAuto: state.offsetIsAuto });
  return state;
}

export function getProgrammesSync(playlistId: string): EpgState | null {
  return (playlistId && states.get(playlistId)) || null;
}

export async function getProgrammesForChannel(playlistId: string, channelId: string, epgWindow?: EpgWindow | null): Promise<Programme[]> {
  const state = getProgrammesSync(playlistId);
  if (!state || state.epgMode !== "now-next" || !channelId) return [];
  const id = String(channelId).toLowerCase();
  const shift = state.offsetMin * 60_000;
  for (const feed of state.nowNextFeeds ?? []) {
    let answer = await requestChannelProgrammes(feed.feedId, id, epgWindow);
    if (answer.noFeed) {
      try {
        await withRetry(() => streamNowNextFeed(feed.url, Date.now(), feed.feedId));
      } catch (e) {
        logger.warn("[xt:epg-data] programmesFor re-stream failed:", messageOf(e));
        continue;
      }
      answer = await requestChannelProgrammes(feed.feedId, id, epgWindow);
    }
    if (answer.programmes && answer.programmes.length) return answer.programmes.map((p) => ({ ...p, start: p.start + shift, stop: p.stop + shift }));
  }
  return [];
}

export async function invalidateEpgPlaylist(playlistId: string): Promise<void> {
  if (!playlistId) return;
  states.delete(playlistId);
  inflight.delete(`${playlistId}:full`);
  inflight.delete(`${playlistId}:now-next`);
  storageSet(VALIDATORS_PREFIX + playlistId, null);
  try {
    for (const rec of await getCachedByKindPrefix(playlistId, RECORD_KIND_PREFIX)) invalidate(playlistId, rec.kind);
  } catch (e) {
    logger.warn("[xt:epg-data] cache invalidation failed:", messageOf(e));
  }
}

export type EpgSourceTest = { ok: true; count: number; channels: number } | { ok: false; error: string };

export async function testEpgSource(url: unknown, options: { signal?: AbortSignal } = {}): Promise<EpgSourceTest> {
  if (typeof url !== "string" || !url.trim()) return { ok: false, error: "Empty URL" };
  try {
    const res = await providerFetch(url.trim(), { logKind: "epg", gzipInTransit: true, ...(options.signal ? { signal: options.signal } : {}) });
    if (!res.ok) {
      void res.body?.cancel().catch(() => {});
      return { ok: false, error: `HTTP ${res.status} ${res.statusText ?? ""}`.trim() };
    }
    const parsed = await parseXmlTvOffMain(await decodeEpgBody(url.trim(), res));
    return { ok: true, count: countOf(parsed.programmes), channels: parsed.programmes.size };
  } catch (e) {
    return { ok: false, error: messageOf(e) || "Unknown error" };
  }
}

// ---- Channel-to-guide resolution -------------------------------------------------------------

export interface GuideChannel {
  id?: number | string;
  name?: string | null;
  tvgId?: string | null;
  tvgShift?: number | string | null;
}

const resolutionMemo = new Map<string, { id: string; fetchedAt: number }>();
const channelListMemo = new Map<string, { list: Array<{ tvgId: string; name: string; count: number }>; fetchedAt: number }>();

function clearResolutionFor(playlistId: unknown): void {
  if (typeof playlistId !== "string" || !playlistId) return;
  const prefix = playlistId + ":";
  for (const key of Array.from(resolutionMemo.keys())) if (key.startsWith(prefix)) resolutionMemo.delete(key);
}

if (typeof document !== "undefined") {
  const pidOf = (ev: Event) => (ev as CustomEvent<{ playlistId?: unknown }>).detail?.playlistId;
  document.addEventListener(EPG_LOADED_EVENT, (ev) => clearResolutionFor(pidOf(ev)));
  document.addEventListener(CHANNEL_EPG_CHANGED_EVENT, (ev) => clearResolutionFor(pidOf(ev)));
  document.addEventListener(ACTIVE_CHANGED_EVENT, () => {
    resolutionMemo.clear();
    channelListMemo.clear();
  });
}

const ownId = (channel: GuideChannel) => (typeof channel.tvgId === "string" ? channel.tvgId.toLowerCase() : "");

function overrideFor(playlistId: string, channel: GuideChannel): string {
  if (channel.id === undefined || channel.id === null) return "";
  try {
    return getChannelEpgOverride(playlistId, channel.id as string | number).toLowerCase();
  } catch {
    return "";
  }
}

export function findInChannelNameIndex(name: string | null | undefined, index: Map<string, string> | null | undefined): string {
  if (!index || index.size === 0) return "";
  const key = normaliseChannelName(name);
  if (!key) return "";
  const id = index.get(key);
  return id === undefined || id === AMBIGUOUS_NAME ? "" : id;
}

export function findBestEpgChannelByName(name: string | null | undefined, names: Map<string, string> | null | undefined): string {
  return findInChannelNameIndex(name, buildChannelNameIndex(names));
}

export function effectiveTvgId(channel: GuideChannel | null | undefined, playlistId: string): string {
  if (!channel) return "";
  const override = overrideFor(playlistId, channel);
  if (override) return override;
  const own = ownId(channel);
  const state = getProgrammesSync(playlistId);
  if (!state || state.programmes.has(own) || !channel.name) return own;
  const key = `${playlistId}:${String(channel.id)}`;
  const memo = resolutionMemo.get(key);
  if (memo && memo.fetchedAt === state.fetchedAt) return memo.id;
  const id = findInChannelNameIndex(channel.name, state.nameIndex) || own;
  resolutionMemo.set(key, { id, fetchedAt: state.fetchedAt });
  return id;
}

export function resolveTvgId(
  channel: GuideChannel | null | undefined,
  overrides: Record<string, string> | Map<string, string> | null | undefined,
  programmes: Map<string, Programme[]> | null | undefined,
  names: Map<string, string> | null | undefined,
): string {
  if (!channel) return "";
  const cid = String(channel.id);
  const override = overrides instanceof Map ? overrides.get(cid) : overrides?.[cid];
  if (override) return override.toLowerCase();
  const own = ownId(channel);
  if (programmes?.has(own)) return own;
  if (channel.name && names && names.size) return findBestEpgChannelByName(channel.name, names) || own;
  return own;
}

export function classifyTvgIdSource(channel: GuideChannel | null | undefined, playlistId: string): "override" | "tvg-id" | "name" | "none" {
  if (!channel || !playlistId) return "none";
  if (overrideFor(playlistId, channel)) return "override";
  const state = getProgrammesSync(playlistId);
  const own = ownId(channel);
  if (!state) return own ? "tvg-id" : "none";
  if (own && state.programmes.has(own)) return "tvg-id";
  if (findInChannelNameIndex(channel.name, state.nameIndex)) return "name";
  return "none";
}

export function shiftChannelProgrammes(list: Programme[] | null | undefined, hours: unknown): Programme[] {
  if (!list || list.length === 0) return list ?? [];
  const h = typeof hours === "string" && hours.trim() !== "" ? Number(hours) : hours;
  if (typeof h !== "number" || !Number.isFinite(h) || h === 0) return list;
  const d = h * 3_600_000;
  return list.map((p) => ({ ...p, start: p.start + d, stop: p.stop + d, rawStart: p.start, rawStop: p.stop }));
}

export function getNowNext(programmes: Map<string, Programme[]> | null | undefined, id: string | null | undefined, t: number = Date.now()): NowNext {
  if (!programmes || !id) return { current: null, next: null };
  return findNowNext(programmes.get(id.toLowerCase()), t);
}

export function getNowNextForChannel(
  programmes: Map<string, Programme[]> | null | undefined,
  channel: GuideChannel | null | undefined,
  playlistId: string,
  t: number = Date.now(),
): NowNext {
  if (!programmes || !channel) return { current: null, next: null };
  const id = effectiveTvgId(channel, playlistId);
  if (!id) return { current: null, next: null };
  return findNowNext(shiftChannelProgrammes(programmes.get(id), channel.tvgShift), t);
}

const nameCollator = new Intl.Collator("en", { sensitivity: "base" });

export function getAvailableEpgChannels(playlistId: string): Array<{ tvgId: string; name: string; count: number }> {
  const state = getProgrammesSync(playlistId);
  if (!state) return [];
  const memo = channelListMemo.get(playlistId);
  if (memo && memo.fetchedAt === state.fetchedAt) return memo.list;
  const list = Array.from(state.programmes.keys(), (tvgId) => ({ tvgId, name: state.channelNames.get(tvgId) || tvgId, count: programmeCount(state.programmes, tvgId) }));
  list.sort((a, b) => nameCollator.compare(a.name, b.name));
  channelListMemo.set(playlistId, { list, fetchedAt: state.fetchedAt });
  return list;
}

export function displayedToUtcMs(playlistId: string, displayedMs: number): number {
  const off = getProgrammesSync(playlistId)?.offsetMin ?? 0;
  return off ? displayedMs - off * 60_000 : displayedMs;
}

export function utcToDisplayedMs(playlistId: string, utcMs: number): number {
  const off = getProgrammesSync(playlistId)?.offsetMin ?? 0;
  return off ? utcMs + off * 60_000 : utcMs;
}

/** Forgets every guide held by this page (tests). */
export function resetEpgDataForTests(): void {
  states.clear();
  inflight.clear();
  resolutionMemo.clear();
  channelListMemo.clear();
  setEpgWorkerFactory(null);
  requestCounter = 0;
}
