// A load of the page (at start and when the active playlist changes): what
// the device holds first (record, downloads, cached document and enrichment),
// then the provider's get_series_info, the similar rail and the autoplay.
import { listDownloads, type DownloadRecord } from "../../data/downloads";
import { peekEnrichmentWithProviderInfo } from "../../data/enrichment";
import { enrichmentIsThin } from "../../data/tvdb-proxy";
import { initI18n, translate } from "../../platform/i18n";
import { logger } from "../../platform/log";
import { playlistMissingPassword, showMissingPassword } from "../missing-password";
import { isObj, str, type Obj } from "../detail-core";
import { applyDoc, playFromDownloads, seasonsFromDownloads } from "./doc";
import { drawList } from "./episodes";
import { closeEpisodeMenu } from "./menu";
import { applyCachedSeason } from "./season";
import { LOG, type SeriesPage } from "./state";
import { dismissUpNext } from "./up-next";

export const SERIES_INFO_TTL_MS = 604_800_000;

function resetLook(page: SeriesPage): void {
  const { s, el, core } = page;
  s.doc = null;
  s.season = "";
  s.bySeason = {};
  s.tmdbId = s.tvdbId = null;
  s.nextUp = null;
  core.resetLook();
  el.tabs?.replaceChildren();
  el.list?.replaceChildren();
}

export async function load(page: SeriesPage): Promise<void> {
  const { s, el, core, seriesId, playback } = page;
  const { fallbackName, reveal, drawHero, fatal } = core;
  await initI18n();
  if (!seriesId) return fatal(translate("detail.error.noSeriesId"));
  dismissUpNext(page);
  closeEpisodeMenu(page);
  s.current = null;
  s.nowPlayingId = "";
  if (el.nowPlaying) el.nowPlaying.textContent = "";
  const gen = ++s.gen;
  s.seasonGen++;
  await playback.teardownForReload();
  if (gen !== s.gen) return;
  resetLook(page);
  const opened = await core.openPlaylist(gen);
  if (!opened || !s.pid) return;
  const { record } = opened;
  s.downloads = (await listDownloads().catch(() => [] as DownloadRecord[])).filter(
    (d) => d.source?.kind === "episode" && Number(d.source?.seriesId) === seriesId,
  );
  if (gen !== s.gen) return;
  const firstDl = s.downloads[0];
  core.showRecord(
    record
      ? { ...record, id: seriesId, logo: record.logo ?? null }
      : { id: seriesId, name: str(firstDl?.source?.seriesName) || fallbackName(), logo: firstDl?.source?.logo ?? null },
  );

  const peek = await peekEnrichmentWithProviderInfo("series", s.pid, seriesId, s.pid, core.infoKey(seriesId));
  if (gen !== s.gen) return;
  const cachedDoc = isObj(peek.providerInfo?.data) ? (peek.providerInfo!.data as Obj) : null;
  if (cachedDoc) applyDoc(page, cachedDoc);
  else if (s.downloads.length) seasonsFromDownloads(page);
  if (peek.enrichment) {
    s.tmdbId = peek.tmdbId;
    s.tvdbId = peek.tvdbId;
    core.applyCachedEnrichment(peek.enrichment, enrichmentIsThin(peek.enrichment), gen);
    await applyCachedSeason(page, gen);
    if (gen !== s.gen) return;
  }
  if (cachedDoc) reveal();
  void core.fillFromCatalog(gen).catch((e) => logger.warn(`${LOG} catalogue read failed:`, e));
  if (page.autoplayPending && !cachedDoc && s.downloads.length) playFromDownloads(page);

  let docLoaded = !!cachedDoc;
  const creds = s.creds;
  if (creds?.host && creds.user && creds.pass) {
    try {
      const doc = await core.fetchDocument("get_series_info", { series_id: String(seriesId), series: String(seriesId) }, SERIES_INFO_TTL_MS);
      if (gen !== s.gen) return;
      docLoaded = true;
      applyDoc(page, doc);
      if (peek.enrichment) {
        core.applyEnrichment(peek.enrichment);
        drawHero();
        await applyCachedSeason(page, gen);
        if (gen !== s.gen) return;
      }
      reveal();
    } catch (e) {
      logger.warn(`${LOG} info fetch failed:`, e instanceof Error ? e.message : String(e));
      if (gen !== s.gen) return;
      const stored = cachedDoc ? null : await core.storedDocument();
      if (gen !== s.gen) return;
      if (stored) {
        docLoaded = true;
        applyDoc(page, stored);
        reveal();
      } else if (!cachedDoc) {
        if (el.plot) el.plot.textContent = translate(s.downloads.length ? "series.error.providerLocal" : "series.error.failedDetails");
        if (!s.downloads.length) drawList(page, translate("series.error.cantLoadEpisodes"));
        reveal();
      }
    }
  } else if (!cachedDoc) {
    // Without the password nothing can be asked: the page says which playlist lacks it.
    const missing = s.downloads.length ? null : await playlistMissingPassword();
    if (gen !== s.gen) return;
    if (missing && el.plot) showMissingPassword(el.plot, missing, "detail.error.noPasswordDetails");
    else if (el.plot) el.plot.textContent = translate(s.downloads.length ? "series.error.localPlayable" : "detail.error.noPlaylist");
    reveal();
  }
  if (gen !== s.gen) return;
  void core.fillSimilar(gen).catch((e) => logger.warn(`${LOG} similar rail population failed:`, e));
  if (page.autoplayPending && !docLoaded) {
    playFromDownloads(page);
    return;
  }
  setTimeout(() => el.fav?.focus({ preventScroll: true }), 0);
}
