// Previous and next on the receiver of the current cast (the channel window or
// the series' episodes), the automatic advance to the next episode when one
// ends, and the series next-up rule: the episode with which playing a whole
// series starts.

import { logger } from "../platform/log";
import { getCastSession, type CastSession, type CastStateValue, type LiveCastContext } from "./tv-cast";
import { castSeriesEpisode, flattenSeriesEpisodes, loadSeriesEpisodes, sortEpisodes, type FlatEpisode } from "./tv-cast-episode";
import { castLiveChannel } from "./tv-cast-live";

export { flattenSeriesEpisodes, loadSeriesEpisodes, type FlatEpisode } from "./tv-cast-episode";
export { castLiveChannel, credsForPlaylist, resolveLiveChannelCastDescriptor, resolveLiveStreamUrl } from "./tv-cast-live";

export interface NeighborAvailability {
  previous: boolean;
  next: boolean;
}

export interface SeriesNextUp {
  episodeId: string | number;
  containerExt: string | null;
  season: number;
  episodeNum: number;
  title: string | null;
  resumeSeconds: number;
}

const errorText = (e: unknown) => (e instanceof Error ? e.message : String(e));
const NONE: NeighborAvailability = { previous: false, next: false };

export function neighborChannelIndex(context: LiveCastContext, direction: number): number | null {
  const n = context.channelIds.length;
  if (n < 2) return null;
  return (((context.index + direction) % n) + n) % n;
}

export function neighborEpisode(
  episodes: readonly FlatEpisode[],
  current: { season: number; episodeNum: number },
  direction: number,
): { season: number; episodeNum: number } | null {
  const sorted = sortEpisodes(episodes);
  const at = sorted.findIndex((e) => e.season === current.season && e.episodeNum === current.episodeNum);
  if (at < 0) return null;
  const target = sorted[at + direction];
  return target ? { season: target.season, episodeNum: target.episodeNum } : null;
}

export function neighborAvailability(cast: CastSession | null | undefined): NeighborAvailability {
  if (!cast) return { ...NONE };
  if (cast.liveContext) {
    const both = cast.liveContext.channelIds.length >= 2;
    return { previous: both, next: both };
  }
  if (cast.seriesContext) return { previous: true, next: true };
  return { ...NONE };
}

async function seriesInfoOf(playlistId: string, seriesId: string | number): Promise<unknown> {
  const { requestSeriesInfo } = await import("../data/series-seasons");
  return requestSeriesInfo(playlistId, seriesId);
}

export async function resolveNeighborAvailability(cast: CastSession | null | undefined): Promise<NeighborAvailability> {
  if (!cast) return { ...NONE };
  const series = cast.seriesContext;
  if (!series) return neighborAvailability(cast);
  try {
    const info = await seriesInfoOf(series.playlistId, series.seriesId);
    // No information at all is a failed lookup (the lookup answers null rather than throwing).
    if (!info) return neighborAvailability(cast);
    const episodes = flattenSeriesEpisodes(info);
    const current = { season: series.season, episodeNum: series.episodeNum };
    return { previous: !!neighborEpisode(episodes, current, -1), next: !!neighborEpisode(episodes, current, 1) };
  } catch {
    return neighborAvailability(cast);
  }
}

export async function castNeighbor(direction: number): Promise<boolean> {
  try {
    const cast = getCastSession();
    if (!cast) return false;
    const live = cast.liveContext;
    if (live) {
      const target = neighborChannelIndex(live, direction);
      if (target === null) return false;
      return await castLiveChannel(live.playlistId, live.channelIds[target]!, { liveContext: { ...live, index: target } });
    }
    const series = cast.seriesContext;
    if (series) {
      const episodes = await loadSeriesEpisodes(series.playlistId, series.seriesId);
      const target = neighborEpisode(episodes, { season: series.season, episodeNum: series.episodeNum }, direction);
      if (!target) return false;
      const entry = episodes.find((e) => e.season === target.season && e.episodeNum === target.episodeNum);
      return await castSeriesEpisode(series.playlistId, series.seriesId, target.season, target.episodeNum, { entry });
    }
    return false;
  } catch (e) {
    logger.warn("[xt:tv-cast-next] castNeighbor failed:", errorText(e));
    return false;
  }
}

export function shouldAutoAdvance(cast: CastSession | null | undefined, state: Pick<CastStateValue, "state"> | null | undefined, playbackSeen: boolean): boolean {
  if (!cast || !cast.seriesContext || cast.isLive) return false;
  return state?.state === "ended" && playbackSeen;
}

/** One per cast: fires once per episode, and only after it was seen playing or paused. */
export function createAutoAdvanceTracker(): { observe: (cast: CastSession | null | undefined, state: Pick<CastStateValue, "state">) => boolean } {
  let playbackSeen = false;
  let fired = false;
  return {
    observe(cast, state) {
      if (state.state === "playing" || state.state === "paused") {
        playbackSeen = true;
        fired = false;
        return false;
      }
      if (fired) return false;
      const advance = shouldAutoAdvance(cast, state, playbackSeen);
      if (advance) fired = true;
      return advance;
    },
  };
}

export async function resolveSeriesNextUp(playlistId: string, seriesId: string | number): Promise<SeriesNextUp | null> {
  const episodes = sortEpisodes(flattenSeriesEpisodes(await seriesInfoOf(playlistId, seriesId)));
  if (!episodes.length) return null;
  const { getSeriesProgressSummary } = await import("../data/preferences");
  const summary = getSeriesProgressSummary(playlistId, seriesId);
  const up = (e: FlatEpisode, resumeSeconds: number): SeriesNextUp => ({
    episodeId: e.id,
    containerExt: e.containerExt,
    season: e.season,
    episodeNum: e.episodeNum,
    title: e.title,
    resumeSeconds,
  });
  const first = up(episodes[0]!, 0);
  const season = Number(summary?.lastSeason ?? Number.NaN);
  const episodeNum = Number(summary?.lastEpisodeNum ?? Number.NaN);
  if (!summary || summary.lastSeason === null || summary.lastEpisodeNum === null || !Number.isFinite(season) || !Number.isFinite(episodeNum)) {
    return first;
  }
  const at = episodes.findIndex((e) => e.season === season && e.episodeNum === episodeNum);
  if (at < 0) return first;
  const last = summary.lastWatched as { completed?: unknown; position?: unknown };
  if (!last.completed) {
    const position = Number(last.position);
    return up(episodes[at]!, Number.isFinite(position) && position > 0 ? position : 0);
  }
  return up(episodes[Math.min(at + 1, episodes.length - 1)]!, 0);
}

/**
 * Play on TV for a whole series (poster menus): the device picker, then the
 * series' next-up episode from its saved position. Returns the click handler.
 */
export function castSeriesNextUpToTv(o: {
  creds: { host: string; port: string; user: string; pass: string };
  playlistId: string;
  seriesId: string | number;
  title?: string | null;
  logo?: string | null;
}): () => void {
  return () => {
    void (async () => {
      let next: SeriesNextUp | null = null;
      try {
        next = await resolveSeriesNextUp(o.playlistId, o.seriesId);
      } catch (e) {
        logger.warn("[xt:tv-cast-next] next-up failed:", errorText(e));
      }
      if (!next) {
        const { translate } = await import("../platform/i18n");
        const { showToast } = await import("../kit/toast");
        showToast({ title: translate("cast.remote.episodesEmpty") });
        return;
      }
      const { castXtreamEpisodeToTv } = await import("./tv-cast-play");
      castXtreamEpisodeToTv({
        creds: o.creds,
        playlistId: o.playlistId,
        seriesId: o.seriesId,
        episodeId: next.episodeId,
        containerExt: next.containerExt,
        season: next.season,
        episodeNum: next.episodeNum,
        title: next.title || o.title || `S${next.season}E${next.episodeNum}`,
        logo: o.logo ?? null,
        resumeSeconds: next.resumeSeconds,
        contentHref: `/series/detail?id=${encodeURIComponent(String(o.seriesId))}`,
      })();
    })();
  };
}
