import "fake-indexeddb/auto";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import * as settings from "../../lib/platform/app-settings";
import {
  BACKUP_BINDING_PREFIX,
  BackupPassphraseError,
  collectSecrets,
  exportAll,
  importAll,
  isBackupPath,
  openSealedSecrets,
  sealSecrets,
  suggestedFilename,
  type BackupDocument,
} from "../../lib/data/backup";
import { listTvDevices, removeTvDevice, saveTvDevice } from "../../lib/cast/tv-cast";
import { addEntry, getState, resetCredsForTests, type PlaylistEntry } from "../../lib/data/creds";
import { getLocalContent } from "../../lib/data/local-content";
import { fakeHost, type FakeHost } from "../support/fake-host";

vi.setConfig({ testTimeout: 30_000 });

let host: FakeHost;
function clearCookies() {
  for (const part of document.cookie.split(";")) {
    const name = part.split("=")[0]!.trim();
    if (name) document.cookie = `${name}=; expires=Thu, 01 Jan 1970 00:00:00 GMT; path=/`;
  }
}

beforeEach(() => {
  localStorage.clear();
  clearCookies();
  resetCredsForTests();
  host = fakeHost();
  host.install();
  vi.spyOn(console, "warn").mockImplementation(() => {});
  vi.spyOn(console, "error").mockImplementation(() => {});
});
afterEach(() => {
  host.uninstall();
});

const SECRET = "Pw-Backup-93x";

const base = (extra: Record<string, unknown> = {}) => ({ format: "tolva-iptv-backup", version: 1, ...extra });

async function seed() {
  const xt = await addEntry({
    type: "xtream",
    title: "Provider",
    serverUrl: "http://127.0.0.1:9",
    username: "u",
    password: SECRET,
    mirrors: [{ serverUrl: "http://127.0.0.1:10", username: "u", password: SECRET + "-m" }],
    epgUrl: `http://127.0.0.1:9/xmltv.php?username=u&password=${SECRET}`,
  });
  const local = await addEntry({ type: "local-m3u", title: "File", content: `#EXTM3U\n#EXTINF:-1,A\nhttp://u:${SECRET}@127.0.0.1:9/a.ts\n`, sourceName: "f.m3u" });
  settings.setTmdbApiKey("tmdb-" + SECRET);
  return { xt, local };
}

/** A fresh profile on the same keyring: only the backups' credential-store entries stay. */
function freshProfile() {
  host.files.clear();
  localStorage.clear();
  clearCookies();
  resetCredsForTests();
  for (const name of [...host.secrets.keys()]) if (!name.startsWith("xt_backup_secrets")) host.secrets.delete(name);
  settings.setTmdbApiKey("");
}

describe("validation", () => {
  it.each<[unknown, string]>([
    [null, "Invalid backup file: not an object."],
    [[1, 2], "Invalid backup file: not an object."],
    ["text", "Invalid backup file: not an object."],
    [{ format: "other", version: 1 }, "Invalid backup file: format marker missing or wrong."],
    [{ version: 1 }, "Invalid backup file: format marker missing or wrong."],
    [base({ version: 2 }), "Backup file format version 2 is newer than this app supports (max 1)."],
    [base({ version: undefined }), "Backup file format version undefined is newer than this app supports (max 1)."],
    [base({ version: "1" }), "Backup file format version 1 is newer than this app supports (max 1)."],
    [base({ creds: { entries: "[]" }, appSettings: { userAgent: "Other/1" } }), "Invalid backup file: the playlist list is not a list."],
    [base({ creds: { entries: { 0: { _id: "p" } } }, appSettings: { userAgent: "Other/1" } }), "Invalid backup file: the playlist list is not a list."],
    [base({ creds: { entries: null } }), "Invalid backup file: the playlist list is not a list."],
    [base({ creds: "entries", appSettings: { userAgent: "Other/1" } }), "Invalid backup file: the playlist section is not an object."],
    [base({ creds: [] }), "Invalid backup file: the playlist section is not an object."],
    [base({ creds: null }), "Invalid backup file: the playlist section is not an object."],
  ])("%j is refused and changes nothing", async (doc, message) => {
    await addEntry({ type: "m3u", title: "Keep", url: "http://127.0.0.1:9/x.m3u" });
    settings.setUserAgent("Kept/1");
    const before = JSON.stringify(await getState());
    await expect(importAll(doc)).rejects.toThrow(message);
    expect(JSON.stringify(await getState())).toBe(before);
    expect(settings.getUserAgent()).toBe("Kept/1");
  });

  it("__proto__ keys pollute nothing and deep nesting is refused", async () => {
    const doc = JSON.parse('{"format":"tolva-iptv-backup","version":1,"appSettings":{"__proto__":{"polluted":true},"userAgent":"A/1"}}');
    await importAll(doc);
    expect(({} as Record<string, unknown>).polluted).toBeUndefined();
    expect(settings.getUserAgent()).toBe("A/1");
    let deep: unknown = {};
    for (let i = 0; i < 200; i++) deep = { x: deep };
    await expect(importAll(base({ prefs: deep }))).rejects.toThrow(/nested too deeply/);
  });
});

describe("steps", () => {
  it("without creds the playlists stay; creds without entries clears them; a failing step keeps the earlier ones", async () => {
    await addEntry({ type: "m3u", title: "Keep", url: "http://127.0.0.1:9/x.m3u" });
    expect((await importAll(base({ appSettings: { userAgent: "B/1" } }))).playlists).toBe(0);
    expect((await getState()).entries).toHaveLength(1);
    expect((await importAll(base({ creds: {} }))).playlists).toBe(0);
    expect((await getState()).entries).toHaveLength(0);
    // localContent for an id not in the document is stored; prefs then fails: the earlier steps stay.
    const prefs = await import("../../lib/data/preferences");
    vi.spyOn(prefs, "restorePrefs").mockRejectedValueOnce(new Error("prefs broke"));
    await expect(
      importAll(base({ creds: { entries: [{ _id: "p1", type: "m3u", title: "N", url: "http://127.0.0.1:9/n.m3u" }] }, localContent: { other: "#EXTM3U\n" }, prefs: {}, appSettings: { userAgent: "C/1" } })),
    ).rejects.toThrow("prefs broke");
    expect((await getState()).entries.map((e) => e._id)).toEqual(["p1"]);
    expect(await getLocalContent("other")).toBe("#EXTM3U\n");
    expect(settings.getUserAgent()).toBe("B/1");
  });

  it("offsets and muted ids only for playlists of the document; TV devices need their typed fields", async () => {
    const entries = [{ _id: "a", type: "m3u", title: "A", url: "http://127.0.0.1:9/a.m3u" }];
    const counts = await importAll(
      base({ creds: { entries }, epgOffsets: { a: 60, ghost: 30, bad: "x" }, appSettings: { discord: { mutedPlaylistIds: ["a", "ghost"] } } }),
    );
    expect(localStorage.getItem("xt_epg_offset:a")).toBe("60");
    expect(localStorage.getItem("xt_epg_offset:ghost")).toBeNull();
    expect(settings.isDiscordEnabledForPlaylist("a")).toBe(false);
    expect(counts.appSettings).toBe(2);
  });
});

describe("the appSettings value table", () => {
  it.each<[string, unknown, () => unknown, unknown]>([
    ["display.fontScale", 1.5, () => localStorage.getItem("xt_font_scale"), "1.5"],
    ["display.fontScale", 1, () => localStorage.getItem("xt_font_scale"), null],
    ["display.fontScale", 3, () => localStorage.getItem("xt_font_scale"), "1.25"],
    ["display.channelsWidth", 28, () => localStorage.getItem("xt_channels_w"), null],
    ["display.channelsWidth", 17, () => localStorage.getItem("xt_channels_w"), "30"],
    ["display.channelsWidth", 40, () => localStorage.getItem("xt_channels_w"), "40"],
    ["behavior.networkTimeoutSeconds", 30, () => settings.getNetworkTimeoutSeconds(), 45],
    ["behavior.networkTimeoutSeconds", 90, () => settings.getNetworkTimeoutSeconds(), 90],
    ["behavior.progressRetentionDays", 0, () => settings.getProgressRetentionDays(), 0],
    ["downloadDir", "relative/dir", () => settings.getDownloadDir(), ""],
    ["downloadDir", "/srv/../etc", () => settings.getDownloadDir(), ""],
    ["downloadDir", "C:\\Users\\me\\Videos", () => settings.getDownloadDir(), ""],
    ["downloadDir", "/home/me/Videos", () => settings.getDownloadDir(), "/home/me/Videos"],
    ["playerPaths.mpv", "../mpv", () => settings.getPlayerPath("mpv"), ""],
    ["playerPaths.mpv", "/usr/bin/mpv", () => settings.getPlayerPath("mpv"), "/usr/bin/mpv"],
    ["display.theme", "purple", () => localStorage.getItem("xt_theme"), null],
    ["display.theme", "light", () => localStorage.getItem("xt_theme"), "light"],
    ["display.sidebarCollapsed", true, () => localStorage.getItem("xt_sidebar_collapsed"), "1"],
    ["receiver.engine", "native", () => localStorage.getItem("xt_receiver_engine"), "native"],
    ["receiver.engine", "other", () => localStorage.getItem("xt_receiver_engine"), null],
  ])("%s = %j", async (path, value, read, expected) => {
    localStorage.setItem("xt_font_scale", "1.25");
    localStorage.setItem("xt_channels_w", "30");
    settings.setNetworkTimeoutSeconds(45);
    const app: Record<string, unknown> = {};
    const [group, field] = path.split(".");
    if (field) app[group!] = { [field]: value };
    else app[group!] = value;
    await importAll(base({ appSettings: app }));
    expect(read()).toBe(expected);
  });

  it("a group that is not an object is skipped whole; exporting with no stored theme writes dark", async () => {
    await importAll(base({ appSettings: { display: "dark", playback: [] } }));
    const doc = await exportAll();
    expect((doc.appSettings.display as Record<string, unknown>).theme).toBe("dark");
    expect(isBackupPath("\\\\server\\share")).toBe(true);
    expect(isBackupPath("content://x")).toBe(true);
    expect(isBackupPath("x".repeat(4097))).toBe(false);
  });

  it("the suggested name", () => {
    expect(suggestedFilename(new Date(2025, 2, 5, 10))).toBe("tolva-iptv-backup-2025-03-05.json");
  });
});

describe("secrets", () => {
  it("the exported document holds no secret; its ref brings them all back", async () => {
    const { xt, local } = await seed();
    const doc = await exportAll();
    const text = JSON.stringify(doc);
    expect(text).not.toContain(SECRET);
    expect(doc.secrets?.ref).toMatch(/^xt_backup_secrets:/);
    expect(doc.secrets?.sealed).toBeUndefined();
    expect(doc.localContent[local._id]).toBe("");
    expect(doc.appSettings.tmdbKey).toBe("");

    freshProfile();
    const counts = await importAll(JSON.parse(text));
    expect(counts.missingPasswords).toEqual([]);
    const back = (await getState()).entries;
    const x = back.find((e) => e._id === xt._id)!;
    expect(x.password).toBe(SECRET);
    expect(x.mirrors![0]!.password).toBe(SECRET + "-m");
    expect(x.epgUrl).toContain(SECRET);
    expect(await getLocalContent(local._id)).toContain(SECRET);
    expect(settings.getTmdbApiKey()).toBe("tmdb-" + SECRET);
  });

  it("a value in the file wins over the ref; only the ten newest refs are kept", async () => {
    await seed();
    const doc = JSON.parse(JSON.stringify(await exportAll())) as BackupDocument;
    doc.creds.entries[0]!.password = "from-the-file";
    await importAll(doc);
    expect((await getState()).entries[0]!.password).toBe("from-the-file");
    for (let i = 0; i < 11; i++) await exportAll();
    expect([...host.secrets.keys()].filter((k) => /^xt_backup_secrets:/.test(k))).toHaveLength(10);
  });

  it("sealed: a fresh keyring asks the passphrase; a wrong one changes nothing; no passphrase names the playlists left without", async () => {
    await seed();
    const doc = JSON.parse(JSON.stringify(await exportAll({ passphrase: "correct horse" }))) as BackupDocument;
    expect(doc.secrets?.sealed).toMatchObject({ kdf: "PBKDF2-SHA-256", iterations: 600000, cipher: "AES-256-GCM" });
    expect(JSON.stringify(doc)).not.toContain(SECRET);
    host.secrets.clear();
    host.files.clear();
    localStorage.clear();
    clearCookies();
    resetCredsForTests();
    await expect(importAll(doc, { askPassphrase: async () => "wrong" })).rejects.toBeInstanceOf(BackupPassphraseError);
    expect((await getState()).entries).toHaveLength(0);
    await importAll(doc, { askPassphrase: async () => "correct horse" });
    expect((await getState()).entries[0]!.password).toBe(SECRET);
    localStorage.clear();
    clearCookies();
    resetCredsForTests();
    host.secrets.clear();
    host.files.clear();
    const counts = await importAll(doc, { askPassphrase: async () => null });
    expect(counts.missingPasswords).toEqual(["Provider"]);
  });

  it("seal and open round trip; damaged parameters are refused", async () => {
    const sealed = await sealSecrets({ a: "1" }, "p", 1000);
    expect(await openSealedSecrets(sealed, "p")).toEqual({ a: "1" });
    await expect(openSealedSecrets({ ...sealed, iterations: 1e9 }, "p")).rejects.toThrow(/damaged/);
    await expect(openSealedSecrets({ ...sealed, data: sealed.data.slice(4) }, "p")).rejects.toThrow(/Wrong passphrase/);
  });

  it("collectSecrets covers passwords, credential addresses, device keys and the TMDB key", () => {
    const doc = {
      creds: { entries: [{ _id: "x", type: "xtream", password: "p", url: "http://a/b.m3u", epgUrl: "http://h/x?username=u&password=q", additionalEpgUrls: ["http://h/free.xml"] }], selectedId: "" },
      localContent: { l: "#EXTM3U\nhttp://h/live/u/p/1.ts\n", m: "#EXTM3U\nhttp://h/free.ts\n" },
      tvDevices: [{ key: "k" }],
      appSettings: { tmdbKey: "t" },
    } as unknown as BackupDocument;
    expect(Object.keys(collectSecrets(doc)).sort()).toEqual(
      ["appSettings.tmdbKey", "creds.entries.0.epgUrl", "creds.entries.0.password", "localContent.l", "tvDevices.0.key"].sort(),
    );
  });
});

describe("secrets stay with their playlist or TV", () => {
  type Edit = (entries: PlaylistEntry[]) => void;
  const byTitle = (entries: PlaylistEntry[], title: string) => entries.find((e) => e.title === title)!;

  it.each<[string, Edit, { provider: string; mirror: string; epg?: false; second: string; missing: string[] }]>([
    ["untouched", () => {}, { provider: SECRET, mirror: SECRET + "-m", second: "Pw-2", missing: [] }],
    ["server host changed", (l) => void (byTitle(l, "Provider").serverUrl = "http://127.0.0.2:9"), { provider: "", mirror: SECRET + "-m", second: "Pw-2", missing: ["Provider"] }],
    ["server port changed", (l) => void (byTitle(l, "Provider").serverUrl = "http://127.0.0.1:99"), { provider: "", mirror: SECRET + "-m", second: "Pw-2", missing: ["Provider"] }],
    ["mirror host changed", (l) => void (byTitle(l, "Provider").mirrors![0]!.serverUrl = "http://127.0.0.2:10"), { provider: SECRET, mirror: "", second: "Pw-2", missing: [] }],
    ["entries reordered", (l) => void l.reverse(), { provider: SECRET, mirror: SECRET + "-m", second: "Pw-2", missing: [] }],
    [
      "servers swapped between the entries",
      (l) => {
        const [a, b] = [byTitle(l, "Provider"), byTitle(l, "Second")];
        [a.serverUrl, b.serverUrl] = [b.serverUrl, a.serverUrl];
      },
      { provider: "", mirror: SECRET + "-m", second: "", missing: ["Provider", "Second"] },
    ],
    [
      "a second entry with the same id",
      (l) => void l.push({ ...byTitle(l, "Provider"), title: "Copy", serverUrl: "http://127.0.0.2:9" }),
      { provider: "", mirror: "", epg: false, second: "Pw-2", missing: ["Copy", "Provider"] },
    ],
  ])("%s", async (_, edit, expected) => {
    await seed();
    await addEntry({ type: "xtream", title: "Second", serverUrl: "http://127.0.0.1:11", username: "v", password: "Pw-2" });
    const doc = JSON.parse(JSON.stringify(await exportAll())) as BackupDocument;
    edit(doc.creds.entries);
    freshProfile();
    const counts = await importAll(doc);
    const back = (await getState()).entries;
    expect(byTitle(back, "Provider").password).toBe(expected.provider);
    expect(byTitle(back, "Provider").mirrors![0]!.password).toBe(expected.mirror);
    expect(byTitle(back, "Provider").epgUrl.includes(SECRET)).toBe(expected.epg ?? true);
    expect(byTitle(back, "Second").password).toBe(expected.second);
    expect(counts.missingPasswords.sort()).toEqual(expected.missing);
  });

  it.each<[string, (d: Record<string, unknown>) => void, boolean]>([
    ["untouched", () => {}, true],
    ["host changed", (d) => void (d.host = "127.0.0.2"), false],
    ["another address added", (d) => void (d.hosts = ["127.0.0.1", "127.0.0.2"]), false],
    ["port changed", (d) => void (d.port = 9999), false],
    ["id changed", (d) => void (d.id += "-other"), false],
  ])("TV key: %s", async (name, edit, restored) => {
    const id = "tv-" + name.replace(/\W/g, "-");
    saveTvDevice({ id, name: "TV", host: "127.0.0.1", hosts: ["127.0.0.1"], port: 8123, key: "tv-key-" + SECRET, createdAt: 1, lastSeenAt: 1 });
    const doc = JSON.parse(JSON.stringify(await exportAll())) as BackupDocument;
    const device = doc.tvDevices.find((d) => d.id === id)!;
    expect(device.key).toBe("");
    edit(device);
    freshProfile();
    removeTvDevice(id);
    await importAll(doc);
    expect(listTvDevices().find((d) => d.id === device.id)!.key).toBe(restored ? "tv-key-" + SECRET : "");
  });

  it("a TV still paired here keeps its key to itself when the file names another address for it", async () => {
    saveTvDevice({ id: "tv-here", name: "TV", host: "127.0.0.1", hosts: ["127.0.0.1"], port: 8123, key: "tv-key-" + SECRET, createdAt: 1, lastSeenAt: 1 });
    const doc = JSON.parse(JSON.stringify(await exportAll())) as BackupDocument;
    doc.tvDevices.find((d) => d.id === "tv-here")!.host = "127.0.0.2";
    await importAll(doc);
    expect(listTvDevices().find((d) => d.id === "tv-here")).toMatchObject({ host: "127.0.0.2", key: "" });
  });

  it("a map without bindings (older versions) fills no playlist secret, only texts by id and the TMDB key", async () => {
    const { local } = await seed();
    const doc = await exportAll();
    const ref = doc.secrets!.ref!;
    const map = JSON.parse(host.secrets.get(ref)!) as Record<string, string>;
    expect(Object.keys(map).some((k) => k.startsWith(BACKUP_BINDING_PREFIX))).toBe(true);
    host.secrets.set(ref, JSON.stringify(Object.fromEntries(Object.entries(map).filter(([k]) => !k.startsWith(BACKUP_BINDING_PREFIX)))));
    freshProfile();
    const counts = await importAll(JSON.parse(JSON.stringify(doc)));
    expect(counts.missingPasswords).toEqual(["Provider"]);
    const x = (await getState()).entries.find((e) => e.title === "Provider")!;
    expect([x.password, x.mirrors![0]!.password, x.epgUrl]).toEqual(["", "", ""]);
    expect(await getLocalContent(local._id)).toContain(SECRET);
    expect(settings.getTmdbApiKey()).toBe("tmdb-" + SECRET);
  });
});
