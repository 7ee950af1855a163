// One picture of playback whatever shell and engine run (bitrate, level,
// resolution, buffer, frames) and one feed of notable engine happenings.

export type EngineName = "native" | "hls.js" | "shaka" | "mpegts.js";

export interface EngineStatsSnapshot {
  engine: EngineName | null;
  declaredBitrateBps: number | null;
  measuredBitrateBps: number | null;
  levelIndex: number | null;
  levelCount: number | null;
  autoLevel: boolean | null;
  segmentDurationSeconds: number | null;
  stalls: number | null;
  videoWidth: number | null;
  videoHeight: number | null;
  bufferedAheadSeconds: number | null;
  droppedFrames: number | null;
  totalFrames: number | null;
}

export type EngineEventKind = "variant" | "engine-error" | "fatal" | "recover" | "engine-switch";

export interface EngineEvent {
  kind: EngineEventKind;
  at: number;
  detail: string;
}

export type EngineEventListener = (event: EngineEvent) => void;

export interface ResolvedEngine {
  kind: "hls" | "shaka" | "mpegts";
  instance: unknown;
}

export interface EngineStats {
  snapshot(): EngineStatsSnapshot;
  emit(kind: EngineEventKind, detail: string): void;
  noteMeasuredBitrate(bps: unknown): void;
  noteSegmentDuration(seconds: unknown): void;
  subscribe(cb: EngineEventListener): () => void;
  dispose(): void;
}

export interface MediaElementStats {
  videoWidth: number | null;
  videoHeight: number | null;
  bufferedAheadSeconds: number | null;
  droppedFrames: number | null;
  totalFrames: number | null;
}

const finite = (v: unknown): number | null => (typeof v === "number" && Number.isFinite(v) ? v : null);

/** Reads a property chain; a throw or a missing link reads as undefined. */
function read(fn: () => unknown): unknown {
  try {
    return fn();
  } catch {
    return undefined;
  }
}

interface WebkitCounters {
  webkitDecodedFrameCount?: number;
  webkitDroppedFrameCount?: number;
}

function quality(element: HTMLVideoElement): VideoPlaybackQuality | undefined {
  return read(() => (typeof element.getVideoPlaybackQuality === "function" ? element.getVideoPlaybackQuality() : undefined)) as
    | VideoPlaybackQuality
    | undefined;
}

export function totalDecodedFrames(element: HTMLMediaElement | null | undefined): number | null {
  if (!element) return null;
  const q = quality(element as HTMLVideoElement);
  const total = finite(read(() => q?.totalVideoFrames));
  if (total !== null) return total;
  return finite(read(() => (element as unknown as WebkitCounters).webkitDecodedFrameCount));
}

export function droppedVideoFrames(element: HTMLMediaElement | null | undefined): number | null {
  if (!element) return null;
  const q = quality(element as HTMLVideoElement);
  const dropped = finite(read(() => q?.droppedVideoFrames));
  if (dropped !== null) return dropped;
  return finite(read(() => (element as unknown as WebkitCounters).webkitDroppedFrameCount));
}

export function bufferedAhead(element: HTMLMediaElement): number {
  const time = finite(read(() => element.currentTime));
  const ranges = read(() => element.buffered) as TimeRanges | undefined;
  if (time === null || !ranges) return 0;
  const n = finite(read(() => ranges.length)) ?? 0;
  for (let i = 0; i < n; i++) {
    const start = finite(read(() => ranges.start(i)));
    const end = finite(read(() => ranges.end(i)));
    if (start === null || end === null) continue;
    if (start - 1 <= time && time <= end + 1) return Math.max(0, end - time);
  }
  return 0;
}

export function mediaElementStats(element: HTMLMediaElement | null | undefined): MediaElementStats {
  if (!element) return { videoWidth: null, videoHeight: null, bufferedAheadSeconds: null, droppedFrames: null, totalFrames: null };
  const v = element as HTMLVideoElement;
  return {
    videoWidth: finite(read(() => v.videoWidth)),
    videoHeight: finite(read(() => v.videoHeight)),
    bufferedAheadSeconds: bufferedAhead(element),
    droppedFrames: droppedVideoFrames(element),
    totalFrames: totalDecodedFrames(element),
  };
}

export interface FrameSample {
  frames: number;
  at: number;
}

export function framesPerSecond(previous: FrameSample | null | undefined, current: FrameSample): number | null {
  if (!previous) return null;
  const dt = current.at - previous.at;
  const df = current.frames - previous.frames;
  if (!(dt > 0) || df < 0) return null;
  return Math.round((df / dt) * 1000);
}

interface HlsLike {
  levels?: Array<{ bitrate?: number; width?: number; height?: number; details?: { targetduration?: number } }>;
  currentLevel?: number;
  bandwidthEstimate?: number;
  autoLevelEnabled?: boolean;
}

interface ShakaLike {
  getStats?(): { streamBandwidth?: number; estimatedBandwidth?: number; maxSegmentDuration?: number; stallsDetected?: number; width?: number; height?: number };
  getVariantTracks?(): Array<{ active?: boolean }>;
  getConfiguration?(): { abr?: { enabled?: boolean } };
}

export function createEngineStats(options: {
  resolveEngine: () => ResolvedEngine | null;
  getMediaElement: () => HTMLMediaElement | null | undefined;
}): EngineStats {
  const subscribers = new Set<EngineEventListener>();
  let measured: number | null = null;
  let segment: number | null = null;

  function snapshot(): EngineStatsSnapshot {
    const media = mediaElementStats(read(options.getMediaElement) as HTMLMediaElement | null | undefined);
    const engine = read(options.resolveEngine) as ResolvedEngine | null | undefined;
    const base: EngineStatsSnapshot = {
      engine: "native",
      declaredBitrateBps: null,
      measuredBitrateBps: measured,
      levelIndex: null,
      levelCount: null,
      autoLevel: null,
      segmentDurationSeconds: segment,
      stalls: null,
      ...media,
    };
    let engineWidth: number | null = null;
    let engineHeight: number | null = null;
    if (engine?.kind === "hls") {
      const hls = engine.instance as HlsLike;
      const index = finite(read(() => hls.currentLevel));
      const levels = read(() => hls.levels) as HlsLike["levels"];
      const level = index !== null && Array.isArray(levels) ? levels[index] : undefined;
      const auto = read(() => hls.autoLevelEnabled);
      base.engine = "hls.js";
      base.declaredBitrateBps = finite(read(() => level?.bitrate));
      base.measuredBitrateBps = finite(read(() => hls.bandwidthEstimate));
      base.levelIndex = index !== null && index >= 0 ? index : null;
      base.levelCount = Array.isArray(levels) ? levels.length : null;
      base.autoLevel = typeof auto === "boolean" ? auto : null;
      base.segmentDurationSeconds = finite(read(() => level?.details?.targetduration)) ?? segment;
      engineWidth = finite(read(() => level?.width));
      engineHeight = finite(read(() => level?.height));
    } else if (engine?.kind === "shaka") {
      const player = engine.instance as ShakaLike;
      const stats = read(() => player.getStats?.()) as ReturnType<NonNullable<ShakaLike["getStats"]>> | undefined;
      const tracks = read(() => player.getVariantTracks?.()) as Array<{ active?: boolean }> | undefined;
      const auto = read(() => player.getConfiguration?.()?.abr?.enabled);
      base.engine = "shaka";
      base.declaredBitrateBps = finite(read(() => stats?.streamBandwidth));
      base.measuredBitrateBps = finite(read(() => stats?.estimatedBandwidth));
      base.segmentDurationSeconds = finite(read(() => stats?.maxSegmentDuration)) ?? segment;
      base.stalls = finite(read(() => stats?.stallsDetected));
      if (Array.isArray(tracks)) {
        const active = tracks.findIndex((t) => !!read(() => t.active));
        base.levelIndex = active >= 0 ? active : null;
        base.levelCount = tracks.length;
      }
      base.autoLevel = typeof auto === "boolean" ? auto : null;
      engineWidth = finite(read(() => stats?.width));
      engineHeight = finite(read(() => stats?.height));
    } else if (engine?.kind === "mpegts") {
      base.engine = "mpegts.js";
    }
    base.videoWidth = media.videoWidth ? media.videoWidth : engineWidth ?? media.videoWidth;
    base.videoHeight = media.videoHeight ? media.videoHeight : engineHeight ?? media.videoHeight;
    return base;
  }

  return {
    snapshot,
    emit(kind, detail) {
      const event: EngineEvent = { kind, at: Date.now(), detail: String(detail ?? "") };
      for (const cb of [...subscribers]) {
        try {
          cb(event);
        } catch {
          // One failing subscriber must not keep the event from the others.
        }
      }
    },
    noteMeasuredBitrate(bps) {
      const v = finite(bps);
      if (v !== null) measured = v;
    },
    noteSegmentDuration(seconds) {
      const v = finite(seconds);
      if (v !== null) segment = v;
    },
    subscribe(cb) {
      subscribers.add(cb);
      return () => {
        subscribers.delete(cb);
      };
    },
    dispose() {
      subscribers.clear();
    },
  };
}
