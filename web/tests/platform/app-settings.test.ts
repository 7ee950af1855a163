import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

type Settings = typeof import("../../lib/platform/app-settings");

interface FakeHost {
  calls: Array<[string, Record<string, unknown> | undefined]>;
  secrets: Map<string, string>;
}

function installHost(secrets: Record<string, string> = {}): FakeHost {
  const host: FakeHost = { calls: [], secrets: new Map(Object.entries(secrets)) };
  window.__XT_HOST__ = {
    invoke: async (cmd, args) => {
      host.calls.push([cmd, args]);
      if (cmd === "plugin:credentials|get_many") {
        const names = (args?.names as string[]) ?? [];
        return Object.fromEntries(names.map((n) => [n, host.secrets.get(n) ?? null]));
      }
      if (cmd === "plugin:credentials|set") host.secrets.set(args!.name as string, args!.value as string);
      if (cmd === "plugin:credentials|delete") host.secrets.delete(args!.name as string);
      return null;
    },
    listen: async () => () => {},
    windowLabel: "main",
    webviewLabel: "main",
  };
  return host;
}

/** The module as a fresh page loads it. */
async function load(): Promise<Settings> {
  vi.resetModules();
  return import("../../lib/platform/app-settings");
}

function captured(name: string): unknown[] {
  const seen: unknown[] = [];
  document.addEventListener(name, (e) => seen.push((e as CustomEvent).detail));
  return seen;
}

const root = () => document.documentElement;

beforeEach(() => {
  localStorage.clear();
  sessionStorage.clear();
  delete window.__XT_HOST__;
  window.__XT_SANDBOX__ = null;
  for (const a of ["data-accent", "data-density", "data-perf-mode", "data-tv-overscan", "style"]) root().removeAttribute(a);
  document.head.innerHTML = "";
});
afterEach(() => {
  vi.restoreAllMocks();
  delete window.__XT_HOST__;
});

describe("defaults", () => {
  it("reads every setting's default from empty storage", async () => {
    const s = await load();
    expect({
      ua: s.getUserAgent(), dir: s.getDownloadDir(), conc: s.getDownloadConcurrency(), nfo: s.getWriteNfoEnabled(),
      perf: s.getPerfMode(), accent: s.getAccent(), density: s.getDensity(), factor: s.getDensityFactor(),
      retention: s.getProgressRetentionDays(), timeout: s.getNetworkTimeoutSeconds(), backend: s.getPlayerBackend(),
      mpvPath: s.getPlayerPath("mpv"), vlcArgs: s.getPlayerExtraArgs("vlc"), reuse: s.getPlayerReuseInstance("mpv"),
      ffmpeg: s.getFfmpegPath(), pref: s.getExternalPlayerPref(), tray: s.getCloseToTray(), strips: s.getHubStripIds(),
      overscan: s.getTvOverscan(), androidNative: s.getAndroidNativePlayerEnabled(),
      remembered: s.getRememberedAndroidPlayer(), scale: s.getVideoScale(), channel: s.getUpdateChannel(),
      autoUpdate: s.getAutoUpdateEnabled(), haptics: s.getHapticsEnabled(), mono: s.getMonoAudioEnabled(),
      captions: s.getCaptionsAutoEnabled(), tmdbKey: s.getTmdbApiKey(), tmdb: s.getTmdbEnabled(), tvdb: s.getTvdbEnabled(),
      dev: s.getDevModeEnabled(), receiver: s.getReceiverModeEnabled(), boot: s.getReceiverBootEnabled(),
      name: s.getReceiverDeviceName(), engine: s.getReceiverEngine(), contentLang: s.getContentLanguage(),
      grouping: s.getLanguageGroupingEnabled(), transcode: s.getAudioTranscodeAuto(),
      discordOn: s.isDiscordEnabledForPlaylist("p1"), tmdbActive: s.isTmdbActive(), enrichment: s.isEnrichmentActive(),
    }).toEqual({
      ua: "", dir: "", conc: 1, nfo: false, perf: false, accent: "fuchsia", density: "cozy", factor: 1,
      retention: 90, timeout: 20, backend: "artplayer", mpvPath: "", vlcArgs: [], reuse: false, ffmpeg: "",
      pref: "mpv", tray: true, strips: ["favorites", "continue-watching", "watchlist", "recently-added", "because-watched"],
      overscan: 0, androidNative: false, remembered: null, scale: "fit", channel: "stable", autoUpdate: true,
      haptics: true, mono: false, captions: false, tmdbKey: "", tmdb: true, tvdb: true, dev: false, receiver: false,
      boot: false, name: "", engine: "auto", contentLang: "", grouping: true, transcode: false, discordOn: true,
      tmdbActive: false, enrichment: true,
    });
  });

  it.each<[string, string, (s: Settings) => unknown, unknown]>([
    ["accent", "xt_accent", (s) => s.getAccent(), "fuchsia"],
    ["density", "xt_density", (s) => s.getDensity(), "cozy"],
    ["density prototype key", "xt_density", (s) => s.getDensity(), "cozy"],
    ["retention", "xt_progress_retention_days", (s) => s.getProgressRetentionDays(), 90],
    ["timeout", "xt_network_timeout_s", (s) => s.getNetworkTimeoutSeconds(), 20],
    ["backend", "xt_player_backend", (s) => s.getPlayerBackend(), "artplayer"],
    ["pref", "xt_external_player_pref", (s) => s.getExternalPlayerPref(), "mpv"],
    ["scale", "xt_video_scale", (s) => s.getVideoScale(), "fit"],
    ["overscan", "xt_tv_overscan", (s) => s.getTvOverscan(), 0],
    ["strips", "xt_hub_strips", (s) => s.getHubStripIds().length, 5],
    ["remembered player", "xt_android_remembered_player", (s) => s.getRememberedAndroidPlayer(), null],
    ["muted playlists", "xt_discord_muted", (s) => s.isDiscordEnabledForPlaylist("x"), true],
    ["engine", "xt_receiver_engine", (s) => s.getReceiverEngine(), "auto"],
    ["channel", "xt_update_channel", (s) => s.getUpdateChannel(), "stable"],
  ])("corrupt %s reads its default", async (_n, key, get, expected) => {
    for (const junk of ["{[garbage", "constructor", "9", "-1", "NaN", "null"]) {
      localStorage.setItem(key, junk);
      const s = await load();
      expect(get(s), `${key}=${junk}`).toEqual(expected);
    }
  });

  it("reads defaults when localStorage throws, and setters still apply and announce", async () => {
    const s = await load();
    vi.spyOn(localStorage, "getItem").mockImplementation(() => {
      throw new Error("denied");
    });
    vi.spyOn(localStorage, "setItem").mockImplementation(() => {
      throw new Error("quota");
    });
    const errors = vi.spyOn(console, "error").mockImplementation(() => {});
    expect(s.getAccent()).toBe("fuchsia");
    expect(s.getCloseToTray()).toBe(true);
    const seen = captured(s.PERF_MODE_EVENT);
    s.setPerfMode(true);
    expect(root().getAttribute("data-perf-mode")).toBe("on");
    expect(seen).toEqual([{ value: true }]);
    expect(String(errors.mock.calls[0][0])).toBe("[xt:settings] localStorage write failed for");
    expect(errors.mock.calls[0][1]).toBe("xt_perf_mode");
  });
});

describe("setters", () => {
  it.each<[string, (s: Settings) => void, string]>([
    ["accent fuchsia", (s) => s.setAccent("fuchsia"), "xt_accent"],
    ["density cozy", (s) => s.setDensity("cozy"), "xt_density"],
    ["retention 90", (s) => s.setProgressRetentionDays(90), "xt_progress_retention_days"],
    ["timeout 20", (s) => s.setNetworkTimeoutSeconds(20), "xt_network_timeout_s"],
    ["backend artplayer", (s) => s.setPlayerBackend("artplayer"), "xt_player_backend"],
    ["pref mpv", (s) => s.setExternalPlayerPref("mpv"), "xt_external_player_pref"],
    ["scale fit", (s) => s.setVideoScale("fit"), "xt_video_scale"],
    ["unknown scale", (s) => s.setVideoScale("stretch"), "xt_video_scale"],
    ["unknown timeout", (s) => s.setNetworkTimeoutSeconds(33), "xt_network_timeout_s"],
    ["close to tray on", (s) => s.setCloseToTray(true), "xt_close_to_tray"],
    ["nfo off", (s) => s.setWriteNfoEnabled(false), "xt_write_nfo"],
    ["empty user agent", (s) => s.setUserAgent(""), "xt_user_agent"],
    ["blank mpv path", (s) => s.setPlayerPath("mpv", "   "), "xt_player_path_mpv"],
    ["unknown content language", (s) => s.setContentLanguage("xx"), "xt_content_lang"],
  ])("%s removes the key", async (_n, set, key) => {
    localStorage.setItem(key, "something");
    const s = await load();
    set(s);
    expect(localStorage.getItem(key)).toBeNull();
  });

  it.each<[unknown, string, number]>([
    [7, "4", 4], [0, "1", 1], ["abc", "1", 1], [-2, "1", 1], [3, "3", 3], ["2", "2", 2],
  ])("download concurrency %j stores %s", async (v, stored, value) => {
    const s = await load();
    const seen = captured(s.SETTINGS_EVENT);
    s.setDownloadConcurrency(v);
    expect(localStorage.getItem("xt_download_concurrency")).toBe(stored);
    expect(seen.at(-1)).toEqual({ key: "downloadConcurrency", value });
  });

  it("reads a stored concurrency of 2.5 as 2 and of 9 as 4", async () => {
    localStorage.setItem("xt_download_concurrency", "2.5");
    expect((await load()).getDownloadConcurrency()).toBe(2);
    localStorage.setItem("xt_download_concurrency", "9");
    expect((await load()).getDownloadConcurrency()).toBe(4);
  });

  it("keeps TV overscan between steps, clamps it and drives the root", async () => {
    const s = await load();
    s.setTvOverscan(3);
    expect([localStorage.getItem("xt_tv_overscan"), s.getTvOverscan()]).toEqual(["3", 3]);
    expect(root().style.getPropertyValue("--xt-tv-overscan")).toBe("3");
    expect(root().getAttribute("data-tv-overscan")).toBe("");
    s.setTvOverscan(-1);
    expect(localStorage.getItem("xt_tv_overscan")).toBe("0");
    expect(root().style.getPropertyValue("--xt-tv-overscan")).toBe("");
    expect(root().hasAttribute("data-tv-overscan")).toBe(false);
    s.setTvOverscan(12);
    expect(localStorage.getItem("xt_tv_overscan")).toBe("8");
    localStorage.setItem("xt_tv_overscan", "9");
    expect(s.getTvOverscan()).toBe(0);
  });

  it("sets the accent attribute and draws a session accent for random", async () => {
    const s = await load();
    const seen = captured(s.ACCENT_EVENT);
    s.setAccent("teal");
    expect(root().getAttribute("data-accent")).toBe("teal");
    s.setAccent("bogus");
    expect(root().hasAttribute("data-accent")).toBe(false);
    expect(localStorage.getItem("xt_accent")).toBeNull();
    vi.spyOn(Math, "random").mockReturnValue(0.5); // index 6: violet
    s.setAccent("random");
    expect(localStorage.getItem("xt_accent")).toBe("random");
    expect(sessionStorage.getItem("xt_accent_roll")).toBe("violet");
    expect(root().getAttribute("data-accent")).toBe("violet");
    expect(s.resolveAccentForDisplay("random")).toBe("violet"); // kept for the session
    expect(seen).toEqual([{ value: "teal" }, { value: "fuchsia" }, { value: "random" }]);
    expect(s.resolveAccentRoll("gold", s.ACCENT_PRESETS)).toBe("gold");
    expect(s.resolveAccentRoll("nope", ["a"])).toBe("a");
  });

  it("sets density variables only away from cozy", async () => {
    const s = await load();
    s.setDensity("comfortable");
    expect(root().style.getPropertyValue("--xt-density")).toBe("1.3");
    expect(root().getAttribute("data-density")).toBe("comfortable");
    expect(s.getDensityFactor()).toBe(1.3);
    s.setDensity("cozy");
    expect(root().style.getPropertyValue("--xt-density")).toBe("");
    expect(root().hasAttribute("data-density")).toBe(false);
  });

  it("stores language grouping and interface sounds as 1 or 0, never removed", async () => {
    const s = await load();
    s.setLanguageGroupingEnabled(true);
    expect(localStorage.getItem("xt_lang_grouping")).toBe("1");
    s.setLanguageGroupingEnabled(false);
    expect([localStorage.getItem("xt_lang_grouping"), s.getLanguageGroupingEnabled()]).toEqual(["0", false]);
    s.setUiSoundsEnabled(true);
    expect(localStorage.getItem("xt_ui_sounds")).toBe("1");
  });

  it("turns interface sounds off by default under reduced motion", async () => {
    const s = await load();
    const mm = vi.spyOn(window, "matchMedia");
    mm.mockReturnValue({ matches: true } as MediaQueryList);
    expect(s.getUiSoundsEnabled()).toBe(false);
    mm.mockImplementation(() => {
      throw new Error("no media queries");
    });
    expect(s.getUiSoundsEnabled()).toBe(true);
  });

  it("chooses the update channel from the build's version when unset", async () => {
    document.head.innerHTML = `<meta name="x-app-version" content="1.1.0-beta.2">`;
    expect((await load()).getUpdateChannel()).toBe("beta");
    document.head.innerHTML = `<meta name="x-app-version" content="1.0.2">`;
    const s = await load();
    expect(s.getUpdateChannel()).toBe("stable");
    s.setUpdateChannel("nightly");
    expect(localStorage.getItem("xt_update_channel")).toBe("stable");
  });

  it("stores player arguments one trimmed line each, only for mpv and vlc", async () => {
    const s = await load();
    const seen = captured(s.SETTINGS_EVENT);
    s.setPlayerExtraArgs("mpv", "  --fs \n\n   --volume=50  \n");
    expect(localStorage.getItem("xt_player_args_mpv")).toBe("--fs\n--volume=50");
    expect(s.getPlayerExtraArgs("mpv")).toEqual(["--fs", "--volume=50"]);
    s.setPlayerExtraArgs("vlc", [" --a ", "", 5]);
    expect(s.getPlayerExtraArgs("vlc")).toEqual(["--a", "5"]);
    s.setPlayerExtraArgs("mpv", 42);
    expect(localStorage.getItem("xt_player_args_mpv")).toBeNull();
    const before = seen.length;
    s.setPlayerExtraArgs("kodi", "--x");
    s.setPlayerPath("kodi", "/x");
    s.setPlayerReuseInstance("kodi", true);
    expect(seen.length).toBe(before);
    expect(Object.keys(localStorage).filter((k) => k.includes("kodi"))).toEqual([]);
    expect(s.getPlayerExtraArgs("kodi")).toEqual([]);
  });

  it("reads mpv as the backend in the desktop build, artplayer inside a sandbox", async () => {
    localStorage.setItem("xt_player_backend", "mpv");
    installHost();
    const s = await load();
    expect(s.getPlayerBackend()).toBe("mpv");
    window.__XT_SANDBOX__ = "flatpak";
    expect(s.getSandboxKindSync()).toBe("flatpak");
    expect(s.getPlayerBackend()).toBe("artplayer");
    window.__XT_SANDBOX__ = "docker";
    expect(s.getPlayerBackend()).toBe("mpv");
  });

  it("pushes close-to-tray to the host, and ignores a failing push", async () => {
    const host = installHost();
    const s = await load();
    s.setCloseToTray(false);
    expect(localStorage.getItem("xt_close_to_tray")).toBe("0");
    s.syncCloseToTrayToBackend();
    expect(host.calls.filter((c) => c[0] === "set_close_to_tray")).toEqual([
      ["set_close_to_tray", { enabled: false }],
      ["set_close_to_tray", { enabled: false }],
    ]);
    window.__XT_HOST__!.invoke = () => Promise.reject("Command set_close_to_tray not allowed by ACL");
    expect(() => s.setCloseToTray(true)).not.toThrow();
    delete window.__XT_HOST__;
    expect(() => s.setCloseToTray(true)).not.toThrow();
  });

  it("mutes presence per playlist, writing and announcing only real changes", async () => {
    const s = await load();
    const seen = captured(s.DISCORD_RPC_EVENT);
    const writes = vi.spyOn(localStorage, "setItem");
    s.setDiscordEnabledForPlaylist("p1", false);
    s.setDiscordEnabledForPlaylist("p1", false);
    s.setDiscordEnabledForPlaylist("", false);
    expect(writes.mock.calls.filter((c) => c[0] === "xt_discord_muted").length).toBe(1);
    expect(seen).toEqual([{ key: "playlist", playlistId: "p1", value: false }]);
    expect(s.isDiscordEnabledForPlaylist("p1")).toBe(false);
    expect(s.isDiscordEnabledForPlaylist("")).toBe(true);
    s.setDiscordEnabledForPlaylist("p1", true);
    expect(localStorage.getItem("xt_discord_muted")).toBeNull();
  });

  it("normalises the content language tag", async () => {
    const s = await load();
    s.setContentLanguage("de");
    expect([localStorage.getItem("xt_content_lang"), s.getContentLanguage()]).toEqual(["DE", "DE"]);
    localStorage.setItem("xt_content_lang", "qc");
    expect(s.getContentLanguage()).toBe("QC");
  });

  it("creates the receiver id once, as 32 lower-case hex digits", async () => {
    const s = await load();
    const id = s.getReceiverId();
    expect(id).toMatch(/^[0-9a-f]{32}$/);
    expect(s.getReceiverId()).toBe(id);
    expect(localStorage.getItem("xt_receiver_id")).toBe(id);
  });
});

describe("download folder", () => {
  it.each<[string, string, boolean]>([
    ["Linux", "/home/u/Videos", true],
    ["Linux", "C:\\Users\\u", false],
    ["Linux", "\\\\nas\\share", false],
    ["Linux", "relative/dir", true],
    ["Windows NT 10.0", "C:/Users/u", true],
    ["Windows NT 10.0", "\\\\nas\\share", true],
    ["Windows NT 10.0", "/home/u", false],
    ["Windows NT 10.0", "", true],
  ])("on %s, %s matches: %s", async (platform, path, matches) => {
    vi.spyOn(navigator, "userAgent", "get").mockReturnValue(`Mozilla/5.0 (${platform})`);
    const s = await load();
    expect(s.downloadDirMatchesPlatform(path)).toBe(matches);
  });

  it("reads a foreign folder as empty and warns once per page", async () => {
    vi.spyOn(navigator, "userAgent", "get").mockReturnValue("Mozilla/5.0 (Windows NT 10.0; Win64; x64)");
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    localStorage.setItem("xt_download_dir", "/home/u/Downloads");
    const s = await load();
    expect(s.getDownloadDir()).toBe("");
    expect(s.getDownloadDir()).toBe("");
    expect(warn).toHaveBeenCalledTimes(1);
    expect(warn.mock.calls[0]).toEqual(["[xt:settings] stored downloadDir is foreign to this platform, ignoring:", "/home/u/Downloads"]);
  });
});

describe("hub strips", () => {
  it.each<[string | null, string[]]>([
    ['["watchlist","nope","watchlist","favorites"]', ["watchlist", "favorites"]],
    ["[]", []],
    ["{oops", ["favorites", "continue-watching", "watchlist", "recently-added", "because-watched"]],
    ['{"a":1}', ["favorites", "continue-watching", "watchlist", "recently-added", "because-watched"]],
    ['[1,"favorites:live",null]', ["favorites:live"]],
  ])("stored %s reads %j", async (stored, ids) => {
    if (stored !== null) localStorage.setItem("xt_hub_strips", stored);
    expect((await load()).getHubStripIds()).toEqual(ids);
  });

  it("adds, moves, removes and resets with one event per write", async () => {
    const s = await load();
    const seen = captured(s.HUB_STRIPS_EVENT);
    expect(s.moveHubStrip("favorites", -1)).toBeNull();
    expect(s.addHubStrip("bogus")).toBeNull();
    expect(s.removeHubStrip("favorites:live")).toEqual(s.DEFAULT_HUB_STRIPS);
    expect(s.addHubStrip("favorites")).toEqual(s.DEFAULT_HUB_STRIPS);
    expect(seen).toEqual([]);
    expect(localStorage.getItem("xt_hub_strips")).toBeNull();
    expect(s.addHubStrip("favorites:live")).toEqual([...s.DEFAULT_HUB_STRIPS, "favorites:live"]);
    expect(s.moveHubStrip("favorites", 2)).toEqual(["continue-watching", "watchlist", "favorites", "recently-added", "because-watched", "favorites:live"]);
    expect(s.removeHubStrip("watchlist")).toEqual(["continue-watching", "favorites", "recently-added", "because-watched", "favorites:live"]);
    expect(s.getHubStrips().map((r) => [r.type, r.kind]).at(-1)).toEqual(["favorites", "live"]);
    s.resetHubStrips();
    expect(JSON.parse(localStorage.getItem("xt_hub_strips")!)).toEqual(s.DEFAULT_HUB_STRIPS);
    s.setHubStripIds("not a list");
    expect(seen.length).toBe(5);
    expect(seen.at(-1)).toEqual({ ids: s.DEFAULT_HUB_STRIPS });
  });
});

describe("TMDB key", () => {
  it("is read once from the credential store and never stored in localStorage", async () => {
    localStorage.setItem("xt_tmdb_enabled_v2", "1");
    const host = installHost({ xt_tmdb_key: "  secret-key  " });
    const s = await load();
    await s.tmdbKeyReady;
    expect(s.getTmdbApiKey()).toBe("secret-key");
    expect(s.isTmdbActive()).toBe(true);
    const seen = captured(s.TMDB_SETTINGS_EVENT);
    s.setTmdbApiKey(" new-key ");
    expect(s.getTmdbApiKey()).toBe("new-key");
    s.setTmdbApiKey("");
    await new Promise((r) => setTimeout(r, 0));
    expect(host.calls.map((c) => c[0])).toEqual([
      "plugin:credentials|get_many",
      "plugin:credentials|set",
      "plugin:credentials|delete",
    ]);
    expect(host.calls[1][1]).toEqual({ name: "xt_tmdb_key", value: "new-key" });
    expect(host.secrets.has("xt_tmdb_key")).toBe(false);
    expect(seen).toEqual([{ key: "apiKey" }, { key: "apiKey" }]);
    expect(Object.keys(localStorage)).not.toContain("xt_tmdb_key");
    const values = Object.keys(localStorage).map((k) => localStorage.getItem(k) ?? "");
    expect(values.some((v) => v.includes("key"))).toBe(false);
  });

  it("moves a key found in page storage into the credential store", async () => {
    localStorage.setItem("xt_tmdb_key", "legacy");
    localStorage.setItem("xt_tmdb_enabled_v2", "1");
    const host = installHost();
    const s = await load();
    await s.tmdbKeyReady;
    expect(s.getTmdbApiKey()).toBe("legacy");
    expect(host.secrets.get("xt_tmdb_key")).toBe("legacy");
    expect(localStorage.getItem("xt_tmdb_key")).toBeNull();
  });

  it("keeps the key in memory for the page without a host", async () => {
    const s = await load();
    await s.tmdbKeyReady;
    s.setTmdbApiKey("k");
    expect(s.getTmdbApiKey()).toBe("k");
    expect(localStorage.getItem("xt_tmdb_key")).toBeNull();
  });
});

describe("TMDB switch migration", () => {
  it.each<[string, string | null, string | null, string | null, string | null]>([
    // name, last seen version, stored key, switch text, switch text after
    ["older release with a key", "1.8.4", "k", null, "0"],
    ["switch 1 becomes on", "1.8.4", "k", "1", null],
    ["1.9.0 with a key", "1.9.0", "k", null, null],
    ["prerelease of 1.9.0 counts as 1.9.0", "1.9.0-beta.1", "k", null, null],
    ["no last seen version, key", null, "k", null, "0"],
    ["older release, no key", "1.8.4", null, null, null],
    ["explicit off stays off", "1.8.4", "k", "0", "0"],
  ])("%s", async (_n, lastSeen, key, switchText, after) => {
    if (lastSeen) localStorage.setItem("xt_last_seen_version", lastSeen);
    if (switchText !== null) localStorage.setItem("xt_tmdb_enabled", switchText);
    installHost(key ? { xt_tmdb_key: key } : {});
    const s = await load();
    await s.tmdbKeyReady;
    await new Promise((r) => setTimeout(r, 0));
    expect(localStorage.getItem("xt_tmdb_enabled")).toBe(after);
    expect(localStorage.getItem("xt_tmdb_enabled_v2")).toBe("1");
  });

  it("runs only once per profile", async () => {
    localStorage.setItem("xt_tmdb_enabled_v2", "1");
    localStorage.setItem("xt_tmdb_enabled", "1");
    await load();
    expect(localStorage.getItem("xt_tmdb_enabled")).toBe("1");
  });

  it("leaves the marker unset when storage fails, so the next page retries", async () => {
    const errors = vi.spyOn(console, "error").mockImplementation(() => {});
    localStorage.setItem("xt_tmdb_enabled", "1");
    const spy = vi.spyOn(localStorage, "removeItem").mockImplementation(() => {
      throw new Error("denied");
    });
    await load();
    expect(localStorage.getItem("xt_tmdb_enabled_v2")).toBeNull();
    expect(errors.mock.calls[0][0]).toBe("[xt:settings] tmdb-enabled migration failed:");
    spy.mockRestore();
    await load();
    expect(localStorage.getItem("xt_tmdb_enabled_v2")).toBe("1");
    expect(localStorage.getItem("xt_tmdb_enabled")).toBeNull();
  });
});
