// The detail frame's hero: name, poster and backdrop, the seasons count, the
// description and the rating, from the record and what was learnt about it since.
import { formatRating } from "../../platform/format";
import { translate } from "../../platform/i18n";
import { str, titleChips, yearOf } from "../tv-detail";
import { seasons, type SeriesState } from "./state";

export function renderHero(s: SeriesState): void {
  const { rec, facts } = s;
  const name = str(rec.name);
  const n = seasons(s).length;
  const count = n === 1 ? translate("series.seasonsCountOne", { count: 1 }) : n > 1 ? translate("series.seasonsCount", { count: n }) : "";
  s.chrome.setHero({
    backdropUrl: facts.backdropUrl || null,
    posterUrl: str(rec.logo) || null,
    title: name,
    subtitle: [facts.yearText || yearOf(rec.year), count, facts.genres || str(rec.genre)].filter(Boolean).join(" · "),
    metaChips: titleChips(name),
    description: facts.overview || str(rec.plot) || translate("detail.noDescription"),
    rating: s.infoRating || facts.ratingText || formatRating(rec.rating) || null,
  });
}
