// The video.js shell: the element is enhanced in place; engines play on the
// tech's video element, and video.js's own HLS/DASH playback (VHS) serves
// plain HLS outside the host.
import { relayUrl } from "../../provider/provider-fetch";
import { logger, redact } from "../../platform/log";
import { createEmptyAudioSource, createHlsAudioSource, createShakaAudioSource, createVideojsAudioBridge } from "./audio-tracks";
import { isHostRuntime, isMacOS } from "./env";
import { attachHlsEngine } from "./hls-engine";
import { loadHls } from "./libraries";
import { attachShakaEngine } from "./shaka-engine";
import { createShellCore } from "./shell-core";
import { classifySourceKind, isDashSource, isKnownHlsTs, sniffStreamKind, type SourceKind } from "./source-kinds";
import { createRemoteTrackRegistrar, createSubtitleManager } from "./subtitles";
import { emptyCodecInfo, type AudioTrackSource, type MountOptions, type PlaybackSource, type PlayerHandle } from "./types";

interface VjsPlayer {
  el(): HTMLElement;
  tech(safety?: unknown): { el?(): HTMLElement } | undefined;
  src(s: { src: string; type: string }): void;
  reset(): void;
  pause(): void;
  play(): Promise<void> | undefined;
  paused(): boolean;
  muted(v?: boolean): boolean;
  volume(v?: number): number;
  duration(): number;
  currentTime(s?: number): number;
  on(n: string, f: (...a: unknown[]) => void): void;
  off(n: string, f: (...a: unknown[]) => void): void;
  one(n: string, f: (...a: unknown[]) => void): void;
  error(e?: { code: number; message: string } | null): unknown;
  requestFullscreen(): void;
  exitFullscreen(): void;
  isFullscreen(): boolean;
  userActive(v: boolean): void;
  hasStarted(v: boolean): void;
  dispose(): void;
}

type Videojs = ((el: HTMLElement, options: Record<string, unknown>) => VjsPlayer) & Record<string, unknown>;

let vjsLoad: Promise<Videojs> | null = null;
function loadVideojs(): Promise<Videojs> {
  vjsLoad ??= Promise.all([import("video.js"), import("video.js/dist/video-js.css")]).then(([m]) => (m as unknown as { default: Videojs }).default);
  vjsLoad.catch(() => (vjsLoad = null));
  return vjsLoad;
}

const HLS_MIME = "application/x-mpegURL";
const relay = relayUrl;

export async function mountVideojsShell(videoEl: HTMLVideoElement, options: MountOptions): Promise<PlayerHandle> {
  const videojs = await loadVideojs();
  const controlBar = options.controlBar ?? {
    volumePanel: { inline: false },
    pictureInPictureToggle: options.pictureInPictureToggle ?? true,
    playbackRateMenuButton: true,
    subsCapsButton: true,
    audioTrackButton: true,
    fullscreenToggle: true,
  };
  const playerOptions: Record<string, unknown> = {
    liveui: options.liveui ?? false,
    fluid: options.fluid ?? true,
    preload: options.preload ?? "auto",
    autoplay: options.autoplay ?? false,
    aspectRatio: options.aspectRatio ?? "16:9",
    controlBar,
    html5: options.html5 ?? { vhs: { overrideNative: !isMacOS, limitRenditionByPlayerDimensions: true, smoothQualityChange: true } },
  };
  if ((controlBar as Record<string, unknown>).playbackRateMenuButton !== false) playerOptions.playbackRates = [0.75, 1, 1.25, 1.5, 2];
  videoEl.classList.add("video-js");
  const player = videojs(videoEl, playerOptions);

  const media = (): HTMLVideoElement | null => {
    try {
      const el = player.tech({ IWillNotUseThisInPlugins: true })?.el?.();
      if (el instanceof HTMLVideoElement) return el;
    } catch {
      // No tech yet.
    }
    return videoEl.isConnected ? videoEl : null;
  };
  const core = createShellCore(media);
  const audio = createVideojsAudioBridge(videojs as never, player as never);
  const subtitles = createSubtitleManager({ registrar: createRemoteTrackRegistrar(player as never), getCurrentTime: () => player.currentTime() || 0 });
  let source: PlaybackSource | null = null;
  let callerAudio: AudioTrackSource | null = null;
  let kindShowsCallerAudio = false;

  const playerError = (code: number, message: string) => {
    try {
      player.error({ code, message });
    } catch {
      // Ignored.
    }
  };
  // video.js's reset builds a fresh tech, which forgets muted and volume; a
  // source change keeps what the user (or the caller) set.
  const prepare = () => {
    let muted: boolean | null = null;
    let volume: number | null = null;
    try {
      muted = player.muted();
      volume = player.volume();
    } catch {
      // No tech yet.
    }
    try {
      player.pause();
      player.reset();
    } catch {
      // Ignored.
    }
    try {
      if (muted !== null) player.muted(muted);
      if (volume !== null && Number.isFinite(volume)) player.volume(volume);
    } catch {
      // Ignored.
    }
  };
  const started = () => {
    try {
      player.hasStarted(true);
    } catch {
      // Ignored.
    }
  };
  const vhs = (url: string) => {
    prepare();
    player.src({ src: url, type: HLS_MIME });
  };

  const runHls = async (url: string, current: () => boolean) => {
    const el = media();
    if (!el) return vhs(url);
    const useEngine = isHostRuntime || /^[a-z][a-z0-9+.-]*:\/\/[^/]*@/i.test(url);
    if (!useEngine) return vhs(url);
    let Hls;
    try {
      Hls = await loadHls();
    } catch (e) {
      logger.warn("[xt:player] hls.js attach failed, falling back to VHS:", e);
      if (current()) vhs(url);
      return;
    }
    if (!current()) return;
    prepare();
    const target = media();
    if (!target) return vhs(url);
    audio.setSource(createEmptyAudioSource());
    const hls = attachHlsEngine({
      Hls,
      element: target,
      url,
      codec: core.codec,
      holder: core.hls,
      stats: core.stats,
      preferNative: false,
      onGiveUp: () => {
        if (!current()) return;
        audio.setSource(callerAudio);
        playerError(2, core.codec.errorDetail || "HLS playback failed");
      },
    });
    if (hls && core.hls.get() === hls && current()) audio.setSource(createHlsAudioSource(hls));
    started();
    target.play()?.catch?.(() => {});
  };

  const runDash = (url: string, current: () => boolean) => {
    prepare();
    const el = media();
    if (!el) return playerError(4, "DASH needs a media element");
    void attachShakaEngine({
      element: el,
      url,
      drm: source?.drm ?? null,
      codec: core.codec,
      holder: core.shaka,
      isCurrent: current,
      stats: core.stats,
      onFailure: (text) => {
        if (!current()) return;
        audio.setSource(callerAudio);
        playerError(3, text);
      },
    }).then(() => {
      if (!current()) return;
      const engine = core.shaka.get();
      if (engine) audio.setSource(createShakaAudioSource(engine.player as never));
      started();
    });
  };

  const runTs = async (url: string, src: PlaybackSource, current: () => boolean) => {
    const el = media();
    if (!el) return runHls(url, current);
    prepare();
    const target = media();
    if (!target) return runHls(url, current);
    const engine = await core.startMpegts({
      element: target,
      url,
      source: src,
      isCurrent: current,
      onServesHls: () => {
        logger.warn("[xt:player] .ts source served an HLS playlist - falling back to hls.js:", redact(url));
        core.stats.emit("engine-switch", "mpegts -> hls");
        kindShowsCallerAudio = false;
        void runHls(url, current);
      },
      onFailed: (text) => playerError(2, text),
    });
    if (!current()) return;
    if (engine) return started();
    if (core.mpegtsPending === null && core.mpegts === null) {
      core.stats.emit("engine-switch", "mpegts -> hls");
      void runHls(url, current);
    }
  };

  const applyKind = (kind: SourceKind, src: PlaybackSource, current: () => boolean) => {
    if (!current()) return;
    const url = relay(src.src);
    const showsCaller = kind === "ts" || kind === "native";
    kindShowsCallerAudio = showsCaller;
    subtitles.setSource(showsCaller ? src.subtitles?.sourceUrl ?? src.src : null, src.type ?? null, showsCaller ? src.subtitles?.mkvSession ?? null : null);
    audio.setSource(showsCaller ? callerAudio : null);
    if (kind === "dash") return runDash(url, current);
    if (kind === "hls" || (kind === "ts" && isKnownHlsTs(src.src))) return void runHls(url, current);
    if (kind === "ts") return void runTs(url, src, current);
    prepare();
    player.src({ src: url, type: src.type || "video/mp4" });
  };

  const handle: PlayerHandle = {
    src(next) {
      source = next;
      const current = core.begin(next.src);
      core.codec = emptyCodecInfo();
      core.teardownEngines();
      if (isDashSource(next.drm, next.src, next.type)) return applyKind("dash", next, current);
      const kind = classifySourceKind(next.src, next.type);
      if (kind !== "unknown") return applyKind(kind, next, current);
      prepare();
      subtitles.setSource(null, null, null);
      void sniffStreamKind(next.src).then((found) => applyKind(found === "unknown" ? "hls" : found, next, current));
    },
    play: () => player.play(),
    pause: () => player.pause(),
    paused: () => {
      try {
        return player.paused();
      } catch {
        return true;
      }
    },
    muted: (value) => (value === undefined ? player.muted() : player.muted(!!value)),
    setAudioSource(next) {
      callerAudio = next;
      if (kindShowsCallerAudio) audio.setSource(next);
    },
    reset() {
      source = null;
      core.begin(null);
      core.teardownEngines();
      subtitles.detach();
      audio.setSource(null);
      prepare();
    },
    dispose() {
      handle.reset();
      callerAudio = null;
      audio.dispose();
      core.stats.dispose();
      try {
        player.dispose();
      } catch {
        // Ignored.
      }
    },
    duration() {
      const d = player.duration();
      return typeof d === "number" && Number.isFinite(d) ? d : 0;
    },
    currentTime(seconds) {
      if (seconds !== undefined) {
        player.currentTime(seconds);
        return seconds;
      }
      return player.currentTime() || 0;
    },
    on: (name, fn) => player.on(name, fn as (...a: unknown[]) => void),
    off: (name, fn) => player.off(name, fn as (...a: unknown[]) => void),
    one: (name, fn) => player.one(name, fn as (...a: unknown[]) => void),
    el: () => player.el(),
    error: () => player.error() ?? null,
    requestFullscreen: () => player.requestFullscreen(),
    exitFullscreen: () => player.exitFullscreen(),
    isFullscreen: () => !!player.isFullscreen(),
    userActive: (flag) => player.userActive(!!flag),
    codecInfo: () => ({ ...core.codec }),
    getMediaElement: media,
    subtitleDelay: (delta) => subtitles.nudgeDelay(delta),
    engineStats: () => core.stats.snapshot(),
    onEngineEvent: (cb) => core.stats.subscribe(cb),
  };
  return handle;
}
