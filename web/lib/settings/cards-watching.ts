// Watching cards: live TV layout, the guide's time-zone correction per
// playlist, continue-watching retention, and the playback preferences beside
// the player picker (automatic audio fix with the media tool's path, language
// grouping, preferred audio language, HEVC, mono audio, captions).
import {
  getAudioTranscodeAuto,
  getCaptionsAutoEnabled,
  getContentLanguage,
  getFfmpegPath,
  getLanguageGroupingEnabled,
  getMonoAudioEnabled,
  getProgressRetentionDays,
  setAudioTranscodeAuto,
  setCaptionsAutoEnabled,
  setContentLanguage,
  setFfmpegPath,
  setLanguageGroupingEnabled,
  setMonoAudioEnabled,
  setProgressRetentionDays,
} from "../platform/app-settings";
import { audioTranscodeStatus } from "../player/audio-proxy";
import { deviceSupportsHevc } from "../platform/codec-hints";
import { CONTENT_LANGUAGE_TAGS, contentLanguageLabel } from "../platform/content-language";
import { ACTIVE_CHANGED_EVENT, getActiveEntry } from "../data/creds";
import { EPG_LOADED_EVENT, EPG_OFFSET_EVENT, getOffsetSetting, getProgrammesSync, setOffsetSetting } from "../data/epg-data";
import { checkHevcPlayback, hevcExtensionRelevant } from "../player/hevc-extension";
import { dialogOpenFile, hasHost } from "../platform/host";
import { LOCALE_CHANGED_EVENT, getLocale, initI18n, translate } from "../platform/i18n";
import { logger } from "../platform/log";
import { toastError } from "../kit/toast";
import { readChannelWidth } from "./cards-appearance";
import { byId, errorText, markSeg, onSegClick, show } from "./helpers";

const desktopHost = () => hasHost() && !/Android/i.test(navigator.userAgent);

function storageGet(k: string): string | null {
  try {
    return localStorage.getItem(k);
  } catch {
    return null;
  }
}
function storageSet(k: string, v: string | null): void {
  try {
    if (v === null) localStorage.removeItem(k);
    else localStorage.setItem(k, v);
  } catch {
    /* not persisted */
  }
}

/** "UTC+05:30" for 330 minutes, "UTC-12:00" for -720. */
export function formatOffset(minutes: number): string {
  const a = Math.abs(minutes);
  const hh = String(Math.floor(a / 60)).padStart(2, "0");
  const mm = String(a % 60).padStart(2, "0");
  return `UTC${minutes < 0 ? "-" : "+"}${hh}:${mm}`;
}

export function offsetChoices(): number[] {
  const out: number[] = [];
  for (let m = -720; m <= 840; m += 30) out.push(m);
  return out;
}

function markLayout(): void {
  const epgDefault = storageGet("xt_epg_open_default") !== "false";
  markSeg("settings-epg-default", "data-epg", (v) => v === (epgDefault ? "on" : "off"));
  const w = readChannelWidth(storageGet("xt_channels_w"));
  markSeg("settings-channel-width", "data-width", (v) => Number(v) === w);
  const days = getProgressRetentionDays();
  markSeg("settings-progress-retention", "data-retention", (v) => Number(v) === days);
}

const onOff = (on: boolean) => (v: string) => v === (on ? "on" : "off");

function markPlayback(): void {
  markSeg("settings-audio-transcode-auto", "data-audio-transcode", onOff(getAudioTranscodeAuto()));
  markSeg("settings-mono-audio", "data-mono", onOff(getMonoAudioEnabled()));
  markSeg("settings-captions-auto", "data-captions", onOff(getCaptionsAutoEnabled()));
}

let activeId = "";

async function refreshTimeZone(): Promise<void> {
  const select = byId<HTMLSelectElement>("epg-tz-select");
  const status = byId("epg-tz-status");
  if (!select || !status) return;
  const active = await getActiveEntry().catch(() => null);
  activeId = active?._id ?? "";
  if (!activeId) {
    select.disabled = true;
    select.value = "auto";
    status.textContent = translate("list.noPlaylistSelected");
    return;
  }
  select.disabled = false;
  const setting = getOffsetSetting(activeId);
  select.value = String(setting);
  const state = getProgrammesSync(activeId);
  if (!state) status.textContent = "EPG hasn't been loaded for this playlist yet - open Live TV or the EPG grid first.";
  else if (state.offsetIsAuto) status.textContent = `Auto-detected ${formatOffset(state.offsetMin)}.`;
  else status.textContent = `Using manual ${formatOffset(state.offsetMin)}.`;
}

function buildTimeZoneSelect(): void {
  const select = byId<HTMLSelectElement>("epg-tz-select");
  if (!select) return;
  const auto = select.querySelector('option[value="auto"]');
  select.replaceChildren(...(auto ? [auto] : []));
  for (const m of offsetChoices()) {
    const o = document.createElement("option");
    o.value = String(m);
    o.textContent = formatOffset(m);
    select.append(o);
  }
  select.addEventListener("change", () => {
    if (!activeId) return;
    const v = select.value === "auto" ? "auto" : Number(select.value);
    setOffsetSetting(activeId, v);
    const status = byId("epg-tz-status");
    if (status) status.textContent = "Saved. Applies next time EPG loads.";
  });
}

function buildContentLanguages(): void {
  const select = byId<HTMLSelectElement>("content-lang-select");
  if (!select) return;
  const locale = getLocale();
  const collator = new Intl.Collator(locale);
  const rows = Object.keys(CONTENT_LANGUAGE_TAGS)
    .map((tag) => ({ tag, label: contentLanguageLabel(tag, locale) }))
    .sort((a, b) => collator.compare(a.label, b.label));
  const auto = document.createElement("option");
  auto.value = "";
  auto.textContent = translate("settings.contentLang.auto");
  select.replaceChildren(
    auto,
    ...rows.map(({ tag, label }) => {
      const o = document.createElement("option");
      o.value = tag;
      o.textContent = `${label} (${tag})`;
      return o;
    }),
  );
  select.value = getContentLanguage();
}

async function refreshFfmpegStatus(): Promise<void> {
  const status = byId("ffmpeg-status");
  if (!status) return;
  const r = await audioTranscodeStatus().catch(() => null);
  const buttons = document.querySelectorAll<HTMLButtonElement>("#settings-audio-transcode-auto .audio-transcode-btn");
  if (r?.available) {
    const source = r.source === "system" ? "system" : r.source === "custom" ? "custom" : "bundled";
    const label = translate(
      source === "system"
        ? "settings.playback.ffmpegSourceSystem"
        : source === "custom"
          ? "settings.playback.ffmpegSourceCustom"
          : "settings.playback.ffmpegSourceBundled",
    );
    status.textContent = translate("settings.playback.ffmpegStatusReady", { version: r.version ?? "?", source: label });
    status.className = "settings-row__helper text-ok";
    for (const b of buttons) b.disabled = false;
  } else {
    let text = translate("settings.playback.ffmpegStatusMissing");
    const err = r?.customError ?? "";
    if (err) {
      const colon = err.indexOf(":");
      text += ` (${colon > 0 ? err.slice(colon + 1).trim() : err})`;
    }
    status.textContent = text;
    status.className = "settings-row__helper text-bad";
    for (const b of buttons) b.disabled = true;
  }
}

function startAudioTranscode(): void {
  const section = byId<HTMLDetailsElement>("audio-transcode-section");
  if (!section || !desktopHost()) return;
  show(section, true);
  const input = byId<HTMLInputElement>("ffmpeg-path-input");
  if (!input) return;
  input.value = getFfmpegPath();
  void refreshFfmpegStatus();
  let timer: ReturnType<typeof setTimeout> | undefined;
  input.addEventListener("input", () => {
    clearTimeout(timer);
    timer = setTimeout(() => setFfmpegPath(input.value), 350);
  });
  input.addEventListener("blur", () => {
    clearTimeout(timer);
    setFfmpegPath(input.value);
  });
  byId("ffmpeg-browse-btn")?.addEventListener("click", async () => {
    try {
      const windows = /Windows/i.test(navigator.userAgent);
      const path = await dialogOpenFile(windows ? { filters: [{ name: "Executable", extensions: ["exe"] }] } : {});
      if (!path) return;
      input.value = path;
      setFfmpegPath(path);
      void refreshFfmpegStatus();
    } catch (e) {
      logger.warn("[settings] file picker failed:", e);
      toastError(translate("settings.toast.pickFileFail"), { description: errorText(e, "See console.") });
    }
  });
  byId("ffmpeg-test-btn")?.addEventListener("click", () => {
    clearTimeout(timer);
    setFfmpegPath(input.value);
    void refreshFfmpegStatus();
  });
  onSegClick("settings-audio-transcode-auto", "audio-transcode-btn", "data-audio-transcode", (v) => {
    setAudioTranscodeAuto(v === "on");
    markPlayback();
  });
}

function refreshHevc(): void {
  const status = byId("settings-hevc-status");
  const supported = deviceSupportsHevc();
  if (status) status.textContent = supported ? translate("settings.playback.hevcSupported") : "";
  show(byId("settings-hevc-install"), !supported);
}

export function startWatchingCards(): void {
  markLayout();
  markPlayback();

  onSegClick("settings-epg-default", "epg-default-btn", "data-epg", (v) => {
    storageSet("xt_epg_open_default", v === "on" ? "true" : "false");
    storageSet("xt_epg_visible", null);
    markLayout();
  });
  onSegClick("settings-channel-width", "channel-width-btn", "data-width", (raw) => {
    const v = Number(raw);
    if (!Number.isFinite(v) || v <= 0) return;
    document.documentElement.style.setProperty("--xt-channels-w", `${v}rem`);
    storageSet("xt_channels_w", v === 28 ? null : String(v));
    markLayout();
  });
  onSegClick("settings-progress-retention", "retention-btn", "data-retention", (v) => {
    setProgressRetentionDays(Number(v));
    markLayout();
  });
  onSegClick("settings-mono-audio", "mono-audio-btn", "data-mono", (v) => {
    setMonoAudioEnabled(v === "on");
    markPlayback();
  });
  onSegClick("settings-captions-auto", "captions-auto-btn", "data-captions", (v) => {
    setCaptionsAutoEnabled(v === "on");
    markPlayback();
  });

  buildTimeZoneSelect();
  void refreshTimeZone();
  for (const ev of [ACTIVE_CHANGED_EVENT, EPG_LOADED_EVENT, EPG_OFFSET_EVENT]) {
    document.addEventListener(ev, () => void refreshTimeZone());
  }

  const grouping = byId<HTMLSelectElement>("lang-grouping-select");
  if (grouping) {
    grouping.value = getLanguageGroupingEnabled() ? "on" : "off";
    grouping.addEventListener("change", () => setLanguageGroupingEnabled(grouping.value === "on"));
  }
  const contentLang = byId<HTMLSelectElement>("content-lang-select");
  contentLang?.addEventListener("change", () => setContentLanguage(contentLang.value));
  void initI18n()
    .catch(() => {})
    .then(() => {
      buildContentLanguages();
      void refreshTimeZone();
    });
  document.addEventListener(LOCALE_CHANGED_EVENT, buildContentLanguages);

  startAudioTranscode();

  if (hevcExtensionRelevant()) {
    show(byId("card-hevc"), true);
    refreshHevc();
    const install = byId<HTMLButtonElement>("settings-hevc-install");
    install?.addEventListener("click", async () => {
      install.disabled = true;
      try {
        await checkHevcPlayback({ generic: true });
      } finally {
        install.disabled = false;
        refreshHevc();
      }
    });
  }
}
