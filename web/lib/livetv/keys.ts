// The page's keys: digits jump to a row of the visible list, brackets and
// channel keys zap, backslash returns to the previous channel, and a few
// letters drive the player.
import { isBackKey, normalizeKey } from "../platform/tv-keys";
import { zapTargetIndex } from "./channels";
import { scrollToIndex } from "./list";
import { page } from "./state";
import { tuneChannel } from "./tune";
import { castRoutingActive } from "./cast-routing";

const COMMIT_MS = 1100;
let buffer = "";
let commitTimer: ReturnType<typeof setTimeout> | null = null;
let overlay: HTMLElement | null = null;

export const keyHooks = {
  hasCatchup: (_id: number | null) => false,
  nudgeTimeshift: (_ms: number) => {},
  castActive: castRoutingActive,
};

function showOverlay(): void {
  if (!overlay) {
    overlay = document.createElement("div");
    overlay.className = "channel-number-overlay";
    overlay.setAttribute("aria-live", "polite");
    overlay.setAttribute("role", "status");
  }
  overlay.textContent = buffer;
  if (!overlay.isConnected) document.body.appendChild(overlay);
}

function clearBuffer(): void {
  if (commitTimer) clearTimeout(commitTimer);
  commitTimer = null;
  buffer = "";
  overlay?.remove();
}

export function commitChannelNumber(): void {
  const n = parseInt(buffer, 10);
  clearBuffer();
  if (!Number.isFinite(n) || n < 1) return;
  const c = page.visibleChannels[n - 1];
  if (!c) return;
  scrollToIndex(n - 1);
  void tuneChannel(c.id, c.name, "user");
}

export function zapStep(ev: Event | null, step: number, reason: string): void {
  const list = page.visibleChannels;
  if (list.length === 0) return;
  const cur = list.findIndex((c) => c.id === page.currentChannelId);
  const target = zapTargetIndex(cur, list.length, step);
  ev?.preventDefault();
  scrollToIndex(target);
  void tuneChannel(list[target].id, list[target].name, reason);
}

function isEditable(t: EventTarget | null): boolean {
  const e = t as HTMLElement | null;
  if (!e || !e.tagName) return false;
  if (e.isContentEditable) return true;
  if (["INPUT", "TEXTAREA", "SELECT"].includes(e.tagName)) return true;
  return !!e.closest?.("dialog[open]");
}

function channelStep(ev: KeyboardEvent, key: string): number {
  if (key === "ChannelUp" || key === "MediaChannelUp") return 1;
  if (key === "ChannelDown" || key === "MediaChannelDown") return -1;
  if (!ev.key || ev.key === "Unidentified") {
    if (ev.keyCode === 166) return 1;
    if (ev.keyCode === 167) return -1;
  }
  return 0;
}

export function onDocumentKey(ev: KeyboardEvent): void {
  const backslash = ev.key === "\\" && ev.ctrlKey && ev.altKey && !ev.metaKey;
  if (!backslash && (ev.ctrlKey || ev.altKey || ev.metaKey)) return;
  if (isEditable(ev.target)) return;
  if (/^[0-9]$/.test(ev.key)) {
    buffer = (buffer + ev.key).slice(0, 4);
    showOverlay();
    if (commitTimer) clearTimeout(commitTimer);
    commitTimer = setTimeout(commitChannelNumber, COMMIT_MS);
    ev.preventDefault();
    return;
  }
  if (ev.key === "Enter" && buffer) {
    ev.preventDefault();
    commitChannelNumber();
    return;
  }
  if (buffer && isBackKey(ev)) {
    clearBuffer();
    ev.preventDefault();
    return;
  }
  const key = normalizeKey(ev);
  if (ev.key === "[") return zapStep(ev, -1, "user");
  if (ev.key === "]") return zapStep(ev, 1, "user");
  const step = channelStep(ev, key);
  if (step) return zapStep(ev, step, "channel-key");
  if (ev.key === "\\") {
    const prev = page.previousChannelId;
    const idx = prev === null ? -1 : page.visibleChannels.findIndex((c) => c.id === prev);
    if (idx < 0) return;
    ev.preventDefault();
    scrollToIndex(idx);
    void tuneChannel(page.visibleChannels[idx].id, page.visibleChannels[idx].name);
    return;
  }
  const h = page.playerHandle;
  if (!h) return;
  const k = key.length === 1 ? key.toLowerCase() : key;
  if (k === " " || k === "spacebar") {
    ev.preventDefault();
    if (h.paused()) {
      if (!keyHooks.castActive() && !page.handedOff) h.play()?.catch(() => undefined);
    } else h.pause();
  } else if (k === "m") {
    ev.preventDefault();
    h.muted(!h.muted());
  } else if (k === "f") {
    ev.preventDefault();
    if (h.isFullscreen()) h.exitFullscreen();
    else h.requestFullscreen();
  } else if (k === "j" || k === "l" || k === "MediaRewind" || k === "MediaFastForward") {
    ev.preventDefault();
    const back = k === "j" || k === "MediaRewind";
    if (keyHooks.hasCatchup(page.currentChannelId)) {
      keyHooks.nudgeTimeshift(back ? -10_000 : 10_000);
      return;
    }
    try {
      let t = h.currentTime() + (back ? -10 : 10);
      t = Math.max(0, t);
      const d = h.duration();
      if (d > 0 && Number.isFinite(d)) t = Math.min(t, d);
      h.currentTime(t);
    } catch {
      // A live edge that cannot seek stays where it is.
    }
  }
}

export function installKeys(): void {
  document.addEventListener("keydown", onDocumentKey);
}
