import { describe, expect, it } from "vitest";
import { forkProgrammes, LazyProgrammeMap, programmeCount, programmeTotal, type RawChannel } from "../../lib/data/epg-lazy";
import { mergeProgrammeMaps } from "../../lib/data/epg-data";
import { countProgrammes, packEntries, packRawChannels, toRawChannels, unpackEntries, unpackRawChannels, type ProgrammeEntries } from "../../lib/data/epg-pack";
import type { Programme } from "../../lib/provider/xmltv-rules";

const p = (start: number, over: Partial<Programme> = {}): Programme => ({ start, stop: start + 60, title: "T" + start, desc: "", ...over });

const entries: ProgrammeEntries = [
  ["b.two", [p(10), p(70, { title: '{"start":1} \\"', desc: "\u2028 عربي \ud800", catchupId: "c" })]],
  ["empty", []],
  ["a.one", [p(5)]],
];

describe("a guide handed over as JSON text per channel", () => {
  it("reads like the Map it stands for: order, lookups, counts, and parses a channel only when read", () => {
    const raw = toRawChannels(entries);
    const m = new LazyProgrammeMap(raw);
    expect([...m.keys()]).toEqual(["b.two", "empty", "a.one"]);
    expect(m.size).toBe(3);
    expect(programmeTotal(m)).toBe(3);
    expect(programmeCount(m, "b.two")).toBe(2);
    expect(typeof m.rawSlot("a.one")).toBe("string");
    expect(m.get("a.one")).toEqual(entries[2][1]);
    expect(m.get("a.one")).toBe(m.get("a.one"));
    expect(typeof m.rawSlot("b.two")).toBe("string");
    expect(m.get("nope")).toBeUndefined();
    // Iteration stops parsing where it stops.
    for (const list of m.values()) {
      expect(list).toEqual(entries[0][1]);
      break;
    }
    expect(typeof m.rawSlot("empty")).toBe("string");
    expect([...m]).toEqual(entries);
    expect(Object.fromEntries(m)).toEqual(Object.fromEntries(entries));
    expect(new Map(m)).toEqual(new Map(entries));
    const seen: string[] = [];
    m.forEach((list, id, map) => {
      expect(map).toBe(m);
      seen.push(id + ":" + list.length);
    });
    expect(seen).toEqual(["b.two:2", "empty:0", "a.one:1"]);
    m.set("a.one", [p(1), p(2)]);
    m.delete("empty");
    expect(programmeTotal(m)).toBe(4);
    expect([...m.keys()]).toEqual(["b.two", "a.one"]);
    m.clear();
    expect([m.size, programmeTotal(m)]).toEqual([0, 0]);
  });

  it("a shift reaches parsed lists at once and the rest when parsed; a fork shares neither objects nor the shift twice", () => {
    const m = new LazyProgrammeMap(toRawChannels(entries));
    const early = m.get("a.one")!;
    m.shiftBy(1000);
    expect(early[0].start).toBe(1005);
    expect(m.get("b.two")!.map((x) => [x.start, x.stop])).toEqual([[1010, 1070], [1070, 1130]]);
    const fork = forkProgrammes(m) as LazyProgrammeMap;
    expect(fork.get("a.one")).toEqual(m.get("a.one"));
    expect(fork.get("a.one")).not.toBe(m.get("a.one"));
    expect(fork.get("empty")).toEqual([]);
    expect([...fork]).toEqual([...m]);
    // A plain map forks into copies.
    const plain = new Map(entries.map(([id, l]) => [id, l.map((x) => ({ ...x }))] as [string, Programme[]]));
    const copy = forkProgrammes(plain);
    expect(copy).toEqual(plain);
    expect(copy.get("a.one")![0]).not.toBe(plain.get("a.one")![0]);
  });

  it("merging keeps the first map's list per channel and leaves unread lists as text", () => {
    const first = new LazyProgrammeMap([["x", JSON.stringify([p(1)]), 1]]);
    const second = new LazyProgrammeMap(toRawChannels(entries));
    second.get("a.one");
    const plain = new Map([["x", [p(99)]], ["z", [p(3)]]]);
    const merged = mergeProgrammeMaps([null, first, second, plain]) as LazyProgrammeMap;
    expect([...merged.keys()]).toEqual(["x", "b.two", "empty", "a.one", "z"]);
    expect(typeof merged.rawSlot("b.two")).toBe("string");
    expect(merged.get("x")).toEqual([p(1)]);
    expect(merged.get("a.one")).toBe(second.get("a.one"));
    expect(programmeTotal(merged)).toBe(5);
    expect(mergeProgrammeMaps([plain]) instanceof LazyProgrammeMap).toBe(false);
  });

  it("an unreadable channel text reads as an empty list", () => {
    const m = new LazyProgrammeMap([["bad", "[{", 1] as RawChannel]);
    expect(m.get("bad")).toEqual([]);
    expect(programmeCount(m, "bad")).toBe(0);
  });

  it("packs to the same stored lines as the objects, and unpacks to texts with their counts", async () => {
    const raw = toRawChannels(entries);
    const fromRaw = (await packRawChannels(raw))!;
    expect(await unpackEntries(fromRaw)).toEqual(entries);
    expect(await unpackEntries((await packEntries(entries))!)).toEqual(entries);
    const back = (await unpackRawChannels(fromRaw))!;
    expect(back).toEqual(raw);
    expect(back.map(([, json]) => countProgrammes(json))).toEqual([2, 0, 1]);
    expect(await unpackRawChannels(new TextEncoder().encode("nope").buffer)).toBeNull();
    const notLines = new Blob(['{"a":1}\n']).stream().pipeThrough(new CompressionStream("gzip"));
    expect(await unpackRawChannels(await new Response(notLines).arrayBuffer())).toBeNull();
  });
});
