// TV-mode playback and guide source. The TV views hand a live channel, a film,
// an episode or a catch-up programme to this module, which plays it full screen
// in the shell's persistent player layer (#tv-player-host) through the
// embedded receiver engine, owns the remote's keys while something plays
// (zapping by typed number, pause, ±10 s seeks, Back), shows the on-screen
// display and writes watch progress. The same module chooses each playlist's
// guide source and runs the provider's short-EPG service (cache, request
// limit, failure memory, dead-provider detection).

import { getReceiverEngine } from "../platform/app-settings";
import { pushBackHandler } from "../kit/back-handler";
import { getCached } from "../data/cache";
import { entryToCreds, getState, isLikelyM3USource, loadCreds, ACTIVE_CHANGED_EVENT, type XtreamCreds } from "../data/creds";
import {
  chooseReceiverEngine,
  createEmbeddedReceiverEngine,
  startWithEngineFallback,
  type EnginePair,
  type ReceiverElements,
  type ReceiverEngine,
  type ReceiverPlayRequest,
  type ReceiverReport,
  type ReceiverState,
} from "../player/engine-select";
import { effectiveTvgId, getProgrammesSync } from "../data/epg-data";
import { formatClockSeconds } from "../platform/format";
import { getLocale, translate } from "../platform/i18n";
import { setCachedImage } from "../kit/img-cache";
import { logger } from "../platform/log";
import { MOTION_EASE, isLiteEffects, motionAllowed } from "../platform/motion";
import { markCompleted, pushRecent, setProgress } from "../data/preferences";
import { buildLiveStreamUrl, buildMovieStreamUrl, buildSeriesStreamUrl } from "../provider/stream-urls";
import { decodeMaybeBase64, formatTimeRange, nowNextSummary, resolveCatchupPlayRequest, type NowNextSummary } from "../player/tv-cast-catchup";
import { buildLiveCastDescriptor, buildVodCastDescriptor, type PlayRequest } from "../player/tv-cast-descriptor";
import { isBackKey, normalizeKey } from "../platform/tv-keys";
import { showToast } from "../kit/toast";
import { xtreamApiFetch } from "../data/xtream-api";
import "../../styles/tv-playback.css";

const TAG = "[xt:tv-playback]";
type Rec = Record<string, unknown>;

// =============================================================================
// Guide source and short-EPG service
// =============================================================================

export type TvEpgSource = "xmltv-full" | "short-epg" | "xmltv-now-next";

export interface ShortEpgCreds {
  host: string;
  port: string;
  user: string;
  pass: string;
  entryId?: string;
}

export interface ShortEpgProgramme {
  start: number;
  stop: number;
  title: string;
  desc: string;
  hasArchive?: boolean;
}

export interface ShortEpgNowNext {
  current: ShortEpgProgramme | null;
  next: ShortEpgProgramme | null;
}

export interface ShortEpgService {
  getNowNext(creds: ShortEpgCreds, channelId: string | number): Promise<ShortEpgNowNext | null>;
  getProgrammes(creds: ShortEpgCreds, channelId: string | number): Promise<ShortEpgProgramme[] | null>;
  clear(): void;
}

export interface ShortEpgServiceOptions {
  fetchShortEpg?: (creds: ShortEpgCreds, channelId: string, limit: number) => Promise<ShortEpgProgramme[] | null>;
  fetchChannelEpgTable?: (creds: ShortEpgCreds, channelId: string) => Promise<ShortEpgProgramme[] | null>;
  now?: () => number;
  maxEntries?: number;
  concurrency?: number;
  nowNextMaxTtlMs?: number;
  programmesTtlMs?: number;
  negativeTtlMs?: number;
}

export const TV_EPG_SOURCE_CHANGED_EVENT = "xt:tv-epg-source-changed";
export const SHORT_EPG_DEAD_PREFIX = "xt_short_epg_dead:";
export const SHORT_EPG_DEAD_TTL_MS = 7 * 24 * 3600 * 1000;
const DEAD_MIN_ANSWERS = 8;
const DEAD_EMPTY_SHARE = 0.9;

export function tvEpgCreds(playlistId: string, creds: Pick<XtreamCreds, "host" | "port" | "user" | "pass"> | null | undefined): ShortEpgCreds {
  return { host: creds?.host ?? "", port: String(creds?.port ?? ""), user: creds?.user ?? "", pass: creds?.pass ?? "", entryId: playlistId };
}

export function isShortEpgCapable(creds: ShortEpgCreds | null | undefined): boolean {
  return !!creds && !!creds.host && !!creds.user && !!creds.pass && !isLikelyM3USource(creds.host, creds.user, creds.pass);
}

export function isShortEpgDead(playlistId: string, now: number = Date.now()): boolean {
  try {
    const key = SHORT_EPG_DEAD_PREFIX + playlistId;
    const raw = localStorage.getItem(key);
    if (raw === null) return false;
    const at = Number(raw);
    if (raw.trim() === "" || !Number.isFinite(at)) return false;
    if (now - at >= SHORT_EPG_DEAD_TTL_MS) {
      localStorage.removeItem(key);
      return false;
    }
    return true;
  } catch {
    return false;
  }
}

export function markShortEpgDead(playlistId: string, now: number = Date.now()): void {
  try {
    localStorage.setItem(SHORT_EPG_DEAD_PREFIX + playlistId, String(now));
  } catch {
    // storage refused: the playlist simply stays on the short EPG
  }
  document.dispatchEvent(new CustomEvent(TV_EPG_SOURCE_CHANGED_EVENT, { detail: { playlistId, source: "xmltv-now-next" } }));
}

function clearShortEpgDead(playlistId: string): void {
  try {
    localStorage.removeItem(SHORT_EPG_DEAD_PREFIX + playlistId);
  } catch {
    // nothing to undo
  }
}

export function pickTvEpgSource(creds: ShortEpgCreds | null | undefined): TvEpgSource {
  if (!isLiteEffects()) return "xmltv-full";
  if (!creds || !isShortEpgCapable(creds)) return "xmltv-now-next";
  if (creds.entryId && isShortEpgDead(creds.entryId)) return "xmltv-now-next";
  return "short-epg";
}

const text = (v: unknown): string => (typeof v === "string" ? v : v === undefined || v === null ? "" : String(v));

/** Provider rows as programmes: timed, ending after the cut-off, titles decoded, sorted by start. */
export function normaliseShortEpgListings(rows: unknown, cutoff: number): ShortEpgProgramme[] {
  if (!Array.isArray(rows)) return [];
  const out: ShortEpgProgramme[] = [];
  for (const row of rows) {
    if (!row || typeof row !== "object" || Array.isArray(row)) continue;
    const r = row as Rec;
    const start = Number(r.start_timestamp ?? r.start) * 1000;
    const stop = Number(r.stop_timestamp ?? r.stop ?? r.end) * 1000;
    if (!Number.isFinite(start) || !Number.isFinite(stop) || stop <= start || stop <= cutoff) continue;
    const rawTitle = text(r.title ?? r.title_raw);
    const title = rawTitle ? decodeMaybeBase64(rawTitle) : translate("programme.untitled");
    const rawDesc = text(r.description ?? r.description_raw);
    const p: ShortEpgProgramme = { start, stop, title, desc: rawDesc ? decodeMaybeBase64(rawDesc) : "" };
    if ("has_archive" in r) p.hasArchive = Number(r.has_archive) === 1;
    out.push(p);
  }
  return out.sort((a, b) => a.start - b.start);
}

export function pickNowNext(programmes: readonly ShortEpgProgramme[], t: number): ShortEpgNowNext {
  let current: ShortEpgProgramme | null = null;
  let next: ShortEpgProgramme | null = null;
  for (const p of programmes) {
    if (p.start <= t && t < p.stop) current = p;
    else if (p.start > t && (!next || p.start < next.start)) next = p;
  }
  return { current, next };
}

export function nowNextFromProgrammes(programmes: readonly ShortEpgProgramme[] | null | undefined, now: number = Date.now()): NowNextSummary {
  return summarizeNowNext(programmes ? pickNowNext(programmes, now) : null, now);
}

export function summarizeNowNext(answer: ShortEpgNowNext | null | undefined, now: number = Date.now()): NowNextSummary {
  const c = answer?.current ?? null;
  const n = answer?.next ?? null;
  const span = c ? c.stop - c.start : 0;
  return {
    current: c ? { title: c.title, start: c.start, stop: c.stop, progress: span > 0 ? Math.min(1, Math.max(0, (now - c.start) / span)) : 0 } : null,
    next: n ? { title: n.title, start: n.start, stop: n.stop } : null,
  };
}

export function shortEpgGuideRows(programmes: readonly ShortEpgProgramme[]) {
  return programmes.map((p) => ({ start: p.start, stop: p.stop, title: p.title, desc: p.desc, rawStart: p.start, rawStop: p.stop }));
}

async function listingsOf(res: Response, arrayBody: boolean): Promise<unknown[] | null> {
  if (!res.ok) return null;
  const body = (await res.json()) as unknown;
  if (body && typeof body === "object" && Array.isArray((body as Rec).epg_listings)) return (body as Rec).epg_listings as unknown[];
  if (arrayBody && Array.isArray(body)) return body;
  return null;
}

async function defaultFetchShortEpg(creds: ShortEpgCreds, channelId: string, limit: number): Promise<ShortEpgProgramme[] | null> {
  if (!isShortEpgCapable(creds)) return null;
  try {
    const res = await xtreamApiFetch("get_short_epg", { stream_id: channelId, limit: String(limit) }, creds.entryId ? { entryId: creds.entryId } : {});
    const rows = await listingsOf(res, true);
    return rows ? normaliseShortEpgListings(rows, Date.now()) : null;
  } catch {
    return null;
  }
}

async function defaultFetchChannelEpgTable(creds: ShortEpgCreds, channelId: string): Promise<ShortEpgProgramme[] | null> {
  if (!isShortEpgCapable(creds)) return null;
  for (const action of ["get_simple_data_table", "get_simple_date_table"]) {
    try {
      const res = await xtreamApiFetch(action, { stream_id: channelId }, creds.entryId ? { entryId: creds.entryId } : {});
      const rows = await listingsOf(res, false);
      if (rows) return normaliseShortEpgListings(rows, 0);
    } catch {
      // the next action may answer
    }
  }
  return null;
}

const credsKey = (c: ShortEpgCreds) => `${c.entryId ?? ""}|${c.host}|${c.user}`;

export function createShortEpgService(options: ShortEpgServiceOptions = {}): ShortEpgService {
  const fetchShortEpg = options.fetchShortEpg ?? defaultFetchShortEpg;
  const fetchTable = options.fetchChannelEpgTable ?? defaultFetchChannelEpgTable;
  const now = options.now ?? Date.now;
  const maxEntries = options.maxEntries ?? 64;
  const concurrency = options.concurrency ?? 4;
  const nowNextMaxTtl = options.nowNextMaxTtlMs ?? 900_000;
  const programmesTtl = options.programmesTtlMs ?? 900_000;
  const negativeTtl = options.negativeTtlMs ?? 60_000;

  const cache = new Map<string, { programmes: ShortEpgProgramme[]; expiresAt: number }>();
  const failed = new Map<string, number>();
  const inFlight = new Map<string, Promise<ShortEpgProgramme[] | null>>();
  const waiting: Array<() => void> = [];
  let running = 0;

  const read = (key: string) => {
    const hit = cache.get(key);
    if (!hit) return null;
    if (now() >= hit.expiresAt) {
      cache.delete(key);
      return null;
    }
    cache.delete(key);
    cache.set(key, hit);
    return hit;
  };
  const write = (key: string, programmes: ShortEpgProgramme[], expiresAt: number) => {
    cache.delete(key);
    cache.set(key, { programmes, expiresAt });
    while (cache.size > maxEntries) cache.delete(cache.keys().next().value as string);
  };
  const isFailed = (key: string) => {
    const at = failed.get(key);
    if (at === undefined) return false;
    if (now() - at < negativeTtl) return true;
    failed.delete(key);
    return false;
  };

  const schedule = <T>(task: () => Promise<T>): Promise<T> =>
    new Promise<T>((resolve, reject) => {
      const run = () => {
        running++;
        task()
          .then(resolve, reject)
          .finally(() => {
            running--;
            waiting.pop()?.();
          });
      };
      if (running < concurrency) run();
      else waiting.push(run);
    });

  const load = (key: string, fetcher: () => Promise<ShortEpgProgramme[] | null>, expiry: (list: ShortEpgProgramme[]) => number) => {
    const pending = inFlight.get(key);
    if (pending) return pending;
    const p = schedule(async () => {
      let list: ShortEpgProgramme[] | null = null;
      try {
        list = await fetcher();
      } catch {
        list = null;
      }
      if (inFlight.get(key) === p) inFlight.delete(key);
      if (Array.isArray(list)) write(key, list, expiry(list));
      else failed.set(key, now());
      return Array.isArray(list) ? list : null;
    });
    inFlight.set(key, p);
    return p;
  };

  return {
    async getNowNext(creds, channelId) {
      const key = `nowNext:${credsKey(creds)}:${channelId}`;
      if (isFailed(key)) return null;
      const hit = read(key);
      if (hit) return pickNowNext(hit.programmes, now());
      const list = await load(key, () => fetchShortEpg(creds, String(channelId), 4), (l) => {
        const t = now();
        const airing = pickNowNext(l, t).current;
        return Math.min(airing ? airing.stop : Infinity, t + nowNextMaxTtl);
      });
      return list ? pickNowNext(list, now()) : null;
    },
    async getProgrammes(creds, channelId) {
      const key = `programmes:${credsKey(creds)}:${channelId}`;
      if (isFailed(key)) return null;
      const hit = read(key);
      if (hit) return hit.programmes;
      return load(key, () => fetchTable(creds, String(channelId)), () => now() + programmesTtl);
    },
    clear() {
      cache.clear();
      failed.clear();
      inFlight.clear();
    },
  };
}

interface Tally {
  emptyIds: Set<string>;
  nonEmptyIds: Set<string>;
}
const tallies = new Map<string, Tally>();

/** Counts one answer towards the playlist's dead-provider rule. */
export function recordShortEpgResult(creds: ShortEpgCreds, channelId: string | number, nonEmpty: boolean): void {
  const pid = creds.entryId;
  if (!pid) return;
  const id = String(channelId);
  let t = tallies.get(pid);
  if (!t) tallies.set(pid, (t = { emptyIds: new Set(), nonEmptyIds: new Set() }));
  if (nonEmpty) {
    t.emptyIds.delete(id);
    t.nonEmptyIds.add(id);
    clearShortEpgDead(pid);
    return;
  }
  t.nonEmptyIds.delete(id);
  t.emptyIds.add(id);
  const total = t.emptyIds.size + t.nonEmptyIds.size;
  if (total >= DEAD_MIN_ANSWERS && t.emptyIds.size / total >= DEAD_EMPTY_SHARE && !isShortEpgDead(pid)) {
    tallies.delete(pid);
    markShortEpgDead(pid);
  }
}

/** The service with the dead-provider bookkeeping around it. */
export function wrapShortEpgService(inner: ShortEpgService): ShortEpgService {
  return {
    async getNowNext(creds, channelId) {
      const answer = await inner.getNowNext(creds, channelId);
      if (answer) recordShortEpgResult(creds, channelId, !!(answer.current || answer.next));
      return answer;
    },
    async getProgrammes(creds, channelId) {
      const answer = await inner.getProgrammes(creds, channelId);
      if (answer) recordShortEpgResult(creds, channelId, answer.length > 0);
      return answer;
    },
    clear: () => inner.clear(),
  };
}

let service: ShortEpgService | null = null;

export function getTvEpgService(): ShortEpgService {
  if (!service) {
    service = wrapShortEpgService(createShortEpgService());
    if (typeof document !== "undefined") document.addEventListener(ACTIVE_CHANGED_EVENT, () => service?.clear());
  }
  return service;
}

export function resetTvEpgForTests(): void {
  service?.clear();
  tallies.clear();
}

// =============================================================================
// Player
// =============================================================================

export interface TvPlaybackEvents {
  onEnded?: () => void;
  onLiveChannelChanged?: (channelId: string, name: string) => void;
}

export interface TvChannel {
  id: number | string;
  name?: string | null;
  logo?: string | null;
  chno?: number | null;
  tvgId?: string | null;
  tvgShift?: number | null;
  url?: string | null;
  userAgent?: string | null;
  referer?: string | null;
  manifestType?: string | null;
  drmScheme?: string | null;
  licenseKey?: string | null;
  [key: string]: unknown;
}

export interface TvLiveRequest {
  playlistId: string;
  channel: TvChannel;
  siblings?: readonly TvChannel[];
}

export interface TvMovieRequest {
  playlistId: string;
  movieId: number | string;
  containerExt?: string | null;
  title: string;
  logo?: string | null;
  resumeSeconds?: number;
  durationSeconds?: number;
}

export interface TvEpisodeRequest {
  playlistId: string;
  seriesId: number | string;
  season: number | string;
  episodeNum: number | string;
  episodeId: number | string;
  containerExt?: string | null;
  title: string;
  seriesName?: string | null;
  logo?: string | null;
  resumeSeconds?: number;
}

export interface TvCatchupRequest {
  playlistId: string;
  channel: TvChannel;
  startUtcMs: number;
  stopUtcMs: number;
  catchupId?: string | null;
  title: string;
  logo?: string | null;
  kind?: "programme" | "timeshift";
  timelineStartUtcMs?: number | null;
  timelineStopUtcMs?: number | null;
  timeshiftAnchorWindow?: { startUtcMs: number; stopUtcMs: number } | null;
  seekSeconds?: number;
  headers?: { userAgent?: string | null; referer?: string | null } | null;
}

export interface TvLiveTarget {
  playlistId: string;
  initialChannelId: string;
  currentChannelId: string;
  siblingsById: Map<string, { name: string; logo: string | null }>;
  channels: readonly TvChannel[];
  channelInfo: { id: string; name: string; logo: string | null; number: number | null; tvgId: string | null; tvgShift: number | null };
}

export interface ProgressObservation {
  state: ReceiverState;
  positionSeconds: number;
  durationSeconds?: number;
}

export interface TvProgressTarget {
  writer: { observe(o: ProgressObservation): void };
}

/** A throttled progress writer: the first observation, pauses, ends, then at most every intervalMs. */
export function createProgressWriter(o: { intervalMs: number; write: (obs: ProgressObservation) => void; now?: () => number }) {
  const now = o.now ?? Date.now;
  let last: number | null = null;
  return {
    observe(obs: ProgressObservation) {
      const t = now();
      if (last === null || obs.state === "paused" || obs.state === "ended" || t - last >= o.intervalMs) {
        last = t;
        o.write(obs);
      }
    },
  };
}

function progressWrite(playlistId: string, kind: "vod" | "episode", id: number | string, meta: Rec) {
  return (obs: ProgressObservation) => {
    if (!(obs.positionSeconds >= 1)) return;
    const duration = obs.durationSeconds ?? 0;
    setProgress(playlistId, kind, id, obs.positionSeconds, duration, meta);
    if (obs.state === "ended") {
      const done: Rec = { duration };
      if (kind === "episode") Object.assign(done, meta);
      markCompleted(playlistId, kind, id, done);
    }
  };
}

/** The sibling a typed number names: by channel number first, else by 1-based position. */
export function resolveChannelNumber(digits: string, channels: readonly TvChannel[]): TvChannel | null {
  if (!/^\d+$/.test(digits)) return null;
  const n = Number(digits);
  const byNumber = channels.find((c) => typeof c.chno === "number" && c.chno === n);
  if (byNumber) return byNumber;
  return n >= 1 && n <= channels.length ? channels[n - 1]! : null;
}

/**
 * Whether the local player can open a source: http(s), and rtsp for live. Unlike a cast receiver on
 * another machine, this player reaches loopback and local addresses, so they are not refused.
 */
export function isLocallyPlayableSrc(url: string, options: { live?: boolean } = {}): boolean {
  let u: URL;
  try {
    u = new URL(url);
  } catch {
    return false;
  }
  const scheme = u.protocol.toLowerCase();
  return scheme === "http:" || scheme === "https:" || (scheme === "rtsp:" && options.live === true);
}

const finiteOr = <T>(v: unknown, fallback: T): number | T => (typeof v === "number" && Number.isFinite(v) ? v : fallback);

/** The playlist's credentials (the active playlist's when the id names none). */
export async function credsForPlaylist(playlistId: string): Promise<XtreamCreds | null> {
  try {
    const entry = (await getState()).entries.find((e) => e._id === playlistId);
    if (entry) return entryToCreds(entry);
    return await loadCreds();
  } catch {
    return null;
  }
}

function cachedChannel(playlistId: string, id: string): TvChannel | null {
  for (const kind of ["live", "m3u"]) {
    const list = getCached<unknown>(playlistId, kind)?.data;
    if (!Array.isArray(list)) continue;
    const hit = (list as TvChannel[]).find((c) => c && String(c.id) === id);
    if (hit) return hit;
  }
  return null;
}

/** A channel's stream address: its own URL, else built from the playlist's account and live container. */
export async function resolveLiveStreamUrl(playlistId: string, channel: TvChannel, creds?: XtreamCreds | null): Promise<string | null> {
  if (typeof channel.url === "string" && channel.url.trim()) return channel.url.trim();
  const c = creds === undefined ? await credsForPlaylist(playlistId) : creds;
  if (!c || !c.host || !c.user || !c.pass) return null;
  return buildLiveStreamUrl(c, channel.id, c.liveContainer);
}

/** The resolved channel and its live play request, or null when it has no castable stream. */
export async function resolveLiveChannelCastDescriptor(
  playlistId: string,
  channel: TvChannel,
): Promise<{ channel: TvChannel; request: PlayRequest } | null> {
  const resolved = { ...(cachedChannel(playlistId, String(channel.id)) ?? {}), ...channel } as TvChannel;
  const src = await resolveLiveStreamUrl(playlistId, resolved);
  if (!src || !isLocallyPlayableSrc(src, { live: true })) return null;
  const headers = resolved.userAgent || resolved.referer ? { userAgent: resolved.userAgent ?? null, referer: resolved.referer ?? null } : undefined;
  const drm = resolved.manifestType || resolved.drmScheme || resolved.licenseKey
    ? { manifestType: resolved.manifestType ?? null, drmScheme: resolved.drmScheme ?? null, licenseKey: resolved.licenseKey ?? null }
    : undefined;
  const request = buildLiveCastDescriptor({ src, title: String(resolved.name ?? ""), logo: resolved.logo ?? undefined, headers, drm });
  return { channel: resolved, request };
}

// ---- player elements and on-screen display ----

interface PlayerParts {
  host: HTMLElement;
  elements: ReceiverElements;
  osd: TvOsd;
}

function el<K extends keyof HTMLElementTagNameMap>(tag: K, cls: string, id?: string): HTMLElementTagNameMap[K] {
  const e = document.createElement(tag);
  e.className = cls;
  if (id) e.id = id;
  return e;
}

let parts: PlayerParts | null = null;

export function ensureTvPlayer(): PlayerParts {
  // The player runtime wraps the video element when it mounts, so the layer is kept as long as its host is.
  if (parts && parts.host.isConnected && parts.host === document.getElementById("tv-player-host")) return parts;
  const host = document.getElementById("tv-player-host");
  if (!host) throw new Error(`${TAG} #tv-player-host missing`);
  const video = el("video", "tv-player-video", "tv-player-video");
  video.playsInline = true;
  video.setAttribute("playsinline", "");
  const titleWrap = el("div", "tv-player-title-wrap", "tv-player-title-wrap");
  const title = el("div", "tv-player-title", "tv-player-title");
  titleWrap.append(title);
  titleWrap.hidden = true;
  const loading = el("div", "tv-player-loading", "tv-player-loading");
  const spinner = el("div", "tv-player-spinner");
  const loadingTitle = el("div", "tv-player-loading-title", "tv-player-loading-title");
  loading.append(spinner, loadingTitle);
  loading.hidden = true;
  const paused = el("div", "tv-player-paused", "tv-player-paused");
  paused.setAttribute("aria-hidden", "true");
  paused.hidden = true;
  const error = el("div", "tv-player-error", "tv-player-error");
  error.setAttribute("role", "alert");
  const errorTitle = el("div", "tv-player-error-title", "tv-player-error-title");
  errorTitle.textContent = translate("receiver.error.title");
  const errorMessage = el("div", "tv-player-error-message", "tv-player-error-message");
  const retry = el("button", "tv-button tv-focus-inset tv-player-error-retry", "tv-player-error-retry");
  retry.type = "button";
  retry.textContent = translate("receiver.error.retry");
  error.append(errorTitle, errorMessage, retry);
  error.hidden = true;
  const osdRoot = el("div", "tv-osd");
  const osd = createTvOsd(osdRoot);
  host.replaceChildren(video, titleWrap, loading, paused, error, osdRoot);
  retry.addEventListener("click", () => retryLast?.());
  parts = {
    host,
    osd,
    elements: {
      idleEl: null,
      playerViewEl: host,
      videoEl: video,
      titleWrapEl: titleWrap,
      titleEl: title,
      loadingEl: loading,
      loadingTitleEl: loadingTitle,
      pausedEl: paused,
      errorEl: error,
      errorMessageEl: errorMessage,
      errorRetryEl: retry,
      errorCountdownEl: null,
    },
  };
  return parts;
}

export interface TvOsd {
  showLiveBanner(playlistId: string, info: TvLiveTarget["channelInfo"]): void;
  hideLiveBanner(): void;
  liveBannerVisible(): boolean;
  showZapDigits(digits: string): void;
  showZapMiss(digits: string): void;
  hideZap(): void;
  showVodScrub(position: number, duration: number | undefined, delta?: number): void;
  hideAll(): void;
}

const BANNER_MS = 4000;
const ZAP_MISS_MS = 1000;
const SCRUB_MS = 3000;
const DELTA_MS = 900;
const FADE_MS = 240;

/** Short-EPG answers the banner drew, by "playlistId:channelId". */
const bannerEpg = new Map<string, ShortEpgNowNext>();

export function createTvOsd(root: HTMLElement): TvOsd {
  const panel = (role: string) => {
    const p = el("div", `tv-osd-panel tv-osd-${role}`);
    p.dataset.role = role;
    p.hidden = true;
    root.append(p);
    return p;
  };
  const banner = panel("live-banner");
  const zap = panel("zap");
  const scrub = panel("vod-scrub");

  const logoBox = el("div", "tv-osd-logo");
  const bannerText = el("div", "tv-osd-banner-text");
  const head = el("div", "tv-osd-head");
  const number = el("span", "tv-osd-number");
  const name = el("span", "tv-osd-name");
  head.append(number, name);
  const nowRow = el("div", "tv-osd-now");
  const nowTitle = el("span", "tv-osd-now-title");
  const nowTime = el("span", "tv-osd-now-time");
  nowRow.append(nowTitle, nowTime);
  const nowBar = el("div", "tv-osd-bar");
  const nowFill = el("div", "tv-osd-bar-fill");
  nowBar.append(nowFill);
  const nextRow = el("div", "tv-osd-next");
  bannerText.append(head, nowRow, nowBar, nextRow);
  banner.append(logoBox, bannerText);

  const zapDigits = el("div", "tv-osd-digits");
  const zapStatus = el("div", "tv-osd-zap-status");
  zap.append(zapDigits, zapStatus);

  const scrubTimes = el("div", "tv-osd-scrub-times");
  const elapsed = el("span", "tv-osd-elapsed");
  const delta = el("span", "tv-osd-delta");
  const remaining = el("span", "tv-osd-remaining");
  scrubTimes.append(elapsed, delta, remaining);
  const scrubBar = el("div", "tv-osd-bar");
  const scrubFill = el("div", "tv-osd-bar-fill");
  scrubBar.append(scrubFill);
  scrub.append(scrubTimes, scrubBar);

  const timers = new Map<HTMLElement, ReturnType<typeof setTimeout>>();
  let deltaTimer: ReturnType<typeof setTimeout> | null = null;
  let bannerKey = "";

  const later = (p: HTMLElement, ms: number) => {
    const t = timers.get(p);
    if (t) clearTimeout(t);
    timers.set(p, setTimeout(() => hide(p), ms));
  };
  const stopAnimations = (p: HTMLElement) => {
    for (const a of p.getAnimations?.() ?? []) a.cancel();
  };
  const show = (p: HTMLElement) => {
    stopAnimations(p);
    const wasHidden = p.hidden;
    p.hidden = false;
    if (wasHidden && motionAllowed() && typeof p.animate === "function") {
      p.animate([{ opacity: 0, transform: "translateY(0.5rem)" }, { opacity: 1, transform: "none" }], { duration: FADE_MS, easing: MOTION_EASE });
    }
  };
  const hide = (p: HTMLElement) => {
    const t = timers.get(p);
    if (t) clearTimeout(t);
    timers.delete(p);
    if (p.hidden) return;
    stopAnimations(p);
    if (motionAllowed() && typeof p.animate === "function") {
      const a = p.animate([{ opacity: 1, transform: "none" }, { opacity: 0, transform: "translateY(0.5rem)" }], { duration: FADE_MS, easing: MOTION_EASE });
      a.onfinish = () => (p.hidden = true);
    } else p.hidden = true;
  };
  const fill = (f: HTMLElement, share: number) => {
    f.style.transition = motionAllowed() ? `transform ${FADE_MS}ms ${MOTION_EASE}` : "";
    f.style.transform = `scaleX(${Math.min(1, Math.max(0, share))})`;
  };

  const drawBanner = (playlistId: string, info: TvLiveTarget["channelInfo"]) => {
    logoBox.replaceChildren();
    if (info.logo) {
      const img = document.createElement("img");
      img.alt = "";
      setCachedImage(img, info.logo, "logo");
      logoBox.append(img);
    } else {
      logoBox.textContent = (info.name.trim()[0] ?? "?").toUpperCase();
    }
    number.hidden = info.number === null;
    number.textContent = info.number === null ? "" : String(info.number);
    name.textContent = info.name;
    let summary: NowNextSummary = { current: null, next: null };
    const guide = getProgrammesSync(playlistId);
    const gid = guide ? effectiveTvgId({ id: info.id, name: info.name, tvgId: info.tvgId, tvgShift: info.tvgShift }, playlistId) : "";
    if (guide && gid) summary = nowNextSummary(guide.programmes, { id: info.id, name: info.name, tvgId: info.tvgId, tvgShift: info.tvgShift }, playlistId);
    else summary = summarizeNowNext(bannerEpg.get(`${playlistId}:${info.id}`) ?? null);
    nowRow.hidden = nowBar.hidden = !summary.current;
    if (summary.current) {
      nowTitle.textContent = summary.current.title;
      nowTime.textContent = formatTimeRange(summary.current.start, summary.current.stop, getLocale());
      fill(nowFill, summary.current.progress);
    }
    nextRow.hidden = !summary.next;
    nextRow.textContent = summary.next ? `${translate("detail.upNext")} · ${summary.next.title}` : "";
  };

  return {
    showLiveBanner(playlistId, info) {
      bannerKey = `${playlistId}:${info.id}`;
      drawBanner(playlistId, info);
      show(banner);
      later(banner, BANNER_MS);
      const key = bannerKey;
      void (async () => {
        const creds = await credsForPlaylist(playlistId);
        const sc = tvEpgCreds(playlistId, creds);
        if (pickTvEpgSource(sc) !== "short-epg") return;
        const answer = await getTvEpgService().getNowNext(sc, info.id);
        if (!answer) return;
        bannerEpg.set(key, answer);
        if (bannerKey === key && !banner.hidden) drawBanner(playlistId, info);
      })().catch(() => {});
    },
    hideLiveBanner: () => hide(banner),
    liveBannerVisible: () => !banner.hidden,
    showZapDigits(digits) {
      const t = timers.get(zap);
      if (t) clearTimeout(t);
      timers.delete(zap);
      zap.classList.remove("tv-osd-zap-miss");
      zapDigits.textContent = digits;
      zapStatus.textContent = "";
      zapStatus.hidden = true;
      show(zap);
    },
    showZapMiss(digits) {
      zapDigits.textContent = digits;
      zap.classList.add("tv-osd-zap-miss");
      zapStatus.textContent = translate("tv.osd.channelNotFound");
      zapStatus.hidden = false;
      show(zap);
      later(zap, ZAP_MISS_MS);
    },
    hideZap: () => hide(zap),
    showVodScrub(position, duration, d) {
      elapsed.textContent = formatClockSeconds(position);
      const known = typeof duration === "number" && duration > 0;
      remaining.hidden = !known;
      remaining.textContent = known ? `-${formatClockSeconds(Math.max(0, duration - position))}` : "";
      scrubBar.hidden = !known;
      if (known) fill(scrubFill, position / duration);
      if (typeof d === "number") {
        delta.textContent = d >= 0 ? `+${d}s` : `${d}s`;
        delta.hidden = false;
        if (deltaTimer) clearTimeout(deltaTimer);
        deltaTimer = setTimeout(() => (delta.hidden = true), DELTA_MS);
      } else if (!deltaTimer) delta.hidden = true;
      show(scrub);
      later(scrub, SCRUB_MS);
    },
    hideAll() {
      for (const p of [banner, zap, scrub]) {
        const t = timers.get(p);
        if (t) clearTimeout(t);
        timers.delete(p);
        stopAnimations(p);
        p.hidden = true;
      }
    },
  };
}

// ---- player state ----

const DIGIT_COMMIT_MS = 1500;
const MAX_DIGITS = 6;
const PROGRESS_INTERVAL_MS = 5000;

interface Starting {
  engine: ReceiverEngine;
  gen: number;
}

let pair: EnginePair | null = null;
let active: ReceiverEngine | null = null;
let starting: Starting | null = null;
let generation = 0;
let events: TvPlaybackEvents = {};
let progressTarget: TvProgressTarget | null = null;
let liveTarget: TvLiveTarget | null = null;
let isLive = false;
let lastState: ReceiverState = "loading";
let lastPosition = 0;
let lastDuration: number | undefined;
let errorToastShown = false;
let playerShown = false;
let digits = "";
let digitTimer: ReturnType<typeof setTimeout> | null = null;
let retryLast: (() => void) | null = null;
let focusEl: Element | null = null;
let focusKey: string | null = null;
let chain: Promise<unknown> = Promise.resolve();
let keysInstalled = false;

const failToast = () => {
  showToast({ title: translate("tv.player.unavailable"), variant: "error" });
};

function clearDigits(): void {
  digits = "";
  if (digitTimer) clearTimeout(digitTimer);
  digitTimer = null;
}

function restoreFocus(): void {
  const target = focusEl && focusEl.isConnected ? focusEl : null;
  if (target instanceof HTMLElement) {
    target.focus({ preventScroll: true });
    return;
  }
  if (!focusKey) return;
  const main = document.getElementById("tv-main");
  const byKey = Array.from(main?.querySelectorAll<HTMLElement>("[data-focus-key]") ?? []).find((e) => e.getAttribute("data-focus-key") === focusKey);
  byKey?.focus({ preventScroll: true });
}

function hidePlayer(): void {
  parts?.osd.hideAll();
  if (parts) parts.host.hidden = true;
}

function engineCallbacks() {
  return {
    report(r: ReceiverReport) {
      // One engine serves every play: reports count while it is active or starting.
      if (active || starting) handleReport(r);
    },
    onSessionEnded: () => onSessionEnded(),
  };
}

function handleReport(r: ReceiverReport): void {
  if (r.state) lastState = r.state;
  if (typeof r.positionSeconds === "number" && Number.isFinite(r.positionSeconds) && r.state !== "idle" && r.state !== "error") lastPosition = r.positionSeconds;
  if (typeof r.durationSeconds === "number" && Number.isFinite(r.durationSeconds) && r.durationSeconds > 0) lastDuration = r.durationSeconds;
  progressTarget?.writer.observe({ state: r.state ?? lastState, positionSeconds: lastPosition, durationSeconds: positiveOrUndefined(r.durationSeconds) });
  if (r.state === "error" && active && !errorToastShown) {
    const panel = parts?.elements.errorEl;
    if (!panel || panel.hidden) {
      errorToastShown = true;
      showToast({ title: translate("receiver.error.title"), variant: "error" });
    }
  }
}

const positiveOrUndefined = (v: unknown) => (typeof v === "number" && Number.isFinite(v) && v > 0 ? v : undefined);

function onSessionEnded(): void {
  if (active || starting) {
    generation++;
    starting = null;
  }
  if (lastState !== "ended" && lastPosition > 0) progressTarget?.writer.observe({ state: "paused", positionSeconds: lastPosition, durationSeconds: lastDuration });
  const ended = events.onEnded;
  active = null;
  progressTarget = null;
  liveTarget = null;
  playerShown = false;
  isLive = false;
  lastState = "idle";
  lastDuration = undefined;
  clearDigits();
  parts?.osd.hideAll();
  restoreFocus();
  events = {};
  ended?.();
}

function ensureEngines(): EnginePair {
  const p = ensureTvPlayer();
  if (!pair) {
    const embedded = createEmbeddedReceiverEngine(p.elements, engineCallbacks());
    // No Android player bridge exists here, so there is never a native engine.
    pair = { embedded, native: null };
  }
  installKeys();
  return pair;
}

/** Stops what plays; its session end follows. */
export function stopTvPlayback(): void {
  generation++;
  active?.control("stop");
}

/** Back before the engine accepted the source: everything quietly undone, no onEnded. */
export function cancelTvPlayback(): void {
  generation++;
  starting?.engine.teardown();
  starting = null;
  events = {};
  progressTarget = null;
  liveTarget = null;
  playerShown = false;
  isLive = false;
  clearDigits();
  hidePlayer();
  restoreFocus();
}

interface StepOptions {
  events: TvPlaybackEvents;
  progressTarget?: TvProgressTarget | null;
  liveTarget?: TvLiveTarget | null;
  playOptions?: unknown;
}

async function startTvPlay(request: PlayRequest, gen: number, o: StepOptions): Promise<boolean> {
  let engines: EnginePair;
  try {
    engines = ensureEngines();
  } catch (e) {
    logger.error(`${TAG} play failed:`, e instanceof Error ? e.message : String(e));
    failToast();
    return false;
  }
  if (gen !== generation) return false;
  const focused = document.activeElement;
  focusEl = focused && focused !== document.body ? focused : focusEl;
  focusKey = focused?.closest?.("[data-focus-key]")?.getAttribute("data-focus-key") ?? focusKey;
  active?.teardown();
  active = null;
  starting?.engine.teardown();
  starting = null;
  clearDigits();
  events = o.events;
  progressTarget = o.progressTarget ?? null;
  liveTarget = o.liveTarget ?? null;
  isLive = !!request.isLive;
  lastState = "loading";
  lastPosition = 0;
  lastDuration = undefined;
  errorToastShown = false;
  parts?.osd.hideAll();
  const preference = getReceiverEngine();
  const req = request as ReceiverPlayRequest;
  if (chooseReceiverEngine(engines, req, preference) === engines.embedded) {
    playerShown = true;
    parts!.host.hidden = false;
    if (isLive && liveTarget) parts!.osd.showLiveBanner(liveTarget.playlistId, liveTarget.channelInfo);
  }
  let started = false;
  try {
    const result = await startWithEngineFallback(engines, req, {
      preference,
      playOptions: o.playOptions,
      onFallback: () => logger.info(`${TAG} native playback unavailable, falling back to embedded playback`),
      start: async (engine, r, opts) => {
        if (gen !== generation) return false;
        starting = { engine, gen };
        const ok = await engine.play(r, opts);
        if (gen !== generation) {
          if (ok && starting?.engine === engine) active = engine;
          else if (ok && active !== engine) engine.teardown();
          if (starting?.engine === engine) starting = null;
          return false;
        }
        if (ok) active = engine;
        if (starting?.engine === engine) starting = null;
        return ok;
      },
    });
    started = result.started;
  } catch (e) {
    logger.error(`${TAG} play failed:`, e instanceof Error ? e.message : String(e));
    started = false;
  }
  if (gen !== generation) return false;
  if (started) return true;
  // The start callback may have set it meanwhile.
  (starting as Starting | null)?.engine.teardown();
  starting = null;
  events = {};
  progressTarget = null;
  liveTarget = null;
  playerShown = false;
  hidePlayer();
  restoreFocus();
  failToast();
  return false;
}

/** Runs the play steps strictly one after another. */
function enqueue(step: () => Promise<boolean>): Promise<boolean> {
  const run = chain.then(step, step);
  chain = run.catch(() => false);
  return run;
}

async function frame(retry: () => void, build: (gen: number) => Promise<{ request: PlayRequest; options: StepOptions } | null>): Promise<boolean> {
  retryLast = retry;
  const gen = ++generation;
  let built: { request: PlayRequest; options: StepOptions } | null;
  try {
    built = await build(gen);
  } catch (e) {
    if (gen !== generation) return false;
    logger.error(`${TAG} play failed:`, e instanceof Error ? e.message : String(e));
    failToast();
    return false;
  }
  if (gen !== generation) return false;
  if (!built) {
    failToast();
    return false;
  }
  const b = built;
  return enqueue(() => (gen !== generation ? Promise.resolve(false) : startTvPlay(b.request, gen, b.options)));
}

function eventsOf(request: unknown, given?: TvPlaybackEvents): TvPlaybackEvents {
  if (given) return given;
  // Callers may pass the callbacks inside the request record.
  const r = request as Rec;
  const out: TvPlaybackEvents = {};
  if (typeof r.onEnded === "function") out.onEnded = r.onEnded as () => void;
  if (typeof r.onLiveChannelChanged === "function") out.onLiveChannelChanged = r.onLiveChannelChanged as TvPlaybackEvents["onLiveChannelChanged"];
  return out;
}

export function playTvLiveChannel(request: TvLiveRequest, given?: TvPlaybackEvents): Promise<boolean> {
  const ev = eventsOf(request, given);
  return frame(() => void playTvLiveChannel(request, ev), async () => {
    const resolved = await resolveLiveChannelCastDescriptor(request.playlistId, request.channel);
    if (!resolved) return null;
    const ch = request.channel;
    const name = (ch.name || resolved.channel.name || "") as string;
    const logo = (ch.logo || resolved.channel.logo || null) as string | null;
    pushRecent(request.playlistId, "live", Number(ch.id), name, logo);
    const siblings = request.siblings ?? [];
    const creds = await credsForPlaylist(request.playlistId);
    const resolvedSiblings = await Promise.all(
      siblings.map(async (s) => {
        let streamUrl: string | null = null;
        try {
          streamUrl = await resolveLiveStreamUrl(request.playlistId, s, creds);
        } catch (e) {
          logger.warn(`${TAG} sibling channel resolution failed:`, String(s.id), e instanceof Error ? e.message : String(e));
        }
        return { id: s.id, name: s.name ?? "", logo: s.logo ?? null, streamUrl, ua: s.userAgent ?? null, referer: s.referer ?? null, tvgId: s.tvgId ?? null, tvgShift: s.tvgShift ?? null };
      }),
    );
    const seen = new Set<string>();
    const withUrl = resolvedSiblings.filter((s) => s.streamUrl && !seen.has(String(s.id)) && seen.add(String(s.id)));
    const liveContext = withUrl.length && seen.has(String(ch.id)) ? { channels: withUrl, initialChannelId: String(ch.id) } : undefined;
    const position = siblings.findIndex((s) => String(s.id) === String(ch.id));
    const number = typeof ch.chno === "number" && Number.isFinite(ch.chno) ? ch.chno : position >= 0 ? position + 1 : null;
    const target: TvLiveTarget = {
      playlistId: request.playlistId,
      initialChannelId: String(ch.id),
      currentChannelId: String(ch.id),
      siblingsById: new Map(siblings.map((s) => [String(s.id), { name: s.name ?? "", logo: s.logo ?? null }])),
      channels: siblings,
      channelInfo: { id: String(ch.id), name, logo, number, tvgId: (ch.tvgId ?? resolved.channel.tvgId ?? null) as string | null, tvgShift: finiteOr(ch.tvgShift ?? resolved.channel.tvgShift, null) },
    };
    return { request: resolved.request, options: { events: ev, liveTarget: target, playOptions: liveContext ? { liveContext } : undefined } };
  });
}

async function vodCreds(playlistId: string): Promise<XtreamCreds | null> {
  const c = await credsForPlaylist(playlistId);
  return c && c.host && c.user && c.pass ? c : null;
}

export function playTvMovie(request: TvMovieRequest, given?: TvPlaybackEvents): Promise<boolean> {
  const ev = eventsOf(request, given);
  return frame(() => void playTvMovie(request, ev), async () => {
    const creds = await vodCreds(request.playlistId);
    if (!creds) return null;
    const src = buildMovieStreamUrl(creds, request.movieId, request.containerExt ?? null);
    if (!isLocallyPlayableSrc(src)) return null;
    const playRequest = buildVodCastDescriptor({ src, title: request.title, logo: request.logo ?? null, resumeSeconds: request.resumeSeconds, durationSeconds: request.durationSeconds });
    const meta = { name: request.title, logo: request.logo ?? null };
    const writer = createProgressWriter({ intervalMs: PROGRESS_INTERVAL_MS, write: progressWrite(request.playlistId, "vod", request.movieId, meta) });
    return { request: playRequest, options: { events: ev, progressTarget: { writer } } };
  });
}

export function playTvEpisode(request: TvEpisodeRequest, given?: TvPlaybackEvents): Promise<boolean> {
  const ev = eventsOf(request, given);
  return frame(() => void playTvEpisode(request, ev), async () => {
    const creds = await vodCreds(request.playlistId);
    if (!creds) return null;
    const src = buildSeriesStreamUrl(creds, request.episodeId, request.containerExt ?? null);
    if (!isLocallyPlayableSrc(src)) return null;
    const playRequest = buildVodCastDescriptor({ src, title: request.title, logo: request.logo ?? null, resumeSeconds: request.resumeSeconds });
    const meta = {
      seriesId: request.seriesId,
      season: request.season,
      episodeNum: request.episodeNum,
      episodeTitle: request.title,
      seriesName: request.seriesName ?? "",
      seriesLogo: request.logo ?? null,
    };
    const writer = createProgressWriter({ intervalMs: PROGRESS_INTERVAL_MS, write: progressWrite(request.playlistId, "episode", request.episodeId, meta) });
    return { request: playRequest, options: { events: ev, progressTarget: { writer } } };
  });
}

export function playTvCatchup(request: TvCatchupRequest, given?: TvPlaybackEvents): Promise<boolean> {
  const ev = eventsOf(request, given);
  return frame(() => void playTvCatchup(request, ev), async () => {
    const creds = await credsForPlaylist(request.playlistId);
    if (!creds) return null;
    const playRequest = await resolveCatchupPlayRequest(
      request.playlistId,
      creds,
      request.channel as never,
      request.startUtcMs,
      request.stopUtcMs,
      request.catchupId ?? null,
      {
        kind: request.kind ?? "programme",
        timelineStartUtcMs: request.timelineStartUtcMs ?? null,
        timelineStopUtcMs: request.timelineStopUtcMs ?? null,
        timeshiftAnchorWindow: request.timeshiftAnchorWindow ?? null,
        seekSeconds: request.seekSeconds ?? 0,
        title: request.title,
        logo: request.logo ?? null,
        headers: request.headers ?? null,
      },
    );
    return playRequest ? { request: playRequest, options: { events: ev } } : null;
  });
}

// ---- keys ----

function typeDigit(d: string): void {
  parts?.osd.hideLiveBanner();
  digits = (digits + d).slice(-MAX_DIGITS);
  parts?.osd.showZapDigits(digits);
  if (digitTimer) clearTimeout(digitTimer);
  digitTimer = setTimeout(commitDigits, DIGIT_COMMIT_MS);
}

function commitDigits(): void {
  const typed = digits;
  clearDigits();
  const target = liveTarget;
  if (!typed || !target) return;
  const channel = resolveChannelNumber(typed, target.channels);
  if (!channel) {
    parts?.osd.showZapMiss(typed);
    return;
  }
  parts?.osd.hideZap();
  void playTvLiveChannel({ playlistId: target.playlistId, channel, siblings: target.channels }, events);
}

function seekBy(delta: number): void {
  const to = Math.max(0, lastPosition + delta);
  active?.control("seek", to);
  if (active === pair?.embedded) parts?.osd.showVodScrub(to, lastDuration, delta);
}

function onKey(e: KeyboardEvent): void {
  const key = normalizeKey(e);
  const back = isBackKey(e);
  const digit = /^[0-9]$/.test(key) ? key : null;
  const take = () => {
    e.preventDefault();
    e.stopImmediatePropagation();
  };
  if (!active) {
    if (digit && playerShown && isLive) {
      take();
      typeDigit(digit);
    } else if (back && (starting || playerShown)) {
      take();
      cancelTvPlayback();
    }
    return;
  }
  const retry = parts?.elements.errorRetryEl;
  if (retry && document.activeElement === retry) return;
  const embeddedLive = active === pair?.embedded && isLive;
  if (embeddedLive && digit) {
    take();
    typeDigit(digit);
    return;
  }
  if (embeddedLive && digits && (key === "Enter" || key === " ")) {
    take();
    commitDigits();
    return;
  }
  if (embeddedLive && digits && back) {
    take();
    clearDigits();
    parts?.osd.hideZap();
    return;
  }
  if (key === "Enter" || key === " " || key === "MediaPlayPause") {
    take();
    active.control(lastState === "paused" ? "resume" : "pause");
    if (active === pair?.embedded) {
      if (isLive && liveTarget) parts?.osd.showLiveBanner(liveTarget.playlistId, liveTarget.channelInfo);
      else if (!isLive) parts?.osd.showVodScrub(lastPosition, lastDuration);
    }
    return;
  }
  if (!isLive && (key === "ArrowLeft" || key === "ArrowRight")) {
    take();
    seekBy(key === "ArrowLeft" ? -10 : 10);
    return;
  }
  if (embeddedLive && !digits && (key === "ArrowUp" || key === "ArrowDown")) {
    take();
    if (liveTarget) parts?.osd.showLiveBanner(liveTarget.playlistId, liveTarget.channelInfo);
    return;
  }
  if (back) {
    take();
    stopTvPlayback();
  }
}

function installKeys(): void {
  if (keysInstalled) return;
  keysInstalled = true;
  document.addEventListener("keydown", onKey, true);
  pushBackHandler(() => {
    if (active) {
      stopTvPlayback();
      return true;
    }
    if (starting || playerShown) {
      cancelTvPlayback();
      return true;
    }
    return false;
  });
}

/** What the player is doing, for tests and the views. */
export function tvPlaybackState() {
  return { active: !!active, starting: !!starting, playerShown, isLive, digits, lastState, lastPosition, lastDuration };
}
