// Live channels on the receiver of the current cast: resolve a channel of a
// playlist into a live play request and cast it, keeping the window of channel
// ids that previous and next channel walk through.

import type { XtreamCreds } from "../data/creds";
import { logger } from "../platform/log";
import type { ChannelRecord } from "../data/tmdb-backfill";
import { buildLiveCastContext, castPlay, getCastSession, sessionAsDevice, updateCastSession, type LiveCastContext } from "./tv-cast";
import { buildLiveCastDescriptor, isCastableSrc, type PlayRequest } from "../player/tv-cast-descriptor";

const errorText = (e: unknown) => (e instanceof Error ? e.message : String(e));

export async function credsForPlaylist(playlistId: string): Promise<XtreamCreds | null> {
  const { getEntries, entryToCreds } = await import("../data/creds");
  const entry = (await getEntries()).find((e) => e._id === playlistId);
  return entry ? entryToCreds(entry) : null;
}

export async function resolveLiveStreamUrl(playlistId: string, channel: Pick<ChannelRecord, "url">, channelId: string | number): Promise<string | null> {
  if (channel.url) return channel.url;
  const creds = await credsForPlaylist(playlistId);
  if (!creds || !creds.host || !creds.user || !creds.pass) return null;
  const { buildLiveStreamUrl } = await import("../provider/stream-urls");
  return buildLiveStreamUrl(creds, channelId, creds.liveContainer ?? null);
}

/** The playlist's channel with this id (compared as text): the cached list first, else the loaded catalogue. */
export async function findLiveChannel(playlistId: string, channelId: string | number): Promise<ChannelRecord | null> {
  const id = String(channelId);
  const { readCachedLiveChannels } = await import("../data/live-catalog");
  const cached = readCachedLiveChannels(playlistId).find((c) => String(c.id) === id);
  if (cached) return cached;
  const creds = await credsForPlaylist(playlistId);
  if (!creds) return null;
  const { ensureLive } = await import("../data/catalog");
  return (await ensureLive(creds, playlistId)).find((c) => String(c.id) === id) ?? null;
}

export async function resolveLiveChannelCastDescriptor(
  playlistId: string,
  channelId: string | number,
): Promise<{ channel: ChannelRecord; descriptor: PlayRequest } | null> {
  try {
    const channel = await findLiveChannel(playlistId, channelId);
    if (!channel) return null;
    const src = await resolveLiveStreamUrl(playlistId, channel, String(channelId));
    if (!src || !isCastableSrc(src, { live: true })) return null;
    const headers = channel.userAgent || channel.referer ? { userAgent: channel.userAgent ?? null, referer: channel.referer ?? null } : undefined;
    const drm =
      channel.manifestType || channel.licenseKey
        ? { manifestType: channel.manifestType ?? null, drmScheme: channel.drmScheme ?? null, licenseKey: channel.licenseKey ?? null }
        : undefined;
    const descriptor = buildLiveCastDescriptor({
      src,
      title: channel.name || "",
      logo: channel.logo || undefined,
      drm: drm as PlayRequest["drm"],
      headers: headers as PlayRequest["headers"],
    });
    return { channel, descriptor };
  } catch (e) {
    logger.warn("[xt:tv-cast-live] resolveLiveChannelCastDescriptor failed:", errorText(e));
    return null;
  }
}

export function liveContextForChannel(
  current: LiveCastContext | undefined | null,
  playlistId: string,
  channelId: string | number,
  groupChannelIds: string[],
): LiveCastContext | undefined {
  const id = String(channelId);
  if (current && current.playlistId === playlistId) {
    const index = current.channelIds.indexOf(id);
    if (index >= 0) return { ...current, index };
  }
  return buildLiveCastContext(playlistId, groupChannelIds, id);
}

export async function castLiveChannel(
  playlistId: string,
  channelId: string | number,
  options: { liveContext?: LiveCastContext; groupChannelIds?: string[] } = {},
): Promise<boolean> {
  const cast = getCastSession();
  if (!cast) return false;
  const id = String(channelId);
  try {
    const resolved = await resolveLiveChannelCastDescriptor(playlistId, id);
    if (!resolved) return false;
    const liveContext = options.liveContext ?? liveContextForChannel(cast.liveContext, playlistId, id, options.groupChannelIds ?? [id]);
    await castPlay(sessionAsDevice(cast), resolved.descriptor, { liveContext });
    updateCastSession({ contentHref: `/livetv?channel=${id}` });
    return true;
  } catch (e) {
    logger.warn("[xt:tv-cast-live] castLiveChannel failed:", errorText(e));
    return false;
  }
}
