import { describe, expect, it } from "vitest";
import { dayLabel, splitEpgItems, type EpgPanelItem } from "../../lib/livetv/epg-panel";

const H = 3_600_000;
const NOW = new Date(2026, 5, 10, 12, 30).getTime();

// Hourly programmes from three days ago to a day ahead.
const items: EpgPanelItem[] = [];
for (let t = NOW - 72 * H - 30 * 60_000; t < NOW + 24 * H; t += H) items.push({ start: t, stop: t + H, title: `at ${t}`, desc: "" });

describe("panel split", () => {
  it("day 1 with an archive: the last 8 ended programmes, then the running one and 9 more", () => {
    const rows = splitEpgItems(items, true, 1, NOW);
    const past = rows.filter((r) => r.stop < NOW);
    expect(past).toHaveLength(8);
    expect(past[past.length - 1]!.stop).toBe(NOW - 30 * 60_000);
    const upcoming = rows.slice(8);
    expect(upcoming).toHaveLength(10);
    expect(upcoming[0]!.start <= NOW && NOW < upcoming[0]!.stop).toBe(true);
  });

  it("later days show every ended programme of those days", () => {
    for (const [days, past] of [
      [2, 48],
      [3, 72],
    ] as const) {
      expect(splitEpgItems(items, true, days, NOW).filter((r) => r.stop < NOW)).toHaveLength(past);
    }
  });

  it("without an archive only the upcoming programmes are shown", () => {
    const rows = splitEpgItems(items, false, 3, NOW);
    expect(rows).toHaveLength(10);
    expect(rows.every((r) => r.stop >= NOW)).toBe(true);
  });

  it("a programme that ends exactly now still counts as upcoming", () => {
    const rows = splitEpgItems([{ start: NOW - H, stop: NOW, title: "edge", desc: "" }], true, 1, NOW);
    expect(rows.map((r) => r.title)).toEqual(["edge"]);
  });
});

describe("day labels", () => {
  it("today, yesterday and tomorrow by calendar day, other days by date", () => {
    expect(dayLabel(NOW, NOW)).toBe("Today");
    expect(dayLabel(new Date(2026, 5, 9, 23, 59).getTime(), NOW)).toBe("Yesterday");
    expect(dayLabel(new Date(2026, 5, 11, 0, 1).getTime(), NOW)).toBe("Tomorrow");
    const other = new Date(2026, 5, 7, 8).getTime();
    expect(dayLabel(other, NOW)).toBe(new Intl.DateTimeFormat("en", { weekday: "short", month: "short", day: "numeric" }).format(new Date(other)));
  });
});
