// Episodes of a series on the receiver of the current cast: the flat episode
// list of the provider's series information and casting one episode of it.

import { logger } from "../platform/log";
import { castPlay, getCastSession, sessionAsDevice, updateCastSession } from "./tv-cast";
import { buildVodCastDescriptor, isCastableSrc } from "../player/tv-cast-descriptor";
import { credsForPlaylist } from "./tv-cast-live";

export interface FlatEpisode {
  season: number;
  episodeNum: number;
  id: string | number;
  containerExt: string | null;
  title: string | null;
}

const errorText = (e: unknown) => (e instanceof Error ? e.message : String(e));
const isObj = (v: unknown): v is Record<string, unknown> => !!v && typeof v === "object" && !Array.isArray(v);
const numberOf = (v: unknown) => (v === null || v === undefined || v === "" ? Number.NaN : Number(v));

function flatEntry(raw: unknown, fallbackSeason: unknown): FlatEpisode | null {
  if (!isObj(raw)) return null;
  const season = numberOf(raw.season ?? fallbackSeason);
  const episodeNum = numberOf(raw.episode_num);
  if (!Number.isFinite(season) || !Number.isFinite(episodeNum)) return null;
  const id = typeof raw.id === "number" || typeof raw.id === "string" ? raw.id : "";
  const ext = raw.container_extension;
  const title = raw.title;
  return {
    season,
    episodeNum,
    id,
    containerExt: typeof ext === "string" && ext ? ext : null,
    title: typeof title === "string" && title ? title : null,
  };
}

/** Every episode of the series information in the provider's order; entries without a usable season or number are skipped. */
export function flattenSeriesEpisodes(info: unknown): FlatEpisode[] {
  if (!isObj(info)) return [];
  const episodes = info.episodes;
  const out: FlatEpisode[] = [];
  const add = (raw: unknown, season: unknown) => {
    const e = flatEntry(raw, season);
    if (e) out.push(e);
  };
  if (Array.isArray(episodes)) for (const raw of episodes) add(raw, 1);
  else if (isObj(episodes)) {
    for (const [key, list] of Object.entries(episodes)) if (Array.isArray(list)) for (const raw of list) add(raw, key);
  }
  return out;
}

export function sortEpisodes(episodes: readonly FlatEpisode[]): FlatEpisode[] {
  return episodes.slice().sort((a, b) => a.season - b.season || a.episodeNum - b.episodeNum);
}

export async function loadSeriesEpisodes(playlistId: string, seriesId: string | number): Promise<FlatEpisode[]> {
  try {
    const { requestSeriesInfo } = await import("../data/series-seasons");
    return sortEpisodes(flattenSeriesEpisodes(await requestSeriesInfo(playlistId, seriesId)));
  } catch (e) {
    logger.warn("[xt:tv-cast-episode] episode list load failed:", errorText(e));
    return [];
  }
}

export async function castSeriesEpisode(
  playlistId: string,
  seriesId: string | number,
  season: number,
  episodeNum: number,
  options: { entry?: FlatEpisode; resumeSeconds?: number } = {},
): Promise<boolean> {
  const cast = getCastSession();
  if (!cast) return false;
  try {
    const episode =
      options.entry ?? (await loadSeriesEpisodes(playlistId, seriesId)).find((e) => e.season === season && e.episodeNum === episodeNum);
    if (!episode) return false;
    const creds = await credsForPlaylist(playlistId);
    if (!creds || !creds.host || !creds.user || !creds.pass) return false;
    const { buildSeriesStreamUrl } = await import("../provider/stream-urls");
    const src = buildSeriesStreamUrl(creds, episode.id, episode.containerExt);
    if (!isCastableSrc(src)) return false;
    const descriptor = buildVodCastDescriptor({
      src,
      title: episode.title || `S${season}E${episodeNum}`,
      logo: cast.logo,
      resumeSeconds: options.resumeSeconds ?? 0,
    });
    await castPlay(sessionAsDevice(cast), descriptor, {
      seriesContext: { playlistId, seriesId: String(seriesId), season, episodeNum },
    });
    if (cast.contentHref) updateCastSession({ contentHref: cast.contentHref });
    return true;
  } catch (e) {
    logger.warn("[xt:tv-cast-episode] castSeriesEpisode failed:", errorText(e));
    return false;
  }
}
