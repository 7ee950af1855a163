// The season tabs and the episode list: drawing them, switching seasons, the
// now-playing and watched marks, and the episode the page offers next.
import { clearProgress, getProgress, getSeriesProgressSummary, isCompleted, PROGRESS_CHANGED_EVENT } from "../../data/preferences";
import { isDownloadSupported } from "../../data/downloads";
import { translate } from "../../platform/i18n";
import { logger } from "../../platform/log";
import { motionAllowed } from "../../platform/motion";
import { attachPosterContextMenu } from "../../shell/poster-menu";
import { firstText, str } from "../detail-core";
import { isResumable } from "../detail-playback";
import { episodeDownloadButton, refreshEpisodeDownloads } from "./download-buttons";
import { epFallback, epNum, episodeUrl, epTitle } from "./episode";
import { closeEpisodeMenu, openEpisodeMenu } from "./menu";
import { nextEpisodeAfter, sortedSeasonKeys } from "./model";
import { seasonEnrichment } from "./season";
import { LOG, type SeriesPage } from "./state";

/** Rows follow progress records: a completed episode is marked watched. */
export function installWatchedMarks(page: SeriesPage): void {
  const { s, el } = page;
  document.addEventListener(PROGRESS_CHANGED_EVENT, (e) => {
    const d = (e as CustomEvent).detail ?? {};
    if (d.playlistId !== s.pid || d.kind !== "episode" || !el.list) return;
    for (const row of el.list.querySelectorAll<HTMLElement>(".episode-row")) {
      if (d.id !== undefined && row.dataset.epId !== String(d.id)) continue;
      if (s.pid && isCompleted(s.pid, "episode", row.dataset.epId ?? "")) row.dataset.watched = "true";
      else delete row.dataset.watched;
    }
  });
}

export function drawTabs(page: SeriesPage): void {
  const { s, el } = page;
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
    b.addEventListener("click", () => switchSeason(page, key));
    tabs.append(b);
  });
  s.tabsAnimated = true;
}

function switchSeason(page: SeriesPage, key: string): void {
  const { s, el } = page;
  if (key === s.season || !el.list) return;
  const up = Number(key) > Number(s.season);
  s.season = key;
  drawTabs(page);
  if (!motionAllowed() || typeof el.list.animate !== "function") return drawList(page);
  const list = el.list;
  const dy = up ? -16 : 16;
  const easing = "cubic-bezier(0.16, 1, 0.3, 1)";
  const out = list.animate([{ opacity: 1, transform: "none" }, { opacity: 0, transform: `translateY(${dy}px)` }], { duration: 180, easing });
  out.onfinish = () => {
    drawList(page);
    list.animate([{ opacity: 0, transform: `translateY(${-dy}px)` }, { opacity: 1, transform: "none" }], { duration: 280, easing });
  };
}

export function markNowPlaying(page: SeriesPage): void {
  const { s, el } = page;
  if (!el.list) return;
  for (const row of el.list.querySelectorAll<HTMLElement>(".episode-row")) {
    if (s.nowPlayingId && row.dataset.epId === s.nowPlayingId) row.dataset.nowPlaying = "true";
    else delete row.dataset.nowPlaying;
  }
}

export function drawList(page: SeriesPage, message?: string): void {
  const { s, el, playback } = page;
  const list = el.list;
  if (!list) return;
  closeEpisodeMenu(page);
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
    main.addEventListener("click", () => void page.hooks.playEpisode(ep));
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
        void page.hooks.playEpisode(ep);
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
    const url = episodeUrl(page, ep);
    if (url && isDownloadSupported()) row.append(episodeDownloadButton(page, ep, url));
    if (url) attachPosterContextMenu(row, (_el, point) => openEpisodeMenu(page, ep, { point }));
    list.append(row);
  });
  if (eps.length) s.rowsAnimated = true;
  void refreshEpisodeDownloads(page);
  chooseNextUp(page);
  playback.refreshAltButtons();
  void seasonEnrichment(page).catch((e) => logger.warn(`${LOG} season tmdb enrichment failed:`, e));
}

function chooseNextUp(page: SeriesPage): void {
  const { s, seriesId } = page;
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
