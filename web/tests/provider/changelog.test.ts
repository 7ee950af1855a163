// @vitest-environment jsdom
// DOMPurify needs a standard DOM parser; happy-dom keeps event handlers it should drop.
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { startFeedServer, type FeedServer } from "../shell/feed-server";

let feed: FeedServer;
beforeAll(async () => {
  feed = await startFeedServer();
});
afterAll(() => feed.close());

async function load() {
  vi.resetModules();
  vi.stubEnv("PUBLIC_XT_UPDATE_FEED_URL", feed.url);
  vi.stubEnv("PUBLIC_XT_DOWNLOAD_PAGE_URL", "https://example.invalid/download");
  return import("../../lib/provider/changelog");
}

beforeEach(() => {
  feed.requests = 0;
  feed.status = 200;
  sessionStorage.clear();
});
afterEach(() => vi.unstubAllEnvs());

describe("fetchReleases", () => {
  it("builds one entry from the feed and caches it for the session", async () => {
    feed.body = { version: "V1.2.0", notes: "# Hi", pub_date: "2026-01-02T00:00:00Z" };
    const m = await load();
    const list = await m.fetchReleases();
    expect(list).toEqual([
      {
        name: "Tolva IPTV App V1.2.0",
        tagName: "v1.2.0",
        publishedAt: "2026-01-02T00:00:00Z",
        body: "# Hi",
        htmlUrl: "https://example.invalid/download",
        prerelease: false,
      },
    ]);
    expect(await m.fetchReleases()).toEqual(list);
    expect(feed.requests).toBe(1);
    const cache = JSON.parse(sessionStorage.getItem("tolva_changelog_cache")!);
    expect(cache.releases).toEqual(list);
    expect(Math.abs(cache.fetchedAt - Date.now())).toBeLessThan(5000);
  });

  it.each([
    [59, 0],
    [61, 1],
  ])("a cache %i minutes old leads to %i fetches", async (minutes, fetches) => {
    const old = [{ name: "old", tagName: "v0.1.0", publishedAt: "", body: "", htmlUrl: "", prerelease: false }];
    sessionStorage.setItem(
      "tolva_changelog_cache",
      JSON.stringify({ fetchedAt: Date.now() - minutes * 60_000, releases: old }),
    );
    feed.body = { version: "2.0.0" };
    const m = await load();
    const list = await m.fetchReleases();
    expect(feed.requests).toBe(fetches);
    expect(list[0]!.name).toBe(fetches ? "Tolva IPTV App 2.0.0" : "old");
  });

  it("a broken cache is ignored, a feed without version gives [] uncached, an HTTP error fails", async () => {
    sessionStorage.setItem("tolva_changelog_cache", "{broken");
    feed.body = { version: " " };
    const m = await load();
    expect(await m.fetchReleases()).toEqual([]);
    expect(sessionStorage.getItem("tolva_changelog_cache")).toBe("{broken");
    feed.status = 503;
    await expect(m.fetchReleases()).rejects.toThrow("Update feed 503");
  });

  it("the channel filter lets a prerelease build see prereleases", async () => {
    feed.body = { version: "1.1.0-beta.1" };
    const m = await load();
    const list = await m.fetchReleases();
    expect(list[0]!.prerelease).toBe(true);
    expect(m.filterReleasesForChannel(list, "1.0.2")).toEqual([]);
    expect(m.filterReleasesForChannel(list, "1.1.0-beta.2")).toEqual(list);
    expect(m.filterReleasesForChannel(list, "")).toEqual([]);
  });
});

describe("renderMarkdown", () => {
  it("turns an alert marker into a titled alert block; more words on its line keep a block quote", async () => {
    const m = await load();
    const alert = await m.renderMarkdown("> [!warning]\n> Back up *first*.\n\nAfter.");
    const doc = new DOMParser().parseFromString(alert, "text/html");
    const box = doc.querySelector("div.xt-alert.xt-alert--warning")!;
    expect(box.querySelector("p.xt-alert__title")!.textContent).toBe("Warning");
    expect(box.querySelector("div.xt-alert__body > p")!.innerHTML).toBe("Back up <em>first</em>.");
    expect(doc.body.lastElementChild!.textContent).toBe("After.");

    const quote = await m.renderMarkdown("> [!NOTE] and more\n> text");
    expect(quote).toContain("<blockquote>");
    expect(quote).not.toContain("xt-alert");
    expect(await m.renderMarkdown("> [!TIP]\n> a\n> b")).toContain('<p class="xt-alert__title">Tip</p>');
    expect(await m.renderMarkdown("")).toBe("");
    expect(await m.renderMarkdown(undefined)).toBe("");
  });

  it("hostile notes come out inert", async () => {
    const m = await load();
    const html = await m.renderMarkdown(
      [
        "[site](https://example.invalid)",
        '<a href="https://example.invalid/x" target="_blank" onclick="steal()">x</a>',
        "<script>alert(1)</script>",
        '<img src="x" onerror="alert(1)" data-track="1">',
        '<div data-x="1" style="color:red"><iframe src="https://evil.invalid"></iframe>ok</div>',
        "[js](javascript:alert(1))",
        "single\nnewline",
      ].join("\n\n"),
    );
    const doc = new DOMParser().parseFromString(html, "text/html");
    expect(doc.querySelector("script, iframe, [onclick], [onerror], [data-track], [data-x], [style]")).toBeNull();
    expect(doc.querySelector('a[target="_blank"]')!.getAttribute("rel")).toBe("noopener noreferrer");
    expect(html).not.toMatch(/javascript:/i);
    expect(html).toContain("single\nnewline");
    expect(doc.querySelector("img")!.getAttribute("src")).toBe("x");
  });
});
