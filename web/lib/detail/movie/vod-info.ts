// A get_vod_info document read: its film and info views, the stream address
// it gives, its credits, and a runtime as the meta line shows it.
import { fmtBase, type XtreamCreds } from "../../data/creds";
import type { StreamUrlBuilder } from "../../data/xtream-api";
import { extractCredits } from "../../platform/similar-local";
import { firstText, isObj, str, type Obj } from "../detail-core";

/** "01:52:10" → "1h 52m", "95" → "1h 35m", "45" → "45 min"; other text unchanged. */
export function formatRuntime(value: unknown): string {
  const t = str(value).trim();
  if (!t) return "";
  let minutes: number;
  if (t.includes(":")) {
    const parts = t.split(":");
    if (parts.some((p) => p.trim() === "" || !Number.isFinite(Number(p)))) return t;
    const n = parts.map(Number);
    if (n.length === 3) minutes = Math.round((n[0] * 3600 + n[1] * 60 + n[2]) / 60);
    else if (n.length === 2) minutes = Math.round((n[0] * 60 + n[1]) / 60);
    else return t;
  } else {
    if (!/^\d+$/.test(t)) return t;
    minutes = Number(t);
  }
  if (!Number.isFinite(minutes) || minutes <= 0) return t;
  if (minutes >= 60) return `${Math.floor(minutes / 60)}h ${String(minutes % 60).padStart(2, "0")}m`;
  return `${minutes} min`;
}

/** The two views of a get_vod_info document: the film view and the info view. */
export function vodInfoViews(doc: unknown): { film: Obj; info: Obj | null } {
  const d = isObj(doc) ? doc : {};
  const movie = isObj(d.movie_data) ? d.movie_data : null;
  const info = isObj(d.info) ? d.info : null;
  return { film: movie ?? info ?? d, info: info ?? movie };
}

/** The stream address builder a document gives, or none; an absolute stream_url comes back as the address itself. */
export function vodStreamSource(doc: unknown, filmId: number, creds: XtreamCreds | null): { url: string; builder: StreamUrlBuilder | null } {
  const { film, info } = vodInfoViews(doc);
  const streamUrl = str(film.stream_url).trim();
  if (streamUrl && /^https?:\/\//i.test(streamUrl)) return { url: streamUrl, builder: null };
  const base = (c: XtreamCreds) => fmtBase(c.host, c.port).replace(/\/+$/, "");
  let builder: StreamUrlBuilder | null = null;
  if (streamUrl) builder = (c) => `${base(c)}/${streamUrl.replace(/^\/+/, "")}`;
  else if (creds?.host && creds.user && creds.pass) {
    const raw = firstText(film.container_extension, info?.container_extension) || "mp4";
    const ext = raw.replace(/^\.+/, "").toLowerCase() || "mp4";
    builder = (c) => `${base(c)}/movie/${encodeURIComponent(c.user)}/${encodeURIComponent(c.pass)}/${encodeURIComponent(String(filmId))}.${ext}`;
  }
  if (!builder || !creds) return { url: "", builder };
  const url = builder(creds);
  return { url: typeof url === "string" ? url : "", builder };
}

/** Cast and director of a get_vod_info document (either view). */
export const docCredits = (doc: unknown) => {
  const d = isObj(doc) ? doc : {};
  return extractCredits(isObj(d.info) ? d.info : isObj(d.movie_data) ? d.movie_data : d);
};
