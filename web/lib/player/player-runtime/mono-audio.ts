// Mono audio: folds the player's sound to one channel through Web Audio. An
// element can be routed through Web Audio only once, so its graph stays and is
// switched between mono and stereo; a graph is built only for sources the page
// may read (blob URLs of Media Source Extensions, the page's own origin), since
// a cross-origin source would play silent through it.
import { getMonoAudioEnabled, MONO_AUDIO_EVENT } from "../../platform/app-settings";
import { getAudioContext, holdAudioContext } from "../../platform/audio-context";
import { logger } from "../../platform/log";
import type { PlayerHandle } from "./types";

interface MonoGraph {
  source: MediaElementAudioSourceNode;
  gain: GainNode;
}

const graphs = new WeakMap<HTMLMediaElement, MonoGraph>();
const warned = new WeakSet<HTMLMediaElement>();
let bound: PlayerHandle | null = null;
let documentListener = false;

const CROSS_ORIGIN_WARNING =
  "[xt:audio-effects] mono graph is attached and this source is cross-origin - mono downmix is inactive for it. Turn mono audio off and reopen the player if audio is missing.";

/** A source the page may route through Web Audio: a blob URL or the page's own origin. */
export function isGraphableSource(url: string | null | undefined): boolean {
  if (!url) return false;
  if (url.startsWith("blob:")) return true;
  try {
    return new URL(url, location.href).origin === location.origin;
  } catch {
    return false;
  }
}

function setMono(gain: GainNode, on: boolean): void {
  if (on) {
    gain.channelCount = 1;
    gain.channelCountMode = "explicit";
    gain.channelInterpretation = "speakers";
  } else {
    gain.channelCount = 2;
    gain.channelCountMode = "max";
  }
}

const currentSource = (el: HTMLMediaElement) => el.currentSrc || el.getAttribute("src") || "";

/** Warns once per element when its graph exists and the new source cannot be folded. */
export function warnMonoCrossOrigin(element: HTMLMediaElement, url: string): void {
  if (!graphs.has(element) || isGraphableSource(url) || warned.has(element)) return;
  warned.add(element);
  logger.warn(CROSS_ORIGIN_WARNING);
}

/** Has this element been routed through Web Audio (tests and diagnostics). */
export function hasMonoGraph(element: HTMLMediaElement): boolean {
  return graphs.has(element);
}

export function applyMonoAudio(element: HTMLMediaElement | null): void {
  if (!element) return;
  try {
    const on = getMonoAudioEnabled();
    const graph = graphs.get(element);
    if (graph) {
      setMono(graph.gain, on);
      if (on) warnMonoCrossOrigin(element, currentSource(element));
      return;
    }
    if (!on || !isGraphableSource(currentSource(element))) return;
    const ctx = getAudioContext();
    if (!ctx) return;
    // The element's sound now plays only through the context: it must not be suspended again.
    holdAudioContext();
    if (ctx.state === "suspended") ctx.resume().catch(() => {});
    const source = ctx.createMediaElementSource(element);
    const gain = ctx.createGain();
    source.connect(gain);
    gain.connect(ctx.destination);
    graphs.set(element, { source, gain });
    setMono(gain, true);
  } catch (e) {
    logger.warn("[xt:audio-effects] failed to apply mono preference", e);
  }
}

function onSettingChanged(): void {
  try {
    applyMonoAudio(bound?.getMediaElement() ?? null);
  } catch (e) {
    logger.warn("[xt:audio-effects] apply on setting change failed", e);
  }
}

/** Applies the setting to the handle's element on its mount events and on setting changes. */
export function bindMonoAudio(handle: PlayerHandle): () => void {
  const onEvent = () => {
    try {
      applyMonoAudio(handle.getMediaElement());
    } catch (e) {
      logger.warn("[xt:audio-effects] apply on mount event failed", e);
    }
  };
  try {
    bound = handle;
    handle.on("loadedmetadata", onEvent);
    handle.on("playing", onEvent);
    if (!documentListener && typeof document !== "undefined") {
      document.addEventListener(MONO_AUDIO_EVENT, onSettingChanged);
      documentListener = true;
    }
  } catch (e) {
    logger.warn("[xt:audio-effects] failed to bind mount events", e);
  }
  return () => {
    try {
      handle.off("loadedmetadata", onEvent);
      handle.off("playing", onEvent);
    } catch {
      // The shell is gone already.
    }
    if (bound === handle) bound = null;
    try {
      const el = handle.getMediaElement();
      const graph = el ? graphs.get(el) : undefined;
      if (graph) setMono(graph.gain, false);
    } catch (e) {
      logger.warn("[xt:audio-effects] failed to reset mono graph", e);
    }
  };
}
