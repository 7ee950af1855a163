// A series' episodes as the provider gives them: the episode record, the
// by-season map and the season order, the next episode, a download's title.
import { isObj, str, type Obj } from "../detail-core";

export interface Episode {
  id: string;
  episode_num?: number | string | null;
  title?: string | null;
  season?: number | string | null;
  container_extension?: string | null;
  info?: Obj | null;
  _directUrl?: string;
}

export type EpisodesBySeason = Record<string, Episode[]>;

const asEpisode = (v: unknown): Episode | null => {
  if (!isObj(v)) return null;
  const id = str(v.id).trim();
  if (!id) return null;
  return { ...(v as object), id, info: isObj(v.info) ? v.info : null } as Episode;
};

/** Episodes by season from a provider answer: a flat list grouped by `season` ("1" when missing), an object kept as it is. */
export function episodesBySeason(raw: unknown): EpisodesBySeason {
  const out: EpisodesBySeason = {};
  if (Array.isArray(raw)) {
    for (const item of raw) {
      const ep = asEpisode(item);
      if (!ep) continue;
      const key = str(ep.season).trim() || "1";
      (out[key] ??= []).push(ep);
    }
  } else if (isObj(raw)) {
    for (const [key, list] of Object.entries(raw)) {
      if (!Array.isArray(list)) continue;
      out[key] = list.map(asEpisode).filter((e): e is Episode => !!e);
    }
  }
  return out;
}

/** Season keys in numeric order (keys that are not numbers last, in their order). */
export function sortedSeasonKeys(bySeason: EpisodesBySeason): string[] {
  return Object.keys(bySeason).sort((a, b) => {
    const x = Number(a);
    const y = Number(b);
    const fx = Number.isFinite(x);
    const fy = Number.isFinite(y);
    if (fx && fy) return x - y;
    return fx ? -1 : fy ? 1 : 0;
  });
}

/** The episode after the given one: next in its season, else the first of the next non-empty season. */
export function nextEpisodeAfter(bySeason: EpisodesBySeason, ep: Episode, currentSeason: string): { episode: Episode; season: string } | null {
  const keys = sortedSeasonKeys(bySeason);
  const key = str(ep.season).trim() || currentSeason;
  const list = bySeason[key] ?? [];
  const at = list.findIndex((e) => e.id === ep.id);
  if (at >= 0 && at < list.length - 1) return { episode: list[at + 1], season: key };
  const from = keys.indexOf(key);
  for (let i = from < 0 ? 0 : from + 1; i < keys.length; i++) {
    const l = bySeason[keys[i]];
    if (l?.length) return { episode: l[0], season: keys[i] };
  }
  return null;
}

/** The record's title without "<series> - " and a leading "SxxEyy -". */
export function cleanDownloadTitle(title: string, seriesName: string): string {
  if (!seriesName) return "";
  let t = title;
  const at = t.indexOf(`${seriesName} - `);
  if (at >= 0) t = t.slice(0, at) + t.slice(at + seriesName.length + 3);
  return t.replace(/^\s*S\d+E\d+\s*-\s*/i, "");
}
