// A logo for live channels whose own logo is missing or broken, from the public
// logo index: downloaded once, reduced to one logo per channel, kept a week in
// IndexedDB ("xt_logo_fallback"), and looked up by guide id or normalised name.

import { safeHttpUrl } from "./creds";
import { createIdbOpener } from "../platform/idb-open";
import { logger } from "../platform/log";
import { thirdPartyBase } from "../provider/third-party";
import { normalizeText } from "../platform/text";

const LOGO_INDEX_BASE = "https://iptv-org.github.io";
const LOGO_INDEX_PATH = "/api/logos.json";
const STORE = "entries";
const RECORD_KEY = "logos";
const FAIL_AT_KEY = "xt_logo_fallback_fail_at";
const REFRESH_AGE_MS = 604_800_000;
const BACKOFF_MS = 300_000;
const DOWNLOAD_LIMIT_MS = 60_000;

export type LogoPair = [identifier: string, url: string];

export interface LogoTables {
  byId: Map<string, string>;
  byName: Map<string, Array<{ country: string; url: string }>>;
}

const COUNTRY_ALIASES: Record<string, string> = {
  usa: "us", gb: "uk", gbr: "uk", eng: "uk", ger: "de", deu: "de", fra: "fr", esp: "es", spa: "es", ita: "it",
  nld: "nl", ned: "nl", hol: "nl", por: "pt", prt: "pt", bra: "br", tur: "tr", pol: "pl", rus: "ru", ukr: "ua",
  aus: "au", can: "ca", mex: "mx", arg: "ar", ind: "in", pak: "pk", swe: "se", nor: "no", den: "dk", dnk: "dk",
  fin: "fi", gre: "gr", grc: "gr", rou: "ro", rom: "ro", bul: "bg", bgr: "bg", hrv: "hr", cro: "hr", srb: "rs",
  cze: "cz", svk: "sk", hun: "hu", aut: "at", che: "ch", sui: "ch", bel: "be", irl: "ie", isr: "il", uae: "ae",
  sau: "sa", egy: "eg", mar: "ma", tun: "tn", zaf: "za", rsa: "za", jpn: "jp", kor: "kr", chn: "cn", twn: "tw",
  hkg: "hk", tha: "th", vnm: "vn", vie: "vn", phl: "ph", phi: "ph", idn: "id", mys: "my", sgp: "sg", nzl: "nz",
  alb: "al",
};

const FORMAT_POINTS: Record<string, number> = { PNG: 100, SVG: 80, WEBP: 60, JPEG: 40, JPG: 40 };
const HTTP = /^https?:\/\//i;

type Obj = Record<string, unknown>;

export function reduceLogoIndex(records: unknown): LogoPair[] {
  if (!Array.isArray(records)) throw new Error("logos.json is not a list");
  const best = new Map<string, { id: string; url: string; score: number }>();
  for (const raw of records) {
    if (!raw || typeof raw !== "object") continue;
    const r = raw as Obj;
    const id = typeof r.channel === "string" ? r.channel : "";
    const url = typeof r.url === "string" ? r.url : "";
    if (!id || !url || !HTTP.test(url)) continue;
    const width = Number(r.width);
    const score =
      (r.feed === null || r.feed === undefined ? 400 : 0) +
      (r.in_use === true ? 200 : 0) +
      (FORMAT_POINTS[String(r.format ?? "").toUpperCase()] ?? 0) +
      (Math.min(Number.isFinite(width) ? width : 0, 512) / 512) * 10;
    const key = id.toLowerCase();
    const old = best.get(key);
    if (!old || score > old.score || (score === old.score && url < old.url)) best.set(key, { id, url, score });
  }
  return [...best.values()].map((b) => [b.id, b.url]);
}

const COUNTRY_PREFIX = /^([A-Za-z]{2,3})(?:\s*[:|]\s*|\s+-\s+)/;
const NOISE_WORDS = /(?<![A-Za-z0-9])(?:hd|fhd|uhd|sd|4k|8k|hevc|h265|h\.265|raw|hq|lq|vip|backup)(?![A-Za-z0-9])/gi;

export function normalizeChannelName(name: unknown): string {
  const text = typeof name === "string" ? name : "";
  return normalizeText(text.replace(COUNTRY_PREFIX, "").replace(NOISE_WORDS, " ")).replace(/[^a-z0-9]/g, "");
}

function aliasCountry(code: string): string | null {
  const c = code.toLowerCase();
  if (Object.prototype.hasOwnProperty.call(COUNTRY_ALIASES, c)) return COUNTRY_ALIASES[c];
  return c.length === 2 ? c : null;
}

export function channelCountry(tvgId: unknown, name: unknown): string | null {
  const id = typeof tvgId === "string" ? tvgId.trim().split("@")[0] : "";
  const fromId = /\.([A-Za-z]{2,3})$/.exec(id);
  if (fromId) {
    const c = aliasCountry(fromId[1]);
    if (c) return c;
  }
  const fromName = typeof name === "string" ? COUNTRY_PREFIX.exec(name.trim()) : null;
  return fromName ? aliasCountry(fromName[1]) : null;
}

export function buildLogoTables(pairs: readonly LogoPair[]): LogoTables {
  const byId = new Map<string, string>();
  const byName = new Map<string, Array<{ country: string; url: string }>>();
  for (const pair of pairs) {
    if (!Array.isArray(pair) || typeof pair[0] !== "string" || typeof pair[1] !== "string") continue;
    const [id, url] = pair;
    byId.set(id.toLowerCase(), url);
    const dot = id.lastIndexOf(".");
    const stem = dot >= 0 ? id.slice(0, dot) : id;
    const tail = dot >= 0 ? id.slice(dot + 1).toLowerCase() : "";
    const key = stem.toLowerCase().replace(/[^a-z0-9]/g, "");
    if (!key) continue;
    const entry = { country: /^[a-z]{2}$/.test(tail) ? tail : "", url };
    const list = byName.get(key);
    if (list) list.push(entry);
    else byName.set(key, [entry]);
  }
  return { byId, byName };
}

export function lookupLogo(tables: LogoTables, channel: { tvgId?: string | null; name?: string | null }): string | null {
  const tvg = typeof channel.tvgId === "string" ? channel.tvgId.trim() : "";
  const cut = tvg ? tvg.split("@")[0] : "";
  if (cut) {
    const hit = tables.byId.get(cut.toLowerCase());
    if (hit) return hit;
  }
  const nameKey = normalizeChannelName(channel.name ?? "");
  let idKey = "";
  if (cut) {
    const dot = cut.lastIndexOf(".");
    idKey = normalizeChannelName(dot >= 0 ? cut.slice(0, dot) : cut);
  }
  if (nameKey.length < 3 && idKey.length < 3) return null;
  const candidates = tables.byName.get(nameKey) ?? (idKey ? tables.byName.get(idKey) : undefined);
  if (!candidates || !candidates.length) return null;
  if (candidates.length === 1) return candidates[0].url;
  const country = channelCountry(tvg, channel.name);
  if (country) {
    const hit = candidates.find((c) => c.country === country);
    if (hit) return hit.url;
  }
  return candidates.every((c) => c.url === candidates[0].url) ? candidates[0].url : null;
}

// ---- storage and download ----

const opener = createIdbOpener({
  name: "xt_logo_fallback",
  version: 1,
  logTag: "xt:logo-fallback",
  upgrade(db) {
    if (!db.objectStoreNames.contains(STORE)) db.createObjectStore(STORE);
  },
});

function readFailAt(): number {
  try {
    const n = Number(localStorage.getItem(FAIL_AT_KEY));
    return Number.isFinite(n) ? n : 0;
  } catch {
    return 0;
  }
}

let failAt = readFailAt();
let held: Promise<LogoTables | null> | null = null;
let refreshing = false;

function setFailAt(value: number): void {
  failAt = value;
  try {
    if (value) localStorage.setItem(FAIL_AT_KEY, String(value));
    else localStorage.removeItem(FAIL_AT_KEY);
  } catch (e) {
    logger.warn("[xt:logo-fallback] localStorage write failed:", e);
  }
}

async function idbGetLogos(): Promise<{ pairs: LogoPair[]; fetchedAt: number } | null> {
  try {
    const db = await opener.open();
    if (!db) return null;
    const rec = await new Promise<unknown>((resolve, reject) => {
      const req = db.transaction(STORE, "readonly").objectStore(STORE).get(RECORD_KEY);
      req.onsuccess = () => resolve(req.result);
      req.onerror = () => reject(req.error);
    });
    const r = rec as { pairs?: unknown; fetchedAt?: unknown } | undefined;
    if (!r || !Array.isArray(r.pairs)) return null;
    return { pairs: r.pairs as LogoPair[], fetchedAt: typeof r.fetchedAt === "number" ? r.fetchedAt : 0 };
  } catch (e) {
    logger.warn("[xt:logo-fallback] idbGetLogos failed:", e);
    return null;
  }
}

async function idbPutLogos(pairs: LogoPair[]): Promise<void> {
  try {
    const db = await opener.open();
    if (!db) return;
    await new Promise<void>((resolve, reject) => {
      const tx = db.transaction(STORE, "readwrite");
      tx.objectStore(STORE).put({ pairs, fetchedAt: Date.now() }, RECORD_KEY);
      tx.oncomplete = () => resolve();
      tx.onerror = () => reject(tx.error);
    });
  } catch (e) {
    logger.warn("[xt:logo-fallback] idbPutLogos failed:", e);
  }
}

async function download(): Promise<LogoTables> {
  const base = thirdPartyBase("logo-index", LOGO_INDEX_BASE);
  if (!base) throw new Error("the logo index is not reachable here");
  const abort = new AbortController();
  const timer = setTimeout(() => abort.abort(), DOWNLOAD_LIMIT_MS);
  try {
    const response = await fetch(base + LOGO_INDEX_PATH, { signal: abort.signal });
    if (!response.ok) {
      await response.body?.cancel().catch(() => {});
      throw new Error(`logos.json fetch failed: ${response.status}`);
    }
    const pairs = reduceLogoIndex(await response.json());
    await idbPutLogos(pairs);
    return buildLogoTables(pairs);
  } finally {
    clearTimeout(timer);
  }
}

function refreshInBackground(): void {
  if (refreshing) return;
  refreshing = true;
  download()
    .then((tables) => {
      setFailAt(0);
      held = Promise.resolve(tables);
    })
    .catch((e) => logger.warn("[xt:logo-fallback] background refresh failed:", e))
    .finally(() => (refreshing = false));
}

export function loadLogoIndex(): Promise<LogoTables | null> {
  if (held) return held;
  if (failAt && Date.now() - failAt < BACKOFF_MS) return Promise.resolve(null);
  // eslint-disable-next-line prefer-const
  let p: Promise<LogoTables | null> | null = null;
  p = (async () => {
    const stored = await idbGetLogos();
    if (stored && stored.pairs.length) {
      if (Date.now() - stored.fetchedAt > REFRESH_AGE_MS) refreshInBackground();
      return buildLogoTables(stored.pairs);
    }
    try {
      const tables = await download();
      setFailAt(0);
      return tables;
    } catch (e) {
      logger.warn("[xt:logo-fallback] fetch failed:", e);
      setFailAt(Date.now());
      if (held === p) held = null;
      return null;
    }
  })();
  held = p;
  return p;
}

export function requestLogoFallback(container: Element | null | undefined, channel: { tvgId?: string | null; name?: string | null }): void {
  if (!container) return;
  void (async () => {
    try {
      const tables = await loadLogoIndex();
      if (!tables) return;
      const found = lookupLogo(tables, channel ?? {});
      if (!found) return;
      const url = safeHttpUrl(found);
      if (!url || !container.isConnected || container.querySelector("img")) return;
      const img = document.createElement("img");
      img.setAttribute("data-logo-fallback", "true");
      img.alt = "";
      img.loading = "lazy";
      img.decoding = "async";
      img.setAttribute("fetchpriority", "low");
      img.referrerPolicy = "no-referrer";
      img.className = "h-full w-full object-contain";
      img.onload = () => container.setAttribute("data-loaded", "true");
      img.onerror = () => {
        img.remove();
        container.setAttribute("data-loaded", "true");
      };
      img.src = url;
      container.append(img);
    } catch (e) {
      logger.warn("[xt:logo-fallback] requestLogoFallback failed:", e);
    }
  })();
}
