// The shapes every shell shares: the source a handle plays, the codec facts
// the engines gather, the mount options and the handle itself.
import type { EngineEventListener, EngineStatsSnapshot } from "./engine-stats";
import type { DrmInfo } from "./source-kinds";

export interface CodecInfo {
  videoCodec: string | null;
  audioCodec: string | null;
  errorDetail: string | null;
}

export const emptyCodecInfo = (): CodecInfo => ({ videoCodec: null, audioCodec: null, errorDetail: null });

export interface AudioTrackEntry {
  id: string;
  label: string;
  language: string | null;
  active: boolean;
}

/** Audio tracks from hls.js, Shaka or a caller-side switcher. */
export interface AudioTrackSource {
  list(): AudioTrackEntry[];
  select(id: string): void;
  subscribe(cb: () => void): () => void;
  dispose(): void;
}

/** The page's view of one loopback proxy session (text tracks, cues, stop). */
export interface MkvSession {
  tracks(): Promise<Array<{ number: number; language: string; name: string }>>;
  onCues(handler: (trackNumber: number, cues: Array<{ startMs: number; endMs: number; text: string }>) => void): void;
  stop(): void | Promise<void>;
}

export interface PlaybackSource {
  src: string;
  type?: string | null;
  drm?: DrmInfo | null;
  isLive?: boolean;
  durationSeconds?: number | null;
  timelineOffsetSeconds?: number | null;
  subtitles?: { sourceUrl?: string | null; mkvSession?: MkvSession | null } | null;
  audio?: AudioTrackSource | null;
  preferNativeHls?: boolean;
}

export interface MountOptions {
  liveui?: boolean;
  fluid?: boolean;
  preload?: "auto" | "metadata" | "none" | string;
  autoplay?: boolean;
  aspectRatio?: string;
  pictureInPictureToggle?: boolean;
  controlBar?: Record<string, unknown>;
  html5?: Record<string, unknown>;
}

export type PlayerEventHandler = (event?: Event) => void;

export interface PlayerHandle {
  src(source: PlaybackSource): void;
  play(): Promise<void> | undefined;
  pause(): void;
  paused(): boolean;
  muted(value?: boolean): boolean;
  setAudioSource(source: AudioTrackSource | null): void;
  reset(): void;
  dispose(): void | Promise<void>;
  duration(): number;
  currentTime(seconds?: number): number;
  on(name: string, fn: PlayerEventHandler): void;
  off(name: string, fn: PlayerEventHandler): void;
  one(name: string, fn: PlayerEventHandler): void;
  el(): HTMLElement;
  error(): unknown;
  requestFullscreen(): void;
  isFullscreen(): boolean;
  exitFullscreen(): void;
  userActive?(flag: boolean): void;
  codecInfo(): CodecInfo;
  getMediaElement(): HTMLVideoElement | null;
  subtitleDelay(deltaSeconds: number): number | null;
  engineStats(): EngineStatsSnapshot;
  onEngineEvent(cb: EngineEventListener): () => void;
}
