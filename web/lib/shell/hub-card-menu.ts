// The poster menu of a hub strip or library card, loaded when a menu first
// opens: the card's playlist credentials, the film's stream address and
// download, the channel's stream address, and Play on TV for each kind.

import { getCached } from "../data/cache";
import { entryToCreds, getState, isDesktopHost, loadCreds, type XtreamCreds } from "../data/creds";
import { readCachedLiveChannels } from "../data/live-catalog";
import { getProgress } from "../data/preferences";
import type { ChannelRecord } from "../data/tmdb-backfill";
import type { FlatEpisode } from "../cast/tv-cast-episode";
import { openPosterMenu } from "./poster-menu";
import { buildLiveStreamUrl, buildMovieStreamUrl } from "../provider/stream-urls";

export interface MenuCard {
  kind: "vod" | "series" | "live" | "episode";
  id: string | number;
  name: string;
  logo: string | null;
  seriesId?: string | number;
  seriesName?: string;
}

/** What the menu acts on: an episode acts on its series; null when nothing opens. */
export function menuTarget(card: MenuCard): { kind: "vod" | "series" | "live"; id: string | number; name: string; logo: string | null } | null {
  if (card.kind === "episode") {
    if (card.seriesId === undefined || card.seriesId === null || card.seriesId === "") return null;
    return { kind: "series", id: card.seriesId, name: card.seriesName || card.name, logo: card.logo };
  }
  return { kind: card.kind, id: card.id, name: card.name, logo: card.logo };
}

async function credsFor(playlistId: string): Promise<XtreamCreds> {
  try {
    const entry = (await getState()).entries.find((e) => e._id === playlistId);
    if (entry) return entryToCreds(entry);
  } catch {
    // fall back to the active playlist
  }
  return loadCreds();
}

export function cachedFilmExtension(playlistId: string, id: string | number): string | null {
  const info = getCached<Record<string, unknown>>(playlistId, "vod_info_" + id)?.data;
  if (!info || typeof info !== "object") return null;
  const pick = (o: unknown) => (o && typeof o === "object" ? (o as Record<string, unknown>).container_extension : undefined);
  const ext = pick(info.movie_data) ?? pick(info.info);
  return typeof ext === "string" && ext ? ext : null;
}

const enc = (v: unknown) => encodeURIComponent(String(v));

/** The position a cast resumes at: an unfinished record's position past 30 s, else 0; with its duration when known. */
export function castResume(playlistId: string, kind: "vod" | "episode", id: string | number): { resumeSeconds: number; durationSeconds?: number } {
  const rec = getProgress(playlistId, kind, id);
  if (!rec || rec.completed) return { resumeSeconds: 0 };
  const position = Number(rec.position) || 0;
  const duration = Number(rec.duration) || 0;
  return { resumeSeconds: position > 30 ? position : 0, ...(duration > 0 ? { durationSeconds: duration } : {}) };
}

/** The stream address of a channel card: the channel's own, else the Xtream live address; null when neither exists. */
export function channelSrcBuilder(channel: ChannelRecord | undefined, id: string | number, creds: XtreamCreds): (() => string) | null {
  const own = typeof channel?.url === "string" && channel.url ? channel.url : null;
  if (own) return () => own;
  if (creds.host && creds.user && creds.pass) return () => buildLiveStreamUrl(creds, id, creds.liveContainer);
  return null;
}

/** The episode an episode card casts, from its series record, with its own resume position; null when the record lacks it. */
export async function cardEpisode(
  playlistId: string,
  seriesId: string | number,
  episodeId: string | number,
  fallbackTitle: string,
): Promise<{ episode: FlatEpisode; title: string; resumeSeconds: number } | null> {
  const [{ requestSeriesInfo }, { flattenSeriesEpisodes }] = await Promise.all([import("../data/series-seasons"), import("../cast/tv-cast-episode")]);
  const info = await requestSeriesInfo(playlistId, seriesId).catch(() => null);
  const episode = flattenSeriesEpisodes(info).find((e) => String(e.id) === String(episodeId));
  if (!episode) return null;
  return { episode, title: episode.title || fallbackTitle, resumeSeconds: castResume(playlistId, "episode", episodeId).resumeSeconds };
}

/** Opens the poster menu of a card unless it is gone from the page meanwhile. */
export async function openCardMenu(card: MenuCard, playlistId: string, anchor: HTMLElement, point: { x: number; y: number }): Promise<void> {
  const target = menuTarget(card);
  if (!target || !playlistId) return;
  const creds = await credsFor(playlistId);
  if (!anchor.isConnected) return;
  const xtream = !!(creds.host && creds.user && creds.pass);
  let onDownload: (() => void) | undefined;
  let buildStreamUrl: (() => string | null) | undefined;
  let onPlayOnTv: (() => void) | undefined;
  let open: () => void;
  if (target.kind === "vod") {
    open = () => location.assign(`/movies/detail?id=${enc(target.id)}`);
    onDownload = () => location.assign(`/movies/detail?id=${enc(target.id)}&download=1`);
    const ext = cachedFilmExtension(playlistId, target.id);
    buildStreamUrl = () => (xtream ? buildMovieStreamUrl(creds, target.id, ext ?? "mp4") : null);
    if (xtream && isDesktopHost) {
      const { castXtreamVodToTv } = await import("../cast/tv-cast-play");
      onPlayOnTv = castXtreamVodToTv({
        creds,
        playlistId,
        vodId: target.id,
        containerExt: ext,
        title: target.name || null,
        logo: target.logo,
        ...castResume(playlistId, "vod", target.id),
      });
    }
  } else if (target.kind === "live") {
    open = () => location.assign(`/livetv?channel=${enc(target.id)}`);
    const channels = readCachedLiveChannels(playlistId);
    const ch = channels.find((c) => Number(c.id) === Number(target.id));
    const src = channelSrcBuilder(ch, target.id, creds);
    if (src) {
      buildStreamUrl = src;
      if (isDesktopHost) {
        const [cast, play] = await Promise.all([import("../cast/tv-cast"), import("../cast/tv-cast-play")]);
        const ids = channels.map((c) => String(c.id));
        onPlayOnTv = play.castLiveChannelToTv({
          contentTitle: target.name || null,
          title: target.name || "",
          logo: target.logo,
          buildSrc: src,
          drm: ch && (ch.manifestType || ch.licenseKey) ? { manifestType: ch.manifestType ?? null, drmScheme: ch.drmScheme ?? null, licenseKey: ch.licenseKey ?? null } : undefined,
          headers: ch && (ch.userAgent || ch.referer) ? { userAgent: ch.userAgent ?? null, referer: ch.referer ?? null } : undefined,
          liveContext: cast.buildLiveCastContext(playlistId, ids, String(target.id)),
        });
      }
    }
  } else {
    open = () => location.assign(`/series/detail?id=${enc(target.id)}`);
    if (xtream && isDesktopHost && card.kind === "episode") {
      // An episode card casts its own episode, from where it was left.
      const { castXtreamEpisodeToTv } = await import("../cast/tv-cast-play");
      onPlayOnTv = () =>
        void cardEpisode(playlistId, target.id, card.id, target.name).then((found) => {
          if (!found) return;
          castXtreamEpisodeToTv({
            creds,
            playlistId,
            seriesId: target.id,
            episodeId: found.episode.id,
            containerExt: found.episode.containerExt,
            season: found.episode.season,
            episodeNum: found.episode.episodeNum,
            title: found.title,
            logo: target.logo,
            resumeSeconds: found.resumeSeconds,
            contentHref: `/series/detail?id=${enc(target.id)}`,
          })();
        });
    } else if (xtream && isDesktopHost) {
      const { castSeriesNextUpToTv } = await import("../cast/tv-cast-next");
      onPlayOnTv = castSeriesNextUpToTv({ creds, playlistId, seriesId: target.id, title: target.name || null, logo: target.logo });
    }
  }
  if (!anchor.isConnected) return;
  openPosterMenu({
    ...(onPlayOnTv ? { onPlayOnTv } : {}),
    kind: target.kind,
    entry: { id: target.id, name: target.name, logo: target.logo },
    activePlaylistId: playlistId,
    anchor,
    point,
    onOpen: open,
    ...(onDownload ? { onDownload } : {}),
    ...(buildStreamUrl ? { buildStreamUrl } : {}),
  });
}
