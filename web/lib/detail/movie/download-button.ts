// The film's download button: painted from the download record of its stream
// address, and pressing it (start with its sidecar values, pause, resume).
import { DOWNLOADS_CHANGED_EVENT, DOWNLOAD_PROGRESS_EVENT, extFromUrl, isDownloadSupported, listDownloads, pauseDownload, resumeDownload, startDownload, type DownloadRecord, type NfoInput } from "../../data/downloads";
import { translate } from "../../platform/i18n";
import { logger } from "../../platform/log";
import { firstText, num } from "../detail-core";
import { waitForStream } from "./play";
import type { MoviePage } from "./state";
import { vodInfoViews } from "./vod-info";

type DownloadLike = DownloadRecord;

async function findDownload(page: MoviePage): Promise<DownloadLike | null> {
  const { s } = page;
  try {
    const list = await listDownloads();
    return list.find((d) => !!d.url && d.url === s.streamUrl) ?? null;
  } catch {
    return null;
  }
}

export async function refreshDownload(page: MoviePage): Promise<void> {
  const { s, el } = page;
  const b = el.download;
  if (!b || s.fatal) return;
  if (!isDownloadSupported()) {
    b.hidden = true;
    return;
  }
  b.hidden = false;
  b.disabled = false;
  const rec = s.streamUrl ? await findDownload(page) : null;
  const label = (key: string, vars?: Record<string, unknown>) => {
    if (el.downloadLabel) el.downloadLabel.textContent = translate(key, vars);
  };
  const tip = (t: string) => (b.title = t);
  switch (rec?.status) {
    case "downloading": {
      const total = num(rec.bytesTotal);
      if (el.downloadLabel) el.downloadLabel.textContent = total > 0 ? `${Math.floor((num(rec.bytesDone) / total) * 100)}%` : "…";
      tip(translate("detail.download.tapPause"));
      break;
    }
    case "queued":
      label("detail.download.queued");
      tip(translate("detail.download.waitingSlot"));
      break;
    case "paused":
      label("detail.download.resume");
      tip(translate("detail.download.tapResume"));
      break;
    case "stalled":
      label("detail.download.retry");
      tip(translate("detail.download.tapRetry"));
      break;
    case "error":
      label("detail.download.retry");
      tip(rec.error || translate("detail.download.failedRetry"));
      break;
    case "done": {
      label("detail.download.saved");
      b.disabled = true;
      const path = rec.path;
      tip(path ? translate("detail.download.savedTo", { path }) : translate("detail.download.saved"));
      break;
    }
    default:
      label("detail.action.download");
      tip(translate("detail.download.tooltip"));
  }
}

export async function pressDownload(page: MoviePage): Promise<void> {
  const { s, el, filmId, core } = page;
  const { fallbackName } = core;
  const b = el.download;
  if (!b || !s.item || !isDownloadSupported()) return;
  if (!(await waitForStream(page))) {
    if (el.downloadLabel) el.downloadLabel.textContent = translate("detail.download.noUrl");
    return;
  }
  const rec = await findDownload(page);
  try {
    if (rec?.id && (rec.status === "downloading" || rec.status === "queued")) return void pauseDownload(rec.id);
    if (rec?.id && (rec.status === "paused" || rec.status === "stalled" || rec.status === "error")) return void resumeDownload(rec.id);
    if (el.downloadLabel) el.downloadLabel.textContent = translate("detail.download.starting");
    b.disabled = true;
    b.title = "";
    await startDownload({
      url: s.streamUrl,
      title: s.item.name || fallbackName(),
      ext: extFromUrl(s.streamUrl, "mp4"),
      source: { kind: "vod", playlistId: s.pid ?? undefined, id: String(filmId), logo: s.item.logo ?? undefined },
      nfo: sidecar(page),
    });
  } catch (e) {
    logger.warn("Download failed:", e);
    if (el.downloadLabel) el.downloadLabel.textContent = translate("detail.download.failed");
    b.disabled = false;
    b.title = e instanceof Error ? e.message : String(e ?? "") || "Failed";
  }
}

function sidecar(page: MoviePage): NfoInput {
  const { s } = page;
  const { film, info } = vodInfoViews(s.doc);
  const year = firstText(film.releasedate, film.year, info?.year, s.item?.year);
  const secs = num(film.duration_secs) || num(info?.duration_secs);
  return {
    type: "movie",
    title: s.item?.name ?? "",
    year,
    premiered: /^\d{4}-\d{2}-\d{2}/.test(year) ? year.slice(0, 10) : undefined,
    plot: firstText(film.plot, film.description, info?.plot, info?.description, s.item?.plot),
    genre: firstText(film.genre, info?.genre),
    rating: firstText(film.rating, info?.rating, film.rating_5based, s.item?.rating),
    runtimeMinutes: secs > 0 ? Math.round(secs / 60) : 0,
    poster: firstText(info?.cover_big, info?.movie_image, info?.cover, film.cover, film.stream_icon, s.item?.logo),
  };
}
/** The button follows the downloads' records and progress. */
export function installDownloadEvents(page: MoviePage): void {
  document.addEventListener(DOWNLOADS_CHANGED_EVENT, () => void refreshDownload(page));
  document.addEventListener(DOWNLOAD_PROGRESS_EVENT, () => void refreshDownload(page));
}
