// The /receiver page: starts the LAN receiver and shows the pairing screen
// (name, addresses, pair code with its renewal), plays what paired senders ask
// for through the receiver engine (latest request wins), obeys their remote
// commands and the local remote's keys, reports every state change to the
// receiver service, forwards the page's log lines, and runs the screensaver.

// This file is the page's wiring; its concerns live in page/, around one page
// state (page/state.ts).

import { initI18n } from "../platform/i18n";
import { buildGetAppCard } from "./receiver-app-card";
import { markLaunchChimed } from "../kit/ui-sounds";
import { listenReceiverEvents } from "./page/events";
import { installKeys } from "./page/keys";
import { applyReceiverStatus, startReceiver } from "./page/pairing";
import { createPageEngine } from "./page/engine";
import { createPageAmbient } from "./page/screensaver";
import { enqueuePlay, playPendingFromOtherPage } from "./page/plays";
import { reportPlaybackState } from "./page/report";
import { startBurnInShift } from "./page/screen";
import { createPageState, type ReceiverStatusLike, type Report } from "./page/state";

export { RECEIVER_EXITED_KEY, RECEIVER_PENDING_PLAY_KEY } from "./page/state";

export interface ReceiverPageHandle {
  /** Resolves once the receiver start (or its status fallback) has been applied. */
  started: Promise<void>;
  applyReceiverStatus(status: ReceiverStatusLike): void;
  enqueuePlay(raw: unknown): Promise<void>;
  reportPlaybackState(partial: Report): void;
}

export function initReceiverPage(): ReceiverPageHandle {
  const appCard = buildGetAppCard();
  if (appCard) document.querySelector("#receiver-idle .receiver-idle__bottom")?.append(appCard);
  void initI18n().catch(() => {});
  markLaunchChimed();

  // The engine and the screensaver call back only after the state exists.
  const embedded = createPageEngine({
    report: (r) => reportPlaybackState(s, r),
    onSessionEnded: () => {
      s.activeEngine = null;
    },
  });
  const ambient = createPageAmbient();
  const s = createPageState(embedded, ambient);

  installKeys(s);
  startBurnInShift();

  ambient.setPairingInfo(s.primaryAddress, s.pairCodeText);
  ambient.notifyPlaybackState(s.lastState);

  listenReceiverEvents(s);

  const started = startReceiver(s);

  playPendingFromOtherPage(s);

  return {
    started,
    applyReceiverStatus: (status) => applyReceiverStatus(s, status),
    enqueuePlay: (raw) => enqueuePlay(s, raw),
    reportPlaybackState: (partial) => reportPlaybackState(s, partial),
  };
}
