// Whether animations run, how rich the TV screens may be (the effects tier),
// and guarded page view transitions.

export const MOTION_EASE = "cubic-bezier(0.16, 1, 0.3, 1)";
export const THIRTY_MINUTES_MS = 1_800_000;
const LITE_EPG_BACK_MS = 21_600_000;
const LITE_EPG_AHEAD_MS = 172_800_000;

export type EffectsTier = "full" | "lite";

let reducedQuery: MediaQueryList | null | undefined;
let tier: EffectsTier | null = null;
let suspended = false;
let running: ViewTransition | null = null;

function prefersReduced(): boolean {
  if (reducedQuery === undefined) {
    try {
      reducedQuery = typeof window !== "undefined" && window.matchMedia ? window.matchMedia("(prefers-reduced-motion: reduce)") : null;
    } catch {
      reducedQuery = null;
    }
  }
  return !!reducedQuery?.matches;
}

export function motionAllowed(): boolean {
  if (typeof document === "undefined") return false;
  if (document.documentElement.getAttribute("data-perf-mode") === "on") return false;
  return !prefersReduced();
}

function computeTier(): EffectsTier {
  try {
    const forced = localStorage.getItem("xt_tv_effects");
    if (forced === "full" || forced === "lite") return forced;
  } catch {
    // unreadable storage counts as no override
  }
  const nav = (typeof navigator !== "undefined" ? navigator : {}) as Navigator & { deviceMemory?: number };
  if (typeof nav.deviceMemory === "number" && nav.deviceMemory <= 2) return "lite";
  const ua = String(nav.userAgent ?? "").toLowerCase();
  if (ua.includes("android") && typeof nav.hardwareConcurrency === "number" && nav.hardwareConcurrency <= 4) return "lite";
  if (ua.includes("armv7") || ua.includes("armeabi")) return "lite";
  return "full";
}

export function getTvEffectsTier(): EffectsTier {
  if (!tier) {
    tier = computeTier();
    try {
      document.documentElement.setAttribute("data-tv-effects", tier);
    } catch {
      // no document
    }
  }
  return tier;
}

export const isLiteEffects = (): boolean => getTvEffectsTier() === "lite";
export const richEffectsEnabled = (): boolean => motionAllowed() && getTvEffectsTier() === "full";

export function liteEpgWindow(): { fromMs: number; toMs: number } | null {
  if (!isLiteEffects()) return null;
  const now = Date.now();
  return { fromMs: now - LITE_EPG_BACK_MS, toMs: now + LITE_EPG_AHEAD_MS };
}

export const tvEpgMode = (): "now-next" | "full" => (isLiteEffects() ? "now-next" : "full");

export function suspendViewTransitions(): void {
  suspended = true;
}
export function resumeViewTransitions(): void {
  suspended = false;
}

type DocWithTransitions = Document & {
  startViewTransition?: (update: () => Promise<void> | void) => ViewTransition;
  activeViewTransition?: ViewTransition | null;
};

/** Runs the update inside a view transition when allowed, else plainly (then its error reaches the caller). */
export async function runViewTransition(update: () => Promise<void> | void): Promise<void> {
  const doc = (typeof document !== "undefined" ? document : null) as DocWithTransitions | null;
  if (!doc || !motionAllowed() || typeof doc.startViewTransition !== "function" || suspended || doc.activeViewTransition) {
    await update();
    return;
  }
  try {
    running?.skipTransition();
  } catch {
    // already finished
  }
  let t: ViewTransition;
  try {
    t = doc.startViewTransition(update);
  } catch {
    await update();
    return;
  }
  running = t;
  try {
    await t.finished;
  } catch {
    // transition and update errors are swallowed here
  }
  if (running === t) running = null;
}

/** Forgets the cached tier and query; for tests. */
export function resetMotionForTests(): void {
  tier = null;
  reducedQuery = undefined;
  suspended = false;
  running = null;
}
