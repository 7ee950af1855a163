// The guide column: the focused channel's card (logo, name, star, what is on
// now with its progress) over a cross-fading backdrop, and the day's programmes
// below it, past ones replayable within the channel's catch-up window.
import { effectiveTvgId, getProgrammesForChannel, getProgrammesSync } from "../../data/epg-data";
import { isFavorite } from "../../data/preferences";
import { releaseImages, setCachedImage } from "../../kit/img-cache";
import { openProgrammeDialog } from "../../kit/programme-dialog";
import { tvImage } from "../../kit/tv-dom";
import { getLocale, translate } from "../../platform/i18n";
import { ICON_STAR } from "../../platform/icons";
import { MOTION_EASE, motionAllowed } from "../../platform/motion";
import { formatTimeRange, nowNextSummary, programmesNext24h, type NowNextSummary } from "../../player/tv-cast-catchup";
import { isWithinCatchupWindow } from "../../provider/catchup";
import { getTvEpgService, nowNextFromProgrammes, playTvCatchup } from "../tv-playback";
import { onLiveChannelChanged, toggleFav } from "./actions";
import { createGuideBackdrop } from "./backdrop";
import { BAR_MOVE_MS, BODY_FADE_MS, DAY_MS, el, GUIDE_DEBOUNCE_MS, startOfDay, type Channel, type GuideProgramme, type LiveState } from "./state";

/** Builds the card and the heading of the list under it; they live as long as the view. */
export function installGuidePanel(s: LiveState): void {
  s.guideResolved = !!getProgrammesSync(s.pid);
  // The card lives as long as the view: its backdrop layers cross-fade between channels, which
  // a card built anew (or taken out of the document) would cut short.
  const card = el("div", "tv-live-guide-card");
  card.hidden = true;
  s.ui.guideTrack.append(card);
  s.card = card;
  s.backdrop = createGuideBackdrop(card);
  const upHeading = el("h3", "tv-live-heading");
  upHeading.hidden = true;
  s.ui.guideTrack.append(upHeading);
  s.upHeading = upHeading;
  s.m.cleanups.push(() => s.backdrop.destroy());
}

function dropRows(s: LiveState): void {
  for (const b of s.rowsByStart.values()) b.remove();
  s.rowsByStart.clear();
  s.rowsFor = null;
}

function showBody(s: LiveState, body: HTMLElement, animate: boolean): void {
  const { card } = s;
  const mine = ++s.bodyToken;
  const old = card.querySelector<HTMLElement>(":scope > .tv-live-guide-body");
  if (!old) return void card.append(body);
  if (!animate || !motionAllowed() || typeof old.animate !== "function") return void old.replaceWith(body);
  // Out over 70 ms, redrawn, in over 70 ms; a newer draw meanwhile takes the place instead.
  const out = old.animate([{ opacity: 1 }, { opacity: 0 }], { duration: BODY_FADE_MS, easing: MOTION_EASE, fill: "forwards" });
  out.finished.then(
    () => {
      if (mine !== s.bodyToken || !old.isConnected) return;
      old.replaceWith(body);
      body.animate([{ opacity: 0 }, { opacity: 1 }], { duration: BODY_FADE_MS, easing: MOTION_EASE });
    },
    () => {},
  );
}

/** The card's head: logo tile, name and the star, which keeps the focus across a redraw. */
function drawHead(s: LiveState, c: Channel, id: string): void {
  const { card, pid } = s;
  const head = el("div", "tv-live-guide-head");
  const tile = el("span", "tv-live-logo tv-live-guide-logo");
  if (c.logo) {
    const img = tvImage();
    img.className = "tv-live-logo-img";
    setCachedImage(img, c.logo, "logo");
    tile.append(img);
  } else tile.textContent = (String(c.name ?? "").trim()[0] ?? "?").toUpperCase();
  const name = el("div", "tv-live-guide-name");
  name.textContent = String(c.name ?? "");
  name.dir = "auto";
  const fav = isFavorite(pid, "live", c.id as never);
  const favBtn = el("button", "tv-live-guide-fav tv-focus-inset");
  favBtn.type = "button";
  favBtn.setAttribute("data-focus-key", `guide-fav:${id}`);
  favBtn.setAttribute("aria-label", translate(fav ? "detail.action.removeFavorite" : "detail.action.addFavorite"));
  favBtn.setAttribute("aria-pressed", String(fav));
  favBtn.innerHTML = ICON_STAR;
  favBtn.addEventListener("click", () => toggleFav(s, c));
  head.append(tile, name, favBtn);
  const oldHead = card.querySelector(":scope > .tv-live-guide-head");
  if (oldHead) {
    const starFocused = !!oldHead.querySelector(".tv-live-guide-fav")?.matches(":focus");
    releaseImages(oldHead);
    oldHead.replaceWith(head);
    // A redraw (the star's own toggle among them) keeps the focus on the star.
    if (starFocused) favBtn.focus({ preventScroll: true });
  } else card.append(head);
}

export function drawGuide(s: LiveState, animate = false): void {
  const { pid, sc, mode, guideCache, dayCache, fetching, upHeading, rowsByStart, rowAction } = s;
  const c = s.guideFor;
  s.card.hidden = !c;
  if (!c) {
    upHeading.hidden = true;
    dropRows(s);
    return;
  }
  void s.backdrop.set(c.logo || null, animate);
  const id = String(c.id);
  drawHead(s, c, id);
  let programmes: GuideProgramme[] = [];
  let summary: NowNextSummary;
  let loading = false;
  if (s.source === "short-epg") {
    const cached = guideCache.get(id);
    if (cached === undefined && sc && !fetching.has(id)) {
      fetching.add(id);
      loading = true;
      void getTvEpgService()
        .getProgrammes(sc, c.id)
        .then((got) => {
          fetching.delete(id);
          if (s.m.destroyed) return;
          guideCache.set(id, got ? programmesNext24h(got, startOfDay()) : []);
          if (s.guideFor === c) drawGuide(s);
        });
    } else if (cached === undefined) loading = fetching.has(id);
    programmes = cached ?? [];
    summary = nowNextFromProgrammes(cached ?? []);
  } else {
    const guide = getProgrammesSync(pid);
    const gid = effectiveTvgId(c as never, pid);
    summary = guide ? nowNextSummary(guide.programmes, c as never, pid) : { current: null, next: null };
    if (mode === "now-next" && guide && gid) {
      // The now/next guide in memory holds two programmes per channel; the day's list is
      // asked of the guide's store once per guide id and kept.
      const key = `xmltv:${gid}`;
      const cached = dayCache.get(key);
      if (cached === undefined && !fetching.has(key)) {
        fetching.add(key);
        const from = startOfDay();
        void getProgrammesForChannel(pid, gid, { fromMs: from, toMs: from + DAY_MS })
          .catch(() => [])
          .then((got) => {
            fetching.delete(key);
            if (s.m.destroyed) return;
            dayCache.set(key, programmesNext24h(got, startOfDay()));
            if (s.guideFor === c) drawGuide(s);
          });
      }
      programmes = cached ?? [];
      loading = cached === undefined;
    } else {
      programmes = guide && gid ? programmesNext24h(guide.programmes.get(gid) ?? [], startOfDay()) : [];
      loading = !programmes.length && !s.guideResolved;
    }
  }
  const body = el("div", "tv-live-guide-body");
  if (loading) body.append(el("div", "tv-live-guide-placeholder"));
  else if (!summary.current) {
    const none = el("p", "tv-live-guide-none");
    none.textContent = translate("tv.live.noGuide");
    body.append(none);
  } else {
    const t = el("div", "tv-live-guide-title");
    t.textContent = summary.current.title;
    t.dir = "auto";
    const time = el("div", "tv-live-guide-time");
    time.textContent = formatTimeRange(summary.current.start, summary.current.stop, getLocale());
    const bar = el("div", "tv-live-progress");
    const fill = document.createElement("span");
    const to = summary.current.progress;
    fill.style.transform = `scaleX(${to})`;
    // The bar moves from the fraction shown before over 240 ms when animated, else jumps.
    if (animate && motionAllowed() && s.shownFraction !== null && s.shownFraction !== to && typeof fill.animate === "function") {
      fill.animate([{ transform: `scaleX(${s.shownFraction})` }, { transform: `scaleX(${to})` }], { duration: BAR_MOVE_MS, easing: MOTION_EASE, delay: BODY_FADE_MS });
    }
    s.shownFraction = to;
    bar.append(fill);
    body.append(t, time, bar);
  }
  if (!summary.current) s.shownFraction = null;
  showBody(s, body, animate);
  const upcoming = programmes.filter((p) => !(summary.current && p.start === summary.current.start && p.stop === summary.current.stop));
  upHeading.textContent = translate("detail.upNext");
  upHeading.hidden = upcoming.length === 0;
  if (s.rowsFor !== id) {
    dropRows(s);
    s.rowsFor = id;
  }
  // Rows are kept by start time: updated in place and moved into order, so a refresh
  // leaves the focus on the row it was on.
  const now = Date.now();
  const keep = new Set<number>();
  let prev: Element = upHeading;
  for (const p of upcoming) {
    let b = rowsByStart.get(p.start);
    if (!b) {
      const row = el("button", "tv-live-guide-row tv-focus-inset");
      row.type = "button";
      row.addEventListener("click", () => rowAction.get(row)?.());
      rowsByStart.set(p.start, row);
      b = row;
    }
    b.setAttribute("data-focus-key", `guide:${id}:${p.start}`);
    const replayable = p.stop <= now && isWithinCatchupWindow(c as never, p.rawStart ?? p.start, now);
    b.classList.toggle("tv-live-guide-past", p.stop <= now && !replayable);
    const tm = el("span", "tv-live-guide-row-time");
    tm.textContent = formatTimeRange(p.start, p.stop, getLocale());
    const tt = el("span", "tv-live-guide-row-title");
    tt.textContent = p.title;
    tt.dir = "auto";
    if (replayable) {
      b.dataset.replay = "true";
      const badge = el("span", "tv-live-guide-badge");
      badge.textContent = translate("catchup.badge");
      tm.append(badge);
    } else delete b.dataset.replay;
    b.replaceChildren(tm, tt);
    rowAction.set(b, () => (replayable ? replay(s, c, p) : details(c, p)));
    if (prev.nextElementSibling !== b) {
      // Moving the focused element would blur it in the web view: focus goes back to it.
      const hadFocus = document.activeElement === b;
      prev.after(b);
      if (hadFocus) b.focus({ preventScroll: true });
    }
    prev = b;
    keep.add(p.start);
  }
  for (const [start, b] of [...rowsByStart]) {
    if (keep.has(start)) continue;
    b.remove();
    rowsByStart.delete(start);
  }
}

function replay(s: LiveState, c: Channel, p: GuideProgramme): void {
  void playTvCatchup(
    {
      playlistId: s.pid,
      channel: c,
      startUtcMs: p.rawStart ?? p.start,
      stopUtcMs: p.rawStop ?? p.stop,
      catchupId: p.catchupId ?? null,
      title: p.title,
      logo: c.logo ?? null,
    },
    { onLiveChannelChanged: (id) => onLiveChannelChanged(s, id) },
  );
}

const details = (c: Channel, p: GuideProgramme) =>
  openProgrammeDialog({ title: p.title, desc: p.desc ?? "", start: p.start, stop: p.stop, channelName: String(c.name ?? ""), channelId: c.id });

/** The guide follows the focused channel row, a moment after the focus settles. */
export function installGuideFollow(s: LiveState): void {
  const { channelsTrack } = s.ui;
  const onChannelFocus = (e: FocusEvent) => {
    const id = (e.target as HTMLElement).closest<HTMLElement>("[data-channel-id]")?.dataset.channelId;
    const c = id ? s.channelById.get(id) : undefined;
    if (!c) return;
    if (s.guideTimer) clearTimeout(s.guideTimer);
    s.guideTimer = setTimeout(() => {
      s.guideFor = c;
      drawGuide(s, true);
    }, GUIDE_DEBOUNCE_MS);
  };
  channelsTrack.addEventListener("focusin", onChannelFocus);
  s.m.cleanups.push(() => channelsTrack.removeEventListener("focusin", onChannelFocus));
}
