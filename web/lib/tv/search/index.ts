// search/: the TV search view, one module per concern around one state per
// mount (state.ts). This index mounts the view: the playlist, the lists' load
// and warm-up, the document events that search again, the teardown.
import { CONTENT_LANGUAGE_EVENT, LANGUAGE_GROUPING_EVENT } from "../../platform/app-settings";
import { hydrate } from "../../data/cache";
import { CATALOG_WARMED_EVENT, warmupActive } from "../../data/catalog";
import { ACTIVE_CHANGED_EVENT, getActiveEntry } from "../../data/creds";
import { ensureOverridesReady } from "../../data/live-catalog";
import { clearRecentSearches, ensureLoaded, EVT_SEARCH_RECENT_CHANGED, getRecentSearches } from "../../data/preferences";
import { createKeepInView, mountFocusSection } from "../../kit/focus";
import { releaseImages } from "../../kit/img-cache";
import { LOCALE_CHANGED_EVENT, translate } from "../../platform/i18n";
import { afterNextFrame, type TvMountContext } from "../tv-route";
import { buildRails, buildSearchLayout, texts } from "./layout";
import { prepareLanguageIndexes, readLists } from "./lists";
import { cancelDebounce, onInput, search } from "./query";
import { MIN_QUERY } from "./rules";
import { make, type SearchState } from "./state";

async function run(s: SearchState, onInputEvent: () => void): Promise<void> {
  const { root, track, input, cleanups } = s;
  const entry = await getActiveEntry().catch(() => null);
  if (s.destroyed) return;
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
  s.playlistId = entry._id;
  buildRails(s);
  track.replaceChildren(s.fieldBox, s.recentBox, s.status, s.railBox);
  cleanups.push(mountFocusSection("tv-search-input", s.fieldBox, {}));
  cleanups.push(mountFocusSection("tv-search-recent", s.recentBox, { enterTo: "last-focused", restrict: "self-first" }));
  cleanups.push(createKeepInView(s.scroller, "y", () => (root.clientHeight > 0 ? root.clientHeight * 0.4 : 240)));
  input.addEventListener("input", onInputEvent);
  s.clear.addEventListener("click", () => clearRecentSearches(s.playlistId));
  if (document.activeElement === document.body || !document.activeElement || !root.contains(document.activeElement)) input.focus();

  await ensureLoaded().catch(() => {});
  if (s.destroyed) return;
  s.recents = getRecentSearches(s.playlistId);
  search(s);

  await afterNextFrame();
  if (s.destroyed) return;
  await Promise.all(["live", "m3u", "vod", "series"].map((k) => hydrate(s.playlistId, k).catch(() => {})));
  if (s.destroyed) return;
  await ensureOverridesReady().catch(() => {});
  if (s.destroyed) return;
  readLists(s);
  s.listsReady = true;
  const { lists } = s;
  if (!lists.live.length && !lists.vod.length && !lists.series.length && !s.warmedOnce) {
    s.warmedOnce = true;
    s.warming = true;
    const pid = s.playlistId;
    void warmupActive(pid)
      .catch(() => null)
      .then(() => {
        // A warm-up that ended without its event still ends the waiting state.
        if (s.destroyed || !s.warming || pid !== s.playlistId) return;
        s.warming = false;
        readLists(s);
        search(s);
      });
  }
  if (input.value.trim().length >= MIN_QUERY) s.firstHandled = true;
  search(s);
  prepareLanguageIndexes(s);
}

export function mountSearch(root: HTMLElement, ctx: TvMountContext): () => void {
  const cleanups: Array<() => void> = [];
  const listen = (type: string, fn: (e: Event) => void) => {
    document.addEventListener(type, fn);
    cleanups.push(() => document.removeEventListener(type, fn));
  };

  const scroller = make("div", "tv-search");
  const track = make("div", "tv-search-track");
  scroller.append(track);
  root.replaceChildren(scroller);

  const s: SearchState = {
    destroyed: false,
    cleanups,
    root,
    ctx,
    scroller,
    track,
    ...buildSearchLayout(ctx.url.searchParams.get("q") ?? ""),
    rails: null,
    playlistId: "",
    lists: { live: [], vod: [], series: [] },
    listsReady: false,
    recents: [],
    query: "",
    searchNo: 0,
    debounce: null,
    firstHandled: false,
    warming: false,
    warmedOnce: false,
    stopIdle: null,
  };
  texts(s);
  const onInputEvent = () => onInput(s);

  listen(CATALOG_WARMED_EVENT, () => {
    if (!s.listsReady) return;
    s.warming = false;
    readLists(s);
    search(s);
    prepareLanguageIndexes(s);
  });
  listen(EVT_SEARCH_RECENT_CHANGED, (e) => {
    const pid = (e as CustomEvent<{ playlistId?: string }>).detail?.playlistId;
    if (!s.playlistId || (pid && pid !== s.playlistId)) return;
    s.recents = getRecentSearches(s.playlistId);
    search(s);
  });
  listen(LOCALE_CHANGED_EVENT, () => {
    if (!s.rails) return;
    texts(s);
    buildRails(s);
    search(s);
  });
  listen(ACTIVE_CHANGED_EVENT, () => {
    void getActiveEntry()
      .catch(() => null)
      .then((entry) => {
        if (s.destroyed || !entry || !s.rails) return;
        s.playlistId = entry._id;
        s.recents = getRecentSearches(s.playlistId);
        readLists(s);
        search(s);
      });
  });
  listen(CONTENT_LANGUAGE_EVENT, () => search(s));
  listen(LANGUAGE_GROUPING_EVENT, () => {
    search(s);
    prepareLanguageIndexes(s);
  });

  void run(s, onInputEvent);

  return () => {
    s.destroyed = true;
    cancelDebounce(s);
    s.stopIdle?.();
    s.input.removeEventListener("input", onInputEvent);
    for (const c of cleanups.splice(0).reverse()) {
      try {
        c();
      } catch {
        // the rest still runs
      }
    }
    if (s.rails) for (const r of Object.values(s.rails)) r.destroy();
    releaseImages(root);
    scroller.remove();
  };
}
