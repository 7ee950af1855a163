// The one entry point the player runtime uses for its own small provider
// requests (sniffing, the .ts probe). The provider data layer installs its
// providerFetch here; until then (and in tests) the web view's fetch answers.

export type MediaFetchInit = RequestInit & { logKind?: string };
export type MediaFetch = (url: string, init: MediaFetchInit) => Promise<Response>;

let installed: MediaFetch | null = null;

export function setMediaFetch(fetcher: MediaFetch | null): void {
  installed = fetcher;
}

export function mediaFetch(url: string, init: MediaFetchInit): Promise<Response> {
  if (installed) return installed(url, init);
  const { logKind: _kind, ...rest } = init;
  return fetch(url, rest);
}

/** Cancels a response body without reading it; errors are ignored. */
export function cancelBody(response: Response | null | undefined): void {
  try {
    response?.body?.cancel().catch(() => {});
  } catch {
    // Nothing to release.
  }
}
