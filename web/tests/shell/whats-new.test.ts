// @vitest-environment jsdom
// The notes are sanitised by DOMPurify, which needs a standard DOM parser.
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { startFeedServer, type FeedServer } from "./feed-server";

// Loading the page modules takes seconds on a busy machine.
vi.setConfig({ testTimeout: 30_000 });

let feed: FeedServer;
beforeAll(async () => {
  feed = await startFeedServer();
});
afterAll(() => feed.close());

// The program reports `version` (no host here: the page's meta).
async function load(version: string) {
  vi.resetModules();
  vi.stubEnv("PUBLIC_XT_UPDATE_FEED_URL", feed.url);
  document.head.querySelector('meta[name="x-app-version"]')?.remove();
  const meta = document.createElement("meta");
  meta.name = "x-app-version";
  meta.content = version;
  document.head.append(meta);
  // jsdom has no modal dialogs: open and close as the browser would.
  HTMLDialogElement.prototype.showModal ??= function (this: HTMLDialogElement) {
    this.open = true;
  };
  HTMLDialogElement.prototype.close ??= function (this: HTMLDialogElement) {
    this.open = false;
    this.dispatchEvent(new Event("close"));
  };
  return import("../../lib/shell/whats-new");
}

const dialog = () => document.getElementById("xt-whats-new-dialog") as HTMLDialogElement | null;

beforeEach(() => {
  feed.requests = 0;
  feed.status = 200;
  localStorage.clear();
  sessionStorage.clear();
  dialog()?.remove();
  history.replaceState(null, "", "/movies");
  vi.spyOn(console, "error").mockImplementation(() => {});
});
afterEach(() => {
  vi.unstubAllEnvs();
  vi.restoreAllMocks();
});

describe("what's new", () => {
  it("a fresh installation at 1.0.2 with the feed at 1.0.2 shows its notes once; the next page shows nothing", async () => {
    feed.body = { version: "1.0.2", notes: "Faster **guide**.<script>window.__ran = 1</script>", pub_date: "2026-11-30T10:00:00Z" };
    let m = await load("1.0.2");
    await m.maybeShowWhatsNew();
    const d = dialog()!;
    expect(d.open).toBe(true);
    expect(d.getAttribute("aria-labelledby")).toBe("xt-whats-new-dialog-title");
    expect(d.querySelector("h2")!.textContent).toBe("What's new in v1.0.2");
    expect(d.querySelector(".changelog-md strong")?.textContent).toBe("guide");
    expect(d.querySelector("script")).toBeNull();
    expect(d.querySelector("time")?.getAttribute("datetime")).toBe("2026-11-30T10:00:00Z");
    expect(localStorage.getItem("xt_last_seen_version")).toBe("1.0.2");
    // "Got it" is filled with the accent, not the text colour of the plain primary button.
    expect(getComputedStyle(d.querySelector(".wn-ok")!).backgroundColor).toBe("var(--color-accent)");
    (d.querySelector(".wn-ok") as HTMLButtonElement).click();
    expect(dialog()).toBeNull();
    m = await load("1.0.2");
    await m.maybeShowWhatsNew();
    expect(dialog()).toBeNull();
  });

  it.each<[string, string, Record<string, unknown>]>([
    ["a newer release than the running one", "1.0.2", { version: "1.0.3", notes: "x" }],
    ["a prerelease while a stable version runs", "1.0.2", { version: "1.0.2-beta.1", notes: "x" }],
  ])("%s: nothing shown and nothing stored", async (_name, running, body) => {
    feed.body = body;
    const m = await load(running);
    await m.maybeShowWhatsNew();
    expect(dialog()).toBeNull();
    expect(localStorage.getItem("xt_last_seen_version")).toBeNull();
  });

  it("the sign-in page never shows it, and a failing feed is retried on the next page", async () => {
    feed.body = { version: "1.0.2", notes: "x" };
    history.replaceState(null, "", "/login/");
    let m = await load("1.0.2");
    await m.maybeShowWhatsNew();
    expect(feed.requests).toBe(0);
    history.replaceState(null, "", "/movies");
    feed.status = 500;
    m = await load("1.0.2");
    await m.maybeShowWhatsNew();
    expect(dialog()).toBeNull();
    expect(console.error).toHaveBeenCalledWith(expect.stringContaining("[whats-new] release fetch failed:"), expect.anything());
    feed.status = 200;
    m = await load("1.0.2");
    await m.maybeShowWhatsNew();
    expect(dialog()?.open).toBe(true);
  });

  it("waits for the splash, or 6 s when it never ends", async () => {
    vi.useFakeTimers();
    try {
      const m = await load("1.0.2");
      document.documentElement.removeAttribute("data-splash-done");
      const ran = vi.fn();
      m.whenSplashDone(ran);
      vi.advanceTimersByTime(5999);
      expect(ran).not.toHaveBeenCalled();
      vi.advanceTimersByTime(1);
      expect(ran).toHaveBeenCalledTimes(1);
      const again = vi.fn();
      m.whenSplashDone(again);
      document.documentElement.setAttribute("data-splash-done", "");
      await vi.advanceTimersByTimeAsync(0);
      vi.advanceTimersByTime(7000);
      expect(again).toHaveBeenCalledTimes(1);
    } finally {
      vi.useRealTimers();
      document.documentElement.removeAttribute("data-splash-done");
    }
  });
});
