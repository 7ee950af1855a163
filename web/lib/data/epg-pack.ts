// The stored form of a parsed guide: one channel per line of JSON, gzip-
// compressed into one buffer. A page stores and reads back one buffer instead
// of cloning hundreds of thousands of programme objects, and the credential
// walk of stored records has nothing to visit in it. Only programmes that the
// walk would leave unchanged are packed: plain numbers and texts, none of them
// an address, no "password" member (what the walk rewrites); any other guide is
// stored as before.

import type { Programme } from "../provider/xmltv-rules";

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

/** Gzip of one JSON line per channel; null without compression streams. */
export async function packEntries(entries: ProgrammeEntries): Promise<ArrayBuffer | null> {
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
  // Lines are joined into pieces of about 1 MB so the stream sees few writes.
  let piece = "";
  for (const entry of entries) {
    piece += JSON.stringify(entry) + "\n";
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

/** The entries of a packed buffer; null when it does not inflate or a line is not a channel entry. */
export async function unpackEntries(packed: ArrayBuffer): Promise<ProgrammeEntries | null> {
  if (typeof DecompressionStream !== "function") return null;
  try {
    const ds = new DecompressionStream("gzip");
    const writer = ds.writable.getWriter();
    const feeding = writer.write(new Uint8Array(packed)).then(() => writer.close());
    feeding.catch(() => {});
    const reader = ds.readable.getReader();
    const decoder = new TextDecoder("utf-8");
    const out: ProgrammeEntries = [];
    let rest = "";
    const take = (text: string) => {
      const lines = (rest + text).split("\n");
      rest = lines.pop() ?? "";
      for (const line of lines) {
        const entry = JSON.parse(line) as unknown;
        if (!Array.isArray(entry) || typeof entry[0] !== "string" || !Array.isArray(entry[1])) throw new Error("not a channel entry");
        out.push(entry as [string, Programme[]]);
      }
    };
    for (;;) {
      const { value, done } = await reader.read();
      if (done) break;
      take(decoder.decode(value, { stream: true }));
    }
    take(decoder.decode());
    await feeding;
    return rest === "" ? out : null;
  } catch {
    return null;
  }
}
