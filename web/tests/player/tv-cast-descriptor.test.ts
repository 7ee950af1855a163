import { describe, expect, it } from "vitest";
import {
  buildLiveCastDescriptor,
  buildVodCastDescriptor,
  castDescriptorWithMime,
  isCastableSrc,
  isLiveCastSession,
  isRtspSrc,
  parsePlayRequest,
} from "../../lib/player/tv-cast-descriptor";

describe("isCastableSrc", () => {
  it.each([
    ["http://192.168.1.10/a.m3u8", {}, true],
    ["https://cdn.example/a.mp4", {}, true],
    ["rtsp://192.168.1.10/cam", { live: true }, true],
    ["rtsp://192.168.1.10/cam", {}, false],
    ["rtsp://192.168.1.10/cam", { live: false }, false],
    ["ftp://192.168.1.10/a.mp4", { live: true }, false],
    ["file:///tmp/a.mp4", {}, false],
    ["data:video/mp4;base64,AAAA", {}, false],
    ["http://localhost:8080/a.m3u8", {}, false],
    ["http://LocalHost/a.m3u8", {}, false],
    ["http://127.0.0.1:9000/a.ts", {}, false],
    ["tolva://localhost/movies", {}, false],
    ["http://127.0.0.2/a.ts", {}, true],
    ["http://[::1]/a.ts", {}, true],
    ["http://user:pw@10.0.0.5/a.ts", {}, true],
    ["/relative/a.m3u8", {}, false],
    ["not a url", {}, false],
    ["", {}, false],
  ])("%s %o → %s", (url, opts, want) => {
    expect(isCastableSrc(url, opts)).toBe(want);
  });

  it("isRtspSrc", () => {
    expect(isRtspSrc("RTSP://10.0.0.1/x")).toBe(true);
    expect(isRtspSrc("http://10.0.0.1/x")).toBe(false);
    expect(isRtspSrc("rtsp cam")).toBe(false);
  });
});

describe("builders", () => {
  it.each([
    ["rtsp://10.0.0.1/cam", "application/x-rtsp"],
    ["http://10.0.0.1/live/1.ts", "application/x-mpegURL"],
    ["http://10.0.0.1/live/1.m3u8", "application/x-mpegURL"],
  ])("live %s → %s", (src, mime) => {
    expect(buildLiveCastDescriptor({ src, title: "T" })).toEqual({ v: 1, src, mime, isLive: true, title: "T" });
  });

  it("live keeps given fields in order, null passing through", () => {
    const d = buildLiveCastDescriptor({ src: "http://a/b", title: "T", preferNativeHls: true, headers: null, logo: "http://a/l.png", drm: { drmScheme: "widevine" } });
    expect(Object.keys(d)).toEqual(["v", "src", "mime", "isLive", "title", "logo", "drm", "headers", "preferNativeHls"]);
    expect(d.headers).toBeNull();
  });

  it.each([
    ["http://a/film.mp4", "video/mp4"],
    ["http://a/film", "video/mp4"],
    ["http://a/film?x=.m3u8", "video/mp4"],
    ["http://a/film.M3U8?token=1", "application/x-mpegURL"],
    ["http://a/film.mkv", "video/x-matroska"],
    ["", "video/mp4"],
  ])("film %s → %s", (src, mime) => {
    expect(buildVodCastDescriptor({ src, title: "" }).mime).toBe(mime);
  });

  it.each([
    [-5, false],
    [Number.NaN, false],
    [Number.POSITIVE_INFINITY, false],
    ["12", false],
    [0, true],
    [42.5, true],
  ])("resume %s kept: %s", (resume, kept) => {
    const d = buildVodCastDescriptor({ src: "http://a/b.mp4", title: "T", resumeSeconds: resume, durationSeconds: resume });
    expect("resumeSeconds" in d).toBe(kept);
    expect("durationSeconds" in d).toBe(kept);
  });

  it("with a given type is never live and keeps the timeline offset", () => {
    const d = castDescriptorWithMime({ src: "http://a/b", mime: "video/MP2T", title: "T", timelineOffsetSeconds: 30, resumeSeconds: -1 });
    expect(d).toEqual({ v: 1, src: "http://a/b", mime: "video/MP2T", isLive: false, title: "T", timelineOffsetSeconds: 30 });
  });

  it("isLiveCastSession", () => {
    const vod = buildVodCastDescriptor({ src: "http://a/b", title: "T" });
    const withDuration = buildVodCastDescriptor({ src: "http://a/b", title: "T", durationSeconds: 3600 });
    const ctx = { liveContext: { playlistId: "p", channelIds: ["1"], index: 0 } };
    expect(isLiveCastSession(vod, ctx)).toBe(true);
    expect(isLiveCastSession(withDuration, ctx)).toBe(false);
    expect(isLiveCastSession(vod)).toBe(false);
    expect(isLiveCastSession(buildLiveCastDescriptor({ src: "http://a/b", title: "" }))).toBe(true);
  });
});

describe("parsePlayRequest", () => {
  const base = { v: 1, src: "http://192.168.1.10/a.m3u8", mime: "application/x-mpegURL", isLive: true, title: "News" };

  it.each([
    ["v 2", { ...base, v: 2 }],
    ["null title", { ...base, title: null }],
    ["empty mime", { ...base, mime: "" }],
    ["rtsp not live", { ...base, src: "rtsp://10.0.0.1/c", isLive: false }],
    ["isLive text", { ...base, isLive: "true" }],
    ["loopback source", { ...base, src: "http://127.0.0.1/a.m3u8" }],
    ["array", [base]],
    ["null", null],
    ["text", JSON.stringify(base)],
  ])("refuses %s", (_n, value) => {
    expect(parsePlayRequest(value)).toBeNull();
  });

  it("copies what is valid and drops the rest", () => {
    const got = parsePlayRequest({
      ...base,
      logo: "",
      drm: [{ drmScheme: "x" }],
      headers: { userAgent: 5, referer: 6, cookie: "c" },
      resumeSeconds: -1,
      durationSeconds: 100,
      timelineOffsetSeconds: "5",
      preferNativeHls: false,
      extra: "x",
    });
    expect(got).toEqual({ ...base, durationSeconds: 100, preferNativeHls: false });
  });

  it("keeps listed drm and header keys with string or null values", () => {
    const got = parsePlayRequest({
      ...base,
      logo: "http://a/l.png",
      drm: { manifestType: "dash", drmScheme: null, licenseKey: "http://lic", other: "x" },
      headers: { userAgent: "UA", referer: null, cookie: "secret" },
    });
    expect(got?.drm).toEqual({ manifestType: "dash", drmScheme: null, licenseKey: "http://lic" });
    expect(got?.headers).toEqual({ userAgent: "UA", referer: null });
    expect(got?.logo).toBe("http://a/l.png");
  });

  it("accepts a live rtsp source", () => {
    expect(parsePlayRequest({ ...base, src: "rtsp://10.0.0.1/c", mime: "application/x-rtsp" })?.src).toBe("rtsp://10.0.0.1/c");
  });
});
