// Audio-track choice for a film over remux sessions of the media tool. In
// optional mode the original mount plays and another track starts a remux; in
// mandatory mode (the "remux" container plan) only remux sessions play.
import { getUserAgent } from "../../platform/app-settings";
import { getLocale, translate } from "../../platform/i18n";
import { logger } from "../../platform/log";
import { labelAudioTracks } from "../player-runtime/audio-tracks";
import type { AudioTrackEntry, AudioTrackSource, PlaybackSource, PlayerHandle } from "../player-runtime/types";
import { toastError } from "../../kit/toast";
import { splitUrlAuth } from "../../platform/url-auth";
import { audioCodecNeedsTranscode, onVodAudioError, registerVodAudioRemux, unregisterVodAudioRemux } from "../vod-audio-proxy";
import type { VodAudioTrack, VodProxySession } from "./proxy-session";

const TAG = "[xt:vod-audio-switch]";
export const SEEK_SUPPRESSION_MS = 1500;
export const SEEK_TOLERANCE_BEFORE_S = 1;
export const SEEK_TOLERANCE_AFTER_S = 2;
export const MAX_RESTARTS = 2;
export const RESTART_RESET_MS = 60000;

export interface VodAudioSwitcherOptions {
  handle: PlayerHandle;
  originalSrc: string;
  originalMime: string | null;
  originalSubtitles: { sourceUrl: string | null; mkvSession: VodProxySession | null };
  sourceUrl: string;
  remuxInputUrl: string | null;
  getKnownDurationSeconds: () => number;
  tracks: VodAudioTrack[];
  mountRemuxImmediately: boolean;
  initialStartSeconds: number;
  onRemuxUnrecoverable: (reason: string) => void;
  userAgent?: string | null;
}

export interface VodAudioSwitcher {
  source: AudioTrackSource;
  setTracks(tracks: VodAudioTrack[]): void;
  recoverRemuxStall(): void;
  isRecovering(): boolean;
  dispose(): void;
}

const DEFAULT_TRACK: VodAudioTrack = { id: "default", audioStreamIndex: 0, codec: "", language: null, name: null, isDefault: true };

/** The remux registration of a track from `startSeconds`: the proxy's own input, or the source with its credentials split off. */
function remuxRequest(options: VodAudioSwitcherOptions, track: VodAudioTrack, startSeconds: number): Parameters<typeof registerVodAudioRemux>[0] {
  let request: Parameters<typeof registerVodAudioRemux>[0];
  if (options.remuxInputUrl) {
    request = { url: options.remuxInputUrl, userAgent: null, authorization: null, audioStreamIndex: track.audioStreamIndex, startSeconds, transcodeAudio: audioCodecNeedsTranscode(track.codec) };
  } else {
    const split = splitUrlAuth(options.sourceUrl);
    request = {
      url: split.url,
      userAgent: options.userAgent || getUserAgent() || null,
      authorization: split.authorization,
      audioStreamIndex: track.audioStreamIndex,
      startSeconds,
      transcodeAudio: audioCodecNeedsTranscode(track.codec),
    };
  }
  return request;
}

function insideBuffered(el: HTMLMediaElement, t: number): boolean {
  const b = el.buffered;
  for (let i = 0; i < b.length; i++) {
    if (t >= b.start(i) - SEEK_TOLERANCE_BEFORE_S && t <= b.end(i) + SEEK_TOLERANCE_AFTER_S) return true;
  }
  return false;
}

/** The original source with its own audio again, at `at` seconds once its metadata is in. */
function mountOriginal(handle: PlayerHandle, options: VodAudioSwitcherOptions, durationSeconds: number | null, audio: AudioTrackSource, at: number): void {
  handle.src({
    src: options.originalSrc,
    type: options.originalMime,
    isLive: false,
    durationSeconds,
    subtitles: options.originalSubtitles,
    audio,
  });
  handle.one("error", () => logger.warn(`${TAG} fallback remount to the original audio also failed, giving up`));
  if (at > 0.5) {
    handle.one("loadedmetadata", () => {
      try {
        handle.currentTime(at);
      } catch {
        // A refused seek leaves the start position.
      }
    });
  }
}

export function createVodAudioSwitcher(options: VodAudioSwitcherOptions): VodAudioSwitcher {
  const { handle, mountRemuxImmediately: mandatory } = options;
  let tracks: VodAudioTrack[] = options.tracks.length ? options.tracks.slice() : [DEFAULT_TRACK];
  let byId = new Map(tracks.map((t) => [t.id, t]));
  const defaultOf = (list: VodAudioTrack[]) => (list.find((t) => t.isDefault) ?? list[0])?.id ?? null;
  let defaultId = defaultOf(tracks);
  let activeId = defaultId;
  let sessionId: string | null = null;
  let disposed = false;
  let unrecoverableReported = false;
  let generation = 0;
  let seekTarget: HTMLMediaElement | null = null;
  let suppressUntil: number | null = null;
  const subscribers = new Set<() => void>();
  let restarts = 0;
  let restarting = false;
  let resetTimer: ReturnType<typeof setTimeout> | null = null;
  // A session's error can arrive before the answer that registered it: kept
  // while a registration is pending, and handled once the answer is in.
  let registering = 0;
  const earlyErrors = new Map<string, string>();

  const notify = () => {
    for (const cb of [...subscribers]) {
      try {
        cb();
      } catch (e) {
        logger.warn(`${TAG} subscriber failed:`, e);
      }
    }
  };

  const duration = () => {
    const d = Number(options.getKnownDurationSeconds());
    return Number.isFinite(d) && d > 0 ? d : null;
  };

  const position = () => {
    const t = Number(handle.currentTime());
    return Number.isFinite(t) && t > 0 ? t : 0;
  };

  const stopSeekListening = () => {
    seekTarget?.removeEventListener("seeking", onSeeking);
    seekTarget = null;
  };

  const forget = () => {
    const id = sessionId;
    sessionId = null;
    if (id) void unregisterVodAudioRemux(id);
  };

  const reportUnrecoverable = (reason: string) => {
    if (unrecoverableReported) return;
    unrecoverableReported = true;
    try {
      options.onRemuxUnrecoverable(reason);
    } catch (e) {
      logger.warn(`${TAG} unrecoverable handler failed:`, e);
    }
  };

  const startPlayback = () => {
    try {
      handle.play()?.catch?.(() => {});
    } catch {
      // A refused play is not an error here.
    }
  };

  async function mountSession(trackId: string | null, at: number): Promise<void> {
    const track = trackId ? byId.get(trackId) : undefined;
    if (!track) return;
    const gen = ++generation;
    const previousId = activeId;
    activeId = track.id;
    notify();
    const startSeconds = Math.max(0, at);
    const request = remuxRequest(options, track, startSeconds);
    registering++;
    let session: Awaited<ReturnType<typeof registerVodAudioRemux>>;
    try {
      session = await registerVodAudioRemux(request);
    } finally {
      registering--;
    }
    const early = session ? earlyErrors.get(session.sessionId) : undefined;
    if (registering === 0) earlyErrors.clear();
    if (gen !== generation || disposed) {
      if (session) void unregisterVodAudioRemux(session.sessionId);
      return;
    }
    if (!session) {
      if (mandatory) {
        logger.warn(`${TAG} mandatory remux failed to register, nothing is mounted`);
        reportUnrecoverable("register_vod_audio_remux failed");
      } else {
        logger.warn(`${TAG} register_vod_audio_remux failed, staying on the current mount`);
      }
      activeId = previousId;
      notify();
      return;
    }
    const replaced = sessionId;
    sessionId = session.sessionId;
    if (replaced && replaced !== session.sessionId) void unregisterVodAudioRemux(replaced);
    if (mandatory) {
      logger.info("[xt:vod-mount] remux session registered", session.sessionId);
      if (resetTimer !== null) clearTimeout(resetTimer);
      resetTimer = setTimeout(() => {
        resetTimer = null;
        restarts = 0;
      }, RESTART_RESET_MS);
    }
    suppressUntil = Date.now() + SEEK_SUPPRESSION_MS;
    const src: PlaybackSource = {
      src: session.playbackUrl,
      type: "video/mp2t",
      isLive: false,
      durationSeconds: duration(),
      timelineOffsetSeconds: startSeconds,
      subtitles: options.originalSubtitles,
      audio: source,
    };
    handle.src(src);
    stopSeekListening();
    const el = handle.getMediaElement();
    if (el) {
      seekTarget = el;
      el.addEventListener("seeking", onSeeking);
    }
    startPlayback();
    // The session died before its registration answered: handled as if it died now,
    // after this mount (and a restart waiting on it) has finished.
    if (early !== undefined) {
      const id = session.sessionId;
      setTimeout(() => onSessionError({ sessionId: id, detail: early }), 0);
    }
  }

  function onSeeking() {
    if (disposed || !sessionId) return;
    if (suppressUntil !== null) {
      const deadline = suppressUntil;
      suppressUntil = null;
      if (Date.now() < deadline) return;
    }
    const el = seekTarget;
    if (!el) return;
    const t = Number(el.currentTime);
    if (!Number.isFinite(t) || insideBuffered(el, t)) return;
    void mountSession(activeId, t);
  }

  function fallBackToOriginal(at: number) {
    ++generation;
    const leaving = sessionId;
    sessionId = null;
    activeId = defaultId;
    stopSeekListening();
    mountOriginal(handle, options, duration(), source, at);
    startPlayback();
    if (leaving) void unregisterVodAudioRemux(leaving);
  }

  function restart(detail: string) {
    if (disposed || restarting) return;
    if (restarts >= MAX_RESTARTS) {
      logger.warn(`${TAG} mandatory remux session failed mid-play, no playable fallback:`, detail);
      ++generation;
      forget();
      stopSeekListening();
      reportUnrecoverable(detail);
      return;
    }
    restarts++;
    if (resetTimer !== null) clearTimeout(resetTimer);
    resetTimer = null;
    logger.warn(`${TAG} remux session died mid-play, restarting session (attempt ${restarts}/${MAX_RESTARTS})`, detail);
    const at = position();
    ++generation;
    forget();
    stopSeekListening();
    restarting = true;
    mountSession(activeId, at).finally(() => {
      restarting = false;
    });
  }

  function onSessionError(payload: { sessionId?: unknown; detail?: unknown } | null | undefined) {
    if (disposed || !payload) return;
    if (payload.sessionId !== sessionId || !sessionId) {
      if (registering > 0 && typeof payload.sessionId === "string") {
        earlyErrors.set(payload.sessionId, typeof payload.detail === "string" ? payload.detail : "");
      }
      return;
    }
    const detail = typeof payload.detail === "string" ? payload.detail : "";
    if (mandatory) {
      restart(detail);
      return;
    }
    logger.warn(`${TAG} remux session failed mid-play, falling back to the original audio:`, detail);
    fallBackToOriginal(position());
    notify();
    toastError(translate("player.audio.switchFailed"));
  }
  const unsubscribeErrors = onVodAudioError(onSessionError);

  const source: AudioTrackSource = {
    list(): AudioTrackEntry[] {
      return labelAudioTracks(
        tracks.map((t) => ({ id: t.id, name: t.name, language: t.language, active: t.id === activeId })),
        getLocale(),
      );
    },
    select(id) {
      if (disposed || id === activeId || !byId.has(id)) return;
      if (!mandatory && id === defaultId) {
        fallBackToOriginal(position());
        notify();
        return;
      }
      void mountSession(id, position());
    },
    subscribe(cb) {
      subscribers.add(cb);
      return () => subscribers.delete(cb);
    },
    dispose() {
      switcher.dispose();
    },
  };

  const switcher: VodAudioSwitcher = {
    source,
    setTracks(next) {
      if (disposed || !next.length) return;
      const keptIndex = (activeId ? byId.get(activeId)?.audioStreamIndex : undefined) ?? 0;
      tracks = next.slice();
      byId = new Map(tracks.map((t) => [t.id, t]));
      defaultId = defaultOf(tracks);
      const kept = tracks.find((t) => t.audioStreamIndex === keptIndex);
      if (kept) activeId = kept.id;
      notify();
    },
    recoverRemuxStall() {
      if (!mandatory || disposed || unrecoverableReported || !sessionId) return;
      restart("stall watchdog detected no playback progress");
    },
    isRecovering: () => restarting,
    dispose() {
      if (disposed) return;
      disposed = true;
      ++generation;
      if (resetTimer !== null) clearTimeout(resetTimer);
      resetTimer = null;
      stopSeekListening();
      unsubscribeErrors();
      forget();
      subscribers.clear();
    },
  };

  if (mandatory && defaultId) void mountSession(defaultId, Math.max(0, options.initialStartSeconds));
  return switcher;
}
