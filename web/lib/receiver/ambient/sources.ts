// Where the screensaver's artwork comes from: the titles cast here (kept in
// local storage), a sender's pushed list, and which of them (with the library) shows.

import type { AmbientEntry, AmbientTier } from "../../data/ambient-manifest";

export interface CastHistoryEntry {
  title: string;
  logo: string;
  at: number;
}

export interface ReceiverSlide {
  coverImageUrl: string;
  posterUrl: string | null;
  kenBurns: boolean;
}

const HISTORY_KEY = "xt_receiver_cast_history";
export const PUSHED_KEY = "xt_receiver_ambient_manifest";
const HISTORY_MAX = 50;
const PUSHED_MAX = 50;
const PUSHED_LIFETIME_MS = 604_800_000;

const TIERS = new Set<AmbientTier>(["watching", "recent", "recommended", "catalog"]);
const isHttp = (v: unknown): v is string => typeof v === "string" && /^https?:\/\//i.test(v);
const isObj = (v: unknown): v is Record<string, unknown> => !!v && typeof v === "object" && !Array.isArray(v);

function readJson(key: string): unknown {
  try {
    const text = localStorage.getItem(key);
    return text === null ? undefined : JSON.parse(text);
  } catch {
    return undefined;
  }
}

export function writeJson(key: string, value: unknown): void {
  try {
    localStorage.setItem(key, JSON.stringify(value));
  } catch {
    // storage off or full: the list is not kept
  }
}

export function readCastHistory(): CastHistoryEntry[] {
  const v = readJson(HISTORY_KEY);
  if (!Array.isArray(v)) return [];
  return v.filter((e): e is CastHistoryEntry => isObj(e) && typeof e.title === "string" && typeof e.logo === "string" && typeof e.at === "number");
}

/** A sender's pushed entry as a library entry, or null when it cannot show. */
export function normalisePushedEntry(v: unknown): AmbientEntry | null {
  if (!isObj(v)) return null;
  if (v.kind !== "vod" && v.kind !== "series") return null;
  if (typeof v.id !== "string" || !v.id) return null;
  if (typeof v.title !== "string" || !v.title.trim()) return null;
  const url = (x: unknown) => (isHttp(x) ? x : null);
  const posterUrl = url(v.posterUrl);
  const backdropUrl = url(v.backdropUrl);
  const logoUrl = url(v.logoUrl);
  if (!posterUrl && !backdropUrl && !logoUrl) return null;
  const tier = TIERS.has(v.tier as AmbientTier) ? (v.tier as AmbientTier) : "catalog";
  return { kind: v.kind, id: v.id, title: v.title, posterUrl, backdropUrl, logoUrl, tier } as AmbientEntry;
}

export function normalisePushedEntries(entries: unknown): AmbientEntry[] {
  const out: AmbientEntry[] = [];
  if (!Array.isArray(entries)) return out;
  for (const e of entries) {
    const n = normalisePushedEntry(e);
    if (n) out.push(n);
    if (out.length >= PUSHED_MAX) break;
  }
  return out;
}

/** The stored push when it is usable now, else null. */
export function readPushedManifest(nowMs = Date.now()): AmbientEntry[] | null {
  const v = readJson(PUSHED_KEY);
  if (!isObj(v) || typeof v.at !== "number") return null;
  const entries = normalisePushedEntries(v.entries);
  if (!entries.length || nowMs - v.at >= PUSHED_LIFETIME_MS) return null;
  return entries;
}

export function historyAsEntries(history: CastHistoryEntry[]): AmbientEntry[] {
  return history.map(
    (h, i) => ({ kind: "vod", id: `history:${i}:${h.at}`, title: h.title, posterUrl: h.logo, backdropUrl: null, logoUrl: null, tier: "watching" }) as AmbientEntry,
  );
}

export function slideOf(e: AmbientEntry): ReceiverSlide | null {
  if (e.backdropUrl) return { coverImageUrl: e.backdropUrl, posterUrl: e.posterUrl ?? null, kenBurns: true };
  if (e.posterUrl) return { coverImageUrl: e.posterUrl, posterUrl: e.posterUrl, kenBurns: false };
  return null;
}

/** One source, never mixed: the library, else a fresh push, else the cast history. */
export function pickAmbientCandidates(library: AmbientEntry[], pushed: AmbientEntry[] | null, history: CastHistoryEntry[]): AmbientEntry[] {
  if (library.length) return library;
  if (pushed && pushed.length) return pushed;
  return historyAsEntries(history);
}

export function recordCastHistory(d: { title?: unknown; logo?: unknown }, nowMs = Date.now()): void {
  const title = typeof d.title === "string" ? d.title.trim() : "";
  const logo = typeof d.logo === "string" ? d.logo.trim() : "";
  if (!title || !isHttp(logo)) return;
  const list = readCastHistory().filter((h) => !(h.title === title && h.logo === logo));
  list.unshift({ title, logo, at: nowMs });
  writeJson(HISTORY_KEY, list.slice(0, HISTORY_MAX));
}
