// The player runtime: the one place where a page turns a <video> element into
// a player. Its parts live in ./player-runtime/; this module is what pages import.
export * from "./player-runtime/source-kinds";
export * from "./player-runtime/engine-stats";
export { setMediaFetch, type MediaFetch } from "./player-runtime/media-fetch";
export {
  isHostRuntime,
  isMacOS,
  isWindowsUserAgent,
  isDesktopHostBuild,
  externalPlayersSupported,
  androidIntentAvailable,
} from "./player-runtime/env";
