// Texts of the downloads page: sizes, speeds, the summary line and the
// order of the active rows.
import type { DownloadRecord, DownloadSource } from "../data/downloads";

export function formatSize(bytes: number | null | undefined): string {
  const n = Number(bytes);
  if (!n || !Number.isFinite(n) || n <= 0) return "0 B";
  if (n < 1024) return `${n} B`;
  if (n < 1048576) return `${(n / 1024).toFixed(1)} KB`;
  if (n < 1073741824) return `${(n / 1048576).toFixed(1)} MB`;
  return `${(n / 1073741824).toFixed(2)} GB`;
}

/** "" for no rate (callers that show a current rate write "0 B/s"). */
export function formatSpeed(rate: number | null | undefined): string {
  const n = Number(rate);
  if (!Number.isFinite(n) || n <= 0) return "";
  if (n < 1024) return `${Math.round(n)} B/s`;
  if (n < 1048576) return `${(n / 1024).toFixed(1)} KB/s`;
  return `${(n / 1048576).toFixed(2)} MB/s`;
}

export const STATUS_RANK: Record<string, number> = { downloading: 0, stalled: 1, queued: 2, paused: 3, error: 4 };

export function splitRecords(list: readonly DownloadRecord[]): { active: DownloadRecord[]; done: DownloadRecord[] } {
  const active = list
    .map((r, i) => ({ r, i }))
    .filter(({ r }) => r.status !== "done")
    .sort((a, b) => (STATUS_RANK[a.r.status] ?? 5) - (STATUS_RANK[b.r.status] ?? 5) || a.i - b.i)
    .map(({ r }) => r);
  const done = list.filter((r) => r.status === "done").sort((a, b) => (b.startedAt ?? 0) - (a.startedAt ?? 0));
  return { active, done };
}

export function summaryText(list: readonly DownloadRecord[]): string {
  if (!list.length) return "Movies and series episodes you save will appear here.";
  const n = (pred: (r: DownloadRecord) => boolean) => list.filter(pred).length;
  const parts: [number, string][] = [
    [n((r) => r.status === "downloading" || r.status === "stalled"), "active"],
    [n((r) => r.status === "queued"), "queued"],
    [n((r) => r.status === "paused" || r.status === "error"), "paused"],
    [n((r) => r.status === "done"), "downloaded"],
  ];
  return parts
    .filter(([c]) => c > 0)
    .map(([c, w]) => `${c} ${w}`)
    .join(" · ");
}

/** The detail page of a record's title, or null. */
export function detailHref(source: DownloadSource | null | undefined): string | null {
  if (!source) return null;
  if (source.kind === "vod" && source.id) return `/movies/detail?id=${encodeURIComponent(source.id)}`;
  if (source.kind === "episode" && source.seriesId) return `/series/detail?id=${encodeURIComponent(source.seriesId)}`;
  return null;
}

/** Where Play goes for a finished record: a detail page with autoplay, or the record's own address. */
export function playTarget(rec: Pick<DownloadRecord, "source" | "url">): { route: string } | { url: string } {
  const s = rec.source;
  if (s?.kind === "vod" && s.id) return { route: `/movies/detail?id=${encodeURIComponent(s.id)}&autoplay=1` };
  if (s?.kind === "episode" && s.seriesId) {
    const ep = s.id ? `&episode=${encodeURIComponent(s.id)}` : "";
    return { route: `/series/detail?id=${encodeURIComponent(s.seriesId)}&autoplay=1${ep}` };
  }
  return { url: rec.url };
}

export function finishedMeta(rec: Pick<DownloadRecord, "source" | "bytesTotal" | "bytesDone">): string {
  const parts: string[] = [];
  const s = rec.source;
  if (s?.kind === "vod") parts.push("Movie");
  else if (s?.kind === "episode") {
    const has = (v: unknown) => v !== undefined && v !== null && v !== "";
    const code = `${has(s.season) ? `S${s.season}` : ""}${has(s.episode) ? `E${s.episode}` : ""}`;
    if (s.seriesName) parts.push(code ? `${s.seriesName} · ${code}` : s.seriesName);
    else parts.push(code ? `Episode · ${code}` : "Episode");
  }
  const size = rec.bytesTotal > 0 ? rec.bytesTotal : rec.bytesDone > 0 ? rec.bytesDone : 0;
  if (size > 0) parts.push(formatSize(size));
  return parts.join(" · ");
}

/** min and max over the samples of at least 256 B/s (0 when none). */
export function throughputRange(samples: readonly number[]): { min: number; max: number } {
  const counted = samples.filter((v) => v >= 256);
  if (!counted.length) return { min: 0, max: 0 };
  return { min: Math.min(...counted), max: Math.max(...counted) };
}
