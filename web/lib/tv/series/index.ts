// series/: the TV series detail view, one module per concern around one state
// per mount (state.ts). This index mounts the view: its sections, the document
// events that redraw it, the load, the teardown.
import { createKeepInView, mountFocusSection, remToPx } from "../../kit/focus";
import { translate } from "../../platform/i18n";
import { createLanguageRow, createViewListeners, followTitleEvents, getTvDetailChrome, str, type Rec } from "../tv-detail";
import type { TvMountContext } from "../tv-route";
import { createTvRail } from "../tv-rail";
import { computeNextUp, refreshRecord, renderActions } from "./actions";
import { renderEpisodes, renderSeasons } from "./episodes";
import { renderHero } from "./hero";
import { loadSeries } from "./info";
import { queryNumber } from "./records";
import { placeholder, type SeriesState } from "./state";

export function mountSeriesDetail(root: HTMLElement, { url }: TvMountContext): () => void {
  const rawId = queryNumber(url, "id");
  const id = rawId && rawId > 0 ? rawId : 0;
  const wantSeason = queryNumber(url, "season");
  const wantEpisode = queryNumber(url, "episode");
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

  const s: SeriesState = {
    alive: true,
    id,
    wantSeason,
    wantEpisode,
    deepLinkPending: wantSeason !== null,
    chrome,
    rail,
    seasonsRow,
    episodeList,
    pid: "",
    creds: null,
    rec: placeholder(id),
    episodes: [],
    season: null,
    nextUp: null,
    facts: { backdropUrl: "", overview: "", genres: "", ratingText: "", yearText: "" },
    infoRating: "",
    tmdbId: null,
    tvdbId: null,
    providerTmdb: null,
    infoGen: 0,
    tvdbGen: 0,
    actionsFocusScheduled: false,
    focusPlaced: false,
    downloads: null,
    record: null,
  };
  const listeners = createViewListeners();
  const markFocus = () => {
    s.focusPlaced = true;
  };
  window.addEventListener("keydown", markFocus, true);
  listeners.add(() => window.removeEventListener("keydown", markFocus, true));

  const on = listeners.on;
  followTitleEvents(on, {
    kind: "series",
    id,
    pid: () => s.pid,
    alive: () => s.alive,
    redrawActions: () => renderActions(s),
    refreshRecord: () => refreshRecord(s),
    redrawAll: () => {
      renderHero(s);
      renderSeasons(s);
      renderEpisodes(s);
      renderActions(s);
    },
  });
  on("xt:progress-changed", (e) => {
    const d = ((e as CustomEvent).detail ?? {}) as Rec;
    if (d.playlistId !== s.pid || d.kind !== "episode" || !s.episodes.some((x) => x.id === str(d.id))) return;
    renderEpisodes(s);
    computeNextUp(s);
  });

  void loadSeries(s);

  return () => {
    s.alive = false;
    listeners.dispose();
    for (const r of removeSections) r();
    disposeKeep();
    rail.destroy();
    chrome.destroy();
  };
}
