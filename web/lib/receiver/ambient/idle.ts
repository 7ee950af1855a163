// The screensaver's idle timer: 90 s without input while nothing plays starts
// it (artwork, else the brand screen); input wakes it and starts the wait over.

import { logger } from "../../platform/log";
import { playable, refreshLibrary } from "./library";
import { enterArtwork, enterBrand, leave } from "./slides";
import { readCastHistory, readPushedManifest } from "./sources";
import { IDLE_LIKE, stop, type AmbientState } from "./state";

const IDLE_MS = 90_000;
const TEST_IDLE_KEY = "xt_test_receiver_idle_ms";

/**
 * The idle delay: 90 s. A page driven by automation may shorten it through
 * localStorage "xt_test_receiver_idle_ms" (1 s up to the real delay), so a
 * test does not wait it out; other pages never read the key.
 */
export function receiverIdleMs(): number {
  try {
    if (typeof navigator === "undefined" || navigator.webdriver !== true) return IDLE_MS;
    const raw = localStorage.getItem(TEST_IDLE_KEY);
    const ms = raw === null ? NaN : Number(raw);
    if (Number.isFinite(ms) && ms >= 1000 && ms < IDLE_MS) return Math.round(ms);
  } catch {
    // no storage: the real delay
  }
  return IDLE_MS;
}

export const restartIdle = (s: AmbientState) => {
  s.idleTimer = stop(s.idleTimer);
  if (!s.destroyed) s.idleTimer = setTimeout(() => void onIdle(s), receiverIdleMs());
};

async function onIdle(s: AmbientState): Promise<void> {
  s.idleTimer = null;
  if (s.destroyed || s.mode === "ambient" || !IDLE_LIKE.has(s.lastState)) return;
  await refreshLibrary(s);
  // input, a state or a push may have changed things meanwhile
  if (s.destroyed || (s.mode as string) === "ambient") return;
  if (!IDLE_LIKE.has(s.lastState)) {
    restartIdle(s);
    return;
  }
  const list = playable(s);
  if (!list.length) {
    const pushed = readPushedManifest();
    const sum = `library=${s.library.length} pushed=${pushed ? pushed.length : 0} history=${readCastHistory().length}`;
    if (sum !== s.summary) {
      s.summary = sum;
      logger.info(`[xt:receiver-ambient] idle timeout with no playable artwork (${sum})`);
    }
    logger.info("[xt:receiver-ambient] no artwork available, showing brand fallback");
    enterBrand(s);
    return;
  }
  enterArtwork(s, list);
}

/** Any input: leaves the screensaver (a waking key does nothing else) and starts the wait over. */
export const makeInputHandler = (s: AmbientState) => (e: Event) => {
  if (s.destroyed) return;
  if (s.mode === "ambient") {
    leave(s);
    if (e.type === "keydown") {
      e.preventDefault();
      e.stopPropagation();
    }
  }
  if (IDLE_LIKE.has(s.lastState)) restartIdle(s);
};
