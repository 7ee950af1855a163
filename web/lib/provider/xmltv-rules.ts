// The XMLTV rules both guide parsers apply: the time grammar, the guide window,
// which programmes are accepted, per-channel ordering without overlaps, the
// document check and the now/next lookup. The page's fall-back parser and the
// worker's scanner import this one module so they cannot drift apart. It also
// decides the text encoding of a guide's bytes.

import { bomEncoding, decodeWindows1252 } from "../platform/playlist-text";

export interface Programme {
  start: number;
  stop: number;
  title: string;
  desc: string;
  catchupId?: string;
  /** Times before a channel's tvg-shift, set only on shifted copies. */
  rawStart?: number;
  rawStop?: number;
}

export interface EpgWindow {
  fromMs: number;
  toMs: number;
}

export interface XmltvParseResult {
  programmes: Map<string, Programme[]>;
  channelNames: Map<string, string>;
  hasExplicitTimezones: boolean;
}

export interface NowNextSlot {
  current?: Programme;
  next?: Programme;
}

export interface NowNext {
  current: Programme | null;
  next: Programme | null;
}

/** Counts of time attributes, for the explicit-zones flag. */
export interface ZoneCounter {
  timestamps: number;
  suffixed: number;
}

export const EPG_PAST_WINDOW_MS = 604_800_000;
export const EPG_FUTURE_WINDOW_MS = 129_600_000;

export const FORBIDDEN_DECLARATION_ERROR = "XMLTV contains forbidden DOCTYPE/ENTITY declaration";
export const NO_ROOT_ERROR = "XMLTV parse error: no <tv> root element";
export const NO_GZIP_STREAM_ERROR = "This browser/WebView can't decompress gzipped EPG payloads.";
export const NO_GZIP_BODY_ERROR = "This browser/WebView can't decompress gzipped EPG payloads. Try a provider that serves plain XML.";

const SUFFIXED = /^\d{14}\s*[+-]\d{4}$/;

function isSpace(c: number): boolean {
  return c === 32 || c === 9 || c === 10 || c === 13 || c === 12 || c === 11 || c === 0xa0 || c === 0xfeff || c === 0x2028 || c === 0x2029 || (c >= 0x2000 && c <= 0x200a) || c === 0x1680 || c === 0x202f || c === 0x205f || c === 0x3000;
}

/** Decimal value of `n` digits at `at`, or -1 when one is not a digit. */
export function digits(s: string, at: number, n: number): number {
  let v = 0;
  for (let i = at; i < at + n; i++) {
    const d = s.charCodeAt(i) - 48;
    if (d < 0 || d > 9) return -1;
    v = v * 10 + d;
  }
  return v;
}

// Guides repeat the same times across channels; a small memo saves most of the work.
const stampMemo = new Map<string, number>();

/** XMLTV time to UTC milliseconds; 0 when the text does not match the grammar. */
export function parseXmlTvDate(value: string | null | undefined): number {
  if (typeof value !== "string") return 0;
  const memo = stampMemo.get(value);
  if (memo !== undefined) return memo;
  const ms = parseStamp(value);
  if (stampMemo.size >= 8192) stampMemo.clear();
  stampMemo.set(value, ms);
  return ms;
}

function parseStamp(value: string): number {
  let from = 0;
  let to = value.length;
  while (from < to && isSpace(value.charCodeAt(from))) from++;
  while (to > from && isSpace(value.charCodeAt(to - 1))) to--;
  if (to - from < 14) return 0;
  const year = digits(value, from, 4);
  const month = digits(value, from + 4, 2);
  const day = digits(value, from + 6, 2);
  const hour = digits(value, from + 8, 2);
  const minute = digits(value, from + 10, 2);
  const second = digits(value, from + 12, 2);
  if (year < 0 || month < 0 || day < 0 || hour < 0 || minute < 0 || second < 0) return 0;
  let offsetMin = 0;
  let i = from + 14;
  if (i < to) {
    while (i < to && isSpace(value.charCodeAt(i))) i++;
    const sign = value.charCodeAt(i);
    if ((sign !== 43 && sign !== 45) || to - i !== 5) return 0;
    const oh = digits(value, i + 1, 2);
    const om = digits(value, i + 3, 2);
    if (oh < 0 || om < 0) return 0;
    offsetMin = (sign === 43 ? -1 : 1) * (oh * 60 + om);
  }
  // Fields are not range-checked: Date.UTC rolls them over into the next unit.
  let ms = Date.UTC(year, month - 1, day, hour, minute, second);
  if (year < 100) {
    // Date.UTC maps years 0–99 to 1900–1999.
    const d = new Date(ms);
    d.setUTCFullYear(year);
    ms = d.getTime();
  }
  ms += offsetMin * 60_000;
  return Number.isFinite(ms) ? ms : 0;
}

export function newZoneCounter(): ZoneCounter {
  return { timestamps: 0, suffixed: 0 };
}

/** Counts one non-empty start or stop attribute. */
export function countZone(counter: ZoneCounter, value: string | undefined): void {
  if (!value) return;
  counter.timestamps++;
  if (SUFFIXED.test(value.trim())) counter.suffixed++;
}

export function hasExplicitZones(counter: ZoneCounter): boolean {
  return counter.timestamps > 0 && counter.suffixed > counter.timestamps / 2;
}

/** The guide window at `now`, narrowed by an optional window. */
export function effectiveWindow(now: number, window?: EpgWindow | null): EpgWindow {
  let fromMs = now - EPG_PAST_WINDOW_MS;
  let toMs = now + EPG_FUTURE_WINDOW_MS;
  if (window && Number.isFinite(window.fromMs) && Number.isFinite(window.toMs)) {
    fromMs = Math.max(fromMs, window.fromMs);
    toMs = Math.min(toMs, window.toMs);
  }
  return { fromMs, toMs };
}

/** Start and stop of an acceptable programme inside the window, or null. */
export function acceptTimes(start: string | undefined, stop: string | undefined, window: EpgWindow): [number, number] | null {
  const s = parseXmlTvDate(start);
  const e = parseXmlTvDate(stop);
  return timesAccepted(s, e, window) ? [s, e] : null;
}

/** Whether parsed start and stop times (0: unreadable) make a programme acceptable inside the window. */
export function timesAccepted(start: number, stop: number, window: EpgWindow): boolean {
  return !!start && !!stop && stop > start && stop >= window.fromMs && start <= window.toMs;
}

export function cleanTitle(title: string | null | undefined): string {
  const t = (title ?? "").trim();
  return t || "Untitled";
}

/** Sorts by start (stable) and keeps only programmes that start at or after the last kept stop. */
export function sortAndPrune(list: Programme[]): Programme[] {
  if (list.length < 2) return list;
  let sorted = true;
  for (let i = 1; i < list.length; i++) {
    if (list[i].start < list[i - 1].start) {
      sorted = false;
      break;
    }
  }
  if (!sorted) list.sort((a, b) => a.start - b.start);
  const out: Programme[] = [list[0]];
  let lastStop = list[0].stop;
  for (let i = 1; i < list.length; i++) {
    const p = list[i];
    if (p.start >= lastStop) {
      out.push(p);
      lastStop = p.stop;
    }
  }
  return out;
}

export function sortAndPruneAll(map: Map<string, Programme[]>): Map<string, Programme[]> {
  for (const [id, list] of map) map.set(id, sortAndPrune(list));
  return map;
}

/** The programme on air at `t` and the one after it, by binary search over a sorted list. */
export function findNowNext(list: readonly Programme[] | null | undefined, t: number): NowNext {
  if (!list || list.length === 0) return { current: null, next: null };
  let lo = 0;
  let hi = list.length - 1;
  let at = -1;
  while (lo <= hi) {
    const mid = (lo + hi) >> 1;
    if (list[mid].start <= t) {
      at = mid;
      lo = mid + 1;
    } else {
      hi = mid - 1;
    }
  }
  const current = at >= 0 && list[at].stop > t ? list[at] : null;
  const next = at + 1 < list.length ? list[at + 1] : null;
  return { current, next };
}

/**
 * The document check: a first DOCTYPE without an internal subset is removed;
 * any other DOCTYPE or any ENTITY declaration rejects the document, so no
 * entity the document declares is ever expanded.
 */
export function checkDocument(text: string): string {
  let out = text;
  const at = out.search(/<!doctype/i);
  if (at >= 0) {
    const close = out.indexOf(">", at);
    if (close >= 0 && !out.slice(at, close).includes("[")) out = out.slice(0, at) + out.slice(close + 1);
  }
  if (/<!doctype|<!entity/i.test(out)) throw new Error(FORBIDDEN_DECLARATION_ERROR);
  return out;
}

/** A now-next slot map as a parse result: current then next per channel. */
export function slotsToProgrammes(slots: Map<string, NowNextSlot>): Map<string, Programme[]> {
  const out = new Map<string, Programme[]>();
  for (const [id, slot] of slots) {
    const list: Programme[] = [];
    if (slot.current) list.push(slot.current);
    if (slot.next) list.push(slot.next);
    if (list.length) out.set(id, list);
  }
  return out;
}

/** A full parse reduced to the current and next programme of each channel at `now`. */
export function reduceToNowNext(result: XmltvParseResult, now: number): XmltvParseResult {
  const programmes = new Map<string, Programme[]>();
  for (const [id, list] of result.programmes) {
    const { current, next } = findNowNext(list, now);
    const out: Programme[] = [];
    if (current) out.push(current);
    if (next) out.push(next);
    if (out.length) programmes.set(id, out);
  }
  return { programmes, channelNames: result.channelNames, hasExplicitTimezones: result.hasExplicitTimezones };
}

// ---- Text encoding ----------------------------------------------------------

// Bytes looked at for the XML declaration; it ends at the first ">".
const XML_DECLARATION_PEEK = 1024;
const XML_ENCODING = /^\s*<\?xml\s[^>]*?\bencoding\s*=\s*["']([A-Za-z][A-Za-z0-9._:-]*)["']/;

/**
 * The encoding of a guide from its first bytes: a byte-order mark, else the
 * XML declaration's `encoding` when this platform can decode it (guides are
 * still written in ISO-8859-1), else UTF-8. A declared UTF-16 without a mark
 * is not believed: the declaration was just read as ASCII.
 */
export function xmlTextEncoding(head: Uint8Array): string {
  const bom = bomEncoding(head);
  if (bom) return bom;
  const n = Math.min(head.length, XML_DECLARATION_PEEK);
  let text = "";
  for (let i = 0; i < n; i++) text += String.fromCharCode(head[i]!);
  const m = XML_ENCODING.exec(text);
  if (!m) return "utf-8";
  try {
    const encoding = new TextDecoder(m[1]!).encoding;
    return encoding.startsWith("utf-16") ? "utf-8" : encoding;
  } catch {
    return "utf-8";
  }
}

/** A guide's whole bytes as text, in the encoding `xmlTextEncoding` finds; invalid bytes become U+FFFD. */
export function decodeXmlBytes(bytes: Uint8Array): string {
  const encoding = xmlTextEncoding(bytes);
  // Node's one-shot windows-1252 decoder reads 0x80..0x9F as Latin-1; the table is right everywhere.
  if (encoding === "windows-1252") return decodeWindows1252(bytes);
  return new TextDecoder(encoding).decode(bytes);
}

/**
 * A streaming decoder for guide bytes, used like TextDecoder's `decode(bytes, { stream })`:
 * it holds the first bytes until the declaration can be read (the first ">" or 1 KiB),
 * then decodes everything in the encoding `xmlTextEncoding` finds.
 */
export class XmlTextDecoder {
  #decoder: TextDecoder | null = null;
  #head: Uint8Array = new Uint8Array(0);

  decode(bytes?: Uint8Array, options?: { stream?: boolean }): string {
    const stream = options?.stream ?? false;
    if (this.#decoder) return this.#decoder.decode(bytes, { stream });
    if (bytes && bytes.byteLength > 0) {
      const head = new Uint8Array(this.#head.byteLength + bytes.byteLength);
      head.set(this.#head);
      head.set(bytes, this.#head.byteLength);
      this.#head = head;
    }
    if (stream && this.#head.byteLength < XML_DECLARATION_PEEK && this.#head.indexOf(0x3e /* > */) < 0) return "";
    const head = this.#head;
    this.#head = new Uint8Array(0);
    this.#decoder = new TextDecoder(xmlTextEncoding(head));
    return this.#decoder.decode(head, { stream });
  }
}
