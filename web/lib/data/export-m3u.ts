// A playlist's live channels as M3U export records, and writing an M3U text to
// a file the user picks through the host's save dialog.

import { entryToCreds, type PlaylistEntry, type XtreamCreds } from "./creds";
import { dialogSaveFile, fsWriteTextFile } from "../platform/host";
import type { M3uExportEntry } from "../provider/m3u-serializer";
import { buildLiveStreamUrl } from "../provider/stream-urls";
import type { ChannelRecord } from "./tmdb-backfill";

export { sanitizeFileName as sanitizeFilename } from "../platform/format";

type EnsureLive = (creds: XtreamCreds, playlistId: string, options: { force?: boolean }) => Promise<unknown>;

let ensureLiveOverride: EnsureLive | null = null;

/** For tests: the catalogue loader to use instead of the catalogue module's. */
export function setEnsureLiveForTests(fn: EnsureLive | null): void {
  ensureLiveOverride = fn;
}

async function loadLive(creds: XtreamCreds, id: string): Promise<unknown> {
  if (ensureLiveOverride) return ensureLiveOverride(creds, id, { force: true });
  const catalog = (await import("./catalog")) as Record<string, unknown>;
  const ensureLive = catalog.ensureLive as EnsureLive | undefined;
  if (typeof ensureLive !== "function") throw new Error("catalogue loading unavailable");
  return ensureLive(creds, id, { force: true });
}

const orNull = <T>(v: T | null | undefined): T | null => (v === undefined || v === null ? null : v);
const nonZero = (v: unknown): boolean => typeof v === "number" ? v !== 0 && Number.isFinite(v) : !!v && v !== "0";

/** The live catalogue of a playlist (loaded afresh) as export records, with the count of channels left out. */
export async function buildM3UEntriesForEntry(entry: PlaylistEntry): Promise<{ entries: M3uExportEntry[]; skippedCount: number }> {
  const creds = entryToCreds(entry);
  const loaded = await loadLive(creds, entry._id);
  const channels = Array.isArray(loaded) ? (loaded as (ChannelRecord | null | undefined)[]) : [];
  const xtream = entry.type === "xtream";
  const entries: M3uExportEntry[] = [];
  let skippedCount = 0;
  for (const ch of channels) {
    if (!ch || typeof ch !== "object" || ch.unresolved) {
      skippedCount++;
      continue;
    }
    let url = typeof ch.url === "string" ? ch.url : "";
    if (!url && xtream && ch.id !== undefined && ch.id !== null) {
      url = buildLiveStreamUrl(creds, ch.id, creds.liveContainer === "ts" ? "ts" : "m3u8");
    }
    if (!url) {
      skippedCount++;
      continue;
    }
    const archived = xtream && nonZero(ch.tvArchive);
    entries.push({
      name: typeof ch.name === "string" ? ch.name : "",
      url,
      logo: orNull(ch.logo),
      category: orNull(ch.category),
      categories: Array.isArray(ch.categories) ? ch.categories : [],
      tvgId: orNull(ch.tvgId),
      tvgName: null,
      chno: orNull(ch.chno),
      catchup: orNull(ch.catchup) ?? (archived ? "xc" : null),
      catchupDays: orNull(ch.catchupDays) ?? (archived && nonZero(ch.tvArchiveDuration) ? (ch.tvArchiveDuration as number) : null),
      catchupSource: orNull(ch.catchupSource),
      catchupCorrection: orNull(ch.catchupCorrection),
      tvgShift: orNull(ch.tvgShift),
      userAgent: orNull(ch.userAgent),
      referer: orNull(ch.referer),
      tvgType: null,
      isRadio: !!ch.isRadio,
      manifestType: orNull(ch.manifestType),
      drmScheme: orNull(ch.drmScheme),
      licenseKey: orNull(ch.licenseKey),
    });
  }
  return { entries, skippedCount };
}

/** Asks for a destination and writes the text there unchanged. */
export async function saveM3UText(fileName: string, text: string): Promise<{ cancelled: boolean; savedTo: string }> {
  const path = await dialogSaveFile({ defaultPath: fileName, filters: [{ name: "M3U", extensions: ["m3u", "m3u8"] }] });
  if (!path) return { cancelled: true, savedTo: "" };
  await fsWriteTextFile(path, text);
  return { cancelled: false, savedTo: path };
}
