import { describe, expect, it } from "vitest";
import { matchesTokens, passesFilter, scoreGuideChannels, tokensOf } from "../../lib/guide/mapping";
import { normalizeText } from "../../lib/platform/text";

describe("mapping filters and picker scoring", () => {
  it.each([
    ["all", ["override", "tvg-id", "name", "none"]],
    ["unmapped", ["none"]],
    ["auto", ["tvg-id"]],
    ["overridden", ["override", "name"]],
  ] as const)("%s keeps %j", (filter, kept) =>
    expect((["override", "tvg-id", "name", "none"] as const).filter((s) => passesFilter(filter, s))).toEqual(kept),
  );

  it("two words: one in the name, the other in the tvg-id", () => {
    const text = normalizeText("Das Erste HD" + " " + "ard.de");
    expect(matchesTokens(text, tokensOf("erste ard"))).toBe(true);
    expect(matchesTokens(text, tokensOf("erste zdf"))).toBe(false);
  });

  it("an id equal to the token ranks above a name that only starts with it; ties by programme count, then name order", () => {
    const list = [
      { tvgId: "bbc1.uk", name: "BBC One", count: 10 },
      { tvgId: "bbc", name: "Other", count: 1 },
      { tvgId: "x.uk", name: "bbc two", count: 500 },
      { tvgId: "y.uk", name: "bbc three", count: 500 },
      { tvgId: "z", name: "nothing", count: 900 },
    ];
    expect(scoreGuideChannels(list, "bbc").map((e) => e.tvgId)).toEqual(["bbc", "x.uk", "y.uk", "bbc1.uk"]);
    expect(scoreGuideChannels(list, "").map((e) => e.tvgId)).toEqual(["x.uk", "y.uk", "z", "bbc1.uk", "bbc"]);
    expect(scoreGuideChannels(list, "bbc nope")).toEqual([]);
  });
});
