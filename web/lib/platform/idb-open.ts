// Opens an IndexedDB database once per page and never lets the page hang on it:
// an open that does not finish in time resolves null ("no cache") and the page
// goes on; the connection is handed out later if it arrives after all.

import { logger } from "./log";

export interface IdbOpenerDescription {
  name: string;
  version: number;
  /** Log tag without brackets, e.g. "xt:cache". */
  logTag: string;
  upgrade: (db: IDBDatabase, event: IDBVersionChangeEvent) => void;
}

export interface IdbOpener {
  open(raceMs?: number): Promise<IDBDatabase | null>;
  openUnraced(): Promise<IDBDatabase | null>;
}

const OPEN_WAIT_MS = 3000;
const UPGRADE_WAIT_MS = 30000;

function factory(): IDBFactory | null {
  try {
    return typeof indexedDB !== "undefined" && indexedDB ? indexedDB : null;
  } catch {
    return null;
  }
}

export function createIdbOpener(desc: IdbOpenerDescription): IdbOpener {
  let connection: Promise<IDBDatabase | null> | null = null;
  let request: Promise<IDBDatabase> | null = null;
  let upgrading = false;
  // Another connection holds the store open at an older version: waiting longer does not help.
  let blocked = false;

  const forget = () => {
    connection = null;
    request = null;
  };

  function startRequest(idb: IDBFactory): Promise<IDBDatabase> {
    if (request) return request;
    const pending = new Promise<IDBDatabase>((resolve, reject) => {
      let req: IDBOpenDBRequest;
      try {
        req = idb.open(desc.name, desc.version);
      } catch (e) {
        reject(e);
        return;
      }
      req.onupgradeneeded = (event) => {
        upgrading = true;
        try {
          desc.upgrade(req.result, event);
        } catch (e) {
          logger.error(`[${desc.logTag}] schema upgrade failed:`, e);
          try {
            req.transaction?.abort();
          } catch {
            // already finished
          }
        }
      };
      req.onsuccess = () => {
        upgrading = false;
        const db = req.result;
        db.onversionchange = () => {
          try {
            db.close();
          } catch {
            // closing is best effort
          }
          forget();
        };
        resolve(db);
      };
      req.onerror = () => {
        upgrading = false;
        reject(req.error ?? new Error("IndexedDB open failed"));
      };
      req.onblocked = () => {
        blocked = true;
        logger.warn(`[${desc.logTag}] open blocked by another connection, waiting`);
      };
    });
    request = pending;
    pending.then(
      (db) => {
        if (request === pending) connection = Promise.resolve(db);
      },
      () => {
        if (request === pending) forget();
      },
    );
    return pending;
  }

  function open(raceMs: number = OPEN_WAIT_MS): Promise<IDBDatabase | null> {
    if (connection) return connection;
    const idb = factory();
    if (!idb) return Promise.reject(new Error("IndexedDB unavailable"));
    const wait = Math.max(0, Number.isFinite(raceMs) ? raceMs : OPEN_WAIT_MS);
    const pending = startRequest(idb);
    const race = new Promise<IDBDatabase | null>((resolve, reject) => {
      let settled = false;
      pending.then(
        (db) => {
          settled = true;
          resolve(db);
        },
        (e) => {
          settled = true;
          reject(e);
        },
      );
      const started = Date.now();
      const check = () => {
        if (settled) return;
        // A schema upgrade, or an open that nothing blocks (a busy machine's slow start), is
        // waited for as long as an upgrade; only a blocked open gives up after the race.
        if ((upgrading || !blocked) && Date.now() - started < UPGRADE_WAIT_MS) {
          setTimeout(check, wait);
          return;
        }
        setTimeout(() => {
          if (settled) return;
          logger.warn(`[${desc.logTag}] IDB open timed out, disabled for this page`);
          settled = true;
          resolve(null);
        }, 0);
      };
      setTimeout(check, wait);
    });
    // Until the request settles, callers share this race; afterwards the request's
    // handlers above replace it by the connection or drop it.
    if (request === pending && !connection) connection = race;
    race.catch(() => {});
    return race;
  }

  function openUnraced(): Promise<IDBDatabase | null> {
    const idb = factory();
    if (!idb) return Promise.resolve(null);
    return startRequest(idb).catch(() => null);
  }

  return { open, openUnraced };
}
