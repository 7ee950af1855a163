// The default shell: ArtPlayer around its own video element, with hls.js for
// HLS, Shaka for DASH and mpegts.js for raw MPEG-TS through ArtPlayer's custom types.
import type Artplayer from "artplayer";
import { relayUrl } from "../../provider/provider-fetch";
import { logger, redact } from "../../platform/log";
import { translate } from "../../platform/i18n";
import {
  createArtAudioControl,
  createAudioMenuBridge,
  createEmptyAudioSource,
  createHlsAudioSource,
  createShakaAudioSource,
  type AudioMenuBridge,
} from "./audio-tracks";
import { attachHlsEngine } from "./hls-engine";
import { loadHls, type HlsModule } from "./libraries";
import { attachShakaEngine } from "./shaka-engine";
import { copyAttributes, createShellCore, readAccent } from "./shell-core";
import {
  classifySourceKind,
  isDashSource,
  isKnownHlsTs,
  setPlainSource,
  sniffStreamKind,
  type SourceKind,
} from "./source-kinds";
import { createArtSubtitleControl, createElementTrackRegistrar, createHlsSubtitleSource, createSubtitleManager, type ArtSubtitleControl } from "./subtitles";
import { emptyCodecInfo, type AudioTrackSource, type MountOptions, type PlaybackSource, type PlayerHandle } from "./types";

type ArtplayerClass = typeof Artplayer;

let artLoad: Promise<{ Art: ArtplayerClass; Hls: HlsModule }> | null = null;

/** ArtPlayer is loaded together with hls.js. */
function loadArtplayer(): Promise<{ Art: ArtplayerClass; Hls: HlsModule }> {
  artLoad ??= Promise.all([import("artplayer"), loadHls()]).then(([m, Hls]) => {
    const Art = (m as unknown as { default: ArtplayerClass }).default;
    // The page's own recovery re-tunes failed streams; ArtPlayer's automatic
    // reconnects would restart engines behind its back.
    (Art as unknown as { RECONNECT_TIME_MAX: number }).RECONNECT_TIME_MAX = 0;
    return { Art, Hls };
  });
  artLoad.catch(() => (artLoad = null));
  return artLoad;
}

const relay = relayUrl;

export async function mountArtplayerShell(videoEl: HTMLVideoElement, options: MountOptions): Promise<PlayerHandle> {
  const parent = videoEl.parentNode;
  if (!parent) throw new Error("[xt:player] ArtPlayer mount: videoEl has no parent");
  const { Art, Hls } = await loadArtplayer();
  if (!videoEl.parentNode) throw new Error("[xt:player] ArtPlayer mount: videoEl has no parent");
  const container = document.createElement("div");
  copyAttributes(videoEl, container);
  container.style.width = "100%";
  container.style.height = "100%";
  videoEl.replaceWith(container);

  let art: Artplayer;
  const media = (): HTMLVideoElement | null => (art?.video as HTMLVideoElement | undefined) ?? null;
  const core = createShellCore(media);
  // The menus need the player; until it exists they stand in.
  let audio: AudioMenuBridge = createAudioMenuBridge();
  let subtitleMenu: ArtSubtitleControl | null = null;
  const subtitles = createSubtitleManager({
    registrar: createElementTrackRegistrar(media),
    getCurrentTime: () => media()?.currentTime ?? 0,
    onTracksReady: (tracks, selected) => subtitleMenu?.fromManager(tracks, selected, (i) => subtitles.select(i)),
  });
  let source: PlaybackSource | null = null;
  let callerAudio: AudioTrackSource | null = null;
  let kindShowsCallerAudio = false;
  let isCurrent: () => boolean = () => false;

  // The handler of an ArtPlayer custom type runs after the URL was set; a newer
  // source (another URL) makes it stale.
  const currentFor = (url: string) => {
    const test = isCurrent;
    return () => test() && core.current !== null && relay(core.current) === url;
  };
  const errorSignal = () => media()?.dispatchEvent(new Event("error"));
  const giveMenuBack = () => audio.setSource(callerAudio);

  const runHls = (video: HTMLVideoElement, url: string) => {
    const current = currentFor(url);
    if (!current()) return;
    audio.setSource(createEmptyAudioSource());
    const hls = attachHlsEngine({
      Hls,
      element: video,
      url,
      codec: core.codec,
      holder: core.hls,
      stats: core.stats,
      preferNative: !!source?.preferNativeHls,
      onGiveUp: () => {
        if (!current()) return;
        giveMenuBack();
        errorSignal();
      },
    });
    if (hls && core.hls.get() === hls && current()) {
      audio.setSource(createHlsAudioSource(hls));
      subtitleMenu?.fromSource(createHlsSubtitleSource(hls));
    }
  };

  const runShaka = (video: HTMLVideoElement, url: string) => {
    const current = currentFor(url);
    if (!current()) return;
    void attachShakaEngine({
      element: video,
      url,
      drm: source?.drm ?? null,
      codec: core.codec,
      holder: core.shaka,
      isCurrent: current,
      stats: core.stats,
      onFailure: () => {
        if (!current()) return;
        giveMenuBack();
        errorSignal();
      },
    }).then(() => {
      const engine = core.shaka.get();
      if (engine && current()) audio.setSource(createShakaAudioSource(engine.player as never));
    });
  };

  const runTs = async (video: HTMLVideoElement, url: string) => {
    const current = currentFor(url);
    if (!current()) return;
    try {
      core.hls.get()?.destroy();
    } catch {
      // Ignored.
    }
    core.hls.set(null);
    await core.stopMpegts();
    if (!current()) return;
    const engine = await core.startMpegts({
      element: video,
      url,
      source,
      isCurrent: current,
      onServesHls: () => {
        logger.warn("[xt:player] .ts source served an HLS playlist - switching to hls.js:", redact(url));
        kindShowsCallerAudio = false;
        runHls(video, url);
      },
      onFailed: (text) => {
        logger.error("[xt:player] mpegts fatal error (artplayer):", text);
        errorSignal();
      },
    });
    if (!current()) return;
    // mpegts.js refused by this web view: the element tries the URL itself.
    if (!engine && core.mpegtsPending === null && core.mpegts === null) setPlainSource(video, url);
  };

  art = new Art({
    container,
    url: "",
    isLive: !!options.liveui,
    theme: readAccent(),
    volume: 1,
    autoplay: false,
    autoSize: false,
    autoMini: false,
    setting: false,
    flip: false,
    aspectRatio: false,
    miniProgressBar: false,
    backdrop: false,
    pip: true,
    playbackRate: true,
    fullscreen: true,
    fullscreenWeb: true,
    mutex: true,
    playsInline: true,
    customType: {
      m3u8: (video: HTMLVideoElement, url: string) => runHls(video, url),
      mpd: (video: HTMLVideoElement, url: string) => runShaka(video, url),
      ts: (video: HTMLVideoElement, url: string) => void runTs(video, url),
    },
  } as never);
  audio = createArtAudioControl(art, translate);
  subtitleMenu = createArtSubtitleControl(art, translate);
  art.on("ready", () => {
    const v = media();
    if (v) v.preload = (options.preload ?? "auto") as HTMLVideoElement["preload"];
  });
  art.on("destroy", () => {
    core.teardownEngines();
    subtitles.detach();
    subtitleMenu?.dispose();
    audio.dispose();
  });

  const setArt = (type: string, url: string) => {
    art.type = type as never;
    art.url = url;
  };

  const applyKind = (kind: SourceKind, src: PlaybackSource, current: () => boolean) => {
    if (!current()) return;
    const url = relay(src.src);
    const showsCaller = kind === "ts" || kind === "native";
    kindShowsCallerAudio = showsCaller;
    subtitleMenu?.fromSource(null);
    subtitles.setSource(showsCaller ? src.subtitles?.sourceUrl ?? src.src : null, src.type ?? null, showsCaller ? src.subtitles?.mkvSession ?? null : null);
    audio.setSource(showsCaller ? callerAudio : null);
    if (kind === "dash") setArt("mpd", url);
    else if (kind === "hls") setArt("m3u8", url);
    else if (kind === "ts") setArt(isKnownHlsTs(src.src) ? "m3u8" : "ts", url);
    else setArt("", url);
  };

  const clearElement = () => {
    const v = media();
    if (!v) return;
    try {
      v.pause();
      v.removeAttribute("src");
      v.load();
    } catch {
      // Ignored.
    }
  };

  const handle: PlayerHandle = {
    src(next) {
      source = next;
      const current = core.begin(next.src);
      isCurrent = current;
      core.codec = emptyCodecInfo();
      core.teardownEngines();
      clearElement();
      if (isDashSource(next.drm, next.src, next.type)) return applyKind("dash", next, current);
      const kind = classifySourceKind(next.src, next.type);
      if (kind !== "unknown") return applyKind(kind, next, current);
      art.url = "";
      subtitles.setSource(null, null, null);
      void sniffStreamKind(next.src).then((found) => applyKind(found === "unknown" ? "hls" : found, next, current));
    },
    play: () => media()?.play(),
    pause: () => media()?.pause(),
    paused: () => media()?.paused ?? true,
    muted(value) {
      const v = media();
      if (value !== undefined && v) v.muted = !!value;
      return v?.muted ?? false;
    },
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
      art.url = "";
      clearElement();
    },
    dispose() {
      handle.reset();
      callerAudio = null;
      audio.dispose();
      core.stats.dispose();
      try {
        art.destroy(false);
      } catch {
        // Ignored.
      }
    },
    duration() {
      const d = media()?.duration;
      return typeof d === "number" && Number.isFinite(d) ? d : 0;
    },
    currentTime(seconds) {
      const v = media();
      if (seconds !== undefined && v) {
        v.currentTime = seconds;
        return seconds;
      }
      return v?.currentTime ?? 0;
    },
    on: (name, fn) => media()?.addEventListener(name, fn),
    off: (name, fn) => media()?.removeEventListener(name, fn),
    one: (name, fn) => media()?.addEventListener(name, fn, { once: true }),
    el: () => container,
    error: () => media()?.error ?? null,
    requestFullscreen: () => void (art.fullscreen = true),
    exitFullscreen: () => void (art.fullscreen = false),
    isFullscreen: () => !!art.fullscreen,
    codecInfo: () => ({ ...core.codec }),
    getMediaElement: media,
    subtitleDelay: (delta) => subtitles.nudgeDelay(delta),
    engineStats: () => core.stats.snapshot(),
    onEngineEvent: (cb) => core.stats.subscribe(cb),
  };
  return handle;
}
