// A short, redacted record of the provider requests of this run: a ring of the
// latest 200 entries, mirrored in session storage so it survives page changes.

import { redact } from "../platform/log";

export const NET_LOG_CHANGED_EVENT = "xt:net-log-changed";
const CAPACITY = 200;
const FALLBACK_ENTRIES = 50;
const SESSION_KEY = "xt_netlog_v1";
const IMAGES_KEY = "xt_netlog_images";
const URL_MAX = 200;
const ERROR_MAX = 160;

export type NetKind = "api" | "playlist" | "epg" | "image" | "media" | "manifest-probe" | "update" | "other";
export type NetTransport = "host" | "native" | "host-fallback";
export type NetOutcome = "ok" | "error" | "aborted";

export interface NetLogEntry {
  seq: number;
  startedAt: number;
  durationMs: number;
  method: string;
  url: string;
  kind: string;
  transport: string;
  status: number | null;
  ok: boolean;
  outcome: string;
  error?: string;
}

export interface NetRequestInfo {
  method?: string;
  url?: string;
  kind?: NetKind | string;
  transport?: NetTransport | string;
  startedAt?: number;
  endedAt?: number;
  status?: number | null;
  error?: unknown;
  outcome?: NetOutcome | string;
}

export interface NetLogSnapshot {
  capacity: number;
  recorded: number;
  dropped: number;
  entries: NetLogEntry[];
}

let ring: NetLogEntry[] = [];
let recorded = 0;
let dropped = 0;
let seq = 0;
let flushPending = false;
let sessionCopyOn = true;
let imagesOn = false;

function session(): Storage | null {
  try {
    return typeof sessionStorage !== "undefined" ? sessionStorage : null;
  } catch {
    return null;
  }
}

function local(): Storage | null {
  try {
    return typeof localStorage !== "undefined" ? localStorage : null;
  } catch {
    return null;
  }
}

function isEntry(e: unknown): e is NetLogEntry {
  if (!e || typeof e !== "object") return false;
  const r = e as Record<string, unknown>;
  return (
    typeof r.seq === "number" &&
    typeof r.startedAt === "number" &&
    typeof r.durationMs === "number" &&
    typeof r.method === "string" &&
    typeof r.url === "string" &&
    typeof r.kind === "string" &&
    typeof r.transport === "string" &&
    typeof r.outcome === "string" &&
    typeof r.ok === "boolean"
  );
}

function restore(): void {
  try {
    const text = session()?.getItem(SESSION_KEY);
    if (text) {
      const doc = JSON.parse(text) as Record<string, unknown>;
      if (doc && Array.isArray(doc.entries)) {
        const kept = doc.entries.filter(isEntry).slice(-CAPACITY);
        ring = kept;
        recorded = typeof doc.recorded === "number" ? doc.recorded : kept.length;
        dropped = typeof doc.dropped === "number" ? doc.dropped : 0;
        seq = kept.reduce((m, e) => Math.max(m, e.seq), 0);
      }
    }
  } catch {
    ring = [];
    recorded = 0;
    dropped = 0;
    seq = 0;
  }
  try {
    imagesOn = local()?.getItem(IMAGES_KEY) === "1";
  } catch {
    imagesOn = false;
  }
}

function errorText(error: unknown): string {
  if (typeof error === "string") return error;
  if (error instanceof Error) return error.message;
  try {
    return String(error);
  } catch {
    return "";
  }
}

function buildEntry(info: NetRequestInfo, n: number): NetLogEntry {
  const now = Date.now();
  const finite = (v: unknown): v is number => typeof v === "number" && Number.isFinite(v);
  const start = finite(info.startedAt) ? info.startedAt : finite(info.endedAt) ? info.endedAt : now;
  const end = finite(info.endedAt) ? info.endedAt : start;
  const status = typeof info.status === "number" ? info.status : null;
  const failed = info.error !== undefined && info.error !== null;
  const outcome = info.outcome || (failed || status === null ? "error" : "ok");
  const entry: NetLogEntry = {
    seq: n,
    startedAt: start,
    durationMs: Math.max(0, Math.round(end - start)),
    method: (typeof info.method === "string" && info.method ? info.method : "GET").toUpperCase(),
    url: redact(info.url ?? "").slice(0, URL_MAX),
    kind: (typeof info.kind === "string" && info.kind) || "other",
    transport: (typeof info.transport === "string" && info.transport) || "native",
    status,
    ok: outcome === "ok" && status !== null && status >= 200 && status <= 299,
    outcome,
  };
  if (failed) entry.error = redact(errorText(info.error)).slice(0, ERROR_MAX);
  return entry;
}

function writeSessionCopy(): void {
  if (!sessionCopyOn) return;
  const store = session();
  if (!store) return;
  try {
    store.setItem(SESSION_KEY, JSON.stringify({ entries: ring, recorded, dropped }));
    return;
  } catch {
    // Storage full: retry with the newest entries only.
  }
  try {
    store.setItem(SESSION_KEY, JSON.stringify({ entries: ring.slice(-FALLBACK_ENTRIES), recorded, dropped }));
  } catch {
    sessionCopyOn = false;
  }
}

function announce(): void {
  try {
    if (typeof document !== "undefined") document.dispatchEvent(new CustomEvent(NET_LOG_CHANGED_EVENT));
  } catch {
    // Announcing is best effort.
  }
}

function scheduleFlush(): void {
  if (flushPending) return;
  flushPending = true;
  setTimeout(() => {
    flushPending = false;
    writeSessionCopy();
    announce();
  }, 0);
}

/** Adds one entry for a finished request; never throws. */
export function recordNetRequest(info: NetRequestInfo): void {
  try {
    const kind = (info && typeof info.kind === "string" && info.kind) || "other";
    if (kind === "image" && !imagesOn) return;
    const entry = buildEntry(info ?? {}, ++seq);
    ring.push(entry);
    while (ring.length > CAPACITY) {
      ring.shift();
      dropped++;
    }
    recorded++;
    scheduleFlush();
  } catch {
    // Logging a request must never disturb the request.
  }
}

export function getNetLogSnapshot(): NetLogSnapshot {
  return { capacity: CAPACITY, recorded, dropped, entries: ring.map((e) => ({ ...e })) };
}

/** Empties the log; the running number keeps counting. */
export function clearNetLog(): void {
  ring = [];
  recorded = 0;
  dropped = 0;
  try {
    session()?.removeItem(SESSION_KEY);
  } catch {
    // ignored
  }
  announce();
}

export function getNetLogImages(): boolean {
  return imagesOn;
}

export function setNetLogImages(on: boolean): void {
  imagesOn = !!on;
  try {
    const store = local();
    if (imagesOn) store?.setItem(IMAGES_KEY, "1");
    else store?.removeItem(IMAGES_KEY);
  } catch {
    // ignored
  }
}

restore();
