// The host's store file ".xtream.creds.json" as the playlist store and the
// preferences use it: opened once per module and page, raced against 3 s so a
// slow host never holds the page up; a late answer is handed to the module.
// Also the cookie copies both modules keep.

import { storeDelete, storeGet, storeLoad, storeSave, storeSet, type StoreRid } from "./host";
import { logger } from "./log";

export const CREDS_STORE_FILE = ".xtream.creds.json";
export const STORE_WAIT_MS = 3000;

export interface StoreHandle {
  rid: StoreRid;
  get(key: string): Promise<unknown>;
  set(key: string, value: unknown): Promise<void>;
  delete(key: string): Promise<boolean>;
  save(): Promise<void>;
}

function handleOf(rid: StoreRid): StoreHandle {
  return {
    rid,
    get: async (key) => {
      const r = await storeGet(rid, key);
      return r && r.exists ? r.value : undefined;
    },
    set: (key, value) => storeSet(rid, key, value),
    delete: (key) => storeDelete(rid, key),
    save: () => storeSave(rid),
  };
}

/** Reads one key; undefined when absent. Rejects when the store answers with an error. */
export function storeCopy(handle: StoreHandle, key: string): Promise<unknown> {
  return handle.get(key);
}

let waitMs = STORE_WAIT_MS;

/** For tests: a shorter race. */
export function setStoreWaitForTests(ms: number): void {
  waitMs = ms;
}

/**
 * Opens the store file. Resolves the handle, or null when the load failed or
 * did not answer within the wait (both logged under `tag`); a load that
 * answers after the wait is passed to `onLate`.
 */
export function openCredsStore(tag: string, onLate: (handle: StoreHandle | null) => void): Promise<StoreHandle | null> {
  return new Promise((resolve) => {
    let settled = false;
    const timer = setTimeout(() => {
      if (settled) return;
      settled = true;
      logger.warn(`[${tag}] plugin-store load timed out, using localStorage for this page`);
      resolve(null);
    }, waitMs);
    storeLoad(CREDS_STORE_FILE).then(
      (rid) => {
        const handle = handleOf(rid);
        if (settled) return onLate(handle);
        settled = true;
        clearTimeout(timer);
        resolve(handle);
      },
      (e) => {
        if (!settled) {
          settled = true;
          clearTimeout(timer);
          logger.error(`[${tag}] plugin-store unavailable, falling back to localStorage:`, String(e));
          resolve(null);
        }
      },
    );
  });
}

export function readCookie(name: string): string {
  try {
    const prefix = name + "=";
    for (const part of document.cookie.split(";")) {
      const p = part.trim();
      if (p.startsWith(prefix)) {
        try {
          return decodeURIComponent(p.slice(prefix.length));
        } catch {
          return "";
        }
      }
    }
  } catch {
    // no cookies on this origin
  }
  return "";
}

/** Writes (or with days < 0 expires) a cookie; where the origin keeps no cookies this does nothing. */
export function writeCookie(name: string, value: string, days: number): void {
  try {
    const expires = new Date(Date.now() + days * 86_400_000).toUTCString();
    document.cookie = `${name}=${encodeURIComponent(value)}; expires=${expires}; path=/`;
  } catch {
    // the cookie copy is skipped silently
  }
}
