// The receiver's local remote: play/pause, 10 s seeks and Back while something
// plays, Back (or the Exit button) leaving the receiver otherwise, and Retry.

import { isTvDevice } from "../../platform/tv-detect";
import { isBackKey, normalizeKey } from "../../platform/tv-keys";
import { enqueuePlay } from "./plays";
import { flashSeek } from "./screen";
import { $, RECEIVER_EXITED_KEY, type ReceiverPageState } from "./state";

const SEEK_STEP_S = 10;

// ---- leaving ----
function exitReceiver(s: ReceiverPageState): void {
  s.activeEngine?.teardown();
  s.activeEngine = null;
  try {
    sessionStorage.setItem(RECEIVER_EXITED_KEY, "1");
  } catch {
    // the boot redirect may then return here
  }
  location.assign(isTvDevice() ? "/tv" : "/");
}

// ---- keys and buttons ----
export function installKeys(s: ReceiverPageState): void {
  document.addEventListener("keydown", (e) => {
    const retry = $("receiver-error-retry");
    if (retry && document.activeElement === retry) return;
    const key = normalizeKey(e);
    const playerShown = $("receiver-player")?.hidden === false;
    if (s.activeEngine || s.playsInProgress > 0 || playerShown) {
      if (key === "Enter" || key === " " || key === "MediaPlayPause") {
        e.preventDefault();
        s.activeEngine?.control(s.lastState === "paused" ? "resume" : "pause");
      } else if ((key === "ArrowLeft" || key === "ArrowRight") && !s.currentIsLive) {
        e.preventDefault();
        if (s.activeEngine) {
          const delta = key === "ArrowLeft" ? -SEEK_STEP_S : SEEK_STEP_S;
          s.activeEngine.control("seek", Math.max(0, s.lastPosition + delta));
          flashSeek(s, delta);
        }
      } else if (isBackKey(e)) {
        e.preventDefault();
        s.activeEngine?.control("stop");
      }
      return;
    }
    if (isBackKey(e)) {
      e.preventDefault();
      exitReceiver(s);
    }
  });
  $("receiver-exit")?.addEventListener("click", () => exitReceiver(s));
  $("receiver-error-retry")?.addEventListener("click", () => {
    if (s.lastRequest !== null) void enqueuePlay(s, s.lastRequest);
  });
}
