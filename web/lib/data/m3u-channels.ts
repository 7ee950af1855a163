// M3U texts to channel records, without the dictionary: the caller passes the
// two labels, so the catalogue worker builds exactly what the page builds.

import { looksLikeHlsPlaylist, parseM3U } from "../provider/m3u-parser";
import { normalizeText } from "../platform/text";
import type { ChannelRecord } from "./tmdb-backfill";

export interface M3UChannelLabels {
  uncategorized: string;
  directStream: string;
}

export interface M3UChannelSource {
  sourceUrl: string;
  streamHeaders?: { userAgent?: string; referer?: string } | null;
  logo?: string | null;
  manifestType?: string | null;
  drmScheme?: string | null;
  licenseKey?: string | null;
}

const HTTP_URL = /^https?:\/\//i;

/** Channels and header guide addresses of an M3U text; an HLS or DASH address is one direct-stream channel. */
export function m3uChannelsOf(
  m3uText: string,
  source: M3UChannelSource,
  labels: M3UChannelLabels,
): { channels: ChannelRecord[]; epgUrls: string[] } {
  const { sourceUrl, streamHeaders, logo, manifestType, drmScheme, licenseKey } = source;
  const uncategorised = labels.uncategorized;
  const isDash = manifestType === "mpd";
  if (HTTP_URL.test(sourceUrl ?? "") && (isDash || looksLikeHlsPlaylist(m3uText))) {
    const name = labels.directStream;
    return {
      epgUrls: [],
      channels: [
        {
          id: 1,
          name,
          category: uncategorised,
          categories: [uncategorised],
          logo: logo || null,
          tvgShift: null,
          norm: normalizeText(`${name} ${uncategorised}`),
          url: sourceUrl,
          isRadio: false,
          catchup: null,
          catchupDays: null,
          catchupSource: null,
          catchupCorrection: null,
          userAgent: streamHeaders?.userAgent || null,
          referer: streamHeaders?.referer || null,
          manifestType: isDash ? "mpd" : null,
          drmScheme: drmScheme || null,
          licenseKey: licenseKey || null,
        },
      ],
    };
  }
  const parsed = parseM3U(m3uText);
  const out: ChannelRecord[] = [];
  for (const e of parsed.entries) {
    if (!e.url || !e.name) continue;
    const category = e.category || uncategorised;
    const record: ChannelRecord = {
      id: out.length + 1,
      name: e.name,
      category,
      categories: e.categories.length > 0 ? e.categories : [category],
      logo: e.logo,
      norm: normalizeText(`${e.name} ${category}${e.tvgId ? ` ${e.tvgId}` : ""}`),
      tvgShift: e.tvgShift,
      url: e.url,
      isRadio: !!e.isRadio,
      catchup: e.catchup,
      catchupDays: e.catchupDays,
      catchupSource: e.catchupSource,
      catchupCorrection: e.catchupCorrection,
      userAgent: e.userAgent,
      referer: e.referer,
      manifestType: e.manifestType,
      drmScheme: e.drmScheme,
      licenseKey: e.licenseKey,
    };
    if (e.tvgId) record.tvgId = e.tvgId;
    if (e.chno !== null) record.chno = e.chno;
    out.push(record);
  }
  return { channels: out, epgUrls: parsed.epgUrls };
}
