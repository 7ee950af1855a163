import "fake-indexeddb/auto";
import { beforeEach, describe, expect, it, vi } from "vitest";
import {
  createEntryCard,
  createLanguageChips,
  createPosterFallback,
  createWatchedBadge,
  defaultStarLabel,
  placeLanguageChips,
  starFilledIcon,
  type EntryCardOptions,
  type CardEntry,
} from "../../lib/shell/entry-card";
import { ensureLoaded, isFavorite, toggleFavorite, toggleWatchlist } from "../../lib/data/preferences";

const base = (over: Partial<EntryCardOptions> = {}): EntryCardOptions => ({
  entry: { id: 42, name: "Heat", logo: null, rating: "7.25" },
  idx: 0,
  kind: "vod",
  activePlaylistId: "p1",
  detailHref: (e) => `/movies/detail?id=${e.id}`,
  fallbackTitle: (e) => `Movie ${e.id}`,
  metaText: () => "1995 • 2h",
  ...over,
});

beforeEach(async () => {
  document.body.replaceChildren();
  await ensureLoaded();
});

describe("entry card", () => {
  it("builds the hooks owners rely on", () => {
    const card = createEntryCard(base());
    expect(card.dataset.idx).toBe("0");
    expect(card.classList.contains("movie-card")).toBe(true);
    const link = card.querySelector<HTMLAnchorElement>("a[data-role=play]")!;
    expect(link.getAttribute("href")).toBe("/movies/detail?id=42");
    expect(link.classList.contains("play-btn")).toBe(true);
    expect(link.getAttribute("aria-label")).toBe("Open Heat");
    expect(link.querySelector("[data-poster-wrap='1']")?.getAttribute("data-loaded")).toBe("true");
    expect(card.querySelector("[data-role=meta]")?.textContent).toBe("1995 • 2h");
    expect(card.querySelector("[data-role=watch-badge]")?.hasAttribute("hidden")).toBe(true);
    const star = card.querySelector("button.star-btn[data-role=star]")!;
    expect(star.parentElement).toBe(card);
    expect(star.getAttribute("aria-pressed")).toBe("false");
    expect(star.getAttribute("aria-label")).toBe("Add Heat to favorites");
  });

  it("shows the fallback title for an unnamed entry while the tooltip stays empty", () => {
    const card = createEntryCard(base({ entry: { id: 7, name: "", logo: null } }));
    const link = card.querySelector<HTMLAnchorElement>("a")!;
    expect(link.title).toBe("");
    expect(link.getAttribute("aria-label")).toBe("Open Movie 7");
    expect(card.querySelector(".entry-title")?.textContent).toBe("Movie 7");
  });

  it.each([
    [0, null],
    ["", null],
    ["abc", null],
    [-1, null],
    ["N/A", null],
    ["7.25", "7.3"],
    [12, "10.0"],
  ])("rating %j gives the badge %j", (rating, text) => {
    const card = createEntryCard(base({ entry: { id: 1, name: "x", logo: null, rating } }));
    const badge = card.querySelector(".entry-rating");
    expect(badge?.textContent ?? null).toBe(text);
    if (text) expect(badge?.getAttribute("aria-label")).toBe(`Rating ${text} out of 10`);
  });

  it("animates only the first twelve cards, 28 ms apart", () => {
    const eleven = createEntryCard(base({ idx: 11 }));
    expect(eleven.classList.contains("grid-card-enter")).toBe(true);
    expect(eleven.style.animationDelay).toBe("308ms");
    const twelve = createEntryCard(base({ idx: 12 }));
    expect(twelve.classList.contains("grid-card-enter")).toBe(false);
  });

  it("swaps a failing poster for the placeholder and stops the shimmer", () => {
    const card = createEntryCard(base({ entry: { id: 3, name: "Gone", logo: "http://127.0.0.1:9/images/missing/p.png" } }));
    const frame = card.querySelector<HTMLElement>("[data-poster-wrap]")!;
    const img = frame.querySelector("img")!;
    expect(img.loading).toBe("lazy");
    expect(img.getAttribute("fetchpriority")).toBe("low");
    expect(frame.hasAttribute("data-loaded")).toBe(false);
    img.dispatchEvent(new Event("error"));
    expect(frame.querySelector("img")).toBeNull();
    expect(frame.querySelector(".entry-poster-fallback")?.textContent).toBe("Gone");
    expect(frame.getAttribute("data-loaded")).toBe("true");
  });

  it("labels the star of an unnamed numeric and text id", () => {
    expect(defaultStarLabel({ id: 42, name: "" }, false)).toBe("Add #42 to favorites");
    expect(defaultStarLabel({ id: "abc", name: "" }, true)).toBe("Remove abc from favorites");
  });

  it("a star click toggles the favourite and never reaches the link", () => {
    const card = createEntryCard(base({ entry: { id: 901, name: "Star", logo: null } }));
    document.body.append(card);
    const navigated = vi.fn();
    card.querySelector("a")!.addEventListener("click", navigated);
    const click = new MouseEvent("click", { bubbles: true, cancelable: true });
    card.querySelector<HTMLButtonElement>(".star-btn")!.dispatchEvent(click);
    expect(click.defaultPrevented).toBe(true);
    expect(navigated).not.toHaveBeenCalled();
    expect(isFavorite("p1", "vod", 901)).toBe(true);
  });

  it("without an active playlist a favourite elsewhere shows an outline star that does nothing", () => {
    if (!isFavorite("p1", "vod", 555)) toggleFavorite("p1", "vod", 555, { name: "x" });
    const onToggle = vi.fn();
    const card = createEntryCard(base({ entry: { id: 555, name: "x", logo: null }, activePlaylistId: "", onToggleFavorite: onToggle }));
    const star = card.querySelector<HTMLButtonElement>(".star-btn")!;
    expect(star.getAttribute("aria-pressed")).toBe("false");
    expect(star.innerHTML).not.toBe(starFilledIcon);
    star.click();
    expect(onToggle).not.toHaveBeenCalled();
  });

  it("shows the watchlist badge and a filled star from the preference state", () => {
    toggleWatchlist("p1", "vod", 777, { name: "w" });
    toggleFavorite("p1", "vod", 777, { name: "w" });
    const card = createEntryCard(base({ entry: { id: 777, name: "w", logo: null } }));
    expect(card.querySelector("[data-role=watch-badge]")?.hasAttribute("hidden")).toBe(false);
    const star = card.querySelector(".star-btn")!;
    expect(star.getAttribute("aria-pressed")).toBe("true");
    expect(star.classList.contains("!opacity-100")).toBe(true);
    expect(star.classList.contains("text-accent")).toBe(true);
  });

  it("owner replacements decide the state and the toggle", () => {
    const seen: Array<[CardEntry, boolean]> = [];
    const card = createEntryCard(base({ favoriteState: () => true, onToggleFavorite: (e, now) => seen.push([e, now]), watchlistState: () => true }));
    card.querySelector<HTMLButtonElement>(".star-btn")!.click();
    expect(seen).toHaveLength(1);
    expect(seen[0]![1]).toBe(true);
    expect(card.querySelector("[data-role=watch-badge]")?.hasAttribute("hidden")).toBe(false);
  });
});

describe("poster pieces", () => {
  it.each([
    [["EN"], 3, null, "x3"],
    [["EN"], 1, null, null],
    [[], 1, null, null],
    [["FR", "EN"], 2, "EN", "EN +1"],
    [["DE", "EN", "FR"], 3, "DE", "DE +2"],
    [["DE", "EN", "FR"], 3, "IT", "DE +2"],
  ])("language chips of %j with %i variants shown as %j read %j", (tags, variants, shown, text) => {
    const chips = createLanguageChips(tags, variants, "en", shown);
    expect(chips?.textContent ?? null).toBe(text);
  });

  it("names every language in the chips' tooltip", () => {
    expect(createLanguageChips(["DE", "EN"], 2, "en", "DE")!.title).toMatch(/German.*English/);
  });

  it("moves the chips above a badge and back", () => {
    const frame = document.createElement("div");
    frame.append(createLanguageChips(["DE", "EN"], 2, "en", null)!);
    placeLanguageChips(frame, true);
    expect(frame.firstElementChild!.classList.contains("bottom-8")).toBe(true);
    placeLanguageChips(frame, false);
    expect(frame.firstElementChild!.classList.contains("bottom-1.5")).toBe(true);
    placeLanguageChips(document.createElement("div"), true);
  });

  it("the watched badge and the placeholder", () => {
    const badge = createWatchedBadge();
    expect(badge.className).toContain("entry-watched-badge");
    expect(badge.getAttribute("aria-label")).toBe("Watched");
    expect(createPosterFallback("").textContent).toBe("No poster");
    expect(createPosterFallback("<b>x</b>").querySelector("b")).toBeNull();
  });
});
