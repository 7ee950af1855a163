import { afterEach, describe, expect, it, vi } from "vitest";
import { makeDebounced } from "../../lib/platform/debounce";
import {
  escapeHtml, formatAgo, formatAgoMs, formatBytes, formatChannelIdentity, formatClockMs, formatClockSeconds,
  formatRating, formatSpan, parseClock, parseRating, sanitizeFileName,
} from "../../lib/platform/format";
import { isFallbackTitle, KIND_ICONS, KINDS, kindLabel, kindPluralLabel } from "../../lib/platform/kinds";
import { matchScore, normalizeText } from "../../lib/platform/text";

afterEach(() => {
  vi.useRealTimers();
});

describe("normalizeText", () => {
  it.each<[unknown, string]>([
    ["Çà-la_Carte (HD)", "ca la carte hd"],
    [undefined, ""],
    [null, ""],
    ["ﬁlm ＡＢＣ", "film abc"],
    ["  A|B__C--[D].E,F:G/H\\I  ", "a b c d e f g h i"],
    ["Tab\tand\n newline", "tab and newline"],
    [42, "42"],
    ["Ελληνικά Ü", "ελληνικα u"],
  ])("%j → %j", (input, expected) => {
    expect(normalizeText(input)).toBe(expected);
  });
});

describe("matchScore", () => {
  it.each<[string, string[], number]>([
    ["matrix reloaded", ["matrix"], 125],
    ["the matrix", ["matrix"], 96],
    ["matrix reloaded", ["matrix", "zzz"], 0],
    ["matrix reloaded", ["matrix", "reloaded"], 125 + 93],
    ["", ["a"], 0],
    ["abc", [], 0],
    ["x".repeat(150) + "needle", ["needle"], 1],
  ])("%s %j → %d", (hay, tokens, score) => {
    expect(matchScore(hay, tokens)).toBe(score);
  });
});

describe("format", () => {
  it.each<[unknown, string]>([
    [0, "0 B"], [-5, "0 B"], [undefined, "0 B"], ["abc", "0 B"], [NaN, "0 B"],
    [1023, "1023 B"], [1024, "1.0 KB"], [1048575, "1024.0 KB"], [1048576, "1.0 MB"],
    [1073741824, "1.00 GB"], [5.5 * 1073741824, "5.50 GB"],
    [null, "0 B"], ["", "0 B"], [true, "0 B"], [[2048], "0 B"], [{}, "0 B"], ["2048", "2.0 KB"],
  ])("formatBytes(%j) = %s", (v, s) => {
    expect(formatBytes(v)).toBe(s);
  });

  it.each<[string, number]>([
    ["1:30", 90], ["1:02:03", 3723], ["90", 0], ["1:2:3:4", 0], ["1:x", 0],
    [" 2:05 ", 125], [":30", 30], ["1:", 60], ["0:1.5", 1.5], ["", 0],
  ])("parseClock(%j) = %d", (t, s) => {
    expect(parseClock(t)).toBe(s);
  });

  it("formats clocks and spans", () => {
    expect(formatClockSeconds(59)).toBe("00:59");
    expect(formatClockSeconds(3600)).toBe("1:00:00");
    expect(formatClockSeconds(-4)).toBe("00:00");
    expect(formatClockSeconds(NaN)).toBe("00:00");
    expect(formatClockMs(61000)).toBe("1:01");
    expect(formatClockMs(61999)).toBe("1:01");
    expect(formatClockMs(-1000)).toBe("0:00");
    expect(formatClockMs(36000000 + 65000)).toBe("10:01:05");
    expect(formatSpan(0, 5400000)).toBe("1:30:00");
    expect(formatSpan(1000, 0)).toBe("0:00");
  });

  it.each<[number, string]>([
    [59999, "just now"], [60000, "1m ago"], [3599999, "59m ago"], [3600000, "1h ago"],
    [86399999, "23h ago"], [86400000, "1d ago"], [-5, "just now"],
  ])("formatAgoMs(%d) = %s", (ms, s) => {
    expect(formatAgoMs(ms)).toBe(s);
  });

  it("formatAgoMs speaks the interface language", async () => {
    const i18n = await import("../../lib/platform/i18n");
    await i18n.setLocale("ar");
    try {
      expect([formatAgoMs(0), formatAgoMs(300000), formatAgoMs(7200000), formatAgoMs(172800000)]).toEqual(["الآن", "منذ 5 د", "منذ 2 س", "منذ 2 ي"]);
    } finally {
      await i18n.setLocale("en");
    }
  });

  it("formatAgo measures from now and gives nothing without a timestamp", () => {
    vi.useFakeTimers();
    vi.setSystemTime(10_000_000);
    expect(formatAgo(10_000_000 - 7_200_000)).toBe("2h ago");
    expect(formatAgo(0)).toBeUndefined();
    expect(formatAgo(undefined)).toBeUndefined();
  });

  it.each<[unknown, string, number]>([
    [12, "10.0", 12], ["8.46", "8.5", 8.46], [0, "", 0], ["", "", 0], [null, "", 0],
    ["7.2/10", "7.2", 7.2], ["n/a", "", 0], [-3, "", 0], ["15", "10.0", 15],
  ])("rating %j → %j / %d", (v, text, n) => {
    expect(formatRating(v)).toBe(text);
    expect(parseRating(v)).toBe(n);
  });

  it.each<[unknown, string]>([
    ["a/b:c?", "a_b_c_"],
    ["con.txt", "_con.txt"],
    ["LPT9", "_LPT9"],
    ["COM10.txt", "COM10.txt"],
    [" . . .. ", "download"],
    ["name.", "name"],
    ["...hidden", "hidden"],
    ["tab\there\u0001x", "tab_here_x"],
    ["a   b \n c", "a b _ c"], // a line feed is a control character
    [undefined, "download"],
    ["", "download"],
    ["x".repeat(199) + ". more", "x".repeat(199)],
    ['<"Film" | 4K>', "__Film_ _ 4K_"],
  ])("sanitizeFileName(%j) = %j", (name, out) => {
    expect(sanitizeFileName(name)).toBe(out);
  });

  it("escapes HTML and builds channel identities", () => {
    expect(escapeHtml(`<a href="x">'&'</a>`)).toBe("&lt;a href=&quot;x&quot;&gt;&#39;&amp;&#39;&lt;/a&gt;");
    expect(escapeHtml(null)).toBe("");
    expect(formatChannelIdentity(5, 123)).toBe("Ch 5 (#123)");
    expect(formatChannelIdentity("5", 123)).toBe("#123");
    expect(formatChannelIdentity(NaN, "9")).toBe("#9");
  });
});

describe("kinds", () => {
  it("labels kinds from the dictionary", () => {
    expect(KINDS).toEqual(["live", "vod", "series"]);
    expect(KINDS.map(kindLabel)).toEqual(["Live channel", "Movie", "Series"]);
    expect([...KINDS, "epg"].map(kindPluralLabel)).toEqual(["Live TV", "Movies", "Series", "EPG"]);
  });

  it.each<[string, unknown, string | null, boolean]>([
    ["vod", 12, "Movie 12", true],
    ["series", "7", "Series 7", true],
    ["live", 3, "Live channel 3", true],
    ["vod", 12, "Movie 13", false],
    ["vod", 12, "", false],
    ["vod", 12, null, false],
    ["epg", 1, "EPG 1", true],
    ["live", 3, "BBC One", false],
  ])("isFallbackTitle(%s, %j, %j) = %s", (kind, id, title, expected) => {
    expect(isFallbackTitle(kind, id, title)).toBe(expected);
  });

  it("draws each icon as a 1em current-colour line icon hidden from assistive technology", () => {
    for (const kind of ["live", "vod", "series", "epg"] as const) {
      const doc = new DOMParser().parseFromString(KIND_ICONS[kind], "image/svg+xml");
      const el = doc.documentElement;
      expect([el.getAttribute("width"), el.getAttribute("viewBox"), el.getAttribute("stroke-width")]).toEqual(["1em", "0 0 24 24", "1.5"]);
      expect([el.getAttribute("fill"), el.getAttribute("stroke"), el.getAttribute("aria-hidden")]).toEqual(["none", "currentColor", "true"]);
    }
  });
});

describe("makeDebounced", () => {
  it("runs once, 180 ms after the last of a burst, with its arguments", () => {
    vi.useFakeTimers();
    const fn = vi.fn();
    const d = makeDebounced(fn);
    for (let i = 1; i <= 5; i++) {
      d(i);
      vi.advanceTimersByTime(100);
    }
    expect(fn).not.toHaveBeenCalled();
    vi.advanceTimersByTime(79);
    expect(fn).not.toHaveBeenCalled();
    vi.advanceTimersByTime(1);
    expect(fn).toHaveBeenCalledTimes(1);
    expect(fn).toHaveBeenCalledWith(5);
    d("again");
    vi.advanceTimersByTime(180);
    expect(fn).toHaveBeenCalledTimes(2);
  });
});
