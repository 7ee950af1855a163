import { describe, expect, it } from "vitest";
import { MAX_PASTE_CHARS, loginStatusKey, parsePastedLinks, parsePlaylistLink } from "../../lib/tv/tv-login";

const x = (serverUrl: string, username: string, password: string) => ({ type: "xtream", serverUrl, username, password });

describe("parsePlaylistLink", () => {
  it.each([
    ["http://tv.example:8080/get.php?username=al&password=s3&type=m3u_plus", x("http://tv.example:8080", "al", "s3")],
    ["tv.example:8080/get.php?username=al&password=s3", x("http://tv.example:8080", "al", "s3")],
    ["  https://tv.example/player_api.php?username=%20al%20&password=p%26q  ", x("https://tv.example", "al", "p&q")],
    ["http://tv.example/LIST.M3U8", { type: "m3u", url: "http://tv.example/LIST.M3U8" }],
    ["http://tv.example/get.php?username=al&type=m3u", { type: "m3u", url: "http://tv.example/get.php?username=al&type=m3u" }],
    ["http://tv.example/list.m3u?x=1", { type: "m3u", url: "http://tv.example/list.m3u?x=1" }],
    ["http://tv.example/get.php?username=al&password=", null],
    ["http://tv.example/index.html", null],
    ["ftp://tv.example/list.m3u", null],
    ["file:///home/al/list.m3u", null],
    ["javascript:alert(1)//list.m3u", null],
    ["", null],
    ["   ", null],
    ["http://exa mple/list.m3u", null],
  ])("%s", (text, expected) => {
    expect(parsePlaylistLink(text)).toEqual(expected);
  });
});

describe("parsePastedLinks", () => {
  const a = "http://a.example:8080/get.php?username=u1&password=p1";
  const b = "b.example/get.php?username=u2&password=p2";
  const c = "https://c.example:2083/get.php?username=u3&password=p3";
  const m = "http://m.example/list.m3u8";
  it.each([
    ["three Xtream links over spaces and lines", `${a} ${b}\n\n${c}`, { type: "xtream", entries: [
      { serverUrl: "http://a.example:8080", username: "u1", password: "p1" },
      { serverUrl: "http://b.example", username: "u2", password: "p2" },
      { serverUrl: "https://c.example:2083", username: "u3", password: "p3" },
    ] }],
    ["an Xtream link then an M3U link keeps only the first", `${a}\n${m}`, { type: "xtream", entries: [{ serverUrl: "http://a.example:8080", username: "u1", password: "p1" }] }],
    ["an M3U link first decides", `${m} ${a}`, { type: "m3u", url: m }],
    ["unparsable pieces are dropped", `hello ${b} ftp://x/list.m3u`, { type: "xtream", entries: [{ serverUrl: "http://b.example", username: "u2", password: "p2" }] }],
    ["nothing usable", "just some words", null],
    ["a text longer than a paste of links", `${a} ${"x".repeat(MAX_PASTE_CHARS)}`, null],
  ])("%s", (_name, text, expected) => {
    expect(parsePastedLinks(text)).toEqual(expected);
  });
});

describe("loginStatusKey", () => {
  it.each([
    ["xtream", { status: "active" }, "login.status.connected"],
    ["xtream", { status: "expired" }, "login.status.expired"],
    ["xtream", { status: "unavailable", reason: "auth_rejected" }, "login.status.badCredentials"],
    ["m3u", { status: "unavailable", reason: "auth_rejected" }, "login.status.playlistFetchFailed"],
    ["xtream", { status: "unavailable", reason: "bad_response" }, "login.status.badResponseXtream"],
    ["m3u", { status: "unavailable", reason: "bad_response" }, "login.status.badResponseM3U"],
    ["m3u", { status: "unavailable", reason: "timeout" }, "login.status.timeout"],
    ["xtream", { status: "unavailable", reason: "http_error", httpStatus: 502 }, "login.status.httpError"],
    ["xtream", { status: "unavailable" }, "login.status.serverUnreachable"],
    ["m3u", { status: "unavailable", reason: "unknown" }, "login.status.playlistFetchFailed"],
  ] as const)("%s %j", (method, test, key) => {
    expect(loginStatusKey(method, test as never).key).toBe(key);
  });
  it("carries the HTTP status", () => {
    expect(loginStatusKey("m3u", { status: "unavailable", reason: "server_error", httpStatus: 503 } as never).vars).toEqual({ status: 503 });
  });
});
