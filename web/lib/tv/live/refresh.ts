// Keeping the rows and the guide current: the XMLTV guide's load (reloaded
// every half hour in the now/next mode), the guide, favourites and language
// events, and the minute's refresh of what is on.
import { getProgrammesSync, loadProgrammes } from "../../data/epg-data";
import { isFavorite } from "../../data/preferences";
import { LOCALE_CHANGED_EVENT, translate } from "../../platform/i18n";
import { liteEpgWindow, THIRTY_MINUTES_MS } from "../../platform/motion";
import { TV_EPG_SOURCE_CHANGED_EVENT, type TvEpgSource } from "../tv-playback";
import { makeGroups } from "./channels";
import { drawGroups } from "./groups";
import { drawGuide } from "./guide";
import { askShort, drawNowNext } from "./rows";
import { ROW_REFRESH_MS, type LiveState } from "./state";

const refreshRows = (s: LiveState) => s.list.forEachMountedRow((row, c) => (askShort(s, c), drawNowNext(s, row, c)));

function loadXmltv(s: LiveState, force = false): void {
  const { pid, creds } = s;
  if (s.source === "short-epg" || (!force && getProgrammesSync(pid)) || !creds) return;
  if (force) {
    s.guideCache.clear();
    s.dayCache.clear();
  }
  void loadProgrammes(pid, creds, { window: liteEpgWindow(), epgMode: s.mode === "now-next" ? "now-next" : "full", force })
    .catch(() => null)
    .then(() => {
      if (s.m.destroyed) return;
      s.guideResolved = true;
      refreshRows(s);
      drawGuide(s);
    });
}

function startReload(s: LiveState): void {
  if (s.reload || s.source === "short-epg" || s.mode !== "now-next") return;
  s.reload = setInterval(() => loadXmltv(s, true), THIRTY_MINUTES_MS);
}

export function installRefresh(s: LiveState): void {
  const { pid } = s;
  const { cleanups } = s.m;
  const { groupsHeading, search } = s.ui;
  const resolveTimer = setTimeout(() => {
    s.guideResolved = true;
    if (!s.m.destroyed) drawGuide(s);
  }, 4000);
  cleanups.push(() => clearTimeout(resolveTimer));
  loadXmltv(s);
  // In the now/next mode the XMLTV guide is reloaded every half hour.
  startReload(s);
  cleanups.push(() => s.reload && clearInterval(s.reload));
  const onOffset = (e: Event) => {
    const d = (e as CustomEvent).detail as { playlistId?: string } | undefined;
    if ((d?.playlistId && d.playlistId !== pid) || s.source === "short-epg") return;
    loadXmltv(s, true);
  };
  document.addEventListener("xt:epg-offset-changed", onOffset);
  cleanups.push(() => document.removeEventListener("xt:epg-offset-changed", onOffset));
  const onEpg = (e: Event) => {
    const d = (e as CustomEvent).detail as { playlistId?: string } | undefined;
    if (d?.playlistId && d.playlistId !== pid) return;
    s.guideResolved = true;
    refreshRows(s);
    drawGuide(s);
  };
  const onSource = (e: Event) => {
    const d = (e as CustomEvent).detail as { playlistId?: string; source?: TvEpgSource } | undefined;
    if (d?.playlistId !== pid || s.source !== "short-epg") return;
    s.source = d.source ?? "xmltv-now-next";
    s.guideCache.clear();
    s.dayCache.clear();
    loadXmltv(s);
    startReload(s);
    refreshRows(s);
    drawGuide(s);
  };
  const onFavs = (e: Event) => {
    const d = (e as CustomEvent).detail as { playlistId?: string; kind?: string; id?: unknown } | undefined;
    if (d?.playlistId !== pid || d.kind !== "live") return;
    s.list.forEachMountedRow((row, ch) => {
      const star = row.querySelector<HTMLElement>('[data-role="fav"]');
      if (star) star.hidden = !isFavorite(pid, "live", ch.id as never);
    });
    if (s.guideFor && String(s.guideFor.id) === String(d.id)) drawGuide(s);
  };
  const onLocale = () => {
    groupsHeading.textContent = translate("settings.categories.title");
    search.placeholder = translate("cast.remote.channelsSearch");
    search.setAttribute("aria-label", search.placeholder);
    const activeKey = s.activeGroup.key;
    s.groups = makeGroups(pid, s.channels);
    if (!s.groups.length) return;
    s.activeGroup = s.groups.find((g) => g.key === activeKey) ?? s.activeGroup;
    drawGroups(s);
  };
  document.addEventListener("xt:favorites-changed", onFavs);
  document.addEventListener(LOCALE_CHANGED_EVENT, onLocale);
  cleanups.push(() => document.removeEventListener("xt:favorites-changed", onFavs));
  cleanups.push(() => document.removeEventListener(LOCALE_CHANGED_EVENT, onLocale));
  document.addEventListener("xt:epg-loaded", onEpg);
  document.addEventListener(TV_EPG_SOURCE_CHANGED_EVENT, onSource);
  cleanups.push(() => document.removeEventListener("xt:epg-loaded", onEpg));
  cleanups.push(() => document.removeEventListener(TV_EPG_SOURCE_CHANGED_EVENT, onSource));
  const refresh = setInterval(() => {
    refreshRows(s);
    drawGuide(s);
  }, ROW_REFRESH_MS);
  cleanups.push(() => clearInterval(refresh));
  cleanups.push(() => s.guideTimer && clearTimeout(s.guideTimer));
  cleanups.push(() => s.searchTimer && clearTimeout(s.searchTimer));
}
