// The receiver's plays: a sender's descriptor checked and played through the
// chosen engine (with its fallback), one after another, the latest request
// winning; and a play that arrived while another page was showing.

import { getReceiverEngine } from "../../platform/app-settings";
import { chooseReceiverEngine, startWithEngineFallback, type ReceiverPlayRequest } from "../../player/engine-select";
import { hasHost, invoke, windowLabel } from "../../platform/host";
import { logger, redact } from "../../platform/log";
import { parsePlayRequest } from "../../player/tv-cast-descriptor";
import { reportPlaybackState } from "./report";
import { RECEIVER_PENDING_PLAY_KEY, type ReceiverPageState } from "./state";

async function bringForward(): Promise<void> {
  try {
    const own = { label: windowLabel() };
    await invoke("plugin:window|unminimize", own);
    await invoke("plugin:window|show", own);
    await invoke("plugin:window|set_focus", own);
  } catch (e) {
    logger.warn("[xt:receiver] bringing window forward failed:", e);
  }
}

async function playDescriptor(s: ReceiverPageState, raw: unknown, generation: number): Promise<void> {
  const { embedded, engines, ambient } = s;
  s.lastRequest = raw;
  const parsed = parsePlayRequest(raw);
  if (!parsed) {
    logger.warn("[xt:receiver] play rejected: descriptor failed validation");
    reportPlaybackState(s, { state: "error", error: "bad-descriptor", positionSeconds: 0 });
    return;
  }
  const { preferNativeHls, ...rest } = parsed;
  const request: ReceiverPlayRequest = preferNativeHls === null || preferNativeHls === undefined ? rest : { ...rest, preferNativeHls };
  if (document.visibilityState !== "visible" && !s.activeEngine && hasHost()) await bringForward();
  s.playsInProgress++;
  try {
    s.activeEngine?.teardown();
    s.activeEngine = null;
    s.currentTitle = request.title;
    s.currentIsLive = request.isLive;
    s.lastDuration = request.isLive ? undefined : typeof request.durationSeconds === "number" && request.durationSeconds > 0 ? request.durationSeconds : undefined;
    ambient.noteCastDescriptor({ title: request.title, logo: request.logo });
    const preference = getReceiverEngine();
    const engine = chooseReceiverEngine(engines, request, preference);
    logger.info("[xt:receiver] play", {
      engine: engine === embedded ? "embedded" : "android-native",
      enginePref: preference,
      isLive: request.isLive,
      mime: request.mime,
      drm: request.drm?.drmScheme ?? null,
      ua: request.headers?.userAgent ? "set" : "none",
      preferNativeHls: request.preferNativeHls ?? false,
      resumeSeconds: request.resumeSeconds ?? 0,
      src: redact(request.src),
    });
    const result = await startWithEngineFallback(engines, request, {
      preference,
      start: async (e, req, opts) => {
        const ok = await e.play(req, opts);
        if (ok) s.activeEngine = e;
        return ok;
      },
      onFallback: () => logger.info("[xt:receiver] native playback unavailable, falling back to embedded playback"),
    });
    if (!result.started && generation === s.playGeneration) {
      logger.warn("[xt:receiver] no engine could start playback");
      reportPlaybackState(s, { state: "error", error: "player-unavailable", positionSeconds: 0 });
    }
  } catch (e) {
    if (generation === s.playGeneration) {
      logger.error("[xt:receiver] play threw unexpectedly:", e instanceof Error ? e.message : String(e));
      embedded.teardown();
      s.activeEngine = null;
      reportPlaybackState(s, { state: "error", error: "play-failed", positionSeconds: 0 });
    }
  } finally {
    s.playsInProgress--;
  }
}

export function enqueuePlay(s: ReceiverPageState, raw: unknown): Promise<void> {
  const generation = ++s.playGeneration;
  s.playChain = s.playChain
    .then(() => (generation === s.playGeneration ? playDescriptor(s, raw, generation) : undefined))
    .catch((e) => logger.warn("[xt:receiver] play failed:", e instanceof Error ? e.message : String(e)));
  return s.playChain;
}

// ---- a play that arrived on another page ----
export function playPendingFromOtherPage(s: ReceiverPageState): void {
  let pending: string | null = null;
  try {
    pending = sessionStorage.getItem(RECEIVER_PENDING_PLAY_KEY);
    if (pending !== null) sessionStorage.removeItem(RECEIVER_PENDING_PLAY_KEY);
  } catch {
    pending = null;
  }
  if (pending !== null) {
    try {
      void enqueuePlay(s, JSON.parse(pending));
    } catch (e) {
      logger.warn("[xt:receiver] pending play parse failed:", e instanceof Error ? e.message : String(e));
    }
  }
}
