import "fake-indexeddb/auto";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { clearPageStorage, fakeHost, type FakeHost } from "../support/fake-host";
import type { ChannelOverride } from "../../lib/data/preferences";

type Prefs = typeof import("../../lib/data/preferences");

// Cases load the modules afresh; on a busy machine that alone can pass the default limit.
vi.setConfig({ testTimeout: 30_000 });

let host: FakeHost;

async function page(): Promise<Prefs> {
  vi.resetModules();
  (await import("../../lib/platform/store-file")).setStoreWaitForTests(60);
  const p = await import("../../lib/data/preferences");
  await p.ensureLoaded();
  return p;
}

const events: unknown[] = [];
const record = (e: Event) => events.push((e as CustomEvent).detail);

beforeEach(() => {
  clearPageStorage();
  host = fakeHost();
  host.install();
  events.length = 0;
  document.addEventListener("xt:channel-overrides-changed", record);
});
afterEach(() => {
  vi.restoreAllMocks();
  host.uninstall();
  document.removeEventListener("xt:channel-overrides-changed", record);
});

describe("merging a patch", () => {
  it("an emptying patch removes the entry with an event; on a channel without override it does nothing", async () => {
    const p = await page();
    p.setChannelOverride("pl", "x:1", { name: "One", srcName: "Provider One" });
    expect(p.getChannelOverride("pl", "x:1")).toEqual({ name: "One", srcName: "Provider One" });
    p.setChannelOverride("pl", "x:1", { name: "" });
    expect(p.getChannelOverride("pl", "x:1")).toBeNull();
    p.setChannelOverride("pl", "x:2", { name: "" });
    expect(events).toEqual([
      { playlistId: "pl", key: "x:1" },
      { playlistId: "pl", key: "x:1" },
    ]);
  });

  it("source fields are written once; values are cleaned as stored", async () => {
    const p = await page();
    p.setChannelOverride("pl", "k", { hidden: true, srcName: "First", srcTvgId: " a.tv " });
    p.setChannelOverride("pl", "k", { srcName: "Second", srcTvgId: "b.tv", name: "  Two \t words  " });
    expect(p.getChannelOverride("pl", "k")).toEqual({ name: "Two words", hidden: true, srcName: "First", srcTvgId: "a.tv" });
  });

  it.each<[string, Record<string, unknown>, ChannelOverride | null]>([
    ["an ftp logo", { logo: "ftp://host/x.png" }, null],
    ["a mailto logo", { logo: "mailto:x" }, null],
    ["a logo over 2048 characters", { logo: "http://h/" + "a".repeat(2048) }, null],
    ["a PNG data URI, kept as it is", { logo: "DATA:image/PNG;base64,AAA=" }, { logo: "DATA:image/PNG;base64,AAA=" }],
    ["an http logo, normalised", { logo: " HTTP://Host/a b.png " }, { logo: "http://host/a%20b.png" }],
    ["number 0", { chno: 0 }, null],
    ["number 100000", { chno: 100000 }, null],
    ["number 12.7", { chno: 12.7 }, { chno: 12 }],
    ["number as text", { chno: "99999" }, { chno: 99999 }],
    ["hidden not exactly true", { hidden: "true" }, null],
    ["a name of 200 characters", { name: "n".repeat(200) }, { name: "n".repeat(120) }],
  ])("%s", async (_n, patch, want) => {
    const p = await page();
    p.setChannelOverride("pl", "k", patch);
    expect(p.getChannelOverride("pl", "k")).toEqual(want);
  });

  it("setChannelOverrides counts stored and removed entries and sends one event", async () => {
    const p = await page();
    p.setChannelOverride("pl", "a", { name: "A" });
    events.length = 0;
    const n = p.setChannelOverrides("pl", [
      { key: "a", patch: { name: null } },
      { key: "b", patch: { chno: 3 } },
      { key: "c", patch: { name: "" } },
      { key: "", patch: { name: "x" } },
    ]);
    expect(n).toBe(2);
    expect(p.getChannelOverrides("pl")).toEqual({ b: { chno: 3 } });
    expect(events).toEqual([{ playlistId: "pl", key: null }]);
  });
});

const m3u = (name: string, url: string, tvgId?: string, extra: Record<string, unknown> = {}) => ({
  id: 0,
  name,
  url,
  category: "News",
  logo: null,
  norm: name.toLowerCase(),
  ...(tvgId ? { tvgId } : {}),
  ...extra,
});

describe("applyChannelOverrides", () => {
  it("without overrides returns the list itself; a non-list counts as empty", async () => {
    const p = await page();
    const list = [m3u("A", "http://h/a")];
    expect(p.applyChannelOverrides(list, {}, { isM3U: true })).toBe(list);
    expect(p.applyChannelOverrides(list, undefined, { isM3U: true })).toBe(list);
    expect(p.applyChannelOverrides(null, { "u:x": { name: "X" } }, { isM3U: true })).toEqual([]);
  });

  it("renames with a new search text, sets logo and number, keeps order and leaves the input unchanged", async () => {
    const p = await page();
    const list = [
      { id: 7, name: "Sky Nws", category: "UK", logo: null, norm: "sky nws uk", tvgId: "sky.uk" },
      { id: 8, name: "BBC", category: "UK", logo: "http://l/bbc.png", norm: "bbc uk" },
    ];
    const before = structuredClone(list);
    const out = p.applyChannelOverrides(list, { "x:7": { name: "Sky News", chno: 4 }, "x:8": { logo: "http://l/new.png" } }, {});
    expect(out).toEqual([
      { ...list[0], name: "Sky News", norm: "sky news uk sky uk", chno: 4, overrideKey: "x:7" },
      { ...list[1], logo: "http://l/new.png", overrideKey: "x:8" },
    ]);
    expect(list).toEqual(before);
  });

  it("hidden channels are dropped unless includeHidden, then marked", async () => {
    const p = await page();
    const list = [m3u("A", "http://h/a"), m3u("B", "http://h/b")];
    const ov = { "u:http://h/a": { hidden: true } };
    expect(p.applyChannelOverrides(list, ov, { isM3U: true }).map((c) => c.name)).toEqual(["B"]);
    const all: Array<{ name: string; hidden?: boolean; overrideKey?: string }> = p.applyChannelOverrides(list, ov, {
      isM3U: true,
      includeHidden: true,
    });
    expect(all.map((c) => [c.name, c.hidden, c.overrideKey])).toEqual([
      ["A", true, "u:http://h/a"],
      ["B", undefined, undefined],
    ]);
  });

  it("M3U keys fall back from address to guide id to name", async () => {
    const p = await page();
    const list = [m3u("Ä One", " http://h/1 "), m3u("Two", "", " two.tv "), m3u("Thrée: HD", ""), m3u("", "")];
    expect(list.map((c) => p.channelOverrideKey(c, true))).toEqual(["u:http://h/1", "t:two.tv", "n:three hd", ""]);
    expect(p.channelOverrideKey({ id: "" }, false)).toBe("");
    expect(p.channelOverrideKey({ id: 5, overrideKey: "u:carried" }, false)).toBe("u:carried");
    // Applying matches by the same keys, surrounding white space of any kind trimmed.
    const ov = { "u:http://h/1": { chno: 1 }, "t:two.tv": { chno: 2 }, "n:three hd": { chno: 3 }, "u:http://h/4": { chno: 4 } };
    const more = [...list, m3u("Four", "\u00a0http://h/4\t")];
    expect(p.applyChannelOverrides(more, ov, { isM3U: true }).map((c) => (c as { chno?: number }).chno)).toEqual([1, 2, 3, undefined, 4]);
    expect(p.applyChannelOverrides([{ id: 12, name: "X" }], { "x:12": { hidden: true } }, {})).toEqual([]);
  });

  it("an override follows its channel by a guide id unique in the list and the unmatched overrides", async () => {
    const p = await page();
    const ov = { "u:http://old/1": { name: "Mine", srcTvgId: "one.tv" } };
    const moved = [m3u("One", "http://new/1", "one.tv"), m3u("Two", "http://new/2", "two.tv")];
    expect(p.applyChannelOverrides(moved, ov, { isM3U: true })[0]).toMatchObject({ name: "Mine", overrideKey: "u:http://old/1" });
    // Two channels share the guide id: the override is not applied.
    const shared = [m3u("One", "http://new/1", "one.tv"), m3u("One HD", "http://new/1hd", "one.tv")];
    expect(p.applyChannelOverrides(shared, ov, { isM3U: true }).map((c) => c.name)).toEqual(["One", "One HD"]);
    // Two unmatched overrides share it: neither applies.
    const two = { ...ov, "u:http://older/1": { chno: 9, srcTvgId: "one.tv" } };
    expect(p.applyChannelOverrides(moved, two, { isM3U: true })[0]).toBe(moved[0]);
    // A key that still matches directly is not rebound to another channel.
    const direct = { "u:http://new/2": { name: "Direct", srcTvgId: "one.tv" } };
    expect(p.applyChannelOverrides(moved, direct, { isM3U: true }).map((c) => c.name)).toEqual(["One", "Direct"]);
  });
});

describe("planAffixStrip", () => {
  it("strips prefix and suffix in any letter case and skips what it cannot rename", async () => {
    const p = await page();
    const list = [
      m3u("uk: BBC One", "http://h/1", "bbc1.uk"),
      m3u("UK:", "http://h/2"),
      m3u("  UK: Sky News [HD] ", "http://h/3"),
      m3u(" ITV ", "http://h/4"),
      m3u("UK: Nameless", ""),
      { ...m3u("UK: Dave", "http://h/6"), overrideKey: "u:carried" },
    ];
    list[4].url = "";
    list[4].name = "";
    expect(p.planAffixStrip(list, " UK: ", "[hd]", true)).toEqual([
      { key: "u:http://h/1", from: "uk: BBC One", to: "BBC One", srcName: "uk: BBC One", srcTvgId: "bbc1.uk" },
      { key: "u:http://h/3", from: "  UK: Sky News [HD] ", to: "Sky News", srcName: "UK: Sky News [HD]", srcTvgId: null },
      { key: "u:carried", from: "UK: Dave", to: "Dave", srcName: "UK: Dave", srcTvgId: null },
    ]);
    expect(p.planAffixStrip(list, "  ", "", true)).toEqual([]);
  });

  it("the plan applied through setChannelOverrides renames the channels", async () => {
    const p = await page();
    const list = [m3u("FR| TF1", "http://h/1"), m3u("FR| M6", "http://h/2")];
    const plan = p.planAffixStrip(list, "fr|", "", true);
    expect(p.setChannelOverrides("pl", plan.map((r) => ({ key: r.key, patch: { name: r.to, srcName: r.srcName, srcTvgId: r.srcTvgId } })))).toBe(2);
    const out = p.applyChannelOverrides(list, p.getChannelOverrides("pl"), { isM3U: true });
    expect(out.map((c) => [c.name, c.norm])).toEqual([
      ["TF1", "tf1 news"],
      ["M6", "m6 news"],
    ]);
  });
});
