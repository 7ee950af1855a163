// Short interface sounds for keyboard and remote use: moving the focus,
// activating a control, confirming an addition, and a chime once per session.
// Pointer input makes no sound (touch gets a haptic pulse instead).

import { getAudioContext, holdAudioContext } from "../platform/audio-context";
import { getUiSoundsEnabled } from "../platform/app-settings";
import { afterFirstPaint } from "../platform/frames";
import { logger } from "../platform/log";

export type UiSoundKind = "nav" | "select" | "confirm" | "launch";

const FILES: Record<UiSoundKind, string> = {
  nav: "ui-nav.wav",
  select: "ui-select.wav",
  confirm: "ui-confirm.wav",
  launch: "ui-launch.wav",
};

export const NAV_MIN_GAP_MS = 45;
export const KEY_WINDOW_MS = 200;
export const SELECT_DELAY_MS = 20;
const CHIMED_KEY = "xt_ui_launch_chimed";

const NAV_KEYS: ReadonlySet<string> = new Set([
  "ArrowUp", "ArrowDown", "ArrowLeft", "ArrowRight", "PageUp", "PageDown", "Home", "End",
]);

const buffers = new Map<UiSoundKind, Promise<AudioBuffer | null>>();
let lastNavKeyAt = -Infinity;
let lastActivationKeyAt = -Infinity;
let lastPointerAt = -Infinity;
let lastNavSoundAt = -Infinity;
let selectTimer: ReturnType<typeof setTimeout> | null = null;
let installed: AbortController | null = null;

const now = () => (typeof performance !== "undefined" ? performance.now() : Date.now());

function videoPlaying(): boolean {
  try {
    for (const v of document.querySelectorAll("video")) {
      if (!v.paused && !v.ended && v.readyState >= 2) return true;
    }
  } catch {
    // no document
  }
  return false;
}

function load(kind: UiSoundKind, ctx: BaseAudioContext): Promise<AudioBuffer | null> {
  const existing = buffers.get(kind);
  if (existing) return existing;
  const pending = (async () => {
    try {
      const res = await fetch(`/sounds/${FILES[kind]}`);
      if (!res.ok) throw new Error(`HTTP ${res.status}`);
      const bytes = await res.arrayBuffer();
      return await ctx.decodeAudioData(bytes);
    } catch (e) {
      logger.warn("[xt:ui-sounds] failed to load", kind, e);
      buffers.delete(kind);
      return null;
    }
  })();
  buffers.set(kind, pending);
  return pending;
}

function cancelSelect(): void {
  if (selectTimer) clearTimeout(selectTimer);
  selectTimer = null;
}

/** Plays one interface sound; true when it started. */
export async function playUiSound(kind: UiSoundKind): Promise<boolean> {
  if (typeof window === "undefined" || !FILES[kind]) return false;
  if (!getUiSoundsEnabled()) return false;
  if ((kind === "nav" || kind === "select") && videoPlaying()) return false;
  if (kind !== "select") cancelSelect();
  if (kind === "nav") {
    const t = now();
    if (t - lastNavSoundAt < NAV_MIN_GAP_MS) return false;
    lastNavSoundAt = t;
  }
  const ctx = getAudioContext();
  if (!ctx) return false;
  // The context stays running from here until the sound has ended.
  const done = holdAudioContext();
  if (ctx.state === "suspended") {
    try {
      await ctx.resume();
    } catch {
      done();
      return false;
    }
    if ((ctx.state as AudioContextState) === "suspended") {
      done();
      return false;
    }
  }
  const buffer = await load(kind, ctx);
  if (!buffer) {
    done();
    return false;
  }
  try {
    const source = ctx.createBufferSource();
    source.buffer = buffer;
    source.connect(ctx.destination);
    source.onended = done;
    source.start();
    return true;
  } catch {
    done();
    return false;
  }
}

/** Marks the launch chime as played for this session (the receiver page plays its own start). */
export function markLaunchChimed(): void {
  try {
    sessionStorage.setItem(CHIMED_KEY, "1");
  } catch {
    // storage unavailable
  }
}

function keyTriggered(): boolean {
  // A pointer press after the last activation key means the pointer did it.
  if (lastPointerAt > lastActivationKeyAt) return false;
  return now() - lastActivationKeyAt < KEY_WINDOW_MS;
}

const ACTIVATABLE = "button, a, [role='button'], [role='menuitem'], [tabindex]";

/** Installs the document listeners; when sounds are on, preloads "nav" and plays the session's chime. */
export function installUiSounds(): void {
  if (typeof document === "undefined" || installed) return;
  installed = new AbortController();
  const signal = installed.signal;

  document.addEventListener(
    "keydown",
    (e) => {
      if (NAV_KEYS.has(e.key)) lastNavKeyAt = now();
      else if (e.key === "Enter" || e.key === " ") lastActivationKeyAt = now();
    },
    { capture: true, passive: true, signal },
  );
  document.addEventListener(
    "keyup",
    (e) => {
      if (e.key === " ") lastActivationKeyAt = now();
    },
    { capture: true, passive: true, signal },
  );
  document.addEventListener(
    "focusin",
    () => {
      if (now() - lastNavKeyAt < KEY_WINDOW_MS) void playUiSound("nav");
    },
    { signal },
  );
  document.addEventListener(
    "pointerdown",
    (e) => {
      if (e.isTrusted) lastPointerAt = now();
    },
    { capture: true, passive: true, signal },
  );
  document.addEventListener(
    "click",
    (e) => {
      if ((e as MouseEvent).detail !== 0) return;
      if (now() - lastActivationKeyAt >= KEY_WINDOW_MS) return;
      const t = e.target as Element | null;
      if (!t || typeof t.closest !== "function" || !t.closest(ACTIVATABLE)) return;
      cancelSelect();
      selectTimer = setTimeout(() => {
        selectTimer = null;
        void playUiSound("select");
      }, SELECT_DELAY_MS);
    },
    { capture: true, signal },
  );
  const onAdded = (added: boolean) => {
    if (added && keyTriggered()) void playUiSound("confirm");
  };
  document.addEventListener("xt:favorites-changed", (e) => onAdded((e as CustomEvent).detail?.isFav === true), { signal });
  document.addEventListener("xt:watchlist-changed", (e) => onAdded((e as CustomEvent).detail?.onWatchlist === true), {
    signal,
  });

  if (!getUiSoundsEnabled()) return;
  // Starting the audio context sets up the media framework on the main thread
  // (100 ms, several hundred on a first run): the preload and the chime wait
  // until the first page is on screen.
  const preload = () => {
    const ctx = getAudioContext();
    if (ctx) void load("nav", ctx).finally(holdAudioContext());
  };
  const w = window as unknown as { requestIdleCallback?: (cb: () => void) => number };
  const painted = afterFirstPaint();
  void painted.then(() => {
    if (typeof w.requestIdleCallback === "function") w.requestIdleCallback(preload);
    else setTimeout(preload, 300);
  });

  let chimed: string | null;
  try {
    chimed = sessionStorage.getItem(CHIMED_KEY);
  } catch {
    return;
  }
  if (chimed) return;
  void painted.then(() =>
    playUiSound("launch").then((played) => {
      if (played) markLaunchChimed();
    }),
  );
}

/** Removes the listeners and forgets loads and timings; for tests. */
export function resetUiSoundsForTests(): void {
  installed?.abort();
  buffers.clear();
  cancelSelect();
  lastNavKeyAt = lastActivationKeyAt = lastPointerAt = lastNavSoundAt = -Infinity;
  installed = null;
}
