// The TV detail frame shared by the film and series detail views: a hero with
// backdrop, poster, title, facts, chips and an expandable description, a row
// of action buttons and a container for the view's own sections. Also the
// helpers both views use (facts merged with enrichment, TheTVDB completion of
// episodes, download labels, runtimes) and the bridge to TV playback.

import { applyAmbientBackground, clearAmbientBackground } from "../kit/ambient-color";
import { getCached } from "../data/cache";
import { confirmDialog } from "../kit/confirm-dialog";
import { contentLanguageLabel, extractQualityTags, splitLanguageTag } from "../platform/content-language";
import { getActiveEntry, loadCreds, type XtreamCreds } from "../data/creds";
import { mountFocusSection } from "../kit/focus";
import { formatRating, parseClock, parseRating } from "../platform/format";
import { LOCALE_CHANGED_EVENT, getLocale, translate } from "../platform/i18n";
import { ICON_STAR } from "../platform/icons";
import { createPosterFallback, starFilledIcon, starOutlineIcon, watchlistBadgeIcon } from "../shell/entry-card";
import { setCachedImage } from "../kit/img-cache";
import { logger } from "../platform/log";
import { ensureLoaded, isFavorite, isOnWatchlist, toggleFavorite, toggleWatchlist } from "../data/preferences";
import type { Enrichment } from "../data/tmdb-enrich";
import { showToast, toastError } from "../kit/toast";
import { tvCardMeta, withFallback, type TvCardItem } from "./tv-card";
import { fetchTvdbSeason } from "../data/tvdb-proxy";

export interface DetailHero {
  backdropUrl: string | null;
  posterUrl: string | null;
  title: string;
  subtitle: string;
  metaChips: string[];
  description: string;
  rating: string | null;
}

export interface DetailAction {
  id: string;
  label: string;
  icon: string;
  primary: boolean;
  pressed: boolean;
  disabled: boolean;
  onActivate: () => void;
}

export interface HeroFacts {
  backdropUrl: string;
  overview: string;
  genres: string;
  ratingText: string;
  yearText: string;
}

export interface TvDetailChrome {
  el: HTMLElement;
  setHero(hero: DetailHero): void;
  setActions(actions: DetailAction[]): void;
  setSkeleton(on: boolean): void;
  sections: HTMLElement;
  destroy(): void;
}

export const RESUME_THRESHOLD_S = 30;

// ---- pure helpers ----

/** Each provider fact kept when non-empty, else taken from the enrichment. */
export function mergeHeroWithEnrichment(facts: HeroFacts, e: Enrichment | null | undefined): HeroFacts {
  if (!e) return facts;
  return {
    backdropUrl: facts.backdropUrl || e.backdropUrl || "",
    overview: facts.overview || e.overview || "",
    genres: facts.genres || (Array.isArray(e.genres) ? e.genres.join(", ") : ""),
    ratingText: facts.ratingText || (e.voteAverage ? formatRating(e.voteAverage) : ""),
    yearText: facts.yearText || ((e as { year?: number | null }).year ? String((e as { year?: number | null }).year) : ""),
  };
}

export interface TvdbEpisodeLike {
  episodeNumber?: number;
  name?: string | null;
  stillUrl?: string | null;
  overview?: string | null;
}

export async function fetchTvdbSeasonEpisodes(ids: { tvdbId?: number | null; tmdbId?: number | null }, season: number): Promise<TvdbEpisodeLike[]> {
  try {
    const r = (await fetchTvdbSeason(ids, season)) as { episodes?: TvdbEpisodeLike[] } | null;
    return Array.isArray(r?.episodes) ? r!.episodes! : [];
  } catch (e) {
    logger.warn("[xt:tv-detail] TheTVDB season fetch failed:", season, e);
    return [];
  }
}

export function mergeEpisodeWithTvdb(
  own: { title: string; thumbUrl: string | null; plot: string },
  tvdb: TvdbEpisodeLike,
  useTvdbTitle: boolean,
): { title: string; thumbUrl: string | null; plot: string } {
  return {
    title: useTvdbTitle && tvdb.name ? tvdb.name : own.title,
    thumbUrl: own.thumbUrl || tvdb.stillUrl || null,
    plot: own.plot || tvdb.overview || "",
  };
}

/** "2h 05m", "45 min", or empty: from clock text (seconds) or a number of minutes. */
export function formatRuntime(text: unknown): string {
  const t = String(text ?? "").trim();
  if (!t) return "";
  const minutes = t.includes(":") ? Math.round(parseClock(t) / 60) : parseInt(t, 10);
  if (!Number.isFinite(minutes) || minutes <= 0) return "";
  const h = Math.floor(minutes / 60);
  const m = minutes % 60;
  return h > 0 ? `${h}h ${String(m).padStart(2, "0")}m` : `${m} min`;
}

export interface DownloadLike {
  status?: string;
  bytesDone?: number;
  bytesTotal?: number;
}

/** The download button's label for a record (film and episode alike). */
export function downloadLabel(supported: boolean, record: DownloadLike | null | undefined): string {
  if (!supported || !record) return translate("detail.action.download");
  switch (record.status) {
    case "downloading":
      return Number(record.bytesTotal) > 0
        ? `${Math.floor((Number(record.bytesDone) / Number(record.bytesTotal)) * 100)}%`
        : translate("detail.action.downloading");
    case "queued":
      return translate("detail.download.queued");
    case "paused":
      return translate("detail.download.resume");
    case "stalled":
    case "error":
      return translate("detail.download.retry");
    case "done":
      return translate("detail.action.downloaded");
    default:
      return translate("detail.action.download");
  }
}

/** The meta chips of a title: its language's name and its quality tags. */
export function titleChips(name: string): string[] {
  const tag = splitLanguageTag(name).tag;
  return [tag ? contentLanguageLabel(tag, getLocale()) : "", extractQualityTags(name).join(" ")].filter(Boolean);
}

/** The first run of four digits in the text, or empty. */
export const yearOf = (v: unknown): string => String(v ?? "").match(/\d{4}/)?.[0] ?? "";

// ---- the chrome ----

const chromes = new WeakMap<HTMLElement, TvDetailChrome>();

function scrollableAncestor(el: HTMLElement): HTMLElement | null {
  for (let n: HTMLElement | null = el; n; n = n.parentElement) {
    const o = getComputedStyle(n).overflowY;
    if ((o === "auto" || o === "scroll") && n.scrollHeight > n.clientHeight) return n;
  }
  return null;
}

export function getTvDetailChrome(root: HTMLElement): TvDetailChrome {
  const existing = chromes.get(root);
  if (existing && root.contains(existing.el)) return existing;

  const el = document.createElement("div");
  el.className = "tv-detail";
  const hero = document.createElement("section");
  hero.className = "tv-detail-hero tv-edge-mask";
  hero.innerHTML =
    `<div class="tv-detail-skeleton"><div class="tv-detail-skeleton-poster"></div><div class="tv-detail-skeleton-lines"><span></span><span></span><span></span></div></div>` +
    `<div class="tv-detail-backdrop"></div><div class="tv-detail-shade"></div>` +
    `<div class="tv-detail-content"><div class="tv-detail-poster"></div><div class="tv-detail-text">` +
    `<h1 class="tv-detail-title" dir="auto"></h1><p class="tv-detail-subtitle" dir="auto"></p><div class="tv-detail-chips"></div>` +
    `<div id="tv-detail-description" class="tv-detail-description"><p class="tv-detail-plot" data-clamped="1" dir="auto"></p>` +
    `<button type="button" class="tv-detail-more tv-focus-inset" data-focus-key="detail:more"></button></div></div></div>`;
  const actionSkeleton = document.createElement("div");
  actionSkeleton.className = "tv-detail-actions-skeleton";
  actionSkeleton.innerHTML = "<span></span><span></span><span></span>";
  const actions = document.createElement("div");
  actions.id = "tv-detail-actions";
  actions.className = "tv-detail-actions";
  const sections = document.createElement("div");
  sections.className = "tv-detail-sections";
  el.append(hero, actionSkeleton, actions, sections);
  root.append(el);

  const q = <T extends HTMLElement>(s: string) => hero.querySelector<T>(s)!;
  const backdrop = q(".tv-detail-backdrop");
  const poster = q(".tv-detail-poster");
  const plot = q(".tv-detail-plot");
  const more = q<HTMLButtonElement>(".tv-detail-more");
  backdrop.style.viewTransitionName = "tv-detail-backdrop";
  poster.style.viewTransitionName = "tv-active-poster";
  let lastArtwork = "";

  const removeActions = mountFocusSection("tv-detail-actions", actions, { leaveFor: { up: "@tv-detail-description" } });
  const removeDescription = mountFocusSection("tv-detail-description", q("#tv-detail-description"), {
    enterTo: "default-element",
    defaultElement: ".tv-detail-more",
  });
  const onActionsFocus = () => {
    const s = scrollableAncestor(el);
    if (s) s.scrollTop = 0;
  };
  actions.addEventListener("focusin", onActionsFocus);
  more.addEventListener("click", () => {
    const clamped = plot.getAttribute("data-clamped") === "1";
    plot.setAttribute("data-clamped", clamped ? "0" : "1");
    more.textContent = translate(clamped ? "tv.detail.less" : "tv.detail.more");
  });
  const onPageLoad = () => {
    document.removeEventListener("astro:page-load", onPageLoad);
    requestAnimationFrame(() => {
      poster.style.viewTransitionName = "";
    });
  };
  document.addEventListener("astro:page-load", onPageLoad);

  const chrome: TvDetailChrome = {
    el,
    sections,
    setHero(h) {
      backdrop.replaceChildren();
      const artwork = h.backdropUrl || h.posterUrl || "";
      if (artwork !== lastArtwork) {
        lastArtwork = artwork;
        if (artwork) void applyAmbientBackground(hero, artwork, { kind: h.backdropUrl ? "backdrop" : "poster" }).catch(() => {});
        else clearAmbientBackground(hero);
      }
      if (h.backdropUrl) {
        const img = document.createElement("img");
        img.alt = "";
        img.className = "tv-detail-backdrop-img";
        img.src = h.backdropUrl;
        backdrop.append(img);
      } else if (h.posterUrl) {
        const img = document.createElement("img");
        img.alt = "";
        img.className = "tv-detail-backdrop-blur";
        setCachedImage(img, h.posterUrl, "poster");
        backdrop.append(img);
      }
      poster.replaceChildren();
      if (h.posterUrl) {
        const img = document.createElement("img");
        img.alt = "";
        setCachedImage(img, h.posterUrl, "poster");
        poster.append(withFallback(img, h.title));
      } else {
        poster.append(createPosterFallback(h.title));
      }
      q(".tv-detail-title").textContent = h.title;
      q(".tv-detail-subtitle").textContent = h.subtitle;
      const chips = q(".tv-detail-chips");
      chips.replaceChildren();
      if (h.rating) {
        const c = document.createElement("span");
        c.className = "tv-detail-chip tv-detail-chip-rating";
        c.innerHTML = `<span class="tv-detail-chip-icon" aria-hidden="true">${ICON_STAR}</span><span></span>`;
        c.lastElementChild!.textContent = h.rating;
        chips.append(c);
      }
      for (const t of h.metaChips) {
        if (!t) continue;
        const c = document.createElement("span");
        c.className = "tv-detail-chip";
        c.textContent = t;
        chips.append(c);
      }
      plot.setAttribute("data-clamped", "1");
      plot.textContent = h.description;
      more.textContent = translate("tv.detail.more");
      more.hidden = false;
      requestAnimationFrame(() => {
        if (plot.scrollHeight <= plot.clientHeight + 1) more.hidden = true;
      });
    },
    setActions(list) {
      const focusedKey = actions.contains(document.activeElement) ? document.activeElement?.getAttribute("data-focus-key") : null;
      actions.replaceChildren();
      for (const a of list) {
        const b = document.createElement("button");
        b.type = "button";
        b.className = "tv-button tv-detail-action tv-focus-inset";
        b.setAttribute("data-focus-key", `action:${a.id}`);
        if (a.primary) {
          b.setAttribute("data-primary", "1");
          b.setAttribute("data-tv-autofocus", "");
        }
        b.setAttribute("aria-pressed", String(a.pressed));
        b.disabled = a.disabled;
        b.innerHTML = `<span class="tv-button-icon" aria-hidden="true">${a.icon}</span><span class="tv-button-label"></span>`;
        b.querySelector(".tv-button-label")!.textContent = a.label;
        b.addEventListener("click", () => {
          if (!b.disabled) a.onActivate();
        });
        actions.append(b);
        if (focusedKey && focusedKey === `action:${a.id}`) b.focus();
      }
    },
    setSkeleton(on) {
      el.toggleAttribute("data-skeleton", on);
    },
    destroy() {
      document.removeEventListener("astro:page-load", onPageLoad);
      actions.removeEventListener("focusin", onActionsFocus);
      removeActions();
      removeDescription();
      clearAmbientBackground(hero);
      chromes.delete(root);
      el.remove();
    },
  };
  chrome.setSkeleton(true);
  chromes.set(root, chrome);
  return chrome;
}

// ---- playback and downloads of other modules, when this build has them ----

export interface TvPlayback {
  playTvMovie?: (o: Record<string, unknown>) => unknown;
  playTvEpisode?: (o: Record<string, unknown>) => unknown;
}

const playbackModules = import.meta.glob<TvPlayback>("./tv-playback.ts");

/** The TV player operations, or null while this build has no TV player. */
export async function loadTvPlayback(): Promise<TvPlayback | null> {
  const load = playbackModules["./tv-playback.ts"];
  if (!load) return null;
  try {
    return await load();
  } catch {
    return null;
  }
}

export interface DownloadManager {
  listDownloads: () => Promise<Array<DownloadLike & { id: string; source?: Record<string, unknown> }>>;
  isDownloadSupported?: () => boolean;
  startDownload?: (o: Record<string, unknown>) => Promise<unknown>;
  pauseDownload?: (id: string) => Promise<unknown>;
  resumeDownload?: (id: string) => Promise<unknown>;
  extFromUrl?: (url: string, fallback: string) => string;
}

/** The download manager's operations; downloads count as supported only when all of them exist and say so. */
export async function loadDownloads(): Promise<{ dm: DownloadManager; supported: boolean }> {
  const dm = (await import("../data/downloads")) as unknown as DownloadManager;
  let supported = false;
  try {
    supported =
      typeof dm.isDownloadSupported === "function" &&
      typeof dm.startDownload === "function" &&
      typeof dm.pauseDownload === "function" &&
      typeof dm.resumeDownload === "function" &&
      dm.isDownloadSupported() === true;
  } catch {
    supported = false;
  }
  return { dm, supported };
}

// ---- what the film and series views share ----

export type Rec = Record<string, unknown>;
export const str = (v: unknown): string => (typeof v === "string" ? v : v == null ? "" : String(v));
export const first = (...vs: unknown[]): string => {
  for (const v of vs) {
    const s = str(v).trim();
    if (s) return s;
  }
  return "";
};

export const BOOKMARK_OUTLINE =
  '<svg xmlns="http://www.w3.org/2000/svg" width="1em" height="1em" viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="2" stroke-linecap="round" stroke-linejoin="round" aria-hidden="true"><path d="M18 7v14l-6 -4l-6 4v-14a4 4 0 0 1 4 -4h4a4 4 0 0 1 4 4z"/></svg>';

/** The cached catalogue record of a title, or null. */
export function cachedRecord(pid: string, kind: "vod" | "series", id: number): Rec | null {
  const list = getCached<Rec[]>(pid, kind)?.data;
  return Array.isArray(list) ? (list.find((r) => Number(r.id) === id) ?? null) : null;
}

/** The hero a view paints from a catalogue record before its own data comes. */
export function recordHero(rec: Rec, subtitle: string): DetailHero {
  const name = str(rec.name);
  return {
    backdropUrl: null,
    posterUrl: str(rec.logo) || null,
    title: name,
    subtitle,
    metaChips: titleChips(name),
    description: str(rec.plot) || translate("detail.noDescription"),
    rating: formatRating(rec.rating) || null,
  };
}

/** The language variants row, hidden until filled. */
export function createLanguageRow(): HTMLElement {
  const langs = document.createElement("div");
  langs.id = "tv-detail-language-variants";
  langs.className = "tv-detail-langs";
  langs.hidden = true;
  langs.setAttribute("aria-label", translate("detail.lang.title"));
  return langs;
}

/** The failure state: the message under a failure title, no rail. */
export function showDetailError(chrome: TvDetailChrome, rail: { setItems(items: TvCardItem[]): void }, title: string, description: string): void {
  chrome.setSkeleton(false);
  chrome.setHero({ backdropUrl: null, posterUrl: null, title, subtitle: "", metaChips: [], description, rating: null });
  rail.setItems([]);
}

/** The favourite and watch-later actions of a title; each toggles, then the view draws its actions again. */
export function libraryActions(pid: string, kind: "vod" | "series", id: number, meta: { name: string; logo: string | null }, redraw: () => void): DetailAction[] {
  const fav = isFavorite(pid, kind, id);
  const wl = isOnWatchlist(pid, kind, id);
  return [
    {
      id: "favorite",
      label: translate(fav ? "detail.action.removeFavorite" : "detail.action.addFavorite"),
      icon: fav ? starFilledIcon : starOutlineIcon,
      primary: false,
      pressed: fav,
      disabled: false,
      onActivate: () => {
        toggleFavorite(pid, kind, id, meta);
        redraw();
      },
    },
    {
      id: "watchlist",
      label: translate(wl ? "detail.action.removeWatchlist" : "detail.action.watchLater"),
      icon: wl ? watchlistBadgeIcon : BOOKMARK_OUTLINE,
      primary: false,
      pressed: wl,
      disabled: false,
      onActivate: () => {
        toggleWatchlist(pid, kind, id, meta);
        redraw();
      },
    },
  ];
}

type DownloadRecordLike = DownloadLike & { id: string };

/**
 * The download action's press: an existing record is paused or resumed;
 * otherwise, after the confirm dialog, a new download starts with a toast.
 */
export async function pressTvDownload(o: {
  dm: DownloadManager;
  record: DownloadRecordLike | null;
  confirmTitle: string;
  alive: () => boolean;
  request: () => Record<string, unknown> | null;
  logTag: string;
}): Promise<void> {
  const { dm, record } = o;
  if (record) {
    if (record.status === "downloading" || record.status === "queued") await dm.pauseDownload!(record.id);
    else if (record.status === "paused" || record.status === "stalled" || record.status === "error") await dm.resumeDownload!(record.id);
    return;
  }
  const ok = await confirmDialog({ title: translate("detail.action.download"), message: translate("tv.detail.downloadConfirm", { title: o.confirmTitle }) });
  if (!ok || !o.alive()) return;
  const request = o.request();
  if (!request) {
    toastError(translate("detail.download.noUrl"));
    return;
  }
  try {
    await dm.startDownload!(request);
    showToast({ title: translate("detail.download.starting") });
  } catch (e) {
    logger.error(`${o.logTag} download failed:`, e);
    toastError(translate("detail.download.failed"));
  }
}

/**
 * The similar rail's cards: titles of the same category (any when the title
 * has none), best rated first, from the cached catalogue or else the
 * provider's.
 */
export async function similarCards(o: {
  pid: string;
  kind: "vod" | "series";
  id: number;
  category: string;
  loadCatalog: () => Promise<unknown[]>;
  limit: number;
}): Promise<TvCardItem[]> {
  const film = o.kind === "vod";
  const fallbackTitleKey = film ? "list.movieFallback" : "list.seriesFallback";
  const hrefBase = film ? "/tv/movies/detail" : "/tv/series/detail";
  let list = getCached<Rec[]>(o.pid, o.kind)?.data;
  if (!Array.isArray(list) || list.length === 0) {
    try {
      list = (await o.loadCatalog()) as Rec[];
    } catch (e) {
      logger.warn(`[xt:tv-${film ? "movie" : "series"}-detail] similar catalog load failed:`, e);
      list = [];
    }
  }
  return (list ?? [])
    .filter((r) => Number(r.id) !== o.id && (!o.category || str(r.category) === o.category))
    .map((r, i) => ({ r, i, v: parseRating(r.rating) }))
    .sort((a, b) => b.v - a.v || a.i - b.i)
    .slice(0, o.limit)
    .map(({ r }): TvCardItem => {
      const name = str(r.name) || translate(fallbackTitleKey, { id: str(r.id) });
      return {
        railId: "tv-detail-similar",
        kind: o.kind,
        id: str(r.id),
        name,
        href: `${hrefBase}?id=${encodeURIComponent(str(r.id))}`,
        posterUrl: str(r.logo) || null,
        meta: tvCardMeta(r.year, r.rating),
        ariaLabel: translate("tv.aria.open", { name }),
      };
    });
}

/** Document listeners of a mounted view, all removed by `dispose`. */
export function createViewListeners() {
  const cleanups: Array<() => void> = [];
  return {
    on(name: string, fn: EventListener): void {
      document.addEventListener(name, fn);
      cleanups.push(() => document.removeEventListener(name, fn));
    },
    add(cleanup: () => void): void {
      cleanups.push(cleanup);
    },
    dispose(): void {
      for (const c of cleanups.splice(0)) c();
    },
  };
}

/** The active playlist with preferences loaded and its credentials; null without a playlist. */
export async function openTvDetailSession(): Promise<{ pid: string; creds: XtreamCreds | null } | null> {
  const entry = await getActiveEntry().catch(() => null);
  if (!entry) return null;
  await ensureLoaded().catch(() => {});
  const creds = await loadCreds().catch(() => null);
  return { pid: entry._id, creds };
}

/**
 * The events a detail view follows: the title's favourite and watch-later
 * changes redraw the actions, download changes refresh the record first, a
 * locale change redraws everything.
 */
export function followTitleEvents(
  on: (name: string, fn: EventListener) => void,
  o: { kind: "vod" | "series"; id: number; pid: () => string; alive: () => boolean; redrawActions: () => void; refreshRecord: () => Promise<void>; redrawAll: () => void },
): void {
  const mine = (e: Event) => {
    const d = ((e as CustomEvent).detail ?? {}) as Rec;
    return d.playlistId === o.pid() && d.kind === o.kind && Number(d.id) === o.id;
  };
  on("xt:favorites-changed", (e) => mine(e) && o.redrawActions());
  on("xt:watchlist-changed", (e) => mine(e) && o.redrawActions());
  const onDownloads = () => void o.refreshRecord().then(() => o.alive() && o.redrawActions());
  on("xt:downloads-changed", onDownloads);
  on("xt:download-progress", onDownloads);
  on(LOCALE_CHANGED_EVENT, () => o.redrawAll());
}
