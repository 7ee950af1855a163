// How much slower than an idle machine this run may be: TOLVA_TEST_TIME_SCALE
// (a positive number, 1 unless set). Limits that judge whether something
// happened in time go through scaled(); this file, loaded before every test
// file, also stretches vi.waitFor's and vi.waitUntil's limits (1 s unless given).
import { vi } from "vitest";

export const timeScale = (() => {
  const raw = process.env.TOLVA_TEST_TIME_SCALE;
  if (raw === undefined || raw === "") return 1;
  const n = Number(raw);
  if (!Number.isFinite(n) || n <= 0) throw new Error(`TOLVA_TEST_TIME_SCALE must be a positive number, not ${JSON.stringify(raw)}`);
  return n;
})();

/** A limit of `ms` milliseconds on an idle machine, for this run. */
export const scaled = (ms: number): number => Math.round(ms * timeScale);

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
