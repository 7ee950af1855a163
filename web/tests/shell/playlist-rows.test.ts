import "fake-indexeddb/auto";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { resetCacheForTests, setCached } from "../../lib/data/cache";
import type { PlaylistEntry } from "../../lib/data/creds";
import { clearNetLog, recordNetRequest } from "../../lib/provider/net-log";
import {
  collectPlaylistHealth,
  createPlaylistRow,
  formatRelativeAge,
  healthRows,
  sampleStreamUrlFor,
  typeBadge,
  type HealthRow,
} from "../../lib/shell/playlist-rows";

const DAY = 86_400_000;
const NOW = Date.UTC(2026, 5, 1, 12);

beforeEach(() => {
  vi.useFakeTimers({ toFake: ["Date"] });
  vi.setSystemTime(NOW);
  resetCacheForTests();
  clearNetLog();
});
afterEach(() => {
  vi.useRealTimers();
});

const account = (id: string, info: Record<string, unknown>) => setCached(id, "user_info", { user_info: info }, 3_600_000);
const row = (rows: HealthRow[], key: string) => rows.find((r) => r.labelKey === `settings.health.${key}`);

describe("formatRelativeAge", () => {
  it.each<[number | null, string]>([
    [null, "-"],
    [NOW + 1000, "-"],
    [NOW - 59_999, "just now"],
    [NOW - 60_000, "1m ago"],
    [NOW - 3_599_999, "59m ago"],
    [NOW - 3_600_000, "1h ago"],
    [NOW - DAY, "1d ago"],
  ])("%s → %s", (t, text) => {
    expect(formatRelativeAge(t)).toBe(text);
  });
});

describe("health snapshot and tones", () => {
  it("an expiry in the past wins over the provider's Active", () => {
    account("a", { status: "Active", exp_date: String((NOW - 1000) / 1000) });
    const rows = healthRows(collectPlaylistHealth("a"));
    expect(row(rows, "account")).toMatchObject({ value: "Expired", tone: "bad" });
    expect(row(rows, "expiry")!.tone).toBe("bad");
    expect(row(rows, "expiry")!.value).toMatch(/^expired \(/);
  });

  it.each<[number, string, string]>([
    [DAY - 1000, "in 0d", "warn"],
    [7 * DAY, "in 7d", "warn"],
    [8 * DAY, "in 8d", "good"],
  ])("expiry %s ms ahead → %s in the %s tone", (ahead, text, tone) => {
    account("e", { status: "Active", exp_date: String(Math.floor((NOW + ahead) / 1000)) });
    const r = row(healthRows(collectPlaylistHealth("e")), "expiry")!;
    expect(r.value.startsWith(text)).toBe(true);
    expect(r.tone).toBe(tone);
  });

  it.each<[Record<string, unknown>, string, string]>([
    [{ status: "Active", max_connections: "2", active_cons: "2" }, "2 / 2", "warn"],
    [{ status: "Active", max_connections: "2", active_cons: "1" }, "1 / 2", "good"],
    [{ status: "Active", max_connections: "0", active_cons: "1" }, "-", "neutral"],
    [{ status: "Active", max_connections: "2" }, "-", "neutral"],
  ])("connections %j → %s (%s)", (info, value, tone) => {
    account("c", info);
    expect(row(healthRows(collectPlaylistHealth("c")), "connections")).toMatchObject({ value, tone });
  });

  it.each<[Record<string, unknown> | null, string, string]>([
    [null, "Unknown", "neutral"],
    [{ status: "Active" }, "Active", "good"],
    [{ status: "Banned" }, "Inactive", "warn"],
    [{ status: "" }, "Unknown", "neutral"],
  ])("account %j → %s", (info, value, tone) => {
    if (info) account("s", info);
    expect(row(healthRows(collectPlaylistHealth("s")), "account")).toMatchObject({ value, tone });
  });

  it("M3U channels cached under the kind m3u show on the live line; the other kinds stay unmeasured", () => {
    setCached("m", "m3u", [{}, {}, {}], DAY);
    const h = collectPlaylistHealth("m");
    expect(h.catalog.live.itemCount).toBe(3);
    const rows = healthRows(h);
    expect(row(rows, "live")).toMatchObject({ value: "3 · just now", tone: "good" });
    expect(row(rows, "vod")).toMatchObject({ value: "-", tone: "neutral" });
    expect(row(rows, "epg")).toMatchObject({ value: "-", tone: "unmeasured" });
    expect(row(rows, "epg")!.title).toMatch(/^Last successful catalog fetch/);
  });

  it("without any provider request: Provider is '-' unmeasured with the tooltip and no Last error line", () => {
    const rows = healthRows(collectPlaylistHealth("p"));
    expect(row(rows, "provider")).toMatchObject({ value: "-", tone: "unmeasured" });
    expect(row(rows, "lastError")).toBeUndefined();
  });

  it("provider figures from the net log: aborted skipped, the latest failure's error, redacted", () => {
    recordNetRequest({ url: "http://h/a", startedAt: NOW - 10_000, endedAt: NOW - 9_000, status: 200, outcome: "ok" });
    recordNetRequest({ url: "http://h/b", startedAt: NOW - 8_000, endedAt: NOW - 7_000, outcome: "aborted" });
    recordNetRequest({ url: "http://h/c", startedAt: NOW - 6_000, endedAt: NOW - 5_000, error: "failed http://u:pw@h/x", outcome: "error" });
    recordNetRequest({ url: "http://h/d", startedAt: NOW - 4_000, endedAt: NOW - 3_000, outcome: "error" });
    const h = collectPlaylistHealth("p");
    expect(h.provider).toMatchObject({ successes: 1, failures: 2, lastSuccessAt: NOW - 9_000, lastFailureAt: NOW - 3_000 });
    const rows = healthRows(h);
    expect(row(rows, "provider")).toMatchObject({ value: "1 ok · 2 fail · last ok just now", tone: "warn" });
    const last = row(rows, "lastError")!;
    expect(last.tone).toBe("bad");
    expect(last.value).not.toContain("pw");
  });
});

describe("rows", () => {
  const entry = (type: PlaylistEntry["type"], extra: Partial<PlaylistEntry> = {}): PlaylistEntry =>
    ({ _id: `id-${type}`, addedAt: 0, type, title: `T <${type}>`, epgUrl: "", additionalEpgUrls: [], disableProviderEpg: false, ...extra }) as PlaylistEntry;

  it.each<[PlaylistEntry["type"], string, boolean]>([
    ["xtream", "XT", true],
    ["local-m3u", "FILE", false],
    ["custom", "CUST", false],
    ["m3u", "M3U", false],
  ])("badge of %s", (type, text, accent) => {
    expect(typeBadge(type)).toEqual({ text, accent });
    const el = createPlaylistRow({ entry: entry(type), isActive: false });
    expect(el.querySelector(".pl-row__badge")!.textContent).toBe(text);
  });

  it("the age line speaks the interface language", async () => {
    const i18n = await import("../../lib/platform/i18n");
    await i18n.setLocale("ar");
    try {
      expect(createPlaylistRow({ entry: entry("m3u"), isActive: false }).querySelector(".pl-row__age")!.textContent).toBe("لم يُحمَّل بعد");
      await setCached("id-m3u", "m3u", [{}], DAY);
      expect(createPlaylistRow({ entry: entry("m3u"), isActive: false }).querySelector(".pl-row__age")!.textContent).toBe("حُدِّث الآن");
      await i18n.setLocale("ja");
      expect(createPlaylistRow({ entry: entry("m3u"), isActive: false }).querySelector(".pl-row__age")!.textContent).toBe("更新: たった今");
    } finally {
      await i18n.setLocale("en");
    }
    expect(createPlaylistRow({ entry: entry("m3u"), isActive: false }).querySelector(".pl-row__age")!.textContent).toBe("Updated just now");
  });

  it("edit targets, escaped titles, the diagnostic only for Xtream and M3U", () => {
    const custom = createPlaylistRow({ entry: entry("custom"), isActive: true, density: "full" });
    expect(custom.querySelector<HTMLAnchorElement>(".pl-row__edit")!.getAttribute("href")).toBe("/playlist-editor?id=id-custom");
    expect(custom.querySelector(".pl-row__title")!.innerHTML).toBe("T &lt;custom&gt;");
    expect(custom.querySelector(".pl-row__bar")).not.toBeNull();
    const xt = createPlaylistRow({ entry: entry("xtream", { serverUrl: "http://h", username: "u" }), isActive: false, density: "full" });
    expect(xt.querySelector<HTMLAnchorElement>(".pl-row__edit")!.getAttribute("href")).toBe("/login?edit=id-xtream");
    expect(xt.querySelector(".pl-row__sub")!.textContent).toBe("http://h · u");
    for (const [type, has] of [["xtream", true], ["m3u", true], ["local-m3u", false], ["custom", false]] as const) {
      const el = createPlaylistRow({ entry: entry(type), isActive: false });
      el.querySelector<HTMLButtonElement>(".pl-row__health")!.click();
      expect(el.querySelector(".pl-health")!.hasAttribute("hidden")).toBe(false);
      expect(!!el.querySelector("[data-diagnostic-result]")).toBe(has);
      expect(!!el.querySelector(".pl-health__diagnostic")).toBe(has);
      // compact rows carry edit, export and remove in the panel
      expect(el.querySelectorAll(".pl-health__end > *").length).toBe(3);
      el.querySelector<HTMLButtonElement>(".pl-row__health")!.click();
      expect(el.querySelector<HTMLElement>(".pl-health")!.hidden).toBe(true);
    }
  });

  it.each<[string, string, string | null]>([
    ["a password in the query", "http://h/get.php?username=u&password=p&type=m3u", "http://h/get.php?username=***&password=***&type=m3u"],
    ["user and password before the host", "http://u:p@h/list.m3u", "http://***@h/list.m3u"],
    ["a plain address", "http://h/list.m3u", null],
  ])("an M3U address with %s is masked until revealed", (_name, url, masked) => {
    const el = createPlaylistRow({ entry: entry("m3u", { url }), isActive: false, density: "full" });
    const line = () => el.querySelector(".pl-row__sub")!.textContent;
    const reveal = el.querySelector<HTMLButtonElement>(".pl-row__reveal");
    if (masked === null) {
      expect({ line: line(), reveal }).toEqual({ line: url, reveal: null });
      return;
    }
    expect(line()).toBe(masked);
    reveal!.click();
    expect({ line: line(), pressed: reveal!.getAttribute("aria-pressed"), label: reveal!.title }).toEqual({
      line: url, pressed: "true", label: "Hide the sign-in details in the address",
    });
    reveal!.click();
    expect(line()).toBe(masked);
  });

  it("sample stream: a cached address, else one built for Xtream", () => {
    setCached("id-xtream", "live", [{ id: 1001 }], DAY);
    expect(sampleStreamUrlFor(entry("xtream", { serverUrl: "http://h:1", username: "u", password: "p", liveContainer: "ts" }))).toBe("http://h:1/live/u/p/1001.ts");
    setCached("id-m3u", "m3u", [{ id: 1, url: "http://x/a.m3u8" }], DAY);
    expect(sampleStreamUrlFor(entry("m3u"))).toBe("http://x/a.m3u8");
    expect(sampleStreamUrlFor(entry("custom"))).toBeNull();
  });
});
