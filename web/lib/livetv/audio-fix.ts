// The audio fall-backs of the live TV page: the HLS container for a raw-TS
// channel whose audio failed, the live audio transcoding proxy ("Fix audio")
// behind a tune, and the dead-audio watch. This web view reports no decoded
// audio bytes and its stream engines drop audio tracks they do not know (DTS),
// so the watch reads the audio codec the stream declares (its programme map)
// and judges it by this web view's own answer (MediaSource.isTypeSupported).
import { getAudioTranscodeAuto, getUserAgent } from "../platform/app-settings";
import {
  audioTranscodeAvailable,
  forgetTranscodeChannel,
  isTranscodeChannel,
  onAudioProxyError,
  recheckAudioTranscode,
  registerAudioTranscode,
  rememberTranscodeChannel,
  unregisterAudioTranscode,
} from "../player/audio-proxy";
import { audioCodecLabel } from "../platform/codec-hints";
import { translate } from "../platform/i18n";
import { logger } from "../platform/log";
import { providerFetch } from "../provider/provider-fetch";
import { showToast, toastError } from "../kit/toast";
import { addToChannelSet, catchupState, channelById, el, HLS_CONTAINER_SET, inChannelSet, page, type TuneContext } from "./state";

const TAG = "[xt:livetv]";
const TS_MIME = "video/mp2t";

/** The dead-audio watch's timing and bounds. */
export const DEAD_AUDIO = { firstCheckMs: 5000, everyMs: 5000, maxChecks: 6, playedSeconds: 3, frames: 25 };
const PROBE_BYTES = 188 * 700;
const PROBE_TIMEOUT_MS = 6000;

export const audioFixTried = new Set<number>();
export const audioFixRequested = new Set<number>();
export const audioProxyRefused = new Set<number>();
export let audioProxyAvailable = false;

// ---- The audio codec a stream declares ------------------------------------

const STREAM_TYPES: Readonly<Record<number, string>> = {
  // MPEG-1 and MPEG-2 audio: the stream type does not tell layer II from layer III.
  0x03: "mpga",
  0x04: "mpga",
  0x0f: "aac",
  0x11: "aac",
  0x81: "ac-3",
  0x87: "ec-3",
  0x82: "dts",
  0x85: "dts",
  0x8a: "dts",
};

/** The codec of a private-data stream from its descriptors (registration or DVB audio descriptors). */
function privateStreamCodec(desc: Uint8Array): string | null {
  for (let o = 0; o + 2 <= desc.length; o += 2 + desc[o + 1]!) {
    const tag = desc[o]!;
    const len = desc[o + 1]!;
    if (tag === 0x6a) return "ac-3";
    if (tag === 0x7a) return "ec-3";
    if (tag === 0x7b) return "dts";
    if (tag === 0x05 && len >= 4) {
      const id = String.fromCharCode(desc[o + 2]!, desc[o + 3]!, desc[o + 4]!, desc[o + 5]!);
      if (id === "AC-3") return "ac-3";
      if (id === "EAC3") return "ec-3";
      if (/^DTS[123]$/.test(id)) return "dts";
      if (id === "Opus") return "opus";
    }
  }
  return null;
}

/** The audio codecs in the programme map of the first MPEG-TS bytes of a stream (empty when none is found). */
export function declaredAudioCodecs(bytes: Uint8Array): string[] {
  const packets: Array<{ pid: number; start: boolean; payload: Uint8Array }> = [];
  let o = bytes.indexOf(0x47);
  while (o >= 0 && o + 188 <= bytes.length) {
    if (bytes[o] !== 0x47) {
      o = bytes.indexOf(0x47, o + 1);
      continue;
    }
    const pid = ((bytes[o + 1]! & 0x1f) << 8) | bytes[o + 2]!;
    const start = (bytes[o + 1]! & 0x40) !== 0;
    const afc = (bytes[o + 3]! >> 4) & 0x3;
    let p = o + 4;
    if (afc === 2 || afc === 0) {
      o += 188;
      continue;
    }
    if (afc === 3) p += 1 + bytes[p]!;
    if (p < o + 188) packets.push({ pid, start, payload: bytes.subarray(p, o + 188) });
    o += 188;
  }
  const section = (pid: number, tableId: number): Uint8Array | null => {
    for (const pk of packets) {
      if (pk.pid !== pid || !pk.start) continue;
      const s = pk.payload.subarray(1 + pk.payload[0]!);
      if (s[0] !== tableId || s.length < 3) continue;
      const len = ((s[1]! & 0x0f) << 8) | s[2]!;
      if (3 + len <= s.length) return s.subarray(0, 3 + len);
    }
    return null;
  };
  const pat = section(0, 0x00);
  if (!pat) return [];
  const pmtPids: number[] = [];
  for (let i = 8; i + 4 <= pat.length - 4; i += 4) {
    const programme = (pat[i]! << 8) | pat[i + 1]!;
    if (programme !== 0) pmtPids.push(((pat[i + 2]! & 0x1f) << 8) | pat[i + 3]!);
  }
  const codecs: string[] = [];
  for (const pid of pmtPids) {
    const pmt = section(pid, 0x02);
    if (!pmt) continue;
    const infoLen = ((pmt[10]! & 0x0f) << 8) | pmt[11]!;
    for (let i = 12 + infoLen; i + 5 <= pmt.length - 4; ) {
      const type = pmt[i]!;
      const esLen = ((pmt[i + 3]! & 0x0f) << 8) | pmt[i + 4]!;
      const desc = pmt.subarray(i + 5, i + 5 + esLen);
      const codec = type === 0x06 ? privateStreamCodec(desc) : STREAM_TYPES[type] ?? null;
      if (codec) codecs.push(codec);
      i += 5 + esLen;
    }
  }
  return codecs;
}

// The MSE type this web view is asked about for each codec.
const MSE_AUDIO: Readonly<Record<string, string>> = {
  aac: "mp4a.40.2",
  "mp4a.40.2": "mp4a.40.2",
  mp3: "mp4a.6B",
  mpga: "mp4a.6B",
  mp2: "mp4a.69",
  "ac-3": "ac-3",
  ac3: "ac-3",
  "ec-3": "ec-3",
  eac3: "ec-3",
  dts: "dtsc",
  opus: "opus",
};

/** This web view cannot decode the audio codec (its own MSE answer); unknown codecs count as decodable. */
export function isUndecodableAudio(codec: string | null | undefined, mse: { isTypeSupported?(t: string): boolean } | undefined = globalThis.MediaSource): boolean {
  const key = String(codec ?? "").trim().toLowerCase();
  const mp4 = MSE_AUDIO[key];
  if (!mp4 || typeof mse?.isTypeSupported !== "function") return false;
  try {
    return !mse.isTypeSupported(`audio/mp4; codecs="${mp4}"`);
  } catch {
    return false;
  }
}

/** The first media segment of an HLS playlist (through the first variant of a master playlist), or null. */
async function firstSegment(url: string, signal: AbortSignal, depth = 0): Promise<string | null> {
  const r = await providerFetch(url, { signal, logKind: "stream" });
  if (!r.ok) return null;
  const text = await r.text();
  const base = r.url || url;
  const lines = text.split(/\r?\n/).map((l) => l.trim());
  const uri = lines.find((l) => l && !l.startsWith("#"));
  if (!uri) return null;
  const next = new URL(uri, base).href;
  if (lines.some((l) => l.startsWith("#EXT-X-STREAM-INF"))) return depth < 1 ? firstSegment(next, signal, depth + 1) : null;
  return next;
}

/** Reads the first bytes of a live MPEG-TS (raw, or an HLS playlist's first segment) and gives its declared audio codec, or null. */
export async function probeDeclaredAudio(src: string): Promise<string | null> {
  if (!/^https?:\/\//i.test(src)) return null;
  const hls = /\.m3u8?(?:\?|$)/i.test(src);
  if (!hls && !/\.ts(?:\?|$)/i.test(src)) return null;
  const ctl = new AbortController();
  const timer = setTimeout(() => ctl.abort(), PROBE_TIMEOUT_MS);
  try {
    const target = hls ? await firstSegment(src, ctl.signal) : src;
    if (!target) return null;
    const r = await providerFetch(target, { signal: ctl.signal, logKind: "stream" });
    const reader = r.body?.getReader();
    if (!r.ok || !reader) return null;
    const buf = new Uint8Array(PROBE_BYTES);
    let got = 0;
    while (got < PROBE_BYTES) {
      const { value, done } = await reader.read();
      if (done || !value) break;
      const n = Math.min(value.length, PROBE_BYTES - got);
      buf.set(value.subarray(0, n), got);
      got += n;
      const found = declaredAudioCodecs(buf.subarray(0, got));
      if (found.length > 0) {
        void reader.cancel().catch(() => undefined);
        return found[0]!;
      }
    }
    void reader.cancel().catch(() => undefined);
    return null;
  } catch {
    return null;
  } finally {
    clearTimeout(timer);
  }
}

// ---- Availability and the fix itself -------------------------------------

type Retune = (id: number, name: string, reason: string) => Promise<unknown> | unknown;
let retune: Retune = () => {};

/** Starts the audio fixes; `hooks.tune` tunes a channel again (the page's tuneChannel). */
export function initAudioFix(hooks: { tune: Retune }): void {
  retune = hooks.tune;
  void audioTranscodeAvailable().then((ok) => {
    audioProxyAvailable = ok;
    logger.info(`${TAG} audio transcode proxy available:`, ok);
  });
  document.addEventListener("xt:settings-changed", (e) => {
    if ((e as CustomEvent<{ key?: string }>).detail?.key !== "ffmpegPath") return;
    void recheckAudioTranscode().then((ok) => {
      audioProxyAvailable = ok;
      logger.info(`${TAG} audio transcode proxy availability refreshed:`, ok);
    });
  });
  onAudioProxyError(({ sessionId, detail }) => {
    const t = page.tune;
    if (!t || !t.audioProxied || t.audioProxySessionId !== sessionId) return;
    audioProxyRefused.add(t.streamId);
    if (!t.started) forgetTranscodeChannel(page.activePlaylistId, String(t.streamId));
    logger.warn(`${TAG} audio transcode proxy failed mid-play, falling back to direct:`, detail);
    showToast({ title: translate("stream.audioFix.fallback"), duration: 7000 });
    void retune(t.streamId, t.name, "auto:proxy-error-fallback");
  });
  addEventListener("pagehide", () => void unregisterAudioTranscode());
}

export function audioFixUsable(t: TuneContext): boolean {
  return (
    audioProxyAvailable &&
    t.isLive &&
    !catchupState.activeCatchup &&
    !audioProxyRefused.has(t.streamId) &&
    !/\.m3u8?(?:\?.*)?$/i.test(t.src)
  );
}

export function requestAudioFix(t: TuneContext): void {
  audioFixRequested.add(t.streamId);
  void retune(t.streamId, t.name, "auto:audio-fix");
}

/**
 * The source of a tune: through the audio transcoding proxy when it is asked
 * for (or remembered) and usable, else the direct address. Null when the tune
 * was replaced meanwhile.
 */
export async function tuneSource(
  id: number,
  url: string,
  isCurrent: () => boolean,
): Promise<{ src: string; mime: string | null; proxied: boolean; sessionId: string | null } | null> {
  const direct = { src: url, mime: null, proxied: false, sessionId: null };
  const wanted =
    audioProxyAvailable &&
    !audioProxyRefused.has(id) &&
    (audioFixRequested.has(id) || isTranscodeChannel(page.activePlaylistId, String(id)));
  if (!wanted) {
    void unregisterAudioTranscode();
    return direct;
  }
  const c = channelById(id);
  const session = await registerAudioTranscode(url, c?.userAgent || getUserAgent() || null);
  audioFixRequested.delete(id);
  if (!isCurrent()) {
    if (session) void unregisterAudioTranscode(session.sessionId);
    return null;
  }
  if (!session) {
    audioProxyRefused.add(id);
    void unregisterAudioTranscode();
    return direct;
  }
  logger.info(`${TAG} tuning through the audio transcode proxy`, { streamId: id });
  return { src: session.localUrl, mime: TS_MIME, proxied: true, sessionId: session.sessionId };
}

/** A proxied tune reached playing: later tunes of the channel go through the proxy from the start. */
export function noteProxiedPlaying(t: TuneContext): void {
  if (t.audioProxied) rememberTranscodeChannel(page.activePlaylistId, String(t.streamId));
}

/**
 * The audio steps of giving up; true when one of them took over. An "audio"
 * verdict on a raw-TS Xtream channel first tries the HLS container, then the
 * proxy once; a proxied one bars the proxy for the channel.
 */
export function audioGiveUpStep(t: TuneContext, kind: string, codec: string | null): boolean {
  if (kind !== "audio") return false;
  const id = t.streamId;
  const xtreamTs = !page.isM3U && page.activeCreds.liveContainer === "ts" && /\.ts(?:\?.*)?$/i.test(t.src);
  if (t.isLive && !t.audioProxied && xtreamTs && !inChannelSet(HLS_CONTAINER_SET, id)) {
    addToChannelSet(HLS_CONTAINER_SET, id);
    logger.warn(`${TAG} raw-TS stream failed with undecodable audio - retuning with the m3u8 container`, { streamId: id, codec });
    void retune(id, t.name, "auto:m3u8-container-fallback");
    return true;
  }
  if (audioFixUsable(t) && !t.audioProxied && !audioFixTried.has(id)) {
    audioFixTried.add(id);
    showToast({ title: translate("stream.audioFix.fixing"), duration: 4000 });
    requestAudioFix(t);
    return true;
  }
  if (t.audioProxied) audioProxyRefused.add(id);
  return false;
}

// ---- Dead audio -----------------------------------------------------------

let deadAudioTimer: ReturnType<typeof setTimeout> | null = null;

export function stopDeadAudioWatch(): void {
  if (deadAudioTimer) clearTimeout(deadAudioTimer);
  deadAudioTimer = null;
}

/** Started on every playing of a tune that is not proxied; at most one conviction per tune. */
export function startDeadAudioWatch(t: TuneContext): void {
  stopDeadAudioWatch();
  if (t.audioProxied || !t.isLive) return;
  const seq = t.seq;
  const media = () => (page.playerHandle?.getMediaElement() ?? el("player-wrap")?.querySelector("video")) as HTMLVideoElement | null;
  const startTime = media()?.currentTime ?? 0;
  let checks = 0;
  let declared: Promise<string | null> | null = null;
  const check = async () => {
    deadAudioTimer = null;
    const v = media();
    const current = () => page.tune === t && page.tuneSeq === seq;
    if (!current() || !v || v.paused || v.muted || v.volume === 0) return;
    if (el("player-wrap")?.getAttribute("data-radio-mode") === "on") return;
    const frames = v.getVideoPlaybackQuality?.().totalVideoFrames ?? 0;
    if (frames === 0 || v.videoWidth === 0) return;
    const bytes = (v as unknown as { webkitAudioDecodedByteCount?: number }).webkitAudioDecodedByteCount;
    const audioBytes = typeof bytes === "number" ? bytes : null;
    let audioCodec = page.playerHandle?.codecInfo()?.audioCodec ?? null;
    if (audioBytes === null && !audioCodec) {
      declared ??= probeDeclaredAudio(t.src);
      audioCodec = await declared;
      if (!current()) return;
    }
    const played = v.currentTime - startTime;
    logger.info(`${TAG} dead-audio check`, { audioBytes, audioCodec, frames, videoWidth: v.videoWidth, played: Math.round(played * 10) / 10 });
    const dead = audioBytes !== null ? audioBytes === 0 : isUndecodableAudio(audioCodec);
    if (!dead) return;
    checks++;
    if (played < DEAD_AUDIO.playedSeconds && frames < DEAD_AUDIO.frames) {
      if (checks < DEAD_AUDIO.maxChecks) deadAudioTimer = setTimeout(() => void check(), DEAD_AUDIO.everyMs);
      return;
    }
    convictDeadAudio(t, audioBytes, audioCodec);
  };
  deadAudioTimer = setTimeout(() => void check(), DEAD_AUDIO.firstCheckMs);
}

function convictDeadAudio(t: TuneContext, audioBytes: number | null, audioCodec: string | null): void {
  logger.warn(`${TAG} video decoding but no audio decoded - audio codec likely undecodable`, { streamId: t.streamId, audioBytes, audioCodec });
  const unsupported = isUndecodableAudio(audioCodec);
  const codec = audioCodecLabel(audioCodec);
  if (audioFixUsable(t) && getAudioTranscodeAuto()) {
    showToast({ title: translate("stream.audioFix.fixing"), duration: 4000 });
    requestAudioFix(t);
    return;
  }
  if (audioFixUsable(t)) {
    toastError(translate(unsupported ? "stream.failure.audioUnsupportedFixable" : "stream.failure.audioSilentFixable", { codec }), {
      duration: 12000,
      action: { label: translate("stream.audioFix.action"), onClick: () => requestAudioFix(t) },
    });
    return;
  }
  toastError(translate(unsupported ? "stream.failure.audioUnsupported" : "stream.failure.audioSilent", { codec }), { duration: 7000 });
}
