import "fake-indexeddb/auto";
import { beforeEach, describe, expect, it } from "vitest";
import {
  bindSmartBack,
  collectPersonNames,
  escapeHtml,
  extractYear,
  languageGroupKeyResolver,
  personSearchHref,
  renderCastList,
  renderDirectorLine,
  renderLanguageVariants,
  renderPeopleChips,
  renderSimilarRail,
  setDetailFact,
  showDetailSkeleton,
  stripLanguageTag,
  trailerUrlFromId,
  youtubeVideoId,
} from "../../lib/detail/detail-chrome";
import { setLanguageGroupingEnabled } from "../../lib/platform/app-settings";
import { buildLanguageVariantIndex } from "../../lib/platform/language-groups";
import { ensureLoaded, setGroupLanguages } from "../../lib/data/preferences";

const ID = "dQw4w9WgXcQ";

beforeEach(async () => {
  document.body.replaceChildren();
  await ensureLoaded();
  setLanguageGroupingEnabled(true);
  setGroupLanguages("p1", "vod", true);
});

describe("pure functions", () => {
  it.each([
    [`https://www.youtube.com/watch?v=${ID}&t=4`, ID],
    [`https://youtube.com/embed/${ID}?rel=0`, ID],
    [`https://m.youtube.com/shorts/${ID}`, ID],
    [`https://www.youtube-nocookie.com/v/${ID}/more`, ID],
    [`https://youtu.be/${ID}`, ID],
    [`  ${ID} `, ID],
    [`https://vimeo.com/watch?v=${ID}`, ""],
    [`ftp://youtube.com/watch?v=${ID}`, ""],
    ["dQw4w9WgXc", ""],
    ["dQw4w9WgXcQQ", ""],
    [`https://youtu.be/${ID}/extra`, ""],
    ["", ""],
  ])("youtubeVideoId(%j) = %j", (input, out) => expect(youtubeVideoId(input)).toBe(out));

  it.each([
    ["abc", ""],
    [ID, `https://www.youtube.com/watch?v=${ID}`],
    ["http://example.test/trailer.mp4", "http://example.test/trailer.mp4"],
    [null, ""],
    [42, ""],
  ])("trailerUrlFromId(%j) = %j", (input, out) => expect(trailerUrlFromId(input)).toBe(out));

  it.each([
    ["2019-05-01", "2019"],
    ["Released 1999", "1999"],
    ["x20231", "2023"],
    ["  n/a ", "n/a"],
    [null, ""],
  ])("extractYear(%j) = %j", (input, out) => expect(extractYear(input)).toBe(out));

  it("escapes as a text node serialises, quotes kept", () => {
    const s = `<b a="x">'&\u00a0</b>`;
    const div = document.createElement("div");
    div.textContent = s;
    expect(escapeHtml(s)).toBe(div.innerHTML);
    expect(escapeHtml(s)).toBe(`&lt;b a="x"&gt;'&amp;&nbsp;&lt;/b&gt;`);
    expect(escapeHtml(null)).toBe("");
  });

  it("person search links and names", () => {
    expect(personSearchHref("/movies", "First Last", 42)).toBe("/movies?person=First+Last&personId=42");
    expect(personSearchHref("/movies", "First Last")).toBe("/movies?person=First+Last");
    expect(collectPersonNames({ directorName: "X", castNames: [" X ", " Y", ""] })).toEqual(["X", "Y"]);
    expect(collectPersonNames(null)).toEqual([]);
  });

  it("strips a leading language tag only", () => {
    expect(stripLanguageTag("EN - Heat")).toBe("Heat");
    expect(stripLanguageTag("Heat")).toBe("Heat");
    expect(stripLanguageTag("")).toBe("");
  });
});

describe("elements", () => {
  it("skeleton, facts, director and text", () => {
    document.body.innerHTML = `<div data-detail-skeleton hidden></div><h1 id="t"></h1><p id="m"></p><p id="p"></p>
      <div id="fact" hidden><span data-role="fact-value"></span></div><p id="dir" hidden></p>`;
    const [t, m, p] = ["t", "m", "p"].map((id) => document.getElementById(id)!);
    showDetailSkeleton({ titleEl: t, metaEl: m, plotEl: p });
    expect(document.querySelector("[data-detail-skeleton]")!.hasAttribute("hidden")).toBe(false);
    expect([t, m, p].every((e) => e.hidden)).toBe(true);
    setDetailFact("fact", "Drama");
    expect(document.getElementById("fact")!.hidden).toBe(false);
    expect(document.querySelector('[data-role="fact-value"]')!.textContent).toBe("Drama");
    setDetailFact("fact", "");
    expect(document.getElementById("fact")!.hidden).toBe(true);
    setDetailFact("missing", "x");
    const dir = document.getElementById("dir")!;
    renderDirectorLine(dir, "<Ann>", 7, (n, id) => personSearchHref("/movies", n, id));
    expect(dir.hidden).toBe(false);
    expect(dir.querySelector("a")!.getAttribute("href")).toBe("/movies?person=%3CAnn%3E&personId=7");
    expect(dir.textContent).toBe("Director: <Ann>");
    renderDirectorLine(dir, "Bob", null, () => "/x");
    expect(dir.querySelector("a")).toBeNull();
  });

  it("cast strip: links only with a person id, the user icon in place of a broken image", () => {
    document.body.innerHTML = `<section id="s" hidden><div id="l"></div></section>`;
    renderCastList({
      castSection: document.getElementById("s"),
      castListEl: document.getElementById("l"),
      cast: [
        { name: "Ann", character: "Hero", profilePath: "http://img.test/a.jpg", tmdbPersonId: 5 },
        { name: "Bob", character: "", profilePath: null, tmdbPersonId: 0 },
      ],
      buildPersonHref: (n, id) => personSearchHref("/movies", n, id),
    });
    const cards = document.querySelectorAll("#l > *");
    expect(cards[0].tagName).toBe("A");
    expect(cards[0].getAttribute("href")).toBe("/movies?person=Ann&personId=5");
    expect(cards[1].tagName).toBe("DIV");
    expect(cards[1].querySelector(".detail-cast__icon")).not.toBeNull();
    const img = cards[0].querySelector("img")!;
    expect(img.getAttribute("src")).toBe("http://img.test/a.jpg");
    expect(img.referrerPolicy).toBe("no-referrer");
    img.dispatchEvent(new Event("error"));
    expect(cards[0].querySelector("img")).toBeNull();
    expect(cards[0].querySelector(".detail-cast__icon")).not.toBeNull();
    expect(document.getElementById("s")!.hidden).toBe(false);
  });

  it("people chips: the first 8, hidden when empty", () => {
    document.body.innerHTML = `<div id="r" hidden><div id="l"></div></div>`;
    const row = document.getElementById("r")!;
    const listEl = document.getElementById("l")!;
    const names = Array.from({ length: 10 }, (_, i) => `P${i}`);
    renderPeopleChips({ row, listEl, names, buildPersonHref: (n) => personSearchHref("/series", n) });
    expect(listEl.children.length).toBe(8);
    expect(listEl.children[0].getAttribute("href")).toBe("/series?person=P0");
    expect(row.hidden).toBe(false);
    renderPeopleChips({ row, listEl, names: [], buildPersonHref: () => "" });
    expect([row.hidden, listEl.children.length]).toEqual([true, 0]);
  });

  it("similar rail: cards with detail links, fallback title and meta", () => {
    document.body.innerHTML = `<section id="s" hidden><div id="l"></div></section>`;
    renderSimilarRail({
      section: document.getElementById("s"),
      listEl: document.getElementById("l"),
      matches: [{ id: 9, name: "", year: "2001", category: "Drama", logo: null }],
      kind: "vod",
      activePlaylistId: "p1",
      detailHrefBase: "/movies/detail",
      fallbackTitleKey: "list.movieFallback",
    });
    const card = document.querySelector("#l .movie-card")!;
    expect(card.querySelector("a")!.getAttribute("href")).toBe("/movies/detail?id=9");
    expect(card.textContent).toContain("9");
    expect(card.textContent).toContain("2001 • Drama");
    expect(document.getElementById("s")!.hidden).toBe(false);
  });

  it("back link goes back only from the list page with a plain click", () => {
    document.body.innerHTML = `<a id="b" href="/movies">Movies</a>`;
    const link = document.getElementById("b") as HTMLAnchorElement;
    bindSmartBack(link, "/movies");
    Object.defineProperty(window.history, "length", { value: 3, configurable: true });
    const click = (init: MouseEventInit, referrer: string) => {
      Object.defineProperty(document, "referrer", { value: referrer, configurable: true });
      const e = new MouseEvent("click", { bubbles: true, cancelable: true, button: 0, ...init });
      link.dispatchEvent(e);
      return e.defaultPrevented;
    };
    const here = window.location.origin;
    expect(click({}, `${here}/movies`)).toBe(true);
    expect(click({ ctrlKey: true }, `${here}/movies`)).toBe(false);
    expect(click({}, `${here}/series`)).toBe(false);
    expect(click({}, "http://elsewhere.test/movies")).toBe(false);
    expect(click({}, "not a url")).toBe(false);
  });
});

describe("language variants", () => {
  const catalog = [
    { id: 1, name: "EN - Heat" },
    { id: 2, name: "DE - Heat" },
    { id: 3, name: "4K-EN | Heat" },
    { id: 4, name: "Heat" },
    { id: 5, name: "EN - Alone" },
    { id: 6, name: "EN - Twin" },
    { id: 7, name: "EN - Twin" },
  ];
  const getIndex = (_p: string, entries: readonly { id: number; name: string }[]) => buildLanguageVariantIndex(entries);
  const draw = (id: number, groupingAllowed?: boolean) => {
    document.body.innerHTML = `<div id="langs" hidden></div>`;
    const langsEl = document.getElementById("langs")!;
    renderLanguageVariants({ langsEl, item: { id }, kind: "vod", activePlaylistId: "p1", catalog, getGroupingIndexFor: getIndex, detailHrefBase: "/movies/detail", groupingAllowed });
    return langsEl;
  };

  it("lists the other versions; the current one is text marked current", () => {
    const el = draw(2);
    expect(el.hidden).toBe(false);
    const items = [...el.children].map((c) => [c.tagName, c.textContent, c.getAttribute("href"), c.getAttribute("aria-current")]);
    expect(items[0]).toEqual(["SPAN", "German", null, "true"]);
    expect(items.map((i) => i[1])).toEqual(["German", "English", "English · 4K"]);
    expect(items[1][2]).toBe("/movies/detail?id=1");
    expect(items.filter((i) => i[0] === "SPAN").length).toBe(1);
  });

  it.each([
    ["a single-entry group", 5, undefined],
    ["members sharing one label", 6, undefined],
    ["grouping not allowed", 1, false],
  ])("stays hidden for %s", (_name, id, allowed) => {
    const el = draw(id, allowed);
    expect([el.hidden, el.children.length]).toEqual([true, 0]);
  });

  it("stays hidden with the playlist's grouping preference off", () => {
    setGroupLanguages("p1", "vod", false);
    expect(draw(1).hidden).toBe(true);
  });

  it("group keys: the index key, else e:<id>; nothing without a playlist or entries", () => {
    const resolve = languageGroupKeyResolver("p1", catalog, getIndex)!;
    expect(resolve(catalog[0])).toBe(resolve(catalog[1]));
    expect(resolve({ id: 99, name: "Ghost" })).toBe("e:99");
    expect(languageGroupKeyResolver("", catalog, getIndex)).toBeUndefined();
    expect(languageGroupKeyResolver("p1", [], getIndex)).toBeUndefined();
  });
});
