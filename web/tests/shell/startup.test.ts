import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { clearPageStorage } from "../support/fake-host";
import { startFeedServer } from "./feed-server";

// Loading the page modules takes seconds on a busy machine.
vi.setConfig({ testTimeout: 30_000 });

type Startup = typeof import("../../lib/shell/shell-startup");

// A scripted host: commands answer from `answers`, event handlers are kept so
// the test can fire native events.
function scriptedHost(answers: Record<string, (args: Record<string, unknown>) => unknown> = {}) {
  const handlers = new Map<string, Array<(e: { event: string; payload: unknown }) => void>>();
  const calls: Array<{ cmd: string; args: Record<string, unknown> }> = [];
  window.__XT_HOST__ = {
    windowLabel: "main",
    webviewLabel: "main",
    listen: async (event: string, handler: (e: { event: string; payload: unknown }) => void) => {
      handlers.set(event, [...(handlers.get(event) ?? []), handler]);
      return () => {};
    },
    invoke: async (cmd: string, args: Record<string, unknown> = {}) => {
      calls.push({ cmd, args });
      const answer = answers[cmd];
      if (!answer) return null;
      return answer(args);
    },
  } as unknown as typeof window.__XT_HOST__;
  return {
    calls,
    fire(event: string, payload: unknown) {
      for (const h of handlers.get(event) ?? []) h({ event, payload });
    },
  };
}

let loaded: Startup | null = null;
// One module for the file; each test starts from its reset (its document
// listeners removed), as a fresh page would.
async function load(): Promise<Startup> {
  loaded ??= await import("../../lib/shell/shell-startup");
  loaded.resetShellStartupForTests();
  return loaded;
}

beforeEach(() => {
  clearPageStorage();
  document.documentElement.removeAttribute("data-splash-done");
  document.documentElement.removeAttribute("data-perf-mode");
  document.body.innerHTML = "";
  history.replaceState(null, "", "/movies");
  vi.spyOn(console, "warn").mockImplementation(() => {});
  vi.spyOn(console, "error").mockImplementation(() => {});
});
afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
  delete window.__XT_HOST__;
});

describe("tray events", () => {
  it.each<[string, unknown, string | null]>([
    ["a route with blanks around it", "  /livetv \n", "/livetv"],
    ["the start page", "/", "/"],
    ["a route that is no tray route", "/docs", null],
    ["the receiver page", "/receiver", null],
    ["a climb out of the routes", "/../etc", null],
    ["not a text", { path: "/livetv" }, null],
    ["the page already shown", "/movies", null],
  ])("%s", async (_name, payload, expected) => {
    const host = scriptedHost();
    const m = await load();
    const go = vi.spyOn(m.shellNav, "go").mockImplementation(() => {});
    await m.initTrayHandlers();
    host.fire("xt:tray:navigate", payload);
    expect(go.mock.calls).toEqual(expected ? [[expected]] : []);
    expect(host.calls.some((c) => c.cmd === "set_close_to_tray")).toBe(true);
  });

  it("shows the hidden-to-tray notice once per installation", async () => {
    const host = scriptedHost({ "plugin:notification|is_permission_granted": () => true });
    const m = await load();
    await m.initTrayHandlers();
    host.fire("xt:tray:hidden-to-tray", null);
    host.fire("xt:tray:hidden-to-tray", null);
    await vi.waitFor(() => expect(host.calls.filter((c) => c.cmd === "plugin:notification|notify")).toHaveLength(1));
    expect(localStorage.getItem("xt_tray_notice_shown")).toBe("1");
    // A later page of the same installation shows nothing.
    const again = scriptedHost({ "plugin:notification|is_permission_granted": () => true });
    const m2 = await load();
    await m2.initTrayHandlers();
    again.fire("xt:tray:hidden-to-tray", null);
    await new Promise((r) => setTimeout(r, 20));
    expect(again.calls.filter((c) => c.cmd === "plugin:notification|notify")).toHaveLength(0);
  });

  it("a receiver play event keeps the descriptor and opens the receiver page", async () => {
    const host = scriptedHost();
    const m = await load();
    const go = vi.spyOn(m.shellNav, "go").mockImplementation(() => {});
    await m.initReceiverAutostart();
    host.fire("xt:receiver-play", { descriptor: { url: "http://127.0.0.1/x.m3u8", title: "News" } });
    expect(JSON.parse(sessionStorage.getItem("xt_receiver_pending_play")!)).toEqual({ url: "http://127.0.0.1/x.m3u8", title: "News" });
    expect(go).toHaveBeenCalledWith("/receiver");
    // Receiver mode is off by default: nothing is started.
    expect(host.calls.some((c) => c.cmd === "receiver_start")).toBe(false);
  });
});

describe("the splash", () => {
  function splash(): HTMLElement {
    const el = document.createElement("div");
    el.id = "xt-app-splash";
    document.body.append(el);
    return el;
  }

  it("stays 900 ms, fades and is gone; the next page never shows it", async () => {
    vi.useFakeTimers();
    const m = await load();
    const el = splash();
    let t = 0;
    m.dismissSplash(() => t);
    t = 899;
    vi.advanceTimersByTime(899);
    expect(el.hasAttribute("data-hiding")).toBe(false);
    t = 900;
    vi.advanceTimersByTime(1);
    expect(el.getAttribute("data-hiding")).toBe("true");
    expect(el.isConnected).toBe(true);
    el.dispatchEvent(new Event("transitionend"));
    expect(el.isConnected).toBe(false);
    expect(document.documentElement.hasAttribute("data-splash-done")).toBe(true);
    expect(sessionStorage.getItem("xt_splash_done")).toBe("1");
    // The next page: the boot script marks the root, nothing runs.
    const next = splash();
    m.dismissSplash(() => t);
    vi.advanceTimersByTime(2000);
    expect(next.hasAttribute("data-hiding")).toBe(false);
  });

  it("without a transition event it ends after the 600 ms fall-back", async () => {
    vi.useFakeTimers();
    const m = await load();
    const el = splash();
    m.dismissSplash(() => 0);
    vi.advanceTimersByTime(900 + 599);
    expect(el.isConnected).toBe(true);
    vi.advanceTimersByTime(1);
    expect(el.isConnected).toBe(false);
  });

  it("performance mode ends it after 500 ms without fading", async () => {
    vi.useFakeTimers();
    document.documentElement.setAttribute("data-perf-mode", "on");
    const m = await load();
    const el = splash();
    m.dismissSplash(() => 0);
    vi.advanceTimersByTime(499);
    expect(el.isConnected).toBe(true);
    vi.advanceTimersByTime(1);
    expect(el.isConnected).toBe(false);
    expect(el.hasAttribute("data-hiding")).toBe(false);
  });

  it("splash-hold keeps it, even later in the run", async () => {
    vi.useFakeTimers();
    history.replaceState(null, "", "/movies?splash-hold");
    document.documentElement.setAttribute("data-splash-done", "");
    const m = await load();
    const el = splash();
    m.dismissSplash(() => 0);
    vi.advanceTimersByTime(5000);
    expect(el.isConnected).toBe(true);
    expect(document.documentElement.hasAttribute("data-splash-done")).toBe(false);
  });
});

describe("Ctrl+K", () => {
  const press = (init: KeyboardEventInit) => {
    const e = new KeyboardEvent("keydown", { bubbles: true, cancelable: true, ...init });
    document.body.dispatchEvent(e);
    return e;
  };

  it("on the search page focuses and selects the field without navigating", async () => {
    history.replaceState(null, "", "/search/");
    document.body.innerHTML = `<main><input type="search" value="news" /></main>`;
    const m = await load();
    const go = vi.spyOn(m.shellNav, "go").mockImplementation(() => {});
    m.installSearchShortcut();
    const e = press({ key: "K", ctrlKey: true });
    expect(e.defaultPrevented).toBe(true);
    expect(document.activeElement).toBe(document.querySelector("input"));
    expect(go).not.toHaveBeenCalled();
  });

  it.each<[string, KeyboardEventInit, boolean]>([
    ["Cmd+K", { key: "k", metaKey: true }, true],
    ["Ctrl+K", { key: "k", ctrlKey: true }, true],
    ["K alone", { key: "k" }, false],
    ["Ctrl+J", { key: "j", ctrlKey: true }, false],
  ])("%s elsewhere", async (_name, init, opens) => {
    const m = await load();
    const go = vi.spyOn(m.shellNav, "go").mockImplementation(() => {});
    m.installSearchShortcut();
    press(init);
    expect(go.mock.calls).toEqual(opens ? [["/search"]] : []);
  });
});

describe("the version label", () => {
  function label(): HTMLElement {
    const meta = document.createElement("meta");
    meta.name = "x-app-version";
    meta.content = "1.0.2";
    document.head.querySelector('meta[name="x-app-version"]')?.remove();
    document.head.append(meta);
    const el = document.createElement("div");
    el.id = "app-version";
    document.body.append(el);
    return el;
  }

  it("takes name and version from the host", async () => {
    scriptedHost({ "plugin:app|name": () => "Tolva IPTV App", "plugin:app|version": () => "3.4.5" });
    const m = await load();
    const el = label();
    await m.initAppVersionLabel();
    expect(el.textContent).toBe("Tolva IPTV App v3.4.5");
  });

  it("falls back to the page's version when the host cannot answer", async () => {
    const m = await load();
    const el = label();
    await m.initAppVersionLabel();
    expect(el.textContent).toBe("Tolva IPTV App v1.0.2");
    expect(console.error).toHaveBeenCalledWith(expect.stringContaining("Could not get app version:"), expect.anything());
  });

  // Last in this group: the page keeps a real update answer for later calls.
  it("becomes the blinking update badge when the feed has a newer release", async () => {
    const feed = await startFeedServer();
    try {
      feed.body = { version: "1.0.3" };
      vi.stubEnv("PUBLIC_XT_UPDATE_FEED_URL", feed.url);
      scriptedHost({ "plugin:app|name": () => "Tolva IPTV App", "plugin:app|version": () => "1.0.2" });
      const m = await load();
      const el = label();
      await m.initAppVersionLabel();
      const link = el.querySelector("a")!;
      expect(link.getAttribute("href")).toBe("/settings#update-section");
      expect(link.getAttribute("aria-label")).toBe("Update available");
      expect(link.querySelector(".xt-update-blink svg")).not.toBeNull();
      expect(link.textContent).toBe("v1.0.3 available");
      expect(el.classList.contains("has-update")).toBe(true);
    } finally {
      vi.unstubAllEnvs();
      await feed.close();
    }
  });
});

describe("downloads pruning", () => {
  it("runs at most once per 5 s and never on the sign-in pages", async () => {
    const m = await load();
    const downloads = await import("../../lib/data/downloads");
    const prune = vi.spyOn(downloads, "pruneMissingDownloads");
    let t = 10_000;
    m.pruneDownloadsThrottled(() => t);
    t += 4999;
    m.pruneDownloadsThrottled(() => t);
    await vi.waitFor(() => expect(prune).toHaveBeenCalledTimes(1));
    t += 1;
    m.pruneDownloadsThrottled(() => t);
    await vi.waitFor(() => expect(prune).toHaveBeenCalledTimes(2));
    history.replaceState(null, "", "/login/");
    t += 60_000;
    m.pruneDownloadsThrottled(() => t);
    await new Promise((r) => setTimeout(r, 20));
    expect(prune).toHaveBeenCalledTimes(2);
  });
});

describe("start-up", () => {
  it("starts every step outside the host, and a second call starts nothing again", async () => {
    const m = await load();
    const el = document.createElement("div");
    el.id = "xt-app-splash";
    document.body.append(el);
    m.runShellStartup();
    m.runShellStartup();
    expect(console.warn).not.toHaveBeenCalledWith(expect.stringContaining("[xt:shell]"), expect.anything());
    const e = new KeyboardEvent("keydown", { key: "k", ctrlKey: true, bubbles: true, cancelable: true });
    const go = vi.spyOn(m.shellNav, "go").mockImplementation(() => {});
    document.body.dispatchEvent(e);
    expect(go).toHaveBeenCalledTimes(1);
  });
});
