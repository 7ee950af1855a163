// The TV series detail view (/tv/series/detail?id=…&season=…&episode=…): the
// detail frame with a play button for the next-up episode, favourite, watch
// later and download, a row of seasons, the episode list of the selected
// season and a rail of similar series. A season and episode in the link are
// selected and focused. Generic episode titles and missing stills or plots are
// completed from TheTVDB when an id for it is known.

import { cachedRecord, getTvDetailChrome, recordHero, str, yearOf } from "./tv-detail";
import { setTvHandoff, type TvView } from "./tv-route";
import { mountSeriesDetail } from "./series/index";
import { queryNumber } from "./series/records";
import { lastSeen } from "./series/state";

export { episodesOf, nextUpOf, queryNumber, type EpisodeRecord, type NextUp } from "./series/records";

const view: TvView = {
  prepaint(root, url) {
    const id = queryNumber(url, "id") ?? 0;
    if (!(id > 0) || !lastSeen.playlist) return false;
    const rec = cachedRecord(lastSeen.playlist, "series", id);
    if (!rec) return false;
    setTvHandoff({ kind: "series", id });
    const chrome = getTvDetailChrome(root);
    chrome.setSkeleton(false);
    chrome.setHero(recordHero(rec, [yearOf(rec.year), str(rec.genre)].filter(Boolean).join(" · ")));
    return true;
  },

  mount(root, ctx) {
    return mountSeriesDetail(root, ctx);
  },
};

export default view;
