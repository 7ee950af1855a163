import { describe, expect, it } from "vitest";
import { filterChannels, m3uToChannelRecords, statusLine, xtreamStreamsToChannels, zapTargetIndex, type ChannelRecord } from "../../lib/livetv/channels";
import { sortChannels } from "../../lib/livetv/data-adapters";
import { isExternalSafeUrl } from "../../lib/livetv/tune";
import { matchScore, normalizeText } from "../../lib/platform/text";

const ch = (id: number, name: string, category = "News", chno?: number): ChannelRecord => ({
  id, name, category, logo: null, norm: normalizeText(`${name} ${category}`), ...(chno === undefined ? {} : { chno }),
});

const base = { activeCat: "", query: "", sortMode: "default", favorites: new Set<string | number>(), recents: [], passes: () => true, hasPlaylist: true };

describe("filterChannels", () => {
  const list = [ch(1, "Twelve News", "News", 5), ch(2, "Sport 1", "Sport", 120), ch(12, "Film", "Movies", 7), ch(3, "Kids", "Kids", 12)];

  it("ranks an exact id or number above a prefix, both above text matches; a sort ignores the scores", () => {
    const r = filterChannels({ ...base, channels: [...list, ch(4, "Channel 12 HD", "News")], query: "12" });
    expect(r.map((c) => c.id).slice(0, 3)).toEqual([12, 3, 2]);
    expect(r.map((c) => c.id)).toContain(4);
    const az = filterChannels({ ...base, channels: [...list, ch(4, "Channel 12 HD", "News")], query: "12", sortMode: "az" });
    expect(az.map((c) => c.name)).toEqual(["Channel 12 HD", "Film", "Kids", "Sport 1"]);
  });

  it("filters by category, the picker filter, favourites and recents", () => {
    expect(filterChannels({ ...base, channels: list, activeCat: "Sport" }).map((c) => c.id)).toEqual([2]);
    // A channel without a category is the picker's "Uncategorized" row: chosen, hidden and allowed by that name.
    const bare = [...list, ch(7, "Bare", ""), ch(8, "Blank", "  ")];
    expect(filterChannels({ ...base, channels: bare, activeCat: "Uncategorized" }).map((c) => c.id)).toEqual([7, 8]);
    expect(filterChannels({ ...base, channels: bare, passes: (n) => n === "Uncategorized" }).map((c) => c.id)).toEqual([7, 8]);
    expect(filterChannels({ ...base, channels: bare, passes: (n) => n !== "Uncategorized" }).map((c) => c.id)).not.toContain(7);
    expect(filterChannels({ ...base, channels: list, passes: (n) => n !== "News" }).map((c) => c.id)).toEqual([2, 12, 3]);
    expect(filterChannels({ ...base, channels: list, activeCat: "__favorites__", favorites: new Set(["12", 3]) }).map((c) => c.id)).toEqual([12, 3]);
    // Recents keep their own order; one no longer in the list (hidden by an edit) is skipped.
    expect(filterChannels({ ...base, channels: list, activeCat: "__recents__", recents: [{ id: 3 }, { id: 99 }, { id: "1" }] }).map((c) => c.id)).toEqual([3, 1]);
  });

  it("a query typed and erased a letter at a time finds what the same query finds alone", () => {
    const names = ["Sport 1", "Sports Max", "Super Sport 12", "News 12", "Spotlight", "Οδοσα", "ΟΔΟΣ Live", "Kids 2", "Film 21"];
    const many = names.flatMap((n, i) => [ch(i + 1, n, i % 2 ? "Sport" : "News", i * 11), ch(i + 101, `${n} HD`, "Sport", 120 + i)]);
    const alone = (query: string, sortMode = "default") => {
      filterChannels({ ...base, channels: many, query: "" });
      return filterChannels({ ...base, channels: many, query, sortMode }).map((c) => c.id);
    };
    const steps = ["s", "sp", "spo", "sport", "sport ", "sport 1", "sport 12", "sport 1", "sport", "s", "", "1", "12", "2", "12", "121",
      "ο", "οδος", "οδοσα", "ΟΔΟΣ", "ΟΔΟΣΑ", "k", "ki", "kids 2", "hd", "hd s", "s hd"];
    for (const sortMode of ["default", "az"]) {
      const typed = steps.map((query) => filterChannels({ ...base, channels: many, query, sortMode }).map((c) => c.id));
      expect(typed).toEqual(steps.map((q) => alone(q, sortMode)));
    }
    // A different list (another category) is searched whole, not among the last matches.
    filterChannels({ ...base, channels: many, query: "sport", activeCat: "News" });
    expect(filterChannels({ ...base, channels: many, query: "sport 1" }).map((c) => c.id)).toEqual(alone("sport 1"));
  });

  it("a whole list of thousands ranks as each channel's own match score does, ties in list order", () => {
    const names = ["Sport 1", "Sports Max", "the sport", "News", "Spotlight", "ΟΔΟΣ Live", "x".repeat(120) + " sport", "Kids"];
    const many = Array.from({ length: 2500 }, (_, i) => ch(i + 1, `${names[i % names.length]} ${i % 13}`, i % 3 ? "Sport" : "News"));
    for (const query of ["s", "sport", "sport 1", "news sport", "οδος", "1 sport", "zzz"]) {
      filterChannels({ ...base, channels: many, query: "" });
      const tokens = normalizeText(query).split(" ");
      const want = many
        .map((c, i) => ({ id: c.id, i, s: matchScore(c.norm!, tokens) }))
        .filter((x) => x.s > 0)
        .sort((a, b) => b.s - a.s || a.i - b.i)
        .map((x) => x.id);
      expect(filterChannels({ ...base, channels: many, query }).map((c) => c.id), query).toEqual(want);
    }
  });

  it("the same list filtered again follows a changed picker answer and category", () => {
    const hidden = new Set<string>();
    const input = { ...base, channels: list, passes: (n: string) => !hidden.has(n) };
    const ids = (over: Partial<typeof input> = {}) => filterChannels({ ...input, ...over }).map((c) => c.id);
    // The same filter over a copy of the list, which nothing kept from before can serve.
    const fresh = (over: Partial<typeof input> = {}) => filterChannels({ ...input, ...over, channels: [...list] }).map((c) => c.id);
    const steps: Array<() => void> = [
      () => {},
      () => hidden.add("Sport"),
      () => hidden.add("Kids"),
      () => hidden.delete("Sport"),
      () => hidden.clear(),
    ];
    for (const change of steps) {
      change();
      for (const over of [{}, { query: "s" }, { activeCat: "Kids" }, { activeCat: "Sport", query: "sp" }]) expect(ids(over)).toEqual(fresh(over));
    }
    hidden.add("Sport");
    expect(ids()).toEqual([1, 12, 3]);
  });

  it("orders by score, best first, ties in list order", () => {
    const l = Array.from({ length: 60 }, (_, i) => ch(i + 1, `C${i}`));
    const cases: number[][] = [
      l.map((_, i) => (i * 7) % 5),
      l.map((_, i) => (i % 3 === 0 ? Infinity : i % 3 === 1 ? -0 : 0)),
      l.map((_, i) => (i % 4 === 0 ? NaN : i % 2)),
    ];
    for (const values of cases) {
      const scores = new Map(l.map((c, i) => [c.id, values[i]!] as const));
      const want = l.map((c, index) => ({ c, index, s: scores.get(c.id)! }))
        .sort((x, y) => (y.s !== x.s ? y.s - x.s : x.index - y.index))
        .map((k) => k.c.id);
      expect(sortChannels(l, "default", scores).map((c) => c.id)).toEqual(want);
    }
  });

  it("sorts by number with unnumbered channels last, and by category then name", () => {
    const l = [ch(1, "b", "Z", 9), ch(2, "a", "A"), ch(3, "c", "A", 1)];
    expect(sortChannels(l, "number").map((c) => c.id)).toEqual([3, 1, 2]);
    expect(sortChannels(l, "cataz").map((c) => c.id)).toEqual([2, 3, 1]);
    expect(sortChannels(l, "za").map((c) => c.id)).toEqual([3, 1, 2]);
  });
});

describe("provider answers to channels", () => {
  it("Xtream streams: numbers, names, category from the map, records without id or name dropped", () => {
    const names = new Map([["7", "Sports"]]);
    const r = xtreamStreamsToChannels({ streams: [
      { stream_id: "11", name: "A", category_id: 7, num: 0, epg_channel_id: "", tv_archive: 1, tv_archive_duration: "3" },
      { stream_id: 0, name: "no id" },
      { stream_id: 12, name: "" },
    ] }, names);
    expect(r).toEqual([{ id: 11, name: "A", category: "Sports", logo: null, norm: "a sports", tvArchive: 1, tvArchiveDuration: 3 }]);
    expect(xtreamStreamsToChannels("garbage", null)).toEqual([]);
  });

  it("M3U: entries without an http(s) address or a name are skipped, ids count the kept ones", () => {
    const text = "#EXTM3U url-tvg=\"http://g/x.xml\"\n#EXTINF:-1 tvg-id=\"a.tv\" group-title=\"News\",Alpha\nhttp://h/1.ts\n" +
      "#EXTINF:-1,Bad\n--script=/tmp/x\n#EXTINF:-1,Beta\nhttps://h/2.m3u8\n";
    const { channels, epgUrls } = m3uToChannelRecords(text);
    expect(channels.map((c) => [c.id, c.name, c.category, c.url, c.tvgId])).toEqual([
      [1, "Alpha", "News", "http://h/1.ts", "a.tv"],
      [2, "Beta", "Uncategorized", "https://h/2.m3u8", undefined],
    ]);
    expect(channels[0].norm).toBe("alpha news a tv");
    expect(epgUrls).toEqual(["http://g/x.xml"]);
  });

  it("M3U: absolute addresses of other schemes are kept for the external players; option-like and relative ones are not", () => {
    const text = "#EXTM3U\n#EXTINF:-1,Cam\nrtsp://127.0.0.1:1/cam\n#EXTINF:-1,Opt\n--script=/tmp/x\n#EXTINF:-1,Rel\nlive/1.ts\n" +
      "#EXTINF:-1,Js\njavascript:alert(1)\n#EXTINF:-1,Udp\nudp://@239.0.0.1:1234\n";
    expect(m3uToChannelRecords(text).channels.map((c) => [c.id, c.name, c.url])).toEqual([
      [1, "Cam", "rtsp://127.0.0.1:1/cam"],
      [2, "Udp", "udp://@239.0.0.1:1234"],
    ]);
  });

  it("M3U: the radio flag (radio=\"true\" or tvg-type \"radio\") is kept on the record", () => {
    const text = "#EXTM3U\n#EXTINF:-1 radio=\"true\",Station\nhttp://h/s.mp3\n#EXTINF:-1 tvg-type=\"radio\",Other\nhttp://h/o.aac\n" +
      "#EXTINF:-1,TV\nhttp://h/t.ts\n";
    expect(m3uToChannelRecords(text).channels.map((c) => [c.name, c.isRadio])).toEqual([["Station", true], ["Other", true], ["TV", false]]);
  });
});

describe("status line and zapping", () => {
  it.each([
    [[10, 10, 0, null], "10 channels"],
    [[3, 50000, 0, null], "3 of 50,000 channels"],
    [[8, 8, 2, { fromCache: true, age: 30_000 }], "8 channels · 2 hidden · cached, just now"],
    [[8, 8, 0, { fromCache: true, age: 3 * 3600_000 }], "8 channels · cached, 3h ago"],
  ] as const)("%j → %s", (args, want) => {
    expect(statusLine(args[0], args[1], args[2], args[3] as never)).toBe(want);
  });

  it.each([
    [-1, 5, -1, 4], [-1, 5, 1, 0], [4, 5, 1, 0], [0, 5, -1, 4], [2, 5, 1, 3], [0, 0, 1, -1],
  ])("from %i of %i by %i → %i", (cur, n, step, want) => {
    expect(zapTargetIndex(cur, n, step)).toBe(want);
  });
});

describe("addresses handed to external players", () => {
  it.each([
    ["rtmp://h/live/x", true], ["rtsp://127.0.0.1/s", true], ["http://h/a.ts", true],
    ["--script=/tmp/evil.lua", false], ["-v", false], ["host/path", false], ["", false], ["::", false],
  ])("%s → %s", (url, ok) => {
    expect(isExternalSafeUrl(url)).toBe(ok);
  });
});
