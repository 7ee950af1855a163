// Catch-up playback shared by the live TV page, the cast sender and TV mode:
// find an archive address that really plays (for Xtream by probing the
// provider's timeshift variants and remembering the one that answered), and
// the timeline arithmetic that lets a player show a whole programme over a
// stream that starts elsewhere. Also small guide display helpers.

import { ensureUserInfo, getCachedUserInfoSync, getServerInfoSync } from "../data/account-info";
import {
  buildM3uCatchupUrl,
  buildXtreamTimeshiftUrl,
  catchupCapabilities,
  catchupDurationMinutes,
  catchupMode,
  parseXtreamStreamUrl,
  serverClockOffsetMs,
  XTREAM_CATCHUP_CAPS,
  type CatchupChannel,
  type CatchupProfile,
  type XtreamServerInfo,
} from "../provider/catchup";
import { fmtBase, type XtreamCreds } from "../data/creds";
import { getNowNextForChannel, type GuideChannel } from "../data/epg-data";
import { escapeHtml as escapeHtmlText } from "../platform/format";
import { logger } from "../platform/log";
import { providerFetch } from "../provider/provider-fetch";
import { castDescriptorWithMime, type PlayRequest, type PlayRequestHeaders } from "./tv-cast-descriptor";
import type { Programme } from "../provider/xmltv-rules";

export type CatchupForm = "rest" | "legacy";
export type CatchupExtension = "m3u8" | "ts";
export interface CatchupVariant {
  form: CatchupForm;
  extension: CatchupExtension;
}

export interface CatchupSource {
  src: string;
  kindHint: "hls" | "ts";
  effectiveStartUtcMs: number;
  profile: CatchupProfile;
}

export interface TimelineWindow {
  startUtcMs: number;
  stopUtcMs: number;
}

export interface CatchupTimelineRequest {
  nowUtcMs?: number;
  kind: "programme" | "timeshift";
  startUtcMs: number;
  stopUtcMs: number;
  effectiveStartUtcMs: number;
  timelineStartUtcMs: number;
  timelineStartUtcMsWasExplicit?: boolean;
  timelineStopUtcMsOverride?: number | null;
  profileTerminates: boolean;
  timeshiftAnchorWindow?: TimelineWindow | null;
  seekSeconds?: number;
}

export interface CatchupTimeline {
  mountedStartUtcMs: number;
  timelineStartUtcMs: number;
  timelineStopUtcMs: number | null;
  timelineOffsetSeconds: number;
  timelineSpanSeconds: number;
  initialPositionSeconds: number;
}

export const CATCHUP_VARIANT_PREFIX = "xt_catchup_variant:";
export const LIVE_EDGE_MARGIN_NO_PROFILE_MS = 45_000;
export const LIVE_EDGE_MARGIN_MINUTE_MS = 115_000;
export const LIVE_EDGE_MARGIN_SECOND_MS = 55_000;
export const LIVE_EDGE_MARGIN_OPEN_MS = 10_000;
export const ARCHIVE_START_GUARD_MS = 60_000;
export const CATCHUP_PROBE_TIMEOUT_MS = 5_000;
export const SERVER_INFO_WAIT_MS = 5_000;

const FORMS: readonly CatchupForm[] = ["rest", "legacy"];
const DAY_MS = 86_400_000;

// ---- Remembered variant -------------------------------------------------------------------

export function readCatchupVariant(playlistId: string): CatchupVariant | null {
  try {
    const raw = localStorage.getItem(CATCHUP_VARIANT_PREFIX + playlistId);
    if (!raw) return null;
    const v = JSON.parse(raw) as Partial<CatchupVariant> | null;
    if (!v || (v.form !== "rest" && v.form !== "legacy") || (v.extension !== "m3u8" && v.extension !== "ts")) return null;
    return { form: v.form, extension: v.extension };
  } catch {
    return null;
  }
}

function rememberCatchupVariant(playlistId: string, v: CatchupVariant): void {
  try {
    localStorage.setItem(CATCHUP_VARIANT_PREFIX + playlistId, JSON.stringify(v));
  } catch {
    // Only costs extra probes next time.
  }
}

/** Candidates in probing order: the remembered one first (when allowed), then extension by form. */
export function catchupCandidates(remembered: CatchupVariant | null, extensions: readonly CatchupExtension[]): CatchupVariant[] {
  const out: CatchupVariant[] = [];
  if (remembered && extensions.includes(remembered.extension)) out.push(remembered);
  for (const extension of extensions) {
    for (const form of FORMS) {
      if (out.some((v) => v.form === form && v.extension === extension)) continue;
      out.push({ form, extension });
    }
  }
  return out.slice(0, 4);
}

function allowedExtensions(playlistId: string): CatchupExtension[] {
  const formats = getCachedUserInfoSync(playlistId)?.user_info?.allowed_output_formats;
  if (Array.isArray(formats) && !formats.some((f) => String(f).toLowerCase() === "m3u8")) return ["ts"];
  return ["m3u8", "ts"];
}

// ---- Probing ------------------------------------------------------------------------------

/** True when the address answers a two-byte range request with a success status. */
export async function probeCatchupUrl(url: string): Promise<boolean> {
  if (typeof AbortController === "undefined") return true;
  const ctl = new AbortController();
  const timer = setTimeout(() => ctl.abort(), CATCHUP_PROBE_TIMEOUT_MS);
  try {
    const res = await providerFetch(url, { headers: { Range: "bytes=0-1" }, logKind: "media", signal: ctl.signal });
    const ok = res.ok || res.status === 206;
    try {
      await res.body?.cancel();
    } catch {
      // The body is not needed.
    }
    return ok;
  } catch (e) {
    logger.warn("[xt:catchup] variant probe failed:", url, e instanceof Error ? e.message : String(e));
    return false;
  } finally {
    clearTimeout(timer);
  }
}

async function serverInfo(playlistId: string, creds: XtreamCreds | null | undefined): Promise<XtreamServerInfo | null> {
  const cached = getServerInfoSync(playlistId);
  if (cached) return cached;
  let timer: ReturnType<typeof setTimeout> | undefined;
  try {
    const late = new Promise<null>((resolve) => (timer = setTimeout(() => resolve(null), SERVER_INFO_WAIT_MS)));
    const doc = await Promise.race([ensureUserInfo(creds, playlistId).catch(() => null), late]);
    const info = doc?.server_info;
    return info && typeof info === "object" ? (info as XtreamServerInfo) : null;
  } catch {
    return null;
  } finally {
    clearTimeout(timer);
  }
}

interface XtreamTarget {
  baseUrl: string;
  username: string;
  password: string;
  streamId: string | number;
}

async function resolveXtreamCatchup(
  playlistId: string,
  creds: XtreamCreds | null | undefined,
  target: XtreamTarget,
  startUtcMs: number,
  stopUtcMs: number,
  correctionMs: number,
): Promise<CatchupSource | null> {
  const now = Date.now();
  const durationMinutes = catchupDurationMinutes(startUtcMs, stopUtcMs, now);
  const serverOffsetMs = serverClockOffsetMs(await serverInfo(playlistId, creds), now);
  for (const v of catchupCandidates(readCatchupVariant(playlistId), allowedExtensions(playlistId))) {
    const src = buildXtreamTimeshiftUrl({
      ...target,
      startUtcMs,
      durationMinutes,
      serverOffsetMs,
      extension: v.extension,
      form: v.form,
      catchupCorrectionMs: correctionMs,
    });
    if (!(await probeCatchupUrl(src))) continue;
    rememberCatchupVariant(playlistId, v);
    return {
      src,
      kindHint: v.extension === "m3u8" ? "hls" : "ts",
      effectiveStartUtcMs: Math.floor(startUtcMs / 60_000) * 60_000,
      profile: { ...XTREAM_CATCHUP_CAPS },
    };
  }
  logger.warn("[xt:catchup] all timeshift variants failed", playlistId, String(target.streamId));
  return null;
}

function hours(v: unknown): number {
  const n = typeof v === "string" && v.trim() !== "" ? Number(v) : v;
  return typeof n === "number" && Number.isFinite(n) ? n : 0;
}

export interface CatchupSourceChannel extends CatchupChannel {
  id?: number | string;
}

export async function resolveCatchupSource(
  playlistId: string,
  creds: XtreamCreds | null | undefined,
  channel: CatchupSourceChannel | null | undefined,
  startUtcMs: number,
  stopUtcMs: number,
  catchupId?: string | null,
): Promise<CatchupSource | null> {
  if (!channel) return null;
  const mode = catchupMode(channel);
  const correction = hours(channel.catchupCorrection);
  if (channel.url && mode !== "xc") {
    const src = buildM3uCatchupUrl(channel, {
      startUtcMs,
      stopUtcMs,
      nowUtcMs: Date.now(),
      catchupCorrectionHours: correction,
      catchupId: catchupId ?? undefined,
    });
    if (!src) return null;
    return {
      src,
      kindHint: /\.m3u8$/i.test(src.split("?")[0]) ? "hls" : "ts",
      effectiveStartUtcMs: Math.floor(startUtcMs / 1000) * 1000,
      profile: catchupCapabilities(channel),
    };
  }
  const correctionMs = correction * 3_600_000;
  if (mode === "xc") {
    const parts = parseXtreamStreamUrl(channel.url);
    if (!parts) return null;
    return resolveXtreamCatchup(playlistId, creds, parts, startUtcMs, stopUtcMs, correctionMs);
  }
  if (!creds?.host || !creds.user || !creds.pass || channel.id === undefined || channel.id === null) return null;
  const target = { baseUrl: fmtBase(creds.host, creds.port), username: creds.user, password: creds.pass, streamId: channel.id };
  return resolveXtreamCatchup(playlistId, creds, target, startUtcMs, stopUtcMs, correctionMs);
}

// ---- Timeline -----------------------------------------------------------------------------

export function computeCatchupTimeline(req: CatchupTimelineRequest): CatchupTimeline {
  const now = req.nowUtcMs ?? Date.now();
  let start = req.timelineStartUtcMs;
  let stop: number | null = req.timelineStopUtcMsOverride ?? null;
  if (stop === null && !req.profileTerminates) {
    const anchor = req.kind === "programme" ? { startUtcMs: req.startUtcMs, stopUtcMs: req.stopUtcMs } : (req.timeshiftAnchorWindow ?? null);
    if (anchor && anchor.stopUtcMs > now) {
      stop = anchor.stopUtcMs;
      if (!req.timelineStartUtcMsWasExplicit) start = anchor.startUtcMs;
    }
  }
  const span = stop !== null ? (stop - start) / 1000 : (Math.min(req.stopUtcMs, now) - start) / 1000;
  return {
    mountedStartUtcMs: req.effectiveStartUtcMs,
    timelineStartUtcMs: start,
    timelineStopUtcMs: stop,
    timelineOffsetSeconds: Math.max(0, (req.effectiveStartUtcMs - start) / 1000),
    timelineSpanSeconds: Math.max(1, Math.round(span)),
    initialPositionSeconds: Math.max(0, (req.startUtcMs - start) / 1000 + (req.seekSeconds ?? 0)),
  };
}

export function catchupMime(kindHint: string | null | undefined): string {
  return kindHint === "hls" ? "application/x-mpegURL" : "video/mp2t";
}

export interface CatchupPlayRequestOptions {
  kind?: "programme" | "timeshift";
  timelineStartUtcMs?: number | null;
  timelineStopUtcMs?: number | null;
  timeshiftAnchorWindow?: TimelineWindow | null;
  seekSeconds?: number;
  title: string;
  logo?: string | null;
  headers?: PlayRequestHeaders | null;
}

export async function resolveCatchupPlayRequest(
  playlistId: string,
  creds: XtreamCreds | null | undefined,
  channel: CatchupSourceChannel | null | undefined,
  startUtcMs: number,
  stopUtcMs: number,
  catchupId: string | null | undefined,
  options: CatchupPlayRequestOptions,
): Promise<PlayRequest | null> {
  const source = await resolveCatchupSource(playlistId, creds, channel, startUtcMs, stopUtcMs, catchupId);
  if (!source) return null;
  const explicit = typeof options.timelineStartUtcMs === "number" && Number.isFinite(options.timelineStartUtcMs);
  const timeline = computeCatchupTimeline({
    kind: options.kind ?? "programme",
    startUtcMs,
    stopUtcMs,
    effectiveStartUtcMs: source.effectiveStartUtcMs,
    timelineStartUtcMs: explicit ? (options.timelineStartUtcMs as number) : startUtcMs,
    timelineStartUtcMsWasExplicit: explicit,
    timelineStopUtcMsOverride: options.timelineStopUtcMs ?? null,
    profileTerminates: source.profile.terminates,
    timeshiftAnchorWindow: options.timeshiftAnchorWindow ?? null,
    seekSeconds: options.seekSeconds ?? 0,
  });
  return castDescriptorWithMime({
    src: source.src,
    mime: catchupMime(source.kindHint),
    title: options.title,
    logo: options.logo ? options.logo : undefined,
    headers: options.headers ?? undefined,
    durationSeconds: timeline.timelineSpanSeconds,
    timelineOffsetSeconds: timeline.timelineOffsetSeconds,
    resumeSeconds: timeline.initialPositionSeconds > 0 ? timeline.initialPositionSeconds : undefined,
  });
}

// ---- Seeking and resuming -----------------------------------------------------------------

export function liveEdgeMarginMs(profile?: CatchupProfile | null): number {
  if (!profile) return LIVE_EDGE_MARGIN_NO_PROFILE_MS;
  if (profile.terminates && profile.granularitySeconds === 60) return LIVE_EDGE_MARGIN_MINUTE_MS;
  if (profile.terminates && profile.granularitySeconds === 1) return LIVE_EDGE_MARGIN_SECOND_MS;
  return LIVE_EDGE_MARGIN_OPEN_MS;
}

export interface SeekContext {
  nowUtcMs: number;
  catchupWindowMs: number;
  profile?: CatchupProfile | null;
}

export type SeekTarget = { kind: "live" } | { kind: "shifted"; targetUtcMs: number };

export function resolveSeekTarget(targetUtcMs: number, ctx: SeekContext): SeekTarget {
  const latest = ctx.nowUtcMs - liveEdgeMarginMs(ctx.profile);
  const earliest = ctx.nowUtcMs - ctx.catchupWindowMs + ARCHIVE_START_GUARD_MS;
  if (latest <= earliest) return { kind: "live" };
  return { kind: "shifted", targetUtcMs: Math.min(latest, Math.max(earliest, targetUtcMs)) };
}

export function alignSeekToChunk(targetUtcMs: number, limitUtcMs: number, chunkMs: number): number {
  if (!(chunkMs > 1000)) return targetUtcMs;
  const chunkStart = Math.floor(targetUtcMs / chunkMs) * chunkMs;
  if (chunkStart + chunkMs > limitUtcMs) return targetUtcMs - (chunkStart + chunkMs - limitUtcMs + 1000);
  return targetUtcMs;
}

export function seekStaysLive(distanceMs: number, ctx: { lastSeekWasLive: boolean; profile?: CatchupProfile | null }): boolean {
  if (!ctx.lastSeekWasLive) return false;
  const bound = ctx.profile ? Math.max(10_000, liveEdgeMarginMs(ctx.profile)) : 10_000;
  return Math.abs(distanceMs) < bound;
}

export function clampRelativeSeek(pendingUtcMs: number | null, currentUtcMs: number, stepMs: number, ctx: SeekContext): number {
  const target = (pendingUtcMs ?? currentUtcMs) + stepMs;
  const upper = ctx.nowUtcMs - liveEdgeMarginMs(ctx.profile) - 1000;
  const lower = ctx.nowUtcMs - ctx.catchupWindowMs + ARCHIVE_START_GUARD_MS;
  return Math.max(lower, Math.min(upper, target));
}

export interface ResumeContext {
  nowUtcMs: number;
  pausedAbsUtcMs: number;
  bufferedEndAbsUtcMs: number;
  wasLive: boolean;
  archiveCapable: boolean;
  profile?: CatchupProfile | null;
}

export function resumeStrategyAfterPause(ctx: ResumeContext): "native" | "reseek" | "live" {
  const pausedFor = ctx.nowUtcMs - ctx.pausedAbsUtcMs;
  if (pausedFor <= 10_000) return "native";
  if (ctx.wasLive) {
    if (ctx.archiveCapable) return pausedFor >= liveEdgeMarginMs(ctx.profile) ? "reseek" : "native";
    return pausedFor > 60_000 ? "live" : "native";
  }
  return ctx.pausedAbsUtcMs < ctx.bufferedEndAbsUtcMs ? "native" : "reseek";
}

export interface SegmentContext {
  segmentSeconds: number;
  currentAbsUtcMs: number;
  nowUtcMs: number;
  programme: TimelineWindow | null;
  strikes: number;
  profile?: CatchupProfile | null;
}

export type SegmentAction = { action: "live"; strikes: number } | { action: "remount"; nextStopUtcMs: number; strikes: number };

export function nextSegmentAction(ctx: SegmentContext): SegmentAction {
  const strikes = ctx.segmentSeconds >= 30 ? 0 : ctx.strikes + 1;
  if (strikes > 3 || ctx.nowUtcMs - ctx.currentAbsUtcMs <= liveEdgeMarginMs(ctx.profile)) return { action: "live", strikes };
  const p = ctx.programme;
  if (p && p.startUtcMs <= ctx.currentAbsUtcMs && ctx.currentAbsUtcMs < p.stopUtcMs) {
    return { action: "remount", nextStopUtcMs: Math.min(p.stopUtcMs, ctx.nowUtcMs), strikes };
  }
  if (ctx.segmentSeconds < 5) return { action: "live", strikes };
  return { action: "remount", nextStopUtcMs: ctx.nowUtcMs, strikes };
}

// ---- Guide display helpers ----------------------------------------------------------------

export interface NowNextSummary {
  current: { title: string; start: number; stop: number; progress: number } | null;
  next: { title: string; start: number; stop: number } | null;
}

export function nowNextSummary(
  programmes: Map<string, Programme[]> | null | undefined,
  channel: GuideChannel | null | undefined,
  playlistId: string,
  t: number = Date.now(),
): NowNextSummary {
  const { current, next } = getNowNextForChannel(programmes, channel, playlistId, t);
  const length = current ? current.stop - current.start : 0;
  return {
    current: current
      ? { title: current.title, start: current.start, stop: current.stop, progress: length > 0 ? Math.min(1, Math.max(0, (t - current.start) / length)) : 0 }
      : null,
    next: next ? { title: next.title, start: next.start, stop: next.stop } : null,
  };
}

export function formatTimeRange(start: number, stop: number, locale?: string | string[]): string {
  try {
    const f = new Intl.DateTimeFormat(locale, { hour: "numeric", minute: "2-digit" });
    return `${f.format(new Date(start))}\u2013${f.format(new Date(stop))}`;
  } catch {
    return "";
  }
}

export function programmesNext24h<T extends { start: number; stop: number }>(list: readonly T[] | null | undefined, from: number): T[] {
  if (!list) return [];
  return list.filter((p) => p.stop > from && p.start < from + DAY_MS).sort((a, b) => a.start - b.start);
}

export function decodeMaybeBase64(value: unknown): string {
  if (typeof value !== "string" || value === "") return typeof value === "string" ? value : "";
  if (/[^A-Za-z0-9+/=\s]/.test(value)) return value;
  const compact = value.replace(/\s+/g, "");
  if (compact.length % 4 !== 0) return value;
  try {
    const bin = atob(compact);
    const bytes = Uint8Array.from(bin, (c) => c.charCodeAt(0));
    const text = new TextDecoder("utf-8").decode(bytes);
    return text.trim() === "" ? value : text;
  } catch {
    return value;
  }
}

export function escapeHtml(value: unknown): string {
  return escapeHtmlText(value);
}
