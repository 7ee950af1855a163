// The series detail page: seasons and episodes of one series, opened at once
// from what the device holds and filled in from get_series_info and TMDB.
// Episodes play through the shared detail playback; when one ends, an up-next
// card counts down into the next.
//
// One module per concern in series/, around one page state (series/state.ts);
// this script creates the page, wires the modules together and starts a load.

import { ACTIVE_CHANGED_EVENT } from "../data/creds";
import { translate } from "../platform/i18n";
import { logger } from "../platform/log";
import { installDownloadEvents } from "./series/download-buttons";
import { drawList, installWatchedMarks } from "./series/episodes";
import { load } from "./series/load";
import { createSeriesPlayback, playEpisode } from "./series/play";
import { enrichSeries } from "./series/season";
import { createSeriesPage, LOG } from "./series/state";

export { SERIES_INFO_TTL_MS } from "./series/load";
export { UP_NEXT_SECONDS } from "./series/up-next";
export { cleanDownloadTitle, episodesBySeason, nextEpisodeAfter, sortedSeasonKeys, type Episode, type EpisodesBySeason } from "./series/model";

export function startSeriesDetailPage(): void {
  const page = createSeriesPage(enrichSeries);
  page.playback = createSeriesPlayback(page);
  page.hooks.playEpisode = (ep, options) => playEpisode(page, ep, options);
  page.hooks.drawList = (message) => drawList(page, message);

  installWatchedMarks(page);
  document.addEventListener(ACTIVE_CHANGED_EVENT, () => void load(page));
  installDownloadEvents(page);

  void load(page).catch((e) => {
    logger.error(`${LOG} load failed:`, e);
    page.core.fatal(translate("series.error.failedDetails"));
  });
}
