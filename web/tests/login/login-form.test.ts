import { describe, expect, it } from "vitest";
import type { SchemeResolution } from "../../lib/provider/connection-test";
import {
  backupCandidates,
  bestAnswerIndex,
  checkLocalText,
  epgSettingsChanged,
  fileNameOfPath,
  liveEpgStatusLines,
  localEntry,
  shouldSwitchToTs,
  testAnswerMessage,
  titleFromFileName,
  validateEpg,
} from "../../lib/login/form";
import { looksLikeHlsPlaylist } from "../../lib/provider/m3u-parser";

describe("guide address checks", () => {
  it("a malformed primary fails at once without looking at the rows", () => {
    expect(validateEpg("ftp://x/guide.xml", ["ftp://also-bad"])).toEqual({
      ok: false,
      primaryInvalid: true,
      rows: [{ key: null, tone: null }],
    });
  });

  it.each<[string, string[], boolean, (string | null)[]]>([
    ["", [], true, []],
    ["http://a/g.xml", ["", "HTTPS://b/g.xml"], true, [null, null]],
    ["http://a/g.xml", ["http://a/g.xml"], false, ["login.epg.duplicateUrl"]],
    ["", ["http://b/x", "http://b/x"], false, [null, "login.epg.duplicateUrl"]],
    ["", ["http://", "http://a b/", "https://ok/x"], false, ["login.epg.invalidUrl", "login.epg.invalidUrl", null]],
    ["  http://a/g.xml  ", [" http://a/g.xml "], false, ["login.epg.duplicateUrl"]],
  ])("primary %j rows %j", (primary, rows, ok, keys) => {
    const r = validateEpg(primary, rows);
    expect(r.ok).toBe(ok);
    expect(r.rows.map((x) => x.key)).toEqual(keys);
  });

  it("duplicates warn, malformed rows are errors", () => {
    const r = validateEpg("http://a", ["http://a", "nope"]);
    expect(r.rows.map((x) => x.tone)).toEqual(["warning", "error"]);
  });

  it.each<[Record<string, unknown>, [string, string[], boolean], boolean]>([
    [{ epgUrl: "x", additionalEpgUrls: ["a"], disableProviderEpg: false }, ["x", ["a"], false], false],
    [{ additionalEpgUrls: [] }, ["", [], false], true],
    [{ epgUrl: "", }, ["", [], false], false],
    [{ epgUrl: "", disableProviderEpg: true }, ["", [], false], true],
    [{ epgUrl: "", additionalEpgUrls: ["a", "b"] }, ["", ["b", "a"], false], true],
  ])("guide settings changed: %j vs %j → %s", (stored, [epgUrl, additionalEpgUrls, disableProviderEpg], changed) => {
    expect(epgSettingsChanged(stored, { epgUrl, additionalEpgUrls, disableProviderEpg })).toBe(changed);
  });
});

describe("live guide status while editing", () => {
  const ok = (kind: string, url: string, count: number) => ({ url, kind, source: "custom", status: "ok", count, cached: false });
  const bad = (kind: string, url: string, error: string) => ({ url, kind, source: "custom", status: "error", error });
  it.each<[string, unknown, string, string[], string, string[]]>([
    ["the primary while the field holds its address", [ok("primary", "http://g/a.xml", 1234)], " http://g/a.xml ", [], "Loaded 1,234 programmes.", []],
    ["not once the field names another address", [ok("primary", "http://g/a.xml", 5)], "http://g/b.xml", [], "", []],
    ["nothing for an empty primary field (the provider's own guide)", [ok("primary", "http://p/xmltv.php", 5)], "", [], "", []],
    [
      "each additional row by its address, else nothing",
      [bad("additional", "http://g/c.xml", "HTTP 404"), ok("additional", "http://g/d.xml", 0)],
      "",
      ["http://g/d.xml", "http://g/c.xml", "http://g/e.xml", ""],
      "",
      ["Loaded 0 programmes.", "Failed: HTTP 404", "", ""],
    ],
    ["a primary source does not answer for a row", [ok("primary", "http://g/a.xml", 3)], "", ["http://g/a.xml"], "", [""]],
    ["a failure without a message", [{ url: "http://g/a.xml", kind: "primary", status: "error" }], "http://g/a.xml", [], "Failed: Unknown error", []],
    ["no sources", [], "http://g/a.xml", ["http://g/c.xml"], "", [""]],
    ["a report that is no list", null, "http://g/a.xml", [], "", []],
  ])("%s", (_n, sources, primary, rows, primaryText, rowTexts) => {
    const lines = liveEpgStatusLines(sources, primary, rows, "en-US");
    expect(lines.primary.text).toBe(primaryText);
    expect(lines.rows.map((r) => r.text)).toEqual(rowTexts);
  });

  it("tones follow the outcome", () => {
    const lines = liveEpgStatusLines([ok("primary", "http://a", 1), bad("additional", "http://b", "x")], "http://a", ["http://b", ""], "en-US");
    expect([lines.primary.tone, ...lines.rows.map((r) => r.tone)]).toEqual(["good", "error", null]);
  });
});

describe("backup domains", () => {
  it("skips empty servers, fills blank credentials from the primary, keeps typed ones", () => {
    expect(
      backupCandidates(
        [
          { serverUrl: " ", username: "x", password: "y" },
          { serverUrl: "http://b:8080 ", username: "", password: " " },
          { serverUrl: "http://c", username: "own", password: "pw" },
        ],
        " prim ",
        "pass",
      ),
    ).toEqual([
      { serverUrl: "http://b:8080", username: "prim", password: "pass" },
      { serverUrl: "http://c", username: "own", password: "pw" },
    ]);
    expect(backupCandidates([{ serverUrl: "http://b", username: "", password: "" }], "", "")).toEqual([]);
  });

  it("best answer: active over expired over inactive, first wins ties", () => {
    const a = (status: string) => ({ status }) as never;
    expect(bestAnswerIndex([a("inactive"), a("active")])).toBe(1);
    expect(bestAnswerIndex([a("expired"), a("expired")])).toBe(0);
    expect(bestAnswerIndex([a("unavailable"), a("inactive"), a("expired")])).toBe(2);
  });

  it.each<[boolean, unknown, string, boolean]>([
    [false, ["ts"], "m3u8", true],
    [false, ["m3u8", "ts"], "m3u8", false],
    [false, [], "m3u8", false],
    [false, null, "m3u8", false],
    [true, ["ts"], "m3u8", false],
    [false, ["ts"], "ts", false],
    [false, ["rtmp"], "m3u8", false],
  ])("switch to ts: touched %s formats %j current %s → %s", (touched, formats, current, expected) => {
    expect(shouldSwitchToTs(touched, formats, current)).toBe(expected);
  });
});

describe("messages of a test answer", () => {
  const res = (test: Record<string, unknown>, extra: Partial<SchemeResolution> = {}): SchemeResolution =>
    ({ scheme: "http", swapped: false, originalScheme: null, test, ...extra }) as SchemeResolution;
  it.each<["xtream" | "m3u", SchemeResolution, string]>([
    ["xtream", res({ status: "active" }), "Connected. Account is active."],
    ["xtream", res({ status: "expired", expDate: Date.UTC(2030, 0, 2, 12) }), "Account expired. Expires 1/2/30."],
    ["xtream", res({ status: "inactive" }), "Account is inactive."],
    ["xtream", res({ status: "unavailable", reason: "auth_rejected" }), "The server is reachable, but the username or password was rejected."],
    ["m3u", res({ status: "unavailable", reason: "auth_rejected" }), "Couldn't fetch the playlist"],
    ["xtream", res({ status: "unavailable", reason: "server_error", httpStatus: 502 }), "Server responded with HTTP 502. The URL might be wrong, or the server is busy."],
    ["xtream", res({ status: "unavailable", reason: "bad_response" }), "The server replied, but the response didn't look like an Xtream API. Is this an Xtream provider?"],
    ["m3u", res({ status: "unavailable", reason: "bad_response" }), "The server replied, but the response doesn't look like an M3U playlist."],
    ["xtream", res({ status: "unavailable" }), "Couldn't reach the server"],
    ["m3u", res({ status: "active", count: 1234 }), "Playlist looks good - 1,234 entries."],
    ["m3u", res({ status: "active", count: 0 }), "Playlist looks good."],
    ["m3u", res({ status: "active", count: 2 }, { swapped: true, scheme: "https" }), "Playlist looks good - 2 entries. Switched to HTTPS - your provider redirects HTTP."],
    ["xtream", res({ status: "active" }, { swapped: true, scheme: "http" }), "Connected. Account is active. Switched to HTTP - your provider doesn't support HTTPS."],
  ])("%s %j", (tab, r, text) => {
    expect(testAnswerMessage(tab, r, "en-US")).toBe(text);
  });
});

describe("local files", () => {
  it.each<[string, string]>([
    ["/home/u/news.M3U8", "news"],
    ["C:\\lists\\news.m3u", "news"],
    ["news.M3u", "news.M3u"],
    ["a.b.m3u8", "a.b"],
  ])("%s → title %s", (path, title) => {
    expect(titleFromFileName(fileNameOfPath(path))).toBe(title);
  });

  it.each<[string, string, boolean | string]>([
    ["empty", "", "login.status.localEmpty"],
    ["header", "#EXTM3U\n#EXTINF:-1,A\nhttp://a\n", true],
    ["EXTINF only, any case, blank before colon", "#extinf  :-1,A\nhttp://a\n", true],
    ["lower-case header alone", "#extm3u\nhttp://a\n", "login.status.localNotM3u"],
    ["HLS media playlist", "#EXTM3U\n#EXT-X-TARGETDURATION:6\n#EXTINF:6,\nseg.ts\n", "login.status.localNotM3u"],
    ["binary", "\u0000\u0001PNG", "login.status.localNotM3u"],
    ["marker after 4096 characters", "x".repeat(4096) + "#EXTM3U", "login.status.localNotM3u"],
  ])("%s", (_n, text, expected) => {
    const v = checkLocalText(text, looksLikeHlsPlaylist);
    expect(v.ok ? true : v.key).toBe(expected);
  });

  it("a text over 25 MiB is refused with its length as the size; exactly 25 MiB is taken", () => {
    const at = "#EXTM3U\n" + "x".repeat(26_214_400 - 8);
    expect(checkLocalText(at, looksLikeHlsPlaylist)).toEqual({ ok: true });
    expect(checkLocalText(at + "y", looksLikeHlsPlaylist)).toEqual({ ok: false, key: "login.status.localTooLarge", size: 26_214_401 });
  });

  it("the entry takes the header guide when the field is empty", () => {
    const common = { title: "", emoji: "", accent: "", epg: { epgUrl: "", additionalEpgUrls: [], disableProviderEpg: false } };
    expect(localEntry(common, { name: "news.m3u", text: "#EXTM3U" }, "http://g/x.xml")).toMatchObject({
      type: "local-m3u",
      title: "news",
      sourceName: "news.m3u",
      epgUrl: "http://g/x.xml",
      content: "#EXTM3U",
    });
    expect(localEntry({ ...common, epg: { ...common.epg, epgUrl: "http://own" } }, { name: "n", text: "" }, "http://g").epgUrl).toBe("http://own");
  });
});
