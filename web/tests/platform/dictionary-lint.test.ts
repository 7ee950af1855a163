// Rules every interface dictionary keeps. English is the reference; each other
// locale holds every one of its keys but `offers` (shown in English everywhere),
// in its order, with the same placeholders and the same markup. A locale module that does not load fails here.
import { describe, expect, it } from "vitest";
import { KNOWN_LOCALES, type LocaleDictionary } from "../../lib/platform/i18n";

const modules = import.meta.glob<{ default: LocaleDictionary }>("../../locales/*.ts");
const codeOf = (path: string) => path.replace(/^.*\/([^/]+)\.ts$/, "$1");

async function load(code: string): Promise<LocaleDictionary> {
  const importer = modules[`../../locales/${code}.ts`];
  if (!importer) throw new Error(`no module for ${code}`);
  return (await importer()).default;
}

function keysOf(dict: LocaleDictionary): string[] {
  return Object.keys(dict).filter((k) => k !== "_meta");
}

function placeholders(text: string): string[] {
  return [...new Set([...text.matchAll(/\{(\w+)\}/g)].map((m) => m[1]))].sort();
}

function tags(text: string): string[] {
  return [...text.matchAll(/<\/?[a-zA-Z][^>]*>/g)].map((m) => m[0]);
}

/** Keys whose texts are inserted as markup. */
const MARKUP_KEYS = [
  "settings.rendering.escapeHatches",
  "settings.downloadsFolder.intro",
  "settings.danger.helperLong",
  "settings.danger.dialogBody",
];

/** Keys callers build from program values: every value needs its key. */
const FAMILIES: Record<string, string[]> = {
  kind: ["live", "vod", "series", "epg"].flatMap((k) => [`kind.${k}`, `kind.${k}.plural`]),
  genres: [
    "action", "adventure", "animation", "comedy", "crime", "documentary", "drama", "family", "fantasy",
    "history", "horror", "music", "mystery", "romance", "sci-fi", "thriller", "war", "western",
  ].map((g) => `genres.${g}`),
  downloadStatus: ["queued", "downloading", "paused", "stalled", "done", "error"].map((s) => `downloads.status.${s}`),
  streamHealth: [
    "start", "playing", "waiting", "stalled", "variant", "dropped", "error", "recover", "fallback", "giveup", "end",
  ].map((k) => `stream.health.kind.${k}`),
  providerError: [
    "unreachable", "timeout", "cors", "auth_rejected", "not_found", "rate_limited", "server_error", "http_error",
    "bad_response", "unknown",
  ].map((k) => `providerError.classify.${k}`),
  playerError: ["not_found", "permission", "timeout", "other"].map((c) => `settings.playback.error.${c}`),
  accent: [
    "fuchsia", "rose", "ember", "emerald", "cyan", "blue", "violet", "gold", "lime", "teal", "silver", "white", "random",
  ].map((a) => `settings.accent.${a}`),
  hubStrip: [
    ...["all", "live", "vod", "series"].map((k) => `hub.strip.favorites.${k}`),
    ...["all", "vod", "series"].map((k) => `hub.strip.watchlist.${k}`),
    ...["all", "vod", "series"].map((k) => `hub.strip.recentlyAdded.${k}`),
  ],
  changelogAlert: ["note", "tip", "important", "warning", "caution"].map((t) => `changelog.alert.${t}`),
  playerPicker: [
    "title", "helper", "backend.videojs", "backend.artplayer", "backend.shaka", "backend.mpv", "backend.vlc",
    "backend.videojsHelper", "backend.artplayerHelper", "backend.artplayerAndroidHelper", "backend.shakaHelper",
    "backend.mpvHelper", "backend.vlcHelper", "pathLabel", "notDetected", "notFound", "ready", "active", "browse",
    "detect", "autoDetect", "autoDetectNotFound", "advanced", "extraArgs", "reuse", "reuseHelper", "reuseHelperVlc",
    "externalPref.label", "externalPref.helper", "externalPref.ask", "choosePlayerTitle", "sandboxNote", "openIn",
    "openInSystem", "launching", "notConfigured", "launchFallback", "noSource",
  ].map((l) => `settings.playback.${l}`),
};

/** The English dictionary's namespaces, in order, with their key counts. */
const NAMESPACES: Array<[string, number]> = [
  ["common", 26], ["nav", 11], ["toast", 2], ["tray", 2], ["playlist", 15], ["welcome", 5], ["sidebar", 8],
  ["page", 15], ["hub", 23], ["strip", 3], ["list", 68], ["sort", 9], ["channel", 2], ["surprise", 12], ["kind", 8],
  ["genres", 21], ["favorites", 9], ["watchlist", 5], ["recentlyAdded", 8], ["expiration", 4], ["keyboardHelp", 30],
  ["aria", 9], ["catalog", 3], ["whatsNew", 3], ["changelog", 5], ["update", 2], ["docs", 3], ["settings", 552],
  ["login", 105], ["backup", 2], ["epg", 54], ["programme", 7], ["catchup", 5], ["timeshift", 3], ["livetv", 42],
  ["channelEdit", 13], ["movies", 8], ["series", 24], ["search", 20], ["detail", 74], ["downloads", 38],
  ["stream", 68], ["streamTest", 45], ["providerError", 22], ["diagnostic", 34], ["hevc", 1], ["rendering", 6],
  ["player", 19], ["sniffer", 28], ["addToCustom", 8], ["editor", 100], ["receiver", 23], ["cast", 96], ["tv", 41],
  ["offers", 15],
];

/** Texts callers join to others keep their blank; every other text is trimmed. */
const EDGE_BLANK_KEYS = new Set([
  "login.status.expiresOn",
  "login.status.playlistEntries",
  "page.search.subPrefix",
  "page.search.subSuffix",
]);

const OTHER_LOCALES = KNOWN_LOCALES.filter((c) => c !== "en");

describe("locale modules", () => {
  it("exist for exactly the sixteen locales", () => {
    expect(Object.keys(modules).map(codeOf).sort()).toEqual([...KNOWN_LOCALES].sort());
  });
});

describe("English dictionary", async () => {
  const en = await load("en");
  const keys = keysOf(en);

  it("has _meta and only non-empty texts", () => {
    expect(en._meta).toEqual({ name: "English", nativeName: "English", code: "en" });
    const bad = keys.filter((k) => typeof en[k] !== "string" || (en[k] as string).length === 0);
    expect(bad).toEqual([]);
  });

  it("keys are dotted, namespace first", () => {
    expect(keys.filter((k) => !/^[a-zA-Z]+(\.[A-Za-z0-9_-]+)+$/.test(k))).toEqual([]);
  });

  it("writes trailing-off texts with the ellipsis character, trims texts not meant to be joined", () => {
    expect(keys.filter((k) => (en[k] as string).includes("..."))).toEqual([]);
    const untrimmed = keys.filter((k) => !EDGE_BLANK_KEYS.has(k) && (en[k] as string).trim() !== en[k]);
    expect(untrimmed).toEqual([]);
  });

  it("holds every namespace with its key count, in order", () => {
    const counts = new Map<string, number>();
    for (const k of keys) {
      const ns = k.split(".")[0];
      counts.set(ns, (counts.get(ns) ?? 0) + 1);
    }
    expect([...counts.entries()]).toEqual(NAMESPACES);
    // Each namespace is one block: its keys stand together.
    const blocks = keys.map((k) => k.split(".")[0]).filter((ns, i, all) => i === 0 || all[i - 1] !== ns);
    expect(blocks).toEqual(NAMESPACES.map(([ns]) => ns));
    expect(keys.length).toBe(1764);
  });

  it.each(Object.entries(FAMILIES))("holds the whole %s key family", (_name, family) => {
    expect(family.filter((k) => !(k in en))).toEqual([]);
  });

  it("keeps markup in its four markup texts", () => {
    for (const k of MARKUP_KEYS) expect(tags(en[k] as string).length, k).toBeGreaterThan(0);
  });

  it("joins texts that are meant to be joined with their blank", () => {
    expect(en["login.status.expiresOn"]).toMatch(/^\s/);
    expect(en["login.status.playlistEntries"]).toMatch(/^\s/);
    expect(en["page.search.subPrefix"]).toMatch(/\s$/);
    expect(en["page.search.subSuffix"]).toMatch(/^\s/);
  });
});

describe.each(OTHER_LOCALES)("%s dictionary", async (code) => {
  const en = await load("en");
  const enKeys = keysOf(en);
  const enIndex = new Map(enKeys.map((k, i) => [k, i]));
  let dict: LocaleDictionary | null = null;
  let loadError: unknown = null;
  try {
    dict = await load(code);
  } catch (e) {
    loadError = e;
  }

  it("loads and carries its _meta", () => {
    expect(loadError).toBeNull();
    expect(dict!._meta.code).toBe(code);
    expect(typeof dict!._meta.name).toBe("string");
    expect(typeof dict!._meta.nativeName).toBe("string");
  });

  it("holds every English key but offers, only those, in English's order", () => {
    const keys = keysOf(dict!);
    const held = new Set(keys);
    expect(enKeys.filter((k) => !k.startsWith("offers.") && !held.has(k))).toEqual([]);
    expect(keys.filter((k) => !enIndex.has(k))).toEqual([]);
    const outOfOrder = keys.filter((k, i) => i > 0 && enIndex.get(keys[i - 1])! > enIndex.get(k)!);
    expect(outOfOrder).toEqual([]);
    expect(keys.filter((k) => k.startsWith("offers."))).toEqual([]);
  });

  it("uses the placeholder names of English and no empty text", () => {
    const keys = keysOf(dict!).filter((k) => enIndex.has(k));
    const empty = keys.filter((k) => typeof dict![k] !== "string" || (dict![k] as string).length === 0);
    expect(empty).toEqual([]);
    const mismatched = keys.filter(
      (k) => placeholders(dict![k] as string).join() !== placeholders(en[k] as string).join(),
    );
    expect(mismatched).toEqual([]);
    expect(keys.filter((k) => (dict![k] as string).includes("..."))).toEqual([]);
  });

  it("keeps the markup of the markup texts", () => {
    for (const k of MARKUP_KEYS) expect(tags(dict![k] as string), k).toEqual(tags(en[k] as string));
  });

  it("holds a key family whole or not at all", () => {
    const partial = Object.entries(FAMILIES)
      .filter(([, family]) => {
        const held = family.filter((k) => k in dict!).length;
        return held > 0 && held < family.length;
      })
      .map(([name]) => name);
    expect(partial).toEqual([]);
  });
});
