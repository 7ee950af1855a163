// Interface translation: sixteen locales, English built in, the others loaded on
// first use. The active non-English dictionary is cached in localStorage so the
// boot script of the next page can translate before first paint.

import enDictionary from "../../locales/en";
import type { LocaleDictionary } from "../../locales/en";

// The dictionaries' shape lives with the dictionaries; callers import it from here too.
export type { LocaleDictionary, LocaleMeta } from "../../locales/en";

export interface LocaleInfo {
  code: string;
  name: string;
  nativeName: string;
}

export const LOCALE_CHANGED_EVENT = "xt:locale-changed";

const LOCALE_KEY = "xt_locale";
const CACHE_KEY = "xt_locale_messages_v3";

const LOCALE_TABLE: readonly LocaleInfo[] = Object.freeze(
  (
    [
      ["en", "English", "English"],
      ["es", "Spanish", "Español"],
      ["de", "German", "Deutsch"],
      ["fr", "French", "Français"],
      ["pt-BR", "Portuguese (Brazil)", "Português (Brasil)"],
      ["it", "Italian", "Italiano"],
      ["ru", "Russian", "Русский"],
      ["zh", "Chinese (Simplified)", "中文（简体）"],
      ["ja", "Japanese", "日本語"],
      ["tr", "Turkish", "Türkçe"],
      ["ar", "Arabic", "العربية"],
      ["ur", "Urdu", "اردو"],
      ["nl", "Dutch", "Nederlands"],
      ["hi", "Hindi", "हिन्दी"],
      ["id", "Indonesian", "Bahasa Indonesia"],
      ["pl", "Polish", "Polski"],
    ] as const
  ).map(([code, name, nativeName]) => Object.freeze({ code, name, nativeName })),
);

/** The sixteen codes in table order (the boot script holds the same list). */
export const KNOWN_LOCALES: readonly string[] = Object.freeze(LOCALE_TABLE.map((l) => l.code));
export const RTL_LOCALES: readonly string[] = Object.freeze(["ar", "ur"]);

const BY_LOWER = new Map(KNOWN_LOCALES.map((c) => [c.toLowerCase(), c]));

// Each locale is its own module so that the build emits one chunk per language.
const LOADERS: Record<string, () => Promise<{ default: LocaleDictionary }>> = {
  es: () => import("../../locales/es"),
  de: () => import("../../locales/de"),
  fr: () => import("../../locales/fr"),
  "pt-BR": () => import("../../locales/pt-BR"),
  it: () => import("../../locales/it"),
  ru: () => import("../../locales/ru"),
  zh: () => import("../../locales/zh"),
  ja: () => import("../../locales/ja"),
  tr: () => import("../../locales/tr"),
  ar: () => import("../../locales/ar"),
  ur: () => import("../../locales/ur"),
  nl: () => import("../../locales/nl"),
  hi: () => import("../../locales/hi"),
  id: () => import("../../locales/id"),
  pl: () => import("../../locales/pl"),
};

const EN = enDictionary as unknown as LocaleDictionary;
const dictionaries = new Map<string, LocaleDictionary>([["en", EN]]);
let currentCode = "en";
let current: LocaleDictionary = EN;
let initPromise: Promise<void> | null = null;
let cachedCode: string | null = null;
let cachedMessages: LocaleDictionary | null = null;
let switchSerial = 0;

function isKnown(code: unknown): code is string {
  return typeof code === "string" && KNOWN_LOCALES.includes(code);
}

function storage(): Storage | null {
  try {
    return typeof localStorage !== "undefined" ? localStorage : null;
  } catch {
    return null;
  }
}

function readItem(key: string): string | null {
  try {
    return storage()?.getItem(key) ?? null;
  } catch {
    return null;
  }
}

function writeItem(key: string, value: string | null): void {
  try {
    const s = storage();
    if (!s) return;
    if (value === null) s.removeItem(key);
    else s.setItem(key, value);
  } catch {
    // Storage refused or full: the choice lasts for this page only.
  }
}

/** Resolves a browser language tag to one of the sixteen codes, or null. */
export function matchLocaleTag(tag: string | null | undefined): string | null {
  if (!tag) return null;
  const lower = String(tag).toLowerCase();
  const exact = BY_LOWER.get(lower);
  if (exact) return exact;
  const primary = lower.split("-")[0];
  return BY_LOWER.get(primary) ?? null;
}

/** The stored choice when valid, else the first browser preference that matches, else en. */
export function detectLocale(): string {
  const stored = readItem(LOCALE_KEY);
  if (isKnown(stored)) return stored;
  if (typeof navigator === "undefined") return "en";
  let prefs: readonly string[];
  try {
    prefs = Array.isArray(navigator.languages) ? navigator.languages : [navigator.language || ""];
  } catch {
    prefs = [];
  }
  for (const tag of prefs) {
    const code = matchLocaleTag(tag);
    if (code) return code;
  }
  return "en";
}

function textOf(dict: LocaleDictionary, key: string): string | undefined {
  if (!Object.prototype.hasOwnProperty.call(dict, key)) return undefined;
  const v = dict[key];
  return typeof v === "string" ? v : undefined;
}

/**
 * The text of `key` in the current locale, else in English, else the key itself.
 * `{word}` placeholders are filled in one pass from `vars`; missing, null or
 * undefined values leave their placeholder as written.
 */
export function translate(key: string, vars?: Record<string, unknown>): string {
  const text = textOf(current, key) ?? textOf(EN, key) ?? key;
  if (!vars) return text;
  return text.replace(/\{(\w+)\}/g, (whole, word: string) => {
    if (!Object.prototype.hasOwnProperty.call(vars, word)) return whole;
    const v = vars[word];
    if (v === null || v === undefined) return whole;
    try {
      return String(v);
    } catch {
      return whole;
    }
  });
}

export function getLocale(): string {
  return currentCode;
}

export function listLocales(): LocaleInfo[] {
  return LOCALE_TABLE.map((l) => ({ ...l }));
}

function writeCache(code: string, dict: LocaleDictionary, serialised?: string): void {
  if (!storage()) return;
  if (code === "en") {
    writeItem(CACHE_KEY, null);
    return;
  }
  try {
    const messages = serialised ?? JSON.stringify(dict);
    writeItem(CACHE_KEY, `{"code":${JSON.stringify(code)},"messages":${messages}}`);
  } catch {
    // A dictionary that cannot be serialised is simply not cached.
  }
}

function readCache(): { code: string; messages: LocaleDictionary } | null {
  const text = readItem(CACHE_KEY);
  if (!text) return null;
  try {
    const rec = JSON.parse(text) as { code?: unknown; messages?: unknown };
    if (!rec || !isKnown(rec.code)) return null;
    if (!rec.messages || typeof rec.messages !== "object" || Array.isArray(rec.messages)) return null;
    return { code: rec.code, messages: rec.messages as LocaleDictionary };
  } catch {
    return null;
  }
}

function announce(code: string): void {
  try {
    document.dispatchEvent(new CustomEvent(LOCALE_CHANGED_EVENT, { detail: { code } }));
  } catch {
    // Announcing is best effort.
  }
}

function activate(code: string, dict: LocaleDictionary): void {
  currentCode = code;
  current = dict;
  writeCache(code, dict);
  // Picking what the system would pick anyway, while following the system, keeps following it.
  // A stored value that is not one of the sixteen codes counts as no choice.
  if (code === detectLocale() && !isKnown(readItem(LOCALE_KEY))) writeItem(LOCALE_KEY, null);
  else writeItem(LOCALE_KEY, code);
  if (typeof document === "undefined") return;
  const root = document.documentElement;
  if (root) {
    root.setAttribute("lang", code);
    root.setAttribute("dir", RTL_LOCALES.includes(code) ? "rtl" : "ltr");
  }
  applyTranslations(document);
  announce(code);
}

async function loadLocale(code: string): Promise<LocaleDictionary> {
  const loader = LOADERS[code];
  if (!loader) throw new Error(`no dictionary module for ${code}`);
  const mod = await loader();
  const dict = mod?.default;
  if (!dict || typeof dict !== "object") throw new Error(`dictionary module for ${code} has no dictionary`);
  return dict;
}

/**
 * Switches the interface language; null follows the system again. Runs
 * synchronously when the dictionary is already loaded. When calls overlap,
 * the last one decides.
 */
export function setLocale(code: string | null): Promise<void> {
  let target: string;
  if (code === null) {
    writeItem(LOCALE_KEY, null);
    target = detectLocale();
  } else {
    target = isKnown(code) ? code : "en";
  }
  const serial = ++switchSerial;
  const loaded = dictionaries.get(target);
  if (loaded) {
    activate(target, loaded);
    return Promise.resolve();
  }
  return loadLocale(target).then((dict) => {
    dictionaries.set(target, dict);
    if (serial === switchSerial) activate(target, dict);
  });
}

/** Fills `data-i18n`, `data-i18n-html` and `data-i18n-attr` under `root` (the document by default). */
export function applyTranslations(root?: ParentNode): void {
  if (typeof document === "undefined") return;
  const scope: ParentNode = root ?? document;
  let elements: NodeListOf<Element>;
  try {
    elements = scope.querySelectorAll("[data-i18n],[data-i18n-html],[data-i18n-attr]");
  } catch {
    return;
  }
  for (const el of elements) {
    const textKey = el.getAttribute("data-i18n");
    if (textKey) el.textContent = translate(textKey);
    const htmlKey = el.getAttribute("data-i18n-html");
    if (htmlKey) el.innerHTML = translate(htmlKey);
    const pairs = el.getAttribute("data-i18n-attr");
    if (!pairs) continue;
    for (const piece of pairs.split(";")) {
      const parts = piece.split(":");
      if (parts.length < 2) continue;
      const attr = parts[0].trim();
      const key = parts[1].trim();
      if (attr && key) el.setAttribute(attr, translate(key));
    }
  }
}

async function refreshCachedDictionary(): Promise<void> {
  try {
    if (!cachedCode || cachedCode === "en") return;
    const code = cachedCode;
    const fresh = await loadLocale(code);
    dictionaries.set(code, fresh);
    const serialised = JSON.stringify(fresh);
    const changed = !cachedMessages || JSON.stringify(cachedMessages) !== serialised;
    if (changed && currentCode === code) {
      current = fresh;
      writeCache(code, fresh, serialised);
      if (typeof document !== "undefined") {
        applyTranslations(document);
        announce(code);
      }
    }
  } catch {
    // The cached copy stays in use.
  }
}

/**
 * Starts the engine once per page: takes the cached dictionary, switches to the
 * detected locale, then checks the cache against the shipped dictionary in the
 * background. A failed first start is tried again by the next call.
 */
export function initI18n(): Promise<void> {
  if (initPromise) return initPromise;
  const cached = readCache();
  if (cached) {
    if (!dictionaries.has(cached.code)) dictionaries.set(cached.code, cached.messages);
    cachedCode = cached.code;
    cachedMessages = cached.messages;
  }
  const started = setLocale(detectLocale()).then(() => {
    void refreshCachedDictionary();
  });
  initPromise = started;
  started.catch(() => {
    if (initPromise === started) initPromise = null;
  });
  return started;
}
