// Playing an episode: the page's shared detail playback wired to the current
// episode, and the play operation with its cast values and source.
import { pushRecent, getProgress } from "../../data/preferences";
import { resolveStreamUrlWithFailover } from "../../data/xtream-api";
import { translate } from "../../platform/i18n";
import { logger } from "../../platform/log";
import { toastError } from "../../kit/toast";
import { buildSeriesStreamUrl } from "../../provider/stream-urls";
import { num } from "../detail-core";
import { createDetailPlayback, isResumable, type DetailPlayback } from "../detail-playback";
import { passwordEditHref, playlistLabel, playlistMissingPassword } from "../missing-password";
import { altEpisode, epFallback, epNum, episodeLabel, episodeMeta, episodeUrl, epSeason, epTitle, knownDuration, seriesName } from "./episode";
import { markNowPlaying } from "./episodes";
import type { Episode } from "./model";
import { LOG, type SeriesPage } from "./state";
import { dismissUpNext, showUpNext } from "./up-next";

/** The page's playback: its element ids and settings, the values read from the current (or next-up) episode. */
export function createSeriesPlayback(page: SeriesPage): DetailPlayback {
  const { s, el, seriesId } = page;
  return createDetailPlayback({
    ids: {
      poster: "series-detail-poster",
      wrap: "series-detail-player-wrap",
      video: "series-player",
      pip: "series-detail-pip",
      scale: "series-detail-scale",
      stats: "series-detail-stats",
      health: "series-detail-health",
      subtitleDelayButton: "series-subtitle-delay-btn",
      subtitleDelayDialog: "series-subtitle-delay-dialog",
      openExternal: "series-detail-open-external",
      playOnTv: "series-detail-play-tv",
      trailer: "series-detail-trailer",
      trailerWrap: "series-detail-trailer-wrap",
      trailerFrame: "series-detail-trailer-frame",
      trailerClose: "series-detail-trailer-close",
      trailerExternal: "series-detail-trailer-external",
    },
    logTag: LOG,
    prematureEndedLogTag: LOG,
    progressKind: "episode",
    remuxContentKind: "episode",
    scaleKind: "series",
    statsKind: "series",
    playlistId: () => s.pid,
    contentId: () => s.current?.id ?? null,
    progressMeta: () => (s.current ? episodeMeta(page, s.current) : {}),
    scaleItemId: () => seriesId,
    sessionLabel: () => [seriesName(page), s.current ? epTitle(s.current) : ""].filter(Boolean).join(" - "),
    nameHint: () => (s.current ? epTitle(s.current) : "") || seriesName(page),
    title: () => {
      const ep = altEpisode(page);
      return (ep ? episodeLabel(page, ep) : "") || seriesName(page);
    },
    logo: () => s.item?.logo ?? null,
    knownDurationSeconds: () => knownDuration(s.current),
    altSrc: () => {
      const ep = altEpisode(page);
      return ep ? episodeUrl(page, ep) || null : null;
    },
    altSrcBuilder: () => {
      const ep = altEpisode(page);
      if (!ep || ep._directUrl) return null;
      return (c) => buildSeriesStreamUrl(c, ep.id, ep.container_extension || "mp4");
    },
    castContext: () => {
      if (!s.pid || !s.item) return null;
      const ep = altEpisode(page);
      return {
        seriesContext: {
          playlistId: s.pid,
          seriesId: String(seriesId),
          season: ep ? num(epSeason(page, ep)) : 0,
          episodeNum: ep ? num(epNum(ep)) : 0,
        },
      };
    },
    trailerUrl: () => s.trailer,
    trailerTitle: () => el.title?.textContent?.trim() ?? "",
    replay: (o) => {
      if (s.current) void playEpisode(page, s.current, o);
    },
    pushRecent: () => {
      if (s.pid && s.item) pushRecent(s.pid, "series", seriesId, s.item.name, s.item.logo);
    },
    onCompleted: () => {
      if (s.current) showUpNext(page, s.current);
    },
  });
}

/** No address for the episode: a playlist without its password says so and offers to enter it. */
async function showNoEpisodeStream(): Promise<void> {
  const entry = await playlistMissingPassword();
  logger.warn(`${LOG} no stream address for the episode`, { missingPassword: !!entry });
  if (!entry) {
    toastError(translate("detail.error.noStreamEpisode"));
    return;
  }
  toastError(translate("detail.error.noPasswordEpisode", { playlist: playlistLabel(entry) }), {
    duration: 10_000,
    action: { label: translate("detail.error.enterPassword"), onClick: () => window.location.assign(passwordEditHref(entry)) },
  });
}

export async function playEpisode(page: SeriesPage, ep: Episode, options: { forceLocal?: boolean; isAutomaticRetry?: boolean } = {}): Promise<void> {
  const { s, el, seriesId, playback } = page;
  if (!s.item || !ep) return;
  const rec = s.pid ? getProgress(s.pid, "episode", ep.id) : null;
  await playback.play(
    {
      cast: {
        source: async () => episodeUrl(page, ep) || null,
        title: episodeLabel(page, ep),
        logo: s.item.logo,
        resumeSeconds: isResumable(rec) ? rec.position : 0,
        durationSeconds: knownDuration(ep),
        contentHref: `/series/detail?id=${seriesId}`,
        context: s.pid
          ? { seriesContext: { playlistId: s.pid, seriesId: String(seriesId), season: num(epSeason(page, ep)), episodeNum: num(epNum(ep)) } }
          : null,
      },
      resolveSource: async (stale) => {
        if (ep._directUrl) return ep._directUrl;
        if (!s.creds?.host || !s.creds.user || !s.creds.pass) {
          if (!stale()) await showNoEpisodeStream();
          return null;
        }
        try {
          return await resolveStreamUrlWithFailover((c) => buildSeriesStreamUrl(c, ep.id, ep.container_extension || "mp4"));
        } catch (e) {
          logger.warn(`${LOG} stream url failover failed:`, e);
          return episodeUrl(page, ep);
        }
      },
      onRouted: () => {
        dismissUpNext(page);
        s.nowPlayingId = ep.id;
        markNowPlaying(page);
        if (el.nowPlaying) el.nowPlaying.textContent = `S${epSeason(page, ep)}E${epNum(ep) || "?"} · ${epTitle(ep) || epFallback(ep)}`;
        s.current = ep;
      },
    },
    options,
  );
}
