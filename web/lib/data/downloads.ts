// Download manager: films and episodes saved from the provider into the
// user's download folder through the host's file plugin. A transfer belongs
// to the page that runs it; the next page resumes it from the size of the
// file on disk. Finished files get a sidecar (and, when asked, a Kodi .nfo),
// and are reconciled with the disk by the lookup, prune and folder scan.
//
// Secrets: the stored list and the sidecars keep each URL in the data
// layer's reference form (credential positions replaced by markers of the
// playlist's vault); the URL is completed from the credential store only when
// a transfer starts or a lookup compares.
import { getMaxConnectionsSync } from "./account-info";
import { getDownloadConcurrency, getDownloadDir, getWriteNfoEnabled, setDownloadDir } from "../platform/app-settings";
import { ACTIVE_CHANGED_EVENT, getActiveEntry, getActivePlaylistIdSync, safeHttpUrl } from "./creds";
import { sanitizeFileName } from "../platform/format";
import { convertFileSrc, hasHost, invoke, saveResponseBody } from "../platform/host";
import { translate } from "../platform/i18n";
import { logger } from "../platform/log";
import { showNotification } from "../platform/notify";
import { providerFetch } from "../provider/provider-fetch";
import { flushSecrets, loadSecrets, protectText, revealText } from "../platform/secret-refs";

export const DOWNLOADS_CHANGED_EVENT = "xt:downloads-changed";
export const DOWNLOAD_PROGRESS_EVENT = "xt:download-progress";
export const THROUGHPUT_TICK_EVENT = "xt:throughput-tick";

export type DownloadStatus = "queued" | "downloading" | "stalled" | "paused" | "done" | "error";

export interface DownloadSource {
  kind: "vod" | "episode" | string;
  playlistId?: string;
  id?: string;
  logo?: string | null;
  seriesId?: string;
  seriesName?: string;
  season?: number | string;
  episode?: number | string;
}

export interface NfoInput {
  type: string;
  title?: string | number;
  plot?: string | number;
  genre?: string;
  rating?: string | number;
  runtimeMinutes?: string | number;
  poster?: string;
  year?: string | number;
  premiered?: string;
  showTitle?: string;
  season?: string | number;
  episode?: string | number;
  aired?: string;
}

export interface DownloadRecord {
  id: string;
  url: string;
  title: string;
  path: string;
  ext?: string;
  bytesDone: number;
  bytesTotal: number;
  status: DownloadStatus;
  startedAt: number;
  error: string;
  source: DownloadSource | null;
  nfo?: NfoInput | null;
  userPaused?: boolean;
}

export interface XtMetaSidecar {
  schema: 1;
  mediaFile: string;
  title: string;
  url: string;
  bytesTotal: number;
  downloadedAt: number;
  source: DownloadSource | null;
}

export interface ScanResult {
  scanned: number;
  imported: number;
  skipped: number;
  missing: number;
  error?: string;
}

const KEY = "xt_downloads";
const THROUGHPUT_KEY = "xt_throughput_v1";
const STALL_MS = 30_000;
const WATCHDOG_MS = 5_000;
const PROGRESS_MS = 250;
const SHARING_RETRIES = 2;
const SHARING_RETRY_MS = 2_500;
const RESUME_DELAY_MS = 1_500;
const SAMPLE_MS = 500;
const SAMPLES = 240;
const SAVE_MS = 5_000;
const HISTORY_MAX_AGE_MS = 30_000;
const NO_FOLDER = "No download folder chosen.";
const DESKTOP_ONLY = "Downloads are only available in the desktop build.";
const STALLED_TEXT = "No data received for 30s. Tap Resume to retry.";
const IN_USE_TEXT = "The file is in use by another program. Close it (e.g. a media player) and tap Resume.";
/** The vault of URLs that belong to no playlist. */
const LOOSE_VAULT = "downloads";

const inHost = () => hasHost() && !/Android/i.test(typeof navigator !== "undefined" ? navigator.userAgent : "");

export function isDownloadSupported(): boolean {
  return inHost();
}

// ---- the stored list ----

function emit(name: string, detail?: unknown): void {
  if (typeof document !== "undefined") document.dispatchEvent(new CustomEvent(name, { detail }));
}

function readList(): DownloadRecord[] {
  let raw: string | null = null;
  try {
    raw = localStorage.getItem(KEY);
  } catch {
    return [];
  }
  if (!raw) return [];
  try {
    const v = JSON.parse(raw);
    return Array.isArray(v) ? (v as DownloadRecord[]) : [];
  } catch (e) {
    logger.warn("[xt:download] state parse failed - download queue dropped:", e);
    return [];
  }
}

function writeList(list: DownloadRecord[]): void {
  try {
    localStorage.setItem(KEY, JSON.stringify(list));
  } catch (e) {
    logger.warn("[xt:download] state persist failed - changes not saved:", e);
  }
  emit(DOWNLOADS_CHANGED_EVENT, list);
}

export async function listDownloads(): Promise<DownloadRecord[]> {
  return readList();
}

function updateDownload(id: string, patch: Partial<DownloadRecord>): DownloadRecord | null {
  const list = readList();
  const i = list.findIndex((r) => r.id === id);
  if (i < 0) return null;
  const next = { ...list[i]!, ...patch };
  list[i] = next;
  writeList(list);
  emit(DOWNLOAD_PROGRESS_EVENT, next);
  return next;
}

// ---- secrets of stored URLs ----

const vaultOf = (source: DownloadSource | null | undefined) =>
  source && typeof source.playlistId === "string" && source.playlistId ? source.playlistId : LOOSE_VAULT;

/** The URL in its credential-free reference form; the values go to the credential store first. */
async function protectUrl(url: string, source: DownloadSource | null): Promise<string> {
  const vault = vaultOf(source);
  await loadSecrets(vault);
  const ref = protectText(vault, url);
  if (ref !== url && !(await flushSecrets(vault))) throw new Error("The download's address could not be stored safely.");
  return ref;
}

/** The URL as the provider needs it. */
async function revealUrl(rec: Pick<DownloadRecord, "url" | "source">): Promise<string> {
  const vault = vaultOf(rec.source);
  await loadSecrets(vault);
  return revealText(vault, rec.url);
}

// ---- names and paths ----

export function extFromUrl(url: string, fallback = "mp4"): string {
  try {
    const m = /\.([A-Za-z0-9]{2,5})$/.exec(new URL(url).pathname);
    return m ? m[1]!.toLowerCase() : fallback;
  } catch {
    return fallback;
  }
}

/** Joins a folder and a name with "/" (a stored folder of the Windows form reads as unset, see getDownloadDir). */
export function joinPath(folder: string, name: string): string {
  return `${folder.replace(/\/$/, "")}/${name}`;
}

export function splitPath(path: string): { folder: string; file: string; base: string } {
  const at = path.lastIndexOf("/");
  const folder = at >= 0 ? path.slice(0, at) : "";
  const file = at >= 0 ? path.slice(at + 1) : path;
  const dot = file.lastIndexOf(".");
  return { folder, file, base: dot > 0 ? file.slice(0, dot) : file };
}

/** The longest name of a folder entry in UTF-8 bytes (Linux file systems; Windows counts 255 UTF-16 units, never more). */
export const MAX_FILE_NAME_BYTES = 255;
// The sidecar and the .nfo are named by the film's base name with these endings; both must fit too.
const SIDECAR_ENDINGS = [".json", ".nfo"];

const utf8Bytes = (cp: number) => (cp < 0x80 ? 1 : cp < 0x800 ? 2 : cp < 0x10000 ? 3 : 4);
const utf8Length = (text: string) => [...text].reduce((n, ch) => n + utf8Bytes(ch.codePointAt(0)!), 0);

/**
 * `text` cut to at most `limit` UTF-8 bytes between two characters, so no code point or surrogate pair is split;
 * a surrogate without its pair (an earlier cut by UTF-16 units leaves one) is left out, since a name cannot hold it.
 * Trailing dots and spaces of the cut are dropped, as sanitizeFileName drops them.
 */
export function cutToUtf8Bytes(text: string, limit: number): string {
  let out = "";
  let bytes = 0;
  for (const ch of text) {
    const cp = ch.codePointAt(0)!;
    if (cp >= 0xd800 && cp <= 0xdfff) continue;
    const n = utf8Bytes(cp);
    if (bytes + n > limit) break;
    out += ch;
    bytes += n;
  }
  return out.length === text.length ? text : out.replace(/[. ]+$/, "");
}

/** Bytes left for a base name that ends in `ext` (with its dot, or "") and names the sidecar and the .nfo too. */
function baseNameRoom(ext: string): number {
  return MAX_FILE_NAME_BYTES - Math.max(utf8Length(ext), ...SIDECAR_ENDINGS.map(utf8Length));
}

/**
 * The file name of a download: the sanitised title (or "download"), ".", ext, with the title shortened so that
 * the name, its sidecar's and its .nfo's each stay within MAX_FILE_NAME_BYTES.
 */
export function downloadFileName(title: string | undefined, ext: string): string {
  const room = baseNameRoom(`.${ext}`);
  if (room < "download".length) throw new Error(`The file extension is too long for a file name: ${ext.slice(0, 40)}…`);
  return `${cutToUtf8Bytes(sanitizeFileName(title || "download"), room) || "download"}.${ext}`;
}

export function sidecarPath(mediaPath: string): string {
  const { folder, base } = splitPath(mediaPath);
  return folder ? `${folder}/.xtream-meta/${base}.json` : `.xtream-meta/${base}.json`;
}

export function nfoPath(mediaPath: string): string {
  const { folder, base } = splitPath(mediaPath);
  return folder ? `${folder}/${base}.nfo` : `${base}.nfo`;
}

/** " (2)", " (3)"… before the extension until `taken` says no; a long name gives up the end of its stem to the number. */
export async function uniquePath(path: string, taken: (p: string) => Promise<boolean>): Promise<string> {
  if (!(await taken(path))) return path;
  const { folder, file } = splitPath(path);
  const dot = file.lastIndexOf(".");
  const stem = dot > 0 ? file.slice(0, dot) : file;
  const ext = dot > 0 ? file.slice(dot) : "";
  for (let n = 2; ; n++) {
    const mark = ` (${n})`;
    const candidate = (folder ? `${folder}/` : "") + `${cutToUtf8Bytes(stem, baseNameRoom(ext) - mark.length)}${mark}${ext}`;
    if (!(await taken(candidate))) return candidate;
  }
}

export function newId(): string {
  try {
    if (typeof crypto !== "undefined" && typeof crypto.randomUUID === "function") return crypto.randomUUID();
  } catch {
    // fall through
  }
  return `${Date.now()}-${Math.random().toString(36).slice(2, 10).padEnd(8, "0")}`;
}

// ---- host file calls ----

function toBase64(bytes: Uint8Array): string {
  let bin = "";
  for (let i = 0; i < bytes.length; i += 0x8000) bin += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
  return btoa(bin);
}

const fsExists = (path: string) => invoke<boolean>("plugin:fs|exists", { path });
const fsSize = async (path: string) => (await invoke<{ size: number }>("plugin:fs|stat", { path })).size;
const fsRemove = (path: string) => invoke("plugin:fs|remove", { path });
const fsMkdirs = (path: string) => invoke("plugin:fs|mkdir", { path, options: { recursive: true } });
const fsAppend = (path: string, bytes: Uint8Array) =>
  invoke("plugin:fs|write_file", { path, data: toBase64(bytes), options: { append: true, create: true } });
const fsTruncate = (path: string) => invoke("plugin:fs|write_file", { path, data: "", options: { create: true } });
const fsWriteText = (path: string, contents: string) => invoke("plugin:fs|write_text_file", { path, contents });
const fsReadText = (path: string) => invoke<string>("plugin:fs|read_text_file", { path });
const fsReadDir = (path: string) => invoke<{ name: string; isFile?: boolean; isDirectory?: boolean }[]>("plugin:fs|read_dir", { path });

/**
 * Why downloads cannot go to that folder, or null when they can: the host
 * writes only inside the user's folders (home's subfolders, Downloads,
 * Videos), while the folder chooser offers any folder.
 */
export async function downloadFolderProblem(dir: string): Promise<string | null> {
  try {
    await fsExists(dir);
    return null;
  } catch (e) {
    const text = e instanceof Error ? e.message : String(e);
    return /forbidden path/i.test(text) ? translate("downloads.folderRefused", { folder: dir }) : null;
  }
}

async function pickFolder(): Promise<string | null> {
  try {
    const r = await invoke<unknown>("plugin:dialog|open", { options: { directory: true, multiple: false, title: "Choose download folder" } });
    return typeof r === "string" && r ? r : null;
  } catch (e) {
    logger.error("[xt:download] folder picker failed:", e);
    throw e;
  }
}

// ---- .nfo ----

const escXml = (s: string) =>
  s.replace(/&/g, "&amp;").replace(/</g, "&lt;").replace(/>/g, "&gt;").replace(/"/g, "&quot;").replace(/'/g, "&apos;");

function nfoRating(v: unknown): string | null {
  const n = typeof v === "number" ? v : Number(v);
  if (!Number.isFinite(n) || n <= 0) return null;
  return String(Math.round(n * 10) / 10);
}

export function buildNfo(n: NfoInput): string {
  const lines: string[] = [];
  const el = (tag: string, v: unknown) => {
    if (v === null || v === undefined) return;
    const s = String(v).trim();
    if (s) lines.push(`  <${tag}>${escXml(s)}</${tag}>`);
  };
  const genres = (g: unknown) =>
    String(g ?? "")
      .split(/[,/;|]/)
      .map((x) => x.trim())
      .filter(Boolean)
      .forEach((x) => el("genre", x));
  const runtime = (v: unknown) => {
    const r = Math.round(Number(v));
    if (Number.isFinite(r) && Number(v) > 0) el("runtime", r);
  };
  const movie = n.type === "movie";
  if (movie) {
    el("title", n.title);
    const yearText = String(n.year ?? "");
    el("year", /(?<![0-9A-Za-z])(19\d\d|20\d\d)(?![0-9A-Za-z])/.exec(yearText)?.[1]);
    el("premiered", n.premiered ? n.premiered : /\d{4}-\d{2}-\d{2}/.exec(yearText)?.[0]);
    el("plot", n.plot);
    genres(n.genre);
    el("rating", nfoRating(n.rating));
    runtime(n.runtimeMinutes);
    if (n.poster) lines.push(`  <thumb aspect="poster">${escXml(String(n.poster))}</thumb>`);
  } else {
    el("title", n.title);
    el("showtitle", n.showTitle);
    for (const [tag, v] of [["season", n.season], ["episode", n.episode]] as const) {
      if (typeof v === "number" && Number.isFinite(v) && v >= 0) el(tag, v);
    }
    el("aired", n.aired);
    el("plot", n.plot);
    genres(n.genre);
    el("rating", nfoRating(n.rating));
    runtime(n.runtimeMinutes);
    if (n.poster) lines.push(`  <thumb>${escXml(String(n.poster))}</thumb>`);
  }
  const root = movie ? "movie" : "episodedetails";
  return [
    '<?xml version="1.0" encoding="UTF-8" standalone="yes"?>',
    `<${root}>`,
    ...(lines.length ? lines : [""]),
    `</${root}>`,
  ].join("\n") + "\n";
}

export function buildSidecar(rec: DownloadRecord, now: number): string {
  const doc: XtMetaSidecar = {
    schema: 1,
    mediaFile: splitPath(rec.path).file,
    title: rec.title ?? "",
    url: rec.url ?? "",
    bytesTotal: rec.bytesTotal ?? 0,
    downloadedAt: now,
    source: rec.source ?? null,
  };
  return JSON.stringify(doc, null, 2);
}

async function writeSidecar(rec: DownloadRecord): Promise<void> {
  if (!rec.path) return;
  const { folder } = splitPath(rec.path);
  try {
    if (folder) await fsMkdirs(`${folder}/.xtream-meta`).catch(() => {});
    await fsWriteText(sidecarPath(rec.path), buildSidecar(rec, Date.now()));
  } catch (e) {
    logger.warn("[xt:download] sidecar write failed:", e);
  }
}

async function writeNfo(rec: DownloadRecord): Promise<void> {
  if (!rec.path || !rec.nfo || !getWriteNfoEnabled()) return;
  try {
    await fsWriteText(nfoPath(rec.path), buildNfo(rec.nfo));
  } catch (e) {
    logger.warn("[xt:download] nfo write failed:", e);
  }
}

async function notifyComplete(rec: DownloadRecord): Promise<void> {
  const t = (key: string, fallback: string, vars?: Record<string, unknown>) => translate(key, vars) || fallback;
  await showNotification({
    title: t("downloads.notify.complete.title", "Download complete"),
    body: rec.title
      ? t("downloads.notify.complete.body", `${rec.title} finished downloading.`, { title: rec.title })
      : t("downloads.notify.complete.bodyGeneric", "Your download finished."),
  }).catch(() => {});
}

// ---- transfers ----

// The transfers of this page. Kept on the window, so that a second copy of this module in the same
// page (a separately bundled chunk) sees the same transfers and never runs one twice.
interface PageTransfers {
  active: Map<string, AbortController>;
  waiting: string[];
  sharingRetries: Map<string, number>;
  started: boolean;
}
const pageState: PageTransfers = (() => {
  const w = (typeof window !== "undefined" ? window : globalThis) as unknown as { __xtDownloadTransfers?: PageTransfers };
  return (w.__xtDownloadTransfers ??= { active: new Map(), waiting: [], sharingRetries: new Map(), started: false });
})();
const active = pageState.active;
const waiting = pageState.waiting;
const sharingRetries = pageState.sharingRetries;

export function effectiveLimit(setting: number, maxConnections: number): number {
  return maxConnections > 0 && maxConnections < setting ? maxConnections : setting;
}

// The active playlist as the playlist store last answered: a profile whose playlists are only in the
// store file has no browser copy to read synchronously until the store saves once.
let storedActiveId = "";
async function loadActiveId(): Promise<void> {
  try {
    storedActiveId = (await getActiveEntry())?._id ?? "";
  } catch {
    // the cap then reads the browser copy alone
  }
}

function limit(): number {
  let m = 0;
  try {
    m = getMaxConnectionsSync(getActivePlaylistIdSync() || storedActiveId);
  } catch {
    m = 0;
  }
  return effectiveLimit(getDownloadConcurrency(), m);
}

const slotFree = () => active.size < limit();

export function isSharingViolation(message: string): boolean {
  return /os error 32|sharing violation|verwendet wird|being used by another/i.test(message);
}

class TransferError extends Error {}

/** The total of a 206 from its Content-Range ("bytes a-b/total"); null for "*" or none. */
export function parseContentRange(header: string | null): { start: number | null; total: number | null; valid: boolean } {
  if (!header) return { start: null, total: null, valid: false };
  const m = /^\s*bytes\s+(?:(\d+)-(\d+)|\*)\/(\d+|\*)\s*$/i.exec(header);
  if (!m) return { start: null, total: null, valid: false };
  return {
    start: m[1] !== undefined ? Number(m[1]) : null,
    total: m[3] !== "*" ? Number(m[3]) : null,
    valid: true,
  };
}

function contentLength(res: Response): number {
  const raw = res.headers.get("content-length");
  if (raw === null || raw.trim() === "") return 0;
  if (!/^\s*\d+\s*$/.test(raw)) throw new TransferError(`Invalid Content-Length from the server: ${raw.slice(0, 40)}`);
  return Number(raw);
}

async function runDownload(id: string): Promise<void> {
  const rec = readList().find((r) => r.id === id);
  if (!rec) return;
  const ctrl = new AbortController();
  active.set(id, ctrl);
  // An abort (pause, remove, the watchdog) ends the wait at once even when the request or its body
  // stream does not notice it.
  const aborted = new Promise<never>((_, reject) => {
    ctrl.signal.addEventListener("abort", () => reject(new DOMException(String(ctrl.signal.reason ?? "aborted"), "AbortError")), {
      once: true,
    });
  });
  aborted.catch(() => {});
  let lastData = Date.now();
  let offset = 0;
  const watchdog = setInterval(() => {
    if (ctrl.signal.aborted) return clearInterval(watchdog);
    if (Date.now() - lastData > STALL_MS) ctrl.abort("stalled");
  }, WATCHDOG_MS);
  try {
    offset = (await fsExists(rec.path).catch(() => false)) ? await fsSize(rec.path) : 0;
    const url = await revealUrl(rec);
    let restarted = false;
    for (;;) {
      updateDownload(id, { status: "downloading", bytesDone: offset, error: "" });
      const headers: Record<string, string> = offset > 0 ? { Range: `bytes=${offset}-` } : {};
      const res = await Promise.race([
        providerFetch(url, { method: "GET", headers, signal: ctrl.signal, logKind: "media" }),
        aborted,
      ]);
      if (res.status === 416 && offset > 0) {
        const cr = parseContentRange(res.headers.get("content-range"));
        void res.body?.cancel().catch(() => {});
        if (cr.total !== null && cr.total !== offset) {
          throw new TransferError(
            `Size mismatch after resume: got ${offset} bytes, expected ${cr.total}. The file may be corrupt - remove it and re-download.`,
          );
        }
        updateDownload(id, { status: "done", bytesDone: offset, bytesTotal: offset });
        return;
      }
      if (res.status < 200 || res.status > 299) {
        void res.body?.cancel().catch(() => {});
        throw new TransferError(`HTTP ${res.status} ${res.statusText}`.trimEnd());
      }
      let total: number;
      if (res.status === 206) {
        const cr = parseContentRange(res.headers.get("content-range"));
        if (res.headers.get("content-range") !== null && !cr.valid) {
          void res.body?.cancel().catch(() => {});
          throw new TransferError(`Invalid Content-Range from the server: ${String(res.headers.get("content-range")).slice(0, 60)}`);
        }
        if (cr.start !== null && cr.start !== offset) {
          // The server sent another part than asked: the partial file cannot be trusted, start over.
          void res.body?.cancel().catch(() => {});
          if (restarted) throw new TransferError(`The server answered bytes from ${cr.start} instead of ${offset}.`);
          await fsTruncate(rec.path);
          offset = 0;
          restarted = true;
          continue;
        }
        total = cr.total ?? offset + contentLength(res);
      } else {
        if (offset > 0) {
          await fsTruncate(rec.path);
          offset = 0;
        }
        total = contentLength(res);
      }
      updateDownload(id, { bytesTotal: total, bytesDone: offset });
      if (!res.body || typeof res.body.getReader !== "function") throw new TransferError("Response has no readable body.");
      let lastWrite = 0;
      const progress = (n: number) => {
        offset += n;
        lastData = Date.now();
        if (lastData - lastWrite > PROGRESS_MS) {
          lastWrite = lastData;
          updateDownload(id, { bytesDone: offset });
        }
      };
      // The host appends the body to the file itself; the page reads it only when the host cannot.
      const { folder, file } = splitPath(rec.path);
      const saving = saveResponseBody(res, folder || "/", file, progress);
      saving.catch(() => {});
      const saved = await Promise.race([saving, aborted]);
      if (saved?.error !== undefined) {
        // The host's client gives up on a silent upstream after 30 s too: that is a stall, not an early end.
        if (Date.now() - lastData >= STALL_MS - WATCHDOG_MS) {
          ctrl.abort("stalled");
          throw new TransferError(saved.error);
        }
        logger.warn("[xt:download] body read ended early:", saved.error);
      }
      const reader = saved ? null : res.body.getReader();
      if (reader) ctrl.signal.addEventListener("abort", () => void reader.cancel().catch(() => {}), { once: true });
      while (reader) {
        let chunk: ReadableStreamReadResult<Uint8Array>;
        try {
          chunk = await Promise.race([reader.read(), aborted]);
        } catch (e) {
          if (ctrl.signal.aborted) throw e;
          // The host's client gives up on a silent upstream after 30 s too: that is a stall, not an early end.
          if (Date.now() - lastData >= STALL_MS - WATCHDOG_MS) {
            ctrl.abort("stalled");
            throw e;
          }
          // The connection ended before the body did: judged below like any early end.
          logger.warn("[xt:download] body read ended early:", e instanceof Error ? e.message : String(e));
          break;
        }
        const { done, value } = chunk;
        if (done) break;
        if (!value || value.length === 0) continue;
        await fsAppend(rec.path, value);
        progress(value.length);
      }
      if (total > 0 && offset !== total) {
        throw new TransferError(
          `Size mismatch after resume: got ${offset} bytes, expected ${total}. The file may be corrupt - remove it and re-download.`,
        );
      }
      if (total > 0) {
        const onDisk = await fsSize(rec.path);
        if (onDisk !== total) throw new TransferError(`On-disk size ${onDisk} doesn't match expected ${total}. Remove and re-download.`);
      }
      const finished = updateDownload(id, { status: "done", bytesDone: offset, bytesTotal: total > 0 ? total : offset });
      sharingRetries.delete(id);
      if (finished) {
        void writeSidecar(finished);
        void writeNfo(finished);
        void notifyComplete(finished);
      }
      return;
    }
  } catch (e) {
    const reason = ctrl.signal.aborted ? ctrl.signal.reason : null;
    const msg = (e instanceof Error && e.message) || (e ? String(e) : "") || "Failed";
    if (!ctrl.signal.aborted) logger.error("[xt:download] runDownload failed", { id, url: rec.url, path: rec.path, msg, error: String(e) });
    if (reason === "stalled") updateDownload(id, { status: "stalled", bytesDone: offset, error: STALLED_TEXT });
    else if (reason === "paused") updateDownload(id, { status: "paused", bytesDone: offset, error: "", userPaused: true });
    else if (isSharingViolation(msg) && (sharingRetries.get(id) ?? 0) < SHARING_RETRIES) {
      sharingRetries.set(id, (sharingRetries.get(id) ?? 0) + 1);
      updateDownload(id, { status: "paused", bytesDone: offset, error: "" });
      setTimeout(() => resumeDownload(id), SHARING_RETRY_MS);
    } else {
      sharingRetries.delete(id);
      updateDownload(id, { status: "error", bytesDone: offset, error: isSharingViolation(msg) ? IN_USE_TEXT : msg });
    }
  } finally {
    clearInterval(watchdog);
    active.delete(id);
    pumpQueue();
  }
}

function pumpQueue(): void {
  while (slotFree() && waiting.length) {
    const id = waiting.shift()!;
    const rec = readList().find((r) => r.id === id);
    if (rec && rec.status === "queued") void runDownload(id);
  }
}

export async function startDownload(opts: {
  url: string;
  title?: string;
  ext?: string;
  source?: DownloadSource | null;
  nfo?: NfoInput | null;
}): Promise<string> {
  if (!inHost()) throw new Error(DESKTOP_ONLY);
  const ext = opts.ext || extFromUrl(opts.url);
  const fileName = downloadFileName(opts.title, ext);
  let dir = getDownloadDir();
  if (!dir) {
    let picked: string | null;
    try {
      picked = await pickFolder();
    } catch (e) {
      logger.error("[xt:download] startDownload pickDir threw:", e);
      throw e;
    }
    if (!picked) throw new Error(NO_FOLDER);
    const problem = await downloadFolderProblem(picked);
    if (problem) throw new Error(problem);
    setDownloadDir(picked);
    dir = picked;
  } else {
    const problem = await downloadFolderProblem(dir);
    if (problem) throw new Error(problem);
  }
  try {
    if (!(await fsExists(dir))) await fsMkdirs(dir);
  } catch (e) {
    logger.error("[xt:download] ensureDir failed for", dir, e);
    logger.error("[xt:download] startDownload ensureDir threw for", dir);
    throw e;
  }
  const source = opts.source ?? null;
  const storedUrl = await protectUrl(opts.url, source);
  await loadActiveId();
  // A path another record uses, or a file no record owns, is never shared: the new file gets " (2)"….
  const used = new Set(readList().map((r) => r.path));
  const path = await uniquePath(joinPath(dir, fileName), async (p) => used.has(p) || (await fsExists(p).catch(() => false)));
  const free = slotFree();
  const rec: DownloadRecord = {
    id: newId(),
    url: storedUrl,
    title: opts.title || fileName,
    path,
    ext,
    bytesDone: 0,
    bytesTotal: 0,
    status: free ? "downloading" : "queued",
    startedAt: Date.now(),
    error: "",
    source,
    nfo: opts.nfo ?? null,
  };
  writeList([rec, ...readList()]);
  if (free) void runDownload(rec.id);
  else waiting.push(rec.id);
  return rec.id;
}

export function pauseDownload(id: string): void {
  const ctrl = active.get(id);
  if (ctrl) {
    updateDownload(id, { status: "paused", userPaused: true });
    ctrl.abort("paused");
    return;
  }
  const at = waiting.indexOf(id);
  if (at >= 0) {
    waiting.splice(at, 1);
    updateDownload(id, { status: "paused", error: "", userPaused: true });
  }
}

export function resumeDownload(id: string): void {
  if (!inHost() || active.has(id) || waiting.includes(id)) return;
  const rec = readList().find((r) => r.id === id);
  if (!rec || rec.status === "done") return;
  updateDownload(id, { userPaused: false });
  if (slotFree()) void runDownload(id);
  else {
    updateDownload(id, { status: "queued", error: "" });
    waiting.push(id);
  }
}

export async function removeDownload(id: string): Promise<void> {
  active.get(id)?.abort("paused");
  const at = waiting.indexOf(id);
  if (at >= 0) waiting.splice(at, 1);
  const list = readList();
  const rec = list.find((r) => r.id === id);
  writeList(list.filter((r) => r.id !== id));
  if (rec?.path && inHost()) {
    try {
      if (await fsExists(rec.path)) await fsRemove(rec.path);
    } catch (e) {
      logger.warn("[xt:download] could not delete file", rec.path, e);
    }
    for (const p of [sidecarPath(rec.path), nfoPath(rec.path)]) {
      try {
        if (await fsExists(p)) await fsRemove(p);
      } catch {
        // ignored
      }
    }
  }
  pumpQueue();
}

// ---- finished downloads on disk ----

async function findLocalPath(url: string): Promise<string | null> {
  if (!inHost() || !url) return null;
  let match: DownloadRecord | undefined;
  for (const r of readList()) {
    if (r.status !== "done" || !r.path) continue;
    // Records keep the reference form; the comparison completes it in memory only.
    if (r.url === url || (await revealUrl(r).catch(() => r.url)) === url) {
      match = r;
      break;
    }
  }
  if (!match) return null;
  try {
    if (!(await fsExists(match.path))) {
      logger.warn("[xt:download] local file missing, falling back to stream:", match.path);
      return null;
    }
  } catch (e) {
    logger.error("[xt:download] exists() failed for", match.path, e);
    return null;
  }
  return match.path;
}

export async function getLocalDownloadPath(url: string): Promise<string | null> {
  return findLocalPath(url);
}

export async function getLocalPlaybackSrc(url: string): Promise<string | null> {
  const path = await findLocalPath(url);
  if (!path) return null;
  try {
    return await convertFileSrc(path);
  } catch (e) {
    logger.warn("[xt:download] convertFileSrc failed:", e);
    return null;
  }
}

/** Drops finished records whose file is gone (with their sidecar and .nfo); answers how many went. */
export async function pruneMissingDownloads(): Promise<number> {
  if (!inHost()) return 0;
  const candidates = readList().filter((r) => r.status === "done" && r.path);
  if (!candidates.length) return 0;
  const missing = new Set<string>();
  let next = 0;
  const worker = async () => {
    while (next < candidates.length) {
      const r = candidates[next++]!;
      const there = await fsExists(r.path).catch(() => true);
      if (!there) missing.add(r.id);
    }
  };
  await Promise.all(Array.from({ length: Math.min(8, candidates.length) }, worker));
  if (!missing.size) return 0;
  const now = readList();
  const gone = now.filter((r) => missing.has(r.id));
  writeList(now.filter((r) => !missing.has(r.id)));
  for (const r of gone) {
    for (const p of [sidecarPath(r.path), nfoPath(r.path)]) {
      try {
        if (await fsExists(p)) await fsRemove(p);
      } catch {
        // ignored
      }
    }
  }
  logger.info(`[xt:download] pruned ${gone.length} missing file(s) from local state`);
  return gone.length;
}

/** A plain file name: no separator, not "." or "..". */
export function plainFileName(name: unknown): name is string {
  return typeof name === "string" && name !== "" && name !== "." && name !== ".." && !/[/\\]/.test(name);
}

export async function scanDownloadFolder(): Promise<ScanResult> {
  const zero = { scanned: 0, imported: 0, skipped: 0, missing: 0 };
  if (!inHost()) return { ...zero, error: "Folder scan is desktop-only." };
  const dir = getDownloadDir();
  if (!dir) return { ...zero, error: "No download folder is configured." };
  let listing: { name: string }[];
  try {
    listing = await fsReadDir(dir);
  } catch (e) {
    logger.error("[xt:download] scan readDir failed:", e);
    return { ...zero, error: e instanceof Error ? e.message : String(e) };
  }
  const meta = joinPath(dir, ".xtream-meta");
  let entries: { name: string }[] = [];
  if (await fsExists(meta).catch(() => false)) {
    try {
      entries = await fsReadDir(meta);
    } catch (e) {
      logger.warn("[xt:download] meta dir read failed:", e);
      entries = [];
    }
  }
  if (!entries.length) return zero;
  const result = { ...zero };
  const added: DownloadRecord[] = [];
  const finished = new Map<string, Partial<DownloadRecord>>();
  const known = readList();
  for (const entry of entries) {
    if (!/\.json$/i.test(entry.name)) continue;
    result.scanned++;
    const sidecarFile = joinPath(meta, entry.name);
    let side: Partial<XtMetaSidecar>;
    try {
      const parsed = JSON.parse(await fsReadText(sidecarFile));
      if (!parsed || typeof parsed !== "object" || Array.isArray(parsed)) throw new Error("not an object");
      side = parsed as Partial<XtMetaSidecar>;
    } catch (e) {
      logger.warn("[xt:download] sidecar read failed:", sidecarFile, e);
      result.skipped++;
      continue;
    }
    const base = entry.name.replace(/\.json$/i, "");
    let media: string | null = null;
    if (plainFileName(side.mediaFile) && (await fsExists(joinPath(dir, side.mediaFile)).catch(() => false))) {
      media = joinPath(dir, side.mediaFile);
    } else {
      const hit = listing.find((f) => f.name.startsWith(`${base}.`));
      if (hit) media = joinPath(dir, hit.name);
    }
    if (!media) {
      result.missing++;
      continue;
    }
    const source = side.source && typeof side.source === "object" ? (side.source as DownloadSource) : null;
    const existing = known.find((r) => r.path === media) ?? added.find((r) => r.path === media);
    const already = existing && (existing.status === "done" || finished.has(existing.id));
    if (already) {
      result.skipped++;
      continue;
    }
    const sideTotal = typeof side.bytesTotal === "number" && side.bytesTotal >= 0 ? side.bytesTotal : null;
    if (existing) {
      const size = sideTotal ?? (existing.bytesTotal || 0);
      finished.set(existing.id, { status: "done", bytesTotal: size, bytesDone: size, error: "", ...(existing.source ? {} : { source }) });
      result.imported++;
      continue;
    }
    // The sidecar's address is in reference form already; a non-http(s) one is dropped.
    const url = typeof side.url === "string" && safeHttpUrl(side.url) && /^https?:\/\//i.test(side.url) ? side.url : "";
    let size: number;
    try {
      size = await fsSize(media);
    } catch {
      size = sideTotal ?? 0;
    }
    added.push({
      id: newId(),
      url,
      title: typeof side.title === "string" && side.title ? side.title : base,
      path: media,
      bytesDone: size,
      bytesTotal: size,
      status: "done",
      startedAt: typeof side.downloadedAt === "number" ? side.downloadedAt : Date.now(),
      error: "",
      source,
    });
    result.imported++;
  }
  if (result.imported > 0) {
    const now = readList().map((r) => (finished.has(r.id) ? { ...r, ...finished.get(r.id) } : r));
    writeList([...added.reverse(), ...now.filter((r) => !added.some((a) => a.path === r.path))]);
  }
  return result;
}

// ---- taskbar progress ----

export type TaskbarState = "none" | "error" | "paused" | "normal" | "indeterminate";

export function taskbarState(list: readonly DownloadRecord[]): { state: TaskbarState; percent: number } {
  let d = 0, s = 0, q = 0, e = 0, done = 0, total = 0;
  for (const r of list) {
    if (r.status === "downloading") d++;
    else if (r.status === "stalled") s++;
    else if (r.status === "queued") q++;
    else if (r.status === "error") e++;
    if ((r.status === "downloading" || r.status === "stalled") && r.bytesTotal > 0) {
      done += r.bytesDone;
      total += r.bytesTotal;
    }
  }
  if (d + s + q === 0 && e === 0) return { state: "none", percent: 0 };
  if (e > 0 && d + s + q === 0) return { state: "error", percent: 0 };
  if (s > 0 && d === 0) return { state: "paused", percent: 0 };
  if (total > 0) return { state: "normal", percent: Math.max(0, Math.min(100, Math.round((done / total) * 100))) };
  return { state: "indeterminate", percent: 0 };
}

let taskbarLast = "";
let taskbarBusy = false;

async function updateTaskbar(): Promise<void> {
  if (!inHost() || !/Windows/.test(navigator.userAgent) || taskbarBusy) return;
  const { state, percent } = taskbarState(readList());
  const key = `${state}:${percent}`;
  if (key === taskbarLast) return;
  taskbarLast = key;
  taskbarBusy = true;
  try {
    await invoke("plugin:window|set_progress_bar", { value: { status: state, progress: state === "normal" ? percent : 0 } });
  } catch (e) {
    logger.debug("taskbar progress not available:", e);
  } finally {
    taskbarBusy = false;
  }
}

// ---- throughput ----

interface Meter {
  lastBytes: number;
  lastTime: number;
  rate: number;
  primed: boolean;
}

export class ThroughputSampler {
  aggregate: number[] = [];
  ewma = 0;
  rows = new Map<string, number[]>();
  meters = new Map<string, Meter>();
  private lastSave = 0;

  constructor(
    private readonly now: () => number,
    private readonly save: (doc: unknown) => void,
  ) {}

  restore(doc: unknown): void {
    if (!doc || typeof doc !== "object") return;
    const d = doc as { savedAt?: unknown; aggregate?: unknown; ewma?: unknown; rows?: unknown };
    if (typeof d.savedAt !== "number" || this.now() - d.savedAt > HISTORY_MAX_AGE_MS) throw new Error("stale");
    const nums = (a: unknown) => (Array.isArray(a) ? a.map((x) => (typeof x === "number" && Number.isFinite(x) ? x : 0)) : []);
    this.aggregate = nums(d.aggregate).slice(-SAMPLES);
    this.ewma = typeof d.ewma === "number" && Number.isFinite(d.ewma) ? d.ewma : 0;
    if (d.rows && typeof d.rows === "object") {
      for (const [id, row] of Object.entries(d.rows as Record<string, unknown>)) {
        const r = nums(row).slice(-SAMPLES);
        if (r.length) this.rows.set(id, r);
      }
    }
  }

  snapshot(): unknown {
    return { savedAt: this.now(), aggregate: this.aggregate, ewma: this.ewma, rows: Object.fromEntries(this.rows) };
  }

  /** One tick over the list; answers whether sampling goes on. */
  tick(list: readonly DownloadRecord[]): boolean {
    const now = this.now();
    const running = list.filter((r) => r.status === "downloading");
    for (const r of running) {
      const m = this.meters.get(r.id);
      if (!m) {
        this.meters.set(r.id, { lastBytes: r.bytesDone, lastTime: now, rate: 0, primed: false });
        continue;
      }
      const dt = (now - m.lastTime) / 1000;
      if (dt >= 0.25) {
        const inst = Math.max(0, r.bytesDone - m.lastBytes) / dt;
        m.rate = m.rate === 0 ? inst : m.rate * 0.65 + inst * 0.35;
        m.lastBytes = r.bytesDone;
        m.lastTime = now;
        m.primed = true;
      }
      if (m.primed) {
        const row = this.rows.get(r.id) ?? [];
        row.push(m.rate);
        if (row.length > SAMPLES) row.splice(0, row.length - SAMPLES);
        this.rows.set(r.id, row);
      }
    }
    const runningIds = new Set(running.map((r) => r.id));
    for (const id of [...this.meters.keys()]) {
      if (!runningIds.has(id)) {
        this.meters.delete(id);
        this.rows.delete(id);
      }
    }
    if (!running.length) {
      this.ewma = 0;
      if (!list.length) {
        this.aggregate = [];
        this.rows.clear();
      }
      this.save(this.snapshot());
      this.lastSave = now;
      return false;
    }
    // Every meter counts, primed or not (a new one starts at 0).
    let sum = 0;
    for (const id of runningIds) sum += this.meters.get(id)?.rate ?? 0;
    this.ewma = this.ewma === 0 ? sum : this.ewma * 0.75 + sum * 0.25;
    this.aggregate.push(this.ewma);
    if (this.aggregate.length > SAMPLES) this.aggregate.splice(0, this.aggregate.length - SAMPLES);
    if (now - this.lastSave > SAVE_MS) {
      this.save(this.snapshot());
      this.lastSave = now;
    }
    return true;
  }
}

const sampler = new ThroughputSampler(
  () => Date.now(),
  (doc) => {
    try {
      localStorage.setItem(THROUGHPUT_KEY, JSON.stringify(doc));
    } catch {
      // ignored
    }
  },
);
let sampling: ReturnType<typeof setInterval> | null = null;

function startSampling(): void {
  if (sampling || !readList().some((r) => r.status === "downloading")) return;
  sampling = setInterval(() => {
    const goOn = sampler.tick(readList());
    emit(THROUGHPUT_TICK_EVENT);
    if (!goOn && sampling) {
      clearInterval(sampling);
      sampling = null;
    }
  }, SAMPLE_MS);
}

export function getThroughputHistory(): number[] {
  return [...sampler.aggregate];
}
export function getAggregateThroughput(): number {
  return sampler.ewma;
}
export function getDownloadThroughputHistory(id: string): number[] {
  return [...(sampler.rows.get(id) ?? [])];
}
export function getDownloadThroughput(id: string): number {
  return sampler.meters.get(id)?.rate ?? 0;
}

/** Android only: hands a finished download to the system's video app. */
export async function openDownloadInSystemPlayer(_id: string): Promise<boolean> {
  return false;
}
/** Android only: the content address of a finished download. */
export async function getDownloadContentUri(_id: string): Promise<string | null> {
  return null;
}

// ---- start-up, once per page ----

function startUp(): void {
  if (typeof window === "undefined" || typeof document === "undefined") return;
  try {
    const raw = localStorage.getItem(THROUGHPUT_KEY);
    if (raw) {
      try {
        sampler.restore(JSON.parse(raw));
      } catch {
        localStorage.removeItem(THROUGHPUT_KEY);
      }
    }
  } catch {
    // ignored
  }
  const onChange = () => {
    startSampling();
    void updateTaskbar();
  };
  document.addEventListener(DOWNLOADS_CHANGED_EVENT, onChange);
  document.addEventListener(DOWNLOAD_PROGRESS_EVENT, onChange);
  window.addEventListener("pagehide", () => {
    try {
      localStorage.setItem(THROUGHPUT_KEY, JSON.stringify(sampler.snapshot()));
    } catch {
      // ignored
    }
  });
  void updateTaskbar();
  if (!inHost() || pageState.started) return;
  pageState.started = true;
  const resume = readList()
    .filter((r) => r.status === "downloading" || r.status === "queued" || (r.status === "paused" && !r.userPaused))
    .map((r) => r.id);
  document.addEventListener(ACTIVE_CHANGED_EVENT, () => void loadActiveId());
  if (resume.length) setTimeout(() => void loadActiveId().then(() => resume.forEach(resumeDownload)), RESUME_DELAY_MS);
}

startUp();
