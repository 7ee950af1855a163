// Flow control of a streamed guide between the page and the guide worker.
// The page asks the worker to acknowledge a chunk about every megabyte; the
// worker answers once that chunk is parsed and its retained copy's compression
// has nearly caught up.
// The page holds back further chunks while too many bytes are unacknowledged,
// so a download faster than the worker does not pile up in the worker's queues.

/** A plain feed's retained copy is gzip-compressed once it passes this size. */
export const RETAIN_COMPRESS_FROM = 32 * 1024 * 1024;
/** Raw bytes of a plain feed's copy that may wait for the compressor before the worker holds its acknowledgements. */
export const COMPRESS_BACKLOG_MAX = 48 * 1_048_576;
/** Bytes the page may have sent and not yet had acknowledged. */
export const STREAM_IN_FLIGHT_MAX = 8 * 1_048_576;
/** About how often (in bytes) the page asks for an acknowledgement. */
export const STREAM_ACK_EVERY = 1_048_576;

export class ChunkPacer {
  readonly #limit: number;
  readonly #every: number;
  readonly #marks: { at: number; acked: Promise<unknown> }[] = [];
  #sent = 0;
  #acked = 0;
  #lastAsk = 0;

  constructor(limit = STREAM_IN_FLIGHT_MAX, every = STREAM_ACK_EVERY) {
    this.#limit = limit;
    this.#every = every;
  }

  /** Counts a chunk about to be sent; true when it should carry a request for acknowledgement. */
  count(bytes: number): boolean {
    this.#sent += bytes;
    if (this.#sent - this.#lastAsk < this.#every) return false;
    this.#lastAsk = this.#sent;
    return true;
  }

  /** Records the acknowledgement awaited for the chunk just counted. */
  mark(acked: Promise<unknown>): void {
    acked.catch(() => {});
    this.#marks.push({ at: this.#sent, acked });
  }

  /** Bytes sent and not yet acknowledged. */
  get inFlight(): number {
    return this.#sent - this.#acked;
  }

  /** Waits until the bytes in flight are within the limit; rejects when an awaited acknowledgement fails. */
  async settle(): Promise<void> {
    while (this.#sent - this.#acked > this.#limit && this.#marks.length > 0) {
      const m = this.#marks.shift()!;
      await m.acked;
      this.#acked = m.at;
    }
  }
}

/** A chunk's bytes as a buffer to transfer: its own when the view covers all of it, else a copy. */
export function transferable(value: Uint8Array): ArrayBuffer {
  const buf = value.buffer;
  if (value.byteOffset === 0 && value.byteLength === buf.byteLength && buf instanceof ArrayBuffer) return buf;
  return value.slice().buffer as ArrayBuffer;
}
