// The media-engine libraries and player shells, each loaded on first use only.
import type Hls from "hls.js";
import type Mpegts from "mpegts.js";

export type HlsModule = typeof Hls;
export type MpegtsModule = typeof Mpegts;
// Shaka ships a closure-compiled namespace; only the parts used are typed where they are used.
export type ShakaModule = Record<string, any>; // eslint-disable-line @typescript-eslint/no-explicit-any

let hls: Promise<HlsModule> | null = null;
let mpegts: Promise<MpegtsModule> | null = null;
let shaka: Promise<ShakaModule> | null = null;

const once = <T>(load: () => Promise<T>, reset: () => void): Promise<T> => {
  const p = load();
  p.catch(reset);
  return p;
};

export function loadHls(): Promise<HlsModule> {
  return (hls ??= once(() => import("hls.js").then((m) => m.default), () => (hls = null)));
}

export function loadMpegts(): Promise<MpegtsModule> {
  return (mpegts ??= once(
    () => import("mpegts.js").then((m) => ((m as unknown as { default?: MpegtsModule }).default ?? (m as unknown as MpegtsModule))),
    () => (mpegts = null),
  ));
}

/** The Shaka build with its UI (one copy serves the headless engine and the UI shell). */
export function loadShaka(): Promise<ShakaModule> {
  return (shaka ??= once(
    () =>
      import("shaka-player/dist/shaka-player.ui.js").then((m) => {
        const mod = m as unknown as { default?: ShakaModule };
        return (mod.default ?? (m as unknown as ShakaModule)) as ShakaModule;
      }),
    () => (shaka = null),
  ));
}
