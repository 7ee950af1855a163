// A load of the page (at start and when the active playlist changes): what
// the device holds first (record, download, cached document and enrichment),
// then the provider's get_vod_info, the similar rail and the autoplay.
import { listDownloads, type DownloadRecord } from "../../data/downloads";
import { peekEnrichmentWithProviderInfo } from "../../data/enrichment";
import { enrichmentIsThin } from "../../data/tvdb-proxy";
import { initI18n, translate } from "../../platform/i18n";
import { logger } from "../../platform/log";
import { playlistMissingPassword, showMissingPassword } from "../missing-password";
import { refreshPlay } from "./buttons";
import { applyDoc, runAutoplay } from "./doc";
import { pressDownload, refreshDownload } from "./download-button";
import { LOG, type MoviePage } from "./state";

export const VOD_INFO_TTL_MS = 604_800_000;

function resetLook(page: MoviePage): void {
  const { s, core } = page;
  s.doc = null;
  s.streamUrl = "";
  s.builder = null;
  s.download = null;
  s.knownDuration = 0;
  core.resetLook();
}

export async function load(page: MoviePage): Promise<void> {
  const { s, el, core, filmId, playback } = page;
  const { fallbackName, reveal, fatal } = core;
  await initI18n();
  if (!filmId) return fatal(translate("detail.error.noMovieId"));
  const gen = ++s.gen;
  await playback.teardownForReload();
  if (gen !== s.gen) return;
  resetLook(page);
  const opened = await core.openPlaylist(gen);
  if (!opened || !s.pid) return;
  const { record } = opened;
  if (el.play) el.play.disabled = false;
  const dl = (await listDownloads().catch(() => [] as DownloadRecord[])).find(
    (d) => d.source?.kind === "vod" && Number(d.source?.id) === filmId,
  );
  if (gen !== s.gen) return;
  s.download = dl ?? null;
  core.showRecord(
    record ? { ...record, logo: record.logo ?? null } : { id: filmId, name: dl?.title || fallbackName(), logo: dl?.source?.logo ?? null },
  );
  refreshPlay(page);
  if (dl?.url) {
    s.streamUrl = dl.url;
    playback.refreshAltButtons();
    void refreshDownload(page);
  }
  if (page.downloadPending) {
    page.downloadPending = false;
    void pressDownload(page);
  }

  const peek = await peekEnrichmentWithProviderInfo("movie", s.pid, filmId, s.pid, core.infoKey(filmId));
  if (gen !== s.gen) return;
  const cachedDoc = peek.providerInfo?.data ?? null;
  if (cachedDoc) applyDoc(page, cachedDoc);
  if (peek.enrichment) core.applyCachedEnrichment(peek.enrichment, enrichmentIsThin(peek.enrichment), gen);
  if (cachedDoc) reveal();
  void core.fillFromCatalog(gen).catch((e) => logger.warn(`${LOG} catalogue read failed:`, e));
  if (page.autoplayPending && dl?.url) runAutoplay(page);

  const creds = s.creds;
  if (creds?.host && creds.user && creds.pass) {
    try {
      const doc = await core.fetchDocument("get_vod_info", { vod_id: String(filmId) }, VOD_INFO_TTL_MS);
      if (gen !== s.gen) return;
      applyDoc(page, doc);
      if (peek.enrichment) {
        core.applyEnrichment(peek.enrichment);
        core.drawHero();
      }
      reveal();
    } catch (e) {
      logger.warn(`${LOG} info fetch failed:`, e instanceof Error ? e.message : String(e));
      if (gen !== s.gen) return;
      const stored = cachedDoc ? null : await core.storedDocument();
      if (gen !== s.gen) return;
      if (stored) {
        applyDoc(page, stored);
        reveal();
      } else if (!cachedDoc) {
        if (el.plot) el.plot.textContent = translate(dl ? "detail.error.providerLocal" : "detail.error.failedTryPlay");
        reveal();
      }
    }
  } else if (!cachedDoc) {
    // Without the password nothing can be asked: the page says which playlist lacks it.
    const missing = dl ? null : await playlistMissingPassword();
    if (gen !== s.gen) return;
    if (missing && el.plot) showMissingPassword(el.plot, missing, "detail.error.noPasswordDetails");
    else if (el.plot) el.plot.textContent = translate(dl ? "detail.error.localAvailable" : "detail.error.noPlaylist");
    reveal();
  }
  if (gen !== s.gen) return;
  void core.fillSimilar(gen).catch((e) => logger.warn(`${LOG} similar rail population failed:`, e));
  void refreshDownload(page);
  if (page.autoplayPending) runAutoplay(page);
  else setTimeout(() => el.play?.focus({ preventScroll: true }), 0);
}
