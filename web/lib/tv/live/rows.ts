// The channel rows: each row's build, its now/next line (the XMLTV guide in
// memory, or the short guide asked per channel) and the virtual list they fill.
import { getProgrammesSync } from "../../data/epg-data";
import { isFavorite } from "../../data/preferences";
import { remToPx } from "../../kit/focus";
import { setCachedImage } from "../../kit/img-cache";
import { translate } from "../../platform/i18n";
import { nowNextSummary, type NowNextSummary } from "../../player/tv-cast-catchup";
import { getTvEpgService, summarizeNowNext } from "../tv-playback";
import { el, OVERSCAN, type Channel, type LiveState } from "./state";
import { createVirtualList, type VirtualList } from "./virtual-list";

function summaryOf(s: LiveState, c: Channel): NowNextSummary {
  if (s.source === "short-epg") return summarizeNowNext(s.shortAnswers.get(String(c.id)) ?? null);
  const guide = getProgrammesSync(s.pid);
  return guide ? nowNextSummary(guide.programmes, c as never, s.pid) : { current: null, next: null };
}

export function drawNowNext(s: LiveState, row: HTMLElement, c: Channel): void {
  const sum = summaryOf(s, c);
  (row.querySelector('[data-role="now"]') as HTMLElement).textContent = sum.current?.title ?? "";
  (row.querySelector('[data-role="next"]') as HTMLElement).textContent = sum.next?.title ?? "";
  (row.querySelector('[data-role="progress"] > span') as HTMLElement).style.transform = `scaleX(${sum.current?.progress ?? 0})`;
}

export function askShort(s: LiveState, c: Channel): void {
  if (s.source !== "short-epg" || !s.sc) return;
  void getTvEpgService()
    .getNowNext(s.sc, c.id)
    .then((a) => {
      if (s.m.destroyed || !a) return;
      s.shortAnswers.set(String(c.id), a);
      const row = s.list.rowForKey(String(c.id));
      if (row) drawNowNext(s, row, c);
    });
}

function buildRow(s: LiveState, c: Channel, index: number): HTMLElement {
  const { pid } = s;
  const id = String(c.id);
  const row = el("button", "tv-live-row tv-focus-inset");
  row.type = "button";
  row.dataset.channelId = id;
  row.dataset.channelKey = id;
  row.setAttribute("data-focus-key", `ch:${id}`);
  if (s.playing === id) row.dataset.nowPlaying = "true";
  const num = el("span", "tv-live-num");
  num.textContent = typeof c.chno === "number" ? String(c.chno) : String(index + 1);
  const logo = el("span", "tv-live-logo");
  if (c.logo) {
    // A blurred, enlarged copy fills the tile behind the logo itself.
    const back = document.createElement("img");
    back.alt = "";
    back.loading = "lazy";
    back.className = "tv-live-logo-back";
    back.setAttribute("aria-hidden", "true");
    setCachedImage(back, c.logo, "logo");
    const img = document.createElement("img");
    img.alt = "";
    img.loading = "lazy";
    img.className = "tv-live-logo-img";
    setCachedImage(img, c.logo, "logo");
    logo.append(back, img);
  } else logo.textContent = (String(c.name ?? "").trim()[0] ?? "?").toUpperCase();
  const text = el("span", "tv-live-text");
  const name = el("span", "tv-live-name");
  name.textContent = String(c.name ?? "");
  const fav = el("span", "tv-live-fav", "fav");
  fav.textContent = "★";
  fav.hidden = !isFavorite(pid, "live", c.id as never);
  const pill = el("span", "tv-live-pill");
  pill.textContent = translate("cast.remote.statePlaying");
  const now = el("span", "tv-live-now", "now");
  const progress = el("span", "tv-live-progress", "progress");
  progress.append(document.createElement("span"));
  const next = el("span", "tv-live-next", "next");
  // Provider texts take their own direction.
  for (const t of [name, now, next]) t.dir = "auto";
  const head = el("span", "tv-live-head");
  head.append(name, fav, pill);
  text.append(head, now, progress);
  row.append(num, logo, text, next);
  drawNowNext(s, row, c);
  askShort(s, c);
  return row;
}

export function createChannelList(s: LiveState): VirtualList<Channel> {
  const list = createVirtualList<Channel>({
    scroller: s.ui.channelsScroller,
    track: s.ui.channelsTrack,
    fallbackRowHeightPx: remToPx(4.5),
    rowGapPx: remToPx(0.5),
    overscan: OVERSCAN,
    keyOf: (c) => String(c.id),
    buildRow: (c, index) => buildRow(s, c, index),
  });
  s.m.cleanups.push(() => list.destroy());
  return list;
}
