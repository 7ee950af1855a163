// Catch-up addresses: a past programme of a channel to the provider's
// recording. Xtream panels answer a timeshift path (or the legacy timeshift
// script) with the start in the server's wall-clock time and a length in whole
// minutes; M3U channels declare a catch-up mode and often an address template.
// Pure: no storage, no network.

/** The channel fields catch-up reads. */
export interface CatchupChannel {
  id?: number | string;
  url?: string | null;
  tvArchive?: number | string | null;
  tvArchiveDuration?: number | string | null;
  catchup?: string | null;
  catchupSource?: string | null;
  catchupDays?: number | string | null;
  catchupCorrection?: number | string | null;
}

export interface CatchupContext {
  startUtcMs: number;
  stopUtcMs: number;
  nowUtcMs: number;
  /** Hours the provider's archive clock is ahead of the guide (default 0). */
  catchupCorrectionHours?: number;
  /** The guide's `catchup-id`. */
  catchupId?: string;
}

export interface CatchupProfile {
  /** Seek granularity of the archive: 60 or 1 seconds. */
  granularitySeconds: number;
  /** The stream ends at the requested end instead of running on towards live. */
  terminates: boolean;
}

export interface XtreamTimeshiftRequest {
  baseUrl: string;
  username: string;
  password: string;
  streamId: string | number;
  startUtcMs: number;
  durationMinutes: number;
  serverOffsetMs: number;
  extension: string;
  form: "rest" | "legacy";
  catchupCorrectionMs?: number;
}

export interface XtreamServerInfo {
  time_now?: unknown;
  timestamp_now?: unknown;
  timezone?: unknown;
  [key: string]: unknown;
}

export interface XtreamStreamParts {
  baseUrl: string;
  username: string;
  password: string;
  streamId: string;
  extension: "m3u8" | "ts";
}

export const XTREAM_CATCHUP_CAPS: Readonly<CatchupProfile> = Object.freeze({ granularitySeconds: 60, terminates: true });

const DAY_MS = 86_400_000;
const MINUTE_MS = 60_000;
const QUARTER_HOUR_MS = 900_000;
const FLUSSONIC_MODES = new Set(["flussonic", "flussonic-hls", "flussonic-ts", "fs"]);

const pad = (n: number, width = 2) => String(n).padStart(width, "0");

function positive(v: unknown): number | null {
  const n = typeof v === "string" && v.trim() !== "" ? Number(v) : v;
  return typeof n === "number" && Number.isFinite(n) && n > 0 ? n : null;
}

function finiteOr(v: unknown, fallback: number): number {
  const n = typeof v === "string" && v.trim() !== "" ? Number(v) : v;
  return typeof n === "number" && Number.isFinite(n) ? n : fallback;
}

function text(v: unknown): string {
  return typeof v === "string" ? v : v === null || v === undefined ? "" : String(v);
}

/** The channel's catch-up mode: trimmed, lower case, "timeshift" read as "shift". */
export function catchupMode(channel: CatchupChannel | null | undefined): string {
  const mode = text(channel?.catchup).trim().toLowerCase();
  return mode === "timeshift" ? "shift" : mode;
}

export function hasCatchup(channel: CatchupChannel | null | undefined): boolean {
  if (!channel) return false;
  return Number(channel.tvArchive) === 1 || text(channel.catchup).trim() !== "" || text(channel.catchupSource).trim() !== "";
}

export function catchupWindowDays(channel: CatchupChannel | null | undefined): number {
  return positive(channel?.tvArchiveDuration) ?? positive(channel?.catchupDays) ?? 7;
}

export function isWithinCatchupWindow(channel: CatchupChannel | null | undefined, startMs: number, nowMs: number): boolean {
  if (!hasCatchup(channel)) return false;
  return startMs >= nowMs - catchupWindowDays(channel) * DAY_MS && startMs < nowMs;
}

export function catchupDurationMinutes(startMs: number, stopMs: number, nowMs: number): number {
  return Math.max(1, Math.ceil((Math.min(stopMs, nowMs) - startMs) / MINUTE_MS));
}

/** "2024-03-05:21-30": the UTC calendar fields of an instant. */
function xtreamStamp(ms: number): string {
  const d = new Date(ms);
  return `${pad(d.getUTCFullYear(), 4)}-${pad(d.getUTCMonth() + 1)}-${pad(d.getUTCDate())}:${pad(d.getUTCHours())}-${pad(d.getUTCMinutes())}`;
}

export function buildXtreamTimeshiftUrl(req: XtreamTimeshiftRequest): string {
  const base = text(req.baseUrl).replace(/\/+$/, "");
  const user = encodeURIComponent(text(req.username));
  const pass = encodeURIComponent(text(req.password));
  const id = encodeURIComponent(text(req.streamId));
  const stamp = xtreamStamp(req.startUtcMs - (req.catchupCorrectionMs ?? 0) + req.serverOffsetMs);
  const duration = req.durationMinutes;
  if (req.form === "legacy") {
    return `${base}/streaming/timeshift.php?username=${user}&password=${pass}&stream=${id}&start=${encodeURIComponent(stamp)}&duration=${duration}`;
  }
  const ext = text(req.extension).replace(/^\.+/, "");
  return `${base}/timeshift/${user}/${pass}/${duration}/${stamp}/${id}.${ext}`;
}

/** UTC offset of a named zone at an instant, from the platform's zone data; 0 when unknown. */
function zoneOffsetMs(zone: string, at: number): number {
  try {
    const name =
      new Intl.DateTimeFormat("en-US", { timeZone: zone, timeZoneName: "longOffset" })
        .formatToParts(new Date(at))
        .find((p) => p.type === "timeZoneName")?.value ?? "";
    const m = /^GMT([+-])(\d\d):(\d\d)$/.exec(name);
    if (!m) return 0;
    return (m[1] === "-" ? -1 : 1) * (Number(m[2]) * 60 + Number(m[3])) * MINUTE_MS;
  } catch {
    return 0;
  }
}

/** Milliseconds to add to UTC to read the server's clock. */
export function serverClockOffsetMs(info: XtreamServerInfo | null | undefined, now: number = Date.now()): number {
  if (!info || typeof info !== "object") return 0;
  const stamp = typeof info.time_now === "string" ? info.time_now.trim() : "";
  const epoch = finiteOr(info.timestamp_now, NaN);
  const m = /^(\d{4})-(\d{2})-(\d{2})[ T](\d{2}):(\d{2}):(\d{2})$/.exec(stamp);
  if (info.time_now != null && info.timestamp_now != null && Number.isFinite(epoch) && m) {
    const wall = Date.UTC(+m[1], +m[2] - 1, +m[3], +m[4], +m[5], +m[6]);
    const diff = wall - epoch * 1000;
    // Math.round sends an exact half towards positive infinity.
    return Math.round(diff / QUARTER_HOUR_MS) * QUARTER_HOUR_MS + 0;
  }
  if (typeof info.timezone === "string" && info.timezone.trim()) return zoneOffsetMs(info.timezone.trim(), now);
  return 0;
}

// ---- Templates ---------------------------------------------------------------

interface Fields {
  Y: number;
  m: number;
  d: number;
  H: number;
  M: number;
  S: number;
}

function localFields(ms: number): Fields {
  const t = new Date(ms);
  return { Y: t.getFullYear(), m: t.getMonth() + 1, d: t.getDate(), H: t.getHours(), M: t.getMinutes(), S: t.getSeconds() };
}

/** Format letters: Y m d H M S become the fields, anything else stays. */
function formatLetters(fmt: string, ms: number): string {
  const f = localFields(ms);
  let out = "";
  for (const ch of fmt) {
    switch (ch) {
      case "Y":
        out += pad(f.Y, 4);
        break;
      case "m":
        out += pad(f.m);
        break;
      case "d":
        out += pad(f.d);
        break;
      case "H":
        out += pad(f.H);
        break;
      case "M":
        out += pad(f.M);
        break;
      case "S":
        out += pad(f.S);
        break;
      default:
        out += ch;
    }
  }
  return out;
}

const PATTERN_TOKENS: ReadonlyArray<[string, (f: Fields) => string]> = [
  ["yyyy", (f) => pad(f.Y, 4)],
  ["yy", (f) => pad(f.Y % 100)],
  ["MM", (f) => pad(f.m)],
  ["M", (f) => String(f.m)],
  ["dd", (f) => pad(f.d)],
  ["d", (f) => String(f.d)],
  ["HH", (f) => pad(f.H)],
  ["H", (f) => String(f.H)],
  ["mm", (f) => pad(f.M)],
  ["m", (f) => String(f.M)],
  ["ss", (f) => pad(f.S)],
  ["s", (f) => String(f.S)],
];

/** Pattern tokens (yyyy, MM, dd, HH, mm, ss and their short forms), longest first at each position. */
function formatPattern(fmt: string, ms: number): string {
  const f = localFields(ms);
  let out = "";
  for (let i = 0; i < fmt.length; ) {
    const hit = PATTERN_TOKENS.find(([tok]) => fmt.startsWith(tok, i));
    if (hit) {
      out += hit[1](f);
      i += hit[0].length;
    } else {
      out += fmt[i];
      i++;
    }
  }
  return out;
}

const unix = (ms: number) => String(Math.floor(ms / 1000));
const replaceAll = (s: string, what: string, by: string) => s.split(what).join(by);

/** A template that seeks within one stream (a playseek or tvdr query parameter). */
export function isSeekTemplate(template: string | null | undefined): boolean {
  return /(?:^|[?&])(?:playseek|tvdr)(?:=|&|$)/i.test(text(template));
}

const END_PLACEHOLDER = /\{utcend(?::[^}]*)?\}|\$\{end(?::[^}]*)?\}|\{duration(?::\d+)?\}|\$\{duration\}|\$\{\(e\)[^}]*\}/;

export function expandCatchupTemplate(template: string, ctx: CatchupContext): string {
  const c = finiteOr(ctx.catchupCorrectionHours, 0) * 3_600_000;
  const start = ctx.startUtcMs;
  const now = ctx.nowUtcMs;
  const end = isSeekTemplate(template) ? ctx.stopUtcMs : Math.min(ctx.stopUtcMs, now);
  const D = Math.floor((end - start) / 1000);
  const O = Math.floor((now - (start - c)) / 1000);
  const B = start - c;
  const E = end - c;
  const N = now;
  let s = text(template);
  s = s.replace(/\$\{\((b|e)\)([^}]*)\}/g, (_m, which: string, fmt: string) => formatPattern(fmt, which === "b" ? B : E));
  const per = (value: number) => (_m: string, k: string) => {
    const div = Number(k);
    return div > 0 ? String(Math.floor(value / div)) : _m;
  };
  s = s.replace(/\{duration:(\d+)\}/g, per(D));
  s = s.replace(/\{offset:(\d+)\}/g, per(O));
  s = s.replace(/(?<!\$)\{utc:([^}]*)\}/g, (_m, fmt: string) => formatLetters(fmt, B));
  s = s.replace(/\$\{start:([^}]*)\}/g, (_m, fmt: string) => formatLetters(fmt, B));
  s = s.replace(/(?<!\$)\{utcend:([^}]*)\}/g, (_m, fmt: string) => formatLetters(fmt, E));
  s = s.replace(/\$\{end:([^}]*)\}/g, (_m, fmt: string) => formatLetters(fmt, E));
  s = s.replace(/(?<!\$)\{lutc:([^}]*)\}/g, (_m, fmt: string) => formatLetters(fmt, N));
  s = s.replace(/\$\{now:([^}]*)\}/g, (_m, fmt: string) => formatLetters(fmt, N));
  s = s.replace(/\$\{timestamp:([^}]*)\}/g, (_m, fmt: string) => formatLetters(fmt, N));
  s = replaceAll(replaceAll(s, "{utc}", unix(B)), "${start}", unix(B));
  s = replaceAll(replaceAll(s, "{utcend}", unix(E)), "${end}", unix(E));
  s = replaceAll(replaceAll(replaceAll(s, "{lutc}", unix(N)), "${now}", unix(N)), "${timestamp}", unix(N));
  s = replaceAll(replaceAll(s, "${duration}", String(D)), "{duration}", String(D));
  s = replaceAll(s, "${offset}", String(O));
  const f = localFields(B);
  s = replaceAll(s, "{Y}", pad(f.Y, 4));
  s = replaceAll(s, "{m}", pad(f.m));
  s = replaceAll(s, "{d}", pad(f.d));
  s = replaceAll(s, "{H}", pad(f.H));
  s = replaceAll(s, "{M}", pad(f.M));
  s = replaceAll(s, "{S}", pad(f.S));
  if (ctx.catchupId) s = replaceAll(s, "{catchup-id}", ctx.catchupId);
  return s;
}

function withUtcQuery(url: string, ctx: CatchupContext): string {
  return url + (url.includes("?") ? "&" : "?") + expandCatchupTemplate("utc={utc}&lutc={lutc}", ctx);
}

function flussonicUrl(url: string, mode: string, ctx: CatchupContext): string | null {
  const c = finiteOr(ctx.catchupCorrectionHours, 0) * 3_600_000;
  const absolute = Math.floor((ctx.startUtcMs - c) / 1000);
  const relative = Math.max(0, Math.floor((ctx.nowUtcMs - (ctx.startUtcMs - c)) / 1000));
  const own = /^(https?:\/\/[^/?#]+)\/(.+)\/([^/?#]*(?:mpegts|\.m3u8))(\?.*)?$/.exec(url);
  if (own) {
    const [, host, dir, last, query = ""] = own;
    if (last.endsWith("mpegts")) return `${host}/${dir}/timeshift_abs-${absolute}.ts${query}`;
    const name = last.slice(0, -".m3u8".length);
    return name === "index"
      ? `${host}/${dir}/timeshift_rel-${relative}.m3u8${query}`
      : `${host}/${dir}/${name}-timeshift_rel-${relative}.m3u8${query}`;
  }
  const any = /^([a-zA-Z][a-zA-Z0-9+.-]*:\/\/[^/?#]+)\/(.+)\/([^/?#]*)(\?.*)?$/.exec(url);
  if (!any) return null;
  const [, host, dir, , query = ""] = any;
  if (mode === "flussonic-ts" || mode === "fs") return `${host}/${dir}/timeshift_abs-${absolute}.ts${query}`;
  return `${host}/${dir}/timeshift_rel-${relative}.m3u8${query}`;
}

export function buildM3uCatchupUrl(channel: CatchupChannel | null | undefined, ctx: CatchupContext): string | null {
  const url = text(channel?.url);
  if (!url) return null;
  const mode = catchupMode(channel);
  const source = text(channel?.catchupSource);
  const expand = () => expandCatchupTemplate(source, ctx);
  if (mode === "" || mode === "default") return source ? expand() : withUtcQuery(url, ctx);
  if (mode === "append") return source ? url + expand() : withUtcQuery(url, ctx);
  if (mode === "shift") return withUtcQuery(url, ctx);
  if (FLUSSONIC_MODES.has(mode)) return flussonicUrl(url, mode, ctx);
  if (mode === "xc") return null;
  if (mode === "vod") {
    if (source) return expand();
    return ctx.catchupId ? expandCatchupTemplate("{catchup-id}", ctx) : null;
  }
  return source ? expand() : null;
}

export function catchupCapabilities(channel: CatchupChannel | null | undefined): CatchupProfile {
  const mode = catchupMode(channel);
  const source = text(channel?.catchupSource);
  if (mode === "xc") return { ...XTREAM_CATCHUP_CAPS };
  if (FLUSSONIC_MODES.has(mode)) return { granularitySeconds: 1, terminates: false };
  if (mode === "vod") return { granularitySeconds: 1, terminates: true };
  if (mode === "shift") return { granularitySeconds: 1, terminates: false };
  if (source && isSeekTemplate(source)) return { granularitySeconds: 1, terminates: false };
  if (source) return { granularitySeconds: 1, terminates: END_PLACEHOLDER.test(source) };
  return { granularitySeconds: 1, terminates: false };
}

/** The parts of an Xtream live address, as found (not decoded); null for any other address. */
export function parseXtreamStreamUrl(url: string | null | undefined): XtreamStreamParts | null {
  const m = /^(https?:\/\/[^/?#]+)\/(?:live\/)?([^/?#]+)\/([^/?#]+)\/([^/.?#]+)(?:\.(m3u8|ts))?(?:\?[^#]*)?$/i.exec(text(url).trim());
  if (!m) return null;
  const ext = (m[5] ?? "ts").toLowerCase() as "m3u8" | "ts";
  return { baseUrl: m[1], username: m[2], password: m[3], streamId: m[4], extension: ext };
}
