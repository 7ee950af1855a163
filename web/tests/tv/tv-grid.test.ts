import { describe, expect, it } from "vitest";
import { findOutward, gridColumns, gridKeyTarget, parseTvGridState } from "../../lib/tv/catalog-grid";
import { episodeCode, mergeContinueWatching, progressPercentOf, topRecentlyAdded } from "../../lib/tv/tv-home";
import { tvCardFocusKey, tvCardMeta, tvEntryKey } from "../../lib/tv/tv-card";

const defaults = { hideWatched: true, sort: "rating" };

describe("grid state", () => {
  it.each([
    [null, { category: null, query: "", hideWatched: true, sort: "rating" }],
    ["{not json", { category: null, query: "", hideWatched: true, sort: "rating" }],
    ["[1,2]", { category: null, query: "", hideWatched: true, sort: "rating" }],
    ['{"category":"Drama","query":"x","hideWatched":false,"sort":"az"}', { category: "Drama", query: "x", hideWatched: false, sort: "az" }],
    ['{"sort":"weird","hideWatched":"yes"}', { category: null, query: "", hideWatched: true, sort: "default" }],
  ])("%s reads as %o", (text, expected) => {
    expect(parseTvGridState(text, defaults)).toEqual(expected);
  });
});

describe("grid keys", () => {
  // 10 entries in 4 columns: rows [0-3] [4-7] [8-9].
  it.each([
    ["ArrowDown", 0, 4],
    ["ArrowDown", 6, 9],
    ["ArrowDown", 8, null],
    ["ArrowUp", 2, null],
    ["ArrowUp", 5, 1],
    ["Home", 2, 0],
    ["Home", 0, null],
    ["End", 8, 9],
    ["End", 9, null],
    ["PageDown", 1, 9],
    ["PageUp", 9, 1],
    ["PageUp", 3, null],
    ["ArrowLeft", 5, null],
  ])("%s from %i goes to %s", (key, from, to) => {
    expect(gridKeyTarget(key, from, 10, 4, 2)).toBe(to);
  });

  it("columns follow the width, at least 4, 6 before it is known", () => {
    expect(gridColumns(0, 32)).toBe(6);
    expect(gridColumns(1600, 32)).toBe(6);
    expect(gridColumns(500, 32)).toBe(4);
  });

  it("the same entry is searched outward from the old index", () => {
    const keys = ["a", "b", "c", "b", "e"];
    expect(findOutward(5, 2, (i) => keys[i]!, "b")).toBe(1);
    expect(findOutward(5, 4, (i) => keys[i]!, "b")).toBe(3);
    expect(findOutward(5, 0, (i) => keys[i]!, "z")).toBe(-1);
  });
});

describe("card and home formats", () => {
  it("keys and meta", () => {
    expect(tvEntryKey({ kind: "vod", id: 42 })).toBe("vod:42");
    expect(tvCardFocusKey("favorites", "vod", 42)).toBe("favorites:vod:42");
    expect(tvCardMeta("released 2019-04-02", "7.44")).toBe("2019 · 7.4");
    expect(tvCardMeta("", 0)).toBe("");
    expect(tvCardMeta("n/a", "12")).toBe("10.0");
  });

  it("recently added keeps catalogue order on ties, films before series", () => {
    const films = [{ id: 1, added: 5 }, { id: 2, added: 9 }, { id: 3, added: 0 }, { id: 4, added: 5 }];
    const series = [{ id: 10, added: 5 }, { id: 11, added: 12 }];
    expect(topRecentlyAdded([films, series]).map((r) => r.id)).toEqual([11, 2, 1, 4, 10]);
    expect(topRecentlyAdded([films, series], 2).map((r) => r.id)).toEqual([11, 2]);
  });

  it("continue watching merges live recents of the last 7 days, 5 at most, progress first on ties", () => {
    const now = 10_000_000_000;
    const day = 86_400_000;
    const progress = [{ kind: "vod", id: 1, updatedAt: now - 1000 }];
    const live = [
      { id: 101, ts: now - 1000 },
      { id: 102, ts: now - 8 * day },
      ...[103, 104, 105, 106, 107].map((id, i) => ({ id, ts: now - (i + 2) * 1000 })),
    ];
    const merged = mergeContinueWatching(progress, live, now);
    expect(merged.map((m) => m.row.id)).toEqual([1, 101, 103, 104, 105, 106]);
  });

  it("episode codes and progress", () => {
    expect(episodeCode(2, 5)).toBe("S2E5");
    expect(episodeCode(2, "")).toBe("S2");
    expect(progressPercentOf(50, 0)).toBe(0);
    expect(progressPercentOf(140, 100)).toBe(100);
    expect(Math.round(progressPercentOf(42.6, 100))).toBe(43);
  });
});
