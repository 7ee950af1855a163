// The hero, title, meta line and reveal of a detail page, its failure state,
// the record it opened with, and how an enrichment fills the page in.
import { noteDetailGenres } from "../../data/genre-index";
import { renderHero, setHeroBackdrop, usableBackdropUrl } from "../../data/morph-detail";
import type { Enrichment } from "../../data/tmdb-enrich";
import { isTmdbActive } from "../../platform/app-settings";
import { formatRating } from "../../platform/format";
import { translate } from "../../platform/i18n";
import { ICON_STAR } from "../../platform/icons";
import type { Credits } from "../../platform/similar-local";
import { collectPersonNames, escapeHtml, renderCastList, renderDirectorLine, renderPeopleChips, setDetailFact, showTextIfAny, stripLanguageTag } from "../detail-chrome";
import { refreshFav, refreshWatch } from "./prefs";
import type { CoreContext, DetailItem, DetailRecord } from "./state";

export function drawHero<C extends DetailItem>(ctx: CoreContext<C>, force = false): void {
  const { s, el } = ctx;
  if (s.heroDrawn && !force && s.heroPoster === s.poster) return;
  s.heroDrawn = true;
  s.heroPoster = s.poster;
  el.poster?.classList.remove("skel");
  renderHero(el.poster, { name: s.item?.name ?? el.title?.textContent ?? "", posterUrl: s.poster, backdropUrls: [s.providerBackdrop, s.enrichBackdrop] });
}
export function setTitle<C extends DetailItem>(ctx: CoreContext<C>, name: string): void {
  const { el } = ctx;
  if (el.title) el.title.textContent = stripLanguageTag(name);
}
export function drawMeta<C extends DetailItem>(ctx: CoreContext<C>): void {
  const { s, el, cfg, factIds } = ctx;
  if (!el.meta) return;
  const f = s.facts;
  const parts: string[] = [];
  if (f.year) parts.push(`<span>${escapeHtml(f.year)}</span>`);
  if (f.size) parts.push(`<span>${escapeHtml(f.size)}</span>`);
  if (f.genre) parts.push(`<span class="detail-meta__narrow">${escapeHtml(f.genre)}</span>`);
  if (f.rating) {
    const aria = escapeHtml(cfg.ratingAria(f.rating)).replace(/"/g, "&quot;");
    parts.push(`<span class="detail-meta__narrow detail-meta__rating" role="img" aria-label="${aria}"><span class="detail-meta__star" aria-hidden="true">${ICON_STAR}</span>${escapeHtml(f.rating)}/10</span>`);
  }
  el.meta.innerHTML = parts.join("");
  setDetailFact(factIds.genre, f.genre);
  setDetailFact(factIds.rating, f.rating ? `${f.rating}/10` : "");
}
export function reveal<C extends DetailItem>(ctx: CoreContext<C>): void {
  const { el, cfg } = ctx;
  for (const sk of document.querySelectorAll("[data-detail-skeleton]")) sk.setAttribute("hidden", "");
  if (el.title && !el.title.textContent?.trim()) el.title.textContent = translate(cfg.cantLoadKey);
  for (const e of [el.title, el.meta, el.plot]) e?.removeAttribute("hidden");
  if (!isTmdbActive()) drawHero(ctx);
}
/** The page's failure state: title, message in the plot, hero drawn. */
export function fatal<C extends DetailItem>(ctx: CoreContext<C>, message: string): void {
  const { s, el, cfg } = ctx;
  s.fatal = true;
  if (el.title) el.title.textContent = translate(cfg.cantLoadKey);
  if (el.plot) el.plot.textContent = message;
  reveal(ctx);
  drawHero(ctx);
  cfg.onFatal?.();
}
/** The record the page opened with: name as title, its poster as backdrop, buttons in their state. */
export function showRecord<C extends DetailItem>(ctx: CoreContext<C>, item: DetailRecord): void {
  const { s, el } = ctx;
  s.item = item;
  if (!ctx.isFallback(item.name)) setTitle(ctx, item.name);
  s.poster = item.logo;
  setHeroBackdrop(el.ambient, s.poster);
  refreshFav(ctx);
  refreshWatch(ctx);
}
export function noteGenres<C extends DetailItem>(ctx: CoreContext<C>): void {
  const { s, cfg } = ctx;
  if (s.pid && s.facts.genre) void noteDetailGenres(s.pid, cfg.kind, cfg.id, s.facts.genre);
}

export function applyEnrichment<C extends DetailItem>(ctx: CoreContext<C>, en: Enrichment): void {
  const { s, el, cfg } = ctx;
  if (en.posterUrl) s.poster = en.posterUrl;
  s.enrichBackdrop = en.backdropUrl ?? null;
  if (s.enrichBackdrop && !s.providerBackdrop) setHeroBackdrop(el.ambient, s.enrichBackdrop);
  if (en.overview && !(en.overviewIsFallback && s.providerPlot) && el.plot) el.plot.textContent = en.overview;
  renderDirectorLine(el.director, en.director, en.directorPersonId, ctx.personHref);
  showTextIfAny(el.tagline, en.tagline);
  let changed = false;
  if (en.genres?.length && !s.facts.genre) {
    s.facts.genre = en.genres.join(", ");
    changed = true;
    noteGenres(ctx);
  }
  if (en.voteAverage && !s.facts.rating) {
    s.facts.rating = formatRating(en.voteAverage);
    changed = true;
  }
  if (en.year && !s.facts.year) {
    s.facts.year = String(en.year);
    changed = true;
  }
  if (changed) drawMeta(ctx);
  if (!s.trailer && en.trailerYoutubeKey) {
    s.trailer = `https://www.youtube.com/watch?v=${encodeURIComponent(en.trailerYoutubeKey)}`;
    cfg.onTrailer();
  }
  if (en.cast?.length) renderCastList({ castSection: el.cast, castListEl: el.castList, cast: en.cast, buildPersonHref: ctx.personHref });
  if (s.heroDrawn && s.heroPoster !== s.poster) drawHero(ctx, true);
}

/**
 * A provider document's name, poster and backdrops taken in: the name replaces
 * a fallback title, the poster a missing one, a usable backdrop goes behind the page.
 */
export function applyDocLook<C extends DetailItem>(ctx: CoreContext<C>, name: string, poster: string, backdrops: unknown): void {
  const { s, el } = ctx;
  if (s.item && name && ctx.isFallback(s.item.name)) {
    s.item.name = name;
    setTitle(ctx, name);
  }
  if (s.item && poster && !s.item.logo) {
    s.item.logo = poster;
    s.poster = poster;
    setHeroBackdrop(el.ambient, poster);
  }
  s.providerBackdrop = usableBackdropUrl(backdrops, s.poster);
  if (s.providerBackdrop) setHeroBackdrop(el.ambient, s.providerBackdrop);
}

/** A provider document's trailer and people: the trailer button follows, the people chips show while TMDB is off. */
export function applyDocPeople<C extends DetailItem>(ctx: CoreContext<C>, trailer: string, credits: Credits): void {
  const { s, el, cfg } = ctx;
  s.trailer = trailer;
  cfg.onTrailer();
  s.credits = credits;
  if (!isTmdbActive()) renderPeopleChips({ row: el.people, listEl: el.peopleList, names: collectPersonNames(s.credits), buildPersonHref: ctx.personHref });
}
