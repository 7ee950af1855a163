import { afterEach, describe, expect, it, vi } from "vitest";
import { armPosterMorph, createTvCard, morphHolderForTests, updateTvCard, type TvCardItem } from "../../lib/tv/tv-card";
import { buildRailCardMenu } from "../../lib/tv/rail-card-menu";
import { createTvRail, neighbourCards, placeRailBadges } from "../../lib/tv/tv-rail";

const film = (id: number, extra: Partial<TvCardItem> = {}): TvCardItem => ({
  railId: "r",
  kind: "vod",
  id,
  name: `Film ${id}`,
  ariaLabel: `Open Film ${id}`,
  href: `/tv/movies/detail?id=${id}`,
  posterUrl: null,
  meta: "",
  ...extra,
});

afterEach(() => {
  document.body.replaceChildren();
  vi.useRealTimers();
});

describe("TV rail reconciliation", () => {
  it("a reorder moves the existing cards; the focused card stays the same element and keeps focus", () => {
    document.documentElement.setAttribute("data-perf-mode", "on");
    const rail = createTvRail({ title: "T", focusSectionId: "s" });
    document.body.append(rail.el);
    rail.setItems([film(1), film(2), film(3)]);
    const track = rail.el.querySelector("[data-rail-track]")!;
    const two = track.querySelector<HTMLElement>('[data-entry-key="vod:2"]')!;
    two.focus();
    rail.setItems([film(3), film(2, { name: "Renamed" }), film(1)]);
    expect([...track.children].map((c) => c.getAttribute("data-entry-key"))).toEqual(["vod:3", "vod:2", "vod:1"]);
    expect(track.querySelector('[data-entry-key="vod:2"]')).toBe(two);
    expect(document.activeElement).toBe(two);
    expect(two.querySelector("[data-card-title]")!.textContent).toBe("Renamed");
    expect(rail.el.querySelector(".tv-rail-count")!.textContent).toBe("3 items");
    rail.setItems([]);
    expect(rail.el.hidden).toBe(true);
    expect(track.children.length).toBe(0);
    document.documentElement.removeAttribute("data-perf-mode");
  });

  it("the same title in two rails has two focus keys and one entry key", () => {
    const a = createTvCard(film(42, { railId: "favorites" }));
    const b = createTvCard(film(42, { railId: "recently-added" }));
    expect(a.getAttribute("data-entry-key")).toBe(b.getAttribute("data-entry-key"));
    expect(a.getAttribute("data-focus-key")).toBe("favorites:vod:42");
    expect(b.getAttribute("data-focus-key")).toBe("recently-added:vod:42");
  });

  it("progress 140 draws a full bar; 0 draws none and removes an existing one", () => {
    const card = createTvCard(film(1, { progressPercent: 140 }));
    const bar = card.querySelector<HTMLElement>("[data-progress-track] > *")!;
    expect(bar.style.width).toBe("100%");
    updateTvCard(card, film(1, { progressPercent: 0 }));
    expect(card.querySelector("[data-progress-track]")).toBe(null);
    expect(createTvCard(film(2, { progressPercent: 0 })).querySelector("[data-progress-track]")).toBe(null);
  });

  it("neighbours come previous 1, next 1, previous 2, next 2", () => {
    const track = document.createElement("div");
    for (let i = 0; i < 6; i++) track.append(createTvCard(film(i)));
    const cards = [...track.children];
    expect(neighbourCards(track, cards[2]!, 2)).toEqual([cards[1], cards[3], cards[0], cards[4]]);
    expect(neighbourCards(track, document.createElement("a"), 2)).toEqual([]);
  });
});

describe("TV rail badges", () => {
  it("badges go on the cards that the fade from the skeletons brings in, however late it ends; a cancelled placement puts none", () => {
    vi.useFakeTimers();
    // The fade's end is the test's to give (the document has no animations of its own here).
    const fades: Array<{ onfinish: (() => void) | null; oncancel: (() => void) | null }> = [];
    const animate = vi.fn(() => {
      const a = { onfinish: null, oncancel: null };
      fades.push(a);
      return a;
    });
    Object.defineProperty(HTMLElement.prototype, "animate", { value: animate, configurable: true });
    try {
      const rail = createTvRail({ title: "T", focusSectionId: "s3" });
      document.body.append(rail.el);
      rail.setLoading();
      rail.setItems([film(1), film(2)]);
      const badge = () => Object.assign(document.createElement("span"), { className: "entry-language-chips", textContent: "+1" });
      const badges = new Map([["vod:1", badge()], ["vod:2", badge()]]);
      placeRailBadges(rail, badges, "data-entry-key", () => true);
      const cancel = placeRailBadges(rail, new Map([["vod:2", Object.assign(badge(), { textContent: "x2" })]]), "data-entry-key", () => true);
      cancel();
      vi.advanceTimersByTime(5000);
      expect(rail.el.querySelectorAll("[data-entry-key]").length).toBe(0);
      fades[0]!.onfinish!();
      const chips = [...rail.el.querySelectorAll("[data-entry-key]")].map((c) => c.querySelector("[data-poster-wrap] .entry-language-chips")?.textContent ?? null);
      expect(chips).toEqual(["+1", "+1"]);
      // Cards already in: placed at once.
      placeRailBadges(rail, new Map([["vod:2", Object.assign(badge(), { textContent: "x2" })]]), "data-entry-key", () => true);
      expect(rail.el.querySelector('[data-entry-key="vod:2"] .entry-language-chips')!.textContent).toBe("x2");
      expect(rail.el.querySelector('[data-entry-key="vod:1"] .entry-language-chips')).toBeNull();
    } finally {
      delete (HTMLElement.prototype as { animate?: unknown }).animate;
    }
  });
});

describe("TV card presses", () => {
  it("holding OK 650 ms opens the menu and the release does not activate; a short press activates", () => {
    vi.useFakeTimers();
    const onActivate = vi.fn();
    const onLongPress = vi.fn();
    const card = createTvCard(film(7, { onActivate, onLongPress }));
    document.body.append(card);
    const key = (type: string) => card.dispatchEvent(new KeyboardEvent(type, { key: "Enter", bubbles: true, cancelable: true }));
    key("keydown");
    vi.advanceTimersByTime(700);
    key("keyup");
    expect(onLongPress).toHaveBeenCalledTimes(1);
    expect(onActivate).not.toHaveBeenCalled();
    key("keydown");
    vi.advanceTimersByTime(100);
    key("keyup");
    expect(onActivate).toHaveBeenCalledTimes(1);
    expect(morphHolderForTests()).toBe(card);
    vi.advanceTimersByTime(1300);
    expect(morphHolderForTests()).toBe(null);
  });

  it("armPosterMorph names only a card that exists", () => {
    document.body.append(createTvCard(film(9)));
    expect(armPosterMorph(document.body, "vod:10")).toBe(false);
    expect(armPosterMorph(document.body, "vod:9")).toBe(true);
    expect(document.querySelector<HTMLElement>("[data-poster-wrap]")!.style.viewTransitionName).toBe("tv-active-poster");
  });

  it("a channel's long-press menu has no watch-later entry", () => {
    const live = buildRailCardMenu({ playlistId: "p", kind: "live", id: 1, name: "C", href: "/tv/live?channel=1", includeWatchlist: true });
    const vod = buildRailCardMenu({ playlistId: "p", kind: "vod", id: 1, name: "F", href: "/tv/movies/detail?id=1", includeWatchlist: true });
    expect(live.map((a) => a.label)).toEqual(["Open", "Add to favorites"]);
    expect(vod.map((a) => a.label)).toEqual(["Open", "Add to favorites", "Add to Watch later"]);
  });
});

describe("TV rail reorders around the focused card", () => {
  it.each([
    [[1, 2, 3, 4], 3, [4, 3, 2, 1]],
    [[1, 2, 3, 4], 1, [2, 3, 1, 4]],
    [[1, 2, 3], 2, [2, 1, 3, 5]],
  ])("from %j with %i focused to %j", (from, focus, to) => {
    document.documentElement.setAttribute("data-perf-mode", "on");
    const rail = createTvRail({ title: "T", focusSectionId: "s2" });
    document.body.append(rail.el);
    rail.setItems(from.map((i) => film(i)));
    const track = rail.el.querySelector("[data-rail-track]")!;
    const el = track.querySelector<HTMLElement>(`[data-entry-key="vod:${focus}"]`)!;
    el.focus();
    rail.setItems(to.map((i) => film(i)));
    expect([...track.children].map((c) => c.getAttribute("data-entry-key"))).toEqual(to.map((i) => `vod:${i}`));
    expect(document.activeElement).toBe(el);
    document.documentElement.removeAttribute("data-perf-mode");
  });
});
