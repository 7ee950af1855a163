// Similar titles from the user's own catalogue: other items sharing the seed's
// category, director or cast, scored and ranked in one pass.

import { pickPreferredLanguageVariant, splitLanguageTag } from "./content-language";

export interface Credits {
  castNames: string[];
  directorName: string | null;
}

export interface SimilarSeed {
  id: number;
  category?: string | null;
  castNames?: readonly string[] | null;
  directorName?: string | null;
}

export interface SimilarEntry {
  id: number | string;
  name: string;
  category?: string | null;
  rating?: unknown;
  year?: unknown;
}

export interface SimilarOptions<T> {
  limit?: number;
  infoLookup?: (id: number) => Credits | null | undefined;
  sourcePrefix?: string | null;
  preferredTags?: readonly string[];
  groupKeyForEntry?: (entry: T) => string;
}

const text = (v: unknown) => (typeof v === "string" ? v : "");

export function extractCredits(info: unknown): Credits {
  if (!info || typeof info !== "object") return { castNames: [], directorName: null };
  const o = info as Record<string, unknown>;
  const castText = text(o.cast) || text(o.actors);
  const castNames = castText.split(",").map((s) => s.trim()).filter(Boolean);
  const director = text(o.director).split(",")[0]?.trim() ?? "";
  return { castNames, directorName: director || null };
}

const collator = new Intl.Collator(undefined, { sensitivity: "base" });

interface Scored<T> {
  entry: T;
  score: number;
  rating: number;
}

const byRank = <T extends SimilarEntry>(a: Scored<T>, b: Scored<T>) =>
  b.score - a.score || b.rating - a.rating || collator.compare(text(a.entry.name), text(b.entry.name));

// The largest limit kept by insertion into a short ranked list; larger ones sort everything.
const RANKED_INSERT_MAX = 64;

/**
 * The first `limit` of the candidates ranked by score, rating and name, as a
 * stable sort of all of them gives: a short list keeps the best so far, and a
 * candidate that ranks after its last (or ties with it: the earlier one stays
 * first) is dropped without a name comparison where the score or rating decides.
 */
export function findSimilarLocal<T extends SimilarEntry>(seed: SimilarSeed, candidates: readonly T[], options: SimilarOptions<T> = {}): T[] {
  const limit = options.limit ?? 12;
  const category = text(seed.category).trim();
  const director = text(seed.directorName).trim().toLowerCase();
  const cast = new Set((seed.castNames ?? []).map((n) => text(n).trim().toLowerCase()).filter(Boolean));
  let pool: readonly T[] = candidates ?? [];
  let checked = false;
  if (options.groupKeyForEntry) {
    const groups = new Map<string, T[]>();
    for (const c of pool) {
      if (!c || Number(c.id) === seed.id) continue;
      const key = options.groupKeyForEntry(c);
      const list = groups.get(key);
      if (list) list.push(c);
      else groups.set(key, [c]);
    }
    pool = [...groups.values()].map((list) =>
      list.length === 1
        ? list[0]
        : (pickPreferredLanguageVariant(list, (e) => splitLanguageTag(text(e.name)).tag, {
            sourcePrefix: options.sourcePrefix,
            preferredTags: options.preferredTags ?? [],
          }) ?? list[0]),
    );
    checked = true;
  }
  const lookup = options.infoLookup;
  const ranked = typeof limit === "number" && limit >= 0 && limit <= RANKED_INSERT_MAX;
  const keep = ranked ? Math.trunc(limit) : 0;
  if (ranked && keep === 0) return [];
  const scored: Array<Scored<T>> = [];
  for (const entry of pool) {
    if (!checked && (!entry || Number(entry.id) === seed.id)) continue;
    const sameCategory = category !== "" && text(entry.category).trim() === category;
    const credits = lookup?.(Number(entry.id)) ?? null;
    const sameDirector = director !== "" && text(credits?.directorName).trim().toLowerCase() === director;
    let shared = 0;
    if (cast.size && credits) for (const n of credits.castNames ?? []) if (cast.has(text(n).trim().toLowerCase())) shared++;
    shared = Math.min(shared, 3);
    if (!sameCategory && !sameDirector && shared === 0) continue;
    const r = Number(entry.rating);
    const score = (sameCategory ? 1 : 0) + (sameDirector ? 3 : 0) + 2 * shared;
    const rating = Number.isFinite(r) ? r : 0;
    if (!ranked) {
      scored.push({ entry, score, rating });
      continue;
    }
    if (scored.length === keep) {
      const last = scored[keep - 1];
      if (score < last.score || (score === last.score && rating < last.rating)) continue;
    }
    const item = { entry, score, rating };
    // After every kept one it does not rank before (ties keep the earlier first).
    let at = scored.length;
    while (at > 0 && byRank(item, scored[at - 1]) < 0) at--;
    if (at >= keep) continue;
    scored.splice(at, 0, item);
    if (scored.length > keep) scored.pop();
  }
  if (ranked) return scored.map((s) => s.entry);
  scored.sort(byRank);
  return scored.slice(0, limit).map((s) => s.entry);
}
