// The group column and the channel column's contents: choosing a group shows
// its channels, the search field (debounced) shows the matches across all of them.
import { searchLiveChannels } from "../../cast/tv-cast-channel-list";
import { getLocale, translate } from "../../platform/i18n";
import { isBackKey } from "../../platform/tv-keys";
import { el, SEARCH_DEBOUNCE_MS, type Channel, type LiveState } from "./state";

export function drawGroups(s: LiveState): void {
  const { groupsTrack, search } = s.ui;
  groupsTrack.replaceChildren();
  const fmt = new Intl.NumberFormat(getLocale());
  for (const g of s.groups) {
    const b = el("button", "tv-live-group tv-focus-inset");
    b.type = "button";
    b.dataset.groupKey = g.key;
    b.dataset.active = String(g.key === s.activeGroup.key);
    b.setAttribute("data-focus-key", `group:${g.key}`);
    const label = el("span", "tv-live-group-label");
    label.textContent = g.label;
    label.dir = "auto";
    const count = el("span", "tv-live-group-count");
    count.textContent = fmt.format(g.channels.length);
    b.append(label, count);
    b.addEventListener("click", () => {
      s.activeGroup = g;
      search.value = "";
      s.query = "";
      for (const other of groupsTrack.querySelectorAll<HTMLElement>("[data-group-key]")) other.dataset.active = String(other.dataset.groupKey === g.key);
      show(s, g.channels, 0);
      s.list.focusIndex(0);
    });
    groupsTrack.append(b);
  }
}

export function show(s: LiveState, items: Channel[], focusIndex: number): void {
  const { status } = s.ui;
  s.displayed = items;
  s.list.setItems(items, focusIndex);
  status.hidden = items.length > 0;
  status.textContent = items.length ? "" : translate(s.query ? "livetv.noChannels" : "cast.remote.channelsEmpty");
}

export function installSearch(s: LiveState): void {
  const { search } = s.ui;
  search.addEventListener("input", () => {
    if (s.searchTimer) clearTimeout(s.searchTimer);
    s.searchTimer = setTimeout(() => {
      s.query = search.value.trim();
      show(s, s.query ? (searchLiveChannels(s.channels as never, s.query) as unknown as Channel[]) : s.activeGroup.channels, 0);
    }, SEARCH_DEBOUNCE_MS);
  });
  search.addEventListener("keydown", (e) => {
    if (isBackKey(e) && search.value) {
      e.preventDefault();
      e.stopImmediatePropagation();
      search.value = "";
      s.query = "";
      show(s, s.activeGroup.channels, 0);
    }
  });
}
