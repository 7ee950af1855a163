// Film and episode playback: the mount, its container plan and source probes,
// the loopback proxy sessions and audio switching, and the detail page's
// player extras.
export * from "./vod-mount/container-plan";
export { mountVodPlayback, createStallWatchdog, type VodMountContext, type StallWatchdogOptions } from "./vod-mount/mount";
export {
  registerVodProxySession,
  proxyRemoteVodSource,
  proxyLocalVodFile,
  discoverVodAudioTracks,
  type PreparedSource,
  type VodAudioTrack,
  type VodProxySession,
} from "./vod-mount/proxy-session";
export { createVodAudioSwitcher, type VodAudioSwitcher, type VodAudioSwitcherOptions } from "./vod-mount/audio-switcher";
export {
  createVodErrorToasts,
  createTrailerPlayer,
  bindPlayOnTvButton,
  createSubtitleDelayControl,
  formatSubtitleOffset,
  setTrailerEmbedBase,
  setCastSender,
  type VodErrorToasts,
  type CastSender,
} from "./vod-mount/extras";
