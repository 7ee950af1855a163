// The page's client of the loopback VOD proxy: one registration becomes an
// `MkvSession` that the subtitle manager reads text tracks and cues from and
// the audio switcher reads the audio tracks from.
import { getDownloadDir, getUserAgent } from "../../platform/app-settings";
import { listen, type UnlistenFn } from "../../platform/host";
import { logger } from "../../platform/log";
import { hostInvoke, isDesktopBuild, webViewUserAgent } from "../player-runtime/proxy-bridge";
import { listMp4AudioTracks } from "../player-runtime/mp4-tracks";
import type { MkvSession } from "../player-runtime/types";

const TAG = "[xt:vod-proxy]";
export const PROXY_TRACK_WAIT_MS = 20000;

export interface ProxyTextTrack {
  number: number;
  codec: string;
  language: string;
  name: string;
}

export interface ProxyAudioTrack {
  number: number;
  codec: string;
  language: string | null;
  name: string | null;
  default?: boolean;
}

export interface ProxyCue {
  startMs: number;
  endMs: number;
  text: string;
}

/** One loopback proxy session as the page sees it. */
export interface VodProxySession extends MkvSession {
  tracks(): Promise<ProxyTextTrack[]>;
  audioTracks(): Promise<ProxyAudioTrack[]>;
  onCues(callback: (trackNumber: number, cues: ProxyCue[]) => void): void;
  stop(): void;
}

export interface PreparedSource {
  playbackUrl: string;
  mkvSession: VodProxySession | null;
}

export interface VodAudioTrack {
  id: string;
  audioStreamIndex: number;
  codec: string;
  language: string | null;
  name: string | null;
  isDefault: boolean;
}

type Registration = { sessionId: string; proxyUrl: string };
type Event = { kind: "tracks" | "cues"; payload: Record<string, unknown> };

const isRecord = (v: unknown): v is Record<string, unknown> => typeof v === "object" && v !== null && !Array.isArray(v);
const text = (v: unknown): string | null => (typeof v === "string" ? v : null);

function readTextTracks(v: unknown): ProxyTextTrack[] {
  if (!Array.isArray(v)) return [];
  return v
    .filter((t): t is Record<string, unknown> => isRecord(t) && Number.isFinite(t.number))
    .map((t) => ({ number: Number(t.number), codec: text(t.codec) ?? "", language: text(t.language) ?? "", name: text(t.name) ?? "" }));
}

function readAudioTracks(v: unknown): ProxyAudioTrack[] {
  if (!Array.isArray(v)) return [];
  return v.filter(isRecord).map((t) => {
    const out: ProxyAudioTrack = {
      number: Number.isFinite(t.number) ? Number(t.number) : 0,
      codec: text(t.codec) ?? "",
      language: text(t.language),
      name: text(t.name),
    };
    if (typeof t.default === "boolean") out.default = t.default;
    return out;
  });
}

function readCues(v: unknown): ProxyCue[] {
  if (!Array.isArray(v)) return [];
  return v
    .filter((c): c is Record<string, unknown> => isRecord(c) && Number.isFinite(c.startMs) && Number.isFinite(c.endMs) && typeof c.text === "string")
    .map((c) => ({ startMs: Number(c.startMs), endMs: Number(c.endMs), text: c.text as string }));
}

function once<T>(): { promise: Promise<T>; resolve: (v: T) => void } {
  let resolve!: (v: T) => void;
  let done = false;
  const promise = new Promise<T>((r) => (resolve = r));
  return {
    promise,
    resolve: (v) => {
      if (done) return;
      done = true;
      resolve(v);
    },
  };
}

/**
 * Registers a proxy session with `registerCommand` and follows its events.
 * The subscriptions start first: the probe's tracks event may arrive before
 * the command's answer. Never throws; a failure yields null.
 */
export async function registerVodProxySession(registerCommand: () => Promise<unknown>): Promise<PreparedSource | null> {
  let sessionId: string | null = null;
  let stopped = false;
  const queued: Event[] = [];
  const delivered: Array<{ trackNumber: number; cues: ProxyCue[] }> = [];
  let callback: ((trackNumber: number, cues: ProxyCue[]) => void) | null = null;
  const textResult = once<ProxyTextTrack[]>();
  const audioResult = once<ProxyAudioTrack[]>();
  const unlisteners: Array<{ fn: UnlistenFn | null; pending: Promise<UnlistenFn | null>; label: string }> = [];
  let waitTimer: ReturnType<typeof setTimeout> | null = null;
  let obtainedId: string | null = null;

  const apply = (e: Event) => {
    if (stopped || e.payload.sessionId !== sessionId) return;
    if (e.kind === "tracks") {
      textResult.resolve(readTextTracks(e.payload.tracks));
      audioResult.resolve(readAudioTracks(e.payload.audioTracks));
      return;
    }
    const trackNumber = Number(e.payload.trackNumber);
    if (!Number.isFinite(trackNumber)) return;
    const batch = { trackNumber, cues: readCues(e.payload.cues) };
    delivered.push(batch);
    try {
      callback?.(batch.trackNumber, batch.cues);
    } catch (err) {
      logger.warn(`${TAG} cue callback failed:`, err);
    }
  };

  const receive = (kind: Event["kind"]) => (e: { payload: unknown }) => {
    const payload = e?.payload;
    if (!isRecord(payload) || typeof payload.sessionId !== "string") return;
    const event = { kind, payload };
    if (sessionId === null) queued.push(event);
    else apply(event);
  };

  const subscribe = (event: string, kind: Event["kind"], label: string) => {
    const entry = { fn: null as UnlistenFn | null, pending: null as unknown as Promise<UnlistenFn | null>, label };
    entry.pending = listen(event, receive(kind)).then((fn) => {
      entry.fn = fn;
      return fn;
    });
    unlisteners.push(entry);
    return entry.pending;
  };

  const endSubscriptions = () => {
    for (const entry of unlisteners.splice(0)) {
      const drop = (fn: UnlistenFn | null) => {
        if (!fn) return;
        try {
          fn();
        } catch (e) {
          logger.warn(`${TAG} unlisten ${entry.label} failed:`, e);
        }
      };
      if (entry.fn) drop(entry.fn);
      else entry.pending.then(drop, () => {});
    }
  };

  const unregister = (id: string, failure: string) => {
    hostInvoke("unregister_vod_proxy", { sessionId: id }).catch((e) => logger.warn(`${TAG} ${failure}`, e));
  };

  try {
    await Promise.all([subscribe("xt:vodproxy-tracks", "tracks", "tracks"), subscribe("xt:vodproxy-cues", "cues", "cues")]);
    const reg = (await registerCommand()) as Partial<Registration> | null;
    // A half answer may still have opened a native session: it is ended below.
    if (isRecord(reg) && typeof reg.sessionId === "string" && reg.sessionId) obtainedId = reg.sessionId;
    if (!isRecord(reg) || typeof reg.sessionId !== "string" || !reg.sessionId || typeof reg.proxyUrl !== "string" || !reg.proxyUrl) {
      throw new Error("vod proxy register command returned an unexpected shape");
    }
    sessionId = reg.sessionId;
    for (const e of queued.splice(0)) apply(e);
    waitTimer = setTimeout(() => {
      waitTimer = null;
      textResult.resolve([]);
      audioResult.resolve([]);
    }, PROXY_TRACK_WAIT_MS);
    const id = sessionId;
    const session: VodProxySession = {
      tracks: () => textResult.promise,
      audioTracks: () => audioResult.promise,
      onCues(cb) {
        if (stopped) return;
        callback = cb;
        for (const b of delivered.slice()) {
          try {
            cb(b.trackNumber, b.cues);
          } catch (err) {
            logger.warn(`${TAG} cue callback failed:`, err);
          }
        }
      },
      stop() {
        if (stopped) return;
        stopped = true;
        callback = null;
        delivered.length = 0;
        if (waitTimer !== null) clearTimeout(waitTimer);
        waitTimer = null;
        textResult.resolve([]);
        audioResult.resolve([]);
        endSubscriptions();
        unregister(id, "unregister_vod_proxy failed:");
      },
    };
    return { playbackUrl: reg.proxyUrl, mkvSession: session };
  } catch (e) {
    logger.warn(`${TAG} session registration failed:`, e);
    stopped = true;
    endSubscriptions();
    if (obtainedId) unregister(obtainedId, "unregister after failed prepare failed:");
    return null;
  }
}

const isProxiedContainer = (url: string): boolean => {
  try {
    const u = new URL(url);
    if (u.protocol !== "http:" && u.protocol !== "https:") return false;
    const p = u.pathname.toLowerCase();
    return p.endsWith(".mkv") || p.endsWith(".webm");
  } catch {
    return false;
  }
};

/** The loopback proxy URL with its session for an http(s) Matroska or WebM source; the URL itself otherwise. */
export async function proxyRemoteVodSource(url: string): Promise<PreparedSource> {
  if (!isDesktopBuild() || !isProxiedContainer(url)) return { playbackUrl: url, mkvSession: null };
  const userAgent = getUserAgent() || webViewUserAgent() || null;
  const prepared = await registerVodProxySession(() => hostInvoke("register_vod_proxy", { url, userAgent }));
  if (prepared) return prepared;
  logger.warn(`${TAG} falling back to direct playback`);
  return { playbackUrl: url, mkvSession: null };
}

/** A loopback proxy session over a downloaded file, or null. */
export async function proxyLocalVodFile(path: string): Promise<PreparedSource | null> {
  if (!isDesktopBuild()) return null;
  return registerVodProxySession(() => hostInvoke("register_vod_proxy_file", { path, extraAllowedRoot: getDownloadDir() || null }));
}

const isAbort = (e: unknown) => (e as { name?: string } | null)?.name === "AbortError";

/** The title's audio tracks from the proxy session, else from the MP4 reader; never throws. */
export async function discoverVodAudioTracks(mkvSession: VodProxySession | null, sourceUrl: string, signal?: AbortSignal): Promise<VodAudioTrack[]> {
  try {
    if (mkvSession) {
      const list = await mkvSession.audioTracks();
      if (signal?.aborted) return [];
      return list.map((t, i) => ({
        id: `mkv:${t.number}`,
        audioStreamIndex: i,
        codec: t.codec ?? "",
        language: t.language ?? null,
        name: t.name ?? null,
        isDefault: typeof t.default === "boolean" ? t.default : i === 0,
      }));
    }
    const list = await listMp4AudioTracks(sourceUrl, { signal });
    if (signal?.aborted) return [];
    return list.map((t) => ({
      id: `mp4:${t.trackId}`,
      audioStreamIndex: t.index,
      codec: t.codec ?? "",
      language: t.language && t.language !== "und" ? t.language : null,
      name: null,
      isDefault: t.index === 0,
    }));
  } catch (e) {
    if (isAbort(e) || signal?.aborted) return [];
    logger.warn("[xt:vod-audio-switch] audio track discovery failed:", e);
    return [];
  }
}
