// The sender side of casting: the paired receivers ("TVs") of this device, the
// current cast of this window with its 12-hour backup, and the receiver's HTTP
// protocol (pairing, state, transport commands, artwork, logs) with address
// fail-over. Every request goes through providerFetch (network log kind
// "other"). Device keys live in the protected credential store: the stored
// documents keep their JSON form with each key empty, and the keys are read
// once when this module loads and kept in memory, so the list and the cast stay
// synchronous; every request that carries a key waits for that read.

import { credentialsGetMany, credentialsSet, hasHost, invoke } from "../platform/host";
import { logger, redact } from "../platform/log";
import { providerFetch } from "../provider/provider-fetch";
import { isLiveCastSession, type PlayRequest } from "../player/tv-cast-descriptor";

// ---- records ----

export interface TvDevice {
  id: string;
  name: string;
  host: string;
  port: number;
  key: string;
  createdAt: number;
  lastSeenAt: number;
  hosts?: string[];
  pinnedHostIndex?: number;
}

export interface LiveCastContext {
  playlistId: string;
  channelIds: string[];
  index: number;
}

export interface SeriesCastContext {
  playlistId: string;
  seriesId: string;
  season: number;
  episodeNum: number;
}

export interface VodCastContext {
  playlistId: string;
  vodId: string;
}

export interface CastContext {
  liveContext?: LiveCastContext;
  seriesContext?: SeriesCastContext;
  vodContext?: VodCastContext;
}

export interface CastSession {
  deviceId: string;
  deviceName: string;
  host: string;
  port: number;
  key: string;
  title: string;
  isLive: boolean;
  startedAt: number;
  startedAtMs?: number;
  hosts?: string[];
  pinnedHostIndex?: number;
  contentHref?: string;
  logo?: string;
  liveContext?: LiveCastContext;
  seriesContext?: SeriesCastContext;
  vodContext?: VodCastContext;
  connectedOnly?: boolean;
  dismissed?: boolean;
}

export interface CastStateValue {
  state: string;
  positionSeconds: number;
  durationSeconds?: number;
  title?: string;
  error?: string;
  volume?: number;
  muted?: boolean;
}

export interface ReceiverLogSnapshot {
  at: string;
  text: string;
  source: "fetch" | "stream";
}

export interface ReceiverInfo {
  v: number;
  app: string;
  name: string;
  id?: string;
}

export type DeviceInputResult = { ok: true; host: string; port: number; code: string } | { ok: false; reason: "host" | "port" | "code" };

// ---- constants ----

export const CAST_PLAY_SETTLE_MS = 5000;
export const CAST_SESSION_EVENT = "xt:cast-session-changed";
export const TV_DEVICES_EVENT = "xt:tv-devices-changed";

const DEVICES_KEY = "xt_tv_devices";
const SESSION_KEY = "xt_cast_session";
const BACKUP_KEY = "xt_cast_session_backup_v1";
const AMBIENT_PUSHED_KEY = "xt_tv_ambient_pushed";
const LOG_SNAPSHOT_KEY = "xt_receiver_log_snapshot_v1";
/** Credential-store item holding {device id: key}. */
export const TV_KEYS_ITEM = "xt_tv_keys";

const BACKUP_LIFETIME_MS = 43_200_000;
const AMBIENT_PUSH_PERIOD_MS = 21_600_000;
const LOG_SNAPSHOT_BYTES = 65_536;
const STREAMED_LOG_LINES = 400;
const LOG_TAIL_LINES = 5;

/** The receiver no longer knows this device's key (401 or 403 to a command). */
export class CastAuthError extends Error {
  constructor() {
    super("unauthorized");
    this.name = "CastAuthError";
  }
}

/**
 * The receiver refused the connection for now (503 with Retry-After: too many
 * others are connected). It answered, so no other address is tried.
 */
export class CastBusyError extends Error {
  constructor() {
    super("busy");
    this.name = "CastBusyError";
  }
}

/** A request that got no HTTP answer; only this error moves on to the next address. */
class CastTransportError extends Error {
  constructor(message: string) {
    super(message);
    this.name = "CastTransportError";
  }
}

// ---- guarded page storage ----

type Area = "local" | "session";

function area(which: Area): Storage | null {
  try {
    return which === "local" ? globalThis.localStorage ?? null : globalThis.sessionStorage ?? null;
  } catch {
    return null;
  }
}

function readText(which: Area, key: string): string | null {
  try {
    return area(which)?.getItem(key) ?? null;
  } catch {
    return null;
  }
}

function writeText(which: Area, key: string, value: string | null): boolean {
  try {
    const s = area(which);
    if (!s) return false;
    if (value === null) s.removeItem(key);
    else s.setItem(key, value);
    return true;
  } catch {
    return false;
  }
}

function readJson(which: Area, key: string): unknown {
  const text = readText(which, key);
  if (text === null) return undefined;
  try {
    return JSON.parse(text);
  } catch {
    return undefined;
  }
}

function fire(name: string): void {
  try {
    document.dispatchEvent(new Event(name));
  } catch {
    // no document (tests outside a page)
  }
}

const isObj = (v: unknown): v is Record<string, unknown> => !!v && typeof v === "object" && !Array.isArray(v);
const isStr = (v: unknown): v is string => typeof v === "string";
const isNum = (v: unknown): v is number => typeof v === "number";
const isStrArray = (v: unknown): v is string[] => Array.isArray(v) && v.every(isStr);

// ---- device keys (credential store) ----

const keys = new Map<string, string>();
let keyWrite: Promise<void> = Promise.resolve();

function parseKeyMap(text: string | null | undefined): void {
  if (!text) return;
  try {
    const doc = JSON.parse(text);
    if (!isObj(doc)) return;
    for (const [id, key] of Object.entries(doc)) if (isStr(key) && key && !keys.has(id)) keys.set(id, key);
  } catch {
    // an unreadable item holds no keys
  }
}

function persistKeys(): Promise<void> {
  if (!hasHost()) return keyWrite;
  const text = JSON.stringify(Object.fromEntries(keys));
  keyWrite = keyWrite
    .then(() => credentialsSet(TV_KEYS_ITEM, text))
    .catch(() => logger.warn("[xt:tv-cast] could not store the paired TVs' keys in the credential store"));
  return keyWrite;
}

function loadKeys(): Promise<void> {
  if (!hasHost()) return Promise.resolve();
  return credentialsGetMany([TV_KEYS_ITEM])
    .then((answer) => parseKeyMap(answer?.[TV_KEYS_ITEM]))
    .catch(() => logger.warn("[xt:tv-cast] could not read the paired TVs' keys from the credential store"))
    .then(() => migrateStoredKeys());
}

// Keys found in the page documents (an older form, or a document written while
// the store was out of reach) move to the credential store; the documents are
// then written again without them.
function migrateStoredKeys(): Promise<void> {
  let moved = false;
  const take = (id: unknown, key: unknown) => {
    if (isStr(id) && isStr(key) && key) {
      if (keys.get(id) !== key) keys.set(id, key);
      moved = true;
    }
  };
  const list = readJson("local", DEVICES_KEY);
  if (Array.isArray(list)) for (const d of list) if (isObj(d)) take(d.id, d.key);
  const session = readJson("session", SESSION_KEY);
  if (isObj(session) && !keys.has(String(session.deviceId))) take(session.deviceId, session.key);
  const backup = readJson("local", BACKUP_KEY);
  if (isObj(backup) && isObj(backup.session) && !keys.has(String(backup.session.deviceId))) take(backup.session.deviceId, backup.session.key);
  if (!moved) return Promise.resolve();
  return persistKeys().then(() => {
    if (Array.isArray(list)) writeText("local", DEVICES_KEY, JSON.stringify(list.map(stripKey)));
    if (isObj(session)) writeText("session", SESSION_KEY, JSON.stringify(stripKey(session)));
    if (isObj(backup) && isObj(backup.session)) writeText("local", BACKUP_KEY, JSON.stringify({ ...backup, session: stripKey(backup.session) }));
  });
}

function stripKey<T>(record: T): T {
  return isObj(record) && "key" in record ? ({ ...record, key: "" } as T) : record;
}

function rememberKey(id: string, key: string): void {
  if (!key || keys.get(id) === key) return;
  keys.set(id, key);
  void persistKeys();
}

let keysLoaded: Promise<void> = loadKeys();

/** Resolves once the device keys have been read from the credential store. */
export function tvKeysReady(): Promise<void> {
  return keysLoaded;
}

/** Resolves once every key change so far has reached the credential store (or failed to). */
export function tvKeysSaved(): Promise<void> {
  return keyWrite;
}

/** Reads the keys again (tests install a host after this module loaded). */
export function reloadTvKeys(): Promise<void> {
  keys.clear();
  keysLoaded = loadKeys();
  return keysLoaded;
}

// ---- paired receivers ----

function validDevice(v: unknown): v is TvDevice {
  if (!isObj(v)) return false;
  return (
    isStr(v.id) &&
    isStr(v.name) &&
    isStr(v.host) &&
    isStr(v.key) &&
    isNum(v.port) &&
    isNum(v.createdAt) &&
    isNum(v.lastSeenAt) &&
    (v.hosts === undefined || isStrArray(v.hosts)) &&
    (v.pinnedHostIndex === undefined || isNum(v.pinnedHostIndex))
  );
}

function storedDevices(): TvDevice[] {
  const list = readJson("local", DEVICES_KEY);
  return Array.isArray(list) ? list.filter(validDevice) : [];
}

function writeDevices(list: TvDevice[]): void {
  writeText("local", DEVICES_KEY, JSON.stringify(list.map(stripKey)));
  fire(TV_DEVICES_EVENT);
}

export function listTvDevices(): TvDevice[] {
  return storedDevices().map((d) => ({ ...d, key: keys.get(d.id) ?? "" }));
}

export function saveTvDevice(device: TvDevice): void {
  if (device.key) rememberKey(device.id, device.key);
  const list = storedDevices();
  const i = list.findIndex((d) => d.id === device.id);
  if (i >= 0) list[i] = device;
  else list.push(device);
  writeDevices(list);
}

export function removeTvDevice(id: string): void {
  writeDevices(storedDevices().filter((d) => d.id !== id));
  const backup = readJson("local", BACKUP_KEY);
  const castUses = getCastSession()?.deviceId === id || (isObj(backup) && isObj(backup.session) && backup.session.deviceId === id);
  if (!castUses && keys.delete(id)) void persistKeys();
}

export function touchTvDevice(id: string): void {
  const list = storedDevices();
  const d = list.find((x) => x.id === id);
  if (!d) return;
  d.lastSeenAt = Date.now();
  writeDevices(list);
}

export function validateDeviceInput(input: { host: unknown; port: unknown; code: unknown }): DeviceInputResult {
  const host = String(input.host ?? "").trim();
  if (!host || /[\s/:]/.test(host)) return { ok: false, reason: "host" };
  const port = typeof input.port === "number" ? input.port : typeof input.port === "string" && input.port.trim() !== "" ? Number(input.port) : NaN;
  if (!Number.isInteger(port) || port < 1 || port > 65535) return { ok: false, reason: "port" };
  const code = String(input.code ?? "").trim();
  if (!/^[0-9]{6}$/.test(code)) return { ok: false, reason: "code" };
  return { ok: true, host, port, code };
}

// ---- the current cast ----

let castGeneration = 0;

function validSession(v: unknown): v is CastSession {
  if (!isObj(v)) return false;
  return (
    isStr(v.deviceId) &&
    isStr(v.deviceName) &&
    isStr(v.host) &&
    isNum(v.port) &&
    isStr(v.key) &&
    isStr(v.title) &&
    typeof v.isLive === "boolean" &&
    isNum(v.startedAt)
  );
}

function withKey(session: CastSession): CastSession {
  return { ...session, key: keys.get(session.deviceId) ?? session.key };
}

export function getCastSession(): CastSession | null {
  const v = readJson("session", SESSION_KEY);
  return validSession(v) ? withKey(v) : null;
}

export function setCastSession(session: CastSession): void {
  if (session.key) rememberKey(session.deviceId, session.key);
  const clean = stripKey(session);
  writeText("session", SESSION_KEY, JSON.stringify(clean));
  writeText("local", BACKUP_KEY, JSON.stringify({ session: clean, savedAt: Date.now() }));
  fire(CAST_SESSION_EVENT);
}

export function updateCastSession(patch: Partial<CastSession>): void {
  const current = getCastSession();
  if (current) setCastSession({ ...current, ...patch });
}

export function clearCastSession(): void {
  castGeneration++;
  const ended = readJson("session", SESSION_KEY);
  writeText("session", SESSION_KEY, null);
  writeText("local", BACKUP_KEY, null);
  // A key kept only for this cast (its receiver was removed meanwhile) goes with it.
  if (isObj(ended) && isStr(ended.deviceId) && !storedDevices().some((d) => d.id === ended.deviceId) && keys.delete(ended.deviceId)) void persistKeys();
  fire(CAST_SESSION_EVENT);
}

export function sessionAsDevice(session: CastSession): TvDevice {
  const d: TvDevice = {
    id: session.deviceId,
    name: session.deviceName,
    host: session.host,
    port: session.port,
    key: keys.get(session.deviceId) ?? session.key,
    createdAt: 0,
    lastSeenAt: 0,
  };
  if (session.hosts !== undefined) d.hosts = session.hosts;
  if (session.pinnedHostIndex !== undefined) d.pinnedHostIndex = session.pinnedHostIndex;
  return d;
}

export function isReattachableBackup(backup: unknown, nowMs: number): boolean {
  return isObj(backup) && isNum(backup.savedAt) && validSession(backup.session) && nowMs - backup.savedAt < BACKUP_LIFETIME_MS;
}

export function hasReattachableCastBackup(): boolean {
  return isReattachableBackup(readJson("local", BACKUP_KEY), Date.now());
}

/** The stored backup's cast (with its key) when it can still be re-attached, else null. */
export function getReattachableCastBackup(nowMs = Date.now()): CastSession | null {
  const backup = readJson("local", BACKUP_KEY);
  return isReattachableBackup(backup, nowMs) ? withKey((backup as { session: CastSession }).session) : null;
}

// ---- addresses ----

export function formatHostForUrl(host: string): string {
  return host.includes(":") && !(host.startsWith("[") && host.endsWith("]")) ? `[${host}]` : host;
}

export function isLinkLocalHost(host: string): boolean {
  let h = host;
  if (h.startsWith("[") && h.endsWith("]")) h = h.slice(1, -1);
  if (/^169\.254\.[0-9]{1,3}\.[0-9]{1,3}$/.test(h)) return true;
  if (!h.includes(":")) return false;
  const first = h.slice(0, h.indexOf(":"));
  if (!/^[0-9a-f]{1,4}$/i.test(first)) return false;
  return (parseInt(first, 16) & 0xffc0) === 0xfe80;
}

export function candidateHostOrder(hosts: string[], pinned?: number | null): string[] {
  if (hosts.length === 0) return [];
  const start = typeof pinned === "number" && Number.isInteger(pinned) && pinned >= 0 && pinned < hosts.length ? pinned : 0;
  const order = [hosts[start]!, ...hosts.filter((_, i) => i !== start)];
  const usable = order.filter((h) => !isLinkLocalHost(h));
  return usable.length ? usable : order;
}

function deviceAddressList(device: TvDevice): string[] {
  return device.hosts && device.hosts.length ? device.hosts : [device.host];
}

export function deviceHostOrder(device: TvDevice): string[] {
  return candidateHostOrder(deviceAddressList(device), device.pinnedHostIndex);
}

export function deviceKnownHostEntries(device: TvDevice): string[] {
  return deviceAddressList(device).map((h) => `${h.replace(/^\[(.*)\]$/, "$1")}:${device.port}`);
}

// ---- requests ----

function timeoutSignal(ms: number): AbortSignal {
  const controller = new AbortController();
  const timer = setTimeout(() => controller.abort(new DOMException("The operation timed out.", "TimeoutError")), ms);
  (timer as unknown as { unref?: () => void }).unref?.();
  return controller.signal;
}

const errorName = (e: unknown) => (e && typeof e === "object" && isStr((e as { name?: unknown }).name) ? (e as { name: string }).name : "");
const errorMessage = (e: unknown) => (e instanceof Error ? e.message : String(e));

interface CastFetchInit {
  method?: string;
  body?: unknown;
  key?: string;
  timeoutMs: number;
  timeoutMovesOn?: boolean;
}

// A busy receiver names when to come back; one more try is made if that is soon.
const BUSY_RETRY_MAX_MS = 3000;

function busyRetryMs(res: Response): number | null {
  if (res.status !== 503) return null;
  const after = res.headers.get("Retry-After");
  if (after === null || !/^\d+$/.test(after.trim())) return null;
  return Math.min(Number(after.trim()) * 1000, BUSY_RETRY_MAX_MS);
}

/** One request; a 503 "busy" answer is retried once after its Retry-After and then thrown as CastBusyError. */
async function castFetch(host: string, port: number, path: string, init: CastFetchInit): Promise<Response> {
  const first = await castFetchOnce(host, port, path, init);
  const retryMs = busyRetryMs(first);
  if (retryMs === null) return first;
  await new Promise((r) => setTimeout(r, retryMs));
  const second = await castFetchOnce(host, port, path, init);
  if (busyRetryMs(second) !== null) throw new CastBusyError();
  return second;
}

async function castFetchOnce(host: string, port: number, path: string, init: CastFetchInit): Promise<Response> {
  const headers: Record<string, string> = {};
  if (init.body !== undefined) headers["Content-Type"] = "application/json";
  if (init.key !== undefined) headers["X-XT-Key"] = init.key;
  try {
    return await providerFetch(`http://${formatHostForUrl(host)}:${port}${path}`, {
      method: init.method ?? "GET",
      headers,
      body: init.body === undefined ? undefined : JSON.stringify(init.body),
      signal: timeoutSignal(init.timeoutMs),
      logKind: "other",
    });
  } catch (e) {
    const name = errorName(e);
    if (init.timeoutMovesOn === false && (name === "TimeoutError" || name === "AbortError")) throw e;
    throw new CastTransportError(errorMessage(e));
  }
}

function pinAnsweringHost(device: TvDevice, host: string): void {
  const index = deviceAddressList(device).indexOf(host);
  if (index < 0) return;
  const list = storedDevices();
  const stored = list.find((d) => d.id === device.id);
  if (stored) {
    stored.pinnedHostIndex = index;
    writeDevices(list);
  }
  if (getCastSession()?.deviceId === device.id) updateCastSession({ pinnedHostIndex: index });
  device.pinnedHostIndex = index;
}

async function withHostFailover<T>(device: TvDevice, request: (host: string) => Promise<T>): Promise<T> {
  const candidates = deviceHostOrder(device);
  let last: unknown = new CastTransportError("no reachable host");
  for (let i = 0; i < candidates.length; i++) {
    const host = candidates[i]!;
    let result: T;
    try {
      result = await request(host);
    } catch (e) {
      if (e instanceof CastTransportError) {
        last = e;
        continue;
      }
      throw e;
    }
    if (i > 0) pinAnsweringHost(device, host);
    return result;
  }
  throw last;
}

async function keyOf(device: TvDevice): Promise<string> {
  await keysLoaded;
  return device.key || keys.get(device.id) || "";
}

async function sendCastCommand(device: TvDevice, path: string, body: unknown, timeoutMs: number, timeoutMovesOn = true): Promise<void> {
  const key = await keyOf(device);
  await withHostFailover(device, async (host) => {
    const res = await castFetch(host, device.port, path, { method: "POST", body: body ?? {}, key, timeoutMs, timeoutMovesOn });
    if (res.status === 401 || res.status === 403) throw new CastAuthError();
    if (res.status < 200 || res.status > 299) throw new Error(`cast request failed: ${res.status}`);
  });
}

async function readJsonBody(res: Response): Promise<unknown> {
  try {
    return await res.json();
  } catch {
    return undefined;
  }
}

// ---- pairing and probes ----

export async function pairTvDevice(input: { host: string; port: number; code: string; hosts?: string[]; id?: string }): Promise<TvDevice> {
  const candidates = candidateHostOrder(input.hosts && input.hosts.length ? input.hosts : [input.host]);
  let answered: { host: string; res: Response } | null = null;
  try {
    for (const host of candidates) {
      try {
        const res = await castFetch(host, input.port, "/pair", {
          method: "POST",
          body: { v: 1, code: input.code, deviceName: senderDeviceName() },
          timeoutMs: 8000,
          timeoutMovesOn: false,
        });
        answered = { host, res };
        break;
      } catch (e) {
        if (!(e instanceof CastTransportError)) throw e;
      }
    }
  } catch (e) {
    throw new Error(e instanceof CastBusyError ? "busy" : "unreachable");
  }
  if (!answered) throw new Error("unreachable");
  const { host, res } = answered;
  if (res.status === 403) throw new Error("badCode");
  if (res.status === 429) throw new Error("rateLimited");
  if (res.status < 200 || res.status > 299) throw new Error("unreachable");
  const reply = await readJsonBody(res);
  if (!isObj(reply) || !isStr(reply.key) || !isStr(reply.name)) throw new Error("unreachable");
  const now = Date.now();
  const id = input.id || (isStr(reply.id) && reply.id ? reply.id : `${host}:${input.port}`);
  const device: TvDevice = { id, name: reply.name, host, port: input.port, key: reply.key, createdAt: now, lastSeenAt: now };
  if (candidates.length > 1) {
    device.hosts = candidates;
    device.pinnedHostIndex = candidates.indexOf(host);
  }
  saveTvDevice(device);
  await keyWrite;
  return device;
}

/** The receiver's /info from the first address that gives it; "busy" when one answered only that it is busy. */
export async function probeTvDevice(host: string, port: number, hosts?: string[]): Promise<ReceiverInfo | "busy" | null> {
  let busy = false;
  for (const h of candidateHostOrder(hosts && hosts.length ? hosts : [host])) {
    try {
      const res = await castFetch(h, port, "/info", { timeoutMs: 5000 });
      if (res.status < 200 || res.status > 299) continue;
      const body = await readJsonBody(res);
      if (!isObj(body) || !isNum(body.v) || !isStr(body.app) || !isStr(body.name)) continue;
      const info: ReceiverInfo = { v: body.v, app: body.app, name: body.name };
      if (isStr(body.id) && body.id) info.id = body.id;
      return info;
    } catch (e) {
      if (e instanceof CastBusyError) busy = true;
      // the next address
    }
  }
  return busy ? "busy" : null;
}

export async function probeTvDeviceAuthorized(device: TvDevice): Promise<"online" | "unauthorized" | "busy" | "unreachable"> {
  try {
    const key = await keyOf(device);
    return await withHostFailover(device, async (host) => {
      const res = await castFetch(host, device.port, "/state", { key, timeoutMs: 4000 });
      if (res.status >= 200 && res.status <= 299) return "online" as const;
      if (res.status === 401 || res.status === 403) return "unauthorized" as const;
      throw new Error(`probe failed: ${res.status}`);
    });
  } catch (e) {
    return e instanceof CastBusyError ? "busy" : "unreachable";
  }
}

// ---- state ----

export function parseCastStateValue(value: unknown): CastStateValue | null {
  if (!isObj(value) || !isStr(value.state) || !isNum(value.positionSeconds)) return null;
  const out: CastStateValue = { state: value.state, positionSeconds: value.positionSeconds };
  if (isNum(value.durationSeconds)) out.durationSeconds = value.durationSeconds;
  if (isStr(value.title)) out.title = value.title;
  if (isStr(value.error) && value.error) out.error = value.error;
  if (isNum(value.volume) && value.volume >= 0 && value.volume <= 1) out.volume = value.volume;
  if (typeof value.muted === "boolean") out.muted = value.muted;
  return out;
}

async function readState(host: string, device: TvDevice, key: string): Promise<CastStateValue> {
  const res = await castFetch(host, device.port, "/state", { key, timeoutMs: 4000 });
  if (res.status < 200 || res.status > 299) throw new Error(`cast state failed: ${res.status}`);
  const state = parseCastStateValue(await readJsonBody(res));
  if (!state) throw new Error("cast state: bad payload");
  return state;
}

export async function fetchCastState(device: TvDevice): Promise<CastStateValue | null> {
  try {
    const host = deviceHostOrder(device)[0];
    if (host === undefined) return null;
    return await readState(host, device, await keyOf(device));
  } catch {
    return null;
  }
}

export async function fetchCastStateWithFallback(device: TvDevice): Promise<CastStateValue | null> {
  try {
    const key = await keyOf(device);
    return await withHostFailover(device, (host) => readState(host, device, key));
  } catch {
    return null;
  }
}

const pageVisible = () => {
  try {
    return typeof document === "undefined" || document.visibilityState === "visible";
  } catch {
    return true;
  }
};

export function startCastStatePolling(device: TvDevice, onState: (state: CastStateValue) => void, options: { intervalMs?: number } = {}): () => void {
  let stopped = false;
  const timer = setInterval(() => {
    if (stopped || !pageVisible()) return;
    void fetchCastState(device).then((state) => {
      if (!stopped && state) onState(state);
    });
  }, options.intervalMs ?? 2000);
  return () => {
    stopped = true;
    clearInterval(timer);
  };
}

export function isActivelyPlayingState(state: CastStateValue | null | undefined): boolean {
  return state?.state === "playing" || state?.state === "paused";
}

// ---- play and transport ----

let playsInFlight = 0;
let lastPlayAt = 0;
let lastPlay: { deviceId: string; descriptor: PlayRequest; context: CastContext | null | undefined } | null = null;

export function isCastPlaySettling(nowMs = Date.now()): boolean {
  return playsInFlight > 0 || (lastPlayAt > 0 && nowMs - lastPlayAt < CAST_PLAY_SETTLE_MS);
}

function currentHref(): string {
  try {
    return location.pathname + location.search;
  } catch {
    return "";
  }
}

export async function castPlay(device: TvDevice, request: PlayRequest, context?: CastContext | null): Promise<void> {
  const generation = castGeneration;
  playsInFlight++;
  lastPlayAt = Date.now();
  logger.info("[xt:cast] play", { device: device.name, title: request.title, isLive: request.isLive, mime: request.mime, src: redact(request.src) });
  try {
    await sendCastCommand(device, "/play", request, 8000, false);
  } finally {
    playsInFlight--;
    lastPlayAt = Date.now();
  }
  if (generation !== castGeneration) return;
  const stored = listTvDevices().find((d) => d.id === device.id) ?? device;
  const now = Date.now();
  const session: CastSession = {
    deviceId: stored.id,
    deviceName: stored.name,
    host: stored.host,
    port: stored.port,
    key: stored.key || device.key,
    title: request.title,
    isLive: isLiveCastSession(request, context ?? undefined),
    startedAt: now,
    startedAtMs: now,
    contentHref: currentHref(),
  };
  if (stored.hosts !== undefined) session.hosts = stored.hosts;
  if (stored.pinnedHostIndex !== undefined) session.pinnedHostIndex = stored.pinnedHostIndex;
  if (isStr(request.logo)) session.logo = request.logo;
  if (context?.liveContext) session.liveContext = context.liveContext;
  if (context?.seriesContext) session.seriesContext = context.seriesContext;
  if (context?.vodContext) session.vodContext = context.vodContext;
  setCastSession(session);
  touchTvDevice(stored.id);
  lastPlay = { deviceId: stored.id, descriptor: request, context };
  void pushAmbientManifest(stored);
}

export async function castRetryLast(device: TvDevice): Promise<boolean> {
  if (!lastPlay || lastPlay.deviceId !== device.id) return false;
  try {
    await castPlay(device, lastPlay.descriptor, lastPlay.context);
    return true;
  } catch (e) {
    logger.warn("[xt:tv-cast] castRetryLast failed:", errorMessage(e));
    return false;
  }
}

export const castPause = (device: TvDevice) => sendCastCommand(device, "/pause", {}, 4000);
export const castResume = (device: TvDevice) => sendCastCommand(device, "/resume", {}, 4000);
export const castSeek = (device: TvDevice, seconds: number) => sendCastCommand(device, "/seek", { seconds }, 4000);
export const castSetVolume = (device: TvDevice, level: number, muted: boolean) =>
  sendCastCommand(device, "/volume", { level: Math.min(1, Math.max(0, Number.isFinite(level) ? level : 0)), muted }, 5000);

export async function castStop(device: TvDevice): Promise<void> {
  try {
    await sendCastCommand(device, "/stop", {}, 4000);
  } finally {
    lastPlay = null;
    clearCastSession();
  }
}

// ---- artwork for the receiver's screensaver ----

function readAmbientPushed(): Record<string, unknown> {
  const v = readJson("local", AMBIENT_PUSHED_KEY);
  return isObj(v) ? v : {};
}

export async function pushAmbientManifest(device: TvDevice): Promise<void> {
  try {
    const last = readAmbientPushed()[device.id];
    if (isNum(last) && Date.now() - last < AMBIENT_PUSH_PERIOD_MS) return;
    const { getActiveEntry } = await import("../data/creds");
    const playlistId = (await getActiveEntry())?._id;
    if (!playlistId) return;
    const { buildAmbientManifest } = await import("../data/ambient-manifest");
    const entries = await buildAmbientManifest(playlistId);
    if (!entries.length) return;
    const key = await keyOf(device);
    await withHostFailover(device, async (host) => {
      const res = await castFetch(host, device.port, "/ambient", { method: "POST", body: { v: 1, entries }, key, timeoutMs: 8000 });
      if (res.status < 200 || res.status > 299) throw new Error(`ambient push failed: ${res.status}`);
    });
    writeText("local", AMBIENT_PUSHED_KEY, JSON.stringify({ ...readAmbientPushed(), [device.id]: Date.now() }));
  } catch (e) {
    logger.warn("[xt:tv-cast] pushAmbientManifest failed:", errorMessage(e));
  }
}

// ---- receiver logs ----

const streamedLogs = new Map<string, string[]>();
const memorySnapshots = new Map<string, ReceiverLogSnapshot>();

export async function fetchReceiverLogs(device: TvDevice): Promise<string | null> {
  try {
    const key = await keyOf(device);
    return await withHostFailover(device, async (host) => {
      const res = await castFetch(host, device.port, "/logs", { key, timeoutMs: 5000 });
      if (res.status < 200 || res.status > 299) throw new Error(`logs failed: ${res.status}`);
      return await res.text();
    });
  } catch {
    return null;
  }
}

function lastBytes(text: string, limit: number): string {
  const bytes = new TextEncoder().encode(text);
  return bytes.length <= limit ? text : new TextDecoder("utf-8", { fatal: false }).decode(bytes.subarray(bytes.length - limit));
}

export function cacheReceiverLogSnapshot(deviceName: string, text: string, source: "fetch" | "stream" = "fetch"): void {
  const record: ReceiverLogSnapshot = { at: new Date().toISOString(), text: lastBytes(text, LOG_SNAPSHOT_BYTES), source };
  try {
    const s = area("local");
    if (!s) throw new Error("no page storage");
    let all: Record<string, unknown> = {};
    try {
      const parsed = JSON.parse(s.getItem(LOG_SNAPSHOT_KEY) ?? "{}");
      if (isObj(parsed)) all = parsed;
    } catch {
      all = {};
    }
    all[deviceName] = record;
    s.setItem(LOG_SNAPSHOT_KEY, JSON.stringify(all));
    memorySnapshots.delete(deviceName);
  } catch {
    memorySnapshots.set(deviceName, record);
  }
}

export function appendStreamedReceiverLog(deviceName: string, lines: unknown[]): void {
  const fresh = lines.filter((l): l is string => isStr(l) && l.trim() !== "");
  if (!fresh.length) return;
  const all = [...(streamedLogs.get(deviceName) ?? []), ...fresh].slice(-STREAMED_LOG_LINES);
  streamedLogs.set(deviceName, all);
  cacheReceiverLogSnapshot(deviceName, all.join("\n"), "stream");
}

export function getStreamedReceiverLog(deviceName: string): string[] {
  return [...(streamedLogs.get(deviceName) ?? [])];
}

function validSnapshot(v: unknown): v is ReceiverLogSnapshot {
  return isObj(v) && isStr(v.at) && isStr(v.text) && (v.source === "fetch" || v.source === "stream");
}

export function getReceiverLogSnapshots(): Record<string, ReceiverLogSnapshot> {
  const out: Record<string, ReceiverLogSnapshot> = {};
  const stored = readJson("local", LOG_SNAPSHOT_KEY);
  if (isObj(stored)) for (const [name, snap] of Object.entries(stored)) if (validSnapshot(snap)) out[name] = snap;
  for (const [name, snap] of memorySnapshots) if (!(name in out)) out[name] = snap;
  return out;
}

function snapshotOf(deviceName: string): ReceiverLogSnapshot | null {
  return getReceiverLogSnapshots()[deviceName] ?? null;
}

export function getReceiverLogSnapshotAt(deviceName: string): number | null {
  const snap = snapshotOf(deviceName);
  if (!snap) return null;
  const t = Date.parse(snap.at);
  return Number.isFinite(t) ? t : null;
}

export function getReceiverLogTail(deviceName: string): string[] {
  const snap = snapshotOf(deviceName);
  if (!snap) return [];
  return snap.text
    .split("\n")
    .map((l) => l.trim())
    .filter((l) => l !== "")
    .slice(-LOG_TAIL_LINES);
}

// ---- sender identity ----

let hostName: string | null = null;

if (hasHost()) {
  invoke<unknown>("device_hostname")
    .then((name) => {
      if (isStr(name) && name.trim()) hostName = name.trim();
    })
    .catch(() => {});
}

export function senderDeviceName(): string {
  if (hostName) return hostName;
  let ua = "";
  try {
    ua = navigator.userAgent || "";
  } catch {
    ua = "";
  }
  if (/android/i.test(ua)) return "Tolva IPTV App on Android";
  if (ua.includes("Windows")) return "Tolva IPTV App on Windows";
  if (ua.includes("Mac OS X") || ua.includes("Macintosh")) return "Tolva IPTV App on macOS";
  if (ua.includes("Linux")) return "Tolva IPTV App on Linux";
  return "Tolva IPTV App";
}

// ---- Play on TV flows ----

export const CAST_SUPERSEDED = "cast-superseded";
export const UNCASTABLE_PREFIX = "cast-uncastable-scheme:";
const LIVE_WINDOW = 500;

export type CastDescriptorResult = PlayRequest | null | undefined | string;

export interface PlayOnTvOptions extends CastContext {
  contentTitle?: string | null;
  contentHref?: string | null;
  buildDescriptor: () => CastDescriptorResult | Promise<CastDescriptorResult>;
  stopLocal?: () => unknown;
  restoreLocal?: () => unknown;
  holdsProviderConnection?: boolean;
  quiet?: boolean;
}

export interface DiscoveredReceiverLike {
  name: string;
  host: string;
  port: number;
  id?: string;
  hosts?: string[];
}

export interface StreamCredsLike {
  host: string;
  port: string;
  user: string;
  pass: string;
}

/** The marker a live builder returns for a source whose scheme no receiver plays; null for http(s). */
export function castUncastableScheme(url: string): string | null {
  const at = url.indexOf("://");
  const scheme = (at >= 0 ? url.slice(0, at) : url).toLowerCase();
  if (!scheme || scheme === "http" || scheme === "https") return null;
  return UNCASTABLE_PREFIX + scheme;
}

/** The window of at most 500 channel ids around the channel, for next and previous channel on the TV. */
export function buildLiveCastContext(playlistId: string, channelIds: string[], channelId: string): LiveCastContext | undefined {
  const position = channelIds.indexOf(channelId);
  if (position < 0) return undefined;
  if (channelIds.length <= LIVE_WINDOW) return { playlistId, channelIds, index: position };
  const start = Math.min(Math.max(0, position - LIVE_WINDOW / 2), channelIds.length - LIVE_WINDOW);
  return { playlistId, channelIds: channelIds.slice(start, start + LIVE_WINDOW), index: position - start };
}

export function matchDiscoveredReceiver<T extends DiscoveredReceiverLike>(device: TvDevice, found: T[]): T | null {
  return found.find((f) => !!f.id && f.id === device.id) ?? found.find((f) => f.name === device.name) ?? null;
}

export function decideConnLimitGateAction(warning: { level?: unknown } | null | undefined): "proceed" | "toast" | "block-confirm" {
  if (!warning) return "proceed";
  if (warning.level === "crit") return "block-confirm";
  if (warning.level === "warn") return "toast";
  return "proceed";
}

export function isCastRoutingActive(): boolean {
  const s = getCastSession();
  return !!s && !s.dismissed;
}

// ---- re-attach after a restart ----

export async function tryReattachCastSession(): Promise<CastSession | null> {
  if (getCastSession()) return null;
  const text = readText("local", BACKUP_KEY);
  if (text === null) return null;
  let backup: unknown;
  try {
    backup = JSON.parse(text);
  } catch {
    backup = undefined;
  }
  const dropBackup = () => writeText("local", BACKUP_KEY, null);
  if (!isReattachableBackup(backup, Date.now())) {
    dropBackup();
    return null;
  }
  await keysLoaded;
  const saved = withKey((backup as { session: CastSession }).session);
  const storedFor = () => listTvDevices().find((d) => d.id === saved.deviceId);
  let device = storedFor();
  if (!device) {
    dropBackup();
    return null;
  }
  let state = await fetchCastStateWithFallback(device);
  device = storedFor() ?? device;
  if (!state) {
    const found = await new Promise<DiscoveredReceiverLike[]>((resolve) => {
      void import("./receiver-discovery").then(({ discoverReceivers }) => {
        let list: DiscoveredReceiverLike[] = [];
        discoverReceivers((f) => (list = f), 3000, () => resolve(list), { knownHosts: deviceKnownHostEntries(device!), force: false });
      }, () => resolve([]));
    });
    const match = matchDiscoveredReceiver(device, found);
    if (match) {
      const hosts = match.hosts && match.hosts.length ? match.hosts : [match.host];
      const moved: TvDevice = { ...device, port: match.port, hosts, host: hosts[0]!, pinnedHostIndex: 0 };
      state = await fetchCastStateWithFallback(moved);
      if (state) {
        saveTvDevice(moved);
        device = storedFor() ?? moved;
      }
    }
  }
  if (!state) return null;
  if (!isActivelyPlayingState(state)) {
    dropBackup();
    return null;
  }
  const session: CastSession = {
    ...saved,
    deviceName: device.name,
    port: device.port,
    key: device.key,
    host: deviceHostOrder(device)[0] ?? device.host,
  };
  delete session.hosts;
  delete session.pinnedHostIndex;
  delete session.dismissed;
  if (device.hosts !== undefined) session.hosts = device.hosts;
  if (device.pinnedHostIndex !== undefined) session.pinnedHostIndex = device.pinnedHostIndex;
  if (saved.dismissed === true) session.dismissed = true;
  if (getCastSession()) return null;
  setCastSession(session);
  return session;
}
