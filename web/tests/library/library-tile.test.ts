import "fake-indexeddb/auto";
import { describe, expect, it } from "vitest";
import { buildLibraryTile, type LibraryTile } from "../../lib/library/library-tile";

const tile = (over: Partial<LibraryTile> = {}): LibraryTile => ({
  key: "p1:vod:7",
  kind: "vod",
  href: "/movies/detail?id=7",
  name: "Heat",
  ariaLabel: "Open Heat from Home",
  logo: "http://[::1]:9/p.png",
  art: "poster",
  fallbackIcon: true,
  sub: "Home",
  ...over,
});

const view = (el: HTMLElement) => ({
  href: el.querySelector("a")?.getAttribute("href"),
  label: el.querySelector("a")?.getAttribute("aria-label"),
  images: [...el.querySelectorAll("img")].map((i) => i.className),
  fallback: el.querySelector(".lib-card__fallback")?.textContent ?? null,
  icon: !!el.querySelector(".lib-card__fallback .lib-card__icon svg"),
  badges: [...el.querySelectorAll(".lib-badge")].map((b) => b.textContent),
  rating: el.querySelector(".lib-badge--rating")?.getAttribute("aria-label") ?? null,
  name: el.querySelector(".lib-card__name")?.textContent,
  sub: el.querySelector(".lib-card__playlist")?.textContent,
  external: !!el.querySelector(".lib-card__external svg"),
  disabled: el.querySelector("a")?.getAttribute("aria-disabled") ?? null,
  data: { ...el.dataset },
});

describe("library tile", () => {
  it.each([
    ["poster", tile(), { images: ["lib-card__poster"], fallback: null, badges: ["Movie"], external: false, disabled: null }],
    ["channel logo over its blurred copy", tile({ kind: "live", art: "logo" }), { images: ["lib-card__backdrop", "lib-card__logo"], badges: ["Live channel"] }],
    ["no logo: kind icon and name", tile({ logo: null }), { images: [], fallback: "Heat", icon: true }],
    ["no logo, no icon", tile({ logo: null, fallbackIcon: false }), { fallback: "Heat", icon: false }],
    ["another playlist's, unavailable", tile({ cross: true, unavailable: true }), { external: true, disabled: "true", data: { kind: "vod", key: "p1:vod:7", cross: "true", unavailable: "true" } }],
    ["rated", tile({ rating: { text: "7.3", label: "Rating 7.3 out of 10" } }), { badges: ["Movie", "7.3"], rating: "Rating 7.3 out of 10" }],
  ])("%s", (_name, t, want) => {
    expect(view(buildLibraryTile(t))).toMatchObject({ href: t.href, label: t.ariaLabel, name: t.name, sub: t.sub, ...want });
  });

  it("keeps markup in names as text", () => {
    const el = buildLibraryTile(tile({ name: "<b>x</b>", sub: "<i>y</i>", logo: null }));
    expect(el.querySelector("b, i")).toBeNull();
    expect(el.querySelector(".lib-card__name")?.textContent).toBe("<b>x</b>");
  });

  it("hands clicks to the owner with the tile", () => {
    const seen: string[] = [];
    const el = buildLibraryTile(tile(), (e, t) => {
      e.preventDefault();
      seen.push(t.key);
    });
    el.querySelector("a")!.click();
    expect(seen).toEqual(["p1:vod:7"]);
  });
});
