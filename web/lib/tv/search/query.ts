// The query: the field's text mirrored in the address, the recent searches as
// chips while it is empty, and the search itself (debounced), each kind in the
// catalogue worker, its results into its rail.
import { searchCatalog } from "../../data/catalog-filter-client";
import { translate } from "../../platform/i18n";
import type { GridEntry } from "../../platform/tv-grid-filter";
import { liveCards, placeChips, titleCards } from "./cards";
import { MIN_QUERY, RESULTS_PER_KIND, searchDelay } from "./rules";
import { RAILS, make, type Entry, type Kind, type SearchState } from "./state";

export function cancelDebounce(s: SearchState): void {
  if (s.debounce) clearTimeout(s.debounce);
  s.debounce = null;
}

function writeQuery(s: SearchState): void {
  const text = s.input.value.trim();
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
}

function drawChips(s: SearchState): void {
  const { chips, input } = s;
  chips.replaceChildren();
  for (const r of s.recents) {
    const b = make("button", "tv-chip tv-search-chip");
    b.type = "button";
    b.dir = "auto";
    b.setAttribute("data-focus-key", `search:recent:${r.text}`);
    b.textContent = r.text;
    b.addEventListener("click", () => {
      input.value = r.text;
      cancelDebounce(s);
      s.firstHandled = true;
      writeQuery(s);
      search(s);
    });
    chips.append(b);
  }
}

function setStatus(s: SearchState, text: string): void {
  const { status } = s;
  status.textContent = text;
  status.hidden = !text;
}

export function search(s: SearchState): void {
  const { lists, playlistId } = s;
  if (s.destroyed || !s.rails) return;
  const r = s.rails;
  s.query = s.input.value.trim();
  const showRecent = !s.query && s.recents.length > 0;
  s.recentBox.hidden = !showRecent;
  if (showRecent) drawChips(s);
  if (s.query.length < MIN_QUERY) {
    s.searchNo++;
    for (const k of Object.keys(r) as Kind[]) r[k].setItems([]);
    setStatus(s, showRecent ? "" : translate("search.helpHeading"));
    return;
  }
  if (!s.listsReady) {
    s.searchNo++;
    for (const k of Object.keys(r) as Kind[]) r[k].setLoading();
    setStatus(s, translate("search.loadingCatalog"));
    return;
  }
  const n = ++s.searchNo;
  const q = s.query;
  let answered = 0;
  let any = false;
  for (const { kind } of RAILS) {
    const list = lists[kind];
    void searchCatalog(`search:${playlistId}:${kind}`, list as readonly GridEntry[], q, RESULTS_PER_KIND).then((indexes) => {
      if (s.destroyed || n !== s.searchNo || !indexes) return;
      const found: Entry[] = [];
      for (const i of indexes) if (list[i]) found.push(list[i]!);
      if (kind === "live") r.live.setItems(liveCards(s, found));
      else {
        const { cards, chips: chipFor } = titleCards(s, kind, found);
        r[kind].setItems(cards);
        if (chipFor.size) placeChips(s, r[kind], chipFor, n);
      }
      answered++;
      if (found.length) {
        any = true;
        setStatus(s, "");
      } else if (answered === RAILS.length && !any) setStatus(s, s.warming ? translate("search.loadingCatalog") : translate("search.noResults", { query: q }));
    });
  }
}

export function onInput(s: SearchState): void {
  const { lists } = s;
  cancelDebounce(s);
  const text = s.input.value.trim();
  const delay = searchDelay(text, s.firstHandled, [lists.live.length, lists.vod.length, lists.series.length]);
  if (text.length < MIN_QUERY) s.firstHandled = false;
  else s.firstHandled = true;
  const go = () => {
    s.debounce = null;
    writeQuery(s);
    search(s);
  };
  if (delay === 0) go();
  else s.debounce = setTimeout(go, delay);
}
