// MP4 and QuickTime text (tx3g) and audio tracks over range requests: the
// moov box is found and fetched without downloading the film, parsed with
// mp4box.js, and then only the bytes of the subtitle samples are read, within
// fixed byte budgets.
import { getLocale } from "../../platform/i18n";
import { logger, redact } from "../../platform/log";
import { providerFetch } from "../../provider/provider-fetch";
import { labelTracks } from "./audio-tracks";

export const MP4_HEAD_BYTES = 65536;
const BOX_HEADER_BYTES = 16;
export const MOOV_SIZE_CAP = 64 * 1024 * 1024;
export const SAMPLE_SIZE_CAP = 512 * 1024;
export const MERGE_GAP = 256 * 1024;
export const PARALLEL_FETCHES = 3;
export const EXTRACTION_BYTE_BUDGET = 8 * 1024 * 1024;
const OPEN_CACHE_SIZE = 4;
const UTF16_CHUNK = 8192;

const TAG = "[xt:mp4-subtitles]";

export function isMp4Url(url: string | null | undefined): boolean {
  if (!url) return false;
  const path = url.split(/[?#]/, 1)[0]!.toLowerCase();
  return path.endsWith(".mp4") || path.endsWith(".m4v") || path.endsWith(".mov");
}

export function isMp4Source(url: string | null | undefined, mime?: string | null): boolean {
  const m = (mime ?? "").toLowerCase().split(";", 1)[0]!.trim();
  return m === "video/mp4" || m === "video/quicktime" || isMp4Url(url);
}

async function readRange(url: string, first: number, last: number, signal?: AbortSignal): Promise<Response> {
  const headers = { Range: `bytes=${first}-${last}` };
  if (/^https?:/i.test(url)) return providerFetch(url, { headers, signal, logKind: "media" });
  return fetch(url, { headers, signal });
}

const isAbort = (e: unknown) => (e as { name?: string } | null)?.name === "AbortError";

function abortError(): DOMException {
  return new DOMException("The operation was aborted.", "AbortError");
}

interface BoxHeader {
  size: number; // 0: runs to the end of the file
  type: string;
  headerSize: number;
}

/** Parses a top-level box header; null when it cannot be parsed. */
export function parseBoxHeader(bytes: Uint8Array): BoxHeader | null {
  if (bytes.length < 8) return null;
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  const size32 = view.getUint32(0);
  const type = String.fromCharCode(bytes[4]!, bytes[5]!, bytes[6]!, bytes[7]!);
  if (size32 === 1) {
    if (bytes.length < 16) return null;
    const big = view.getBigUint64(8);
    if (big > BigInt(Number.MAX_SAFE_INTEGER)) return { size: Number.POSITIVE_INFINITY, type, headerSize: 16 };
    return { size: Number(big), type, headerSize: 16 };
  }
  if (size32 >= 2 && size32 <= 7) return null;
  return { size: size32, type, headerSize: 8 };
}

export interface LocatedMoov {
  prefix: Uint8Array;
  moov: Uint8Array;
  moovAppendOffset: number;
}

/** Finds and fetches the moov box; null (after one warning) when it cannot. */
export async function locateMp4Moov(url: string, signal?: AbortSignal): Promise<LocatedMoov | null> {
  const first = await readRange(url, 0, MP4_HEAD_BYTES - 1, signal);
  if (first.status !== 206) {
    cancel(first);
    logger.warn(`${TAG} server did not honor range request, skipping subtitle probe`, redact(url));
    return null;
  }
  const head = new Uint8Array(await first.arrayBuffer());
  const total = Number((first.headers.get("content-range") ?? "").split("/").pop());
  const fileSize = Number.isFinite(total) && total > 0 ? total : null;
  let ftyp: Uint8Array | null = null;
  let offset = 0;
  while (fileSize === null || offset < fileSize) {
    if (signal?.aborted) throw abortError();
    let headerBytes: Uint8Array;
    if (offset + BOX_HEADER_BYTES <= head.length) {
      headerBytes = head.subarray(offset, offset + BOX_HEADER_BYTES);
    } else {
      const last = fileSize !== null ? Math.min(offset + BOX_HEADER_BYTES - 1, fileSize - 1) : offset + BOX_HEADER_BYTES - 1;
      const r = await readRange(url, offset, last, signal);
      if (r.status === 416) {
        cancel(r);
        logger.warn(`${TAG} reached end of file while walking boxes`);
        return null;
      }
      if (r.status !== 206) {
        cancel(r);
        logger.warn(`${TAG} server did not honor range request while walking boxes`);
        return null;
      }
      headerBytes = new Uint8Array(await r.arrayBuffer());
      if (headerBytes.length < 8) {
        logger.warn(`${TAG} reached end of file while walking boxes`);
        return null;
      }
    }
    const box = parseBoxHeader(headerBytes);
    if (!box) {
      logger.warn(`${TAG} failed to parse a top-level box header`);
      return null;
    }
    let size = box.size;
    if (size === 0) {
      if (fileSize === null) {
        logger.warn(
          box.type === "moov"
            ? `${TAG} moov box extends to EOF but the file size is unknown`
            : `${TAG} non-moov box extends to EOF with an unknown file size, no moov can follow`,
        );
        return null;
      }
      size = fileSize - offset;
    }
    if (!Number.isFinite(size) || size <= 0 || size < box.headerSize) {
      logger.warn(`${TAG} encountered an invalid box size while walking`);
      return null;
    }
    if (box.type === "moov") {
      if (size > MOOV_SIZE_CAP) {
        logger.warn(`${TAG} moov box exceeds the size cap, skipping subtitle extraction`);
        return null;
      }
      let moov: Uint8Array;
      if (offset + size <= head.length) {
        moov = head.slice(offset, offset + size);
      } else {
        const r = await readRange(url, offset, offset + size - 1, signal);
        if (r.status !== 206) {
          cancel(r);
          logger.warn(`${TAG} server did not honor range request while fetching moov`);
          return null;
        }
        moov = new Uint8Array(await r.arrayBuffer());
      }
      if (ftyp) return { prefix: ftyp, moov, moovAppendOffset: ftyp.length };
      return { prefix: head, moov, moovAppendOffset: offset };
    }
    if (box.type === "ftyp" && offset + size <= head.length) ftyp = head.slice(offset, offset + size);
    offset += size;
  }
  logger.warn(`${TAG} no moov box found in file`, redact(url));
  return null;
}

function cancel(r: Response): void {
  try {
    r.body?.cancel().catch(() => {});
  } catch {
    // Nothing to release.
  }
}

interface Mp4Sample {
  offset: number;
  size: number;
  cts: number;
  duration: number;
  timescale: number;
}

interface Mp4TrackInfo {
  id: number;
  type?: string;
  codec: string;
  language: string;
  nb_samples: number;
}

interface Mp4File {
  getTrackSamplesInfo(trackId: number): Mp4Sample[];
}

interface OpenFile {
  file: Mp4File;
  info: { tracks: Mp4TrackInfo[] };
}

type Mp4BoxModule = typeof import("mp4box");
let mp4boxLoad: Promise<Mp4BoxModule> | null = null;

function loadMp4box(): Promise<Mp4BoxModule> {
  mp4boxLoad ??= import("mp4box").then((m) => {
    try {
      m.Log.setLogLevel(m.Log.error);
    } catch {
      // Its own logging stays as it is.
    }
    return m;
  });
  mp4boxLoad.catch(() => (mp4boxLoad = null));
  return mp4boxLoad;
}

async function parseMoov(located: LocatedMoov): Promise<OpenFile | null> {
  const m = await loadMp4box();
  const file = m.createFile(false);
  let info: OpenFile["info"] | null = null;
  file.onReady = (movie) => void (info = movie as unknown as OpenFile["info"]);
  const buffer = (bytes: Uint8Array, at: number) => {
    const copy = bytes.slice().buffer;
    return m.MP4BoxBuffer.fromArrayBuffer(copy, at);
  };
  file.appendBuffer(buffer(located.prefix, 0));
  file.appendBuffer(buffer(located.moov, located.moovAppendOffset));
  file.flush();
  if (!info) return null;
  return { file: file as unknown as Mp4File, info };
}

const openCache = new Map<string, Promise<OpenFile | null>>();

/** Opens a file once per URL (the last 4 kept); a failed or empty open is forgotten. */
export function openMp4File(url: string, signal?: AbortSignal): Promise<OpenFile | null> {
  const hit = openCache.get(url);
  if (hit) return hit;
  const pending = (async () => {
    const located = await locateMp4Moov(url, signal);
    return located ? parseMoov(located) : null;
  })();
  if (openCache.size >= OPEN_CACHE_SIZE) openCache.delete(openCache.keys().next().value!);
  openCache.set(url, pending);
  const forget = () => {
    if (openCache.get(url) === pending) openCache.delete(url);
  };
  pending.then((r) => r || forget(), forget);
  return pending;
}

/** Forgets every opened file (tests). */
export function clearMp4Cache(): void {
  openCache.clear();
}

export interface Mp4TextTrack {
  trackId: number;
  language: string;
  label: string;
  sampleCount: number;
}

export interface Mp4AudioTrack {
  trackId: number;
  index: number;
  language: string;
  codec: string;
}

export interface Mp4Cue {
  startSeconds: number;
  endSeconds: number;
  text: string;
}

export interface Mp4SubtitleSession {
  tracks: Mp4TextTrack[];
  extract(trackId: number, options: { startAtSeconds?: number; signal?: AbortSignal; onCues: (cues: Mp4Cue[]) => void }): Promise<void>;
}

const isTextTrack = (t: Mp4TrackInfo) => t.type === "subtitles" || t.type === "text" || /^tx3g/i.test(t.codec ?? "");

function decodeUtf16(bytes: Uint8Array, littleEndian: boolean): string {
  const units = Math.floor(bytes.length / 2);
  let out = "";
  for (let start = 0; start < units; start += UTF16_CHUNK) {
    const end = Math.min(units, start + UTF16_CHUNK);
    const chunk = new Array<number>(end - start);
    for (let i = start; i < end; i++) {
      const a = bytes[2 * i]!;
      const b = bytes[2 * i + 1]!;
      chunk[i - start] = littleEndian ? a | (b << 8) : (a << 8) | b;
    }
    out += String.fromCharCode(...chunk);
  }
  return out;
}

/** The text of a tx3g sample (style boxes after the text are ignored); null for none. */
export function decodeTx3gSample(bytes: Uint8Array): string | null {
  if (bytes.length < 2) return null;
  const length = (bytes[0]! << 8) | bytes[1]!;
  if (length === 0) return null;
  const text = bytes.subarray(2, 2 + Math.min(length, bytes.length - 2));
  let s: string;
  if (text.length >= 2 && text[0] === 0xfe && text[1] === 0xff) s = decodeUtf16(text.subarray(2), false);
  else if (text.length >= 2 && text[0] === 0xff && text[1] === 0xfe) s = decodeUtf16(text.subarray(2), true);
  else s = new TextDecoder("utf-8").decode(text);
  return s.replace(/\r\n?/g, "\n");
}

interface ByteRange {
  start: number;
  end: number; // exclusive
}

/**
 * Sorts samples by offset and merges them into ranges with gaps of at most
 * MERGE_GAP; a sample that would make a range longer than `maxLength` starts
 * a new one.
 */
export function mergeSampleRanges(samples: Array<{ offset: number; size: number }>, maxLength = Number.POSITIVE_INFINITY): ByteRange[] {
  const sorted = [...samples].sort((a, b) => a.offset - b.offset);
  const ranges: ByteRange[] = [];
  for (const s of sorted) {
    const last = ranges[ranges.length - 1];
    const end = s.offset + s.size;
    if (last && s.offset - last.end <= MERGE_GAP && Math.max(last.end, end) - last.start <= maxLength) last.end = Math.max(last.end, end);
    else ranges.push({ start: s.offset, end });
  }
  return ranges;
}

/**
 * The part of `range` that fits in `room` bytes, ending at the end of the last
 * sample lying wholly inside it; null when not even its first sample fits.
 */
function fitRange(range: ByteRange, samples: Array<{ offset: number; size: number }>, room: number): ByteRange | null {
  if (range.end - range.start <= room) return range;
  const limit = range.start + room;
  let end = range.start;
  for (const s of samples) {
    if (s.offset >= range.start && s.offset + s.size <= limit && s.offset + s.size > end) end = s.offset + s.size;
  }
  return end > range.start ? { start: range.start, end } : null;
}

async function extract(url: string, file: Mp4File, trackId: number, options: Parameters<Mp4SubtitleSession["extract"]>[1]): Promise<void> {
  const { signal, onCues } = options;
  const all = file.getTrackSamplesInfo(trackId) ?? [];
  if (!all.length) return;
  const samples = all.filter((s) => s.size <= SAMPLE_SIZE_CAP);
  if (samples.length < all.length) logger.warn(`${TAG} skipping oversized subtitle samples`, all.length - samples.length);
  if (!samples.length) return;
  // In a low-bitrate film the text samples lie closer than the merge gap all
  // through the media data, so one merged range could span the whole file:
  // no range is longer than the budget, and each is cut to what is left of it.
  let ranges = mergeSampleRanges(samples, EXTRACTION_BYTE_BUDGET);
  const startAt = options.startAtSeconds ?? 0;
  if (startAt > 0) {
    const first = samples.find((s) => (s.cts + s.duration) / s.timescale >= startAt);
    if (first) {
      const at = ranges.findIndex((r) => first.offset >= r.start && first.offset < r.end);
      const held = ranges[at];
      if (held && held.start < first.offset) {
        // A long range starts its fetch at that sample; its earlier part comes last.
        ranges = [...ranges.slice(0, at), { start: held.start, end: first.offset }, { start: first.offset, end: held.end }, ...ranges.slice(at + 1)];
        ranges = [...ranges.slice(at + 1), ...ranges.slice(0, at + 1)];
      } else if (at > 0) ranges = [...ranges.slice(at), ...ranges.slice(0, at)];
    }
  }
  let cursor = 0;
  // Bytes fetched or asked for by this extraction.
  let claimed = 0;
  let budgetWarned = false;
  const budgetReached = () => {
    if (!budgetWarned) {
      budgetWarned = true;
      logger.warn(`${TAG} extraction byte budget exceeded, stopping early`);
    }
  };
  const worker = async () => {
    for (;;) {
      if (signal?.aborted) return;
      if (claimed >= EXTRACTION_BYTE_BUDGET) return budgetReached();
      const next = ranges[cursor];
      if (!next) return;
      const range = fitRange(next, samples, EXTRACTION_BYTE_BUDGET - claimed);
      if (!range) return budgetReached();
      // What did not fit stays next in line, for the room left after this fetch.
      if (range.end < next.end) ranges[cursor] = { start: range.end, end: next.end };
      else cursor++;
      claimed += range.end - range.start;
      let bytes: Uint8Array;
      try {
        const r = await readRange(url, range.start, range.end - 1, signal);
        if (r.status !== 206) {
          cancel(r);
          logger.warn(`${TAG} server did not honor range request during extraction, stopping`);
          return;
        }
        bytes = new Uint8Array(await r.arrayBuffer());
      } catch (e) {
        if (signal?.aborted || isAbort(e)) return;
        logger.warn(`${TAG} range fetch failed during extraction:`, e);
        return;
      }
      claimed += Math.max(0, bytes.length - (range.end - range.start));
      if (signal?.aborted) return;
      const cues: Mp4Cue[] = [];
      for (const s of samples) {
        if (s.offset < range.start || s.offset + s.size > range.end) continue;
        const at = s.offset - range.start;
        if (at + s.size > bytes.length) continue;
        const text = decodeTx3gSample(bytes.subarray(at, at + s.size));
        if (!text) continue;
        cues.push({ startSeconds: s.cts / s.timescale, endSeconds: (s.cts + s.duration) / s.timescale, text });
      }
      cues.sort((a, b) => a.startSeconds - b.startSeconds);
      if (cues.length) onCues(cues);
    }
  };
  await Promise.all(Array.from({ length: Math.min(PARALLEL_FETCHES, ranges.length) }, worker));
}

export async function openMp4SubtitleSession(url: string, options: { signal?: AbortSignal } = {}): Promise<Mp4SubtitleSession | null> {
  if (!isMp4Url(url)) return null;
  try {
    const opened = await openMp4File(url, options.signal);
    if (!opened) return null;
    const text = opened.info.tracks.filter(isTextTrack);
    if (!text.length) {
      logger.warn(`${TAG} no tx3g text tracks found`, redact(url));
      return null;
    }
    const labels = labelTracks(text.map((t) => ({ language: t.language })), getLocale(), () => "Unknown");
    const tracks = text.map((t, i) => ({ trackId: t.id, language: t.language, label: labels[i]!, sampleCount: t.nb_samples }));
    return { tracks, extract: (trackId, o) => extract(url, opened.file, trackId, o) };
  } catch (e) {
    if (isAbort(e) || options.signal?.aborted) throw e;
    logger.warn(`${TAG} failed to open subtitle session:`, e);
    return null;
  }
}

export async function listMp4AudioTracks(url: string, options: { signal?: AbortSignal } = {}): Promise<Mp4AudioTrack[]> {
  if (!isMp4Url(url)) return [];
  try {
    const opened = await openMp4File(url, options.signal);
    if (!opened) return [];
    return opened.info.tracks
      .filter((t) => t.type === "audio")
      .map((t, index) => ({ trackId: t.id, index, language: t.language, codec: t.codec }));
  } catch (e) {
    if (isAbort(e) || options.signal?.aborted) throw e;
    logger.warn(`${TAG} failed to list audio tracks:`, e);
    return [];
  }
}
