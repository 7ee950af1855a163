// The audio codec a live MPEG-TS declares in its programme map, read from
// streams ffmpeg makes, and this web view's verdict on it.
import { execFileSync } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync } from "node:fs";
import os from "node:os";
import path from "node:path";
import { afterAll, describe, expect, it } from "vitest";
import { declaredAudioCodecs, isUndecodableAudio } from "../../lib/livetv/audio-fix";

const dir = mkdtempSync(path.join(os.tmpdir(), "tolva-audio-fix-"));
afterAll(() => rmSync(dir, { recursive: true, force: true }));

function ts(name: string, audio: string[], video = true): Uint8Array {
  const file = path.join(dir, `${name}.ts`);
  execFileSync("ffmpeg", [
    "-hide_banner", "-loglevel", "error", "-nostdin", "-y",
    ...(video ? ["-f", "lavfi", "-i", "testsrc2=size=64x36:rate=10:duration=0.5"] : []),
    "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000:duration=0.5",
    ...(video ? ["-c:v", "libx264", "-preset", "ultrafast"] : []),
    ...audio, "-f", "mpegts", file,
  ]);
  return new Uint8Array(readFileSync(file));
}

describe("declared audio codecs", () => {
  it.each([
    ["aac", "aac", ["-c:a", "aac", "-b:a", "64k"]],
    ["ac3", "ac-3", ["-c:a", "ac3", "-b:a", "128k"]],
    ["eac3", "ec-3", ["-c:a", "eac3", "-b:a", "128k"]],
    ["mp2", "mpga", ["-c:a", "mp2", "-b:a", "128k"]],
    ["mp3", "mpga", ["-c:a", "libmp3lame", "-b:a", "64k"]],
    ["dts", "dts", ["-c:a", "dca", "-strict", "-2", "-ac", "2", "-b:a", "320k"]],
  ])("%s in MPEG-TS reads as %s", (name, want, args) => {
    expect(declaredAudioCodecs(ts(name, args as string[]))).toEqual([want]);
  });

  it("video only, cut short, or not a TS at all: nothing", () => {
    const video = ts("video", ["-an"]);
    expect(declaredAudioCodecs(video)).toEqual([]);
    expect(declaredAudioCodecs(ts("cut", ["-c:a", "aac"]).subarray(0, 100))).toEqual([]);
    expect(declaredAudioCodecs(new TextEncoder().encode("#EXTM3U\n".repeat(100)))).toEqual([]);
  });

  it("the programme map after leading garbage is still found", () => {
    const body = ts("late", ["-c:a", "dca", "-strict", "-2", "-ac", "2", "-b:a", "320k"]);
    const withJunk = new Uint8Array(body.length + 101);
    withJunk.set(body, 101);
    expect(declaredAudioCodecs(withJunk)).toEqual(["dts"]);
  });
});

describe("undecodable audio, by the web view's own answer", () => {
  // What this program's web view answers (checked in it): DTS refused; AC-3, E-AC-3, MPEG audio and AAC decoded.
  const webView = { isTypeSupported: (t: string) => !/dts[cex]/.test(t) };
  it.each([
    ["dts", true], ["DTS", true], ["ac-3", false], ["ec-3", false], ["mp2", false], ["mpga", false], ["aac", false], ["", false], [null, false], ["weird", false],
  ])("%s → %s", (codec, want) => {
    expect(isUndecodableAudio(codec, webView)).toBe(want);
  });
  it("a web view without MSE convicts nothing", () => {
    expect(isUndecodableAudio("dts", undefined)).toBe(false);
  });
});
