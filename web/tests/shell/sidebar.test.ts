import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { activeDownloads, badgeText, diffDownloads, progressText } from "../../lib/shell/sidebar";
import type { DownloadRecord } from "../../lib/data/downloads";

const rec = (id: string, status: DownloadRecord["status"], extra: Partial<DownloadRecord> = {}): DownloadRecord => ({
  id, status, url: "", title: "", path: "", bytesDone: 0, bytesTotal: 0, startedAt: 0, error: "", source: null, ...extra,
});

describe("download indicators", () => {
  it.each([
    [0, ""],
    [1, "1"],
    [9, "9"],
    [10, "9+"],
    [250, "9+"],
  ])("%i active downloads show %j", (n, text) => {
    expect(badgeText(n)).toBe(text);
  });

  it("counts downloading, queued and stalled records only", () => {
    const list = [rec("a", "downloading"), rec("b", "queued"), rec("c", "stalled"), rec("d", "done"), rec("e", "error"), rec("f", "paused")];
    expect(activeDownloads(list).map((r) => r.id)).toEqual(["a", "b", "c"]);
  });

  it.each<[string, DownloadRecord[], string]>([
    ["nothing active", [rec("a", "done", { bytesDone: 5, bytesTotal: 5 })], ""],
    ["a queued one of unknown size beside one at 50 of 200", [rec("a", "queued"), rec("b", "downloading", { bytesDone: 50, bytesTotal: 200 })], "25%"],
    ["three queued and none running", [rec("a", "queued"), rec("b", "queued"), rec("c", "queued", { bytesTotal: 100 })], "3"],
    ["running but no size known", [rec("a", "downloading"), rec("b", "queued")], "2"],
    ["done bytes past the total are clamped", [rec("a", "downloading", { bytesDone: 900, bytesTotal: 100 })], "100%"],
    ["a rounded percentage", [rec("a", "downloading", { bytesDone: 1, bytesTotal: 3 })], "33%"],
  ])("%s", (_name, list, text) => {
    expect(progressText(list)).toBe(text);
  });
});

describe("download announcements", () => {
  it("announces a change to done or error once, forgets records that are gone", () => {
    const seen = new Map<string, string>();
    expect(diffDownloads(seen, [rec("a", "downloading"), rec("b", "done")])).toEqual([
      { kind: "done", record: rec("b", "done") },
    ]);
    // The page primes `seen` with the first listing, so "b" above is only news on a fresh map.
    expect(diffDownloads(seen, [rec("a", "done"), rec("b", "done")]).map((a) => a.record.id)).toEqual(["a"]);
    expect(diffDownloads(seen, [rec("a", "done")])).toEqual([]);
    expect(seen.has("b")).toBe(false);
    expect(diffDownloads(seen, [rec("a", "done"), rec("c", "error", { error: "disk full" })]).map((a) => a.kind)).toEqual(["error"]);
  });
});

function markup(): void {
  document.documentElement.removeAttribute("data-sidebar-collapsed");
  document.body.innerHTML = `
    <aside class="sidebar-rail"><button id="sidebar-collapse-toggle"></button>
      <span id="sidebar-downloads-badge" hidden></span><small id="sidebar-downloads-sub"></small></aside>
    <nav data-mobile-nav>
      <div id="mobile-more-panel" data-open="false" aria-hidden="true" inert><a href="/search" id="inside">Search</a></div>
      <button id="mobile-more-btn" aria-expanded="false"></button>
    </nav>
    <main><button id="outside"></button></main>`;
}

describe("rail and tab bar behaviour", () => {
  beforeEach(() => {
    vi.resetModules();
    localStorage.clear();
    markup();
  });
  afterEach(() => {
    vi.useRealTimers();
  });

  it("the collapse toggle flips the root attribute, stores the choice and relabels itself", async () => {
    const { initSidebar } = await import("../../lib/shell/sidebar");
    initSidebar({ warm: false });
    const toggle = document.getElementById("sidebar-collapse-toggle")!;
    const root = document.documentElement;
    expect(toggle.getAttribute("aria-expanded")).toBe("true");
    expect(toggle.getAttribute("aria-label")).toBe("Collapse sidebar");
    toggle.click();
    expect(root.hasAttribute("data-sidebar-collapsed")).toBe(true);
    expect(root.hasAttribute("data-rail-animating")).toBe(true);
    expect(localStorage.getItem("xt_sidebar_collapsed")).toBe("1");
    expect(toggle.getAttribute("aria-expanded")).toBe("false");
    expect(toggle.getAttribute("title")).toBe("Expand sidebar");
    toggle.click();
    expect(localStorage.getItem("xt_sidebar_collapsed")).toBe("0");
    expect(root.hasAttribute("data-sidebar-collapsed")).toBe(false);
  });

  it("the animation mark goes after 500 ms without a transition end", async () => {
    vi.useFakeTimers();
    const { initSidebar } = await import("../../lib/shell/sidebar");
    initSidebar({ warm: false });
    document.getElementById("sidebar-collapse-toggle")!.click();
    vi.advanceTimersByTime(499);
    expect(document.documentElement.hasAttribute("data-rail-animating")).toBe(true);
    vi.advanceTimersByTime(1);
    expect(document.documentElement.hasAttribute("data-rail-animating")).toBe(false);
  });

  it("storage that throws leaves the toggle working", async () => {
    const spy = vi.spyOn(Storage.prototype, "setItem").mockImplementation(() => {
      throw new Error("quota");
    });
    const { initSidebar } = await import("../../lib/shell/sidebar");
    initSidebar({ warm: false });
    document.getElementById("sidebar-collapse-toggle")!.click();
    expect(document.documentElement.hasAttribute("data-sidebar-collapsed")).toBe(true);
    spy.mockRestore();
  });

  it("the More panel opens, closes on an outside click and on Escape, which goes no further", async () => {
    const { initSidebar } = await import("../../lib/shell/sidebar");
    initSidebar({ warm: false });
    const btn = document.getElementById("mobile-more-btn")!;
    const panel = document.getElementById("mobile-more-panel")!;
    btn.click();
    expect(panel.getAttribute("data-open")).toBe("true");
    expect(panel.hasAttribute("inert")).toBe(false);
    expect(btn.getAttribute("aria-expanded")).toBe("true");
    document.getElementById("inside")!.dispatchEvent(new MouseEvent("click", { bubbles: true }));
    expect(panel.getAttribute("data-open")).toBe("true");
    document.getElementById("outside")!.click();
    expect(panel.getAttribute("data-open")).toBe("false");
    expect(panel.hasAttribute("inert")).toBe(true);

    const reached = vi.fn();
    window.addEventListener("keydown", reached);
    btn.click();
    document.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", bubbles: true }));
    expect(panel.getAttribute("data-open")).toBe("false");
    expect(document.activeElement).toBe(btn);
    expect(reached).not.toHaveBeenCalled();
    // Closed, Escape belongs to the page.
    document.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", bubbles: true }));
    expect(reached).toHaveBeenCalledTimes(1);
    window.removeEventListener("keydown", reached);
  });
});
