import { describe, expect, it } from "vitest";
import type { EpgWindow, XmltvParseResult } from "../../lib/provider/xmltv-rules";
import { decodeXmlEntities, parseXmltvText, sanitizeXmltv } from "../../lib/provider/xmltv-scanner";
import * as reference from "./xmltv-scanner-reference";

// The scanner's whole-text parse against the previous straightforward one, on
// odd fixtures and on seeded random documents: the same programmes (key order,
// members and member order), channel names and zone flag.

const NOW = Date.UTC(2024, 0, 1, 12);
const S = "20240101100000 +0000";
const E = "20240101110000 +0000";

/** Results as one comparable text: Map entry order and object member order count. */
const text = (r: XmltvParseResult) => JSON.stringify({ p: [...r.programmes], c: [...r.channelNames], z: r.hasExplicitTimezones });

function expectSame(xml: string, window: EpgWindow | null = null, now = NOW): void {
  for (const input of [xml, sanitizeOrRaw(xml)]) {
    const want = reference.parseXmltvText(input, window, now);
    const got = parseXmltvText(input, window, now);
    expect(text(got)).toBe(text(want));
    expect(got).toEqual(want);
  }
}

/** The sanitised text when the document passes the check, else the text itself. */
function sanitizeOrRaw(xml: string): string {
  try {
    return sanitizeXmltv(xml);
  } catch {
    return xml;
  }
}

const tv = (body: string) => `<?xml version="1.0"?>\n<tv>\n${body}\n</tv>\n`;
const p = (attrs: string, inner = "<title>T</title>") => `<programme ${attrs}>${inner}</programme>`;
const plain = `start="${S}" stop="${E}" channel="a"`;

describe("parseXmltvText matches the previous scanner", () => {
  it.each([
    ["plain", tv(p(plain, `<title lang="en">Show &amp; more</title><desc lang="en"> About it. </desc>`))],
    ["entities in title and desc", tv(p(plain, `<title>&lt;&gt;&quot;&apos;&#65;&#x42;&#X43;&#1114112;&#0;&amp&bogus;&#;&#x;</title><desc>&#x10FFFF;&#99999999999999999999;</desc>`))],
    ["CDATA and comments", tv(p(plain, `<title><![CDATA[<b>raw</b> &amp;]]> and <!-- gone --> rest</title><desc><![CDATA[unterminated</desc>`))],
    ["nested tags in title", tv(p(plain, `<title>a <i>b</i> c</title><desc>x<br/>y</desc>`))],
    ["title look-alikes", tv(p(plain, `<titles>no</titles><title-x>no</title-x><sub-title>no</sub-title><title\tlang="x">yes</titlex></title ></title>`))],
    ["first title wins", tv(p(plain, `<title>one</title><title>two</title><desc/><desc>later</desc>`))],
    ["desc before title", tv(p(plain, `<desc>d</desc><title>t</title>`))],
    ["title in CDATA of desc", tv(p(plain, `<desc><![CDATA[<title>inside</title>]]></desc><title>out</title>`))],
    ["title unclosed", tv(p(plain, `<title>open <desc>d</desc>`))],
    ["title tag unclosed", tv(p(plain, `<title lang="en"`))],
    ["end tag cut by the element's end", tv(p(plain, `<title>t</title`))],
    ["empty and absent titles", tv(p(plain, `<title></title>`) + p(plain.replace(S, "20240101110000 +0000").replace(E, "20240101120000 +0000"), `<title>   </title>`) + p(`start="20240101120000 +0000" stop="20240101130000 +0000" channel="a"`, `<title/>`) + p(`start="20240101130000 +0000" stop="20240101140000 +0000" channel="a"`, ``))],
    ["single quotes and attribute order", tv(p(`channel='a' stop='${E}' start='${S}'`) + p(`stop="${E}"start="${S}"channel="b"`))],
    ["spaces around = and line breaks", tv(p(`\n\tstart = "${S}"\r\n stop=\t'${E}' channel ="a" `))],
    ["duplicated attributes, last wins", tv(p(`channel="x" start="${S}" stop="${E}" channel="a" start="20240101103000 +0000" catchup-id="1" catchup-id=""`))],
    ["self-closing programmes", tv(`<programme ${plain}/><programme ${plain} /><programme/><programme ${plain}><title>after</title></programme>`)],
    ["upper-case channel ids share a list", tv(p(plain.replace('"a"', '"ABC"')) + p(plain.replace('"a"', '"abc"').replace(S, "20240101110000 +0000").replace(E, "20240101120000 +0000")))],
    ["missing or empty stop, start, channel", tv(p(`start="${S}" channel="a"`) + p(`stop="${E}" channel="a"`) + p(`start="${S}" stop="${E}"`) + p(`start="${S}" stop="${E}" channel=""`) + p(`start="" stop="${E}" channel="a"`))],
    ["white space in stamps", tv(p(`start=" ${S} " stop="20240101110000\t+0000" channel="a"`) + p(`start="20240101110000+0000" stop="20240101120000" channel="b"`) + p(`start="20240101110000  +0000" stop="20240101120000\u00a0+0100" channel="c"`))],
    ["odd stamps", tv(p(`start="00990101000000" stop="00990101010000" channel="a"`) + p(`start="20241301000000 +0000" stop="20240132250000 -0130" channel="b"`) + p(`start="2024010100000x" stop="20240101" channel="c"`) + p(`start="19700101000000 +0000" stop="19700101010000 +0100" channel="d"`))],
    ["programme inside attribute values", tv(p(`start="${S}" stop="${E}" channel="a" title="<programme channel=&quot;b&quot;" x='programme'`))],
    ["> inside an attribute value", tv(p(`start="${S}" stop="${E}" note="a>b" channel="a"`))],
    ["entities in attributes", tv(p(`start="${S}" stop="${E}" channel="a&amp;b" catchup-id="x&amp;y"`) + p(`start="2024010110000&#48; +0000" stop="${E}" channel="c"`) + p(`start="${S}" stop="${E}" channel="d" lang="&amp;"`))],
    ["odd attribute syntax", tv(p(`start="${S}" stop="${E}" bare channel="a"`) + p(`-x="1" start="${S}" stop="${E}" channel="b"`) + p(`start="${S}" stop="${E}" channel="c" novalue=`) + p(`start="${S}" stop="${E}" channel="d" \u00a0lang="x"`) + p(`start="${S}" stop="${E}" channel="e" open="`) + p(`start="${S}" stop="${E}" channel="f" x=" channel='g'`) + p(`start="${S}" stop="${E}" channel="h" -channel="i" .stop="x"`) + p(`start="${S}" stop="${E}" channel="j" x !"channel='k'"`))],
    ["look-alike attribute names", tv(p(`start="${S}" stop="${E}" channel="a" stops="x" starting="y" channels="z" catchup-idx="w" Channel="q"`))],
    ["catchup ids", tv(p(`${plain} catchup-id="42"`) + p(`catchup-id="7" channel="b" start="${S}" stop="${E}"`))],
    ["end-tag variants", tv(`<programme ${plain}><title>a</title></programme >` + `<programme channel="b" start="${S}" stop="${E}"><title>b</title></programmex></programme\n>`)],
    ["unterminated last programme", `<tv><programme ${plain}><title>cut`],
    ["programme end cut", `<tv><programme ${plain}><title>cut</title></programme`],
    ["programme end tag without its >", `<tv><programme ${plain}><title><![CDATA[cut</programme `],
    ["channels and display names", tv(`<channel id="A"><display-name>One &amp; Two</display-name></channel><channel id='b'/><channel id="c"><display-name><![CDATA[Three]]></display-name></channel>`)],
    ["non-ASCII text", tv(p(`start="${S}" stop="${E}" channel="ÄÖ"`, `<title>Ünïcødé ✓ 𝄞</title>`))],
    ["unsorted and overlapping", tv(p(`start="20240101120000 +0000" stop="20240101130000 +0000" channel="a"`) + p(plain) + p(`start="20240101103000 +0000" stop="20240101113000 +0000" channel="a"`))],
  ])("%s", (_name, xml) => expectSame(xml));

  it("applies the window the same way", () => {
    const xml = tv(p(plain) + p(`start="20231220000000 +0000" stop="20231220010000 +0000" channel="a"`) + p(`start="20240110000000 +0000" stop="20240110010000 +0000" channel="a"`));
    expectSame(xml, { fromMs: Date.UTC(2024, 0, 1, 10, 30), toMs: Date.UTC(2024, 0, 1, 10, 45) });
    expectSame(xml, { fromMs: Number.NaN, toMs: 0 });
  });

  it("agrees on a few thousand seeded random documents", () => {
    const rand = mulberry32(20241217);
    for (let i = 0; i < 3000; i++) {
      const { xml, window, now } = randomDocument(rand);
      expectSame(xml, window, now);
    }
  });
});

describe("decodeXmlEntities matches the previous decoder", () => {
  it("on seeded random texts", () => {
    const rand = mulberry32(7);
    const bits = ["&", "#", "x", "X", ";", "amp", "lt", "gt", "quot", "apos", "1", "65", "0", "1114111", "1114112", "10FFFF", "110000", "fF", "a", " ", "é", "99999999999999999999999"];
    for (let i = 0; i < 5000; i++) {
      let s = "";
      const n = Math.floor(rand() * 12);
      for (let k = 0; k < n; k++) s += pick(rand, bits);
      expect(decodeXmlEntities(s)).toBe(reference.decodeXmlEntities(s));
    }
  });
});

function mulberry32(seed: number): () => number {
  let a = seed >>> 0;
  return () => {
    a = (a + 0x6d2b79f5) >>> 0;
    let t = a;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

function pick<T>(rand: () => number, items: readonly T[]): T {
  return items[Math.floor(rand() * items.length)]!;
}

const pad = (n: number, w = 2) => String(n).padStart(w, "0");

function randomStamp(rand: () => number, base: number): string {
  const r = rand();
  if (r < 0.03) return "";
  if (r < 0.06) return pick(rand, ["2024", "20240101", "abc", "20240101x00000 +0000", "00500101000000", "19700101000000", "20240101000000 +00", "20240101000000 *0000", "20240101000000x+0000", "20240101000000++0000"]);
  const d = new Date(base);
  let s = `${d.getUTCFullYear()}${pad(d.getUTCMonth() + 1)}${pad(d.getUTCDate())}${pad(d.getUTCHours())}${pad(d.getUTCMinutes())}${pad(d.getUTCSeconds())}`;
  if (r < 0.09) s = s.slice(0, 4) + pick(rand, ["00", "13", "99"]) + s.slice(6);
  else if (r < 0.12) s = s.slice(0, 6) + pick(rand, ["00", "32", "99"]) + s.slice(8);
  const offset = pick(rand, ["", " +0000", " +0100", "+0000", "-0530", " -1200", "  +0000", "\t+0000", " +00:00", "\u2003+0200"]);
  s += offset;
  if (rand() < 0.05) s = pick(rand, [" ", "\n", "\u00a0"]) + s + pick(rand, ["", " ", "\t"]);
  if (rand() < 0.02) s = s.replace("0", "&#48;");
  return s;
}

const TEXTS = ["Show", "News &amp; weather", "A &lt;b&gt; c", "&#233;t&#xE9;", "&bogus; &amp", "  spaced  ", "", "Ünï ✓", "x > y", "<![CDATA[raw <b> &amp;]]>", "a<!-- c -->b", "a <i>b</i> c", "<![CDATA[open", "&#1114112;"];

function randomChild(rand: () => number, name: string): string {
  const text = pick(rand, TEXTS);
  const attrs = pick(rand, ["", ` lang="en"`, ` lang='fr'`, "\tlang=\"x\"", " ", "\n"]);
  const r = rand();
  if (r < 0.08) return `<${name}${attrs}/>`;
  if (r < 0.12) return `<${name}${attrs}>${text}`;
  if (r < 0.16) return `<${name}${attrs}>${text}</${name} >`;
  if (r < 0.19) return `<${name}${attrs}>${text}</${name}x></${name}>`;
  if (r < 0.21) return `<${name}${attrs}>${text}</${name}\r\n>`;
  return `<${name}${attrs}>${text}</${name}>`;
}

function randomInner(rand: () => number): string {
  const parts: string[] = [];
  const n = Math.floor(rand() * 6);
  for (let i = 0; i < n; i++) {
    parts.push(
      pick(rand, [
        () => randomChild(rand, "title"),
        () => randomChild(rand, "desc"),
        () => randomChild(rand, "title"),
        () => randomChild(rand, "desc"),
        () => randomChild(rand, "sub-title"),
        () => randomChild(rand, "titles"),
        () => `<category lang="en">News</category>`,
        () => `<credits><actor>A</actor><actor>B &amp; C</actor></credits>`,
        () => `<icon src="http://127.0.0.1/i.png"/>`,
        () => `<!-- <title>commented</title> -->`,
        () => `<desc><![CDATA[<title>in cdata</title>]]></desc>`,
        () => pick(rand, ["\n  ", " ", "loose text", "&amp;", "<", ">"]),
      ])(),
    );
  }
  return parts.join(pick(rand, ["", "\n    ", " "]));
}

const CHANNELS = ["a", "A", "b.uk", "B.UK", "ch&amp;1", "ÄÖ", "c", "", "Programme", "a "];

function randomProgramme(rand: () => number, base: number): string {
  const start = base + Math.floor(rand() * 48) * 1_800_000 - 24 * 3_600_000;
  const stop = start + pick(rand, [1_800_000, 3_600_000, 0, -1_800_000, 5_400_000]);
  const attrs: string[] = [];
  const q = () => (rand() < 0.8 ? '"' : "'");
  const attr = (name: string, value: string) => {
    const quote = value.includes('"') ? "'" : q();
    const eq = pick(rand, ["=", "=", "=", " = ", "=\t", "\n=\n"]);
    return `${name}${eq}${quote}${value}${quote}`;
  };
  if (rand() < 0.95) attrs.push(attr("start", randomStamp(rand, start)));
  if (rand() < 0.93) attrs.push(attr("stop", randomStamp(rand, stop)));
  if (rand() < 0.96) attrs.push(attr("channel", pick(rand, CHANNELS)));
  if (rand() < 0.2) attrs.push(attr("catchup-id", pick(rand, ["", "12", "x&amp;y", "abc"])));
  if (rand() < 0.2) attrs.push(attr("lang", pick(rand, ["en", "programme", "<programme channel=&quot;z&quot;", "&amp;"])));
  if (rand() < 0.1) attrs.push(attr(pick(rand, ["channel", "start", "stop"]), pick(rand, [...CHANNELS, randomStamp(rand, start)])));
  if (rand() < 0.05) attrs.push(pick(rand, ["bare", "-x='1'", "novalue=", "\u00a0lang='x'", "Channel='q'", "x='a>b'", "a=\"1\"b=\"2\"", "-channel='z'", "x=\" channel='z'", "stops='1'", "channel-id='z'", "catchup-idx='9'"]));
  for (let i = attrs.length - 1; i > 0; i--) {
    const j = Math.floor(rand() * (i + 1));
    [attrs[i], attrs[j]] = [attrs[j]!, attrs[i]!];
  }
  const sep = () => pick(rand, [" ", " ", " ", "  ", "\n\t", "\r\n", ""]);
  const tag = attrs.map((a) => sep() + a).join("") + pick(rand, ["", "", " ", "\n"]);
  const r = rand();
  if (r < 0.04) return `<programme${tag}/>`;
  if (r < 0.05) return `<programme${tag} />`;
  const open = `<programme${tag.startsWith(" ") || tag.startsWith("\n") || tag.startsWith("\r") || tag === "" ? tag : " " + tag}>`;
  return `${open}${randomInner(rand)}${pick(rand, ["</programme>", "</programme>", "</programme>", "</programme >", "</programme\n>"])}`;
}

function randomDocument(rand: () => number): { xml: string; window: EpgWindow | null; now: number } {
  const base = Date.UTC(2024, 0, 1, 12);
  const parts = [pick(rand, [`<?xml version="1.0" encoding="UTF-8"?>\n`, "", "<!DOCTYPE tv SYSTEM \"xmltv.dtd\">\n"]), pick(rand, ["<tv>", `<tv generator-info-name="x">`]), "\n"];
  const n = Math.floor(rand() * 14);
  for (let i = 0; i < n; i++) {
    if (rand() < 0.12) parts.push(`<channel id="${pick(rand, CHANNELS)}">${randomChild(rand, "display-name")}</channel>`);
    else parts.push(randomProgramme(rand, base));
    parts.push(pick(rand, ["\n", "", "  ", "<!-- note -->", "<!-- <programme channel=\"a\" start=\"20240101120000\" stop=\"20240101130000\"> -->"]));
  }
  const end = rand();
  if (end < 0.9) parts.push("</tv>\n");
  else if (end < 0.95) parts.push(`<programme start="${randomStamp(rand, base)}" stop="${randomStamp(rand, base + 3_600_000)}" channel="a"><title>cut`);
  const window = rand() < 0.2 ? { fromMs: base - rand() * 20 * 3_600_000, toMs: base + rand() * 20 * 3_600_000 } : null;
  const now = rand() < 0.9 ? base : pick(rand, [base + 9 * 86_400_000, base - 3 * 86_400_000]);
  return { xml: parts.join(""), window, now };
}
