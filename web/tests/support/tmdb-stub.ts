// The TMDB and logo index stand-ins (tests/fixtures/tmdb) for vitest, typed.
import type { LogoIndexStub, TmdbStub, TmdbStubOptions } from "../../../tests/fixtures/tmdb/index.mjs";

export type { LogoIndexStub, TmdbStub } from "../../../tests/fixtures/tmdb/index.mjs";

export async function startTmdbStub(options: TmdbStubOptions = {}): Promise<TmdbStub> {
  const mod = await import("../../../tests/fixtures/tmdb/index.mjs");
  return mod.startTmdbStub(options);
}

export async function startLogoIndexStub(records: unknown = []): Promise<LogoIndexStub> {
  const mod = await import("../../../tests/fixtures/tmdb/index.mjs");
  return mod.startLogoIndexStub({ records });
}

/** Points the page modules at a stub (through the loopback-only override). */
export function useStub(stub: TmdbStub): void {
  localStorage.setItem("xt_test_base:tmdb-api", stub.base);
  localStorage.setItem("xt_test_base:tmdb-image", stub.imageBase);
}
