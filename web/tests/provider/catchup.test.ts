// Local-time fields must differ from UTC ones here, across a summer-time change.
process.env.TZ = "Europe/Berlin";

import { describe, expect, it } from "vitest";
import {
  buildM3uCatchupUrl,
  buildXtreamTimeshiftUrl,
  catchupCapabilities,
  catchupDurationMinutes,
  catchupWindowDays,
  expandCatchupTemplate,
  hasCatchup,
  isWithinCatchupWindow,
  parseXtreamStreamUrl,
  serverClockOffsetMs,
  XTREAM_CATCHUP_CAPS,
  type CatchupChannel,
  type CatchupContext,
} from "../../lib/provider/catchup";

const MIN = 60_000;
const H = 3_600_000;
const DAY = 86_400_000;

it("runs in a zone that is not UTC", () => {
  expect(new Date(Date.UTC(2024, 0, 1)).getTimezoneOffset()).toBe(-60);
  expect(new Date(Date.UTC(2024, 6, 1)).getTimezoneOffset()).toBe(-120);
});

describe("buildXtreamTimeshiftUrl", () => {
  const base = {
    baseUrl: "http://h:8080//",
    username: "us er",
    password: "p/w&",
    streamId: 42,
    durationMinutes: 45,
    serverOffsetMs: H,
    extension: ".m3u8",
  };
  const start = Date.UTC(2024, 2, 5, 21, 30);
  it.each([
    ["rest", {}, "http://h:8080/timeshift/us%20er/p%2Fw%26/45/2024-03-05:22-30/42.m3u8"],
    ["legacy", {}, "http://h:8080/streaming/timeshift.php?username=us%20er&password=p%2Fw%26&stream=42&start=2024-03-05%3A22-30&duration=45"],
    ["rest", { catchupCorrectionMs: 2 * H, extension: "ts" }, "http://h:8080/timeshift/us%20er/p%2Fw%26/45/2024-03-05:20-30/42.ts"],
    // Across midnight and the summer-time change of the server zone: UTC fields of the shifted instant.
    ["rest", { startUtcMs: Date.UTC(2024, 2, 30, 23, 30), serverOffsetMs: 2 * H }, "http://h:8080/timeshift/us%20er/p%2Fw%26/45/2024-03-31:01-30/42.m3u8"],
  ] as const)("%s %j", (form, extra, want) => {
    expect(buildXtreamTimeshiftUrl({ ...base, startUtcMs: start, form, ...extra })).toBe(want);
  });
});

describe("catchupDurationMinutes and windows", () => {
  const start = Date.UTC(2024, 2, 5, 21, 30);
  it.each([
    [start, start + 45 * MIN, Date.UTC(2024, 2, 5, 23), 45],
    [start, start + 45 * MIN, start + 10 * MIN + 1, 11],
    [start, start + 45 * MIN, start, 1],
    [start, start + 45 * MIN, start - MIN, 1],
  ])("%d–%d at %d: %d minutes", (s, e, now, want) => {
    expect(catchupDurationMinutes(s, e, now)).toBe(want);
  });

  const now = Date.UTC(2024, 5, 1, 12);
  it.each<[CatchupChannel, number, boolean, number]>([
    [{ tvArchive: 1, tvArchiveDuration: 0 }, now - 7 * DAY, true, 7],
    [{ tvArchive: 1, tvArchiveDuration: 0 }, now - 7 * DAY - 1, false, 7],
    [{ tvArchive: 1, tvArchiveDuration: 0 }, now, false, 7],
    [{ tvArchive: "1", tvArchiveDuration: "3" }, now - 2 * DAY, true, 3],
    [{ catchup: "default", catchupDays: 2 }, now - 3 * DAY, false, 2],
    [{ catchupSource: "http://x/{utc}" }, now - H, true, 7],
    [{ tvArchive: 0 }, now - H, false, 7],
    [{ catchup: "  " }, now - H, false, 7],
  ])("%j start %d: %s (%d days)", (ch, start, inside, days) => {
    expect(isWithinCatchupWindow(ch, start, now)).toBe(inside);
    expect(catchupWindowDays(ch)).toBe(days);
  });
  it("hasCatchup", () => {
    expect(hasCatchup(null)).toBe(false);
    expect(hasCatchup({ tvArchive: 1 })).toBe(true);
    expect(hasCatchup({ catchup: "shift" })).toBe(true);
  });
});

describe("serverClockOffsetMs", () => {
  const at9 = Date.UTC(2024, 2, 5, 21) / 1000;
  it.each([
    [null, 0],
    [{ time_now: "2024-03-05 22:07:12", timestamp_now: at9 }, H],
    [{ time_now: "2024-03-05T22:07:12", timestamp_now: String(at9) }, H],
    [{ time_now: "2024-03-05 21:22:30", timestamp_now: at9 }, 30 * MIN],
    [{ time_now: "2024-03-05 20:37:30", timestamp_now: at9 }, -15 * MIN],
    [{ time_now: "2024-03-05 21:00:00", timestamp_now: at9 }, 0],
    [{ time_now: "2024-03-05 22:07", timestamp_now: at9, timezone: "Europe/Berlin" }, H], // bad stamp: the zone
    [{ time_now: "2024-03-05 22:07:12", timestamp_now: "x", timezone: "UTC" }, 0],
    [{ timezone: "Asia/Kolkata" }, 5.5 * H],
    [{ timezone: "No/Such_Zone" }, 0],
    [{}, 0],
  ])("%j → %d", (info, want) => {
    expect(serverClockOffsetMs(info as never, Date.UTC(2024, 2, 5, 21))).toBe(want);
  });
  it("a zone given by name uses its offset at the given time, across summer time", () => {
    const info = { timezone: "Europe/Berlin" };
    expect(serverClockOffsetMs(info, Date.UTC(2024, 2, 31, 0, 30))).toBe(H);
    expect(serverClockOffsetMs(info, Date.UTC(2024, 2, 31, 1, 30))).toBe(2 * H);
  });
});

describe("expandCatchupTemplate", () => {
  // 5 March 2024 21:30–22:15 UTC = 22:30–23:15 in Berlin (winter time).
  const ctx: CatchupContext = { startUtcMs: Date.UTC(2024, 2, 5, 21, 30), stopUtcMs: Date.UTC(2024, 2, 5, 22, 15), nowUtcMs: Date.UTC(2024, 2, 5, 23) };
  const s = Date.UTC(2024, 2, 5, 21, 30) / 1000;
  const e = Date.UTC(2024, 2, 5, 22, 15) / 1000;
  const n = Date.UTC(2024, 2, 5, 23) / 1000;
  it.each<[string, Partial<CatchupContext>, string]>([
    ["{utc}-{utcend}-{lutc}", {}, `${s}-${e}-${n}`],
    ["${start}/${end}/${now}/${timestamp}", {}, `${s}/${e}/${n}/${n}`],
    ["{duration}|${duration}|{duration:60}|${offset}|{offset:60}", {}, `2700|2700|45|5400|90`],
    ["{Y}{m}{d}{H}{M}{S}", {}, "20240305223000"],
    ["{utc:Y-m-d H:M:S}|${start:YmdHMS}|{utcend:H-M}|${end:H}|{lutc:H}|${now:M}|${timestamp:Y}", {}, "2024-03-05 22:30:00|20240305223000|23-15|23|00|00|2024"],
    ["${(b)yyyy-MM-dd HH:mm:ss}|${(b)yy M d H m s}|${(e)HH:mm}", {}, "2024-03-05 22:30:00|24 3 5 22 30 0|23:15"],
    // The $ forms must not be taken by the plain ones.
    ["${utc:Y}|{utc:Y}", {}, "${utc:Y}|2024"],
    ["{catchup-id}", { catchupId: "abc/1" }, "abc/1"],
    ["{catchup-id}", {}, "{catchup-id}"],
    // Correction: the start moves, the duration does not.
    ["${start}|{duration}", { catchupCorrectionHours: 2 }, `${s - 7200}|2700`],
    // A seek template keeps the stop as end even before the programme ended.
    ["?playseek={utc}-{utcend}", { nowUtcMs: Date.UTC(2024, 2, 5, 22) }, `?playseek=${s}-${e}`],
    ["?x=1&tvdr={utcend}", { nowUtcMs: Date.UTC(2024, 2, 5, 22) }, `?x=1&tvdr=${e}`],
    ["?x={utcend}", { nowUtcMs: Date.UTC(2024, 2, 5, 22) }, `?x=${Date.UTC(2024, 2, 5, 22) / 1000}`],
  ])("%s", (template, extra, want) => {
    expect(expandCatchupTemplate(template, { ...ctx, ...extra })).toBe(want);
  });
  it("reads local fields across the summer-time change", () => {
    const c = { startUtcMs: Date.UTC(2024, 2, 31, 0, 30), stopUtcMs: Date.UTC(2024, 2, 31, 1, 30), nowUtcMs: Date.UTC(2024, 2, 31, 3) };
    expect(expandCatchupTemplate("{H}:{M}-${(e)HH:mm}", c)).toBe("01:30-03:30");
  });
});

describe("buildM3uCatchupUrl and catchupCapabilities", () => {
  const ctx: CatchupContext = { startUtcMs: Date.UTC(2024, 2, 5, 21, 30), stopUtcMs: Date.UTC(2024, 2, 5, 22, 15), nowUtcMs: Date.UTC(2024, 2, 5, 23) };
  const s = ctx.startUtcMs / 1000;
  const n = ctx.nowUtcMs / 1000;
  const rel = (ctx.nowUtcMs - ctx.startUtcMs) / 1000;
  const live = "http://h/live/ch.ts";
  const rows: Array<[string, CatchupChannel, string | null, { granularitySeconds: number; terminates: boolean }]> = [
    ["default with source", { url: live, catchup: "default", catchupSource: "http://a/{utc}/{utcend}" }, `http://a/${s}/${ctx.stopUtcMs / 1000}`, { granularitySeconds: 1, terminates: true }],
    ["empty mode, no source", { url: live }, `${live}?utc=${s}&lutc=${n}`, { granularitySeconds: 1, terminates: false }],
    ["default, query already", { url: "http://h/c.ts?t=1", catchup: "Default" }, `http://h/c.ts?t=1&utc=${s}&lutc=${n}`, { granularitySeconds: 1, terminates: false }],
    ["append", { url: live, catchup: "append", catchupSource: "?from={utc}" }, `${live}?from=${s}`, { granularitySeconds: 1, terminates: false }],
    ["append without source", { url: live, catchup: "append" }, `${live}?utc=${s}&lutc=${n}`, { granularitySeconds: 1, terminates: false }],
    ["shift", { url: live, catchup: "shift", catchupSource: "ignored" }, `${live}?utc=${s}&lutc=${n}`, { granularitySeconds: 1, terminates: false }],
    ["timeshift is shift", { url: live, catchup: " TimeShift " }, `${live}?utc=${s}&lutc=${n}`, { granularitySeconds: 1, terminates: false }],
    ["xc upper case", { url: live, catchup: "XC" }, null, XTREAM_CATCHUP_CAPS],
    ["vod with source", { url: live, catchup: "vod", catchupSource: "http://v/{catchup-id}" }, "http://v/{catchup-id}", { granularitySeconds: 1, terminates: true }],
    ["vod without source or id", { url: live, catchup: "vod" }, null, { granularitySeconds: 1, terminates: true }],
    ["unknown mode, no source", { url: live, catchup: "weird" }, null, { granularitySeconds: 1, terminates: false }],
    ["unknown mode with seek source", { url: live, catchup: "weird", catchupSource: "http://a/?playseek={utc}" }, `http://a/?playseek=${s}`, { granularitySeconds: 1, terminates: false }],
    ["no url", { catchup: "default", catchupSource: "http://a/{utc}" }, null, { granularitySeconds: 1, terminates: false }],
    ["flussonic index.m3u8", { url: "http://f/ch1/index.m3u8?token=t", catchup: "flussonic-ts" }, `http://f/ch1/timeshift_rel-${rel}.m3u8?token=t`, { granularitySeconds: 1, terminates: false }],
    ["flussonic video.m3u8", { url: "https://f/a/b/video.m3u8", catchup: "fs" }, `https://f/a/b/video-timeshift_rel-${rel}.m3u8`, { granularitySeconds: 1, terminates: false }],
    ["flussonic mpegts", { url: "http://f/ch1/mpegts", catchup: "flussonic-hls" }, `http://f/ch1/timeshift_abs-${s}.ts`, { granularitySeconds: 1, terminates: false }],
    ["flussonic-ts other name", { url: "http://f/ch1/live.ts?x=1", catchup: "flussonic-ts" }, `http://f/ch1/timeshift_abs-${s}.ts?x=1`, { granularitySeconds: 1, terminates: false }],
    ["flussonic other name", { url: "http://f/ch1/live.ts", catchup: "flussonic" }, `http://f/ch1/timeshift_rel-${rel}.m3u8`, { granularitySeconds: 1, terminates: false }],
    ["flussonic without directory", { url: "http://f/live.ts", catchup: "flussonic" }, null, { granularitySeconds: 1, terminates: false }],
  ];
  it.each(rows)("%s", (_name, channel, url, caps) => {
    expect(buildM3uCatchupUrl(channel, ctx)).toBe(url);
    expect(catchupCapabilities(channel)).toEqual(caps);
  });
  it("vod without a source expands the guide's catch-up id", () => {
    expect(buildM3uCatchupUrl({ url: live, catchup: "vod" }, { ...ctx, catchupId: "http://v/1.mp4" })).toBe("http://v/1.mp4");
  });
  it.each([
    ["{utcend:H}", true],
    ["${end}", true],
    ["{duration:60}", true],
    ["${duration}", true],
    ["${(e)HH}", true],
    ["{utc}{lutc}", false],
  ])("source %s terminates: %s", (source, terminates) => {
    expect(catchupCapabilities({ url: live, catchupSource: source }).terminates).toBe(terminates);
  });
});

describe("parseXtreamStreamUrl", () => {
  it.each([
    ["http://h:8080/live/u/p/123.m3u8", { baseUrl: "http://h:8080", username: "u", password: "p", streamId: "123", extension: "m3u8" }],
    ["https://h/u%40x/p%2F/9.ts?token=1", { baseUrl: "https://h", username: "u%40x", password: "p%2F", streamId: "9", extension: "ts" }],
    ["http://h/u/p/77", { baseUrl: "http://h", username: "u", password: "p", streamId: "77", extension: "ts" }],
    ["http://h/live/u/p/1.mp4", null],
    ["http://h/movie/u/p/1/extra", null],
    ["ftp://h/u/p/1.ts", null],
    ["http://h/u/p", null],
    ["", null],
  ])("%s", (url, want) => {
    expect(parseXtreamStreamUrl(url)).toEqual(want);
  });
});
