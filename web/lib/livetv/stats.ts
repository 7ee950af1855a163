// The page's playback-stats recorder: the stats overlay over the player and
// one stream-health session per playback attempt, made on first use.
import { getPlayerBackend } from "../platform/app-settings";
import { createPlayerStats, type PlayerStats } from "../player/quality-badge";
import { el, page } from "./state";

let stats: PlayerStats | null = null;

export function liveStats(): PlayerStats {
  return (stats ??= createPlayerStats({
    getHandle: () => page.playerHandle,
    getContainer: () => el("player-wrap"),
    backendLabel: () => page.playerBackend || getPlayerBackend(),
    sessionKind: "live",
    isSuppressed: () => el("player-wrap")?.getAttribute("data-radio-mode") === "on",
  }));
}

/** A tune's health entry: an automatic re-tune is a fall-back of the session it continues, any other opens a new one. */
export function noteTuneStart(reason: string, label: string, seq: number): void {
  if (reason.startsWith("auto:")) liveStats().record("fallback", reason);
  else liveStats().startSession({ label, seq });
}
