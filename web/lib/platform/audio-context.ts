// The page's one Web Audio context, shared by the interface sounds and the
// player's mono-audio effect. A running context renders (silence) all the
// time, which costs a good part of a core in this web view, so it is
// suspended once nothing has used it for a few seconds; its users resume it.

let context: AudioContext | null = null;
let users = 0;
let idleTimer: ReturnType<typeof setTimeout> | null = null;

/** How long the context stays running after its last use ended. */
export const AUDIO_IDLE_SUSPEND_MS = 3000;

/** The shared context, created on first call; null when the page has no Web Audio. */
export function getAudioContext(): AudioContext | null {
  if (context) return context;
  if (typeof window === "undefined") return null;
  const w = window as unknown as { AudioContext?: typeof AudioContext; webkitAudioContext?: typeof AudioContext };
  const Ctor = w.AudioContext ?? w.webkitAudioContext;
  if (!Ctor) return null;
  try {
    context = new Ctor();
  } catch {
    return null;
  }
  return context;
}

/**
 * Marks a use of the context (a sound playing, a decode, an element routed
 * through it); the context is not suspended until every use has ended. The
 * returned function ends this use; calling it again does nothing.
 */
export function holdAudioContext(): () => void {
  users++;
  if (idleTimer) clearTimeout(idleTimer);
  idleTimer = null;
  let ended = false;
  return () => {
    if (ended) return;
    ended = true;
    users--;
    if (users > 0 || !context) return;
    idleTimer = setTimeout(() => {
      idleTimer = null;
      if (users === 0 && context && context.state === "running") context.suspend().catch(() => {});
    }, AUDIO_IDLE_SUSPEND_MS);
  };
}
