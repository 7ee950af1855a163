// Shared formatting: HTML escaping, channel identities, relative times, sizes,
// clocks, ratings and file names that every file system accepts.

import { translate } from "./i18n";

const HTML_ESCAPES: Record<string, string> = { "&": "&amp;", "<": "&lt;", ">": "&gt;", '"': "&quot;", "'": "&#39;" };

export function escapeHtml(value: unknown): string {
  return String(value ?? "").replace(/[&<>"']/g, (c) => HTML_ESCAPES[c]);
}

/** "Ch 5 (#123)" when the number is a real number value, else "#123". */
export function formatChannelIdentity(number: unknown, id: unknown): string {
  if (typeof number === "number" && Number.isFinite(number)) {
    return translate("channel.identityNumbered", { number, id });
  }
  return translate("channel.identityId", { id });
}

/** Compact age of a duration in the interface language: "just now", "5m ago", "3h ago", "2d ago". */
export function formatAgoMs(ms: number): string {
  if (!(ms >= 60000)) return translate("common.justNow");
  const minutes = Math.floor(ms / 60000);
  if (minutes < 60) return translate("common.minutesAgo", { n: minutes });
  const hours = Math.floor(minutes / 60);
  if (hours < 24) return translate("common.hoursAgo", { n: hours });
  return translate("common.daysAgo", { n: Math.floor(hours / 24) });
}

export function formatAgo(timestamp: number | null | undefined): string | undefined {
  if (!timestamp) return undefined;
  return formatAgoMs(Date.now() - timestamp);
}

/** "0 B" for anything but a positive number (or a text holding one). */
export function formatBytes(bytes: unknown): string {
  const n = typeof bytes === "number" ? bytes : typeof bytes === "string" && bytes.trim() !== "" ? Number(bytes) : NaN;
  if (!Number.isFinite(n) || n <= 0) return "0 B";
  if (n < 1024) return `${n} B`;
  if (n < 1048576) return `${(n / 1024).toFixed(1)} KB`;
  if (n < 1073741824) return `${(n / 1048576).toFixed(1)} MB`;
  return `${(n / 1073741824).toFixed(2)} GB`;
}

function splitSeconds(total: number): [number, number, number] {
  const s = Number.isFinite(total) && total > 0 ? Math.floor(total) : 0;
  return [Math.floor(s / 3600), Math.floor((s % 3600) / 60), s % 60];
}

const two = (n: number) => String(n).padStart(2, "0");

function clock(totalSeconds: number, padMinutes: boolean): string {
  const [h, m, s] = splitSeconds(totalSeconds);
  if (h > 0) return `${h}:${two(m)}:${two(s)}`;
  return `${padMinutes ? two(m) : m}:${two(s)}`;
}

/** h:mm:ss from an hour on, else m:ss. */
export function formatClockMs(ms: number): string {
  return clock(ms / 1000, false);
}

/** h:mm:ss from an hour on, else mm:ss. */
export function formatClockSeconds(seconds: number): string {
  return clock(seconds, true);
}

export function formatSpan(start: number, end: number): string {
  return clock((end - start) / 1000, false);
}

/** Seconds of "m:ss" or "h:mm:ss"; 0 for anything else. */
export function parseClock(text: string): number {
  const t = String(text ?? "").trim();
  if (!t.includes(":")) return 0;
  const parts = t.split(":").map((p) => (p.trim() === "" ? 0 : Number(p)));
  if (parts.some((p) => !Number.isFinite(p))) return 0;
  if (parts.length === 3) return parts[0] * 3600 + parts[1] * 60 + parts[2];
  if (parts.length === 2) return parts[0] * 60 + parts[1];
  return 0;
}

function leadingNumber(value: unknown): number {
  if (value === null || value === undefined || value === "") return NaN;
  return parseFloat(String(value));
}

/** One decimal, capped at "10.0"; empty for missing or non-positive ratings. */
export function formatRating(value: unknown): string {
  const n = leadingNumber(value);
  if (!Number.isFinite(n) || n <= 0) return "";
  if (n > 10) return "10.0";
  return n.toFixed(1);
}

export function parseRating(value: unknown): number {
  const n = leadingNumber(value);
  return Number.isFinite(n) && n > 0 ? n : 0;
}

const RESERVED_NAMES = /^(CON|PRN|AUX|NUL|COM[1-9]|LPT[1-9])$/;

/** A file name Windows and POSIX file systems both accept. */
export function sanitizeFileName(name: unknown): string {
  let s = name === null || name === undefined || name === "" ? "download" : String(name);
  // eslint-disable-next-line no-control-regex
  s = s.replace(/[\\/:*?"<>|\u0000-\u001f]/g, "_");
  s = s.replace(/\s+/g, " ").trim();
  s = s.replace(/[. ]+$/, "").replace(/^\.+/, "");
  s = s.slice(0, 200).replace(/[. ]+$/, "");
  if (!s) return "download";
  if (RESERVED_NAMES.test(s.split(".")[0].toUpperCase())) s = `_${s}`;
  return s;
}
