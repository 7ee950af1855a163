// Playing a source just attached to the live player. The web view rejects a
// play() called before the engine has attached its media source with an
// AbortError (the load that attach starts aborts it); on a busy machine that
// is the rule rather than the exception. The refused play is asked for again
// once the element can play, so a tune, an error retry or a stall re-tune
// never leaves a buffered stream paused behind the spinner until the stall
// sentinel fires.
import { logger } from "../platform/log";
import type { PlayerHandle } from "../player/player-runtime";
import { el } from "./state";

const TAG = "[xt:livetv]";
const HAVE_FUTURE_DATA = 3;

let dropRetry: (() => void) | null = null;

/** Removes the armed retry of an earlier play, if any (a new tune's source replaces it). */
export function dropPlayRetry(): void {
  dropRetry?.();
  dropRetry = null;
}

/**
 * Plays `handle`'s attached source. A refused play() is retried once, when
 * the element can play, as long as `isCurrent` holds; `what` names the caller
 * in the log ("initial", "stall-retune"). One retry is armed at a time for the page.
 */
export function playWhenReady(handle: PlayerHandle, isCurrent: () => boolean, what: string, facts: Record<string, unknown> = {}): void {
  const result = (() => {
    try {
      return handle.play();
    } catch (e) {
      return Promise.reject(e);
    }
  })();
  result?.catch((e: unknown) => {
    const name = e instanceof Error ? e.name : String(e);
    const text = `${TAG} ${what} play() rejected - re-arming on canplay`;
    if (name === "AbortError") logger.debug(text, { ...facts, error: name });
    else logger.info(text, { ...facts, error: name });
    const media = handle.getMediaElement() ?? el("player-wrap")?.querySelector("video");
    if (!media) return;
    dropPlayRetry();
    const onCanPlay = () => {
      dropRetry = null;
      if (!isCurrent()) return;
      handle.play()?.catch((err: unknown) => logger.warn(`${TAG} retry play() rejected`, { ...facts, error: String(err) }));
    };
    if (media.readyState >= HAVE_FUTURE_DATA) return onCanPlay();
    // Armed until the media can play, however long the first segments take.
    media.addEventListener("canplay", onCanPlay, { once: true });
    dropRetry = () => media.removeEventListener("canplay", onCanPlay);
  });
}
