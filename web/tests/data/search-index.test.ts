import { describe, expect, it } from "vitest";
import {
  buildSearchIndex,
  guideItems,
  matchIndex,
  personFromAddress,
  personInitials,
  searchAddress,
  searchKeyAction,
  titleItem,
  liveItem,
  LIST_CAP,
  type SearchItem,
} from "../../lib/data/search-index";

const item = (kind: SearchItem["kind"], id: number, norm: string): SearchItem => ({ kind, id, name: norm, logo: null, subtitle: "", href: "", norm });
const HOUR = 3_600_000;
const NOW = new Date(2026, 5, 10, 12, 0).getTime();

describe("index items", () => {
  it("labels and links by kind", () => {
    expect(liveItem({ id: 7, name: "News <b>", category: "", chno: 12, norm: "news" })).toMatchObject({
      kind: "live", id: 7, subtitle: expect.stringMatching(/ · Live$/), href: "/livetv?channel=7", norm: "news",
    });
    expect(titleItem("vod", { id: 3, name: "Heat", year: "1995", category: "Crime" })).toMatchObject({ subtitle: "Movie · 1995", norm: "heat crime", href: "/movies/detail?id=3" });
    expect(titleItem("series", { id: 9, name: "Show", year: "", category: "Drama" })).toMatchObject({ subtitle: "Series", genre: "Drama", year: "" });
  });

  it("takes running and coming programmes within 36 hours, 'Live now' for the running one", () => {
    const progs = new Map([
      ["a.tv", [
        { start: NOW - 30 * HOUR, stop: NOW - 20 * HOUR, title: "Over" },
        { start: NOW - 20 * HOUR, stop: NOW + HOUR, title: "Since yesterday" },
        { start: NOW + HOUR, stop: NOW + 2 * HOUR, title: "" },
        { start: NOW + 37 * HOUR, stop: NOW + 38 * HOUR, title: "Too late" },
      ]],
      ["b.tv", [{ start: NOW + 5 * HOUR, stop: NOW + 4 * HOUR, title: "Stop before start" }]],
    ]);
    const got = guideItems([{ id: 1, name: "A", tvgId: "A.tv" }, { id: 2, name: "No guide" }, { id: 3, name: "B", tvgId: "b.tv" }], progs, NOW);
    expect(got.map((g) => [g.name, g.subtitle])).toEqual([
      ["Since yesterday", "A · Live now"],
      ["Untitled", expect.stringMatching(/^A · Today /)],
    ]);
    expect(got[0]).toMatchObject({ kind: "epg", id: `1:${NOW - 20 * HOUR}`, href: "/livetv?channel=1" });
  });

  it("caps programme items at 5,000", () => {
    const list = Array.from({ length: 6000 }, (_, i) => ({ start: NOW + i * 10_000, stop: NOW + (i + 1) * 10_000, title: `P${i}` }));
    expect(guideItems([{ id: 1, name: "A", tvgId: "x" }], new Map([["x", list]]), NOW)).toHaveLength(5000);
  });

  it("builds channels, films, series then guide, in slices, and stops when overtaken", async () => {
    const films = Array.from({ length: 45_000 }, (_, i) => ({ id: i + 1, name: `F${i}` }));
    const idx = await buildSearchIndex({ channels: [{ id: 1, name: "C", tvgId: "c" }], films, series: [{ id: 2, name: "S" }], programmes: new Map([["c", [{ start: NOW, stop: NOW + HOUR, title: "T" }]]]), now: NOW });
    expect(idx!.length).toBe(45_003);
    expect([idx![0]!.kind, idx![1]!.kind, idx![45_001]!.kind, idx![45_002]!.kind]).toEqual(["live", "vod", "series", "epg"]);
    let calls = 0;
    expect(await buildSearchIndex({ channels: [], films, series: [] }, () => ++calls > 0)).toBeNull();
  });
});

describe("matching", () => {
  it("scores position and prefix: 'the matrix' on 'the matrix 1999' is 221", () => {
    const r = matchIndex([item("vod", 1, "the matrix 1999")], "The Matrix");
    expect(r.matches).toHaveLength(1);
    expect(matchIndex([item("vod", 1, "the matrix 1999")], "matrix").matches).toHaveLength(1);
    // Rank against items scoring 125 (prefix "the") + 96 ("matrix" at 4).
    const ranked = matchIndex([item("vod", 1, "a the matrix"), item("vod", 2, "the matrix 1999")], "the matrix");
    expect(ranked.matches.map((m) => m.id)).toEqual([2, 1]);
  });

  it("needs every token", () => {
    expect(matchIndex([item("vod", 1, "heat crime")], "heat zzz").matches).toEqual([]);
  });

  it("counts every match per kind but ranks only the first 500", () => {
    const index = [...Array.from({ length: 700 }, (_, i) => item("vod", i, "star " + i)), ...Array.from({ length: 30 }, (_, i) => item("live", i, "star tv"))];
    const r = matchIndex(index, "star");
    expect(r.counts).toEqual({ all: 730, live: 30, vod: 700, series: 0, epg: 0 });
    expect(r.matches).toHaveLength(500);
    expect(r.capped).toBe(true);
    expect(LIST_CAP).toBe(200);
  });

  it.each([["empty", ""], ["blank", "   "], ["punctuation", "!!! ..."], ["10,000 characters", "x".repeat(10_000)]])("a %s query matches nothing here", (_label, q) => {
    expect(matchIndex([item("vod", 1, "heat")], q).matches).toHaveLength(0);
  });
});

describe("people and the address", () => {
  it.each([["", "?"], ["  ", "?"], ["cher", "C"], ["anna maria lopez", "AL"], ["Émile Zola", "ÉZ"]])("initials of %j are %j", (n, want) => {
    expect(personInitials(n)).toBe(want);
  });

  it.each([
    ["?person=Ann&personId=abc&q=x", { name: "Ann", tmdbId: null }],
    ["?person=Ann&personId=1e999", { name: "Ann", tmdbId: null }],
    ["?person=Ann&personId=31", { name: "Ann", tmdbId: 31 }],
    ["?person=%20&q=x", null],
    ["?q=%3Cscript%3E", null],
  ])("address %s starts with person %j", (search, want) => {
    expect(personFromAddress(new URLSearchParams(search))).toEqual(want);
  });

  it("rewrites q, or person and personId without q", () => {
    const base = "tolva://localhost/search?q=old&x=1";
    expect(searchAddress(base, { query: "new one" })).toBe("/search?q=new+one&x=1");
    expect(searchAddress(base, { query: "" })).toBe("/search?x=1");
    expect(searchAddress(base, { person: { name: "Ann", tmdbId: null } })).toBe("/search?x=1&person=Ann");
    expect(searchAddress("tolva://localhost/search?person=A&personId=3", { query: "" })).toBe("/search");
  });
});

describe("keyboard table", () => {
  const s = (over: Partial<Parameters<typeof searchKeyAction>[0]>) =>
    searchKeyAction({ key: "", inBox: true, inRecent: false, person: false, boxEmpty: false, recentShown: false, ...over });
  it.each([
    [{ key: "Backspace", person: true, boxEmpty: true }, "drop-person"],
    [{ key: "Backspace", person: true, boxEmpty: false }, null],
    [{ key: "Escape", person: true, inBox: false }, "drop-person-focus"],
    [{ key: "ArrowDown", recentShown: true }, "focus-recent"],
    [{ key: "ArrowDown" }, "next"],
    [{ key: "ArrowUp" }, "previous"],
    [{ key: "Enter" }, "open"],
    [{ key: "Enter", inBox: false }, null],
    [{ key: "Escape", inBox: false, inRecent: true, boxEmpty: true }, "focus-box"],
    [{ key: "Escape", inBox: false }, "clear"],
    [{ key: "Escape", boxEmpty: true }, null],
  ])("%j → %s", (over, want) => expect(s(over)).toBe(want));
});
