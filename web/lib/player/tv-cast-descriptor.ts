// Play requests (cast descriptors) that a sender posts to a receiver's /play
// route, the castability test of a source address, and the receiver page's
// check of an incoming descriptor. Absent fields stay out of the JSON; numbers
// pass only when finite and not negative.

import { mimeTypeForUrl } from "../provider/stream-urls";

export interface PlayRequestHeaders {
  userAgent?: string | null;
  referer?: string | null;
}

export interface PlayRequestDrm {
  manifestType?: string | null;
  drmScheme?: string | null;
  licenseKey?: string | null;
}

export interface PlayRequest {
  v: 1;
  src: string;
  mime: string;
  isLive: boolean;
  title: string;
  logo?: string | null;
  drm?: PlayRequestDrm | null;
  headers?: PlayRequestHeaders | null;
  resumeSeconds?: number;
  durationSeconds?: number;
  timelineOffsetSeconds?: number;
  preferNativeHls?: boolean | null;
}

export interface LiveDescriptorInput {
  src: string;
  title: string;
  logo?: string | null;
  drm?: PlayRequestDrm | null;
  headers?: PlayRequestHeaders | null;
  preferNativeHls?: boolean | null;
}

export interface VodDescriptorInput {
  src: string;
  title: string;
  logo?: string | null;
  resumeSeconds?: unknown;
  durationSeconds?: unknown;
}

export interface MimeDescriptorInput {
  src: string;
  mime: string;
  title: string;
  logo?: string | null;
  headers?: PlayRequestHeaders | null;
  resumeSeconds?: unknown;
  durationSeconds?: unknown;
  timelineOffsetSeconds?: unknown;
}

/** The context a cast carries beside its request; only the live one matters here. */
export interface CastContextLike {
  liveContext?: unknown;
}

const seconds = (v: unknown): v is number => typeof v === "number" && Number.isFinite(v) && v >= 0;

// The embedded pages are served from tolva://localhost/, so "localhost" is also
// the page host; a source there (or on 127.0.0.1) means nothing to another machine.
const NEVER_CASTABLE_HOSTS = new Set(["localhost", "127.0.0.1"]);

function parseUrl(url: unknown): URL | null {
  if (typeof url !== "string") return null;
  try {
    return new URL(url);
  } catch {
    return null;
  }
}

/** Whether a receiver on another machine can open this source. */
export function isCastableSrc(url: string, options: { live?: boolean } = {}): boolean {
  const u = parseUrl(url);
  if (!u) return false;
  const scheme = u.protocol.toLowerCase();
  if (scheme !== "http:" && scheme !== "https:" && !(scheme === "rtsp:" && options.live === true)) return false;
  return !NEVER_CASTABLE_HOSTS.has(u.hostname.toLowerCase());
}

export function isRtspSrc(url: string): boolean {
  return parseUrl(url)?.protocol.toLowerCase() === "rtsp:";
}

export function buildLiveCastDescriptor(input: LiveDescriptorInput): PlayRequest {
  const out: PlayRequest = {
    v: 1,
    src: input.src,
    mime: isRtspSrc(input.src) ? "application/x-rtsp" : "application/x-mpegURL",
    isLive: true,
    title: input.title,
  };
  if (input.logo !== undefined) out.logo = input.logo;
  if (input.drm !== undefined) out.drm = input.drm;
  if (input.headers !== undefined) out.headers = input.headers;
  if (input.preferNativeHls !== undefined) out.preferNativeHls = input.preferNativeHls;
  return out;
}

export function buildVodCastDescriptor(input: VodDescriptorInput): PlayRequest {
  const out: PlayRequest = { v: 1, src: input.src, mime: mimeTypeForUrl(input.src), isLive: false, title: input.title };
  if (input.logo !== undefined) out.logo = input.logo;
  if (seconds(input.resumeSeconds)) out.resumeSeconds = input.resumeSeconds;
  if (seconds(input.durationSeconds)) out.durationSeconds = input.durationSeconds;
  return out;
}

/** A non-live request with the given media type (catch-up and time-shifted casts). */
export function castDescriptorWithMime(input: MimeDescriptorInput): PlayRequest {
  const out: PlayRequest = { v: 1, src: input.src, mime: input.mime, isLive: false, title: input.title };
  if (input.logo !== undefined) out.logo = input.logo;
  if (input.headers !== undefined) out.headers = input.headers;
  if (seconds(input.resumeSeconds)) out.resumeSeconds = input.resumeSeconds;
  if (seconds(input.durationSeconds)) out.durationSeconds = input.durationSeconds;
  if (seconds(input.timelineOffsetSeconds)) out.timelineOffsetSeconds = input.timelineOffsetSeconds;
  return out;
}

/** Live when the request says so, or when a channel context comes without a length (a catch-up has one). */
export function isLiveCastSession(request: Pick<PlayRequest, "isLive" | "durationSeconds">, context?: CastContextLike | null): boolean {
  if (request.isLive === true) return true;
  return !!context?.liveContext && request.durationSeconds === undefined;
}

const isPlainObject = (v: unknown): v is Record<string, unknown> => !!v && typeof v === "object" && !Array.isArray(v);

function pickStrings<K extends string>(value: unknown, keys: readonly K[]): Partial<Record<K, string | null>> | null {
  if (!isPlainObject(value)) return null;
  const out: Partial<Record<K, string | null>> = {};
  let any = false;
  for (const k of keys) {
    if (!Object.prototype.hasOwnProperty.call(value, k)) continue;
    const v = value[k];
    if (typeof v === "string" || v === null) {
      out[k] = v;
      any = true;
    }
  }
  return any ? out : null;
}

/** The receiver page's check of a descriptor: a clean copy, or null when it cannot be played. */
export function parsePlayRequest(value: unknown): PlayRequest | null {
  if (!isPlainObject(value)) return null;
  const { v, src, mime, isLive, title } = value;
  if (v !== 1 || typeof isLive !== "boolean" || typeof src !== "string" || !isCastableSrc(src, { live: isLive })) return null;
  if (typeof mime !== "string" || mime === "" || typeof title !== "string") return null;
  const out: PlayRequest = { v: 1, src, mime, isLive, title };
  if (typeof value.logo === "string" && value.logo !== "") out.logo = value.logo;
  const drm = pickStrings(value.drm, ["manifestType", "drmScheme", "licenseKey"] as const);
  if (drm) out.drm = drm;
  const headers = pickStrings(value.headers, ["userAgent", "referer"] as const);
  if (headers) out.headers = headers;
  if (seconds(value.resumeSeconds)) out.resumeSeconds = value.resumeSeconds;
  if (seconds(value.durationSeconds)) out.durationSeconds = value.durationSeconds;
  if (seconds(value.timelineOffsetSeconds)) out.timelineOffsetSeconds = value.timelineOffsetSeconds;
  if (typeof value.preferNativeHls === "boolean") out.preferNativeHls = value.preferNativeHls;
  return out;
}
