// The receiver page's embedded playback engine, made over the page's player
// markup.

import { createEmbeddedReceiverEngine, type ReceiverEngine } from "../../player/engine-select";
import { $, type Report } from "./state";

export function createPageEngine(callbacks: { report: (r: Report) => void; onSessionEnded: () => void }): ReceiverEngine {
  return createEmbeddedReceiverEngine(
    {
      idleEl: $("receiver-idle"),
      playerViewEl: $("receiver-player"),
      videoEl: $<HTMLVideoElement>("receiver-video"),
      titleWrapEl: $("receiver-title-wrap"),
      titleEl: $("receiver-title"),
      loadingEl: $("receiver-loading"),
      loadingTitleEl: $("receiver-loading-title"),
      pausedEl: $("receiver-paused"),
      errorEl: $("receiver-error"),
      errorMessageEl: $("receiver-error-message"),
      errorCountdownEl: $("receiver-error-countdown"),
      errorRetryEl: $("receiver-error-retry"),
    },
    {
      report: (r) => callbacks.report(r as Report),
      onSessionEnded: () => callbacks.onSessionEnded(),
    },
  );
}
