// The receiver page's two parts made over its markup: the embedded playback
// engine and the screensaver.

import { createEmbeddedReceiverEngine, type ReceiverEngine } from "../../player/engine-select";
import { createReceiverAmbient, type ReceiverAmbient } from "../receiver-ambient";
import { $, type Report } from "./state";

// ---- engine ----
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

// ---- screensaver ----
export function createPageAmbient(): ReceiverAmbient {
  return createReceiverAmbient({
    dom: {
      idle: $("receiver-idle"),
      root: $("receiver-ambient"),
      layerA: $("receiver-ambient-layer-a"),
      layerB: $("receiver-ambient-layer-b"),
      lockup: $("receiver-ambient-lockup"),
      clock: $("receiver-ambient-clock"),
      brand: $("receiver-ambient-brand"),
      brandMark: $("receiver-ambient-brand-mark"),
      poster: $<HTMLImageElement>("receiver-ambient-poster"),
      address: $("receiver-ambient-address"),
      code: $("receiver-ambient-code"),
      foreground: $("receiver-ambient-foreground"),
      logo: $<HTMLImageElement>("receiver-ambient-logo"),
      title: $("receiver-ambient-title"),
    },
    getPlaylistId: async () => {
      try {
        return (await (await import("../../data/creds")).getActiveEntry())?._id ?? null;
      } catch {
        return null;
      }
    },
  });
}
