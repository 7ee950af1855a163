// The guide parser worker: full and now-next parses of whole texts, now-next
// parses streamed chunk by chunk while the download runs, and one channel's
// programmes answered from feeds it keeps. The message handling is a plain
// function over (message, reply) so that tests drive it without a Worker.

import {
  findNowNext,
  hasExplicitZones,
  newZoneCounter,
  NO_GZIP_STREAM_ERROR,
  NO_ROOT_ERROR,
  slotsToProgrammes,
  XmlTextDecoder,
  type EpgWindow,
  type NowNextSlot,
  type Programme,
  type XmltvParseResult,
  type ZoneCounter,
} from "../provider/xmltv-rules";
import { COMPRESS_BACKLOG_MAX, RETAIN_COMPRESS_FROM, transferable } from "./epg-pace";
import { entriesArePackable, isArrayBuffer, packRawChannels, toRawChannels, unpackRawChannels, type RawChannel } from "./epg-pack";
import {
  ChannelCollector,
  collectChannelName,
  collectChannelProgrammes,
  ElementScanner,
  nowNextSelector,
  parseXmltvNowNext,
  parseXmltvText,
  sanitizeXmltv,
} from "../provider/xmltv-scanner";

/** Finished feeds kept for per-channel requests. */
export const RETAINED_FEEDS_MAX = 3;
/** A streamed feed stops with an error past this many decoded bytes (a gzip bomb costs time, not memory). */
export const STREAM_DECODED_LIMIT = 4 * 1024 * 1024 * 1024;
export { RETAIN_COMPRESS_FROM } from "./epg-pace";

export const STREAM_TOO_LARGE_ERROR = "EPG stream is larger than 4096 MB when decoded";
/** A full guide streamed in stops past this many decoded bytes, like a whole download. */
export const FULL_STREAM_LIMIT = 512 * 1024 * 1024;
export const FULL_STREAM_TOO_LARGE_ERROR = "EPG payload is larger than 512 MB";
/** About this many characters of channel texts go in one message of a full answer. */
export const PART_CHARS = 4 * 1024 * 1024;

export type WorkerReply = (message: Record<string, unknown>, transfer?: Transferable[]) => void;

export interface EpgWorkerOptions {
  /** The worker's clock (tests pin it). */
  now?: () => number;
  /** Whether gzip decompression and compression streams exist. */
  gzip?: boolean;
  /** Makes the compressor of a plain feed's retained copy (default: a CompressionStream on this thread). */
  compressor?: () => RetainCompressor;
}

/**
 * Gzip-compresses a retained copy. Writes may be issued without waiting for the
 * ones before; each resolves once the compressor has taken it in, in order.
 */
export interface RetainCompressor {
  write(bytes: Uint8Array): Promise<void>;
  close(): Promise<Uint8Array[]>;
}

interface RetainedFeed {
  feedId: string;
  gzip: boolean;
  chunks: Uint8Array[];
}

interface StreamParseState {
  feedId: string;
  gzip: boolean;
  nowMs: number;
  chunks: Uint8Array[];
  /** Retained copy of a plain feed, compressed once it grew large. */
  compressor: RetainCompressor | null;
  /** The copy's compression failed: nothing is kept of this feed. */
  copyLost: boolean;
  retainedBytes: number;
  decodedBytes: number;
  decoder: XmlTextDecoder;
  writer: WritableStreamDefaultWriter<BufferSource> | null;
  pump: Promise<void> | null;
  queue: Promise<void>;
  /** The retained copy's compression, apart from the parse so neither waits for the other. */
  compressing: Promise<void>;
  /** Bytes handed to the compressor, and of those the bytes it has taken in. */
  compressQueued: number;
  compressTaken: number;
  /** Writes to the compressor not yet taken in, by the byte count they end at. */
  backlog: { end: number; done: Promise<void> }[];
  scanner: ElementScanner;
  slots: Map<string, NowNextSlot>;
  names: Map<string, string>;
  zones: ZoneCounter;
  error: string | null;
}

function messageOf(e: unknown): string {
  if (e instanceof Error) return e.message;
  try {
    return String(e);
  } catch {
    return "error";
  }
}

function resultMessage(id: unknown, r: XmltvParseResult): Record<string, unknown> {
  return {
    id,
    programmes: Array.from(r.programmes.entries()),
    channelNames: Array.from(r.channelNames.entries()),
    hasExplicitTimezones: r.hasExplicitTimezones,
  };
}

function validWindow(w: unknown): EpgWindow | null {
  if (!w || typeof w !== "object") return null;
  const { fromMs, toMs } = w as EpgWindow;
  return Number.isFinite(fromMs) && Number.isFinite(toMs) ? { fromMs, toMs } : null;
}

function toBytes(v: unknown): Uint8Array | null {
  if (v instanceof ArrayBuffer) return new Uint8Array(v);
  if (ArrayBuffer.isView(v)) return new Uint8Array(v.buffer, v.byteOffset, v.byteLength);
  return null;
}

/** Gzip-compresses chunks as they come on this thread, collecting the output. */
class ChunkCompressor implements RetainCompressor {
  readonly out: Uint8Array[] = [];
  readonly #writer: WritableStreamDefaultWriter<Uint8Array>;
  readonly #drain: Promise<void>;
  constructor() {
    const cs = new CompressionStream("gzip");
    this.#writer = cs.writable.getWriter() as WritableStreamDefaultWriter<Uint8Array>;
    const reader = cs.readable.getReader();
    this.#drain = (async () => {
      for (;;) {
        const { value, done } = await reader.read();
        if (done) return;
        this.out.push(value as Uint8Array);
      }
    })();
  }
  write(bytes: Uint8Array): Promise<void> {
    return this.#writer.write(bytes);
  }
  async close(): Promise<Uint8Array[]> {
    await this.#writer.close();
    await this.#drain;
    return this.out;
  }
}

/** Decodes (and, for gzip, inflates) chunks to text pieces, in order. */
async function decodeChunks(chunks: Uint8Array[], gzip: boolean, onText: (text: string) => void): Promise<void> {
  const decoder = new XmlTextDecoder();
  if (!gzip) {
    for (const c of chunks) onText(decoder.decode(c, { stream: true }));
    onText(decoder.decode());
    return;
  }
  const ds = new DecompressionStream("gzip");
  const writer = ds.writable.getWriter();
  const reader = ds.readable.getReader();
  const feeding = (async () => {
    for (const c of chunks) await writer.write(c as Uint8Array<ArrayBuffer>);
    await writer.close();
  })();
  feeding.catch(() => {});
  for (;;) {
    const { value, done } = await reader.read();
    if (done) break;
    onText(decoder.decode(value, { stream: true }));
  }
  onText(decoder.decode());
  await feeding;
}

function fail(state: StreamParseState, e: unknown): void {
  if (state.error === null) state.error = messageOf(e) || "stream failed";
}

function feedText(state: StreamParseState, text: string): void {
  if (state.error !== null || !text) return;
  try {
    state.scanner.push(text);
  } catch (e) {
    fail(state, e);
  }
}

function dropCopy(state: StreamParseState): void {
  state.copyLost = true;
  state.chunks = [];
}

function queueCompression(state: StreamParseState, bytes: number, write: () => Promise<void>): void {
  state.compressQueued += bytes;
  const end = state.compressQueued;
  // Issued now, so a compressor of its own thread is never left waiting for this one.
  const written = write();
  state.compressing = Promise.all([state.compressing, written])
    .then(() => {})
    // A copy that could not be compressed is not kept; the parse goes on.
    .catch(() => dropCopy(state))
    .then(() => {
      state.compressTaken = end;
      while (state.backlog.length > 0 && state.backlog[0].end <= end) state.backlog.shift();
    });
  state.backlog.push({ end, done: state.compressing });
}

/** Resolves once the compressor's backlog is at most COMPRESS_BACKLOG_MAX bytes of what was queued so far. */
function compressionCaughtUp(state: StreamParseState): Promise<void> {
  const need = state.compressQueued - COMPRESS_BACKLOG_MAX;
  if (need <= state.compressTaken) return Promise.resolve();
  const entry = state.backlog.find((e) => e.end >= need);
  return entry ? entry.done : state.compressing;
}

function parseChunk(state: StreamParseState, bytes: Uint8Array): void {
  if (state.writer) {
    const w = state.writer;
    state.queue = state.queue
      .then(() => (state.error === null ? w.write(bytes as Uint8Array<ArrayBuffer>) : undefined))
      .catch((e) => fail(state, e));
  } else {
    state.queue = state.queue.then(() => {
      if (state.error !== null) return;
      state.decodedBytes += bytes.byteLength;
      feedText(state, state.decoder.decode(bytes, { stream: true }));
    });
  }
}

/** A full guide streamed in: its text decoded as the chunks come, parsed whole at the end. */
interface FullStreamState {
  gzip: boolean;
  window: EpgWindow | null;
  nowMs: number;
  packId: number | null;
  pieces: string[];
  decodedBytes: number;
  decoder: XmlTextDecoder;
  writer: WritableStreamDefaultWriter<BufferSource> | null;
  pump: Promise<void> | null;
  queue: Promise<void>;
  error: string | null;
}

function takeFullText(state: FullStreamState, text: string): void {
  if (state.error !== null || !text) return;
  state.decodedBytes += text.length;
  if (state.decodedBytes > FULL_STREAM_LIMIT) {
    state.error = FULL_STREAM_TOO_LARGE_ERROR;
    state.pieces = [];
    return;
  }
  state.pieces.push(text);
}

/** A stream's parse state: the now/next scan of its text and the bookkeeping of its retained copy. */
function newStreamState(feedId: string, gzip: boolean, nowMs: number): StreamParseState {
  const slots = new Map<string, NowNextSlot>();
  const names = new Map<string, string>();
  const zones = newZoneCounter();
  return {
    feedId,
    gzip,
    nowMs,
    chunks: [],
    compressor: null,
    copyLost: false,
    retainedBytes: 0,
    decodedBytes: 0,
    decoder: new XmlTextDecoder(),
    writer: null,
    pump: null,
    queue: Promise.resolve(),
    compressing: Promise.resolve(),
    compressQueued: 0,
    compressTaken: 0,
    backlog: [],
    scanner: new ElementScanner(
      {
        channel: (attrs, inner) => collectChannelName(names, attrs, inner),
        programmeAt: nowNextSelector(slots, nowMs, zones),
      },
      { checkRoot: true },
    ),
    slots,
    names,
    zones,
    error: null,
  };
}

/**
 * Inflates a gzip stream as its chunks are written to `writer` and decodes what comes out:
 * `take` gets each decoded piece with the count of inflated bytes it came from (the
 * decoder's rest comes last, with 0) and answers false to stop, which cancels the rest;
 * `failed` gets an inflate or read error. `pump` settles once the output is read.
 */
function startInflate(
  take: (text: string, inflatedBytes: number) => boolean,
  failed: (e: unknown) => void,
): { writer: WritableStreamDefaultWriter<BufferSource>; pump: Promise<void> } {
  const ds = new DecompressionStream("gzip");
  const writer = ds.writable.getWriter();
  const reader = ds.readable.getReader();
  const pump = (async () => {
    const decoder = new XmlTextDecoder();
    for (;;) {
      const { value, done } = await reader.read();
      if (done) break;
      if (!take(decoder.decode(value, { stream: true }), value.byteLength)) {
        void reader.cancel().catch(() => {});
        return;
      }
    }
    take(decoder.decode(), 0);
  })().catch(failed);
  return { writer, pump };
}

/** Decodes a gzip stream's chunks as they are written and feeds the text to the scan, up to STREAM_DECODED_LIMIT. */
function startGunzip(state: StreamParseState): void {
  const { writer, pump } = startInflate(
    (text, inflatedBytes) => {
      state.decodedBytes += inflatedBytes;
      if (state.decodedBytes > STREAM_DECODED_LIMIT) {
        fail(state, new Error(STREAM_TOO_LARGE_ERROR));
        return false;
      }
      feedText(state, text);
      return true;
    },
    (e) => fail(state, e),
  );
  state.writer = writer;
  state.pump = pump;
}

/** The worker's state and message handling. */
export function createEpgWorkerHandler(reply: WorkerReply, options: EpgWorkerOptions = {}): (data: unknown) => Promise<void> {
  const now = options.now ?? (() => Date.now());
  const gzipAvailable =
    options.gzip ?? (typeof DecompressionStream === "function" && typeof CompressionStream === "function");
  const makeCompressor = options.compressor ?? (() => new ChunkCompressor());
  const streams = new Map<string, StreamParseState>();
  const retained: RetainedFeed[] = [];
  /** Copies of finished streams still being compressed; requests for a feed wait for them. */
  let retaining: Promise<void> = Promise.resolve();
  let retainedWhole: { feedId: string; text: string } | null = null;

  /** Full guides being streamed in, by request id. */
  const fullStreams = new Map<number, FullStreamState>();

  function beginFull(msg: Record<string, unknown>): void {
    const id = Number(msg.id);
    const state: FullStreamState = {
      gzip: !!msg.gzip,
      window: validWindow(msg.window),
      nowMs: Number.isFinite(msg.nowMs) ? (msg.nowMs as number) : now(),
      packId: typeof msg.packId === "number" ? msg.packId : null,
      pieces: [],
      decodedBytes: 0,
      decoder: new XmlTextDecoder(),
      writer: null,
      pump: null,
      queue: Promise.resolve(),
      error: null,
    };
    if (state.gzip && !gzipAvailable) state.error = NO_GZIP_STREAM_ERROR;
    else if (state.gzip) {
      const { writer, pump } = startInflate(
        (text) => {
          takeFullText(state, text);
          return state.error === null;
        },
        (e) => {
          if (state.error === null) state.error = messageOf(e) || "stream failed";
        },
      );
      state.writer = writer;
      state.pump = pump;
    }
    fullStreams.set(id, state);
  }

  function chunkFull(state: FullStreamState, msg: Record<string, unknown>): void {
    const bytes = toBytes(msg.bytes);
    if (bytes && state.error === null) {
      const w = state.writer;
      state.queue = state.queue
        .then(() => {
          if (state.error !== null) return;
          if (w) return w.write(bytes as Uint8Array<ArrayBuffer>);
          takeFullText(state, state.decoder.decode(bytes, { stream: true }));
        })
        .catch((e) => {
          if (state.error === null) state.error = messageOf(e) || "stream failed";
        });
    }
    if (typeof msg.ack === "number") {
      const ack = msg.ack;
      void state.queue.then(() => reply({ id: ack, acked: true }));
    }
  }

  async function endFull(id: number, state: FullStreamState): Promise<void> {
    fullStreams.delete(id);
    await state.queue;
    if (state.writer) {
      try {
        if (state.error === null) await state.writer.close();
        else await state.writer.abort().catch(() => {});
      } catch (e) {
        if (state.error === null) state.error = messageOf(e) || "stream failed";
      }
      await state.pump;
    } else {
      takeFullText(state, state.decoder.decode());
    }
    if (state.error !== null) {
      reply({ id, error: state.error });
      if (state.packId !== null) reply({ id: state.packId, packed: null });
      return;
    }
    const xml = state.pieces.join("");
    state.pieces = [];
    await answerFull(id, xml, state.window, state.nowMs, state.packId);
  }

  /** A full parse's answer, each channel's programmes as JSON text (see epg-lazy), then the stored form when asked for. */
  async function answerFull(id: unknown, xml: string, window: EpgWindow | null, nowMs: number, packId: number | null): Promise<void> {
    // A few thousand strings cross to the page at once, where the programme objects took seconds.
    const parsed = parseXmltvText(sanitizeXmltv(xml), window, nowMs);
    const channels = toRawChannels(parsed.programmes);
    reply({
      id,
      channels: sendInParts(id, channels),
      channelNames: Array.from(parsed.channelNames.entries()),
      hasExplicitTimezones: parsed.hasExplicitTimezones,
    });
    // The stored form, asked for with a second id: answered after the parse so it never delays it.
    if (packId !== null) {
      let packed: ArrayBuffer | null = null;
      try {
        if (gzipAvailable && entriesArePackable(Array.from(parsed.programmes.entries()))) packed = await packRawChannels(channels);
      } catch {
        packed = null;
      }
      reply({ id: packId, packed }, packed ? [packed] : undefined);
    }
  }

  /**
   * Sends all but the last PART_CHARS of channel texts ahead as `part` messages of the
   * answer `id`, and returns the rest for the answer itself: the page receives a large
   * guide in several short tasks instead of one long one.
   */
  function sendInParts(id: unknown, channels: RawChannel[]): RawChannel[] {
    let from = 0;
    let chars = 0;
    for (let i = 0; i < channels.length; i++) {
      chars += channels[i][1].length;
      if (chars >= PART_CHARS && i + 1 < channels.length) {
        reply({ id, part: channels.slice(from, i + 1) });
        from = i + 1;
        chars = 0;
      }
    }
    return from === 0 ? channels : channels.slice(from);
  }

  function retain(feed: RetainedFeed): void {
    const at = retained.findIndex((f) => f.feedId === feed.feedId);
    if (at >= 0) retained.splice(at, 1);
    retained.push(feed);
    while (retained.length > RETAINED_FEEDS_MAX) retained.shift();
  }

  function begin(msg: Record<string, unknown>): void {
    const feedId = String(msg.feedId ?? "");
    const nowMs = Number.isFinite(msg.nowMs) ? (msg.nowMs as number) : now();
    const gzip = !!msg.gzip;
    const state = newStreamState(feedId, gzip, nowMs);
    if (gzip && !gzipAvailable) {
      state.error = NO_GZIP_STREAM_ERROR;
    } else if (gzip) {
      startGunzip(state);
    }
    streams.set(feedId, state);
  }

  function retainChunk(state: StreamParseState, bytes: Uint8Array): void {
    if (state.copyLost) return;
    state.retainedBytes += bytes.byteLength;
    if (state.compressor) {
      const c = state.compressor;
      queueCompression(state, bytes.byteLength, () => c.write(bytes));
      return;
    }
    state.chunks.push(bytes);
    if (!state.gzip && gzipAvailable && state.retainedBytes > RETAIN_COMPRESS_FROM) {
      const c = makeCompressor();
      state.compressor = c;
      const pending = state.chunks;
      state.chunks = [];
      for (const p of pending) queueCompression(state, p.byteLength, () => c.write(p));
    }
  }

  function chunk(msg: Record<string, unknown>): void {
    const state = streams.get(String(msg.feedId ?? ""));
    const bytes = toBytes(msg.bytes);
    if (!state || !bytes) {
      acknowledge(msg, null);
      return;
    }
    retainChunk(state, bytes);
    if (state.error === null) parseChunk(state, bytes);
    acknowledge(msg, state);
  }

  /**
   * Answers a chunk that asks for it once the chunk is parsed and the retained copy's compression
   * is within COMPRESS_BACKLOG_MAX of it (the page paces on it). The backlog lets a guide of some
   * tens of MB parse at full speed while its copy is compressed behind it.
   */
  function acknowledge(msg: Record<string, unknown>, state: StreamParseState | null): void {
    if (typeof msg.ack !== "number") return;
    const ack = msg.ack;
    if (!state) {
      reply({ id: ack, acked: true });
      return;
    }
    void Promise.all([state.queue, compressionCaughtUp(state)]).then(() => reply({ id: ack, acked: true }));
  }

  async function end(msg: Record<string, unknown>): Promise<void> {
    const feedId = String(msg.feedId ?? "");
    const state = streams.get(feedId);
    if (!state) {
      reply({ id: msg.id, error: `unknown stream feedId: ${feedId}` });
      return;
    }
    await state.queue;
    if (state.writer) {
      try {
        if (state.error === null) await state.writer.close();
        else await state.writer.abort().catch(() => {});
      } catch (e) {
        fail(state, e);
      }
      await state.pump;
    } else {
      feedText(state, state.decoder.decode());
    }
    if (streams.get(feedId) === state) streams.delete(feedId);
    if (state.error !== null) {
      reply({ id: msg.id, error: state.error });
      return;
    }
    if (!state.scanner.rootConfirmed) {
      reply({ id: msg.id, error: NO_ROOT_ERROR });
      return;
    }
    // The answer goes out as soon as the parse is done; the retained copy is
    // kept once its compression has caught up.
    const kept = retainWhenCompressed(state);
    reply(
      resultMessage(msg.id, {
        programmes: slotsToProgrammes(state.slots),
        channelNames: state.names,
        hasExplicitTimezones: hasExplicitZones(state.zones),
      }),
    );
    await kept;
  }

  /** Keeps a finished stream's copy, in the order the streams ended; a copy whose compression failed is not kept. */
  function retainWhenCompressed(state: StreamParseState): Promise<void> {
    const done = retaining.then(async () => {
      await state.compressing;
      if (state.copyLost) return;
      let chunks = state.chunks;
      let gzip = state.gzip;
      if (state.compressor) {
        try {
          chunks = await state.compressor.close();
          gzip = true;
        } catch {
          return;
        }
      }
      if (state.error === null) retain({ feedId: state.feedId, gzip, chunks });
    });
    retaining = done;
    return done;
  }

  async function programmesFor(msg: Record<string, unknown>): Promise<void> {
    await retaining;
    const feedId = String(msg.feedId ?? "");
    const tvgId = String(msg.tvgId ?? "").toLowerCase();
    const window = validWindow(msg.window);
    if (retainedWhole && retainedWhole.feedId === feedId) {
      reply({ id: msg.id, programmes: collectChannelProgrammes(retainedWhole.text, tvgId, window, now()) });
      return;
    }
    const feed = retained.find((f) => f.feedId === feedId);
    if (!feed) {
      reply({ id: msg.id, noFeed: true });
      return;
    }
    if (feed.gzip && !gzipAvailable) {
      reply({ id: msg.id, error: NO_GZIP_STREAM_ERROR });
      return;
    }
    const collector = new ChannelCollector(tvgId, window, now());
    const scanner = new ElementScanner({ programmeAt: collector.takeAt });
    await decodeChunks(feed.chunks, feed.gzip, (text) => scanner.push(text));
    const programmes: Programme[] = collector.result();
    reply({ id: msg.id, programmes });
  }

  return async function handle(data: unknown): Promise<void> {
    const msg = (data && typeof data === "object" ? data : {}) as Record<string, unknown>;
    const full = typeof msg.id === "number" ? fullStreams.get(msg.id) : undefined;
    try {
      switch (msg.type) {
        case "begin":
          if (msg.mode === "full") beginFull(msg);
          else begin(msg);
          return;
        case "chunk":
          if (full) chunkFull(full, msg);
          else chunk(msg);
          return;
        case "end":
          if (full) await endFull(msg.id as number, full);
          else await end(msg);
          return;
        case "programmesFor":
          await programmesFor(msg);
          return;
        case "unpack": {
          const channels = isArrayBuffer(msg.packed) && gzipAvailable ? await unpackRawChannels(msg.packed) : null;
          reply(channels ? { id: msg.id, channels: sendInParts(msg.id, channels) } : { id: msg.id, error: "packed guide unreadable" });
          return;
        }
      }
      const xml = typeof msg.xml === "string" ? msg.xml : "";
      // Both whole-text parses take the sender's clock when it gives one.
      const nowMs = Number.isFinite(msg.nowMs) ? (msg.nowMs as number) : now();
      if (msg.mode === "now-next") {
        const text = sanitizeXmltv(xml);
        const result = parseXmltvNowNext(text, nowMs);
        if (msg.feedId !== undefined && msg.feedId !== null && msg.feedId !== "") retainedWhole = { feedId: String(msg.feedId), text };
        reply(resultMessage(msg.id, result));
        return;
      }
      await answerFull(msg.id, xml, validWindow(msg.window), nowMs, typeof msg.packId === "number" ? msg.packId : null);
    } catch (e) {
      reply({ id: msg.id, error: messageOf(e) || "parse failed" });
    }
  };
}

// ---- Compression in a worker of its own ------------------------------------------

/** The name of the guide worker's own compression worker (the same script). */
export const COMPRESS_WORKER_NAME = "xt-epg-compress";

interface MessagePort {
  postMessage(message: unknown, transfer?: Transferable[]): void;
}

/**
 * The compression worker's side: one CompressionStream per copy id. Answers
 * `taken` for each write once the stream has taken it in, then the output at close.
 */
export function createCompressHandler(reply: WorkerReply): (data: unknown) => void {
  const copies = new Map<number, ChunkCompressor>();
  // Copies whose compression failed: their later writes are dropped, not begun anew.
  const failedIds = new Set<number>();
  return (data) => {
    const msg = (data ?? {}) as { c?: unknown; bytes?: unknown; close?: unknown };
    const id = Number(msg.c);
    if (!Number.isFinite(id) || failedIds.has(id)) return;
    let copy = copies.get(id);
    if (!copy) copies.set(id, (copy = new ChunkCompressor()));
    const failed = (e: unknown) => {
      copies.delete(id);
      if (failedIds.has(id)) return;
      failedIds.add(id);
      reply({ c: id, error: messageOf(e) || "compression failed" });
    };
    if (msg.close) {
      copies.delete(id);
      copy.close().then((out) => {
        const buffers = out.map(transferable);
        reply({ c: id, out: buffers }, buffers);
      }, failed);
      return;
    }
    const bytes = toBytes(msg.bytes);
    if (!bytes) return;
    copy.write(bytes).then(() => reply({ c: id, taken: bytes.byteLength }), failed);
  };
}

/**
 * Compressors whose work runs in one compression worker, beside the parse: on
 * this thread the copy's compression cost as much as the parse itself.
 */
export function remoteCompressors(port: MessagePort & { addEventListener(type: "message", l: (ev: MessageEvent) => void): void; addEventListener(type: "error", l: (ev: Event) => void): void }): () => RetainCompressor {
  type Copy = { taken: Array<{ resolve: () => void; reject: (e: Error) => void }>; closed: { resolve: (out: Uint8Array[]) => void; reject: (e: Error) => void } | null };
  const copies = new Map<number, Copy>();
  let next = 0;
  let broken: Error | null = null;
  const fail = (copy: Copy, e: Error) => {
    for (const t of copy.taken) t.reject(e);
    copy.closed?.reject(e);
  };
  port.addEventListener("message", (ev: MessageEvent) => {
    const msg = (ev.data ?? {}) as { c?: unknown; taken?: unknown; out?: unknown; error?: unknown };
    const copy = copies.get(Number(msg.c));
    if (!copy) return;
    if (typeof msg.error === "string") {
      copies.delete(Number(msg.c));
      fail(copy, new Error(msg.error));
    } else if (typeof msg.taken === "number") {
      copy.taken.shift()?.resolve();
    } else if (Array.isArray(msg.out)) {
      copies.delete(Number(msg.c));
      copy.closed?.resolve(msg.out.map((b) => new Uint8Array(b as ArrayBuffer)));
    }
  });
  port.addEventListener("error", () => {
    const e = (broken = new Error("compression worker failed"));
    for (const copy of copies.values()) fail(copy, e);
    copies.clear();
  });
  return () => {
    // A compression worker that failed leaves later copies to this thread.
    if (broken) return new ChunkCompressor();
    const id = ++next;
    const copy: Copy = { taken: [], closed: null };
    copies.set(id, copy);
    return {
      write(bytes) {
        if (broken) return Promise.reject(broken);
        // A copy of its own: the parse still reads these bytes.
        const own = bytes.slice().buffer as ArrayBuffer;
        const taken = new Promise<void>((resolve, reject) => copy.taken.push({ resolve, reject }));
        port.postMessage({ c: id, bytes: own }, [own]);
        return taken;
      },
      close() {
        if (broken) return Promise.reject(broken);
        const out = new Promise<Uint8Array[]>((resolve, reject) => (copy.closed = { resolve, reject }));
        port.postMessage({ c: id, close: true });
        return out;
      },
    };
  };
}

// ---- Worker start-up -----------------------------------------------------------

declare const WorkerGlobalScope: unknown;

interface WorkerScope {
  name?: string;
  location: { origin: string; href: string };
  postMessage(message: unknown, transfer?: Transferable[]): void;
  addEventListener(type: "message", listener: (ev: MessageEvent) => void): void;
}

/** Compressors in a compression worker made when a first copy is compressed; undefined where workers cannot start workers. */
function compressWorkerFrom(scope: WorkerScope): (() => RetainCompressor) | undefined {
  if (typeof Worker !== "function") return undefined;
  let made: (() => RetainCompressor) | null = null;
  return () => {
    if (!made) {
      try {
        made = remoteCompressors(new Worker(scope.location.href, { type: "module", name: COMPRESS_WORKER_NAME }));
      } catch {
        made = () => new ChunkCompressor();
      }
    }
    return made();
  };
}

if (typeof WorkerGlobalScope !== "undefined" && typeof self !== "undefined") {
  const scope = self as unknown as WorkerScope;
  const post: WorkerReply = (m, transfer) => scope.postMessage(m, transfer ?? []);
  const handle = scope.name === COMPRESS_WORKER_NAME ? createCompressHandler(post) : createEpgWorkerHandler(post, { compressor: compressWorkerFrom(scope) });
  scope.addEventListener("message", (ev: MessageEvent) => {
    // Only the page (or guide worker) that made the worker may talk to it.
    if (ev.origin && ev.origin !== scope.location.origin) return;
    void handle(ev.data);
  });
}

// Kept for callers that reduce a sorted list themselves.
export { findNowNext };
