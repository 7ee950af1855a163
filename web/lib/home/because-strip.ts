// The "because you watched" hub strip: each visit moves on to the next recently
// watched title that has similar titles in the catalogue and remembers per
// playlist which seed it showed last.

import { becauseSeedKey, becauseWatchedFor, nextBecauseSeed, pickBecauseSeeds, type BecauseSeed } from "../data/because-watched";
import { getCached, getCachedByKindPrefix, hydrate } from "../data/cache";
import { getActiveEntry } from "../data/creds";
import { formatRating } from "../platform/format";
import { frameCoalescer, hrefFor, type StripCard } from "../data/hub-strips";
import { ensureLoaded, getSeriesEpisodeProgress, getWatchedSignals, hasSeriesWatchedOverride, isCompleted } from "../data/preferences";
import { extractEpisodeIds, requestEpisodeIds } from "../data/series-seasons";
import { extractCredits, type Credits, type SimilarEntry } from "../platform/similar-local";
import { parseTitleVariants } from "../platform/tmdb-match";

export const BECAUSE_SEED_PREFIX = "xt_because_seed:";
const LIMIT = 12;

export function readSeedKey(playlistId: string): string | null {
  try {
    return localStorage.getItem(BECAUSE_SEED_PREFIX + playlistId);
  } catch {
    return null;
  }
}

export function writeSeedKey(playlistId: string, key: string): void {
  try {
    localStorage.setItem(BECAUSE_SEED_PREFIX + playlistId, key);
  } catch {
    // storage full or refused: the next visit starts from the first seed
  }
}

/** Seeds in trial order: from `start`, in seed order with wrap-around. */
export function trialOrder(seeds: readonly BecauseSeed[], start: BecauseSeed): BecauseSeed[] {
  const at = Math.max(0, seeds.indexOf(start));
  return [...seeds.slice(at), ...seeds.slice(0, at)];
}

/** The seed a refresh starts with: the one shown in this page while still a seed, else the one after the stored key. */
export function startingSeed(seeds: readonly BecauseSeed[], shownKey: string | null, storedKey: string | null): BecauseSeed | null {
  if (!seeds.length) return null;
  if (shownKey !== null) return seeds.find((s) => becauseSeedKey(s) === shownKey) ?? seeds[0]!;
  return nextBecauseSeed(seeds, storedKey);
}

/** Display title of a seed: the first cleaned variant of its name. */
export function seedTitle(name: string): string {
  const v = parseTitleVariants(name).variants[0];
  return v && v.trim() ? v : name;
}

export interface BecauseView {
  cards: StripCard[];
  title: string;
  playlistId: string;
}

export interface BecauseRuntime {
  refresh(): Promise<void>;
  stop(): void;
}

const idAfter = (kind: string, prefix: string) => Number(kind.slice(kind.lastIndexOf(prefix) + prefix.length));

export function startBecauseStrip(sink: (view: BecauseView) => void): BecauseRuntime {
  let counter = 0;
  let stopped = false;
  let shownKey: string | null = null;
  const publish = (v: BecauseView) => {
    if (!stopped) sink(v);
  };

  async function refresh(): Promise<void> {
    const entry = await Promise.all([getActiveEntry(), ensureLoaded()])
      .then(([e]) => e)
      .catch(() => null);
    const mine = ++counter;
    const stale = () => stopped || mine !== counter;
    if (!entry) {
      publish({ cards: [], title: "", playlistId: "" });
      return;
    }
    const pid = entry._id;
    const signals = getWatchedSignals(pid, 20);
    const seeds = pickBecauseSeeds(signals, 5);
    const start = startingSeed(seeds, shownKey, readSeedKey(pid));
    if (!start) {
      publish({ cards: [], title: "", playlistId: pid });
      return;
    }
    const order = trialOrder(seeds, start);

    const catalogs = new Map<string, Promise<SimilarEntry[]>>();
    const catalogOf = (kind: string) => {
      let p = catalogs.get(kind);
      if (!p) {
        p = hydrate(pid, kind)
          .catch(() => {})
          .then(() => {
            const data = getCached<unknown>(pid, kind)?.data;
            return Array.isArray(data) ? (data as SimilarEntry[]) : [];
          });
        catalogs.set(kind, p);
      }
      return p;
    };
    const credits = new Map<string, Promise<Map<number, Credits>>>();
    const creditsOf = (kind: string) => {
      let p = credits.get(kind);
      if (!p) {
        const prefix = kind === "vod" ? "vod_info_" : "series_info_";
        p = getCachedByKindPrefix(pid, prefix)
          .catch(() => [])
          .then((records) => {
            const map = new Map<number, Credits>();
            for (const r of records) {
              const id = idAfter(r.kind, prefix);
              if (!Number.isFinite(id)) continue;
              const d = (r.data ?? {}) as Record<string, unknown>;
              map.set(id, extractCredits(kind === "vod" ? (d.info ?? d.movie_data ?? d) : d.info));
            }
            return map;
          });
        credits.set(kind, p);
      }
      return p;
    };
    // Series seen among the newest signals: tested once for "watched through".
    let watchedSeries: Promise<Set<number>> | null = null;
    const watchedSeriesSet = () => {
      if (!watchedSeries) {
        const ids = [...new Set(signals.filter((s) => s.kind === "episode").map((s) => Number(s.seriesId)).filter(Number.isFinite))];
        watchedSeries = Promise.all(
          ids.map(async (sid) => {
            if (hasSeriesWatchedOverride(pid, sid)) return sid;
            const { completedIds, hasIncompleteEpisode } = getSeriesEpisodeProgress(pid, sid);
            if (!completedIds.length || hasIncompleteEpisode) return null;
            const cached = getCached<unknown>(pid, "series_info_" + sid)?.data;
            const all = cached ? extractEpisodeIds(cached) : await requestEpisodeIds(pid, sid).catch(() => null);
            if (!all || !all.length) return null;
            return all.every((e) => isCompleted(pid, "episode", e)) ? sid : null;
          }),
        ).then((list) => new Set(list.filter((x): x is number => x !== null)));
      }
      return watchedSeries;
    };
    const search = async (seed: BecauseSeed): Promise<SimilarEntry[]> => {
      const [catalog, info, watched] = await Promise.all([
        catalogOf(seed.kind),
        creditsOf(seed.kind),
        seed.kind === "series" ? watchedSeriesSet() : Promise.resolve(new Set<number>()),
      ]);
      if (!catalog.length) return [];
      return becauseWatchedFor(seed, catalog, {
        limit: LIMIT,
        infoLookup: (id) => info.get(id) ?? null,
        isWatched: (id) => (seed.kind === "vod" ? isCompleted(pid, "vod", id) : watched.has(id)),
      });
    };
    const runs = order.map((seed) => search(seed).then((list) => ({ ok: true as const, list }), () => ({ ok: false as const, list: [] })));
    let winner: { seed: BecauseSeed; list: SimilarEntry[] } | null = null;
    let tried: BecauseSeed | null = null;
    for (let i = 0; i < order.length; i++) {
      const r = await runs[i]!;
      if (stale()) return;
      if (!r.ok) return;
      tried = order[i]!;
      if (r.list.length) {
        winner = { seed: order[i]!, list: r.list };
        break;
      }
    }
    const key = becauseSeedKey(winner?.seed ?? tried!);
    writeSeedKey(pid, key);
    shownKey = key;
    if (!winner) {
      publish({ cards: [], title: "", playlistId: pid });
      return;
    }
    const kind = winner.seed.kind;
    publish({
      playlistId: pid,
      title: seedTitle(winner.seed.name),
      cards: winner.list.map((item) => {
        const e = item as SimilarEntry & { logo?: unknown; rating?: unknown };
        return {
          kind,
          id: Number(e.id),
          name: typeof e.name === "string" ? e.name : String(e.name ?? ""),
          logo: typeof e.logo === "string" && e.logo ? e.logo : null,
          rating: formatRating(e.rating),
          href: hrefFor(kind, e.id),
        };
      }),
    });
  }

  const frame = frameCoalescer(() => void refresh());
  const onActive = () => {
    shownKey = null;
    frame.schedule();
  };
  const listeners: Array<[string, () => void]> = [
    ["xt:active-changed", onActive],
    ["xt:catalog-warmed", frame.schedule],
    ["xt:progress-changed", frame.schedule],
  ];
  void refresh();
  for (const [n, f] of listeners) document.addEventListener(n, f);
  return {
    refresh,
    stop() {
      stopped = true;
      frame.cancel();
      for (const [n, f] of listeners) document.removeEventListener(n, f);
    },
  };
}
