// The user's playlists and the selected one. The document is kept in the host's
// store file ".xtream.creds.json", in localStorage and in a cookie, so it
// survives a cleared web-view storage or a store file that is slow to open.
// Passwords and credential-bearing addresses live in the protected credential
// store (one item per playlist id and field); the stored copies keep the
// document's form with those values empty and are completed when read.

import { ACCENT_PRESETS } from "../platform/app-settings";
import { invalidateEntry, setCustomDependencies } from "./cache";
import { collectDependentCustomEntryIds, collectSourceEntryIds, loadCustomDoc } from "./custom-playlist";
import { credentialsDelete, credentialsGetMany, credentialsSet, hasHost } from "../platform/host";
import { deleteLocalContent, getLocalContent, setLocalContent } from "./local-content";
import { logger } from "../platform/log";
import { clearForPlaylist, setPlaylistStoreReader } from "./preferences";
import { forgetSecrets, notePrimePending, primeSecrets, secretItemName, secretItemNames } from "../platform/secret-refs";
import { openCredsStore, readCookie, storeCopy, writeCookie, type StoreHandle } from "../platform/store-file";

// The Xtream address helpers and the credentials' shape live with the provider code; callers import them from here too.
export {
  LIVE_CONTAINER_DEFAULT,
  LIVE_CONTAINER_VALUES,
  buildApiUrl,
  fmtBase,
  safeHttpUrl,
  type LiveContainer,
  type XtreamCreds,
} from "../provider/xtream-address";
import { LIVE_CONTAINER_DEFAULT, LIVE_CONTAINER_VALUES, buildApiUrl, fmtBase, safeHttpUrl, type LiveContainer, type XtreamCreds } from "../provider/xtream-address";

// Connection tests and sign-in helpers live in their own module; callers import them from here.
export {
  parseXtreamUrl,
  resolveM3UScheme,
  resolveServerScheme,
  testM3UUrl,
  testXtreamConnection,
  type ConnectionTestResult,
  type SchemeResolution,
} from "../provider/connection-test";

export const LOCAL_M3U_SCHEME = "xt-local://";
export const CUSTOM_PLAYLIST_SCHEME = "xt-custom://";

/** True when the page runs inside the desktop web-view host. */
export const isDesktopHost: boolean = hasHost();

export const ENTRIES_UPDATED_EVENT = "xt:entries-updated";
export const ACTIVE_CHANGED_EVENT = "xt:active-changed";

export type PlaylistType = "xtream" | "m3u" | "local-m3u" | "custom";

export interface PlaylistMirror {
  serverUrl: string;
  username: string;
  password: string;
}

export interface PlaylistEntry {
  _id: string;
  addedAt: number;
  type: PlaylistType;
  title: string;
  epgUrl: string;
  additionalEpgUrls: string[];
  disableProviderEpg: boolean;
  emoji?: string;
  accent?: string;
  lastUsedAt?: number;
  // "xtream"
  serverUrl?: string;
  username?: string;
  password?: string;
  mirrors?: PlaylistMirror[];
  liveContainer?: LiveContainer;
  // "m3u"
  url?: string;
  manifestType?: string | null;
  logo?: string;
  streamHeaders?: { userAgent?: string; referer?: string };
  sourcePageUrl?: string;
  drmScheme?: string;
  licenseKey?: string;
  // "local-m3u"
  sourceName?: string;
  content?: string;
  [field: string]: unknown;
}

export interface PlaylistsDocument {
  entries: PlaylistEntry[];
  selectedId: string;
}


/** Local playlist content storage (tests may put another in with setCredsDependencies). */
export interface LocalContentStore {
  getLocalContent(id: string): Promise<string | null>;
  setLocalContent(id: string, text: string): Promise<boolean>;
  deleteLocalContent(id: string): Promise<unknown>;
}

let localContent: LocalContentStore | null = { getLocalContent, setLocalContent, deleteLocalContent };

/** Puts another local content store in (tests). */
export function setCredsDependencies(deps: { localContent?: LocalContentStore }): void {
  if (deps.localContent) localContent = deps.localContent;
}

const KEY = "xt_playlists";
const LOCAL_CONTENT_FAILED = "Failed to save local playlist content.";

export function isLocalM3UHost(host: string): boolean {
  return typeof host === "string" && host.startsWith(LOCAL_M3U_SCHEME);
}

export function isCustomHost(host: string): boolean {
  return typeof host === "string" && host.startsWith(CUSTOM_PLAYLIST_SCHEME);
}

export function isLikelyM3USource(host: string, user: string, pass: string): boolean {
  if (isLocalM3UHost(host) || isCustomHost(host)) return true;
  return /^https?:\/\//i.test(host ?? "") && !user && !pass;
}

export function sanitizeLiveContainer(value: unknown): LiveContainer {
  return value === "ts" ? "ts" : "m3u8";
}

/** The host name of an address ("http://" assumed when it has no scheme), or empty. */
export function hostNameOf(address: string): string {
  if (!address) return "";
  try {
    return new URL(/^[a-z][a-z0-9+.-]*:\/\//i.test(address) ? address : "http://" + address).hostname;
  } catch {
    return "";
  }
}

/** An address carries credentials when it has user-info or a username or password query value. */
export function urlCarriesCredentials(address: unknown): boolean {
  if (typeof address !== "string" || !address) return false;
  try {
    const u = new URL(address);
    if (u.username || u.password) return true;
    return !!(u.searchParams.get("username") || u.searchParams.get("password"));
  } catch {
    // An address the parser refuses may still hold user-info (an unescaped "#" in a password).
    return /^[a-z][a-z0-9+.-]*:\/\/[^/?#]*@/i.test(address) || /[?&](username|password)=[^&#]/i.test(address);
  }
}

// ---- Entry cleaning ----

let uuidCounter = 0;

function newId(): string {
  try {
    if (typeof crypto !== "undefined" && typeof crypto.randomUUID === "function") return crypto.randomUUID();
  } catch {
    // fall through
  }
  try {
    if (typeof crypto !== "undefined" && typeof crypto.getRandomValues === "function") {
      const b = crypto.getRandomValues(new Uint8Array(16));
      b[6] = (b[6] & 0x0f) | 0x40;
      b[8] = (b[8] & 0x3f) | 0x80;
      const h = Array.from(b, (x) => x.toString(16).padStart(2, "0")).join("");
      return `${h.slice(0, 8)}-${h.slice(8, 12)}-${h.slice(12, 16)}-${h.slice(16, 20)}-${h.slice(20)}`;
    }
  } catch {
    // fall through
  }
  return `${Date.now().toString(36)}-${(uuidCounter++).toString(36)}`;
}

function graphemes(text: string): string[] {
  const Seg = (Intl as unknown as { Segmenter?: typeof Intl.Segmenter }).Segmenter;
  if (Seg) return Array.from(new Seg(undefined, { granularity: "grapheme" }).segment(text), (s) => s.segment);
  return Array.from(text);
}

/** A badge of at most 8 UTF-16 units of whole clusters; the first cluster always stays. */
export function clipEmoji(value: unknown): string {
  if (typeof value !== "string") return "";
  const clusters = graphemes(value.trim());
  let out = "";
  for (const c of clusters) {
    if (out && out.length + c.length > 8) break;
    out += c;
    if (out.length >= 8) break;
  }
  return out;
}

function cleanAccent(value: unknown): string {
  return typeof value === "string" && (ACCENT_PRESETS as readonly string[]).includes(value) ? value : "";
}

/** Mirrors as stored: http(s) addresses with usable credentials, each once, only the three fields. */
export function sanitizeMirrors(list: unknown): PlaylistMirror[] {
  if (!Array.isArray(list)) return [];
  const out: PlaylistMirror[] = [];
  for (const item of list) {
    if (!item || typeof item !== "object") continue;
    const m = item as Record<string, unknown>;
    const serverUrl = (typeof m.serverUrl === "string" ? m.serverUrl : "").trim().replace(/\/+$/, "");
    const username = (typeof m.username === "string" ? m.username : "").trim();
    const password = (typeof m.password === "string" ? m.password : "").trim();
    if (!serverUrl) continue;
    if (!username || !password || /\s/.test(username) || /\s/.test(password)) {
      logger.warn("[xt:creds] dropping mirror with unusable credentials:", hostNameOf(serverUrl));
      continue;
    }
    if (!/^https?:\/\//i.test(serverUrl)) continue;
    if (out.some((o) => o.serverUrl === serverUrl && o.username === username && o.password === password)) continue;
    out.push({ serverUrl, username, password });
  }
  return out;
}

function cleanEpgList(list: unknown): string[] {
  if (!Array.isArray(list)) return [];
  return list.map((s) => (typeof s === "string" ? s.trim() : "")).filter((s) => s);
}

/** The shared field rules of add and update (`present` limits them to the fields given). */
function normaliseCommon(e: PlaylistEntry, present?: Set<string>): void {
  const has = (k: string) => !present || present.has(k);
  if (has("epgUrl")) e.epgUrl = typeof e.epgUrl === "string" ? e.epgUrl.trim() : present ? e.epgUrl : "";
  if (has("additionalEpgUrls"))
    e.additionalEpgUrls = Array.isArray(e.additionalEpgUrls) || !present ? cleanEpgList(e.additionalEpgUrls) : e.additionalEpgUrls;
  if (has("disableProviderEpg")) e.disableProviderEpg = !!e.disableProviderEpg;
  if (has("emoji")) {
    const emoji = clipEmoji(e.emoji);
    if (emoji) e.emoji = emoji;
    else delete e.emoji;
  }
  if (has("accent")) {
    const accent = cleanAccent(e.accent);
    if (accent) e.accent = accent;
    else delete e.accent;
  }
}

function defaultTitle(e: PlaylistEntry): string {
  switch (e.type) {
    case "xtream":
      return hostNameOf(e.serverUrl ?? "") || "Untitled";
    case "local-m3u":
      return e.sourceName || "Local playlist";
    case "custom":
      return "Custom playlist";
    default:
      return hostNameOf(e.url ?? "") || "Untitled";
  }
}

// ---- Secrets of the document ----

function itemName(id: string, field: string): string {
  return `xt_playlist:${id}:${field}`;
}

/** The names of the credential-store items that hold one entry's secret fields. */
export function credentialItemNames(e: PlaylistEntry): string[] {
  return secretFields(e).map((f) => f.name);
}

/** The secret fields of one entry: item name → value (empty values included). */
function secretFields(e: PlaylistEntry): Array<{ name: string; value: string; always: boolean }> {
  const id = e._id;
  const out: Array<{ name: string; value: string; always: boolean }> = [];
  if (typeof id !== "string" || !id) return out;
  if (e.type === "xtream") {
    out.push({ name: itemName(id, "password"), value: typeof e.password === "string" ? e.password : "", always: true });
    (Array.isArray(e.mirrors) ? e.mirrors : []).forEach((m, i) =>
      out.push({
        name: itemName(id, `mirrors.${i}.password`),
        value: m && typeof m.password === "string" ? m.password : "",
        always: true,
      }),
    );
  }
  const addr = (field: string, value: unknown) =>
    out.push({ name: itemName(id, field), value: typeof value === "string" ? value : "", always: false });
  addr("url", e.url);
  addr("epgUrl", e.epgUrl);
  (Array.isArray(e.additionalEpgUrls) ? e.additionalEpgUrls : []).forEach((u, i) => addr(`additionalEpgUrls.${i}`, u));
  return out;
}

/** Names to read for the entries of a document (fields that may have been blanked, and the cache vaults). */
function secretNamesFor(doc: PlaylistsDocument): string[] {
  const names: string[] = [];
  for (const e of doc.entries) {
    if (!e || typeof e !== "object" || typeof e._id !== "string") continue;
    for (const f of secretFields(e)) if (f.always || !f.value) names.push(f.name);
  }
  names.push(...secretItemNames(doc.entries.filter((e) => e && typeof e._id === "string").map((e) => e._id)));
  return names;
}

/** Item name → value as the credential store holds it (as far as this page knows). */
const storedSecrets = new Map<string, string>();

async function readSecrets(names: string[]): Promise<Record<string, string | null>> {
  if (!names.length || !hasHost()) return {};
  const p = credentialsGetMany(names);
  notePrimePending(p);
  try {
    const answer = (await p) ?? {};
    primeSecrets(answer);
    for (const [name, value] of Object.entries(answer)) if (typeof value === "string") storedSecrets.set(name, value);
    return answer;
  } catch (e) {
    logger.error("[xt:creds] credential store read failed:", String(e));
    return {};
  }
}

/** Fills the blanked secret fields of a document from a credential read. */
function completeSecrets(doc: PlaylistsDocument, answer: Record<string, string | null>): void {
  const val = (name: string) => (typeof answer[name] === "string" ? (answer[name] as string) : "");
  for (const e of doc.entries) {
    if (!e || typeof e !== "object" || typeof e._id !== "string") continue;
    const id = e._id;
    if (e.type === "xtream") {
      if (!e.password) e.password = val(itemName(id, "password"));
      if (Array.isArray(e.mirrors))
        e.mirrors = e.mirrors.map((m, i) =>
          m && typeof m === "object" && !m.password ? { ...m, password: val(itemName(id, `mirrors.${i}.password`)) } : m,
        );
    }
    if (e.type === "m3u" || "url" in e) {
      if (!e.url && val(itemName(id, "url"))) e.url = val(itemName(id, "url"));
    }
    if (!e.epgUrl && val(itemName(id, "epgUrl"))) e.epgUrl = val(itemName(id, "epgUrl"));
    if (Array.isArray(e.additionalEpgUrls))
      e.additionalEpgUrls = e.additionalEpgUrls.map((u, i) => u || val(itemName(id, `additionalEpgUrls.${i}`)));
  }
}

/** The document as stored outside the credential store, and the secret items it needs. */
function splitSecrets(doc: PlaylistsDocument): { copy: PlaylistsDocument; items: Map<string, string> } {
  const items = new Map<string, string>();
  const entries = doc.entries.map((e) => {
    if (!e || typeof e !== "object") return e;
    const c: PlaylistEntry = { ...e };
    for (const f of secretFields(e)) {
      if (!f.value) continue;
      if (!f.always && !urlCarriesCredentials(f.value)) continue;
      items.set(f.name, f.value);
    }
    if (c.type === "xtream") {
      if (typeof c.password === "string") c.password = "";
      if (Array.isArray(c.mirrors)) c.mirrors = c.mirrors.map((m) => (m && typeof m === "object" ? { ...m, password: "" } : m));
    }
    if (urlCarriesCredentials(c.url)) c.url = "";
    if (urlCarriesCredentials(c.epgUrl)) c.epgUrl = "";
    if (Array.isArray(c.additionalEpgUrls))
      c.additionalEpgUrls = c.additionalEpgUrls.map((u) => (urlCarriesCredentials(u) ? "" : u));
    return c;
  });
  return { copy: { entries, selectedId: doc.selectedId }, items };
}

/**
 * Brings the credential store in line with the document. A refused write keeps
 * the earlier item (and this page's value in memory) and is tried again at the
 * next save; the value never reaches the log.
 */
async function writeSecrets(items: Map<string, string>): Promise<void> {
  if (!hasHost()) return;
  const writes: Promise<void>[] = [];
  for (const [name, value] of items) {
    if (storedSecrets.get(name) === value) continue;
    writes.push(
      credentialsSet(name, value).then(
        () => {
          storedSecrets.set(name, value);
        },
        (e) => logger.error("[xt:creds] credential store write failed for", name, String(e)),
      ),
    );
  }
  for (const name of [...storedSecrets.keys()]) {
    if (items.has(name) || !name.startsWith("xt_playlist:")) continue;
    // A field that was emptied, or an entry that is gone.
    {
      writes.push(
        credentialsDelete(name).then(
          () => {
            storedSecrets.delete(name);
          },
          (e) => logger.warn("[xt:creds] credential store delete failed for", name, String(e)),
        ),
      );
    }
  }
  await Promise.all(writes);
}

// ---- Browser copies ----

function readBrowserCopy(): unknown {
  let text = "";
  try {
    text = localStorage.getItem(KEY) ?? "";
  } catch {
    // storage unavailable
  }
  if (!text) text = readCookie(KEY);
  if (!text) return undefined;
  try {
    const v = JSON.parse(text);
    return v && typeof v === "object" && !Array.isArray(v) ? v : undefined;
  } catch (e) {
    logger.warn("[xt:creds] stored entries blob is unparseable:", String(e));
    return undefined;
  }
}

function isDocument(v: unknown): v is PlaylistsDocument {
  return !!v && typeof v === "object" && Array.isArray((v as PlaylistsDocument).entries);
}

function normaliseDocument(v: PlaylistsDocument): PlaylistsDocument {
  return {
    entries: v.entries,
    selectedId: typeof v.selectedId === "string" ? v.selectedId : "",
  };
}

// ---- Store file ----

let storeHandle: Promise<StoreHandle | null> | null = null;

function store(): Promise<StoreHandle | null> {
  if (!storeHandle) {
    storeHandle = openCredsStore("xt:creds", (late) => {
      storeHandle = Promise.resolve(late);
      if (late) onLateStore(late);
    });
  }
  return storeHandle;
}

// When the store file lost the 3 s race and browser storage was empty, the
// page started from nothing: its saves must not replace the fuller copy in the
// store file before that copy was read. The late copy is merged in, the page's
// own changes winning.
let storeCopyPending = false;
let baseline: PlaylistsDocument | null = null;

function onLateStore(handle: StoreHandle): void {
  if (!storeCopyPending) return;
  enqueue(async () => {
    let remote: unknown;
    try {
      remote = await storeCopy(handle, KEY);
    } catch (e) {
      logger.error("[xt:creds] plugin-store unavailable, falling back to localStorage:", String(e));
      storeCopyPending = false;
      return;
    }
    const current = await loaded();
    storeCopyPending = false;
    if (!isDocument(remote)) {
      // Nothing to keep in the store file: the page's document goes there now.
      if (current.entries.length || current.selectedId) await save(current);
      return;
    }
    const theirs = normaliseDocument(structuredCloneSafe(remote));
    completeSecrets(theirs, await readSecrets(secretNamesFor(theirs)));
    const merged = mergeDocuments(baseline ?? { entries: [], selectedId: "" }, current, theirs);
    await save(merged);
    emit(ENTRIES_UPDATED_EVENT, undefined);
    emit(ACTIVE_CHANGED_EVENT, activeOf(merged));
  });
}

/** The store's copy with this page's changes (against `base`) applied on top. */
export function mergeDocuments(
  base: PlaylistsDocument,
  mine: PlaylistsDocument,
  theirs: PlaylistsDocument,
): PlaylistsDocument {
  const byId = (d: PlaylistsDocument) => new Map(d.entries.filter((e) => e && typeof e._id === "string").map((e) => [e._id, e]));
  const baseIds = byId(base);
  const mineIds = byId(mine);
  const same = (a: unknown, b: unknown) => JSON.stringify(a) === JSON.stringify(b);
  const entries: PlaylistEntry[] = [];
  for (const e of theirs.entries) {
    const id = e && typeof e._id === "string" ? e._id : null;
    if (id === null) {
      entries.push(e);
      continue;
    }
    const b = baseIds.get(id);
    const m = mineIds.get(id);
    if (b && !m) continue; // removed here
    if (m && !same(m, b)) entries.push(m); // changed (or added) here
    else entries.push(e);
  }
  const theirIds = byId(theirs);
  for (const m of mine.entries) {
    if (m && typeof m._id === "string" && !theirIds.has(m._id) && !same(m, baseIds.get(m._id))) entries.push(m);
  }
  const selectedId = mine.selectedId !== base.selectedId ? mine.selectedId : theirs.selectedId;
  return { entries, selectedId };
}

function structuredCloneSafe<T>(v: T): T {
  return JSON.parse(JSON.stringify(v)) as T;
}

// ---- Loading, saving, the change queue ----

let current: Promise<PlaylistsDocument> | null = null;

function loaded(): Promise<PlaylistsDocument> {
  if (!current) current = loadDocument();
  return current;
}

async function loadDocument(): Promise<PlaylistsDocument> {
  let value: unknown = readBrowserCopy();
  const fromBrowser = isDocument(value);
  // The store file is consulted only when the browser copies have no document.
  const handle = !fromBrowser && (isDesktopHost || hasHost()) ? await store() : null;
  if (!fromBrowser) {
    if (handle) {
      try {
        const v = await storeCopy(handle, KEY);
        if (v && typeof v === "object" && !Array.isArray(v)) value = v;
      } catch (e) {
        logger.error("[xt:creds] plugin-store unavailable, falling back to localStorage:", String(e));
      }
    } else if (hasHost()) {
      // The store file did not answer in time: keep its copy safe until it is read.
      storeCopyPending = true;
    }
  }
  if (isDocument(value)) {
    const doc = normaliseDocument(structuredCloneSafe(value));
    completeSecrets(doc, await readSecrets(secretNamesFor(doc)));
    if (storeCopyPending) baseline = structuredCloneSafe(doc);
    return doc;
  }
  const migrated = await migrateLegacy(handle);
  if (storeCopyPending) baseline = { entries: [], selectedId: "" };
  return migrated;
}

function legacyValue(name: string): string {
  try {
    const v = localStorage.getItem(`xt_${name}`);
    if (v) return v;
  } catch {
    // storage unavailable
  }
  return readCookie(`xt_${name}`);
}

async function migrateLegacy(handle: StoreHandle | null): Promise<PlaylistsDocument> {
  const names = ["host", "port", "user", "pass"] as const;
  const v: Record<string, string> = {};
  for (const n of names) {
    let s: unknown = "";
    if (handle) {
      try {
        s = await storeCopy(handle, n);
      } catch {
        s = "";
      }
    } else {
      s = legacyValue(n);
    }
    v[n] = typeof s === "string" ? s : typeof s === "number" ? String(s) : "";
  }
  const empty: PlaylistsDocument = { entries: [], selectedId: "" };
  if (!v.host) return empty;
  let entry: PlaylistEntry | null = null;
  if (!v.user && !v.pass) {
    try {
      const u = new URL(v.host);
      if ((u.protocol === "http:" || u.protocol === "https:") && /\.m3u8?$/i.test(u.pathname)) {
        entry = {
          _id: newId(),
          addedAt: Date.now(),
          type: "m3u",
          title: u.hostname,
          url: v.host,
          epgUrl: "",
          additionalEpgUrls: [],
          disableProviderEpg: false,
        };
      }
    } catch (e) {
      logger.warn("[xt:creds] legacy host migration: URL parse failed:", String(e));
    }
  }
  if (!entry) {
    const serverUrl = fmtBase(v.host, v.port).replace(/\/+$/, "");
    entry = {
      _id: newId(),
      addedAt: Date.now(),
      type: "xtream",
      title: hostNameOf(serverUrl) || "Migrated playlist",
      serverUrl,
      username: v.user,
      password: v.pass,
      mirrors: [],
      liveContainer: "m3u8",
      epgUrl: "",
      additionalEpgUrls: [],
      disableProviderEpg: false,
    };
  }
  const doc: PlaylistsDocument = { entries: [entry], selectedId: entry._id };
  await save(doc);
  if (handle && !storeCopyPending) {
    try {
      for (const n of names) await handle.delete(n);
      await handle.save();
    } catch (e) {
      logger.error("[xt:creds] plugin-store write failed:", String(e));
    }
  }
  for (const n of names) {
    try {
      localStorage.removeItem(`xt_${n}`);
    } catch {
      // storage unavailable
    }
    writeCookie(`xt_${n}`, "", -1);
  }
  return doc;
}

async function save(doc: PlaylistsDocument): Promise<void> {
  const { copy, items } = splitSecrets(doc);
  await writeSecrets(items);
  const handle = isDesktopHost || hasHost() ? await store() : null;
  if (handle && !storeCopyPending) {
    try {
      await handle.set(KEY, copy);
      await handle.save();
    } catch (e) {
      logger.error("[xt:creds] plugin-store write failed:", String(e));
    }
  }
  try {
    const text = JSON.stringify(copy);
    localStorage.setItem(KEY, text);
    writeCookie(KEY, text, 365);
  } catch (e) {
    logger.error("[xt:creds] localStorage/cookie write failed:", String(e));
  }
  current = Promise.resolve(doc);
}

let queue: Promise<unknown> = Promise.resolve();

/** Runs changes one after another, each on the document the previous one left. */
function enqueue<T>(job: () => Promise<T>): Promise<T> {
  const run = queue.then(job, job);
  queue = run.catch(() => {});
  return run;
}

function emit(name: string, detail: unknown): void {
  try {
    document.dispatchEvent(new CustomEvent(name, { detail }));
  } catch {
    // no document, or a listener threw
  }
}

function activeOf(doc: PlaylistsDocument): PlaylistEntry | null {
  return doc.entries.find((e) => e && e._id === doc.selectedId) ?? null;
}

// ---- Operations ----

export async function getState(): Promise<PlaylistsDocument> {
  await queue;
  return loaded();
}

export async function getEntries(): Promise<PlaylistEntry[]> {
  return (await getState()).entries;
}

export async function getActiveEntry(): Promise<PlaylistEntry | null> {
  return activeOf(await getState());
}

/** The selected id of the browser copy, without loading anything; empty when unknown. */
export function getActivePlaylistIdSync(): string {
  try {
    const v = JSON.parse(localStorage.getItem(KEY) ?? "");
    return v && typeof v.selectedId === "string" ? v.selectedId : "";
  } catch {
    return "";
  }
}

export function addEntry(partial: Partial<PlaylistEntry>): Promise<PlaylistEntry> {
  return enqueue(async () => {
    const doc = await loaded();
    const e = { _id: newId(), addedAt: Date.now(), ...partial } as PlaylistEntry;
    let content: string | null = null;
    if (e.type === "xtream") {
      e.serverUrl = (typeof e.serverUrl === "string" ? e.serverUrl : "").replace(/\/+$/, "");
      e.mirrors = sanitizeMirrors(e.mirrors);
      e.liveContainer = sanitizeLiveContainer(e.liveContainer);
    } else if (e.type === "m3u") {
      if (typeof e.url !== "string") e.url = "";
    } else if (e.type === "local-m3u") {
      content = typeof e.content === "string" ? e.content : "";
      delete e.content;
      if (typeof e.sourceName !== "string") e.sourceName = "";
    }
    normaliseCommon(e);
    if (typeof e.title !== "string" || !e.title) e.title = defaultTitle(e);
    if (content !== null) {
      const ok = localContent ? await localContent.setLocalContent(e._id, content).catch(() => false) : false;
      if (!ok) throw new Error(LOCAL_CONTENT_FAILED);
    }
    const next = { entries: [...doc.entries, e], selectedId: e._id };
    await save(next);
    emit(ENTRIES_UPDATED_EVENT, undefined);
    emit(ACTIVE_CHANGED_EVENT, e);
    return e;
  });
}

export function updateEntry(id: string, patch: Partial<PlaylistEntry>): Promise<void> {
  return enqueue(async () => {
    const doc = await loaded();
    const i = doc.entries.findIndex((e) => e && e._id === id);
    const old = i >= 0 ? doc.entries[i] : null;
    const p: Partial<PlaylistEntry> = { ...patch };
    let content: string | null = null;
    if ((p.type === "local-m3u" || old?.type === "local-m3u") && "content" in p) {
      if (typeof p.content === "string") content = p.content;
      delete p.content;
    }
    const entries = doc.entries.slice();
    if (old) {
      const merged = { ...old, ...p } as PlaylistEntry;
      if (content !== null || merged.type === "local-m3u") delete merged.content;
      normaliseCommon(merged, new Set(Object.keys(p)));
      if (merged.type === "xtream") {
        if ("mirrors" in p) merged.mirrors = sanitizeMirrors(merged.mirrors);
        if ("liveContainer" in p) merged.liveContainer = sanitizeLiveContainer(merged.liveContainer);
      }
      if (content !== null) {
        const ok = localContent ? await localContent.setLocalContent(id, content).catch(() => false) : false;
        if (!ok) throw new Error(LOCAL_CONTENT_FAILED);
      }
      entries[i] = merged;
    }
    const next = { entries, selectedId: doc.selectedId };
    await save(next);
    try {
      // Waited for: the sign-in page navigates right after an edit, and the
      // next page must not read the list of the old address.
      await invalidateEntry(id);
    } catch {
      // the cache is optional here
    }
    emit(ENTRIES_UPDATED_EVENT, undefined);
    if (id === next.selectedId) emit(ACTIVE_CHANGED_EVENT, activeOf(next));
  });
}

async function forgetPlaylist(e: PlaylistEntry | undefined, id: string): Promise<void> {
  try {
    invalidateEntry(id);
  } catch {
    // ignored
  }
  try {
    clearForPlaylist(id);
  } catch {
    // ignored
  }
  if (e && (e.type === "local-m3u" || e.type === "custom") && localContent) {
    localContent.deleteLocalContent(id).catch(() => {});
  }
  forgetSecrets(id);
  if (hasHost()) credentialsDelete(secretItemName(id)).catch(() => {});
}

export function removeEntry(id: string): Promise<void> {
  return enqueue(async () => {
    const doc = await loaded();
    const removed = doc.entries.find((e) => e && e._id === id);
    const entries = doc.entries.filter((e) => !(e && e._id === id));
    let selectedId = doc.selectedId;
    if (selectedId === id) selectedId = entries.find((e) => e && typeof e._id === "string")?._id ?? "";
    const next = { entries, selectedId };
    await save(next);
    if (removed) await forgetPlaylist(removed, id);
    emit(ENTRIES_UPDATED_EVENT, undefined);
    emit(ACTIVE_CHANGED_EVENT, activeOf(next));
  });
}

export function selectEntry(id: string): Promise<void> {
  return enqueue(async () => {
    const doc = await loaded();
    if (doc.selectedId === id) return;
    const i = doc.entries.findIndex((e) => e && e._id === id);
    if (i < 0) return;
    const entries = doc.entries.slice();
    entries[i] = { ...entries[i], lastUsedAt: Date.now() };
    const next = { entries, selectedId: id };
    await save(next);
    emit(ACTIVE_CHANGED_EVENT, entries[i]);
  });
}

const KNOWN_TYPES = new Set(["xtream", "m3u", "local-m3u", "custom"]);

/**
 * Replaces the whole document (backup restore). Entries that are not objects
 * with a string `_id` and a known `type` are dropped and logged; the rest is
 * stored as given.
 */
export function restoreState(given: { entries?: unknown; selectedId?: unknown }): Promise<void> {
  return enqueue(async () => {
    const old = await loaded();
    const list = Array.isArray(given?.entries) ? given.entries : [];
    const entries: PlaylistEntry[] = [];
    let dropped = 0;
    for (const e of list) {
      if (e && typeof e === "object" && !Array.isArray(e) && typeof (e as PlaylistEntry)._id === "string" &&
          KNOWN_TYPES.has((e as PlaylistEntry).type)) {
        entries.push(e as PlaylistEntry);
      } else {
        dropped++;
      }
    }
    if (dropped) logger.warn("[xt:creds] restoreState: dropped entries without an id or a known type:", dropped);
    const next = { entries, selectedId: typeof given?.selectedId === "string" ? given.selectedId : "" };
    await save(next);
    const ids = new Set(entries.map((e) => e._id));
    for (const e of old.entries) if (e && typeof e._id === "string" && !ids.has(e._id)) forgetSecrets(e._id);
    for (const e of entries) {
      try {
        invalidateEntry(e._id);
      } catch {
        // ignored
      }
    }
    emit(ENTRIES_UPDATED_EVENT, undefined);
    emit(ACTIVE_CHANGED_EVENT, activeOf(next));
  });
}

// ---- Credentials of an entry ----

const pins = new Map<string, number>();

export function xtreamCandidatesFor(entry: PlaylistEntry | null | undefined): XtreamCreds[] {
  if (!entry || entry.type !== "xtream") return [];
  const liveContainer = sanitizeLiveContainer(entry.liveContainer);
  const out: XtreamCreds[] = [];
  const str = (v: unknown) => (typeof v === "string" ? v : "");
  if (str(entry.serverUrl)) {
    out.push({ host: str(entry.serverUrl), port: "", user: str(entry.username), pass: str(entry.password), liveContainer });
  }
  for (const m of Array.isArray(entry.mirrors) ? entry.mirrors : []) {
    if (!m || typeof m !== "object") continue;
    const host = str(m.serverUrl);
    const user = str(m.username);
    const pass = str(m.password);
    if (!host || !user || !pass || /\s/.test(user) || /\s/.test(pass)) continue;
    out.push({ host, port: "", user, pass, liveContainer });
  }
  return out;
}

export function entryToCreds(entry: PlaylistEntry | null | undefined): XtreamCreds {
  const none: XtreamCreds = { host: "", port: "", user: "", pass: "", liveContainer: "m3u8" };
  if (!entry) return none;
  if (entry.type === "m3u") return { ...none, host: typeof entry.url === "string" ? entry.url : "" };
  if (entry.type === "local-m3u") return { ...none, host: LOCAL_M3U_SCHEME + entry._id };
  if (entry.type === "custom") return { ...none, host: CUSTOM_PLAYLIST_SCHEME + entry._id };
  const candidates = xtreamCandidatesFor(entry);
  if (candidates.length) return candidates[Math.min(getMirrorPin(entry._id), candidates.length - 1)] ?? candidates[0];
  const str = (v: unknown) => (typeof v === "string" ? v : "");
  return {
    host: str(entry.serverUrl),
    port: "",
    user: str(entry.username),
    pass: str(entry.password),
    liveContainer: sanitizeLiveContainer(entry.liveContainer),
  };
}

export async function loadCreds(): Promise<XtreamCreds> {
  return entryToCreds(await getActiveEntry());
}

export function getMirrorPin(id: string): number {
  return (id && pins.get(id)) || 0;
}

export function setMirrorPin(id: string, index: number): void {
  if (!id) return;
  if (index > 0) pins.set(id, index);
  else pins.delete(id);
}

export function clearMirrorPin(id?: string): void {
  if (id === undefined) pins.clear();
  else pins.delete(id);
}

export async function readLocalM3UContent(host: string): Promise<string> {
  if (!isLocalM3UHost(host)) return "";
  const id = host.slice(LOCAL_M3U_SCHEME.length);
  const text = localContent ? await localContent.getLocalContent(id) : null;
  if (text === null || text === undefined) throw new Error("local-m3u storage unavailable");
  if (text) return text;
  const entry = (await getEntries()).find((e) => e && e._id === id && e.type === "local-m3u");
  const inline = entry && typeof entry.content === "string" ? entry.content : "";
  if (!inline) return "";
  await localContent!.setLocalContent(id, inline).catch(() => false);
  updateEntry(id, { content: undefined }).catch(() => {});
  return inline;
}

// A change to a playlist reaches the custom playlists built on it through the cache.
setCustomDependencies({
  customEntryIds: async () => (await getEntries()).filter((e) => e && e.type === "custom").map((e) => e._id),
  loadSourceIds: async (entryId) => collectSourceEntryIds(await loadCustomDoc(entryId)),
  collectDependentCustomEntryIds,
});

try {
  document.addEventListener(ENTRIES_UPDATED_EVENT, () => pins.clear());
  addEventListener("pagehide", () => pins.clear());
} catch {
  // no document
}

/** For tests: forget this page's state as a new page load would. */
export function resetCredsForTests(): void {
  current = null;
  storeHandle = null;
  storeCopyPending = false;
  baseline = null;
  queue = Promise.resolve();
  pins.clear();
  storedSecrets.clear();
}

// Preferences reveal their protected texts after this store has brought the vaults.
setPlaylistStoreReader(getState);
