// The fake provider (tests/fixtures/provider) for vitest, typed.
import type { FakeProvider, ProviderOptions } from "../../../tests/fixtures/provider/index.mjs";

export type { FakeProvider } from "../../../tests/fixtures/provider/index.mjs";

export async function startFakeProvider(options: ProviderOptions = {}): Promise<FakeProvider> {
  const { startProvider } = await import("../../../tests/fixtures/provider/index.mjs");
  return startProvider({ user: "alice", pass: "s3cret", sizes: { live: 40, vod: 60, series: 10 }, ...options });
}
