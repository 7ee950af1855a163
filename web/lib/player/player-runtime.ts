// The player runtime: the one place where a page turns a <video> element into
// a player. Its parts live in ./player-runtime/; this module is what pages import.
export * from "./player-runtime/source-kinds";
export * from "./player-runtime/engine-stats";
export * from "./player-runtime/types";
export { mountPlayer, playWithRetry, type MountResult } from "./player-runtime/mount";
export {
  buildMpvArgs,
  buildVlcArgs,
  createExternalLauncher,
  discoverExternalPlayers,
  launchErrorFromBackend,
  loadHostInvoke,
  PlayerLaunchError,
  PlayerNotConfiguredError,
  probeExternalPlayer,
  stopExternalPlayer,
  onExternalPlayerExited,
  isLaunchableUrl,
  AndroidHandoffError,
  createAndroidHandoff,
  listAndroidVideoPlayerApps,
  openInAndroidPackage,
  type ExternalLauncher,
} from "./player-runtime/external-player";
export {
  labelAudioTracks,
  createHlsAudioSource,
  createShakaAudioSource,
  createArtAudioControl,
  createVideojsAudioBridge,
  type AudioMenuBridge,
} from "./player-runtime/audio-tracks";
export { applyMonoAudio, bindMonoAudio, hasMonoGraph, warnMonoCrossOrigin } from "./player-runtime/mono-audio";
export {
  createSubtitleManager,
  createElementTrackRegistrar,
  createRemoteTrackRegistrar,
  createHlsSubtitleSource,
  type SubtitleManager,
  type TrackRegistrar,
} from "./player-runtime/subtitles";
export {
  decodeTx3gSample,
  isMp4Source,
  listMp4AudioTracks,
  locateMp4Moov,
  openMp4File,
  openMp4SubtitleSession,
  type Mp4AudioTrack,
  type Mp4SubtitleSession,
  type Mp4TextTrack,
} from "./player-runtime/mp4-tracks";
export { createHostHlsLoader, createHostStreamLoader, setPluginFetch, DEFAULT_STREAM_USER_AGENT } from "./player-runtime/host-loaders";
export { attachHlsEngine } from "./player-runtime/hls-engine";
export { attachMpegtsEngine, wrapTimestampOffset } from "./player-runtime/mpegts-engine";
export { attachShakaEngine, parseClearKeys, shakaErrorText } from "./player-runtime/shaka-engine";
export { setMediaFetch, type MediaFetch } from "./player-runtime/media-fetch";
export {
  isHostRuntime,
  isMacOS,
  isWindowsUserAgent,
  isDesktopHostBuild,
  externalPlayersSupported,
  androidIntentAvailable,
} from "./player-runtime/env";
