// The provider's season shape (seasons and their episode numbers) and its
// mapping onto a TMDB episode group, for series that the provider numbers
// differently from TMDB.

export interface ProviderSeason {
  season: number;
  episodeNumbers: number[];
}

export interface EpisodeRef {
  seasonNumber: number;
  episodeNumber: number;
  providerEpisodeNumber: number;
}

export interface SeasonMapEntry {
  season: number;
  refs: EpisodeRef[];
}

export interface GroupPart {
  name?: string;
  order?: number;
  episodes: Array<{ seasonNumber: number; episodeNumber: number }>;
}

export function providerSeasonsFromEpisodeMap(episodes: unknown): ProviderSeason[] {
  if (!episodes || typeof episodes !== "object" || Array.isArray(episodes)) return [];
  const out: ProviderSeason[] = [];
  for (const [name, list] of Object.entries(episodes as Record<string, unknown>)) {
    if (!Array.isArray(list)) continue;
    out.push({
      season: Number(name),
      episodeNumbers: list.map((ep, i) => {
        const n = Number((ep as { episode_num?: unknown } | null)?.episode_num);
        return Number.isFinite(n) && n !== 0 ? n : i + 1;
      }),
    });
  }
  return out;
}

export function usableProviderSeasons(seasons: readonly ProviderSeason[] | null | undefined): ProviderSeason[] {
  return (seasons ?? [])
    .filter((s) => Number.isFinite(s.season) && s.season > 0 && s.episodeNumbers.length > 0)
    .sort((a, b) => a.season - b.season);
}

export function providerSeasonSignature(seasons: readonly ProviderSeason[] | null | undefined): string {
  return usableProviderSeasons(seasons)
    .map((s) => `${s.season}x${s.episodeNumbers.length}`)
    .join("-");
}

export function mapEpisodeGroupToSeasons(parts: readonly GroupPart[] | null | undefined, seasons: readonly ProviderSeason[] | null | undefined): SeasonMapEntry[] | null {
  const usable = usableProviderSeasons(seasons);
  if (!usable.length) return null;
  const ordered = (parts ?? [])
    .map((p, i) => ({ p, order: typeof p.order === "number" && Number.isFinite(p.order) ? p.order : i }))
    .sort((a, b) => a.order - b.order)
    .map((x) => x.p)
    .filter((p) => p.episodes.length > 0 && !p.episodes.every((e) => e.seasonNumber === 0));
  if (ordered.length < usable.length) return null;
  const map: SeasonMapEntry[] = [];
  for (let n = 0; n < usable.length; n++) {
    const season = usable[n];
    const part = ordered[n];
    const count = season.episodeNumbers.length;
    const last = n === usable.length - 1;
    if (count !== part.episodes.length && !(last && count < part.episodes.length)) return null;
    map.push({
      season: season.season,
      refs: season.episodeNumbers.map((providerEpisodeNumber, k) => ({
        seasonNumber: part.episodes[k].seasonNumber,
        episodeNumber: part.episodes[k].episodeNumber,
        providerEpisodeNumber,
      })),
    });
  }
  return map;
}

export function refsForSeason(map: readonly SeasonMapEntry[] | null | undefined, season: number): EpisodeRef[] {
  return map?.find((m) => m.season === season)?.refs ?? [];
}
