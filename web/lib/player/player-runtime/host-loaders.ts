// Inside the desktop host the media engines fetch through the host's HTTP
// plugin, not the web view's network stack: every request carries the user's
// User-Agent, and stream credentials travel as an Authorization header (only
// to the origin they were given for), never inside the URL.
import { getUserAgent } from "../../platform/app-settings";
import { splitUrlAuth } from "../../platform/url-auth";

export const DEFAULT_STREAM_USER_AGENT =
  "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120.0.0.0 Safari/537.36";

export type PluginFetch = (url: string, init: { method: string; headers: Record<string, string>; signal: AbortSignal }) => Promise<Response>;

let pluginFetchOverride: PluginFetch | null = null;
let pluginFetchLoad: Promise<PluginFetch> | null = null;

/** Replaces the plugin fetch (tests record requests through it). */
export function setPluginFetch(fetcher: PluginFetch | null): void {
  pluginFetchOverride = fetcher;
}

/** The host HTTP plugin's fetch, loaded on first use. */
export function loadPluginFetch(): Promise<PluginFetch> {
  if (pluginFetchOverride) return Promise.resolve(pluginFetchOverride);
  pluginFetchLoad ??= import("../../platform/host").then((host) => host.hostFetch as PluginFetch);
  pluginFetchLoad.catch(() => {
    pluginFetchLoad = null;
  });
  return pluginFetchLoad;
}

export function streamUserAgent(): string {
  const ua = getUserAgent();
  return ua ? ua : DEFAULT_STREAM_USER_AGENT;
}

export function originOf(url: string): string | null {
  try {
    const o = new URL(url).origin;
    return o === "null" ? null : o;
  } catch {
    return null;
  }
}

function sameOrigin(url: string, origin: string | null | undefined): boolean {
  return !!origin && originOf(url) === origin;
}

const now = () => (typeof performance !== "undefined" ? performance.now() : Date.now());

function cancel(res: Response | null | undefined): void {
  try {
    res?.body?.cancel().catch(() => {});
  } catch {
    // Ignored: the body is gone either way.
  }
}

// ---- hls.js ----

export interface HlsLoaderContext {
  url: string;
  responseType?: string;
  rangeStart?: number;
  rangeEnd?: number;
  [key: string]: unknown;
}

export interface HlsLoaderStats {
  aborted: boolean;
  loaded: number;
  retry: number;
  total: number;
  chunkCount: number;
  bwEstimate: number;
  loading: { start: number; first: number; end: number };
  parsing: { start: number; end: number };
  buffering: { start: number; first: number; end: number };
}

interface HlsLoaderCallbacks {
  onSuccess(response: { url: string; data: string | ArrayBuffer; code: number }, stats: HlsLoaderStats, context: HlsLoaderContext, details: null): void;
  onError(error: { code: number; text: string }, context: HlsLoaderContext, details: null, stats: HlsLoaderStats): void;
  onTimeout(stats: HlsLoaderStats, context: HlsLoaderContext, details: null): void;
  onAbort?(stats: HlsLoaderStats, context: HlsLoaderContext, details: null): void;
}

interface HlsLoaderConfig {
  loadPolicy?: { maxLoadTimeMs?: number } | null;
  timeout?: number;
}

const DEFAULT_LOAD_TIMEOUT_MS = 20000;

export interface HostHlsLoader {
  context: HlsLoaderContext | null;
  stats: HlsLoaderStats;
  load(context: HlsLoaderContext, config: HlsLoaderConfig, callbacks: HlsLoaderCallbacks): void;
  abort(): void;
  destroy(): void;
  getCacheAge(): null;
  getResponseHeader(name: string): null;
}

/** Discontinuity numbers up to this are passed through as they are. */
export const DISCONTINUITY_REBASE_ABOVE = 100_000n;
/** A renumbered playlist's first number: room for renditions that lag behind. */
export const DISCONTINUITY_REBASE_TO = 1_000n;

const DISCONTINUITY_SEQUENCE = /^(#EXT-X-DISCONTINUITY-SEQUENCE:[ \t]*)(\d+)/m;

/**
 * Renumbers the discontinuity sequence of one engine's media playlists.
 * hls.js keeps per-discontinuity state in arrays indexed by that number and
 * walks them from 0 on every live reload, so a provider counting from a huge
 * number (discontinuities since an epoch, say) keeps the page's main thread
 * busy for seconds per reload. The first number above the threshold fixes
 * one offset for the engine (it then reads as DISCONTINUITY_REBASE_TO); every
 * later playlist of that engine is shifted by the same offset, which keeps
 * reloads and renditions aligned. A number below the offset reads as 0.
 */
export function createDiscontinuityRebase(): (playlist: string) => string {
  let offset: bigint | null = null;
  return (playlist) => {
    const m = DISCONTINUITY_SEQUENCE.exec(playlist);
    if (!m) return playlist;
    const n = BigInt(m[2]!);
    if (offset === null) {
      if (n <= DISCONTINUITY_REBASE_ABOVE) return playlist;
      offset = n - DISCONTINUITY_REBASE_TO;
    }
    const shifted = n > offset ? n - offset : 0n;
    return playlist.slice(0, m.index) + m[1] + String(shifted) + playlist.slice(m.index + m[0].length);
  };
}

/** A loader class for hls.js's `loader` setting (one class per engine). */
export function createHostHlsLoader(authorization: string | null, authOrigin: string | null): new (config?: unknown) => HostHlsLoader {
  const rebase = createDiscontinuityRebase();
  return class HostHlsLoaderImpl implements HostHlsLoader {
    context: HlsLoaderContext | null = null;
    stats: HlsLoaderStats = {
      aborted: false,
      loaded: 0,
      retry: 0,
      total: 0,
      chunkCount: 0,
      bwEstimate: 0,
      loading: { start: 0, first: 0, end: 0 },
      parsing: { start: 0, end: 0 },
      buffering: { start: 0, first: 0, end: 0 },
    };
    private callbacks: HlsLoaderCallbacks | null = null;
    private controller: AbortController | null = null;
    private timer: ReturnType<typeof setTimeout> | null = null;
    private aborted = false;
    private timedOut = false;
    private started = false;

    load(context: HlsLoaderContext, config: HlsLoaderConfig, callbacks: HlsLoaderCallbacks): void {
      if (this.started) return;
      this.started = true;
      this.context = context;
      this.callbacks = callbacks;
      this.stats.loading.start = now();
      const controller = new AbortController();
      this.controller = controller;
      const policyMs = config?.loadPolicy?.maxLoadTimeMs;
      const timeoutMs = typeof policyMs === "number" && policyMs > 0 ? policyMs : typeof config?.timeout === "number" && config.timeout > 0 ? config.timeout : DEFAULT_LOAD_TIMEOUT_MS;
      this.timer = setTimeout(() => {
        if (this.aborted || this.timedOut) return;
        this.timedOut = true;
        controller.abort();
        if (this.context) this.callbacks?.onTimeout(this.stats, this.context, null);
      }, timeoutMs);
      void this.run(context, controller);
    }

    private stopped(): boolean {
      return this.aborted || this.timedOut;
    }

    private clearTimer(): void {
      if (this.timer !== null) clearTimeout(this.timer);
      this.timer = null;
    }

    private async run(context: HlsLoaderContext, controller: AbortController): Promise<void> {
      try {
        const fetcher = await loadPluginFetch();
        const split = splitUrlAuth(context.url);
        const headers: Record<string, string> = { "User-Agent": streamUserAgent() };
        const auth = split.authorization ?? (authorization && sameOrigin(split.url, authOrigin) ? authorization : null);
        if (auth) headers.Authorization = auth;
        const { rangeStart, rangeEnd } = context;
        if (typeof rangeStart === "number" && typeof rangeEnd === "number" && Number.isFinite(rangeStart) && Number.isFinite(rangeEnd) && rangeEnd > rangeStart) {
          headers.Range = `bytes=${rangeStart}-${rangeEnd - 1}`;
        }
        if (this.stopped()) return;
        const res = await fetcher(split.url, { method: "GET", headers, signal: controller.signal });
        if (this.stopped()) return void cancel(res);
        this.stats.loading.first = now();
        if (!res.ok && res.status !== 206) {
          this.clearTimer();
          cancel(res);
          this.callbacks?.onError({ code: res.status, text: res.statusText || `HTTP ${res.status}` }, context, null, this.stats);
          return;
        }
        const data = context.responseType === "arraybuffer" ? await res.arrayBuffer() : rebase(await res.text());
        if (this.stopped()) return;
        this.clearTimer();
        const length = typeof data === "string" ? data.length : data.byteLength;
        this.stats.loaded = length;
        this.stats.total = length;
        this.stats.loading.end = now();
        this.callbacks?.onSuccess({ url: res.url || context.url, data, code: res.status }, this.stats, context, null);
      } catch (e) {
        if (this.stopped()) return;
        this.clearTimer();
        const text = e instanceof Error ? e.message : String(e);
        this.callbacks?.onError({ code: 0, text }, context, null, this.stats);
      }
    }

    abort(): void {
      this.aborted = true;
      this.stats.aborted = true;
      this.clearTimer();
      try {
        this.controller?.abort();
      } catch {
        // Ignored.
      }
      if (this.context) this.callbacks?.onAbort?.(this.stats, this.context, null);
    }

    destroy(): void {
      this.callbacks = null;
      this.aborted = true;
      this.clearTimer();
      try {
        this.controller?.abort();
      } catch {
        // Ignored.
      }
      this.context = null;
    }

    getCacheAge(): null {
      return null;
    }

    getResponseHeader(_name: string): null {
      return null;
    }
  };
}

// ---- mpegts.js ----

export interface MpegtsLoaderLib {
  BaseLoader: new (typeName: string) => MpegtsBaseLoader;
  LoaderStatus: { kIdle: number; kConnecting: number; kBuffering: number; kError: number; kComplete: number };
  LoaderErrors: { EXCEPTION: string; HTTP_STATUS_CODE_INVALID: string };
}

export interface MpegtsBaseLoader {
  _status: number;
  _needStash: boolean;
  onContentLengthKnown: ((length: number) => void) | null;
  onDataArrival: ((chunk: ArrayBuffer, byteStart: number, received?: number) => void) | null;
  onError: ((type: string, info: { code: number; msg: string }) => void) | null;
  onComplete: ((from: number, to: number) => void) | null;
  isWorking(): boolean;
  destroy(): void;
}

interface SeekHandlerLike {
  getConfig(url: string, range: { from: number; to: number }): { url: string; headers: Record<string, string> | Headers | object };
}

interface DataSourceLike {
  url: string;
  redirectedURL?: string | null;
}

function headerEntries(h: unknown): Array<[string, string]> {
  if (!h) return [];
  if (typeof Headers !== "undefined" && h instanceof Headers) return [...h.entries()];
  return Object.entries(h as Record<string, unknown>).map(([k, v]) => [k, String(v)]);
}

/**
 * A subclass of mpegts.js's base loader ("host-stream-loader") over the plugin
 * fetch. mpegts.js reuses redirected URLs for seeks and reconnects, so a
 * configured Authorization header goes only to `authOrigin` (the clean stream
 * URL's origin); with no origin given it goes nowhere.
 */
export function createHostStreamLoader(mpegts: MpegtsLoaderLib, authOrigin: string | null = null): new (seekHandler: SeekHandlerLike, config: { headers?: Record<string, string> }) => MpegtsBaseLoader & {
  open(dataSource: DataSourceLike, range: { from: number; to: number }): void;
  abort(): void;
} {
  const { LoaderStatus, LoaderErrors } = mpegts;
  class HostStreamLoader extends mpegts.BaseLoader {
    static isSupported(): boolean {
      return typeof window !== "undefined" && !!window.__XT_HOST__;
    }
    private seekHandler: SeekHandlerLike;
    private config: { headers?: Record<string, string> };
    private requestAbort = false;
    private received = 0;
    private rangeStart = 0;
    private controller: AbortController | null = null;

    constructor(seekHandler: SeekHandlerLike, config: { headers?: Record<string, string> }) {
      super("host-stream-loader");
      this.seekHandler = seekHandler;
      this.config = config ?? {};
      this._needStash = true;
    }

    open(dataSource: DataSourceLike, range: { from: number; to: number }): void {
      this._status = LoaderStatus.kConnecting;
      this.requestAbort = false;
      this.received = 0;
      this.rangeStart = range && range.from > 0 ? range.from : 0;
      const controller = new AbortController();
      this.controller = controller;
      void this.run(dataSource, range, controller);
    }

    private fail(type: string, info: { code: number; msg: string }): void {
      this._status = LoaderStatus.kError;
      this.onError?.(type, info);
    }

    private async run(dataSource: DataSourceLike, range: { from: number; to: number }, controller: AbortController): Promise<void> {
      let res: Response | null = null;
      try {
        const request = this.seekHandler.getConfig(dataSource.redirectedURL || dataSource.url, range);
        const headers: Record<string, string> = {};
        for (const [k, v] of headerEntries(request.headers)) headers[k] = v;
        const authAllowed = sameOrigin(request.url, authOrigin);
        for (const [k, v] of headerEntries(this.config.headers)) {
          if (k.toLowerCase() === "authorization" && !authAllowed) continue;
          headers[k] = v;
        }
        if (!Object.keys(headers).some((k) => k.toLowerCase() === "user-agent")) headers["User-Agent"] = streamUserAgent();
        const fetcher = await loadPluginFetch();
        res = await fetcher(request.url, { method: "GET", headers, signal: controller.signal });
        if (this.requestAbort) return void cancel(res);
        if (!res.ok || !res.body) {
          cancel(res);
          return this.fail(LoaderErrors.HTTP_STATUS_CODE_INVALID, { code: res.status, msg: res.statusText || `HTTP ${res.status}` });
        }
        const length = Number(res.headers.get("content-length"));
        if (Number.isFinite(length) && length > 0) this.onContentLengthKnown?.(length);
        this._status = LoaderStatus.kBuffering;
        const reader = res.body.getReader();
        for (;;) {
          const { done, value } = await reader.read();
          if (this.requestAbort) {
            reader.cancel().catch(() => {});
            return;
          }
          if (done) {
            this._status = LoaderStatus.kComplete;
            this.onComplete?.(this.rangeStart, this.rangeStart + this.received - 1);
            return;
          }
          if (!value || value.byteLength === 0) continue;
          const position = this.rangeStart + this.received;
          this.received += value.byteLength;
          const whole = value.byteOffset === 0 && value.byteLength === value.buffer.byteLength;
          const buffer = whole ? (value.buffer as ArrayBuffer) : (value.slice().buffer as ArrayBuffer);
          this.onDataArrival?.(buffer, position, this.received);
        }
      } catch (e) {
        if (this.requestAbort) return;
        this.fail(LoaderErrors.EXCEPTION, { code: -1, msg: e instanceof Error ? e.message : String(e) });
      }
    }

    abort(): void {
      this.requestAbort = true;
      try {
        this.controller?.abort();
      } catch {
        // Ignored.
      }
    }

    override destroy(): void {
      if (this.isWorking()) this.abort();
      super.destroy();
    }
  }
  return HostStreamLoader as never;
}
