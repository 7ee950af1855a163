// The Shaka Player UI shell: a new <video> inside a container that takes the
// caller's element's place; Shaka plays DASH, HLS and files, mpegts.js raw TS.
import { relayUrl } from "../../provider/provider-fetch";
import { logger, redact } from "../../platform/log";
import { clearKeySupported } from "../../platform/codec-hints";
import { splitUrlAuth } from "../../platform/url-auth";
import { loadShaka, type ShakaModule } from "./libraries";
import { warnMonoCrossOrigin } from "./mono-audio";
import {
  activeVariantCodecs,
  applyShakaKeysAndAuth,
  clearKeysFor,
  SHAKA_CLEARKEY_TEXT,
  shakaErrorText,
  watchShakaVariants,
} from "./shaka-engine";
import { copyAttributes, createShellCore, readAccent } from "./shell-core";
import { classifySourceKind, isDashSource, isKnownHlsTs, sniffStreamKind, type SourceKind } from "./source-kinds";
import { createElementTrackRegistrar, createSubtitleManager } from "./subtitles";
import { emptyCodecInfo, type MountOptions, type PlaybackSource, type PlayerHandle } from "./types";

const HLS_MIME = "application/x-mpegURL";
const DASH_MIME = "application/dash+xml";
const relay = relayUrl;

let cssLoad: Promise<unknown> | null = null;
const loadControlsCss = () => (cssLoad ??= import("shaka-player/dist/controls.css").catch(() => (cssLoad = null)));

const quiet = (fn: () => unknown) => {
  try {
    const r = fn() as Promise<unknown> | undefined;
    r?.catch?.(() => {});
  } catch {
    // Teardown errors are ignored.
  }
};

export async function mountShakaShell(videoEl: HTMLVideoElement, options: MountOptions): Promise<PlayerHandle> {
  const shaka: ShakaModule = await loadShaka();
  await loadControlsCss();
  shaka.polyfill.installAll();
  if (!shaka.Player.isBrowserSupported()) throw new Error("[xt:player] Shaka mount: browser unsupported (no MediaSource/EME)");
  if (!videoEl.parentNode) throw new Error("[xt:player] Shaka mount: videoEl has no parent");
  const container = document.createElement("div");
  copyAttributes(videoEl, container);
  container.style.width = "100%";
  container.style.height = "100%";
  container.style.position = "relative";
  const video = document.createElement("video");
  video.playsInline = true;
  video.autoplay = options.autoplay ?? false;
  video.style.width = "100%";
  video.style.height = "100%";
  container.appendChild(video);
  videoEl.replaceWith(container);

  let player: any; // eslint-disable-line @typescript-eslint/no-explicit-any
  let overlay: any; // eslint-disable-line @typescript-eslint/no-explicit-any
  let controls: any; // eslint-disable-line @typescript-eslint/no-explicit-any
  const restore = () => {
    if (container.isConnected) container.replaceWith(videoEl);
  };
  try {
    player = new shaka.Player();
    await player.attach(video);
    overlay = new shaka.ui.Overlay(player, container, video);
    controls = overlay.getControls();
    const accent = readAccent();
    overlay.configure({ seekBarColors: { played: accent }, volumeBarColors: { level: accent } });
  } catch (e) {
    quiet(() => overlay?.destroy());
    quiet(() => player?.destroy());
    restore();
    throw e;
  }

  const core = createShellCore(() => video);
  let usingMpegts = false;
  const baseResolve = core.resolveEngine;
  core.resolveEngine = () => (usingMpegts && core.mpegts ? baseResolve() : { kind: "shaka", instance: player });
  const subtitles = createSubtitleManager({ registrar: createElementTrackRegistrar(() => video), getCurrentTime: () => video.currentTime });
  let playWanted = false;
  let isCurrent: () => boolean = () => false;

  const shellError = (text: string) => {
    core.codec.errorDetail = text;
    core.stats.emit("engine-error", text);
    video.dispatchEvent(new Event("error"));
  };
  player.addEventListener("error", (e: { detail?: unknown }) => {
    if (core.current === null) return;
    shellError(shakaErrorText(e?.detail ?? e));
  });
  watchShakaVariants(player, core.stats, () => core.current !== null);

  const seekBar = (show: boolean) => quiet(() => overlay.configure({ addSeekBar: show }));
  const playIfWanted = () => {
    if (!playWanted) return;
    video.play()?.catch?.(() => {
      playWanted = true;
    });
  };

  const playShaka = async (url: string, drm: PlaybackSource["drm"], mime: string | undefined, current: () => boolean) => {
    await core.stopMpegts();
    usingMpegts = false;
    if (!current()) return;
    const split = splitUrlAuth(url);
    const keys = clearKeysFor(drm);
    if (keys) {
      const ok = await clearKeySupported();
      if (!current()) return;
      if (!ok) return shellError(SHAKA_CLEARKEY_TEXT);
    }
    try {
      await player.attach(video);
      quiet(() => controls?.setEnabledShakaControls?.(true));
      video.controls = false;
      seekBar(true);
      player.getNetworkingEngine()?.clearAllRequestFilters();
      applyShakaKeysAndAuth(player, keys, split.authorization, split.url);
      await player.load(split.url, null, mime);
      if (!current()) return;
      playIfWanted();
      activeVariantCodecs(player, core.codec);
    } catch (e) {
      if (current()) shellError(shakaErrorText(e));
    }
  };

  const playTs = async (url: string, src: PlaybackSource, current: () => boolean) => {
    await core.stopMpegts();
    if (!current()) return;
    try {
      await player.detach(false);
    } catch {
      // Ignored.
    }
    if (!current()) return;
    const engine = await core.startMpegts({
      element: video,
      url,
      source: src,
      isCurrent: current,
      onFatal: () => {
        usingMpegts = false;
      },
      onServesHls: () => {
        logger.warn("[xt:player] .ts source served an HLS playlist - switching to shaka:", redact(url));
        core.stats.emit("engine-switch", "mpegts -> shaka");
        void playShaka(url, null, HLS_MIME, current);
      },
      onFailed: shellError,
    });
    if (!current()) return;
    if (!engine) {
      if (core.mpegtsPending === null && core.mpegts === null) void playShaka(url, null, HLS_MIME, current);
      return;
    }
    usingMpegts = true;
    const vod = src.isLive === false;
    quiet(() => controls?.setEnabledShakaControls?.(!vod));
    video.controls = vod;
    seekBar(false);
    playIfWanted();
  };

  const applyKind = (kind: SourceKind, src: PlaybackSource, current: () => boolean) => {
    if (!current()) return;
    const url = relay(src.src);
    subtitles.setSource(kind === "native" ? src.subtitles?.sourceUrl ?? src.src : null, src.type ?? null, kind === "native" ? src.subtitles?.mkvSession ?? null : null);
    if (kind === "dash") return void playShaka(url, src.drm, DASH_MIME, current);
    if (kind === "hls" || (kind === "ts" && isKnownHlsTs(src.src))) return void playShaka(url, src.drm, HLS_MIME, current);
    if (kind === "ts") return void playTs(url, src, current);
    // A plain file goes to the element itself, not through Media Source
    // Extensions: a mono graph cannot fold it when it is cross-origin.
    warnMonoCrossOrigin(video, url);
    void playShaka(url, src.drm, src.type || undefined, current);
  };

  const handle: PlayerHandle = {
    src(next) {
      const current = core.begin(next.src);
      isCurrent = current;
      core.codec = emptyCodecInfo();
      core.teardownEngines();
      if (isDashSource(next.drm, next.src, next.type)) return applyKind("dash", next, current);
      const kind = classifySourceKind(next.src, next.type);
      if (kind !== "unknown") return applyKind(kind, next, current);
      subtitles.setSource(null, null, null);
      void sniffStreamKind(next.src).then((found) => applyKind(found === "unknown" ? "hls" : found, next, current));
    },
    play() {
      playWanted = true;
      return video.play();
    },
    pause() {
      playWanted = false;
      video.pause();
    },
    paused: () => video.paused,
    muted(value) {
      if (value !== undefined) video.muted = !!value;
      return video.muted;
    },
    setAudioSource() {},
    reset() {
      core.begin(null);
      void isCurrent;
      core.teardownEngines();
      usingMpegts = false;
      subtitles.detach();
      quiet(() => player.unload(true));
    },
    async dispose() {
      handle.reset();
      core.stats.dispose();
      try {
        await overlay.destroy();
      } catch {
        // The caller's element comes back regardless.
      }
      restore();
    },
    duration: () => (Number.isFinite(video.duration) ? video.duration : 0),
    currentTime(seconds) {
      if (seconds !== undefined) {
        video.currentTime = seconds;
        return seconds;
      }
      return video.currentTime || 0;
    },
    on: (name, fn) => video.addEventListener(name, fn),
    off: (name, fn) => video.removeEventListener(name, fn),
    one: (name, fn) => video.addEventListener(name, fn, { once: true }),
    el: () => container,
    error: () => video.error ?? null,
    requestFullscreen() {
      if (!handle.isFullscreen()) quiet(() => controls?.toggleFullScreen?.());
    },
    exitFullscreen() {
      if (handle.isFullscreen()) quiet(() => controls?.toggleFullScreen?.());
      else quiet(() => document.exitFullscreen?.());
    },
    isFullscreen: () => {
      try {
        return !!controls?.isFullScreenEnabled?.() && !!document.fullscreenElement;
      } catch {
        return false;
      }
    },
    codecInfo: () => ({ ...core.codec }),
    getMediaElement: () => video,
    subtitleDelay: (delta) => subtitles.nudgeDelay(delta),
    engineStats: () => core.stats.snapshot(),
    onEngineEvent: (cb) => core.stats.subscribe(cb),
  };
  return handle;
}
