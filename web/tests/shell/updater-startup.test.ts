// The start-up update's roads with a recording stand-in for the host (the
// Windows-only install branches cannot run here; their commands are the same).
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import fs from "node:fs";
import path from "node:path";
import { recordingHost, setUserAgent, startFeedServer, type FeedServer } from "./feed-server";

let feed: FeedServer;
beforeAll(async () => {
  feed = await startFeedServer();
});
afterAll(() => feed.close());

const LINUX = "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15";
const WINDOWS = "Mozilla/5.0 (Windows NT 10.0; Win64; x64)";

type Answers = Record<string, (args: Record<string, unknown>) => unknown>;
const base: Answers = { "plugin:app|version": () => "1.0.2", "plugin:process|restart": () => null };

/** Loads the module with this session's run already done, then runs the start-up update once more. */
async function run(answers: Answers) {
  const calls = recordingHost({ ...base, ...answers });
  vi.resetModules();
  vi.stubEnv("PUBLIC_XT_UPDATE_FEED_URL", feed.url);
  sessionStorage.setItem("xt_updater_checked", "1");
  const m = await import("../../lib/shell/updater-startup");
  sessionStorage.removeItem("xt_updater_checked");
  await m.runStartupUpdate();
  return calls.map(([cmd]) => cmd).filter((c) => c !== "plugin:app|version");
}

function toastTitles(): string[] {
  return [...document.querySelectorAll(".xt-toast, [data-toast], [role=status]")].map((e) => e.textContent ?? "");
}

beforeEach(() => {
  localStorage.clear();
  sessionStorage.clear();
  document.body.innerHTML = "";
  setUserAgent(LINUX);
  feed.body = { version: "1.2.0" };
  feed.status = 200;
});
afterEach(() => {
  delete window.__XT_HOST__;
  delete window.__XT_SANDBOX__;
  vi.unstubAllEnvs();
});

describe("start-up update roads", () => {
  it("stable: the host updater finds, installs and the program relaunches", async () => {
    const calls = await run({
      "plugin:updater|check": () => ({ version: "1.2.0", body: "n", date: null }),
      "plugin:updater|download_and_install": () => null,
    });
    expect(calls).toEqual(["plugin:updater|check", "plugin:updater|download_and_install", "plugin:process|restart"]);
    expect(document.body.textContent).not.toContain("Update available");
  });

  it("beta: our own check with the feed address, install, relaunch", async () => {
    localStorage.setItem("xt_update_channel", "beta");
    const seen: unknown[] = [];
    const calls = await run({
      updater_check_from: (a) => (seen.push(a), { version: "1.2.0" }),
      updater_install: () => null,
    });
    expect(calls).toEqual(["updater_check_from", "updater_install", "plugin:process|restart"]);
    expect(seen).toEqual([{ url: feed.url }]);
  });

  it("a failing beta road falls back to the stable road; nothing newer there ends quietly", async () => {
    localStorage.setItem("xt_update_channel", "beta");
    const calls = await run({
      updater_check_from: () => ({ version: "1.2.0" }),
      updater_install: () => {
        throw "OTHER:signature verification failed";
      },
      "plugin:updater|check": () => null,
    });
    expect(calls).toEqual(["updater_check_from", "updater_install", "plugin:updater|check"]);
    expect(document.body.textContent).not.toContain("Update available");
  });

  it("both roads failing (a wrong key) end with the announcement, once per version", async () => {
    localStorage.setItem("xt_update_channel", "beta");
    const failing: Answers = {
      updater_check_from: () => ({ version: "1.2.0" }),
      updater_install: () => {
        throw "OTHER:signature verification failed";
      },
      "plugin:updater|check": () => ({ version: "1.2.0" }),
      "plugin:updater|download_and_install": () => {
        throw "OTHER:signature verification failed";
      },
    };
    const calls = await run(failing);
    expect(calls).toEqual([
      "updater_check_from",
      "updater_install",
      "plugin:updater|check",
      "plugin:updater|download_and_install",
    ]);
    expect(document.body.textContent).toContain("Update available: v1.2.0");
    expect(document.body.textContent).toContain("Open Settings > About to get it.");
    expect(localStorage.getItem("xt_update_notified")).toBe("1.2.0");

    document.body.innerHTML = "";
    await run(failing);
    expect(document.body.textContent).not.toContain("Update available");
    feed.body = { version: "1.2.1" };
    await run(failing);
    expect(document.body.textContent).toContain("Update available: v1.2.1");
  });

  it("automatic updates off: no update and no announcement", async () => {
    localStorage.setItem("xt_auto_update", "0");
    const calls = await run({});
    expect(calls).toEqual([]);
    expect(document.body.textContent).not.toContain("Update available");
  });

  it("a store build, a sandbox and a page outside the host", async () => {
    setUserAgent(WINDOWS);
    let calls = await run({ is_store_build: () => true });
    expect(calls).toEqual(["is_store_build"]);
    expect(document.body.textContent).toContain("Update available: v1.2.0");

    localStorage.clear();
    document.body.innerHTML = "";
    setUserAgent(LINUX);
    window.__XT_SANDBOX__ = "flatpak";
    calls = await run({ "plugin:updater|check": () => ({ version: "9.0.0" }) });
    expect(calls).toEqual([]);
    expect(document.body.textContent).not.toContain("Update available");
  });

  it("runs once per browser session", async () => {
    const calls = recordingHost({ ...base, "plugin:updater|check": () => null });
    vi.resetModules();
    vi.stubEnv("PUBLIC_XT_UPDATE_FEED_URL", feed.url);
    const m = await import("../../lib/shell/updater-startup");
    await vi.waitFor(() => expect(sessionStorage.getItem("xt_updater_checked")).toBe("1"));
    await vi.waitFor(() => expect(calls.some(([c]) => c === "plugin:updater|check")).toBe(true));
    const before = calls.length;
    await m.runStartupUpdate();
    expect(calls.length).toBe(before);
  });
});

describe("pages that load the start-up update", () => {
  const pages = path.resolve(__dirname, "../../pages");
  const loads = (file: string) => /import\s+["'][./]*lib\/shell\/updater-startup["']/.test(fs.readFileSync(path.join(pages, file), "utf8"));
  it.each([
    ["index.astro", true],
    ["livetv/index.astro", true],
    ["movies.astro", true],
    ["series.astro", true],
    ["movies/detail.astro", true],
    ["series/detail.astro", true],
    ["favorites.astro", true],
    ["recently-added.astro", true],
    ["watchlist.astro", true],
    ["search.astro", false],
    ["settings.astro", false],
    ["downloads.astro", false],
    ["login.astro", false],
    ["tv/index.astro", false],
  ])("%s: %s", (file, expected) => {
    expect(loads(file)).toBe(expected);
  });
});
