// Why a stream does not play: the address's head, its HLS playlist (down to
// the first variant and segment) or DASH manifest, the first segment, and
// whether the web view itself may fetch it; reduced to one verdict with a
// reason. Also the small head probe the playlist editor and the connection
// diagnostic use for many links.
import { deviceSupportsHevc, firstHevcCodec } from "../platform/codec-hints";
import { hasHost } from "../platform/host";
import { translate } from "../platform/i18n";
import { providerFetch } from "./provider-fetch";

export interface HeadProbeResult {
  ok: boolean;
  status: number;
  statusText: string;
  contentType: string;
  contentLength: number;
  acao?: string | null;
  finalUrl?: string;
  latencyMs: number;
  method: "HEAD" | "GET (range)" | "HEAD+GET";
  fallback?: string;
  headStatus?: number;
  error?: string;
}

export interface HlsVariantInfo {
  bandwidth: number;
  resolution: string;
  codecs: string;
}

export interface PlaylistResult {
  ok: boolean;
  status?: number;
  latencyMs?: number;
  bytes?: number;
  isMaster?: boolean;
  variantCount?: number;
  segmentCount?: number;
  targetDuration?: number;
  totalDuration?: number;
  topVariant?: HlsVariantInfo | null;
  descendedVariant?: { url: string; segmentCount: number; targetDuration: number } | { url: string; error: string };
  error?: string;
}

export interface DashResult {
  ok: boolean;
  status?: number;
  latencyMs?: number;
  bytes?: number;
  videoCodecs?: string[];
  hevc?: boolean;
  encrypted?: boolean;
  clearKey?: boolean;
  error?: string;
}

export type WebviewProbe =
  | { ok: boolean; status: number; acao: string | null; finalUrl: string; latencyMs: number; target: string; segmentOriginDiffers?: string }
  | { ok: false; blocked: true; latencyMs: number; error: string; target: string; segmentOriginDiffers?: string }
  | { skipped: true; target: string };

export interface StreamTestReport {
  url: string;
  startedAt: number;
  appOrigin: string;
  secureContext: boolean;
  mixedContent: boolean;
  head: HeadProbeResult | null;
  playlist: PlaylistResult | null;
  firstSegment: (HeadProbeResult & { url: string; declaredDuration: number }) | null;
  webviewProbe: WebviewProbe | null;
  nonHttp: boolean;
  error: string;
  scheme?: string;
  dash?: DashResult;
  finishedAt?: number;
}

export type StreamVerdictKind = "ok" | "warn" | "fail" | "info" | "unknown";
export interface StreamVerdict {
  verdict: StreamVerdictKind;
  reason: string;
}

export interface HlsPlaylist {
  isMaster: boolean;
  targetDuration: number;
  totalDuration: number;
  variants: Array<HlsVariantInfo & { uri: string }>;
  segments: Array<{ uri: string; duration: number }>;
}

const CLEARKEY_SYSTEM_ID = "1077efec-c0b2-4d02-ace3-3c1e52e2fb4b";
let requestLimitMs = 12_000;

/** Tests shorten the per-request limit; the program keeps 12 s. */
export function setStreamDiagnosticLimitForTests(ms: number): void {
  requestLimitMs = ms > 0 ? ms : 12_000;
}

const errorText = (e: unknown): string => (e instanceof Error ? e.message : String(e));
const isAbortError = (e: unknown): boolean => !!e && typeof e === "object" && (e as { name?: string }).name === "AbortError";
const now = (): number => (typeof performance !== "undefined" ? performance.now() : Date.now());

interface TimedResponse {
  res: Response;
  latencyMs: number;
  /** Drops the body and aborts the request. */
  cancel(): void;
}

/**
 * One request with a limit on the wait for its response head. Reading the
 * body afterwards has no limit.
 */
async function timedRequest(
  url: string,
  init: { method: string; headers?: Record<string, string> },
  label: string,
  signal: AbortSignal | undefined,
  logKind: string,
  viaWebview = false,
): Promise<TimedResponse> {
  const ctl = new AbortController();
  const limit = requestLimitMs;
  const started = now();
  const onAbort = () => ctl.abort();
  if (signal?.aborted) ctl.abort();
  else signal?.addEventListener("abort", onAbort, { once: true });
  // One timer fails the wait with the time-out text, then aborts the request.
  let timer: ReturnType<typeof setTimeout> | null = null;
  const timeout = new Promise<never>((_, reject) => {
    timer = setTimeout(() => {
      reject(new Error(`${label || "Request"} timed out after ${limit}ms`));
      ctl.abort();
    }, limit);
  });
  const clear = () => {
    if (timer) clearTimeout(timer);
    timer = null;
  };
  const request = viaWebview
    ? fetch(url, { method: init.method, mode: "cors", signal: ctl.signal })
    : providerFetch(url, { method: init.method, headers: init.headers, signal: ctl.signal, logKind } as never);
  request.catch(() => undefined);
  try {
    const res = await Promise.race([request, timeout]);
    clear();
    return {
      res,
      latencyMs: Math.round(now() - started),
      cancel() {
        res.body?.cancel().catch(() => undefined);
        ctl.abort();
        signal?.removeEventListener("abort", onAbort);
      },
    };
  } catch (e) {
    clear();
    signal?.removeEventListener("abort", onAbort);
    ctl.abort();
    throw e;
  }
}

function lengthOf(res: Response): number {
  const len = Number(res.headers.get("content-length"));
  if (Number.isFinite(len) && len > 0) return len;
  const m = /\/(\d+)\s*$/.exec(res.headers.get("content-range") ?? "");
  return m ? Number(m[1]) : 0;
}

function headResult(t: TimedResponse, method: HeadProbeResult["method"]): HeadProbeResult {
  const { res } = t;
  return {
    ok: res.ok || res.status === 206,
    status: res.status,
    statusText: res.statusText ?? "",
    contentType: res.headers.get("content-type") ?? "",
    contentLength: lengthOf(res),
    acao: res.headers.get("access-control-allow-origin"),
    finalUrl: res.url ?? "",
    latencyMs: t.latencyMs,
    method,
  };
}

/** HEAD, and when that is refused or fails, a one-byte range GET. */
async function headProbe(url: string, signal?: AbortSignal, logKind = "media"): Promise<HeadProbeResult> {
  let headAnswer: HeadProbeResult | null = null;
  let headError = "";
  try {
    const t = await timedRequest(url, { method: "HEAD" }, "HEAD", signal, logKind);
    t.cancel();
    headAnswer = headResult(t, "HEAD");
    if (headAnswer.ok) return headAnswer;
  } catch (e) {
    headError = errorText(e);
  }
  if (signal?.aborted) throw new DOMException("The operation was aborted.", "AbortError");
  const started = now();
  try {
    const t = await timedRequest(url, { method: "GET", headers: { Range: "bytes=0-0" } }, "GET", signal, logKind);
    t.cancel();
    const r = headResult(t, "GET (range)");
    if (headAnswer) r.headStatus = headAnswer.status;
    else r.fallback = headError;
    return r;
  } catch (e) {
    return {
      ok: false,
      status: headAnswer?.status ?? 0,
      statusText: headAnswer?.statusText ?? "",
      contentType: headAnswer?.contentType ?? "",
      contentLength: 0,
      latencyMs: Math.round(now() - started),
      method: headAnswer ? "HEAD+GET" : "HEAD",
      error: errorText(e),
    };
  }
}

/** Whether one address answers; an abort gives `aborted` instead of a status. */
export async function probeStreamHead(
  url: string,
  signal?: AbortSignal,
  logKind = "media",
): Promise<{ ok: boolean; status: number | null; aborted?: boolean }> {
  if (signal?.aborted) return { ok: false, status: null, aborted: true };
  try {
    const r = await headProbe(url, signal, logKind);
    return { ok: r.ok, status: r.status };
  } catch (e) {
    return { ok: false, status: null, aborted: !!signal?.aborted || isAbortError(e) };
  }
}

/** Outside the desktop host a secure page cannot load http:// media. */
export function isMixedContentRisk(isDesktopHost: boolean, secureContext: boolean, url: string): boolean {
  return !isDesktopHost && secureContext && /^http:\/\//i.test(url);
}

const numberAfter = (line: string, from: number): number => {
  const m = /^\s*(-?\d+(?:\.\d+)?)/.exec(line.slice(from));
  return m ? Number(m[1]) : 0;
};

/** The parts of an HLS playlist the diagnostic reports. */
export function parseHlsPlaylist(text: string): HlsPlaylist {
  const lines = text.split(/\r?\n/).map((l) => l.trim()).filter(Boolean);
  const isMaster = lines.some((l) => /^#EXT-X-STREAM-INF/i.test(l));
  const out: HlsPlaylist = { isMaster, targetDuration: 0, totalDuration: 0, variants: [], segments: [] };
  let pendingDuration = 0;
  let pendingVariant: HlsVariantInfo | null = null;
  for (const line of lines) {
    if (line.startsWith("#EXT-X-TARGETDURATION:")) {
      const n = Number(line.slice(line.indexOf(":") + 1).trim());
      out.targetDuration = Number.isFinite(n) ? n : 0;
    } else if (line.startsWith("#EXTINF:")) {
      pendingDuration = numberAfter(line, "#EXTINF:".length);
      out.totalDuration += pendingDuration;
    } else if (line.startsWith("#EXT-X-STREAM-INF:")) {
      pendingVariant = {
        bandwidth: Number(/BANDWIDTH=(\d+)/.exec(line)?.[1] ?? 0),
        resolution: /RESOLUTION=([^,]*)/.exec(line)?.[1] ?? "",
        codecs: /CODECS="([^"]*)"/.exec(line)?.[1] ?? "",
      };
    } else if (line.startsWith("#")) {
      continue;
    } else if (isMaster && pendingVariant) {
      out.variants.push({ ...pendingVariant, uri: line });
      pendingVariant = null;
    } else {
      out.segments.push({ uri: line, duration: pendingDuration });
      pendingDuration = 0;
    }
  }
  return out;
}

function isDesktopHost(): boolean {
  const ua = typeof navigator !== "undefined" ? navigator.userAgent : "";
  return hasHost() && !/android/i.test(ua);
}

function originOf(url: string): string {
  try {
    return new URL(url).origin;
  } catch {
    return "";
  }
}

function carriesCredentials(url: string): boolean {
  try {
    const u = new URL(url);
    return !!(u.username || u.password);
  } catch {
    return false;
  }
}

async function probeDash(url: string): Promise<DashResult> {
  try {
    const t = await timedRequest(url, { method: "GET" }, "Manifest GET", undefined, "media");
    const text = await t.res.text();
    const videoCodecs = [...text.matchAll(/codecs\s*=\s*(?:"([^"]*)"|'([^']*)')/gi)].map((m) => m[1] ?? m[2] ?? "");
    return {
      ok: t.res.ok,
      status: t.res.status,
      latencyMs: t.latencyMs,
      bytes: text.length,
      videoCodecs,
      hevc: videoCodecs.some((c) => !!firstHevcCodec(c)),
      encrypted: /<ContentProtection/i.test(text),
      clearKey: /clearkey/i.test(text) || text.toLowerCase().includes(CLEARKEY_SYSTEM_ID),
    };
  } catch (e) {
    return { ok: false, error: errorText(e) };
  }
}

async function probeHls(report: StreamTestReport): Promise<void> {
  const url = report.url;
  try {
    const t = await timedRequest(url, { method: "GET" }, "Playlist GET", undefined, "media");
    const text = await t.res.text();
    const parsed = parseHlsPlaylist(text);
    const top = parsed.variants[0];
    const playlist: PlaylistResult = {
      ok: t.res.ok,
      status: t.res.status,
      latencyMs: t.latencyMs,
      bytes: text.length,
      isMaster: parsed.isMaster,
      variantCount: parsed.variants.length,
      segmentCount: parsed.segments.length,
      targetDuration: parsed.targetDuration,
      totalDuration: parsed.totalDuration,
      topVariant: top ? { bandwidth: top.bandwidth, resolution: top.resolution, codecs: top.codecs } : null,
    };
    report.playlist = playlist;
    let segment: { uri: string; duration: number } | null = parsed.segments[0] ?? null;
    let base = url;
    if (parsed.isMaster && top?.uri) {
      const variantUrl = new URL(top.uri, url).href;
      base = variantUrl;
      segment = null;
      try {
        const v = await timedRequest(variantUrl, { method: "GET" }, "Variant GET", undefined, "media");
        const vp = parseHlsPlaylist(await v.res.text());
        playlist.descendedVariant = { url: variantUrl, segmentCount: vp.segments.length, targetDuration: vp.targetDuration };
        segment = vp.segments[0] ?? null;
      } catch (e) {
        playlist.descendedVariant = { url: variantUrl, error: errorText(e) };
      }
    }
    if (segment) {
      const segUrl = new URL(segment.uri, base).href;
      const head = await headProbe(segUrl);
      report.firstSegment = { ...head, url: segUrl, declaredDuration: segment.duration || 0 };
    }
  } catch (e) {
    report.playlist = { ok: false, error: errorText(e) };
  }
}

async function probeWebview(report: StreamTestReport): Promise<WebviewProbe> {
  const target = report.url;
  let probe: WebviewProbe;
  if (carriesCredentials(target)) {
    // The Fetch standard refuses addresses with a user name or password.
    probe = { skipped: true, target };
  } else {
    const started = now();
    try {
      const t = await timedRequest(target, { method: "GET" }, "WebView GET", undefined, "media", true);
      t.cancel();
      probe = {
        ok: t.res.ok || t.res.status === 206,
        status: t.res.status,
        acao: t.res.headers.get("access-control-allow-origin"),
        finalUrl: t.res.url ?? "",
        latencyMs: t.latencyMs,
        target,
      };
    } catch (e) {
      probe = { ok: false, blocked: true, latencyMs: Math.round(now() - started), error: errorText(e), target };
    }
  }
  if (report.firstSegment && !("skipped" in probe)) {
    const seg = originOf(report.firstSegment.url);
    if (seg && seg !== originOf(target)) probe.segmentOriginDiffers = seg;
  }
  return probe;
}

/** Probes one stream step by step; failures land in the report, never as a rejection. */
export async function diagnoseStream(url: string, onProgress?: (report: StreamTestReport) => void): Promise<StreamTestReport> {
  const origin = typeof location !== "undefined" ? location.origin : "";
  const secure = typeof window !== "undefined" && typeof window.isSecureContext === "boolean" ? window.isSecureContext : /^https:/i.test(origin);
  const report: StreamTestReport = {
    url,
    startedAt: Date.now(),
    appOrigin: origin,
    secureContext: secure,
    mixedContent: isMixedContentRisk(isDesktopHost(), secure, url),
    head: null,
    playlist: null,
    firstSegment: null,
    webviewProbe: null,
    nonHttp: false,
    error: "",
  };
  const progress = () => {
    try {
      onProgress?.(JSON.parse(JSON.stringify(report)) as StreamTestReport);
    } catch {
      // A listener's fault does not stop the run.
    }
  };
  progress();
  if (!/^https?:\/\//i.test(url)) {
    report.nonHttp = true;
    report.scheme = (url.split("://")[0] ?? "").toLowerCase();
    report.finishedAt = Date.now();
    progress();
    return report;
  }
  report.head = await headProbe(url);
  progress();
  const type = report.head.contentType;
  const hls = /\.m3u8(\?.*)?$/i.test(url) || /mpegurl/i.test(type);
  const dash = !hls && (/\.mpd(\?.*)?$/i.test(url) || /dash\+xml/i.test(type) || /\.mpd$/i.test(report.head.finalUrl ?? ""));
  if (dash) {
    report.dash = await probeDash(url);
    progress();
  } else if (hls) {
    await probeHls(report);
    progress();
  }
  report.webviewProbe = await probeWebview(report);
  progress();
  report.finishedAt = Date.now();
  progress();
  return report;
}

/** One verdict and its reason for a report. */
export function summarizeReport(report: StreamTestReport | null | undefined): StreamVerdict {
  if (!report) return { verdict: "unknown", reason: "" };
  if (report.nonHttp) return { verdict: "info", reason: translate("streamTest.summary.nonHttp", { scheme: report.scheme ?? "" }) };
  const head = report.head;
  if (head && !head.ok) {
    return head.error
      ? { verdict: "fail", reason: translate("streamTest.summary.cantReach", { error: head.error }) }
      : { verdict: "fail", reason: translate("streamTest.summary.providerResponded", { status: head.status || 0 }) };
  }
  const failed = (r: { ok: boolean; error?: string; status?: number }): StreamVerdict =>
    r.error
      ? { verdict: "fail", reason: translate("streamTest.summary.cantFetch", { error: r.error }) }
      : { verdict: "fail", reason: translate("streamTest.summary.playlistResponded", { status: r.status ?? 0 }) };
  const pl = report.playlist;
  if (pl && !pl.ok) return failed(pl);
  const dash = report.dash;
  if (dash) {
    if (!dash.ok) return failed(dash);
    if (dash.hevc && !deviceSupportsHevc()) return { verdict: "warn", reason: translate("streamTest.summary.dashHevc") };
    if (dash.clearKey) return { verdict: "info", reason: translate("streamTest.summary.dashClearKey") };
    return { verdict: "ok", reason: translate("streamTest.summary.dashOk") };
  }
  if (pl?.topVariant && firstHevcCodec(pl.topVariant.codecs) && !deviceSupportsHevc())
    return { verdict: "fail", reason: translate("streamTest.summary.hevcUnsupported") };
  const seg = report.firstSegment;
  if (seg && !seg.ok) {
    return seg.error
      ? { verdict: "warn", reason: translate("streamTest.summary.firstSegmentFailed", { error: seg.error }) }
      : { verdict: "warn", reason: translate("streamTest.summary.firstSegmentResponded", { status: seg.status || 0 }) };
  }
  const wv = report.webviewProbe;
  if (wv && "blocked" in wv && wv.blocked) return { verdict: "warn", reason: translate("streamTest.summary.webviewBlocked") };
  if (report.mixedContent) return { verdict: "warn", reason: translate("streamTest.summary.mixedContent") };
  if (pl) return { verdict: "ok", reason: translate(pl.isMaster ? "streamTest.summary.playlistOk.master" : "streamTest.summary.playlistOk.media") };
  return { verdict: "ok", reason: translate("streamTest.summary.endpointReachable") };
}
