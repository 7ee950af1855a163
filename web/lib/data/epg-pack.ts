// The stored form of a parsed guide: one channel per line of JSON, gzip-
// compressed into one buffer. A page stores and reads back one buffer instead
// of cloning hundreds of thousands of programme objects, and the credential
// walk of stored records has nothing to visit in it. Only programmes that the
// walk would leave unchanged are packed: plain numbers and texts, none of them
// an address, no "password" member (what the walk rewrites); any other guide is
// stored as before.

import type { Programme } from "../provider/xmltv-rules";
import { logger } from "../platform/log";

export type ProgrammeEntries = Array<[string, Programme[]]>;

/** Marks a packed record's format: 2 may hold lists in their compact form (see compactList). */
export const EPG_PACK_FORMAT = 2;
/** Formats a stored record may have and still be read: 1 holds every list as plain JSON. */
export const EPG_PACK_FORMATS_READ: readonly number[] = [1, 2];

// The same address test as the credential markers' walk.
const ADDRESS = /^\s*https?:\/\//i;

/** Whether every programme holds only what packing keeps exactly and the credential walk would not change. */
export function entriesArePackable(entries: ProgrammeEntries): boolean {
  for (const entry of entries) {
    if (!Array.isArray(entry) || typeof entry[0] !== "string" || ADDRESS.test(entry[0]) || !Array.isArray(entry[1])) return false;
    for (const p of entry[1]) {
      if (!p || typeof p !== "object" || Array.isArray(p)) return false;
      for (const key of Object.keys(p)) {
        if (key === "password") return false;
        const v = (p as unknown as Record<string, unknown>)[key];
        if (typeof v === "string") {
          if (ADDRESS.test(v)) return false;
        } else if (typeof v === "number") {
          if (!Number.isFinite(v)) return false;
        } else if (v !== undefined && typeof v !== "boolean") return false;
      }
    }
  }
  return true;
}

/** Each channel's programmes as JSON text, with their number: the worker's answer and the stored lines' payload. */
export function toRawChannels(entries: Iterable<[string, Programme[]]>): RawChannel[] {
  const out: RawChannel[] = [];
  for (const [id, list] of entries) out.push([id, narrowJsonText(compactList(list) ?? JSON.stringify(list)), list.length]);
  return out;
}

// ---- The compact list form -----------------------------------------------------
// A channel's programmes as JSON without their member names, times in seconds:
//   [[firstStartSec,count],[gapSec,durationSec,"title","desc"],[gapSec,durationSec,"title","desc","catchupId"],…]
// Each programme starts gapSec after the one before it stops (the first at
// firstStartSec + gapSec) and lasts durationSec. A guide's programmes mostly
// follow each other, so the gap is mostly 0: the text is about 40 % shorter
// than the lists' plain JSON, for as long as a page keeps it.

const isWholeSeconds = (ms: unknown): ms is number => typeof ms === "number" && Number.isSafeInteger(ms) && ms % 1000 === 0;

/** A list's compact text; null when the list is empty or a programme holds anything the form does not keep. */
export function compactList(list: readonly Programme[]): string | null {
  if (list.length === 0) return null;
  const first = list[0];
  if (!first || !isWholeSeconds(first.start)) return null;
  const rows: unknown[] = new Array(list.length + 1);
  rows[0] = [first.start / 1000, list.length];
  let stop = first.start;
  for (let i = 0; i < list.length; i++) {
    const p = list[i];
    if (!p || typeof p !== "object" || !isWholeSeconds(p.start) || !isWholeSeconds(p.stop)) return null;
    if (typeof p.title !== "string" || typeof p.desc !== "string") return null;
    const id = p.catchupId;
    if (id !== undefined && typeof id !== "string") return null;
    if (Object.keys(p).length !== ("catchupId" in p ? 5 : 4)) return null;
    const row: unknown[] = [(p.start - stop) / 1000, (p.stop - p.start) / 1000, p.title, p.desc];
    if (id !== undefined) row.push(id);
    rows[i + 1] = row;
    stop = p.stop;
  }
  return JSON.stringify(rows);
}

/** The programmes of a parsed JSON list, plain or compact; null when it is neither. */
export function programmesOfJson(value: unknown): Programme[] | null {
  if (!Array.isArray(value)) return null;
  const head = value[0] as unknown;
  if (!Array.isArray(head)) return value as Programme[];
  if (!Number.isFinite(head[0])) return null;
  const out: Programme[] = new Array(value.length - 1);
  let stop = (head[0] as number) * 1000;
  for (let i = 1; i < value.length; i++) {
    const row = value[i] as unknown;
    if (!Array.isArray(row) || !Number.isFinite(row[0]) || !Number.isFinite(row[1]) || typeof row[2] !== "string" || typeof row[3] !== "string") return null;
    const start = stop + (row[0] as number) * 1000;
    stop = start + (row[1] as number) * 1000;
    const p: Programme = { start, stop, title: row[2], desc: row[3] };
    if (typeof row[4] === "string") p.catchupId = row[4];
    out[i - 1] = p;
  }
  return out;
}

// The script engine holds a string at one byte per character while every
// character is below U+0100, and at two for all of them once one is wider.
// Guide texts are mostly Latin with a few wider marks (’ – …, or a title in
// another script), and one of them would double a channel's whole text for as
// long as the page keeps it.
const WIDE = /[^\u0000-\u00ff]/;
const NON_ASCII = /[^\u0000-\u007f]/g;
const escapeUnit = (c: string): string => "\\u" + c.charCodeAt(0).toString(16).padStart(4, "0");
let asciiCodec: { encoder: TextEncoder; decoder: TextDecoder } | null = null;

/**
 * A JSON text the engine can hold at one byte per character: when it has wider
 * characters, and writing every non-ASCII one as an escape (which JSON.parse
 * reads back as the same text) is shorter than its two-byte form. A text mostly
 * in a wider script is left as it is.
 */
export function narrowJsonText(json: string): string {
  if (!WIDE.test(json)) return json;
  const escaped = json.replace(NON_ASCII, escapeUnit);
  if (escaped.length >= 2 * json.length) return json;
  // The result of a replace keeps its source's width; text decoded from ASCII bytes is narrow.
  asciiCodec ??= { encoder: new TextEncoder(), decoder: new TextDecoder() };
  return asciiCodec.decoder.decode(asciiCodec.encoder.encode(escaped));
}

/** Gzip of one JSON line per channel; null without compression streams. */
export function packEntries(entries: ProgrammeEntries): Promise<ArrayBuffer | null> {
  return packRawChannels(toRawChannels(entries));
}

/** The same buffer as packEntries from channels whose programmes are already JSON text. */
export async function packRawChannels(channels: readonly RawChannel[]): Promise<ArrayBuffer | null> {
  if (typeof CompressionStream !== "function") return null;
  const cs = new CompressionStream("gzip");
  const writer = cs.writable.getWriter();
  const parts: Uint8Array[] = [];
  const reader = cs.readable.getReader();
  const drain = (async () => {
    for (;;) {
      const { value, done } = await reader.read();
      if (done) return;
      parts.push(value as Uint8Array);
    }
  })();
  const encoder = new TextEncoder();
  // A line is JSON.stringify([id, list]), written from its parts. Lines are
  // joined into pieces of about 1 MB so the stream sees few writes.
  let piece = "";
  for (const [id, json] of channels) {
    piece += "[" + JSON.stringify(id) + "," + json + "]\n";
    if (piece.length >= 1 << 20) {
      await writer.write(encoder.encode(piece));
      piece = "";
    }
  }
  if (piece) await writer.write(encoder.encode(piece));
  await writer.close();
  await drain;
  let size = 0;
  for (const p of parts) size += p.byteLength;
  const out = new Uint8Array(size);
  let at = 0;
  for (const p of parts) {
    out.set(p, at);
    at += p.byteLength;
  }
  return out.buffer;
}

/** Whether a value is an ArrayBuffer of any realm (a record read back from the database). */
export function isArrayBuffer(v: unknown): v is ArrayBuffer {
  return Object.prototype.toString.call(v) === "[object ArrayBuffer]";
}

/** Reads a packed buffer line by line; null when it does not inflate or a line is refused. */
async function readLines(packed: ArrayBuffer, line: (text: string) => boolean): Promise<boolean> {
  if (typeof DecompressionStream !== "function") return false;
  try {
    const ds = new DecompressionStream("gzip");
    const writer = ds.writable.getWriter();
    const feeding = writer.write(new Uint8Array(packed)).then(() => writer.close());
    feeding.catch(() => {});
    const reader = ds.readable.getReader();
    const decoder = new TextDecoder("utf-8");
    let rest = "";
    const take = (text: string) => {
      const lines = (rest + text).split("\n");
      rest = lines.pop() ?? "";
      for (const l of lines) if (!line(l)) throw new Error("not a channel entry");
    };
    for (;;) {
      const { value, done } = await reader.read();
      if (done) break;
      take(decoder.decode(value, { stream: true }));
    }
    take(decoder.decode());
    await feeding;
    return rest === "";
  } catch {
    return false;
  }
}

/** The entries of a packed buffer; null when it does not inflate or a line is not a channel entry. */
export async function unpackEntries(packed: ArrayBuffer): Promise<ProgrammeEntries | null> {
  const out: ProgrammeEntries = [];
  const ok = await readLines(packed, (line) => {
    const entry = JSON.parse(line) as unknown;
    if (!Array.isArray(entry) || typeof entry[0] !== "string") return false;
    const list = programmesOfJson(entry[1]);
    if (!list) return false;
    out.push([entry[0], list]);
    return true;
  });
  return ok ? out : null;
}

/** End of the JSON string starting at `from` (its closing quote), or -1. */
function stringEnd(text: string, from: number): number {
  for (let i = from + 1; i < text.length; i++) {
    const c = text.charCodeAt(i);
    if (c === 92) i++;
    else if (c === 34) return i;
  }
  return -1;
}

/**
 * The channels of a packed buffer with their programmes left as JSON text:
 * each line's id is read, its list only checked to be an array's text and
 * counted by its programme objects' "start" members, never parsed.
 */
export async function unpackRawChannels(packed: ArrayBuffer): Promise<RawChannel[] | null> {
  const out: RawChannel[] = [];
  const ok = await readLines(packed, (line) => {
    if (line.charCodeAt(0) !== 91 || line.charCodeAt(1) !== 34) return false;
    const end = stringEnd(line, 1);
    if (end < 0 || line.charCodeAt(end + 1) !== 44 || line.charCodeAt(end + 2) !== 91 || line.charCodeAt(line.length - 1) !== 93) return false;
    const id = JSON.parse(line.slice(1, end + 1)) as string;
    const json = line.slice(end + 2, line.length - 1);
    out.push([id, json, countProgrammes(json)]);
    return true;
  });
  return ok ? out : null;
}

/**
 * Programmes in a list's JSON text without parsing it: a compact list names its
 * count first; in a plain one a programme is an object of plain members, and
 * `{"` appears only where an object opens, since a quote inside a JSON string is
 * always escaped.
 */
export function countProgrammes(json: string): number {
  // A compact list names its count first: [[firstStartSec,count],…
  if (json.charCodeAt(1) === 91) {
    try {
      const head = JSON.parse(json.slice(1, json.indexOf("]") + 1)) as unknown;
      return Array.isArray(head) && Number.isSafeInteger(head[1]) && (head[1] as number) >= 0 ? (head[1] as number) : 0;
    } catch {
      return 0;
    }
  }
  let n = 0;
  for (let at = json.indexOf('{"'); at >= 0; at = json.indexOf('{"', at + 2)) n++;
  return n;
}

// ---- The hand-over form ----------------------------------------------------------
// A parsed guide as handed from the parser worker: each channel's programmes
// as one JSON text, turned into objects the first time the channel is read.
// Cloning some hundreds of thousands of programme objects across the worker
// boundary cost seconds and a main-thread stall; a few thousand strings cross
// in milliseconds, and a page reads only the channels it shows.
/** One channel of a worker's answer: its id, its programmes as a JSON array text, and their number. */
export type RawChannel = [id: string, json: string, count: number];

type Slot = string | Programme[];

function parseList(id: string, json: string): Programme[] {
  try {
    const list = programmesOfJson(JSON.parse(json));
    if (list) return list;
  } catch {
    // reported below
  }
  logger.warn("[xt:epg-data] unreadable programmes of guide channel", id);
  return [];
}

/**
 * A Map of channel id to programmes whose values are parsed on first read.
 * Every read (get, iteration, forEach) answers parsed lists, in insertion order;
 * iteration parses only as far as it goes.
 */
export class LazyProgrammeMap extends Map<string, Programme[]> {
  #counts = new Map<string, number>();
  #total = 0;
  /** Milliseconds added to start and stop of every list still held as text, when it is parsed. */
  #shift = 0;

  constructor(channels?: Iterable<RawChannel> | null) {
    super();
    if (channels) for (const [id, json, count] of channels) this.setRaw(id, json, count);
  }

  /** Adds a channel whose programmes are still JSON text (given the map's shift when parsed). */
  setRaw(id: string, json: string, count: number): this {
    this.#forget(id);
    super.set(id, json as unknown as Programme[]);
    const n = Number.isFinite(count) && count >= 0 ? count : 0;
    this.#counts.set(id, n);
    this.#total += n;
    return this;
  }

  #forget(id: string): void {
    const n = this.#counts.get(id);
    if (n !== undefined) {
      this.#total -= n;
      this.#counts.delete(id);
    }
  }

  #resolve(id: string, slot: Slot | undefined): Programme[] | undefined {
    if (typeof slot !== "string") return slot;
    const list = parseList(id, slot);
    if (this.#shift) {
      for (const p of list) {
        p.start += this.#shift;
        p.stop += this.#shift;
      }
    }
    super.set(id, list);
    this.#counts.set(id, list.length);
    return list;
  }

  /** The shift lists still held as text get when they are parsed. */
  get shift(): number {
    return this.#shift;
  }

  /** Adds `ms` to start and stop of every programme: parsed lists now, the others when parsed. */
  shiftBy(ms: number): void {
    if (!ms) return;
    for (const slot of super.values() as Iterable<Slot>) {
      if (typeof slot === "string") continue;
      for (const p of slot) {
        p.start += ms;
        p.stop += ms;
      }
    }
    this.#shift += ms;
  }

  /** Programmes of a channel without parsing them. */
  countOf(id: string): number {
    return this.#counts.get(id) ?? 0;
  }

  /** Programmes of every channel, without parsing them. */
  get total(): number {
    return this.#total;
  }

  /** A channel's stored value: its list when parsed, else its JSON text (for copies that stay lazy). */
  rawSlot(id: string): Slot | undefined {
    return super.get(id) as Slot | undefined;
  }

  override get(id: string): Programme[] | undefined {
    return this.#resolve(id, super.get(id) as Slot | undefined);
  }

  override set(id: string, list: Programme[]): this {
    this.#forget(id);
    super.set(id, list);
    const n = Array.isArray(list) ? list.length : 0;
    this.#counts.set(id, n);
    this.#total += n;
    return this;
  }

  override delete(id: string): boolean {
    this.#forget(id);
    return super.delete(id);
  }

  override clear(): void {
    this.#counts.clear();
    this.#total = 0;
    super.clear();
  }

  *#walk(): Generator<[string, Programme[]]> {
    for (const [id, slot] of super.entries() as Iterable<[string, Slot]>) yield [id, this.#resolve(id, slot)!];
  }

  *#lists(): Generator<Programme[]> {
    for (const [id, slot] of super.entries() as Iterable<[string, Slot]>) yield this.#resolve(id, slot)!;
  }

  override entries(): MapIterator<[string, Programme[]]> {
    return this.#walk() as unknown as MapIterator<[string, Programme[]]>;
  }

  override values(): MapIterator<Programme[]> {
    return this.#lists() as unknown as MapIterator<Programme[]>;
  }

  override [Symbol.iterator](): MapIterator<[string, Programme[]]> {
    return this.entries();
  }

  override forEach(callback: (value: Programme[], key: string, map: Map<string, Programme[]>) => void, thisArg?: unknown): void {
    for (const [id, list] of this.entries()) callback.call(thisArg, list, id, this);
  }
}

/** Programmes of every channel of a map, parsing nothing a lazy map still holds as text. */
export function programmeTotal(map: Map<string, Programme[]>): number {
  if (map instanceof LazyProgrammeMap) return map.total;
  let n = 0;
  for (const list of map.values()) n += list.length;
  return n;
}

/** Programmes of one channel, parsing nothing a lazy map still holds as text. */
export function programmeCount(map: Map<string, Programme[]>, id: string): number {
  if (map instanceof LazyProgrammeMap) return map.countOf(id);
  return map.get(id)?.length ?? 0;
}

/** A copy whose lists are the caller's own: texts are shared (they never change), parsed lists copied. */
export function forkProgrammes(map: Map<string, Programme[]>): Map<string, Programme[]> {
  const copyList = (list: Programme[]) => list.map((p) => ({ ...p }));
  if (!(map instanceof LazyProgrammeMap)) {
    const out = new Map<string, Programme[]>();
    for (const [id, list] of map) out.set(id, copyList(list));
    return out;
  }
  const out = new LazyProgrammeMap();
  // The shift first: the copied lists are shifted already, the texts get it when parsed.
  out.shiftBy(map.shift);
  for (const id of map.keys()) {
    const slot = map.rawSlot(id)!;
    if (typeof slot === "string") out.setRaw(id, slot, map.countOf(id));
    else out.set(id, copyList(slot));
  }
  return out;
}

/** The channels of a worker's answer, or null when it has none in this form. */
export function readRawChannels(value: unknown): RawChannel[] | null {
  if (!Array.isArray(value)) return null;
  for (const c of value) {
    if (!Array.isArray(c) || typeof c[0] !== "string" || typeof c[1] !== "string" || typeof c[2] !== "number") return null;
  }
  return value as RawChannel[];
}
