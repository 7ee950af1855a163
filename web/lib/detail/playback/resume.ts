// The resume rule of the detail pages: when a saved position counts, where a
// local play starts, and the position as the play button shows it.
import type { ProgressRecord } from "../../data/preferences";

export const RESUME_MIN_SECONDS = 30;
export const RESUME_MAX_FRACTION = 0.95;

/** A saved record counts for resuming when it is not completed and lies past 30 seconds. */
export function isResumable(rec: ProgressRecord | null | undefined): rec is ProgressRecord {
  return !!rec && !rec.completed && Number(rec.position) > RESUME_MIN_SECONDS;
}

/** The position a local play starts at: the saved one when resumable and below 95 % (or no duration), else 0. */
export function resumePosition(rec: ProgressRecord | null | undefined): number {
  if (!isResumable(rec)) return 0;
  const duration = Number(rec.duration) || 0;
  return duration === 0 || rec.position / duration < RESUME_MAX_FRACTION ? rec.position : 0;
}

/** Whole seconds as h:mm:ss from one hour up, else m:ss. */
export function formatResumeTime(seconds: number): string {
  const s = Math.max(0, Math.floor(seconds));
  const h = Math.floor(s / 3600);
  const m = Math.floor((s % 3600) / 60);
  const ss = String(s % 60).padStart(2, "0");
  return h > 0 ? `${h}:${String(m).padStart(2, "0")}:${ss}` : `${m}:${ss}`;
}
