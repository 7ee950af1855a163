// The page's door to the live audio transcoding proxy: a live stream whose
// audio the web view cannot decode plays as MPEG-TS with AAC audio. Also keeps,
// per playlist, the channels to transcode whenever they play.
import { getFfmpegPath } from "../platform/app-settings";
import { logger } from "../platform/log";
import { hostInvoke, isDesktopBuild, subscribeErrors, webViewUserAgent } from "./player-runtime/proxy-bridge";
import { splitUrlAuth } from "../platform/url-auth";

export interface AudioTranscodeAvailability {
  available: boolean;
  version: string | null;
  path: string | null;
  source: "custom" | "bundled" | "system" | null;
  customError: string | null;
}

const TAG = "[xt:audio-proxy]";
let memo: Promise<boolean> | null = null;
let lastKnown: boolean | null = null;
let lastSession: string | null = null;

const customPath = () => getFfmpegPath() || null;
const str = (v: unknown) => (typeof v === "string" ? v : null);

function normalise(r: unknown): AudioTranscodeAvailability {
  const o = (r && typeof r === "object" ? r : {}) as Record<string, unknown>;
  const source = o.source === "custom" || o.source === "bundled" || o.source === "system" ? o.source : null;
  return { available: o.available === true, version: str(o.version), path: str(o.path), source, customError: str(o.customError) };
}

function check(force: boolean): Promise<boolean> {
  return hostInvoke("audio_transcode_available", { customPath: customPath(), force }).then(
    (r) => {
      const available = normalise(r).available;
      // The tool did not answer in time (a busy machine): not an answer to keep.
      if (!available && typeof (r as { timeoutError?: unknown } | null)?.timeoutError === "string") {
        logger.warn(`${TAG} the media tool did not answer in time; asking again next time`);
        memo = null;
        lastKnown = null;
        return false;
      }
      return (lastKnown = available);
    },
    (e) => {
      logger.warn(`${TAG} availability check failed:`, e);
      return (lastKnown = false);
    },
  );
}

if (typeof document !== "undefined" && isDesktopBuild()) {
  document.addEventListener("xt:settings-changed", (e) => {
    if ((e as CustomEvent<{ key?: string }>).detail?.key === "ffmpegPath") {
      memo = null;
      lastKnown = null;
    }
  });
}

export function audioTranscodeAvailable(): Promise<boolean> {
  if (!isDesktopBuild()) return Promise.resolve(false);
  memo ??= check(false);
  return memo;
}

export function audioTranscodeAvailableSync(): boolean | null {
  return isDesktopBuild() ? lastKnown : false;
}

export function recheckAudioTranscode(): Promise<boolean> {
  if (!isDesktopBuild()) return Promise.resolve(false);
  memo = check(true);
  return memo;
}

export async function audioTranscodeStatus(): Promise<AudioTranscodeAvailability | null> {
  if (!isDesktopBuild()) return null;
  try {
    return normalise(await hostInvoke("audio_transcode_available", { customPath: customPath(), force: true }));
  } catch (e) {
    logger.warn(`${TAG} status check failed:`, e);
    return null;
  }
}

export async function registerAudioTranscode(url: string, userAgent?: string | null): Promise<{ sessionId: string; localUrl: string } | null> {
  if (!isDesktopBuild()) return null;
  try {
    const split = splitUrlAuth(url);
    const r = await hostInvoke<{ sessionId?: unknown; localUrl?: unknown }>("register_audio_transcode", {
      url: split.url,
      userAgent: userAgent || webViewUserAgent(),
      authorization: split.authorization ?? null,
      ffmpegPath: customPath(),
    });
    if (typeof r?.sessionId !== "string" || !r.sessionId || typeof r.localUrl !== "string" || !r.localUrl) {
      throw new Error("register_audio_transcode returned an unexpected shape");
    }
    lastSession = r.sessionId;
    return { sessionId: r.sessionId, localUrl: r.localUrl };
  } catch (e) {
    logger.warn(`${TAG} register_audio_transcode failed:`, e);
    return null;
  }
}

export async function unregisterAudioTranscode(sessionId?: string | null): Promise<void> {
  const id = sessionId || lastSession;
  if (!id) return;
  if (!sessionId || sessionId === lastSession) lastSession = null;
  try {
    await hostInvoke("unregister_audio_transcode", { sessionId: id });
  } catch (e) {
    logger.warn(`${TAG} unregister_audio_transcode failed:`, e);
  }
}

export function onAudioProxyError(callback: (payload: { sessionId: string; detail: string }) => void): () => void {
  return subscribeErrors("xt:audioproxy-error", TAG, callback);
}

const listKey = (playlistId: string) => `xt_audio_transcode:${playlistId}`;

function readList(playlistId: string): string[] {
  try {
    const v = JSON.parse(localStorage.getItem(listKey(playlistId)) ?? "[]");
    return Array.isArray(v) ? v.filter((x): x is string => typeof x === "string") : [];
  } catch {
    return [];
  }
}

function writeList(playlistId: string, list: string[]): void {
  try {
    localStorage.setItem(listKey(playlistId), JSON.stringify(list));
  } catch {
    // A full or refused storage keeps the old list.
  }
}

export function rememberTranscodeChannel(playlistId: string | null | undefined, channelId: string | number | null | undefined): void {
  if (!playlistId || channelId === null || channelId === undefined || channelId === "") return;
  const id = String(channelId);
  const list = readList(playlistId);
  if (!list.includes(id)) writeList(playlistId, [...list, id]);
}

export function forgetTranscodeChannel(playlistId: string | null | undefined, channelId: string | number | null | undefined): void {
  if (!playlistId || channelId === null || channelId === undefined || channelId === "") return;
  const id = String(channelId);
  const list = readList(playlistId);
  if (list.includes(id)) writeList(playlistId, list.filter((x) => x !== id));
}

export function isTranscodeChannel(playlistId: string | null | undefined, channelId: string | number | null | undefined): boolean {
  if (!playlistId || channelId === null || channelId === undefined || channelId === "") return false;
  return readList(playlistId).includes(String(channelId));
}
