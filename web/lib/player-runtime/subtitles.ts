// Embedded subtitle tracks (the MKV cue push and MP4 text tracks) are not built
// yet: this stand-in manager offers no tracks and shifts nothing, so the shells
// can hold one and call it as they will once the real manager lands.
import type { MkvSession } from "./types";

export interface SubtitleManager {
  setSource(url: string | null, mime: string | null, mkvSession: MkvSession | null): void;
  select(index: number): void;
  nudgeDelay(deltaSeconds: number): number | null;
  detach(): void;
}

export interface TrackRegistrar {
  addTrack(label: string, language: string): TextTrack | null;
  removeAllTracks(): void;
  trackListTarget(): EventTarget | null;
}

/** Stand-in manager: stops an MKV session it is handed when it is replaced or detached. */
export function createSubtitleManager(_options: {
  registrar: TrackRegistrar;
  getCurrentTime: () => number;
  onTracksReady?: (tracks: Array<{ index: number; label: string; language: string }>, selected: number) => void;
}): SubtitleManager {
  let session: MkvSession | null = null;
  const stop = () => {
    const s = session;
    session = null;
    try {
      void s?.stop();
    } catch {
      // A failing stop only loses the session early.
    }
  };
  return {
    setSource(_url, _mime, mkvSession) {
      if (session && session !== mkvSession) stop();
      session = mkvSession ?? null;
    },
    select() {},
    nudgeDelay: () => null,
    detach: stop,
  };
}

/** Stand-in registrar for element text tracks. */
export function createElementTrackRegistrar(getVideo: () => HTMLVideoElement | null): TrackRegistrar {
  return {
    addTrack: (label, language) => getVideo()?.addTextTrack?.("subtitles", label, language) ?? null,
    removeAllTracks() {},
    trackListTarget: () => getVideo()?.textTracks ?? null,
  };
}
