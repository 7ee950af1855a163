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
  type ExternalLauncher,
} from "./player-runtime/external-player";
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
