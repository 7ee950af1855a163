import { afterEach, describe, expect, it, vi } from "vitest";
import {
  createHlsAudioSource,
  createShakaAudioSource,
  createVideojsAudioBridge,
  groupShakaAudioVariants,
  labelAudioTracks,
} from "../../lib/player/player-runtime/audio-tracks";
import { applyMonoAudio, bindMonoAudio, hasMonoGraph, warnMonoCrossOrigin } from "../../lib/player/player-runtime/mono-audio";
import type { AudioTrackSource, PlayerHandle } from "../../lib/player/player-runtime/types";

afterEach(() => {
  vi.restoreAllMocks();
  localStorage.clear();
});

describe("labelAudioTracks", () => {
  it.each([
    ["two English tracks and a named one", [{ language: "en" }, { language: "en" }, { language: "", name: "Director" }], ["English", "English 2", "Director"]],
    ["a name equal to the language", [{ language: "eng", name: "English" }], ["English"]],
    ["a name beside the language", [{ language: "de", name: "Stereo" }], ["German (Stereo)"]],
    ["a name holding the language", [{ language: "fr", name: "French 5.1" }], ["French 5.1"]],
    ["a language holding the name", [{ language: "en-GB", name: "English" }], ["British English"]],
    ["und and nothing at all", [{ language: "und" }, { language: null }], ["Audio 1", "Audio 2"]],
    ["a tag the formatter rejects", [{ language: " not a tag! " }], ["not a tag!"]],
  ])("%s", (_name, tracks, labels) => {
    const out = labelAudioTracks(tracks.map((t, i) => ({ id: String(i), active: i === 0, ...t })));
    expect(out.map((t) => t.label)).toEqual(labels);
    expect(out[0]!.active).toBe(true);
  });

  it("uses the given locale, English second", () => {
    expect(labelAudioTracks([{ id: "a", language: "de", active: false }], "de")[0]!.label).toBe("Deutsch");
    expect(labelAudioTracks([{ id: "a", language: "", active: false }])[0]!.language).toBeNull();
  });
});

function fakeHls(tracks: Array<{ id?: number; name?: string; lang?: string }>) {
  const handlers = new Map<string, Set<() => void>>();
  return {
    audioTracks: tracks,
    audioTrack: 0,
    on: (e: string, fn: () => void) => void (handlers.get(e) ?? handlers.set(e, new Set()).get(e)!).add(fn),
    off: (e: string, fn: () => void) => void handlers.get(e)?.delete(fn),
    emit: (e: string) => handlers.get(e)?.forEach((fn) => fn()),
    count: () => [...handlers.values()].reduce((n, s) => n + s.size, 0),
  };
}

describe("createHlsAudioSource", () => {
  it("lists, selects by id, tells subscribers on the two events and lets go on dispose", () => {
    const hls = fakeHls([{ id: 7, name: "Main", lang: "en" }, { name: "Commentary", lang: "en" }]);
    const src = createHlsAudioSource(hls);
    expect(src.list()).toEqual([
      { id: "7", label: "English (Main)", language: "en", active: true },
      { id: "1", label: "English (Commentary)", language: "en", active: false },
    ]);
    const cb = vi.fn();
    src.subscribe(cb);
    src.select("1");
    expect(hls.audioTrack).toBe(1);
    src.select("nope");
    expect(hls.audioTrack).toBe(1);
    hls.emit("hlsAudioTrackSwitched");
    hls.emit("hlsAudioTracksUpdated");
    expect(cb).toHaveBeenCalledTimes(2);
    src.dispose();
    expect(hls.count()).toBe(0);
  });
});

function fakeShaka(variants: Array<Record<string, unknown>>, extra: Record<string, unknown> = {}) {
  const target = new EventTarget();
  return Object.assign(target, {
    variants,
    getVariantTracks: () => variants,
    selectVariantTrack: vi.fn(),
    configure: vi.fn(),
    ...extra,
  });
}

describe("createShakaAudioSource", () => {
  it("one language in two bitrates is one entry; the active variant represents its group", () => {
    const variants = [
      { id: 1, language: "en", audioId: 10, bandwidth: 1e6, label: "Main", channelsCount: 6 },
      { id: 2, language: "en", audioId: 10, bandwidth: 2e6, label: "Main", channelsCount: 6, active: true },
      { id: 3, language: "de", audioId: 11, bandwidth: 1e6, label: null, channelsCount: 2 },
    ];
    expect(groupShakaAudioVariants(variants).map((g) => g.variant.id)).toEqual([2, 3]);
    const src = createShakaAudioSource(fakeShaka(variants));
    expect(src.list()).toEqual([
      { id: "10", label: "English (Main 5.1)", language: "en", active: true },
      { id: "11", label: "German", language: "de", active: false },
    ]);
  });

  it("selects by language where it can, else pins the variant with abr off; subscribers only on a changed list", () => {
    const variants = [
      { id: 1, language: "en", audioId: 10, active: true },
      { id: 2, language: "", audioId: 11 },
    ];
    const selectAudioLanguage = vi.fn();
    const player = fakeShaka(variants, { selectAudioLanguage });
    const src = createShakaAudioSource(player);
    const cb = vi.fn();
    src.subscribe(cb);
    src.select("10");
    expect(selectAudioLanguage).toHaveBeenCalledWith("en", undefined);
    src.select("11");
    expect(player.configure).toHaveBeenCalledWith({ abr: { enabled: false } });
    expect(player.selectVariantTrack).toHaveBeenCalledWith(variants[1], true, 4);
    player.dispatchEvent(new Event("adaptation"));
    expect(cb).not.toHaveBeenCalled();
    variants[0]!.active = false;
    variants[1]!.active = true;
    player.dispatchEvent(new Event("variantchanged"));
    expect(cb).toHaveBeenCalledTimes(1);
  });

  it("uses getAudioTracks/selectAudioTrack when offered, and swallows a throwing select", () => {
    const tracks = [{ id: 5, label: "Main", language: "en", active: true }, { id: 6, label: "Alt", language: "fr", active: false }];
    const selectAudioTrack = vi.fn(() => {
      throw new Error("no");
    });
    const src = createShakaAudioSource(Object.assign(new EventTarget(), { getAudioTracks: () => tracks, selectAudioTrack }));
    expect(src.list().map((t) => t.id)).toEqual(["5", "6"]);
    expect(() => src.select("6")).not.toThrow();
    expect(selectAudioTrack).toHaveBeenCalledWith(tracks[1], 4);
  });
});

describe("createVideojsAudioBridge", () => {
  function fakeVjs() {
    const list = Object.assign(new EventTarget(), { length: 0 }) as unknown as EventTarget & { length: number; [i: number]: { id: string; enabled: boolean; label: string; kind: string } };
    const arr: Array<{ id: string; enabled: boolean; label: string; kind: string }> = [];
    const sync = () => {
      (list as { length: number }).length = arr.length;
      arr.forEach((t, i) => ((list as unknown as Record<number, unknown>)[i] = t));
    };
    Object.assign(list, {
      addTrack: (t: { id: string; enabled: boolean; label: string; kind: string }) => {
        arr.push(t);
        sync();
        list.dispatchEvent(new Event("change"));
      },
      removeTrack: (t: unknown) => {
        arr.splice(arr.indexOf(t as never), 1);
        sync();
        list.dispatchEvent(new Event("change"));
      },
    });
    const videojs = { AudioTrack: class { constructor(o: Record<string, unknown>) { Object.assign(this, o); } } };
    return { videojs, player: { audioTracks: () => list as never }, arr, list };
  }

  it("mirrors the source, passes a user's choice on, does not echo its own changes, disposes a replaced source", () => {
    const { videojs, player, arr, list } = fakeVjs();
    const bridge = createVideojsAudioBridge(videojs as never, player);
    const dispose = vi.fn();
    const select = vi.fn();
    const source: AudioTrackSource = {
      list: () => [{ id: "a", label: "English", language: "en", active: true }, { id: "b", label: "French", language: null, active: false }],
      select,
      subscribe: () => () => {},
      dispose,
    };
    bridge.setSource(source);
    expect(arr.map((t) => [t.id, t.kind, t.enabled])).toEqual([["a", "main", true], ["b", "alternative", false]]);
    expect(select).not.toHaveBeenCalled();
    arr[0]!.enabled = false;
    arr[1]!.enabled = true;
    list.dispatchEvent(new Event("change"));
    expect(select).toHaveBeenCalledWith("b");
    bridge.setSource(null);
    expect(dispose).toHaveBeenCalledTimes(1);
    expect(arr).toEqual([]);
  });
});

describe("mono audio", () => {
  class FakeNode {
    channelCount = 2;
    channelCountMode = "max";
    channelInterpretation = "speakers";
    connect = vi.fn();
  }
  function fakeContext() {
    const made = { sources: 0 };
    const ctx = {
      state: "running",
      destination: {},
      resume: vi.fn(async () => {}),
      createMediaElementSource: () => (made.sources++, new FakeNode()),
      createGain: () => new FakeNode(),
    };
    (window as unknown as { AudioContext: unknown }).AudioContext = function () {
      return ctx;
    };
    return made;
  }

  it("builds no graph for a cross-origin source; folds a blob source; stays one graph and goes stereo on detach", async () => {
    const made = fakeContext();
    localStorage.setItem("xt_mono_audio", "1");
    const far = document.createElement("video");
    far.src = "http://127.0.0.2:9/film.mp4";
    applyMonoAudio(far);
    expect(hasMonoGraph(far)).toBe(false);

    const el = document.createElement("video");
    el.src = "blob:" + location.origin + "/x";
    const handlers = new Map<string, () => void>();
    const handle = {
      getMediaElement: () => el,
      on: (n: string, fn: () => void) => handlers.set(n, fn),
      off: (n: string) => handlers.delete(n),
    } as unknown as PlayerHandle;
    const detach = bindMonoAudio(handle);
    handlers.get("loadedmetadata")!();
    expect(hasMonoGraph(el)).toBe(true);
    expect(made.sources).toBe(1);
    localStorage.setItem("xt_mono_audio", "0");
    document.dispatchEvent(new Event("xt:mono-audio-changed"));
    handlers.get("playing")!();
    expect(made.sources).toBe(1);
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    warnMonoCrossOrigin(el, "http://127.0.0.2:9/x.mkv");
    warnMonoCrossOrigin(el, "http://127.0.0.2:9/y.mkv");
    expect(warn.mock.calls.filter((c) => String(c[0]).includes("cross-origin")).length).toBe(1);
    detach();
    expect(handlers.size).toBe(0);
  });
});
