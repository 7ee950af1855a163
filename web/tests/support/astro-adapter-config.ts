// What the build's adapter-config module gives the client router: no extra
// fetch headers (a static build has no adapter). Page-module tests that load
// the client router resolve that build-time module to this one.
export const internalFetchHeaders: Record<string, string> = {};
