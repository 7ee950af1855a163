// Player chrome rules: stats rows, resolution labels and the chip, the stats
// chord and recorder, the display-mode dialog and the health dialog, over a
// small stand-in handle whose media element is a real element of the DOM.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { EngineEvent, EngineStatsSnapshot } from "../../lib/player/player-runtime/engine-stats";
import type { PlayerHandle } from "../../lib/player/player-runtime/types";
import {
  attachQualityChip,
  buildStatsRows,
  createPlayerStats,
  formatBitrate,
  openVideoScaleDialog,
  resolutionLabel,
  videoScaleLabelKey,
} from "../../lib/player/quality-badge";
import { openStreamHealthDialog } from "../../lib/player/stream-health-dialog";
import { listHealthSessions, recordHealthEvent, resetHealthForTests, startHealthSession } from "../../lib/player/stream-health";

const snap = (over: Partial<EngineStatsSnapshot> = {}): EngineStatsSnapshot => ({
  engine: "hls.js",
  declaredBitrateBps: null,
  measuredBitrateBps: null,
  levelIndex: null,
  levelCount: null,
  autoLevel: null,
  segmentDurationSeconds: null,
  stalls: null,
  videoWidth: null,
  videoHeight: null,
  bufferedAheadSeconds: null,
  droppedFrames: null,
  totalFrames: null,
  ...over,
});

function fakeHandle(video: HTMLVideoElement, stats: () => EngineStatsSnapshot = () => snap()) {
  const engineListeners = new Set<(e: EngineEvent) => void>();
  const root = document.createElement("div");
  root.append(video);
  const handle = {
    el: () => root,
    getMediaElement: () => video,
    engineStats: stats,
    onEngineEvent: (cb: (e: EngineEvent) => void) => {
      engineListeners.add(cb);
      return () => engineListeners.delete(cb);
    },
    on() {},
    off() {},
  } as unknown as PlayerHandle;
  return { handle, root, emit: (kind: EngineEvent["kind"], detail: string) => engineListeners.forEach((l) => l({ kind, detail, at: Date.now() })) };
}

function sized(width: number, height: number): HTMLVideoElement {
  const v = document.createElement("video");
  Object.defineProperty(v, "videoWidth", { configurable: true, get: () => width });
  Object.defineProperty(v, "videoHeight", { configurable: true, get: () => height });
  return v;
}

beforeEach(() => {
  document.body.innerHTML = "";
  sessionStorage.clear();
  resetHealthForTests();
});
afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe("stats rows", () => {
  const value = (rows: ReturnType<typeof buildStatsRows>, label: string) => rows.find((r) => r.label === label)!.value;
  it.each([
    [{ declaredBitrateBps: 4_500_000, measuredBitrateBps: 3_200_000 }, "Bitrate", "4.5 Mbps est. 3.2 Mbps"],
    [{ declaredBitrateBps: 800_000 }, "Bitrate", "800 kbps"],
    [{ measuredBitrateBps: 2_000_000 }, "Bitrate", "2.0 Mbps"],
    [{ declaredBitrateBps: 0 }, "Bitrate", "-"],
    [{ droppedFrames: 24, totalFrames: 4800 }, "Dropped frames", "24 / 4800 (0.5%)"],
    [{ droppedFrames: 3 }, "Dropped frames", "3"],
    [{ autoLevel: true, levelIndex: 1, levelCount: 3, videoWidth: 1280, videoHeight: 720 }, "Variant", "auto · 2/3 · 720p"],
    [{ videoWidth: 640 }, "Variant", "640x0"],
    [{ videoWidth: 1920, videoHeight: 1080 }, "Resolution", "1920x1080"],
    [{ bufferedAheadSeconds: 12.345 }, "Buffered", "12.3s"],
    [{ bufferedAheadSeconds: -1 }, "Buffered", "-"],
    [{ segmentDurationSeconds: 6 }, "Segment", "6.0s"],
    [{ engine: null }, "Engine", "-"],
  ])("%o → %s %s", (over, label, text) => {
    expect(value(buildStatsRows(snap(over), null), label)).toBe(text);
  });
  it("rows in order, the frame rate rounded", () => {
    const rows = buildStatsRows(snap(), 24.6);
    expect(rows.map((r) => r.label)).toEqual(["Engine", "Bitrate", "Variant", "Resolution", "FPS", "Dropped frames", "Buffered", "Segment"]);
    expect(value(rows, "FPS")).toBe("25");
    expect(formatBitrate(Number.NaN)).toBe("-");
  });
});

describe("resolution chip", () => {
  it.each([
    [1920, 800, "1080p"],
    [720, 576, "576p"],
    [1280, 720, "720p"],
    [3840, 2160, "2160p"],
    [1080, 1920, "1080p"],
    [320, 180, null],
    [0, 720, null],
  ])("%i × %i → %s", (w, h, label) => {
    expect(resolutionLabel(w, h)).toBe(label);
  });

  it("shows a resolution once, again after emptied, never over a visible overlay; leaves after its time", () => {
    vi.useFakeTimers();
    let w = 1280;
    const video = sized(0, 0);
    Object.defineProperty(video, "videoWidth", { get: () => w });
    Object.defineProperty(video, "videoHeight", { get: () => (w * 9) / 16 });
    const { handle } = fakeHandle(video);
    const box = document.createElement("div");
    document.body.append(box);
    const detach = attachQualityChip(box, handle, { visibleMs: 1000 });
    const chip = () => box.querySelector<HTMLElement>("[data-quality-chip]");
    expect(chip()?.textContent).toBe("720p");
    expect(chip()?.getAttribute("role")).toBe("status");
    vi.advanceTimersByTime(1000);
    expect(chip()?.classList.contains("is-leaving")).toBe(true);
    vi.advanceTimersByTime(200);
    expect(chip()).toBeNull();
    video.dispatchEvent(new Event("resize"));
    expect(chip()).toBeNull(); // same resolution: not again
    video.dispatchEvent(new Event("emptied"));
    video.dispatchEvent(new Event("loadedmetadata"));
    expect(chip()?.textContent).toBe("720p");
    // A visible stats overlay keeps the chip away.
    video.dispatchEvent(new Event("emptied"));
    const overlay = document.createElement("div");
    overlay.className = "stats-overlay";
    box.append(overlay);
    w = 1920;
    video.dispatchEvent(new Event("resize"));
    expect(chip()).toBeNull();
    detach();
  });
});

describe("stats overlay and recorder", () => {
  function setup() {
    const video = sized(1280, 720);
    let dropped = 0;
    Object.defineProperty(video, "getVideoPlaybackQuality", { value: () => ({ droppedVideoFrames: dropped, totalVideoFrames: 1000 }) });
    const fake = fakeHandle(video, () => snap({ totalFrames: 1000, videoWidth: 1280, videoHeight: 720 }));
    const box = document.createElement("div");
    box.append(fake.root);
    document.body.append(box);
    const stats = createPlayerStats({ getContainer: () => box, getHandle: () => fake.handle, sessionKind: "live", backendLabel: () => "artplayer" });
    return { stats, box, video, fake, setDropped: (n: number) => (dropped = n) };
  }
  const chord = (target: EventTarget = document.body) => {
    const e = new KeyboardEvent("keydown", { code: "KeyS", key: "S", ctrlKey: true, shiftKey: true, bubbles: true, cancelable: true });
    target.dispatchEvent(e);
    return e;
  };

  it("Ctrl+Shift+S toggles and remembers, not inside a text field or with a dialog open", () => {
    const { stats, box } = setup();
    const overlay = box.querySelector<HTMLElement>(".stats-overlay")!;
    expect(overlay.hidden).toBe(true);
    const input = document.createElement("input");
    document.body.append(input);
    expect(chord(input).defaultPrevented).toBe(false);
    const d = document.createElement("dialog");
    document.body.append(d);
    d.setAttribute("open", "");
    expect(chord().defaultPrevented).toBe(false);
    d.remove();
    expect(stats.isOverlayVisible()).toBe(false);
    expect(chord().defaultPrevented).toBe(true);
    expect(stats.isOverlayVisible()).toBe(true);
    expect(sessionStorage.getItem("xt_stats_overlay")).toBe("1");
    expect(overlay.hidden).toBe(false);
    expect(overlay.querySelectorAll(".stats-overlay__label").length).toBe(8);
    expect(overlay.textContent).toContain("1280x720");
    expect(stats.toggleOverlay()).toBe(false);
    expect(sessionStorage.getItem("xt_stats_overlay")).toBe("0");
    stats.teardown();
    expect(box.querySelector(".stats-overlay")).toBeNull();
  });

  it("records media and engine events and dropped frames into the session; a lower counter records nothing", () => {
    vi.useFakeTimers();
    const { stats, video, fake, setDropped } = setup();
    stats.startSession({ label: "News", seq: 7 });
    video.dispatchEvent(new Event("playing"));
    fake.emit("variant", "level 2");
    fake.emit("fatal", "boom");
    fake.emit("engine-switch", "mpegts -> hls");
    setDropped(10);
    vi.advanceTimersByTime(5000);
    setDropped(14);
    vi.advanceTimersByTime(5000);
    setDropped(2); // a new media element
    vi.advanceTimersByTime(5000);
    setDropped(5);
    vi.advanceTimersByTime(5000);
    stats.endSession("giveup");
    const [session] = listHealthSessions();
    expect([session!.label, session!.kind, session!.backend, session!.seq, session!.engine]).toEqual(["News", "live", "artplayer", 7, null]);
    expect(session!.entries.map((e) => [e.kind, e.detail])).toEqual([
      ["playing", ""],
      ["variant", "level 2"],
      ["error", "boom"],
      ["fallback", "mpegts -> hls"],
      ["dropped", "4"],
      ["dropped", "3"],
      ["end", "giveup"],
    ]);
    stats.teardown();
  });
});

describe("display-mode dialog", () => {
  it("marks the current mode, previews on focus, answers the click with the switch; a second call settles the first with null", async () => {
    const previews: string[] = [];
    const first = openVideoScaleDialog({ currentMode: "fit", onPreview: (m) => previews.push(m) });
    const d = document.getElementById("xt-video-scale-dialog") as HTMLDialogElement;
    const modes = [...d.querySelectorAll<HTMLElement>(".xt-scale__mode")];
    expect(modes.map((b) => b.dataset.mode)).toEqual(["fit", "fill", "zoom", "16:9", "4:3"]);
    expect(modes.map((b) => b.getAttribute("aria-checked"))).toEqual(["true", "false", "false", "false", "false"]);
    expect(d.querySelector('[data-role="apply-all-label"]')!.textContent).toBe("Apply to all channels");
    const second = openVideoScaleDialog({ currentMode: "zoom", applyAllLabelKey: "stream.scale.applyAllDefault", applyAllDefault: true, onPreview: (m) => previews.push(m) });
    expect(await first).toBeNull();
    expect(d.querySelector('[data-role="apply-all-label"]')!.textContent).toBe("Set as default for all playback");
    modes[2]!.dispatchEvent(new Event("focus")); // the current mode: no preview
    modes[3]!.dispatchEvent(new Event("focus"));
    modes[3]!.dispatchEvent(new Event("pointerenter"));
    expect(previews).toEqual(["16:9"]);
    modes[3]!.click();
    expect(await second).toEqual({ mode: "16:9", applyToAll: true });
    const third = openVideoScaleDialog({ currentMode: "fit" });
    d.querySelector<HTMLElement>('[data-role="close"]')!.click();
    expect(await third).toBeNull();
    expect(videoScaleLabelKey("odd")).toBe("stream.scale.ratio43");
  });
});

describe("health dialog", () => {
  const frame = () => new Promise((r) => requestAnimationFrame(() => r(null)));
  it("shows the empty text, then a session started while open; an expanded block stays expanded", async () => {
    openStreamHealthDialog();
    const d = document.getElementById("stream-health-dialog") as HTMLDialogElement;
    const list = d.querySelector<HTMLElement>('[data-role="list"]')!;
    expect(list.textContent).toBe("Nothing recorded yet. Start playback and come back.");
    startHealthSession({ label: "Film", kind: "vod", backend: "videojs" });
    recordHealthEvent("waiting");
    recordHealthEvent("waiting");
    recordHealthEvent("dropped", "3");
    await vi.waitFor(() => expect(list.querySelectorAll("details").length).toBe(1));
    const block = list.querySelector("details")!;
    expect(block.querySelector(".xt-health__meta")!.textContent).toBe("Movie, videojs");
    expect(block.querySelector(".xt-health__counts")!.textContent).toMatch(/^0 switches, 0 stalls, 2 waits, 3 dropped, 0 errors, /);
    expect([...block.querySelectorAll(".xt-health__entry")].map((e) => e.textContent)).toEqual(["+00:00Buffering×2", "+00:00Dropped frames3"]);
    block.open = true;
    startHealthSession({ label: "Next", kind: "live", backend: "artplayer" });
    await vi.waitFor(() => expect(list.querySelectorAll("details").length).toBe(2));
    await frame();
    const blocks = [...list.querySelectorAll("details")];
    expect(blocks.map((b) => b.querySelector(".xt-health__label")!.textContent)).toEqual(["Next", "Film"]);
    expect(blocks[1]).toBe(block);
    expect(block.open).toBe(true);
    expect(blocks[0]!.querySelector(".xt-health__empty")!.textContent).toBe("Nothing recorded yet. Start playback and come back.");
    d.close();
  });

  it("copies the log as JSON and shows the copied text for a while", async () => {
    const writes: string[] = [];
    Object.defineProperty(navigator, "clipboard", { configurable: true, value: { writeText: async (t: string) => void writes.push(t) } });
    startHealthSession({ label: "Ch", kind: "live", backend: "artplayer" });
    recordHealthEvent("error", "http://h/live/user/pass/1.ts failed");
    openStreamHealthDialog();
    const copy = document.querySelector<HTMLButtonElement>('#stream-health-dialog [data-role="copy"]')!;
    copy.click();
    await vi.waitFor(() => expect(copy.textContent).toBe("Log copied"));
    const log = JSON.parse(writes[0]!);
    expect(writes[0]).toBe(JSON.stringify(log, null, 2));
    expect(log[0].label).toBe("Ch");
    expect(writes[0]).not.toContain("pass");
    await vi.waitFor(() => expect(copy.textContent).toBe("Copy log"), { timeout: 3000 });
  });
});
