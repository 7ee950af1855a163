// One text per playlist id in IndexedDB ("xt_local_content"): the picked M3U
// file of a local playlist or the JSON document of a custom one. Credentials
// inside stream addresses are stored as markers whose values live in the
// credential store; reads put them back.

import { createIdbOpener } from "../platform/idb-open";
import { logger } from "../platform/log";
import { flushSecrets, loadSecrets, protectText, revealText } from "../platform/secret-refs";

export const LOCAL_CONTENT_MAX_BYTES = 26_214_400;
const DB_NAME = "xt_local_content";
const STORE = "entries";

const opener = createIdbOpener({
  name: DB_NAME,
  version: 1,
  logTag: "xt:local-content",
  upgrade(db) {
    if (!db.objectStoreNames.contains(STORE)) db.createObjectStore(STORE);
  },
});

/** UTF-8 length in bytes, counted without encoding the text. */
export function utf8ByteLength(text: string): number {
  let bytes = 0;
  for (let i = 0; i < text.length; i++) {
    const c = text.charCodeAt(i);
    if (c < 0x80) bytes += 1;
    else if (c < 0x800) bytes += 2;
    else if (c >= 0xd800 && c <= 0xdbff && i + 1 < text.length) {
      const next = text.charCodeAt(i + 1);
      if (next >= 0xdc00 && next <= 0xdfff) {
        bytes += 4;
        i++;
      } else bytes += 3;
    } else bytes += 3; // other code units, lone surrogates as U+FFFD
  }
  return bytes;
}

// Every http(s) address in the text, wherever it stands (address lines,
// header guide lists, JSON string values), keeps its form with its credential
// parts swapped.
const ADDRESS = /https?:\/\/[^\s"'<>]+/gi;

function mapAddresses(text: string, swap: (address: string) => string): string {
  return text.replace(ADDRESS, swap);
}

function request<T>(store: IDBObjectStore, make: (s: IDBObjectStore) => IDBRequest<T>): Promise<T> {
  return new Promise((resolve, reject) => {
    const req = make(store);
    req.onsuccess = () => resolve(req.result);
    req.onerror = () => reject(req.error);
  });
}

function transact<T>(db: IDBDatabase, mode: IDBTransactionMode, make: (s: IDBObjectStore) => IDBRequest<T>): Promise<T> {
  return new Promise((resolve, reject) => {
    const tx = db.transaction(STORE, mode);
    let result: T;
    request(tx.objectStore(STORE), make).then((r) => (result = r), reject);
    tx.oncomplete = () => resolve(result);
    tx.onabort = tx.onerror = () => reject(tx.error ?? new Error("transaction failed"));
  });
}

/** true when stored; false for no id, an oversize text, no database or a failed write. */
export async function setLocalContent(id: string, text: string): Promise<boolean> {
  if (!id) return false;
  if (typeof text !== "string") text = "";
  const size = utf8ByteLength(text);
  if (size > LOCAL_CONTENT_MAX_BYTES) {
    logger.warn("[xt:local-content] setLocalContent rejected oversize payload:", size, ">", LOCAL_CONTENT_MAX_BYTES);
    return false;
  }
  try {
    const db = await opener.openUnraced();
    if (!db) return false;
    await loadSecrets(id);
    const stored = mapAddresses(text, (address) => protectText(id, address));
    if (stored !== text && !(await flushSecrets(id))) {
      logger.warn("[xt:local-content] text not stored: its credentials could not be protected");
      return false;
    }
    await transact(db, "readwrite", (s) => s.put(stored, id));
    return true;
  } catch (e) {
    logger.error("[xt:local-content] setLocalContent failed:", String(e));
    return false;
  }
}

/** The stored text; "" when none or no id; null when the storage is unavailable or the read failed. */
export async function getLocalContent(id: string, options: { waitForOpen?: boolean } = {}): Promise<string | null> {
  if (!id) return "";
  try {
    const db = options.waitForOpen ? await opener.openUnraced() : await opener.open();
    if (!db) return null;
    const value = await transact(db, "readonly", (s) => s.get(id));
    if (typeof value !== "string") return "";
    // Markers are framed by U+0001, which no playlist text carries.
    if (!value.includes("\u0001")) return value;
    await loadSecrets(id);
    return mapAddresses(value, (address) => revealText(id, address));
  } catch (e) {
    logger.warn("[xt:local-content] getLocalContent failed:", String(e));
    return null;
  }
}

export async function deleteLocalContent(id: string): Promise<void> {
  if (!id) return;
  try {
    const db = await opener.openUnraced();
    if (!db) return;
    await transact(db, "readwrite", (s) => s.delete(id));
  } catch (e) {
    logger.warn("[xt:local-content] deleteLocalContent failed:", String(e));
  }
}
