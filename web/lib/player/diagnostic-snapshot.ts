// The environment record of a session: versions, platform, playback
// capabilities and the settings that shape them, without any host, address,
// user name or password. It goes into the diagnostics archive and, once per
// browser session, into the program's log.
import {
  getAudioTranscodeAuto,
  getFfmpegPath,
  getNetworkTimeoutSeconds,
  getPerfMode,
  getPlayerBackend,
  getUpdateChannel,
  getUserAgent,
} from "../platform/app-settings";
import { audioTranscodeAvailableSync } from "./audio-proxy";
import { clearKeySupported, deviceSupportsHevc } from "../platform/codec-hints";
import { getActiveEntry, getEntries, type PlaylistEntry } from "../data/creds";
import { hasHost } from "../platform/host";
import { getLocale } from "../platform/i18n";
import { logger } from "../platform/log";
import { getAppVersion, isStoreBuild } from "../platform/update-check";
import { vodAudioRemuxAvailableSync } from "./vod-audio-proxy";

export interface SessionSnapshot {
  appVersion: string | null;
  updateChannel: "stable" | "beta" | null;
  storeBuild: boolean | null;
  isDesktopHost: boolean;
  platform: string;
  userAgent: string | null;
  language: string | null;
  screenWidth: number | null;
  screenHeight: number | null;
  devicePixelRatio: number | null;
  hevcSupported: boolean | null;
  clearKeySupported: boolean | null;
  mseAvailable: boolean;
  audioTranscodeAvailable: boolean | null;
  vodAudioRemuxAvailable: boolean | null;
  customFfmpegPathConfigured: boolean;
  playerBackend: string;
  perfMode: boolean;
  perfModeAuto: boolean;
  tvDevice: boolean | null;
  networkTimeoutSeconds: number;
  audioTranscodeAuto: boolean;
  customUserAgentConfigured: boolean;
  locale: string;
  playlistCount: number | null;
  activePlaylistType: string | null;
  activePlaylistMirrorsConfigured: boolean | null;
  activePlaylistLiveContainer: string | null;
}

function guard<T>(read: () => T, fallback: T): T {
  try {
    return read();
  } catch {
    return fallback;
  }
}
async function guardAsync<T>(read: () => Promise<T>, fallback: T): Promise<T> {
  try {
    return await read();
  } catch {
    return fallback;
  }
}

export function platformOf(ua: string, navPlatform: string, desktopHost: boolean): string {
  if (ua.includes("Android")) return "android";
  if (!desktopHost) return "web";
  if (ua.includes("Windows")) return "windows";
  if (navPlatform.includes("Mac") || ua.includes("Macintosh") || ua.includes("Mac OS X")) return "macos";
  return "linux";
}

interface TvBridge {
  isTv?: () => boolean;
}

export async function collectSessionSnapshot(): Promise<SessionSnapshot> {
  const entries = await guardAsync<PlaylistEntry[] | null>(() => getEntries(), null);
  const active = await guardAsync<PlaylistEntry | null>(() => getActiveEntry(), null);
  const [appVersion, storeBuild, clearKey] = await Promise.all([
    guardAsync(() => getAppVersion(), null),
    guardAsync<boolean | null>(() => isStoreBuild(), null),
    guardAsync<boolean | null>(() => clearKeySupported(), null),
  ]);
  const ua = guard(() => navigator.userAgent, null as string | null);
  const desktop = guard(() => hasHost(), false);
  const xtream = active?.type === "xtream";
  const bridge = guard(() => (window as unknown as { XtDeviceInfo?: TvBridge }).XtDeviceInfo ?? null, null);
  return {
    appVersion,
    updateChannel: guard(() => getUpdateChannel(), null),
    storeBuild,
    isDesktopHost: desktop,
    platform: platformOf(ua ?? "", guard(() => navigator.platform ?? "", ""), desktop),
    userAgent: ua,
    language: guard(() => navigator.language ?? null, null),
    screenWidth: guard(() => screen.width, null),
    screenHeight: guard(() => screen.height, null),
    devicePixelRatio: guard(() => window.devicePixelRatio, null),
    hevcSupported: guard(() => deviceSupportsHevc(), null),
    clearKeySupported: clearKey,
    mseAvailable: guard(() => "MediaSource" in window || "ManagedMediaSource" in window, false),
    audioTranscodeAvailable: guard(() => audioTranscodeAvailableSync(), null),
    vodAudioRemuxAvailable: guard(() => vodAudioRemuxAvailableSync(), null),
    customFfmpegPathConfigured: guard(() => getFfmpegPath() !== "", false),
    playerBackend: guard(() => getPlayerBackend(), "videojs") as string,
    perfMode: guard(() => getPerfMode(), false),
    perfModeAuto: guard(() => localStorage.getItem("xt_perf_mode_auto") === "1", false),
    tvDevice: guard(() => (bridge && typeof bridge.isTv === "function" ? !!bridge.isTv() : null), null),
    networkTimeoutSeconds: guard(() => getNetworkTimeoutSeconds(), 20),
    audioTranscodeAuto: guard(() => getAudioTranscodeAuto(), false),
    customUserAgentConfigured: guard(() => getUserAgent() !== "", false),
    locale: guard(() => getLocale(), "en"),
    playlistCount: Array.isArray(entries) ? entries.length : null,
    activePlaylistType: active && typeof active.type === "string" ? active.type : null,
    activePlaylistMirrorsConfigured: xtream ? Array.isArray(active.mirrors) && active.mirrors.length > 0 : null,
    activePlaylistLiveContainer: xtream && typeof active.liveContainer === "string" ? active.liveContainer : null,
  };
}

const MARKER = "xt_session_snapshot_logged";
let logged = false;

/** Writes the environment record into the program's log once per browser session. */
export async function logSessionSnapshotOnce(): Promise<void> {
  try {
    if (logged) return;
    try {
      if (sessionStorage.getItem(MARKER)) return;
      sessionStorage.setItem(MARKER, "1");
    } catch {
      // Without session storage the page flag alone guards.
    }
    logged = true;
    const snap = await collectSessionSnapshot();
    logger.info("[xt:session] environment", snap);
  } catch (e) {
    try {
      logger.warn("[xt:session] snapshot failed:", e);
    } catch {
      // ignored
    }
  }
}

if (typeof window !== "undefined") {
  window.addEventListener("pagehide", () => void logSessionSnapshotOnce());
}
