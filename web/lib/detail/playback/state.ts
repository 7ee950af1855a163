// The one state of a detail page's playback, created once per page: the
// page's settings, the player handle and the helpers of the current play,
// and the buttons and trailer panel bound at creation.
import type { PlayerHandle } from "../../player/player-runtime";
import type { PlayerStats } from "../../player/quality-badge";
import type { createVodErrorToasts, VodAudioSwitcher, VodProxySession } from "../../player/vod-mount";
import type { bindExternalPlayerButton } from "../../player/external-player-button";
import type { bindPlayOnTvButton } from "../../player/vod-mount";
import type { SubtitleDelayControl, TrailerPlayer } from "../../player/vod-mount/extras";
import { createVideoScaler } from "../../platform/video-scale";
import type { DetailPlaybackConfig } from "./types";

export const $ = <T extends HTMLElement = HTMLElement>(id: string) => document.getElementById(id) as T | null;
export const quiet = (fn: () => unknown) => {
  try {
    const r = fn();
    if (r && typeof (r as Promise<unknown>).catch === "function") (r as Promise<unknown>).catch(() => {});
  } catch {
    // Failures while pausing, resetting or disposing the player are ignored.
  }
};

export function createPlaybackState(c: DetailPlaybackConfig) {
  const pb = {
    c,
    handle: null as PlayerHandle | null,
    fullscreenKeysCleanup: null as (() => void) | null,
    audioSwitcher: null as VodAudioSwitcher | null,
    audioDiscovery: null as AbortController | null,
    mkvSession: null as VodProxySession | null,
    stallDetach: null as (() => void) | null,
    qualityDetach: null as (() => void) | null,
    progressBound: false,
    stats: null as PlayerStats | null,
    generation: 0,
    subtitleDelay: null as SubtitleDelayControl | null,
    bound: new Set<string>(),
    scaler: createVideoScaler((): HTMLElement | null => {
      try {
        return pb.handle?.el() ?? null;
      } catch {
        return null;
      }
    }),
    // Bound at creation, right after the state (see createDetailPlayback).
    external: null as unknown as ReturnType<typeof bindExternalPlayerButton>,
    playOnTv: null as unknown as ReturnType<typeof bindPlayOnTvButton>,
    toasts: null as unknown as ReturnType<typeof createVodErrorToasts>,
    trailer: null as TrailerPlayer | null,
    trailerButton: null as HTMLElement | null,
  };
  return pb;
}

export type PlaybackState = ReturnType<typeof createPlaybackState>;
