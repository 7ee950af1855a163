// An injected host for page-module tests: the store plugin over in-memory
// files, the credential plugin over a map, the log plugin recording lines.
// Each part can be slowed down or made to fail.

import { IDBFactory } from "fake-indexeddb";

/** A browser with nothing stored: a fresh IndexedDB, empty web storage, no cookies. */
export function clearPageStorage(): void {
  globalThis.indexedDB = new IDBFactory();
  localStorage.clear();
  sessionStorage.clear();
  for (const c of document.cookie.split(";")) {
    const name = c.split("=")[0]!.trim();
    if (name) document.cookie = `${name}=; expires=Thu, 01 Jan 1970 00:00:00 GMT; path=/`;
  }
}

export interface FakeHost {
  files: Map<string, Record<string, unknown>>;
  secrets: Map<string, string>;
  logs: string[];
  calls: Array<{ cmd: string; args: Record<string, unknown> }>;
  /** Delay of plugin:store|load in ms (0: at once). */
  storeLoadDelay: number;
  storeLoadFails: boolean;
  /** Names whose credential writes are refused. */
  refuseSecret: (name: string) => boolean;
  install(): void;
  uninstall(): void;
  /** The text of everything kept outside the credential store (store files). */
  storeText(): string;
}

export function fakeHost(): FakeHost {
  const rids = new Map<number, string>();
  const host: FakeHost = {
    files: new Map(),
    secrets: new Map(),
    logs: [],
    calls: [],
    storeLoadDelay: 0,
    storeLoadFails: false,
    refuseSecret: () => false,
    install() {
      window.__XT_HOST__ = {
        windowLabel: "main",
        webviewLabel: "main",
        listen: async () => () => {},
        invoke: async (cmd: string, args: Record<string, unknown> = {}) => {
          host.calls.push({ cmd, args });
          const file = () => {
            const path = rids.get(args.rid as number);
            if (!path) throw `the resource id ${args.rid} is invalid`;
            let f = host.files.get(path);
            if (!f) host.files.set(path, (f = {}));
            return f;
          };
          switch (cmd) {
            case "plugin:store|load": {
              if (host.storeLoadDelay) await new Promise((r) => setTimeout(r, host.storeLoadDelay));
              if (host.storeLoadFails) throw "store refused";
              const path = args.path as string;
              const rid = [...rids].find(([, p]) => p === path)?.[0] ?? rids.size + 1;
              rids.set(rid, path);
              if (!host.files.has(path)) host.files.set(path, {});
              return rid;
            }
            case "plugin:store|get": {
              const f = file();
              const exists = (args.key as string) in f;
              return { value: exists ? structuredClone(f[args.key as string]) : null, exists };
            }
            case "plugin:store|set":
              file()[args.key as string] = structuredClone(args.value);
              return null;
            case "plugin:store|delete": {
              const f = file();
              const had = (args.key as string) in f;
              delete f[args.key as string];
              return had;
            }
            case "plugin:store|keys":
              return Object.keys(file());
            case "plugin:store|save":
              file();
              return null;
            case "plugin:credentials|get_many": {
              const out: Record<string, string | null> = {};
              for (const n of args.names as string[]) out[n] = host.secrets.get(n) ?? null;
              return out;
            }
            case "plugin:credentials|set":
              if (host.refuseSecret(args.name as string)) throw "OTHER:credential store refused the write";
              host.secrets.set(args.name as string, args.value as string);
              return null;
            case "plugin:credentials|delete":
              host.secrets.delete(args.name as string);
              return null;
            case "plugin:log|log":
              host.logs.push(`${args.level}: ${args.message}`);
              return null;
            default:
              throw `Command ${cmd} not found`;
          }
        },
      };
    },
    uninstall() {
      delete window.__XT_HOST__;
    },
    storeText() {
      return JSON.stringify([...host.files]);
    },
  };
  return host;
}

/** Everything a page keeps in browser storage, as one text. */
export function browserStorageText(): string {
  const all: string[] = [document.cookie];
  for (const s of [localStorage, sessionStorage]) {
    for (let i = 0; i < s.length; i++) {
      const k = s.key(i)!;
      all.push(k, s.getItem(k) ?? "");
    }
  }
  return all.join("\n");
}
