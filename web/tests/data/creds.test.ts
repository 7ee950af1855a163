import "fake-indexeddb/auto";
import { IDBFactory } from "fake-indexeddb";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import * as helpers from "../../lib/data/creds";
import { browserStorageText, fakeHost, type FakeHost } from "../support/fake-host";

type Creds = typeof import("../../lib/data/creds");

let host: FakeHost;

function clearBrowser() {
  localStorage.clear();
  sessionStorage.clear();
  for (const c of document.cookie.split(";")) {
    const name = c.split("=")[0].trim();
    if (name) document.cookie = `${name}=; expires=Thu, 01 Jan 1970 00:00:00 GMT; path=/`;
  }
}

/** A fresh page load: new module instances over the same storage and host. */
async function page(): Promise<Creds> {
  vi.resetModules();
  const store = await import("../../lib/platform/store-file");
  store.setStoreWaitForTests(60);
  return import("../../lib/data/creds");
}

const FILE = ".xtream.creds.json";
const events: string[] = [];
const onEvent = (e: Event) => events.push(`${e.type}:${(e as CustomEvent).detail?._id ?? (e as CustomEvent).detail ?? ""}`);

beforeEach(() => {
  globalThis.indexedDB = new IDBFactory();
  clearBrowser();
  host = fakeHost();
  host.install();
  events.length = 0;
  document.addEventListener("xt:entries-updated", onEvent);
  document.addEventListener("xt:active-changed", onEvent);
});
afterEach(() => {
  host.uninstall();
  document.removeEventListener("xt:entries-updated", onEvent);
  document.removeEventListener("xt:active-changed", onEvent);
});

describe("address helpers", () => {
  it.each([
    ["fmtBase", ["example.com", ""], "http://example.com"],
    ["fmtBase", ["example.com/", "8080"], "http://example.com:8080"],
    ["fmtBase", ["HTTPS://example.com:8443//", "8080"], "HTTPS://example.com:8443"],
    ["fmtBase", ["http://example.com/path/", "81"], "http://example.com/path:81"],
    ["fmtBase", ["", "80"], ""],
    ["buildApiUrl", [{ host: "h.tv", port: "", user: "u", pass: "p w&" }, "", {}], "http://h.tv/player_api.php?username=u&password=p+w%26"],
    [
      "buildApiUrl",
      [{ host: "h.tv", port: "8", user: "u", pass: "p" }, "get_live_streams", { category_id: 3, username: "x" }],
      "http://h.tv:8/player_api.php?username=x&password=p&action=get_live_streams&category_id=3",
    ],
    ["safeHttpUrl", ["HTTP://Example.com/a b"], "http://example.com/a%20b"],
    ["safeHttpUrl", ["/relative"], new URL("/relative", location.href).href],
    ["safeHttpUrl", ["javascript:alert(1)"], ""],
    ["safeHttpUrl", ["rtsp://cam/1"], ""],
    ["safeHttpUrl", ["http://[bad"], ""],
    ["safeHttpUrl", [""], ""],
  ] as const)("%s(%j) → %s", async (fn, args, want) => {
    expect((helpers[fn] as (...a: unknown[]) => string)(...args)).toBe(want);
  });

  it("M3U source and scheme tests", async () => {
    const c = await page();
    expect(c.isLikelyM3USource("xt-local://1", "u", "p")).toBe(true);
    expect(c.isLikelyM3USource("https://x/list.m3u", "", "")).toBe(true);
    expect(c.isLikelyM3USource("https://x", "u", "")).toBe(false);
    expect(c.isCustomHost("xt-custom://a")).toBe(true);
    expect(c.sanitizeLiveContainer("ts")).toBe("ts");
    expect(c.sanitizeLiveContainer("mkv")).toBe("m3u8");
  });
});

describe("playlist document", () => {
  it("starts empty and writes nothing when every copy is empty", async () => {
    const c = await page();
    expect(await c.getState()).toEqual({ entries: [], selectedId: "" });
    expect(localStorage.getItem("xt_playlists")).toBeNull();
    expect(host.files.get(FILE)).toEqual({});
  });

  it("keeps passwords and credential-bearing addresses only in the credential store and reads them back", async () => {
    let c = await page();
    const e = await c.addEntry({
      type: "xtream",
      title: "",
      serverUrl: "http://prov.example:8080/",
      username: "alice",
      password: "s3cr3t-pw",
      epgUrl: " http://epg.example/xmltv.php?username=alice&password=s3cr3t-pw ",
      additionalEpgUrls: ["http://guide.example/plain.xml", "http://bob:epg-pw@guide.example/x.xml", "  "],
      mirrors: [
        { serverUrl: "http://m1.example/", username: "alice", password: "mirror-pw" },
        { serverUrl: "http://m1.example", username: "alice", password: "mirror-pw" },
        { serverUrl: "http://m2.example", username: "alice", password: "has space" },
        { serverUrl: "ftp://m3.example", username: "alice", password: "x" },
      ],
    });
    expect(e.title).toBe("prov.example");
    expect(e.serverUrl).toBe("http://prov.example:8080");
    expect(e.mirrors).toEqual([{ serverUrl: "http://m1.example", username: "alice", password: "mirror-pw" }]);
    expect(e.additionalEpgUrls).toHaveLength(2);
    expect(events).toEqual(["xt:entries-updated:", `xt:active-changed:${e._id}`]);
    expect(host.logs.join("\n")).toContain("dropping mirror with unusable credentials: m2.example");

    const outside = host.storeText() + browserStorageText() + host.logs.join("\n");
    for (const secret of ["s3cr3t-pw", "mirror-pw", "epg-pw", "has space"]) expect(outside).not.toContain(secret);
    expect(host.storeText()).toContain("http://guide.example/plain.xml");
    expect(host.secrets.get(`xt_playlist:${e._id}:password`)).toBe("s3cr3t-pw");
    expect(host.secrets.get(`xt_playlist:${e._id}:mirrors.0.password`)).toBe("mirror-pw");
    expect(host.secrets.get(`xt_playlist:${e._id}:additionalEpgUrls.1`)).toBe("http://bob:epg-pw@guide.example/x.xml");

    // A new page reads everything back with one credential read.
    host.calls.length = 0;
    c = await page();
    const back = await c.getActiveEntry();
    expect(back).toEqual(e);
    // One read for the playlists (the settings module reads the TMDB key on its own).
    const reads = host.calls.filter((x) => x.cmd === "plugin:credentials|get_many" && !(x.args.names as string[]).includes("xt_tmdb_key"));
    expect(reads).toHaveLength(1);
    expect(c.loadCreds()).resolves.toEqual({ host: "http://prov.example:8080", port: "", user: "alice", pass: "s3cr3t-pw", liveContainer: "m3u8" });

    // Without the browser copies the store file alone brings it back.
    clearBrowser();
    c = await page();
    expect(await c.getActiveEntry()).toEqual(e);

    await c.removeEntry(e._id);
    expect([...host.secrets.keys()].filter((k) => k.includes(e._id))).toEqual([]);
  });

  it("a refused credential write keeps the stored password, the new one in memory, and retries at the next save", async () => {
    let c = await page();
    const e = await c.addEntry({ type: "xtream", serverUrl: "http://p.example", username: "u", password: "old-pw" });
    host.refuseSecret = (n) => n.endsWith(":password");
    await c.updateEntry(e._id, { password: "new-pw" });
    expect(host.secrets.get(`xt_playlist:${e._id}:password`)).toBe("old-pw");
    expect((await c.getActiveEntry())?.password).toBe("new-pw");
    const log = host.logs.join("\n");
    expect(log).toContain("credential store write failed");
    expect(log).not.toContain("new-pw");
    expect(host.storeText() + browserStorageText()).not.toContain("new-pw");
    host.refuseSecret = () => false;
    await c.updateEntry(e._id, { title: "renamed" });
    expect(host.secrets.get(`xt_playlist:${e._id}:password`)).toBe("new-pw");
    c = await page();
    expect((await c.getActiveEntry())?.password).toBe("new-pw");
  });

  it("a store file that answers after the wait is merged, never overwritten before it was read", async () => {
    let c = await page();
    const first = await c.addEntry({ type: "m3u", url: "http://lists.example/a.m3u" });
    clearBrowser();
    host.storeLoadDelay = 200;
    c = await page();
    expect(await c.getEntries()).toEqual([]);
    expect(host.logs.join("\n")).toContain("[xt:creds] plugin-store load timed out, using localStorage for this page");
    const second = await c.addEntry({ type: "m3u", url: "http://lists.example/b.m3u" });
    // The store file still holds only the first playlist.
    expect(JSON.stringify(host.files.get(FILE))).not.toContain("b.m3u");
    await vi.waitFor(() => expect(JSON.stringify(host.files.get(FILE))).toContain("b.m3u"), { timeout: 2000 });
    const state = await c.getState();
    expect(state.entries.map((e) => e._id)).toEqual([first._id, second._id]);
    expect(state.selectedId).toBe(second._id);
  });

  it.each([
    ["an .M3U8 address without user and password", { host: "http://lists.example/TV.M3U8" }, { type: "m3u", url: "http://lists.example/TV.M3U8", title: "lists.example" }],
    ["a host and a port", { host: "prov.example", port: "8080", user: "u", pass: "legacy-pw" }, { type: "xtream", serverUrl: "http://prov.example:8080", title: "prov.example", password: "legacy-pw" }],
    ["a host that has its own port", { host: "http://prov.example:81", port: "8080", user: "u", pass: "p" }, { type: "xtream", serverUrl: "http://prov.example:81" }],
  ])("migrates the single-account layout: %s", async (_, legacy, want) => {
    host.files.set(FILE, { ...legacy });
    const c = await page();
    const state = await c.getState();
    expect(state.entries).toHaveLength(1);
    expect(state.entries[0]).toMatchObject(want);
    expect(state.selectedId).toBe(state.entries[0]._id);
    expect(Object.keys(host.files.get(FILE)!)).toEqual(["xt_playlists"]);
    expect(host.storeText()).not.toContain("legacy-pw");
  });

  it("migrates from browser storage when the store file cannot be opened", async () => {
    host.storeLoadFails = true;
    localStorage.setItem("xt_host", "prov.example");
    document.cookie = "xt_user=u; path=/";
    document.cookie = "xt_pass=p; path=/";
    const c = await page();
    const [e] = await c.getEntries();
    expect(e).toMatchObject({ type: "xtream", serverUrl: "http://prov.example", username: "u", password: "p" });
    await vi.waitFor(() => expect(localStorage.getItem("xt_host")).toBeNull());
  });

  it("selection, removal, restore and pins", async () => {
    const c = await page();
    const a = await c.addEntry({ type: "xtream", serverUrl: "http://a.example", username: "u", password: "p", mirrors: [{ serverUrl: "http://b.example", username: "u", password: "q" }] });
    const b = await c.addEntry({ type: "custom" });
    expect(b.title).toBe("Custom playlist");
    events.length = 0;
    await c.selectEntry(b._id);
    expect(events).toEqual([]);
    await c.selectEntry(a._id);
    expect((await c.getActiveEntry())?.lastUsedAt).toBeTypeOf("number");

    c.setMirrorPin(a._id, 5);
    expect(c.entryToCreds(await c.getActiveEntry()).host).toBe("http://b.example");
    c.setMirrorPin(a._id, 0);
    expect(c.getMirrorPin(a._id)).toBe(0);
    c.setMirrorPin(a._id, 1);
    await c.updateEntry(a._id, { title: "A" });
    expect(c.getMirrorPin(a._id)).toBe(0); // forgotten on xt:entries-updated

    events.length = 0;
    await c.removeEntry(a._id);
    expect((await c.getState()).selectedId).toBe(b._id);
    await c.removeEntry(b._id);
    expect(events.slice(-1)).toEqual(["xt:active-changed:"]);

    await c.restoreState({
      entries: [{ _id: "x1", type: "m3u", url: "http://l/1.m3u" }, { type: "m3u" }, "junk", { _id: "x2", type: "nope" }, { _id: "x3", type: "custom", extra: 1 }],
      selectedId: "x3",
    });
    const s = await c.getState();
    expect(s.entries.map((e) => e._id)).toEqual(["x1", "x3"]);
    expect(s.entries[1]).toEqual({ _id: "x3", type: "custom", extra: 1 });
    expect(host.logs.join("\n")).toContain("restoreState: dropped");
  });

  it("clips emoji at cluster boundaries and keeps one long cluster whole", async () => {
    const c = await page();
    expect(c.clipEmoji(" 🇩🇪🇫🇷🇮🇹🇪🇸 ")).toBe("🇩🇪🇫🇷");
    const family = "👨‍👩‍👧‍👦";
    expect(c.clipEmoji(family + "x")).toBe(family);
    expect(c.clipEmoji("abcdefghij")).toBe("abcdefgh");
  });

  it("candidates: a pin past the end selects the last, no mirrors selects the server", async () => {
    const c = await page();
    const e = { _id: "p", type: "xtream", serverUrl: "http://s", username: "u", password: "p", mirrors: [{ serverUrl: "http://m", username: "u", password: "q" }] } as never;
    c.setMirrorPin("p", 9);
    expect(c.entryToCreds(e).host).toBe("http://m");
    expect(c.entryToCreds({ ...(e as object), mirrors: [] } as never).host).toBe("http://s");
    expect(c.entryToCreds(null)).toEqual({ host: "", port: "", user: "", pass: "", liveContainer: "m3u8" });
    expect(c.xtreamCandidatesFor({ _id: "m", type: "m3u" } as never)).toEqual([]);
  });
});
