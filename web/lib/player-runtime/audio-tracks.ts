// Audio track menus are not built yet. The shells hand their audio source to a
// bridge that only keeps the ownership rule (a replaced source is disposed);
// the engine-side sources list no tracks until the real ones land.
import type { AudioTrackSource } from "./types";

export interface AudioMenuBridge {
  setSource(source: AudioTrackSource | null): void;
  dispose(): void;
}

/** Stand-in bridge: owns the source it is given and shows no menu. */
export function createAudioMenuBridge(): AudioMenuBridge {
  let current: AudioTrackSource | null = null;
  const release = () => {
    const s = current;
    current = null;
    try {
      s?.dispose();
    } catch {
      // Ignored.
    }
  };
  return {
    setSource(source) {
      if (source === current) return;
      release();
      current = source;
    },
    dispose: release,
  };
}

/** Stand-in engine source: no tracks yet. */
export function createEmptyAudioSource(): AudioTrackSource {
  return { list: () => [], select() {}, subscribe: () => () => {}, dispose() {} };
}
