// The provider's film document taken into the page (title, poster, backdrop,
// stream address, meta, plot, trailer, people), and an address's autoplay.
import { formatRating, parseClock } from "../../platform/format";
import { translate } from "../../platform/i18n";
import { dropAddressParams } from "../address";
import { extractYear, trailerUrlFromId } from "../detail-chrome";
import { firstText, num } from "../detail-core";
import { refreshDownload } from "./download-button";
import { playMovie } from "./play";
import type { MoviePage } from "./state";
import { docCredits, formatRuntime, vodInfoViews, vodStreamSource } from "./vod-info";

export function applyDoc(page: MoviePage, doc: unknown): void {
  const { s, el, core, filmId, playback } = page;
  const { drawMeta } = core;
  s.doc = doc;
  const { film, info } = vodInfoViews(doc);
  const name = firstText(film.name, info?.name);
  const poster = firstText(info?.cover_big, info?.movie_image, info?.cover, film.cover, film.stream_icon);
  core.applyDocLook(name, poster, info?.backdrop_path);

  const source = vodStreamSource(doc, filmId, s.creds);
  if (source.url || source.builder) {
    s.streamUrl = source.url;
    s.builder = source.builder;
  }
  playback.refreshAltButtons();
  void refreshDownload(page);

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

  core.applyDocPeople(trailerUrlFromId(firstText(film.youtube_trailer, info?.youtube_trailer)), docCredits(doc));
}

export function runAutoplay(page: MoviePage): void {
  if (!page.autoplayPending) return;
  page.autoplayPending = false;
  dropAddressParams("autoplay");
  void playMovie(page);
}
