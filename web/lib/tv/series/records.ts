// A series' episode records from its information answer, the episode to play
// next from the watch progress, and the number values of the view's link.
import { first, str, type Rec } from "../tv-detail";

export interface EpisodeRecord {
  season: number;
  episodeNum: number;
  id: string;
  containerExt: string | null;
  title: string | null;
  durationText: string;
  thumbUrl: string | null;
  plot: string;
}

export interface NextUp {
  episodeId: string;
  containerExt: string | null;
  season: number;
  episodeNum: number;
  title: string | null;
  resumeSeconds: number;
}

/** A number query value, or null when missing, empty or not a number. */
export function queryNumber(url: URL, name: string): number | null {
  const raw = url.searchParams.get(name);
  if (raw === null || raw.trim() === "") return null;
  const n = Number(raw);
  return Number.isFinite(n) ? n : null;
}

function clockOf(seconds: number): string {
  const s = Math.round(seconds);
  const h = Math.floor(s / 3600);
  const m = Math.floor((s % 3600) / 60);
  const sec = s % 60;
  return `${String(h).padStart(2, "0")}:${String(m).padStart(2, "0")}:${String(sec).padStart(2, "0")}`;
}

/** The episodes of a series information answer; malformed parts give none, never an exception. */
export function episodesOf(info: unknown): EpisodeRecord[] {
  if (!info || typeof info !== "object") return [];
  const raw = (info as Rec).episodes;
  const lists: Array<[string | null, unknown[]]> = [];
  if (Array.isArray(raw)) lists.push([null, raw]);
  else if (raw && typeof raw === "object") for (const [k, v] of Object.entries(raw as Rec)) if (Array.isArray(v)) lists.push([k, v]);
  const out: EpisodeRecord[] = [];
  for (const [key, list] of lists) {
    for (const e of list) {
      if (!e || typeof e !== "object") continue;
      const r = e as Rec;
      const season = Number(key === null ? (r.season ?? 1) : (r.season ?? key));
      const episodeNum = Number(r.episode_num ?? r.episode);
      if (!Number.isFinite(season) || !Number.isFinite(episodeNum) || r.id == null) continue;
      const inf = (r.info && typeof r.info === "object" ? r.info : {}) as Rec;
      const secs = Number(inf.duration_secs);
      out.push({
        season,
        episodeNum,
        id: str(r.id),
        containerExt: first(r.container_extension) || null,
        title: first(r.title) || null,
        durationText: str(inf.duration) || (secs > 0 ? clockOf(secs) : ""),
        thumbUrl: first(inf.movie_image) || null,
        plot: str(inf.plot),
      });
    }
  }
  return out;
}

/**
 * The episode to play next: the most recently watched unfinished one at its
 * position, else the one after the most recently finished, else the first.
 */
export function nextUpOf(episodes: readonly EpisodeRecord[], progressOf: (id: string) => { position?: unknown; completed?: unknown; updatedAt?: unknown } | null): NextUp | null {
  const ordered = [...episodes].sort((a, b) => a.season - b.season || a.episodeNum - b.episodeNum);
  if (!ordered.length) return null;
  let latest: { i: number; at: number; done: boolean; pos: number } | null = null;
  ordered.forEach((e, i) => {
    const p = progressOf(e.id);
    if (!p) return;
    const at = Number(p.updatedAt) || 0;
    if (!latest || at > latest.at) latest = { i, at, done: !!p.completed, pos: Number(p.position) || 0 };
  });
  const pick = (i: number, resume: number): NextUp => {
    const e = ordered[i]!;
    return { episodeId: e.id, containerExt: e.containerExt, season: e.season, episodeNum: e.episodeNum, title: e.title, resumeSeconds: resume };
  };
  const l = latest as { i: number; done: boolean; pos: number } | null;
  if (!l) return pick(0, 0);
  if (!l.done) return pick(l.i, l.pos);
  return l.i + 1 < ordered.length ? pick(l.i + 1, 0) : null;
}
