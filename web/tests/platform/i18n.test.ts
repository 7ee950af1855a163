import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import en from "../../locales/en";

type I18n = typeof import("../../lib/platform/i18n");

const GERMAN = {
  _meta: { name: "German", nativeName: "Deutsch", code: "de" },
  "common.cancel": "Abbrechen",
  "common.close": "",
  "expiration.daysOther": "Läuft in {n} Tagen ab",
};
const FRENCH = { _meta: { name: "French", nativeName: "Français", code: "fr" }, "common.cancel": "Annuler" };
const ARABIC = { _meta: { name: "Arabic", nativeName: "العربية", code: "ar" }, "common.cancel": "إلغاء" };

let loads: string[] = [];

function setLanguages(languages: string[] | undefined, language = "") {
  Object.defineProperty(navigator, "languages", { configurable: true, get: () => languages });
  Object.defineProperty(navigator, "language", { configurable: true, get: () => language });
}

function mockLocale(code: string, dict: unknown) {
  vi.doMock(`../../locales/${code}`, () => {
    loads.push(code);
    return { default: dict };
  });
}

/** A fresh engine, as on a new page. */
async function page(): Promise<I18n> {
  vi.resetModules();
  return import("../../lib/platform/i18n");
}

function events(): string[] {
  const seen: string[] = [];
  document.addEventListener("xt:locale-changed", (e) => seen.push((e as CustomEvent).detail.code));
  return seen;
}

beforeEach(() => {
  localStorage.clear();
  loads = [];
  setLanguages(["en-US"]);
  mockLocale("de", GERMAN);
  mockLocale("fr", FRENCH);
  mockLocale("ar", ARABIC);
  document.documentElement.removeAttribute("lang");
  document.documentElement.removeAttribute("dir");
  document.body.innerHTML = "";
});
afterEach(() => {
  vi.doUnmock("../../locales/de");
  vi.doUnmock("../../locales/fr");
  vi.doUnmock("../../locales/ar");
});

describe("matchLocaleTag", () => {
  it.each([
    ["", null],
    ["pt-br", "pt-BR"],
    ["pt-BR", "pt-BR"],
    ["EN", "en"],
    ["zh-TW", "zh"],
    ["en-GB", "en"],
    ["fr-CA", "fr"],
    ["pt-PT", null],
    ["pt", null],
    ["pt_BR", null],
    ["sv-SE", null],
    ["AR-eg", "ar"],
  ])("%s → %s", async (tag, code) => {
    const { matchLocaleTag } = await page();
    expect(matchLocaleTag(tag)).toBe(code);
  });
});

describe("detectLocale", () => {
  it.each<[string, string | null, string[] | undefined, string, string]>([
    ["first matching preference", null, ["pt-PT", "es-MX", "en"], "", "es"],
    ["pt-BR", null, ["pt-BR"], "", "pt-BR"],
    ["pt-PT alone", null, ["pt-PT"], "", "en"],
    ["zh-TW", null, ["zh-TW"], "", "zh"],
    ["empty list", null, [], "de", "en"],
    ["missing list uses the single language", null, undefined, "de-AT", "de"],
    ["missing list and language", null, undefined, "", "en"],
    ["stored choice wins", "ja", ["de"], "", "ja"],
    ["stored wrong case is ignored", "pt-br", ["fr-CA"], "", "fr"],
    ["stored unknown code is ignored", "xx", ["de"], "", "de"],
  ])("%s", async (_n, stored, languages, language, expected) => {
    if (stored) localStorage.setItem("xt_locale", stored);
    setLanguages(languages, language);
    const { detectLocale } = await page();
    expect(detectLocale()).toBe(expected);
  });
});

describe("translate", () => {
  it("fills placeholders in one pass and leaves missing or null values alone", async () => {
    const { translate } = await page();
    expect(en["expiration.daysOther"]).toContain("{n}");
    const raw = en["expiration.daysOther"];
    expect(translate("expiration.daysOther", { n: 3 })).toBe(raw.replace("{n}", "3"));
    expect(translate("expiration.daysOther")).toBe(raw);
    expect(translate("expiration.daysOther", {})).toBe(raw);
    expect(translate("expiration.daysOther", { n: null })).toBe(raw);
    expect(translate("expiration.daysOther", { n: undefined })).toBe(raw);
    expect(translate("expiration.daysOther", { n: "{n}{n}" })).toBe(raw.replace("{n}", "{n}{n}"));
    expect(translate("playlist.removeConfirm", { title: "A", constructor: "x" })).toBe('Remove "A"?');
    expect(translate("list.personFilter", { name: 0 })).toBe("With 0");
    expect(translate("strip.itemCount", { count: false })).toBe("false items");
  });

  it("falls back from the current locale to English to the key", async () => {
    const i18n = await page();
    await i18n.setLocale("de");
    expect(i18n.translate("common.cancel")).toBe("Abbrechen");
    expect(i18n.translate("common.close")).toBe(""); // an empty text counts as present
    expect(i18n.translate("offers.title")).toBe("Get Tolva IPTV");
    expect(i18n.translate("no.such.key")).toBe("no.such.key");
    expect(i18n.translate("_meta")).toBe("_meta");
    expect(i18n.translate("expiration.daysOther", { n: 2 })).toBe("Läuft in 2 Tagen ab");
  });
});

describe("setLocale", () => {
  it("follows the system until an explicit choice differs, then stores every choice", async () => {
    setLanguages(["de-DE"]);
    const i18n = await page();
    await i18n.setLocale("de");
    expect(localStorage.getItem("xt_locale")).toBeNull();
    await i18n.setLocale("fr");
    expect(localStorage.getItem("xt_locale")).toBe("fr");
    await i18n.setLocale("de");
    expect(localStorage.getItem("xt_locale")).toBe("de");
    await i18n.setLocale(null);
    expect(localStorage.getItem("xt_locale")).toBeNull();
    expect(i18n.getLocale()).toBe("de");
  });

  it("sets lang and dir, writes or removes the cache and announces the change", async () => {
    const seen = events();
    const i18n = await page();
    await i18n.setLocale("ar");
    const root = document.documentElement;
    expect([root.getAttribute("lang"), root.getAttribute("dir")]).toEqual(["ar", "rtl"]);
    const raw = localStorage.getItem("xt_locale_messages_v3")!;
    expect(raw.startsWith('{"code":"ar","messages":')).toBe(true);
    expect(JSON.parse(raw)).toEqual({ code: "ar", messages: ARABIC });
    await i18n.setLocale("fr");
    expect(root.getAttribute("dir")).toBe("ltr");
    await i18n.setLocale("en");
    expect(localStorage.getItem("xt_locale_messages_v3")).toBeNull();
    expect(seen).toEqual(["ar", "fr", "en"]);
  });

  it("switches synchronously when the dictionary is loaded, and maps unknown codes to English", async () => {
    const i18n = await page();
    await i18n.setLocale("de");
    void i18n.setLocale("en");
    expect(i18n.getLocale()).toBe("en");
    void i18n.setLocale("de");
    expect(i18n.getLocale()).toBe("de");
    await i18n.setLocale("klingon");
    expect(i18n.getLocale()).toBe("en");
    expect(loads).toEqual(["de"]);
  });

  it("rejects without changing anything when the locale module fails to load", async () => {
    vi.doMock("../../locales/ja", () => {
      throw new Error("chunk failed");
    });
    const seen = events();
    const i18n = await page();
    await i18n.setLocale("de");
    const before = localStorage.getItem("xt_locale_messages_v3");
    await expect(i18n.setLocale("ja")).rejects.toBeTruthy();
    expect(i18n.getLocale()).toBe("de");
    expect(localStorage.getItem("xt_locale_messages_v3")).toBe(before);
    expect(document.documentElement.getAttribute("lang")).toBe("de");
    expect(seen).toEqual(["de"]);
    vi.doUnmock("../../locales/ja");
  });

  it("lets the last of two overlapping switches decide", async () => {
    const i18n = await page();
    const a = i18n.setLocale("de");
    const b = i18n.setLocale("fr");
    await Promise.all([a, b]);
    expect(i18n.getLocale()).toBe("fr");
    expect(localStorage.getItem("xt_locale")).toBe("fr");
  });

  it("keeps working when localStorage throws", async () => {
    const i18n = await page();
    const get = vi.spyOn(localStorage, "getItem").mockImplementation(() => {
      throw new Error("denied");
    });
    const set = vi.spyOn(localStorage, "setItem").mockImplementation(() => {
      throw new Error("denied");
    });
    await expect(i18n.setLocale("de")).resolves.toBeUndefined();
    expect(i18n.getLocale()).toBe("de");
    expect(i18n.detectLocale()).toBe("en");
    get.mockRestore();
    set.mockRestore();
  });
});

describe("applyTranslations", () => {
  it("fills text, markup and attribute pairs, skipping malformed pieces", async () => {
    const i18n = await page();
    document.body.innerHTML = `
      <div id="root">
        <button id="b" data-i18n="common.cancel" data-i18n-attr="aria-label:common.close; title : common.save;broken;:common.undo;x:">Cancel</button>
        <p id="h" data-i18n-html="settings.danger.helperLong">x</p>
        <span id="m" data-i18n="missing.key">inline</span>
        <span id="e" data-i18n="">kept</span>
      </div>
      <span id="outside" data-i18n="common.save">outside</span>`;
    await i18n.setLocale("de");
    const b = document.getElementById("b")!;
    expect(b.textContent).toBe("Abbrechen");
    expect(b.getAttribute("aria-label")).toBe("");
    expect(b.getAttribute("title")).toBe("Save");
    expect(b.hasAttribute("broken")).toBe(false);
    expect(b.hasAttribute("x")).toBe(false);
    expect(document.querySelector("#h span")?.textContent).toBe("all");
    expect(document.getElementById("m")!.textContent).toBe("missing.key");
    expect(document.getElementById("e")!.textContent).toBe("kept");

    document.getElementById("outside")!.textContent = "stale";
    const root = document.getElementById("root")!;
    root.setAttribute("data-i18n", "common.close"); // the root itself is not visited
    i18n.applyTranslations(root);
    expect(root.getAttribute("data-i18n")).toBe("common.close");
    expect(document.getElementById("outside")!.textContent).toBe("stale");
    expect(root.querySelector("#b")!.textContent).toBe("Abbrechen");
  });
});

describe("initI18n", () => {
  it("paints from the cache at once, then corrects itself once when the shipped dictionary differs", async () => {
    localStorage.setItem("xt_locale", "de");
    const stale = { ...GERMAN, "common.cancel": "Abbr." };
    localStorage.setItem("xt_locale_messages_v3", JSON.stringify({ code: "de", messages: stale }));
    document.body.innerHTML = `<b id="t" data-i18n="common.cancel">Cancel</b>`;
    const seen = events();
    const i18n = await page();
    await i18n.initI18n();
    expect(document.getElementById("t")!.textContent).toBe("Abbr.");
    await vi.waitFor(() => expect(seen).toEqual(["de", "de"]));
    expect(document.getElementById("t")!.textContent).toBe("Abbrechen");
    expect(JSON.parse(localStorage.getItem("xt_locale_messages_v3")!).messages).toEqual(GERMAN);
  });

  it("sends no second event when the cache equals the shipped dictionary, and starts only once", async () => {
    localStorage.setItem("xt_locale", "de");
    localStorage.setItem("xt_locale_messages_v3", JSON.stringify({ code: "de", messages: GERMAN }));
    const seen = events();
    const i18n = await page();
    const p = i18n.initI18n();
    expect(i18n.initI18n()).toBe(p);
    await p;
    await vi.waitFor(() => expect(loads).toEqual(["de"])); // the background refresh only
    await new Promise((r) => setTimeout(r, 10));
    expect(seen).toEqual(["de"]);
    await i18n.initI18n();
    expect(loads).toEqual(["de"]);
  });

  it.each([
    ["not JSON", "{oops"],
    ["unknown code", JSON.stringify({ code: "pt-br", messages: {} })],
    ["no messages", JSON.stringify({ code: "de", messages: null })],
  ])("ignores a cached record that is %s", async (_n, raw) => {
    setLanguages(["de"]);
    localStorage.setItem("xt_locale_messages_v3", raw);
    const i18n = await page();
    await i18n.initI18n();
    expect(i18n.getLocale()).toBe("de");
    expect(i18n.translate("common.cancel")).toBe("Abbrechen");
    expect(JSON.parse(localStorage.getItem("xt_locale_messages_v3")!).code).toBe("de");
  });

  it("follows the system language: French preference, nothing stored", async () => {
    setLanguages(["fr-CA", "en"]);
    const i18n = await page();
    await i18n.initI18n();
    expect(i18n.getLocale()).toBe("fr");
    expect(localStorage.getItem("xt_locale")).toBeNull();
  });

  it("stays English and rejects when the detected locale fails to load; a later call tries again", async () => {
    setLanguages(["ja"]);
    let fail = true;
    vi.doMock("../../locales/ja", () => {
      if (fail) throw new Error("chunk failed");
      return { default: { _meta: { name: "Japanese", nativeName: "日本語", code: "ja" } } };
    });
    const i18n = await page();
    await expect(i18n.initI18n()).rejects.toBeTruthy();
    expect(i18n.getLocale()).toBe("en");
    fail = false;
    vi.resetModules(); // a fresh module request, as a new network attempt would be
    await expect(i18n.initI18n()).resolves.toBeUndefined();
    expect(i18n.getLocale()).toBe("ja");
    vi.doUnmock("../../locales/ja");
  });
});

describe("listLocales", () => {
  it("lists the sixteen locales in table order, matching each module's _meta", async () => {
    const { listLocales } = await page();
    const list = listLocales();
    expect(list.map((l) => l.code)).toEqual(["en", "es", "de", "fr", "pt-BR", "it", "ru", "zh", "ja", "tr", "ar", "ur", "nl", "hi", "id", "pl"]);
    vi.doUnmock("../../locales/de");
    vi.doUnmock("../../locales/fr");
    vi.doUnmock("../../locales/ar");
    vi.resetModules();
    for (const info of list) {
      const mod = (await import(`../../locales/${info.code}.ts`)) as { default: { _meta: unknown } };
      expect(mod.default._meta).toEqual(info);
    }
  });
});
