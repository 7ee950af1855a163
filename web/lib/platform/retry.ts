// Runs an asynchronous operation again after transient failures, waiting longer
// each time. Client errors (4xx) and aborts are final; everything else is retried.

import { logger, redact } from "./log";

/** An HTTP answer with a bad status; `status` is the HTTP status. */
export class HttpStatusError extends Error {
  readonly status: number;
  constructor(status: number, message?: string) {
    super(message || `HTTP ${status}`);
    this.name = "HttpStatusError";
    this.status = status;
  }
}

export interface RetryOptions {
  /** Attempts in all (default 3, at least 1). */
  tries?: number;
  /** First wait in milliseconds (default 500, at least 1). */
  baseMs?: number;
  /** Longest wait in milliseconds (default 4000, at least baseMs). */
  maxMs?: number;
  signal?: AbortSignal;
}

function abortReason(signal: AbortSignal): unknown {
  return signal.reason ?? new Error("aborted");
}

function isAbort(e: unknown): boolean {
  return !!e && typeof e === "object" && (e as { name?: unknown }).name === "AbortError";
}

function isFinal(e: unknown): boolean {
  return isAbort(e) || (e instanceof HttpStatusError && e.status >= 400 && e.status <= 499);
}

function count(v: unknown, fallback: number): number {
  return typeof v === "number" && Number.isFinite(v) ? Math.floor(v) : fallback;
}

function messageOf(e: unknown): string {
  if (e instanceof Error) return e.message;
  try {
    return String(e);
  } catch {
    return "";
  }
}

function wait(ms: number, signal?: AbortSignal): Promise<void> {
  return new Promise((resolve, reject) => {
    if (signal?.aborted) return reject(abortReason(signal));
    const onAbort = () => {
      clearTimeout(timer);
      reject(abortReason(signal!));
    };
    const timer = setTimeout(() => {
      signal?.removeEventListener("abort", onAbort);
      resolve();
    }, ms);
    signal?.addEventListener("abort", onAbort, { once: true });
  });
}

/** Calls `operation` up to `tries` times with exponential back-off and jitter; fails with its last error. */
export async function withRetry<T>(operation: () => Promise<T>, options: RetryOptions = {}): Promise<T> {
  const tries = Math.max(1, count(options.tries, 3));
  const baseMs = Math.max(1, count(options.baseMs, 500));
  const maxMs = Math.max(baseMs, count(options.maxMs, 4000));
  const { signal } = options;
  for (let attempt = 1; ; attempt++) {
    if (signal?.aborted) throw abortReason(signal);
    try {
      return await operation();
    } catch (e) {
      if (isFinal(e) || attempt >= tries) throw e;
      logger.warn(`[xt:retry] attempt ${attempt}/${tries} failed, retrying:`, redact(messageOf(e)));
      const d = Math.min(maxMs, baseMs * 2 ** (attempt - 1));
      const j = Math.floor(Math.random() * Math.min(250, d / 2));
      await wait(d + j, signal);
    }
  }
}
