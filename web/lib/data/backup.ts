// The user's whole setup as one JSON document (playlists, local and custom
// playlist texts, guide offsets, paired TVs, per-playlist preferences and the
// application settings), its validation and its restore.
//
// No secret reaches a backup file in the clear: every value the playlist
// store keeps in the credential store (passwords, credential-bearing
// addresses, the TMDB key, device keys) is written as "" and the values go to
// `secrets`: `ref` names a credential-store entry written with the file
// (path → value), `sealed` holds the same map encrypted with a passphrase
// (PBKDF2-SHA-256, AES-256-GCM) for restoring on another machine.
//
// A secret of a playlist or a paired TV is tied, inside that map, to the item
// it belongs to ("@bind:<path>" → {"id", "at"}: the item's id and the address
// the secret is sent to). The file itself can be edited; a restore fills such a
// secret only into the item of that id when it still points at that address.

import * as settings from "../platform/app-settings";
import { getState, restoreState, urlCarriesCredentials, type PlaylistEntry } from "./creds";
import { credentialsDelete, credentialsGetMany, credentialsSet, hasHost } from "../platform/host";
import { getLocale, setLocale } from "../platform/i18n";
import { getLocalContent, setLocalContent } from "./local-content";
import { logger } from "../platform/log";
import { ensureLoaded, restorePrefs, snapshotPrefs } from "./preferences";

export const BACKUP_FORMAT = "tolva-iptv-backup";
export const BACKUP_VERSION = 1;
export const BACKUP_REF_PREFIX = "xt_backup_secrets:";
const REF_INDEX = "xt_backup_secrets_index";
const REFS_KEPT = 10;
export const PBKDF2_ITERATIONS = 600_000;

export interface SealedSecrets {
  kdf: "PBKDF2-SHA-256";
  iterations: number;
  salt: string;
  cipher: "AES-256-GCM";
  iv: string;
  data: string;
}

export interface BackupSecrets {
  ref?: string;
  sealed?: SealedSecrets;
}

export interface BackupDocument {
  format: string;
  version: number;
  exportedAt: string;
  creds: { entries: PlaylistEntry[]; selectedId: string };
  localContent: Record<string, string>;
  epgOffsets: Record<string, number>;
  tvDevices: Record<string, unknown>[];
  prefs: Record<string, unknown>;
  appSettings: Record<string, unknown>;
  secrets?: BackupSecrets;
}

export interface BackupImportCounts {
  playlists: number;
  prefsPlaylists: number;
  appSettings: number;
  localContent: number;
  /** Titles of playlists whose password stayed empty. */
  missingPasswords: string[];
}

export interface ImportOptions {
  /** Asked when the secrets are only in `sealed`; null: go on without them. */
  askPassphrase?: () => Promise<string | null>;
}

export class BackupPassphraseError extends Error {}

const isObject = (v: unknown): v is Record<string, unknown> => !!v && typeof v === "object" && !Array.isArray(v);
const own = (o: Record<string, unknown>, k: string) => Object.prototype.hasOwnProperty.call(o, k);

// ---- neighbours not in every build (guide offsets, paired TVs) ----

type OffsetApi = { getOffsetSetting(id: string): number | "auto"; setOffsetSetting(id: string, minutes: number | "auto"): void };
type TvApi = { listTvDevices(): unknown; saveTvDevice(device: Record<string, unknown>): unknown; removeTvDevice(id: string): unknown };

const optional = import.meta.glob(["./epg-data.ts", "../cast/tv-cast.ts"]);

async function optionalApi<T>(file: string, names: string[]): Promise<T | null> {
  const load = optional[file];
  if (!load) return null;
  try {
    const mod = (await load()) as Record<string, unknown>;
    return names.every((n) => typeof mod[n] === "function") ? (mod as unknown as T) : null;
  } catch {
    return null;
  }
}

const OFFSET_KEY = "xt_epg_offset:";

// Until the guide data layer is in the build, offsets are read and written at their page-storage key.
const storedOffsets: OffsetApi = {
  getOffsetSetting(id) {
    const n = Number(localStorage.getItem(OFFSET_KEY + id));
    return localStorage.getItem(OFFSET_KEY + id) !== null && Number.isFinite(n) ? n : "auto";
  },
  setOffsetSetting(id, minutes) {
    if (minutes === "auto") localStorage.removeItem(OFFSET_KEY + id);
    else localStorage.setItem(OFFSET_KEY + id, String(minutes));
    document.dispatchEvent(new CustomEvent("xt:epg-offset-changed", { detail: { playlistId: id } }));
  },
};

const offsetApi = async () => (await optionalApi<OffsetApi>("./epg-data.ts", ["getOffsetSetting", "setOffsetSetting"])) ?? storedOffsets;
const tvApi = () => optionalApi<TvApi>("../cast/tv-cast.ts", ["listTvDevices", "saveTvDevice", "removeTvDevice"]);

// ---- the settings table ----

const ls = {
  get: (k: string) => {
    try {
      return localStorage.getItem(k);
    } catch {
      return null;
    }
  },
  set: (k: string, v: string | null) => {
    try {
      if (v === null) localStorage.removeItem(k);
      else localStorage.setItem(k, v);
    } catch {
      // page storage off
    }
  },
};

const isBool = (v: unknown) => typeof v === "boolean";
const isStr = (v: unknown) => typeof v === "string";
const isNum = (v: unknown) => typeof v === "number" && Number.isFinite(v);
const isStrArray = (v: unknown) => Array.isArray(v) && v.every((x) => typeof x === "string");
const oneOf = (list: readonly unknown[]) => (v: unknown) => list.includes(v);

/** Absolute path of any platform's form, 1 to 4,096 characters, no ".." segment. */
export function isBackupPath(v: unknown): boolean {
  if (typeof v !== "string" || v.length < 1 || v.length > 4096) return false;
  if (v.split(/[/\\]/).some((s) => s === "..")) return false;
  return /^[a-z]:[/\\]/i.test(v) || v.startsWith("/") || v.startsWith("\\\\") || /^content:\/\//i.test(v);
}

function numberIn(key: string, fallback: number, lo: number, hi: number): number {
  const raw = ls.get(key);
  const n = raw === null ? NaN : Number(raw);
  return Number.isFinite(n) && n >= lo && n <= hi ? n : fallback;
}

type Setting = { path: string; valid: (v: unknown) => boolean; get: () => unknown; set: (v: never) => unknown };

const SETTINGS: Setting[] = [
  { path: "userAgent", valid: isStr, get: settings.getUserAgent, set: settings.setUserAgent },
  {
    path: "downloadDir",
    valid: (v) => v === "" || isBackupPath(v),
    get: settings.getDownloadDir,
    set: (v: string) => {
      if (v !== "" && !settings.downloadDirMatchesPlatform(v)) {
        logger.warn("[xt:backup] restored downloadDir is foreign to this platform, skipping:", v);
        return false;
      }
      settings.setDownloadDir(v);
      return true;
    },
  },
  { path: "downloadConcurrency", valid: isNum, get: settings.getDownloadConcurrency, set: settings.setDownloadConcurrency },
  { path: "playerBackend", valid: oneOf(settings.PLAYER_BACKENDS), get: settings.getPlayerBackend, set: settings.setPlayerBackend },
  ...(["mpv", "vlc"] as const).flatMap((k): Setting[] => [
    { path: `playerPaths.${k}`, valid: (v) => v === "" || isBackupPath(v), get: () => settings.getPlayerPath(k), set: (v: string) => settings.setPlayerPath(k, v) },
    { path: `playerExtraArgs.${k}`, valid: isStrArray, get: () => settings.getPlayerExtraArgs(k), set: (v: string[]) => settings.setPlayerExtraArgs(k, v) },
    { path: `playerReuse.${k}`, valid: isBool, get: () => settings.getPlayerReuseInstance(k), set: (v: boolean) => settings.setPlayerReuseInstance(k, v) },
  ]),
  { path: "tmdbKey", valid: isStr, get: settings.getTmdbApiKey, set: settings.setTmdbApiKey },
  { path: "tmdbEnabled", valid: isBool, get: settings.getTmdbEnabled, set: settings.setTmdbEnabled },
  { path: "tvdbEnabled", valid: isBool, get: settings.getTvdbEnabled, set: settings.setTvdbEnabled },
  { path: "display.theme", valid: oneOf(["system", "light", "dark"]), get: () => ls.get("xt_theme") ?? "dark", set: (v: string) => ls.set("xt_theme", v) },
  {
    path: "display.fontScale",
    valid: (v) => isNum(v) && (v as number) >= 0.75 && (v as number) <= 2,
    get: () => numberIn("xt_font_scale", 1, 0.75, 2),
    set: (v: number) => ls.set("xt_font_scale", v === 1 ? null : String(v)),
  },
  { path: "display.accent", valid: oneOf([settings.ACCENT_RANDOM_ID, ...settings.ACCENT_PRESETS]), get: settings.getAccent, set: settings.setAccent },
  { path: "display.density", valid: (v) => typeof v === "string" && own(settings.DENSITY_PRESETS, v), get: settings.getDensity, set: settings.setDensity },
  { path: "display.perfMode", valid: isBool, get: settings.getPerfMode, set: settings.setPerfMode },
  {
    path: "display.channelsWidth",
    valid: (v) => isNum(v) && (v as number) >= 18 && (v as number) <= 60,
    get: () => numberIn("xt_channels_w", 28, 18, 60),
    set: (v: number) => ls.set("xt_channels_w", v === 28 ? null : String(v)),
  },
  { path: "display.hubStrips", valid: isStrArray, get: settings.getHubStripIds, set: settings.setHubStripIds },
  { path: "display.uiSounds", valid: isBool, get: settings.getUiSoundsEnabled, set: settings.setUiSoundsEnabled },
  { path: "display.haptics", valid: isBool, get: settings.getHapticsEnabled, set: settings.setHapticsEnabled },
  {
    path: "display.sidebarCollapsed",
    valid: isBool,
    get: () => ls.get("xt_sidebar_collapsed") === "1",
    set: (v: boolean) => ls.set("xt_sidebar_collapsed", v ? "1" : "0"),
  },
  { path: "language.locale", valid: (v) => typeof v === "string" && v !== "", get: getLocale, set: (v: string) => setLocale(v) },
  { path: "language.contentLanguage", valid: isStr, get: settings.getContentLanguage, set: settings.setContentLanguage },
  { path: "language.languageGrouping", valid: isBool, get: settings.getLanguageGroupingEnabled, set: settings.setLanguageGroupingEnabled },
  { path: "playback.videoScale", valid: isStr, get: settings.getVideoScale, set: settings.setVideoScale },
  { path: "playback.monoAudio", valid: isBool, get: settings.getMonoAudioEnabled, set: settings.setMonoAudioEnabled },
  { path: "playback.captionsAuto", valid: isBool, get: settings.getCaptionsAutoEnabled, set: settings.setCaptionsAutoEnabled },
  { path: "playback.audioTranscodeAuto", valid: isBool, get: settings.getAudioTranscodeAuto, set: settings.setAudioTranscodeAuto },
  { path: "playback.externalPlayerPref", valid: oneOf(settings.EXTERNAL_PLAYER_PREF_VALUES), get: settings.getExternalPlayerPref, set: settings.setExternalPlayerPref },
  { path: "playback.androidNativePlayer", valid: isBool, get: settings.getAndroidNativePlayerEnabled, set: settings.setAndroidNativePlayerEnabled },
  { path: "playback.writeNfo", valid: isBool, get: settings.getWriteNfoEnabled, set: settings.setWriteNfoEnabled },
  { path: "behavior.progressRetentionDays", valid: oneOf(settings.PROGRESS_RETENTION_VALUES), get: settings.getProgressRetentionDays, set: settings.setProgressRetentionDays },
  { path: "behavior.networkTimeoutSeconds", valid: oneOf(settings.NETWORK_TIMEOUT_VALUES), get: settings.getNetworkTimeoutSeconds, set: settings.setNetworkTimeoutSeconds },
  { path: "behavior.updateChannel", valid: oneOf(settings.UPDATE_CHANNELS), get: settings.getUpdateChannel, set: settings.setUpdateChannel },
  { path: "behavior.autoUpdate", valid: isBool, get: settings.getAutoUpdateEnabled, set: settings.setAutoUpdateEnabled },
  { path: "behavior.closeToTray", valid: isBool, get: settings.getCloseToTray, set: settings.setCloseToTray },
  { path: "behavior.devMode", valid: isBool, get: settings.getDevModeEnabled, set: settings.setDevModeEnabled },
  { path: "discord.clientId", valid: isStr, get: settings.getDiscordClientId, set: settings.setDiscordClientId },
  { path: "receiver.deviceName", valid: isStr, get: settings.getReceiverDeviceName, set: settings.setReceiverDeviceName },
  { path: "receiver.mode", valid: isBool, get: settings.getReceiverModeEnabled, set: settings.setReceiverModeEnabled },
  { path: "receiver.boot", valid: isBool, get: settings.getReceiverBootEnabled, set: settings.setReceiverBootEnabled },
  {
    path: "receiver.engine",
    valid: oneOf(settings.RECEIVER_ENGINE_VALUES),
    get: settings.getReceiverEngine,
    set: (v: string) => ls.set("xt_receiver_engine", v),
  },
];

function setPath(target: Record<string, unknown>, path: string, value: unknown): void {
  const parts = path.split(".");
  let o = target;
  for (const p of parts.slice(0, -1)) {
    if (!isObject(o[p])) o[p] = {};
    o = o[p] as Record<string, unknown>;
  }
  o[parts[parts.length - 1]!] = value;
}

/** The value at a path of own members only; undefined when a step is missing or not an object. */
function getPath(source: unknown, path: string): unknown {
  let o: unknown = source;
  for (const p of path.split(".")) {
    if (Array.isArray(o) && /^\d+$/.test(p)) {
      o = o[Number(p)];
      continue;
    }
    if (!isObject(o) || !own(o, p)) return undefined;
    o = o[p];
  }
  return o;
}

function readSettings(ids: string[]): Record<string, unknown> {
  const out: Record<string, unknown> = {};
  for (const s of SETTINGS) {
    try {
      setPath(out, s.path, s.get());
    } catch {
      // a setting that cannot be read is left out
    }
    if (s.path === "discord.clientId") {
      setPath(out, "discord.mutedPlaylistIds", ids.filter((id) => !settings.isDiscordEnabledForPlaylist(id)));
    }
  }
  return out;
}

async function applySettings(app: Record<string, unknown>, ids: Set<string>): Promise<number> {
  let count = 0;
  for (const s of SETTINGS) {
    const dot = s.path.indexOf(".");
    if (dot > 0 && !isObject(app[s.path.slice(0, dot)])) continue;
    const value = getPath(app, s.path);
    if (value !== undefined && s.valid(value) && (await s.set(value as never)) !== false) count++;
    // The muted playlists follow the client id, in the group's order.
    if (s.path === "discord.clientId") count += applyMuted(app, ids);
  }
  return count;
}

function applyMuted(app: Record<string, unknown>, ids: Set<string>): number {
  const muted = isObject(app.discord) ? app.discord.mutedPlaylistIds : undefined;
  if (!Array.isArray(muted)) return 0;
  let count = 0;
  for (const id of muted) {
    if (typeof id === "string" && ids.has(id)) {
      settings.setDiscordEnabledForPlaylist(id, false);
      count++;
    }
  }
  return count;
}

// ---- secrets ----

const ADDRESS = /https?:\/\/[^\s"'<>]+/gi;
// Stream paths carry the account: /live/USER/PASS/…, /movie/…, /series/…, /timeshift/…, and /USER/PASS/123 after the host.
const STREAM_PATH = /^https?:\/\/[^/?#]+\/(?:(?:live|movie|series|timeshift)\/[^/?#]+\/[^/?#]+\/|[^/?#]+\/[^/?#]+\/\d+(?:\.\w+)?(?:[?#]|$))/i;
const textCarriesCredentials = (text: string) =>
  (text.match(ADDRESS) ?? []).some((a) => urlCarriesCredentials(a) || STREAM_PATH.test(a));

/** Every secret position of a document: path → value (non-empty values only). */
export function collectSecrets(doc: BackupDocument): Record<string, string> {
  const out: Record<string, string> = {};
  const put = (path: string, v: unknown, always: boolean) => {
    if (typeof v === "string" && v && (always || urlCarriesCredentials(v))) out[path] = v;
  };
  doc.creds.entries.forEach((e, i) => {
    if (!isObject(e)) return;
    put(`creds.entries.${i}.password`, e.password, true);
    if (Array.isArray(e.mirrors)) e.mirrors.forEach((m, j) => isObject(m) && put(`creds.entries.${i}.mirrors.${j}.password`, m.password, true));
    put(`creds.entries.${i}.url`, e.url, false);
    put(`creds.entries.${i}.epgUrl`, e.epgUrl, false);
    if (Array.isArray(e.additionalEpgUrls)) e.additionalEpgUrls.forEach((u, k) => put(`creds.entries.${i}.additionalEpgUrls.${k}`, u, false));
  });
  for (const [id, text] of Object.entries(doc.localContent)) {
    if (typeof text === "string" && textCarriesCredentials(text)) out[`localContent.${id}`] = text;
  }
  doc.tvDevices.forEach((d, i) => isObject(d) && put(`tvDevices.${i}.key`, d.key, true));
  put("appSettings.tmdbKey", doc.appSettings.tmdbKey, true);
  return out;
}

function writeAt(doc: unknown, path: string, value: string, onlyWhenEmpty: boolean): void {
  const parts = path.split(".");
  // localContent ids may hold dots: everything after the first part is the id.
  const steps = parts[0] === "localContent" ? ["localContent", parts.slice(1).join(".")] : parts;
  let o: unknown = doc;
  for (const p of steps.slice(0, -1)) {
    o = Array.isArray(o) ? o[Number(p)] : isObject(o) && own(o, p) ? o[p] : undefined;
    if (!o || typeof o !== "object") return;
  }
  const last = steps[steps.length - 1]!;
  const holder = o as Record<string, unknown>;
  if (Array.isArray(holder) ? Number(last) >= holder.length : !own(holder, last)) return;
  if (onlyWhenEmpty && holder[last] !== "") return;
  holder[last] = value;
}

function blankSecrets(doc: BackupDocument, map: Record<string, string>): void {
  for (const path of Object.keys(map)) writeAt(doc, path, "", false);
}

/** Key prefix of the bindings in a secret map; no secret path starts with it. */
export const BACKUP_BINDING_PREFIX = "@bind:";
// Secrets of a playlist or a TV, by position: creds.entries.<i>.<field>, tvDevices.<i>.<field>.
const POSITIONED = /^(creds\.entries|tvDevices)\.(\d+)\.(.+)$/;

interface Binding {
  id: string;
  /** The address the secret goes to; absent for addresses, which carry their own host. */
  at?: string;
}

/** scheme://host:port of an address; an address the parser refuses stands for itself. */
function originOf(address: unknown): string {
  if (typeof address !== "string") return "";
  const text = address.trim();
  try {
    const origin = new URL(text).origin;
    return origin !== "null" ? origin : text;
  } catch {
    return text;
  }
}

/** Where a positioned secret is sent: a password to its server, a mirror's to the mirror, a TV key to the TV. */
function anchorOf(list: string, item: Record<string, unknown>, field: string): string | undefined {
  if (list === "tvDevices") return JSON.stringify([item.host, Array.isArray(item.hosts) ? item.hosts : [], item.port]);
  if (field === "password") return originOf(typeof item.serverUrl === "string" && item.serverUrl ? item.serverUrl : item.url);
  const mirror = /^mirrors\.(\d+)\.password$/.exec(field);
  if (mirror) {
    const m = Array.isArray(item.mirrors) ? item.mirrors[Number(mirror[1])] : undefined;
    return originOf(isObject(m) ? m.serverUrl : undefined);
  }
  return undefined;
}

const idField = (list: string) => (list === "tvDevices" ? "id" : "_id");

/** The map with a binding for each positioned secret (read before the document is blanked). */
function bindSecrets(doc: BackupDocument, map: Record<string, string>): Record<string, string> {
  const out = { ...map };
  for (const path of Object.keys(map)) {
    const m = POSITIONED.exec(path);
    if (!m) continue;
    const [, list, index, field] = m as unknown as [string, string, string, string];
    const item = (list === "tvDevices" ? doc.tvDevices : doc.creds.entries)[Number(index)] as unknown;
    const id = isObject(item) ? item[idField(list)] : undefined;
    if (!isObject(item) || typeof id !== "string" || !id) continue;
    const binding: Binding = { id };
    const at = anchorOf(list, item, field);
    if (at !== undefined) binding.at = at;
    out[BACKUP_BINDING_PREFIX + path] = JSON.stringify(binding);
  }
  return out;
}

function bindingOf(map: Record<string, string>, path: string): Binding | null {
  const raw = map[BACKUP_BINDING_PREFIX + path];
  if (raw === undefined) return null;
  try {
    const b: unknown = JSON.parse(raw);
    return isObject(b) && typeof b.id === "string" && b.id && (b.at === undefined || typeof b.at === "string") ? (b as unknown as Binding) : null;
  } catch {
    return null;
  }
}

/**
 * Fills the empty secret fields of an imported document. A positioned secret
 * goes only to the one item of its bound id, and only while that item points
 * at the bound address; without a binding (maps of older versions) it stays
 * empty. Addresses are filled first: a password's server may be one of them.
 */
function fillSecrets(doc: Record<string, unknown>, map: Record<string, string>): void {
  const bound: Array<Binding & { list: string; field: string; value: string }> = [];
  for (const [path, value] of Object.entries(map)) {
    if (path.startsWith(BACKUP_BINDING_PREFIX)) continue;
    if (!/^(creds|tvDevices)\./.test(path)) {
      writeAt(doc, path, value, true);
      continue;
    }
    const m = POSITIONED.exec(path);
    const binding = m && bindingOf(map, path);
    if (m && binding) bound.push({ ...binding, list: m[1]!, field: m[3]!, value });
  }
  bound.sort((a, b) => Number(a.at !== undefined) - Number(b.at !== undefined));
  for (const s of bound) {
    const items = getPath(doc, s.list);
    if (!Array.isArray(items)) continue;
    const found = items.flatMap((x, i) => (isObject(x) && x[idField(s.list)] === s.id ? [i] : []));
    if (found.length !== 1) continue;
    if (anchorOf(s.list, items[found[0]!] as Record<string, unknown>, s.field) !== s.at) continue;
    writeAt(doc, `${s.list}.${found[0]}.${s.field}`, s.value, true);
  }
}

const b64 = (bytes: Uint8Array) => btoa(String.fromCharCode(...bytes));
const unb64 = (text: string) => Uint8Array.from(atob(text), (c) => c.charCodeAt(0));

async function aesKey(passphrase: string, salt: Uint8Array, iterations: number): Promise<CryptoKey> {
  const base = await crypto.subtle.importKey("raw", new TextEncoder().encode(passphrase), "PBKDF2", false, ["deriveKey"]);
  return crypto.subtle.deriveKey(
    { name: "PBKDF2", hash: "SHA-256", salt: salt as BufferSource, iterations },
    base,
    { name: "AES-GCM", length: 256 },
    false,
    ["encrypt", "decrypt"],
  );
}

export async function sealSecrets(map: Record<string, string>, passphrase: string, iterations = PBKDF2_ITERATIONS): Promise<SealedSecrets> {
  const salt = crypto.getRandomValues(new Uint8Array(16));
  const iv = crypto.getRandomValues(new Uint8Array(12));
  const key = await aesKey(passphrase, salt, iterations);
  const data = new Uint8Array(await crypto.subtle.encrypt({ name: "AES-GCM", iv }, key, new TextEncoder().encode(JSON.stringify(map))));
  return { kdf: "PBKDF2-SHA-256", iterations, salt: b64(salt), cipher: "AES-256-GCM", iv: b64(iv), data: b64(data) };
}

export async function openSealedSecrets(sealed: unknown, passphrase: string): Promise<Record<string, string>> {
  if (!isObject(sealed) || sealed.kdf !== "PBKDF2-SHA-256" || sealed.cipher !== "AES-256-GCM" || !isNum(sealed.iterations) ||
      (sealed.iterations as number) < 1 || (sealed.iterations as number) > 10_000_000 ||
      typeof sealed.salt !== "string" || typeof sealed.iv !== "string" || typeof sealed.data !== "string") {
    throw new BackupPassphraseError("The backup's sealed secrets are damaged.");
  }
  try {
    const key = await aesKey(passphrase, unb64(sealed.salt), sealed.iterations as number);
    const plain = await crypto.subtle.decrypt({ name: "AES-GCM", iv: unb64(sealed.iv) as BufferSource }, key, unb64(sealed.data) as BufferSource);
    return stringMap(JSON.parse(new TextDecoder().decode(plain)));
  } catch {
    throw new BackupPassphraseError("Wrong passphrase: the backup's secrets could not be opened.");
  }
}

function stringMap(v: unknown): Record<string, string> {
  const out: Record<string, string> = Object.create(null);
  if (isObject(v)) for (const [k, x] of Object.entries(v)) if (typeof x === "string") out[k] = x;
  return out;
}

function randomToken(): string {
  return Array.from(crypto.getRandomValues(new Uint8Array(12)), (b) => b.toString(16).padStart(2, "0")).join("");
}

/** Writes the map as a credential-store entry and keeps only the newest ten of them. */
async function storeSecretRef(map: Record<string, string>): Promise<string | null> {
  if (!hasHost()) return null;
  const ref = BACKUP_REF_PREFIX + randomToken();
  await credentialsSet(ref, JSON.stringify(map));
  let index: string[] = [];
  try {
    const raw = (await credentialsGetMany([REF_INDEX]))[REF_INDEX];
    const parsed = raw ? JSON.parse(raw) : [];
    if (Array.isArray(parsed)) index = parsed.filter((x) => typeof x === "string" && x.startsWith(BACKUP_REF_PREFIX));
  } catch {
    index = [];
  }
  index.push(ref);
  const drop = index.slice(0, Math.max(0, index.length - REFS_KEPT));
  await credentialsSet(REF_INDEX, JSON.stringify(index.slice(-REFS_KEPT)));
  for (const old of drop) await credentialsDelete(old).catch(() => {});
  return ref;
}

async function readSecretRef(ref: unknown): Promise<Record<string, string> | null> {
  if (typeof ref !== "string" || !ref.startsWith(BACKUP_REF_PREFIX) || !hasHost()) return null;
  try {
    const raw = (await credentialsGetMany([ref]))[ref];
    return raw ? stringMap(JSON.parse(raw)) : null;
  } catch {
    return null;
  }
}

// ---- export ----

/** The full document with every secret value in place (for the backup file writer only). */
async function collectBackup(): Promise<BackupDocument> {
  await ensureLoaded();
  const state = await getState();
  const entries = Array.isArray(state.entries) ? state.entries : [];
  const localContent: Record<string, string> = {};
  const epgOffsets: Record<string, number> = {};
  const offsets = await offsetApi();
  for (const e of entries) {
    if (!e || typeof e._id !== "string" || !e._id) continue;
    if (e.type === "local-m3u" || e.type === "custom") {
      const text = await getLocalContent(e._id, { waitForOpen: true });
      if (text === null) throw new Error(`Failed to read local content for playlist "${e._id}".`);
      if (text) localContent[e._id] = text;
    }
    const off = offsets.getOffsetSetting(e._id);
    if (typeof off === "number" && Number.isFinite(off)) epgOffsets[e._id] = off;
  }
  const tv = await tvApi();
  const devices = tv ? await tv.listTvDevices() : [];
  const ids = entries.filter((e) => e && typeof e._id === "string").map((e) => e._id);
  return {
    format: BACKUP_FORMAT,
    version: BACKUP_VERSION,
    exportedAt: new Date().toISOString(),
    creds: { entries: structuredClone(entries), selectedId: state.selectedId || "" },
    localContent,
    epgOffsets,
    tvDevices: Array.isArray(devices) ? structuredClone(devices) : [],
    prefs: snapshotPrefs(),
    appSettings: readSettings(ids),
  };
}

/**
 * The backup document as it is written to a file: secret values empty, a
 * credential-store entry named by `secrets.ref`, and with a passphrase the
 * sealed copy of the secrets.
 */
export async function exportAll(options: { passphrase?: string | null } = {}): Promise<BackupDocument> {
  const doc = await collectBackup();
  const found = collectSecrets(doc);
  const map = bindSecrets(doc, found);
  blankSecrets(doc, found);
  const secrets: BackupSecrets = {};
  if (Object.keys(map).length) {
    const ref = await storeSecretRef(map);
    if (ref) secrets.ref = ref;
    if (options.passphrase) secrets.sealed = await sealSecrets(map, options.passphrase);
  }
  doc.secrets = secrets;
  return doc;
}

export function suggestedFilename(now = new Date()): string {
  const p = (n: number) => String(n).padStart(2, "0");
  return `tolva-iptv-backup-${now.getFullYear()}-${p(now.getMonth() + 1)}-${p(now.getDate())}.json`;
}

// ---- import ----

function validate(doc: unknown): asserts doc is Record<string, unknown> {
  if (!isObject(doc)) throw new Error("Invalid backup file: not an object.");
  if (doc.format !== BACKUP_FORMAT) throw new Error("Invalid backup file: format marker missing or wrong.");
  if (!isNum(doc.version) || (doc.version as number) > BACKUP_VERSION) {
    throw new Error(`Backup file format version ${String(doc.version)} is newer than this app supports (max ${BACKUP_VERSION}).`);
  }
  // The playlists are replaced by the file's list: a list that is not one would erase them all.
  if (doc.creds !== undefined) {
    if (!isObject(doc.creds)) throw new Error("Invalid backup file: the playlist section is not an object.");
    if (doc.creds.entries !== undefined && !Array.isArray(doc.creds.entries)) {
      throw new Error("Invalid backup file: the playlist list is not a list.");
    }
  }
}

/** The secret map for the empty fields: ref first, then sealed (asking the passphrase). */
async function resolveSecrets(doc: Record<string, unknown>, options: ImportOptions): Promise<Record<string, string>> {
  const secrets = isObject(doc.secrets) ? doc.secrets : null;
  if (!secrets) return {};
  const fromRef = await readSecretRef(secrets.ref);
  if (fromRef) return fromRef;
  if (secrets.sealed !== undefined && options.askPassphrase) {
    const passphrase = await options.askPassphrase();
    if (passphrase === null) return {};
    return openSealedSecrets(secrets.sealed, passphrase);
  }
  return {};
}

function deepCopy(v: unknown, depth = 0): unknown {
  if (depth > 64) throw new Error("Invalid backup file: nested too deeply.");
  if (Array.isArray(v)) return v.map((x) => deepCopy(x, depth + 1));
  if (isObject(v)) {
    const out: Record<string, unknown> = {};
    for (const [k, x] of Object.entries(v)) {
      if (k === "__proto__" || k === "constructor" || k === "prototype") continue;
      out[k] = deepCopy(x, depth + 1);
    }
    return out;
  }
  return v;
}

export async function importAll(given: unknown, options: ImportOptions = {}): Promise<BackupImportCounts> {
  validate(given);
  // A plain copy without prototype keys; secrets are filled into it before anything is applied.
  const doc = deepCopy(given) as Record<string, unknown>;
  fillSecrets(doc, await resolveSecrets(doc, options));

  const counts: BackupImportCounts = { playlists: 0, prefsPlaylists: 0, appSettings: 0, localContent: 0, missingPasswords: [] };
  const creds = doc.creds;
  const list = isObject(creds) && Array.isArray(creds.entries) ? creds.entries : [];
  const ids = new Set(list.filter((e) => isObject(e) && typeof e._id === "string" && e._id).map((e) => (e as PlaylistEntry)._id));

  if (isObject(creds)) {
    await restoreState({ entries: list, selectedId: typeof creds.selectedId === "string" ? creds.selectedId : "" });
    counts.playlists = list.length;
    for (const e of list) {
      if (isObject(e) && e.type === "xtream" && !e.password) counts.missingPasswords.push(String(e.title ?? e._id ?? ""));
    }
  }
  if (isObject(doc.localContent)) {
    for (const [id, text] of Object.entries(doc.localContent)) {
      if (id && typeof text === "string" && (await setLocalContent(id, text))) counts.localContent++;
    }
  }
  if (isObject(doc.epgOffsets)) {
    const offsets = await offsetApi();
    for (const [id, minutes] of Object.entries(doc.epgOffsets)) {
      if (ids.has(id) && isNum(minutes)) {
        offsets.setOffsetSetting(id, minutes as number);
        counts.appSettings++;
      }
    }
  }
  if (Array.isArray(doc.tvDevices)) {
    const tv = await tvApi();
    const stored = tv ? await tv.listTvDevices() : [];
    const here = new Map((Array.isArray(stored) ? stored : []).filter(isObject).map((x) => [x.id, x] as const));
    for (const d of doc.tvDevices) {
      if (!tv || !isObject(d)) continue;
      if (isStr(d.id) && isStr(d.name) && isStr(d.host) && isStr(d.key) && isNum(d.port) && isNum(d.createdAt) && isNum(d.lastSeenAt)) {
        // A key this profile keeps for the id belongs to the TV at the stored
        // address: a restored entry that names another one does not inherit it.
        const mine = here.get(d.id);
        if (!d.key && mine && anchorOf("tvDevices", mine, "key") !== anchorOf("tvDevices", d, "key")) await tv.removeTvDevice(d.id);
        await tv.saveTvDevice(d);
        counts.appSettings++;
      }
    }
  }
  if (isObject(doc.prefs)) {
    await restorePrefs(doc.prefs);
    counts.prefsPlaylists = Object.keys(doc.prefs).length;
  }
  if (isObject(doc.appSettings)) counts.appSettings += await applySettings(doc.appSettings, ids);
  return counts;
}
