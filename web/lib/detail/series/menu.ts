// The episode menu (a row's context menu): play on TV, watched mark, stream
// test and address copy; placed at the pointer or beside its anchor.
import { castXtreamEpisodeToTv } from "../../cast/tv-cast-play";
import { clearProgress, getProgress, isCompleted, markCompleted } from "../../data/preferences";
import { showToast } from "../../kit/toast";
import { translate } from "../../platform/i18n";
import { logger } from "../../platform/log";
import { num } from "../detail-core";
import { isResumable } from "../detail-playback";
import { epFallback, epNum, episodeLabel, episodeMeta, episodeUrl, epSeason, epTitle, knownDuration } from "./episode";
import type { Episode } from "./model";
import { LOG, type SeriesPage } from "./state";

const MENU_ID = "xt-episode-menu";

export function closeEpisodeMenu(page: SeriesPage): void {
  page.menuCleanup?.();
  page.menuCleanup = null;
  page.menu?.remove();
  page.menu = null;
}

export function openEpisodeMenu(page: SeriesPage, ep: Episode, at: { point?: { x: number; y: number }; anchor?: HTMLElement }): void {
  const { s, seriesId } = page;
  closeEpisodeMenu(page);
  const url = episodeUrl(page, ep);
  if (!url) return;
  const m = document.createElement("div");
  m.id = MENU_ID;
  m.className = "episode-menu";
  m.setAttribute("role", "menu");
  m.setAttribute("aria-label", translate("list.menu.ariaFor", { name: epTitle(ep) || epFallback(ep) }));
  const item = (label: string, action: () => unknown) => {
    const b = document.createElement("button");
    b.type = "button";
    b.className = "episode-menu__item";
    b.setAttribute("role", "menuitem");
    b.textContent = label;
    b.addEventListener("click", () => {
      closeEpisodeMenu(page);
      try {
        const r = action();
        if (r instanceof Promise) r.catch((e) => logger.warn(`${LOG} episode menu handler threw:`, e));
      } catch (e) {
        logger.warn(`${LOG} episode menu handler threw:`, e);
      }
    });
    m.append(b);
  };
  if (s.pid && s.item && s.creds) {
    const rec = getProgress(s.pid, "episode", ep.id);
    const duration = knownDuration(ep);
    item(
      translate("cast.menu.playOnTv"),
      castXtreamEpisodeToTv({
        creds: s.creds,
        playlistId: s.pid,
        seriesId,
        episodeId: ep.id,
        containerExt: ep.container_extension ?? null,
        season: num(epSeason(page, ep)),
        episodeNum: num(epNum(ep)),
        title: episodeLabel(page, ep),
        logo: s.item.logo,
        resumeSeconds: isResumable(rec) ? rec.position : 0,
        durationSeconds: duration > 0 ? duration : undefined,
        contentHref: `/series/detail?id=${seriesId}`,
        src: ep._directUrl ?? null,
      }),
    );
  }
  const done = !!s.pid && isCompleted(s.pid, "episode", ep.id);
  item(translate(done ? "list.menu.watchedUnmark" : "list.menu.watchedMark"), () => {
    if (!s.pid) return;
    if (done) clearProgress(s.pid, "episode", ep.id);
    else markCompleted(s.pid, "episode", ep.id, episodeMeta(page, ep));
    page.hooks.drawList();
  });
  item(translate("stream.menu.test"), async () => {
    const { openStreamDiagnostic } = await import("../../player/stream-diagnostic-dialog");
    openStreamDiagnostic({ url, title: epTitle(ep) || epFallback(ep) });
  });
  item(translate("stream.menu.copy"), async () => {
    try {
      const { writeClipboardText } = await import("../../platform/clipboard");
      await writeClipboardText(url);
      showToast({ title: translate("stream.toast.copied"), duration: 2200 });
    } catch (e) {
      logger.warn(`${LOG} copy stream URL failed:`, e);
      showToast({ title: translate("toast.copyError"), variant: "warn", duration: 2800 });
    }
  });
  document.body.append(m);
  page.menu = m;
  const w = m.offsetWidth;
  const h = m.offsetHeight;
  let left: number;
  let top: number;
  if (at.point) {
    left = Math.min(at.point.x, window.innerWidth - w - 8);
    top = Math.min(at.point.y, window.innerHeight - h - 8);
  } else {
    const r = at.anchor!.getBoundingClientRect();
    left = Math.min(r.right + 6, window.innerWidth - w - 8);
    top = Math.min(r.top, window.innerHeight - h - 8);
  }
  m.style.left = `${Math.max(8, left)}px`;
  m.style.top = `${Math.max(8, top)}px`;
  m.querySelector<HTMLElement>("[role=menuitem]")?.focus({ preventScroll: true });
  const onKey = (e: KeyboardEvent) => {
    if (e.key === "Escape") {
      e.preventDefault();
      closeEpisodeMenu(page);
    }
  };
  const onDown = (e: PointerEvent) => {
    if (!m.contains(e.target as Node)) closeEpisodeMenu(page);
  };
  const close = () => closeEpisodeMenu(page);
  document.addEventListener("keydown", onKey);
  document.addEventListener("pointerdown", onDown, true);
  window.addEventListener("blur", close);
  window.addEventListener("resize", close);
  page.menuCleanup = () => {
    document.removeEventListener("keydown", onKey);
    document.removeEventListener("pointerdown", onDown, true);
    window.removeEventListener("blur", close);
    window.removeEventListener("resize", close);
  };
}
