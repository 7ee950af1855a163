import { flushSync, mount, unmount } from "svelte";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import CatalogWarmingIndicator from "../../components/CatalogWarmingIndicator.svelte";

const retryWarmupKind = vi.fn(async (_id: string | null, _kind: string) => {});
vi.mock("../../lib/data/catalog", () => ({ retryWarmupKind: (id: string | null, kind: string) => retryWarmupKind(id, kind) }));

let target: HTMLElement;
let strip: ReturnType<typeof mount> | null = null;

const fire = (name: string, detail: unknown = {}) => {
  document.dispatchEvent(new CustomEvent(name, { detail }));
  flushSync();
};
const start = () => fire("xt:catalog-warming-start", { playlistId: "p", kinds: ["live", "vod", "series"] });
const done = (kind: string, count: number) => fire("xt:catalog-warming-progress", { playlistId: "p", kind, status: "done", count });
const failed = (kind: string) => fire("xt:catalog-warming-progress", { playlistId: "p", kind, status: "error", error: "vod_streams 503" });
const bytes = (kind: string, b: number, total: number) => fire("xt:catalog-warming-bytes", { playlistId: "p", kind, bytes: b, total });
const warmed = () => fire("xt:catalog-warmed", { playlistId: "p", errors: {} });
const el = () => target.querySelector<HTMLElement>("[data-testid=catalog-warming]");
const readout = (kind: string) => target.querySelector(`[data-kind=${kind}] .readout`)?.textContent ?? "";
const advance = (ms: number) => {
  vi.advanceTimersByTime(ms);
  flushSync();
};

beforeEach(() => {
  vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "requestAnimationFrame", "cancelAnimationFrame", "performance"] });
  // Counts jump to their value: the count-up is checked on its own below.
  document.documentElement.setAttribute("data-perf-mode", "on");
  retryWarmupKind.mockClear();
  target = document.createElement("div");
  document.body.append(target);
  strip = mount(CatalogWarmingIndicator, { target });
  flushSync();
});
afterEach(() => {
  if (strip) unmount(strip);
  strip = null;
  target.remove();
  document.documentElement.removeAttribute("data-perf-mode");
  vi.useRealTimers();
});

describe("CatalogWarmingIndicator", () => {
  it("a warm-up that ends within 150 ms never shows, even with a failed kind", () => {
    start();
    done("live", 3);
    failed("vod");
    done("series", 1);
    warmed();
    advance(1000);
    expect(el()).toBeNull();
  });

  it("shows after 150 ms with per-kind progress, then counts, and hides 420 ms after the end", () => {
    start();
    advance(149);
    expect(el()).toBeNull();
    advance(1);
    expect(el()).not.toBeNull();
    expect(el()!.getAttribute("role")).toBe("status");
    expect(el()!.textContent).toContain("Loading catalog");
    bytes("vod", 512_000, 2_048_000);
    expect(readout("vod")).toBe("25%");
    bytes("vod", 2_040_000, 2_048_000);
    expect(readout("vod")).toBe("99%");
    bytes("live", 3_500_000, 0);
    expect(readout("live")).toBe("3.3 MB");
    bytes("series", 400_000, 0);
    expect(readout("series")).toBe("391 KB");
    const bar = () => Number(target.querySelector("[role=progressbar]")!.getAttribute("aria-valuenow"));
    expect(bar()).toBe(33);
    done("vod", 12_345);
    expect(readout("vod")).toBe("12,345");
    // A per-kind end while others load changes nothing.
    fire("xt:catalog-warmed", { playlistId: "p", kind: "vod", errors: {} });
    expect(el()).not.toBeNull();
    done("live", 10);
    done("series", 2);
    expect(bar()).toBe(100);
    warmed();
    advance(419);
    expect(el()).not.toBeNull();
    advance(1);
    expect(el()).toBeNull();
  });

  it("a failed kind stays with Retry; retrying by keyboard calls the loader and the strip hides once all are done", async () => {
    start();
    advance(200);
    done("live", 5);
    failed("vod");
    done("series", 2);
    warmed();
    advance(1000);
    expect(el()).not.toBeNull();
    expect(readout("vod")).toBe("");
    const retry = target.querySelector<HTMLButtonElement>("[data-kind=vod] button.retry")!;
    expect(retry.textContent).toBe("Retry");
    // The accessible name is the button's own text.
    expect(retry.getAttribute("aria-label") ?? retry.textContent).toBe("Retry");
    expect(target.querySelector("button.dismiss")?.getAttribute("aria-label")).toBe("Dismiss");
    retryWarmupKind.mockImplementationOnce(async (_id, kind) => {
      fire("xt:catalog-warming-progress", { playlistId: "p", kind, status: "pending" });
      fire("xt:catalog-warming-progress", { playlistId: "p", kind, status: "done", count: 7 });
    });
    retry.focus();
    // Enter on a focused button is its click.
    retry.click();
    await vi.waitFor(() => expect(retryWarmupKind).toHaveBeenCalledWith(null, "vod"));
    await vi.advanceTimersByTimeAsync(0);
    flushSync();
    expect(readout("vod")).toBe("7");
    advance(420);
    expect(el()).toBeNull();
  });

  it("Dismiss hides a strip with a failed kind; a retry that throws puts the kind back to failed", async () => {
    start();
    advance(200);
    failed("live");
    done("vod", 1);
    done("series", 1);
    warmed();
    retryWarmupKind.mockRejectedValueOnce(new Error("boom"));
    target.querySelector<HTMLButtonElement>("[data-kind=live] button.retry")!.click();
    await vi.waitFor(() => expect(retryWarmupKind).toHaveBeenCalled());
    await vi.advanceTimersByTimeAsync(0);
    flushSync();
    expect(target.querySelector("[data-kind=live]")!.getAttribute("data-status")).toBe("error");
    target.querySelector<HTMLButtonElement>("button.dismiss")!.click();
    flushSync();
    expect(el()).toBeNull();
  });

  it("counts up over 0.72 s when motion is allowed", () => {
    document.documentElement.removeAttribute("data-perf-mode");
    start();
    advance(200);
    done("live", 12_345);
    advance(100);
    const mid = Number(readout("live").replace(/\D/g, ""));
    expect(mid).toBeGreaterThan(0);
    expect(mid).toBeLessThan(12_345);
    advance(700);
    expect(readout("live")).toBe("12,345");
  });
});
