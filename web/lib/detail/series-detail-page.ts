// The series detail page: seasons and episodes of one series, opened at once
// from what the device holds and filled in from get_series_info and TMDB.
// Episodes play through the shared detail playback; when one ends, an up-next
// card counts down into the next.

import { isTmdbActive } from "../platform/app-settings";
import { ensureSeries } from "../data/catalog";
import { ACTIVE_CHANGED_EVENT, type XtreamCreds } from "../data/creds";
import { createDetailCore, firstText, isObj, num, str, type Obj } from "./detail-core";
import { collectPersonNames, extractYear, renderPeopleChips, trailerUrlFromId } from "./detail-chrome";
import { createDetailPlayback, isResumable } from "./detail-playback";
import { DOWNLOADS_CHANGED_EVENT, DOWNLOAD_PROGRESS_EVENT, extFromUrl, isDownloadSupported, listDownloads, pauseDownload, resumeDownload, startDownload, type DownloadRecord } from "../data/downloads";
import { enrichItem, peekEnrichmentWithProviderInfo } from "../data/enrichment";
import { isGenericEpisodeTitle } from "../platform/episode-title";
import { formatRating, parseClock } from "../platform/format";
import { initI18n, translate } from "../platform/i18n";
import { logger } from "../platform/log";
import { motionAllowed } from "../platform/motion";
import { setHeroBackdrop, usableBackdropUrl } from "../data/morph-detail";
import { attachPosterContextMenu } from "../shell/poster-menu";
import {
  clearProgress,
  getProgress,
  getSeriesProgressSummary,
  isCompleted,
  markCompleted,
  pushRecent,
  PROGRESS_CHANGED_EVENT,
} from "../data/preferences";
import { extractCredits } from "../platform/similar-local";
import { buildSeriesStreamUrl } from "../provider/stream-urls";
import type { SeriesItem } from "../data/tmdb-backfill";
import { fetchSeasonEnrichment, peekCachedSeasonEnrichment, type Enrichment, type SeasonEpisode } from "../data/tmdb-enrich";
import { providerSeasonsFromEpisodeMap } from "../platform/tmdb-season-map";
import { showToast } from "../kit/toast";
import { castXtreamEpisodeToTv } from "../cast/tv-cast-play";
import { enrichmentIsThin, fetchTvdbSeason, providerTmdbIdOf } from "../data/tvdb-proxy";
import { resolveStreamUrlWithFailover } from "../data/xtream-api";

const LOG = "[xt:series-detail]";
export const SERIES_INFO_TTL_MS = 604_800_000;
export const UP_NEXT_SECONDS = 10;
const SIMILAR_LIMIT = 12;
const MENU_ID = "xt-episode-menu";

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

type DownloadLike = DownloadRecord;

const $ = <T extends HTMLElement = HTMLElement>(id: string) => document.getElementById(id) as T | null;

export function startSeriesDetailPage(): void {
  const params = new URLSearchParams(window.location.search);
  const idText = (params.get("id") ?? "").trim();
  const seriesId = /^\d+$/.test(idText) ? Number(idText) : 0;
  const wantedEpisode = (params.get("episode") ?? "").trim();
  let autoplayPending = params.get("autoplay") === "1" && /^\d+$/.test(wantedEpisode) && Number(wantedEpisode) > 0;

  const core = createDetailCore<SeriesItem>({
    prefix: "series",
    kind: "series",
    id: seriesId,
    gridPath: "/series",
    detailHrefBase: "/series/detail",
    fallbackTitleKey: "list.seriesFallback",
    cantLoadKey: "series.error.cantLoad",
    mediaType: "tv",
    logTag: LOG,
    similarLimit: SIMILAR_LIMIT,
    ensureCatalog: ensureSeries,
    recommendationItem: (r) => ({ name: r.title, first_air_date: r.year ? `${r.year}-01-01` : "", id: r.tmdbId }),
    cachedCredits: (doc) => (isObj(doc) && isObj(doc.info) ? extractCredits(doc.info) : null),
    ratingAria: (rating) => `IMDB rating ${rating} out of 10`,
    enrich: async (gen): Promise<Enrichment | null> => {
      const info = isObj(s.doc?.info) ? (s.doc!.info as Obj) : {};
      const yearNum = parseInt(firstText(s.item?.year, info.releaseDate, info.releasedate, info.year), 10);
      const r = await enrichItem({
        kind: "series",
        playlistId: s.pid ?? "",
        itemId: String(seriesId),
        name: s.item?.name ?? "",
        year: Number.isFinite(yearNum) ? yearNum : undefined,
        providerTmdbId: providerTmdbIdOf(info),
      });
      if (!r || gen !== s.gen) return r?.enrichment ?? null;
      s.tmdbId = r.tmdbId;
      s.tvdbId = r.tvdbId;
      void seasonEnrichment().catch((e) => logger.warn(`${LOG} season tmdb enrichment failed:`, e));
      return r.enrichment;
    },
    onTrailer: () => playback.setTrailerVisible(),
  });
  const el = {
    ...core.el,
    nowPlaying: $("series-now-playing"),
    tabs: $("series-season-tabs"),
    list: $("series-episode-list"),
    wrap: $("series-detail-player-wrap"),
  };
  const s = Object.assign(core.s, {
    doc: null as Obj | null,
    seasonGen: 0,
    bySeason: {} as EpisodesBySeason,
    season: "",
    nowPlayingId: "",
    current: null as Episode | null,
    tmdbId: null as number | null,
    tvdbId: null as number | null,
    tabsAnimated: false,
    rowsAnimated: false,
    nextUp: null as Episode | null,
    downloads: [] as DownloadLike[],
  });
  const { fallbackName, isFallback, setTitle, drawMeta, reveal, drawHero, fatal } = core;
  const seriesName = core.itemName;
  const epNum = (ep: Episode) => (ep.episode_num !== undefined && ep.episode_num !== null && str(ep.episode_num) !== "" ? str(ep.episode_num) : "");
  const epTitle = (ep: Episode) => str(ep.title).trim();
  const epFallback = (ep: Episode) => translate("series.episode.fallback", { n: epNum(ep) || "?" });
  const epSeason = (ep: Episode) => str(ep.season).trim() || s.season;

  const episodeLabel = (ep: Episode): string => {
    const season = epSeason(ep);
    const n = epNum(ep);
    return [seriesName(), season && n ? `S${season}E${n}` : "", epTitle(ep)].filter(Boolean).join(" · ");
  };
  const episodeMeta = (ep: Episode) => ({
    seriesId,
    season: epSeason(ep) || undefined,
    episodeNum: epNum(ep) ? Number(epNum(ep)) : undefined,
    episodeTitle: epTitle(ep),
    seriesName: seriesName(),
    seriesLogo: s.item?.logo ?? undefined,
  });
  const episodeUrl = (ep: Episode, creds: XtreamCreds | null = s.creds): string => {
    if (ep._directUrl) return ep._directUrl;
    if (!creds?.host || !creds.user || !creds.pass) return "";
    return buildSeriesStreamUrl(creds, ep.id, ep.container_extension || "mp4");
  };
  const knownDuration = (ep: Episode | null) => {
    if (!ep) return 0;
    const secs = num(ep.info?.duration_secs);
    return secs > 0 ? secs : parseClock(str(ep.info?.duration)) || 0;
  };
  const altEpisode = () => s.current ?? s.nextUp;

  const playback = createDetailPlayback({
    ids: {
      poster: "series-detail-poster",
      wrap: "series-detail-player-wrap",
      video: "series-player",
      pip: "series-detail-pip",
      scale: "series-detail-scale",
      stats: "series-detail-stats",
      health: "series-detail-health",
      subtitleDelayButton: "series-subtitle-delay-btn",
      subtitleDelayDialog: "series-subtitle-delay-dialog",
      openExternal: "series-detail-open-external",
      playOnTv: "series-detail-play-tv",
      trailer: "series-detail-trailer",
      trailerWrap: "series-detail-trailer-wrap",
      trailerFrame: "series-detail-trailer-frame",
      trailerClose: "series-detail-trailer-close",
      trailerExternal: "series-detail-trailer-external",
    },
    logTag: LOG,
    prematureEndedLogTag: LOG,
    progressKind: "episode",
    remuxContentKind: "episode",
    scaleKind: "series",
    statsKind: "series",
    playlistId: () => s.pid,
    contentId: () => s.current?.id ?? null,
    progressMeta: () => (s.current ? episodeMeta(s.current) : {}),
    scaleItemId: () => seriesId,
    sessionLabel: () => [seriesName(), s.current ? epTitle(s.current) : ""].filter(Boolean).join(" - "),
    nameHint: () => (s.current ? epTitle(s.current) : "") || seriesName(),
    title: () => {
      const ep = altEpisode();
      return (ep ? episodeLabel(ep) : "") || seriesName();
    },
    logo: () => s.item?.logo ?? null,
    knownDurationSeconds: () => knownDuration(s.current),
    altSrc: () => {
      const ep = altEpisode();
      return ep ? episodeUrl(ep) || null : null;
    },
    altSrcBuilder: () => {
      const ep = altEpisode();
      if (!ep || ep._directUrl) return null;
      return (c) => buildSeriesStreamUrl(c, ep.id, ep.container_extension || "mp4");
    },
    castContext: () => {
      if (!s.pid || !s.item) return null;
      const ep = altEpisode();
      return {
        seriesContext: {
          playlistId: s.pid,
          seriesId: String(seriesId),
          season: ep ? num(epSeason(ep)) : 0,
          episodeNum: ep ? num(epNum(ep)) : 0,
        },
      };
    },
    trailerUrl: () => s.trailer,
    trailerTitle: () => el.title?.textContent?.trim() ?? "",
    replay: (o) => {
      if (s.current) void playEpisode(s.current, o);
    },
    pushRecent: () => {
      if (s.pid && s.item) pushRecent(s.pid, "series", seriesId, s.item.name, s.item.logo);
    },
    onCompleted: () => {
      if (s.current) showUpNext(s.current);
    },
  });

  async function playEpisode(ep: Episode, options: { forceLocal?: boolean; isAutomaticRetry?: boolean } = {}): Promise<void> {
    if (!s.item || !ep) return;
    const rec = s.pid ? getProgress(s.pid, "episode", ep.id) : null;
    await playback.play(
      {
        cast: {
          source: async () => episodeUrl(ep) || null,
          title: episodeLabel(ep),
          logo: s.item.logo,
          resumeSeconds: isResumable(rec) ? rec.position : 0,
          durationSeconds: knownDuration(ep),
          contentHref: `/series/detail?id=${seriesId}`,
          context: s.pid
            ? { seriesContext: { playlistId: s.pid, seriesId: String(seriesId), season: num(epSeason(ep)), episodeNum: num(epNum(ep)) } }
            : null,
        },
        resolveSource: async () => {
          if (ep._directUrl) return ep._directUrl;
          if (!s.creds?.host || !s.creds.user || !s.creds.pass) return null;
          try {
            return await resolveStreamUrlWithFailover((c) => buildSeriesStreamUrl(c, ep.id, ep.container_extension || "mp4"));
          } catch (e) {
            logger.warn(`${LOG} stream url failover failed:`, e);
            return episodeUrl(ep);
          }
        },
        onRouted: () => {
          dismissUpNext();
          s.nowPlayingId = ep.id;
          markNowPlaying();
          if (el.nowPlaying) el.nowPlaying.textContent = `S${epSeason(ep)}E${epNum(ep) || "?"} · ${epTitle(ep) || epFallback(ep)}`;
          s.current = ep;
        },
      },
      options,
    );
  }

  document.addEventListener(PROGRESS_CHANGED_EVENT, (e) => {
    const d = (e as CustomEvent).detail ?? {};
    if (d.playlistId !== s.pid || d.kind !== "episode" || !el.list) return;
    for (const row of el.list.querySelectorAll<HTMLElement>(".episode-row")) {
      if (d.id !== undefined && row.dataset.epId !== String(d.id)) continue;
      if (s.pid && isCompleted(s.pid, "episode", row.dataset.epId ?? "")) row.dataset.watched = "true";
      else delete row.dataset.watched;
    }
  });
  document.addEventListener(ACTIVE_CHANGED_EVENT, () => void load());
  // ---- hero, meta, reveal ----

  // ---- seasons and episodes ----

  function drawTabs(): void {
    const tabs = el.tabs;
    if (!tabs) return;
    tabs.replaceChildren();
    const keys = sortedSeasonKeys(s.bySeason);
    if (!keys.length) {
      tabs.style.display = "none";
      return;
    }
    tabs.style.display = "";
    const animate = !s.tabsAnimated && motionAllowed();
    keys.forEach((key, i) => {
      const b = document.createElement("button");
      b.type = "button";
      b.className = "season-tab";
      b.dataset.season = key;
      b.setAttribute("role", "tab");
      b.setAttribute("aria-selected", key === s.season ? "true" : "false");
      b.textContent = translate("series.season", { n: key });
      if (animate) {
        b.classList.add("season-tab--enter");
        b.style.animationDelay = `${340 + 50 * i}ms`;
      }
      b.addEventListener("click", () => switchSeason(key));
      tabs.append(b);
    });
    s.tabsAnimated = true;
  }

  function switchSeason(key: string): void {
    if (key === s.season || !el.list) return;
    const up = Number(key) > Number(s.season);
    s.season = key;
    drawTabs();
    if (!motionAllowed() || typeof el.list.animate !== "function") return drawList();
    const list = el.list;
    const dy = up ? -16 : 16;
    const easing = "cubic-bezier(0.16, 1, 0.3, 1)";
    const out = list.animate([{ opacity: 1, transform: "none" }, { opacity: 0, transform: `translateY(${dy}px)` }], { duration: 180, easing });
    out.onfinish = () => {
      drawList();
      list.animate([{ opacity: 0, transform: `translateY(${-dy}px)` }, { opacity: 1, transform: "none" }], { duration: 280, easing });
    };
  }

  function markNowPlaying(): void {
    if (!el.list) return;
    for (const row of el.list.querySelectorAll<HTMLElement>(".episode-row")) {
      if (s.nowPlayingId && row.dataset.epId === s.nowPlayingId) row.dataset.nowPlaying = "true";
      else delete row.dataset.nowPlaying;
    }
  }

  function drawList(message?: string): void {
    const list = el.list;
    if (!list) return;
    closeEpisodeMenu();
    list.replaceChildren();
    if (message) {
      const p = document.createElement("p");
      p.className = "episode-empty";
      p.textContent = message;
      list.append(p);
      return;
    }
    const eps = s.bySeason[s.season] ?? [];
    if (!eps.length) {
      const p = document.createElement("p");
      p.className = "episode-empty";
      p.textContent = translate("series.episodes.empty");
      list.append(p);
    }
    const animate = !s.rowsAnimated && motionAllowed() && eps.length > 0;
    eps.forEach((ep, i) => {
      const row = document.createElement("div");
      row.className = "episode-row";
      row.dataset.epId = ep.id;
      row.dataset.epNum = epNum(ep);
      if (ep.id === s.nowPlayingId) row.dataset.nowPlaying = "true";
      const rec = s.pid ? getProgress(s.pid, "episode", ep.id) : null;
      if (rec?.completed) row.dataset.watched = "true";
      if (animate) {
        row.classList.add("episode-row--enter");
        row.style.animationDelay = `${400 + 40 * Math.min(i, 9)}ms`;
      }
      const main = document.createElement("button");
      main.type = "button";
      main.className = "episode-row__main";
      const tile = document.createElement("span");
      tile.className = "episode-row__num";
      tile.dataset.role = "ep-num";
      tile.textContent = `E${epNum(ep) || "?"}`;
      const body = document.createElement("span");
      body.className = "episode-row__body";
      const title = document.createElement("span");
      title.className = "episode-row__title";
      title.dataset.role = "ep-title";
      title.textContent = epTitle(ep) || epFallback(ep);
      const meta = document.createElement("span");
      meta.className = "episode-row__meta";
      meta.textContent = [str(ep.info?.duration), firstText(ep.info?.release_date, ep.info?.releaseDate)].filter(Boolean).join(" • ");
      const overview = document.createElement("span");
      overview.className = "episode-row__overview";
      overview.dataset.role = "ep-overview";
      body.append(title, meta, overview);
      const glyph = document.createElement("span");
      glyph.className = "episode-row__glyph";
      glyph.setAttribute("aria-hidden", "true");
      glyph.textContent = "▶";
      main.append(tile, body, glyph);
      main.addEventListener("click", () => void playEpisode(ep));
      row.append(main);
      if (isResumable(rec)) {
        const again = document.createElement("button");
        again.type = "button";
        again.className = "episode-row__restart";
        again.title = translate("detail.action.startBeginning");
        again.setAttribute("aria-label", translate("series.episode.startBeginningAria", { title: epTitle(ep) || epFallback(ep) }));
        again.textContent = "↺";
        again.addEventListener("click", (e) => {
          e.stopPropagation();
          if (s.pid) clearProgress(s.pid, "episode", ep.id);
          void playEpisode(ep);
        });
        row.append(again);
        const bar = document.createElement("span");
        bar.className = "episode-row__progress";
        const fill = document.createElement("span");
        const d = Number(rec.duration) || 0;
        fill.style.width = `${Math.max(0, Math.min(1, d > 0 ? rec.position / d : 0)) * 100}%`;
        bar.append(fill);
        row.append(bar);
      }
      const url = episodeUrl(ep);
      if (url && isDownloadSupported()) row.append(episodeDownloadButton(ep, url));
      if (url) attachPosterContextMenu(row, (_el, point) => openEpisodeMenu(ep, { point }));
      list.append(row);
    });
    if (eps.length) s.rowsAnimated = true;
    void refreshEpisodeDownloads();
    chooseNextUp();
    playback.refreshAltButtons();
    void seasonEnrichment().catch((e) => logger.warn(`${LOG} season tmdb enrichment failed:`, e));
  }

  // ---- episode downloads ----

  function episodeDownloadButton(ep: Episode, url: string): HTMLButtonElement {
    const b = document.createElement("button");
    b.type = "button";
    b.className = "episode-row__download";
    b.dataset.dlUrl = url;
    b.dataset.dlStatus = "idle";
    const label = document.createElement("span");
    label.dataset.dlLabel = "";
    label.textContent = translate("detail.action.download");
    b.title = translate("series.download.tooltip");
    b.append(label);
    b.addEventListener("click", (e) => {
      e.stopPropagation();
      void pressEpisodeDownload(ep, url, b);
    });
    return b;
  }

  function paintDownloadButton(b: HTMLButtonElement, rec: DownloadRecord | undefined): void {
    const label = b.querySelector<HTMLElement>("[data-dl-label]");
    const set = (text: string, tip: string | null) => {
      if (label) label.textContent = text;
      if (tip === null) b.removeAttribute("title");
      else b.title = tip;
    };
    b.dataset.dlStatus = rec?.status ?? "idle";
    b.disabled = false;
    switch (rec?.status) {
      case undefined:
        return set(translate("detail.action.download"), translate("series.download.tooltip"));
      case "downloading": {
        const total = Number(rec.bytesTotal) || 0;
        return set(total > 0 ? `${Math.floor((Number(rec.bytesDone) / total) * 100)}%` : "…", translate("detail.download.tapPause"));
      }
      case "queued":
        return set(translate("detail.download.queued"), translate("detail.download.waitingSlot"));
      case "done":
        b.disabled = true;
        return set(translate("detail.download.saved"), rec.path ? translate("detail.download.savedTo", { path: rec.path }) : translate("detail.download.saved"));
      case "paused":
        return set(translate("detail.download.resume"), translate("detail.download.tapResume"));
      case "stalled":
        return set(translate("detail.download.retry"), translate("detail.download.tapRetry"));
      case "error":
        return set(translate("detail.download.retry"), rec.error || translate("detail.download.failedRetry"));
      default:
        return set(translate("detail.action.download"), null);
    }
  }

  async function refreshEpisodeDownloads(): Promise<void> {
    const buttons = el.list ? [...el.list.querySelectorAll<HTMLButtonElement>("button[data-dl-url]")] : [];
    if (!buttons.length) return;
    const all = await listDownloads().catch(() => [] as DownloadRecord[]);
    for (const b of buttons) paintDownloadButton(b, all.find((r) => r.url === b.dataset.dlUrl));
  }

  async function pressEpisodeDownload(ep: Episode, url: string, b: HTMLButtonElement): Promise<void> {
    const rec = (await listDownloads().catch(() => [] as DownloadRecord[])).find((r) => r.url === url);
    const label = b.querySelector<HTMLElement>("[data-dl-label]");
    if (rec && (rec.status === "downloading" || rec.status === "queued")) return pauseDownload(rec.id);
    if (rec && (rec.status === "paused" || rec.status === "stalled" || rec.status === "error")) {
      b.disabled = true;
      if (label) label.textContent = translate("series.download.resuming");
      return resumeDownload(rec.id);
    }
    b.disabled = true;
    if (label) label.textContent = translate("detail.download.starting");
    const info = isObj(s.doc?.info) ? (s.doc!.info as Obj) : {};
    const season = epSeason(ep);
    const n = epNum(ep);
    const title = [seriesName() ? `${seriesName()} - ` : "", `S${season || "?"}E${n || "?"}`, epTitle(ep) ? ` - ${epTitle(ep)}` : ""].join("");
    const secs = num(ep.info?.duration_secs);
    try {
      await startDownload({
        url,
        title,
        ext: ep.container_extension || extFromUrl(url, "mp4"),
        source: {
          kind: "episode",
          playlistId: s.pid ?? undefined,
          id: ep.id,
          seriesId: String(seriesId),
          seriesName: seriesName(),
          season: season || undefined,
          episode: n || undefined,
          logo: s.item?.logo ?? undefined,
        },
        nfo: {
          type: "episode",
          showTitle: seriesName() || firstText(info.name, info.title),
          title: epTitle(ep),
          season: num(season),
          episode: num(n),
          aired: firstText(ep.info?.release_date, ep.info?.releaseDate),
          plot: firstText(ep.info?.plot, info.plot, info.description, s.item?.plot),
          genre: firstText(info.genre, info.category),
          rating: firstText(ep.info?.rating, info.rating, info.rating_5based, s.item?.rating),
          runtimeMinutes: secs > 0 ? Math.round(secs / 60) : 0,
          poster: firstText(ep.info?.movie_image, info.cover, info.cover_big, s.item?.logo),
        },
      });
    } catch (e) {
      logger.warn("Episode download failed:", e);
      b.disabled = false;
      if (label) label.textContent = translate("detail.download.failed");
      b.title = e instanceof Error ? e.message : String(e ?? "");
    }
  }
  document.addEventListener(DOWNLOADS_CHANGED_EVENT, () => void refreshEpisodeDownloads());
  document.addEventListener(DOWNLOAD_PROGRESS_EVENT, () => void refreshEpisodeDownloads());

  function chooseNextUp(): void {
    s.nextUp = null;
    if (!s.pid || !s.item) return;
    const summary = getSeriesProgressSummary(s.pid, seriesId);
    const keys = sortedSeasonKeys(s.bySeason);
    if (summary) {
      for (const key of keys) {
        const ep = (s.bySeason[key] ?? []).find((e) => e.id === String(summary.lastEpisodeId));
        if (!ep) continue;
        if (summary.lastWatched?.completed) s.nextUp = nextEpisodeAfter(s.bySeason, { ...ep, season: ep.season ?? key }, key)?.episode ?? ep;
        else s.nextUp = ep;
        return;
      }
    }
    for (const key of keys) {
      const l = s.bySeason[key];
      if (l?.length) {
        s.nextUp = l[0];
        return;
      }
    }
  }

  // ---- episode menu ----

  let menu: HTMLElement | null = null;
  let menuCleanup: (() => void) | null = null;
  function closeEpisodeMenu(): void {
    menuCleanup?.();
    menuCleanup = null;
    menu?.remove();
    menu = null;
  }

  function openEpisodeMenu(ep: Episode, at: { point?: { x: number; y: number }; anchor?: HTMLElement }): void {
    closeEpisodeMenu();
    const url = episodeUrl(ep);
    if (!url) return;
    const m = document.createElement("div");
    m.id = MENU_ID;
    m.className = "episode-menu";
    m.setAttribute("role", "menu");
    m.setAttribute("aria-label", translate("list.menu.ariaFor", { name: epTitle(ep) || epFallback(ep) }));
    const item = (label: string, action: () => unknown) => {
      const b = document.createElement("button");
      b.type = "button";
      b.className = "episode-menu__item";
      b.setAttribute("role", "menuitem");
      b.textContent = label;
      b.addEventListener("click", () => {
        closeEpisodeMenu();
        try {
          const r = action();
          if (r instanceof Promise) r.catch((e) => logger.warn(`${LOG} episode menu handler threw:`, e));
        } catch (e) {
          logger.warn(`${LOG} episode menu handler threw:`, e);
        }
      });
      m.append(b);
    };
    if (s.pid && s.item && s.creds) {
      const rec = getProgress(s.pid, "episode", ep.id);
      const duration = knownDuration(ep);
      item(
        translate("cast.menu.playOnTv"),
        castXtreamEpisodeToTv({
          creds: s.creds,
          playlistId: s.pid,
          seriesId,
          episodeId: ep.id,
          containerExt: ep.container_extension ?? null,
          season: num(epSeason(ep)),
          episodeNum: num(epNum(ep)),
          title: episodeLabel(ep),
          logo: s.item.logo,
          resumeSeconds: isResumable(rec) ? rec.position : 0,
          durationSeconds: duration > 0 ? duration : undefined,
          contentHref: `/series/detail?id=${seriesId}`,
          src: ep._directUrl ?? null,
        }),
      );
    }
    const done = !!s.pid && isCompleted(s.pid, "episode", ep.id);
    item(translate(done ? "list.menu.watchedUnmark" : "list.menu.watchedMark"), () => {
      if (!s.pid) return;
      if (done) clearProgress(s.pid, "episode", ep.id);
      else markCompleted(s.pid, "episode", ep.id, episodeMeta(ep));
      drawList();
    });
    item(translate("stream.menu.test"), async () => {
      const { openStreamDiagnostic } = await import("../player/stream-diagnostic-dialog");
      openStreamDiagnostic({ url, title: epTitle(ep) || epFallback(ep) });
    });
    item(translate("stream.menu.copy"), async () => {
      try {
        const { writeClipboardText } = await import("../platform/clipboard");
        await writeClipboardText(url);
        showToast({ title: translate("stream.toast.copied"), duration: 2200 });
      } catch (e) {
        logger.warn(`${LOG} copy stream URL failed:`, e);
        showToast({ title: translate("toast.copyError"), variant: "warn", duration: 2800 });
      }
    });
    document.body.append(m);
    menu = m;
    const w = m.offsetWidth;
    const h = m.offsetHeight;
    let left: number;
    let top: number;
    if (at.point) {
      left = Math.min(at.point.x, window.innerWidth - w - 8);
      top = Math.min(at.point.y, window.innerHeight - h - 8);
    } else {
      const r = at.anchor!.getBoundingClientRect();
      left = Math.min(r.right + 6, window.innerWidth - w - 8);
      top = Math.min(r.top, window.innerHeight - h - 8);
    }
    m.style.left = `${Math.max(8, left)}px`;
    m.style.top = `${Math.max(8, top)}px`;
    m.querySelector<HTMLElement>("[role=menuitem]")?.focus({ preventScroll: true });
    const onKey = (e: KeyboardEvent) => {
      if (e.key === "Escape") {
        e.preventDefault();
        closeEpisodeMenu();
      }
    };
    const onDown = (e: PointerEvent) => {
      if (!m.contains(e.target as Node)) closeEpisodeMenu();
    };
    const close = () => closeEpisodeMenu();
    document.addEventListener("keydown", onKey);
    document.addEventListener("pointerdown", onDown, true);
    window.addEventListener("blur", close);
    window.addEventListener("resize", close);
    menuCleanup = () => {
      document.removeEventListener("keydown", onKey);
      document.removeEventListener("pointerdown", onDown, true);
      window.removeEventListener("blur", close);
      window.removeEventListener("resize", close);
    };
  }

  // ---- up next ----

  let upNext: { card: HTMLElement; timer: ReturnType<typeof setInterval>; onKey: (e: KeyboardEvent) => void } | null = null;
  function dismissUpNext(): void {
    if (!upNext) return;
    clearInterval(upNext.timer);
    document.removeEventListener("keydown", upNext.onKey, true);
    upNext.card.remove();
    upNext = null;
  }

  function showUpNext(ep: Episode): void {
    const next = nextEpisodeAfter(s.bySeason, ep, s.season);
    if (!next || upNext) return;
    let host: HTMLElement | null = null;
    try {
      host = playback.handle()?.el() ?? null;
    } catch {
      host = null;
    }
    host ??= el.wrap;
    if (!host) return;
    const card = document.createElement("div");
    card.className = "up-next";
    card.setAttribute("role", "dialog");
    card.setAttribute("aria-live", "polite");
    card.setAttribute("aria-label", translate("detail.upNext"));
    const head = document.createElement("p");
    head.className = "up-next__head";
    head.textContent = translate("detail.upNext");
    const where = document.createElement("p");
    where.className = "up-next__where";
    where.textContent = next.season ? `S${next.season} · E${epNum(next.episode) || "?"}` : epFallback(next.episode);
    const title = document.createElement("p");
    title.className = "up-next__title";
    title.textContent = epTitle(next.episode) || epFallback(next.episode);
    const bar = document.createElement("span");
    bar.className = "up-next__bar";
    const fill = document.createElement("span");
    fill.style.width = "0%";
    bar.append(fill);
    const count = document.createElement("p");
    count.className = "up-next__count";
    let left = UP_NEXT_SECONDS;
    count.textContent = translate("series.upNext.playingIn", { seconds: left });
    const buttons = document.createElement("div");
    buttons.className = "up-next__buttons";
    const cancel = document.createElement("button");
    cancel.type = "button";
    cancel.className = "detail-btn detail-btn--ghost";
    cancel.textContent = translate("common.cancel");
    const now = document.createElement("button");
    now.type = "button";
    now.className = "detail-btn detail-btn--primary";
    now.textContent = translate("detail.action.playNow");
    buttons.append(cancel, now);
    card.append(head, where, title, bar, count, buttons);
    const playNext = () => {
      dismissUpNext();
      s.season = next.season;
      drawTabs();
      drawList();
      void playEpisode(next.episode);
    };
    cancel.addEventListener("click", dismissUpNext);
    now.addEventListener("click", playNext);
    const onKey = (e: KeyboardEvent) => {
      if (e.ctrlKey || e.altKey || e.metaKey) return;
      if (e.key === "Enter") {
        e.preventDefault();
        e.stopPropagation();
        playNext();
        return;
      }
      dismissUpNext();
    };
    const timer = setInterval(() => {
      left -= 1;
      count.textContent = translate("series.upNext.playingIn", { seconds: left });
      fill.style.width = `${((UP_NEXT_SECONDS - left) / UP_NEXT_SECONDS) * 100}%`;
      if (left <= 0) playNext();
    }, 1000);
    document.addEventListener("keydown", onKey, true);
    host.append(card);
    upNext = { card, timer, onKey };
  }

  // ---- season enrichment ----

  function applySeasonEpisodes(episodes: readonly SeasonEpisode[] | null | undefined): void {
    if (!episodes?.length || !el.list) return;
    for (const answer of episodes) {
      const row = el.list.querySelector<HTMLElement>(`.episode-row[data-ep-num="${Number(answer.episodeNumber)}"]`);
      if (!row) continue;
      const titleEl = row.querySelector<HTMLElement>('[data-role="ep-title"]');
      const fallback = translate("series.episode.fallback", { n: answer.episodeNumber });
      if (titleEl && answer.name && isGenericEpisodeTitle(titleEl.textContent, { seriesName: seriesName(), fallbackTitle: fallback })) titleEl.textContent = answer.name;
      const ov = row.querySelector<HTMLElement>('[data-role="ep-overview"]');
      if (ov && !ov.textContent && answer.overview) ov.textContent = answer.overview;
      const tile = row.querySelector<HTMLElement>('[data-role="ep-num"]');
      if (tile && answer.stillUrl && /^https?:\/\//i.test(answer.stillUrl)) {
        tile.style.backgroundImage = `url("${answer.stillUrl.replace(/["\\]/g, (c) => "\\" + c)}")`;
        tile.classList.add("episode-row__num--still");
      }
    }
  }

  async function seasonEnrichment(): Promise<void> {
    const gen = ++s.seasonGen;
    const season = Number(s.season);
    if (!s.pid || (!s.tmdbId && !s.tvdbId) || s.season === "" || !Number.isFinite(season)) return;
    if (isTmdbActive() && s.tmdbId) {
      const r = await fetchSeasonEnrichment(s.tmdbId, season, { providerSeasons: providerSeasonsFromEpisodeMap(s.bySeason) });
      if (gen !== s.seasonGen) return;
      if (r?.episodes?.length) return applySeasonEpisodes(r.episodes);
    }
    const tv = await fetchTvdbSeason({ tvdbId: s.tvdbId, tmdbId: s.tvdbId ? null : s.tmdbId }, season);
    if (gen === s.seasonGen && tv) applySeasonEpisodes((tv as { episodes?: SeasonEpisode[] }).episodes);
  }

  async function applyCachedSeason(gen: number): Promise<void> {
    if (!s.tmdbId || s.season === "" || !Number.isFinite(Number(s.season))) return;
    const r = await peekCachedSeasonEnrichment(s.tmdbId, Number(s.season));
    if (gen === s.gen && r) applySeasonEpisodes(r.episodes);
  }

  // ---- applying details ----

  function settleSeason(): void {
    const keys = sortedSeasonKeys(s.bySeason);
    if (!keys.includes(s.season)) s.season = keys[0] ?? "";
  }

  function runAutoplay(ep: Episode): void {
    if (!autoplayPending) return;
    autoplayPending = false;
    try {
      const u = new URL(window.location.href);
      u.searchParams.delete("autoplay");
      u.searchParams.delete("episode");
      const q = u.searchParams.toString();
      history.replaceState(history.state, "", u.pathname + (q ? `?${q}` : ""));
    } catch {
      // The address keeps its values.
    }
    void playEpisode(ep);
  }

  function applyDoc(doc: Obj): void {
    s.doc = doc;
    const info = isObj(doc.info) ? doc.info : {};
    const name = firstText(info.name, info.title);
    if (s.item && name && isFallback(s.item.name)) {
      s.item.name = name;
      setTitle(name);
    }
    const backdrops = info.backdrop_path;
    const firstBackdrop = Array.isArray(backdrops) ? str(backdrops[0]) : str(backdrops);
    const poster = firstText(info.cover, info.cover_big, info.movie_image, firstBackdrop);
    if (s.item && poster && !s.item.logo) {
      s.item.logo = poster;
      s.poster = poster;
      setHeroBackdrop(el.ambient, poster);
    }
    s.providerBackdrop = usableBackdropUrl(backdrops, s.poster);
    if (s.providerBackdrop) setHeroBackdrop(el.ambient, s.providerBackdrop);
    s.bySeason = episodesBySeason(doc.episodes);
    const seasonCount = Array.isArray(doc.seasons) ? doc.seasons.length : 0;
    s.facts = {
      year: extractYear(firstText(info.releaseDate, info.releasedate, info.year, s.item?.year)),
      size: seasonCount > 0 ? `${seasonCount} season${seasonCount > 1 ? "s" : ""}` : "",
      genre: firstText(info.genre, info.category),
      rating: formatRating(firstText(info.rating, info.rating_5based, s.item?.rating)),
    };
    drawMeta();
    core.noteGenres();
    const plot = firstText(info.plot, info.description, s.item?.plot);
    s.providerPlot = !!plot;
    if (el.plot) el.plot.textContent = plot || (str(info.cast).trim() ? translate("series.castPrefix", { cast: str(info.cast).trim() }) : translate("detail.noDescription"));
    s.trailer = trailerUrlFromId(str(info.youtube_trailer));
    playback.setTrailerVisible();
    s.credits = extractCredits(info);
    if (!isTmdbActive()) renderPeopleChips({ row: el.people, listEl: el.peopleList, names: collectPersonNames(s.credits), buildPersonHref: core.personHref });
    settleSeason();
    let found: Episode | null = null;
    if (autoplayPending) {
      for (const key of sortedSeasonKeys(s.bySeason)) {
        const ep = s.bySeason[key].find((e) => e.id === wantedEpisode);
        if (ep) {
          found = ep;
          s.season = key;
          s.nowPlayingId = ep.id;
          break;
        }
      }
    }
    drawTabs();
    drawList();
    if (found) runAutoplay(found);
  }

  const downloadEpisode = (d: DownloadLike, id: string): Episode => {
    const url = d.url ?? "";
    const ext = /\.([A-Za-z0-9]{2,5})(?:$|\?)/.exec(new URL(url, "http://x.invalid").pathname)?.[1] ?? "mp4";
    const sname = str(d.source?.seriesName);
    return {
      id,
      season: str(d.source?.season) || "1",
      episode_num: d.source?.episode !== undefined ? str(d.source.episode) : null,
      title: sname ? cleanDownloadTitle(d.title ?? "", sname) : (d.title ?? ""),
      container_extension: ext,
      _directUrl: url,
    };
  };

  function seasonsFromDownloads(): void {
    const by: EpisodesBySeason = {};
    for (const d of s.downloads) {
      if (!d.url) continue;
      const ep = downloadEpisode(d, str(d.source?.id));
      (by[str(ep.season) || "1"] ??= []).push(ep);
    }
    for (const list of Object.values(by)) list.sort((a, b) => num(a.episode_num) - num(b.episode_num));
    s.bySeason = by;
    settleSeason();
    drawTabs();
    drawList();
  }

  function playFromDownloads(): boolean {
    const d = s.downloads.find((r) => str(r.source?.id) === wantedEpisode && r.url);
    if (!d) return false;
    runAutoplay(downloadEpisode(d, wantedEpisode));
    return true;
  }

  // ---- load ----

  function resetLook(): void {
    s.doc = null;
    s.season = "";
    s.bySeason = {};
    s.tmdbId = s.tvdbId = null;
    s.nextUp = null;
    core.resetLook();
    el.tabs?.replaceChildren();
    el.list?.replaceChildren();
  }

  async function load(): Promise<void> {
    await initI18n();
    if (!seriesId) return fatal(translate("detail.error.noSeriesId"));
    dismissUpNext();
    closeEpisodeMenu();
    s.current = null;
    s.nowPlayingId = "";
    if (el.nowPlaying) el.nowPlaying.textContent = "";
    const gen = ++s.gen;
    s.seasonGen++;
    await playback.teardownForReload();
    if (gen !== s.gen) return;
    resetLook();
    const opened = await core.openPlaylist(gen);
    if (!opened || !s.pid) return;
    const { record } = opened;
    s.downloads = (await listDownloads().catch(() => [] as DownloadRecord[])).filter(
      (d) => d.source?.kind === "episode" && Number(d.source?.seriesId) === seriesId,
    );
    if (gen !== s.gen) return;
    const firstDl = s.downloads[0];
    core.showRecord(
      record
        ? { ...record, id: seriesId, logo: record.logo ?? null }
        : { id: seriesId, name: str(firstDl?.source?.seriesName) || fallbackName(), logo: firstDl?.source?.logo ?? null },
    );

    const peek = await peekEnrichmentWithProviderInfo("series", s.pid, seriesId, s.pid, core.infoKey(seriesId));
    if (gen !== s.gen) return;
    const cachedDoc = isObj(peek.providerInfo?.data) ? (peek.providerInfo!.data as Obj) : null;
    if (cachedDoc) applyDoc(cachedDoc);
    else if (s.downloads.length) seasonsFromDownloads();
    if (peek.enrichment) {
      s.tmdbId = peek.tmdbId;
      s.tvdbId = peek.tvdbId;
      core.applyCachedEnrichment(peek.enrichment, enrichmentIsThin(peek.enrichment), gen);
      await applyCachedSeason(gen);
      if (gen !== s.gen) return;
    }
    if (cachedDoc) reveal();
    void core.fillFromCatalog(gen).catch((e) => logger.warn(`${LOG} catalogue read failed:`, e));
    if (autoplayPending && !cachedDoc && s.downloads.length) playFromDownloads();

    let docLoaded = !!cachedDoc;
    const creds = s.creds;
    if (creds?.host && creds.user && creds.pass) {
      try {
        const doc = await core.fetchDocument("get_series_info", { series_id: String(seriesId), series: String(seriesId) }, SERIES_INFO_TTL_MS);
        if (gen !== s.gen) return;
        docLoaded = true;
        applyDoc(doc);
        if (peek.enrichment) {
          core.applyEnrichment(peek.enrichment);
          drawHero();
          await applyCachedSeason(gen);
          if (gen !== s.gen) return;
        }
        reveal();
      } catch (e) {
        logger.warn(`${LOG} info fetch failed:`, e instanceof Error ? e.message : String(e));
        if (gen !== s.gen) return;
        const stored = cachedDoc ? null : await core.storedDocument();
        if (gen !== s.gen) return;
        if (stored) {
          docLoaded = true;
          applyDoc(stored);
          reveal();
        } else if (!cachedDoc) {
          if (el.plot) el.plot.textContent = translate(s.downloads.length ? "series.error.providerLocal" : "series.error.failedDetails");
          if (!s.downloads.length) drawList(translate("series.error.cantLoadEpisodes"));
          reveal();
        }
      }
    } else if (!cachedDoc) {
      if (el.plot) el.plot.textContent = translate(s.downloads.length ? "series.error.localPlayable" : "detail.error.noPlaylist");
      reveal();
    }
    if (gen !== s.gen) return;
    void core.fillSimilar(gen).catch((e) => logger.warn(`${LOG} similar rail population failed:`, e));
    if (autoplayPending && !docLoaded) {
      playFromDownloads();
      return;
    }
    setTimeout(() => el.fav?.focus({ preventScroll: true }), 0);
  }

  void load().catch((e) => {
    logger.error(`${LOG} load failed:`, e);
    fatal(translate("series.error.failedDetails"));
  });
}
