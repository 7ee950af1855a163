// Small, pure helpers for reasoning about codecs and failed starts: HEVC tests,
// device support probes, unsupported audio, HTTP statuses hidden in engine
// error texts, the MPEG-audio clock wedge and the playback-failure verdict.
// Nothing here throws; the only state is two memoised probe results.

export interface PlaybackFailureInput {
  videoCodec: string | null;
  audioCodec: string | null;
  errorDetail: string | null;
  deviceHevc: boolean;
  audioClockWedge?: boolean;
  nameHint?: boolean;
}

export type PlaybackFailureKind = "connection-limit" | "audio" | "hevc" | "parse" | "codec" | "unknown";

export interface PlaybackFailureVerdict {
  kind: PlaybackFailureKind;
  codec: string | null;
}

export const HEVC_PROBE_TYPES = Object.freeze([
  'video/mp4; codecs="hvc1.1.6.L123.B0"',
  'video/mp4; codecs="hev1.1.6.L123.B0"',
] as const);

const CLEARKEY_SYSTEM = "org.w3.clearkey";
const CLEARKEY_VIDEO_TYPE = 'video/mp4; codecs="avc1.42E01E"';
const CONNECTION_LIMIT_STATUSES = new Set([429, 458, 509]);

const text = (v: unknown): string => (typeof v === "string" ? v : "");

export function nameSuggestsHevc(name: string | null | undefined): boolean {
  const s = text(name);
  if (!s) return false;
  return /(?<![\p{L}\p{N}_])(?:hevc|hvec|h\.?\s?265|x\.?265)(?![\p{L}\p{N}_])/iu.test(s);
}

export function isHevcCodec(codec: string | null | undefined): boolean {
  return /^(?:hev1|hvc1|hevc|h265)(?:[.\s,]|$)/i.test(text(codec).trim());
}

export function firstHevcCodec(codecs: string | null | undefined): string | null {
  const s = text(codecs);
  if (!s) return null;
  for (const part of s.split(",")) {
    const c = part.trim();
    if (c && isHevcCodec(c)) return c;
  }
  return null;
}

export function isConnectionLimitStatus(status: unknown): boolean {
  return typeof status === "number" && CONNECTION_LIMIT_STATUSES.has(status);
}

export function httpStatusFromDetail(detail: string | null | undefined): number | null {
  const s = text(detail);
  if (!s) return null;
  const http = /\bHTTP (\d{3})\b/.exec(s);
  if (http) return Number(http[1]);
  const shaka = /shaka:network:1001\s*\[[^,]*,\s*(\d{3})\b/.exec(s);
  return shaka ? Number(shaka[1]) : null;
}

type AudioFamily = "eac3" | "ac3" | "mp2" | "dts";
const AUDIO_FAMILIES: Readonly<Record<string, AudioFamily>> = Object.freeze({
  "ec-3": "eac3",
  eac3: "eac3",
  "mp4a.a6": "eac3",
  "ac-3": "ac3",
  ac3: "ac3",
  "mp4a.a5": "ac3",
  mp2: "mp2",
  mp2a: "mp2",
  dts: "dts",
});

function audioCodecFamily(codec: string | null | undefined): AudioFamily | null {
  const key = text(codec).trim().toLowerCase();
  return Object.prototype.hasOwnProperty.call(AUDIO_FAMILIES, key) ? AUDIO_FAMILIES[key]! : null;
}

export function isUnsupportedAudioCodec(codec: string | null | undefined): boolean {
  return audioCodecFamily(codec) !== null;
}

export function isMpegAudioCodec(codec: string | null | undefined): boolean {
  return ["mp3", "mp2", "mp2a", "mpeg", "mpga"].includes(text(codec).trim().toLowerCase());
}

export function chromeMajorVersion(userAgent: string | null | undefined): number | null {
  const m = /(?:Chrome|Chromium|CriOS)\/(\d+)/.exec(text(userAgent));
  return m ? Number(m[1]) : null;
}

const AUDIO_LABELS: Readonly<Record<AudioFamily, string>> = Object.freeze({
  ac3: "Dolby Digital (AC-3)",
  eac3: "Dolby Digital Plus (E-AC-3)",
  mp2: "MPEG audio (MP2)",
  dts: "DTS",
});

export function audioCodecLabel(codec: string | null | undefined): string {
  const family = audioCodecFamily(codec);
  if (family) return AUDIO_LABELS[family];
  if (isMpegAudioCodec(codec)) return "MPEG audio";
  return text(codec).trim() || "?";
}

interface MseLike {
  isTypeSupported?(type: string): boolean;
}

function mediaSourceClass(): MseLike | null {
  const g = globalThis as unknown as { MediaSource?: MseLike; ManagedMediaSource?: MseLike };
  return g.MediaSource ?? g.ManagedMediaSource ?? null;
}

function mseSupportsVideoCodec(codec: string | null | undefined): boolean {
  const c = text(codec).trim();
  if (!c) return false;
  try {
    const mse = mediaSourceClass();
    return !!mse && typeof mse.isTypeSupported === "function" && mse.isTypeSupported(`video/mp4; codecs="${c}"`) === true;
  } catch {
    return false;
  }
}

export function isParseErrorDetail(detail: string | null | undefined): boolean {
  return /fragparsing|parsing.?error|demux/i.test(text(detail));
}

const CODEC_ERROR = /codec|decode|format.?unsupported|incompatible|drm|decrypt|eme|clearkey|license/i;
const BUFFER_ERROR = /addsourcebuffer|limit of sourcebuffer/i;
const BUFFER_LIMIT = /limit of sourcebuffer/i;

export function classifyPlaybackFailure(input: PlaybackFailureInput): PlaybackFailureVerdict {
  const detail = text(input?.errorDetail);
  const video = text(input?.videoCodec).trim() || null;
  const audio = input?.audioCodec ?? null;
  const deviceHevc = input?.deviceHevc === true;
  const codecError = CODEC_ERROR.test(detail);
  const bufferError = BUFFER_ERROR.test(detail);
  const bufferLimit = BUFFER_LIMIT.test(detail);
  const parseError = isParseErrorDetail(detail);
  const hevcVideo = video !== null && isHevcCodec(video);
  const badAudio = isUnsupportedAudioCodec(audio);
  const audioVerdict = (): PlaybackFailureVerdict => ({ kind: "audio", codec: audio });
  const videoVerdict = (kind: PlaybackFailureKind): PlaybackFailureVerdict => ({ kind, codec: video });

  if (isConnectionLimitStatus(httpStatusFromDetail(detail))) return { kind: "connection-limit", codec: null };
  const decodable = hevcVideo ? deviceHevc : mseSupportsVideoCodec(video);
  if (decodable && (badAudio || bufferError || input?.audioClockWedge === true)) return audioVerdict();
  if (hevcVideo) {
    if (!deviceHevc || codecError) return videoVerdict("hevc");
    return videoVerdict(parseError ? "parse" : "unknown");
  }
  const nameOnlyHevc = input?.nameHint === true && !deviceHevc && video === null;
  if (codecError || bufferError) {
    if (bufferLimit) return audioVerdict();
    if (nameOnlyHevc) return { kind: "hevc", codec: null };
    if (badAudio) return audioVerdict();
    if (mseSupportsVideoCodec(video)) return videoVerdict("unknown");
    return videoVerdict("codec");
  }
  if (nameOnlyHevc) return { kind: "hevc", codec: null };
  if (badAudio) return audioVerdict();
  if (parseError) return videoVerdict("parse");
  return videoVerdict("unknown");
}

let hevcAnswer: boolean | null = null;

export function deviceSupportsHevc(): boolean {
  if (hevcAnswer !== null) return hevcAnswer;
  let answer = false;
  try {
    const mse = mediaSourceClass();
    if (mse && typeof mse.isTypeSupported === "function") {
      answer = HEVC_PROBE_TYPES.some((t) => mse.isTypeSupported!(t) === true);
    }
    if (!answer && typeof document !== "undefined") {
      const v = document.createElement("video");
      answer = HEVC_PROBE_TYPES.some((t) => !!v.canPlayType(t));
    }
  } catch {
    answer = false;
  }
  hevcAnswer = answer;
  return answer;
}

let clearKeyAnswer: Promise<boolean> | null = null;

export function clearKeySupported(): Promise<boolean> {
  if (clearKeyAnswer) return clearKeyAnswer;
  clearKeyAnswer = (async () => {
    try {
      const nav = typeof navigator !== "undefined" ? navigator : undefined;
      if (!nav || typeof nav.requestMediaKeySystemAccess !== "function") return false;
      await nav.requestMediaKeySystemAccess(CLEARKEY_SYSTEM, [
        { initDataTypes: ["cenc"], videoCapabilities: [{ contentType: CLEARKEY_VIDEO_TYPE }] },
      ]);
      return true;
    } catch {
      return false;
    }
  })();
  return clearKeyAnswer;
}

/** Forgets the memoised probe answers (tests only). */
export function resetCodecProbesForTests(): void {
  hevcAnswer = null;
  clearKeyAnswer = null;
}

export interface ClockWedgeInput {
  readyState: number;
  currentTime: number;
  bufferedEndSeconds: number;
  audioCodec: string | null;
}

export function isMpegAudioClockWedge(input: ClockWedgeInput): boolean {
  if (!(input?.readyState <= 1)) return false;
  if (!(input.currentTime <= 0.5)) return false;
  if (!(input.bufferedEndSeconds >= 2)) return false;
  return isMpegAudioCodec(input.audioCodec);
}

export function framesMostlyDropped(total: unknown, dropped: unknown): boolean {
  if (typeof total !== "number" || typeof dropped !== "number") return false;
  if (!Number.isFinite(total) || !Number.isFinite(dropped)) return false;
  if (total < 50 || dropped < 0) return false;
  return dropped / total >= 0.9;
}

export type WedgeRemedy = "native-retune" | "proxy" | "panel";

export function chooseWedgeRemedy(input: { isMacOSNativeHls: boolean; relatchAttempts: number; proxyUsable: boolean }): WedgeRemedy {
  if (input.isMacOSNativeHls) return input.relatchAttempts < 2 ? "native-retune" : "panel";
  return input.proxyUsable ? "proxy" : "panel";
}
