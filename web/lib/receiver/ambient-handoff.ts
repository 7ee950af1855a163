// Hands the ambient artwork list to the screensaver of the Android TV build.
// The desktop build has no such screensaver, so this does nothing here.

import type { AmbientEntry } from "../data/ambient-manifest";

export function isAmbientHandoffAvailable(): boolean {
  return false;
}

export async function writeAmbientHandoff(_entries: readonly AmbientEntry[]): Promise<boolean> {
  return false;
}
