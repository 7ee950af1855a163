// The Shaka UI shell over a small stand-in for Shaka's player and overlay (the
// real library runs in the e2e test of the program's web view): a file Shaka
// hands straight to the element warns when a mono graph cannot fold it, and a
// stream Shaka plays through Media Source Extensions does not.
import { afterEach, describe, expect, it, vi } from "vitest";

vi.mock("../../lib/player/player-runtime/libraries", () => {
  class Player {
    static isBrowserSupported = () => true;
    loaded: string[] = [];
    attach = async () => {};
    detach = async () => {};
    load = async (url: string) => void this.loaded.push(url);
    unload = async () => {};
    destroy = async () => {};
    configure() {
      return true;
    }
    addEventListener() {}
    getNetworkingEngine() {
      return { registerRequestFilter() {}, clearAllRequestFilters() {} };
    }
    getVariantTracks() {
      return [];
    }
  }
  class Overlay {
    getControls() {
      return { setEnabledShakaControls() {}, isFullScreenEnabled: () => false, toggleFullScreen() {} };
    }
    configure() {}
    destroy = async () => {};
  }
  const shaka = { polyfill: { installAll() {} }, Player, ui: { Overlay } };
  return { loadShaka: async () => shaka, loadHls: async () => null, loadMpegts: async () => null };
});

import { mountShakaShell } from "../../lib/player/player-runtime/shaka-shell";
import { applyMonoAudio, hasMonoGraph } from "../../lib/player/player-runtime/mono-audio";

class StandInNode {
  channelCount = 2;
  channelCountMode = "max";
  channelInterpretation = "speakers";
  connect() {}
}

/** A mounted shell whose video element already has a mono graph (built while a blob source played). */
async function shellWithMonoGraph() {
  (window as unknown as { AudioContext: unknown }).AudioContext = function () {
    return { state: "running", destination: {}, resume: async () => {}, createMediaElementSource: () => new StandInNode(), createGain: () => new StandInNode() };
  };
  localStorage.setItem("xt_mono_audio", "1");
  const host = document.createElement("div");
  const el = document.createElement("video");
  host.append(el);
  document.body.append(host);
  const handle = await mountShakaShell(el, {});
  const video = handle.getMediaElement()!;
  video.src = "blob:" + location.origin + "/mse";
  applyMonoAudio(video);
  expect(hasMonoGraph(video)).toBe(true);
  return handle;
}

const CROSS_ORIGIN = "mono graph is attached and this source is cross-origin";

afterEach(() => {
  vi.restoreAllMocks();
  localStorage.clear();
  document.body.innerHTML = "";
});

describe("Shaka UI shell: mono cross-origin warning", () => {
  it.each([
    ["a file played straight by the element", { src: "http://127.0.0.2:9/film.mp4", type: "video/mp4", isLive: false }, 1],
    ["a DASH manifest played through MSE", { src: "http://127.0.0.2:9/live.mpd" }, 0],
    ["an HLS playlist played through MSE", { src: "http://127.0.0.2:9/live.m3u8" }, 0],
  ])("%s", async (_name, source, warnings) => {
    const handle = await shellWithMonoGraph();
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    handle.src(source);
    await new Promise((r) => setTimeout(r, 20));
    expect(warn.mock.calls.filter((c) => String(c[0]).includes(CROSS_ORIGIN)).length).toBe(warnings);
    await handle.dispose();
  });
});
