import fs from "node:fs";
import path from "node:path";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installUiSounds, markLaunchChimed, playUiSound, resetUiSoundsForTests } from "../../lib/kit/ui-sounds";

// Web Audio is not part of the test DOM: a small context that records what starts.
// The bytes it is handed are the real files from public/sounds.
const started: string[] = [];
const playing: Array<{ onended: (() => void) | null }> = [];
class RecordingContext {
  state: AudioContextState = "running";
  destination = {};
  async resume() {
    this.state = "running";
  }
  async suspend() {
    this.state = "suspended";
  }
  async decodeAudioData(bytes: ArrayBuffer) {
    const head = Buffer.from(bytes.slice(0, 12)).toString("latin1");
    if (!head.startsWith("RIFF")) throw new Error("not a WAV");
    return { length: bytes.byteLength, tag: (bytes as ArrayBuffer & { tag?: string }).tag } as unknown as AudioBuffer;
  }
  createBufferSource() {
    const src = {
      buffer: null as unknown,
      onended: null as (() => void) | null,
      connect() {},
      start() {
        started.push((src.buffer as { tag: string }).tag);
        playing.push(src);
      },
    };
    return src;
  }
}
(window as unknown as { AudioContext: unknown }).AudioContext = RecordingContext;

const SOUNDS = path.resolve(__dirname, "../../public/sounds");
const fetched: string[] = [];
let failNext: Set<string>;

beforeEach(() => {
  vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "Date", "performance"] });
  started.length = 0;
  playing.length = 0;
  fetched.length = 0;
  failNext = new Set();
  localStorage.clear();
  sessionStorage.clear();
  localStorage.setItem("xt_ui_sounds", "1");
  // Frames come at once, so a settle also paints them.
  vi.stubGlobal("requestAnimationFrame", (cb: FrameRequestCallback) => queueMicrotask(() => cb(0)));
  vi.stubGlobal("fetch", async (url: string) => {
    const name = url.replace("/sounds/", "");
    fetched.push(name);
    if (failNext.delete(name)) return new Response("", { status: 404 });
    const bytes = fs.readFileSync(path.join(SOUNDS, name));
    const buf = bytes.buffer.slice(bytes.byteOffset, bytes.byteOffset + bytes.byteLength) as ArrayBuffer & { tag?: string };
    buf.tag = name.replace("ui-", "").replace(".wav", "");
    return { ok: true, status: 200, arrayBuffer: async () => buf } as unknown as Response;
  });
  document.body.innerHTML = '<button id="a">A</button><button id="b">B</button><video></video>';
  resetUiSoundsForTests();
});
afterEach(() => {
  vi.unstubAllGlobals();
  vi.useRealTimers();
  document.body.replaceChildren();
});

const settle = () => vi.advanceTimersByTimeAsync(0);
const keydown = (key: string) => document.body.dispatchEvent(new KeyboardEvent("keydown", { key, bubbles: true }));
const keyClick = (el: Element) => el.dispatchEvent(new MouseEvent("click", { bubbles: true, detail: 0 }));
function playVideo(playing: boolean) {
  const v = document.querySelector("video")!;
  Object.defineProperty(v, "paused", { configurable: true, get: () => !playing });
  Object.defineProperty(v, "ended", { configurable: true, get: () => false });
  Object.defineProperty(v, "readyState", { configurable: true, get: () => 4 });
}

describe("interface sounds", () => {
  it("an arrow key held so the focus moves every 30 ms sounds at most every 45 ms", async () => {
    sessionStorage.setItem("xt_ui_launch_chimed", "1");
    installUiSounds();
    const a = document.getElementById("a")!, b = document.getElementById("b")!;
    for (let i = 0; i < 10; i++) {
      keydown("ArrowDown");
      (i % 2 ? a : b).dispatchEvent(new FocusEvent("focusin", { bubbles: true }));
      await settle();
      await vi.advanceTimersByTimeAsync(30);
    }
    // 300 ms of presses at 30 ms: sounds at 0, 60, 120, 180, 240.
    expect(started.filter((s) => s === "nav")).toHaveLength(5);
  });

  it("focus without a recent navigation key makes no sound", async () => {
    installUiSounds();
    document.getElementById("a")!.dispatchEvent(new FocusEvent("focusin", { bubbles: true }));
    await vi.advanceTimersByTimeAsync(50);
    expect(started.filter((s) => s === "nav")).toHaveLength(0);
  });

  it("a mouse click is silent; Space plays select 20 ms after the click", async () => {
    sessionStorage.setItem("xt_ui_launch_chimed", "1");
    installUiSounds();
    const a = document.getElementById("a")!;
    a.dispatchEvent(new MouseEvent("click", { bubbles: true, detail: 1 }));
    await vi.advanceTimersByTimeAsync(50);
    expect(started).toEqual([]);
    document.body.dispatchEvent(new KeyboardEvent("keyup", { key: " ", bubbles: true }));
    keyClick(a);
    await vi.advanceTimersByTimeAsync(19);
    expect(started).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    await settle();
    expect(started).toEqual(["select"]);
  });

  it("Enter while a video plays is silent; adding a favourite with Enter plays only confirm, video or not", async () => {
    sessionStorage.setItem("xt_ui_launch_chimed", "1");
    installUiSounds();
    playVideo(true);
    const a = document.getElementById("a")!;
    keydown("Enter");
    keyClick(a);
    await vi.advanceTimersByTimeAsync(30);
    expect(started).toEqual([]);
    playVideo(false);
    keydown("Enter");
    keyClick(a);
    document.dispatchEvent(new CustomEvent("xt:favorites-changed", { detail: { isFav: true } }));
    await vi.advanceTimersByTimeAsync(30);
    expect(started).toEqual(["confirm"]);
  });

  it("a favourite added after a pointer press, or removed, is silent", async () => {
    sessionStorage.setItem("xt_ui_launch_chimed", "1");
    installUiSounds();
    keydown("Enter");
    document.dispatchEvent(new CustomEvent("xt:watchlist-changed", { detail: { onWatchlist: false } }));
    await settle();
    expect(started).toEqual([]);
    // Synthetic pointer events are not trusted, so mark the time through a trusted-looking one.
    const ev = new PointerEvent("pointerdown", { bubbles: true });
    Object.defineProperty(ev, "isTrusted", { value: true });
    await vi.advanceTimersByTimeAsync(5);
    document.body.dispatchEvent(ev);
    document.dispatchEvent(new CustomEvent("xt:favorites-changed", { detail: { isFav: true } }));
    await settle();
    expect(started).toEqual([]);
  });

  it("the launch chime plays once per session; marked or switched off it does not", async () => {
    installUiSounds();
    await settle();
    expect(started).toEqual(["launch"]);
    expect(sessionStorage.getItem("xt_ui_launch_chimed")).toBe("1");
    resetUiSoundsForTests();
    installUiSounds();
    await settle();
    expect(started).toEqual(["launch"]);

    sessionStorage.clear();
    markLaunchChimed();
    resetUiSoundsForTests();
    installUiSounds();
    await settle();
    expect(started).toEqual(["launch"]);

    sessionStorage.clear();
    localStorage.setItem("xt_ui_sounds", "0");
    resetUiSoundsForTests();
    installUiSounds();
    await settle();
    expect(started).toEqual(["launch"]);
    expect(sessionStorage.getItem("xt_ui_launch_chimed")).toBeNull();
  });

  it("the chime and its audio context wait until the page's first frame is on screen", async () => {
    const frames: FrameRequestCallback[] = [];
    vi.stubGlobal("requestAnimationFrame", (cb: FrameRequestCallback) => frames.push(cb));
    vi.resetModules();
    const made: unknown[] = [];
    (window as unknown as { AudioContext: unknown }).AudioContext = class extends RecordingContext {
      constructor() {
        super();
        made.push(this);
      }
    };
    try {
      const fresh = await import("../../lib/kit/ui-sounds");
      fresh.installUiSounds();
      await settle();
      expect(made).toHaveLength(0);
      expect(started).toEqual([]);
      frames.splice(0).forEach((cb) => cb(0));
      await settle();
      expect(made).toHaveLength(0);
      // The next frame starts once the first one is shown.
      frames.splice(0).forEach((cb) => cb(0));
      await settle();
      expect(made).toHaveLength(1);
      expect(started).toEqual(["launch"]);
    } finally {
      (window as unknown as { AudioContext: unknown }).AudioContext = RecordingContext;
    }
  });

  it("a chime that could not play leaves the mark for the next page", async () => {
    (window as unknown as { AudioContext: unknown }).AudioContext = class extends RecordingContext {
      state: AudioContextState = "suspended";
      async resume() {}
    };
    try {
      resetUiSoundsForTests();
      // A fresh module-level context is needed: load a new copy of the modules.
      vi.resetModules();
      const fresh = await import("../../lib/kit/ui-sounds");
      fresh.installUiSounds();
      await settle();
      expect(sessionStorage.getItem("xt_ui_launch_chimed")).toBeNull();
    } finally {
      (window as unknown as { AudioContext: unknown }).AudioContext = RecordingContext;
    }
  });

  it("the context is suspended 3 s after the last sound ended, not while one plays, and the next sound resumes it", async () => {
    // Fresh modules: a context of its own, with no sound of the other cases still counted as playing.
    vi.resetModules();
    const sounds = await import("../../lib/kit/ui-sounds");
    const { getAudioContext } = await import("../../lib/platform/audio-context");
    sounds.installUiSounds();
    await settle();
    expect(started).toEqual(["launch"]);
    const ctx = getAudioContext()!;
    await vi.advanceTimersByTimeAsync(10000);
    expect(ctx.state).toBe("running"); // the chime has not ended
    playing.shift()!.onended!();
    await vi.advanceTimersByTimeAsync(2900);
    expect(ctx.state).toBe("running");
    // A sound that starts within the pause keeps it running; the pause starts again at its end.
    expect(await sounds.playUiSound("select")).toBe(true);
    await vi.advanceTimersByTimeAsync(200);
    playing.shift()!.onended!();
    await vi.advanceTimersByTimeAsync(2900);
    expect(ctx.state).toBe("running");
    await vi.advanceTimersByTimeAsync(100);
    expect(ctx.state).toBe("suspended");
    expect(await sounds.playUiSound("confirm")).toBe(true);
    expect(ctx.state).toBe("running");
    expect(started).toEqual(["launch", "select", "confirm"]);
  });

  it("a failed load of ui-select.wav is retried on the next select", async () => {
    failNext.add("ui-select.wav");
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    expect(await playUiSound("select")).toBe(false);
    expect(warn.mock.calls.some((c) => String(c[0]).includes("[xt:ui-sounds] failed to load"))).toBe(true);
    expect(await playUiSound("select")).toBe(true);
    expect(fetched.filter((f) => f === "ui-select.wav")).toHaveLength(2);
    // Loaded once, kept.
    expect(await playUiSound("select")).toBe(true);
    expect(fetched.filter((f) => f === "ui-select.wav")).toHaveLength(2);
    warn.mockRestore();
  });
});
