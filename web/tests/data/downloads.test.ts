// The download manager's pure parts and the downloads page's texts: names and
// extensions, names cut to the file system's 255 bytes, collisions, Content-Range, the .nfo writer, the sidecar, the
// effective limit, the taskbar state, the throughput sampler (fake clock),
// and the page's summary, formats, order and play targets.
import { describe, expect, it } from "vitest";
import {
  ThroughputSampler,
  buildNfo,
  buildSidecar,
  downloadFileName,
  effectiveLimit,
  extFromUrl,
  isSharingViolation,
  nfoPath,
  parseContentRange,
  plainFileName,
  sidecarPath,
  taskbarState,
  uniquePath,
  type DownloadRecord,
} from "../../lib/data/downloads";
import { finishedMeta, formatSize, formatSpeed, playTarget, splitRecords, summaryText, throughputRange } from "../../lib/kit/formats";
import { sparkPoints } from "../../lib/downloads-page/sparkline";

const rec = (id: string, status: DownloadRecord["status"], extra: Partial<DownloadRecord> = {}): DownloadRecord => ({
  id, status, url: "", title: id, path: `/d/${id}.mp4`, bytesDone: 0, bytesTotal: 0, startedAt: 0, error: "", source: null, ...extra,
});

describe("names and paths", () => {
  it.each([
    ["http://h/movie/u/p/123.MKV", "mkv"],
    ["http://h/live/stream", "mp4"],
    ["http://h/b.m3u8?x=1.mp4", "m3u8"],
    ["http://h/a.abcdef", "mp4"],
    ["not a url", "mp4"],
  ])("extFromUrl(%s) = %s", (url, ext) => expect(extFromUrl(url)).toBe(ext));

  it("puts the sidecar in .xtream-meta and the .nfo beside the file", () => {
    expect(sidecarPath("/home/u/Downloads/Film (2020).mkv")).toBe("/home/u/Downloads/.xtream-meta/Film (2020).json");
    expect(nfoPath("/home/u/Downloads/Film (2020).mkv")).toBe("/home/u/Downloads/Film (2020).nfo");
    expect(sidecarPath("noext")).toBe(".xtream-meta/noext.json");
  });

  const bytes = (text: string) => new TextEncoder().encode(text).length;
  const loneSurrogate = /[\uD800-\uDBFF](?![\uDC00-\uDFFF])|(?<![\uD800-\uDBFF])[\uDC00-\uDFFF]/;
  // The film's, the sidecar's and the .nfo's names of one path, each within 255 bytes.
  const expectNamesFit = (path: string) => {
    for (const p of [path, sidecarPath(path), nfoPath(path)]) expect(bytes(p.slice(p.lastIndexOf("/") + 1))).toBeLessThanOrEqual(255);
  };

  it.each([
    ["Arabic, 130 letters", "ف".repeat(130), "mp4", 125],
    ["CJK, 84 characters", "映".repeat(84), "mkv", 83],
    ["emoji", "🎬".repeat(70), "mp4", 62],
    ["a pair split by the 200-unit cut", `${"a".repeat(199)}🎬`, "mp4", 199],
    ["Latin, short", "Film (2020)", "mkv", 11],
  ])("a title in %s: the name and its sidecar's within 255 bytes, cut between characters", (_, title, ext, chars) => {
    const name = downloadFileName(title, ext);
    expect(name.endsWith(`.${ext}`)).toBe(true);
    const stem = name.slice(0, -(ext.length + 1));
    expect([...stem].length).toBe(chars);
    expect(title.startsWith(stem)).toBe(true);
    expect(loneSurrogate.test(name)).toBe(false);
    expectNamesFit(`/home/u/Downloads/${name}`);
  });

  it("numbers a long name within the limit and refuses an extension that leaves no room", async () => {
    const first = `/d/${downloadFileName("映".repeat(84), "mkv")}`;
    const second = await uniquePath(first, async (p) => p === first);
    expect(second).toBe(`/d/${"映".repeat(82)} (2).mkv`);
    expectNamesFit(second);
    expect(() => downloadFileName("Film", "x".repeat(250))).toThrow("The file extension is too long for a file name");
  });

  it("numbers a taken path before its extension", async () => {
    const taken = new Set(["/d/Film.mp4", "/d/Film (2).mp4"]);
    expect(await uniquePath("/d/Film.mp4", async (p) => taken.has(p))).toBe("/d/Film (3).mp4");
    expect(await uniquePath("/d/Other.mp4", async (p) => taken.has(p))).toBe("/d/Other.mp4");
  });

  it.each([
    ["a.mkv", true],
    ["../x", false],
    ["/abs/x.mkv", false],
    ["..", false],
    ["dir\\x.mkv", false],
    ["", false],
  ])("plain file name %s: %s", (name, ok) => expect(plainFileName(name)).toBe(ok));

  it.each([
    ["bytes 100-199/1000", { start: 100, total: 1000, valid: true }],
    ["bytes 0-9/*", { start: 0, total: null, valid: true }],
    ["bytes */500", { start: null, total: 500, valid: true }],
    ["garbage", { start: null, total: null, valid: false }],
    [null, { start: null, total: null, valid: false }],
  ])("Content-Range %s", (h, want) => expect(parseContentRange(h)).toEqual(want));

  it("recognises sharing violations in their three forms", () => {
    expect(isSharingViolation("failed: OS error 32")).toBe(true);
    expect(isSharingViolation("Die Datei wird von einem anderen Prozess verwendet wird")).toBe(true);
    expect(isSharingViolation("file is being used by another process")).toBe(true);
    expect(isSharingViolation("permission denied")).toBe(false);
  });

  it.each([
    [4, 1, 1],
    [4, 0, 4],
    [2, 3, 2],
    [1, 1, 1],
  ])("setting %d with max_connections %d allows %d", (s, m, want) => expect(effectiveLimit(s, m)).toBe(want));
});

describe(".nfo and sidecar", () => {
  it("writes a film with year, premiered, rating and three genres", () => {
    const text = buildNfo({
      type: "movie", title: "Tom & Jerry <1>", year: "2019-05-01", plot: "It's \"fun\"", genre: "Action, Drama/Thriller",
      rating: 7.25, runtimeMinutes: 94.4, poster: "http://img/p.jpg?a=1&b=2",
    });
    expect(text).toBe(
      '<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n<movie>\n' +
        "  <title>Tom &amp; Jerry &lt;1&gt;</title>\n  <year>2019</year>\n  <premiered>2019-05-01</premiered>\n" +
        "  <plot>It&apos;s &quot;fun&quot;</plot>\n  <genre>Action</genre>\n  <genre>Drama</genre>\n  <genre>Thriller</genre>\n" +
        '  <rating>7.3</rating>\n  <runtime>94</runtime>\n  <thumb aspect="poster">http://img/p.jpg?a=1&amp;b=2</thumb>\n</movie>\n',
    );
  });

  it("writes an episode: a string season is left out, ratings drop .0", () => {
    const text = buildNfo({ type: "episode", title: "Pilot", showTitle: "Show", season: "1", episode: 3, rating: 8, poster: "p" });
    expect(text).toContain("  <showtitle>Show</showtitle>\n  <episode>3</episode>\n  <rating>8</rating>\n  <thumb>p</thumb>\n</episodedetails>\n");
    expect(text).not.toContain("<season>");
  });

  it("leaves one empty line when no element has a value", () => {
    expect(buildNfo({ type: "movie", title: "  ", rating: 0 })).toBe(
      '<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n<movie>\n\n</movie>\n',
    );
  });

  it("writes the sidecar's keys in order with two-space indentation and no final newline", () => {
    const text = buildSidecar(
      rec("x", "done", { path: "/d/Film.mkv", title: "Film", url: "http://h/movie/u/\u0001xs:0\u0001/1.mkv", bytesTotal: 5, source: { kind: "vod", id: "1" } }),
      1700000000000,
    );
    expect(text).toBe(
      '{\n  "schema": 1,\n  "mediaFile": "Film.mkv",\n  "title": "Film",\n  "url": "http://h/movie/u/\\u0001xs:0\\u0001/1.mkv",\n' +
        '  "bytesTotal": 5,\n  "downloadedAt": 1700000000000,\n  "source": {\n    "kind": "vod",\n    "id": "1"\n  }\n}',
    );
  });
});

describe("taskbar state", () => {
  it.each([
    [[], "none", 0],
    [[rec("a", "error")], "error", 0],
    [[rec("a", "stalled", { bytesDone: 5, bytesTotal: 10 }), rec("b", "queued")], "paused", 0],
    [[rec("a", "downloading", { bytesDone: 1, bytesTotal: 4 }), rec("b", "stalled", { bytesDone: 1, bytesTotal: 4 })], "normal", 25],
    [[rec("a", "downloading")], "indeterminate", 0],
    [[rec("a", "paused"), rec("b", "done")], "none", 0],
    [[rec("a", "error"), rec("b", "queued")], "indeterminate", 0],
  ] as const)("%#: %s", (list, state, percent) => expect(taskbarState(list as readonly DownloadRecord[])).toEqual({ state, percent }));
});

describe("throughput sampler", () => {
  it("smooths per-download and aggregate rates and drops rows that stop", () => {
    let now = 0;
    const saved: unknown[] = [];
    const s = new ThroughputSampler(() => now, (d) => saved.push(d));
    const list = (bytes: number) => [rec("a", "downloading", { bytesDone: bytes })];
    expect(s.tick(list(0))).toBe(true); // meter made, rate 0
    now = 500;
    s.tick(list(1000)); // instant 2000 B/s
    expect(s.meters.get("a")!.rate).toBe(2000);
    now = 1000;
    s.tick(list(1500)); // instant 1000: 2000*0.65 + 1000*0.35
    expect(s.meters.get("a")!.rate).toBeCloseTo(1650);
    expect(s.rows.get("a")).toHaveLength(2);
    expect(s.ewma).toBeCloseTo(2000 * 0.75 + 1650 * 0.25);
    now = 1100;
    s.tick(list(1600)); // 0.1 s: no new rate, the row still grows
    expect(s.meters.get("a")!.rate).toBeCloseTo(1650);
    expect(s.tick([rec("a", "paused")])).toBe(false);
    expect(s.ewma).toBe(0);
    expect(s.rows.has("a")).toBe(false);
    expect(s.aggregate.length).toBeGreaterThan(0);
    s.tick([]);
    expect(s.aggregate).toEqual([]);
  });

  it("restores a fresh history and refuses one older than 30 s", () => {
    let now = 100_000;
    const s = new ThroughputSampler(() => now, () => {});
    s.restore({ savedAt: now - 10_000, aggregate: [1, "x", 3], ewma: 3, rows: { a: [5], b: [] } });
    expect(s.aggregate).toEqual([1, 0, 3]);
    expect([...s.rows.keys()]).toEqual(["a"]);
    const t = new ThroughputSampler(() => now, () => {});
    expect(() => t.restore({ savedAt: now - 31_000, aggregate: [1] })).toThrow();
  });
});

describe("downloads page texts", () => {
  it.each([
    [0, "0 B"],
    [1023, "1023 B"],
    [1536, "1.5 KB"],
    [5 * 1048576, "5.0 MB"],
    [3 * 1073741824, "3.00 GB"],
  ])("size %d", (n, t) => expect(formatSize(n)).toBe(t));

  it.each([
    [0, ""],
    [-5, ""],
    [Infinity, ""],
    [300.4, "300 B/s"],
    [2048, "2.0 KB/s"],
    [3 * 1048576, "3.00 MB/s"],
  ])("speed %d", (n, t) => expect(formatSpeed(n)).toBe(t));

  it("counts failed as paused and stalled as active", () => {
    expect(summaryText([])).toBe("Movies and series episodes you save will appear here.");
    expect(summaryText([rec("a", "stalled"), rec("b", "error"), rec("c", "done"), rec("d", "queued")])).toBe(
      "1 active · 1 queued · 1 paused · 1 downloaded",
    );
  });

  it("orders active rows by status, stable within one, and finished ones by start time", () => {
    const { active, done } = splitRecords([
      rec("p", "paused"), rec("d1", "downloading"), rec("e", "error"), rec("d2", "downloading"), rec("s", "stalled"),
      rec("old", "done", { startedAt: 1 }), rec("new", "done", { startedAt: 5 }),
    ]);
    expect(active.map((r) => r.id)).toEqual(["d1", "d2", "s", "p", "e"]);
    expect(done.map((r) => r.id)).toEqual(["new", "old"]);
  });

  it("plays through the detail pages, else the source address", () => {
    expect(playTarget({ url: "u", source: { kind: "vod", id: "7" } })).toEqual({ route: "/movies/detail?id=7&autoplay=1" });
    expect(playTarget({ url: "u", source: { kind: "episode", seriesId: "s 1", id: "e9" } })).toEqual({
      route: "/series/detail?id=s%201&autoplay=1&episode=e9",
    });
    expect(playTarget({ url: "http://x/y.mp4", source: null })).toEqual({ url: "http://x/y.mp4" });
  });

  it("writes the finished meta line", () => {
    expect(finishedMeta({ source: { kind: "vod" }, bytesTotal: 2048, bytesDone: 0 })).toBe("Movie · 2.0 KB");
    expect(finishedMeta({ source: { kind: "episode", seriesName: "Show", season: 1, episode: 2 }, bytesTotal: 0, bytesDone: 0 })).toBe("Show · S1E2");
    expect(finishedMeta({ source: { kind: "episode" }, bytesTotal: 0, bytesDone: 10 })).toBe("Episode · 10 B");
  });

  it("ignores rates under 256 B/s for min and max", () => {
    expect(throughputRange([10, 255])).toEqual({ min: 0, max: 0 });
    expect(throughputRange([10, 300, 5000])).toEqual({ min: 300, max: 5000 });
  });

  it("pads the sparkline to 240 slots with the newest sample at the right edge", () => {
    const pts = sparkPoints([0, 10], 239, 14);
    expect(pts).toHaveLength(240);
    expect(pts[239]).toEqual({ x: 239, y: 2 });
    expect(pts[0]).toEqual({ x: 0, y: 12 });
  });
});
