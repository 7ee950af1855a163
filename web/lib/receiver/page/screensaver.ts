// The receiver page's screensaver, made over the page's ambient markup; its
// artwork comes from the active playlist.

import { createReceiverAmbient, type ReceiverAmbient } from "../receiver-ambient";
import { $ } from "./state";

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
