// The receiver page's screensaver: after 90 s without input while nothing
// plays, a slideshow of film and series artwork (the active playlist's library,
// else artwork a sender pushed within 7 days, else the titles cast here) with a
// clock and the pairing address and code, or a breathing brand screen when no
// artwork exists. Any input wakes it; a key that wakes it does nothing else.
// This file is the screensaver's wiring; its concerns live in ambient/, around
// one state per screensaver (ambient/state.ts).

import { playable, recompute } from "./ambient/library";
import { makeInputHandler, restartIdle } from "./ambient/idle";
import { enterArtwork, leave } from "./ambient/slides";
import { normalisePushedEntries, PUSHED_KEY, recordCastHistory, writeJson } from "./ambient/sources";
import { createAmbientState, IDLE_LIKE, stop, type ReceiverAmbientDom } from "./ambient/state";
import { logger } from "../platform/log";

export type { CastHistoryEntry, ReceiverSlide } from "./ambient/sources";
export type { ReceiverAmbientDom } from "./ambient/state";
export {
  historyAsEntries,
  normalisePushedEntries,
  normalisePushedEntry,
  pickAmbientCandidates,
  readCastHistory,
  readPushedManifest,
  recordCastHistory,
  slideOf,
} from "./ambient/sources";
export { receiverIdleMs } from "./ambient/idle";

export interface ReceiverAmbient {
  notifyPlaybackState(state: string): void;
  noteCastDescriptor(d: { title?: unknown; logo?: unknown }): void;
  notePushedManifest(entries: unknown): void;
  setPairingInfo(address: string, code: string): void;
  destroy(): void;
}

export function createReceiverAmbient(o: { dom: ReceiverAmbientDom; getPlaylistId: () => Promise<string | null> }): ReceiverAmbient {
  const s = createAmbientState(o);
  const dom = s.dom;
  s.hooks.restartIdle = () => restartIdle(s);

  const onInput = makeInputHandler(s);
  document.addEventListener("keydown", onInput, true);
  document.addEventListener("pointermove", onInput);
  document.addEventListener("pointerdown", onInput);
  restartIdle(s);

  return {
    notifyPlaybackState(state) {
      const was = IDLE_LIKE.has(s.lastState);
      s.lastState = state;
      if (!IDLE_LIKE.has(state)) {
        if (s.mode === "ambient") leave(s);
        s.idleTimer = stop(s.idleTimer);
      } else if (!was) {
        s.summary = "";
        restartIdle(s);
      }
    },
    noteCastDescriptor(d) {
      recordCastHistory(d);
    },
    notePushedManifest(entries) {
      const kept = normalisePushedEntries(entries);
      logger.info("[xt:receiver-ambient] pushed manifest received:", Array.isArray(entries) ? entries.length : 0, "entries,", kept.length, "kept");
      if (!kept.length) return;
      writeJson(PUSHED_KEY, { at: Date.now(), entries: kept });
      recompute(s);
      if (s.mode !== "ambient") return;
      const list = playable(s);
      if (s.kind === "brand" && list.length) enterArtwork(s, list);
      else if (s.kind === "artwork") s.slides = list;
    },
    setPairingInfo(address, code) {
      if (dom.address) dom.address.textContent = address;
      if (dom.code) dom.code.textContent = code;
    },
    destroy() {
      s.destroyed = true;
      s.idleTimer = stop(s.idleTimer);
      s.slideTimer = stop(s.slideTimer);
      s.clockTimer = stop(s.clockTimer);
      if (s.burnTimer !== null) clearInterval(s.burnTimer);
      document.removeEventListener("keydown", onInput, true);
      document.removeEventListener("pointermove", onInput);
      document.removeEventListener("pointerdown", onInput);
    },
  };
}
