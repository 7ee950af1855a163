// The resolution chip over the live player ("1080p" when the picture size is
// known or changes). One at a time: a new tune, a replay, a hand-off and the
// radio display remove it; a mounted live stream brings it back.
import { attachQualityChip } from "../player/quality-badge";
import type { PlayerHandle } from "../player/player-runtime";
import { el, page } from "./state";

let detach: (() => void) | null = null;

export function disposeQualityChip(): void {
  const d = detach;
  detach = null;
  try {
    d?.();
  } catch {
    // The player it watched is gone already.
  }
}

/** Attaches the chip to the player's wrapper for `handle` (the mounted player by default). */
export function attachLiveQualityChip(handle: PlayerHandle | null = page.playerHandle): void {
  disposeQualityChip();
  const wrap = el("player-wrap");
  if (!handle || !wrap) return;
  detach = attachQualityChip(wrap, handle);
}
