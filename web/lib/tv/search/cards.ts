// The result cards: live channels play with the other results as siblings,
// films and series open their detail view; language variants of one title show
// as one card with its language chips.
import { getContentLanguage } from "../../platform/app-settings";
import { contentLanguagePreference } from "../../platform/content-language";
import { pushRecentSearch } from "../../data/preferences";
import { createLanguageChips } from "../../shell/entry-card";
import { getLocale, translate } from "../../platform/i18n";
import { kindLabel } from "../../platform/kinds";
import { getLanguageVariantIndex, groupLanguageVariants, type VariantEntry } from "../../platform/language-groups";
import { navigate } from "../../kit/tv-navigate";
import { tvCardMeta, tvEntryKey, type TvCardItem } from "../tv-card";
import { playTvLiveChannel, type TvChannel } from "../tv-playback";
import { placeRailBadges, type TvRailHandle } from "../tv-rail";
import { siblingOf } from "./rules";
import { languageGroupingOn, type Entry, type SearchState } from "./state";

export function liveCards(s: SearchState, found: Entry[]): TvCardItem[] {
  const siblings = found.map(siblingOf);
  return found.map((c) => {
    const name = typeof c.name === "string" ? c.name : "";
    return {
      railId: "tv-search-channels",
      kind: "live",
      id: String(c.id),
      name,
      logoUrl: typeof c.logo === "string" ? c.logo : null,
      nowTitle: (typeof c.category === "string" && c.category.trim()) || kindLabel("live"),
      ariaLabel: translate("tv.aria.watch", { name }),
      onActivate: () => {
        if (s.query) pushRecentSearch(s.playlistId, s.query);
        void playTvLiveChannel({ playlistId: s.playlistId, channel: c as TvChannel, siblings });
      },
    };
  });
}

export function titleCards(s: SearchState, kind: "vod" | "series", found: Entry[]): { cards: TvCardItem[]; chips: Map<string, HTMLElement> } {
  const chipFor = new Map<string, HTMLElement>();
  let shown: Entry[] = found;
  if (languageGroupingOn()) {
    const index = getLanguageVariantIndex(s.lists[kind] as VariantEntry[]);
    const prefs = contentLanguagePreference(getContentLanguage() || null, getLocale());
    shown = [];
    for (const g of groupLanguageVariants(found as Array<Entry & VariantEntry>, index, prefs)) {
      const e = g.displayEntry;
      shown.push(e);
      if (g.tags.length >= 2 || g.globalEntryIds.length >= 2) {
        const c = createLanguageChips(g.tags, g.globalEntryIds.length, getLocale(), index.tagOf(Number(e.id)) ?? null);
        if (c) chipFor.set(tvEntryKey({ kind, id: String(e.id) }), c);
      }
    }
  }
  const cards = shown.map((e): TvCardItem => {
    const id = String(e.id);
    const name = (typeof e.name === "string" && e.name.trim()) || translate(kind === "vod" ? "list.movieFallback" : "list.seriesFallback", { id });
    const href = `${kind === "vod" ? "/tv/movies/detail" : "/tv/series/detail"}?id=${encodeURIComponent(id)}`;
    return {
      railId: kind === "vod" ? "tv-search-movies" : "tv-search-series",
      kind,
      id,
      name,
      href,
      onActivate: () => {
        if (s.query) pushRecentSearch(s.playlistId, s.query);
        void navigate(href);
      },
      posterUrl: typeof e.logo === "string" ? e.logo : null,
      meta: tvCardMeta(e.year, e.rating),
      ariaLabel: translate("tv.aria.open", { name }),
    };
  });
  return { cards, chips: chipFor };
}

/** Puts each card's language chips in its poster frame (cards may arrive after the rail's fade). */
export function placeChips(s: SearchState, rail: TvRailHandle, chipFor: Map<string, HTMLElement>, n: number): void {
  s.cleanups.push(placeRailBadges(rail, chipFor, "data-entry-key", () => !s.destroyed && n === s.searchNo));
}
