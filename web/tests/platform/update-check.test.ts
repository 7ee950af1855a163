import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { recordingHost, setUserAgent, startFeedServer, type FeedServer } from "../shell/feed-server";

let feed: FeedServer;
beforeAll(async () => {
  feed = await startFeedServer();
});
afterAll(() => feed.close());

async function load() {
  vi.resetModules();
  vi.stubEnv("PUBLIC_XT_UPDATE_FEED_URL", feed.url);
  vi.stubEnv("PUBLIC_XT_DOWNLOAD_PAGE_URL", "https://example.invalid/download");
  return import("../../lib/platform/update-check");
}

beforeEach(() => {
  feed.requests = 0;
  feed.status = 200;
  feed.delayMs = 0;
  recordingHost({ "plugin:app|version": () => "1.0.2" });
});
afterEach(() => {
  delete window.__XT_HOST__;
  vi.unstubAllEnvs();
  vi.useRealTimers();
});

describe("checkForUpdate", () => {
  it("reads the feed once for concurrent callers and keeps a real result for the page", async () => {
    feed.body = { version: "V1.2.0", notes: "n", pub_date: "2026-01-02T03:04:05Z" };
    const m = await load();
    const [a, b] = await Promise.all([m.checkForUpdate(), m.checkForUpdate()]);
    expect(a).toEqual({
      current: "1.0.2",
      latest: "1.2.0",
      latestTag: "v1.2.0",
      latestUrl: "https://example.invalid/download",
      publishedAt: "2026-01-02T03:04:05Z",
      notes: "n",
      updateAvailable: true,
    });
    expect(b).toBe(a);
    expect(await m.checkForUpdate()).toBe(a);
    expect(feed.requests).toBe(1);
  });

  it.each([
    ["1.1.0-beta.1", "1.0.2", true],
    ["1.1.0-beta.1", "1.1.0", false],
    ["1.0.2", "1.0.2", false],
  ])("feed %s against running %s: available %s", async (latest, running, available) => {
    recordingHost({ "plugin:app|version": () => running });
    feed.body = { version: latest };
    const m = await load();
    expect((await m.checkForUpdate())?.updateAvailable).toBe(available);
  });

  it.each([[{ version: "" }], [{ notes: "x" }], [{ version: 3 }], ["not json"]])(
    "a feed without a usable version (%j) answers null and is read again next time",
    async (body) => {
      feed.body = body;
      const m = await load();
      expect(await m.checkForUpdate()).toBeNull();
      expect(await m.checkForUpdate()).toBeNull();
      expect(feed.requests).toBe(2);
    },
  );

  it("a failed status answers null; the version falls back to the page's meta tag", async () => {
    delete window.__XT_HOST__;
    document.head.innerHTML = '<meta name="x-app-version" content="0.9.0">';
    feed.body = { version: "1.0.0" };
    const m = await load();
    expect(await m.getAppVersion()).toBe("0.9.0");
    expect((await m.checkForUpdate())?.current).toBe("0.9.0");
    document.head.innerHTML = "";
    expect(await (await load()).getAppVersion()).toBeNull();
    feed.status = 500;
    recordingHost({ "plugin:app|version": () => "1.0.2" });
    expect(await (await load()).checkForUpdate()).toBeNull();
  });

  it("a channel change during a check makes it answer null and the next call read afresh", async () => {
    feed.body = { version: "2.0.0" };
    feed.delayMs = 150;
    const m = await load();
    const pending = m.checkForUpdate();
    await new Promise((r) => setTimeout(r, 30));
    document.dispatchEvent(new CustomEvent("xt:update-channel-changed", { detail: { value: "beta" } }));
    expect(await pending).toBeNull();
    feed.delayMs = 0;
    expect((await m.checkForUpdate())?.latest).toBe("2.0.0");
    expect(feed.requests).toBe(2);
  });

  it("no feed in the build fails at once with nothing fetched", async () => {
    vi.resetModules();
    vi.stubEnv("PUBLIC_XT_UPDATE_FEED_URL", "");
    const m = await import("../../lib/platform/update-check");
    expect(await m.checkForUpdate()).toBeNull();
    expect(feed.requests).toBe(0);
  });
});

describe("transient errors and the retry", () => {
  it.each([
    ["OTHER:error sending request for url (https://u/): connect", true],
    ["OTHER:operation TIMED OUT", true],
    ["timeout", true],
    ["OTHER:dns error: no such host", true],
    [new TypeError("Failed to fetch"), true],
    ["connection refused", true],
    ["OTHER:endpoint not allowed: https://elsewhere/x.json", false],
    ["OTHER:minisign: signature does not match", false],
    [undefined, false],
  ])("%s is transient: %s", async (error, transient) => {
    const m = await load();
    expect(m.isTransientUpdateError(error)).toBe(transient);
  });

  it("tries three times with 700 and 1,400 ms between, then throws the third error", async () => {
    const m = await load();
    vi.useFakeTimers();
    const times: number[] = [];
    const call = vi.fn(async () => {
      times.push(Date.now());
      throw `OTHER:error sending request for url (x): try ${times.length}`;
    });
    const result = m.withUpdateRetry(call).catch((e: unknown) => e);
    await vi.runAllTimersAsync();
    expect(await result).toBe("OTHER:error sending request for url (x): try 3");
    expect(call).toHaveBeenCalledTimes(3);
    expect([times[1]! - times[0]!, times[2]! - times[1]!]).toEqual([700, 1400]);
  });

  it("a lasting error fails on the first try; a success after a transient one is answered", async () => {
    const m = await load();
    const lasting = vi.fn(async () => {
      throw "OTHER:endpoint not allowed: https://x/";
    });
    await expect(m.withUpdateRetry(lasting)).rejects.toBe("OTHER:endpoint not allowed: https://x/");
    expect(lasting).toHaveBeenCalledTimes(1);
    vi.useFakeTimers();
    let n = 0;
    const flaky = m.withUpdateRetry(async () => {
      if (++n === 1) throw new Error("network down");
      return 42;
    });
    await vi.runAllTimersAsync();
    expect(await flaky).toBe(42);
  });
});

describe("isStoreBuild", () => {
  it("asks the host only on Windows, remembers the answer and takes a failure as false", async () => {
    setUserAgent("Mozilla/5.0 (X11; Linux x86_64)");
    let calls = recordingHost({ is_store_build: () => true });
    let m = await load();
    expect(await m.isStoreBuild()).toBe(false);
    expect(calls).toEqual([]);

    setUserAgent("Mozilla/5.0 (Windows NT 10.0; Win64; x64)");
    calls = recordingHost({ is_store_build: () => true });
    m = await load();
    expect(await m.isStoreBuild()).toBe(true);
    expect(await m.isStoreBuild()).toBe(true);
    expect(calls.length).toBe(1);

    recordingHost({});
    m = await load();
    expect(await m.isStoreBuild()).toBe(false);
    setUserAgent("Mozilla/5.0 (X11; Linux x86_64)");
  });
});
