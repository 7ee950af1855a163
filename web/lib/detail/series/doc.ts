// The provider's series document taken into the page (title, poster,
// backdrop, meta, plot, trailer, people, seasons), the seasons built from the
// device's downloads when no document is there, and an address's autoplay.
import type { DownloadRecord } from "../../data/downloads";
import { formatRating } from "../../platform/format";
import { translate } from "../../platform/i18n";
import { extractCredits } from "../../platform/similar-local";
import { dropAddressParams } from "../address";
import { extractYear, trailerUrlFromId } from "../detail-chrome";
import { firstText, isObj, num, str, type Obj } from "../detail-core";
import { drawList, drawTabs } from "./episodes";
import { cleanDownloadTitle, episodesBySeason, sortedSeasonKeys, type Episode, type EpisodesBySeason } from "./model";
import { playEpisode } from "./play";
import type { SeriesPage } from "./state";

type DownloadLike = DownloadRecord;

function settleSeason(page: SeriesPage): void {
  const { s } = page;
  const keys = sortedSeasonKeys(s.bySeason);
  if (!keys.includes(s.season)) s.season = keys[0] ?? "";
}

function runAutoplay(page: SeriesPage, ep: Episode): void {
  if (!page.autoplayPending) return;
  page.autoplayPending = false;
  dropAddressParams("autoplay", "episode");
  void playEpisode(page, ep);
}

export function applyDoc(page: SeriesPage, doc: Obj): void {
  const { s, el, core } = page;
  const { drawMeta } = core;
  s.doc = doc;
  const info = isObj(doc.info) ? doc.info : {};
  const name = firstText(info.name, info.title);
  const backdrops = info.backdrop_path;
  const firstBackdrop = Array.isArray(backdrops) ? str(backdrops[0]) : str(backdrops);
  const poster = firstText(info.cover, info.cover_big, info.movie_image, firstBackdrop);
  core.applyDocLook(name, poster, backdrops);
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
  core.applyDocPeople(trailerUrlFromId(str(info.youtube_trailer)), extractCredits(info));
  settleSeason(page);
  let found: Episode | null = null;
  if (page.autoplayPending) {
    for (const key of sortedSeasonKeys(s.bySeason)) {
      const ep = s.bySeason[key].find((e) => e.id === page.wantedEpisode);
      if (ep) {
        found = ep;
        s.season = key;
        s.nowPlayingId = ep.id;
        break;
      }
    }
  }
  drawTabs(page);
  drawList(page);
  if (found) runAutoplay(page, found);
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

export function seasonsFromDownloads(page: SeriesPage): void {
  const { s } = page;
  const by: EpisodesBySeason = {};
  for (const d of s.downloads) {
    if (!d.url) continue;
    const ep = downloadEpisode(d, str(d.source?.id));
    (by[str(ep.season) || "1"] ??= []).push(ep);
  }
  for (const list of Object.values(by)) list.sort((a, b) => num(a.episode_num) - num(b.episode_num));
  s.bySeason = by;
  settleSeason(page);
  drawTabs(page);
  drawList(page);
}

export function playFromDownloads(page: SeriesPage): boolean {
  const { s } = page;
  const d = s.downloads.find((r) => str(r.source?.id) === page.wantedEpisode && r.url);
  if (!d) return false;
  runAutoplay(page, downloadEpisode(d, page.wantedEpisode));
  return true;
}
