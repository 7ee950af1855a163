// The single logger of page code. Every line is redacted before it is printed,
// handed to listeners or forwarded to the host's log plugin, so credentials in
// addresses, query values, Xtream stream paths, credential headers and JSON
// documents never leave the page. The native logger applies the same rules; the
// cases both must pass are in tests/fixtures/redaction-cases.json.

import { hasHost, hostLog, type HostLogLevel } from "./host";

export type LogLevel = HostLogLevel;
export type LogLineListener = (level: LogLevel, message: string) => void;

const CREDENTIAL_NAMES = "username|user|password|pass|token|authorization|auth|key|api_key|apikey";

// "//user:pass@host" → "//***@host".
// A raw "@" inside the password still belongs to the user info: the last "@"
// before the host ends it.
const USER_INFO = /\/\/[^/\s?#]+@/g;
// "?password=secret&x" → "?password=***&x" (an empty value becomes "***" too).
const QUERY_VALUE = new RegExp(`\\b(${CREDENTIAL_NAMES})=[^&#\\s"]*`, "gi");
// "/live/USER/PASS/123.ts" → "/live/***/***/123.ts".
const STREAM_PATH = /\/(live|movie|series|timeshift|hls|hlsr)\/[^/\s?#]+\/[^/\s?#]+\//gi;
// "/hlsr/TOKEN/USER/PASS/…" carries three secrets; hide all three before the
// two-segment rule would leave the password behind.
const HLSR_TOKEN_PATH = /\/(hlsr)\/[^/\s?#]+\/[^/\s?#]+\/[^/\s?#]+\//gi;
// "\"password\": \"x\"" → "\"password\": \"***\"".
// Escaped quotes inside the value are part of it; a value cut off by the end
// of the text is masked to the end.
const JSON_VALUE = new RegExp(`("(?:${CREDENTIAL_NAMES})"\\s*:\\s*)"(?:[^"\\\\]|\\\\[\\s\\S]?)*(?:"|$)`, "gi");
// The short Xtream live form "http://host:port/USER/PASS/123" with or without
// an extension of any name: exactly two segments between the authority and a
// numeric id that ends the path.
const SHORT_STREAM_PATH =
  /(\b[a-z][a-z0-9+.-]*:\/\/[^/\s?#"']+\/)[^/\s?#"']+\/[^/\s?#"']+\/(\d+(?:\.[a-z0-9]+)?)(?![a-z0-9/._%-])/gi;
// "Authorization: Bearer abc" → "Authorization: Bearer ***", "Cookie: a=b" →
// "Cookie: ***": the value to the end of the line (or a closing quote inside a
// JSON string); an authorization scheme word is kept.
const HEADER_VALUE = /(^|[^\w-])(proxy-authorization|authorization|set-cookie|cookie)([ \t]*:[ \t]*)([^\s"][^\r\n"]*)/gi;
const AUTH_SCHEME = /^[a-z0-9-]+ /i;

function maskHeader(_m: string, before: string, name: string, colon: string, value: string): string {
  const scheme = name.toLowerCase().endsWith("authorization") ? (AUTH_SCHEME.exec(value)?.[0] ?? "") : "";
  return `${before}${name}${colon}${scheme}***`;
}

/** Hides credentials in a text. null and undefined give the empty text. */
export function redact(value: unknown): string {
  if (value === null || value === undefined) return "";
  let text: string;
  try {
    text = typeof value === "string" ? value : String(value);
  } catch {
    return "";
  }
  return text
    .replace(USER_INFO, "//***@")
    .replace(QUERY_VALUE, "$1=***")
    .replace(HLSR_TOKEN_PATH, "/$1/***/***/***/")
    .replace(STREAM_PATH, "/$1/***/***/")
    .replace(SHORT_STREAM_PATH, "$1***/***/$2")
    .replace(HEADER_VALUE, maskHeader)
    .replace(JSON_VALUE, '$1"***"');
}

/** Deep copy with every text redacted; a list or object met twice becomes "[circular]". */
export function redactDeep<T>(value: T): T {
  const seen = new WeakSet<object>();
  const walk = (v: unknown): unknown => {
    if (typeof v === "string") return redact(v);
    if (v === null || typeof v !== "object") return v;
    if (seen.has(v)) return "[circular]";
    seen.add(v);
    if (Array.isArray(v)) return v.map(walk);
    const out: Record<string, unknown> = {};
    for (const k of Object.keys(v)) out[k] = walk((v as Record<string, unknown>)[k]);
    return out;
  };
  return walk(value) as T;
}

function errorRecord(e: Error): Record<string, unknown> {
  const rec: Record<string, unknown> = { name: e.name, message: e.message };
  if (e.stack) rec.stack = e.stack;
  return rec;
}

function plainText(value: unknown): string {
  try {
    return String(value);
  } catch {
    return "";
  }
}

/** JSON text of a value with nested errors spelled out; undefined when JSON gives nothing or fails. */
function jsonText(value: unknown): string | undefined {
  try {
    const text = JSON.stringify(value, (_k, v: unknown) => (v instanceof Error ? errorRecord(v) : v));
    return typeof text === "string" ? text : undefined;
  } catch {
    return undefined;
  }
}

function argText(arg: unknown): string {
  if (typeof arg === "string") return arg;
  if (arg instanceof Error) return arg.stack || arg.message;
  return jsonText(arg) ?? plainText(arg);
}

/** The redacted form of one console argument, keeping its kind where possible. */
function consoleArg(arg: unknown): unknown {
  if (typeof arg === "string") return redact(arg);
  if (arg instanceof Error) return redact(arg.stack || arg.message);
  if (arg === null || typeof arg !== "object") return arg;
  const json = jsonText(arg);
  if (json === undefined) return redact(plainText(arg));
  const cleaned = redact(json);
  if (cleaned === json) return arg;
  try {
    return JSON.parse(cleaned);
  } catch {
    return cleaned;
  }
}

const listeners = new Set<LogLineListener>();

/** Subscribes to every forwarded line (error, warn, info); returns the unsubscribe function. */
export function onLogLine(listener: LogLineListener): () => void {
  listeners.add(listener);
  return () => {
    listeners.delete(listener);
  };
}

function forward(level: LogLevel, args: unknown[]): void {
  let message: string;
  try {
    message = redact(args.map(argText).join(" "));
  } catch {
    return;
  }
  for (const l of [...listeners]) {
    try {
      l(level, message);
    } catch {
      // A failing listener must not keep the line from the others or from the log file.
    }
  }
  try {
    if (hasHost()) hostLog(level, message).catch(() => {});
  } catch {
    // No log plugin: the line reached the console and the listeners only.
  }
}

function toConsole(level: "error" | "warn", args: unknown[]): void {
  try {
    const shown = args.map(consoleArg);
    if (level === "error") console.error(...shown);
    else console.warn(...shown);
  } catch {
    // The console is best effort.
  }
}

export const logger = {
  error(...args: unknown[]): void {
    toConsole("error", args);
    forward("error", args);
  },
  warn(...args: unknown[]): void {
    toConsole("warn", args);
    forward("warn", args);
  },
  info(...args: unknown[]): void {
    forward("info", args);
  },
  debug(..._args: unknown[]): void {},
  log(..._args: unknown[]): void {},
};
