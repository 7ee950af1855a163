import { describe, expect, it } from "vitest";
import { m3uTextToChannels } from "../../lib/data/catalog";

const MASTER = "#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=800000\nlow/index.m3u8\n";
const LIST = [
  "#EXTM3U",
  '#EXTINF:-1 tvg-id="one.tv" tvg-chno="5" group-title="News;World" tvg-logo="http://l/1.png",One',
  "http://127.0.0.1/1.ts",
  "#EXTINF:-1 tvg-type=radio,",
  "http://127.0.0.1/nameless.mp3",
  "#EXTINF:-1,Two",
  "http://127.0.0.1/2.ts",
].join("\n");

describe("m3uTextToChannels", () => {
  it.each([
    ["an HLS master from an https address", MASTER, "https://127.0.0.1/master.m3u8", null, "Live stream", null],
    ["a DASH address", "<MPD/>", "http://127.0.0.1/a.mpd", "mpd", "Live stream", "mpd"],
  ])("%s is one direct-stream channel", (_n, body, url, manifest, name, wantManifest) => {
    const list = m3uTextToChannels(body, url, { userAgent: "UA/1", referer: "http://r/" }, "http://logo", manifest, "clearkey", "k:v");
    expect(list).toEqual([
      {
        id: 1,
        name,
        category: "Uncategorized",
        categories: ["Uncategorized"],
        logo: "http://logo",
        tvgShift: null,
        norm: "live stream uncategorized",
        url,
        isRadio: false,
        catchup: null,
        catchupDays: null,
        catchupSource: null,
        catchupCorrection: null,
        userAgent: "UA/1",
        referer: "http://r/",
        manifestType: wantManifest,
        drmScheme: "clearkey",
        licenseKey: "k:v",
      },
    ]);
  });

  it("an HLS text of a local file is parsed as a list", () => {
    expect(m3uTextToChannels(MASTER, "local-m3u://p")).toEqual([]);
  });

  it("numbers kept entries from 1 in file order and maps the M3U form", () => {
    const list = m3uTextToChannels(LIST, "http://127.0.0.1/get.php");
    expect(list.map((c) => [c.id, c.name])).toEqual([
      [1, "One"],
      [2, "Two"],
    ]);
    expect(list[0]).toMatchObject({
      tvgId: "one.tv",
      chno: 5,
      category: "News;World",
      categories: ["News", "World"],
      logo: "http://l/1.png",
      norm: "one news;world one tv",
    });
    expect(list[1]).toMatchObject({ category: "Uncategorized", categories: ["Uncategorized"], norm: "two uncategorized" });
    expect(list[1]).not.toHaveProperty("tvgId");
    expect(list[1]).not.toHaveProperty("chno");
  });
});
