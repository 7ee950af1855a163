import { afterAll, beforeAll, describe, expect, it, vi } from "vitest";
import { CATALOG_WARMED_EVENT, CATALOG_WARMING_PROGRESS_EVENT, CATALOG_WARMING_START_EVENT } from "../../lib/data/catalog";
import { installWarmupPill, WARMUP_HIDE_MS } from "../../lib/tv/tv-shell";

const fire = (name: string, detail: unknown) => document.dispatchEvent(new CustomEvent(name, { detail }));
const pill = () => document.getElementById("tv-warmup-indicator") as HTMLElement;
const text = () => pill().textContent ?? "";

describe("TV warm-up pill", () => {
  beforeAll(() => {
    vi.useFakeTimers();
    installWarmupPill();
  });
  afterAll(() => vi.useRealTimers());

  it("counts kinds as they land and hides only after the run's own end, not after a kind's", () => {
    fire(CATALOG_WARMING_START_EVENT, { playlistId: "p", kinds: ["live", "vod", "series"] });
    expect(pill().hidden).toBe(false);
    expect(text()).toMatch(/0\/3$/);
    fire(CATALOG_WARMING_PROGRESS_EVENT, { playlistId: "p", kind: "live", status: "done", count: 3 });
    fire(CATALOG_WARMED_EVENT, { playlistId: "p", kind: "live", errors: {} });
    fire(CATALOG_WARMING_PROGRESS_EVENT, { playlistId: "p", kind: "vod", status: "error", error: "x" });
    fire(CATALOG_WARMED_EVENT, { playlistId: "p", kind: "vod", errors: { vod: "x" } });
    vi.advanceTimersByTime(WARMUP_HIDE_MS * 3);
    expect(pill().hidden).toBe(false);
    expect(text()).toMatch(/2\/3$/);
    expect(document.getElementById("tv-warmup-dot")!.dataset.state).toBe("pending");
    fire(CATALOG_WARMING_PROGRESS_EVENT, { playlistId: "p", kind: "series", status: "done", count: 1 });
    fire(CATALOG_WARMED_EVENT, { playlistId: "p", errors: { vod: "x" } });
    expect(text()).toMatch(/3\/3$/);
    expect(document.getElementById("tv-warmup-dot")!.dataset.state).toBe("done");
    vi.advanceTimersByTime(WARMUP_HIDE_MS - 1);
    expect(pill().hidden).toBe(false);
    vi.advanceTimersByTime(1);
    expect(pill().hidden).toBe(true);
  });

  it("stays up while a second run that started before the first one's end still downloads", () => {
    // The home's load from disk, overtaken by the shell's idle warm-up of the same playlist.
    fire(CATALOG_WARMING_START_EVENT, { playlistId: "p", kinds: ["live", "vod", "series"] });
    fire(CATALOG_WARMING_PROGRESS_EVENT, { playlistId: "p", kind: "vod", status: "done" });
    fire(CATALOG_WARMING_PROGRESS_EVENT, { playlistId: "p", kind: "series", status: "done" });
    fire(CATALOG_WARMING_START_EVENT, { playlistId: "p", kinds: ["live", "vod", "series"] });
    fire(CATALOG_WARMING_PROGRESS_EVENT, { playlistId: "p", kind: "live", status: "done" });
    fire(CATALOG_WARMED_EVENT, { playlistId: "p" });
    vi.advanceTimersByTime(WARMUP_HIDE_MS * 3);
    expect(pill().hidden).toBe(false);
    expect(text()).toMatch(/1\/3$/);
    expect(document.getElementById("tv-warmup-dot")!.dataset.state).toBe("pending");
    fire(CATALOG_WARMING_PROGRESS_EVENT, { playlistId: "p", kind: "series", status: "done", count: 10 });
    fire(CATALOG_WARMING_PROGRESS_EVENT, { playlistId: "p", kind: "vod", status: "done", count: 99674 });
    fire(CATALOG_WARMED_EVENT, { playlistId: "p", errors: {} });
    expect(text()).toMatch(/3\/3$/);
    vi.advanceTimersByTime(WARMUP_HIDE_MS);
    expect(pill().hidden).toBe(true);
  });

  it("a run that never reported its end does not keep the pill up once every kind is in", () => {
    fire(CATALOG_WARMING_START_EVENT, { playlistId: "p", kinds: ["live", "vod", "series"] });
    fire(CATALOG_WARMING_START_EVENT, { playlistId: "p", kinds: ["live", "vod", "series"] });
    for (const kind of ["live", "vod", "series"]) fire(CATALOG_WARMING_PROGRESS_EVENT, { playlistId: "p", kind, status: "done", count: 1 });
    fire(CATALOG_WARMED_EVENT, { playlistId: "p", errors: {} });
    vi.advanceTimersByTime(WARMUP_HIDE_MS);
    expect(pill().hidden).toBe(true);
    // The next run starts from a clear count: its own end hides the pill, even with a kind short.
    fire(CATALOG_WARMING_START_EVENT, { playlistId: "p", kinds: ["live", "vod", "series"] });
    fire(CATALOG_WARMING_PROGRESS_EVENT, { playlistId: "p", kind: "live", status: "done", count: 1 });
    fire(CATALOG_WARMED_EVENT, { playlistId: "p", errors: {} });
    vi.advanceTimersByTime(WARMUP_HIDE_MS);
    expect(pill().hidden).toBe(true);
  });
});
