// The live list's stored first screen: taken back only for the inputs that made it.
import { describe, expect, it } from "vitest";
import { filterChannels, type ChannelRecord } from "../../lib/livetv/channels";
import { FIRST_ROWS, liveFirstScreenOf, restoreLiveFirstScreen, type SignatureInput } from "../../lib/livetv/first-screen";
import { normalizeText } from "../../lib/platform/text";

const CATS = ["News", "Sport", "Kids", ""];
const channels: ChannelRecord[] = Array.from({ length: 500 }, (_, i) => {
  const category = CATS[i % 4]!;
  const name = `${["Alpha", "Beta", "Gamma", "Delta", "Sport"][i % 5]} ${i}`;
  return { id: i + 1, name, category, logo: null, norm: normalizeText(`${name} ${category}`), chno: 500 - i };
});

const input = (over: Partial<SignatureInput> = {}): SignatureInput => ({
  activeCat: "", query: "", sortMode: "default", favorites: new Set<string | number>([3, "7", 12]), recents: [{ id: 9 }, { id: 4 }],
  passes: () => true, hasPlaylist: true, overrides: { "id:5": { name: "Five" } }, uncategorised: "Uncategorized", ...over,
});

describe("the live list's stored first screen", () => {
  it.each<[string, Partial<SignatureInput>]>([
    ["list order", {}],
    ["a sort", { sortMode: "az" }],
    ["a search", { query: "beta 1" }],
    ["a category", { activeCat: "Sport" }],
    ["the uncategorised row", { activeCat: "Uncategorized" }],
    ["a hidden category", { passes: (n) => n !== "News" }],
    ["favourites", { activeCat: "__favorites__" }],
    ["recents", { activeCat: "__recents__" }],
  ])("%s: as IndexedDB gives it back, the filter's first rows and counts", (_, over) => {
    const visible = filterChannels({ channels, ...input(over) });
    const stored = structuredClone(liveFirstScreenOf(input(over), channels, visible, 2));
    const shown = restoreLiveFirstScreen(stored, input(over))!;
    expect(shown).toEqual({ rows: visible.slice(0, FIRST_ROWS), shown: visible.length, total: channels.length, hidden: 2 });
  });

  it.each<[string, Partial<SignatureInput>]>([
    ["another sort", { sortMode: "number" }],
    ["another search", { query: "gamma" }],
    ["another category", { activeCat: "Kids" }],
    ["a category hidden since", { passes: (n) => n !== "Kids" }],
    ["an override made since", { overrides: { "id:5": { name: "Five" }, "id:6": { hidden: true } } }],
    ["the uncategorised row's name in another language", { uncategorised: "غير مصنف" }],
  ])("not taken for %s", (_, over) => {
    const stored = structuredClone(liveFirstScreenOf(input(), channels, filterChannels({ channels, ...input() }), 0));
    expect(restoreLiveFirstScreen(stored, input(over))).toBeNull();
  });

  it("favourites and recents changed since are not taken for their own rows only", () => {
    const fav = input({ activeCat: "__favorites__" });
    const stored = liveFirstScreenOf(fav, channels, filterChannels({ channels, ...fav }), 0);
    expect(restoreLiveFirstScreen(stored, input({ activeCat: "__favorites__", favorites: new Set([3, 7]) }))).toBeNull();
    // The same set in another order and form is the same favourites row.
    expect(restoreLiveFirstScreen(stored, input({ activeCat: "__favorites__", favorites: new Set(["12", 3, 7]) }))).not.toBeNull();
    // A favourite added does not change the list's own first screen.
    const all = liveFirstScreenOf(input(), channels, filterChannels({ channels, ...input() }), 0);
    expect(restoreLiveFirstScreen(all, input({ favorites: new Set([1]) }))).not.toBeNull();
    const rec = input({ activeCat: "__recents__" });
    const recent = liveFirstScreenOf(rec, channels, filterChannels({ channels, ...rec }), 0);
    expect(restoreLiveFirstScreen(recent, input({ activeCat: "__recents__", recents: [{ id: 4 }, { id: 9 }] }))).toBeNull();
  });

  it("an empty result is not stored, and a damaged record is not taken", () => {
    expect(liveFirstScreenOf(input({ query: "zzzz" }), channels, [], 0)).toBeNull();
    const stored = liveFirstScreenOf(input(), channels, filterChannels({ channels, ...input() }), 0)!;
    for (const bad of [null, { ...stored, version: 2 }, { ...stored, rows: "x" }, { ...stored, rows: [] }, { ...stored, shown: 3 }])
      expect(restoreLiveFirstScreen(bad as never, input())).toBeNull();
  });
});
