// The Xtream account document (player_api.php without an action): expiry,
// connection limits and the server's clock, cached for an hour per playlist.
// The synchronous readers answer from the cache's memory layer only, so banners
// can paint before anything loads.

import { cachedFetch, getCached } from "./cache";
import type { XtreamCreds } from "./creds";

// The selected playlist id straight from localStorage, before the playlist store has loaded.
export { getActivePlaylistIdSync } from "./creds";
import { logger } from "../platform/log";
import { HttpStatusError, withRetry } from "../platform/retry";
import { xtreamApiFetch } from "./xtream-api";

export const USER_INFO_LOADED_EVENT = "xt:user-info-loaded";
export const USER_INFO_KIND = "user_info";
export const USER_INFO_TTL_MS = 3_600_000;
const WARN_RATIO = 0.7;

export interface AccountDocument {
  user_info: Record<string, unknown>;
  server_info?: Record<string, unknown>;
  [member: string]: unknown;
}

export type ConnectionLimitLevel = "ok" | "warn" | "crit";

export interface ConnectionLimitWarning {
  level: ConnectionLimitLevel;
  currentCons: number;
  maxCons: number;
}

const isObject = (v: unknown): v is Record<string, unknown> => !!v && typeof v === "object" && !Array.isArray(v);

function messageOf(e: unknown): string {
  return e instanceof Error ? e.message : String(e);
}

/**
 * The parsed account answer without the password member of `user_info`. An
 * answer that is not an object holding a `user_info` object is refused, so a
 * broken answer never replaces a good cached one.
 */
async function fetchAccountDocument(): Promise<AccountDocument> {
  const res = await xtreamApiFetch("", {});
  if (!res.ok) throw new HttpStatusError(res.status, `HTTP ${res.status} ${res.statusText}`);
  const doc: unknown = await res.json();
  if (!isObject(doc) || !isObject(doc.user_info)) {
    throw new Error("Account answer could not be parsed: no user_info object");
  }
  const { password: _password, ...userInfo } = doc.user_info;
  return { ...doc, user_info: userInfo } as AccountDocument;
}

function announce(playlistId: string): void {
  try {
    document.dispatchEvent(new CustomEvent(USER_INFO_LOADED_EVENT, { detail: { playlistId } }));
  } catch {
    // Announcing is best effort.
  }
}

/** The account document of the selected playlist (cached an hour), or null. */
export async function ensureUserInfo(
  creds: XtreamCreds | null | undefined,
  playlistId: string,
  options: { force?: boolean } = {},
): Promise<AccountDocument | null> {
  if (!creds?.host || !creds.user || !creds.pass || !playlistId) return null;
  try {
    const { data } = await cachedFetch(
      playlistId,
      USER_INFO_KIND,
      USER_INFO_TTL_MS,
      () => withRetry(fetchAccountDocument),
      { force: !!options?.force },
    );
    announce(playlistId);
    return isObject(data) && Object.keys(data).length > 0 ? (data as AccountDocument) : null;
  } catch (e) {
    logger.warn("[xt:account-info] fetch failed:", messageOf(e));
    return null;
  }
}

export function getCachedUserInfoSync(playlistId: string): AccountDocument | null {
  if (!playlistId) return null;
  const data = getCached(playlistId, USER_INFO_KIND)?.data;
  return isObject(data) ? (data as AccountDocument) : null;
}

function userInfoNumber(playlistId: string, member: string): number | null {
  const info = getCachedUserInfoSync(playlistId)?.user_info;
  if (!isObject(info) || info[member] === undefined) return null;
  const n = parseInt(String(info[member]), 10);
  return Number.isNaN(n) ? null : n;
}

/** `max_connections` as a positive integer, else 0. */
export function getMaxConnectionsSync(playlistId: string): number {
  const n = userInfoNumber(playlistId, "max_connections");
  return n !== null && n > 0 ? n : 0;
}

/** `active_cons` as an integer of 0 or more, else 0. */
export function getActiveConnectionsSync(playlistId: string): number {
  const n = userInfoNumber(playlistId, "active_cons");
  return n !== null && n >= 0 ? n : 0;
}

export function getServerInfoSync(playlistId: string): Record<string, unknown> | null {
  const info = getCachedUserInfoSync(playlistId)?.server_info;
  return isObject(info) ? info : null;
}

/** The account's expiry in milliseconds since the epoch, or null. */
export function getExpirationMsSync(playlistId: string): number | null {
  const n = userInfoNumber(playlistId, "exp_date");
  return n === null ? null : n * 1000;
}

export function getConnectionLimitWarning(playlistId: string): ConnectionLimitWarning | null {
  const maxCons = getMaxConnectionsSync(playlistId);
  if (maxCons === 0) return null;
  const currentCons = getActiveConnectionsSync(playlistId);
  const level: ConnectionLimitLevel =
    currentCons >= maxCons ? "crit" : currentCons / maxCons >= WARN_RATIO ? "warn" : "ok";
  return { level, currentCons, maxCons };
}
