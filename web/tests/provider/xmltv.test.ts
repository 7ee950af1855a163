import { describe, expect, it } from "vitest";
import { gunzipSync, gzipSync } from "node:zlib";
import {
  checkDocument,
  findNowNext,
  hasExplicitZones,
  newZoneCounter,
  countZone,
  parseXmlTvDate,
  slotsToProgrammes,
  sortAndPrune,
  type Programme,
  type XmltvParseResult,
} from "../../lib/provider/xmltv-rules";
import {
  ChannelCollector,
  collectChannelProgrammes,
  decodeXmlEntities,
  elementText,
  ElementScanner,
  nowNextSelector,
  parseAttributes,
  parseXmltvNowNext,
  parseXmltvText,
  sanitizeXmltv,
  scanElements,
  SCAN_CARRY_LIMIT,
  selectNowNext,
} from "../../lib/provider/xmltv-scanner";
import { decodeEpgBody, parseXmlTv } from "../../lib/data/epg-data";
import { ChunkPacer } from "../../lib/data/epg-pace";
import {
  createCompressHandler,
  createEpgWorkerHandler,
  FULL_STREAM_LIMIT,
  PART_CHARS,
  remoteCompressors,
  type RetainCompressor,
} from "../../lib/data/epg-worker";
import { LazyProgrammeMap, type RawChannel } from "../../lib/data/epg-pack";

const NOW = Date.UTC(2024, 0, 1, 12, 30);

/** XMLTV stamp of a UTC instant, with an optional offset text. */
function stamp(ms: number, offset = " +0000"): string {
  const d = new Date(ms);
  const p = (n: number) => String(n).padStart(2, "0");
  return `${d.getUTCFullYear()}${p(d.getUTCMonth() + 1)}${p(d.getUTCDate())}${p(d.getUTCHours())}${p(d.getUTCMinutes())}${p(d.getUTCSeconds())}${offset}`;
}
const H = 3_600_000;
const at = (h: number) => Date.UTC(2024, 0, 1) + h * H;

function prog(channel: string, startH: number, stopH: number, inner = `<title>T${startH}</title>`, extra = ""): string {
  return `<programme start="${stamp(at(startH))}" stop="${stamp(at(stopH))}" channel="${channel}"${extra}>${inner}</programme>`;
}
const doc = (body: string) => `<?xml version="1.0" encoding="UTF-8"?>\n<tv>${body}</tv>\n`;

/** Both parsers on one text, and their results as plain objects. */
function both(xml: string, now = NOW) {
  const scanner = parseXmltvText(sanitizeXmltv(xml), null, now);
  const dom = parseXmlTv(xml, null, now);
  return { scanner, dom };
}
const plain = (r: XmltvParseResult) => ({
  programmes: Object.fromEntries(r.programmes),
  channelNames: Object.fromEntries(r.channelNames),
  hasExplicitTimezones: r.hasExplicitTimezones,
});

describe("parseXmlTvDate", () => {
  it.each([
    ["20240101120000 +0100", Date.UTC(2024, 0, 1, 11)],
    ["20240101120000+0100", Date.UTC(2024, 0, 1, 11)],
    ["20240101120000", Date.UTC(2024, 0, 1, 12)],
    ["  20240101120000 -0230  ", Date.UTC(2024, 0, 1, 14, 30)],
    ["20240230120000", Date.UTC(2024, 2, 1, 12)], // rolls over
    ["20240101120000 \t+0000", Date.UTC(2024, 0, 1, 12)],
    ["202401011200", 0],
    ["20240101120000 CET", 0],
    ["20240101120000 +01:00", 0],
    ["20240101120000Z", 0],
    ["20240101120000.5", 0],
    ["", 0],
  ])("%j → %d", (text, want) => {
    expect(parseXmlTvDate(text)).toBe(want);
  });

  it("reports explicit zones only when more than half of the times carry an offset", () => {
    const count = (values: string[]) => {
      const z = newZoneCounter();
      values.forEach((v) => countZone(z, v));
      return hasExplicitZones(z);
    };
    expect(count(["20240101120000 +0100", "20240101120000"])).toBe(false);
    expect(count(["20240101120000 +0100", "20240101120000 +0100", "20240101120000"])).toBe(true);
    expect(count([])).toBe(false);
  });
});

describe("sortAndPrune and findNowNext", () => {
  const p = (start: number, stop: number, title = "x"): Programme => ({ start, stop, title, desc: "" });
  it("keeps the first of equal starts and drops programmes starting before the last kept stop", () => {
    const out = sortAndPrune([p(10, 20, "b"), p(0, 10, "a"), p(10, 30, "c"), p(15, 40, "long"), p(20, 25, "d")]);
    expect(out.map((x) => x.title)).toEqual(["a", "b", "d"]);
  });
  it.each([
    [5, "a", "b"],
    [10, "b", "c"],
    [25, null, "c"],
    [-1, null, "a"],
    [100, null, null],
  ])("at %d current %s next %s", (t, cur, next) => {
    const list = [p(0, 10, "a"), p(10, 20, "b"), p(30, 40, "c")];
    const r = findNowNext(list, t);
    expect(r.current?.title ?? null).toBe(cur);
    expect(r.next?.title ?? null).toBe(next);
  });
  it("answers neither for an empty list", () => {
    expect(findNowNext([], 0)).toEqual({ current: null, next: null });
  });
});

describe("document check", () => {
  it.each([
    ['<!DOCTYPE tv SYSTEM "xmltv.dtd">' + doc(""), true],
    ['<!doctype tv SYSTEM "xmltv.dtd">' + doc(""), true],
    ['<!DOCTYPE tv [<!ELEMENT tv ANY>]>' + doc(""), false],
    ['<!DOCTYPE tv SYSTEM "a"><!DOCTYPE tv SYSTEM "b">' + doc(""), false],
    [doc('<!ENTITY x "y">'), false],
    [
      '<!DOCTYPE lol [<!ENTITY lol "lol"><!ENTITY lol2 "&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;">]>' + doc("<channel id='a'><display-name>&lol2;</display-name></channel>"),
      false,
    ],
  ])("case %#", (xml, ok) => {
    if (ok) {
      expect(() => checkDocument(xml)).not.toThrow();
      expect(() => parseXmlTv(xml)).not.toThrow();
    } else {
      expect(() => checkDocument(xml)).toThrow("XMLTV contains forbidden DOCTYPE/ENTITY declaration");
      expect(() => sanitizeXmltv(xml)).toThrow("XMLTV contains forbidden DOCTYPE/ENTITY declaration");
      expect(() => parseXmlTv(xml)).toThrow("XMLTV contains forbidden DOCTYPE/ENTITY declaration");
    }
  });

  it("the scanner needs a tv start tag; the main-thread parser needs well-formed XML", () => {
    expect(() => sanitizeXmltv("<guide></guide>")).toThrow("XMLTV parse error: no <tv> root element");
    expect(() => sanitizeXmltv("<tvx></tvx>")).toThrow("XMLTV parse error: no <tv> root element");
    expect(() => sanitizeXmltv("<!-- <tv> -->")).toThrow("XMLTV parse error: no <tv> root element");
    expect(() => sanitizeXmltv("<TV\n>")).not.toThrow();
    // An unterminated CDATA section runs to the end: what follows it is its content, a comment too.
    expect(sanitizeXmltv("<tv><!-- a --><programme/><![CDATA[open <!-- b --> c")).toBe("<tv><programme/><![CDATA[open <!-- b --> c");
    expect(() => parseXmlTv("<tv><programme></tv>")).toThrow(/^XMLTV parse error: /);
    // The scanner is lenient where the XML parser is not.
    expect(() => parseXmltvText(sanitizeXmltv("<tv><programme></tv>"), null, NOW)).not.toThrow();
  });
});

describe("scanner pieces", () => {
  it.each([
    ["a &amp; b", "a & b"],
    ["&lt;&gt;&quot;&apos;", `<>"'`],
    ["&#65;&#x42;&#X43;", "ABC"],
    ["&#1114111;", String.fromCodePoint(0x10ffff)],
    ["&#1114112;", "&#1114112;"],
    ["&#x110000;", "&#x110000;"],
    ["&nbsp;&unknown;", "&nbsp;&unknown;"],
    ["&amp", "&amp"],
    ["no entities", "no entities"],
  ])("decodeXmlEntities(%j) = %j", (input, want) => {
    expect(decodeXmlEntities(input)).toBe(want);
  });

  it("reads attributes in both quotes, with spaces around = and the last of repeated names", () => {
    expect(parseAttributes(` a="1" b = '2' c="x &amp; y" a="3" d:e-f.g='4' _h="" bare novalue=`)).toEqual({ a: "3", b: "2", c: "x & y", "d:e-f.g": "4", _h: "" });
  });

  it.each([
    ["plain &amp; text", "plain & text"],
    ["<![CDATA[a <b> & c]]>", "a <b> & c"],
    ["x<![CDATA[unterminated <i>", "xunterminated <i>"],
    ["a<!-- hidden -->b", "ab"],
    ["<b>bold</b> &lt;", "bold <"],
  ])("elementText(%j) = %j", (inner, want) => {
    expect(elementText(inner)).toBe(want);
  });

  it("scans self-closing, unterminated and prefixed elements", () => {
    const seen: Array<[string, string]> = [];
    scanElements(`<title/><titles>no</titles><title a="1">one</title><title >two</title><title>rest`, "title", (a, inner) => seen.push([a.a ?? "", inner]));
    expect(seen).toEqual([
      ["", ""],
      ["1", "one"],
      ["", "two"],
      ["", "rest"],
    ]);
  });
});

describe("programme acceptance (both parsers agree)", () => {
  const cases: Array<[string, string, (r: XmltvParseResult) => void]> = [
    [
      "offset, no offset and broken times",
      doc(
        `<programme start="20240101120000 +0100" stop="20240101130000 +0100" channel="A"><title>one</title></programme>` +
          `<programme start="20240101130000" stop="20240101140000" channel="a"><title>two</title></programme>` +
          `<programme start="202401011400" stop="202401011500" channel="a"><title>bad</title></programme>` +
          `<programme start="20240101150000 CET" stop="20240101160000" channel="a"><title>zone</title></programme>`,
      ),
      (r) => {
        expect(r.programmes.get("a")!.map((p) => [p.title, p.start])).toEqual([
          ["one", Date.UTC(2024, 0, 1, 11)],
          ["two", Date.UTC(2024, 0, 1, 13)],
        ]);
        expect(r.hasExplicitTimezones).toBe(false); // 3 of 8 times carry an offset
      },
    ],
    [
      "inverted, zero-length, missing stop and missing channel are dropped",
      doc(
        prog("a", 12, 11) +
          prog("a", 12, 12) +
          `<programme start="${stamp(at(12))}" channel="a"><title>no stop</title></programme>` +
          `<programme start="${stamp(at(12))}" stop="${stamp(at(13))}"><title>no channel</title></programme>` +
          prog("b", 12, 13),
      ),
      (r) => {
        expect([...r.programmes.keys()]).toEqual(["b"]);
        expect(r.hasExplicitTimezones).toBe(true);
      },
    ],
    [
      "window edges: a programme ending exactly at the window start is kept",
      doc(prog("a", 12.5 - 7 * 24 - 1, 12.5 - 7 * 24) + prog("a", 12.5 - 7 * 24 - 2, 12.5 - 7 * 24 - 1) + prog("a", 12.5 + 36, 12.5 + 37) + prog("a", 12.5 + 36.5, 12.5 + 37.5)),
      (r) => {
        expect(r.programmes.get("a")!.map((p) => p.start)).toEqual([at(12.5 - 7 * 24 - 1), at(12.5 + 36)]);
      },
    ],
    [
      "titles, descriptions, entities, CDATA and catchup-id",
      doc(
        prog("a", 12, 13, `<title lang="en">  </title><desc>  d &amp; e  </desc>`, ` catchup-id="abc"`) +
          prog("a", 13, 14, `<title>News &amp; &lt;b&gt;more&lt;/b&gt;</title>`, ` catchup-id=""`) +
          prog("a", 14, 15, `<title lang="de">Erste</title><title lang="en">First</title>`),
      ),
      (r) => {
        const list = r.programmes.get("a")!;
        expect(list[0]).toEqual({ start: at(12), stop: at(13), title: "Untitled", desc: "d & e", catchupId: "abc" });
        expect(list[1].title).toBe("News & <b>more</b>");
        expect(list[1].catchupId).toBeUndefined();
        expect(list[2].title).toBe("Erste");
      },
    ],
    [
      "channel names: first display-name, later element replaces, empty ignored, ids lower-cased",
      doc(
        `<channel id="One.UK"><display-name lang="en">One</display-name><display-name>Uno</display-name></channel>` +
          `<channel id="two"><display-name> </display-name></channel>` +
          `<channel id="three"><display-name>Three</display-name></channel><channel id="three"><display-name>Three HD</display-name></channel>` +
          `<channel><display-name>No id</display-name></channel>` +
          prog("ONE.uk", 12, 13),
      ),
      (r) => {
        expect(Object.fromEntries(r.channelNames)).toEqual({ "one.uk": "One", three: "Three HD" });
        expect([...r.programmes.keys()]).toEqual(["one.uk"]);
      },
    ],
    [
      "overlaps pruned: same start keeps document order, longer overlap dropped",
      doc(prog("a", 12, 13, "<title>first</title>") + prog("a", 12, 14, "<title>second</title>") + prog("a", 12.5, 15, "<title>long</title>") + prog("a", 13, 14, "<title>third</title>")),
      (r) => {
        expect(r.programmes.get("a")!.map((p) => p.title)).toEqual(["first", "third"]);
      },
    ],
  ];
  it.each(cases)("%s", (_name, xml, check) => {
    const { scanner, dom } = both(xml);
    check(scanner);
    check(dom);
    expect(plain(scanner)).toEqual(plain(dom));
  });

  it("the scanner skips comments and keeps comment-like text inside CDATA", () => {
    // (happy-dom's XML parser has no CDATA; the web view's does, so this stays a scanner case.)
    const xml = doc(
      `<!-- ${prog("a", 12, 13)} -->` +
        prog("b", 12, 13, `<title><![CDATA[<!-- kept -->]]></title>`) +
        prog("b", 13, 14, `<title><![CDATA[News & <b>more</b>]]></title>`) +
        "<!-- unterminated " +
        prog("c", 12, 13),
    );
    const r = parseXmltvText(sanitizeXmltv(xml), null, NOW);
    expect([...r.programmes.keys()]).toEqual(["b"]);
    expect(r.programmes.get("b")!.map((p) => p.title)).toEqual(["<!-- kept -->", "News & <b>more</b>"]);
  });

  it("a narrower window intersects the guide window", () => {
    const xml = doc(prog("a", 10, 11) + prog("a", 11, 12) + prog("a", 12, 13) + prog("a", 14, 15));
    const w = { fromMs: at(11.5), toMs: at(13.5) };
    expect(parseXmltvText(sanitizeXmltv(xml), w, NOW).programmes.get("a")!.map((p) => p.start)).toEqual([at(11), at(12)]);
    expect(parseXmlTv(xml, w, NOW).programmes.get("a")!.map((p) => p.start)).toEqual([at(11), at(12)]);
    expect(collectChannelProgrammes(sanitizeXmltv(xml), "A", w, NOW).map((p) => p.start)).toEqual([at(11), at(12)]);
  });
});

describe("now-next selection", () => {
  it("keeps the later-starting airing programme and the earliest future one, ties to the first", () => {
    const xml = doc(
      prog("a", 11, 13, "<title>early</title>") +
        prog("a", 12, 14, "<title>late</title>") +
        prog("a", 12, 15, "<title>late tie</title>") +
        prog("a", 15, 16, "<title>far</title>") +
        prog("a", 14, 15, "<title>soon</title>") +
        prog("a", 14, 16, "<title>soon tie</title>") +
        prog("b", 9, 10, "<title>over</title>") +
        prog("c", 12, 12.5, "<title>ends now</title>"),
    );
    const r = parseXmltvNowNext(sanitizeXmltv(xml), NOW);
    expect(r.programmes.get("a")!.map((p) => p.title)).toEqual(["late", "soon"]);
    expect(r.programmes.has("b")).toBe(false);
    expect(r.programmes.has("c")).toBe(false);
  });
});

describe("programmes read in place agree with the attribute path", () => {
  // Shapes the in-place reader takes and those it hands to the attribute path.
  const xml = doc(
    prog("A", 11, 13, "<title>a1</title>", ` catchup-id="c1"`) +
      prog("a", 12, 14, "<title>a2 &amp; more</title><desc> d </desc>") +
      `<programme channel='a' stop='${stamp(at(15))}' start='${stamp(at(14))}'><title>quoted</title></programme>` +
      `<programme start="${stamp(at(15), "+0100")}" stop="${stamp(at(17), "+0100")}" channel="a"><title>offset</title></programme>` +
      `<programme start="20240101160000 CET" stop="${stamp(at(17))}" channel="a"><title>zone</title></programme>` +
      `<programme start="${stamp(at(12))}" stop="${stamp(at(13))}" channel="b&amp;c" catchup-id="x&amp;y"><title>entity</title></programme>` +
      `<programme start = "${stamp(at(13))}" stop="${stamp(at(14))}" channel="b&amp;c" channel="B&amp;C"><title>spaced, repeated</title></programme>` +
      `<programme start="${stamp(at(12))}" stop="${stamp(at(16))}" channel="b&amp;c" />` +
      `<programme start="${stamp(at(13))}" stop="${stamp(at(14))}" channel=""><title>no channel</title></programme>` +
      `<programme start="${stamp(at(14))}" stop="${stamp(at(15))}" channel="ÄÖ"><title>umlaut</title></programme>` +
      prog("A", 13, 16, "<title>a3</title>") +
      prog("a", 20, 21, "<title>late</title>"),
  );
  const text = sanitizeXmltv(xml);

  it.each([at(11.5), at(12.5), at(14.5), at(16.5), at(30)])("now-next at %d, whole and in pieces", (now) => {
    const slots = new Map();
    const zones = newZoneCounter();
    new ElementScanner({ programme: (a, inner) => selectNowNext(slots, a, inner, now, zones) }).scanWhole(text);
    const expected = { programmes: Object.fromEntries(slotsToProgrammes(slots)), zones };
    const inPlace = parseXmltvNowNext(text, now);
    expect(Object.fromEntries(inPlace.programmes)).toEqual(expected.programmes);
    expect(inPlace.hasExplicitTimezones).toBe(hasExplicitZones(zones));
    for (const size of [5, 97]) {
      const got = new Map();
      const counted = newZoneCounter();
      const s = new ElementScanner({ programmeAt: nowNextSelector(got, now, counted) }, { checkRoot: true });
      for (let i = 0; i < text.length; i += size) s.push(text.slice(i, i + size));
      expect(Object.fromEntries(slotsToProgrammes(got))).toEqual(expected.programmes);
      expect(counted).toEqual(zones);
    }
  });

  it.each(["a", "A", "b&c", "äö", "none"])("one channel's programmes of %s", (id) => {
    const byAttributes = new ChannelCollector(id, null, NOW);
    new ElementScanner({ programme: byAttributes.take }).scanWhole(text);
    expect(collectChannelProgrammes(text, id, null, NOW)).toEqual(byAttributes.result());
  });
});

/** Feeds a text to the streamed scanner in pieces of `size` characters. */
function streamScan(text: string, size: number) {
  const seen: string[] = [];
  const s = new ElementScanner(
    { channel: (a) => seen.push(`c:${a.id}`), programme: (a, inner) => seen.push(`p:${a.channel}:${elementText(inner).length}`) },
    { checkRoot: true },
  );
  for (let i = 0; i < text.length; i += size) s.push(text.slice(i, i + size));
  return { seen, root: s.rootConfirmed };
}

describe("streamed scanner", () => {
  const xml =
    '<!DOCTYPE tv SYSTEM "xmltv.dtd">' +
    doc(`<channel id="x"><display-name>X</display-name></channel><!-- c -->` + prog("a", 12, 13, "<title>t</title><!-- <programme channel='no'> -->") + `<channel id="y"/>` + prog("b", 13, 14));
  it.each([1, 2, 7, 64, 4096])("gives the same elements in pieces of %d", (size) => {
    expect(streamScan(xml, size)).toEqual(streamScan(xml, xml.length));
    expect(streamScan(xml, size).seen).toEqual(["c:x", "p:a:1", "c:y", "p:b:3"]);
  });

  it("fails without a tv start tag within the carry limit", () => {
    const s = new ElementScanner({ programme: () => {} }, { checkRoot: true });
    const filler = "x".repeat(65536);
    expect(() => {
      for (let i = 0; i < 9; i++) s.push(filler);
    }).toThrow("XMLTV parse error: no <tv> root element");
  });

  it("skips one element longer than the carry limit and goes on", () => {
    const huge = prog("big", 12, 13, `<title>${"y".repeat(SCAN_CARRY_LIMIT + 10)}</title>`);
    const text = doc(prog("a", 12, 13) + huge + prog("b", 12, 13));
    const { seen } = streamScan(text, 65536);
    expect(seen).toEqual(["p:a:3", "p:b:3"]);
  });

  it("refuses an internal subset that arrives in pieces", () => {
    const s = new ElementScanner({ programme: () => {} }, { checkRoot: true });
    expect(() => {
      for (const ch of '<!DOCTYPE tv [<!ENTITY a "b">]><tv>') s.push(ch);
    }).toThrow("XMLTV contains forbidden DOCTYPE/ENTITY declaration");
  });
});

// ---- The worker's message handling --------------------------------------------

function workerHarness(now = NOW, compressor?: () => RetainCompressor) {
  const replies: Array<Record<string, unknown>> = [];
  const handle = createEpgWorkerHandler((m) => replies.push(m), { now: () => now, compressor });
  return { replies, handle };
}

/** Compressors in a compression handler across a real message channel, as the guide worker runs them in a worker of their own. */
function compressorsOverChannel(): () => RetainCompressor {
  const { port1, port2 } = new MessageChannel();
  const handle = createCompressHandler((m, transfer) => port2.postMessage(m, transfer ?? []));
  port2.addEventListener("message", (ev) => handle((ev as MessageEvent).data));
  port2.start();
  port1.start();
  return remoteCompressors(port1 as unknown as Parameters<typeof remoteCompressors>[0]);
}

const failingCompressor = (): RetainCompressor => ({
  write: () => Promise.reject(new Error("compression failed")),
  close: () => Promise.reject(new Error("compression failed")),
});

function chunksOf(bytes: Uint8Array, size: number): ArrayBuffer[] {
  const out: ArrayBuffer[] = [];
  for (let i = 0; i < bytes.length; i += size) out.push(bytes.slice(i, i + size).buffer);
  return out;
}

async function streamToWorker(h: ReturnType<typeof workerHarness>, id: number, feedId: string, bytes: Uint8Array, size: number, gzip: boolean) {
  await h.handle({ id, type: "begin", mode: "now-next", feedId, nowMs: NOW, gzip });
  for (const c of chunksOf(bytes, size)) await h.handle({ id, type: "chunk", feedId, bytes: c });
  await h.handle({ id, type: "end", feedId });
  return h.replies.find((r) => r.id === id)!;
}

describe("worker protocol", () => {
  const guide = doc(
    `<channel id="a"><display-name>Ä channel</display-name></channel>` +
      prog("a", 11, 12) +
      prog("a", 12, 13, "<title>now é</title>") +
      prog("a", 13, 14, "<title>next</title>") +
      prog("b", 12.25, 12.75) +
      prog("b", 14, 15),
  );
  const bytes = new TextEncoder().encode(guide);
  const gz = new Uint8Array(gzipSync(bytes));

  it("whole-text full and now-next parses agree with the main-thread parser reduced to now/next", async () => {
    const h = workerHarness();
    await h.handle({ id: 1, xml: guide });
    await h.handle({ id: 2, xml: guide, mode: "now-next", nowMs: NOW });
    const full = h.replies[0];
    expect(full.programmes).toBeUndefined();
    expect(new Map(new LazyProgrammeMap(full.channels as RawChannel[]))).toEqual(parseXmlTv(guide, null, NOW).programmes);
    const nn = h.replies[1];
    const main = parseXmlTv(guide, null, NOW);
    const reduced = [...main.programmes].map(([id, list]) => {
      const { current, next } = findNowNext(list, NOW);
      return [id, [current, next].filter(Boolean)];
    });
    expect(nn.programmes).toEqual(reduced);
    expect(nn.channelNames).toEqual([["a", "Ä channel"]]);
    // The full parse takes the sender's clock: ten days on, the same guide is outside the window.
    await h.handle({ id: 3, xml: guide, nowMs: NOW + 10 * 24 * H });
    expect(h.replies[2].channels).toEqual([]);
  });

  it.each([
    [1, false],
    [7, false],
    [4096, false],
    [1, true],
    [7, true],
    [4096, true],
  ])("a stream in chunks of %d bytes (gzip %s) gives the whole-text result", async (size, gzip) => {
    const h = workerHarness();
    await h.handle({ id: 1, xml: guide, mode: "now-next", nowMs: NOW });
    const streamed = await streamToWorker(h, 2, "f1", gzip ? gz : bytes, size, gzip);
    expect({ ...streamed, id: 1 }).toEqual(h.replies[0]);
  });

  it.each([
    [1, false],
    [7, false],
    [1, true],
    [4096, true],
  ])("a full guide streamed in chunks of %d bytes (gzip %s) answers as its whole text does, then its stored form", async (size, gzip) => {
    const h = workerHarness();
    await h.handle({ id: 1, xml: guide, packId: 2 });
    await h.handle({ id: 3, type: "begin", mode: "full", gzip, packId: 4, nowMs: NOW });
    for (const c of chunksOf(gzip ? gz : bytes, size)) await h.handle({ id: 3, type: "chunk", bytes: c });
    await h.handle({ id: 3, type: "end" });
    const byId = (id: number) => h.replies.find((r) => r.id === id)!;
    expect({ ...byId(3), id: 1 }).toEqual(byId(1));
    expect(new Uint8Array(byId(4).packed as ArrayBuffer)).toEqual(new Uint8Array(byId(2).packed as ArrayBuffer));
  });

  it("a full answer past PART_CHARS goes ahead in parts, in order, and the answer carries the rest", async () => {
    const long = "d".repeat(Math.ceil(PART_CHARS / 2));
    const xml = doc(["a", "b", "c", "d"].map((ch) => prog(ch, 12, 13, `<title>${ch}</title><desc>${long}</desc>`)).join(""));
    const h = workerHarness();
    await h.handle({ id: 1, xml });
    const parts = h.replies.filter((r) => r.id === 1 && r.part);
    const answer = h.replies.find((r) => r.id === 1 && !r.part)!;
    expect(parts.length).toBeGreaterThan(0);
    expect(h.replies.at(-1)).toBe(answer);
    const all = [...parts.flatMap((r) => r.part as unknown[]), ...(answer.channels as unknown[])] as RawChannel[];
    expect(all.map((c) => c[0])).toEqual(["a", "b", "c", "d"]);
    expect(new Map(new LazyProgrammeMap(all))).toEqual(parseXmlTv(xml, null, NOW).programmes);
  });

  it("a full stream without a tv root, or past 512 MB decoded, answers an error and no stored form", async () => {
    const h = workerHarness();
    await h.handle({ id: 1, type: "begin", mode: "full", gzip: false, packId: 2 });
    await h.handle({ id: 1, type: "chunk", bytes: new TextEncoder().encode("<guide/>").buffer });
    await h.handle({ id: 1, type: "end" });
    expect(h.replies.find((r) => r.id === 1)).toMatchObject({ error: "XMLTV parse error: no <tv> root element" });
    const bomb = gzipSync(Buffer.alloc(FULL_STREAM_LIMIT + 1024 * 1024, 32), { level: 9 });
    await h.handle({ id: 3, type: "begin", mode: "full", gzip: true, packId: 4 });
    for (const c of chunksOf(new Uint8Array(bomb), 1 << 20)) await h.handle({ id: 3, type: "chunk", bytes: c });
    await h.handle({ id: 3, type: "end" });
    expect(h.replies.find((r) => r.id === 3)).toEqual({ id: 3, error: "EPG payload is larger than 512 MB" });
    expect(h.replies.find((r) => r.id === 4)).toEqual({ id: 4, packed: null });
  }, 60_000);

  it("answers programmesFor from the retained stream, the retained whole text, or noFeed", async () => {
    const h = workerHarness();
    await streamToWorker(h, 1, "f1", gz, 100, true);
    await h.handle({ id: 2, type: "programmesFor", feedId: "f1", tvgId: "A" });
    expect((h.replies[1].programmes as Programme[]).map((p) => p.title)).toEqual(["T11", "now é", "next"]);
    await h.handle({ id: 3, xml: guide, mode: "now-next", nowMs: NOW, feedId: "whole" });
    await h.handle({ id: 4, type: "programmesFor", feedId: "whole", tvgId: "b", window: { fromMs: at(13), toMs: at(16) } });
    expect((h.replies[3].programmes as Programme[]).map((p) => p.start)).toEqual([at(14)]);
    await h.handle({ id: 5, type: "programmesFor", feedId: "nope", tvgId: "a" });
    expect(h.replies[4]).toEqual({ id: 5, noFeed: true });
  });

  it("keeps three finished feeds; a fourth evicts the oldest, finishing again refreshes", async () => {
    const h = workerHarness();
    let id = 0;
    for (const f of ["f1", "f2", "f3"]) await streamToWorker(h, ++id, f, bytes, 4096, false);
    await streamToWorker(h, ++id, "f1", bytes, 4096, false); // f1 is now the newest
    await streamToWorker(h, ++id, "f4", bytes, 4096, false); // evicts f2
    const ask = async (feedId: string) => {
      await h.handle({ id: ++id, type: "programmesFor", feedId, tvgId: "a" });
      return h.replies.at(-1)!.noFeed === true;
    };
    expect(await ask("f2")).toBe(true);
    expect(await ask("f1")).toBe(false);
    expect(await ask("f3")).toBe(false);
    expect(await ask("f4")).toBe(false);
  });

  it.each<[string, Uint8Array, boolean, string | RegExp]>([
    ["an empty body", new Uint8Array(0), false, "XMLTV parse error: no <tv> root element"],
    ["random bytes", Uint8Array.from({ length: 70_000 }, (_v, i) => (i * 7919) % 251), false, "XMLTV parse error: no <tv> root element"],
    ["random bytes as gzip", Uint8Array.from({ length: 5000 }, (_v, i) => (i * 31) % 256), true, /./],
    ["truncated gzip", gz.slice(0, gz.length - 12), true, /./],
    ["an internal subset", new TextEncoder().encode('<!DOCTYPE tv [<!ENTITY a "b">]><tv></tv>'), false, "XMLTV contains forbidden DOCTYPE/ENTITY declaration"],
  ])("a stream of %s ends with an error reply", async (_name, body, gzip, error) => {
    const h = workerHarness();
    const reply = await streamToWorker(h, 9, "bad", body, 1000, gzip);
    expect(reply.id).toBe(9);
    expect(reply.error).toMatch(error);
    expect(reply.programmes).toBeUndefined();
  });

  // A guide in the encoding its declaration names, streamed (the declaration split over chunks too) and whole.
  // Plain copies: a Buffer's slice shares its pool, which chunksOf would hand over whole.
  const latin = (decl: string, text = guide) => Uint8Array.from(Buffer.from(text.replace('encoding="UTF-8"', decl), "latin1"));
  const utf16 = (text: string) => Uint8Array.from(Buffer.concat([Buffer.of(0xff, 0xfe), Buffer.from(text, "utf16le")]));
  it.each<[string, Uint8Array, string]>([
    ["ISO-8859-1 declared", latin('encoding="ISO-8859-1"'), "now é"],
    // 0x80 is the euro sign in windows-1252 (and a C1 control in ISO-8859-1 proper).
    ["windows-1252 declared, single quotes", latin("encoding='windows-1252'", guide.replace("now é", "now \u0080")), "now €"],
    ["an unknown encoding (read as UTF-8)", new TextEncoder().encode(guide.replace('encoding="UTF-8"', 'encoding="x-nonsense"')), "now é"],
    ["UTF-16 declared without a mark (read as UTF-8)", new TextEncoder().encode(guide.replace('encoding="UTF-8"', 'encoding="UTF-16"')), "now é"],
    ["UTF-16LE with a byte-order mark", utf16(guide), "now é"],
  ])("%s decodes alike streamed and whole", async (_name, body, want) => {
    for (const gzip of [false, true]) {
      for (const size of [1, 7, 4096]) {
        const h = workerHarness();
        const reply = await streamToWorker(h, 1, "enc", gzip ? Uint8Array.from(gzipSync(body)) : body, size, gzip);
        const lists = new Map(reply.programmes as [string, Programme[]][]);
        expect(lists.get("a")!.map((p) => p.title), `gzip ${gzip}, chunks of ${size}`).toContain(want);
        expect(reply.channelNames).toEqual([["a", "Ä channel"]]);
      }
    }
    const text = await decodeEpgBody("http://h/g.xml", new Response(body as Uint8Array<ArrayBuffer>));
    expect(parseXmlTv(text, null, NOW).programmes.get("a")!.map((p) => p.title)).toContain(want);
  });

  it("invalid UTF-8 becomes replacement characters, not an error", async () => {
    const h = workerHarness();
    const text = guide.replace("now é", "now \u0000");
    const raw = new TextEncoder().encode(text);
    raw[raw.indexOf(0)] = 0xff;
    const reply = await streamToWorker(h, 1, "u", raw, 3, false);
    expect((reply.programmes as [string, Programme[]][])[0][1][0].title).toBe("now \ufffd");
  });

  it("answers an end without begin, and parse errors, as error replies", async () => {
    const h = workerHarness();
    await h.handle({ id: 1, type: "end", feedId: "zz" });
    await h.handle({ id: 2, xml: "<nope/>" });
    await h.handle({ id: 3, xml: "<nope/>", mode: "now-next" });
    await h.handle({ id: 4, type: "begin", mode: "now-next", feedId: "g", gzip: true });
    expect(h.replies).toEqual([
      { id: 1, error: "unknown stream feedId: zz" },
      { id: 2, error: "XMLTV parse error: no <tv> root element" },
      { id: 3, error: "XMLTV parse error: no <tv> root element" },
    ]);
    const noGzip = createEpgWorkerHandler((m) => h.replies.push(m), { gzip: false });
    await noGzip({ id: 5, type: "begin", mode: "now-next", feedId: "g", gzip: true });
    await noGzip({ id: 5, type: "chunk", feedId: "g", bytes: gz.slice().buffer });
    await noGzip({ id: 5, type: "end", feedId: "g" });
    expect(h.replies.at(-1)).toEqual({ id: 5, error: "This browser/WebView can't decompress gzipped EPG payloads." });
  });

  it("200,000 programmes on one channel stay a bounded now-next result", async () => {
    const h = workerHarness();
    const one = prog("c", 12, 13) + prog("c", 13, 14);
    const block = new TextEncoder().encode(one.repeat(10_000)); // 20,000 programmes
    await h.handle({ id: 1, type: "begin", mode: "now-next", feedId: "many", nowMs: NOW, gzip: false });
    await h.handle({ id: 1, type: "chunk", feedId: "many", bytes: new TextEncoder().encode("<tv>").buffer });
    for (let i = 0; i < 10; i++) await h.handle({ id: 1, type: "chunk", feedId: "many", bytes: block.slice().buffer });
    await h.handle({ id: 1, type: "end", feedId: "many" });
    const list = (h.replies[0].programmes as [string, Programme[]][])[0][1];
    expect(list.map((p) => p.start)).toEqual([at(12), at(13)]);
  }, 30_000);
});

describe("chunk acknowledgements", () => {
  const one = prog("c", 12, 13) + prog("c", 13, 14);

  // plain small, gzip, plain past the size where the retained copy is compressed
  it.each<[string, boolean, number, (() => () => RetainCompressor) | undefined]>([
    ["plain", false, 4, undefined],
    ["gzip", true, 4, undefined],
    ["plain, compressed copy", false, 40, undefined],
    ["plain, copy compressed in a worker of its own", false, 40, compressorsOverChannel],
    ["plain, copy whose compression fails", false, 40, () => failingCompressor],
  ])("each chunk that asks is acknowledged once, in order, and the answer is unchanged (%s)", async (name, gzip, megabytes, compressors) => {
    const blockCount = Math.ceil((megabytes * 1_048_576) / (one.length * 2_000));
    const text = "<tv>" + one.repeat(2_000).repeat(blockCount) + "</tv>";
    const plain = new TextEncoder().encode(text);
    const bytes = gzip ? new Uint8Array(gzipSync(plain)) : plain;
    const size = gzip ? 4_096 : 1_048_576;
    const h = workerHarness(NOW, compressors?.());
    await h.handle({ id: 1, type: "begin", mode: "now-next", feedId: "f", nowMs: NOW, gzip });
    const asked: number[] = [];
    let n = 100;
    for (const [i, c] of chunksOf(bytes, size).entries()) {
      if (i % 2 === 0) {
        asked.push(++n);
        await h.handle({ id: 1, type: "chunk", feedId: "f", bytes: c, ack: n });
      } else {
        await h.handle({ id: 1, type: "chunk", feedId: "f", bytes: c });
      }
    }
    await h.handle({ id: 1, type: "end", feedId: "f" });
    // Acknowledgements of the last chunks may follow the answer while the copy is compressed.
    await h.handle({ id: 2, type: "programmesFor", feedId: "f", tvgId: "c", window: null });
    const acks = h.replies.filter((r) => r.acked === true).map((r) => r.id);
    expect(acks).toEqual(asked);
    const answer = h.replies.find((r) => r.id === 1)!;
    const plainRun = await streamToWorker(workerHarness(), 1, "g", bytes, size, gzip);
    expect(answer.programmes).toEqual(plainRun.programmes);
    expect(answer.error).toBeUndefined();
    // The retained copy answers the channel's whole list; a copy that could not be compressed is not kept.
    const whole = h.replies.find((r) => r.id === 2)!;
    if (name.includes("fails")) expect(whole).toEqual({ id: 2, noFeed: true });
    else expect((whole.programmes as Programme[]).map((p) => p.start)).toEqual([at(12), at(13)]);
  }, 60_000);

  it("a chunk for a stream the worker does not know is still acknowledged", async () => {
    const h = workerHarness();
    await h.handle({ id: 1, type: "chunk", feedId: "nope", bytes: new Uint8Array(3).buffer, ack: 7 });
    await h.handle({ id: 1, type: "chunk", feedId: "nope", bytes: new Uint8Array(3).buffer });
    expect(h.replies).toEqual([{ id: 7, acked: true }]);
  });
});

describe("the compression worker", () => {
  it("failing drops the copies it holds, and later copies are compressed on this thread", async () => {
    // The worker object as the guide worker sees it: messages go nowhere, then it fails.
    const port = Object.assign(new EventTarget(), { postMessage: () => {} });
    const make = remoteCompressors(port as unknown as Parameters<typeof remoteCompressors>[0]);
    const before = make();
    const waiting = before.write(new Uint8Array([1, 2, 3]));
    port.dispatchEvent(new Event("error"));
    await expect(waiting).rejects.toThrow("compression worker failed");
    const after = make();
    const text = new TextEncoder().encode("<tv>kept on this thread</tv>");
    await after.write(text);
    const out = await after.close();
    expect(new Uint8Array(gunzipSync(Buffer.concat(out)))).toEqual(text);
  });
});

describe("ChunkPacer", () => {
  it("holds the sender while more than the limit is unacknowledged", async () => {
    const pacer = new ChunkPacer(4, 2);
    const acks: Array<() => void> = [];
    const asks: boolean[] = [];
    for (let i = 0; i < 5; i++) {
      const ask = pacer.count(1);
      asks.push(ask);
      if (ask) pacer.mark(new Promise<void>((r) => acks.push(r)));
    }
    expect(asks).toEqual([false, true, false, true, false]);
    expect(pacer.inFlight).toBe(5);
    let settled = false;
    const waiting = pacer.settle().then(() => (settled = true));
    await new Promise((r) => setTimeout(r, 20));
    expect(settled).toBe(false);
    acks[0]();
    await waiting;
    expect(pacer.inFlight).toBe(3);
    // Within the limit: no wait.
    await pacer.settle();
  });

  it("rejects when an awaited acknowledgement fails", async () => {
    const pacer = new ChunkPacer(1, 1);
    pacer.count(1);
    pacer.mark(Promise.reject(new Error("epg worker terminated")));
    pacer.count(1);
    await expect(pacer.settle()).rejects.toThrow("epg worker terminated");
  });
});
