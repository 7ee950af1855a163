// The seasons row and the selected season's episode list (progress, finished
// mark, the link's episode focused), completed from TheTVDB where titles,
// stills or plots are missing.
import { getProgress, isCompleted } from "../../data/preferences";
import { setCachedImage } from "../../kit/img-cache";
import { isGenericEpisodeTitle } from "../../platform/episode-title";
import { translate } from "../../platform/i18n";
import { ICON_CHECK } from "../../platform/icons";
import { fetchTvdbSeasonEpisodes, mergeEpisodeWithTvdb, str } from "../tv-detail";
import { playEpisode } from "./actions";
import type { EpisodeRecord } from "./records";
import { episodeFallback, seasons, type SeriesState } from "./state";

export function renderSeasons(s: SeriesState): void {
  const { seasonsRow } = s;
  const list = seasons(s);
  seasonsRow.replaceChildren();
  seasonsRow.hidden = list.length < 2;
  for (const n of list) {
    const b = document.createElement("button");
    b.type = "button";
    b.className = "tv-chip tv-focus-inset tv-season";
    b.setAttribute("data-focus-key", `season:${n}`);
    b.setAttribute("aria-current", String(n === s.season));
    b.textContent = translate("series.season", { n });
    b.addEventListener("click", () => {
      if (n === s.season) return;
      s.season = n;
      renderSeasons(s);
      renderEpisodes(s);
      void completeFromTvdb(s, n);
    });
    seasonsRow.append(b);
  }
}

function episodeButton(s: SeriesState, e: EpisodeRecord): HTMLButtonElement {
  const { pid } = s;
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
  b.addEventListener("click", () => void playEpisode(s, e, frac > 0 && !done ? Number(p?.position) || 0 : 0));
  return b;
}

export function renderEpisodes(s: SeriesState): void {
  const { episodeList } = s;
  const focusedKey = episodeList.contains(document.activeElement) ? document.activeElement?.getAttribute("data-focus-key") : null;
  episodeList.replaceChildren();
  const list = s.episodes.filter((e) => e.season === s.season).sort((a, b) => a.episodeNum - b.episodeNum);
  if (!list.length) {
    const p = document.createElement("p");
    p.className = "tv-detail-empty";
    p.textContent = translate("series.episodes.empty");
    episodeList.append(p);
  }
  for (const e of list) {
    const b = episodeButton(s, e);
    episodeList.append(b);
    if (focusedKey && focusedKey === b.getAttribute("data-focus-key")) b.focus();
  }
  if (s.deepLinkPending && s.season === s.wantSeason) {
    s.deepLinkPending = false;
    const epNum = s.wantEpisode ?? list[0]?.episodeNum;
    requestAnimationFrame(() => {
      if (!s.alive || s.focusPlaced) return;
      const row = episodeList.querySelector<HTMLElement>(`[data-focus-key="ep:${s.season}:${epNum}"]`);
      if (row) {
        s.focusPlaced = true;
        row.focus();
      }
    });
  }
}

export async function completeFromTvdb(s: SeriesState, forSeason: number): Promise<void> {
  const { tvdbId, tmdbId, providerTmdb } = s;
  const ids = tvdbId ? { tvdbId } : tmdbId ? { tmdbId } : providerTmdb ? { tmdbId: providerTmdb } : null;
  if (!ids) return;
  const seriesName = str(s.rec.name);
  const list = s.episodes.filter((e) => e.season === forSeason);
  const generic = (e: EpisodeRecord) => isGenericEpisodeTitle(e.title, { seriesName, fallbackTitle: episodeFallback(e.episodeNum) });
  if (!list.some((e) => generic(e) || !e.thumbUrl || !e.plot)) return;
  const gen = ++s.tvdbGen;
  const tvdb = await fetchTvdbSeasonEpisodes(ids, forSeason);
  if (!s.alive || gen !== s.tvdbGen) return;
  let changed = false;
  s.episodes = s.episodes.map((e) => {
    if (e.season !== forSeason) return e;
    const t = tvdb.find((x) => x.episodeNumber === e.episodeNum);
    if (!t) return e;
    const m = mergeEpisodeWithTvdb({ title: e.title ?? "", thumbUrl: e.thumbUrl, plot: e.plot }, t, generic(e));
    if (m.title === (e.title ?? "") && m.thumbUrl === e.thumbUrl && m.plot === e.plot) return e;
    changed = true;
    return { ...e, title: m.title || e.title, thumbUrl: m.thumbUrl, plot: m.plot };
  });
  if (changed && s.season === forSeason) renderEpisodes(s);
}
