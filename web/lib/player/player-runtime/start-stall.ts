// Start-of-playback stalls of WebKit's Media Source Extensions. WebKit fires no
// "progress" while it waits, so the engines' own stall jumpers never see two
// cases: a playhead parked just before the first buffered frame (the first
// frame's timestamp is rarely exactly 0), and a seek into buffered media that
// never completes (the element stays "waiting" with seconds buffered ahead).
// Both are mended by moving the playhead a little further, until the element plays.

export const START_TICK_MS = 250;
export const START_TRIES = 120;
export const START_NUDGE_SECONDS = 0.1;
export const START_JUMPS = 3;
/** Ticks without progress, with media buffered ahead, before a stuck playhead is moved (2 s: a busy machine prerolls slowly). */
export const START_STUCK_TICKS = 8;

interface StallState {
  tries: number;
  jumps: number;
  stuckTicks: number;
  lastTime: number;
}

/**
 * One look at the element; returns the time to seek to, or null. Exported for
 * the unit tests, which drive it with plain objects.
 */
export function startStallStep(
  state: StallState,
  element: Pick<HTMLMediaElement, "buffered" | "readyState" | "currentTime">,
): number | null {
  const b = element.buffered;
  const t = element.currentTime;
  if (element.readyState >= 3 || b.length === 0) {
    state.stuckTicks = 0;
    state.lastTime = t;
    return null;
  }
  const start = b.start(0);
  const end = b.end(b.length - 1);
  // A seek while WebKit still prerolls the first appended media can fail its
  // pipeline ("Failed to push buffer"), so a parked playhead is moved only
  // once it has stayed parked as long as a stuck one.
  if (t < start + START_NUDGE_SECONDS && end - start > 2 * START_NUDGE_SECONDS) {
    if (t !== state.lastTime) {
      state.stuckTicks = 0;
      state.lastTime = t;
      return null;
    }
    if (++state.stuckTicks < START_STUCK_TICKS) return null;
    state.stuckTicks = 0;
    return start + START_NUDGE_SECONDS;
  }
  let ahead = 0;
  for (let i = 0; i < b.length; i++) if (b.start(i) <= t && t < b.end(i)) ahead = b.end(i) - t;
  if (ahead <= 2 * START_NUDGE_SECONDS || t !== state.lastTime) {
    state.stuckTicks = 0;
    state.lastTime = t;
    return null;
  }
  if (++state.stuckTicks < START_STUCK_TICKS) return null;
  state.stuckTicks = 0;
  return t + START_NUDGE_SECONDS;
}

/** Watches the element until it plays, the engine is replaced, or the limits run out. Returns the stop function. */
export function startStartupGapJumper(element: HTMLMediaElement, isActive: () => boolean): () => void {
  const state: StallState = { tries: 0, jumps: 0, stuckTicks: 0, lastTime: -1 };
  let timer: ReturnType<typeof setInterval> | null = null;
  const stop = () => {
    if (timer !== null) clearInterval(timer);
    timer = null;
    element.removeEventListener("playing", stop);
  };
  const tick = () => {
    if (!isActive() || ++state.tries > START_TRIES || state.jumps >= START_JUMPS) return stop();
    try {
      const to = startStallStep(state, element);
      if (to === null) return;
      state.jumps++;
      state.lastTime = to;
      element.currentTime = to;
    } catch {
      // The element went away; the next tick stops.
    }
  };
  element.addEventListener("playing", stop);
  timer = setInterval(tick, START_TICK_MS);
  return stop;
}
