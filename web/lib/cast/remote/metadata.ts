// The remote sheet's metadata: what plays described under the title (the
// channel's programme now and next, the episode's or film's plot and genre).

import { logger } from "../../platform/log";
import type { CastSession } from "../tv-cast";
import { errorText, isObj, playingChannelOf, str, t, type RemoteState } from "./state";

/** The key of what the metadata describes; empty for a connect-only cast. */
function metadataKey(cast: CastSession): string {
  if (cast.liveContext) return `live:${cast.liveContext.playlistId}:${playingChannelOf(cast) ?? ""}`;
  if (cast.seriesContext) {
    const s = cast.seriesContext;
    return `series:${s.playlistId}:${s.seriesId}:${s.season}:${s.episodeNum}`;
  }
  if (cast.vodContext) return `vod:${cast.vodContext.playlistId}:${cast.vodContext.vodId}`;
  return "";
}

const metaRows = ["metadata-now-meta", "metadata-heading", "metadata-plot-btn", "metadata-next-row", "metadata-genre-row"];
export const setRow = (s: RemoteState, role: string, text: string) => {
  const el = role === "metadata-plot-btn" ? s.q("metadata-plot") : s.q(role);
  el.textContent = text;
  s.q(role).hidden = !text;
  s.q("metadata").hidden = metaRows.every((r) => s.q(r).hidden);
};
const clampPlot = (s: RemoteState) =>
  requestAnimationFrame(() => {
    if (s.closed) return;
    const btn = s.q("metadata-plot-btn");
    const plot = s.q("metadata-plot");
    const overflows = plot.scrollHeight - plot.clientHeight > 1;
    s.q("metadata-plot-toggle").hidden = !overflows;
    if (overflows) {
      btn.setAttribute("role", "button");
      btn.tabIndex = 0;
      btn.setAttribute("aria-expanded", "false");
    } else {
      btn.removeAttribute("role");
      btn.removeAttribute("tabindex");
      btn.removeAttribute("aria-expanded");
    }
  });
export const togglePlot = (s: RemoteState) => {
  const btn = s.q("metadata-plot-btn");
  if (btn.getAttribute("role") !== "button") return;
  const expanded = btn.getAttribute("aria-expanded") !== "true";
  btn.setAttribute("aria-expanded", expanded ? "true" : "false");
  s.q("metadata-plot-toggle").textContent = t(expanded ? "cast.remote.plotLess" : "cast.remote.plotMore");
};
export const loadMetadata = (s: RemoteState) => {
  const key = metadataKey(s.cast);
  if (key === s.metaKey) return;
  s.metaKey = key;
  const generation = ++s.metaGeneration;
  for (const r of metaRows) setRow(s, r, "");
  const stale = () => s.closed || generation !== s.metaGeneration;
  const snapshot = s.cast;
  let task: Promise<void> | null = null;
  if (snapshot.liveContext) task = loadLiveMeta(s, snapshot, stale);
  else if (snapshot.seriesContext) task = loadSeriesMeta(s, snapshot, stale);
  else if (snapshot.vodContext) task = loadVodMeta(s, snapshot, stale);
  if (!task) {
    s.q("metadata-skeleton").hidden = true;
    return;
  }
  s.q("metadata-skeleton").hidden = false;
  void task.finally(() => {
    if (stale()) return;
    s.q("metadata-skeleton").hidden = true;
    clampPlot(s);
  });
};
// Times keep their own left-to-right order inside right-to-left text.
const timeOf = (ms: number) => `\u2066${new Date(ms).toLocaleTimeString(undefined, { hour: "numeric", minute: "2-digit" })}\u2069`;
const loadLiveMeta = async (s: RemoteState, c: CastSession, stale: () => boolean) => {
  try {
    const pid = c.liveContext!.playlistId;
    const id = playingChannelOf(c);
    if (id === null) return;
    const { findLiveChannel, credsForPlaylist } = await import("../tv-cast-live");
    const channel = await findLiveChannel(pid, id);
    if (!channel || stale()) return;
    const group = str(channel.category) || str(Array.isArray(channel.categories) ? channel.categories[0] : "");
    if (group) setRow(s, "metadata-genre-row", `${t("cast.remote.groupLabel")}: ${group}`);
    const epg = await import("../../data/epg-data");
    let state = epg.getProgrammesSync(pid);
    if (!state) {
      const creds = await credsForPlaylist(pid);
      if (creds) state = await epg.loadProgrammes(pid, creds);
    }
    if (!state || stale()) return;
    const { current, next: upcoming } = epg.getNowNextForChannel(state.programmes, channel, pid);
    if (current) {
      setRow(s, "metadata-now-meta", `${t("cast.remote.nowLabel")} · \u2066${timeOf(current.start)}–${timeOf(current.stop)}\u2069`);
      setRow(s, "metadata-heading", current.title);
      setRow(s, "metadata-plot-btn", current.desc || "");
    }
    if (upcoming) setRow(s, "metadata-next-row", `${t("cast.remote.nextLabel")}: ${upcoming.title} · ${timeOf(upcoming.start)}`);
  } catch (e) {
    logger.warn("[xt:tv-cast-remote] live metadata load failed:", errorText(e));
  }
};
const loadSeriesMeta = async (rs: RemoteState, c: CastSession, stale: () => boolean) => {
  const s = c.seriesContext!;
  try {
    const { requestSeriesInfo } = await import("../../data/series-seasons");
    const info = await requestSeriesInfo(s.playlistId, s.seriesId);
    if (stale()) return;
    const about = isObj(info) && isObj(info.info) ? info.info : {};
    const matches = (e: unknown, fallbackSeason: unknown): e is Record<string, unknown> =>
      isObj(e) && Number(e.season ?? fallbackSeason) === s.season && Number(e.episode_num) === s.episodeNum;
    let episode: Record<string, unknown> | null = null;
    const eps = isObj(info) ? info.episodes : null;
    if (Array.isArray(eps)) episode = eps.find((e) => matches(e, "1")) ?? null;
    else if (isObj(eps)) {
      for (const [key, list] of Object.entries(eps)) {
        if (!Array.isArray(list)) continue;
        episode = list.find((e) => matches(e, key)) ?? null;
        if (episode) break;
      }
    }
    const labelText = t("detail.seasonShort", { n: s.season }) + t("detail.episodeShort", { n: s.episodeNum });
    setRow(rs, "metadata-now-meta", labelText);
    const epInfo = episode && isObj(episode.info) ? episode.info : {};
    let heading = str(episode?.title);
    let plot = str(epInfo.plot) || str(epInfo.overview) || str(episode?.plot);
    setRow(rs, "metadata-heading", heading || labelText);
    setRow(rs, "metadata-plot-btn", plot);
    try {
      const tmdb = await import("../../data/tmdb-enrich");
      const providerTmdb = Number(about.tmdb ?? about.tmdb_id);
      const tmdbId = await tmdb.resolveTmdbId(s.playlistId, "series", {
        id: s.seriesId,
        name: str(about.name) || str(about.title) || c.title,
        year: about.releaseDate ?? about.releasedate ?? about.year,
        providerTmdbId: Number.isFinite(providerTmdb) && providerTmdb > 0 ? providerTmdb : null,
      });
      if (stale()) return;
      let entries: Array<{ episodeNumber: number; name: string; overview: string }> = [];
      if (tmdbId) {
        const { providerSeasonsFromEpisodeMap } = await import("../../platform/tmdb-season-map");
        entries = (await tmdb.fetchSeasonEnrichment(tmdbId, s.season, { providerSeasons: providerSeasonsFromEpisodeMap(eps) }))?.episodes ?? [];
      }
      if (!entries.length && (tmdbId || providerTmdb > 0)) {
        await (await import("../../data/tvdb-proxy")).fetchTvdbSeason({ tmdbId: tmdbId ?? providerTmdb }, s.season);
      }
      if (stale()) return;
      const match = entries.find((e) => e.episodeNumber === s.episodeNum);
      if (!heading && match?.name) setRow(rs, "metadata-heading", (heading = match.name));
      if (!plot) setRow(rs, "metadata-plot-btn", (plot = match?.overview || str(about.plot) || str(about.description)));
    } catch (e) {
      if (!plot && !stale()) setRow(rs, "metadata-plot-btn", str(about.plot) || str(about.description));
      logger.warn("[xt:tv-cast-remote] series metadata load failed:", errorText(e));
    }
  } catch (e) {
    logger.warn("[xt:tv-cast-remote] series metadata load failed:", errorText(e));
  }
};
const loadVodMeta = async (s: RemoteState, c: CastSession, stale: () => boolean) => {
  const v = c.vodContext!;
  let plot = "";
  let genre = "";
  let reply: Record<string, unknown> = {};
  try {
    const { xtreamApiFetch } = await import("../../data/xtream-api");
    const res = await xtreamApiFetch("get_vod_info", { vod_id: v.vodId }, { entryId: v.playlistId });
    const body: unknown = await res.json();
    if (stale()) return;
    if (isObj(body)) {
      const movie = isObj(body.movie_data) ? body.movie_data : isObj(body.info) ? body.info : {};
      const info = isObj(body.info) ? body.info : movie;
      reply = { ...info, ...movie };
      plot = str(movie.plot) || str(movie.description) || str(info.plot) || str(info.description);
      genre = str(movie.genre) || str(info.genre);
    }
  } catch (e) {
    logger.warn("[xt:tv-cast-remote] vod provider info load failed:", errorText(e));
  }
  if (stale()) return;
  setRow(s, "metadata-plot-btn", plot);
  if (genre) setRow(s, "metadata-genre-row", `${t("cast.remote.genreLabel")}: ${genre}`);
  try {
    const tmdb = await import("../../data/tmdb-enrich");
    const given = Number(reply.tmdb_id);
    const tmdbId = await tmdb.resolveTmdbId(v.playlistId, "vod", {
      id: v.vodId,
      name: str(reply.name) || c.title,
      year: reply.releasedate ?? reply.year,
      providerTmdbId: Number.isFinite(given) && given > 0 ? given : null,
    });
    if (!tmdbId || stale()) return;
    const enrichment = await tmdb.fetchMovieEnrichment(tmdbId);
    if (!enrichment || stale()) return;
    if (!plot && enrichment.overview) setRow(s, "metadata-plot-btn", (plot = enrichment.overview));
    if (!genre && enrichment.genres?.length) setRow(s, "metadata-genre-row", `${t("cast.remote.genreLabel")}: ${enrichment.genres.join(", ")}`);
  } catch (e) {
    logger.warn("[xt:tv-cast-remote] vod tmdb enrichment failed:", errorText(e));
  }
};
