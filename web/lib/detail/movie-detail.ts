// The film detail page: opens at once with what the device holds (the title's
// own copy of its catalogue record, download record, cached provider details
// and enrichment; the whole catalogue is read after the first paint), then asks
// the provider (get_vod_info) and TMDB, filling the page in as answers come.
// Playback goes through the shared detail playback.
//
// One module per concern in movie/, around one page state (movie/state.ts);
// this script creates the page, wires the modules together and starts a load.

import { ACTIVE_CHANGED_EVENT } from "../data/creds";
import { translate } from "../platform/i18n";
import { logger } from "../platform/log";
import { installButtons } from "./movie/buttons";
import { installDownloadEvents } from "./movie/download-button";
import { load } from "./movie/load";
import { createMoviePlayback } from "./movie/play";
import { createMoviePage, LOG } from "./movie/state";

export { VOD_INFO_TTL_MS } from "./movie/load";
export { formatRuntime, vodInfoViews, vodStreamSource } from "./movie/vod-info";

export function startMovieDetailPage(): void {
  const page = createMoviePage();
  page.playback = createMoviePlayback(page);

  installButtons(page);
  installDownloadEvents(page);
  document.addEventListener(ACTIVE_CHANGED_EVENT, () => void load(page));

  void load(page).catch((e) => {
    logger.error(`${LOG} load failed:`, e);
    page.core.fatal(translate("detail.error.failedTryPlay"));
  });
}
