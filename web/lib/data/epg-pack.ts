// The stored form of a parsed guide: one channel per line of JSON, gzip-
// compressed into one buffer. A page stores and reads back one buffer instead
// of cloning hundreds of thousands of programme objects, and the credential
// walk of stored records has nothing to visit in it. Only programmes that the
// walk would leave unchanged are packed: plain numbers and texts, none of them
// an address, no "password" member (what the walk rewrites); any other guide is
// stored as before.

import type { Programme } from "../provider/xmltv-rules";
import type { RawChannel } from "./epg-lazy";

export type ProgrammeEntries = Array<[string, Programme[]]>;

/** Marks a packed record's format. */
export const EPG_PACK_FORMAT = 1;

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
  for (const [id, list] of entries) out.push([id, JSON.stringify(list), list.length]);
  return out;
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
    if (!Array.isArray(entry) || typeof entry[0] !== "string" || !Array.isArray(entry[1])) return false;
    out.push(entry as [string, Programme[]]);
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
 * Programmes in a list's JSON text without parsing it: a programme is an object
 * of plain members, and `{"` appears only where an object opens, since a quote
 * inside a JSON string is always escaped.
 */
export function countProgrammes(json: string): number {
  let n = 0;
  for (let at = json.indexOf('{"'); at >= 0; at = json.indexOf('{"', at + 2)) n++;
  return n;
}
