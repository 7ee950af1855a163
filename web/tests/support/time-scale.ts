// How much slower than an idle machine this run may be: TOLVA_TEST_TIME_SCALE
// (a positive number, 1 unless set). Limits that judge whether something
// happened in time go through scaled(); vitest.config.ts stretches the test
// and hook limits by it and stretch-waits.ts the waits of vi.
export const timeScale = (() => {
  const raw = process.env.TOLVA_TEST_TIME_SCALE;
  if (raw === undefined || raw === "") return 1;
  const n = Number(raw);
  if (!Number.isFinite(n) || n <= 0) throw new Error(`TOLVA_TEST_TIME_SCALE must be a positive number, not ${JSON.stringify(raw)}`);
  return n;
})();

/** A limit of `ms` milliseconds on an idle machine, for this run. */
export const scaled = (ms: number): number => Math.round(ms * timeScale);
