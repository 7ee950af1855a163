// Playback addresses of Xtream live channels, films and episodes:
// base/kind/user/password/id.extension, each part percent-encoded.

import { fmtBase, type XtreamCreds } from "./xtream-address";

type StreamCreds = Pick<XtreamCreds, "host" | "port" | "user" | "pass">;

function streamUrl(creds: StreamCreds, kind: string, id: string | number, extension: string): string {
  const base = fmtBase(creds?.host ?? "", creds?.port ?? "").replace(/\/+$/, "");
  const enc = (v: unknown) => encodeURIComponent(String(v ?? ""));
  return `${base}/${kind}/${enc(creds?.user)}/${enc(creds?.pass)}/${enc(id)}.${extension}`;
}

function fileExtension(ext: unknown): string {
  const cleaned = String(ext ?? "").replace(/^\.+/, "").toLowerCase();
  return cleaned || "mp4";
}

/** A live channel: ".ts" for the container "ts", else ".m3u8". */
export function buildLiveStreamUrl(creds: StreamCreds, streamId: string | number, container?: string | null): string {
  return streamUrl(creds, "live", streamId, container === "ts" ? "ts" : "m3u8");
}

/** A film; the extension loses leading dots and is lower-cased ("mp4" when none). */
export function buildMovieStreamUrl(creds: StreamCreds, movieId: string | number, ext: string | null = "mp4"): string {
  return streamUrl(creds, "movie", movieId, fileExtension(ext));
}

/** An episode; the extension as for films. */
export function buildSeriesStreamUrl(creds: StreamCreds, episodeId: string | number, ext: string | null = "mp4"): string {
  return streamUrl(creds, "series", episodeId, fileExtension(ext));
}

const MIME_BY_EXTENSION: Record<string, string> = {
  m3u8: "application/x-mpegURL",
  mpd: "application/dash+xml",
  webm: "video/webm",
  mkv: "video/x-matroska",
  ts: "video/MP2T",
  avi: "video/x-msvideo",
};

/** The MIME type named by the extension of the path before "?"; "video/mp4" for anything else. */
export function mimeTypeForUrl(url: string | null | undefined): string {
  const path = String(url ?? "").split("?")[0]!.split("#")[0]!;
  const m = /\.([a-z0-9]+)$/i.exec(path);
  return (m && MIME_BY_EXTENSION[m[1]!.toLowerCase()]) || "video/mp4";
}
