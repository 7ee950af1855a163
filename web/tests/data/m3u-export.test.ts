import { execFile } from "node:child_process";
import { mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import os from "node:os";
import path from "node:path";
import { promisify } from "node:util";
import { afterAll, beforeAll, describe, expect, it, vi } from "vitest";
import { buildApiUrl, entryToCreds, type PlaylistEntry } from "../../lib/data/creds";
import { buildM3UEntriesForEntry, sanitizeFilename, setEnsureLiveForTests } from "../../lib/data/export-m3u";
import { parseM3U } from "../../lib/provider/m3u-parser";
import { serializeM3U, type M3uExportEntry, type M3uHeaderOptions } from "../../lib/provider/m3u-serializer";
import { buildCategoryMap, normalizeLiveStreams, type ChannelRecord } from "../../lib/data/tmdb-backfill";
import { startFakeProvider, type FakeProvider } from "../support/fake-provider";

vi.setConfig({ testTimeout: 60_000 });
const run = promisify(execFile);
const dir = path.join(__dirname, "../fixtures", "m3u-export");
const cases = readdirSync(dir)
  .filter((f) => f.endsWith(".json"))
  .map((f) => f.slice(0, -5));

const load = (name: string) =>
  JSON.parse(readFileSync(path.join(dir, `${name}.json`), "utf8")) as { header: M3uHeaderOptions; entries: M3uExportEntry[] };
const golden = (name: string) => readFileSync(path.join(dir, `${name}.m3u`), "utf8");
const cleaned = (v: unknown) => (typeof v === "string" ? v.replace(/[\u0000-\u001f]/g, "") : v);

describe("serializeM3U golden files", () => {
  it.each(cases)("%s is written byte for byte", (name) => {
    const { header, entries } = load(name);
    expect(serializeM3U(entries, header)).toBe(golden(name));
  });

  it.each(cases)("%s reads back through parseM3U with every field", (name) => {
    const { header, entries } = load(name);
    const parsed = parseM3U(golden(name));
    expect(parsed.entries).toHaveLength(entries.length);
    if (header.epgUrl) expect(parsed.epgUrl).toBe(header.epgUrl);
    parsed.entries.forEach((got, i) => {
      const want = entries[i]!;
      const categories = want.categories.length ? want.categories : want.category ? [cleaned(want.category)] : [];
      expect(got.url).toBe(cleaned(want.url));
      expect(got.categories).toEqual(categories);
      for (const k of ["logo", "tvgId", "tvgName", "chno", "catchupSource", "catchupCorrection", "tvgType", "userAgent", "referer", "manifestType", "drmScheme", "licenseKey"] as const) {
        expect([k, got[k]]).toEqual([k, cleaned(want[k])]);
      }
      for (const k of ["catchup", "catchupDays", "tvgShift"] as const) {
        expect([k, got[k]]).toEqual([k, want[k] ?? header[k] ?? null]);
      }
      expect(got.isRadio).toBe(want.isRadio);
      if (want.name) expect(got.name).toBe(cleaned(want.name));
    });
  });

  it("an empty list is the bare header; the text always ends with one line feed", () => {
    expect(serializeM3U([], {})).toBe("#EXTM3U\n");
    expect(serializeM3U([], { epgUrl: null, tvgShift: undefined })).toBe("#EXTM3U\n");
  });
});

describe("sanitizeFilename", () => {
  it.each<[string, string]>([
    ["CON", "_CON"],
    ["con.m3u", "_con.m3u"],
    ["", "download"],
    ["a/b:c*?\"<>|d", "a_b_c______d"],
    ["  many   spaces \t here ", "many spaces _ here"],
    ["..hidden...", "hidden"],
    ["x".repeat(250), "x".repeat(200)],
    ["LPT9.txt", "_LPT9.txt"],
    ["COM10", "COM10"],
  ])("%j → %j", (input, expected) => {
    expect(sanitizeFilename(input)).toBe(expected);
  });
});

describe("buildM3UEntriesForEntry", () => {
  let provider: FakeProvider;
  let tmp: string;
  beforeAll(async () => {
    provider = await startFakeProvider({ ports: 1, sizes: { live: 6, vod: 1, series: 1 } });
    tmp = mkdtempSync(path.join(os.tmpdir(), "xt-m3u-export-"));
  });
  afterAll(async () => {
    setEnsureLiveForTests(null);
    await provider.close();
    rmSync(tmp, { recursive: true, force: true });
  });

  const xtream = (): PlaylistEntry =>
    ({
      _id: "pl1",
      addedAt: 0,
      type: "xtream",
      title: "Fake",
      epgUrl: "",
      additionalEpgUrls: [],
      disableProviderEpg: false,
      serverUrl: provider.urls[0],
      username: provider.user,
      password: provider.pass,
      liveContainer: "m3u8",
    }) as PlaylistEntry;

  // The provider's live list, normalised as the catalogue stores it.
  async function providerChannels(): Promise<ChannelRecord[]> {
    const c = entryToCreds(xtream());
    const cats = await (await fetch(buildApiUrl(c, "get_live_categories"))).json();
    const list = await (await fetch(buildApiUrl(c, "get_live_streams"))).json();
    return normalizeLiveStreams(list, buildCategoryMap(cats));
  }

  it("an Xtream playlist exports built stream URLs and xc catch-up; unresolved channels are skipped", async () => {
    const channels = await providerChannels();
    expect(channels.length).toBe(6);
    const archived = channels.find((c) => c.tvArchive) ?? channels[0]!;
    archived.tvArchive = 1;
    archived.tvArchiveDuration = 3;
    const withUrl = { ...channels[1]!, url: "http://127.0.0.1:9/own.m3u8" };
    const list = [...channels.slice(0, 1), withUrl, ...channels.slice(2), { ...channels[0]!, unresolved: true, url: "" }, null];
    let asked: unknown[] = [];
    setEnsureLiveForTests(async (creds, id, options) => {
      asked = [creds.host, id, options.force];
      return list;
    });
    const { entries, skippedCount } = await buildM3UEntriesForEntry(xtream());
    expect(asked).toEqual([provider.urls[0], "pl1", true]);
    expect(skippedCount).toBe(2);
    expect(entries).toHaveLength(6);
    expect(entries[0]!.url).toBe(`${provider.urls[0]}/live/${provider.user}/${provider.pass}/${channels[0]!.id}.m3u8`);
    expect(entries[1]!.url).toBe("http://127.0.0.1:9/own.m3u8");
    const a = entries.find((e) => e.tvgId === archived.tvgId && e.name === archived.name)!;
    expect(a).toMatchObject({ catchup: "xc", catchupDays: 3, tvgName: null, tvgType: null });
    expect(entries.filter((e) => e !== a).every((e) => e.catchup === null)).toBe(true);

    // mpv opens the exported file and decodes a frame of each channel.
    const file = path.join(tmp, "export.m3u");
    writeFileSync(file, serializeM3U(entries.filter((e) => e.url.startsWith(provider.urls[0]!)).slice(0, 3), { epgUrl: null }));
    const { stdout, stderr } = await run(
      "mpv",
      ["--no-config", "--ytdl=no", "--load-scripts=no", "--vo=null", "--ao=null", "--frames=1", "--msg-level=all=v", `--playlist=${file}`],
      { timeout: 50_000, maxBuffer: 64 * 1024 * 1024 },
    ).catch((e) => ({ stdout: String(e.stdout ?? ""), stderr: String(e.stderr ?? "") + String(e) }));
    const out = stdout + stderr;
    expect(out).not.toMatch(/Failed to open|Errors when loading file/);
    expect((out.match(/Playing: /g) ?? []).length).toBe(3);
    expect((out.match(/first video frame after restart shown/g) ?? []).length).toBe(3);
  });

  it("ts container; a catalogue that is not a list exports nothing; a failing load passes its error on", async () => {
    const channels = await providerChannels();
    setEnsureLiveForTests(async () => channels.slice(0, 1));
    const ts = await buildM3UEntriesForEntry({ ...xtream(), liveContainer: "ts" });
    expect(ts.entries[0]!.url.endsWith(".ts")).toBe(true);
    setEnsureLiveForTests(async () => ({ not: "a list" }));
    expect(await buildM3UEntriesForEntry(xtream())).toEqual({ entries: [], skippedCount: 0 });
    setEnsureLiveForTests(async () => {
      throw new Error("load failed");
    });
    await expect(buildM3UEntriesForEntry(xtream())).rejects.toThrow("load failed");
    setEnsureLiveForTests(async () => [{ ...channels[0]!, url: "" }]);
    const m3u = await buildM3UEntriesForEntry({ ...xtream(), type: "m3u", url: "http://x" });
    expect(m3u).toEqual({ entries: [], skippedCount: 1 });
  });
});
