// The one state of a screensaver, created by createReceiverAmbient and passed to
// its modules: its elements, what shows, the candidates and the timers.

import type { AmbientEntry } from "../../data/ambient-manifest";

export interface ReceiverAmbientDom {
  idle: HTMLElement | null;
  root: HTMLElement | null;
  layerA: HTMLElement | null;
  layerB: HTMLElement | null;
  lockup: HTMLElement | null;
  clock: HTMLElement | null;
  brand: HTMLElement | null;
  brandMark: HTMLElement | null;
  poster: HTMLImageElement | null;
  address: HTMLElement | null;
  code: HTMLElement | null;
  foreground: HTMLElement | null;
  logo: HTMLImageElement | null;
  title: HTMLElement | null;
}

/** What the modules call back into the screensaver's wiring. */
export interface AmbientHooks {
  restartIdle: () => void;
}

export interface AmbientState {
  dom: ReceiverAmbientDom;
  /** The options the screensaver was made with. */
  o: { dom: ReceiverAmbientDom; getPlaylistId: () => Promise<string | null> };
  hooks: AmbientHooks;
  destroyed: boolean;
  mode: "info" | "ambient";
  kind: "artwork" | "brand" | null;
  lastState: string;
  candidates: AmbientEntry[];
  library: AmbientEntry[];
  libraryBuiltAt: number | null;
  slides: AmbientEntry[];
  index: number;
  visible: "a" | "b";
  failures: Map<string, number>;
  summary: string;
  idleTimer: ReturnType<typeof setTimeout> | null;
  slideTimer: ReturnType<typeof setTimeout> | null;
  clockTimer: ReturnType<typeof setTimeout> | null;
  burnTimer: ReturnType<typeof setInterval> | null;
}

export function createAmbientState(o: { dom: ReceiverAmbientDom; getPlaylistId: () => Promise<string | null> }): AmbientState {
  return {
    dom: o.dom,
    o,
    hooks: { restartIdle: () => {} },
    destroyed: false,
    mode: "info",
    kind: null,
    lastState: "idle",
    candidates: [],
    library: [],
    libraryBuiltAt: null,
    slides: [],
    index: -1,
    visible: "a",
    failures: new Map<string, number>(),
    summary: "",
    idleTimer: null,
    slideTimer: null,
    clockTimer: null,
    burnTimer: null,
  };
}

export const IDLE_LIKE = new Set(["idle", "ended", "error"]);

export const stop = (t: ReturnType<typeof setTimeout> | null) => {
  if (t !== null) clearTimeout(t);
  return null;
};
