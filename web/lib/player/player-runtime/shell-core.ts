// What every shell keeps per handle: the current source, the codec facts, the
// statistics collector and the running engine (at most one of hls.js, Shaka,
// mpegts.js, plus a pending mpegts.js start), with one teardown for all.
import type Hls from "hls.js";
import { createEngineStats, type EngineStats, type ResolvedEngine } from "./engine-stats";
import type { HlsHolder } from "./hls-engine";
import { attachMpegtsEngine, type MpegtsEngine } from "./mpegts-engine";
import { probeTsServesHls } from "./source-kinds";
import type { ShakaHolder } from "./shaka-engine";
import { emptyCodecInfo, type CodecInfo, type PlaybackSource } from "./types";

export interface MpegtsStart {
  element: HTMLVideoElement;
  url: string;
  source: PlaybackSource | null;
  isCurrent: () => boolean;
  /** Called at once on a fatal error, before the address is probed. */
  onFatal?: () => void;
  /** The address answered with an HLS playlist: the shell plays it with its HLS engine. */
  onServesHls: () => void;
  /** Any other fatal error, with its text. */
  onFailed: (text: string) => void;
}

export interface ShellCore {
  /** URL of the current source, null after reset/dispose. */
  current: string | null;
  /** Bumped by every src/reset; async steps compare it to drop stale results. */
  generation: number;
  codec: CodecInfo;
  stats: EngineStats;
  hls: HlsHolder;
  shaka: ShakaHolder;
  mpegts: MpegtsEngine | null;
  mpegtsPending: Promise<MpegtsEngine | null> | null;
  /** Starts a new source generation; returns its "still current" test. */
  begin(url: string | null): () => boolean;
  /** Tears every engine down; a pending mpegts.js start is destroyed when it resolves. */
  teardownEngines(): void;
  /** Awaits a pending mpegts.js start and destroys it (the Shaka UI and ArtPlayer "ts" path). */
  stopMpegts(): Promise<void>;
  /** Runs an mpegts.js start, remembering it as pending until it resolves. */
  trackMpegts(start: Promise<MpegtsEngine | null>, isCurrent: () => boolean): Promise<MpegtsEngine | null>;
  /**
   * Starts mpegts.js on the element (tracked as pending), keeping the codec
   * facts; a fatal error probes whether the address serves an HLS playlist
   * (a ".ts" address that is one) and hands the verdict to the shell. Resolves
   * with the engine, or null when this web view refused it.
   */
  startMpegts(o: MpegtsStart): Promise<MpegtsEngine | null>;
  resolveEngine(): ResolvedEngine | null;
}

export function createShellCore(getMediaElement: () => HTMLMediaElement | null): ShellCore {
  let hls: Hls | null = null;
  let shaka: { player: unknown; destroy(): void } | null = null;
  const core: ShellCore = {
    current: null,
    generation: 0,
    codec: emptyCodecInfo(),
    stats: null as unknown as EngineStats,
    hls: { get: () => hls, set: (v) => void (hls = v) },
    shaka: { get: () => shaka, set: (v) => void (shaka = v) },
    mpegts: null,
    mpegtsPending: null,
    begin(url) {
      core.current = url;
      const gen = ++core.generation;
      return () => core.generation === gen && core.current === url;
    },
    teardownEngines() {
      try {
        hls?.destroy();
      } catch {
        // Ignored.
      }
      hls = null;
      try {
        shaka?.destroy();
      } catch {
        // Ignored.
      }
      shaka = null;
      try {
        core.mpegts?.destroy();
      } catch {
        // Ignored.
      }
      core.mpegts = null;
      const pending = core.mpegtsPending;
      core.mpegtsPending = null;
      pending?.then((e) => e?.destroy()).catch(() => {});
    },
    async stopMpegts() {
      const pending = core.mpegtsPending;
      core.mpegtsPending = null;
      try {
        core.mpegts?.destroy();
      } catch {
        // Ignored.
      }
      core.mpegts = null;
      if (pending) {
        try {
          (await pending)?.destroy();
        } catch {
          // Ignored.
        }
      }
    },
    trackMpegts(start, isCurrent) {
      const tracked = start.then(
        (engine) => {
          if (core.mpegtsPending === tracked) core.mpegtsPending = null;
          if (!engine) return null;
          if (!isCurrent()) {
            engine.destroy();
            return null;
          }
          core.mpegts = engine;
          return engine;
        },
        () => {
          if (core.mpegtsPending === tracked) core.mpegtsPending = null;
          return null;
        },
      );
      core.mpegtsPending = tracked;
      return tracked;
    },
    startMpegts(o) {
      const current = o.isCurrent;
      const start = attachMpegtsEngine({
        element: o.element,
        url: o.url,
        isLive: o.source?.isLive !== false,
        durationSeconds: o.source?.durationSeconds ?? null,
        timelineOffsetSeconds: o.source?.timelineOffsetSeconds ?? null,
        isCurrent: current,
        stats: core.stats,
        onCodecs: (c) => {
          if (!current()) return;
          if (c.videoCodec) core.codec.videoCodec = c.videoCodec;
          if (c.audioCodec) core.codec.audioCodec = c.audioCodec;
        },
        onFatal: (text) => {
          if (!current()) return;
          core.mpegts = null;
          core.codec.errorDetail = text;
          o.onFatal?.();
          void probeTsServesHls(o.url, current).then((verdict) => {
            if (!current()) return;
            if (verdict === "hls") o.onServesHls();
            else o.onFailed(text);
          });
        },
      });
      return core.trackMpegts(start, current).catch(() => null);
    },
    resolveEngine() {
      if (hls) return { kind: "hls", instance: hls };
      if (shaka) return { kind: "shaka", instance: shaka.player };
      if (core.mpegts) return { kind: "mpegts", instance: core.mpegts.getPlayer() };
      return null;
    },
  };
  core.stats = createEngineStats({ resolveEngine: () => core.resolveEngine(), getMediaElement });
  return core;
}

/** Copies every attribute of an element onto another. */
export function copyAttributes(from: Element, to: Element): void {
  for (const attr of Array.from(from.attributes)) to.setAttribute(attr.name, attr.value);
}

export function readAccent(): string {
  try {
    const v = getComputedStyle(document.documentElement).getPropertyValue("--color-accent").trim();
    return v || "oklch(0.66 0.22 28)";
  } catch {
    return "oklch(0.66 0.22 28)";
  }
}
