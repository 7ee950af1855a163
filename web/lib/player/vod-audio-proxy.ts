// The page's door to the film audio remux proxy: a film or episode plays with
// one chosen audio track, copied or re-encoded by the media tool.
import { getFfmpegPath } from "../platform/app-settings";
import { translate } from "../platform/i18n";
import { logger } from "../platform/log";
import { hostInvoke, isDesktopBuild, subscribeErrors, webViewUserAgent } from "./player-runtime/proxy-bridge";
import { toastWarn } from "../kit/toast";

export interface VodAudioRemuxAvailability {
  available: boolean;
  customPathIgnored: boolean;
}

export interface VodAudioRemuxRequest {
  url: string;
  userAgent?: string | null;
  authorization?: string | null;
  audioStreamIndex: number;
  startSeconds: number;
  transcodeAudio: boolean;
}

const TAG = "[xt:vod-audio-proxy]";
let memo: Promise<VodAudioRemuxAvailability> | null = null;
let lastKnown: boolean | null = null;
let lastSession: string | null = null;
let warnedPath: string | null = null;

const customPath = () => getFfmpegPath() || null;

if (typeof document !== "undefined") {
  document.addEventListener("xt:settings-changed", (e) => {
    if ((e as CustomEvent<{ key?: string }>).detail?.key === "ffmpegPath") {
      memo = null;
      lastKnown = null;
      warnedPath = null;
    }
  });
}

function check(): Promise<VodAudioRemuxAvailability> {
  return hostInvoke<{ available?: unknown; customPathIgnored?: unknown; timeoutError?: unknown }>("vod_audio_remux_available", {
    ffmpegPath: customPath(),
  }).then(
    (r) => {
      const out = { available: r?.available === true, customPathIgnored: r?.customPathIgnored === true };
      // The tool did not answer in time (a busy machine): not an answer to keep.
      if (!out.available && typeof r?.timeoutError === "string") {
        logger.warn(`${TAG} the media tool did not answer in time; asking again next time`);
        memo = null;
        lastKnown = null;
        return out;
      }
      lastKnown = out.available;
      return out;
    },
    (e) => {
      logger.warn(`${TAG} availability check failed:`, e);
      lastKnown = false;
      return { available: false, customPathIgnored: false };
    },
  );
}

export async function vodAudioRemuxAvailable(): Promise<boolean> {
  if (!isDesktopBuild()) return false;
  memo ??= check();
  const answer = await memo;
  const path = customPath();
  if (answer.customPathIgnored && path && path !== warnedPath) {
    warnedPath = path;
    logger.warn(`${TAG} custom ffmpeg path is not usable, using bundled ffmpeg instead`);
    toastWarn(translate("settings.playback.ffmpegCustomPathIgnored"));
  }
  return answer.available;
}

export function vodAudioRemuxAvailableSync(): boolean | null {
  return isDesktopBuild() ? lastKnown : false;
}

export async function registerVodAudioRemux(request: VodAudioRemuxRequest): Promise<{ sessionId: string; playbackUrl: string } | null> {
  if (!isDesktopBuild()) return null;
  try {
    const r = await hostInvoke<{ sessionId?: unknown; playbackUrl?: unknown }>("register_vod_audio_remux", {
      url: request.url,
      userAgent: request.userAgent || webViewUserAgent(),
      authorization: request.authorization ?? null,
      audioStreamIndex: request.audioStreamIndex,
      startSeconds: request.startSeconds,
      transcodeAudio: request.transcodeAudio,
      ffmpegPath: customPath(),
    });
    if (typeof r?.sessionId !== "string" || !r.sessionId || typeof r.playbackUrl !== "string" || !r.playbackUrl) {
      throw new Error("register_vod_audio_remux returned an unexpected shape");
    }
    lastSession = r.sessionId;
    return { sessionId: r.sessionId, playbackUrl: r.playbackUrl };
  } catch (e) {
    logger.warn(`${TAG} register_vod_audio_remux failed:`, e);
    return null;
  }
}

export async function unregisterVodAudioRemux(sessionId?: string | null): Promise<void> {
  const id = sessionId || lastSession;
  if (!id) return;
  if (!sessionId || sessionId === lastSession) lastSession = null;
  try {
    await hostInvoke("unregister_vod_audio_remux", { sessionId: id });
  } catch (e) {
    logger.warn(`${TAG} unregister_vod_audio_remux failed:`, e);
  }
}

export function onVodAudioError(callback: (payload: { sessionId: string; detail: string }) => void): () => void {
  return subscribeErrors("xt:vodaudio-error", TAG, callback);
}

/** Whether the remux must re-encode this audio codec; an unknown codec is re-encoded to be safe. */
export function audioCodecNeedsTranscode(codec: string | null | undefined): boolean {
  const c = (codec ?? "").trim().toLowerCase();
  if (c === "aac" || c === "mp3" || c === "a_mpeg/l3") return false;
  if (c.startsWith("a_aac") || c.startsWith("mp4a")) return false;
  return true;
}
