// The up-next card: when an episode ends it counts down into the next one;
// Enter plays it at once, any other key or Cancel dismisses it.
import { translate } from "../../platform/i18n";
import { drawList, drawTabs } from "./episodes";
import { epFallback, epNum, epTitle } from "./episode";
import { nextEpisodeAfter, type Episode } from "./model";
import type { SeriesPage } from "./state";

export const UP_NEXT_SECONDS = 10;

export function dismissUpNext(page: SeriesPage): void {
  const { upNext } = page;
  if (!upNext) return;
  clearInterval(upNext.timer);
  document.removeEventListener("keydown", upNext.onKey, true);
  upNext.card.remove();
  page.upNext = null;
}

export function showUpNext(page: SeriesPage, ep: Episode): void {
  const { s, el, playback } = page;
  const next = nextEpisodeAfter(s.bySeason, ep, s.season);
  if (!next || page.upNext) return;
  let host: HTMLElement | null = null;
  try {
    host = playback.handle()?.el() ?? null;
  } catch {
    host = null;
  }
  host ??= el.wrap;
  if (!host) return;
  const card = document.createElement("div");
  card.className = "up-next";
  card.setAttribute("role", "dialog");
  card.setAttribute("aria-live", "polite");
  card.setAttribute("aria-label", translate("detail.upNext"));
  const head = document.createElement("p");
  head.className = "up-next__head";
  head.textContent = translate("detail.upNext");
  const where = document.createElement("p");
  where.className = "up-next__where";
  where.textContent = next.season ? `S${next.season} · E${epNum(next.episode) || "?"}` : epFallback(next.episode);
  const title = document.createElement("p");
  title.className = "up-next__title";
  title.textContent = epTitle(next.episode) || epFallback(next.episode);
  const bar = document.createElement("span");
  bar.className = "up-next__bar";
  const fill = document.createElement("span");
  fill.style.width = "0%";
  bar.append(fill);
  const count = document.createElement("p");
  count.className = "up-next__count";
  let left = UP_NEXT_SECONDS;
  count.textContent = translate("series.upNext.playingIn", { seconds: left });
  const buttons = document.createElement("div");
  buttons.className = "up-next__buttons";
  const cancel = document.createElement("button");
  cancel.type = "button";
  cancel.className = "detail-btn detail-btn--ghost";
  cancel.textContent = translate("common.cancel");
  const now = document.createElement("button");
  now.type = "button";
  now.className = "detail-btn detail-btn--primary";
  now.textContent = translate("detail.action.playNow");
  buttons.append(cancel, now);
  card.append(head, where, title, bar, count, buttons);
  const playNext = () => {
    dismissUpNext(page);
    s.season = next.season;
    drawTabs(page);
    drawList(page);
    void page.hooks.playEpisode(next.episode);
  };
  cancel.addEventListener("click", () => dismissUpNext(page));
  now.addEventListener("click", playNext);
  const onKey = (e: KeyboardEvent) => {
    if (e.ctrlKey || e.altKey || e.metaKey) return;
    if (e.key === "Enter") {
      e.preventDefault();
      e.stopPropagation();
      playNext();
      return;
    }
    dismissUpNext(page);
  };
  const timer = setInterval(() => {
    left -= 1;
    count.textContent = translate("series.upNext.playingIn", { seconds: left });
    fill.style.width = `${((UP_NEXT_SECONDS - left) / UP_NEXT_SECONDS) * 100}%`;
    if (left <= 0) playNext();
  }, 1000);
  document.addEventListener("keydown", onKey, true);
  host.append(card);
  page.upNext = { card, timer, onKey };
}
