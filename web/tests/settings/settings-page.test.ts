// Pure parts of the settings page and its helpers: value formats, the
// User-Agent form, network-log tones, the update progress view, the
// concurrency cap line, the search's card collection and matching, and the
// flash and check-icon timings.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { progressView } from "../../lib/settings/cards-about";
import { formatBytes } from "../../lib/platform/format";
import { readChannelWidth, readFontScale } from "../../lib/settings/cards-appearance";
import { concurrencyCapLine, formatCacheAge, formatCacheSize } from "../../lib/settings/cards-data";
import { netLogRows, netLogTone, uaFormState, uaToSave } from "../../lib/settings/cards-network";
import { formatOffset, offsetChoices } from "../../lib/settings/cards-watching";
import { flashCheckIcon, flashMessage, setButtonBusy } from "../../lib/settings/helpers";
import { collectCards, matchesAll, queryTerms } from "../../lib/settings/search";
import { UA_PRESETS } from "../../lib/platform/app-settings";

describe("value formats", () => {
  it.each([
    [0, "Empty"],
    [1023, "1023 B"],
    [1024, "1.0 KB"],
    [1048575, "1024.0 KB"],
    [5 * 1048576, "5.0 MB"],
  ])("cache size %d → %s", (n, want) => expect(formatCacheSize(n)).toBe(want));

  it.each([
    [null, "Never"],
    [59_000, "Just now"],
    [60_000, "1m ago"],
    [3_599_000, "59m ago"],
    [3_600_000, "1h ago"],
    [86_399_000, "23h ago"],
    [3 * 86_400_000, "3d ago"],
  ])("cache age %s ms → %s", (age, want) => {
    const now = 1_800_000_000_000;
    expect(formatCacheAge(age === null ? null : now - age, now)).toBe(want);
  });

  it.each([
    ["ar", null, "أبدًا", 0, "فارغة"],
    ["ar", 59_000, "الآن", 1023, "1023 B"],
    ["ar", 25 * 60_000, "منذ 25 د", 0, "فارغة"],
    ["ja", 26 * 60_000, "26分前", 0, "空"],
    ["ja", null, "なし", 0, "空"],
  ] as const)("the storage card's texts in %s: age %s ms → %s, size %d → %s", async (code, age, wantAge, bytes, wantSize) => {
    const i18n = await import("../../lib/platform/i18n");
    const now = 1_800_000_000_000;
    await i18n.setLocale(code);
    try {
      expect([formatCacheAge(age === null ? null : now - age, now), formatCacheSize(bytes)]).toEqual([wantAge, wantSize]);
    } finally {
      await i18n.setLocale("en");
    }
  });

  it("writes guide offsets as UTC±HH:MM over −12 h to +14 h in half hours", () => {
    expect(formatOffset(-720)).toBe("UTC-12:00");
    expect(formatOffset(330)).toBe("UTC+05:30");
    expect(formatOffset(0)).toBe("UTC+00:00");
    expect(formatOffset(840)).toBe("UTC+14:00");
    const all = offsetChoices();
    expect(all[0]).toBe(-720);
    expect(all.at(-1)).toBe(840);
    expect(all).toHaveLength(53);
  });

  it.each([
    [null, 1],
    ["3", 1],
    ["abc", 1],
    ["0.75", 0.75],
    ["1.25", 1.25],
  ])("font scale %s reads as %d", (raw, want) => expect(readFontScale(raw)).toBe(want));

  it.each([
    [null, 28],
    ["17", 28],
    ["61", 28],
    ["34", 34],
  ])("channel width %s reads as %d", (raw, want) => expect(readChannelWidth(raw)).toBe(want));

  it.each([
    [0, 0, ""],
    [1, 0, "Provider allows 1 connection."],
    [2, 1, "Provider allows 2 connections (1 in use)."],
  ])("cap %d with %d active", (cap, active, want) => expect(concurrencyCapLine(cap, active)).toBe(want));

  it("writes update byte counts and progress views", () => {
    expect(formatBytes(0)).toBe("0 B");
    expect(formatBytes(2048)).toBe("2.0 KB");
    expect(progressView(null).hidden).toBe(true);
    expect(progressView(-1, "Starting…")).toMatchObject({ indeterminate: true, width: "40%", text: "Starting…", valueNow: null });
    expect(progressView(150)).toMatchObject({ width: "100%", text: "100%", valueNow: 100 });
    expect(progressView(33.4, "1 / 3")).toMatchObject({ width: "33.4%", text: "1 / 3", valueNow: 33 });
  });
});

describe("User-Agent form", () => {
  const vlc = UA_PRESETS.find((p) => p.id === "vlc")!;
  it("opens on the matching preset, or on Custom with a string matching none", () => {
    expect(uaFormState(vlc.value)).toEqual({ preset: "vlc", custom: "" });
    expect(uaFormState("")).toEqual({ preset: "default", custom: "" });
    expect(uaFormState("MyBox/1.0")).toEqual({ preset: "custom", custom: "MyBox/1.0" });
  });
  it("saves the custom text over any preset, empty for an empty Custom, else the preset", () => {
    expect(uaToSave("vlc", "  Mine/2 ")).toBe("Mine/2");
    expect(uaToSave("custom", "")).toBe("");
    expect(uaToSave("vlc", "")).toBe(vlc.value);
    expect(uaToSave("nonsense", "")).toBe("");
  });
});

describe("network log", () => {
  it.each([
    [{ outcome: "error", status: null }, "bad"],
    [{ outcome: "ok", status: 503 }, "bad"],
    [{ outcome: "aborted", status: null }, "warn"],
    [{ outcome: "ok", status: 404 }, "warn"],
    [{ outcome: "ok", status: 204 }, "good"],
    [{ outcome: "ok", status: 302 }, "neutral"],
  ])("%o is %s", (e, tone) => expect(netLogTone(e)).toBe(tone));

  it("shows the newest 100 of the kind", () => {
    const entries = Array.from({ length: 250 }, (_, i) => ({ seq: i, kind: i % 2 ? "api" : "image" })) as never[];
    const rows = netLogRows(entries, "api");
    expect(rows).toHaveLength(100);
    expect((rows[0] as { seq: number }).seq).toBe(249);
    expect(netLogRows(entries, "all")).toHaveLength(100);
  });
});

describe("search", () => {
  it("splits the query on white space and needs every term", () => {
    expect(queryTerms("  Clear   CACHE ")).toEqual(["clear", "cache"]);
    expect(matchesAll("data storage clear cache", ["clear", "cache"])).toBe(true);
    expect(matchesAll("data storage clear history", ["clear", "cache"])).toBe(false);
  });
  it("collects only the outermost cards", () => {
    document.body.innerHTML = `<section id="g"><div data-settings-item id="a"><div data-settings-item id="inner"></div></div>
      <article id="b"></article><details class="changelog-outer" id="c"><div data-settings-item></div></details></section>`;
    expect(collectCards(document.getElementById("g")!).map((e) => e.id)).toEqual(["a", "b", "c"]);
  });
});

describe("helpers", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it("marks a button busy and releases it; a missing button is ignored", () => {
    const b = document.createElement("button");
    setButtonBusy(b, true);
    expect([b.getAttribute("data-loading"), b.getAttribute("aria-busy"), b.disabled]).toEqual(["true", "true", true]);
    setButtonBusy(b, false);
    expect([b.hasAttribute("data-loading"), b.hasAttribute("aria-busy"), b.disabled]).toEqual([false, false, false]);
    setButtonBusy(null, true);
  });

  it("flashes a text for 3,500 ms, fades 320 ms, and a newer text restarts the timer", () => {
    const el = document.createElement("span");
    flashMessage(el, "one");
    vi.advanceTimersByTime(3000);
    flashMessage(el, "two");
    vi.advanceTimersByTime(3499);
    expect([el.textContent, el.classList.contains("opacity-0")]).toEqual(["two", false]);
    vi.advanceTimersByTime(1);
    expect(el.classList.contains("opacity-0")).toBe(true);
    vi.advanceTimersByTime(320);
    expect([el.textContent, el.classList.contains("opacity-0")]).toEqual(["", false]);
  });

  it("shows a check for 1,100 ms after the last call, then the button's own icon", () => {
    const b = document.createElement("button");
    b.innerHTML = '<span class="btn-icon">own</span>';
    flashCheckIcon(b);
    expect(b.querySelector('[data-icon-stash="1"]')).not.toBeNull();
    expect(b.querySelectorAll(".check-draw")).toHaveLength(1);
    vi.advanceTimersByTime(1000);
    flashCheckIcon(b);
    expect(b.querySelectorAll(".check-draw")).toHaveLength(1);
    vi.advanceTimersByTime(1000);
    expect(b.querySelector(".check-draw")).not.toBeNull();
    vi.advanceTimersByTime(100);
    expect(b.querySelector(".check-draw")).toBeNull();
    expect(b.querySelector('[data-icon-stash]')).toBeNull();
    expect((b.querySelector(".btn-icon") as HTMLElement).hidden).toBe(false);
  });
});
