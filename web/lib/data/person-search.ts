// People for the search box (cast and directors from the provider's cached
// detail records, merged with TMDB's people) and the catalogue items a person
// worked on.

import { isTmdbActive } from "../platform/app-settings";
import { getCachedByKindPrefix } from "./cache";
import { logger } from "../platform/log";
import { extractCredits, type Credits } from "../platform/similar-local";
import { fetchPersonTitles } from "./tmdb-enrich";
import { tmdbSearchPerson } from "../provider/tmdb";
import { matchByTitleYear, type CatalogEntryLike } from "../platform/tmdb-match";
import { normalizeText } from "../platform/text";

export interface PersonSuggestion {
  name: string;
  tmdbId: number | null;
  profileUrl: string | null;
  knownFor: string | null;
  source: "local" | "tmdb" | "both";
}

type Obj = Record<string, unknown>;
const asObj = (v: unknown): Obj => (v && typeof v === "object" && !Array.isArray(v) ? (v as Obj) : {});

function creditsOf(kind: string, data: unknown): Credits {
  const d = asObj(data);
  if (kind.startsWith("series_info_")) return extractCredits(d.info ?? null);
  return extractCredits(d.info ?? d.movie_data ?? d);
}

const localNames = new Map<string, Promise<string[]>>();

function gatherLocalNames(playlistId: string): Promise<string[]> {
  let p = localNames.get(playlistId);
  if (!p) {
    p = (async () => {
      const names: string[] = [];
      for (const prefix of ["vod_info_", "series_info_"]) {
        for (const { kind, data } of await getCachedByKindPrefix(playlistId, prefix)) {
          const c = creditsOf(kind, data);
          names.push(...c.castNames);
          if (c.directorName) names.push(c.directorName);
        }
      }
      return names;
    })();
    localNames.set(playlistId, p);
    p.catch(() => localNames.delete(playlistId));
  }
  return p;
}

const SOURCE_ORDER = { both: 0, local: 1, tmdb: 2 } as const;

export async function searchPeople(playlistId: string, query: string, limit: number = 8): Promise<PersonSuggestion[]> {
  const q = String(query ?? "").trim();
  if (!q) return [];
  const [locals, people] = await Promise.all([
    playlistId ? gatherLocalNames(playlistId).catch(() => [] as string[]) : Promise.resolve([] as string[]),
    isTmdbActive() ? tmdbSearchPerson(q) : Promise.resolve([]),
  ]);
  const needle = normalizeText(q);
  if (!needle) return [];
  const byNorm = new Map<string, PersonSuggestion & { popularity: number; at: number }>();
  for (const name of locals) {
    const n = normalizeText(name);
    const at = n.indexOf(needle);
    if (at < 0 || byNorm.has(n)) continue;
    byNorm.set(n, { name, tmdbId: null, profileUrl: null, knownFor: null, source: "local", popularity: 0, at });
  }
  for (const person of people) {
    const n = normalizeText(person.name);
    const at = n.indexOf(needle);
    if (at < 0) continue;
    const known = byNorm.get(n);
    if (known) {
      Object.assign(known, { tmdbId: person.id, profileUrl: person.profileUrl, knownFor: person.knownFor, popularity: person.popularity, at: Math.min(known.at, at), source: "both" });
    } else {
      byNorm.set(n, { name: person.name, tmdbId: person.id, profileUrl: person.profileUrl, knownFor: person.knownFor, source: "tmdb", popularity: person.popularity, at });
    }
  }
  return [...byNorm.values()]
    .sort((a, b) => SOURCE_ORDER[a.source] - SOURCE_ORDER[b.source] || b.popularity - a.popularity || a.at - b.at)
    .slice(0, Math.max(0, limit))
    .map(({ name, tmdbId, profileUrl, knownFor, source }) => ({ name, tmdbId, profileUrl, knownFor, source }));
}

export async function personCatalogIds(params: {
  kind: "vod" | "series";
  playlistId: string;
  personName: string;
  tmdbPersonId?: number | null;
  catalogEntries: readonly CatalogEntryLike[];
}): Promise<Set<number>> {
  const ids = new Set<number>();
  const person = String(params.personName ?? "").trim().toLowerCase();
  if (person && params.playlistId) {
    const prefix = params.kind === "series" ? "series_info_" : "vod_info_";
    for (const { kind, data } of await getCachedByKindPrefix(params.playlistId, prefix)) {
      const id = Number(/(\d+)$/.exec(kind)?.[1]);
      if (!Number.isFinite(id)) continue;
      const c = creditsOf(kind, data);
      const names = [...c.castNames, ...(c.directorName ? [c.directorName] : [])].map((n) => n.trim().toLowerCase());
      if (names.includes(person)) ids.add(id);
    }
  }
  if (isTmdbActive() && typeof params.tmdbPersonId === "number") {
    try {
      const titles = await fetchPersonTitles(params.kind, params.tmdbPersonId);
      for (const e of matchByTitleYear(titles.map((t) => ({ title: t.title, year: t.year })), params.catalogEntries)) {
        const id = Number(e.id);
        if (Number.isFinite(id)) ids.add(id);
      }
    } catch (e) {
      logger.warn("[xt:person-filter] tmdb filmography merge failed:", e);
    }
  }
  return ids;
}

export function personSearchHref(basePath: string, name: string, tmdbPersonId?: number | null): string {
  const q = new URLSearchParams({ person: name });
  if (tmdbPersonId && tmdbPersonId > 0) q.set("personId", String(tmdbPersonId));
  return `${basePath}?${q.toString()}`;
}
