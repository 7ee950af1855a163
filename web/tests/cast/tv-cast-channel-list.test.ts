// Grouping and search of live channels for the cast picker (and the TV live view).
import { describe, expect, it } from "vitest";
import { groupLiveChannels, searchLiveChannels } from "../../lib/cast/tv-cast-channel-list";
import { normalizeText } from "../../lib/platform/text";
import type { ChannelRecord } from "../../lib/data/tmdb-backfill";

const ch = (id: number, name: string, category = "News", extra: Partial<ChannelRecord> = {}): ChannelRecord => ({
  id,
  name,
  category,
  logo: null,
  norm: normalizeText(name),
  ...extra,
});
const base = { uncategorizedLabel: "Uncategorized", favoritesLabel: "Favorites", allLabel: "All channels" };
const shape = (groups: ReturnType<typeof groupLiveChannels>) => groups.map((g) => [g.key, g.channels.map((c) => c.id)]);

describe("groupLiveChannels", () => {
  it("one category and no favourites gives All channels and the category", () => {
    expect(shape(groupLiveChannels([ch(1, "A"), ch(2, "B")], base))).toEqual([
      ["__all__", [1, 2]],
      ["News", [1, 2]],
    ]);
  });

  it.each([
    ["a favourite whose only category is hidden is in no group", { favorites: new Set([2]), hiddenCategories: new Set(["Sport"]) }, [["__all__", [1, 3]], ["News", [1]], ["Uncategorized", [3]]]],
    ["select mode with an empty allowed set shows every category", { categoryMode: "select", allowedCategories: new Set<string>() }, [["__all__", [1, 2, 3]], ["News", [1]], ["Sport", [2]], ["Uncategorized", [3]]]],
    ["select mode keeps only the allowed ones", { categoryMode: "select", allowedCategories: new Set(["Sport"]), favorites: new Set(["2", 1]) }, [["__favorites__", [2]], ["__all__", [2]], ["Sport", [2]]]],
    ["categories a to z, channels z to a", { categorySort: "az", channelSort: "za" }, [["__all__", [2, 1, 3]], ["News", [1]], ["Sport", [2]], ["Uncategorized", [3]]]],
  ])("%s", (_n, options, expected) => {
    const channels = [ch(1, "Alpha"), ch(2, "Beta", "Sport"), ch(3, "Aardvark", "  ")];
    expect(shape(groupLiveChannels(channels, { ...base, ...options } as never))).toEqual(expected);
  });

  it("a channel in several categories is listed in each, once, trimmed; numbers sort channels without a number last", () => {
    const groups = groupLiveChannels(
      [ch(1, "One", "", { categories: ["Kids ", "News", "Kids"], chno: 9 }), ch(2, "Two", "News"), ch(3, "Three", "News", { chno: 2 })],
      { ...base, channelSort: "number" },
    );
    expect(shape(groups)).toEqual([
      ["__all__", [3, 1, 2]],
      ["Kids", [1]],
      ["News", [3, 1, 2]],
    ]);
  });
});

describe("searchLiveChannels", () => {
  const channels = [ch(5, "Talk 101 FM"), ch(7, "Cinema", "Films", { chno: 1012 }), ch(101, "Other"), ch(9, "Channel 4 (BBC One)"), ch(8, "BBC One HD")];
  it("the number 101: an exact number first, then a number starting with it, then a name", () => {
    expect(searchLiveChannels(channels, " 101 ").map((c) => c.id)).toEqual([101, 7, 5]);
  });
  it("BBC One ranks the channel that starts with it above the one that has it later", () => {
    expect(searchLiveChannels(channels, "bbc-ONE").map((c) => c.id)).toEqual([8, 9]);
  });
  it.each([["only punctuation", "()[]|"], ["blank", "   "], ["a word no channel has", "zzz"]])("%s finds nothing", (_n, q) => {
    expect(searchLiveChannels(channels, q)).toEqual([]);
  });
  it("accents and case do not matter; equal scores keep the list order", () => {
    const list = [ch(1, "Télé Sud"), ch(2, "TELE Nord"), ch(3, "télé")];
    expect(searchLiveChannels(list, "tele").map((c) => c.id)).toEqual([1, 2, 3]);
  });
});
