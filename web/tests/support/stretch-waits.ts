// Loaded before every test file: vi.waitFor's and vi.waitUntil's limits (1 s
// unless given) stretch with the test time scale.
import { vi } from "vitest";
import { scaled, timeScale } from "./time-scale";

type WaitOptions = number | { timeout?: number; interval?: number } | undefined;
const stretch = (options: WaitOptions) => {
  if (typeof options === "number") return scaled(options);
  return { ...options, timeout: scaled(options?.timeout ?? 1000) };
};

if (timeScale !== 1) {
  const waitFor = vi.waitFor.bind(vi);
  const waitUntil = vi.waitUntil.bind(vi);
  vi.waitFor = ((callback: Parameters<typeof vi.waitFor>[0], options?: WaitOptions) => waitFor(callback, stretch(options))) as typeof vi.waitFor;
  vi.waitUntil = ((callback: Parameters<typeof vi.waitUntil>[0], options?: WaitOptions) => waitUntil(callback, stretch(options))) as typeof vi.waitUntil;
}
