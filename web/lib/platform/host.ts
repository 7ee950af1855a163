// The only door from page code to the native host. The host injects
// window.__XT_HOST__ before any page script runs; pages call through here.

export type UnlistenFn = () => void;

export interface HostEvent<T = unknown> {
  event: string;
  payload: T;
}

interface InjectedHost {
  invoke(cmd: string, args?: Record<string, unknown>): Promise<unknown>;
  listen(event: string, handler: (e: HostEvent) => void): Promise<UnlistenFn>;
  windowLabel: string;
  webviewLabel: string;
}

declare global {
  interface Window {
    __XT_HOST__?: InjectedHost;
    __XT_SANDBOX__?: string | null;
  }
}

function injected(): InjectedHost {
  const host = typeof window !== "undefined" ? window.__XT_HOST__ : undefined;
  if (!host) throw new Error("native host unavailable");
  return host;
}

/** True when the page runs inside the program's window. */
export function hasHost(): boolean {
  return typeof window !== "undefined" && !!window.__XT_HOST__;
}

/** Calls a native command; rejects with the host's error text. */
export function invoke<T = unknown>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
  try {
    return injected().invoke(cmd, args) as Promise<T>;
  } catch (e) {
    return Promise.reject(e instanceof Error ? e.message : String(e));
  }
}

/** Subscribes to a native event; resolves to the function that ends the subscription. */
export function listen<T = unknown>(event: string, handler: (e: HostEvent<T>) => void): Promise<UnlistenFn> {
  try {
    return injected().listen(event, handler as (e: HostEvent) => void);
  } catch (e) {
    return Promise.reject(e instanceof Error ? e.message : String(e));
  }
}

let assetBase: Promise<string> | null = null;

/**
 * The address under which the web view loads a local file (downloaded media):
 * the host's loopback asset server, which serves only files inside its asset
 * scope, with byte ranges. Rejects when the host gives no address.
 */
export async function convertFileSrc(filePath: string): Promise<string> {
  assetBase ??= fetch("tolva://localhost/__asset-base", { cache: "no-store" }).then(async (r) => {
    if (!r.ok) throw new Error(`asset address unavailable (${r.status})`);
    return r.text();
  });
  try {
    return (await assetBase) + encodeURIComponent(filePath);
  } catch (e) {
    assetBase = null;
    throw e instanceof Error ? e : new Error(String(e));
  }
}

export function windowLabel(): string | null {
  return hasHost() ? injected().windowLabel : null;
}

export function webviewLabel(): string | null {
  return hasHost() ? injected().webviewLabel : null;
}

// ---- Typed wrappers for the host plugins the page foundation uses ----

export type HostLogLevel = "error" | "warn" | "info";

/** Writes one (already redacted) page line into the program's log file. */
export function hostLog(level: HostLogLevel, message: string): Promise<void> {
  return invoke<void>("plugin:log|log", { level, message });
}

/** Reads several entries of the protected credential store; absent entries map to null. */
export function credentialsGetMany(names: string[]): Promise<Record<string, string | null>> {
  return invoke<Record<string, string | null>>("plugin:credentials|get_many", { names });
}

/** Stores one secret in the protected credential store. */
export function credentialsSet(name: string, value: string): Promise<void> {
  return invoke<void>("plugin:credentials|set", { name, value });
}

/** Removes one entry of the protected credential store (absent entries are not an error). */
export function credentialsDelete(name: string): Promise<void> {
  return invoke<void>("plugin:credentials|delete", { name });
}

// ---- Window of the calling page (frameless main window chrome) ----

/** Resize handles of a frameless window, by the edge or corner they drag. */
export type ResizeDirection = "North" | "South" | "East" | "West" | "NorthEast" | "NorthWest" | "SouthEast" | "SouthWest";

/** Host event sent after the native window changed size or state; pages also see the viewport's resize. */
export const WINDOW_RESIZED_EVENT = "xt:window-resized";

function ownWindow(): { label: string | null } {
  return { label: windowLabel() };
}

export function windowIsMaximized(): Promise<boolean> {
  return invoke<boolean>("plugin:window|is_maximized", ownWindow());
}

export function windowIsFullscreen(): Promise<boolean> {
  return invoke<boolean>("plugin:window|is_fullscreen", ownWindow());
}

export function windowMinimize(): Promise<void> {
  return invoke<void>("plugin:window|minimize", ownWindow());
}

export function windowToggleMaximize(): Promise<void> {
  return invoke<void>("plugin:window|toggle_maximize", ownWindow());
}

/** Asks the window to close; the shell may hide it to the tray instead. */
export function windowClose(): Promise<void> {
  return invoke<void>("plugin:window|close", ownWindow());
}

/** Starts moving the window with the pointer button that is held now. */
export function windowStartDragging(): Promise<void> {
  return invoke<void>("plugin:window|start_dragging", ownWindow());
}

/** Starts resizing the window from the given edge with the pointer button that is held now. */
export function windowStartResizeDragging(direction: ResizeDirection): Promise<void> {
  return invoke<void>("plugin:window|start_resize_dragging", { ...ownWindow(), direction });
}

/**
 * Calls the handler after every change of the window's size (maximising,
 * restoring, fullscreen). Resolves to the function that stops it.
 */
export async function windowOnResized(handler: () => void): Promise<UnlistenFn> {
  const onViewport = () => handler();
  window.addEventListener("resize", onViewport);
  let unlistenHost: UnlistenFn = () => {};
  if (hasHost()) {
    try {
      unlistenHost = await listen(WINDOW_RESIZED_EVENT, () => handler());
    } catch {
      // The viewport's own resize event still reports every change.
    }
  }
  return () => {
    window.removeEventListener("resize", onViewport);
    unlistenHost();
  };
}

// ---- Opener, notification and clipboard plugins ----

/** Opens an address in the user's default browser. */
export function openerOpenUrl(url: string): Promise<void> {
  return invoke<void>("plugin:opener|open_url", { url });
}

export function notificationIsPermissionGranted(): Promise<boolean> {
  return invoke<boolean>("plugin:notification|is_permission_granted");
}

/** Asks for permission to notify; resolves "granted", "denied" or "default". */
export function notificationRequestPermission(): Promise<string> {
  return invoke<string>("plugin:notification|request_permission");
}

export function notificationNotify(title: string, body: string): Promise<void> {
  return invoke<void>("plugin:notification|notify", { options: { title, body } });
}

export function clipboardWriteText(text: string): Promise<void> {
  return invoke<void>("plugin:clipboard-manager|write_text", { text });
}

// ---- Key-value store plugin (JSON files in the app data folder) ----

/** Handle of an open store file. */
export type StoreRid = number;

export interface StoreLoadOptions {
  /** true, or a debounce in milliseconds, saves after every change. */
  autoSave?: boolean | number;
  defaults?: Record<string, unknown>;
}

/** Opens (or finds the already open) store file; `path` is relative to the app data folder. */
export function storeLoad(path: string, options: StoreLoadOptions = {}): Promise<StoreRid> {
  return invoke<StoreRid>("plugin:store|load", { path, options });
}

/** Reads one key; `exists` tells an absent key from a stored null. */
export function storeGet<T = unknown>(rid: StoreRid, key: string): Promise<{ value: T | null; exists: boolean }> {
  return invoke<{ value: T | null; exists: boolean }>("plugin:store|get", { rid, key });
}

export function storeSet(rid: StoreRid, key: string, value: unknown): Promise<void> {
  return invoke<void>("plugin:store|set", { rid, key, value });
}

/** Removes one key; resolves true when it existed. */
export function storeDelete(rid: StoreRid, key: string): Promise<boolean> {
  return invoke<boolean>("plugin:store|delete", { rid, key });
}

export function storeKeys(rid: StoreRid): Promise<string[]> {
  return invoke<string[]>("plugin:store|keys", { rid });
}

/** Writes the whole store file now (temporary file and rename). */
export function storeSave(rid: StoreRid): Promise<void> {
  return invoke<void>("plugin:store|save", { rid });
}

// ---- HTTP plugin as a standard fetch ----

interface HttpHead {
  status: number;
  statusText: string;
  url: string;
  headers: Array<[string, string]>;
  rid: number;
  bodyUrl?: string;
}

export interface HostFetchInit extends RequestInit {
  /** Aborts with a "TimeoutError" after this many milliseconds (besides `signal`). */
  timeoutMs?: number;
  /**
   * A successful body that is not gzip already arrives gzip-compressed, without its
   * Content-Length: for large text the caller inflates itself (it tells gzip by its
   * first bytes), so far fewer bytes cross from the host.
   */
  gzipInTransit?: boolean;
}

const NULL_BODY_STATUS = new Set([101, 103, 204, 205, 304]);

function abortReason(signal: AbortSignal): unknown {
  return signal.reason ?? new DOMException("The operation was aborted.", "AbortError");
}

function bytesToBase64(bytes: Uint8Array): string {
  let text = "";
  for (let i = 0; i < bytes.length; i += 0x8000) {
    text += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
  }
  return btoa(text);
}

function base64ToBytes(b64: string): Uint8Array {
  const text = atob(b64);
  const out = new Uint8Array(text.length);
  for (let i = 0; i < text.length; i++) out[i] = text.charCodeAt(i);
  return out;
}

/** One signal for the caller's signal and the time limit; `done` clears the timer. */
function combinedSignal(signal: AbortSignal | null | undefined, timeoutMs: number | undefined) {
  const ctl = new AbortController();
  let timer: ReturnType<typeof setTimeout> | undefined;
  const onAbort = () => ctl.abort(abortReason(signal!));
  if (signal) {
    if (signal.aborted) ctl.abort(abortReason(signal));
    else signal.addEventListener("abort", onAbort, { once: true });
  }
  if (timeoutMs !== undefined && timeoutMs > 0 && !ctl.signal.aborted) {
    timer = setTimeout(() => ctl.abort(new DOMException("The operation timed out.", "TimeoutError")), timeoutMs);
  }
  const done = () => {
    if (timer !== undefined) clearTimeout(timer);
    signal?.removeEventListener("abort", onAbort);
  };
  return { signal: ctl.signal, done };
}

/** A host response's body as the host holds it, for `saveResponseBody`. */
interface HostBody {
  rid: number;
  signal: AbortSignal;
  taken: boolean;
  /** The body ended on the host: nothing left to release. */
  finish(): void;
}
const hostBodies = new WeakMap<Response, HostBody>();

/** The response body as a stream, read lazily from the one-use body address or in chunks. */
function bodyStream(head: HttpHead, signal: AbortSignal, done: () => void, handle: HostBody): ReadableStream<Uint8Array> {
  const bodyRid = head.rid;
  let released = false;
  handle.finish = () => {
    released = true;
    done();
  };
  const release = () => {
    if (released) return;
    released = true;
    done();
    invoke("plugin:http|fetch_cancel_body", { rid: bodyRid }).catch(() => {});
  };
  let reader: ReadableStreamDefaultReader<Uint8Array> | null = null;
  const inner = new AbortController();
  let onAbort: (() => void) | null = null;
  return new ReadableStream<Uint8Array>({
    start(controller) {
      onAbort = () => {
        inner.abort(abortReason(signal));
        release();
        try {
          controller.error(abortReason(signal));
        } catch {
          // already closed
        }
      };
      if (signal.aborted) onAbort();
      else signal.addEventListener("abort", onAbort, { once: true });
    },
    async pull(controller) {
      if (handle.taken) {
        controller.error(new TypeError("response body already taken"));
        return;
      }
      try {
        if (head.bodyUrl) {
          if (!reader) {
            const res = await fetch(head.bodyUrl, { signal: inner.signal });
            if (!res.body) throw new TypeError("response body unavailable");
            reader = res.body.getReader();
          }
          const { value, done: end } = await reader.read();
          if (end) {
            released = true;
            done();
            controller.close();
          } else if (value && value.length) {
            controller.enqueue(value);
          }
          return;
        }
        const part = await invoke<{ data: string; done: boolean }>("plugin:http|fetch_read_body", { rid: bodyRid });
        if (part.done) {
          released = true;
          done();
          controller.close();
        } else {
          controller.enqueue(base64ToBytes(part.data));
        }
      } catch (e) {
        if (signal.aborted) return;
        release();
        controller.error(e instanceof Error ? e : new TypeError(String(e)));
      }
    },
    cancel() {
      if (onAbort) signal.removeEventListener("abort", onAbort);
      reader?.cancel().catch(() => {});
      inner.abort();
      release();
    },
    // Nothing is read ahead: a body nobody reads stays on the host, free for `saveResponseBody`.
  }, { highWaterMark: 0 });
}

/**
 * fetch() through the host's HTTP plugin: not bound by the web view's
 * cross-origin rules, sends any header (User-Agent included). Resolves a
 * standard Response whose body streams as it arrives; rejects like fetch — a
 * TypeError on network failure, the signal's reason on abort.
 */
export async function hostFetch(input: string | URL, init: HostFetchInit = {}): Promise<Response> {
  const { timeoutMs, signal: callerSignal, gzipInTransit, ...rest } = init;
  const url = String(input);
  const { signal, done } = combinedSignal(callerSignal, timeoutMs);
  if (signal.aborted) {
    done();
    throw abortReason(signal);
  }
  const method = (rest.method ?? "GET").toUpperCase();
  const headers = new Headers(rest.headers);
  let data: string | undefined;
  if (rest.body !== undefined && rest.body !== null) {
    const wrapped = new Response(rest.body as BodyInit);
    const type = wrapped.headers.get("content-type");
    if (type && !headers.has("content-type")) headers.set("content-type", type);
    data = bytesToBase64(new Uint8Array(await wrapped.arrayBuffer()));
  }
  const headerList: Array<[string, string]> = [];
  headers.forEach((value, name) => headerList.push([name, value]));

  let rid: number;
  try {
    rid = await invoke<number>("plugin:http|fetch", {
      clientConfig: {
        method,
        url,
        headers: headerList,
        ...(data !== undefined ? { data } : {}),
        ...(gzipInTransit ? { gzipInTransit: true } : {}),
      },
    });
  } catch (e) {
    done();
    throw new TypeError(String(e instanceof Error ? e.message : e));
  }
  let head: HttpHead;
  try {
    head = await new Promise<HttpHead>((resolve, reject) => {
      const onAbort = () => {
        invoke("plugin:http|fetch_cancel", { rid }).catch(() => {});
        reject(abortReason(signal));
      };
      if (signal.aborted) return onAbort();
      signal.addEventListener("abort", onAbort, { once: true });
      invoke<HttpHead>("plugin:http|fetch_send", { rid }).then(
        (h) => {
          signal.removeEventListener("abort", onAbort);
          resolve(h);
        },
        (e) => {
          signal.removeEventListener("abort", onAbort);
          reject(signal.aborted ? abortReason(signal) : new TypeError(String(e instanceof Error ? e.message : e)));
        },
      );
    });
  } catch (e) {
    done();
    throw e;
  }
  if (signal.aborted) {
    // The head arrived as the request was aborted: release its body.
    invoke("plugin:http|fetch_cancel_body", { rid: head.rid }).catch(() => {});
    done();
    throw abortReason(signal);
  }

  const responseHeaders = new Headers();
  for (const [name, value] of head.headers) {
    try {
      responseHeaders.append(name, value);
    } catch {
      // A header the web platform cannot represent is left out.
    }
  }
  const nullBody = method === "HEAD" || NULL_BODY_STATUS.has(head.status);
  let body: ReadableStream<Uint8Array> | null = null;
  const handle: HostBody = { rid: head.rid, signal, taken: false, finish: () => {} };
  if (nullBody) {
    invoke("plugin:http|fetch_cancel_body", { rid: head.rid }).catch(() => {});
    done();
  } else {
    body = bodyStream(head, signal, done, handle);
  }
  const inRange = head.status >= 200 && head.status <= 599;
  const response = new Response(body, {
    status: inRange ? head.status : 200,
    statusText: head.statusText ?? "",
    headers: responseHeaders,
  });
  const own = (name: string, value: unknown) => Object.defineProperty(response, name, { value, configurable: true });
  if (!inRange) own("status", head.status);
  own("url", head.url || url);
  let asked = url;
  try {
    asked = new URL(url).href;
  } catch {
    // the plugin accepted it; compare as given
  }
  own("redirected", !!head.url && head.url !== url && head.url !== asked);
  if (body) hostBodies.set(response, handle);
  return response;
}

/**
 * Appends the body of a `hostFetch` response to folder/name on the host, so no
 * byte crosses the bridge; `onWritten` gets each stretch's byte count as it
 * lands. Resolves null for a response whose body is not the host's to save
 * (then read it in the page), `{}` at the body's end, `{ error }` when the body
 * broke off (what came before it is on disk). Rejects on a file failure, and
 * with the signal's reason on abort.
 */
export async function saveResponseBody(
  response: Response,
  folder: string,
  name: string,
  onWritten: (bytes: number) => void,
): Promise<{ error?: string } | null> {
  const h = hostBodies.get(response);
  if (!h || h.taken || response.bodyUsed) return null;
  h.taken = true;
  let ended = false;
  try {
    for (;;) {
      if (h.signal.aborted) throw abortReason(h.signal);
      const part = await invoke<{ written: number; done: boolean; error?: string }>("plugin:http|fetch_save_body", {
        rid: h.rid,
        folder,
        name,
      });
      if (part.written > 0) onWritten(part.written);
      if (part.done) {
        ended = true;
        return part.error ? { error: part.error } : {};
      }
    }
  } catch (e) {
    if (h.signal.aborted) throw abortReason(h.signal);
    throw e instanceof Error ? e : new Error(String(e));
  } finally {
    if (!ended) invoke("plugin:http|fetch_cancel_body", { rid: h.rid }).catch(() => {});
    h.finish();
  }
}

// ---- file dialogs and files ----

export interface DialogFilter {
  name: string;
  extensions: string[];
}

/** The host's open dialog for one file: its path, or null when cancelled. */
export async function dialogOpenFile(options: { title?: string; filters?: DialogFilter[]; defaultPath?: string } = {}): Promise<string | null> {
  const r = await invoke<unknown>("plugin:dialog|open", { options: { ...options, multiple: false, directory: false } });
  return typeof r === "string" && r ? r : null;
}

/** The host's save dialog: the chosen path, or null when cancelled. */
export async function dialogSaveFile(options: { title?: string; filters?: DialogFilter[]; defaultPath?: string } = {}): Promise<string | null> {
  const r = await invoke<unknown>("plugin:dialog|save", { options });
  return typeof r === "string" && r ? r : null;
}

export function fsStat(path: string): Promise<{ size: number; isFile: boolean; isDirectory: boolean }> {
  return invoke("plugin:fs|stat", { path });
}

/** A file's bytes (they travel as base64 on the bridge). */
export async function fsReadFile(path: string): Promise<Uint8Array> {
  const b64 = await invoke<string>("plugin:fs|read_file", { path });
  const bin = atob(b64);
  const out = new Uint8Array(bin.length);
  for (let i = 0; i < bin.length; i++) out[i] = bin.charCodeAt(i);
  return out;
}

export function fsReadTextFile(path: string): Promise<string> {
  return invoke("plugin:fs|read_text_file", { path });
}

export function fsWriteTextFile(path: string, contents: string): Promise<void> {
  return invoke("plugin:fs|write_text_file", { path, contents });
}

export function fsExists(path: string): Promise<boolean> {
  return invoke("plugin:fs|exists", { path });
}

// ---- the host's updater ----

/** Progress of an update's download, as the host reports it. */
export type UpdaterProgressEvent =
  | { event: "Started"; data: { contentLength: number | null } }
  | { event: "Progress"; data: { chunkLength: number } }
  | { event: "Finished" };

export interface HostUpdate {
  version: string;
  body: string | null;
  date: string | null;
  /** Downloads, verifies and installs the update; progress arrives through `onEvent`. */
  downloadAndInstall(onEvent?: (e: UpdaterProgressEvent) => void): Promise<void>;
}

/** The host updater's check against the build's own release feed: null when nothing newer is there. */
export async function check(): Promise<HostUpdate | null> {
  const found = await invoke<{ version: string; body?: string | null; date?: string | null } | null>("plugin:updater|check");
  if (!found) return null;
  return {
    version: found.version,
    body: found.body ?? null,
    date: found.date ?? null,
    async downloadAndInstall(onEvent) {
      const unlisten = onEvent
        ? await listen<UpdaterProgressEvent>("xt:updater-progress", (e) => onEvent(e.payload))
        : null;
      try {
        await invoke("plugin:updater|download_and_install");
      } finally {
        unlisten?.();
      }
    },
  };
}
