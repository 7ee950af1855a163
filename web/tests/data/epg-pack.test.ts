import { describe, expect, it } from "vitest";
import { mergeProgrammeMaps } from "../../lib/data/epg-data";
import {
  compactList,
  countProgrammes,
  entriesArePackable,
  forkProgrammes,
  LazyProgrammeMap,
  narrowJsonText,
  packEntries,
  packRawChannels,
  programmeCount,
  programmeTotal,
  toRawChannels,
  unpackEntries,
  unpackRawChannels,
  type ProgrammeEntries,
  type RawChannel,
} from "../../lib/data/epg-pack";
import type { Programme } from "../../lib/provider/xmltv-rules";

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

  it.each([
    ["ASCII only", [p({ title: "Rock & Roll <Live>" })], "same"],
    ["Latin-1 letters only", [p({ title: "Journal de 20h, révélé", desc: "Straße" })], "same"],
    ["a few wider marks, an emoji, a lone half, Latin-1 beside them", [p({ title: "It’s on — 🎬", desc: "\ud800 lone, été \u2028" }), p(), p()], "ascii"],
    ["mostly another script", [p({ title: "نشرة الأخبار", desc: "Новости дня — ニュース7 はじまります" })], "same"],
  ])("a channel's text with %s reads back the same programmes", (_label, list, form) => {
    const json = JSON.stringify(list);
    const narrow = narrowJsonText(json);
    expect(JSON.parse(narrow)).toEqual(list);
    if (form === "same") expect(narrow).toBe(json);
    else expect(narrow).toMatch(/^[\x00-\x7f]*$/);
  });

  it("a stored guide of the first format, every list plain JSON, still reads", async () => {
    const lines = entriesOld.map(([id, list]) => JSON.stringify([id, list])).join("\n") + "\n";
    const packed = await new Response(new Blob([lines]).stream().pipeThrough(new CompressionStream("gzip"))).arrayBuffer();
    expect(await unpackEntries(packed)).toEqual(entriesOld);
    const raw = (await unpackRawChannels(packed))!;
    expect(raw.map(([id, , n]) => [id, n])).toEqual([["a", 2], ["b", 0]]);
    expect([...new LazyProgrammeMap(raw)]).toEqual(entriesOld);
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

const entriesOld: ProgrammeEntries = [
  ["a", [p(), p({ start: 1_700_000_060_000, stop: 1_700_000_120_000, catchupId: "c" })]],
  ["b", []],
];

const prog = (start: number, over: Partial<Programme> = {}): Programme => ({ start, stop: start + 60, title: "T" + start, desc: "", ...over });

const entries: ProgrammeEntries = [
  ["b.two", [prog(10), prog(70, { title: '{"start":1} \\"', desc: "\u2028 عربي \ud800", catchupId: "c" })]],
  ["empty", []],
  ["a.one", [prog(5)]],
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
    m.set("a.one", [prog(1), prog(2)]);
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
    const first = new LazyProgrammeMap([["x", JSON.stringify([prog(1)]), 1]]);
    const second = new LazyProgrammeMap(toRawChannels(entries));
    second.get("a.one");
    const plain = new Map([["x", [prog(99)]], ["z", [prog(3)]]]);
    const merged = mergeProgrammeMaps([null, first, second, plain]) as LazyProgrammeMap;
    expect([...merged.keys()]).toEqual(["x", "b.two", "empty", "a.one", "z"]);
    expect(typeof merged.rawSlot("b.two")).toBe("string");
    expect(merged.get("x")).toEqual([prog(1)]);
    expect(merged.get("a.one")).toBe(second.get("a.one"));
    expect(programmeTotal(merged)).toBe(5);
    expect(mergeProgrammeMaps([plain]) instanceof LazyProgrammeMap).toBe(false);
  });

  const at = (min: number) => 1_766_188_800_000 + min * 60_000;
  const show = (from: number, to: number, over: Partial<Programme> = {}): Programme => ({ start: at(from), stop: at(to), title: "Show " + from, desc: "About " + from, ...over });
  it.each([
    ["back to back, a catch-up id on some", [show(0, 30), show(30, 60, { catchupId: "7" }), show(60, 90)]],
    ["a gap, an overlap, a programme of no length", [show(0, 30), show(45, 50), show(40, 70), show(70, 70)]],
    ["wide and escaped texts", [show(0, 30, { title: 'It’s "on" \\ [1],[2]', desc: "عربي — 🎬 \u2028" })]],
    ["a catch-up id member left undefined", [show(0, 30, { catchupId: undefined })]],
  ])("a list %s is handed over in its compact form and reads back the same", (_label, list) => {
    const [[, raw, n]] = toRawChannels([["c", list]]);
    expect(raw.startsWith("[[")).toBe(true);
    expect([n, countProgrammes(raw)]).toEqual([list.length, list.length]);
    expect(new LazyProgrammeMap([["c", raw, n]]).get("c")).toEqual(list);
  });

  it.each([
    ["times within a second", [show(0, 30, { stop: at(30) + 500 })]],
    ["a member the form does not keep", [show(0, 30, { rawStart: at(0) })]],
    ["a title that is not text", [show(0, 30, { title: 5 as unknown as string })]],
    ["no programmes", []],
  ])("a list with %s stays plain JSON", (_label, list) => {
    expect(compactList(list)).toBeNull();
    const [[, raw]] = toRawChannels([["c", list]]);
    expect(raw).toBe(JSON.stringify(list));
    expect(new LazyProgrammeMap([["c", raw, list.length]]).get("c")).toEqual(JSON.parse(raw));
  });

  it("a day of back-to-back programmes packs and unpacks, shifts when read, and takes far less text than plain JSON", async () => {
    const day = Array.from({ length: 48 }, (_, i) => show(i * 30, i * 30 + 30, i % 3 ? {} : { catchupId: String(i) }));
    const mixed: ProgrammeEntries = [["day", day], ...entries];
    const raw = toRawChannels(mixed);
    expect(raw[0][1].length).toBeLessThan(JSON.stringify(day).length * 0.6);
    expect(await unpackEntries((await packRawChannels(raw))!)).toEqual(mixed);
    const back = (await unpackRawChannels((await packRawChannels(raw))!))!;
    expect(back).toEqual(raw);
    const m = new LazyProgrammeMap(back);
    m.shiftBy(60_000);
    expect(m.get("day")![1]).toEqual({ ...day[1], start: day[1].start + 60_000, stop: day[1].stop + 60_000 });
  });

  it("an unreadable channel text reads as an empty list", () => {
    const m = new LazyProgrammeMap([["bad", "[{", 1] as RawChannel, ["badRow", '[[1,1],[0,"x","t","d"]]', 1] as RawChannel]);
    expect(m.get("bad")).toEqual([]);
    expect(m.get("badRow")).toEqual([]);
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
