// The live page's side of a hand-off: releasing local playback stops the
// external player that took the channel, that player's exit ends the hand-off,
// and the resolution chip follows the local picture (gone for the radio
// display and a release, back when the picture returns).
import { beforeAll, beforeEach, describe, expect, it } from "vitest";
import type { PlayerHandle } from "../../lib/player/player-runtime";

type Call = { cmd: string; args: Record<string, unknown> };
const calls: Call[] = [];
const listeners = new Map<string, (e: { payload: unknown }) => void>();
let stopAnswer: unknown = true;

let tune: typeof import("../../lib/livetv/tune");
let radio: typeof import("../../lib/livetv/radio");
let chip: typeof import("../../lib/livetv/quality-chip");
let page: typeof import("../../lib/livetv/state").page;
let settings: typeof import("../../lib/platform/app-settings");

// The environment flags are read when the modules load: the host comes first.
beforeAll(async () => {
  window.__XT_HOST__ = {
    windowLabel: "main",
    webviewLabel: "main",
    invoke: async (cmd: string, args: Record<string, unknown> = {}) => {
      if (cmd.startsWith("plugin:")) return cmd.endsWith("get_many") ? {} : null;
      calls.push({ cmd, args });
      if (cmd === "launch_external_player") return { pid: 42, reused: false };
      return cmd === "stop_external_player" ? stopAnswer : null;
    },
    listen: async (event: string, handler: (e: { payload: unknown }) => void) => {
      listeners.set(event, handler);
      return () => listeners.delete(event);
    },
  } as never;
  tune = await import("../../lib/livetv/tune");
  radio = await import("../../lib/livetv/radio");
  chip = await import("../../lib/livetv/quality-chip");
  page = (await import("../../lib/livetv/state")).page;
  settings = await import("../../lib/platform/app-settings");
});

function playingHandle(): PlayerHandle {
  const video = document.querySelector("video")!;
  Object.defineProperty(video, "videoWidth", { configurable: true, value: 1920 });
  Object.defineProperty(video, "videoHeight", { configurable: true, value: 1080 });
  return { getMediaElement: () => video, pause: () => {}, reset: () => {}, el: () => video } as unknown as PlayerHandle;
}

const chips = () => document.querySelectorAll("#player-wrap [data-quality-chip]").length;
const flush = () => new Promise((r) => setTimeout(r, 0));

beforeEach(() => {
  calls.length = 0;
  localStorage.clear();
  document.body.innerHTML = `<div id="player-wrap"><video id="player"></video><div id="radio-display"></div></div>`;
  page.activePlaylistId = "p1";
  page.handedOff = false;
  page.handOffKind = null;
  page.tune = null;
});

describe("hand-off to an external player", () => {
  it.each([
    ["mpv", true, [{ cmd: "stop_external_player", args: { kind: "mpv" } }]],
    ["vlc", false, [{ cmd: "stop_external_player", args: { kind: "vlc" } }]],
    [null, true, []],
  ] as const)("releasing local playback after a hand-off to %s stops it", async (kind, answer, want) => {
    stopAnswer = answer;
    page.handedOff = kind !== null;
    page.handOffKind = kind;
    expect(tune.releaseLocalPlayback()).toBe(kind !== null);
    await flush();
    expect(calls).toEqual(want);
    expect([page.handedOff, page.handOffKind]).toEqual([false, null]);
  });

  it("the external player's exit ends the hand-off", async () => {
    tune.watchExternalPlayerExit();
    await flush();
    page.handedOff = true;
    page.handOffKind = "mpv";
    listeners.get("xt:external-player-exited")!({ payload: { kind: "mpv" } });
    expect([page.handedOff, page.handOffKind]).toEqual([false, null]);
  });
});

describe("the resolution chip", () => {
  it("shows for a mounted picture, leaves for audio only and comes back with the picture", () => {
    page.playerHandle = playingHandle();
    chip.attachLiveQualityChip();
    expect(chips()).toBe(1);
    radio.toggleAudioOnly(5, "http://127.0.0.1:9/5.ts", "Radio Five");
    expect(chips()).toBe(0);
    radio.toggleAudioOnly(5, "http://127.0.0.1:9/5.ts", "Radio Five");
    expect(chips()).toBe(1);
  });

  it("a release for a cast or an external player removes it", () => {
    page.playerHandle = playingHandle();
    chip.attachLiveQualityChip();
    expect(chips()).toBe(1);
    tune.releaseLocalPlayback();
    expect(chips()).toBe(0);
  });
});

describe("the live mount", () => {
  it("with video.js, focus inside the player keeps its controls shown (the fullscreen keys are bound)", async () => {
    document.body.innerHTML = `<div id="player-wrap"><video id="player" controls playsinline></video><div id="radio-display"></div></div>`;
    page.playerHandle = null;
    const h = await tune.mountLivePlayer("videojs");
    expect(page.playerBackend).toBe("videojs");
    h!.userActive!(false);
    expect(h!.el().classList.contains("vjs-user-active")).toBe(false);
    h!.el().dispatchEvent(new FocusEvent("focusin"));
    expect(h!.el().classList.contains("vjs-user-active")).toBe(true);
    await h!.dispose();
    page.playerHandle = null;
  });
});

describe("the header's external player button", () => {
  const flushAll = async () => {
    for (let i = 0; i < 5; i++) await flush();
  };
  it("hidden without mpv or VLC set up; with mpv it launches the tuned URL and hands the channel over", async () => {
    document.body.innerHTML = `<div id="player-wrap"><div id="player-empty"><span data-idle-eyebrow></span><span data-idle-title></span><span data-idle-helper></span></div><video id="player"></video><div id="radio-display"></div></div><div id="current"></div>`;
    const header = document.getElementById("current")!;
    tune.bindHeaderExternalButton(header, 3, "http://127.0.0.1:9/live/3.ts", "News");
    expect(document.getElementById("external-launch-btn")!.hidden).toBe(true);

    settings.setPlayerPath("mpv", "/usr/bin/mpv");
    header.replaceChildren(); // each tune draws the header anew
    tune.bindHeaderExternalButton(header, 3, "http://127.0.0.1:9/live/3.ts", "News");
    const b = document.getElementById("external-launch-btn") as HTMLButtonElement;
    expect(b.hidden).toBe(false);
    expect(b.textContent).toContain("MPV");
    b.click();
    await flushAll();
    expect(calls.find((c) => c.cmd === "launch_external_player")?.args.args).toContain("http://127.0.0.1:9/live/3.ts");
    expect([page.handedOff, page.handOffKind]).toEqual([true, "mpv"]);
    expect(document.getElementById("player")!.hasAttribute("hidden")).toBe(true);
    expect(document.querySelector("[data-idle-helper]")!.textContent).toBe("News");
  });
});
