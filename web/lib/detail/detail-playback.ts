// Playback of a detail page: one play operation that routes a film or an
// episode to an external player or the embedded player (through
// mountVodPlayback), the resume rule, progress and completion records, the
// player buttons, the trailer panel, and the teardown on reload and page exit.
// Each detail page holds one instance wired to its own elements and values.
//
// One module per concern in playback/, around one state per page
// (playback/state.ts); createDetailPlayback creates that state, binds the
// buttons and listeners in their order and hands the page its operations.

import { installAltButtons, installTrailer, refreshAltButtons, setTrailerVisible } from "./playback/buttons";
import { installPageExit, pause, retirePlaybackHelpers, teardownForReload } from "./playback/lifecycle";
import { play } from "./playback/play";
import { installScaleEvents } from "./playback/player-ui";
import { createPlaybackState } from "./playback/state";
import type { DetailPlayback, DetailPlaybackConfig } from "./playback/types";

export { RESUME_MAX_FRACTION, RESUME_MIN_SECONDS, formatResumeTime, isResumable, resumePosition } from "./playback/resume";
export type { DetailPlayback, DetailPlaybackConfig, DetailPlaybackIds, PlayOptions, PlayRoute } from "./playback/types";

export function createDetailPlayback(c: DetailPlaybackConfig): DetailPlayback {
  const pb = createPlaybackState(c);
  installAltButtons(pb);
  installTrailer(pb);
  installScaleEvents(pb);
  installPageExit(pb);

  return {
    play: (route, options) => play(pb, route, options),
    retirePlaybackHelpers: () => retirePlaybackHelpers(pb),
    teardownForReload: () => teardownForReload(pb),
    refreshAltButtons: () => refreshAltButtons(pb),
    setTrailerVisible: () => setTrailerVisible(pb),
    handle: () => pb.handle,
    pause: () => pause(pb),
    isStale: (gen) => gen !== pb.generation,
  };
}
