// Hands a stream to a native Android video activity. This program has no
// Android bridge: the launcher reports itself unavailable, every launch answers
// false and the event subscription never delivers anything.

export interface AndroidVideoEvent {
  type: string;
  positionSeconds?: number;
  durationSeconds?: number;
  error?: string;
}

export function isAndroidVideoLauncherAvailable(): boolean {
  return false;
}

export async function launchAndroidVideo(_request: unknown): Promise<boolean> {
  return false;
}

export async function controlAndroidVideo(_action: string, _value?: unknown): Promise<boolean> {
  return false;
}

export function onAndroidVideoEvent(_listener: (event: AndroidVideoEvent) => void): () => void {
  return () => {};
}
