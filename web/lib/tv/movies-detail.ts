// The TV film detail view (/tv/movies/detail?id=…): fills the detail frame
// from the cached catalogue at once, then from the provider's film information
// and the enrichment; offers play or resume, favourite, watch later and
// download, and a rail of similar films.

import { getCached, hydrate, setCached } from "../data/cache";
import { ensureVod } from "../data/catalog";
import { type XtreamCreds } from "../data/creds";
import { enrichItemData } from "../data/enrichment";
import { formatRating, parseClock } from "../platform/format";
import { translate } from "../platform/i18n";
import { ICON_DOWNLOAD, ICON_PLAY } from "../platform/icons";
import { logger } from "../platform/log";
import { getProgress } from "../data/preferences";
import { afterNextFrame, setTvHandoff, type TvView } from "./tv-route";
import { buildMovieStreamUrl } from "../provider/stream-urls";
import { toastError } from "../kit/toast";
import {
  RESUME_THRESHOLD_S,
  cachedRecord,
  createLanguageRow,
  createViewListeners,
  downloadLabel,
  first,
  followTitleEvents,
  formatRuntime,
  getTvDetailChrome,
  libraryActions,
  loadDownloads,
  loadTvPlayback,
  mergeHeroWithEnrichment,
  openTvDetailSession,
  pressTvDownload,
  recordHero,
  showDetailError,
  similarCards,
  str,
  titleChips,
  yearOf,
  type DetailAction,
  type DownloadLike,
  type HeroFacts,
  type Rec,
} from "./tv-detail";
import { createTvRail } from "./tv-rail";
import { providerTmdbIdOf } from "../data/tvdb-proxy";
import { xtreamApiFetch } from "../data/xtream-api";

const INFO_TTL_MS = 604_800_000;
const SIMILAR_LIMIT = 20;

/** The film id of a detail URL: the `id` query value as a number, 0 when missing or not a number. */
export function detailIdOf(url: URL): number {
  const raw = url.searchParams.get("id");
  if (raw === null || raw.trim() === "") return 0;
  const n = Number(raw);
  return Number.isFinite(n) && n > 0 ? n : 0;
}

/** A resumable position: an unfinished record above the 30 s threshold. */
export function resumePosition(p: { position?: unknown; completed?: unknown } | null | undefined): number {
  if (!p || p.completed) return 0;
  const pos = Number(p.position);
  return pos > RESUME_THRESHOLD_S ? pos : 0;
}

export function containerExtOf(info: Rec | null | undefined): string {
  const primary = (info?.movie_data ?? info?.info ?? info ?? {}) as Rec;
  const secondary = (info?.info ?? info?.movie_data ?? {}) as Rec;
  const ext = first(primary.container_extension, secondary.container_extension).replace(/^\.+/, "").toLowerCase();
  return ext || "mp4";
}

let lastPlaylist: string | null = null;

function placeholder(id: number): Rec {
  return { id, name: translate("list.movieFallback", { id: String(id) }), logo: null, year: "", rating: "", duration: "", category: "", plot: "", added: 0, tmdb: null };
}

const view: TvView = {
  prepaint(root, url) {
    const id = detailIdOf(url);
    if (!id || !lastPlaylist) return false;
    const film = cachedRecord(lastPlaylist, "vod", id);
    if (!film) return false;
    setTvHandoff({ kind: "vod", id });
    const chrome = getTvDetailChrome(root);
    chrome.setSkeleton(false);
    chrome.setHero(recordHero(film, yearOf(film.year)));
    return true;
  },

  mount(root, { url }) {
    let alive = true;
    const id = detailIdOf(url);
    const autoplay = url.searchParams.get("autoplay") === "1";
    const chrome = getTvDetailChrome(root);
    const langs = createLanguageRow();
    const rail = createTvRail({ title: translate("tv.detail.similar"), focusSectionId: "tv-detail-similar" });
    chrome.sections.append(langs, rail.el);
    rail.setLoading();

    let pid = "";
    let creds: XtreamCreds | null = null;
    let film: Rec = placeholder(id);
    let info: Rec | null = null;
    let ext = "mp4";
    let facts: HeroFacts & { runtime: string } = { backdropUrl: "", overview: "", genres: "", ratingText: "", yearText: "", runtime: "" };
    let infoGen = 0;
    let actionsFocused = false;
    let downloads: Awaited<ReturnType<typeof loadDownloads>> | null = null;
    let record: (DownloadLike & { id: string }) | null = null;
    const listeners = createViewListeners();

    const error = (description: string) => showDetailError(chrome, rail, translate("detail.error.cantLoad"), description);

    const renderHero = () => {
      const name = str(film.name);
      chrome.setHero({
        backdropUrl: facts.backdropUrl || null,
        posterUrl: str(film.logo) || null,
        title: name,
        subtitle: [facts.yearText || yearOf(film.year), facts.runtime, facts.genres].filter(Boolean).join(" · "),
        metaChips: titleChips(name),
        description: facts.overview || str(film.plot) || translate("detail.noDescription"),
        rating: facts.ratingText || formatRating(film.rating) || null,
      });
    };

    const durationSeconds = (): number => {
      const p = (info?.movie_data ?? info?.info ?? {}) as Rec;
      const s = (info?.info ?? info?.movie_data ?? {}) as Rec;
      const secs = Number(p.duration_secs) > 0 ? Number(p.duration_secs) : Number(s.duration_secs) > 0 ? Number(s.duration_secs) : parseClock(first(p.duration, s.duration));
      return secs > 0 ? secs : 0;
    };

    const play = async (resumeSeconds: number) => {
      const playback = await loadTvPlayback();
      if (!alive) return;
      if (!playback?.playTvMovie) {
        toastError(translate("tv.player.unavailable"));
        return;
      }
      const duration = durationSeconds();
      void playback.playTvMovie({
        playlistId: pid,
        movieId: id,
        title: str(film.name),
        logo: str(film.logo) || null,
        containerExt: ext,
        resumeSeconds,
        ...(duration > 0 ? { durationSeconds: duration } : {}),
        onEnded: () => alive && renderActions(),
      });
    };

    const download = async () => {
      if (!downloads?.supported) return;
      const dm = downloads.dm;
      const name = str(film.name) || translate("list.movieFallback", { id: String(id) });
      await pressTvDownload({
        dm,
        record,
        confirmTitle: name,
        alive: () => alive,
        logTag: "[xt:tv-movie-detail]",
        request: () => {
          const streamUrl = creds?.host && creds.user && creds.pass ? buildMovieStreamUrl(creds, id, ext) : "";
          if (!streamUrl) return null;
          return {
            url: streamUrl,
            title: name,
            ext: dm.extFromUrl ? dm.extFromUrl(streamUrl, "mp4") : ext,
            source: { kind: "vod", playlistId: pid, id, logo: str(film.logo) || null },
            nfo: null,
          };
        },
      });
    };

    const refreshRecord = async () => {
      downloads ??= await loadDownloads().catch(() => null);
      if (!downloads?.supported) {
        record = null;
        return;
      }
      const list = await downloads.dm.listDownloads().catch(() => []);
      record = list.find((r) => r.source?.kind === "vod" && Number(r.source?.id) === id) ?? null;
    };

    const renderActions = () => {
      if (!alive || !pid) return;
      const progress = getProgress(pid, "vod", id);
      const resume = resumePosition(progress);
      const dur = Number(progress?.duration) || 0;
      const meta = { name: str(film.name), logo: str(film.logo) || null };
      const list: DetailAction[] = [
        {
          id: "play",
          label: resume > 0 ? translate("tv.detail.resumePercent", { percent: dur > 0 ? Math.round((resume / dur) * 100) : 0 }) : translate("detail.action.play"),
          icon: ICON_PLAY,
          primary: true,
          pressed: false,
          disabled: false,
          onActivate: () => void play(resume),
        },
        ...libraryActions(pid, "vod", id, meta, renderActions),
        {
          id: "download",
          label: downloadLabel(!!downloads?.supported, record),
          icon: ICON_DOWNLOAD,
          primary: false,
          pressed: record?.status === "done",
          disabled: !downloads?.supported,
          onActivate: () => void download(),
        },
      ];
      chrome.setActions(list);
      if (!actionsFocused) {
        actionsFocused = true;
        requestAnimationFrame(() => {
          if (alive) chrome.el.querySelector<HTMLElement>('[data-focus-key="action:play"]')?.focus();
        });
      }
    };

    const applyInfo = (answer: unknown) => {
      if (!answer || typeof answer !== "object") return;
      info = answer as Rec;
      const p = (info.movie_data ?? info.info ?? info) as Rec;
      const s = (info.info ?? info.movie_data ?? {}) as Rec;
      ext = containerExtOf(info);
      const name = first(p.name, s.name);
      const fallback = translate("list.movieFallback", { id: String(id) });
      if (name && (!str(film.name) || str(film.name) === fallback)) film = { ...film, name };
      const poster = first(s.cover_big, s.movie_image, s.cover, p.cover, p.stream_icon);
      if (poster && !str(film.logo)) film = { ...film, logo: poster };
      const bp = s.backdrop_path;
      const backdrop = Array.isArray(bp) ? str(bp[0]) : str(bp);
      facts = {
        backdropUrl: backdrop,
        overview: first(p.plot, p.description, s.plot, s.description),
        genres: first(p.genre, s.genre),
        ratingText: formatRating(first(p.rating, s.rating, p.rating_5based)),
        yearText: yearOf(first(p.releasedate, p.year, s.year)),
        runtime: formatRuntime(first(p.duration, s.duration)),
      };
      renderHero();
      renderActions();
    };

    const similar = async () => {
      const cards = await similarCards({
        pid,
        kind: "vod",
        id,
        category: str(film.category),
        loadCatalog: () => (creds ? ensureVod(creds, pid) : Promise.resolve([])),
        limit: SIMILAR_LIMIT,
      });
      if (alive) rail.setItems(cards);
    };

    const on = listeners.on;
    followTitleEvents(on, {
      kind: "vod",
      id,
      pid: () => pid,
      alive: () => alive,
      redrawActions: renderActions,
      refreshRecord,
      redrawAll: () => {
        renderHero();
        renderActions();
      },
    });
    on("xt:progress-changed", (e) => {
      const d = ((e as CustomEvent).detail ?? {}) as Rec;
      if (d.playlistId === pid && d.kind === "vod" && Number(d.id) === id) renderActions();
    });

    void (async () => {
      if (!id) return error(translate("detail.error.noMovieId"));
      setTvHandoff({ kind: "vod", id });
      const session = await openTvDetailSession();
      if (!alive) return;
      if (!session) return error(translate("detail.error.noPlaylist"));
      pid = lastPlaylist = session.pid;
      creds = session.creds;
      film = cachedRecord(pid, "vod", id) ?? placeholder(id);
      chrome.setSkeleton(false);
      await refreshRecord();
      if (!alive) return;
      renderHero();
      renderActions();
      if (autoplay) {
        // Play takes the focus first, so Back from the player lands on it.
        actionsFocused = true;
        chrome.el.querySelector<HTMLElement>('[data-focus-key="action:play"]')?.focus();
        ext = containerExtOf(getCached<Rec>(pid, `vod_info_${id}`)?.data ?? null);
        void play(resumePosition(getProgress(pid, "vod", id)));
      }
      void afterNextFrame().then(() => {
        if (alive) void similar();
      });
      const gen = ++infoGen;
      await hydrate(pid, `vod_info_${id}`).catch(() => {});
      if (!alive || gen !== infoGen) return;
      const cached = getCached(pid, `vod_info_${id}`)?.data;
      if (cached) applyInfo(cached);
      if (creds?.host && creds.user && creds.pass) {
        try {
          const res = await xtreamApiFetch("get_vod_info", { vod_id: id });
          if (!res.ok) throw new Error(await res.text().catch(() => `HTTP ${res.status}`));
          const json = await res.json();
          setCached(pid, `vod_info_${id}`, json, INFO_TTL_MS);
          if (alive && gen === infoGen) applyInfo(json);
        } catch (e) {
          logger.warn("[xt:tv-movie-detail] vod_info fetch failed:", e);
        }
      }
      if (!alive || gen !== infoGen) return;
      const inf = info as Rec | null;
      const s = (inf?.info ?? inf?.movie_data ?? {}) as Rec;
      const p = (inf?.movie_data ?? inf?.info ?? {}) as Rec;
      const providerTmdbId = providerTmdbIdOf(s) ?? providerTmdbIdOf(p) ?? (Number(film.tmdb) > 0 ? Number(film.tmdb) : null);
      try {
        const year = parseInt(yearOf(film.year), 10);
        const e = await enrichItemData({ kind: "movie", playlistId: pid, itemId: String(id), name: str(film.name), year: Number.isFinite(year) ? year : undefined, providerTmdbId });
        if (!alive || gen !== infoGen || !e) return;
        const merged = mergeHeroWithEnrichment(facts, e);
        facts = { ...merged, runtime: facts.runtime };
        if (!str(film.logo) && e.posterUrl) film = { ...film, logo: e.posterUrl };
        renderHero();
      } catch (e) {
        logger.warn("[xt:tv-movie-detail] enrichment failed:", e);
      }
    })();

    return () => {
      alive = false;
      listeners.dispose();
      rail.destroy();
      chrome.destroy();
    };
  },
};

export default view;
