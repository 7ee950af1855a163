// The diagnostics archive's pure parts: the stored ZIP writer (checked by
// reading it back field by field), DOS stamps, the log budget, tails, names,
// README and INVENTORY texts, and the member list per situation.
import { describe, expect, it } from "vitest";
import {
  allocateLogBudget,
  buildBundleEntries,
  buildStoredZip,
  crc32,
  decodeLogTail,
  diagnosticsFileName,
  dosStamp,
  inventoryText,
  logHeader,
  receiverLogBaseName,
  recentLogFileNames,
  summarizePlaylists,
  withTimeout,
  type GatheredSources,
} from "../../lib/shell/diagnostic-bundle";

const enc = new TextEncoder();

function readZip(bytes: Uint8Array) {
  const v = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  const end = bytes.length - 22;
  expect(v.getUint32(end, true)).toBe(0x06054b50);
  const count = v.getUint16(end + 10, true);
  expect(v.getUint16(end + 8, true)).toBe(count);
  let at = v.getUint32(end + 16, true);
  const members = [];
  for (let i = 0; i < count; i++) {
    expect(v.getUint32(at, true)).toBe(0x02014b50);
    const flags = v.getUint16(at + 8, true);
    const method = v.getUint16(at + 10, true);
    const crc = v.getUint32(at + 16, true);
    const size = v.getUint32(at + 24, true);
    const nameLen = v.getUint16(at + 28, true);
    const local = v.getUint32(at + 42, true);
    const name = new TextDecoder().decode(bytes.subarray(at + 46, at + 46 + nameLen));
    expect(v.getUint32(local, true)).toBe(0x04034b50);
    const lnl = v.getUint16(local + 26, true);
    const data = bytes.subarray(local + 30 + lnl, local + 30 + lnl + size);
    members.push({ name, flags, method, crc, data, time: v.getUint16(at + 12, true), date: v.getUint16(at + 14, true) });
    at += 46 + nameLen;
  }
  return members;
}

describe("stored ZIP writer", () => {
  it("writes UTF-8 named stored members whose data and CRC read back; the size follows the formula", () => {
    const files = [
      { name: "README.txt", data: enc.encode("hello") },
      { name: "\\logs\\Ünïcode.log", data: enc.encode("x".repeat(1000)) },
      { name: "empty.json", data: new Uint8Array(0) },
    ];
    const zip = buildStoredZip(files);
    const names = files.map((f) => f.name.replace(/\\/g, "/").replace(/^\/+/, ""));
    const expected = 22 + files.reduce((n, f, i) => n + 76 + 2 * enc.encode(names[i]!).length + f.data.length, 0);
    expect(zip.length).toBe(expected);
    const back = readZip(zip);
    expect(back.map((m) => m.name)).toEqual(["README.txt", "logs/Ünïcode.log", "empty.json"]);
    for (const [i, m] of back.entries()) {
      expect(m.flags).toBe(0x0800);
      expect(m.method).toBe(0);
      expect([...m.data]).toEqual([...files[i]!.data]);
      expect(m.crc).toBe(crc32(files[i]!.data));
    }
  });

  it("computes the standard CRC-32", () => {
    expect(crc32(enc.encode("123456789"))).toBe(0xcbf43926);
    expect(crc32(new Uint8Array(0))).toBe(0);
  });

  it.each([
    ["13 December 2026 23:05:59", new Date(2026, 11, 13, 23, 5, 59), { time: 47293, date: 23949 }],
    ["a time in 1979", new Date(1979, 5, 1, 12, 0, 0), { time: 0, date: 33 }],
    ["no time", null, { time: 0, date: 33 }],
  ])("DOS stamp of %s", (_label, when, want) => {
    expect(dosStamp(when)).toEqual(want);
  });
});

describe("log selection", () => {
  it("gives nine 600,000-byte logs eight full slices and omits the ninth", () => {
    const a = allocateLogBudget(Array(9).fill(600_000));
    expect(a.slice(0, 8)).toEqual(Array(8).fill(524_288));
    expect(a[8]).toBe(0);
    expect(a.reduce((x, y) => x + y, 0)).toBe(4_194_304);
  });

  it("keeps a remainder only when it reaches the minimum slice; negative sizes count as 0", () => {
    expect(allocateLogBudget([100, -5, 50], 524_288, 120, 16)).toEqual([100, 0, 20]);
    expect(allocateLogBudget([100, 50], 524_288, 110, 16)).toEqual([100, 0]);
  });

  it("drops the partial first line of a cut tail; no line feed leaves nothing", () => {
    expect(decodeLogTail(enc.encode("tial line\nnext\nlast\n"), true)).toBe("next\nlast\n");
    expect(decodeLogTail(enc.encode("no line feed at all"), true)).toBe("");
    expect(decodeLogTail(enc.encode("whole\nfile"), false)).toBe("whole\nfile");
    expect(decodeLogTail(new Uint8Array([0x61, 0xff, 0x0a, 0x62]), false)).toBe("a\uFFFD\nb");
  });

  it("names fourteen days of logs back from today, newest first", () => {
    const names = recentLogFileNames(new Date(2026, 2, 2, 10), 14);
    expect(names).toHaveLength(14);
    expect(names.slice(0, 3)).toEqual(["app-2026-03-02.log", "app-2026-03-01.log", "app-2026-02-28.log"]);
  });

  it("writes the header of a complete and of a cut file", () => {
    expect(logHeader({ name: "a.log", sizeBytes: 10, includedBytes: 10, modifiedAt: null })).toBe("=== a.log: complete file ===\n");
    expect(logHeader({ name: "b.log", sizeBytes: 600_000, includedBytes: 524_288, modifiedAt: "2026-01-02T03:04:05.000Z" })).toBe(
      "=== b.log: last 512.0 KB of 585.9 KB, 73.9 KB of earlier lines omitted last written 2026-01-02T03:04:05.000Z ===\n",
    );
  });

  it("lists the inventory with padded states and sizes", () => {
    const text = inventoryText([
      { name: "app.log", sizeBytes: 600_000, modifiedAt: "2026-01-02T03:04:05.000Z", state: "truncated" },
      { name: "old.log", sizeBytes: 0, modifiedAt: null, state: "omitted" },
    ]);
    const lines = text.split("\n");
    expect(lines[1]).toBe("Bundle caps: 14 files, 512.0 KB per file, 4.0 MB total.");
    expect(lines[4]).toBe("truncated    585.9 KB  2026-01-02T03:04:05.000Z  app.log");
    expect(lines[5]).toBe("omitted           0 B  unknown mtime  old.log");
    expect(text.endsWith("\n")).toBe(false);
  });
});

describe("names", () => {
  it.each([
    ["Living Room TV", "10.0.0.2", "Living-Room-TV"],
    ["***", "fe80::1", "fe80-1"],
    ["!!", "", "device"],
    ["--Kitchen__tv--", "h", "Kitchen__tv"],
  ])("receiver %s at %s → %s", (name, host, want) => {
    expect(receiverLogBaseName(name, host)).toBe(want);
  });

  it("builds the file name from the trimmed version and the local minute", () => {
    const now = new Date(2026, 0, 5, 7, 9);
    expect(diagnosticsFileName("  1.2.3  ", now)).toBe("tolva-iptv-diagnostics-1.2.3-20260105-0709.zip");
    expect(diagnosticsFileName(null, now)).toBe("tolva-iptv-diagnostics-unknown-20260105-0709.zip");
  });
});

describe("members", () => {
  const base: GatheredSources = {
    createdAt: new Date("2026-05-01T10:00:00.000Z"),
    snapshot: { appVersion: "1.0.2" },
    netLog: { capacity: 200, recorded: 0, dropped: 0, entries: [] },
    playlists: summarizePlaylists([], null),
    diagnostic: null,
    logs: { files: [], inventory: [] },
    receivers: [],
  };

  it("holds exactly the four always-present members without host, diagnostic or receivers", () => {
    const entries = buildBundleEntries(base);
    expect(entries.map((e) => e.name)).toEqual(["README.txt", "snapshot.json", "network-log.json", "playlist-summary.json"]);
    expect(entries[0]!.text).not.toMatch(/Receiver-cast devices/);
    expect(entries[0]!.text).toContain("Created: 2026-05-01T10:00:00.000Z");
    expect(entries[0]!.text.endsWith("\n")).toBe(false);
  });

  it("adds logs, the inventory and receiver members in order, with README lines for each", () => {
    const entries = buildBundleEntries({
      ...base,
      snapshot: null,
      diagnostic: { verdict: "ok" },
      logs: {
        files: [{ name: "app.log", text: "GET http://u:secret@h/x?password=p1\n", sizeBytes: 40, includedBytes: 40, modifiedAt: null }],
        inventory: [{ name: "app.log", sizeBytes: 40, modifiedAt: null, state: "full" }],
      },
      receivers: [
        { deviceName: "Living Room TV", host: "10.0.0.2", status: "fetched", text: "live", streamedText: "s", streamedAt: "T1" },
        { deviceName: "Den", host: "10.0.0.3", status: "snapshot", text: "old", snapshotAt: "T0" },
        { deviceName: "Attic", host: "10.0.0.4", status: "unreachable" },
      ],
    });
    expect(entries.map((e) => e.name)).toEqual([
      "README.txt",
      "snapshot.json",
      "network-log.json",
      "playlist-summary.json",
      "diagnostic-result.json",
      "logs/app.log",
      "logs/INVENTORY.txt",
      "receiver-logs/Living-Room-TV.log",
      "receiver-logs/Living-Room-TV-session.log",
      "receiver-logs/Den-snapshot.log",
    ]);
    const byName = Object.fromEntries(entries.map((e) => [e.name, e.text]));
    expect(byName["snapshot.json"]).toBe("null");
    expect(byName["logs/app.log"]).not.toContain("secret");
    expect(byName["logs/app.log"]).not.toContain("p1");
    expect(byName["receiver-logs/Den-snapshot.log"]).toBe("Captured T0 (receiver unreachable during export)\nold");
    const readme = byName["README.txt"]!;
    expect(readme).toContain("- logs/app.log: complete app log file, redacted.");
    expect(readme).toContain("- receiver-logs/Den-snapshot.log: cached log tail from Den (receiver was unreachable during export).");
    expect(readme.split("\n").slice(-4)).toEqual([
      "Receiver-cast devices:",
      "- Living Room TV: fetched",
      "- Den: snapshot",
      "- Attic: unreachable",
    ]);
  });

  it("summarises playlists without hosts or credentials", () => {
    const s = summarizePlaylists(
      [
        { _id: "a", type: "xtream", serverUrl: "http://h", password: "pw", mirrors: [{}, {}], liveContainer: "ts", streamHeaders: { A: "1" } },
        "not an object",
        { _id: "b", type: "m3u", epgUrl: " http://e ", additionalEpgUrls: ["x"], disableProviderEpg: 1 },
      ],
      "b",
    );
    expect(s.activeIndex).toBe(2);
    expect(JSON.stringify(s)).not.toMatch(/http|pw/);
    expect(s.entries[0]).toMatchObject({ type: "xtream", mirrorCount: 2, hasMirrors: true, liveContainer: "ts", hasStreamHeaders: true });
    expect(s.entries[1]).toMatchObject({ type: "unknown", mirrorCount: 0, hasMirrors: false, liveContainer: null });
    expect(s.entries[2]).toMatchObject({ isActive: true, hasEpgOverride: true, additionalEpgUrlCount: 1, providerEpgDisabled: true });
  });
});

describe("time limits", () => {
  it("answers the fallback for late or failing work", async () => {
    expect(await withTimeout(new Promise((r) => setTimeout(() => r("late"), 50)), 5, "fallback")).toBe("fallback");
    expect(await withTimeout(Promise.reject(new Error("x")), 100, "fallback")).toBe("fallback");
    expect(await withTimeout(Promise.resolve("ok"), 100, "fallback")).toBe("ok");
  });
});
