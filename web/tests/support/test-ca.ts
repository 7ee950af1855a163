// Global set-up: the fake provider's test certificate authority is made before
// the test workers start, and NODE_EXTRA_CA_CERTS (read by Node at start-up)
// points every worker at it, so https listeners of the fake provider are trusted.
export default async function setup(): Promise<void> {
  const { ensureTestCa } = await import("../../../tests/fixtures/provider/index.mjs");
  process.env.NODE_EXTRA_CA_CERTS = ensureTestCa().caFile;
}
