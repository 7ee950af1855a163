// The play and start-again buttons: play or continue from the saved
// position, and the download button's click.
import { clearProgress, getProgress, PROGRESS_CHANGED_EVENT } from "../../data/preferences";
import { translate } from "../../platform/i18n";
import { formatResumeTime, isResumable } from "../detail-playback";
import { pressDownload } from "./download-button";
import { playMovie } from "./play";
import type { MoviePage } from "./state";

export function refreshPlay(page: MoviePage): void {
  const { s, el, filmId } = page;
  if (!el.play) return;
  const rec = s.pid ? getProgress(s.pid, "vod", filmId) : null;
  if (isResumable(rec)) {
    const time = formatResumeTime(rec.position);
    if (el.playLabel) el.playLabel.textContent = translate("detail.action.continue");
    if (el.playSub) el.playSub.textContent = translate("detail.action.continueFrom", { time });
    el.play.setAttribute("aria-label", translate("detail.action.continueAria", { time }));
    if (el.restart) el.restart.hidden = false;
  } else {
    if (el.playLabel) el.playLabel.textContent = translate("detail.action.play");
    if (el.playSub) el.playSub.textContent = "";
    el.play.setAttribute("aria-label", translate("detail.action.playAria"));
    if (el.restart) el.restart.hidden = true;
  }
}

/** Play, start again and download; the play button follows the progress records. */
export function installButtons(page: MoviePage): void {
  const { s, el, filmId } = page;
  el.play?.addEventListener("click", () => void playMovie(page));
  el.restart?.addEventListener("click", () => {
    if (!s.item || !s.pid) return;
    clearProgress(s.pid, "vod", filmId);
    void playMovie(page);
  });
  el.download?.addEventListener("click", () => void pressDownload(page));

  document.addEventListener(PROGRESS_CHANGED_EVENT, (e) => {
    const d = (e as CustomEvent).detail ?? {};
    if (d.playlistId === s.pid && d.kind === "vod" && (d.id === undefined || String(d.id) === String(filmId))) refreshPlay(page);
  });
}
