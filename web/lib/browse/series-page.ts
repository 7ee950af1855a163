// The series catalogue page: the common grid plus what "watched" means for a
// series (marked so, or every episode completed), the progress badge that
// resumes the next episode, season counts in the meta line and the series
// poster menu.

import { CACHE_REVALIDATED_EVENT, getCached } from "../data/cache";
import { startCatalogPage, type CatalogPage, type TitleGroup } from "./catalog-grid-page";
import { createWatchedBadge, PROGRESS_BADGE_CLASS, WATCHED_BADGE_CLASS } from "../shell/entry-card";
import { isFavoriteAnyEntry, isOnWatchlistAnyEntry, toggleFavoriteAcrossEntries, toggleWatchlistAcrossEntries } from "./grid-view";
import { isDesktopHost } from "../data/creds";
import { translate } from "../platform/i18n";
import { ICON_PLAY } from "../platform/icons";
import {
  getHideWatched,
  getSeriesEpisodeProgress,
  getSeriesProgressSummary,
  hasSeriesWatchedOverride,
  setSeriesWatchedOverride,
  type Id,
} from "../data/preferences";
import { getCachedEpisodeIds, getCachedSeasonCount, observeSeasonCount, requestEpisodeIds, seasonsLabel } from "../data/series-seasons";
import type { SeriesItem } from "../data/tmdb-backfill";

export const SERIES_PROGRESS_BADGE_CLASS = "series-progress-badge";

/** Episode count of season `season` in a cached series information document. */
export function seasonEpisodeCount(info: unknown, season: unknown): number {
  if (!info || typeof info !== "object" || season === null || season === undefined) return 0;
  const episodes = (info as Record<string, unknown>).episodes;
  if (Array.isArray(episodes)) return episodes.filter((e) => e && typeof e === "object" && String((e as Record<string, unknown>).season) === String(season)).length;
  if (episodes && typeof episodes === "object") {
    const list = (episodes as Record<string, unknown>)[String(season)];
    return Array.isArray(list) ? list.length : 0;
  }
  return 0;
}

/** The badge text: "S2 5/10", "S2 E5", "S2 · 3 watched" or "3 watched". */
export function progressBadgeText(season: number | null, episode: number | null, count: number, watched: number): string {
  const hasS = season !== null && season !== undefined && Number.isFinite(Number(season));
  const hasE = episode !== null && episode !== undefined && Number.isFinite(Number(episode));
  if (hasS && hasE && count > 0) return `S${season} ${episode}/${count}`;
  if (hasS && hasE) return `S${season} E${episode}`;
  if (hasS) return `S${season} · ${watched} watched`;
  return `${watched} watched`;
}

export function startSeriesPage(): CatalogPage {
  const sets = new Map<string, Set<number>>();
  let computation = 0;
  let current = new Set<number>();
  // Assigned right below; the hooks run only after the page exists.
  let page: CatalogPage = null as unknown as CatalogPage;

  const pid = () => page?.activePlaylistId() ?? "";

  async function computeFullyWatched(): Promise<void> {
    const number = ++computation;
    const playlist = pid();
    if (!playlist) {
      current = new Set();
      return;
    }
    const cached = sets.get(playlist);
    if (cached) {
      current = cached;
      return;
    }
    const result = new Set<number>();
    const candidates: number[] = [];
    for (const s of page.catalog()) {
      const id = Number(s.id);
      if (hasSeriesWatchedOverride(playlist, id)) result.add(id);
      else {
        const p = getSeriesEpisodeProgress(playlist, id);
        if (p.completedIds.length && !p.hasIncompleteEpisode) candidates.push(id);
      }
    }
    for (const id of candidates) {
      if (number !== computation || pid() !== playlist) return;
      const ids = getCachedEpisodeIds(playlist, id) ?? (await requestEpisodeIds(playlist, id).catch(() => null));
      if (number !== computation || pid() !== playlist) return;
      if (!ids || !ids.length) continue;
      const done = new Set(getSeriesEpisodeProgress(playlist, id).completedIds);
      if (ids.every((e) => done.has(e))) result.add(id);
    }
    if (number !== computation || pid() !== playlist) return;
    current = result;
    sets.set(playlist, result);
  }

  const isWatched = (ids: readonly number[]) => !!pid() && ids.some((id) => current.has(Number(id)));

  function progressBadge(g: TitleGroup, playlist: string, name: string): HTMLElement | null {
    let sid: Id | null = null;
    let summary: ReturnType<typeof getSeriesProgressSummary> = null;
    for (const id of g.globalEntryIds) {
      summary = getSeriesProgressSummary(playlist, id);
      if (summary) {
        sid = id;
        break;
      }
    }
    if (!summary || sid === null) return null;
    const season = summary.lastSeason;
    const info = getCached(playlist, "series_info_" + sid)?.data;
    const count = seasonEpisodeCount(info, season);
    const text = progressBadgeText(season, summary.lastEpisodeNum, count, summary.watchedCount);
    const a = document.createElement("a");
    a.className = `${SERIES_PROGRESS_BADGE_CLASS} ${PROGRESS_BADGE_CLASS} absolute bottom-1.5 right-1.5 z-[3] inline-flex items-center gap-1 rounded bg-accent px-1.5 py-0.5 text-2xs font-semibold text-on-accent shadow [&>span>svg]:h-3 [&>span>svg]:w-3`;
    const params = new URLSearchParams({ id: String(sid) });
    if (summary.lastEpisodeId) {
      params.set("autoplay", "1");
      params.set("episode", String(summary.lastEpisodeId));
    }
    a.href = "/series/detail?" + params.toString();
    a.title = translate("series.resumeNextEpisode");
    a.setAttribute("aria-label", translate("series.resumeAria", { name: name || translate("page.series.title"), body: text }));
    const icon = document.createElement("span");
    icon.className = "inline-flex";
    icon.innerHTML = ICON_PLAY;
    const label = document.createElement("span");
    label.textContent = text;
    a.append(icon, label);
    a.addEventListener("click", (e) => {
      e.stopPropagation();
      e.preventDefault();
      location.assign(a.href);
    });
    return a;
  }

  function metaLine(entry: SeriesItem, seasons: number | null): string {
    return [entry.year, seasons ? seasonsLabel(seasons) : "", entry.category].filter((s) => !!s).join(" • ");
  }

  function redoAllBadges(onlySeries?: unknown): void {
    const grid = page.grid;
    if (!grid) return;
    const groups = page.groups();
    for (const idx of [...grid.liveCards().keys()]) {
      const g = groups[idx];
      if (!g) continue;
      if (onlySeries !== undefined && !g.globalEntryIds.some((id) => String(id) === String(onlySeries))) continue;
      page.repaintCard(idx);
    }
  }

  function backgroundPass(): void {
    const playlist = pid();
    const run = async () => {
      if (pid() !== playlist) return;
      await computeFullyWatched();
      if (pid() !== playlist) return;
      if (getHideWatched(playlist, "series")) page.applyFilter();
      else redoAllBadges();
    };
    const idle = (window as Window & { requestIdleCallback?: (cb: () => void) => number }).requestIdleCallback;
    if (typeof idle === "function") idle(() => void run());
    else setTimeout(() => void run(), 0);
  }

  page = startCatalogPage("series", {
    isSeriesWatched: isWatched,
    seriesMeta: (entry) => metaLine(entry as SeriesItem, getCachedSeasonCount(pid(), entry.id)),
    onCardBuilt: (card, g, playlist) => {
      const entry = g.displayEntry as SeriesItem;
      if (!playlist || getCachedSeasonCount(playlist, entry.id) !== null) return;
      observeSeasonCount(card, playlist, entry.id, (n) => {
        const meta = card.querySelector<HTMLElement>("[data-role=meta]");
        if (meta) meta.textContent = metaLine(entry, n);
        // The series information that gave the count also lists the season's
        // episodes: a progress badge drawn without them ("S1 E3") now gives "S1 3/8".
        const badge = card.querySelector("." + SERIES_PROGRESS_BADGE_CLASS);
        if (!badge || pid() !== playlist) return;
        const fresh = progressBadge(g, playlist, entry.name ?? "");
        if (fresh) badge.replaceWith(fresh);
      });
    },
    decorateSeries: (frame, g, playlist) => {
      frame.querySelector("." + SERIES_PROGRESS_BADGE_CLASS)?.remove();
      frame.querySelector("." + WATCHED_BADGE_CLASS)?.remove();
      if (!playlist) return false;
      if (isWatched(g.globalEntryIds)) {
        frame.append(createWatchedBadge());
        return true;
      }
      const badge = progressBadge(g, playlist, g.displayEntry.name ?? "");
      if (badge) {
        frame.append(badge);
        return true;
      }
      return false;
    },
    beforeFilter: async (fromCache) => {
      const playlist = pid();
      if (!fromCache) sets.delete(playlist);
      const cached = sets.get(playlist);
      if (cached) current = cached;
      else if (playlist && getHideWatched(playlist, "series")) await computeFullyWatched();
      else current = new Set();
    },
    afterCatalog: backgroundPass,
    onHideWatchedEnabled: () => computeFullyWatched(),
    onSeriesContextMenu: (g, entry, anchor, point) => {
      const playlist = pid();
      const id = entry.id;
      const creds = page.creds();
      const castable = isDesktopHost && !!(creds.host && creds.user && creds.pass);
      void Promise.all([import("../shell/poster-menu"), castable ? import("../cast/tv-cast-next") : null]).then(([m, next]) =>
        m.openPosterMenu({
          ...(next ? { onPlayOnTv: next.castSeriesNextUpToTv({ creds, playlistId: playlist, seriesId: id, title: entry.name || null, logo: entry.logo ?? null }) } : {}),
          kind: "series",
          entry,
          activePlaylistId: playlist,
          anchor,
          point,
          onOpen: () => location.assign(`/series/detail?id=${encodeURIComponent(String(id))}`),
          favoriteActive: () => isFavoriteAnyEntry(playlist, "series", g),
          onToggleFavorite: (was) => toggleFavoriteAcrossEntries(playlist, "series", g, entry, was),
          watchlistActive: () => isOnWatchlistAnyEntry(playlist, "series", g),
          onToggleWatchlist: (was) => toggleWatchlistAcrossEntries(playlist, "series", g, entry, was),
          watchedActive: () => isWatched(g.globalEntryIds),
          onToggleWatched: (was) => {
            for (const sid of g.globalEntryIds) {
              const inSet = current.has(Number(sid));
              if (!was && !inSet) setSeriesWatchedOverride(playlist, sid, true);
              else if (was && inSet) setSeriesWatchedOverride(playlist, sid, false);
            }
          },
        }),
      );
    },
  });

  document.addEventListener("xt:progress-changed", (e) => {
    const d = (e as CustomEvent).detail as { playlistId?: string; kind?: string; seriesId?: unknown } | undefined;
    const playlist = pid();
    if (!d || d.kind !== "episode" || (d.playlistId !== undefined && d.playlistId !== playlist)) return;
    sets.delete(playlist);
    void computeFullyWatched().then(() => {
      if (pid() !== playlist) return;
      if (getHideWatched(playlist, "series")) page.applyFilter();
      else redoAllBadges(d.seriesId ?? undefined);
    });
  });
  document.addEventListener(CACHE_REVALIDATED_EVENT, (e) => {
    const d = (e as CustomEvent).detail as { entryId?: string; kind?: string } | undefined;
    if (d?.kind === "series" && d.entryId) sets.delete(d.entryId);
  });
  return page;
}
