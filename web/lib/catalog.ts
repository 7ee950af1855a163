// Catalogue loading. This first part turns M3U playlist texts into channel
// records; the Xtream loaders and the warm-up runs come next.

import { looksLikeHlsPlaylist, parseM3U } from "./m3u-parser";
import { translate } from "./i18n";
import { normalizeText } from "./text";
import type { ChannelRecord } from "./tmdb-backfill";

function text(key: string, fallback: string): string {
  const t = translate(key);
  return t && t !== key ? t : fallback;
}

const HTTP_URL = /^https?:\/\//i;

/** The channels of an M3U text; an HLS or DASH playlist address is one direct-stream channel. */
export function m3uTextToChannels(
  m3uText: string,
  sourceUrl: string,
  streamHeaders?: { userAgent?: string; referer?: string } | null,
  logo?: string | null,
  manifestType?: string | null,
  drmScheme?: string | null,
  licenseKey?: string | null,
): ChannelRecord[] {
  const uncategorised = text("stream.uncategorized", "Uncategorized");
  const isDash = manifestType === "mpd";
  if (HTTP_URL.test(sourceUrl ?? "") && (isDash || looksLikeHlsPlaylist(m3uText))) {
    const name = text("stream.directStream", "Live stream");
    return [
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
    ];
  }
  const out: ChannelRecord[] = [];
  for (const e of parseM3U(m3uText).entries) {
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
  return out;
}
