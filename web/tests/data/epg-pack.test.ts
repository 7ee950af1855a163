import { describe, expect, it } from "vitest";
import { entriesArePackable, packEntries, unpackEntries, type ProgrammeEntries } from "../../lib/data/epg-pack";

const p = (over: Record<string, unknown> = {}) => ({ start: 1_700_000_000_000, stop: 1_700_000_060_000, title: "News", desc: "", ...over });

describe("packed guide entries", () => {
  it("inflate to the same entries: texts of every kind, empty lists, many channels", async () => {
    const entries: ProgrammeEntries = [
      ["a.one", [p(), p({ title: "Zeilen\nund \"Zitate\" \\ \u2028", desc: "عربي — 🎬 \ud800 lone", catchupId: "c1" }), p({ rawStart: 1, rawStop: 2 })]],
      ["empty", []],
      ...Array.from({ length: 3000 }, (_, i) => [`ch${i}`, [p({ title: "x".repeat(i % 700) })]] as [string, ReturnType<typeof p>[]]),
    ] as ProgrammeEntries;
    const packed = await packEntries(entries);
    expect(packed).not.toBeNull();
    expect(packed!.byteLength).toBeLessThan(JSON.stringify(entries).length / 4);
    expect(await unpackEntries(packed!)).toEqual(entries);
    expect(await unpackEntries((await packEntries([]))!)).toEqual([]);
  });

  it("unreadable buffers answer null", async () => {
    const packed = (await packEntries([["a", [p()]]]))!;
    expect(await unpackEntries(new ArrayBuffer(0))).toBeNull();
    expect(await unpackEntries(new TextEncoder().encode("not gzip").buffer)).toBeNull();
    expect(await unpackEntries(packed.slice(0, packed.byteLength - 9))).toBeNull();
    const notEntries = new Blob(['{"a":1}\n']).stream().pipeThrough(new CompressionStream("gzip"));
    expect(await unpackEntries(await new Response(notEntries).arrayBuffer())).toBeNull();
  });

  it.each([
    ["plain programmes", [["a", [p(), p({ catchupId: "x", rawStart: 5 })]]], true],
    ["an address as a title", [["a", [p({ title: "https://u:pw@host/x" })]]], false],
    ["an address after blanks, any case", [["a", [p({ desc: "  HTTP://host/live/u/p/1.ts" })]]], false],
    ["an address as a channel id", [["http://host/x", [p()]]], false],
    ["a password member", [["a", [p({ password: "x" })]]], false],
    ["a number that JSON cannot keep", [["a", [p({ stop: NaN })]]], false],
    ["a nested object", [["a", [p({ extra: { url: "x" } })]]], false],
    ["not an entry", [["a", null]], false],
    ["a text that merely mentions http", [["a", [p({ title: "see http://x" })]]], true],
  ])("%s: packable %s", (_label, entries, want) => {
    expect(entriesArePackable(entries as ProgrammeEntries)).toBe(want);
  });
});
