// The detail actions: play (or continue) the next-up episode, favourite and
// watch later, and the next-up episode's download with its record.
import { getProgress } from "../../data/preferences";
import { toastError } from "../../kit/toast";
import { translate } from "../../platform/i18n";
import { ICON_DOWNLOAD, ICON_PLAY } from "../../platform/icons";
import { logger } from "../../platform/log";
import { buildSeriesStreamUrl } from "../../provider/stream-urls";
import { downloadLabel, libraryActions, loadDownloads, loadTvPlayback, pressTvDownload, RESUME_THRESHOLD_S, str, type DetailAction } from "../tv-detail";
import { nextUpOf, type EpisodeRecord } from "./records";
import { episodeFallback, type SeriesState } from "./state";

export async function playEpisode(s: SeriesState, e: EpisodeRecord, resumeSeconds: number): Promise<void> {
  const playback = await loadTvPlayback();
  if (!s.alive) return;
  if (!playback?.playTvEpisode) {
    toastError(translate("tv.player.unavailable"));
    return;
  }
  void playback.playTvEpisode({
    playlistId: s.pid,
    seriesId: s.id,
    season: e.season,
    episodeNum: e.episodeNum,
    episodeId: e.id,
    title: e.title || episodeFallback(e.episodeNum),
    seriesName: str(s.rec.name),
    logo: str(s.rec.logo) || null,
    containerExt: e.containerExt,
    resumeSeconds,
    onEnded: () => s.alive && computeNextUp(s),
  });
}

export async function refreshRecord(s: SeriesState): Promise<void> {
  s.downloads ??= await loadDownloads().catch(() => null);
  if (!s.downloads?.supported || !s.nextUp) {
    s.record = null;
    return;
  }
  const list = await s.downloads.dm.listDownloads().catch(() => []);
  const epId = Number(s.nextUp.episodeId);
  s.record = list.find((r) => r.source?.kind === "episode" && Number(r.source?.id) === epId) ?? null;
}

async function downloadNextUp(s: SeriesState): Promise<void> {
  const nu = s.nextUp;
  if (!nu || !s.downloads?.supported || !s.creds?.host || !s.creds.user || !s.creds.pass) return;
  const dm = s.downloads.dm;
  const c = s.creds;
  const name = str(s.rec.name);
  const code = `${name} - S${nu.season}E${nu.episodeNum}`;
  await pressTvDownload({
    dm,
    record: s.record,
    confirmTitle: code,
    alive: () => s.alive,
    logTag: "[xt:tv-series-detail]",
    request: () => {
      const ep = s.episodes.find((e) => e.id === nu.episodeId);
      const ext = ep?.containerExt || nu.containerExt || null;
      const streamUrl = buildSeriesStreamUrl(c, nu.episodeId, ext);
      return {
        url: streamUrl,
        title: `${code} - ${ep?.title || nu.title || episodeFallback(nu.episodeNum)}`,
        ext: ext || (dm.extFromUrl ? dm.extFromUrl(streamUrl, "mp4") : "mp4"),
        source: { kind: "episode", playlistId: s.pid, id: nu.episodeId, seriesId: s.id, seriesName: name, season: nu.season, episode: nu.episodeNum, logo: str(s.rec.logo) || null },
        nfo: null,
      };
    },
  });
}

export function renderActions(s: SeriesState): void {
  const { pid, id, chrome, downloads, record } = s;
  if (!s.alive || !pid) return;
  const meta = { name: str(s.rec.name), logo: str(s.rec.logo) || null };
  const list: DetailAction[] = [];
  const nu = s.nextUp;
  if (nu) {
    list.push({
      id: "play",
      label:
        nu.resumeSeconds > RESUME_THRESHOLD_S
          ? translate("detail.action.continue")
          : translate("tv.detail.playEpisode", { season: nu.season, episode: nu.episodeNum, title: nu.title || episodeFallback(nu.episodeNum) }),
      icon: ICON_PLAY,
      primary: true,
      pressed: false,
      disabled: false,
      onActivate: () => {
        const e = s.episodes.find((x) => x.id === String(nu.episodeId));
        if (e) void playEpisode(s, e, nu.resumeSeconds);
      },
    });
  }
  list.push(
    ...libraryActions(pid, "series", id, meta, () => renderActions(s)),
    {
      id: "download",
      label: nu ? downloadLabel(!!downloads?.supported, record) : translate("detail.action.download"),
      icon: ICON_DOWNLOAD,
      primary: false,
      pressed: record?.status === "done",
      disabled: !downloads?.supported || !nu,
      onActivate: () => void downloadNextUp(s),
    },
  );
  chrome.setActions(list);
  if (!s.actionsFocusScheduled && !s.deepLinkPending) {
    s.actionsFocusScheduled = true;
    requestAnimationFrame(() => {
      if (!s.alive || s.focusPlaced) return;
      const b = chrome.el.querySelector<HTMLElement>("[data-primary]") ?? chrome.el.querySelector<HTMLElement>("#tv-detail-actions button");
      if (b) {
        s.focusPlaced = true;
        b.focus();
      }
    });
  }
}

export function computeNextUp(s: SeriesState): void {
  try {
    s.nextUp = nextUpOf(s.episodes, (eid) => getProgress(s.pid, "episode", eid) as never);
  } catch (e) {
    logger.warn("[xt:tv-series-detail] resolveSeriesNextUp failed:", e);
    s.nextUp = null;
  }
  void refreshRecord(s).then(() => s.alive && renderActions(s));
}
