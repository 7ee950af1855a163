// The receiver service's events to the page: status, a newly paired sender, a
// play, a remote command and a sender's screensaver artwork.

import { hasHost, listen } from "../../platform/host";
import { applyReceiverStatus } from "./pairing";
import { enqueuePlay } from "./plays";
import { flashPaired } from "./screen";
import type { ReceiverPageState, ReceiverStatusLike } from "./state";

export function listenReceiverEvents(s: ReceiverPageState): void {
  const { ambient } = s;
  if (hasHost()) {
    void listen<ReceiverStatusLike>("xt:receiver-status", (e) => applyReceiverStatus(s, e.payload ?? {})).catch(() => {});
    void listen<{ deviceName?: unknown }>("xt:receiver-paired", (e) => flashPaired(s, e.payload?.deviceName)).catch(() => {});
    void listen<{ descriptor?: unknown }>("xt:receiver-play", (e) => void enqueuePlay(s, e.payload?.descriptor)).catch(() => {});
    void listen<{ action?: unknown; seconds?: unknown; level?: unknown; muted?: unknown }>("xt:receiver-control", (e) => {
      const p = e.payload;
      if (!p || !s.activeEngine) return;
      if (p.action === "volume") {
        if (typeof p.level === "number" && typeof p.muted === "boolean") s.activeEngine.setVolume(p.level, p.muted);
        return;
      }
      if (p.action === "pause" || p.action === "resume" || p.action === "seek" || p.action === "stop") s.activeEngine.control(p.action, p.seconds);
    }).catch(() => {});
    void listen<{ entries?: unknown }>("xt:receiver-ambient", (e) => ambient.notePushedManifest(e.payload?.entries)).catch(() => {});
  }
}
