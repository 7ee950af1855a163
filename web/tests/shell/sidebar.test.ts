import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { activeDownloads, announcedName, badgeText, diffDownloads, progressText } from "../../lib/shell/sidebar";
import type { DownloadRecord } from "../../lib/data/downloads";
import { fakeHost } from "../support/fake-host";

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
  it.each<[string, Partial<DownloadRecord>, string]>([
    ["the title", { title: "Film", path: "/home/u/Videos/film.mkv" }, "Film"],
    ["else the file name", { path: "/home/u/Videos/film.mkv" }, "film.mkv"],
    ["a Windows-style path", { path: "C:\\Videos\\ep 1.mp4" }, "ep 1.mp4"],
    ["else nothing", {}, ""],
  ])("names a download by %s", (_name, extra, name) => {
    expect(announcedName(rec("a", "done", extra))).toBe(name);
  });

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

describe("Play on TV buttons", () => {
  const host = fakeHost();
  const session = { deviceId: "tv1", deviceName: "Bedroom TV", host: "127.0.0.1", port: 47815, key: "k", title: "Film", isLive: false, startedAt: 1 };

  beforeEach(() => {
    vi.resetModules();
    localStorage.clear();
    sessionStorage.clear();
    document.body.innerHTML = `
      <aside class="sidebar-rail"><button id="sidebar-cast-btn" hidden><span id="sidebar-cast-dot" hidden></span></button></aside>
      <nav data-mobile-nav>
        <div id="mobile-more-panel"><button id="mobile-cast-btn" hidden><span id="mobile-cast-dot" hidden></span></button></div>
        <button id="mobile-more-btn"></button>
      </nav>`;
  });
  afterEach(() => {
    host.uninstall();
    document.querySelectorAll("dialog").forEach((d) => d.remove());
  });
  const until = async (ok: () => boolean) => {
    for (let i = 0; i < 100 && !ok(); i++) await new Promise((r) => setTimeout(r, 10));
    expect(ok()).toBe(true);
  };
  const rail = () => document.getElementById("sidebar-cast-btn")!;
  const mobile = () => document.getElementById("mobile-cast-btn")!;
  const dots = () => ["sidebar-cast-dot", "mobile-cast-dot"].map((id) => !document.getElementById(id)!.hidden);

  it("stay hidden outside the desktop host", async () => {
    const { initSidebar } = await import("../../lib/shell/sidebar");
    initSidebar({ warm: false });
    expect([rail().hidden, mobile().hidden]).toEqual([true, true]);
  });

  it("show inside the host; the dots follow the cast session", async () => {
    host.install();
    const cast = await import("../../lib/cast/tv-cast");
    const { initSidebar } = await import("../../lib/shell/sidebar");
    initSidebar({ warm: false });
    expect([rail().hidden, mobile().hidden]).toEqual([false, false]);
    await until(() => dots().join() === "false,false");
    cast.setCastSession(session);
    await until(() => dots().join() === "true,true" && rail().hasAttribute("data-active") && mobile().hasAttribute("data-active"));
    cast.clearCastSession();
    await until(() => dots().join() === "false,false" && !rail().hasAttribute("data-active"));
  });

  it("a dismissed cast comes back into view without the picker; else the picker opens", async () => {
    host.install();
    const cast = await import("../../lib/cast/tv-cast");
    const { initSidebar } = await import("../../lib/shell/sidebar");
    initSidebar({ warm: false });
    cast.setCastSession({ ...session, dismissed: true });
    rail().click();
    await until(() => cast.getCastSession()?.dismissed !== true);
    expect(document.getElementById("tv-device-picker")).toBeNull();

    cast.clearCastSession();
    document.getElementById("mobile-more-btn")!.click();
    expect(document.getElementById("mobile-more-panel")!.getAttribute("data-open")).toBe("true");
    mobile().click();
    expect(document.getElementById("mobile-more-panel")!.getAttribute("data-open")).toBe("false");
    await until(() => (document.getElementById("tv-device-picker") as HTMLDialogElement | null)?.open === true);
  });
});
