// The poster menu of a hub strip or library card, loaded when a menu first
// opens: the card's playlist credentials, the film's stream address and
// download, the channel's stream address.

import { getCached } from "../data/cache";
import { entryToCreds, getState, isDesktopHost, loadCreds, type XtreamCreds } from "../data/creds";
import { readCachedLiveChannels } from "../data/live-catalog";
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

/** Opens the poster menu of a card unless it is gone from the page meanwhile. */
export async function openCardMenu(card: MenuCard, playlistId: string, anchor: HTMLElement, point: { x: number; y: number }): Promise<void> {
  const target = menuTarget(card);
  if (!target || !playlistId) return;
  const creds = await credsFor(playlistId);
  if (!anchor.isConnected) return;
  const xtream = !!(creds.host && creds.user && creds.pass);
  let onDownload: (() => void) | undefined;
  let buildStreamUrl: (() => string | null) | undefined;
  let open: () => void;
  if (target.kind === "vod") {
    open = () => location.assign(`/movies/detail?id=${enc(target.id)}`);
    onDownload = () => location.assign(`/movies/detail?id=${enc(target.id)}&download=1`);
    const ext = cachedFilmExtension(playlistId, target.id);
    buildStreamUrl = () => (xtream ? buildMovieStreamUrl(creds, target.id, ext ?? "mp4") : null);
  } else if (target.kind === "live") {
    open = () => location.assign(`/livetv?channel=${enc(target.id)}`);
    const ch = readCachedLiveChannels(playlistId).find((c) => Number(c.id) === Number(target.id));
    const own = typeof ch?.url === "string" && ch.url ? ch.url : null;
    if (own || xtream) buildStreamUrl = () => own ?? buildLiveStreamUrl(creds, target.id, creds.liveContainer);
  } else {
    open = () => location.assign(`/series/detail?id=${enc(target.id)}`);
  }
  let onPlayOnTv: (() => void) | undefined;
  if (xtream && isDesktopHost && target.kind === "vod") {
    const { castXtreamVodToTv } = await import("../cast/tv-cast-play");
    const ext = cachedFilmExtension(playlistId, target.id);
    onPlayOnTv = castXtreamVodToTv({ creds, playlistId, vodId: target.id, containerExt: ext, title: target.name || null, logo: target.logo });
  } else if (xtream && isDesktopHost && target.kind === "series") {
    const { castSeriesNextUpToTv } = await import("../cast/tv-cast-next");
    onPlayOnTv = castSeriesNextUpToTv({ creds, playlistId, seriesId: target.id, title: target.name || null, logo: target.logo });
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
