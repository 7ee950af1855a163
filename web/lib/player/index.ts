// player/: everything that touches a <video> engine: the player runtime
// (player-runtime/), film and episode playback (vod-mount/), the page side of
// the audio proxies, engine choice for cast descriptors, catch-up playback,
// stream health and stream diagnostics with their dialogs, the player chrome.
// Imports platform/ to kit/.
export {};
