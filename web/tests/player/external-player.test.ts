// The page side of mpv and VLC and the "Open in …" button, over an injected
// host whose commands answer as the native launcher does.
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";

type Call = { cmd: string; args: Record<string, unknown> };
let calls: Call[];
let answer: (cmd: string, args: Record<string, unknown>) => unknown;
let listeners: Map<string, (e: { payload: unknown }) => void>;
let unlistened: number;
let listenDelay: Promise<void>;

// The environment flags are read once when the modules load, so the host is
// in place before the first import and stays for the file.
let R: typeof import("../../lib/player/player-runtime/external-player");
let B: typeof import("../../lib/player/external-player-button");
let S: typeof import("../../lib/platform/app-settings");
beforeAll(async () => {
  installHost();
  R = await import("../../lib/player/player-runtime/external-player");
  B = await import("../../lib/player/external-player-button");
  S = await import("../../lib/platform/app-settings");
});

beforeEach(() => {
  calls = [];
  listeners = new Map();
  unlistened = 0;
  listenDelay = Promise.resolve();
  answer = () => ({ pid: 42, reused: false });
  localStorage.clear();
  document.body.innerHTML = "";
});

function installHost() {
  window.__XT_HOST__ = {
    windowLabel: "main",
    webviewLabel: "main",
    invoke: async (cmd: string, args: Record<string, unknown> = {}) => {
      // The settings' own plugin calls are not the launcher's.
      if (cmd.startsWith("plugin:")) return cmd.endsWith("get_many") ? {} : null;
      calls.push({ cmd, args });
      return answer(cmd, args);
    },
    listen: async (event: string, handler: (e: { payload: unknown }) => void) => {
      await listenDelay;
      listeners.set(event, handler);
      return () => {
        unlistened++;
        listeners.delete(event);
      };
    },
  } as never;
}
afterEach(() => {
  vi.restoreAllMocks();
});

const runtime = async () => R;
const button = async () => B;
const settings = async () => S;

describe("argument builders", () => {
  it.each([
    ["rtsp with resume and extras", { src: "rtsp://h/s", resumeSeconds: 7.9, extraArgs: ["--volume=50", "  "] },
      ["--force-window=immediate", "--no-terminal", "--demuxer-lavf-o=rtsp_transport=udp+tcp", "--start=7", "--volume=50", "rtsp://h/s"]],
    ["resume exactly 5 s", { src: "http://h/a", resumeSeconds: 5 }, ["--force-window=immediate", "--no-terminal", "http://h/a"]],
    ["resume 5.1 s, user agent and referrer", { src: "http://h/a", resumeSeconds: 5.1, userAgent: "UA", referer: "http://r/" },
      ["--force-window=immediate", "--no-terminal", "--user-agent=UA", "--referrer=http://r/", "--start=5", "http://h/a"]],
  ])("mpv: %s", async (_n, input, args) => {
    expect((await runtime()).buildMpvArgs(input)).toEqual(args);
  });

  it("vlc with a referrer: the four fixed flags, the referrer, the URL", async () => {
    expect((await runtime()).buildVlcArgs({ src: "http://h/a", referer: "http://r/", resumeSeconds: 60 })).toEqual([
      "--no-qt-minimal-view", "--no-fullscreen", "--no-qt-error-dialogs", "--play-and-exit", "--http-referrer=http://r/", "--start-time=60", "http://h/a",
    ]);
  });

  it.each([
    ["NOT_FOUND:player path is empty", "NOT_FOUND"],
    ["PERMISSION:denied", "PERMISSION"],
    ["TIMEOUT:slow", "TIMEOUT"],
    ["IPC:no reply from mpv", "OTHER"],
    ["boom", "OTHER"],
  ])("launch error %s is code %s", async (text, code) => {
    const e = (await runtime()).launchErrorFromBackend(new Error(text), "mpv", "/p");
    expect([e.code, e.message, e.name]).toEqual([code, text, "PlayerLaunchError"]);
  });
});

describe("launcher", () => {
  it("launches with the built arguments and reuse record; refuses option-like and relative addresses", async () => {
    const s = await settings();
    s.setPlayerPath("mpv", "/usr/bin/mpv");
    const r = await runtime();
    const l = r.createExternalLauncher("mpv");
    expect(await l.launch("http://127.0.0.1:1/live.m3u8", { userAgent: "UA", resumeSeconds: 0 })).toEqual({ pid: 42, reused: false });
    expect(calls[0]).toEqual({
      cmd: "launch_external_player",
      args: { path: "/usr/bin/mpv", args: ["--force-window=immediate", "--no-terminal", "--user-agent=UA", "http://127.0.0.1:1/live.m3u8"], mode: "launch", reuse: { kind: "mpv", enabled: false, url: "http://127.0.0.1:1/live.m3u8" } },
    });
    for (const bad of ["--script=/tmp/x.lua", "-v", "relative/path.ts", "", "not a url"]) {
      await expect(l.launch(bad)).rejects.toMatchObject({ name: "PlayerLaunchError", code: "OTHER" });
    }
    expect(calls.length).toBe(1);
    await expect(r.createExternalLauncher("vlc").launch("http://h/a")).rejects.toMatchObject({ name: "PlayerNotConfiguredError", message: "No path configured for vlc" });
  });

  it("probe without a path asks nothing; stop is true only for a true answer; discovery reads missing lists as empty", async () => {
    const r = await runtime();
    const p = await r.probeExternalPlayer("mpv", "");
    expect(p.ok === false && p.error.code).toBe("NOT_FOUND");
    expect(calls).toEqual([]);
    answer = (cmd) => (cmd === "stop_external_player" ? { stopped: true } : { mpv: ["/usr/bin/mpv"] });
    expect(await r.stopExternalPlayer("vlc")).toBe(false);
    expect(await r.discoverExternalPlayers()).toEqual({ mpv: ["/usr/bin/mpv"], vlc: [] });
    answer = () => true;
    expect(await r.stopExternalPlayer("mpv")).toBe(true);
  });

  it("exit events reach the callback; unsubscribing before the listener arrives drops it on arrival", async () => {
    const r = await runtime();
    const seen: string[] = [];
    const off = r.onExternalPlayerExited((k) => seen.push(k));
    await new Promise((res) => setTimeout(res, 0));
    listeners.get("xt:external-player-exited")!({ payload: { kind: "mpv" } });
    listeners.get("xt:external-player-exited")!({ payload: {} });
    expect(seen).toEqual(["mpv"]);
    off();
    expect(unlistened).toBe(1);
    let release!: () => void;
    listenDelay = new Promise((res) => (release = res));
    const early = r.onExternalPlayerExited(() => {});
    early();
    release();
    await new Promise((res) => setTimeout(res, 0));
    expect(unlistened).toBe(2);
  });
});

describe("external-player button", () => {
  const make = () => {
    const b = document.createElement("button");
    b.innerHTML = '<span data-label></span>';
    document.body.append(b);
    return b;
  };
  const flush = () => new Promise((r) => setTimeout(r, 0));

  it.each([
    ["ask with only VLC set up", "ask", { vlc: "/usr/bin/vlc" }, "vlc", "Open in VLC"],
    ["mpv preferred, only VLC set up", "mpv", { vlc: "/usr/bin/vlc" }, "vlc", "Open in VLC"],
    ["ask with both", "ask", { mpv: "/usr/bin/mpv", vlc: "/usr/bin/vlc" }, "mpv", "Open in player…"],
    ["vlc preferred with both", "vlc", { mpv: "/usr/bin/mpv", vlc: "/usr/bin/vlc" }, "vlc", "Open in VLC"],
  ])("%s", async (_n, pref, paths, kind, label) => {
    const s = await settings();
    s.setExternalPlayerPref(pref);
    for (const [k, p] of Object.entries(paths)) s.setPlayerPath(k, p);
    const b = make();
    (await button()).bindExternalPlayerButton(b, { getSrc: () => "http://h/a.m3u8" });
    expect([b.hidden, b.dataset.kind, b.dataset.platform, b.textContent]).toEqual([false, kind, "desktop", label]);
  });

  it("hidden without a source until refresh, with an external shell, and with nothing set up", async () => {
    const s = await settings();
    const m = await button();
    const b = make();
    let src = "";
    const bound = m.bindExternalPlayerButton(b, { getSrc: () => src });
    expect(b.hidden).toBe(true);
    s.setPlayerPath("mpv", "/usr/bin/mpv");
    expect(b.hidden).toBe(true);
    src = "http://h/a";
    bound.refresh();
    expect(b.hidden).toBe(false);
    expect(m.externalPlayerButtonAvailable()).toBe(true);
    s.setPlayerBackend("mpv");
    expect(b.hidden).toBe(true);
    expect(m.externalPlayerButtonAvailable()).toBe(false);
  });

  it("a NOT_FOUND launch shows the not-found text with the path and restores the embedded player", async () => {
    const s = await settings();
    s.setPlayerPath("mpv", "/opt/none/mpv");
    answer = () => Promise.reject("NOT_FOUND:no such file");
    const order: string[] = [];
    const b = make();
    (await button()).bindExternalPlayerButton(b, {
      getSrc: () => "http://h/a.m3u8",
      beforeLaunch: (k) => order.push(`before:${k}`),
      releaseLocal: () => order.push("release"),
      restoreLocal: () => order.push("restore"),
      afterLaunch: () => order.push("after"),
    });
    b.click();
    await flush();
    await flush();
    expect(order).toEqual(["before:mpv", "release", "restore"]);
    expect(document.body.textContent).toContain("MPV not found at /opt/none/mpv. Install it or set a custom path.");
  });

  it.each([
    ["an argument refused", "PERMISSION:argument not allowed: mpv may not be started with the option --script",
      "MPV wasn't started: mpv may not be started with the option --script. Check the extra arguments in Settings → Playback."],
    ["a file that cannot run", "PERMISSION:Permission denied (os error 13)", "/opt/mpv isn't executable. Check the file permissions."],
  ])("a PERMISSION launch for %s says so and restores the embedded player", async (_n, err, shown) => {
    const s = await settings();
    s.setPlayerPath("mpv", "/opt/mpv");
    s.setPlayerExtraArgs("mpv", "--script=/tmp/x.lua");
    answer = () => Promise.reject(err);
    const order: string[] = [];
    const b = make();
    (await button()).bindExternalPlayerButton(b, { getSrc: () => "http://h/a.m3u8", restoreLocal: () => order.push("restore") });
    b.click();
    await flush();
    await flush();
    expect(order).toEqual(["restore"]);
    expect(calls.find((c) => c.cmd === "launch_external_player")?.args.args).toEqual(["--force-window=immediate", "--no-terminal", "--script=/tmp/x.lua", "http://h/a.m3u8"]);
    expect(document.body.textContent).toContain(shown);
  });

  it("asks when both are set up: a cancelled choice launches nothing and keeps the embedded player; a choice launches it", async () => {
    const s = await settings();
    s.setExternalPlayerPref("ask");
    s.setPlayerPath("mpv", "/usr/bin/mpv");
    s.setPlayerPath("vlc", "/usr/bin/vlc");
    const release = vi.fn();
    const b = make();
    (await button()).bindExternalPlayerButton(b, { getSrc: () => "http://h/a.m3u8", getTitle: () => "A film", releaseLocal: release });
    b.click();
    await flush();
    const d = document.getElementById("xt-external-player-choice-dialog") as HTMLDialogElement;
    expect([...d.querySelectorAll("[data-choice]")].map((e) => e.getAttribute("data-choice"))).toEqual(["mpv", "vlc"]);
    expect(d.textContent).toContain("A film");
    (d.querySelector('[data-role="cancel"]') as HTMLButtonElement).click();
    await flush();
    expect(release).not.toHaveBeenCalled();
    expect(calls).toEqual([]);
    b.click();
    await flush();
    (d.querySelector('[data-choice="vlc"]') as HTMLButtonElement).click();
    await flush();
    await flush();
    expect(release).toHaveBeenCalledWith("vlc");
    expect(calls[0]!.args.path).toBe("/usr/bin/vlc");
  });

  it("a source missing at click time gives the no-source toast; throwing callbacks only log", async () => {
    const s = await settings();
    s.setPlayerPath("mpv", "/usr/bin/mpv");
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    let src = "http://h/a";
    const b = make();
    (await button()).bindExternalPlayerButton(b, {
      getSrc: () => src,
      beforeLaunch: () => {
        throw new Error("x");
      },
    });
    b.click();
    await flush();
    await flush();
    expect(warn.mock.calls.map((c) => String(c[0]))).toContain("[xt:external-btn] beforeLaunch threw:");
    expect(calls.length).toBe(1);
    src = "";
    b.click();
    await flush();
    expect(document.body.textContent).toContain("Nothing to play yet.");
  });
});
