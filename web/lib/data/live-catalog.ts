// A synchronous view of a playlist's cached live channels with the user's
// channel edits applied, so pages can render from memory before any request.
// Only records already in memory are read: callers hydrate the "live" and
// "m3u" kinds first.

import { getCached } from "./cache";
import { logger } from "../platform/log";
import { applyChannelOverrides, ensureLoaded, getChannelOverrides } from "./preferences";
import type { ChannelRecord } from "./tmdb-backfill";

function arrayData(playlistId: string, kind: string): ChannelRecord[] | null {
  const view = getCached<unknown>(playlistId, kind);
  return view && Array.isArray(view.data) ? (view.data as ChannelRecord[]) : null;
}

/** The cached channels with edits applied: the Xtream list when it has channels, else the M3U one. */
export function readCachedLiveChannels(playlistId: string, options: { includeHidden?: boolean } = {}): ChannelRecord[] {
  if (!playlistId) return [];
  const live = arrayData(playlistId, "live");
  if (live && live.length > 0) return applyLiveOverrides(live, playlistId, false, options);
  const list = arrayData(playlistId, "m3u") ?? live ?? [];
  return applyLiveOverrides(list, playlistId, true, options);
}

/** True when either live kind has a record in memory, even an empty one. */
export function hasCachedLiveChannels(playlistId: string): boolean {
  if (!playlistId) return false;
  return getCached(playlistId, "live") !== null || getCached(playlistId, "m3u") !== null;
}

/** The playlist's channel edits applied; on any failure the channels unchanged. */
export function applyLiveOverrides(
  channels: ChannelRecord[],
  playlistId: string,
  isM3U: boolean,
  options: { includeHidden?: boolean } = {},
): ChannelRecord[] {
  if (!playlistId) return channels;
  try {
    return applyChannelOverrides(channels, getChannelOverrides(playlistId), {
      isM3U: !!isM3U,
      includeHidden: options?.includeHidden === true,
    });
  } catch (e) {
    logger.warn("[xt:catalog] channel overrides skipped:", e instanceof Error ? e.message : String(e));
    return channels;
  }
}

/** Settles once the preferences are loaded; a load failure leaves edits inactive but still resolves. */
export async function ensureOverridesReady(): Promise<void> {
  try {
    await ensureLoaded();
  } catch (e) {
    logger.warn("[xt:catalog] preferences load failed, overrides inactive:", e instanceof Error ? e.message : String(e));
  }
}
