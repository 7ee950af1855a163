// The view's three columns (groups, channels with their search field, guide),
// their focus sections and the keep-in-view scrollers.
import { createKeepInView, mountFocusSection, remToPx } from "../../kit/focus";
import { translate } from "../../platform/i18n";
import { el, type LiveLayout, type LiveMount } from "./state";

export function buildLayout(m: LiveMount): LiveLayout {
  const { box, cleanups } = m;
  const groupsCol = el("section", "tv-live-col tv-live-groups", "groups-col");
  groupsCol.id = "tv-live-groups";
  const groupsHeading = el("h2", "tv-live-heading", "groups-heading");
  groupsHeading.textContent = translate("settings.categories.title");
  const groupsScroller = el("div", "tv-live-scroller", "groups-scroller");
  const groupsTrack = el("div", "tv-live-groups-track", "groups-track");
  groupsScroller.append(groupsTrack);
  groupsCol.append(groupsHeading, groupsScroller);

  const channelsCol = el("section", "tv-live-col tv-live-channels", "channels-col");
  channelsCol.id = "tv-live-channels";
  const search = el("input", "tv-live-search tv-focus-inset", "search");
  search.type = "search";
  search.autocomplete = "off";
  search.spellcheck = false;
  search.placeholder = translate("cast.remote.channelsSearch");
  search.setAttribute("aria-label", search.placeholder);
  search.setAttribute("data-focus-key", "live:search");
  const channelsScroller = el("div", "tv-live-scroller tv-live-channels-scroller", "channels-scroller");
  const channelsTrack = el("div", "tv-live-channels-track", "channels-track");
  channelsScroller.append(channelsTrack);
  const status = el("p", "tv-live-status", "channels-status");
  status.hidden = true;
  channelsCol.append(search, channelsScroller, status);

  const guideCol = el("section", "tv-live-col tv-live-guide", "guide-col");
  guideCol.id = "tv-live-guide";
  const guideScroller = el("div", "tv-live-scroller", "guide-scroller");
  const guideTrack = el("div", "tv-live-guide-track", "guide-track");
  guideScroller.append(guideTrack);
  guideCol.append(guideScroller);

  box.replaceChildren(groupsCol, channelsCol, guideCol);
  // Rows show the next programme only while the channel column is wide.
  const setWide = () => (channelsCol.dataset.liveWide = String(channelsCol.getBoundingClientRect().width >= remToPx(26)));
  setWide();
  if (typeof ResizeObserver === "function") {
    const wide = new ResizeObserver(setWide);
    wide.observe(channelsCol);
    cleanups.push(() => wide.disconnect());
  }
  for (let i = 0; i < 8; i++) channelsTrack.append(el("div", "tv-live-row-placeholder"));

  // The columns follow the reading direction: "forward" is Right in left-to-right, Left in right-to-left.
  const rtl = document.documentElement.getAttribute("dir") === "rtl";
  const fwd = rtl ? "left" : "right";
  const back = rtl ? "right" : "left";
  cleanups.push(mountFocusSection("tv-live-groups", groupsCol, { enterTo: "last-focused", leaveFor: { [fwd]: "@tv-live-channels" } }));
  cleanups.push(mountFocusSection("tv-live-channels", channelsCol, { defaultElement: '[data-now-playing="true"]', enterTo: "default-element", leaveFor: { [back]: "@tv-live-groups", [fwd]: "@tv-live-guide" } }));
  cleanups.push(mountFocusSection("tv-live-guide", guideCol, { restrict: "self-first", leaveFor: { [back]: "@tv-live-channels" } }));
  cleanups.push(createKeepInView(groupsScroller, "y", () => remToPx(7.5)));
  cleanups.push(createKeepInView(channelsScroller, "y", () => Math.round((channelsScroller.clientHeight || window.innerHeight) * 0.35)));
  cleanups.push(createKeepInView(guideScroller, "y", () => remToPx(8.75)));

  return { groupsCol, groupsHeading, groupsScroller, groupsTrack, channelsCol, search, channelsScroller, channelsTrack, status, guideCol, guideScroller, guideTrack };
}
