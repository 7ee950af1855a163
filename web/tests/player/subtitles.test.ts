import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { setCaptionsAutoEnabled } from "../../lib/platform/app-settings";
import { setLocale } from "../../lib/platform/i18n";
import { createSubtitleManager, type TrackRegistrar } from "../../lib/player/player-runtime/subtitles";
import type { MkvSession } from "../../lib/player/player-runtime/types";

// Element text tracks as the web view keeps them (happy-dom has no cue list):
// `mode` is an accessor of the prototype, as on a real TextTrack, and
// `engineMode` is a write of the web view itself that no script setter sees.
class FakeTrack {
  #mode: TextTrackMode = "disabled";
  list: VTTCue[] = [];
  constructor(public label: string, public language: string) {}
  get mode() {
    return this.#mode;
  }
  set mode(m: TextTrackMode) {
    this.#mode = m;
  }
  engineMode(m: TextTrackMode) {
    this.#mode = m;
  }
  get cues() {
    return this.mode === "disabled" ? null : (this.list as unknown as TextTrackCueList);
  }
  addCue(c: VTTCue) {
    this.list.push(c);
  }
  removeCue(c: VTTCue) {
    this.list.splice(this.list.indexOf(c), 1);
  }
}

// A track whose `mode` is a plain own property (as an emulated track may have it).
class PlainTrack extends FakeTrack {
  constructor(label: string, language: string) {
    super(label, language);
    let mode: TextTrackMode = "disabled";
    Object.defineProperty(this, "mode", { configurable: true, enumerable: true, get: () => mode, set: (m: TextTrackMode) => void (mode = m) });
  }
  override engineMode(m: TextTrackMode) {
    this.mode = m;
  }
}

function registrar(Track: typeof FakeTrack = FakeTrack) {
  const target = new EventTarget();
  const tracks: FakeTrack[] = [];
  const reg: TrackRegistrar = {
    addTrack: (label, language) => {
      const t = new Track(label, language);
      tracks.push(t);
      return t as unknown as TextTrack;
    },
    removeAllTracks: () => void tracks.splice(0),
    trackListTarget: () => target,
  };
  return { reg, tracks, target };
}

type Cue = { startMs: number; endMs: number; text: string };
function fakeSession(tracks: Array<{ number: number; language: string; name: string }>) {
  const batches: Array<[number, Cue[]]> = [];
  const handlers: Array<(n: number, c: Cue[]) => void> = [];
  const session = {
    tracks: vi.fn(async () => tracks),
    onCues(h: (n: number, c: Cue[]) => void) {
      handlers.push(h);
      for (const [n, c] of batches) h(n, c);
    },
    stop: vi.fn(),
    push(n: number, cues: Cue[]) {
      batches.push([n, cues]);
      for (const h of handlers) h(n, cues);
    },
  };
  return session as MkvSession & typeof session;
}

const tick = () => new Promise((r) => setTimeout(r, 5));
const shown = (tracks: FakeTrack[]) => tracks.map((t) => t.mode);
const texts = (t: FakeTrack) => t.list.map((c) => `${c.startTime}-${c.endTime}:${c.text}`);

beforeEach(async () => {
  localStorage.clear();
  await setLocale("en");
});
afterEach(() => vi.restoreAllMocks());

const TWO = [
  { number: 3, language: "eng", name: "" },
  { number: 4, language: "ger", name: "Styled" },
];

describe("subtitle manager with an MKV session", () => {
  it("labels the tracks, keeps them off without auto captions, de-duplicates and adds late cues at enabling", async () => {
    const { reg, tracks } = registrar();
    const ready = vi.fn();
    const m = createSubtitleManager({ registrar: reg, getCurrentTime: () => 0, onTracksReady: ready });
    const s = fakeSession(TWO);
    s.push(3, [{ startMs: 500, endMs: 1500, text: "a" }]);
    m.setSource("http://127.0.0.1:1/t/stream.mkv", null, s);
    await tick();
    expect(ready).toHaveBeenCalledWith(
      [
        { index: 0, label: "English", language: "eng" },
        { index: 1, label: "German (Styled)", language: "ger" },
      ],
      -1,
    );
    expect(shown(tracks)).toEqual(["disabled", "disabled"]);
    s.push(3, [{ startMs: 500, endMs: 1500, text: "a" }, { startMs: 2500, endMs: 3500, text: "b" }]);
    expect(tracks[0]!.list).toEqual([]);
    m.select(0);
    expect(shown(tracks)).toEqual(["showing", "disabled"]);
    expect(texts(tracks[0]!)).toEqual(["0.5-1.5:a", "2.5-3.5:b"]);
    s.push(3, [{ startMs: 2500, endMs: 3500, text: "b" }, { startMs: 4000, endMs: 5000, text: "c" }]);
    expect(texts(tracks[0]!)).toEqual(["0.5-1.5:a", "2.5-3.5:b", "4-5:c"]);
  });

  it("with auto captions on, picks the interface language's track, else the first", { timeout: 20000 }, async () => {
    setCaptionsAutoEnabled(true);
    await setLocale("de");
    const { reg, tracks } = registrar();
    const m = createSubtitleManager({ registrar: reg, getCurrentTime: () => 0 });
    m.setSource("u", null, fakeSession([{ number: 1, language: "en", name: "" }, { number: 2, language: "de-AT", name: "" }]));
    await tick();
    expect(shown(tracks)).toEqual(["disabled", "showing"]);
    await setLocale("fr");
    m.setSource("v", null, fakeSession([{ number: 1, language: "en", name: "" }, { number: 2, language: "de", name: "" }]));
    await tick();
    expect(shown(tracks)).toEqual(["showing", "disabled"]);
  });

  it("keeps the choice across remounts of the same session, off included; a new session forgets it and stops the old one", async () => {
    setCaptionsAutoEnabled(true);
    const { reg, tracks } = registrar();
    const m = createSubtitleManager({ registrar: reg, getCurrentTime: () => 0 });
    const s = fakeSession(TWO);
    m.setSource("u", null, s);
    await tick();
    expect(shown(tracks)).toEqual(["showing", "disabled"]);
    m.select(1);
    m.setSource("u2", null, s);
    await tick();
    expect(shown(tracks)).toEqual(["disabled", "showing"]);
    m.select(-1);
    m.setSource("u3", null, s);
    await tick();
    expect(shown(tracks)).toEqual(["disabled", "disabled"]);
    expect(s.stop).not.toHaveBeenCalled();
    const other = fakeSession(TWO);
    m.setSource("u4", null, other);
    await tick();
    expect(s.stop).toHaveBeenCalledTimes(1);
    expect(shown(tracks)).toEqual(["showing", "disabled"]);
    m.detach();
    expect(other.stop).toHaveBeenCalledTimes(1);
  });

  it("a choice in a native menu (the list's change event) is remembered and loads the track", async () => {
    const { reg, tracks, target } = registrar();
    const m = createSubtitleManager({ registrar: reg, getCurrentTime: () => 0 });
    const s = fakeSession(TWO);
    s.push(4, [{ startMs: 0, endMs: 1000, text: "x" }]);
    m.setSource("u", null, s);
    await tick();
    tracks[1]!.mode = "showing";
    target.dispatchEvent(new Event("change"));
    expect(texts(tracks[1]!)).toEqual(["0-1:x"]);
    m.setSource("u", null, s);
    await tick();
    expect(shown(tracks)).toEqual(["disabled", "showing"]);
  });

  it("the web view switching a chosen track off on its own is undone; a later choice through mode or the menu still counts", async () => {
    const { reg, tracks, target } = registrar();
    const m = createSubtitleManager({ registrar: reg, getCurrentTime: () => 0 });
    const s = fakeSession(TWO);
    m.setSource("u", null, s);
    await tick();
    // The user's write lands in the same task as the web view adding in-band tracks of the file.
    tracks[1]!.mode = "showing";
    target.dispatchEvent(new Event("addtrack"));
    target.dispatchEvent(new Event("change"));
    expect(shown(tracks)).toEqual(["disabled", "showing"]);
    // Its automatic selection then turns ours off, late, with no script involved.
    tracks[1]!.engineMode("disabled");
    target.dispatchEvent(new Event("change"));
    expect(shown(tracks)).toEqual(["disabled", "showing"]);
    s.push(4, [{ startMs: 0, endMs: 1000, text: "x" }]);
    expect(texts(tracks[1]!)).toEqual(["0-1:x"]);
    expect(m.nudgeDelay(0.1)).toBe(0.1);
    // Turning it off through mode is a choice, kept across a remount.
    tracks[1]!.mode = "disabled";
    target.dispatchEvent(new Event("change"));
    expect(shown(tracks)).toEqual(["disabled", "disabled"]);
    tracks[0]!.engineMode("showing");
    target.dispatchEvent(new Event("change"));
    expect(shown(tracks)).toEqual(["disabled", "disabled"]);
    m.setSource("u", null, s);
    await tick();
    expect(shown(tracks)).toEqual(["disabled", "disabled"]);
    m.select(0);
    tracks[0]!.engineMode("disabled");
    target.dispatchEvent(new Event("change"));
    expect(shown(tracks)).toEqual(["showing", "disabled"]);
  });

  it("tracks whose mode writes cannot be watched take every change event as the user's choice", async () => {
    const { reg, tracks, target } = registrar(PlainTrack);
    const m = createSubtitleManager({ registrar: reg, getCurrentTime: () => 0 });
    const s = fakeSession(TWO);
    s.push(3, [{ startMs: 0, endMs: 1000, text: "y" }]);
    m.setSource("u", null, s);
    await tick();
    tracks[0]!.engineMode("showing");
    target.dispatchEvent(new Event("change"));
    expect(texts(tracks[0]!)).toEqual(["0-1:y"]);
    m.setSource("u", null, s);
    await tick();
    expect(shown(tracks)).toEqual(["showing", "disabled"]);
  });

  it("nudgeDelay rounds to milliseconds and moves every cue, later ones too; null with nothing showing", async () => {
    const { reg, tracks } = registrar();
    const m = createSubtitleManager({ registrar: reg, getCurrentTime: () => 0 });
    const s = fakeSession(TWO);
    s.push(3, [{ startMs: 1000, endMs: 2000, text: "a" }]);
    s.push(4, [{ startMs: 1000, endMs: 2000, text: "b" }]);
    m.setSource("u", null, s);
    await tick();
    expect(m.nudgeDelay(0.1)).toBeNull();
    m.select(0);
    expect(m.nudgeDelay(0)).toBe(0);
    expect(m.nudgeDelay(0.1)).toBe(0.1);
    expect(m.nudgeDelay(0.1)).toBe(0.2);
    expect(m.nudgeDelay(0.1)).toBe(0.3);
    expect(texts(tracks[0]!)).toEqual(["1.3-2.3:a"]);
    s.push(3, [{ startMs: 3000, endMs: 4000, text: "c" }]);
    expect(texts(tracks[0]!)).toEqual(["1.3-2.3:a", "3.3-4.3:c"]);
    m.select(1);
    expect(texts(tracks[1]!)).toEqual(["1.3-2.3:b"]);
    m.setSource("u", null, s);
    await tick();
    expect(m.nudgeDelay(0)).toBe(0);
  });

  it("ignores cues of unknown tracks and of wrong shapes; a failing tracks() or stop() only logs", async () => {
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    const { reg, tracks } = registrar();
    const m = createSubtitleManager({ registrar: reg, getCurrentTime: () => 0 });
    const s = fakeSession(TWO);
    m.setSource("u", null, s);
    await tick();
    m.select(0);
    s.push(9, [{ startMs: 0, endMs: 1, text: "x" }]);
    s.push(3, [{ startMs: "0", endMs: 1, text: "x" } as never, null as never]);
    expect(tracks[0]!.list).toEqual([]);
    const bad = { tracks: async () => Promise.reject(new Error("gone")), onCues() {}, stop: () => { throw new Error("no"); } };
    m.setSource("u", null, bad);
    await tick();
    m.detach();
    const lines = warn.mock.calls.map((c) => String(c[0]));
    expect(lines).toContain("[xt:subtitles] mkv session tracks() failed:");
    expect(lines).toContain("[xt:subtitles] mkv session stop() failed:");
  });
});
