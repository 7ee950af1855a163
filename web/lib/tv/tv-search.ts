// The TV search view: one field searching the active playlist's live channels,
// films and series at once, the best matches in three rails, and the
// playlist's recent searches as chips while the field is empty. Everything is
// searched locally in the cached catalogue (large lists in the catalogue
// worker); nothing is asked of the provider while typing.

import { CONTENT_LANGUAGE_EVENT, getContentLanguage, getLanguageGroupingEnabled, LANGUAGE_GROUPING_EVENT } from "../platform/app-settings";
import { getCached, hydrate } from "../data/cache";
import { CATALOG_WARMED_EVENT, warmupActive } from "../data/catalog";
import { searchCatalog } from "../data/catalog-filter-client";
import { contentLanguagePreference } from "../platform/content-language";
import { ACTIVE_CHANGED_EVENT, getActiveEntry } from "../data/creds";
import { createLanguageChips, LANGUAGE_CHIPS_CLASS } from "../shell/entry-card";
import { createKeepInView, mountFocusSection } from "../kit/focus";
import { getLocale, LOCALE_CHANGED_EVENT, translate } from "../platform/i18n";
import { ICON_SEARCH } from "../platform/icons";
import { releaseImages } from "../kit/img-cache";
import { kindLabel } from "../platform/kinds";
import { getLanguageVariantIndex, groupLanguageVariants, isLanguageGroupingStoredOn, type VariantEntry } from "../platform/language-groups";
import { ensureOverridesReady, readCachedLiveChannels } from "../data/live-catalog";
import { isLiteEffects } from "../platform/motion";
import { clearRecentSearches, ensureLoaded, EVT_SEARCH_RECENT_CHANGED, getRecentSearches, pushRecentSearch, type RecentSearch } from "../data/preferences";
import { afterNextFrame, type TvView } from "./tv-route";
import { normalizeText } from "../platform/text";
import { tvCardMeta, tvEntryKey, type TvCardItem } from "./tv-card";
import { playTvLiveChannel, type TvChannel } from "./tv-playback";
import { navigate } from "../kit/tv-navigate";
import type { GridEntry } from "../platform/tv-grid-filter";
import { createTvRail, type TvRailHandle } from "./tv-rail";
import "../../styles/tv-search.css";

export const MIN_QUERY = 2;
export const SEARCH_DEBOUNCE_MS = 120;
export const RESULTS_PER_KIND = 30;
/** Lists from this size on are searched in the worker and never without the debounce. */
export const SMALL_LIST_LIMIT = 400;
const IDLE_TIMEOUT_MS = 6000;
const IDLE_FALLBACK_MS = 1200;
const CHIPS_AFTER_FADE_MS = 260;

type Kind = "live" | "vod" | "series";
type Entry = { id: number | string; name?: string; category?: string; norm?: string; logo?: string | null; year?: unknown; rating?: unknown; [k: string]: unknown };

const RAILS: ReadonlyArray<{ kind: Kind; section: string; title: string }> = [
  { kind: "live", section: "tv-search-channels", title: "search.results.live" },
  { kind: "vod", section: "tv-search-movies", title: "search.results.vod" },
  { kind: "series", section: "tv-search-series", title: "search.results.series" },
];

/** Gives every entry without one its search text: the normalised name, a space and its category. */
export function withNorm<T extends Entry>(list: readonly T[]): T[] {
  for (const e of list) if (typeof e.norm !== "string") e.norm = normalizeText(`${e.name ?? ""} ${e.category ?? ""}`);
  return list as T[];
}

/** The debounce rule: under 2 characters at once; the first longer text at once on small lists; otherwise after the debounce. */
export function searchDelay(text: string, firstHandled: boolean, sizes: readonly number[]): number {
  if (text.trim().length < MIN_QUERY) return 0;
  if (!firstHandled && sizes.every((n) => n < SMALL_LIST_LIMIT)) return 0;
  return SEARCH_DEBOUNCE_MS;
}

/** A live result as the player's sibling list takes it. */
export function siblingOf(c: Entry): TvChannel {
  const v = (k: string) => (c[k] === undefined ? null : (c[k] as never));
  return { id: c.id, name: typeof c.name === "string" ? c.name : "", logo: v("logo"), url: v("url"), userAgent: v("userAgent"), referer: v("referer"), tvgId: v("tvgId"), tvgShift: v("tvgShift") };
}

function languageGroupingOn(): boolean {
  return isLiteEffects() ? isLanguageGroupingStoredOn() : getLanguageGroupingEnabled();
}

const make = <K extends keyof HTMLElementTagNameMap>(tag: K, cls: string): HTMLElementTagNameMap[K] => {
  const e = document.createElement(tag);
  e.className = cls;
  return e;
};

const idle = (fn: () => void): (() => void) => {
  const w = window as Window & { requestIdleCallback?: (cb: () => void, o?: { timeout: number }) => number; cancelIdleCallback?: (h: number) => void };
  if (typeof w.requestIdleCallback === "function") {
    const h = w.requestIdleCallback(fn, { timeout: IDLE_TIMEOUT_MS });
    return () => w.cancelIdleCallback?.(h);
  }
  const t = setTimeout(fn, IDLE_FALLBACK_MS);
  return () => clearTimeout(t);
};

const view: TvView = {
  mount(root, ctx) {
    let destroyed = false;
    const cleanups: Array<() => void> = [];
    const listen = (type: string, fn: (e: Event) => void) => {
      document.addEventListener(type, fn);
      cleanups.push(() => document.removeEventListener(type, fn));
    };

    const scroller = make("div", "tv-search");
    const track = make("div", "tv-search-track");
    scroller.append(track);
    root.replaceChildren(scroller);

    // field
    const fieldBox = make("label", "tv-search-field tv-search-input tv-focus-inset-within");
    fieldBox.id = "tv-search-input";
    fieldBox.innerHTML = `<span class="tv-chip-icon" aria-hidden="true">${ICON_SEARCH}</span>`;
    const input = make("input", "tv-search-text");
    input.type = "search";
    input.autocomplete = "off";
    input.spellcheck = false;
    input.setAttribute("data-focus-key", "search:input");
    input.setAttribute("data-tv-autofocus", "");
    input.value = ctx.url.searchParams.get("q") ?? "";
    fieldBox.append(input);

    // recent block
    const recentBox = make("section", "tv-search-recent");
    recentBox.id = "tv-search-recent";
    recentBox.hidden = true;
    const recentHead = make("div", "tv-search-recent-head");
    const recentHeading = make("h2", "tv-search-recent-heading");
    const clear = make("button", "tv-chip tv-search-recent-clear");
    clear.type = "button";
    clear.setAttribute("data-focus-key", "search:recent:clear");
    recentHead.append(recentHeading, clear);
    const chips = make("div", "tv-search-chips");
    recentBox.append(recentHead, chips);

    const status = make("p", "tv-search-status");
    status.setAttribute("role", "status");

    const texts = () => {
      input.placeholder = translate("search.placeholderFull");
      input.setAttribute("aria-label", translate("common.search"));
      recentHeading.textContent = translate("search.recentHeading");
      clear.textContent = translate("search.recentClear");
    };
    texts();

    let rails: Record<Kind, TvRailHandle> | null = null;
    const railBox = make("div", "tv-search-rails");
    const buildRails = () => {
      if (rails) for (const r of Object.values(rails)) r.destroy();
      const made = {} as Record<Kind, TvRailHandle>;
      for (const r of RAILS) {
        made[r.kind] = createTvRail({ title: translate(r.title), focusSectionId: r.section });
        made[r.kind].el.dataset.searchKind = r.kind;
        railBox.append(made[r.kind].el);
      }
      rails = made;
    };

    // state
    let playlistId = "";
    const lists: Record<Kind, Entry[]> = { live: [], vod: [], series: [] };
    let listsReady = false;
    let recents: RecentSearch[] = [];
    let query = "";
    let searchNo = 0;
    let debounce: ReturnType<typeof setTimeout> | null = null;
    let firstHandled = false;
    let warming = false;
    let warmedOnce = false;
    let stopIdle: (() => void) | null = null;

    const cancelDebounce = () => {
      if (debounce) clearTimeout(debounce);
      debounce = null;
    };

    const writeQuery = () => {
      const text = input.value.trim();
      const url = new URL(location.href);
      if (text) url.searchParams.set("q", text);
      else url.searchParams.delete("q");
      const next = url.pathname + url.search + url.hash;
      if (next !== location.pathname + location.search + location.hash) {
        try {
          history.replaceState(history.state, "", next);
        } catch {
          // the field still works without the mirror
        }
      }
    };

    const drawChips = () => {
      chips.replaceChildren();
      for (const r of recents) {
        const b = make("button", "tv-chip tv-search-chip");
        b.type = "button";
        b.dir = "auto";
        b.setAttribute("data-focus-key", `search:recent:${r.text}`);
        b.textContent = r.text;
        b.addEventListener("click", () => {
          input.value = r.text;
          cancelDebounce();
          firstHandled = true;
          writeQuery();
          search();
        });
        chips.append(b);
      }
    };

    const setStatus = (text: string) => {
      status.textContent = text;
      status.hidden = !text;
    };

    const readLists = () => {
      lists.live = withNorm(readCachedLiveChannels(playlistId) as unknown as Entry[]);
      const arr = (kind: string): Entry[] => {
        const d = getCached<unknown>(playlistId, kind)?.data;
        return Array.isArray(d) ? withNorm(d as Entry[]) : [];
      };
      lists.vod = arr("vod");
      lists.series = arr("series");
    };

    const liveCards = (found: Entry[]): TvCardItem[] => {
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
            if (query) pushRecentSearch(playlistId, query);
            void playTvLiveChannel({ playlistId, channel: c as TvChannel, siblings });
          },
        };
      });
    };

    const titleCards = (kind: "vod" | "series", found: Entry[]): { cards: TvCardItem[]; chips: Map<string, HTMLElement> } => {
      const chipFor = new Map<string, HTMLElement>();
      let shown: Entry[] = found;
      if (languageGroupingOn()) {
        const index = getLanguageVariantIndex(lists[kind] as VariantEntry[]);
        const prefs = contentLanguagePreference(getContentLanguage() || null, getLocale());
        shown = [];
        for (const g of groupLanguageVariants(found as Array<Entry & VariantEntry>, index, prefs)) {
          const e = g.displayEntry;
          shown.push(e);
          if (g.tags.length >= 2 || g.globalEntryIds.length >= 2) {
            const c = createLanguageChips(g.tags, g.globalEntryIds.length, getLocale(), index.tagByEntryId.get(Number(e.id)) ?? null);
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
            if (query) pushRecentSearch(playlistId, query);
            void navigate(href);
          },
          posterUrl: typeof e.logo === "string" ? e.logo : null,
          meta: tvCardMeta(e.year, e.rating),
          ariaLabel: translate("tv.aria.open", { name }),
        };
      });
      return { cards, chips: chipFor };
    };

    /** Puts each card's language chips in its poster frame (cards may arrive after the rail's fade). */
    const placeChips = (rail: TvRailHandle, chipFor: Map<string, HTMLElement>, n: number) => {
      const apply = () => {
        if (destroyed || n !== searchNo) return;
        for (const card of rail.el.querySelectorAll<HTMLElement>("[data-entry-key]")) {
          const frame = card.querySelector<HTMLElement>("[data-poster-wrap]");
          if (!frame) continue;
          frame.querySelector("." + LANGUAGE_CHIPS_CLASS)?.remove();
          const c = chipFor.get(card.getAttribute("data-entry-key") ?? "");
          if (c) frame.append(c.cloneNode(true));
        }
      };
      apply();
      const t = setTimeout(apply, CHIPS_AFTER_FADE_MS);
      cleanups.push(() => clearTimeout(t));
    };

    const search = () => {
      if (destroyed || !rails) return;
      const r = rails;
      query = input.value.trim();
      const showRecent = !query && recents.length > 0;
      recentBox.hidden = !showRecent;
      if (showRecent) drawChips();
      if (query.length < MIN_QUERY) {
        searchNo++;
        for (const k of Object.keys(r) as Kind[]) r[k].setItems([]);
        setStatus(showRecent ? "" : translate("search.helpHeading"));
        return;
      }
      if (!listsReady) {
        searchNo++;
        for (const k of Object.keys(r) as Kind[]) r[k].setLoading();
        setStatus(translate("search.loadingCatalog"));
        return;
      }
      const n = ++searchNo;
      const q = query;
      let answered = 0;
      let any = false;
      for (const { kind } of RAILS) {
        const list = lists[kind];
        void searchCatalog(`search:${playlistId}:${kind}`, list as readonly GridEntry[], q, RESULTS_PER_KIND).then((indexes) => {
          if (destroyed || n !== searchNo || !indexes) return;
          const found: Entry[] = [];
          for (const i of indexes) if (list[i]) found.push(list[i]!);
          if (kind === "live") r.live.setItems(liveCards(found));
          else {
            const { cards, chips: chipFor } = titleCards(kind, found);
            r[kind].setItems(cards);
            if (chipFor.size) placeChips(r[kind], chipFor, n);
          }
          answered++;
          if (found.length) {
            any = true;
            setStatus("");
          } else if (answered === RAILS.length && !any) setStatus(warming ? translate("search.loadingCatalog") : translate("search.noResults", { query: q }));
        });
      }
    };

    const onInput = () => {
      cancelDebounce();
      const text = input.value.trim();
      const delay = searchDelay(text, firstHandled, [lists.live.length, lists.vod.length, lists.series.length]);
      if (text.length < MIN_QUERY) firstHandled = false;
      else firstHandled = true;
      const go = () => {
        debounce = null;
        writeQuery();
        search();
      };
      if (delay === 0) go();
      else debounce = setTimeout(go, delay);
    };

    const prepareLanguageIndexes = () => {
      stopIdle?.();
      if (!languageGroupingOn()) return;
      const order: Entry[][] = [lists.vod, lists.series].filter((l) => l.length > 0);
      const step = () => {
        stopIdle = null;
        const next = order.shift();
        if (destroyed || !next) return;
        getLanguageVariantIndex(next as VariantEntry[]);
        if (order.length) stopIdle = idle(step);
      };
      stopIdle = idle(step);
    };

    const run = async () => {
      const entry = await getActiveEntry().catch(() => null);
      if (destroyed) return;
      if (!entry) {
        const empty = make("div", "tv-search-empty");
        const p = make("p", "tv-search-empty-text");
        p.textContent = translate("list.noPlaylistSelected");
        const a = make("a", "tv-button tv-focus-inset");
        a.href = "/tv/login";
        a.textContent = translate("playlist.addCta");
        a.setAttribute("data-tv-autofocus", "");
        a.setAttribute("data-focus-key", "search:add");
        empty.append(p, a);
        track.replaceChildren(empty);
        a.focus();
        return;
      }
      playlistId = entry._id;
      buildRails();
      track.replaceChildren(fieldBox, recentBox, status, railBox);
      cleanups.push(mountFocusSection("tv-search-input", fieldBox, {}));
      cleanups.push(mountFocusSection("tv-search-recent", recentBox, { enterTo: "last-focused", restrict: "self-first" }));
      cleanups.push(createKeepInView(scroller, "y", () => (root.clientHeight > 0 ? root.clientHeight * 0.4 : 240)));
      input.addEventListener("input", onInput);
      clear.addEventListener("click", () => clearRecentSearches(playlistId));
      if (document.activeElement === document.body || !document.activeElement || !root.contains(document.activeElement)) input.focus();

      await ensureLoaded().catch(() => {});
      if (destroyed) return;
      recents = getRecentSearches(playlistId);
      search();

      await afterNextFrame();
      if (destroyed) return;
      await Promise.all(["live", "m3u", "vod", "series"].map((k) => hydrate(playlistId, k).catch(() => {})));
      if (destroyed) return;
      await ensureOverridesReady().catch(() => {});
      if (destroyed) return;
      readLists();
      listsReady = true;
      if (!lists.live.length && !lists.vod.length && !lists.series.length && !warmedOnce) {
        warmedOnce = true;
        warming = true;
        const pid = playlistId;
        void warmupActive(pid)
          .catch(() => null)
          .then(() => {
            // A warm-up that ended without its event still ends the waiting state.
            if (destroyed || !warming || pid !== playlistId) return;
            warming = false;
            readLists();
            search();
          });
      }
      if (input.value.trim().length >= MIN_QUERY) firstHandled = true;
      search();
      prepareLanguageIndexes();
    };

    listen(CATALOG_WARMED_EVENT, () => {
      if (!listsReady) return;
      warming = false;
      readLists();
      search();
      prepareLanguageIndexes();
    });
    listen(EVT_SEARCH_RECENT_CHANGED, (e) => {
      const pid = (e as CustomEvent<{ playlistId?: string }>).detail?.playlistId;
      if (!playlistId || (pid && pid !== playlistId)) return;
      recents = getRecentSearches(playlistId);
      search();
    });
    listen(LOCALE_CHANGED_EVENT, () => {
      if (!rails) return;
      texts();
      buildRails();
      search();
    });
    listen(ACTIVE_CHANGED_EVENT, () => {
      void getActiveEntry()
        .catch(() => null)
        .then((entry) => {
          if (destroyed || !entry || !rails) return;
          playlistId = entry._id;
          recents = getRecentSearches(playlistId);
          readLists();
          search();
        });
    });
    listen(CONTENT_LANGUAGE_EVENT, () => search());
    listen(LANGUAGE_GROUPING_EVENT, () => {
      search();
      prepareLanguageIndexes();
    });

    void run();

    return () => {
      destroyed = true;
      cancelDebounce();
      stopIdle?.();
      input.removeEventListener("input", onInput);
      for (const c of cleanups.splice(0).reverse()) {
        try {
          c();
        } catch {
          // the rest still runs
        }
      }
      if (rails) for (const r of Object.values(rails)) r.destroy();
      releaseImages(root);
      scroller.remove();
    };
  },
};

export default view;
