// Mono audio (the Web Audio downmix of the player's sound) is not built yet:
// these stand-ins keep the mount's and the engines' calls in place and do nothing.
import type { PlayerHandle } from "./types";

/** Stand-in: binds nothing; the returned detach does nothing. */
export function bindMonoAudio(_handle: PlayerHandle): () => void {
  return () => {};
}

/** Stand-in: no mono graph exists yet, so there is nothing to warn about. */
export function warnMonoCrossOrigin(_element: HTMLMediaElement, _url: string): void {}
