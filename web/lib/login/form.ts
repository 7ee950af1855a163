// The sign-in form's rules without the page: guide address checks, backup
// candidates, the entry written per type, the live-container switch, local file
// acceptance and the messages of a connection test. Pure functions, so the page
// and its tests share them.

import { connectionFailureKey, type ConnectionTestResult, type SchemeResolution } from "../provider/connection-test";
import type { LiveContainer, PlaylistEntry, PlaylistMirror, PlaylistType } from "../data/creds";
import { translate } from "../platform/i18n";

export const LOCAL_MAX_BYTES = 26_214_400;
const M3U_HEAD_CHARS = 4096;
const M3U_MARK = /#EXTINF\s*:/i;

export type Tone = "info" | "good" | "warning" | "error" | "neutral";

// ---- guide addresses ----

/** http:// or https:// (any case), something after it, and no white space anywhere. */
export function isEpgUrl(value: string): boolean {
  const v = value.trim();
  return /^https?:\/\/\S+$/i.test(v) && !/\s/.test(value.trim());
}

export interface EpgRowCheck {
  /** Message key under the row, or null. */
  key: "login.epg.invalidUrl" | "login.epg.duplicateUrl" | null;
  tone: "error" | "warning" | null;
}

export interface EpgCheck {
  ok: boolean;
  primaryInvalid: boolean;
  rows: EpgRowCheck[];
}

/** The primary first (a malformed one fails at once), then each additional row in order. */
export function validateEpg(primary: string, rows: readonly string[]): EpgCheck {
  const p = primary.trim();
  if (p && !isEpgUrl(p)) return { ok: false, primaryInvalid: true, rows: rows.map(() => ({ key: null, tone: null })) };
  const seen = new Set<string>(p ? [p] : []);
  let ok = true;
  const out: EpgRowCheck[] = [];
  for (const raw of rows) {
    const v = raw.trim();
    if (!v) {
      out.push({ key: null, tone: null });
    } else if (!isEpgUrl(v)) {
      ok = false;
      out.push({ key: "login.epg.invalidUrl", tone: "error" });
    } else if (seen.has(v)) {
      ok = false;
      out.push({ key: "login.epg.duplicateUrl", tone: "warning" });
    } else {
      seen.add(v);
      out.push({ key: null, tone: null });
    }
  }
  return { ok, primaryInvalid: false, rows: out };
}

export interface EpgFields {
  epgUrl: string;
  additionalEpgUrls: string[];
  disableProviderEpg: boolean;
}

/** True when the guide settings of the form differ from the stored entry's. */
export function epgSettingsChanged(stored: Partial<PlaylistEntry>, form: EpgFields): boolean {
  if (!("epgUrl" in stored) || stored.epgUrl !== form.epgUrl) return true;
  const before = Array.isArray(stored.additionalEpgUrls) ? stored.additionalEpgUrls : [];
  if (before.length !== form.additionalEpgUrls.length || before.some((u, i) => u !== form.additionalEpgUrls[i])) return true;
  return (stored.disableProviderEpg === true) !== form.disableProviderEpg;
}

export interface EpgStatusLine {
  text: string;
  tone: "good" | "error" | null;
}

const NO_LINE: EpgStatusLine = { text: "", tone: null };

function sourceLine(source: Record<string, unknown>, locale: string): EpgStatusLine {
  if (source.status === "ok") {
    const count = typeof source.count === "number" && Number.isFinite(source.count) ? source.count : 0;
    return { text: translate("login.epg.sourceStatusOk", { count: formatCount(count, locale) }), tone: "good" };
  }
  const error = typeof source.error === "string" && source.error ? source.error : "Unknown error";
  return { text: translate("login.epg.sourceStatusError", { error }), tone: "error" };
}

/**
 * The guide fields' status lines for one report of the playlist's guide sources
 * (the guide data layer's status event): the primary line shows the primary
 * source only while the field still holds its address; each additional row the
 * additional source of the same address, else nothing.
 */
export function liveEpgStatusLines(
  sources: unknown,
  primary: string,
  rows: readonly string[],
  locale: string,
): { primary: EpgStatusLine; rows: EpgStatusLine[] } {
  const list = (Array.isArray(sources) ? sources : []).filter(
    (s): s is Record<string, unknown> => !!s && typeof s === "object" && typeof (s as { url?: unknown }).url === "string",
  );
  const p = primary.trim();
  const primarySource = list.find((s) => s.kind === "primary");
  return {
    primary: p && primarySource && primarySource.url === p ? sourceLine(primarySource, locale) : NO_LINE,
    rows: rows.map((raw) => {
      const v = raw.trim();
      const source = v ? list.find((s) => s.kind === "additional" && s.url === v) : undefined;
      return source ? sourceLine(source, locale) : NO_LINE;
    }),
  };
}

// ---- backup domains ----

export interface MirrorRowValue {
  serverUrl: string;
  username: string;
  password: string;
}

/** Rows in screen order: empty servers skipped, blank credentials taken from the primary. */
export function backupCandidates(rows: readonly MirrorRowValue[], primaryUser: string, primaryPass: string): PlaylistMirror[] {
  const out: PlaylistMirror[] = [];
  for (const row of rows) {
    const serverUrl = row.serverUrl.trim();
    if (!serverUrl) continue;
    const username = row.username.trim() || primaryUser.trim();
    const password = row.password.trim() || primaryPass.trim();
    if (!username || !password) continue;
    out.push({ serverUrl, username, password });
  }
  return out;
}

const RANK: Readonly<Record<string, number>> = { active: 3, expired: 2, inactive: 1 };

/** Index of the best answer (active > expired > inactive > anything else), the first winning ties. */
export function bestAnswerIndex(answers: readonly ConnectionTestResult[]): number {
  let best = 0;
  for (let i = 1; i < answers.length; i++) {
    if ((RANK[answers[i]!.status] ?? 0) > (RANK[answers[best]!.status] ?? 0)) best = i;
  }
  return best;
}

export function toneOfStatus(status: string): Tone {
  if (status === "active") return "good";
  if (status === "expired" || status === "inactive") return "warning";
  return "error";
}

/** Switch to MPEG-TS when the provider lists formats without HLS but with TS, unless the user chose. */
export function shouldSwitchToTs(touched: boolean, formats: unknown, current: string): boolean {
  if (touched || current === "ts" || !Array.isArray(formats) || formats.length === 0) return false;
  return !formats.includes("m3u8") && formats.includes("ts");
}

// ---- messages ----

function formatDate(ms: number, locale: string): string {
  try {
    return new Date(ms).toLocaleDateString(locale, { dateStyle: "short" } as Intl.DateTimeFormatOptions);
  } catch {
    return new Date(ms).toLocaleDateString();
  }
}

export function formatCount(n: number, locale: string): string {
  try {
    return n.toLocaleString(locale);
  } catch {
    return String(n);
  }
}

function playlistOk(count: number | undefined, locale: string): string {
  const head = translate("login.status.playlistOk");
  return count && count > 0 ? head + translate("login.status.playlistEntries", { count: formatCount(count, locale) }) : head + ".";
}

/** The text of one test answer, with the scheme-swap note when the other scheme answered. */
export function testAnswerMessage(tab: "xtream" | "m3u", res: SchemeResolution, locale: string): string {
  const t = res.test;
  let text: string;
  if (tab === "xtream" && (t.status === "active" || t.status === "expired" || t.status === "inactive")) {
    text = translate(
      t.status === "active" ? "login.status.connected" : t.status === "expired" ? "login.status.expired" : "login.status.inactive",
    );
    if (typeof t.expDate === "number" && Number.isFinite(t.expDate)) {
      text += translate("login.status.expiresOn", { date: formatDate(t.expDate, locale) });
    }
  } else if (tab === "m3u" && t.status === "active") {
    text = playlistOk(t.count, locale);
  } else {
    text = translate(connectionFailureKey(tab, t.reason ?? ""), { status: t.httpStatus ?? "" });
  }
  if (res.swapped) {
    text += " " + translate(res.scheme === "http" ? "login.status.schemeSwappedHttp" : "login.status.schemeSwappedHttps");
  }
  return text;
}

// ---- local files ----

/** The part of a path after its last slash or backslash. */
export function fileNameOfPath(path: string): string {
  const i = Math.max(path.lastIndexOf("/"), path.lastIndexOf("\\"));
  return i >= 0 ? path.slice(i + 1) : path;
}

/** The file name without a trailing .m3u or .m3u8 spelt all lower or all upper case. */
export function titleFromFileName(name: string): string {
  return name.replace(/\.(?:m3u8?|M3U8?)$/, "");
}

export function looksLikeM3U(text: string): boolean {
  const head = text.slice(0, M3U_HEAD_CHARS);
  return head.includes("#EXTM3U") || M3U_MARK.test(head);
}

export type LocalVerdict =
  | { ok: true }
  | { ok: false; key: "login.status.localEmpty" | "login.status.localNotM3u" | "login.status.localTooLarge"; size?: number };

/** Whether a picked text can become the playlist (the size by characters; byte sizes are checked before reading). */
export function checkLocalText(text: string, isHls: (t: string) => boolean): LocalVerdict {
  if (text.length > LOCAL_MAX_BYTES) return { ok: false, key: "login.status.localTooLarge", size: text.length };
  if (!text) return { ok: false, key: "login.status.localEmpty" };
  if (!looksLikeM3U(text) || isHls(text)) return { ok: false, key: "login.status.localNotM3u" };
  return { ok: true };
}

// ---- the entry ----

export interface CommonFields {
  title: string;
  emoji: string;
  accent: string;
  epg: EpgFields;
}

export function xtreamEntry(
  common: CommonFields,
  serverUrl: string,
  username: string,
  password: string,
  mirrors: PlaylistMirror[],
  liveContainer: LiveContainer,
): Partial<PlaylistEntry> {
  return {
    type: "xtream",
    title: common.title,
    emoji: common.emoji,
    accent: common.accent,
    serverUrl,
    username: username.trim(),
    password: password.trim(),
    mirrors,
    liveContainer: liveContainer === "ts" ? "ts" : "m3u8",
    epgUrl: common.epg.epgUrl,
    additionalEpgUrls: common.epg.additionalEpgUrls,
    disableProviderEpg: common.epg.disableProviderEpg,
  };
}

export function m3uEntry(common: CommonFields, url: string): Partial<PlaylistEntry> {
  return {
    type: "m3u",
    title: common.title,
    emoji: common.emoji,
    accent: common.accent,
    url,
    epgUrl: common.epg.epgUrl,
    additionalEpgUrls: common.epg.additionalEpgUrls,
  };
}

export function localEntry(common: CommonFields, file: { name: string; text: string }, headerEpg: string): Partial<PlaylistEntry> {
  return {
    type: "local-m3u" as PlaylistType,
    title: common.title || titleFromFileName(file.name),
    emoji: common.emoji,
    accent: common.accent,
    content: file.text,
    sourceName: file.name,
    epgUrl: common.epg.epgUrl || headerEpg || "",
    additionalEpgUrls: common.epg.additionalEpgUrls,
  };
}
