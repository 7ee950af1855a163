// Which media engine plays a source: classification by URL and MIME type,
// sniffing of URLs that say nothing about their format, the probe for ".ts"
// URLs that answer with an HLS playlist, and MIME guesses for hand-offs.
import { cancelBody, mediaFetch } from "./media-fetch";

export type SourceKind = "hls" | "dash" | "ts" | "native" | "unknown";

export interface DrmInfo {
  manifestType?: string | null;
  drmScheme?: string | null;
  licenseKey?: string | null;
}

const SNIFF_TIMEOUT_MS = 4000;
const PROBE_TIMEOUT_MS = 4000;
const PROBE_PEEK_BYTES = 64;

const NATIVE_EXT = "mp4|m4v|mkv|webm|mov|avi|m4a|mp3|aac|flac|ogg";
const ext = (e: string) => new RegExp(`\\.(?:${e})(?:\\?|$)`, "i");
const URL_RULES: ReadonlyArray<[RegExp, SourceKind]> = [
  [ext("m3u8"), "hls"],
  [ext("mpd"), "dash"],
  [ext("ts"), "ts"],
  [ext(NATIVE_EXT), "native"],
];

// Page-wide memory, kept for the page's lifetime.
const sniffCache = new Map<string, SourceKind>();
const servesHls = new Set<string>();
const notHls = new Set<string>();

export function classifySourceKind(url: string | null | undefined, mime?: string | null): SourceKind {
  const u = typeof url === "string" ? url : "";
  for (const [re, kind] of URL_RULES) if (re.test(u)) return kind;
  const m = typeof mime === "string" ? mime.toLowerCase() : "";
  if (m.includes("dash+xml")) return "dash";
  if (m === "video/mp2t" || m === "video/mpeg") return "ts";
  if (m.startsWith("video/") || m.startsWith("audio/")) return "native";
  return "unknown";
}

export function isDashSource(drm: DrmInfo | null | undefined, url: string | null | undefined, mime?: string | null): boolean {
  const manifest = typeof drm?.manifestType === "string" ? drm.manifestType.toLowerCase() : "";
  if (manifest === "mpd" || manifest === "dash") return true;
  return classifySourceKind(url, mime) === "dash";
}

/** The kind of an `unknown` source; never fails (every error gives "hls"). */
export async function sniffStreamKind(url: string): Promise<SourceKind> {
  let parsed: URL;
  try {
    parsed = new URL(url);
  } catch {
    const path = (url.split(/[?#]/)[0] ?? "").toLowerCase();
    if (path.endsWith(".mpd")) return "dash";
    return "hls";
  }
  const path = parsed.pathname.toLowerCase();
  if (path.endsWith(".m3u8") || path.endsWith(".m3u")) return "hls";
  if (path.endsWith(".mpd")) return "dash";
  const origin = parsed.origin;
  const cached = sniffCache.get(origin);
  if (cached) return cached;
  const ctl = new AbortController();
  const timer = setTimeout(() => ctl.abort(), SNIFF_TIMEOUT_MS);
  try {
    const res = await mediaFetch(url, { method: "GET", headers: { Range: "bytes=0-0" }, signal: ctl.signal, logKind: "media" });
    cancelBody(res);
    const type = (res.headers.get("content-type") ?? "").toLowerCase();
    let finalPath = "";
    try {
      finalPath = new URL(res.url || url).pathname.toLowerCase();
    } catch {
      // The request URL's kind stands.
    }
    let kind: SourceKind;
    if (type.includes("dash+xml") || finalPath.endsWith(".mpd")) kind = "dash";
    else if (/mp2t|mpeg-ts|mpegts/.test(type)) kind = "ts";
    else if (type.startsWith("video/") || type.startsWith("audio/")) kind = "native";
    else kind = "hls";
    sniffCache.set(origin, kind);
    return kind;
  } catch {
    return "hls";
  } finally {
    clearTimeout(timer);
  }
}

const BOM_AND_SPACE = /^\uFEFF?\s*/;

/** Whether a URL classified `ts` answered with an HLS playlist; "error" when not (or unknown). */
export async function probeTsServesHls(url: string, isCurrent: () => boolean): Promise<"hls" | "error"> {
  if (!isCurrent()) return "error";
  if (servesHls.has(url)) return "hls";
  if (notHls.has(url)) return "error";
  let verdict: boolean | null = null;
  const ctl = new AbortController();
  const timer = setTimeout(() => ctl.abort(), PROBE_TIMEOUT_MS);
  try {
    const res = await mediaFetch(url, { method: "GET", headers: { Range: "bytes=0-511" }, signal: ctl.signal, logKind: "media" });
    const type = (res.headers.get("content-type") ?? "").toLowerCase();
    if (type.includes("mpegurl")) {
      cancelBody(res);
      verdict = true;
    } else {
      const head = await peekText(res, ctl.signal);
      verdict = head === "" ? null : head.replace(BOM_AND_SPACE, "").startsWith("#EXTM3U");
    }
  } catch {
    verdict = null;
  } finally {
    clearTimeout(timer);
  }
  if (!isCurrent()) return "error";
  if (verdict === true) {
    servesHls.add(url);
    return "hls";
  }
  if (verdict === false) notHls.add(url);
  return "error";
}

async function peekText(res: Response, signal: AbortSignal): Promise<string> {
  const body = res.body;
  if (!body) return (await res.text()).slice(0, PROBE_PEEK_BYTES);
  const reader = body.getReader();
  const chunks: Uint8Array[] = [];
  let got = 0;
  try {
    while (got < PROBE_PEEK_BYTES && !signal.aborted) {
      const { done, value } = await reader.read();
      if (done) break;
      if (value) {
        chunks.push(value);
        got += value.byteLength;
      }
    }
  } finally {
    reader.cancel().catch(() => {});
  }
  const all = new Uint8Array(got);
  let at = 0;
  for (const c of chunks) {
    all.set(c, at);
    at += c.byteLength;
  }
  return new TextDecoder("utf-8", { fatal: false, ignoreBOM: true }).decode(all.subarray(0, PROBE_PEEK_BYTES));
}

/** True when an earlier probe found this `.ts` URL serving HLS. */
export function isKnownHlsTs(url: string): boolean {
  return servesHls.has(url);
}

/** Forgets the page-wide sniff and probe memory (tests only). */
export function resetSourceMemoryForTests(): void {
  sniffCache.clear();
  servesHls.clear();
  notHls.clear();
}

const MIME_BY_EXT: ReadonlyArray<[RegExp, string]> = [
  [/\.m3u8$/, "application/vnd.apple.mpegurl"],
  [/\.ts$/, "video/mp2t"],
  [/\.(?:mp4|m4v)$/, "video/mp4"],
  [/\.mkv$/, "video/x-matroska"],
  [/\.webm$/, "video/webm"],
  [/\.mov$/, "video/quicktime"],
  [/\.avi$/, "video/x-msvideo"],
  [/\.mpd$/, "application/dash+xml"],
  [/\/live\/[^/]+\/[^/]+\/\d+$/, "application/vnd.apple.mpegurl"],
];

/** A MIME type for handing a stream to another player. */
export function guessStreamMimeType(url: string | null | undefined): string {
  if (typeof url !== "string" || !url) return "video/*";
  const path = (url.split("?")[0] ?? "").toLowerCase();
  for (const [re, mime] of MIME_BY_EXT) if (re.test(path)) return mime;
  return "video/*";
}

/**
 * Plays a URL on the element without an engine. When the element already had
 * a source, the new one is played at its first `canplay`, unless a newer
 * source change (seen as an `emptied` after this one) came first.
 */
export function setPlainSource(element: HTMLMediaElement, url: string): void {
  const had = !!(element.currentSrc || element.getAttribute("src"));
  element.src = url;
  if (!had) return;
  const onCanPlay = () => {
    element.removeEventListener("canplay", onCanPlay);
    element.removeEventListener("emptied", onEmptied);
    element.play()?.catch?.(() => {});
  };
  const onEmptied = () => {
    element.removeEventListener("canplay", onCanPlay);
    element.removeEventListener("emptied", onEmptied);
  };
  element.addEventListener("canplay", onCanPlay);
  setTimeout(() => element.addEventListener("emptied", onEmptied, { once: true }), 0);
}
