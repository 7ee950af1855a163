// The remote sheet's input: clicks by data-role, its keys, Escape on the picker,
// a changed cast session, and the scrubber, volume and plot controls.

import { formatClockSeconds } from "../../platform/format";
import { getCastSession } from "../tv-cast";
import { disarmStop, neighbor, pressStop, retry, seekTo, sendVolume, toggleMute, togglePlay } from "./commands";
import { loadMetadata, togglePlot } from "./metadata";
import { openPicker, refreshPickerEntry, showControls } from "./picker";
import type { RemoteState } from "./state";
import { refreshNeighbors, render, runTicker, setMuteIcon } from "./view";

const JUMP_S = 30;

export function remoteHandlers(s: RemoteState) {
  const { dialog, playpause, prev, next } = s;
  const close = () => s.hooks.close();
  const onClick = (e: MouseEvent) => {
    if (e.target === dialog) {
      close();
      return;
    }
    const el = (e.target as Element | null)?.closest<HTMLElement>("[data-role]");
    let role = el?.dataset.role ?? "";
    // Nested parts of a control act as the control.
    const owner = (e.target as Element | null)?.closest<HTMLElement>(
      '[data-role="metadata-plot-btn"],[data-role="picker-entry"],[data-role="footer-stop"],[data-role="footer-open"],[data-role="error-log"]',
    );
    if (owner) role = owner.dataset.role ?? role;
    if (role !== "footer-stop") disarmStop(s);
    switch (role) {
      case "close":
        close();
        break;
      case "prev":
        void neighbor(s, -1);
        break;
      case "next":
        void neighbor(s, 1);
        break;
      case "metadata-plot-btn":
        togglePlot(s);
        break;
      case "retry":
        void retry(s);
        break;
      case "picker-entry":
        void openPicker(s);
        break;
      case "playpause":
        togglePlay(s);
        break;
      case "back30":
        seekTo(s, s.lastPosition - JUMP_S);
        break;
      case "forward30":
        seekTo(s, s.lastPosition + JUMP_S);
        break;
      case "mute":
        toggleMute(s);
        break;
      case "footer-open": {
        const href = s.cast.contentHref;
        if (href) {
          close();
          location.assign(href);
        }
        break;
      }
      case "footer-stop":
        pressStop(s);
        break;
    }
  };
  const onKey = (e: KeyboardEvent) => {
    if (e.metaKey || e.ctrlKey || e.altKey) return;
    const target = e.target as HTMLElement | null;
    if (target && (target.closest("input, textarea, select") || target.isContentEditable)) return;
    const key = e.key.length === 1 ? e.key.toLowerCase() : e.key;
    if (key === " " || key === "k") {
      // Space on a button presses that button.
      if (key === " " && target?.closest("button")) return;
      e.preventDefault();
      if (!playpause.hidden) togglePlay(s);
      return;
    }
    if (key === "m") {
      e.preventDefault();
      toggleMute(s);
    } else if (key === "n") {
      e.preventDefault();
      if (!next.disabled) void neighbor(s, 1);
    } else if (key === "p") {
      e.preventDefault();
      if (!prev.disabled) void neighbor(s, -1);
    } else if (key === "c") {
      e.preventDefault();
      if (!s.pickerShown && s.pickerKind) void openPicker(s);
    }
  };
  const onCancel = (e: Event) => {
    if (!s.pickerShown) return;
    e.preventDefault();
    if (!s.picker?.goBack()) showControls(s);
  };
  const onCastChanged = () => {
    const now = getCastSession();
    if (!now) {
      close();
      return;
    }
    s.cast = now;
    render(s);
    refreshPickerEntry(s);
    s.picker?.refreshNowPlaying();
    refreshNeighbors(s);
    runTicker(s, playpause.dataset.paused !== "true" && s.lastState !== "paused");
    loadMetadata(s);
  };
  return { onClick, onKey, onCancel, onCastChanged };
}

/** The scrubber, the volume slider and the plot's keys. */
export function bindControls(s: RemoteState): void {
  const { q, seek, volumeRange } = s;
  seek.addEventListener("pointerdown", () => (s.holding = true));
  seek.addEventListener("keydown", () => (s.holding = true));
  seek.addEventListener("input", () => {
    s.holding = true;
    q("position-time").textContent = formatClockSeconds(Math.floor(Number(seek.value) || 0));
  });
  seek.addEventListener("change", () => {
    s.holding = false;
    seekTo(s, Number(seek.value) || 0);
  });
  volumeRange.addEventListener("input", () => {
    s.volume = Number(volumeRange.value);
    s.muted = false;
    setMuteIcon(s);
    sendVolume(s);
  });
  q("metadata-plot-btn").addEventListener("keydown", (e) => {
    if (e.key === "Enter" || e.key === " ") {
      e.preventDefault();
      togglePlot(s);
    }
  });
}
