// The page's one Web Audio context, shared by the interface sounds and the
// player's mono-audio effect.

let context: AudioContext | null = null;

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
