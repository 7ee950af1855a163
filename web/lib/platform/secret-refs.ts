// Secrets inside cached documents and stored texts (catalogue records, the
// preferences' channel keys, guide addresses): every value in a credential
// position is replaced by a reference marker before the data is stored and put
// back when it is read. The values themselves live in the protected credential
// store, one item per playlist ("xt_secrets:<id>", a JSON list of texts; a
// marker names its index).
//
// Credential positions, and only these, are touched:
//  - the value of an object member named "password" (the account answer);
//  - in an http(s) address: the password of the user-info, the value of a
//    "password" query parameter, the password segment of a stream path
//    ("/live/USER/PASS/…", "/movie/…", "/series/…", "/timeshift/…") and of
//    the short form "/USER/PASS/123.ts" right after the host.
// Values are kept exactly as they were written (raw or percent-encoded), so a
// read gives back the same text; a password "1" never touches a channel number.

import { credentialsGetMany, credentialsSet, hasHost } from "./host";
import { logger } from "./log";

const MARK = "\u0001";
const MARKER = /^\u0001xs:(\d+)\u0001$/;
const HAS_MARK = /\u0001/;

export function secretItemName(playlistId: string): string {
  return `xt_secrets:${playlistId}`;
}

interface Vault {
  values: string[];
  index: Map<string, number>;
  /** Values not yet in the credential store. */
  dirty: boolean;
  flushing: Promise<boolean> | null;
}

const vaults = new Map<string, Vault>();
const loading = new Map<string, Promise<void>>();
let primePending: Promise<void> | null = null;

function makeVault(values: string[]): Vault {
  const v: Vault = { values, index: new Map(), dirty: false, flushing: null };
  values.forEach((s, i) => v.index.set(s, i));
  return v;
}

function parseVault(text: string | null | undefined): string[] {
  if (!text) return [];
  try {
    const list = JSON.parse(text);
    return Array.isArray(list) ? list.map((s) => (typeof s === "string" ? s : "")) : [];
  } catch {
    return [];
  }
}

/** Names of the items to fetch for these playlists (joined into the page's one credential read). */
export function secretItemNames(playlistIds: string[]): string[] {
  return playlistIds.filter((id) => id && !vaults.has(id)).map(secretItemName);
}

/** Takes the vault items of a credential read made by someone else (the playlist store). */
export function primeSecrets(answer: Record<string, string | null>): void {
  for (const [name, value] of Object.entries(answer)) {
    if (!name.startsWith("xt_secrets:")) continue;
    const id = name.slice("xt_secrets:".length);
    if (!vaults.has(id)) vaults.set(id, makeVault(parseVault(value)));
  }
}

/** Lets vault reads wait for a credential read that is already under way. */
export function notePrimePending(p: Promise<unknown>): void {
  const mine = p.then(
    () => {},
    () => {},
  );
  primePending = mine;
  mine.then(() => {
    if (primePending === mine) primePending = null;
  });
}

/** Loads the vault of a playlist (once per page). */
export async function loadSecrets(playlistId: string): Promise<void> {
  if (!playlistId || vaults.has(playlistId)) return;
  if (primePending) {
    await primePending;
    if (vaults.has(playlistId)) return;
  }
  const running = loading.get(playlistId);
  if (running) return running;
  const p = (async () => {
    let values: string[] = [];
    if (hasHost()) {
      try {
        const name = secretItemName(playlistId);
        const answer = await credentialsGetMany([name]);
        values = parseVault(answer[name]);
      } catch (e) {
        logger.warn("[xt:secrets] credential store read failed:", String(e));
      }
    }
    if (!vaults.has(playlistId)) vaults.set(playlistId, makeVault(values));
  })();
  loading.set(playlistId, p);
  try {
    await p;
  } finally {
    loading.delete(playlistId);
  }
}

function vaultOf(playlistId: string): Vault {
  let v = vaults.get(playlistId);
  if (!v) {
    v = makeVault([]);
    vaults.set(playlistId, v);
  }
  return v;
}

function refFor(vault: Vault, value: string): string {
  let i = vault.index.get(value);
  if (i === undefined) {
    i = vault.values.length;
    vault.values.push(value);
    vault.index.set(value, i);
    vault.dirty = true;
  }
  return `${MARK}xs:${i}${MARK}`;
}

/**
 * Writes new vault values to the credential store. true when nothing is left
 * unwritten (also without a host: false then, since nothing can be stored).
 */
export function flushSecrets(playlistId: string): Promise<boolean> {
  const vault = vaults.get(playlistId);
  if (!vault || !vault.dirty) return Promise.resolve(true);
  if (!hasHost()) return Promise.resolve(false);
  if (vault.flushing) return vault.flushing.then(() => flushSecrets(playlistId));
  vault.dirty = false;
  const p = credentialsSet(secretItemName(playlistId), JSON.stringify(vault.values)).then(
    () => true,
    (e) => {
      vault.dirty = true;
      logger.error("[xt:secrets] credential store write failed for playlist", playlistId, String(e));
      return false;
    },
  );
  vault.flushing = p;
  return p.finally(() => {
    vault.flushing = null;
  });
}

/** Whether this playlist has values that are not yet in the credential store. */
export function hasUnflushedSecrets(playlistId: string): boolean {
  return !!vaults.get(playlistId)?.dirty;
}

/** Forgets a playlist's vault in this page (the item is removed by the playlist store). */
export function forgetSecrets(playlistId: string): void {
  vaults.delete(playlistId);
}

// ---- Credential positions in an address ----

const STREAM_KINDS = new Set(["live", "movie", "series", "timeshift"]);
const STREAM_KIND_PATTERN = [...STREAM_KINDS].join("|");
const MEDIA_EXTENSIONS = "ts|m3u8|m3u|mp4|mkv|avi|mov|flv|webm|mpd|m4v|aac|mp3";
const SHORT_FORM_ID = new RegExp(`^\\d+(\\.(${MEDIA_EXTENSIONS}))?$`, "i");
// What every address with a credential position holds somewhere (user info, a stream
// path, a short-form id as the last segment, a password parameter): one test passes
// over the artwork and page addresses that make up most of a catalogue.
const MAY_HOLD_CREDENTIALS = new RegExp(`@|password=|/(?:${STREAM_KIND_PATTERN})/|/\\d+(?:\\.(?:${MEDIA_EXTENSIONS}))?(?:[?#]|$)`, "i");
const URL_START = /^\s*https?:\/\//i;
// scheme://authority-without-user-info/kind/user/<marker>/…: mapUrl swaps only that segment there.
const STREAM_PATH_MARKER = new RegExp(`^(\\s*https?://[^/?#@]*/(?:${STREAM_KIND_PATTERN})/[^/?#]+/)(\u0001xs:\\d+\u0001)(/.*)$`, "i");

type Swap = (value: string) => string;

/** Rewrites the credential positions of one http(s) address; other text is left as it is. */
function mapUrl(url: string, swap: Swap): string {
  if (!MAY_HOLD_CREDENTIALS.test(url)) return url;
  const m = /^(\s*https?:\/\/)([^/?#]*)([^?#]*)(\?[^#]*)?(#.*)?$/i.exec(url);
  if (!m) return url;
  let [, scheme, authority, path, query = "", hash = ""] = m;
  // The last "@" of the authority ends the user-info.
  const at = authority.lastIndexOf("@");
  if (at >= 0) {
    const info = authority.slice(0, at);
    const colon = info.indexOf(":");
    if (colon >= 0 && colon + 1 < info.length) {
      authority = info.slice(0, colon + 1) + swap(info.slice(colon + 1)) + authority.slice(at);
    }
  }
  if (path) {
    const segs = path.split("/");
    // segs[0] is "" (the path starts with "/").
    if (segs.length >= 4 && STREAM_KINDS.has(segs[1].toLowerCase()) && segs[2] && segs[3]) {
      if (segs.length >= 5) segs[3] = swap(segs[3]);
    } else if (segs.length === 4 && segs[1] && segs[2] && SHORT_FORM_ID.test(segs[3])) {
      segs[2] = swap(segs[2]);
    }
    path = segs.join("/");
  }
  if (query.length > 1) {
    query =
      "?" +
      query
        .slice(1)
        .split("&")
        .map((pair) => {
          const eq = pair.indexOf("=");
          if (eq < 0) return pair;
          const name = pair.slice(0, eq);
          const value = pair.slice(eq + 1);
          return name.toLowerCase() === "password" && value ? name + "=" + swap(value) : pair;
        })
        .join("&");
  }
  return scheme + authority + path + query + hash;
}

/**
 * Maps every credential position under `value`. With `marked`, strings
 * without a marker character are passed over unread: revealing changes
 * nothing else, and a large list holds few markers among many strings.
 */
function mapString(value: string, swap: Swap, member: string | undefined, marked: boolean): string {
  if (marked && value.indexOf(MARK) < 0) return value;
  if (member === "password") return value ? swap(value) : value;
  if (marked) {
    // The common stored address: one marker, in the password segment of a stream path.
    const m = STREAM_PATH_MARKER.exec(value);
    if (m && m[3]!.indexOf(MARK) < 0) return m[1]! + swap(m[2]!) + m[3];
  }
  return URL_START.test(value) ? mapUrl(value, swap) : value;
}

function mapDeep(value: unknown, swap: Swap, member?: string, marked = false): unknown {
  if (typeof value === "string") return mapString(value, swap, member, marked);
  // Typed arrays hold numbers only (a stored index has several of 100,000 entries).
  if (value === null || typeof value !== "object" || ArrayBuffer.isView(value)) return value;
  if (Array.isArray(value)) {
    let out: unknown[] | null = null;
    for (let i = 0; i < value.length; i++) {
      const v = mapDeep(value[i], swap, undefined, marked);
      if (v !== value[i]) {
        out ??= value.slice();
        out[i] = v;
      }
    }
    return out ?? value;
  }
  let out: Record<string, unknown> | null = null;
  const src = value as Record<string, unknown>;
  for (const k of Object.keys(src)) {
    const v = mapDeep(src[k], swap, k, marked);
    if (v !== src[k]) {
      out ??= { ...src };
      out[k] = v;
    }
  }
  return out ?? value;
}

function protector(playlistId: string): Swap {
  const vault = vaultOf(playlistId);
  return (v) => {
    const clean = HAS_MARK.test(v) ? v.replaceAll(MARK, "") : v;
    return clean ? refFor(vault, clean) : clean;
  };
}

function revealer(playlistId: string): Swap {
  const vault = vaults.get(playlistId);
  return (v) => {
    const m = MARKER.exec(v);
    if (!m) return v;
    return vault?.values[Number(m[1])] ?? "";
  };
}

/**
 * A copy of `data` (shared where nothing changed) with every credential
 * position holding a marker; new values join the playlist's vault (write them
 * with `flushSecrets` before the copy is stored).
 */
export function protectSecrets<T>(playlistId: string, data: T): T {
  return mapDeep(data, protector(playlistId)) as T;
}

/**
 * `protectSecrets` for a long list, a slice at a time with `pause` between slices,
 * so that marking a large catalogue never holds the page for long.
 */
export async function protectSecretsInSlices<T>(playlistId: string, data: T, sliceLength: number, pause: () => Promise<void>): Promise<T> {
  if (!Array.isArray(data) || data.length <= sliceLength) return protectSecrets(playlistId, data);
  const swap = protector(playlistId);
  let out: unknown[] | null = null;
  for (let start = 0; start < data.length; start += sliceLength) {
    if (start > 0) await pause();
    const end = Math.min(data.length, start + sliceLength);
    for (let i = start; i < end; i++) {
      const v = mapDeep(data[i], swap);
      if (v !== data[i]) {
        out ??= data.slice();
        out[i] = v;
      }
    }
  }
  return (out ?? data) as T;
}

/** The inverse of `protectSecrets`; the vault must be loaded (`loadSecrets`). Unknown markers read as empty. */
export function revealSecrets<T>(playlistId: string, data: T): T {
  return mapDeep(data, revealer(playlistId), undefined, true) as T;
}

/**
 * `revealSecrets` for data this page alone holds (a record just read from
 * storage): markers are replaced where they stand, so a list of thousands of
 * records is not copied record by record. Returns `data`.
 */
export function revealSecretsInPlace<T>(playlistId: string, data: T): T {
  const swap = revealer(playlistId);
  const walk = (node: object): void => {
    if (Array.isArray(node)) {
      for (let i = 0; i < node.length; i++) {
        const v: unknown = node[i];
        if (typeof v === "string") {
          if (v.indexOf(MARK) >= 0) node[i] = mapString(v, swap, undefined, true);
        } else if (v !== null && typeof v === "object") walk(v);
      }
      return;
    }
    const rec = node as Record<string, unknown>;
    for (const k in rec) {
      if (!Object.prototype.hasOwnProperty.call(rec, k)) continue;
      const v = rec[k];
      if (typeof v === "string") {
        if (v.indexOf(MARK) >= 0) rec[k] = mapString(v, swap, k, true);
      } else if (v !== null && typeof v === "object") walk(v);
    }
  };
  if (typeof data === "string") return mapString(data, swap, undefined, true) as T;
  if (data !== null && typeof data === "object") walk(data);
  return data;
}

/** The same for one text that is an address (or a list of addresses joined by commas). */
export function protectText(playlistId: string, text: string): string {
  const swap = protector(playlistId);
  return text
    .split(",")
    .map((part) => (URL_START.test(part) ? mapUrl(part, swap) : part))
    .join(",");
}

export function revealText(playlistId: string, text: string): string {
  const swap = revealer(playlistId);
  return text
    .split(",")
    .map((part) => (URL_START.test(part) ? mapUrl(part, swap) : part))
    .join(",");
}

/** True when the data holds at least one marker (a quick test before the vault is needed). */
export function hasSecretMarkers(data: unknown): boolean {
  let found = false;
  mapDeep(data, (v) => {
    if (!found && MARKER.test(v)) found = true;
    return v;
  });
  return found;
}

/** For tests: forget every vault of this page. */
export function resetSecretsForTests(): void {
  vaults.clear();
  loading.clear();
  primePending = null;
}
