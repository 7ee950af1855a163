// The screensaver's candidates: the active playlist's library (rebuilt when
// stale), else a fresh push, else the cast history; and which of them can show.

import { buildAmbientManifest, type AmbientEntry } from "../../data/ambient-manifest";
import { logger } from "../../platform/log";
import { writeAmbientHandoff } from "../ambient-handoff";
import { pickAmbientCandidates, readCastHistory, readPushedManifest, slideOf } from "./sources";
import type { AmbientState } from "./state";

const LIBRARY_FRESH_MS = 1_800_000;
const LIBRARY_EMPTY_FRESH_MS = 300_000;

export const entryKey = (e: AmbientEntry) => `${e.kind}:${e.id}`;
export const playable = (s: AmbientState) => s.candidates.filter((e) => slideOf(e));

export function recompute(s: AmbientState): void {
  s.candidates = pickAmbientCandidates(s.library, readPushedManifest(), readCastHistory());
  if (s.candidates.length) {
    // the hand-off is for other platforms; here it writes nothing
    void writeAmbientHandoff(s.candidates).catch(() => false);
  }
}

export async function refreshLibrary(s: AmbientState): Promise<void> {
  const now = Date.now();
  if (s.libraryBuiltAt !== null) {
    const age = now - s.libraryBuiltAt;
    if (s.candidates.length && age < LIBRARY_FRESH_MS) return;
    if (!s.candidates.length && age < LIBRARY_EMPTY_FRESH_MS) return;
  }
  s.libraryBuiltAt = now;
  try {
    const id = await s.o.getPlaylistId();
    s.library = id ? await buildAmbientManifest(id) : [];
  } catch (e) {
    logger.warn("[xt:receiver-ambient] manifest build failed:", e instanceof Error ? e.message : String(e));
    s.library = [];
  }
  recompute(s);
}
