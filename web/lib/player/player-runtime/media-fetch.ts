// The one entry point the player runtime uses for its own small provider
// requests (sniffing, the .ts probe): providerFetch, which in the program goes
// through the host's HTTP plugin (no cross-origin rules, the configured
// User-Agent, one network-log entry). Tests may install another fetcher.
import { providerFetch } from "../../provider/provider-fetch";

export type MediaFetchInit = RequestInit & { logKind?: string };
export type MediaFetch = (url: string, init: MediaFetchInit) => Promise<Response>;

let installed: MediaFetch | null = null;

export function setMediaFetch(fetcher: MediaFetch | null): void {
  installed = fetcher;
}

export function mediaFetch(url: string, init: MediaFetchInit): Promise<Response> {
  if (installed) return installed(url, init);
  return providerFetch(url, init);
}

/** Cancels a response body without reading it; errors are ignored. */
export function cancelBody(response: Response | null | undefined): void {
  try {
    response?.body?.cancel().catch(() => {});
  } catch {
    // Nothing to release.
  }
}
