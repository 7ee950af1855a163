import "fake-indexeddb/auto";
import { IDBFactory } from "fake-indexeddb";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { fakeHost, type FakeHost } from "../support/fake-host";
import {
  addCustomChannel,
  collectDependentCustomEntryIds,
  collectSourceEntryIds,
  emptyCustomDoc,
  moveCustomChannel,
  patchCustomChannelOverrides,
  removeCustomChannels,
  renameCustomGroup,
  reorderCustomGroups,
  resolveCustomChannels,
  setCustomChannelCatchup,
  type CustomChannelSource,
  type CustomPlaylistDoc,
  type CustomSourceMap,
} from "../../lib/data/custom-playlist";
import type { ChannelRecord } from "../../lib/data/tmdb-backfill";

// Cases load the modules afresh; on a busy machine that alone can pass the default limit.
vi.setConfig({ testTimeout: 30_000 });

let host: FakeHost;

beforeEach(() => {
  globalThis.indexedDB = new IDBFactory();
  host = fakeHost();
  host.install();
});
afterEach(() => {
  vi.restoreAllMocks();
  host.uninstall();
});

function rawValue(id: string): Promise<string> {
  return new Promise((resolve, reject) => {
    const req = indexedDB.open("xt_local_content");
    req.onsuccess = () => {
      const get = req.result.transaction("entries", "readonly").objectStore("entries").get(id);
      get.onsuccess = () => {
        req.result.close();
        resolve(String(get.result));
      };
      get.onerror = () => reject(get.error);
    };
    req.onerror = () => reject(req.error);
  });
}

const direct = (url: string): CustomChannelSource => ({ kind: "direct", url });

/** A document with channels a1, a2 in "A", b1 in "B"; returns the keys by label. */
function sample(): { doc: CustomPlaylistDoc; key: Record<string, string> } {
  let doc = emptyCustomDoc();
  const key: Record<string, string> = {};
  for (const [label, group] of [["a1", "A"], ["b1", "B"], ["a2", "A"]] as const) {
    const r = addCustomChannel(doc, direct(`http://127.0.0.1/${label}`), { group, name: label });
    doc = r.doc;
    key[label] = r.channel.key;
  }
  return { doc, key };
}
const labels = (doc: CustomPlaylistDoc) => doc.channels.map((c) => `${c.overrides.name}@${c.group}`);

describe("edits", () => {
  it("addCustomChannel numbers channels, defaults the group once and leaves the input unchanged", () => {
    const empty = emptyCustomDoc();
    const first = addCustomChannel(empty, direct("http://127.0.0.1/1"));
    const second = addCustomChannel(first.doc, direct("http://127.0.0.1/2"), { tvgId: "two.tv", chno: 2 });
    expect(empty).toEqual(emptyCustomDoc());
    expect(second.doc.nextId).toBe(3);
    expect(second.doc.groups).toEqual(["Uncategorized"]);
    expect(second.channel).toMatchObject({
      id: 2,
      group: "Uncategorized",
      sources: [direct("http://127.0.0.1/2")],
      overrides: { name: null, logo: null, chno: 2, tvgId: "two.tv" },
      catchup: null,
    });
    expect(first.channel.key).not.toBe(second.channel.key);
    expect(second.channel.key).toMatch(/^[0-9a-f-]{36}$/);
  });

  it("removing the last channel of a group removes the group; moving it away does not", () => {
    const { doc, key } = sample();
    expect(removeCustomChannels(doc, [key.b1]).groups).toEqual(["A"]);
    expect(removeCustomChannels(doc, [key.a1]).groups).toEqual(["A", "B"]);
    const moved = moveCustomChannel(doc, key.b1, null, "A");
    expect(moved.groups).toEqual(["A", "B"]);
    expect(labels(moved)).toEqual(["a1@A", "a2@A", "b1@A"]);
  });

  it.each([
    ["before a key", "a1", "b1", "B", ["a1@B", "b1@B", "a2@A"]],
    ["before a key no channel has: at the end", "a1", "nope", "A", ["b1@B", "a2@A", "a1@A"]],
    ["after the target group's last channel", "a2", null, "B", ["a1@A", "b1@B", "a2@B"]],
    ["into a new group: at the end", "a1", null, "C", ["b1@B", "a2@A", "a1@C"]],
  ])("moveCustomChannel %s", (_n, which, before, group, want) => {
    const { doc, key } = sample();
    const beforeKey = before === null ? null : (key[before] ?? before);
    const out = moveCustomChannel(doc, key[which], beforeKey, group);
    expect(labels(out)).toEqual(want);
    if (group === "C") expect(out.groups).toEqual(["A", "B", "C"]);
    expect(moveCustomChannel(doc, "missing", null, "A")).toEqual(doc);
  });

  it("renaming onto an existing group merges at the target's position; a new name replaces in place", () => {
    let { doc } = sample();
    doc = addCustomChannel(doc, direct("http://127.0.0.1/c"), { group: "C", name: "c1" }).doc;
    const merged = renameCustomGroup(doc, "A", "C");
    expect(merged.groups).toEqual(["B", "C"]);
    expect(labels(merged)).toEqual(["a1@C", "b1@B", "a2@C", "c1@C"]);
    expect(renameCustomGroup(doc, "B", "Sport").groups).toEqual(["A", "Sport", "C"]);
    expect(() => renameCustomGroup(doc, "B", "  ")).toThrow("renameCustomGroup: the new name is empty");
  });

  it("reorderCustomGroups takes exactly the same set", () => {
    const { doc } = sample();
    expect(reorderCustomGroups(doc, ["B", "A"]).groups).toEqual(["B", "A"]);
    for (const bad of [["A"], ["A", "A"], ["A", "B", "B"], ["A", "C"], ["A", "B", "C"]]) {
      expect(() => reorderCustomGroups(doc, bad)).toThrow("reorderGroups: orderedGroups must contain the same set of groups");
    }
  });

  it("overrides are patched over the old ones; catch-up is replaced", () => {
    const { doc, key } = sample();
    const patched = patchCustomChannelOverrides(doc, key.a1, { logo: "http://l/x.png", name: null });
    expect(patched.channels[0].overrides).toEqual({ name: null, logo: "http://l/x.png", chno: null, tvgId: null });
    expect(doc.channels[0].overrides.name).toBe("a1");
    const cu = { catchup: "append", catchupDays: 3, catchupSource: "?utc={utc}", catchupCorrection: null };
    expect(setCustomChannelCatchup(doc, key.a1, cu).channels[0].catchup).toEqual(cu);
    expect(setCustomChannelCatchup(doc, key.a1, null).channels[0].catchup).toBeNull();
  });

  it.each([
    ["null", null],
    ["a text", "{}"],
    ["channels not a list", { version: 1, nextId: 1, groups: [], channels: {} }],
    ["no nextId", { version: 1, groups: [], channels: [] }],
    ["a channel without key", { version: 1, nextId: 2, groups: [], channels: [{ id: 1 }] }],
  ])("every edit refuses a broken document (%s)", (_n, bad) => {
    const d = bad as unknown as CustomPlaylistDoc;
    const edits: Array<[string, () => unknown]> = [
      ["addCustomChannel", () => addCustomChannel(d, direct("http://127.0.0.1/1"))],
      ["removeCustomChannels", () => removeCustomChannels(d, [])],
      ["moveCustomChannel", () => moveCustomChannel(d, "k", null, "A")],
      ["patchCustomChannelOverrides", () => patchCustomChannelOverrides(d, "k", {})],
      ["setCustomChannelCatchup", () => setCustomChannelCatchup(d, "k", null)],
      ["renameCustomGroup", () => renameCustomGroup(d, "A", "B")],
      ["reorderCustomGroups", () => reorderCustomGroups(d, [])],
    ];
    for (const [name, run] of edits) expect(run, name).toThrow(`${name}: not a custom playlist document`);
  });
});

describe("dependencies", () => {
  it("collectSourceEntryIds reads every source of xtream and m3u kind once, in order", () => {
    let doc = emptyCustomDoc();
    doc = addCustomChannel(doc, { kind: "m3u", entryId: "m1", url: "http://h/1", name: "One" }).doc;
    doc = addCustomChannel(doc, direct("http://h/d")).doc;
    doc = addCustomChannel(doc, { kind: "xtream", entryId: "x1", streamId: 5 }).doc;
    doc.channels[1].sources.push({ kind: "xtream", entryId: "x2", streamId: 1 }, { kind: "m3u", entryId: "m1", url: "", name: "" });
    expect(collectSourceEntryIds(doc)).toEqual(["m1", "x2", "x1"]);
  });

  it("collectDependentCustomEntryIds walks custom playlists built on custom playlists, nearest first", () => {
    const list = [
      { entryId: "c2", sourceEntryIds: ["c1"] },
      { entryId: "c1", sourceEntryIds: ["P", "Q"] },
      { entryId: "c3", sourceEntryIds: ["Q"] },
      { entryId: "c4", sourceEntryIds: ["c2", "c1"] },
      { entryId: "loop", sourceEntryIds: ["loop", "c4"] },
    ];
    expect(collectDependentCustomEntryIds("P", list)).toEqual(["c1", "c2", "c4", "loop"]);
    expect(collectDependentCustomEntryIds("Q", list)).toEqual(["c1", "c3", "c2", "c4", "loop"]);
    expect(collectDependentCustomEntryIds("c4", list)).toEqual(["loop"]);
    expect(collectDependentCustomEntryIds("", list)).toEqual([]);
  });
});

const xt = (id: number, name: string, extra: Partial<ChannelRecord> = {}): ChannelRecord => ({
  id, name, category: "Prov", logo: `http://l/${id}.png`, norm: name.toLowerCase(), ...extra,
});

describe("resolveCustomChannels", () => {
  const sources: CustomSourceMap = {
    X: {
      kind: "xtream",
      channels: [
        xt(5, "Five", { tvArchive: 1, tvArchiveDuration: 7, tvgId: "five.tv", chno: 55, tvgShift: 1 }),
        xt(6, "Six", { tvArchive: 0, catchup: "shift", catchupDays: 2 }),
      ],
      buildUrl: (id) => `http://127.0.0.1/live/u/p/${id}.m3u8`,
    },
    M: {
      kind: "m3u",
      channels: [
        xt(1, "Uno", { url: "http://h/uno-new", isRadio: true, catchup: "append", catchupDays: 1, catchupSource: "?s", userAgent: "UA" }),
        xt(2, "Dos", { url: "http://h/dos-a" }),
        xt(3, "Dos", { url: "http://h/dos-b" }),
      ],
    },
  };

  function build(): CustomPlaylistDoc {
    let doc = emptyCustomDoc();
    const add = (s: CustomChannelSource, o: Parameters<typeof addCustomChannel>[2]) => (doc = addCustomChannel(doc, s, o).doc);
    add({ kind: "xtream", entryId: "X", streamId: 5 }, { group: "Films" });
    add({ kind: "m3u", entryId: "M", url: "http://h/uno-old", name: "Uno" }, { group: "Radio", name: "My Uno", chno: 3 });
    add({ kind: "m3u", entryId: "M", url: "http://h/gone", name: "Dos" }, { group: "Radio" });
    add({ kind: "xtream", entryId: "X", streamId: 6 }, { group: "Films", logo: "http://l/mine.png" });
    add({ kind: "xtream", entryId: "gone", streamId: 1 }, { group: "Loose", name: "Lost" });
    add({ kind: "direct", url: "http://127.0.0.1/d.mpd", manifestType: "mpd", drmScheme: "clearkey", licenseKey: "a:b" },
      { group: "Films", name: "Direct", catchup: { catchup: "default", catchupDays: 4, catchupSource: "x", catchupCorrection: 0 } });
    doc.groups = ["Radio", "Films"]; // "Loose" is not in the order
    return doc;
  }

  it("resolves each source kind with its catch-up rule, in group order", () => {
    const out = resolveCustomChannels(build(), sources);
    expect(out.map((c) => c.id)).toEqual([2, 3, 1, 4, 6, 5]);
    const [uno, dos, five, six, dir, lost] = out;
    expect(five).toEqual({
      id: 1, name: "Five", category: "Films", categories: ["Films"], logo: "http://l/5.png", tvgId: "five.tv", chno: 55,
      norm: "five films", url: "http://127.0.0.1/live/u/p/5.m3u8", isRadio: false,
      catchup: "xc", catchupDays: 7, catchupSource: null, catchupCorrection: null,
      tvgShift: 1, tvArchive: 1, tvArchiveDuration: 7,
      userAgent: null, referer: null, manifestType: null, drmScheme: null, licenseKey: null,
    });
    expect(six).toMatchObject({ logo: "http://l/mine.png", catchup: "shift", catchupDays: 2, catchupSource: null });
    // The address changed but the name is unique in the source playlist.
    expect(uno).toMatchObject({
      name: "My Uno", chno: 3, url: "http://h/uno-new", isRadio: true, norm: "my uno radio",
      catchup: "append", catchupDays: 1, catchupSource: "?s", userAgent: "UA",
    });
    expect(uno).not.toHaveProperty("tvArchive");
    // Two source channels named "Dos": unresolved, kept with an empty address.
    expect(dos).toEqual({
      id: 3, name: "Dos", category: "Radio", categories: ["Radio"], logo: null, norm: "dos radio", url: "", isRadio: false,
      catchup: null, catchupDays: null, catchupSource: null, catchupCorrection: null, unresolved: true,
    });
    expect(dir).toMatchObject({
      name: "Direct", url: "http://127.0.0.1/d.mpd", manifestType: "mpd", drmScheme: "clearkey", licenseKey: "a:b",
      catchup: "default", catchupDays: 4, catchupSource: "x", catchupCorrection: 0, userAgent: null,
    });
    expect(lost).toMatchObject({ name: "Lost", category: "Loose", url: "", unresolved: true });
  });

  it("a missing source map leaves every provider channel unresolved; a broken document gives nothing", () => {
    const out = resolveCustomChannels(build(), {});
    expect(out.filter((c) => c.unresolved).map((c) => c.id)).toEqual([2, 3, 1, 4, 5]);
    expect(resolveCustomChannels(null as unknown as CustomPlaylistDoc, sources)).toEqual([]);
  });
});

describe("storage", () => {
  async function page() {
    vi.resetModules();
    return import("../../lib/data/custom-playlist");
  }

  it("a saved document reads back whole, its credentials kept out of the database", async () => {
    const cp = await page();
    const doc = cp.addCustomChannel(cp.emptyCustomDoc(), direct("http://u:s3cret@127.0.0.1/live/u/s3cret/1.ts"), { name: "A" }).doc;
    expect(await cp.saveCustomDoc("c", doc)).toBe(true);
    expect(await cp.loadCustomDoc("c")).toEqual(doc);
    expect(await rawValue("c")).not.toContain("s3cret");
    const again = await page();
    expect(await again.loadCustomDoc("c")).toEqual(doc);
  });

  it("nothing stored or a damaged text reads as the empty document; bad channel elements are left out", async () => {
    const cp = await page();
    const lc = await import("../../lib/data/local-content");
    vi.spyOn(console, "warn").mockImplementation(() => {});
    expect(await cp.loadCustomDoc("none")).toEqual(cp.emptyCustomDoc());
    await lc.setLocalContent("bad", '{"version":1,"groups":[]');
    expect(await cp.loadCustomDoc("bad")).toEqual(cp.emptyCustomDoc());
    await lc.setLocalContent("mixed", JSON.stringify({ version: 1, nextId: 3, groups: ["A", 7], channels: [null, { key: "k", id: 1, group: "A" }] }));
    expect(await cp.loadCustomDoc("mixed")).toEqual({
      version: 1, nextId: 3, groups: ["A"],
      channels: [{ key: "k", id: 1, group: "A", sources: [], overrides: { name: null, logo: null, chno: null, tvgId: null }, catchup: null }],
    });
  });

  it("a text that cannot be read whole is kept under the side key first; a whole one is not copied", async () => {
    const cp = await page();
    const lc = await import("../../lib/data/local-content");
    vi.spyOn(console, "warn").mockImplementation(() => {});
    const cases = [
      ["bad", '{"version":1,"groups":[]', true],
      ["mixed", JSON.stringify({ version: 1, nextId: 2, groups: ["A"], channels: [null, { key: "k", id: 1, group: "A" }] }), true],
      ["whole", JSON.stringify(cp.emptyCustomDoc()), false],
    ] as const;
    for (const [id, text, kept] of cases) {
      await lc.setLocalContent(id, text);
      await cp.loadCustomDoc(id);
      expect(await lc.getLocalContent(cp.unreadableCustomDocKey(id)), id).toBe(kept ? text : "");
      // A save of the repaired document leaves the side copy alone.
      expect(await cp.saveCustomDoc(id, cp.emptyCustomDoc())).toBe(true);
      expect(await lc.getLocalContent(cp.unreadableCustomDocKey(id)), id).toBe(kept ? text : "");
    }
  });

  it("saveCustomDoc refuses a broken document and leaves the stored one", async () => {
    const cp = await page();
    const doc = cp.addCustomChannel(cp.emptyCustomDoc(), direct("http://127.0.0.1/1")).doc;
    await cp.saveCustomDoc("c", doc);
    const broken = { ...doc, channels: [...doc.channels, { id: 9 }] } as unknown as CustomPlaylistDoc;
    await expect(cp.saveCustomDoc("c", broken)).rejects.toThrow("saveCustomDoc: not a custom playlist document");
    expect(await cp.loadCustomDoc("c")).toEqual(doc);
  });

  it("an unreadable storage throws on load", async () => {
    vi.resetModules();
    vi.doMock("../../lib/data/local-content", () => ({ getLocalContent: async () => null, setLocalContent: async () => false }));
    const cp = await import("../../lib/data/custom-playlist");
    await expect(cp.loadCustomDoc("c")).rejects.toThrow("loadCustomDoc: storage read failed");
    vi.doUnmock("../../lib/data/local-content");
  });
});
