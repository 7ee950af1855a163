import { describe, expect, it } from "vitest";
import { byNumericId } from "../../lib/data/hub-strips";
import {
  addedLabel,
  buildFavoriteCards,
  buildRecentEntries,
  buildWatchlistCards,
  countByTab,
  FAVORITE_TABS,
  playlistTitleOf,
  tabFromKind,
  TITLE_TABS,
} from "../../lib/library/library-lists";

const DAY = 86_400_000;
const NOW = 1_800_000_000_000;
const noLookups = () => ({ channels: new Map(), films: new Map(), series: new Map(), channelsLoaded: false });

describe("tab from kind", () => {
  it.each([
    ["series", FAVORITE_TABS, "series"],
    ["live", TITLE_TABS, "all"],
    ["evil", FAVORITE_TABS, "all"],
    [null, TITLE_TABS, "all"],
    ["vod", TITLE_TABS, "vod"],
  ] as const)("kind %j on %j starts on %s", (kind, tabs, want) => expect(tabFromKind(kind, tabs)).toBe(want));
});

describe("favourite cards", () => {
  const playlists = new Map([["p1", "Main"], ["p2", ""]]);

  it("names playlists, marks other playlists, repairs a placeholder name", () => {
    const { cards, writes } = buildFavoriteCards(
      [
        { playlistId: "p1", kind: "vod", id: 123 },
        { playlistId: "p2", kind: "series", id: 7 },
        { playlistId: "gone", kind: "live", id: 5 },
      ],
      {
        activeId: "p1",
        playlists,
        lookups: (pid) => (pid === "p1" ? { ...noLookups(), films: byNumericId([{ id: 123, name: "Heat", logo: null }]) } : noLookups()),
        metaOf: (pid, kind) => (pid === "p1" && kind === "vod" ? { name: "Movie 123", logo: null } : pid === "gone" ? { name: "Stored <b>ch</b>", logo: null } : null),
      },
    );
    expect(cards.map((c) => [c.name, c.playlistTitle, c.isCrossPlaylist, c.href])).toEqual([
      ["Heat", "Main", false, "/movies/detail?id=123"],
      ["Series 7", "Untitled playlist", true, "/series/detail?id=7"],
      ["Stored <b>ch</b>", "Removed playlist", true, "/livetv?channel=5"],
    ]);
    expect(writes).toEqual([{ playlistId: "p1", kind: "vod", id: 123, meta: { name: "Heat", logo: null } }]);
  });

  it("a live favourite is unavailable only while its playlist has a channel list", () => {
    const favs = [{ playlistId: "p1", kind: "live", id: 9 }];
    const ctx = (loaded: boolean) => ({ activeId: "p1", playlists, lookups: () => ({ ...noLookups(), channelsLoaded: loaded }), metaOf: () => null });
    expect(buildFavoriteCards(favs, ctx(true)).cards[0]!.unavailable).toBe(true);
    expect(buildFavoriteCards(favs, ctx(false)).cards[0]!.unavailable).toBe(false);
  });

  it("builds 10,000 favourites quickly", () => {
    const favs = Array.from({ length: 10_000 }, (_, i) => ({ playlistId: i % 2 ? "p1" : "p2", kind: "vod", id: i + 1 }));
    const t0 = performance.now();
    const { cards } = buildFavoriteCards(favs, { activeId: "p1", playlists, lookups: noLookups, metaOf: () => null });
    expect(cards).toHaveLength(10_000);
    expect(performance.now() - t0).toBeLessThan(2000);
  });
});

describe("watchlist cards", () => {
  it("fills names from the catalogue and stores them for entries without name and logo", () => {
    const { cards, writes } = buildWatchlistCards(
      [{ playlistId: "p1", kind: "series", id: 4, ts: 10, name: "", logo: null }, { playlistId: "p1", kind: "live", id: 1, ts: 5, name: "x", logo: null }],
      { activeId: "p1", playlists: new Map([["p1", "Main"]]), lookups: () => ({ ...noLookups(), series: byNumericId([{ id: 4, name: "Show", logo: "http://127.0.0.1/s.png" }]) }) },
    );
    expect(cards.map((c) => [c.kind, c.name, c.logo])).toEqual([["series", "Show", "http://127.0.0.1/s.png"]]);
    expect(writes).toHaveLength(1);
  });
});

describe("recently added", () => {
  it("drops added 0 and missing, newest first, films before series on ties", () => {
    const list = buildRecentEntries(
      [{ id: 1, name: "F1", added: 50 }, { id: 2, name: "F2", added: 0 }, { id: 3, name: "F3" }, { id: 4, name: "F4", added: 100 }],
      [{ id: 9, name: "S9", added: 100 }, { id: 8, name: "S8", added: "70" }],
    );
    expect(list.map((e) => `${e.kind}:${e.record.id}`)).toEqual(["vod:4", "series:9", "series:8", "vod:1"]);
  });

  it.each([
    [NOW + 60_000, "Soon"],
    [NOW - 3_600_000, "Today"],
    [NOW - DAY - 1, "Yesterday"],
    [NOW - 2 * DAY - 3_600_000, "2d ago"],
    [NOW - 10 * DAY, "1w ago"],
    [NOW - 29 * DAY, "4w ago"],
  ])("added at %i is labelled %s", (ms, want) => expect(addedLabel(ms / 1000, NOW, "en")).toBe(want));

  it("the added label speaks the interface language", async () => {
    const i18n = await import("../../lib/platform/i18n");
    await i18n.setLocale("ar");
    try {
      const labels = [NOW + 60_000, NOW - 3_600_000, NOW - DAY - 1, NOW - 2 * DAY - 3_600_000, NOW - 10 * DAY].map((ms) => addedLabel(ms / 1000, NOW, "ar"));
      expect(labels).toEqual(["قريبًا", "اليوم", "أمس", "منذ 2 ي", "منذ 1 أسبوع"]);
    } finally {
      await i18n.setLocale("en");
    }
  });

  it("older than 30 days shows the date", () => {
    expect(addedLabel((NOW - 40 * DAY) / 1000, NOW, "en")).toMatch(/\d{4}/);
  });

  it("counts per tab", () => {
    expect(countByTab([{ kind: "vod" }, { kind: "series" }, { kind: "vod" }], TITLE_TABS)).toEqual({ all: 3, vod: 2, series: 1 });
    expect(playlistTitleOf(new Map(), "x")).toBe("Removed playlist");
  });
});
