// The stored form of a parsed guide: one channel per line of JSON, gzip-
// compressed into one buffer. A page stores and reads back one buffer instead
// of cloning hundreds of thousands of programme objects, and the credential
// walk of stored records has nothing to visit in it. Only programmes that the
// walk would leave unchanged are packed: plain numbers and texts, none of them
// an address, no "password" member (what the walk rewrites); any other guide is
// stored as before.

import type { Programme } from "../provider/xmltv-rules";
import type { ChannelLines } from "./epg-lazy";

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

/**
 * The stored lines of a guide (JSON.stringify([id, list]) and a line feed per
 * channel) as one UTF-8 buffer, with where each channel's list lies in it: the
 * worker's answer to the page and, gzip-compressed, the stored form.
 */
export function encodeChannelLines(entries: Iterable<[string, Programme[]]>): ChannelLines {
  const encoder = new TextEncoder();
  const parts: Uint8Array[] = [];
  const ids: string[] = [];
  const at: number[] = [];
  const len: number[] = [];
  const counts: number[] = [];
  let size = 0;
  for (const [id, list] of entries) {
    const head = encoder.encode("[" + JSON.stringify(id) + ",");
    const body = encoder.encode(JSON.stringify(list) + "]\n");
    parts.push(head, body);
    ids.push(id);
    at.push(size + head.byteLength);
    len.push(body.byteLength - 2);
    counts.push(list.length);
    size += head.byteLength + body.byteLength;
  }
  const bytes = new Uint8Array(size);
  let o = 0;
  for (const p of parts) {
    bytes.set(p, o);
    o += p.byteLength;
  }
  return { bytes, ids, at, len, counts };
}

/** Gzip of one JSON line per channel; null without compression streams. */
export function packEntries(entries: ProgrammeEntries): Promise<ArrayBuffer | null> {
  return packChannelLines(encodeChannelLines(entries));
}

/** The same buffer as packEntries, from lines already laid out. */
export async function packChannelLines(lines: ChannelLines): Promise<ArrayBuffer | null> {
  if (typeof CompressionStream !== "function") return null;
  const compressed = new Blob([lines.bytes as Uint8Array<ArrayBuffer>]).stream().pipeThrough(new CompressionStream("gzip"));
  return new Response(compressed).arrayBuffer();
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

/** The whole inflated text of a packed buffer as bytes; null when it does not inflate. */
async function inflate(packed: ArrayBuffer): Promise<Uint8Array | null> {
  if (typeof DecompressionStream !== "function") return null;
  try {
    const stream = new Blob([packed]).stream().pipeThrough(new DecompressionStream("gzip"));
    return new Uint8Array(await new Response(stream).arrayBuffer());
  } catch {
    return null;
  }
}

/** Where the JSON string opening at `from` closes (its quote byte), or -1; UTF-8 never puts a quote or backslash byte inside a character. */
function stringEnd(bytes: Uint8Array, from: number, limit: number): number {
  for (let i = from + 1; i < limit; i++) {
    const c = bytes[i];
    if (c === 92) i++;
    else if (c === 34) return i;
  }
  return -1;
}

/** Objects opening in bytes [from, to): `{"` appears only there, as a quote in a JSON string is escaped. */
function countObjects(bytes: Uint8Array, from: number, to: number): number {
  let n = 0;
  for (let i = bytes.indexOf(123, from); i >= 0 && i < to; i = bytes.indexOf(123, i + 1)) if (bytes[i + 1] === 34) n++;
  return n;
}

/**
 * The lines of a packed buffer laid out as encodeChannelLines lays them: each
 * line's id is read and its list located and counted, never parsed; null when
 * the buffer does not inflate or a line is not a channel entry.
 */
export async function unpackChannelLines(packed: ArrayBuffer): Promise<ChannelLines | null> {
  const bytes = await inflate(packed);
  if (!bytes) return null;
  const decoder = new TextDecoder("utf-8");
  const ids: string[] = [];
  const at: number[] = [];
  const len: number[] = [];
  const counts: number[] = [];
  let pos = 0;
  while (pos < bytes.byteLength) {
    const nl = bytes.indexOf(10, pos);
    if (nl < 0) return null;
    if (bytes[pos] !== 91 || bytes[pos + 1] !== 34) return null;
    const end = stringEnd(bytes, pos + 1, nl);
    if (end < 0 || bytes[end + 1] !== 44 || bytes[end + 2] !== 91 || bytes[nl - 1] !== 93 || nl - 1 < end + 4) return null;
    let id: unknown;
    try {
      id = JSON.parse(decoder.decode(bytes.subarray(pos + 1, end + 1)));
    } catch {
      return null;
    }
    if (typeof id !== "string") return null;
    ids.push(id);
    at.push(end + 2);
    len.push(nl - 1 - (end + 2));
    counts.push(countObjects(bytes, end + 2, nl - 1));
    pos = nl + 1;
  }
  return { bytes, ids, at, len, counts };
}
