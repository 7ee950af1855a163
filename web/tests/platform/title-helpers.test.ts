import { describe, expect, it } from "vitest";
import { isGenericEpisodeTitle } from "../../lib/platform/episode-title";
import { mimeTypeForUrl, renderHero, setHeroBackdrop, usableBackdropUrl } from "../../lib/data/morph-detail";

describe("isGenericEpisodeTitle", () => {
  it.each([
    ["S01E02", {}, true],
    ["s1 x 2", {}, true],
    ["Episode 5", {}, true],
    ["EP12", {}, true],
    ["Folge 3", {}, true],
    ["7", {}, true],
    ["1x02", {}, true],
    ["EN - S01E02", {}, true],
    ["", {}, true],
    ["   ", {}, true],
    ["Pilot", {}, false],
    ["Episode of the year", {}, false],
    ["1234", {}, false],
    ["The Long Road 5", { seriesName: "The Long Road" }, true],
    ["The Long Road - 5", { seriesName: "The Long Road" }, true],
    ["EN - The Long Road 5", { seriesName: "EN - The Long Road" }, true],
    ["The Long Road 5", { seriesName: "EN - The Long Road" }, true],
    ["The Long Road: Homecoming", { seriesName: "The Long Road" }, false],
    ["The Long Road", { seriesName: "The Long Road" }, true],
    ["A Night to Remember", { fallbackTitle: "A Night to Remember" }, true],
  ])("%s %j → %s", (title, options, generic) => {
    expect(isGenericEpisodeTitle(title, options)).toBe(generic);
  });

  it("stays fast and total on long or bracket-heavy text", () => {
    const long = "S01E02 ".repeat(2000) + "(".repeat(5000) + "[x]".repeat(3000);
    const started = performance.now();
    expect(isGenericEpisodeTitle(long, { seriesName: "(".repeat(10_000) })).toBe(false);
    expect(isGenericEpisodeTitle(null)).toBe(true);
    expect(performance.now() - started).toBeLessThan(2000);
  });
});

describe("usableBackdropUrl", () => {
  const tmdb = "https://image.example/t/p/";
  it.each([
    ["poster size after /t/p/", `${tmdb}w500/a.jpg`, null, null],
    ["poster crop size", `${tmdb}w600_and_h900_bestv2/a.jpg`, null, null],
    ["backdrop size", `${tmdb}w1280/a.jpg`, null, `${tmdb}w1280/a.jpg`],
    ["equal to the poster", "http://p/a.jpg", "http://p/a.jpg", null],
    ["a list gives its first item, trimmed", ["  http://b/1.jpg ", "http://b/2.jpg"], null, "http://b/1.jpg"],
    ["an empty list", [], null, null],
    ["not text", 42, null, null],
    ["blank", "   ", null, null],
  ])("%s", (_name, value, poster, want) => {
    expect(usableBackdropUrl(value, poster)).toBe(want);
  });
});

describe("mimeTypeForUrl", () => {
  it.each([
    ["http://h/live/a.M3U8?token=1.mp4", "application/x-mpegURL"],
    ["http://h/a.mpd", "application/dash+xml"],
    ["http://h/a.webm", "video/webm"],
    ["http://h/a.MKV", "video/x-matroska"],
    ["http://h/a.ts?x=.m3u8", "video/MP2T"],
    ["http://h/a.avi", "video/x-msvideo"],
    ["http://h/movie/12", "video/mp4"],
    ["", "video/mp4"],
    [null, "video/mp4"],
  ])("%s → %s", (url, type) => {
    expect(mimeTypeForUrl(url)).toBe(type);
  });
});

describe("hero artwork", () => {
  const fail = (img: HTMLImageElement) => img.onerror?.(new Event("error") as never);

  it("walks backdrops, then the blurred poster, then the text tile", () => {
    const el = document.createElement("div");
    renderHero(el, { name: "The Long Road", posterUrl: "http://p/poster.jpg", backdropUrls: ["", "ftp://x", "http://b/1.jpg", "HTTPS://b/2.jpg"] });
    const backdrop = el.querySelector<HTMLImageElement>('img[data-hero-role="backdrop"]')!;
    expect(backdrop.getAttribute("src")).toBe("http://b/1.jpg");
    expect(backdrop.referrerPolicy).toBe("no-referrer");
    expect(el.children).toHaveLength(1);
    fail(backdrop);
    expect(backdrop.getAttribute("src")).toBe("HTTPS://b/2.jpg");
    fail(backdrop);
    const poster = el.querySelector<HTMLImageElement>('img[data-hero-role="poster"]')!;
    expect(poster.getAttribute("src")).toBe("http://p/poster.jpg");
    expect(el.querySelector<HTMLElement>("[data-hero-blur]")!.style.backgroundImage).toContain("http://p/poster.jpg");
    fail(poster);
    expect(el.textContent).toBe("The Long Road");
    expect(el.querySelector("img")).toBeNull();
  });

  it("reuses its pictures on a second render and names the tile without a name", () => {
    const el = document.createElement("div");
    renderHero(el, { name: "", posterUrl: "http://p/1.jpg", backdropUrls: [] });
    const img = el.querySelector('img[data-hero-role="poster"]');
    renderHero(el, { name: "", posterUrl: "http://p/2.jpg", backdropUrls: null });
    expect(el.querySelector('img[data-hero-role="poster"]')).toBe(img);
    expect(img!.getAttribute("src")).toBe("http://p/2.jpg");
    renderHero(el, { name: "", posterUrl: null, backdropUrls: [] });
    expect(el.textContent).toBe("No poster");
    expect(() => renderHero(null, { name: "x" })).not.toThrow();
  });

  it("escapes quotes and backslashes in background addresses", () => {
    const el = document.createElement("div");
    setHeroBackdrop(el, 'http://b/a"b\\c.jpg');
    expect(el.getAttribute("data-ready")).toBe("true");
    expect(el.style.backgroundImage).toContain("a\\\"b\\\\c.jpg");
    setHeroBackdrop(el, null);
    expect(el.hasAttribute("data-ready")).toBe(false);
    expect(el.style.backgroundImage).toBe("");
  });
});
