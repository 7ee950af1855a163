// The TV series detail view (/tv/series/detail?id=…&season=…&episode=…): the
// detail frame with a play button for the next-up episode, favourite, watch
// later and download, a row of seasons, the episode list of the selected
// season and a rail of similar series. A season and episode in the link are
// selected and focused. Generic episode titles and missing stills or plots are
// completed from TheTVDB when an id for it is known.

import { getCached } from "../data/cache";
import { ensureSeries } from "../data/catalog";
import { type XtreamCreds } from "../data/creds";
import { enrichItemData } from "../data/enrichment";
import { isGenericEpisodeTitle } from "../platform/episode-title";
import { createKeepInView, mountFocusSection, remToPx } from "../kit/focus";
import { formatRating } from "../platform/format";
import { translate } from "../platform/i18n";
import { ICON_CHECK, ICON_DOWNLOAD, ICON_PLAY } from "../platform/icons";
import { setCachedImage } from "../kit/img-cache";
import { logger } from "../platform/log";
import { getProgress, isCompleted } from "../data/preferences";
import { afterNextFrame, setTvHandoff, type TvView } from "./tv-route";
import { requestSeriesInfo } from "../data/series-seasons";
import { buildSeriesStreamUrl } from "../provider/stream-urls";
import { toastError } from "../kit/toast";
import {
  RESUME_THRESHOLD_S,
  cachedRecord,
  createLanguageRow,
  createViewListeners,
  downloadLabel,
  fetchTvdbSeasonEpisodes,
  first,
  followTitleEvents,
  getTvDetailChrome,
  libraryActions,
  loadDownloads,
  loadTvPlayback,
  mergeEpisodeWithTvdb,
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

const SIMILAR_LIMIT = 20;
export interface EpisodeRecord {
  season: number;
  episodeNum: number;
  id: string;
  containerExt: string | null;
  title: string | null;
  durationText: string;
  thumbUrl: string | null;
  plot: string;
}

export interface NextUp {
  episodeId: string;
  containerExt: string | null;
  season: number;
  episodeNum: number;
  title: string | null;
  resumeSeconds: number;
}

/** A number query value, or null when missing, empty or not a number. */
export function queryNumber(url: URL, name: string): number | null {
  const raw = url.searchParams.get(name);
  if (raw === null || raw.trim() === "") return null;
  const n = Number(raw);
  return Number.isFinite(n) ? n : null;
}

function clockOf(seconds: number): string {
  const s = Math.round(seconds);
  const h = Math.floor(s / 3600);
  const m = Math.floor((s % 3600) / 60);
  const sec = s % 60;
  return `${String(h).padStart(2, "0")}:${String(m).padStart(2, "0")}:${String(sec).padStart(2, "0")}`;
}

/** The episodes of a series information answer; malformed parts give none, never an exception. */
export function episodesOf(info: unknown): EpisodeRecord[] {
  if (!info || typeof info !== "object") return [];
  const raw = (info as Rec).episodes;
  const lists: Array<[string | null, unknown[]]> = [];
  if (Array.isArray(raw)) lists.push([null, raw]);
  else if (raw && typeof raw === "object") for (const [k, v] of Object.entries(raw as Rec)) if (Array.isArray(v)) lists.push([k, v]);
  const out: EpisodeRecord[] = [];
  for (const [key, list] of lists) {
    for (const e of list) {
      if (!e || typeof e !== "object") continue;
      const r = e as Rec;
      const season = Number(key === null ? (r.season ?? 1) : (r.season ?? key));
      const episodeNum = Number(r.episode_num ?? r.episode);
      if (!Number.isFinite(season) || !Number.isFinite(episodeNum) || r.id == null) continue;
      const inf = (r.info && typeof r.info === "object" ? r.info : {}) as Rec;
      const secs = Number(inf.duration_secs);
      out.push({
        season,
        episodeNum,
        id: str(r.id),
        containerExt: first(r.container_extension) || null,
        title: first(r.title) || null,
        durationText: str(inf.duration) || (secs > 0 ? clockOf(secs) : ""),
        thumbUrl: first(inf.movie_image) || null,
        plot: str(inf.plot),
      });
    }
  }
  return out;
}

/**
 * The episode to play next: the most recently watched unfinished one at its
 * position, else the one after the most recently finished, else the first.
 */
export function nextUpOf(episodes: readonly EpisodeRecord[], progressOf: (id: string) => { position?: unknown; completed?: unknown; updatedAt?: unknown } | null): NextUp | null {
  const ordered = [...episodes].sort((a, b) => a.season - b.season || a.episodeNum - b.episodeNum);
  if (!ordered.length) return null;
  let latest: { i: number; at: number; done: boolean; pos: number } | null = null;
  ordered.forEach((e, i) => {
    const p = progressOf(e.id);
    if (!p) return;
    const at = Number(p.updatedAt) || 0;
    if (!latest || at > latest.at) latest = { i, at, done: !!p.completed, pos: Number(p.position) || 0 };
  });
  const pick = (i: number, resume: number): NextUp => {
    const e = ordered[i]!;
    return { episodeId: e.id, containerExt: e.containerExt, season: e.season, episodeNum: e.episodeNum, title: e.title, resumeSeconds: resume };
  };
  const l = latest as { i: number; done: boolean; pos: number } | null;
  if (!l) return pick(0, 0);
  if (!l.done) return pick(l.i, l.pos);
  return l.i + 1 < ordered.length ? pick(l.i + 1, 0) : null;
}

let lastPlaylist: string | null = null;

function placeholder(id: number): Rec {
  return { id, name: translate("list.seriesFallback", { id: String(id) }), logo: null, year: "", rating: "", category: "", plot: "", genre: "", added: 0, tmdb: null };
}

const view: TvView = {
  prepaint(root, url) {
    const id = queryNumber(url, "id") ?? 0;
    if (!(id > 0) || !lastPlaylist) return false;
    const rec = cachedRecord(lastPlaylist, "series", id);
    if (!rec) return false;
    setTvHandoff({ kind: "series", id });
    const chrome = getTvDetailChrome(root);
    chrome.setSkeleton(false);
    chrome.setHero(recordHero(rec, [yearOf(rec.year), str(rec.genre)].filter(Boolean).join(" · ")));
    return true;
  },

  mount(root, { url }) {
    let alive = true;
    const rawId = queryNumber(url, "id");
    const id = rawId && rawId > 0 ? rawId : 0;
    const wantSeason = queryNumber(url, "season");
    const wantEpisode = queryNumber(url, "episode");
    let deepLinkPending = wantSeason !== null;
    const chrome = getTvDetailChrome(root);

    const langs = createLanguageRow();
    const seasonsRow = document.createElement("div");
    seasonsRow.id = "tv-detail-seasons";
    seasonsRow.className = "tv-detail-seasons";
    seasonsRow.hidden = true;
    const episodesBlock = document.createElement("div");
    episodesBlock.id = "tv-detail-episodes";
    episodesBlock.className = "tv-detail-episodes";
    const episodeList = document.createElement("div");
    episodeList.className = "tv-detail-episode-list";
    episodesBlock.append(episodeList);
    const rail = createTvRail({ title: translate("tv.detail.similar"), focusSectionId: "tv-detail-similar" });
    chrome.sections.append(langs, seasonsRow, episodesBlock, rail.el);
    rail.setLoading();
    const removeSections = [
      mountFocusSection("tv-detail-seasons", seasonsRow, { enterTo: "last-focused" }),
      mountFocusSection("tv-detail-episodes", episodesBlock, { enterTo: "last-focused" }),
    ];
    const disposeKeep = createKeepInView(episodesBlock, "y", () => remToPx(10));

    let pid = "";
    let creds: XtreamCreds | null = null;
    let rec: Rec = placeholder(id);
    let episodes: EpisodeRecord[] = [];
    let season: number | null = null;
    let nextUp: NextUp | null = null;
    let facts: HeroFacts = { backdropUrl: "", overview: "", genres: "", ratingText: "", yearText: "" };
    let infoRating = "";
    let tmdbId: number | null = null;
    let tvdbId: number | null = null;
    let providerTmdb: number | null = null;
    let infoGen = 0;
    let tvdbGen = 0;
    let actionsFocusScheduled = false;
    let focusPlaced = false;
    let downloads: Awaited<ReturnType<typeof loadDownloads>> | null = null;
    let record: (DownloadLike & { id: string }) | null = null;
    const listeners = createViewListeners();
    const markFocus = () => {
      focusPlaced = true;
    };
    window.addEventListener("keydown", markFocus, true);
    listeners.add(() => window.removeEventListener("keydown", markFocus, true));

    const seasons = () => [...new Set(episodes.map((e) => e.season))].sort((a, b) => a - b);
    const episodeFallback = (n: number) => translate("series.episode.fallback", { n });

    const error = (description: string) => showDetailError(chrome, rail, translate("detail.error.cantLoadSeries"), description);

    const renderHero = () => {
      const name = str(rec.name);
      const n = seasons().length;
      const count = n === 1 ? translate("series.seasonsCountOne", { count: 1 }) : n > 1 ? translate("series.seasonsCount", { count: n }) : "";
      chrome.setHero({
        backdropUrl: facts.backdropUrl || null,
        posterUrl: str(rec.logo) || null,
        title: name,
        subtitle: [facts.yearText || yearOf(rec.year), count, facts.genres || str(rec.genre)].filter(Boolean).join(" · "),
        metaChips: titleChips(name),
        description: facts.overview || str(rec.plot) || translate("detail.noDescription"),
        rating: infoRating || facts.ratingText || formatRating(rec.rating) || null,
      });
    };

    const playEpisode = async (e: EpisodeRecord, resumeSeconds: number) => {
      const playback = await loadTvPlayback();
      if (!alive) return;
      if (!playback?.playTvEpisode) {
        toastError(translate("tv.player.unavailable"));
        return;
      }
      void playback.playTvEpisode({
        playlistId: pid,
        seriesId: id,
        season: e.season,
        episodeNum: e.episodeNum,
        episodeId: e.id,
        title: e.title || episodeFallback(e.episodeNum),
        seriesName: str(rec.name),
        logo: str(rec.logo) || null,
        containerExt: e.containerExt,
        resumeSeconds,
        onEnded: () => alive && computeNextUp(),
      });
    };

    const refreshRecord = async () => {
      downloads ??= await loadDownloads().catch(() => null);
      if (!downloads?.supported || !nextUp) {
        record = null;
        return;
      }
      const list = await downloads.dm.listDownloads().catch(() => []);
      const epId = Number(nextUp.episodeId);
      record = list.find((r) => r.source?.kind === "episode" && Number(r.source?.id) === epId) ?? null;
    };

    const downloadNextUp = async () => {
      const nu = nextUp;
      if (!nu || !downloads?.supported || !creds?.host || !creds.user || !creds.pass) return;
      const dm = downloads.dm;
      const c = creds;
      const name = str(rec.name);
      const code = `${name} - S${nu.season}E${nu.episodeNum}`;
      await pressTvDownload({
        dm,
        record,
        confirmTitle: code,
        alive: () => alive,
        logTag: "[xt:tv-series-detail]",
        request: () => {
          const ep = episodes.find((e) => e.id === nu.episodeId);
          const ext = ep?.containerExt || nu.containerExt || null;
          const streamUrl = buildSeriesStreamUrl(c, nu.episodeId, ext);
          return {
            url: streamUrl,
            title: `${code} - ${ep?.title || nu.title || episodeFallback(nu.episodeNum)}`,
            ext: ext || (dm.extFromUrl ? dm.extFromUrl(streamUrl, "mp4") : "mp4"),
            source: { kind: "episode", playlistId: pid, id: nu.episodeId, seriesId: id, seriesName: name, season: nu.season, episode: nu.episodeNum, logo: str(rec.logo) || null },
            nfo: null,
          };
        },
      });
    };

    const renderActions = () => {
      if (!alive || !pid) return;
      const meta = { name: str(rec.name), logo: str(rec.logo) || null };
      const list: DetailAction[] = [];
      const nu = nextUp;
      if (nu) {
        list.push({
          id: "play",
          label:
            nu.resumeSeconds > RESUME_THRESHOLD_S
              ? translate("detail.action.continue")
              : translate("tv.detail.playEpisode", { season: nu.season, episode: nu.episodeNum, title: nu.title || episodeFallback(nu.episodeNum) }),
          icon: ICON_PLAY,
          primary: true,
          pressed: false,
          disabled: false,
          onActivate: () => {
            const e = episodes.find((x) => x.id === String(nu.episodeId));
            if (e) void playEpisode(e, nu.resumeSeconds);
          },
        });
      }
      list.push(
        ...libraryActions(pid, "series", id, meta, renderActions),
        {
          id: "download",
          label: nu ? downloadLabel(!!downloads?.supported, record) : translate("detail.action.download"),
          icon: ICON_DOWNLOAD,
          primary: false,
          pressed: record?.status === "done",
          disabled: !downloads?.supported || !nu,
          onActivate: () => void downloadNextUp(),
        },
      );
      chrome.setActions(list);
      if (!actionsFocusScheduled && !deepLinkPending) {
        actionsFocusScheduled = true;
        requestAnimationFrame(() => {
          if (!alive || focusPlaced) return;
          const b = chrome.el.querySelector<HTMLElement>("[data-primary]") ?? chrome.el.querySelector<HTMLElement>("#tv-detail-actions button");
          if (b) {
            focusPlaced = true;
            b.focus();
          }
        });
      }
    };

    const computeNextUp = () => {
      try {
        nextUp = nextUpOf(episodes, (eid) => getProgress(pid, "episode", eid) as never);
      } catch (e) {
        logger.warn("[xt:tv-series-detail] resolveSeriesNextUp failed:", e);
        nextUp = null;
      }
      void refreshRecord().then(() => alive && renderActions());
    };

    const renderSeasons = () => {
      const list = seasons();
      seasonsRow.replaceChildren();
      seasonsRow.hidden = list.length < 2;
      for (const n of list) {
        const b = document.createElement("button");
        b.type = "button";
        b.className = "tv-chip tv-focus-inset tv-season";
        b.setAttribute("data-focus-key", `season:${n}`);
        b.setAttribute("aria-current", String(n === season));
        b.textContent = translate("series.season", { n });
        b.addEventListener("click", () => {
          if (n === season) return;
          season = n;
          renderSeasons();
          renderEpisodes();
          void completeFromTvdb(n);
        });
        seasonsRow.append(b);
      }
    };

    const renderEpisodes = () => {
      const focusedKey = episodeList.contains(document.activeElement) ? document.activeElement?.getAttribute("data-focus-key") : null;
      episodeList.replaceChildren();
      const list = episodes.filter((e) => e.season === season).sort((a, b) => a.episodeNum - b.episodeNum);
      if (!list.length) {
        const p = document.createElement("p");
        p.className = "tv-detail-empty";
        p.textContent = translate("series.episodes.empty");
        episodeList.append(p);
      }
      for (const e of list) {
        const b = document.createElement("button");
        b.type = "button";
        b.className = "tv-episode tv-focus-inset";
        b.setAttribute("data-focus-key", `ep:${e.season}:${e.episodeNum}`);
        const thumb = document.createElement("div");
        thumb.className = "tv-episode-thumb";
        if (e.thumbUrl) {
          const img = document.createElement("img");
          img.alt = "";
          img.loading = "lazy";
          setCachedImage(img, e.thumbUrl, "poster");
          thumb.append(img);
        }
        const p = getProgress(pid, "episode", e.id);
        const frac = p && Number(p.duration) > 0 ? Math.min(1, Math.max(0, Number(p.position) / Number(p.duration))) : 0;
        const done = isCompleted(pid, "episode", e.id);
        if (frac > 0) {
          const bar = document.createElement("div");
          bar.className = "tv-card-progress";
          bar.innerHTML = `<div class="tv-card-progress-bar" style="width:${(frac * 100).toFixed(1)}%"></div>`;
          thumb.append(bar);
        }
        if (done) {
          const badge = document.createElement("span");
          badge.className = "tv-episode-done";
          badge.innerHTML = ICON_CHECK;
          thumb.append(badge);
        }
        const text = document.createElement("div");
        text.className = "tv-episode-text";
        const t = document.createElement("span");
        t.className = "tv-episode-title";
        t.textContent = `E${e.episodeNum} · ${e.title || episodeFallback(e.episodeNum)}`;
        const d = document.createElement("span");
        d.className = "tv-episode-meta";
        d.textContent = e.durationText;
        text.append(t, d);
        b.append(thumb, text);
        b.addEventListener("click", () => void playEpisode(e, frac > 0 && !done ? Number(p?.position) || 0 : 0));
        episodeList.append(b);
        if (focusedKey && focusedKey === b.getAttribute("data-focus-key")) b.focus();
      }
      if (deepLinkPending && season === wantSeason) {
        deepLinkPending = false;
        const epNum = wantEpisode ?? list[0]?.episodeNum;
        requestAnimationFrame(() => {
          if (!alive || focusPlaced) return;
          const row = episodeList.querySelector<HTMLElement>(`[data-focus-key="ep:${season}:${epNum}"]`);
          if (row) {
            focusPlaced = true;
            row.focus();
          }
        });
      }
    };

    const applyInfo = (answer: unknown) => {
      if (!answer || typeof answer !== "object") return;
      const part = ((answer as Rec).info && typeof (answer as Rec).info === "object" ? (answer as Rec).info : {}) as Rec;
      const name = first(part.name, part.title);
      if (name && (!str(rec.name) || str(rec.name) === translate("list.seriesFallback", { id: String(id) }))) rec = { ...rec, name };
      const poster = first(part.cover, part.cover_big, part.movie_image);
      if (poster && !str(rec.logo)) rec = { ...rec, logo: poster };
      const bp = part.backdrop_path;
      facts = {
        backdropUrl: Array.isArray(bp) ? str(bp[0]) : str(bp),
        overview: first(part.plot, part.description),
        genres: first(part.genre, part.category),
        ratingText: formatRating(first(part.rating, part.rating_5based)),
        yearText: yearOf(first(part.releaseDate, part.releasedate, part.year)),
      };
      infoRating = facts.ratingText;
      providerTmdb = providerTmdbIdOf(part) ?? (Number(rec.tmdb) > 0 ? Number(rec.tmdb) : null);
      episodes = episodesOf(answer);
      const list = seasons();
      if (season === null || !list.includes(season)) season = list[0] ?? null;
      if (wantSeason !== null && deepLinkPending) {
        if (list.includes(wantSeason)) season = wantSeason;
        else deepLinkPending = false;
      }
      renderHero();
      renderSeasons();
      renderEpisodes();
      computeNextUp();
    };

    const completeFromTvdb = async (forSeason: number) => {
      const ids = tvdbId ? { tvdbId } : tmdbId ? { tmdbId } : providerTmdb ? { tmdbId: providerTmdb } : null;
      if (!ids) return;
      const seriesName = str(rec.name);
      const list = episodes.filter((e) => e.season === forSeason);
      const generic = (e: EpisodeRecord) => isGenericEpisodeTitle(e.title, { seriesName, fallbackTitle: episodeFallback(e.episodeNum) });
      if (!list.some((e) => generic(e) || !e.thumbUrl || !e.plot)) return;
      const gen = ++tvdbGen;
      const tvdb = await fetchTvdbSeasonEpisodes(ids, forSeason);
      if (!alive || gen !== tvdbGen) return;
      let changed = false;
      episodes = episodes.map((e) => {
        if (e.season !== forSeason) return e;
        const t = tvdb.find((x) => x.episodeNumber === e.episodeNum);
        if (!t) return e;
        const m = mergeEpisodeWithTvdb({ title: e.title ?? "", thumbUrl: e.thumbUrl, plot: e.plot }, t, generic(e));
        if (m.title === (e.title ?? "") && m.thumbUrl === e.thumbUrl && m.plot === e.plot) return e;
        changed = true;
        return { ...e, title: m.title || e.title, thumbUrl: m.thumbUrl, plot: m.plot };
      });
      if (changed && season === forSeason) renderEpisodes();
    };

    const similar = async () => {
      const cards = await similarCards({
        pid,
        kind: "series",
        id,
        category: str(rec.category),
        loadCatalog: () => (creds ? ensureSeries(creds, pid) : Promise.resolve([])),
        limit: SIMILAR_LIMIT,
      });
      if (alive) rail.setItems(cards);
    };

    const on = listeners.on;
    followTitleEvents(on, {
      kind: "series",
      id,
      pid: () => pid,
      alive: () => alive,
      redrawActions: renderActions,
      refreshRecord,
      redrawAll: () => {
        renderHero();
        renderSeasons();
        renderEpisodes();
        renderActions();
      },
    });
    on("xt:progress-changed", (e) => {
      const d = ((e as CustomEvent).detail ?? {}) as Rec;
      if (d.playlistId !== pid || d.kind !== "episode" || !episodes.some((x) => x.id === str(d.id))) return;
      renderEpisodes();
      computeNextUp();
    });

    void (async () => {
      if (!id) return error(translate("detail.error.noSeriesId"));
      setTvHandoff({ kind: "series", id });
      const session = await openTvDetailSession();
      if (!alive) return;
      if (!session) return error(translate("detail.error.noPlaylist"));
      pid = lastPlaylist = session.pid;
      creds = session.creds;
      rec = cachedRecord(pid, "series", id) ?? placeholder(id);
      chrome.setSkeleton(false);
      renderHero();
      computeNextUp();
      renderEpisodes();
      void afterNextFrame().then(() => {
        if (alive) void similar();
      });
      const gen = ++infoGen;
      const cached = getCached(pid, `series_info_${id}`)?.data;
      if (cached) applyInfo(cached);
      try {
        const answer = await requestSeriesInfo(pid, id);
        if (alive && gen === infoGen && answer && answer !== cached) applyInfo(answer);
      } catch (e) {
        logger.warn("[xt:tv-series-detail] series_info fetch failed:", e);
      }
      if (!alive || gen !== infoGen) return;
      try {
        const year = parseInt(yearOf(rec.year), 10);
        const r = await enrichItemData({ kind: "series", playlistId: pid, itemId: String(id), name: str(rec.name), year: Number.isFinite(year) ? year : undefined, providerTmdbId: providerTmdb });
        if (alive && gen === infoGen && r) {
          tmdbId = r.tmdbId || null;
          tvdbId = (r as { tvdbId?: number | null }).tvdbId ?? null;
          facts = mergeHeroWithEnrichment(facts, r);
          if (!str(rec.logo) && r.posterUrl) rec = { ...rec, logo: r.posterUrl };
          renderHero();
        }
      } catch (e) {
        logger.warn("[xt:tv-series-detail] enrichment failed:", e);
      }
      if (alive && gen === infoGen && season !== null) void completeFromTvdb(season);
    })();

    return () => {
      alive = false;
      listeners.dispose();
      for (const r of removeSections) r();
      disposeKeep();
      rail.destroy();
      chrome.destroy();
    };
  },
};

export default view;
