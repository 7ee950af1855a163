// How a film or episode is played: straight in the web view, remuxed by the
// media tool, or not in the window at all; probes of a source's first bytes;
// the search for a playable twin of a mislabelled or AVI source; and the
// per-playlist list of titles that are remuxed from now on.
import { logger } from "../../platform/log";
import { providerFetch } from "../../provider/provider-fetch";

export type Container = "mkv" | "avi";
export type SniffedContainer = "mkv" | "mp4" | "avi" | "ts";
export type ContainerPlan = { mode: "direct" } | { mode: "remux" } | { mode: "unsupported"; container: Container };
export interface PlanInputs {
  desktop: boolean;
  windows: boolean;
  remuxAvailable: boolean;
  pinned: boolean;
}
export interface Alternative {
  url: string;
  container: "mkv" | "mp4";
}
export type SourceHealth = "media" | "not-media" | "unreachable";

const HEAD_TIMEOUT_MS = 8000;
const HEAD_MAX = 512;
const SNIFF_MIN = 12;
export const HEDGE_MS = 1800;
const ALTERNATIVE_CACHE_SIZE = 200;

function containerOfName(path: string): Container | null {
  const p = path.toLowerCase();
  if (p.endsWith(".mkv")) return "mkv";
  if (p.endsWith(".avi")) return "avi";
  return null;
}

export function containerOfUrl(url: string): Container | null {
  try {
    const u = new URL(url);
    if (u.protocol !== "http:" && u.protocol !== "https:") return null;
    return containerOfName(u.pathname);
  } catch {
    return null;
  }
}

export const containerOfPath = (path: string): Container | null => containerOfName(path);

function plan(container: Container | null, i: PlanInputs): ContainerPlan {
  if (!i.desktop || !container) return { mode: "direct" };
  if (container === "avi") return { mode: "unsupported", container: "avi" };
  if (i.windows && !i.pinned) return { mode: "direct" };
  if (i.remuxAvailable) return { mode: "remux" };
  return { mode: "unsupported", container: "mkv" };
}

export function planVodContainer(url: string, inputs: PlanInputs): ContainerPlan {
  return plan(containerOfUrl(url), inputs);
}

export function planLocalVodContainer(path: string, inputs: PlanInputs): ContainerPlan {
  return plan(containerOfPath(path), inputs);
}

export function sniffContainer(head: Uint8Array | null): SniffedContainer | null {
  if (!head || head.length < SNIFF_MIN) return null;
  const ascii = (at: number, text: string) => [...text].every((c, i) => head[at + i] === c.charCodeAt(0));
  if (head[0] === 0x1a && head[1] === 0x45 && head[2] === 0xdf && head[3] === 0xa3) return "mkv";
  if (ascii(4, "ftyp")) return "mp4";
  if (ascii(0, "RIFF") && ascii(8, "AVI ")) return "avi";
  if (head[0] === 0x47) return "ts";
  return null;
}

/** The first bytes of a source: null for a failed request or a status outside 2xx. */
async function readHead(url: string): Promise<Uint8Array | null> {
  const controller = new AbortController();
  const timer = setTimeout(() => controller.abort(), HEAD_TIMEOUT_MS);
  try {
    const r = await providerFetch(url, { headers: { Range: "bytes=0-127" }, signal: controller.signal, logKind: "media" });
    if (r.status < 200 || r.status > 299) {
      r.body?.cancel().catch(() => {});
      return null;
    }
    let bytes: Uint8Array;
    const reader = r.body?.getReader?.();
    if (reader) {
      const parts: Uint8Array[] = [];
      let n = 0;
      while (n < SNIFF_MIN) {
        const { done, value } = await reader.read();
        if (done) break;
        if (value) {
          parts.push(value);
          n += value.length;
        }
      }
      reader.cancel().catch(() => {});
      bytes = new Uint8Array(n);
      let at = 0;
      for (const p of parts) bytes.set(p, (at += p.length) - p.length);
    } else {
      bytes = new Uint8Array(await r.arrayBuffer());
    }
    return bytes.subarray(0, HEAD_MAX);
  } catch {
    return null;
  } finally {
    clearTimeout(timer);
  }
}

export async function probeVodContainer(url: string): Promise<SniffedContainer | null> {
  const head = await readHead(url);
  return head && head.length ? sniffContainer(head) : null;
}

export async function probeSourceHealth(url: string): Promise<SourceHealth> {
  const head = await readHead(url);
  if (!head || !head.length) return "unreachable";
  return sniffContainer(head) ? "media" : "not-media";
}

/** The URL with its last path segment's extension replaced; null when that segment has none. */
export function withExtension(url: string, ext: string): string | null {
  const PLACEHOLDER = "http://placeholder.invalid";
  let u: URL;
  let absolute = true;
  try {
    u = new URL(url);
  } catch {
    try {
      u = new URL(url, `${PLACEHOLDER}/`);
      absolute = false;
    } catch {
      return null;
    }
  }
  const slash = u.pathname.lastIndexOf("/");
  const segment = u.pathname.slice(slash + 1);
  const dot = segment.lastIndexOf(".");
  if (dot <= 0) return null;
  u.pathname = u.pathname.slice(0, slash + 1) + segment.slice(0, dot + 1) + ext;
  return absolute ? u.href : u.pathname + u.search + u.hash;
}

const alternatives = new Map<string, Alternative | null>();

/** Forgets every cached twin search (tests). */
export function clearAlternativeCache(): void {
  alternatives.clear();
}

function remember(url: string, found: Alternative | null): Alternative | null {
  if (!alternatives.has(url) && alternatives.size >= ALTERNATIVE_CACHE_SIZE) alternatives.delete(alternatives.keys().next().value!);
  alternatives.set(url, found);
  return found;
}

export async function probeAlternativeContainer(url: string): Promise<Alternative | null> {
  if (alternatives.has(url)) return alternatives.get(url) ?? null;
  const own = await probeVodContainer(url);
  if (own === "mkv" || own === "mp4") return remember(url, { url, container: own });
  const candidates = (["mp4", "mkv"] as const)
    .map((ext) => ({ url: withExtension(url, ext), container: ext }))
    .filter((c): c is Alternative => !!c.url);
  const check = async (c: Alternative) => ((await probeVodContainer(c.url)) === c.container ? c : null);
  let found: Alternative | null = null;
  if (candidates.length === 1) {
    found = await check(candidates[0]!);
  } else if (candidates.length === 2) {
    const [a, b] = candidates as [Alternative, Alternative];
    const first = check(a);
    let timer: ReturnType<typeof setTimeout> | undefined;
    const slow = new Promise<"slow">((r) => (timer = setTimeout(() => r("slow"), HEDGE_MS)));
    const raced = await Promise.race([first.then((v) => ({ v })), slow]);
    clearTimeout(timer);
    if (raced !== "slow") {
      found = raced.v ?? (await check(b));
    } else {
      const [va, vb] = await Promise.all([first, check(b)]);
      found = va ?? vb;
    }
  }
  return remember(url, found);
}

const pinKey = (playlistId: string) => `xt_vod_remux_fallback:${playlistId}`;
let held: { playlistId: string; keys: Set<string> } | null = null;

function pinsOf(playlistId: string): Set<string> {
  if (held?.playlistId === playlistId) return held.keys;
  let keys = new Set<string>();
  try {
    const v = JSON.parse(localStorage.getItem(pinKey(playlistId)) ?? "[]");
    if (Array.isArray(v)) keys = new Set(v.filter((x): x is string => typeof x === "string"));
  } catch {
    // An unreadable list is empty.
  }
  held = { playlistId, keys };
  return keys;
}

export function isRemuxPinned(playlistId: string | null | undefined, contentKey: string): boolean {
  if (!playlistId) return false;
  return pinsOf(playlistId).has(contentKey);
}

export function pinRemux(playlistId: string | null | undefined, contentKey: string): void {
  if (!playlistId) return;
  const keys = pinsOf(playlistId);
  if (keys.has(contentKey)) return;
  keys.add(contentKey);
  try {
    localStorage.setItem(pinKey(playlistId), JSON.stringify([...keys]));
  } catch (e) {
    logger.warn("[xt:vod-remux-memory] failed to persist remux pin, this item will retry direct playback next time:", e);
  }
}

/** Forgets the held pin set (tests). */
export function forgetHeldPins(): void {
  held = null;
}
