// Application-wide settings: one localStorage key each, a getter that validates
// and falls back to the default, and a setter that normalises, stores, applies
// its page effect and announces the change. The TMDB key is a secret and lives
// in the protected credential store, read once per page.

import { credentialsDelete, credentialsGetMany, credentialsSet, hasHost, invoke } from "./host";
import { logger } from "./log";
import { CONTENT_LANGUAGE_TAGS } from "./content-language";
import { sanitizeVideoScale, type VideoScale } from "./video-scale";
import { compareVersions } from "./versions";

export {
  CONTENT_LANGUAGE_TAGS,
  contentLanguageLabel,
  contentLanguagePreference,
  extractQualityTags,
  pickPreferredLanguageVariant,
  splitLanguageTag,
  type ContentLanguageTag,
} from "./content-language";
export { createVideoScaler, sanitizeVideoScale, VIDEO_SCALE_VALUES, type VideoScale, type VideoScaler } from "./video-scale";
export { compareVersions } from "./versions";

// ---- events ----

export const SETTINGS_EVENT = "xt:settings-changed";
export const ACCENT_EVENT = "xt:accent-changed";
export const ANDROID_NATIVE_PLAYER_EVENT = "xt:android-native-player-changed";
export const ANDROID_REMEMBERED_PLAYER_EVENT = "xt:android-remembered-player-changed";
export const AUDIO_TRANSCODE_AUTO_EVENT = "xt:audio-transcode-auto-changed";
export const AUTO_UPDATE_EVENT = "xt:auto-update-changed";
export const CAPTIONS_AUTO_EVENT = "xt:captions-auto-changed";
export const CLOSE_TO_TRAY_EVENT = "xt:close-to-tray-changed";
export const CONTENT_LANGUAGE_EVENT = "xt:content-language-changed";
export const DENSITY_EVENT = "xt:density-changed";
export const DEV_MODE_EVENT = "xt:dev-mode-changed";
export const DISCORD_RPC_EVENT = "xt:discord-rpc-changed";
export const HAPTICS_EVENT = "xt:haptics-changed";
export const HUB_STRIPS_EVENT = "xt:hub-strips-changed";
export const LANGUAGE_GROUPING_EVENT = "xt:language-grouping-changed";
export const MONO_AUDIO_EVENT = "xt:mono-audio-changed";
export const NETWORK_TIMEOUT_EVENT = "xt:network-timeout-changed";
export const PERF_MODE_EVENT = "xt:perf-mode-changed";
export const PLAYER_BACKEND_EVENT = "xt:player-backend-changed";
export const PROGRESS_RETENTION_EVENT = "xt:progress-retention-changed";
export const RECEIVER_BOOT_EVENT = "xt:receiver-boot-changed";
export const RECEIVER_MODE_EVENT = "xt:receiver-mode-changed";
export const TMDB_SETTINGS_EVENT = "xt:tmdb-settings-changed";
export const TV_OVERSCAN_EVENT = "xt:tv-overscan-changed";
export const UI_SOUNDS_EVENT = "xt:ui-sounds-changed";
export const UPDATE_CHANNEL_EVENT = "xt:update-channel-changed";
export const VIDEO_SCALE_EVENT = "xt:video-scale-changed";

// ---- value tables ----

export const ACCENT_PRESETS = Object.freeze([
  "fuchsia", "rose", "ember", "emerald", "cyan", "blue", "violet", "gold", "lime", "teal", "silver", "white",
] as const);
export type AccentPreset = (typeof ACCENT_PRESETS)[number];
export type AccentChoice = AccentPreset | "random";
export const ACCENT_RANDOM_ID = "random";
export const ACCENT_RANDOM_SWATCH = "conic-gradient(red, orange, yellow, green, cyan, blue, magenta, red)";

export const DENSITY_PRESETS: Readonly<Record<"compact" | "cozy" | "comfortable", number>> = Object.freeze({
  compact: 0.75,
  cozy: 1,
  comfortable: 1.3,
});
export type Density = keyof typeof DENSITY_PRESETS;

export const PROGRESS_RETENTION_VALUES = Object.freeze([30, 90, 180, 0] as const);
export const DEFAULT_PROGRESS_RETENTION_DAYS = 90;
export const NETWORK_TIMEOUT_VALUES = Object.freeze([20, 45, 90, 180] as const);
export const DEFAULT_NETWORK_TIMEOUT_SECONDS = 20;
export const DEFAULT_DOWNLOAD_CONCURRENCY = 1;
export const MAX_DOWNLOAD_CONCURRENCY = 4;
export const PLAYER_BACKENDS = Object.freeze(["artplayer", "videojs", "shaka", "mpv", "vlc"] as const);
export type PlayerBackend = (typeof PLAYER_BACKENDS)[number];
export const DEFAULT_PLAYER_BACKEND: PlayerBackend = "artplayer";
export const EXTERNAL_PLAYER_BACKENDS = Object.freeze(["mpv", "vlc"] as const);
export type ExternalPlayerKind = (typeof EXTERNAL_PLAYER_BACKENDS)[number];
export const EXTERNAL_PLAYER_PREF_VALUES = Object.freeze(["mpv", "vlc", "ask"] as const);
export type ExternalPlayerPref = (typeof EXTERNAL_PLAYER_PREF_VALUES)[number];
export const TV_OVERSCAN_VALUES = Object.freeze([0, 2, 4, 6, 8] as const);
export const DEFAULT_TV_OVERSCAN = 0;
export const UPDATE_CHANNELS = Object.freeze(["stable", "beta"] as const);
export type UpdateChannel = (typeof UPDATE_CHANNELS)[number];
export const DEFAULT_UPDATE_CHANNEL: UpdateChannel = "stable";
export const RECEIVER_ENGINE_VALUES = Object.freeze(["auto", "embedded", "native"] as const);
export type ReceiverEngine = (typeof RECEIVER_ENGINE_VALUES)[number];
export const DEFAULT_RECEIVER_ENGINE: ReceiverEngine = "auto";

export interface HubStripRecord {
  id: string;
  type: "continue-watching" | "favorites" | "watchlist" | "because-watched" | "recently-added";
  kind: "all" | "live" | "vod" | "series";
}

export const HUB_STRIP_CATALOG: readonly HubStripRecord[] = Object.freeze(
  (
    [
      ["continue-watching", "continue-watching", "all"],
      ["favorites", "favorites", "all"],
      ["favorites:live", "favorites", "live"],
      ["favorites:vod", "favorites", "vod"],
      ["favorites:series", "favorites", "series"],
      ["watchlist", "watchlist", "all"],
      ["watchlist:vod", "watchlist", "vod"],
      ["watchlist:series", "watchlist", "series"],
      ["because-watched", "because-watched", "all"],
      ["recently-added", "recently-added", "all"],
      ["recently-added:vod", "recently-added", "vod"],
      ["recently-added:series", "recently-added", "series"],
    ] as const
  ).map(([id, type, kind]) => Object.freeze({ id, type, kind })),
);
export const DEFAULT_HUB_STRIPS: readonly string[] = Object.freeze([
  "favorites", "continue-watching", "watchlist", "recently-added", "because-watched",
]);

export interface UaPreset {
  id: string;
  label: string;
  value: string;
}
export const UA_PRESETS: readonly UaPreset[] = Object.freeze(
  [
    { id: "default", label: "Default (browser/WebView)", value: "" },
    { id: "vlc", label: "VLC media player", value: "VLC/3.0.20 LibVLC/3.0.20" },
    {
      id: "kodi",
      label: "Kodi",
      value: "Kodi/20.5 (Linux; Android 13; ARMv8) Android/13 Sys_CPU/armv8 App_Bitness/64 Version/20.5",
    },
    { id: "ott", label: "OTT navigator", value: "OTT Navigator/1.7.0.4 (Linux;Android 13) ExoPlayerLib/2.18.7" },
    {
      id: "smart-tv",
      label: "Samsung Smart TV",
      value:
        "Mozilla/5.0 (SMART-TV; Linux; Tizen 6.0) AppleWebKit/537.36 (KHTML, like Gecko) Version/4.0 Chrome/76.0.3809.146 Safari/537.36",
    },
  ].map((p) => Object.freeze(p)),
);

/** Discord application id of this build; empty unless the build configures one. */
const BUILD_DISCORD_CLIENT_ID: string = (import.meta.env?.PUBLIC_XT_DISCORD_CLIENT_ID as string | undefined) ?? "";

// ---- storage ----

function local(): Storage | null {
  try {
    return typeof localStorage !== "undefined" ? localStorage : null;
  } catch {
    return null;
  }
}

function session(): Storage | null {
  try {
    return typeof sessionStorage !== "undefined" ? sessionStorage : null;
  } catch {
    return null;
  }
}

/** The stored text; a missing key or any storage error reads as "". */
function read(key: string): string {
  try {
    return local()?.getItem(key) ?? "";
  } catch {
    return "";
  }
}

/** Stores a non-empty text, removes the key for ""; failures are logged and otherwise ignored. */
function write(key: string, value: string): void {
  try {
    const s = local();
    if (!s) throw new Error("localStorage unavailable");
    if (value === "") s.removeItem(key);
    else s.setItem(key, value);
  } catch (e) {
    logger.error("[xt:settings] localStorage write failed for", key, e);
  }
}

function emit(name: string, detail: unknown): void {
  try {
    if (typeof document !== "undefined") document.dispatchEvent(new CustomEvent(name, { detail }));
  } catch {
    // Announcing is best effort.
  }
}

function root(): HTMLElement | null {
  try {
    return typeof document !== "undefined" ? document.documentElement : null;
  } catch {
    return null;
  }
}

function userAgent(): string {
  try {
    return typeof navigator !== "undefined" ? navigator.userAgent || "" : "";
  } catch {
    return "";
  }
}

const isAndroid = () => /android/i.test(userAgent());
const isWindows = () => /windows/i.test(userAgent());

function oneOf<T extends string | number>(list: readonly T[], value: unknown): value is T {
  return (list as readonly unknown[]).includes(value);
}

function hasKey(obj: object, key: string): boolean {
  return Object.prototype.hasOwnProperty.call(obj, key);
}

// Boolean settings: off by default ("1" = on, removed = off) or on by default ("0" = off, removed = on).
const offByDefault = (key: string) => read(key) === "1";
const onByDefault = (key: string) => read(key) !== "0";
const storeOffByDefault = (key: string, on: boolean) => write(key, on ? "1" : "");
const storeOnByDefault = (key: string, on: boolean) => write(key, on ? "" : "0");

// ---- plain texts ----

export function getUserAgent(): string {
  return read("xt_user_agent");
}
export function setUserAgent(value: string): void {
  const v = String(value ?? "");
  write("xt_user_agent", v);
  emit(SETTINGS_EVENT, { key: "userAgent", value });
}

let foreignDirWarned = false;

/** True when a path is of this platform's form (drive or UNC on Windows, "/" elsewhere) or relative or empty. */
export function downloadDirMatchesPlatform(path: unknown): boolean {
  if (typeof path !== "string" || path === "") return true;
  const windowsForm = /^[A-Za-z]:[\\/]/.test(path) || path.startsWith("\\\\");
  const posixForm = path.startsWith("/");
  if (!windowsForm && !posixForm) return true;
  return isWindows() ? windowsForm : posixForm;
}

export function getDownloadDir(): string {
  const path = read("xt_download_dir");
  if (downloadDirMatchesPlatform(path)) return path;
  if (!foreignDirWarned) {
    foreignDirWarned = true;
    logger.warn("[xt:settings] stored downloadDir is foreign to this platform, ignoring:", path);
  }
  return "";
}
export function setDownloadDir(value: string): void {
  write("xt_download_dir", String(value ?? ""));
  emit(SETTINGS_EVENT, { key: "downloadDir", value });
}

export function getDownloadConcurrency(): number {
  const n = parseInt(read("xt_download_concurrency"), 10);
  if (!Number.isFinite(n)) return DEFAULT_DOWNLOAD_CONCURRENCY;
  return Math.max(1, Math.min(MAX_DOWNLOAD_CONCURRENCY, n));
}
export function setDownloadConcurrency(value: unknown): void {
  let n = Number(value);
  if (!Number.isFinite(n) || n === 0) n = 1;
  n = Math.max(1, Math.min(MAX_DOWNLOAD_CONCURRENCY, n));
  write("xt_download_concurrency", String(n));
  emit(SETTINGS_EVENT, { key: "downloadConcurrency", value: n });
}

export function getWriteNfoEnabled(): boolean {
  return offByDefault("xt_write_nfo");
}
export function setWriteNfoEnabled(on: boolean): void {
  storeOffByDefault("xt_write_nfo", !!on);
  emit(SETTINGS_EVENT, { key: "xt_write_nfo", value: !!on });
}

// ---- appearance ----

export function getPerfMode(): boolean {
  return offByDefault("xt_perf_mode");
}
export function setPerfMode(on: boolean): void {
  storeOffByDefault("xt_perf_mode", !!on);
  const r = root();
  if (on) r?.setAttribute("data-perf-mode", "on");
  else r?.removeAttribute("data-perf-mode");
  emit(PERF_MODE_EVENT, { value: !!on });
}

export function getAccent(): AccentChoice {
  const v = read("xt_accent");
  return v === ACCENT_RANDOM_ID || oneOf(ACCENT_PRESETS, v) ? (v as AccentChoice) : "fuchsia";
}

/** `stored` when it is in `list`, else a member of `list` drawn uniformly. */
export function resolveAccentRoll<T>(stored: unknown, list: readonly T[]): T {
  if ((list as readonly unknown[]).includes(stored)) return stored as T;
  return list[Math.floor(Math.random() * list.length)];
}

export function clearAccentRoll(): void {
  try {
    session()?.removeItem("xt_accent_roll");
  } catch {
    // ignored
  }
}

/** The accent to show: the value itself, or this session's draw for "random". */
export function resolveAccentForDisplay(value: string): string {
  if (value !== ACCENT_RANDOM_ID) return value;
  let stored: string | null = null;
  try {
    stored = session()?.getItem("xt_accent_roll") ?? null;
  } catch {
    stored = null;
  }
  const accent = resolveAccentRoll(stored, ACCENT_PRESETS);
  try {
    session()?.setItem("xt_accent_roll", accent);
  } catch {
    // ignored
  }
  return accent;
}

export function setAccent(value: string): void {
  const choice: AccentChoice =
    value === ACCENT_RANDOM_ID || oneOf(ACCENT_PRESETS, value) ? (value as AccentChoice) : "fuchsia";
  write("xt_accent", choice === "fuchsia" ? "" : choice);
  if (choice === ACCENT_RANDOM_ID) clearAccentRoll();
  const shown = resolveAccentForDisplay(choice);
  const r = root();
  if (shown === "fuchsia") r?.removeAttribute("data-accent");
  else r?.setAttribute("data-accent", shown);
  emit(ACCENT_EVENT, { value: choice });
}

export function getDensity(): Density {
  const v = read("xt_density");
  return hasKey(DENSITY_PRESETS, v) ? (v as Density) : "cozy";
}
export function getDensityFactor(): number {
  return DENSITY_PRESETS[getDensity()];
}
export function setDensity(value: string): void {
  const d: Density = hasKey(DENSITY_PRESETS, value) ? (value as Density) : "cozy";
  write("xt_density", d === "cozy" ? "" : d);
  const r = root();
  if (d === "cozy") {
    r?.style.removeProperty("--xt-density");
    r?.removeAttribute("data-density");
  } else {
    r?.style.setProperty("--xt-density", String(DENSITY_PRESETS[d]));
    r?.setAttribute("data-density", d);
  }
  emit(DENSITY_EVENT, { value: d });
}

export function getTvOverscan(): number {
  const text = read("xt_tv_overscan");
  if (text.trim() === "") return DEFAULT_TV_OVERSCAN;
  const n = Number(text);
  return Number.isFinite(n) && n >= 0 && n <= 8 ? n : DEFAULT_TV_OVERSCAN;
}
export function setTvOverscan(value: unknown): void {
  let n = Number(value);
  if (!Number.isFinite(n) || n < 0) n = 0;
  if (n > 8) n = 8;
  write("xt_tv_overscan", String(n));
  const r = root();
  if (n > 0) {
    r?.style.setProperty("--xt-tv-overscan", String(n));
    r?.setAttribute("data-tv-overscan", "");
  } else {
    r?.style.removeProperty("--xt-tv-overscan");
    r?.removeAttribute("data-tv-overscan");
  }
  emit(TV_OVERSCAN_EVENT, { value: n });
}

// ---- numbers from fixed lists ----

function listNumber(key: string, list: readonly number[], fallback: number): number {
  const text = read(key);
  if (text.trim() === "") return fallback;
  const n = Number(text);
  return list.includes(n) ? n : fallback;
}

function storeListNumber(key: string, list: readonly number[], fallback: number, value: unknown): number {
  const n = typeof value === "string" && value.trim() === "" ? NaN : Number(value);
  const v = list.includes(n) ? n : fallback;
  write(key, v === fallback ? "" : String(v));
  return v;
}

export function getProgressRetentionDays(): number {
  return listNumber("xt_progress_retention_days", PROGRESS_RETENTION_VALUES, DEFAULT_PROGRESS_RETENTION_DAYS);
}
export function setProgressRetentionDays(value: unknown): void {
  const v = storeListNumber("xt_progress_retention_days", PROGRESS_RETENTION_VALUES, DEFAULT_PROGRESS_RETENTION_DAYS, value);
  emit(PROGRESS_RETENTION_EVENT, { value: v });
}

export function getNetworkTimeoutSeconds(): number {
  return listNumber("xt_network_timeout_s", NETWORK_TIMEOUT_VALUES, DEFAULT_NETWORK_TIMEOUT_SECONDS);
}
export function setNetworkTimeoutSeconds(value: unknown): void {
  const v = storeListNumber("xt_network_timeout_s", NETWORK_TIMEOUT_VALUES, DEFAULT_NETWORK_TIMEOUT_SECONDS, value);
  emit(NETWORK_TIMEOUT_EVENT, { value: v });
}

// ---- players ----

export type SandboxKind = "snap" | "flatpak";

/** "snap" or "flatpak" when the desktop host reports a sandbox; always null on this platform. */
export function getSandboxKindSync(): SandboxKind | null {
  try {
    if (!hasHost() || isAndroid()) return null;
    const v = window.__XT_SANDBOX__;
    return v === "snap" || v === "flatpak" ? v : null;
  } catch {
    return null;
  }
}
export function getSandboxKind(): Promise<SandboxKind | null> {
  return Promise.resolve(getSandboxKindSync());
}

export function getPlayerBackend(): PlayerBackend {
  const v = read("xt_player_backend");
  const backend = oneOf(PLAYER_BACKENDS, v) ? v : DEFAULT_PLAYER_BACKEND;
  if ((backend === "mpv" || backend === "vlc") && getSandboxKindSync()) return DEFAULT_PLAYER_BACKEND;
  return backend;
}
export function setPlayerBackend(value: string): void {
  const v = oneOf(PLAYER_BACKENDS, value) ? value : DEFAULT_PLAYER_BACKEND;
  write("xt_player_backend", v === DEFAULT_PLAYER_BACKEND ? "" : v);
  emit(PLAYER_BACKEND_EVENT, { value: v });
}

const isExternalKind = (kind: unknown): kind is ExternalPlayerKind => oneOf(EXTERNAL_PLAYER_BACKENDS, kind);

export function getPlayerPath(kind: string): string {
  return isExternalKind(kind) ? read(`xt_player_path_${kind}`) : "";
}
export function setPlayerPath(kind: string, path: string): void {
  if (!isExternalKind(kind)) return;
  write(`xt_player_path_${kind}`, String(path ?? "").trim());
  emit(SETTINGS_EVENT, { key: `playerPath:${kind}` });
}

export function getPlayerExtraArgs(kind: string): string[] {
  if (!isExternalKind(kind)) return [];
  return read(`xt_player_args_${kind}`)
    .split("\n")
    .map((l) => l.trim())
    .filter(Boolean);
}
export function setPlayerExtraArgs(kind: string, args: unknown): void {
  if (!isExternalKind(kind)) return;
  let list: string[] = [];
  if (Array.isArray(args)) list = args.map((a) => String(a).trim());
  else if (typeof args === "string") list = args.split("\n").map((l) => l.trim());
  write(`xt_player_args_${kind}`, list.filter(Boolean).join("\n"));
  emit(SETTINGS_EVENT, { key: `playerArgs:${kind}` });
}

export function getPlayerReuseInstance(kind: string): boolean {
  return isExternalKind(kind) && offByDefault(`xt_player_reuse_${kind}`);
}
export function setPlayerReuseInstance(kind: string, on: boolean): void {
  if (!isExternalKind(kind)) return;
  storeOffByDefault(`xt_player_reuse_${kind}`, !!on);
  emit(SETTINGS_EVENT, { key: `playerReuse:${kind}`, value: !!on });
}

export function getFfmpegPath(): string {
  return read("xt_ffmpeg_path");
}
export function setFfmpegPath(path: string): void {
  write("xt_ffmpeg_path", String(path ?? "").trim());
  emit(SETTINGS_EVENT, { key: "ffmpegPath" });
}

export function getExternalPlayerPref(): ExternalPlayerPref {
  const v = read("xt_external_player_pref");
  return oneOf(EXTERNAL_PLAYER_PREF_VALUES, v) ? v : "mpv";
}
export function setExternalPlayerPref(value: string): void {
  const v = oneOf(EXTERNAL_PLAYER_PREF_VALUES, value) ? value : "mpv";
  write("xt_external_player_pref", v === "mpv" ? "" : v);
  emit(SETTINGS_EVENT, { key: "externalPlayerPref" });
}

export function getVideoScale(): VideoScale {
  return sanitizeVideoScale(read("xt_video_scale"));
}
export function setVideoScale(value: string): void {
  const v = sanitizeVideoScale(value);
  write("xt_video_scale", v === "fit" ? "" : v);
  emit(VIDEO_SCALE_EVENT, { value: v });
}

// ---- window ----

function pushCloseToTray(enabled: boolean): void {
  try {
    if (!hasHost() || isAndroid()) return;
    invoke("set_close_to_tray", { enabled }).catch(() => {});
  } catch {
    // The page setting stays as stored.
  }
}

export function getCloseToTray(): boolean {
  return onByDefault("xt_close_to_tray");
}
export function setCloseToTray(on: boolean): void {
  storeOnByDefault("xt_close_to_tray", !!on);
  emit(CLOSE_TO_TRAY_EVENT, { value: !!on });
  pushCloseToTray(!!on);
}
export function syncCloseToTrayToBackend(): void {
  pushCloseToTray(getCloseToTray());
}

// ---- home strips ----

const STRIP_IDS = new Set(HUB_STRIP_CATALOG.map((s) => s.id));

function cleanStrips(value: unknown): string[] | null {
  if (!Array.isArray(value)) return null;
  const out: string[] = [];
  for (const v of value) if (typeof v === "string" && STRIP_IDS.has(v) && !out.includes(v)) out.push(v);
  return out;
}

export function getHubStripIds(): string[] {
  try {
    const text = read("xt_hub_strips");
    if (text) {
      const clean = cleanStrips(JSON.parse(text));
      if (clean) return clean;
    }
  } catch {
    // unparsable: the defaults
  }
  return [...DEFAULT_HUB_STRIPS];
}

export function getHubStrips(): HubStripRecord[] {
  return getHubStripIds().map((id) => HUB_STRIP_CATALOG.find((s) => s.id === id)!);
}

export function setHubStripIds(ids: unknown): void {
  const list = cleanStrips(ids) ?? [...DEFAULT_HUB_STRIPS];
  write("xt_hub_strips", JSON.stringify(list));
  emit(HUB_STRIPS_EVENT, { ids: list });
}

export function addHubStrip(id: string): string[] | null {
  if (!STRIP_IDS.has(id)) return null;
  const list = getHubStripIds();
  if (list.includes(id)) return list;
  list.push(id);
  setHubStripIds(list);
  return list;
}

export function removeHubStrip(id: string): string[] {
  const list = getHubStripIds();
  const i = list.indexOf(id);
  if (i < 0) return list;
  list.splice(i, 1);
  setHubStripIds(list);
  return list;
}

export function moveHubStrip(id: string, delta: number): string[] | null {
  const list = getHubStripIds();
  const i = list.indexOf(id);
  const j = i + Math.trunc(Number(delta));
  if (i < 0 || !Number.isFinite(j) || j < 0 || j >= list.length) return null;
  list.splice(i, 1);
  list.splice(j, 0, id);
  setHubStripIds(list);
  return list;
}

export function resetHubStrips(): void {
  setHubStripIds([...DEFAULT_HUB_STRIPS]);
}

// ---- Android only (inert in the desktop build) ----

export interface RememberedAndroidPlayer {
  pkg: string;
  activity?: string;
  label?: string;
  icon?: string;
}

export function getAndroidNativePlayerEnabled(): boolean {
  return offByDefault("xt_android_native_player");
}
export function setAndroidNativePlayerEnabled(on: boolean): void {
  storeOffByDefault("xt_android_native_player", !!on);
  emit(ANDROID_NATIVE_PLAYER_EVENT, { value: !!on });
}

export function getRememberedAndroidPlayer(): RememberedAndroidPlayer | null {
  try {
    const rec = JSON.parse(read("xt_android_remembered_player")) as RememberedAndroidPlayer | null;
    return rec && typeof rec === "object" && typeof rec.pkg === "string" && rec.pkg ? rec : null;
  } catch {
    return null;
  }
}
export function setRememberedAndroidPlayer(value: RememberedAndroidPlayer | null): void {
  write("xt_android_remembered_player", value ? JSON.stringify(value) : "");
  emit(ANDROID_REMEMBERED_PLAYER_EVENT, { value: value ?? null });
}
export function clearRememberedAndroidPlayer(): void {
  setRememberedAndroidPlayer(null);
}

// ---- updates ----

let prerelease: boolean | null = null;

function isPrereleaseBuild(): boolean {
  if (prerelease === null) {
    try {
      const meta = document.querySelector('meta[name="x-app-version"]');
      prerelease = (meta?.getAttribute("content") ?? "").includes("-");
    } catch {
      prerelease = false;
    }
  }
  return prerelease;
}

export function getUpdateChannel(): UpdateChannel {
  const v = read("xt_update_channel");
  if (oneOf(UPDATE_CHANNELS, v)) return v;
  return isPrereleaseBuild() ? "beta" : "stable";
}
export function setUpdateChannel(value: string): void {
  const v = oneOf(UPDATE_CHANNELS, value) ? value : DEFAULT_UPDATE_CHANNEL;
  write("xt_update_channel", v);
  emit(UPDATE_CHANNEL_EVENT, { value: v });
}

export function getAutoUpdateEnabled(): boolean {
  return onByDefault("xt_auto_update");
}
export function setAutoUpdateEnabled(on: boolean): void {
  storeOnByDefault("xt_auto_update", !!on);
  emit(AUTO_UPDATE_EVENT, { value: !!on });
}

// ---- feedback and playback switches ----

export function getUiSoundsEnabled(): boolean {
  const v = read("xt_ui_sounds");
  if (v === "1") return true;
  if (v === "0") return false;
  try {
    return !window.matchMedia("(prefers-reduced-motion: reduce)").matches;
  } catch {
    return true;
  }
}
export function setUiSoundsEnabled(on: boolean): void {
  write("xt_ui_sounds", on ? "1" : "0");
  emit(UI_SOUNDS_EVENT, { value: !!on });
}

export function getHapticsEnabled(): boolean {
  return onByDefault("xt_haptics");
}
export function setHapticsEnabled(on: boolean): void {
  storeOnByDefault("xt_haptics", !!on);
  emit(HAPTICS_EVENT, { value: !!on });
}

export function getMonoAudioEnabled(): boolean {
  return offByDefault("xt_mono_audio");
}
export function setMonoAudioEnabled(on: boolean): void {
  storeOffByDefault("xt_mono_audio", !!on);
  emit(MONO_AUDIO_EVENT, { value: !!on });
}

export function getCaptionsAutoEnabled(): boolean {
  return offByDefault("xt_captions_auto");
}
export function setCaptionsAutoEnabled(on: boolean): void {
  storeOffByDefault("xt_captions_auto", !!on);
  emit(CAPTIONS_AUTO_EVENT, { value: !!on });
}

export function getAudioTranscodeAuto(): boolean {
  return offByDefault("xt_audio_transcode_auto");
}
export function setAudioTranscodeAuto(on: boolean): void {
  storeOffByDefault("xt_audio_transcode_auto", !!on);
  emit(AUDIO_TRANSCODE_AUTO_EVENT, { value: !!on });
}

export function getDevModeEnabled(): boolean {
  return offByDefault("xt_dev_mode");
}
export function setDevModeEnabled(on: boolean): void {
  storeOffByDefault("xt_dev_mode", !!on);
  emit(DEV_MODE_EVENT, { value: !!on });
}

// ---- metadata: TMDB and TheTVDB ----

const TMDB_ENTRY = "xt_tmdb_key";
let tmdbKey = "";
let tmdbKeyTouched = false;

/**
 * Reads the TMDB key from the protected credential store once per page; pages that
 * need the key await this before their first lookup. Without a host the key lives
 * in memory for the page only.
 */
export const tmdbKeyReady: Promise<void> = loadTmdbKey();

async function loadTmdbKey(): Promise<void> {
  if (!hasHost()) return;
  try {
    // A key an older profile kept in page storage moves into the credential store.
    const legacy = read(TMDB_ENTRY).trim();
    const entries = await credentialsGetMany([TMDB_ENTRY]);
    let stored = typeof entries?.[TMDB_ENTRY] === "string" ? (entries[TMDB_ENTRY] as string).trim() : "";
    if (legacy) {
      if (!stored) {
        await credentialsSet(TMDB_ENTRY, legacy);
        stored = legacy;
      }
      write(TMDB_ENTRY, "");
    }
    if (!tmdbKeyTouched) tmdbKey = stored;
  } catch {
    logger.warn("[xt:settings] TMDB key could not be read from the credential store");
  }
}

export function getTmdbApiKey(): string {
  return tmdbKey.trim();
}
export function setTmdbApiKey(value: string): void {
  const v = String(value ?? "").trim();
  tmdbKey = v;
  tmdbKeyTouched = true;
  if (hasHost()) {
    const done = v ? credentialsSet(TMDB_ENTRY, v) : credentialsDelete(TMDB_ENTRY);
    done.catch(() => logger.warn("[xt:settings] TMDB key could not be saved to the credential store"));
  }
  emit(TMDB_SETTINGS_EVENT, { key: "apiKey" });
}

export function getTmdbEnabled(): boolean {
  return onByDefault("xt_tmdb_enabled");
}
export function setTmdbEnabled(on: boolean): void {
  storeOnByDefault("xt_tmdb_enabled", !!on);
  emit(TMDB_SETTINGS_EVENT, { key: "enabled", value: !!on });
}

export function getTvdbEnabled(): boolean {
  return onByDefault("xt_tvdb_enabled");
}
export function setTvdbEnabled(on: boolean): void {
  storeOnByDefault("xt_tvdb_enabled", !!on);
  emit(TMDB_SETTINGS_EVENT, { key: "tvdbEnabled", value: !!on });
}

export function isTmdbActive(): boolean {
  return getTmdbEnabled() && getTmdbApiKey() !== "";
}
export function isEnrichmentActive(): boolean {
  return getTvdbEnabled() || isTmdbActive();
}

// ---- receiver ----

export function getReceiverModeEnabled(): boolean {
  return offByDefault("xt_receiver_mode");
}
export function setReceiverModeEnabled(on: boolean): void {
  storeOffByDefault("xt_receiver_mode", !!on);
  emit(RECEIVER_MODE_EVENT, { value: !!on });
}

export function getReceiverBootEnabled(): boolean {
  return offByDefault("xt_receiver_boot");
}
export function setReceiverBootEnabled(on: boolean): void {
  storeOffByDefault("xt_receiver_boot", !!on);
  emit(RECEIVER_BOOT_EVENT, { value: !!on });
}

export function getReceiverDeviceName(): string {
  return read("xt_receiver_name");
}
export function setReceiverDeviceName(value: string): void {
  write("xt_receiver_name", String(value ?? ""));
}
export function getEffectiveReceiverDeviceName(): string {
  return getReceiverDeviceName();
}

export function getReceiverEngine(): ReceiverEngine {
  const v = read("xt_receiver_engine");
  return oneOf(RECEIVER_ENGINE_VALUES, v) ? v : DEFAULT_RECEIVER_ENGINE;
}

function randomBytes(n: number): Uint8Array {
  const bytes = new Uint8Array(n);
  try {
    globalThis.crypto.getRandomValues(bytes);
    return bytes;
  } catch {
    for (let i = 0; i < n; i++) bytes[i] = Math.floor(Math.random() * 256);
    return bytes;
  }
}

/** This receiver's stable identity: 32 lower-case hex digits, created on first read. */
export function getReceiverId(): string {
  const stored = read("xt_receiver_id");
  if (stored) return stored;
  const id = Array.from(randomBytes(16), (b) => b.toString(16).padStart(2, "0")).join("");
  write("xt_receiver_id", id);
  return id;
}

// ---- content language ----

const isLanguageTag = (t: string) => hasKey(CONTENT_LANGUAGE_TAGS, t);

export function getContentLanguage(): string {
  const v = read("xt_content_lang").toUpperCase();
  return isLanguageTag(v) ? v : "";
}
export function setContentLanguage(value: string): void {
  const v = String(value ?? "").toUpperCase();
  const tag = isLanguageTag(v) ? v : "";
  write("xt_content_lang", tag);
  emit(CONTENT_LANGUAGE_EVENT, { value: tag });
}

export function getLanguageGroupingEnabled(): boolean {
  return onByDefault("xt_lang_grouping");
}
export function setLanguageGroupingEnabled(on: boolean): void {
  write("xt_lang_grouping", on ? "1" : "0");
  emit(LANGUAGE_GROUPING_EVENT, { value: !!on });
}

// ---- Discord presence ----

export function getDiscordClientId(): string {
  return read("xt_discord_client_id") || BUILD_DISCORD_CLIENT_ID;
}
export function setDiscordClientId(value: string): void {
  write("xt_discord_client_id", String(value ?? "").trim());
  emit(DISCORD_RPC_EVENT, { key: "clientId", value: value ?? "" });
}
export function isDiscordGloballyEnabled(): boolean {
  return getDiscordClientId() !== "";
}

function mutedPlaylists(): Set<string> {
  try {
    const list = JSON.parse(read("xt_discord_muted")) as unknown;
    return Array.isArray(list) ? new Set(list.map((v) => String(v))) : new Set();
  } catch {
    return new Set();
  }
}

export function isDiscordEnabledForPlaylist(id: unknown): boolean {
  if (id === null || id === undefined || id === "") return true;
  return !mutedPlaylists().has(String(id));
}
export function setDiscordEnabledForPlaylist(id: unknown, on: boolean): void {
  if (id === null || id === undefined || id === "") return;
  const key = String(id);
  const set = mutedPlaylists();
  if (on ? !set.has(key) : set.has(key)) return;
  if (on) set.delete(key);
  else set.add(key);
  write("xt_discord_muted", set.size ? JSON.stringify([...set]) : "");
  emit(DISCORD_RPC_EVENT, { key: "playlist", playlistId: key, value: !!on });
}

// ---- one-time migration of the TMDB switch ----

/**
 * Older releases kept TMDB off by default for users with a key; now it is on by
 * default. Runs once per profile; the marker stays unset when storage fails so
 * the next page tries again. The key-dependent case waits for the credential store.
 */
function migrateTmdbSwitch(): void {
  const s = local();
  try {
    if (!s || s.getItem("xt_tmdb_enabled_v2") === "1") return;
    const switchText = s.getItem("xt_tmdb_enabled") ?? "";
    const lastSeen = s.getItem("xt_last_seen_version") ?? "";
    const core = lastSeen.split(/[-+]/)[0];
    const fromOlder = !lastSeen || compareVersions(core, "1.9.0") < 0;
    if (switchText === "1") {
      s.removeItem("xt_tmdb_enabled");
    } else if (fromOlder && switchText !== "0") {
      const legacyKey = (s.getItem(TMDB_ENTRY) ?? "").trim();
      if (!legacyKey && hasHost()) {
        // Whether a key exists is known only once the credential store answered.
        tmdbKeyReady.then(() => {
          try {
            if (s.getItem("xt_tmdb_enabled_v2") === "1") return;
            if (getTmdbApiKey() && (s.getItem("xt_tmdb_enabled") ?? "") !== "0") s.setItem("xt_tmdb_enabled", "0");
            s.setItem("xt_tmdb_enabled_v2", "1");
          } catch (e) {
            logger.error("[xt:settings] tmdb-enabled migration failed:", e);
          }
        });
        return;
      }
      if (legacyKey) s.setItem("xt_tmdb_enabled", "0");
    }
    s.setItem("xt_tmdb_enabled_v2", "1");
  } catch (e) {
    logger.error("[xt:settings] tmdb-enabled migration failed:", e);
  }
}

migrateTmdbSwitch();
