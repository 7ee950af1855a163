// One episode's values as the page shows, plays and records it: number,
// title, season, label, progress meta, stream address and known duration.
import type { XtreamCreds } from "../../data/creds";
import { parseClock } from "../../platform/format";
import { translate } from "../../platform/i18n";
import { buildSeriesStreamUrl } from "../../provider/stream-urls";
import { num, str } from "../detail-core";
import type { Episode } from "./model";
import type { SeriesPage } from "./state";

/** The series' name, or "" while only the fallback title is known. */
export const seriesName = (page: SeriesPage) => page.core.itemName();
export const epNum = (ep: Episode) => (ep.episode_num !== undefined && ep.episode_num !== null && str(ep.episode_num) !== "" ? str(ep.episode_num) : "");
export const epTitle = (ep: Episode) => str(ep.title).trim();
export const epFallback = (ep: Episode) => translate("series.episode.fallback", { n: epNum(ep) || "?" });
export const epSeason = (page: SeriesPage, ep: Episode) => str(ep.season).trim() || page.s.season;

export const episodeLabel = (page: SeriesPage, ep: Episode): string => {
  const season = epSeason(page, ep);
  const n = epNum(ep);
  return [seriesName(page), season && n ? `S${season}E${n}` : "", epTitle(ep)].filter(Boolean).join(" · ");
};
export const episodeMeta = (page: SeriesPage, ep: Episode) => ({
  seriesId: page.seriesId,
  season: epSeason(page, ep) || undefined,
  episodeNum: epNum(ep) ? Number(epNum(ep)) : undefined,
  episodeTitle: epTitle(ep),
  seriesName: seriesName(page),
  seriesLogo: page.s.item?.logo ?? undefined,
});
export const episodeUrl = (page: SeriesPage, ep: Episode, creds: XtreamCreds | null = page.s.creds): string => {
  if (ep._directUrl) return ep._directUrl;
  if (!creds?.host || !creds.user || !creds.pass) return "";
  return buildSeriesStreamUrl(creds, ep.id, ep.container_extension || "mp4");
};
export const knownDuration = (ep: Episode | null) => {
  if (!ep) return 0;
  const secs = num(ep.info?.duration_secs);
  return secs > 0 ? secs : parseClock(str(ep.info?.duration)) || 0;
};
export const altEpisode = (page: SeriesPage) => page.s.current ?? page.s.nextUp;
