// Test entry for the player e2e: bundled by Vite and injected into the real
// program's start page, it exposes the player runtime on window.xtPlayer so
// WebDriver scripts can mount shells, play sources and read what happened.
// It is never part of the shipped pages.
import * as runtime from "../lib/player/player-runtime";
import * as hints from "../lib/platform/codec-hints";
import * as health from "../lib/player/stream-health";
import * as vod from "../lib/player/vod-mount";
import * as chrome from "../lib/player/quality-badge";
import * as engineSelect from "../lib/player/engine-select";
import * as externalButton from "../lib/player/external-player-button";
import * as healthDialog from "../lib/player/stream-health-dialog";
import { setLocale } from "../lib/platform/i18n";
import { onLogLine } from "../lib/platform/log";
import { mount as mountComponent, unmount as unmountComponent } from "svelte";
import PlayerPicker from "../components/player/PlayerPicker.svelte";
import { hostFetch } from "../lib/platform/host";
import type { MountResult } from "../lib/player/player-runtime/mount";
import type { EngineEvent } from "../lib/player/player-runtime/engine-stats";

interface Slot {
  result: MountResult;
  events: EngineEvent[];
  media: string[];
}

const slots: Slot[] = [];

function stage(): HTMLElement {
  let box = document.getElementById("xt-player-stage");
  if (!box) {
    box = document.createElement("div");
    box.id = "xt-player-stage";
    box.style.cssText = "position:fixed;inset:48px 24px 24px 24px;z-index:50;background:#000;";
    document.body.appendChild(box);
  }
  return box;
}

const MEDIA_EVENTS = ["loadedmetadata", "playing", "waiting", "error", "ended", "emptied"];

async function mount(backend: string, options: Record<string, unknown> = {}): Promise<number> {
  const video = document.createElement("video");
  video.id = `xt-test-video-${slots.length}`;
  video.className = "xt-test-video";
  video.muted = true;
  stage().appendChild(video);
  const result = await runtime.mountPlayer(video, backend, options);
  const slot: Slot = { result, events: [], media: [] };
  if (result.kind === "embedded") {
    result.handle.onEngineEvent((e) => slot.events.push(e));
    for (const name of MEDIA_EVENTS) result.handle.on(name, () => slot.media.push(name));
  }
  slots.push(slot);
  return slots.length - 1;
}

const handleOf = (i: number) => {
  const r = slots[i]?.result;
  if (!r || r.kind !== "embedded") throw new Error(`slot ${i} has no embedded player`);
  return r.handle;
};

/** Resolves once the element has rendered a frame (requestVideoFrameCallback where present). */
function firstFrame(i: number, timeoutMs = 15000): Promise<number> {
  const started = performance.now();
  return new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error("no frame")), timeoutMs);
    const poll = () => {
      const v = handleOf(i).getMediaElement();
      if (!v) return void setTimeout(poll, 20);
      const done = () => {
        clearTimeout(timer);
        resolve(performance.now() - started);
      };
      const rvfc = (v as HTMLVideoElement & { requestVideoFrameCallback?: (cb: () => void) => void }).requestVideoFrameCallback;
      if (typeof rvfc === "function") rvfc.call(v, done);
      else {
        const check = () => (runtime.totalDecodedFrames(v) ?? 0) > 0 ? done() : setTimeout(check, 20);
        check();
      }
    };
    poll();
  });
}

/** Mounts the player picker into a fresh box; returns its unmount. */
function mountPicker(box: HTMLElement): () => void {
  const app = mountComponent(PlayerPicker, { target: box });
  return () => void unmountComponent(app);
}

const api = {
  runtime,
  chrome,
  engineSelect,
  externalButton,
  healthDialog,
  mountPicker,
  onLogLine,
  hints,
  health,
  vod,
  setLocale,
  hostFetch,
  mount,
  handle: handleOf,
  result: (i: number) => slots[i]?.result,
  events: (i: number) => slots[i]?.events.map((e) => ({ kind: e.kind, detail: e.detail })) ?? [],
  media: (i: number) => slots[i]?.media.slice() ?? [],
  firstFrame,
  stage,
  async disposeAll() {
    for (const s of slots.splice(0)) if (s.result.kind === "embedded") await s.result.handle.dispose();
    document.getElementById("xt-player-stage")?.remove();
  },
};

(window as unknown as { xtPlayer: typeof api }).xtPlayer = api;
