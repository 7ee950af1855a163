// The guide grid's rows: category and pseudo categories, guide ids, the
// playlist's live view sort and the row cap.
import { describe, expect, it } from "vitest";
import { FAVORITES, RECENTS, guideRows, type GuideRowsInput } from "../../lib/guide/rows";
import type { ChannelRecord } from "../../lib/data/tmdb-backfill";

const ch = (id: number, name: string, category: string, tvgId = `c${id}`) => ({ id, name, category, tvgId, chno: id }) as unknown as ChannelRecord;
const channels = [ch(1, "Delta", "News"), ch(2, "Alpha", "Sport"), ch(3, "Charlie", "News", ""), ch(4, "Bravo", "News")];

const rows = (patch: Partial<GuideRowsInput>) =>
  guideRows({
    channels,
    active: "",
    favorites: new Set(),
    recents: [],
    passes: null,
    guideIdOf: (c) => String(c.tvgId ?? ""),
    sortMode: "default",
    uncategorised: "Uncategorized",
    ...patch,
  }).map((c) => c.name);

describe("guide rows", () => {
  it.each([
    ["all, source order, without the channel that has no guide id", {}, ["Delta", "Alpha", "Bravo"]],
    ["a category", { active: "News" }, ["Delta", "Bravo"]],
    ["the filter of the picker", { passes: (n: string) => n !== "Sport" }, ["Delta", "Bravo"]],
    ["favourites, by id as number or text", { active: FAVORITES, favorites: new Set<unknown>([4, "2"]) }, ["Alpha", "Bravo"]],
    ["recents, newest first", { active: RECENTS, recents: [{ id: 4 }, { id: 1 }, { id: 2 }] }, ["Bravo", "Delta", "Alpha"]],
    ["recents in the view sort A-Z", { active: RECENTS, recents: [{ id: 4 }, { id: 1 }, { id: 2 }], sortMode: "az" }, ["Alpha", "Bravo", "Delta"]],
    ["favourites by channel number", { active: FAVORITES, favorites: new Set<unknown>([4, 1, 2]), sortMode: "number" }, ["Delta", "Alpha", "Bravo"]],
  ])("%s", (_what, patch, want) => {
    expect(rows(patch as Partial<GuideRowsInput>)).toEqual(want);
  });

  it("shows at most 150 rows", () => {
    const many = Array.from({ length: 400 }, (_, i) => ch(i + 1, `C${i + 1}`, "News"));
    expect(guideRows({ channels: many, active: "News", favorites: new Set(), recents: [], passes: null, guideIdOf: () => "x", sortMode: "default", uncategorised: "U" })).toHaveLength(150);
  });
});
