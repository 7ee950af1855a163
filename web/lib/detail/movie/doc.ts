// The provider's film document taken into the page (title, poster, backdrop,
// stream address, meta, plot, trailer, people), and an address's autoplay.
import { setHeroBackdrop, usableBackdropUrl } from "../../data/morph-detail";
import { isTmdbActive } from "../../platform/app-settings";
import { formatRating, parseClock } from "../../platform/format";
import { translate } from "../../platform/i18n";
import { collectPersonNames, extractYear, renderPeopleChips, trailerUrlFromId } from "../detail-chrome";
import { firstText, num } from "../detail-core";
import { refreshDownload } from "./downloads";
import { playMovie } from "./play";
import type { MoviePage } from "./state";
import { docCredits, formatRuntime, vodInfoViews, vodStreamSource } from "./vod-info";

export function applyDoc(page: MoviePage, doc: unknown): void {
  const { s, el, core, filmId, playback } = page;
  const { isFallback, setTitle, drawMeta } = core;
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

  s.trailer = trailerUrlFromId(firstText(film.youtube_trailer, info?.youtube_trailer));
  playback.setTrailerVisible();

  s.credits = docCredits(doc);
  if (!isTmdbActive()) {
    renderPeopleChips({ row: el.people, listEl: el.peopleList, names: collectPersonNames(s.credits), buildPersonHref: core.personHref });
  }
}

export function runAutoplay(page: MoviePage): void {
  if (!page.autoplayPending) return;
  page.autoplayPending = false;
  try {
    const u = new URL(window.location.href);
    u.searchParams.delete("autoplay");
    const q = u.searchParams.toString();
    history.replaceState(history.state, "", u.pathname + (q ? `?${q}` : ""));
  } catch {
    // The address keeps its autoplay value.
  }
  void playMovie(page);
}
