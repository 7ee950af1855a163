// The catalogue page's cards: what a group shows (title, meta line, badges,
// language chips, star), the film poster menu and the repaint of one card.
import { splitLanguageTag } from "../../platform/content-language";
import { getCached } from "../../data/cache";
import { isDesktopHost } from "../../data/creds";
import { getLocale, translate } from "../../platform/i18n";
import { clearProgress, getProgress, isCompleted, markCompleted, type Id } from "../../data/preferences";
import { buildMovieStreamUrl } from "../../provider/stream-urls";
import type { VodItem } from "../../data/tmdb-backfill";
import { isFavoriteAnyEntry, isOnWatchlistAnyEntry, toggleFavoriteAcrossEntries, toggleWatchlistAcrossEntries } from "../grid-view";
import { createEntryCard, createLanguageChips, createWatchedBadge, paintStar, placeLanguageChips, WATCHED_BADGE_CLASS } from "../../shell/entry-card";
import type { TitleGroup } from "./prepared-catalog";
import type { Item } from "./config";
import type { CatalogPageBase, CatalogPageState } from "./state";

export function watchedIds(state: CatalogPageBase, ids: readonly number[]): boolean {
  if (state.kind === "series") return state.hooks.isSeriesWatched?.(ids) ?? false;
  return !!state.pid && ids.some((id) => isCompleted(state.pid, "vod", id));
}

export function displayEntryOf(state: CatalogPageBase, g: TitleGroup): Item {
  const e = g.displayEntry;
  if (g.tags.length >= 2 && state.index.tagOf(Number(e.id))) {
    const { tag, rest } = splitLanguageTag(e.name ?? "");
    if (tag) return { ...e, name: rest } as Item;
  }
  return e;
}

export function starLabel(state: CatalogPageBase, entry: Item, fav: boolean): string {
  const name = entry.name || state.cfg.starFallback;
  return fav ? "Remove " + name + " from favorites" : "Add " + name + " to favorites";
}

function metaText(state: CatalogPageBase, entry: Item): string {
  if (state.kind === "series") return state.hooks.seriesMeta?.(entry) ?? [entry.year, entry.category].filter(Boolean).join(" • ");
  const v = entry as VodItem;
  return [v.year, v.duration, v.category].filter((s) => !!s).join(" • ");
}

function decorate(state: CatalogPageBase, frame: HTMLElement, g: TitleGroup): void {
  frame.querySelector("." + WATCHED_BADGE_CLASS)?.remove();
  frame.querySelector(".entry-progress-badge")?.remove();
  let badge = false;
  if (state.kind === "series") badge = state.hooks.decorateSeries?.(frame, g, state.pid) ?? false;
  else if (watchedIds(state, g.globalEntryIds)) {
    frame.append(createWatchedBadge());
    badge = true;
  }
  if (!frame.querySelector(".entry-language-chips")) {
    const chips = createLanguageChips(g.tags, g.globalEntryIds.length, getLocale(), state.index.tagOf(Number(g.displayEntry.id)) ?? null);
    if (chips) frame.append(chips);
  }
  placeLanguageChips(frame, badge);
}

export function buildCard(state: CatalogPageBase, idx: number): HTMLElement {
  const { kind, cfg, hooks } = state;
  const g = state.groups[idx]!;
  const entry = displayEntryOf(state, g);
  const card = createEntryCard<Item>({
    entry,
    idx,
    kind,
    activePlaylistId: state.pid,
    detailHref: (e) => `${cfg.detailPath}?id=${encodeURIComponent(String(e.id))}`,
    fallbackTitle: (e) => translate(cfg.fallbackKey, { id: e.id }),
    metaText: (e) => metaText(state, e),
    decoratePoster: (frame) => decorate(state, frame, g),
    starLabel: (e, fav) => starLabel(state, e, fav),
    favoriteState: () => isFavoriteAnyEntry(state.pid, kind, g),
    onToggleFavorite: (e, now) => toggleFavoriteAcrossEntries(state.pid, kind, g, e, now),
    watchlistState: () => isOnWatchlistAnyEntry(state.pid, kind, g),
    onContextMenu: (e, anchor, point) => openMenu(state, g, e, anchor, point),
  });
  hooks.onCardBuilt?.(card, g, state.pid);
  return card;
}

function cachedExtension(state: CatalogPageBase, id: Id): string | null {
  const info = getCached<Record<string, unknown>>(state.pid, "vod_info_" + id)?.data;
  if (!info || typeof info !== "object") return null;
  const pickExt = (o: unknown) => (o && typeof o === "object" ? (o as Record<string, unknown>).container_extension : undefined);
  const ext = pickExt(info.movie_data) ?? pickExt(info.info);
  return typeof ext === "string" && ext ? ext : null;
}

function openMenu(state: CatalogPageBase, g: TitleGroup, entry: Item, anchor: HTMLElement, point: { x: number; y: number }): void {
  const { cfg } = state;
  if (state.kind === "series") {
    state.hooks.onSeriesContextMenu?.(g, entry, anchor, point);
    return;
  }
  const pid = state.pid;
  const id = entry.id;
  const creds = state.creds;
  const complete = !!(creds.host && creds.user && creds.pass);
  const ext = cachedExtension(state, id);
  void Promise.all([import("../../shell/poster-menu"), complete && isDesktopHost ? import("../../cast/tv-cast-play") : null]).then(([m, cast]) => {
    const rec = getProgress(pid, "vod", id);
    const resume = rec && !rec.completed ? { resumeSeconds: rec.position > 30 ? rec.position : 0, durationSeconds: rec.duration > 0 ? rec.duration : undefined } : {};
    const onPlayOnTv = cast
      ? cast.castXtreamVodToTv({ creds, playlistId: pid, vodId: id, containerExt: ext, title: entry.name || null, logo: entry.logo ?? null, ...resume })
      : undefined;
    m.openPosterMenu({
      onPlayOnTv,
      kind: "vod",
      entry,
      activePlaylistId: pid,
      anchor,
      point,
      onOpen: () => location.assign(`${cfg.detailPath}?id=${encodeURIComponent(String(id))}`),
      onDownload: () => location.assign(`${cfg.detailPath}?id=${encodeURIComponent(String(id))}&download=1`),
      buildStreamUrl: () => (complete ? buildMovieStreamUrl(creds, id, ext ?? "mp4") : null),
      favoriteActive: () => isFavoriteAnyEntry(pid, "vod", g),
      onToggleFavorite: (was) => toggleFavoriteAcrossEntries(pid, "vod", g, entry, was),
      watchlistActive: () => isOnWatchlistAnyEntry(pid, "vod", g),
      onToggleWatchlist: (was) => toggleWatchlistAcrossEntries(pid, "vod", g, entry, was),
      watchedActive: () => watchedIds(state, g.globalEntryIds),
      onToggleWatched: (was) => {
        for (const vid of g.globalEntryIds) {
          const done = isCompleted(pid, "vod", vid);
          if (!was && !done) {
            const own = g.entries.find((e) => Number(e.id) === vid) ?? entry;
            markCompleted(pid, "vod", vid, { name: own.name ?? "", logo: own.logo ?? null });
          } else if (was && done) clearProgress(pid, "vod", vid);
        }
      },
    });
  });
}

export function repaintCard(state: CatalogPageState, idx: number): void {
  const { kind } = state;
  const card = state.grid?.cardAt(idx);
  const g = state.groups[idx];
  if (!card || !g) return;
  const star = card.querySelector<HTMLElement>(".star-btn");
  const fav = isFavoriteAnyEntry(state.pid, kind, g);
  if (star) paintStar(star, fav, starLabel(state, displayEntryOf(state, g), fav));
  const watch = card.querySelector<HTMLElement>("[data-role=watch-badge]");
  if (watch) watch.hidden = !isOnWatchlistAnyEntry(state.pid, kind, g);
  const frame = card.querySelector<HTMLElement>("[data-poster-wrap]");
  if (frame) decorate(state, frame, g);
}
