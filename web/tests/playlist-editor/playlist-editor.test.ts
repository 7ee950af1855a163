import { describe, expect, it } from "vitest";
import { addCustomChannel, addCustomChannels, emptyCustomDoc, type CustomPlaylistDoc } from "../../lib/data/custom-playlist";
import type { PlaylistEntry } from "../../lib/data/creds";
import {
  additionsFor,
  applyDetails,
  applySelection,
  directChannelFromForm,
  filterSourceChannels,
  groupsToRender,
  moveWithinGroup,
  replaceInNames,
  sourceCategories,
  UndoHistory,
  UNDO_LIMIT,
} from "../../lib/playlist-editor/model";
import type { ChannelRecord } from "../../lib/data/tmdb-backfill";

const ch = (id: number, name: string, category: string, extra: Partial<ChannelRecord> = {}): ChannelRecord =>
  ({ id, name, category, logo: null, norm: "", ...extra }) as ChannelRecord;

/** Channels n1..n3 in "A", m1 in "B", added in the order n1, m1, n2, n3. */
function sample(): { doc: CustomPlaylistDoc; key: Record<string, string> } {
  let doc = emptyCustomDoc();
  const key: Record<string, string> = {};
  for (const [label, group] of [["n1", "A"], ["m1", "B"], ["n2", "A"], ["n3", "A"]]) {
    const r = addCustomChannel(doc, { kind: "direct", url: `http://127.0.0.1/${label}` }, { group, name: label });
    doc = r.doc;
    key[label!] = r.channel.key;
  }
  return { doc, key };
}
const names = (doc: CustomPlaylistDoc) => groupsToRender(doc).map((g) => `${g.name}:${g.channels.map((c) => c.overrides.name).join(",")}`);

describe("playlist editor rules", () => {
  it("undo keeps the 20 most recent earlier documents and records no step for an unchanged document", () => {
    const h = new UndoHistory();
    const docs = Array.from({ length: 22 }, (_, i) => ({ ...emptyCustomDoc(), nextId: i + 1 }));
    for (let i = 1; i < docs.length; i++) expect(h.push(docs[i - 1]!, docs[i]!)).toBe(true);
    expect(h.push(docs[21]!, docs[21]!)).toBe(false);
    expect(h.size).toBe(UNDO_LIMIT);
    const popped: number[] = [];
    for (let d = h.pop(); d; d = h.pop()) popped.push(d.nextId);
    expect(popped).toEqual(Array.from({ length: 20 }, (_, i) => 21 - i));
  });

  it("moves within a group: up, down, and no change at either edge", () => {
    const { doc, key } = sample();
    const cases: Array<[string, -1 | 1, string[]]> = [
      ["n2", -1, ["A:n2,n1,n3", "B:m1"]],
      ["n1", 1, ["A:n2,n1,n3", "B:m1"]],
      ["n2", 1, ["A:n1,n3,n2", "B:m1"]],
      ["n1", -1, ["A:n1,n2,n3", "B:m1"]],
      ["n3", 1, ["A:n1,n2,n3", "B:m1"]],
      ["m1", 1, ["A:n1,n2,n3", "B:m1"]],
    ];
    for (const [label, dir, want] of cases) {
      const next = moveWithinGroup(doc, key[label]!, dir);
      expect(names(next), `${label} ${dir}`).toEqual(want);
      if (want.join() === names(doc).join()) expect(next).toBe(doc);
    }
  });

  it("shows a new empty group only beside channels, and hides channels of unlisted groups", () => {
    expect(groupsToRender({ ...emptyCustomDoc(), groups: ["New"] })).toEqual([]);
    const { doc } = sample();
    expect(names({ ...doc, groups: [...doc.groups, "New"] })).toEqual(["A:n1,n2,n3", "B:m1", "New:"]);
    expect(names({ ...doc, groups: ["B"] })).toEqual(["B:m1"]);
    expect(names({ ...doc, groups: [] })).toEqual(["A:n1,n2,n3", "B:m1"]);
  });

  it("find and replace is literal and case-sensitive; an empty result clears the override", () => {
    let doc = emptyCustomDoc();
    for (const name of ["News HD", "HD", "hd one", "A.HD.HD"]) doc = addCustomChannel(doc, { kind: "direct", url: "http://127.0.0.1/x" }, { name }).doc;
    const { doc: out, changed } = replaceInNames(doc, new Map(), "HD", "");
    expect(changed).toBe(3);
    expect(out.channels.map((c) => c.overrides.name)).toEqual(["News ", null, "hd one", "A.."]);
    // A resolved name stands in for a missing override.
    const resolved = new Map([[doc.channels[2]!.key, ch(1, "From Source HD", "")]]);
    const noOverride = { ...doc, channels: doc.channels.map((c, i) => (i === 2 ? { ...c, overrides: { ...c.overrides, name: null } } : c)) };
    expect(replaceInNames(noOverride, resolved, "Source", "S").doc.channels[2]!.overrides.name).toBe("From S HD");
    expect(replaceInNames(doc, new Map(), "zz", "y").doc).toBe(doc);
  });

  it("selection: a plain click toggles and anchors, Shift adds the range and keeps the anchor, Shift first toggles one", () => {
    const view = [ch(10, "a", ""), ch(11, "b", ""), ch(12, "c", ""), ch(13, "d", "")];
    const s = { selected: new Set<number>(), anchor: -1 };
    applySelection(s, view, 2, true);
    expect([...s.selected]).toEqual([12]);
    expect(s.anchor).toBe(2);
    applySelection(s, view, 0, true);
    expect([...s.selected].sort()).toEqual([10, 11, 12]);
    expect(s.anchor).toBe(2);
    applySelection(s, view, 1, false);
    expect([...s.selected].sort()).toEqual([10, 12]);
    expect(s.anchor).toBe(1);
  });

  it("filters by category and every token, ignoring case and accents; categories sort by locale", () => {
    const catalog = [ch(1, "Café Noir", "Films"), ch(2, "Sport One", "sport"), ch(3, "Cafe News", "News"), ch(4, "Éclair", "Films")];
    expect(filterSourceChannels(catalog, "cafe", "").map((c) => c.id)).toEqual([1, 3]);
    expect(filterSourceChannels(catalog, "CAFE films", "").map((c) => c.id)).toEqual([1]);
    expect(filterSourceChannels(catalog, "", "Films").map((c) => c.id)).toEqual([1, 4]);
    expect(sourceCategories([...catalog, ch(5, "x", "")])).toEqual(["Films", "News", "sport"]);
  });

  it("adds every selected channel of the catalogue, filtered out or not, and skips M3U channels without an address", () => {
    const m3u = { _id: "src", type: "m3u" } as PlaylistEntry;
    const catalog = [ch(1, "One", "G1", { url: "http://127.0.0.1/1", tvgId: "one", chno: 4 }), ch(2, "Two", "", { url: "" }), ch(3, "", "G3", { url: "http://127.0.0.1/3" })];
    const items = additionsFor(m3u, catalog, new Set([3, 2, 1]), "  ");
    expect(items.map((i) => [i.name, i.group, i.tvgId, i.chno])).toEqual([["One", "G1", "one", 4], ["", "G3", null, null]]);
    expect(items[0]!.source).toEqual({ kind: "m3u", entryId: "src", url: "http://127.0.0.1/1", name: "One" });
    const xt = additionsFor({ _id: "x", type: "xtream" } as PlaylistEntry, catalog, new Set([2]), " Mine ");
    expect(xt).toEqual([expect.objectContaining({ source: { kind: "xtream", entryId: "x", streamId: 2 }, group: "Mine" })]);
  });

  it("add by URL accepts only absolute http(s) addresses and names a channel after its host", () => {
    const form = { url: "", name: "", group: "", logo: "", userAgent: "", referer: "", manifest: "", license: "" };
    for (const url of ["example.com/live.m3u8", "ftp://127.0.0.1/x", "javascript:alert(1)", "  ", "/relative"]) {
      expect(directChannelFromForm({ ...form, url }), url).toBeNull();
    }
    const item = directChannelFromForm({ ...form, url: " HTTP://Cdn.Example:8080/a b.m3u8 ", license: " kid:key ", manifest: "hls" })!;
    expect(item.name).toBe("cdn.example");
    expect(item.source).toEqual({ kind: "direct", url: "http://cdn.example:8080/a%20b.m3u8", userAgent: null, referer: null, manifestType: "hls", drmScheme: "clearkey", licenseKey: "kid:key" });
  });

  it("details: numbers clamp at 0, empty fields clear, the inherit mode clears catch-up", () => {
    const { doc, key } = sample();
    const form = { name: " X ", logo: "", chno: "-3", tvgId: " id ", catchupMode: "shift", catchupDays: "", catchupSource: "" };
    const out = applyDetails(doc, key.n1!, form).channels.find((c) => c.key === key.n1)!;
    expect(out.overrides).toEqual({ name: "X", logo: null, chno: 0, tvgId: "id" });
    expect(out.catchup).toEqual({ catchup: "shift", catchupDays: null, catchupSource: null, catchupCorrection: null });
    const inherit = applyDetails(doc, key.n1!, { ...form, chno: "", catchupMode: "" }).channels.find((c) => c.key === key.n1)!;
    expect([inherit.overrides.chno, inherit.catchup]).toEqual([null, null]);
  });

  it("adding many channels at once equals adding them one by one", () => {
    const { doc } = sample();
    const items = [
      { source: { kind: "direct" as const, url: "http://127.0.0.1/p" }, name: "P", group: "B" },
      { source: { kind: "direct" as const, url: "http://127.0.0.1/q" }, name: "Q", group: null },
      { source: { kind: "direct" as const, url: "http://127.0.0.1/r" }, name: "R", group: "C" },
    ];
    let one = doc;
    for (const { source, ...o } of items) one = addCustomChannel(one, source, o).doc;
    const batch = addCustomChannels(doc, items).doc;
    const strip = (d: CustomPlaylistDoc) => ({ ...d, channels: d.channels.map(({ key: _k, ...c }) => c) });
    expect(strip(batch)).toEqual(strip(one));
    expect(doc.channels).toHaveLength(4);
    expect(() => addCustomChannels(doc, [{ name: "no source" } as never])).toThrow("addCustomChannels: source is missing");
  });
});
