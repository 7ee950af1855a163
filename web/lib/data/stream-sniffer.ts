// The web side of the page sniffer: opens a page in the host's hidden view
// (sniff_page), collects the manifests it requests (xt:sniff-candidate), hands
// them back HLS masters first, then other HLS, then DASH; parses HLS master
// playlists and labels their best variant; saves a chosen stream as a playlist.

import { addEntry, safeHttpUrl, type PlaylistEntry } from "./creds";
import { hasHost, invoke, listen, type UnlistenFn } from "../platform/host";
import { logger, redact } from "../platform/log";

const TAG = "[xt:sniffer]";

export type StreamKind = "hls" | "dash";

export interface SniffedCandidate {
  url: string;
  kind: StreamKind;
  isMaster: boolean;
  userAgent: string | null;
  referer: string | null;
}

export interface SniffResult {
  candidates: SniffedCandidate[];
  drmSeen: boolean;
  favicon: string | null;
  /** True when the host refused to open the page (the sniff never started). */
  launchFailed: boolean;
}

export interface SniffProgress {
  stage: "loading" | "waiting";
}

export interface SniffOptions {
  timeoutMs?: number;
  onProgress?: (progress: SniffProgress) => void;
}

export interface HlsVariant {
  width: number | null;
  height: number | null;
  bandwidth: number | null;
  uri: string | null;
}

export interface HlsMedia {
  type: string;
  uri: string | null;
  language: string | null;
  name: string | null;
}

export interface ParsedHlsPlaylist {
  isMaster: boolean;
  variants: HlsVariant[];
  media: HlsMedia[];
}

export const DEFAULT_SNIFF_TIMEOUT_MS = 25_000;
/** How long the page waits, after its own timer, for the host's end of the sniff (it carries the icon). */
export const SNIFF_DONE_GRACE_MS = 1_000;

/** The sniffer commands exist only in the desktop host. */
export const isSnifferSupported: boolean = hasHost();

const HLS_TYPES = new Set(["application/x-mpegurl", "application/vnd.apple.mpegurl", "audio/mpegurl", "audio/x-mpegurl"]);
const DASH_TYPES = new Set(["application/dash+xml"]);
// Relative URLs classify by their path against a host that never resolves.
const PLACEHOLDER_BASE = "http://sniffer.invalid/";

function contentTypeBase(contentType: string | null | undefined): string {
  return (contentType ?? "").split(";")[0].trim().toLowerCase();
}

/** HLS or DASH by content type, else by the path's extension; none for anything else. */
export function classifyStreamUrl(
  url: string,
  contentType?: string | null,
): { kind: StreamKind; isMaster: boolean } | null {
  let parsed: URL;
  try {
    parsed = new URL(url, PLACEHOLDER_BASE);
  } catch {
    return null;
  }
  if (parsed.protocol !== "http:" && parsed.protocol !== "https:") return null;
  const path = parsed.pathname.toLowerCase();
  const type = contentTypeBase(contentType);
  let kind: StreamKind | null = null;
  if (type && HLS_TYPES.has(type)) kind = "hls";
  else if (type && DASH_TYPES.has(type)) kind = "dash";
  else if (path.endsWith(".m3u8")) kind = "hls";
  else if (path.endsWith(".mpd")) kind = "dash";
  if (!kind) return null;
  if (kind === "dash") return { kind, isMaster: false };
  const last = path.slice(path.lastIndexOf("/") + 1);
  const isMaster = /(?:^|[_.-])master[_.-]/.test(last) || path.includes("/master/");
  return { kind, isMaster };
}

/**
 * A page may request a manifest by a relative URL, and the sniffer reports it
 * as given: it is read against the page that requested it (the referer), so
 * that what is listed and saved can be played. Without an http(s) page address
 * it stays as reported.
 */
export function absoluteStreamUrl(url: string, referer: string | null): string {
  if (!referer) return url;
  try {
    const base = new URL(referer);
    if (base.protocol !== "http:" && base.protocol !== "https:") return url;
    const u = new URL(url, base);
    return u.protocol === "http:" || u.protocol === "https:" ? u.href : url;
  } catch {
    return url;
  }
}

function rank(c: SniffedCandidate): number {
  if (c.kind === "hls") return c.isMaster ? 0 : 1;
  return 2;
}

/** The variants and renditions of an HLS master playlist; none for anything else. */
export function parseHlsMasterPlaylist(text: unknown): ParsedHlsPlaylist {
  const out: ParsedHlsPlaylist = { isMaster: false, variants: [], media: [] };
  if (typeof text !== "string" || text.length === 0) return out;
  const lines = text.split(/\r?\n/).map((l) => l.trim());
  for (let i = 0; i < lines.length; i++) {
    const line = lines[i];
    const upper = line.slice(0, 18).toUpperCase();
    if (upper.startsWith("#EXT-X-STREAM-INF:")) {
      const attrs = line.slice("#EXT-X-STREAM-INF:".length);
      const res = /(?:^|,)\s*RESOLUTION=(\d+)[xX](\d+)/i.exec(attrs);
      const bw = /(?:^|,)\s*BANDWIDTH=(\d+)/i.exec(attrs);
      let uri: string | null = null;
      for (let j = i + 1; j < lines.length; j++) {
        if (!lines[j]) continue;
        if (!lines[j].startsWith("#")) uri = lines[j];
        break;
      }
      out.variants.push({
        width: res ? Number(res[1]) : null,
        height: res ? Number(res[2]) : null,
        bandwidth: bw ? Number(bw[1]) : null,
        uri,
      });
    } else if (line.slice(0, 13).toUpperCase() === "#EXT-X-MEDIA:") {
      const attrs = line.slice("#EXT-X-MEDIA:".length);
      const type = /(?:^|,)\s*TYPE=([A-Za-z-]+)/i.exec(attrs);
      const quoted = (name: string) => {
        const m = new RegExp(`(?:^|,)\\s*${name}="([^"]*)"`, "i").exec(attrs);
        return m ? m[1] : null;
      };
      out.media.push({ type: type ? type[1].toUpperCase() : "", uri: quoted("URI"), language: quoted("LANGUAGE"), name: quoted("NAME") });
    }
  }
  out.isMaster = out.variants.length > 0;
  return out;
}

/** "1080p · 5.0 Mbps" for the tallest variant; the fallback when none has a height; none without variants. */
export function describeBestVariant(playlist: ParsedHlsPlaylist, fallback: string | null): string | null {
  if (!playlist.variants.length) return null;
  let best: HlsVariant | null = null;
  for (const v of playlist.variants) {
    if (!v.height) continue;
    if (!best || v.height > (best.height ?? 0)) best = v;
  }
  if (!best) return fallback;
  let label = `${best.height}p`;
  if (best.bandwidth != null) label += ` · ${(best.bandwidth / 1_000_000).toFixed(1)} Mbps`;
  return label;
}

// ---- sniffing --------------------------------------------------------------

interface CurrentSniff {
  settle: () => void;
  endOnTime: () => void;
}

let current: CurrentSniff | null = null;

function emptyResult(launchFailed = false): SniffResult {
  return { candidates: [], drmSeen: false, favicon: null, launchFailed };
}

interface CandidatePayload {
  url?: unknown;
  userAgent?: unknown;
  referer?: unknown;
}

/** Opens `url` in the host's hidden view and collects the streams it requests until the sniff ends. */
export function sniffPage(url: string, options: SniffOptions = {}): Promise<SniffResult> {
  const timeoutMs = options.timeoutMs ?? DEFAULT_SNIFF_TIMEOUT_MS;
  if (!isSnifferSupported) return Promise.resolve(emptyResult());
  // One sniff at a time: a new one ends the previous.
  current?.settle();
  return new Promise<SniffResult>((resolve) => {
    const found: SniffedCandidate[] = [];
    let drmSeen = false;
    let favicon: string | null = null;
    let launchFailed = false;
    let settled = false;
    let started = false;
    let timer: ReturnType<typeof setTimeout> | undefined;
    let grace: ReturnType<typeof setTimeout> | undefined;
    const unlisteners: UnlistenFn[] = [];

    const settle = () => {
      if (settled) return;
      settled = true;
      for (const u of unlisteners.splice(0)) {
        try {
          u();
        } catch {
          // already gone
        }
      }
      clearTimeout(timer);
      clearTimeout(grace);
      if (current === sniff) current = null;
      const seen = new Set<string>();
      const unique = found.filter((c) => (seen.has(c.url) ? false : (seen.add(c.url), true)));
      const candidates = unique
        .map((c, i) => ({ c, i }))
        .sort((a, b) => rank(a.c) - rank(b.c) || a.i - b.i)
        .map(({ c }) => c);
      resolve({ candidates, drmSeen, favicon, launchFailed });
    };
    // The page's own clock ran out: ask the host to stop and wait briefly for
    // its end of the sniff, which carries the page icon.
    const endOnTime = () => {
      if (settled) return;
      clearTimeout(timer);
      invoke("cancel_sniff", {}).catch((e: unknown) => logger.warn(`${TAG} cancel_sniff invoke threw:`, e));
      grace = setTimeout(settle, SNIFF_DONE_GRACE_MS);
    };
    const sniff: CurrentSniff = { settle, endOnTime };
    current = sniff;

    const onCandidate = (payload: CandidatePayload | null) => {
      if (settled || !payload || typeof payload.url !== "string") return;
      const kind = classifyStreamUrl(payload.url);
      if (!kind) return;
      const referer = typeof payload.referer === "string" ? payload.referer : null;
      found.push({
        url: absoluteStreamUrl(payload.url, referer),
        kind: kind.kind,
        isMaster: kind.isMaster,
        userAgent: typeof payload.userAgent === "string" ? payload.userAgent : null,
        referer,
      });
      options.onProgress?.({ stage: "waiting" });
    };
    const onDone = (payload: { favicon?: unknown } | null) => {
      // An end announced before this sniff started belongs to an earlier one.
      if (settled || !started) return;
      favicon = payload && typeof payload.favicon === "string" ? payload.favicon : null;
      settle();
    };

    void (async () => {
      try {
        const subscriptions = await Promise.allSettled([
          listen<CandidatePayload | null>("xt:sniff-candidate", (e) => onCandidate(e.payload)),
          listen<{ favicon?: unknown } | null>("xt:sniff-done", (e) => onDone(e.payload)),
          listen("xt:sniff-drm", () => {
            if (!settled) drmSeen = true;
          }),
        ]);
        let failure: unknown = null;
        for (const s of subscriptions) {
          if (s.status === "fulfilled") {
            if (settled) s.value();
            else unlisteners.push(s.value);
          } else {
            failure = s.reason;
          }
        }
        if (settled) return;
        if (failure !== null) throw failure;
        timer = setTimeout(() => {
          logger.warn(`${TAG} timed out sniffing`, redact(url));
          endOnTime();
        }, timeoutMs);
        options.onProgress?.({ stage: "loading" });
        await invoke("sniff_page", { url, timeoutMs });
        started = true;
      } catch (e) {
        logger.warn(`${TAG} sniff_page invoke threw:`, e);
        launchFailed = true;
        settle();
      }
    })();
  });
}

/** Ends the current sniff with what it has collected and tells the host to stop (also when none runs). */
export function cancelSniffPage(): void {
  const sniff = current;
  current = null;
  sniff?.settle();
  if (!isSnifferSupported) return;
  invoke("cancel_sniff", {}).catch((e: unknown) => logger.warn(`${TAG} cancel_sniff invoke threw:`, e));
}

export interface SaveSniffedOptions {
  title: string;
  logo?: string | null;
  favicon?: string | null;
  sourcePageUrl?: string | null;
}

/** Adds the candidate as a playlist of one stream; the store selects and announces it. */
export function saveSniffedStream(candidate: SniffedCandidate, options: SaveSniffedOptions): Promise<PlaylistEntry> {
  const logo = safeHttpUrl(options.logo || options.favicon || "");
  const headers: { userAgent?: string; referer?: string } = {};
  if (candidate.userAgent) headers.userAgent = candidate.userAgent;
  if (candidate.referer) headers.referer = candidate.referer;
  const partial: Partial<PlaylistEntry> = {
    type: "m3u",
    url: candidate.url,
    title: options.title,
    manifestType: candidate.kind === "dash" ? "mpd" : null,
  };
  if (logo) partial.logo = logo;
  if (headers.userAgent || headers.referer) partial.streamHeaders = headers;
  if (options.sourcePageUrl) partial.sourcePageUrl = options.sourcePageUrl;
  return addEntry(partial);
}
