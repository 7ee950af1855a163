// The playback's lifecycle: pausing and stopping, retiring the helpers of a
// play, the resume position and progress writes, and the teardown on reload
// and page exit.
import { clearHeroBackdrop } from "../../data/morph-detail";
import { getProgress, setProgress } from "../../data/preferences";
import { clearRichPresence } from "../../platform/discord-rpc";
import { isResumable } from "./resume";
import { quiet, type PlaybackState } from "./state";

export const stopLocal = (pb: PlaybackState) => {
  quiet(() => pb.handle?.pause());
  quiet(() => pb.handle?.reset());
  retirePlaybackHelpers(pb);
};
export const pause = (pb: PlaybackState) => quiet(() => pb.handle?.pause());

export function retirePlaybackHelpers(pb: PlaybackState): void {
  quiet(() => pb.audioSwitcher?.dispose());
  pb.audioSwitcher = null;
  quiet(() => pb.audioDiscovery?.abort());
  pb.audioDiscovery = null;
  quiet(() => pb.mkvSession?.stop());
  pb.mkvSession = null;
  quiet(() => pb.stallDetach?.());
  pb.stallDetach = null;
  quiet(() => pb.qualityDetach?.());
  pb.qualityDetach = null;
}

export const resumeSeconds = (pb: PlaybackState) => {
  const pid = pb.c.playlistId();
  const id = pb.c.contentId();
  if (!pid || id === null) return 0;
  const rec = getProgress(pid, pb.c.progressKind, id);
  return isResumable(rec) ? rec.position : 0;
};

export const writeProgress = (pb: PlaybackState, position: number, duration: number) => {
  const pid = pb.c.playlistId();
  const id = pb.c.contentId();
  if (!pid || id === null) return;
  setProgress(pid, pb.c.progressKind, id, position, duration, pb.c.progressMeta());
};

async function disposeHandle(pb: PlaybackState): Promise<void> {
  const h = pb.handle;
  pb.handle = null;
  quiet(() => h?.pause());
  quiet(() => pb.fullscreenKeysCleanup?.());
  pb.fullscreenKeysCleanup = null;
  try {
    await h?.dispose();
  } catch {
    // Ignored, as every failure of the player's teardown.
  }
}

export async function teardownForReload(pb: PlaybackState): Promise<void> {
  pb.generation++;
  await disposeHandle(pb);
  retirePlaybackHelpers(pb);
  pb.progressBound = false;
}

/** Leaving the page: the position saved, the player and its helpers released, the backdrop and presence cleared. */
export function installPageExit(pb: PlaybackState): void {
  window.addEventListener("pagehide", () => {
    try {
      const pid = pb.c.playlistId();
      const id = pb.c.contentId();
      if (pid && id !== null && pb.handle) {
        const t = Number(pb.handle.currentTime()) || 0;
        const d = Number(pb.handle.duration()) || 0;
        if (t > 1) writeProgress(pb, t, d);
      }
      quiet(() => pb.handle?.pause());
      quiet(() => pb.handle?.dispose());
      pb.handle = null;
      retirePlaybackHelpers(pb);
      quiet(() => pb.subtitleDelay?.teardown());
    } catch {
      // Leaving the page must not fail.
    }
    clearHeroBackdrop(document.querySelector<HTMLElement>("[data-modal-ambient]"));
    quiet(() => clearRichPresence());
  });
}
