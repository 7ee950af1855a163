import { describe, expect, it } from "vitest";
import { searchDelay, siblingOf, withNorm } from "../../lib/tv/tv-search";

describe("TV search input timing", () => {
  it.each([
    ["a", false, [10, 10, 10], 0],
    ["ab", false, [10, 399, 0], 0],
    ["ab", false, [10, 400, 0], 120],
    ["abc", true, [10, 10, 10], 120],
    ["  a ", true, [5000, 5000, 5000], 0],
    ["ab", true, [0, 0, 0], 120],
  ])("%j (first handled %s, sizes %j) waits %i ms", (text, first, sizes, ms) => {
    expect(searchDelay(text, first, sizes)).toBe(ms);
  });
});

describe("TV search entries", () => {
  it("adds the search text only where it is missing", () => {
    const list = [{ id: 1, name: "Ça Va", category: "FR | Comédie" }, { id: 2, name: "X", norm: "kept" }, { id: 3 }];
    withNorm(list);
    expect(list.map((e) => e.norm)).toEqual(["ca va fr comedie", "kept", ""]);
  });

  it("reduces a live result to the player's sibling fields, missing ones as null", () => {
    expect(siblingOf({ id: 7, name: undefined, logo: "l.png", url: "http://h/7.ts", tvgShift: 2, category: "News", norm: "n" })).toEqual({
      id: 7, name: "", logo: "l.png", url: "http://h/7.ts", userAgent: null, referer: null, tvgId: null, tvgShift: 2,
    });
  });
});
