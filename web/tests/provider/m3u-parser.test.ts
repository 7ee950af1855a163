import { readFileSync } from "node:fs";
import path from "node:path";
import { describe, expect, it } from "vitest";
import {
  looksLikeHlsPlaylist,
  parseM3U,
  readM3UAttribute,
  stripM3UAttributes,
  type M3UEntry,
} from "../../lib/provider/m3u-parser";
import { decodePlaylistBytes } from "../../lib/platform/playlist-text";

const fixture = (name: string) => readFileSync(path.join(__dirname, "../fixtures/m3u", name));

const U = "http://127.0.0.1/s.ts";

interface Case {
  name: string;
  text: string;
  entries: Partial<M3UEntry>[];
  epgUrls?: string[];
}

const cases: Case[] = [
  {
    name: "quoted comma in group-title",
    text: `#EXTM3U\n#EXTINF:-1 group-title="News, World",BBC One\n${U}`,
    entries: [{ name: "BBC One", category: "News, World", categories: ["News, World"], url: U }],
  },
  {
    name: "attributes written after the comma",
    text: `#EXTINF:-1,tvg-id="a.b" tvg-logo="http://x/l.png",The Title\n${U}`,
    entries: [{ name: "The Title", tvgId: "a.b", logo: "http://x/l.png" }],
  },
  {
    name: "attributes after the comma without a title",
    text: `#EXTINF:-1,tvg-id="a.b" tvg-name="Named"\n${U}`,
    entries: [{ name: "Named", tvgId: "a.b", tvgName: "Named" }],
  },
  {
    name: "name from tvg-name when nothing follows the comma",
    text: `#EXTINF:-1 tvg-name="From Attr",\n${U}`,
    entries: [{ name: "From Attr", tvgName: "From Attr" }],
  },
  {
    name: "unquoted pair after the title is stripped from the name",
    text: `#EXTINF:-1,Channel  Five tvg-id=five\n${U}`,
    entries: [{ name: "Channel Five", tvgId: null }],
  },
  {
    name: "no comma: the whole rest is the title",
    text: `#EXTINF:-1 Lonely\n${U}`,
    entries: [{ name: "-1 Lonely" }],
  },
  {
    name: "escaped quotes and backslashes inside a value",
    text: `#EXTINF:-1 tvg-name="Say \\"hi\\" a\\\\b" group-title="G",T\n${U}`,
    entries: [{ tvgName: 'Say "hi" a\\b', category: "G" }],
  },
  {
    name: "a backslash in a later value leaves earlier quoted values whole",
    text: `#EXTINF:-1 tvg-name="Plain" tvg-logo="C:\\logos\\a.png" group-title="G",T\t\u00a0 x\n${U}`,
    entries: [{ tvgName: "Plain", logo: "C:\\logos\\a.png", category: "G", name: "T x" }],
  },
  {
    name: "unterminated quote takes the rest of the line",
    text: `#EXTINF:-1 tvg-logo="http://x/l.png,Title\n${U}`,
    entries: [{ logo: "http://x/l.png", name: "Title" }],
  },
  {
    name: "categories split at ';' with a repeat",
    text: `#EXTINF:-1 group-title=" Films ; Drama;Films ",T\n${U}`,
    entries: [{ category: "Films ; Drama;Films", categories: ["Films", "Drama"] }],
  },
  {
    name: "#EXTGRP applies to the next address only; group-title wins",
    text: `#EXTGRP:Sport\n#EXTINF:-1,A\n${U}\n#EXTINF:-1,B\n${U}\n#EXTGRP:Kids\n#EXTINF:-1 group-title="Own",C\n${U}`,
    entries: [
      { name: "A", category: "Sport", categories: ["Sport"] },
      { name: "B", category: null, categories: [] },
      { name: "C", category: "Own" },
    ],
  },
  {
    name: "header catch-up applies to channels without their own",
    text: `#EXTM3U catchup="append" catchup-days="5" catchup-source="?utc={utc}" tvg-shift="1"\n#EXTINF:-1,A\n${U}\n#EXTINF:-1 catchup="flussonic" catchup-days="2" tvg-shift="-2",B\n${U}`,
    entries: [
      { name: "A", catchup: "append", catchupDays: 5, catchupSource: "?utc={utc}", tvgShift: 1 },
      { name: "B", catchup: "flussonic", catchupDays: 2, catchupSource: "?utc={utc}", tvgShift: -2 },
    ],
  },
  {
    name: "later header line overrides field by field",
    text: `#EXTM3U catchup="append" catchup-days="5"\n#EXTM3U catchup-days="9"\n#EXTINF:-1,A\n${U}`,
    entries: [{ catchup: "append", catchupDays: 9 }],
  },
  {
    name: "time-shift depth gives catch-up shift",
    text: `#EXTINF:-1 timeshift="4",A\n${U}\n#EXTINF:-1 timeshift="4" catchup-days="1",B\n${U}\n#EXTINF:-1 tvg-rec="3",C\n${U}\n#EXTINF:-1 timeshift="0",D\n${U}`,
    entries: [
      { name: "A", catchup: "shift", catchupDays: 4 },
      { name: "B", catchup: "shift", catchupDays: 1 },
      { name: "C", catchup: "shift", catchupDays: 3 },
      { name: "D", catchup: null, catchupDays: null },
    ],
  },
  {
    name: "header time-shift depth",
    text: `#EXTM3U tvg-rec="2"\n#EXTINF:-1,A\n${U}\n#EXTINF:-1 catchup="default",B\n${U}`,
    entries: [
      { catchup: "shift", catchupDays: 2 },
      { catchup: "default", catchupDays: null },
    ],
  },
  {
    name: "consecutive #EXTINF: the first is dropped",
    text: `#EXTINF:-1,First\n#EXTINF:-1,Second\n${U}`,
    entries: [{ name: "Second" }],
  },
  {
    name: "bare http address named after its host; bare relative line skipped",
    text: `#EXTM3U\nHTTP://Example.test:81/live.ts\nrelative/path.ts\n#EXTINF:-1,After\nrtmp://host/app`,
    entries: [
      { name: "example.test", url: "HTTP://Example.test:81/live.ts", categories: [], isRadio: false, logo: null },
      { name: "After", url: "rtmp://host/app" },
    ],
  },
  {
    name: "BOM and CRLF parse like plain text",
    text: `\uFEFF#EXTM3U\r\n#EXTINF:-1 tvg-id="x",A\r\n\r\n${U}\r\n`,
    entries: [{ name: "A", tvgId: "x", url: U }],
  },
  {
    name: "#KODIPROP/#EXTVLCOPT before #EXTINF ignored, after it applied",
    text: [
      "#EXTVLCOPT:http-user-agent=Early",
      "#KODIPROP:inputstream.adaptive.license_type=widevine",
      "#EXTINF:-1,A",
      "#EXTVLCOPT:HTTP-User-Agent = Late/2",
      "#EXTVLCOPT:http-referer=http://r/",
      "#EXTVLCOPT:=nokey",
      "#EXTVLCOPT:http-user-agent=",
      "#KODIPROP:inputstream.adaptive.manifest_type=hls",
      "#KODIPROP:inputstream.adaptive.license_type=clearkey",
      "#KODIPROP:inputstream.adaptive.license_key=k1",
      "#KODIPROP:inputstream.adaptive.license_key=k2",
      U,
    ].join("\n"),
    entries: [
      { userAgent: "Late/2", referer: "http://r/", manifestType: "hls", drmScheme: "clearkey", licenseKey: "k2" },
    ],
  },
  {
    name: "header guide addresses: split, deduplicated, schemeless dropped",
    text: `#EXTM3U x-tvg-url="http://a/e.xml,  https://b/e.xml ,http://a/e.xml,//c/e.xml"\n`,
    entries: [],
    epgUrls: ["http://a/e.xml", "https://b/e.xml", "//c/e.xml"],
  },
  {
    name: "header guide without a scheme yields none",
    text: `#EXTM3U url-tvg="guide.xml"\n`,
    entries: [],
    epgUrls: [],
  },
  {
    name: "x-tvg-url wins over tvg-url; tvg-url not found inside x-tvg-url",
    text: `#EXTM3U x-tvg-url="http://x/1.xml" tvg-url="http://t/2.xml"\n#EXTM3U my-tvg-url="http://no/3.xml"\n`,
    entries: [],
    epgUrls: ["http://x/1.xml"],
  },
  {
    name: "attribute names inside longer names do not count",
    text: `#EXTINF:-1 x-tvg-id="wrong" my_tvg-logo="wrong" tvg-id="right" tvg-logo ="spaced",A\n${U}`,
    entries: [{ tvgId: "right", logo: null }],
  },
  {
    name: "attribute names ignore letter case; fallbacks",
    text: `#EXTINF:-1 TVG-ID="up" Group-Title="G" channel-number="7",A\n${U}\n#EXTINF:-1 channel-id="cid" tvg-chno="x" channel-number="8",B\n${U}\n#EXTINF:-1 tvg-chno="0",C\n${U}`,
    entries: [
      { tvgId: "up", category: "G", chno: 7 },
      { tvgId: "cid", chno: 8 },
      { chno: 0 },
    ],
  },
  {
    name: "radio from tvg-type or radio attribute",
    text: `#EXTINF:-1 tvg-type=" Radio ",A\n${U}\n#EXTINF:-1 radio="TRUE",B\n${U}\n#EXTINF:-1 tvg-type="tv",C\n${U}`,
    entries: [
      { isRadio: true, tvgType: " Radio " },
      { isRadio: true, tvgType: null },
      { isRadio: false, tvgType: "tv" },
    ],
  },
  {
    name: "directives match in capitals only",
    text: `#extm3u x-tvg-url="http://g/1.xml"\n#extinf:-1,Lower\nrelative.ts\n#extgrp:G\n#EXTINF:-1,Upper\n#extvlcopt:http-user-agent=UA\n${U}`,
    entries: [{ name: "Upper", category: null, userAgent: null }],
    epgUrls: [],
  },
  {
    name: "#EXTINF without ':' and with spaces",
    text: `#EXTINF  -1 tvg-id="q",Q\n${U}`,
    entries: [{ name: "Q", tvgId: "q" }],
  },
  {
    name: "a |User-Agent=…&Referer=… suffix becomes the entry's headers, percent-decoded",
    text: `#EXTINF:-1,News\nhttp://h/v.mp4|User-Agent=VLC%2F3.0%20(x)&Referer=http://r/&Origin=http://o/\nhttp://h/b.ts|referrer=http%3A%2F%2Fr2%2F`,
    entries: [
      { name: "News", url: "http://h/v.mp4", userAgent: "VLC/3.0 (x)", referer: "http://r/" },
      { name: "h", url: "http://h/b.ts", userAgent: null, referer: "http://r2/" },
    ],
  },
  {
    name: "#EXTVLCOPT headers win over the suffix; a '|' without name=value stays in the address",
    text: `#EXTINF:-1,A\n#EXTVLCOPT:http-user-agent=Mine\nhttp://h/a.ts|User-Agent=Other&Referer=http://r/\n#EXTINF:-1,B\nhttp://h/a|b\n#EXTINF:-1,C\nhttp://h/c.ts|User-Agent=%E0%A4`,
    entries: [
      { name: "A", url: "http://h/a.ts", userAgent: "Mine", referer: "http://r/" },
      { name: "B", url: "http://h/a|b", userAgent: null },
      { name: "C", url: "http://h/c.ts", userAgent: "%E0%A4" },
    ],
  },
  {
    name: "one pair of quotes around an #EXTVLCOPT value is dropped",
    text: `#EXTINF:-1,A\n#EXTVLCOPT:http-user-agent="Dalvik/2.1.0 (Linux; U)"\n#EXTVLCOPT:http-referrer='http://r/'\n${U}\n#EXTINF:-1,B\n#EXTVLCOPT:http-user-agent=""\n${U}`,
    entries: [
      { userAgent: "Dalvik/2.1.0 (Linux; U)", referer: "http://r/" },
      { userAgent: null },
    ],
  },
  {
    name: "a quoted attribute value broken by a line break is joined; an open quote never swallows the address",
    text: `#EXTINF:-1 tvg-name="News\nHD" group-title="G",News HD\n${U}\n#EXTINF:-1 tvg-name="Open,Title\n${U}\n#EXTINF:-1 tvg-logo="x,Y\n#EXTGRP:Late\n${U}`,
    entries: [
      { name: "News HD", tvgName: "News HD", category: "G", url: U },
      { url: U },
      { category: "Late", url: U },
    ],
  },
  {
    name: "a '=' right after '#EXTINF:' leaves the attributes after it readable",
    text: `#EXTINF:=1 tvg-id="x" group-title="G",A\n${U}`,
    entries: [{ name: "A", tvgId: "x", category: "G" }],
  },
  {
    name: "#EXT-X tags and comments are skipped",
    text: `#EXTM3U\n#EXT-X-VERSION:3\n# comment\n#EXTINF:-1,A\n#EXT-X-BYTERANGE:1\n${U}`,
    entries: [{ name: "A" }],
  },
];

describe("parseM3U", () => {
  it.each(cases)("$name", ({ text, entries, epgUrls }) => {
    const result = parseM3U(text);
    expect(result.entries).toHaveLength(entries.length);
    entries.forEach((want, i) => expect(result.entries[i]).toMatchObject(want));
    if (epgUrls) {
      expect(result.epgUrls).toEqual(epgUrls);
      expect(result.epgUrl).toBe(epgUrls[0] ?? "");
    }
  });

  it("reads a hand-written provider file", () => {
    const { entries, epgUrl, epgUrls } = parseM3U(decodePlaylistBytes(fixture("provider-mix.m3u")));
    expect(epgUrls).toEqual(["http://127.0.0.1:8080/xmltv.php", "http://127.0.0.1:8080/epg2.xml"]);
    expect(epgUrl).toBe(epgUrls[0]);
    expect(entries).toEqual([
      {
        name: "News One HD",
        logo: "http://127.0.0.1/logo/1.png",
        category: "News;Info;News",
        categories: ["News", "Info"],
        tvgId: "news.one",
        tvgName: "News One",
        chno: 101,
        catchup: "append",
        catchupDays: 3,
        catchupSource: null,
        catchupCorrection: null,
        tvgShift: null,
        userAgent: "TolvaTest/1.0",
        referer: "http://127.0.0.1/",
        tvgType: null,
        isRadio: false,
        manifestType: null,
        drmScheme: null,
        licenseKey: null,
        url: "http://127.0.0.1:8080/live/u/p/1.ts",
      },
      expect.objectContaining({ name: "Sport Two", category: "Sport", catchup: "append", catchupDays: 3 }),
      expect.objectContaining({
        name: "Radio Three",
        isRadio: true,
        catchupDays: 7,
        manifestType: null,
        drmScheme: "clearkey",
        licenseKey: "http://127.0.0.1/key",
      }),
    ]);
  });

  it("never throws on random or truncated text and keeps file order", () => {
    const source = fixture("provider-mix.m3u").toString("utf8");
    let seed = 12345;
    const rand = () => ((seed = (seed * 1103515245 + 12345) >>> 0) / 2 ** 32);
    const alphabet = ['"', ",", "=", "\\", "\n", "\r", "#EXTINF:", "#EXTM3U ", "http://h/", " ", "a", ";", "\uFEFF", "\0", "é"];
    for (let run = 0; run < 300; run++) {
      const cut = source.slice(0, Math.floor(rand() * source.length));
      let noise = "";
      for (let i = 0; i < 40; i++) noise += alphabet[Math.floor(rand() * alphabet.length)];
      const text = run % 2 ? cut : cut + noise;
      const { entries } = parseM3U(text);
      // Each entry's address is a line of the text, and they come in file order.
      let at = 0;
      for (const e of entries) {
        const found = text.indexOf(e.url, at);
        expect(found).toBeGreaterThanOrEqual(at);
        at = found + e.url.length;
      }
    }
    // Numbered channels come out in their file order.
    const numbered = Array.from({ length: 500 }, (_, i) => `#EXTINF:-1,C${i}\nhttp://h/${i}`).join("\n");
    expect(parseM3U(numbered).entries.map((e) => e.name)).toEqual(Array.from({ length: 500 }, (_, i) => `C${i}`));
  });

  it("handles empty, NUL-laden and HTML texts", () => {
    expect(parseM3U("").entries).toEqual([]);
    expect(parseM3U("\0\0\0\n\0").entries).toEqual([]);
    expect(parseM3U("<!doctype html><html><body>Not found</body></html>").entries).toEqual([]);
    expect(parseM3U("#EXTINF:-1," + "x".repeat(1 << 20) + "\nhttp://h/").entries[0]!.name).toHaveLength(1 << 20);
  });
});

describe("M3U attribute helpers", () => {
  it.each([
    ['a tvg-id="x"', "tvg-id", "x"],
    ["a tvg-id=x,y", "tvg-id", "x"],
    ["a tvg-id=x\ty", "tvg-id", "x"],
    ['a x-tvg-id="n" tvg-id="y"', "tvg-id", "y"],
    ['a TVG-ID="y"', "tvg-id", "y"],
    ['a tvg-id = "y"', "tvg-id", ""],
    ['a tvg-id=""', "tvg-id", ""],
    ["a", "tvg-id", ""],
    ['=a tvg-id="q"', "tvg-id", "q"],
  ])("readM3UAttribute(%j, %s) = %j", (line, name, value) => {
    expect(readM3UAttribute(line, name)).toBe(value);
  });

  it.each([
    ['Title tvg-id="x y"  tail', "Title tail"],
    ["Title a=b,c", "Title ,c"],
    ["  Plain   Title ", "Plain Title"],
  ])("stripM3UAttributes(%j) = %j", (text, out) => {
    expect(stripM3UAttributes(text)).toBe(out);
  });
});

describe("looksLikeHlsPlaylist", () => {
  it.each([
    ["#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=1\nlow.m3u8", true],
    ["#EXTM3U\n   #ext-x-targetduration:6\nseg.ts", true],
    ["\uFEFF#EXT-X-MEDIA-SEQUENCE:0", true],
    ["#EXTM3U\n#EXTINF:-1,A\nhttp://h/a.ts", false],
    ["#EXTM3U\n#EXT-X-VERSION:3", false],
    ["", false],
  ])("%j → %s", (text, want) => {
    expect(looksLikeHlsPlaylist(text)).toBe(want);
  });
});

describe("decodePlaylistBytes", () => {
  it("decodes Windows-1252 when the bytes are not UTF-8", () => {
    const [entry] = parseM3U(decodePlaylistBytes(fixture("windows-1252.m3u"))).entries;
    expect(entry).toMatchObject({ name: "Chaîne €uro", category: "Français" });
  });

  it("keeps valid UTF-8 with a BOM as UTF-8", () => {
    const text = decodePlaylistBytes(fixture("utf8-bom.m3u"));
    expect(text.startsWith("#EXTM3U")).toBe(true);
    expect(parseM3U(text).entries[0]).toMatchObject({ name: "Chaîne €uro", category: "Français" });
  });

  it.each([
    ["utf-16le", (t: string) => Buffer.from(t, "utf16le")],
    ["utf-16be", (t: string) => Buffer.from(t, "utf16le").swap16()],
  ])("decodes %s by its byte-order mark", (_, encode) => {
    const text = decodePlaylistBytes(encode('\uFEFF#EXTM3U\r\n#EXTINF:-1 group-title="Français",Chaîne €uro\r\nhttp://h/s.ts\r\n'));
    expect(text.startsWith("#EXTM3U")).toBe(true);
    expect(parseM3U(text).entries).toMatchObject([{ name: "Chaîne €uro", category: "Français", url: "http://h/s.ts" }]);
  });

  it("maps the whole high range and long inputs", () => {
    const bytes = new Uint8Array(70_000).map((_, i) => 0x80 + (i % 128));
    const text = decodePlaylistBytes(bytes);
    expect(text).toHaveLength(70_000);
    expect(text.slice(0, 4)).toBe("€\u0081‚ƒ");
    expect(text.charCodeAt(0x7f)).toBe(0xff);
  });
});
