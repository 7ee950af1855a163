// @vitest-environment node
// The MP4 reader against a loopback range server on films cut by ffmpeg, and
// on small crafted heads for the bad-input cases.
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import os from "node:os";
import path from "node:path";
import { afterAll, afterEach, beforeAll, describe, expect, it, vi } from "vitest";
import { denseCues, expectedCues, makeTrackMedia, startRangeServer } from "../../../tests/fixtures/player-media/tracks.mjs";
import {
  clearMp4Cache,
  decodeTx3gSample,
  EXTRACTION_BYTE_BUDGET,
  isMp4Source,
  listMp4AudioTracks,
  mergeSampleRanges,
  openMp4SubtitleSession,
  type Mp4Cue,
} from "../../lib/player/player-runtime/mp4-tracks";

type Server = Awaited<ReturnType<typeof startRangeServer>>;
let media: Server;
let crafted: Server;
let craftedDir: string;
let mode: string | null = null;

const gets = (s: Server, name: string) => s.requests.filter((r) => r.method === "GET" && r.path === `/${name}`);

function box(type: string, size: number, body = 0): Uint8Array {
  const b = new Uint8Array(8 + body);
  new DataView(b.buffer).setUint32(0, size);
  for (let i = 0; i < 4; i++) b[4 + i] = type.charCodeAt(i);
  return b;
}
function concat(...parts: Uint8Array[]): Uint8Array {
  const out = new Uint8Array(parts.reduce((n, p) => n + p.length, 0));
  let at = 0;
  for (const p of parts) out.set(p, (at += p.length) - p.length);
  return out;
}

beforeAll(async () => {
  const dir = makeTrackMedia(path.join(os.tmpdir(), "tolva-track-media"));
  media = await startRangeServer(dir, () => mode);
  craftedDir = mkdtempSync(path.join(os.tmpdir(), "tolva-mp4-bad-"));
  const ftyp = box("ftyp", 16, 8);
  const big = new Uint8Array(16);
  new DataView(big.buffer).setUint32(0, 1);
  big.set([0x6d, 0x64, 0x61, 0x74], 4);
  new DataView(big.buffer).setBigUint64(8, 10n ** 12n);
  const files: Record<string, Uint8Array> = {
    "size3.mp4": concat(ftyp, box("free", 3)),
    "size0.mp4": concat(ftyp, box("mdat", 0, 32)),
    "big64.mp4": concat(ftyp, big),
    "moov70mb.mp4": concat(ftyp, box("moov", 70_000_000)),
    "random.mp4": Uint8Array.from({ length: 100_000 }, (_, i) => (i * 2654435761) >>> 24),
  };
  for (const [name, bytes] of Object.entries(files)) writeFileSync(path.join(craftedDir, name), bytes);
  crafted = await startRangeServer(craftedDir);
}, 120_000);

afterAll(async () => {
  await media?.close();
  await crafted?.close();
  rmSync(craftedDir, { recursive: true, force: true });
});

afterEach(() => {
  media.requests.length = 0;
  crafted.requests.length = 0;
  mode = null;
  clearMp4Cache();
  vi.restoreAllMocks();
});

async function collect(url: string, trackIndex: number, startAtSeconds = 0) {
  const session = await openMp4SubtitleSession(url);
  const batches: Mp4Cue[][] = [];
  await session!.extract(session!.tracks[trackIndex]!.trackId, { startAtSeconds, onCues: (c) => batches.push(c) });
  return { session: session!, batches };
}

describe("MP4 text tracks", () => {
  it.each([
    ["text-end.mp4", 3],
    ["text-fast.mp4", 1],
  ])("%s: both mov_text tracks, labelled, with their cues; %i requests to open", async (name, opens) => {
    const { session, batches } = await collect(media.url(name), 1);
    expect(gets(media, name).length).toBe(opens + 1);
    expect(session.tracks.map((t) => [t.language, t.label])).toEqual([["eng", "English"], ["deu", "German"]]);
    const cues = batches.flat().map((c) => ({ start: c.startSeconds, end: c.endSeconds, text: c.text }));
    expect(cues).toEqual(expectedCues("deu"));
    // The open is cached: another track and the audio list fetch no moov again.
    const before = gets(media, name).length;
    const again = await openMp4SubtitleSession(media.url(name));
    expect(again!.tracks.length).toBe(2);
    await listMp4AudioTracks(media.url(name));
    expect(gets(media, name).length).toBe(before);
  });

  it("starting mid-film fetches the range of the first cue ending after it first and the start last", async () => {
    const { batches } = await collect(media.url("text-sparse.mp4"), 0, 7);
    expect(batches.length).toBeGreaterThan(3);
    // Three workers share the rotated list [3, 4, 5, 0, 1, 2]: the first three ranges are asked
    // for at once and finish in any order; the start's ranges are asked for only as each ends.
    const texts = batches.map((b) => b.map((c) => c.text));
    expect(["eng cue 3", "eng cue 4", "eng cue 5"]).toEqual(expect.arrayContaining(texts[0]!));
    expect(texts.findIndex((t) => t.includes("eng cue 0"))).toBeGreaterThan(0);
    expect(texts.slice(0, 3).flat()).not.toContain("eng cue 2");
    expect(batches.flat().length).toBe(6);
  });

  // Text samples less than the merge gap apart through 13 MB of media data.
  it.each([
    ["from the start", 0],
    ["from 30 s", 30],
  ])("a low-bitrate film %s: the requests stay within the byte budget and cover the playhead", async (_n, at) => {
    const name = "text-dense.mp4";
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    const session = await openMp4SubtitleSession(media.url(name));
    const opened = gets(media, name).length;
    const batches: Mp4Cue[][] = [];
    await session!.extract(session!.tracks[0]!.trackId, { startAtSeconds: at, onCues: (c) => batches.push(c) });
    const ranges = gets(media, name).slice(opened).map((r) => r.range!.match(/^bytes=(\d+)-(\d+)$/)!.slice(1).map(Number) as [number, number]);
    const bytes = ranges.reduce((n, [a, b]) => n + b - a + 1, 0);
    expect(bytes).toBeLessThanOrEqual(EXTRACTION_BYTE_BUDGET);
    expect(bytes).toBeGreaterThan(EXTRACTION_BYTE_BUDGET - 512 * 1024);
    expect(warn.mock.calls.filter((c) => String(c[0]).includes("extraction byte budget exceeded")).length).toBe(1);
    const cues = batches.flat();
    const texts = new Set(cues.map((c) => c.text));
    const ahead = denseCues().filter((c) => c.end >= at).slice(0, 20);
    expect(ahead.filter((c) => !texts.has(c.text))).toEqual([]);
    // Whatever arrived is exact: each cue once, at its times.
    const all = new Map(denseCues().map((c) => [c.text, c]));
    expect(texts.size).toBe(cues.length);
    for (const c of cues) expect([c.startSeconds, c.endSeconds]).toEqual([all.get(c.text)!.start, all.get(c.text)!.end].map((v) => expect.closeTo(v, 3)));
    expect(cues.length).toBeGreaterThan(20);
    expect(cues.length).toBeLessThan(all.size);
  });

  it("lists the audio tracks of a two-audio MP4 and none of a non-MP4 URL", async () => {
    expect(await listMp4AudioTracks(media.url("audio2.mp4"))).toEqual([
      { trackId: 2, index: 0, language: "eng", codec: "mp4a.40.2" },
      { trackId: 3, index: 1, language: "fra", codec: "mp4a.40.2" },
    ]);
    expect(await listMp4AudioTracks(media.url("film.mkv"))).toEqual([]);
    expect(await openMp4SubtitleSession(media.url("film.mkv"))).toBeNull();
  });

  it("an aborted open passes the abort on and is not cached", async () => {
    const controller = new AbortController();
    const opening = openMp4SubtitleSession(media.url("text-end.mp4"), { signal: controller.signal });
    controller.abort();
    await expect(opening).rejects.toMatchObject({ name: "AbortError" });
    const fresh = await openMp4SubtitleSession(media.url("text-end.mp4"));
    expect(fresh!.tracks.length).toBe(2);
  });

  it.each([
    ["ignore-ranges", "server did not honor range request, skipping subtitle probe", 1],
    ["416", "server did not honor range request, skipping subtitle probe", 1],
  ])("a server answering %s: one warning, no tracks, no further request", async (m, text, requests) => {
    mode = m;
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    expect(await openMp4SubtitleSession(media.url("text-fast.mp4"))).toBeNull();
    expect(gets(media, "text-fast.mp4").length).toBe(requests);
    expect(warn.mock.calls.filter((c) => String(c[0]).includes(text)).length).toBe(1);
  });

  it.each([
    ["size3.mp4", "failed to parse a top-level box header"],
    ["size0.mp4", "no moov box found in file"],
    ["big64.mp4", "no moov box found in file"],
    ["moov70mb.mp4", "moov box exceeds the size cap"],
    ["random.mp4", "invalid box size|failed to parse|no moov|end of file"],
  ])("bad head %s: one warning, no tracks, nothing read past the head", async (name, text) => {
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    expect(await openMp4SubtitleSession(crafted.url(name))).toBeNull();
    const mp4Warnings = warn.mock.calls.filter((c) => String(c[0]).includes("[xt:mp4-subtitles]"));
    expect(mp4Warnings.length).toBe(1);
    expect(String(mp4Warnings[0]![0])).toMatch(new RegExp(text));
    for (const r of gets(crafted, name)) expect(r.range).toMatch(/^bytes=\d+-\d+$/);
    expect(gets(crafted, name).length).toBeLessThanOrEqual(2);
  });
});

describe("tx3g samples and ranges", () => {
  const sample = (text: Uint8Array, declared = text.length) => concat(Uint8Array.of(declared >> 8, declared & 255), text, Uint8Array.of(0, 0, 0, 12));
  it.each([
    ["UTF-8 with CR LF", sample(new TextEncoder().encode("Grüße\r\nzwei\rdrei")), "Grüße\nzwei\ndrei"],
    ["UTF-16 big-endian", sample(Uint8Array.of(0xfe, 0xff, 0, 0x48, 0, 0x69, 0x26, 0x3a)), "Hi☺"],
    ["UTF-16 little-endian, odd last byte", sample(Uint8Array.of(0xff, 0xfe, 0x48, 0, 0x69, 0, 0x21)), "Hi"],
    ["a length beyond the sample", sample(new TextEncoder().encode("cut"), 500).subarray(0, 5), "cut"],
  ])("%s", (_n, bytes, text) => {
    expect(decodeTx3gSample(bytes)).toBe(text);
  });
  it("no cue for an empty sample or fewer than 2 bytes", () => {
    expect(decodeTx3gSample(Uint8Array.of(0, 0, 1, 2))).toBeNull();
    expect(decodeTx3gSample(Uint8Array.of(1))).toBeNull();
  });
  it("merges samples with gaps up to 256 KiB, sorted by offset", () => {
    const K = 1024;
    expect(mergeSampleRanges([{ offset: 600 * K, size: 10 }, { offset: 0, size: 10 }, { offset: 256 * K + 10, size: 5 }])).toEqual([
      { start: 0, end: 256 * K + 15 },
      { start: 600 * K, end: 600 * K + 10 },
    ]);
  });
  it("a sample that would make a range longer than the cap starts a new one", () => {
    const K = 1024;
    const samples = Array.from({ length: 10 }, (_, i) => ({ offset: i * 200 * K, size: 100 * K }));
    expect(mergeSampleRanges(samples, 700 * K)).toEqual([
      { start: 0, end: 700 * K },
      { start: 800 * K, end: 1500 * K },
      { start: 1600 * K, end: 1900 * K },
    ]);
  });
  it("MP4 sources by MIME or path", () => {
    expect(isMp4Source("http://h/a.MOV?x=1", null)).toBe(true);
    expect(isMp4Source("http://h/a?x=.mp4", "video/quicktime")).toBe(true);
    expect(isMp4Source("http://h/a?x=.mp4", null)).toBe(false);
    expect(EXTRACTION_BYTE_BUDGET).toBe(8 * 1024 * 1024);
  });
});
