// Playing the film: the page's shared detail playback wired to the film, the
// wait for its stream address, and the play operation with its cast values.
import { playlistMissingPassword, showMissingPassword } from "../missing-password";
import { getProgress, pushRecent } from "../../data/preferences";
import { resolveStreamUrlWithFailover } from "../../data/xtream-api";
import { translate } from "../../platform/i18n";
import { logger } from "../../platform/log";
import { createDetailPlayback, isResumable, type DetailPlayback } from "../detail-playback";
import { LOG, type MoviePage } from "./state";

const STREAM_WAIT_MS = 4000;
const STREAM_STEP_MS = 100;

const sleep = (ms: number) => new Promise((r) => setTimeout(r, ms));

/** The page's playback: its element ids and settings, the film's values. */
export function createMoviePlayback(page: MoviePage): DetailPlayback {
  const { s, el, filmId } = page;
  return createDetailPlayback({
    ids: {
      poster: "movie-detail-poster",
      wrap: "movie-detail-player-wrap",
      video: "movie-player",
      pip: "movie-detail-pip",
      scale: "movie-detail-scale",
      stats: "movie-detail-stats",
      health: "movie-detail-health",
      subtitleDelayButton: "movie-subtitle-delay-btn",
      subtitleDelayDialog: "movie-subtitle-delay-dialog",
      openExternal: "movie-detail-open-external",
      playOnTv: "movie-detail-play-tv",
      trailer: "movie-detail-trailer",
      trailerWrap: "movie-detail-trailer-wrap",
      trailerFrame: "movie-detail-trailer-frame",
      trailerClose: "movie-detail-trailer-close",
      trailerExternal: "movie-detail-trailer-external",
    },
    logTag: LOG,
    prematureEndedLogTag: "[xt:movies-detail]",
    progressKind: "vod",
    remuxContentKind: "movie",
    scaleKind: "vod",
    statsKind: "vod",
    playlistId: () => s.pid,
    contentId: () => (s.item ? filmId : null),
    progressMeta: () => ({ name: s.item?.name ?? "", logo: s.item?.logo ?? null }),
    scaleItemId: () => filmId,
    sessionLabel: () => s.item?.name ?? "",
    nameHint: () => s.item?.name ?? "",
    title: () => s.item?.name ?? "",
    logo: () => s.item?.logo ?? null,
    knownDurationSeconds: () => s.knownDuration,
    altSrc: () => s.streamUrl || null,
    altSrcBuilder: () => s.builder,
    castContext: () => (s.pid && s.item ? { vodContext: { playlistId: s.pid, vodId: String(filmId) } } : null),
    trailerUrl: () => s.trailer,
    trailerTitle: () => el.title?.textContent?.trim() ?? "",
    replay: (o) => void playMovie(page, o),
    pushRecent: () => {
      if (s.pid && s.item) pushRecent(s.pid, "vod", filmId, s.item.name, s.item.logo);
    },
  });
}

export async function waitForStream(page: MoviePage): Promise<boolean> {
  const { s } = page;
  for (let waited = 0; !s.streamUrl && waited < STREAM_WAIT_MS; waited += STREAM_STEP_MS) await sleep(STREAM_STEP_MS);
  return !!s.streamUrl;
}

// No address to play: a playlist whose password did not come back (a
// restore without its secrets) says so and leads to where it is entered.
async function showNoStream(page: MoviePage): Promise<void> {
  const { el } = page;
  const entry = await playlistMissingPassword();
  if (!el.plot) return;
  if (entry) {
    showMissingPassword(el.plot, entry, "detail.error.noPassword");
    return;
  }
  el.plot.textContent = translate("detail.error.noStream");
  el.plot.hidden = false;
}

export async function playMovie(page: MoviePage, options: { forceLocal?: boolean; isAutomaticRetry?: boolean } = {}): Promise<void> {
  const { s, filmId, playback } = page;
  if (!s.item) return;
  const rec = s.pid ? getProgress(s.pid, "vod", filmId) : null;
  await playback.play(
    {
      cast: {
        source: async () => {
          if (!s.builder) return s.streamUrl || null;
          try {
            return (await resolveStreamUrlWithFailover(s.builder)) || null;
          } catch (e) {
            logger.warn(`${LOG} failed to resolve cast stream url:`, e);
            return null;
          }
        },
        title: s.item.name,
        logo: s.item.logo,
        resumeSeconds: isResumable(rec) ? rec.position : 0,
        durationSeconds: s.knownDuration,
        contentHref: `/movies/detail?id=${filmId}`,
        context: s.pid ? { vodContext: { playlistId: s.pid, vodId: String(filmId) } } : null,
      },
      resolveSource: async (stale) => {
        if (!(await waitForStream(page))) {
          if (!stale()) await showNoStream(page);
          return null;
        }
        let src = s.streamUrl;
        if (s.builder) {
          try {
            src = (await resolveStreamUrlWithFailover(s.builder)) || src;
          } catch (e) {
            logger.warn(`${LOG} stream url failover failed:`, e);
          }
        }
        return src;
      },
    },
    options,
  );
}
