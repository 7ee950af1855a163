// Episode downloads: each row's download button, painted from the download
// records, and pressing it (start with its sidecar values, pause, resume).
import { DOWNLOADS_CHANGED_EVENT, DOWNLOAD_PROGRESS_EVENT, extFromUrl, listDownloads, pauseDownload, resumeDownload, startDownload, type DownloadRecord } from "../../data/downloads";
import { translate } from "../../platform/i18n";
import { logger } from "../../platform/log";
import { firstText, isObj, num, type Obj } from "../detail-core";
import { epNum, epSeason, epTitle, seriesName } from "./episode";
import type { Episode } from "./model";
import type { SeriesPage } from "./state";

export function episodeDownloadButton(page: SeriesPage, ep: Episode, url: string): HTMLButtonElement {
  const b = document.createElement("button");
  b.type = "button";
  b.className = "episode-row__download";
  b.dataset.dlUrl = url;
  b.dataset.dlStatus = "idle";
  const label = document.createElement("span");
  label.dataset.dlLabel = "";
  label.textContent = translate("detail.action.download");
  b.title = translate("series.download.tooltip");
  b.append(label);
  b.addEventListener("click", (e) => {
    e.stopPropagation();
    void pressEpisodeDownload(page, ep, url, b);
  });
  return b;
}

function paintDownloadButton(b: HTMLButtonElement, rec: DownloadRecord | undefined): void {
  const label = b.querySelector<HTMLElement>("[data-dl-label]");
  const set = (text: string, tip: string | null) => {
    if (label) label.textContent = text;
    if (tip === null) b.removeAttribute("title");
    else b.title = tip;
  };
  b.dataset.dlStatus = rec?.status ?? "idle";
  b.disabled = false;
  switch (rec?.status) {
    case undefined:
      return set(translate("detail.action.download"), translate("series.download.tooltip"));
    case "downloading": {
      const total = Number(rec.bytesTotal) || 0;
      return set(total > 0 ? `${Math.floor((Number(rec.bytesDone) / total) * 100)}%` : "…", translate("detail.download.tapPause"));
    }
    case "queued":
      return set(translate("detail.download.queued"), translate("detail.download.waitingSlot"));
    case "done":
      b.disabled = true;
      return set(translate("detail.download.saved"), rec.path ? translate("detail.download.savedTo", { path: rec.path }) : translate("detail.download.saved"));
    case "paused":
      return set(translate("detail.download.resume"), translate("detail.download.tapResume"));
    case "stalled":
      return set(translate("detail.download.retry"), translate("detail.download.tapRetry"));
    case "error":
      return set(translate("detail.download.retry"), rec.error || translate("detail.download.failedRetry"));
    default:
      return set(translate("detail.action.download"), null);
  }
}

export async function refreshEpisodeDownloads(page: SeriesPage): Promise<void> {
  const { el } = page;
  const buttons = el.list ? [...el.list.querySelectorAll<HTMLButtonElement>("button[data-dl-url]")] : [];
  if (!buttons.length) return;
  const all = await listDownloads().catch(() => [] as DownloadRecord[]);
  for (const b of buttons) paintDownloadButton(b, all.find((r) => r.url === b.dataset.dlUrl));
}

async function pressEpisodeDownload(page: SeriesPage, ep: Episode, url: string, b: HTMLButtonElement): Promise<void> {
  const { s, seriesId } = page;
  const rec = (await listDownloads().catch(() => [] as DownloadRecord[])).find((r) => r.url === url);
  const label = b.querySelector<HTMLElement>("[data-dl-label]");
  if (rec && (rec.status === "downloading" || rec.status === "queued")) return pauseDownload(rec.id);
  if (rec && (rec.status === "paused" || rec.status === "stalled" || rec.status === "error")) {
    b.disabled = true;
    if (label) label.textContent = translate("series.download.resuming");
    return resumeDownload(rec.id);
  }
  b.disabled = true;
  if (label) label.textContent = translate("detail.download.starting");
  const info = isObj(s.doc?.info) ? (s.doc!.info as Obj) : {};
  const season = epSeason(page, ep);
  const n = epNum(ep);
  const title = [seriesName(page) ? `${seriesName(page)} - ` : "", `S${season || "?"}E${n || "?"}`, epTitle(ep) ? ` - ${epTitle(ep)}` : ""].join("");
  const secs = num(ep.info?.duration_secs);
  try {
    await startDownload({
      url,
      title,
      ext: ep.container_extension || extFromUrl(url, "mp4"),
      source: {
        kind: "episode",
        playlistId: s.pid ?? undefined,
        id: ep.id,
        seriesId: String(seriesId),
        seriesName: seriesName(page),
        season: season || undefined,
        episode: n || undefined,
        logo: s.item?.logo ?? undefined,
      },
      nfo: {
        type: "episode",
        showTitle: seriesName(page) || firstText(info.name, info.title),
        title: epTitle(ep),
        season: num(season),
        episode: num(n),
        aired: firstText(ep.info?.release_date, ep.info?.releaseDate),
        plot: firstText(ep.info?.plot, info.plot, info.description, s.item?.plot),
        genre: firstText(info.genre, info.category),
        rating: firstText(ep.info?.rating, info.rating, info.rating_5based, s.item?.rating),
        runtimeMinutes: secs > 0 ? Math.round(secs / 60) : 0,
        poster: firstText(ep.info?.movie_image, info.cover, info.cover_big, s.item?.logo),
      },
    });
  } catch (e) {
    logger.warn("Episode download failed:", e);
    b.disabled = false;
    if (label) label.textContent = translate("detail.download.failed");
    b.title = e instanceof Error ? e.message : String(e ?? "");
  }
}
/** The buttons follow the downloads' records and progress. */
export function installDownloadEvents(page: SeriesPage): void {
  document.addEventListener(DOWNLOADS_CHANGED_EVENT, () => void refreshEpisodeDownloads(page));
  document.addEventListener(DOWNLOAD_PROGRESS_EVENT, () => void refreshEpisodeDownloads(page));
}
