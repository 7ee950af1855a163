// The one HTTP entry point for provider traffic (APIs, playlists, guides,
// artwork, probes, downloads). In the program every request goes through the
// host's HTTP plugin, which is not bound by the web view's cross-origin rules
// and sends the configured User-Agent; when the plugin fails the web view's own
// fetch serves the request. Every request leaves one network-log entry.

import { getNetworkTimeoutSeconds, getUserAgent } from "../platform/app-settings";
import { hasHost } from "../platform/host";
import { logger, redact } from "../platform/log";
import { recordNetRequest, type NetKind } from "./net-log";
import { splitUrlAuth } from "../platform/url-auth";

export { splitUrlAuth } from "../platform/url-auth";

export const DEFAULT_USER_AGENT =
  "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120.0.0.0 Safari/537.36";

export interface ProviderFetchInit extends RequestInit {
  /** Network-log kind of the request (default "other"). */
  logKind?: NetKind | string;
  /** Asks for the host plugin; every request of the program uses it first anyway. */
  preferHost?: boolean;
  /**
   * The host may hand a successful body over gzip-compressed (see hostFetch); the web
   * view's own fetch, the fall-back, hands it over as sent. For readers that tell gzip
   * by its first bytes.
   */
  gzipInTransit?: boolean;
}

export interface ProviderFetchStats {
  lastSuccessAt: number;
  lastFailureAt: number;
  lastError: string;
  successes: number;
  failures: number;
  lastStatus: number;
}

type PluginFetch = (input: string, init?: RequestInit & { gzipInTransit?: boolean }) => Promise<Response>;

const URL_MAX = 200;
const ERROR_MAX = 200;
const TIMEOUT_MESSAGE = "The operation timed out.";
const ABORT_MESSAGE = "The operation was aborted.";

const desktop = hasHost();

const stats: ProviderFetchStats = {
  lastSuccessAt: 0,
  lastFailureAt: 0,
  lastError: "",
  successes: 0,
  failures: 0,
  lastStatus: 0,
};

let pluginLoad: Promise<PluginFetch> | null = null;

function loadPlugin(): Promise<PluginFetch> {
  if (!pluginLoad) {
    pluginLoad = import("../platform/host").then((m) => {
      if (typeof m.hostFetch !== "function") throw new Error("the host's fetch is missing");
      return m.hostFetch as PluginFetch;
    });
    pluginLoad.catch(() => {
      pluginLoad = null; // the next request tries again
    });
  }
  return pluginLoad;
}

function messageOf(e: unknown): string {
  if (e && typeof e === "object" && typeof (e as { message?: unknown }).message === "string") {
    return (e as { message: string }).message;
  }
  try {
    return String(e);
  } catch {
    return "";
  }
}

function nameOf(e: unknown): string {
  return e && typeof e === "object" && typeof (e as { name?: unknown }).name === "string" ? (e as { name: string }).name : "";
}

/** An abort or time-out, or one of the plugin's texts for a request it dropped after a cancel. */
export function isAbortLikeError(error: unknown, signal?: AbortSignal | null): boolean {
  if (error === null || error === undefined) return false;
  const name = nameOf(error);
  if (name === "AbortError" || name === "TimeoutError") return true;
  if (!signal?.aborted) return false;
  return /request canceled|resource id \d+ is invalid/i.test(messageOf(error));
}

/** The plugin's rejection for a request it already released ("the resource id 12 is invalid"). */
export function isPluginHttpCleanupError(error: unknown): boolean {
  const text = typeof error === "string" ? error : messageOf(error);
  return /^the resource id \d+ is invalid\.?$/i.test(text.trim());
}

function isTimeoutReason(reason: unknown): boolean {
  return nameOf(reason) === "TimeoutError";
}

function normalisedAbort(error: unknown, signal: AbortSignal | null | undefined): unknown {
  if (typeof DOMException !== "undefined" && error instanceof DOMException) return error;
  return isTimeoutReason(signal?.reason)
    ? new DOMException(TIMEOUT_MESSAGE, "TimeoutError")
    : new DOMException(ABORT_MESSAGE, "AbortError");
}

function timeoutSignal(ms: number): AbortSignal {
  const controller = new AbortController();
  const timer = setTimeout(() => controller.abort(new DOMException(TIMEOUT_MESSAGE, "TimeoutError")), ms);
  // A finished page must not be kept alive by this timer (tests run under Node).
  (timer as unknown as { unref?: () => void }).unref?.();
  return controller.signal;
}

let cleanupGuardInstalled = false;

function installCleanupGuard(): void {
  if (cleanupGuardInstalled || typeof window === "undefined") return;
  cleanupGuardInstalled = true;
  try {
    window.addEventListener("unhandledrejection", (ev) => {
      if (isPluginHttpCleanupError(ev.reason)) ev.preventDefault();
    });
  } catch {
    // Without the listener such rejections only reach the console.
  }
}

interface Entry {
  method: string;
  url: string;
  kind: string;
  transport: "host" | "host-fallback" | "native";
  startedAt: number;
}

function recordSuccess(entry: Entry, res: Response): Response {
  const now = Date.now();
  stats.lastSuccessAt = now;
  stats.lastStatus = res.status;
  stats.successes++;
  recordNetRequest({ ...entry, endedAt: now, status: res.status });
  return res;
}

function recordFailure(entry: Entry, error: unknown): void {
  const now = Date.now();
  stats.lastFailureAt = now;
  stats.lastError = redact(messageOf(error)).slice(0, ERROR_MAX);
  stats.failures++;
  recordNetRequest({ ...entry, endedAt: now, error: messageOf(error) });
}

function recordAborted(entry: Entry): void {
  recordNetRequest({ ...entry, endedAt: Date.now(), outcome: "aborted" });
}

async function viaWebView(url: string, init: RequestInit, entry: Entry): Promise<Response> {
  try {
    return recordSuccess(entry, await fetch(url, init));
  } catch (e) {
    if (isAbortLikeError(e, init.signal)) {
      recordAborted(entry);
      throw normalisedAbort(e, init.signal);
    }
    if (!init.signal?.aborted) logger.error("[xt:net] native fetch failed", entry.url, messageOf(e));
    recordFailure(entry, e);
    throw e;
  }
}

/**
 * Sends a provider request. Resolves with any HTTP answer (callers judge the
 * status); rejects on a network failure, a time-out ("TimeoutError") or an abort.
 */
export async function providerFetch(input: string | URL, options: ProviderFetchInit = {}): Promise<Response> {
  const { logKind, preferHost: _preferHost, gzipInTransit, ...rest } = options ?? {};
  const { url, authorization } = splitUrlAuth(String(input));
  const userAgent = getUserAgent() || DEFAULT_USER_AGENT;
  const entry: Entry = {
    method: (rest.method || "GET").toUpperCase(),
    url: redact(url).slice(0, URL_MAX),
    kind: (typeof logKind === "string" && logKind) || "other",
    transport: desktop ? "host" : "native",
    startedAt: Date.now(),
  };

  // The web view sets its own User-Agent; only the plugin request carries ours.
  const headers = new Headers(rest.headers ?? undefined);
  headers.delete("user-agent");
  if (authorization && !headers.has("authorization")) headers.set("authorization", authorization);
  const signal = rest.signal ?? timeoutSignal(getNetworkTimeoutSeconds() * 1000);
  const init: RequestInit = { ...rest, headers, signal };

  if (!desktop) return viaWebView(url, init, entry);
  installCleanupGuard();

  let plugin: PluginFetch;
  try {
    plugin = await loadPlugin();
  } catch (e) {
    logger.error("[xt:net] plugin-http unavailable:", messageOf(e));
    return viaWebView(url, init, entry);
  }

  const pluginHeaders = new Headers(headers);
  pluginHeaders.set("user-agent", userAgent);
  try {
    const hostInit = { ...init, headers: pluginHeaders, ...(gzipInTransit ? { gzipInTransit: true } : {}) };
    return recordSuccess(entry, await plugin(url, hostInit));
  } catch (e) {
    if (isAbortLikeError(e, signal) || signal.aborted) {
      recordAborted(entry);
      throw normalisedAbort(e, signal);
    }
    entry.transport = "host-fallback";
    logger.warn("[xt:net] host plugin fetch failed, using the web view's fetch instead:", messageOf(e));
    return viaWebView(url, init, entry);
  }
}

/** Reads a body as text, reporting (bytes so far, content-length or 0) after each chunk. */
export async function readTextWithProgress(
  response: Response,
  onProgress?: ((bytes: number, total: number) => void) | null,
): Promise<string> {
  const total = Number(response.headers.get("content-length")) || 0;
  const report = (n: number) => {
    try {
      onProgress?.(n, total);
    } catch {
      // A failing progress display must not stop the download.
    }
  };
  if (!response.body || typeof response.body.getReader !== "function") {
    const text = await response.text();
    report(text.length);
    return text;
  }
  const reader = response.body.getReader();
  const decoder = new TextDecoder("utf-8");
  const parts: string[] = [];
  let bytes = 0;
  try {
    for (;;) {
      const { value, done } = await reader.read();
      if (done) break;
      if (!value || value.byteLength === 0) continue;
      bytes += value.byteLength;
      parts.push(decoder.decode(value, { stream: true }));
      report(bytes);
    }
    parts.push(decoder.decode());
  } finally {
    try {
      reader.releaseLock();
    } catch {
      // The lock is gone with the stream.
    }
  }
  return parts.join("");
}

/** A copy of this page's success/failure tally. */
export function getProviderFetchStats(): ProviderFetchStats {
  return { ...stats };
}

/** The desktop program talks to providers directly; addresses pass unchanged. */
export function relayUrl(address: string): string {
  return address;
}
