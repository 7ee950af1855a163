// The page's in-memory stream health log: one session per playback attempt,
// each a short list of timestamped, coalesced entries. Nothing is persisted.
import { redact } from "../platform/log";
import { formatClockSeconds } from "../platform/format";

export type HealthKind = "playing" | "waiting" | "stalled" | "variant" | "dropped" | "error" | "recover" | "fallback" | "giveup" | "end";

export interface HealthEntry {
  at: number;
  kind: HealthKind;
  detail: string;
  count: number;
}

export interface HealthSession {
  id: number;
  seq: number | null;
  startedAt: number;
  endedAt: number | null;
  label: string;
  kind: string;
  backend: string;
  engine: string | null;
  entries: HealthEntry[];
}

export interface HealthSummary {
  variants: number;
  stalls: number;
  waits: number;
  errors: number;
  droppedFrames: number;
  durationMs: number;
}

const MAX_SESSIONS = 8;
const MAX_ENTRIES = 200;
const COALESCE_MS = 2000;

const sessions: HealthSession[] = [];
let current: HealthSession | null = null;
let nextId = 1;
const listeners = new Set<() => void>();
let pending: ReturnType<typeof setTimeout> | null = null;

function notify(): void {
  if (pending !== null) return;
  pending = setTimeout(() => {
    pending = null;
    for (const l of [...listeners]) {
      try {
        l();
      } catch {
        // A failing listener never stops the others.
      }
    }
  }, 0);
}

function coalesce(entries: HealthEntry[], entry: HealthEntry): void {
  const last = entries[entries.length - 1];
  if (last && last.kind === entry.kind && last.detail === entry.detail && entry.at - last.at <= COALESCE_MS) {
    entries[entries.length - 1] = { ...last, at: entry.at, count: last.count + entry.count };
  } else {
    entries.push(entry);
  }
  if (entries.length > MAX_ENTRIES) entries.splice(0, entries.length - MAX_ENTRIES);
}

export function startHealthSession(info: {
  seq?: number | null;
  label: string;
  kind: string;
  backend: string;
  engine?: string | null;
}): HealthSession {
  current = null;
  const session: HealthSession = {
    id: nextId++,
    seq: info.seq ?? null,
    startedAt: Date.now(),
    endedAt: null,
    label: info.label,
    kind: info.kind,
    backend: info.backend,
    engine: info.engine ?? null,
    entries: [],
  };
  current = session;
  sessions.push(session);
  if (sessions.length > MAX_SESSIONS) sessions.splice(0, sessions.length - MAX_SESSIONS);
  notify();
  return session;
}

export function recordHealthEvent(kind: HealthKind, detail: string = ""): void {
  if (!current) return;
  coalesce(current.entries, { at: Date.now(), kind, detail: redact(detail), count: 1 });
  notify();
}

export function endHealthSession(reason?: string): void {
  if (!current || current.endedAt !== null) return;
  const now = Date.now();
  current.endedAt = now;
  if (typeof reason === "string" && reason) coalesce(current.entries, { at: now, kind: "end", detail: redact(reason), count: 1 });
  current = null;
  notify();
}

export function listHealthSessions(): HealthSession[] {
  return sessions
    .slice()
    .reverse()
    .map((s) => ({ ...s, entries: s.entries.map((e) => ({ ...e })) }));
}

export function hasActiveHealthSession(): boolean {
  return current !== null;
}

export function subscribeHealth(listener: () => void): () => void {
  listeners.add(listener);
  return () => {
    listeners.delete(listener);
  };
}

export function summarizeHealthSession(session: HealthSession): HealthSummary {
  const sum = { variants: 0, stalls: 0, waits: 0, errors: 0, droppedFrames: 0 };
  for (const e of session.entries) {
    if (e.kind === "variant") sum.variants += e.count;
    else if (e.kind === "stalled") sum.stalls += e.count;
    else if (e.kind === "waiting") sum.waits += e.count;
    else if (e.kind === "error" || e.kind === "giveup") sum.errors += e.count;
    else if (e.kind === "dropped") {
      const n = Number(e.detail);
      sum.droppedFrames += e.detail.trim() !== "" && Number.isFinite(n) ? n * e.count : e.count;
    }
  }
  const end = session.endedAt ?? Date.now();
  return { ...sum, durationMs: end - session.startedAt };
}

export function formatHealthOffset(at: number, startedAt: number): string {
  const diff = at - startedAt;
  const seconds = Number.isFinite(diff) && diff > 0 ? Math.round(diff / 1000) : 0;
  return "+" + formatClockSeconds(seconds);
}

export function isAutoRetuneReason(reason: unknown): boolean {
  return typeof reason === "string" && reason.startsWith("auto:");
}

/** Empties the log (tests only). */
export function resetHealthForTests(): void {
  sessions.length = 0;
  current = null;
  nextId = 1;
  listeners.clear();
  if (pending !== null) clearTimeout(pending);
  pending = null;
}

if (typeof document !== "undefined") {
  document.addEventListener("xt:player-fallback", (e) => {
    const detail = (e as CustomEvent<{ requested?: unknown; used?: unknown }>).detail ?? {};
    const part = (v: unknown) => (typeof v === "string" && v ? v : "?");
    recordHealthEvent("fallback", `${part(detail.requested)} -> ${part(detail.used)}`);
  });
}
