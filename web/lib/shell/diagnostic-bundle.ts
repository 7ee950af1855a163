// The diagnostics archive a user attaches to a problem report, built in the
// page: the environment record, the network log, a playlist summary without
// hosts or credentials, the last connection diagnostic, the tails of the
// program's log files and the paired receivers' logs, every text redacted.
// Its own small ZIP writer stores the members uncompressed.
import { getActiveEntry, getEntries } from "../data/creds";
import { formatBytes, sanitizeFileName } from "../platform/format";
import { hasHost, invoke } from "../platform/host";
import { redact } from "../platform/log";
import { getNetLogSnapshot } from "../provider/net-log";

export const MAX_LOG_FILES = 14;
export const LOG_FILE_CAP_BYTES = 524_288;
export const LOG_TOTAL_CAP_BYTES = 4_194_304;
export const LOG_MIN_SLICE_BYTES = 16_384;
export const APP_LOG_NAME_PATTERN = /^[^/\\]*\.log(\.bak)?$/;

export interface DiagnosticBundle {
  filename: string;
  bytes: Uint8Array;
  fileNames: string[];
}
export interface BundleEntry {
  name: string;
  text: string;
}
export interface BundleLogFile {
  name: string;
  text: string;
  sizeBytes: number;
  includedBytes: number;
  modifiedAt: string | null;
}
export type LogState = "full" | "truncated" | "omitted" | "unreadable";
export interface LogInventoryEntry {
  name: string;
  sizeBytes: number;
  modifiedAt: string | null;
  state: LogState;
}
export interface ReceiverLogCapture {
  deviceName: string;
  host: string;
  status: "fetched" | "streamed" | "snapshot" | "unreachable";
  text?: string;
  streamedText?: string;
  streamedAt?: string;
  snapshotAt?: string;
}
export interface PlaylistSummaryEntry {
  index: number;
  type: string;
  isActive: boolean;
  hasMirrors: boolean;
  mirrorCount: number;
  liveContainer: string | null;
  hasEpgOverride: boolean;
  additionalEpgUrlCount: number;
  providerEpgDisabled: boolean;
  hasStreamHeaders: boolean;
}
export interface PlaylistSummary {
  count: number;
  activeIndex: number;
  entries: PlaylistSummaryEntry[];
}
export interface GatheredSources {
  createdAt: Date;
  snapshot: unknown;
  netLog: unknown;
  playlists: PlaylistSummary;
  diagnostic: unknown;
  logs: { files: BundleLogFile[]; inventory: LogInventoryEntry[] };
  receivers: ReceiverLogCapture[];
}

const isObject = (v: unknown): v is Record<string, unknown> => !!v && typeof v === "object" && !Array.isArray(v);

// ---- pure pieces ----

export function summarizePlaylists(entries: unknown, activeId: string | null): PlaylistSummary {
  const list = Array.isArray(entries) ? entries : [];
  const activeIndex = activeId ? list.findIndex((e) => isObject(e) && e._id === activeId) : -1;
  return {
    count: list.length,
    activeIndex,
    entries: list.map((raw, index) => {
      const e = isObject(raw) ? raw : {};
      const mirrors = Array.isArray(e.mirrors) ? e.mirrors : null;
      return {
        index,
        type: typeof e.type === "string" ? e.type : "unknown",
        isActive: index === activeIndex,
        hasMirrors: !!mirrors && mirrors.length > 0,
        mirrorCount: mirrors ? mirrors.length : 0,
        liveContainer: typeof e.liveContainer === "string" ? e.liveContainer : null,
        hasEpgOverride: typeof e.epgUrl === "string" && e.epgUrl.trim() !== "",
        additionalEpgUrlCount: Array.isArray(e.additionalEpgUrls) ? e.additionalEpgUrls.length : 0,
        providerEpgDisabled: !!e.disableProviderEpg,
        hasStreamHeaders: isObject(e.streamHeaders) && Object.keys(e.streamHeaders).length > 0,
      };
    }),
  };
}

/** Bytes each log may contribute, in the given order. */
export function allocateLogBudget(sizes: number[], perFile = LOG_FILE_CAP_BYTES, total = LOG_TOTAL_CAP_BYTES, minSlice = LOG_MIN_SLICE_BYTES): number[] {
  let left = total;
  return sizes.map((size) => {
    if (left < minSlice) return 0;
    const a = Math.min(Math.max(0, size), perFile, left);
    left -= a;
    return a;
  });
}

const pad2 = (n: number) => String(n).padStart(2, "0");

/** "app-YYYY-MM-DD.log" for today and the days before it, newest first (local calendar days). */
export function recentLogFileNames(now: Date, days: number): string[] {
  const out: string[] = [];
  for (let i = 0; i < days; i++) {
    const d = new Date(now.getFullYear(), now.getMonth(), now.getDate() - i);
    out.push(`app-${d.getFullYear()}-${pad2(d.getMonth() + 1)}-${pad2(d.getDate())}.log`);
  }
  return out;
}

/** UTF-8 text of a log's bytes; a cut tail starts after its first line feed. */
export function decodeLogTail(bytes: Uint8Array, truncated: boolean): string {
  const text = new TextDecoder("utf-8", { fatal: false }).decode(bytes);
  if (!truncated) return text;
  const nl = text.indexOf("\n");
  return nl < 0 ? "" : text.slice(nl + 1);
}

const reduceName = (s: string) => s.replace(/[^A-Za-z0-9_-]+/g, "-").replace(/^-+|-+$/g, "");

export function receiverLogBaseName(deviceName: string, host: string): string {
  return reduceName(deviceName ?? "") || reduceName(host ?? "") || "device";
}

/** The work's result, or `fallback` when it fails or `ms` pass first. */
export function withTimeout<T>(work: Promise<T>, ms: number, fallback: T): Promise<T> {
  return new Promise<T>((resolve) => {
    const timer = setTimeout(() => resolve(fallback), ms);
    work.then(
      (v) => {
        clearTimeout(timer);
        resolve(v);
      },
      () => {
        clearTimeout(timer);
        resolve(fallback);
      },
    );
  });
}

export function logHeader(f: Pick<BundleLogFile, "name" | "sizeBytes" | "includedBytes" | "modifiedAt">): string {
  const suffix = f.modifiedAt ? ` last written ${f.modifiedAt}` : "";
  if (f.includedBytes < f.sizeBytes) {
    return (
      `=== ${f.name}: last ${formatBytes(f.includedBytes)} of ${formatBytes(f.sizeBytes)}, ` +
      `${formatBytes(f.sizeBytes - f.includedBytes)} of earlier lines omitted${suffix} ===\n`
    );
  }
  return `=== ${f.name}: complete file${suffix} ===\n`;
}

export function inventoryText(inventory: LogInventoryEntry[]): string {
  return [
    "App log files found on the device, newest first.",
    `Bundle caps: ${MAX_LOG_FILES} files, ${formatBytes(LOG_FILE_CAP_BYTES)} per file, ${formatBytes(LOG_TOTAL_CAP_BYTES)} total.`,
    "Files marked omitted are still on the device but were not attached.",
    "",
    ...inventory.map(
      (e) => `${e.state.padEnd(10)} ${formatBytes(e.sizeBytes).padStart(10)}  ${e.modifiedAt ?? "unknown mtime"}  ${e.name}`,
    ),
  ].join("\n");
}

const isCut = (f: BundleLogFile) => f.includedBytes < f.sizeBytes;

export function readmeText(g: GatheredSources): string {
  const lines = [
    "Tolva IPTV App diagnostic bundle",
    "",
    "This archive was generated by the app for a bug report. Usernames, passwords",
    "and tokens are stripped before these files are written; the playlist summary",
    "carries no host or URL at all. The network log and the app logs can still",
    "show the server names the app contacted, so review them before you attach",
    "this zip to a public GitHub issue.",
    "",
    `Created: ${g.createdAt.toISOString()}`,
    "",
    "Files included:",
    "- snapshot.json: app version, platform, and playback capability flags.",
    "- network-log.json: recent provider network requests, redacted.",
    "- playlist-summary.json: playlist types and counts, no hosts or credentials.",
  ];
  if (g.diagnostic) lines.push("- diagnostic-result.json: the most recent connection diagnostic run.");
  for (const f of g.logs.files) {
    const what = isCut(f)
      ? `last ${formatBytes(f.includedBytes)} of a ${formatBytes(f.sizeBytes)} app log file`
      : "complete app log file";
    lines.push(`- logs/${f.name}: ${what}, redacted.`);
  }
  if (g.logs.inventory.length) lines.push("- logs/INVENTORY.txt: every log file on the device, and what made it into this zip.");
  for (const r of g.receivers) {
    const base = receiverLogBaseName(r.deviceName, r.host);
    if (r.status === "fetched") {
      lines.push(`- receiver-logs/${base}.log: log tail fetched live from ${r.deviceName}.`);
      if (r.streamedText) lines.push(`- receiver-logs/${base}-session.log: log streamed from ${r.deviceName} while casting.`);
    } else if (r.status === "streamed") {
      lines.push(`- receiver-logs/${base}-session.log: log streamed from ${r.deviceName} while casting.`);
    } else if (r.status === "snapshot") {
      lines.push(`- receiver-logs/${base}-snapshot.log: cached log tail from ${r.deviceName} (receiver was unreachable during export).`);
    }
  }
  if (g.receivers.length) {
    lines.push("", "Receiver-cast devices:", ...g.receivers.map((r) => `- ${r.deviceName}: ${r.status}`));
  }
  return lines.join("\n");
}

const json2 = (v: unknown) => (v === null || v === undefined ? "null" : JSON.stringify(v, null, 2));
const streamHeader = (at?: string) => `Streamed over /events while casting, last line ${at ?? "unknown time"}\n`;
const snapshotHeader = (at?: string) => `Captured ${at ?? "unknown time"} (receiver unreachable during export)\n`;

export function buildBundleEntries(g: GatheredSources): BundleEntry[] {
  const out: BundleEntry[] = [
    { name: "README.txt", text: readmeText(g) },
    { name: "snapshot.json", text: g.snapshot ? redact(json2(g.snapshot)) : "null" },
    { name: "network-log.json", text: g.netLog ? redact(json2(g.netLog)) : "null" },
    { name: "playlist-summary.json", text: redact(json2(g.playlists)) },
  ];
  if (g.diagnostic) out.push({ name: "diagnostic-result.json", text: redact(json2(g.diagnostic)) });
  for (const f of g.logs.files) out.push({ name: `logs/${f.name}`, text: logHeader(f) + redact(f.text) });
  if (g.logs.inventory.length) out.push({ name: "logs/INVENTORY.txt", text: inventoryText(g.logs.inventory) });
  for (const r of g.receivers) {
    const base = receiverLogBaseName(r.deviceName, r.host);
    if (r.status === "fetched") {
      out.push({ name: `receiver-logs/${base}.log`, text: redact(r.text ?? "") });
      if (r.streamedText) out.push({ name: `receiver-logs/${base}-session.log`, text: redact(streamHeader(r.streamedAt) + r.streamedText) });
    } else if (r.status === "streamed") {
      out.push({ name: `receiver-logs/${base}-session.log`, text: redact(streamHeader(r.streamedAt) + (r.text ?? "")) });
    } else if (r.status === "snapshot") {
      out.push({ name: `receiver-logs/${base}-snapshot.log`, text: redact(snapshotHeader(r.snapshotAt) + (r.text ?? "")) });
    }
  }
  return out;
}

export function diagnosticsFileName(version: string | null | undefined, now: Date): string {
  const v = typeof version === "string" && version.trim() ? version.trim() : "unknown";
  const stamp =
    `${now.getFullYear()}${pad2(now.getMonth() + 1)}${pad2(now.getDate())}-` + `${pad2(now.getHours())}${pad2(now.getMinutes())}`;
  return sanitizeFileName(`tolva-iptv-diagnostics-${v}-${stamp}.zip`);
}

// ---- ZIP writer ----

let crcTable: Uint32Array | null = null;

export function crc32(data: Uint8Array): number {
  if (!crcTable) {
    crcTable = new Uint32Array(256);
    for (let n = 0; n < 256; n++) {
      let c = n;
      for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
      crcTable[n] = c >>> 0;
    }
  }
  let crc = 0xffffffff;
  for (let i = 0; i < data.length; i++) crc = crcTable[(crc ^ data[i]!) & 0xff]! ^ (crc >>> 8);
  return (crc ^ 0xffffffff) >>> 0;
}

/** DOS time and date of a local time; before 1980 (or none) it is 1 January 1980, 00:00. */
export function dosStamp(when: Date | null | undefined): { time: number; date: number } {
  if (!when || Number.isNaN(when.getTime()) || when.getFullYear() < 1980) return { time: 0, date: 33 };
  return {
    time: when.getHours() * 2048 + when.getMinutes() * 32 + Math.floor(when.getSeconds() / 2),
    date: (when.getFullYear() - 1980) * 512 + (when.getMonth() + 1) * 32 + when.getDate(),
  };
}

export interface ZipFile {
  name: string;
  data: Uint8Array;
  modifiedAt?: Date | null;
}

export function buildStoredZip(files: ZipFile[]): Uint8Array {
  const enc = new TextEncoder();
  const chunks: Uint8Array[] = [];
  const central: Uint8Array[] = [];
  let offset = 0;
  for (const f of files) {
    const name = enc.encode(f.name.replace(/\\/g, "/").replace(/^\/+/, ""));
    const { time, date } = dosStamp(f.modifiedAt ?? null);
    const crc = crc32(f.data);
    const local = new DataView(new ArrayBuffer(30));
    local.setUint32(0, 0x04034b50, true);
    local.setUint16(4, 20, true);
    local.setUint16(6, 0x0800, true);
    local.setUint16(8, 0, true);
    local.setUint16(10, time, true);
    local.setUint16(12, date, true);
    local.setUint32(14, crc, true);
    local.setUint32(18, f.data.length, true);
    local.setUint32(22, f.data.length, true);
    local.setUint16(26, name.length, true);
    local.setUint16(28, 0, true);
    chunks.push(new Uint8Array(local.buffer), name, f.data);
    const cd = new DataView(new ArrayBuffer(46));
    cd.setUint32(0, 0x02014b50, true);
    cd.setUint16(4, 20, true);
    cd.setUint16(6, 20, true);
    cd.setUint16(8, 0x0800, true);
    cd.setUint16(10, 0, true);
    cd.setUint16(12, time, true);
    cd.setUint16(14, date, true);
    cd.setUint32(16, crc, true);
    cd.setUint32(20, f.data.length, true);
    cd.setUint32(24, f.data.length, true);
    cd.setUint16(28, name.length, true);
    cd.setUint32(42, offset, true);
    central.push(new Uint8Array(cd.buffer), name);
    offset += 30 + name.length + f.data.length;
  }
  const cdSize = central.reduce((n, c) => n + c.length, 0);
  const end = new DataView(new ArrayBuffer(22));
  end.setUint32(0, 0x06054b50, true);
  end.setUint16(8, files.length, true);
  end.setUint16(10, files.length, true);
  end.setUint32(12, cdSize, true);
  end.setUint32(16, offset, true);
  const all = [...chunks, ...central, new Uint8Array(end.buffer)];
  const out = new Uint8Array(all.reduce((n, c) => n + c.length, 0));
  let at = 0;
  for (const c of all) {
    out.set(c, at);
    at += c.length;
  }
  return out;
}

// ---- sources ----

interface DirEntry {
  name: string;
  isFile?: boolean;
  isDirectory?: boolean;
}
interface Stat {
  size: number;
  mtime: number | null;
}

function fromBase64(b64: string): Uint8Array {
  const bin = atob(b64);
  const out = new Uint8Array(bin.length);
  for (let i = 0; i < bin.length; i++) out[i] = bin.charCodeAt(i);
  return out;
}

async function statOf(path: string): Promise<Stat> {
  try {
    const s = await invoke<{ size?: number; mtime?: number | null }>("plugin:fs|stat", { path });
    return { size: typeof s.size === "number" ? s.size : 0, mtime: typeof s.mtime === "number" ? s.mtime : null };
  } catch {
    return { size: 0, mtime: null };
  }
}

const iso = (ms: number | null) => (ms ? new Date(ms).toISOString() : null);

/** Tails of the program's log files within the archive's caps. */
export async function collectAppLogs(now = new Date()): Promise<GatheredSources["logs"]> {
  if (!hasHost()) return { files: [], inventory: [] };
  const dir = await invoke<string>("plugin:path|resolve_directory", { directory: "AppLog" });
  const join = (n: string) => `${dir.replace(/\/+$/, "")}/${n}`;
  let names: string[];
  try {
    const list = await invoke<DirEntry[]>("plugin:fs|read_dir", { path: dir });
    names = list.filter((e) => e.isFile !== false && APP_LOG_NAME_PATTERN.test(e.name)).map((e) => e.name);
  } catch {
    names = [];
    for (const n of recentLogFileNames(now, 14)) {
      const there = await invoke<boolean>("plugin:fs|exists", { path: join(n) }).catch(() => false);
      if (there) names.push(n);
    }
  }
  const found = await Promise.all(names.map(async (name, i) => ({ name, i, ...(await statOf(join(name))) })));
  found.sort((a, b) => (b.mtime ?? 0) - (a.mtime ?? 0) || a.i - b.i);
  const candidates = found.slice(0, MAX_LOG_FILES);
  const budget = allocateLogBudget(candidates.map((c) => c.size));
  const files: BundleLogFile[] = [];
  const inventory: LogInventoryEntry[] = [];
  for (let k = 0; k < candidates.length; k++) {
    const c = candidates[k]!;
    const allot = budget[k]!;
    if (allot === 0) {
      inventory.push({ name: c.name, sizeBytes: c.size, modifiedAt: iso(c.mtime), state: "omitted" });
      continue;
    }
    try {
      // Only the tail is read: the file's length now (it may have grown since), then its last `allot` bytes.
      const length = (await statOf(join(c.name))).size;
      const cut = length > allot;
      const offset = cut ? length - allot : 0;
      const bytes = fromBase64(
        await invoke<string>("plugin:fs|read_file_range", { path: join(c.name), offset, length: cut ? allot : length }),
      );
      const real = Math.max(length, offset + bytes.length);
      const isTruncated = cut || real > bytes.length;
      files.push({
        name: c.name,
        text: decodeLogTail(bytes, isTruncated),
        sizeBytes: real,
        includedBytes: isTruncated ? allot : real,
        modifiedAt: iso(c.mtime),
      });
      inventory.push({ name: c.name, sizeBytes: real, modifiedAt: iso(c.mtime), state: isTruncated ? "truncated" : "full" });
    } catch {
      inventory.push({ name: c.name, sizeBytes: c.size, modifiedAt: iso(c.mtime), state: "unreadable" });
    }
  }
  for (const c of found.slice(MAX_LOG_FILES)) {
    inventory.push({ name: c.name, sizeBytes: c.size, modifiedAt: iso(c.mtime), state: "omitted" });
  }
  return { files, inventory };
}

export async function collectReceiverLogs(): Promise<ReceiverLogCapture[]> {
  const sender = await import("../cast/tv-cast");
  const devices = sender.listTvDevices();
  if (!devices.length) return [];
  const cached = sender.getReceiverLogSnapshots();
  const fetched = await Promise.allSettled(devices.map((d) => sender.fetchReceiverLogs(d)));
  return devices.map((d, i) => {
    const live = fetched[i]!.status === "fulfilled" ? (fetched[i] as PromiseFulfilledResult<string | null>).value : null;
    const tail = cached[d.name];
    const base = { deviceName: d.name, host: d.host };
    if (live) {
      return tail?.source === "stream" && tail.text
        ? { ...base, status: "fetched" as const, text: live, streamedText: tail.text, ...(tail.at ? { streamedAt: tail.at } : {}) }
        : { ...base, status: "fetched" as const, text: live };
    }
    if (tail?.source === "stream" && tail.text) return { ...base, status: "streamed" as const, text: tail.text, ...(tail.at ? { streamedAt: tail.at } : {}) };
    if (tail?.text) return { ...base, status: "snapshot" as const, text: tail.text, ...(tail.at ? { snapshotAt: tail.at } : {}) };
    return { ...base, status: "unreachable" as const };
  });
}

export async function collectDiagnosticBundle(): Promise<DiagnosticBundle> {
  const createdAt = new Date();
  const guarded = <T>(work: () => Promise<T>, ms: number, fallback: T) =>
    withTimeout(Promise.resolve().then(work), ms, fallback);
  const [snapshot, netLog, playlists, diagnostic, logs, receivers] = await Promise.all([
    guarded(async () => (await import("../player/diagnostic-snapshot")).collectSessionSnapshot(), 5000, null as unknown),
    guarded(async () => getNetLogSnapshot() as unknown, 2000, null as unknown),
    guarded(
      async () => {
        const [entries, active] = await Promise.all([getEntries(), getActiveEntry()]);
        return summarizePlaylists(Array.isArray(entries) ? entries : [], typeof active?._id === "string" ? active._id : null);
      },
      2000,
      { count: 0, activeIndex: -1, entries: [] } as PlaylistSummary,
    ),
    guarded(async () => (await import("../data/diagnostic")).getLastDiagnosticResult() as unknown, 2000, null as unknown),
    guarded(() => collectAppLogs(createdAt), 5000, { files: [], inventory: [] } as GatheredSources["logs"]),
    guarded(collectReceiverLogs, 7000, [] as ReceiverLogCapture[]),
  ]);
  const entries = buildBundleEntries({ createdAt, snapshot, netLog, playlists, diagnostic, logs, receivers });
  const enc = new TextEncoder();
  const bytes = buildStoredZip(entries.map((e) => ({ name: e.name, data: enc.encode(e.text), modifiedAt: createdAt })));
  const version = isObject(snapshot) && typeof snapshot.appVersion === "string" ? snapshot.appVersion : null;
  return { filename: diagnosticsFileName(version, createdAt), bytes, fileNames: entries.map((e) => e.name) };
}
