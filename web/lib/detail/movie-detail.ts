// The film detail page: opens at once with what the device holds (the title's
// own copy of its catalogue record, download record, cached provider details
// and enrichment; the whole catalogue is read after the first paint), then asks
// the provider (get_vod_info) and TMDB, filling the page in as answers come.
// Playback goes through the shared detail playback.

import { isTmdbActive } from "../platform/app-settings";
import { ensureVod } from "../data/catalog";
import { ACTIVE_CHANGED_EVENT, fmtBase, getActiveEntry, type XtreamCreds } from "../data/creds";
import { createDetailCore, firstText, isObj, num, str, type Obj } from "./detail-core";
import { collectPersonNames, extractYear, renderPeopleChips, trailerUrlFromId } from "./detail-chrome";
import { createDetailPlayback, formatResumeTime, isResumable } from "./detail-playback";
import { DOWNLOADS_CHANGED_EVENT, DOWNLOAD_PROGRESS_EVENT, extFromUrl, isDownloadSupported, listDownloads, pauseDownload, resumeDownload, startDownload, type DownloadRecord, type NfoInput } from "../data/downloads";
import { enrichItemData, peekEnrichmentWithProviderInfo } from "../data/enrichment";
import { formatRating, parseClock } from "../platform/format";
import { initI18n, translate } from "../platform/i18n";
import { logger } from "../platform/log";
import { setHeroBackdrop, usableBackdropUrl } from "../data/morph-detail";
import { clearProgress, getProgress, pushRecent, PROGRESS_CHANGED_EVENT } from "../data/preferences";
import { extractCredits } from "../platform/similar-local";
import type { VodItem } from "../data/tmdb-backfill";
import type { Enrichment } from "../data/tmdb-enrich";
import { providerTmdbIdOf, enrichmentIsThin } from "../data/tvdb-proxy";
import { resolveStreamUrlWithFailover, type StreamUrlBuilder } from "../data/xtream-api";

const LOG = "[xt:movie-detail]";
export const VOD_INFO_TTL_MS = 604_800_000;
const STREAM_WAIT_MS = 4000;
const STREAM_STEP_MS = 100;
const SIMILAR_LIMIT = 12;

const sleep = (ms: number) => new Promise((r) => setTimeout(r, ms));

/** "01:52:10" → "1h 52m", "95" → "1h 35m", "45" → "45 min"; other text unchanged. */
export function formatRuntime(value: unknown): string {
  const t = str(value).trim();
  if (!t) return "";
  let minutes: number;
  if (t.includes(":")) {
    const parts = t.split(":");
    if (parts.some((p) => p.trim() === "" || !Number.isFinite(Number(p)))) return t;
    const n = parts.map(Number);
    if (n.length === 3) minutes = Math.round((n[0] * 3600 + n[1] * 60 + n[2]) / 60);
    else if (n.length === 2) minutes = Math.round((n[0] * 60 + n[1]) / 60);
    else return t;
  } else {
    if (!/^\d+$/.test(t)) return t;
    minutes = Number(t);
  }
  if (!Number.isFinite(minutes) || minutes <= 0) return t;
  if (minutes >= 60) return `${Math.floor(minutes / 60)}h ${String(minutes % 60).padStart(2, "0")}m`;
  return `${minutes} min`;
}

/** The two views of a get_vod_info document: the film view and the info view. */
export function vodInfoViews(doc: unknown): { film: Obj; info: Obj | null } {
  const d = isObj(doc) ? doc : {};
  const movie = isObj(d.movie_data) ? d.movie_data : null;
  const info = isObj(d.info) ? d.info : null;
  return { film: movie ?? info ?? d, info: info ?? movie };
}

/** The stream address builder a document gives, or none; an absolute stream_url comes back as the address itself. */
export function vodStreamSource(doc: unknown, filmId: number, creds: XtreamCreds | null): { url: string; builder: StreamUrlBuilder | null } {
  const { film, info } = vodInfoViews(doc);
  const streamUrl = str(film.stream_url).trim();
  if (streamUrl && /^https?:\/\//i.test(streamUrl)) return { url: streamUrl, builder: null };
  const base = (c: XtreamCreds) => fmtBase(c.host, c.port).replace(/\/+$/, "");
  let builder: StreamUrlBuilder | null = null;
  if (streamUrl) builder = (c) => `${base(c)}/${streamUrl.replace(/^\/+/, "")}`;
  else if (creds?.host && creds.user && creds.pass) {
    const raw = firstText(film.container_extension, info?.container_extension) || "mp4";
    const ext = raw.replace(/^\.+/, "").toLowerCase() || "mp4";
    builder = (c) => `${base(c)}/movie/${encodeURIComponent(c.user)}/${encodeURIComponent(c.pass)}/${encodeURIComponent(String(filmId))}.${ext}`;
  }
  if (!builder || !creds) return { url: "", builder };
  const url = builder(creds);
  return { url: typeof url === "string" ? url : "", builder };
}

type DownloadLike = DownloadRecord;

const $ = <T extends HTMLElement = HTMLElement>(id: string) => document.getElementById(id) as T | null;

/** Cast and director of a get_vod_info document (either view). */
const docCredits = (doc: unknown) => {
  const d = isObj(doc) ? doc : {};
  return extractCredits(isObj(d.info) ? d.info : isObj(d.movie_data) ? d.movie_data : d);
};

export function startMovieDetailPage(): void {
  const params = new URLSearchParams(window.location.search);
  const idText = params.get("id") ?? "";
  const filmId = /^\d+$/.test(idText.trim()) ? Number(idText.trim()) : 0;
  let autoplayPending = params.get("autoplay") === "1";
  let downloadPending = params.get("download") === "1";

  const core = createDetailCore<VodItem>({
    prefix: "movie",
    kind: "vod",
    id: filmId,
    gridPath: "/movies",
    detailHrefBase: "/movies/detail",
    fallbackTitleKey: "list.movieFallback",
    cantLoadKey: "detail.error.cantLoad",
    mediaType: "movie",
    logTag: LOG,
    similarLimit: SIMILAR_LIMIT,
    ensureCatalog: ensureVod,
    recommendationItem: (r) => ({ title: r.title, release_date: r.year ? `${r.year}-01-01` : "", id: r.tmdbId }),
    cachedCredits: docCredits,
    ratingAria: (rating) => translate("detail.imdbRatingAria", { rating }),
    enrich: (): Promise<Enrichment | null> => {
      const { film, info } = vodInfoViews(s.doc);
      const yearNum = parseInt(firstText(s.item?.year, film.releasedate, film.year, info?.year), 10);
      return enrichItemData({
        kind: "movie",
        playlistId: s.pid ?? "",
        itemId: String(filmId),
        name: s.item?.name ?? "",
        year: Number.isFinite(yearNum) ? yearNum : undefined,
        providerTmdbId: providerTmdbIdOf(info) ?? providerTmdbIdOf(film),
      });
    },
    onTrailer: () => playback.setTrailerVisible(),
    onFatal: () => {
      if (el.download) el.download.hidden = true;
      if (el.play) el.play.disabled = true;
    },
  });
  const el = {
    ...core.el,
    play: $<HTMLButtonElement>("movie-detail-play"),
    playLabel: $("movie-detail-play-label"),
    playSub: $("movie-detail-play-sub"),
    restart: $<HTMLButtonElement>("movie-detail-restart"),
    download: $<HTMLButtonElement>("movie-detail-download"),
    downloadLabel: $("movie-detail-download-label"),
  };
  const s = Object.assign(core.s, {
    doc: null as unknown,
    streamUrl: "",
    builder: null as StreamUrlBuilder | null,
    knownDuration: 0,
    download: null as DownloadLike | null,
  });
  const { fallbackName, isFallback, setTitle, drawMeta, reveal, fatal } = core;

  const playback = createDetailPlayback({
    ids: {
      poster: "movie-detail-poster",
      wrap: "movie-detail-player-wrap",
      video: "movie-player",
      pip: "movie-detail-pip",
      scale: "movie-detail-scale",
      stats: "movie-detail-stats",
      health: "movie-detail-health",
      subtitleDelayButton: "movie-subtitle-delay-btn",
      subtitleDelayDialog: "movie-subtitle-delay-dialog",
      openExternal: "movie-detail-open-external",
      playOnTv: "movie-detail-play-tv",
      trailer: "movie-detail-trailer",
      trailerWrap: "movie-detail-trailer-wrap",
      trailerFrame: "movie-detail-trailer-frame",
      trailerClose: "movie-detail-trailer-close",
      trailerExternal: "movie-detail-trailer-external",
    },
    logTag: LOG,
    prematureEndedLogTag: "[xt:movies-detail]",
    progressKind: "vod",
    remuxContentKind: "movie",
    scaleKind: "vod",
    statsKind: "vod",
    playlistId: () => s.pid,
    contentId: () => (s.item ? filmId : null),
    progressMeta: () => ({ name: s.item?.name ?? "", logo: s.item?.logo ?? null }),
    scaleItemId: () => filmId,
    sessionLabel: () => s.item?.name ?? "",
    nameHint: () => s.item?.name ?? "",
    title: () => s.item?.name ?? "",
    logo: () => s.item?.logo ?? null,
    knownDurationSeconds: () => s.knownDuration,
    altSrc: () => s.streamUrl || null,
    altSrcBuilder: () => s.builder,
    castContext: () => (s.pid && s.item ? { vodContext: { playlistId: s.pid, vodId: String(filmId) } } : null),
    trailerUrl: () => s.trailer,
    trailerTitle: () => el.title?.textContent?.trim() ?? "",
    replay: (o) => void playMovie(o),
    pushRecent: () => {
      if (s.pid && s.item) pushRecent(s.pid, "vod", filmId, s.item.name, s.item.logo);
    },
  });

  async function waitForStream(): Promise<boolean> {
    for (let waited = 0; !s.streamUrl && waited < STREAM_WAIT_MS; waited += STREAM_STEP_MS) await sleep(STREAM_STEP_MS);
    return !!s.streamUrl;
  }

  // No address to play: a playlist whose password did not come back (a
  // restore without its secrets) says so and leads to where it is entered.
  async function showNoStream(): Promise<void> {
    const entry = await getActiveEntry().catch(() => null);
    if (!el.plot) return;
    if (entry && entry.type === "xtream" && !entry.password) {
      const link = document.createElement("a");
      link.className = "detail-plot-action";
      link.href = `/login?edit=${encodeURIComponent(entry._id)}`;
      link.textContent = translate("detail.error.enterPassword");
      el.plot.replaceChildren(`${translate("detail.error.noPassword", { playlist: entry.title || entry._id })} `, link);
    } else el.plot.textContent = translate("detail.error.noStream");
    el.plot.hidden = false;
  }

  async function playMovie(options: { forceLocal?: boolean; isAutomaticRetry?: boolean } = {}): Promise<void> {
    if (!s.item) return;
    const rec = s.pid ? getProgress(s.pid, "vod", filmId) : null;
    await playback.play(
      {
        cast: {
          source: async () => {
            if (!s.builder) return s.streamUrl || null;
            try {
              return (await resolveStreamUrlWithFailover(s.builder)) || null;
            } catch (e) {
              logger.warn(`${LOG} failed to resolve cast stream url:`, e);
              return null;
            }
          },
          title: s.item.name,
          logo: s.item.logo,
          resumeSeconds: isResumable(rec) ? rec.position : 0,
          durationSeconds: s.knownDuration,
          contentHref: `/movies/detail?id=${filmId}`,
          context: s.pid ? { vodContext: { playlistId: s.pid, vodId: String(filmId) } } : null,
        },
        resolveSource: async (stale) => {
          if (!(await waitForStream())) {
            if (!stale()) await showNoStream();
            return null;
          }
          let src = s.streamUrl;
          if (s.builder) {
            try {
              src = (await resolveStreamUrlWithFailover(s.builder)) || src;
            } catch (e) {
              logger.warn(`${LOG} stream url failover failed:`, e);
            }
          }
          return src;
        },
      },
      options,
    );
  }

  // ---- buttons ----

  function refreshPlay(): void {
    if (!el.play) return;
    const rec = s.pid ? getProgress(s.pid, "vod", filmId) : null;
    if (isResumable(rec)) {
      const time = formatResumeTime(rec.position);
      if (el.playLabel) el.playLabel.textContent = translate("detail.action.continue");
      if (el.playSub) el.playSub.textContent = translate("detail.action.continueFrom", { time });
      el.play.setAttribute("aria-label", translate("detail.action.continueAria", { time }));
      if (el.restart) el.restart.hidden = false;
    } else {
      if (el.playLabel) el.playLabel.textContent = translate("detail.action.play");
      if (el.playSub) el.playSub.textContent = "";
      el.play.setAttribute("aria-label", translate("detail.action.playAria"));
      if (el.restart) el.restart.hidden = true;
    }
  }

  async function findDownload(): Promise<DownloadLike | null> {
    try {
      const list = await listDownloads();
      return list.find((d) => !!d.url && d.url === s.streamUrl) ?? null;
    } catch {
      return null;
    }
  }

  async function refreshDownload(): Promise<void> {
    const b = el.download;
    if (!b || s.fatal) return;
    if (!isDownloadSupported()) {
      b.hidden = true;
      return;
    }
    b.hidden = false;
    b.disabled = false;
    const rec = s.streamUrl ? await findDownload() : null;
    const label = (key: string, vars?: Record<string, unknown>) => {
      if (el.downloadLabel) el.downloadLabel.textContent = translate(key, vars);
    };
    const tip = (t: string) => (b.title = t);
    switch (rec?.status) {
      case "downloading": {
        const total = num(rec.bytesTotal);
        if (el.downloadLabel) el.downloadLabel.textContent = total > 0 ? `${Math.floor((num(rec.bytesDone) / total) * 100)}%` : "…";
        tip(translate("detail.download.tapPause"));
        break;
      }
      case "queued":
        label("detail.download.queued");
        tip(translate("detail.download.waitingSlot"));
        break;
      case "paused":
        label("detail.download.resume");
        tip(translate("detail.download.tapResume"));
        break;
      case "stalled":
        label("detail.download.retry");
        tip(translate("detail.download.tapRetry"));
        break;
      case "error":
        label("detail.download.retry");
        tip(rec.error || translate("detail.download.failedRetry"));
        break;
      case "done": {
        label("detail.download.saved");
        b.disabled = true;
        const path = rec.path;
        tip(path ? translate("detail.download.savedTo", { path }) : translate("detail.download.saved"));
        break;
      }
      default:
        label("detail.action.download");
        tip(translate("detail.download.tooltip"));
    }
  }

  async function pressDownload(): Promise<void> {
    const b = el.download;
    if (!b || !s.item || !isDownloadSupported()) return;
    if (!(await waitForStream())) {
      if (el.downloadLabel) el.downloadLabel.textContent = translate("detail.download.noUrl");
      return;
    }
    const rec = await findDownload();
    try {
      if (rec?.id && (rec.status === "downloading" || rec.status === "queued")) return void pauseDownload(rec.id);
      if (rec?.id && (rec.status === "paused" || rec.status === "stalled" || rec.status === "error")) return void resumeDownload(rec.id);
      if (el.downloadLabel) el.downloadLabel.textContent = translate("detail.download.starting");
      b.disabled = true;
      b.title = "";
      await startDownload({
        url: s.streamUrl,
        title: s.item.name || fallbackName(),
        ext: extFromUrl(s.streamUrl, "mp4"),
        source: { kind: "vod", playlistId: s.pid ?? undefined, id: String(filmId), logo: s.item.logo ?? undefined },
        nfo: sidecar(),
      });
    } catch (e) {
      logger.warn("Download failed:", e);
      if (el.downloadLabel) el.downloadLabel.textContent = translate("detail.download.failed");
      b.disabled = false;
      b.title = e instanceof Error ? e.message : String(e ?? "") || "Failed";
    }
  }

  function sidecar(): NfoInput {
    const { film, info } = vodInfoViews(s.doc);
    const year = firstText(film.releasedate, film.year, info?.year, s.item?.year);
    const secs = num(film.duration_secs) || num(info?.duration_secs);
    return {
      type: "movie",
      title: s.item?.name ?? "",
      year,
      premiered: /^\d{4}-\d{2}-\d{2}/.test(year) ? year.slice(0, 10) : undefined,
      plot: firstText(film.plot, film.description, info?.plot, info?.description, s.item?.plot),
      genre: firstText(film.genre, info?.genre),
      rating: firstText(film.rating, info?.rating, film.rating_5based, s.item?.rating),
      runtimeMinutes: secs > 0 ? Math.round(secs / 60) : 0,
      poster: firstText(info?.cover_big, info?.movie_image, info?.cover, film.cover, film.stream_icon, s.item?.logo),
    };
  }

  el.play?.addEventListener("click", () => void playMovie());
  el.restart?.addEventListener("click", () => {
    if (!s.item || !s.pid) return;
    clearProgress(s.pid, "vod", filmId);
    void playMovie();
  });
  el.download?.addEventListener("click", () => void pressDownload());

  document.addEventListener(PROGRESS_CHANGED_EVENT, (e) => {
    const d = (e as CustomEvent).detail ?? {};
    if (d.playlistId === s.pid && d.kind === "vod" && (d.id === undefined || String(d.id) === String(filmId))) refreshPlay();
  });
  document.addEventListener(DOWNLOADS_CHANGED_EVENT, () => void refreshDownload());
  document.addEventListener(DOWNLOAD_PROGRESS_EVENT, () => void refreshDownload());
  document.addEventListener(ACTIVE_CHANGED_EVENT, () => void load());

  // ---- drawing ----

  function applyDoc(doc: unknown): void {
    s.doc = doc;
    const { film, info } = vodInfoViews(doc);
    const name = firstText(film.name, info?.name);
    if (s.item && name && isFallback(s.item.name)) {
      s.item.name = name;
      setTitle(name);
    }
    const poster = firstText(info?.cover_big, info?.movie_image, info?.cover, film.cover, film.stream_icon);
    if (s.item && poster && !s.item.logo) {
      s.item.logo = poster;
      s.poster = poster;
      setHeroBackdrop(el.ambient, poster);
    }
    s.providerBackdrop = usableBackdropUrl(info?.backdrop_path, s.poster);
    if (s.providerBackdrop) setHeroBackdrop(el.ambient, s.providerBackdrop);

    const source = vodStreamSource(doc, filmId, s.creds);
    if (source.url || source.builder) {
      s.streamUrl = source.url;
      s.builder = source.builder;
    }
    playback.refreshAltButtons();
    void refreshDownload();

    const yearValue = firstText(film.releasedate, film.year, info?.year);
    const secs = num(film.duration_secs) || num(info?.duration_secs);
    const runtimeValue = firstText(film.duration, info?.duration) || (secs > 0 ? String(Math.round(secs / 60)) : "");
    s.knownDuration = secs > 0 ? secs : parseClock(firstText(film.duration, info?.duration)) || 0;
    s.facts = {
      year: yearValue ? extractYear(yearValue) : s.facts.year,
      size: formatRuntime(runtimeValue),
      genre: firstText(film.genre, info?.genre, film.category),
      rating: formatRating(firstText(film.rating, info?.rating, film.rating_5based)),
    };
    drawMeta();
    core.noteGenres();

    const plot = firstText(film.plot, film.description, info?.plot, info?.description);
    s.providerPlot = !!plot;
    if (el.plot) el.plot.textContent = plot || translate("detail.noDescription");

    s.trailer = trailerUrlFromId(firstText(film.youtube_trailer, info?.youtube_trailer));
    playback.setTrailerVisible();

    s.credits = docCredits(doc);
    if (!isTmdbActive()) {
      renderPeopleChips({ row: el.people, listEl: el.peopleList, names: collectPersonNames(s.credits), buildPersonHref: core.personHref });
    }
  }

  function runAutoplay(): void {
    if (!autoplayPending) return;
    autoplayPending = false;
    try {
      const u = new URL(window.location.href);
      u.searchParams.delete("autoplay");
      const q = u.searchParams.toString();
      history.replaceState(history.state, "", u.pathname + (q ? `?${q}` : ""));
    } catch {
      // The address keeps its autoplay value.
    }
    void playMovie();
  }

  // ---- load ----

  function resetLook(): void {
    s.doc = null;
    s.streamUrl = "";
    s.builder = null;
    s.download = null;
    s.knownDuration = 0;
    core.resetLook();
  }

  async function load(): Promise<void> {
    await initI18n();
    if (!filmId) return fatal(translate("detail.error.noMovieId"));
    const gen = ++s.gen;
    await playback.teardownForReload();
    if (gen !== s.gen) return;
    resetLook();
    const opened = await core.openPlaylist(gen);
    if (!opened || !s.pid) return;
    const { record } = opened;
    if (el.play) el.play.disabled = false;
    const dl = (await listDownloads().catch(() => [] as DownloadRecord[])).find(
      (d) => d.source?.kind === "vod" && Number(d.source?.id) === filmId,
    );
    if (gen !== s.gen) return;
    s.download = dl ?? null;
    core.showRecord(
      record ? { ...record, logo: record.logo ?? null } : { id: filmId, name: dl?.title || fallbackName(), logo: dl?.source?.logo ?? null },
    );
    refreshPlay();
    if (dl?.url) {
      s.streamUrl = dl.url;
      playback.refreshAltButtons();
      void refreshDownload();
    }
    if (downloadPending) {
      downloadPending = false;
      void pressDownload();
    }

    const peek = await peekEnrichmentWithProviderInfo("movie", s.pid, filmId, s.pid, core.infoKey(filmId));
    if (gen !== s.gen) return;
    const cachedDoc = peek.providerInfo?.data ?? null;
    if (cachedDoc) applyDoc(cachedDoc);
    if (peek.enrichment) core.applyCachedEnrichment(peek.enrichment, enrichmentIsThin(peek.enrichment), gen);
    if (cachedDoc) reveal();
    void core.fillFromCatalog(gen).catch((e) => logger.warn(`${LOG} catalogue read failed:`, e));
    if (autoplayPending && dl?.url) runAutoplay();

    const creds = s.creds;
    if (creds?.host && creds.user && creds.pass) {
      try {
        const doc = await core.fetchDocument("get_vod_info", { vod_id: String(filmId) }, VOD_INFO_TTL_MS);
        if (gen !== s.gen) return;
        applyDoc(doc);
        if (peek.enrichment) {
          core.applyEnrichment(peek.enrichment);
          core.drawHero();
        }
        reveal();
      } catch (e) {
        logger.warn(`${LOG} info fetch failed:`, e instanceof Error ? e.message : String(e));
        if (gen !== s.gen) return;
        const stored = cachedDoc ? null : await core.storedDocument();
        if (gen !== s.gen) return;
        if (stored) {
          applyDoc(stored);
          reveal();
        } else if (!cachedDoc) {
          if (el.plot) el.plot.textContent = translate(dl ? "detail.error.providerLocal" : "detail.error.failedTryPlay");
          reveal();
        }
      }
    } else if (!cachedDoc) {
      if (el.plot) el.plot.textContent = translate(dl ? "detail.error.localAvailable" : "detail.error.noPlaylist");
      reveal();
    }
    if (gen !== s.gen) return;
    void core.fillSimilar(gen).catch((e) => logger.warn(`${LOG} similar rail population failed:`, e));
    void refreshDownload();
    if (autoplayPending) runAutoplay();
    else setTimeout(() => el.play?.focus({ preventScroll: true }), 0);
  }

  void load().catch((e) => {
    logger.error(`${LOG} load failed:`, e);
    fatal(translate("detail.error.failedTryPlay"));
  });
}
