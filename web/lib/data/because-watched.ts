// Seeds of the "because you watched" strip (the titles watched most recently)
// and the similar catalogue items for one seed.

import { getContentLanguage } from "../platform/app-settings";
import { contentLanguagePreference, splitLanguageTag } from "../platform/content-language";
import { getLocale } from "../platform/i18n";
import { findSimilarLocal, type Credits, type SimilarEntry } from "../platform/similar-local";
import { parseTitleVariants } from "../platform/tmdb-match";
import { normalizeText } from "../platform/text";

export interface BecauseSeed {
  kind: "vod" | "series";
  id: number;
  name: string;
  updatedAt: number;
}

export function becauseSeedKey(seed: BecauseSeed): string {
  return `${seed.kind}:${seed.id}`;
}

export function pickBecauseSeeds(signals: ReadonlyArray<Record<string, unknown>> | null | undefined, limit: number = 5): BecauseSeed[] {
  const best = new Map<string, BecauseSeed>();
  for (const s of signals ?? []) {
    if (!s || typeof s !== "object") continue;
    let seed: BecauseSeed | null = null;
    const at = Number(s.updatedAt);
    const updatedAt = Number.isFinite(at) ? at : 0;
    if (s.kind === "vod") seed = { kind: "vod", id: Number(s.id), name: String(s.name ?? "").trim(), updatedAt };
    else if (s.kind === "episode") seed = { kind: "series", id: Number(s.seriesId), name: String(s.seriesName ?? "").trim(), updatedAt };
    if (!seed || !Number.isFinite(seed.id) || s.id === null || !seed.name) continue;
    const key = becauseSeedKey(seed);
    const old = best.get(key);
    if (!old || seed.updatedAt > old.updatedAt) best.set(key, seed);
  }
  return [...best.values()].sort((a, b) => b.updatedAt - a.updatedAt).slice(0, Math.max(0, limit));
}

export function nextBecauseSeed(seeds: readonly BecauseSeed[] | null | undefined, currentKey: string | null | undefined): BecauseSeed | null {
  if (!seeds || !seeds.length) return null;
  const at = seeds.findIndex((s) => becauseSeedKey(s) === currentKey);
  return at < 0 ? seeds[0] : seeds[(at + 1) % seeds.length];
}

export function becauseWatchedFor<T extends SimilarEntry>(
  seed: BecauseSeed,
  catalog: readonly T[] | null | undefined,
  options: { limit?: number; infoLookup?: (id: number) => Credits | null | undefined; isWatched?: (id: number) => boolean } = {},
): T[] {
  const entry = (catalog ?? []).find((e) => String(e.id) === String(seed.id));
  if (!entry) return [];
  const credits = options.infoLookup?.(seed.id) ?? null;
  const candidates = (catalog ?? []).filter((e) => e !== entry && !options.isWatched?.(Number(e.id)));
  const groupKey = (e: T) => {
    const parsed = parseTitleVariants(e.name);
    const variant = normalizeText(parsed.variants[0] ?? e.name);
    if (!variant) return "id:" + e.id;
    const year = e.year !== undefined && e.year !== null && e.year !== "" ? String(e.year) : parsed.year !== null ? String(parsed.year) : "";
    return variant + "|" + year;
  };
  return findSimilarLocal(
    { id: seed.id, category: entry.category ?? null, castNames: credits?.castNames ?? [], directorName: credits?.directorName ?? null },
    candidates,
    {
      limit: options.limit,
      infoLookup: options.infoLookup,
      sourcePrefix: splitLanguageTag(entry.name).tag,
      preferredTags: contentLanguagePreference(getContentLanguage() || null, getLocale()),
      groupKeyForEntry: groupKey,
    },
  );
}
