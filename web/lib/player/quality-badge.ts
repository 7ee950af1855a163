// Player chrome around an embedded player: the playback-stats overlay with the
// recorder that feeds the stream health log, the resolution chip, the
// display-mode dialog, picture-in-picture and the video.js fullscreen keys.
import { attachDialogSpatialNav } from "../kit/dialog-spatial-nav";
import { ensureDialogStyles } from "../kit/dialog-styles";
import { translate } from "../platform/i18n";
import { ICON_ASPECT_RATIO } from "../platform/icons";
import { logger } from "../platform/log";
import { droppedVideoFrames, framesPerSecond, mediaElementStats, type EngineStatsSnapshot, type FrameSample } from "./player-runtime/engine-stats";
import type { PlayerHandle } from "./player-runtime/types";
import { getSpatialNavigation } from "../kit/spatial-navigation";
import { endHealthSession, recordHealthEvent, startHealthSession, type HealthKind } from "./stream-health";
import { showToast } from "../kit/toast";
import { VIDEO_SCALE_VALUES, type VideoScale } from "../platform/video-scale";

const OVERLAY_KEY = "xt_stats_overlay";
const REFRESH_MS = 1000;
const SAMPLE_MS = 5000;
const TOAST_MS = 1500;
const CHIP_LEAVE_MS = 200;

const STYLE_ID = "_xt_player_chrome_styles";
const STYLES = `
.stats-overlay{position:absolute;top:0.75rem;inset-inline-end:0.75rem;z-index:30;display:grid;grid-template-columns:auto auto;gap:0.125rem 0.75rem;padding:0.5rem 0.75rem;border-radius:0.625rem;background:rgb(0 0 0 / 0.62);-webkit-backdrop-filter:blur(8px);backdrop-filter:blur(8px);color:#fff;font:500 0.75rem/1.35 var(--font-sans, system-ui, sans-serif);pointer-events:none;animation:xt-stats-in 180ms ease-out}
.stats-overlay[hidden]{display:none}
.stats-overlay[data-fs="on"]{top:1.5rem;inset-inline-end:1.5rem;font-size:0.9375rem;padding:0.75rem 1rem}
.stats-overlay__label{color:rgb(255 255 255 / 0.7)}
.stats-overlay__value{text-align:end;font-variant-numeric:tabular-nums;direction:ltr;unicode-bidi:isolate}
[data-radio="1"] .stats-overlay,[data-radio-mode="on"] .stats-overlay{display:none}
.quality-chip{position:absolute;top:0.75rem;inset-inline-end:0.75rem;z-index:29;padding:0.25rem 0.625rem;border-radius:999px;background:rgb(0 0 0 / 0.6);color:#fff;font:600 0.75rem/1.4 var(--font-sans, system-ui, sans-serif);letter-spacing:0.02em;font-variant-numeric:tabular-nums;pointer-events:none;animation:xt-chip-in 220ms ease-out;transition:opacity 200ms ease}
.quality-chip.is-leaving{opacity:0}
@keyframes xt-stats-in{from{opacity:0;transform:translateY(-0.25rem)}}
@keyframes xt-chip-in{from{opacity:0;transform:translateY(-0.375rem)}}
:root[data-perf-mode="on"] .stats-overlay,:root[data-perf-mode="on"] .quality-chip{animation:none;transition:none}
@media (prefers-reduced-motion:reduce){.stats-overlay,.quality-chip{animation:none;transition:none}}
.xt-scale{width:min(24rem, calc(100vw - 2rem))}
.xt-scale__content{display:flex;flex-direction:column;gap:0.875rem;padding:1.25rem}
.xt-scale__head{display:flex;align-items:center;gap:0.5rem;margin:0;font-size:1rem;font-weight:600}
.xt-scale__head svg{width:1.25rem;height:1.25rem;flex:none;color:var(--color-accent)}
.xt-scale__modes{display:flex;flex-direction:column;gap:0.375rem}
.xt-scale__mode{display:flex;align-items:center;gap:0.75rem;min-height:2.75rem;padding:0.375rem 0.75rem;border-radius:0.75rem;border:1px solid var(--color-line);background:var(--color-surface-2);color:var(--color-fg);font:inherit;font-size:0.875rem;text-align:start;cursor:pointer}
.xt-scale__mode:hover,.xt-scale__mode:focus-visible{border-color:var(--color-fg-3);outline:none}
.xt-scale__mode[aria-checked="true"]{border-color:var(--color-accent)}
.xt-scale__glyph{flex:none;width:40px;height:24px;color:var(--color-fg-3)}
.xt-scale__mode[aria-checked="true"] .xt-scale__glyph{color:var(--color-accent)}
.xt-scale__label{flex:1;min-width:0}
.xt-scale__dot{flex:none;width:1rem;height:1rem;border-radius:50%;border:2px solid var(--color-line);box-sizing:border-box}
.xt-scale__mode[aria-checked="true"] .xt-scale__dot{border-color:var(--color-accent);background:radial-gradient(circle, var(--color-accent) 0 38%, transparent 42%)}
.xt-scale__switch{display:flex;align-items:center;gap:0.625rem;font-size:0.875rem;cursor:pointer}
.xt-scale__switch input{width:1.125rem;height:1.125rem;accent-color:var(--color-accent);margin:0}
.xt-scale__buttons{display:flex;justify-content:flex-end}
.xt-scale__btn{min-height:2.5rem;padding:0 1rem;border-radius:0.75rem;border:1px solid var(--color-line);background:transparent;color:var(--color-fg);font:inherit;font-size:0.875rem;cursor:pointer}
.xt-scale__btn:hover,.xt-scale__btn:focus-visible{background:var(--color-surface-2);outline:none}
`;

function ensureStyles(): void {
  if (typeof document === "undefined" || document.getElementById(STYLE_ID)) return;
  const style = document.createElement("style");
  style.id = STYLE_ID;
  style.textContent = STYLES;
  document.head.append(style);
}

const num = (v: unknown): number | null => (typeof v === "number" && Number.isFinite(v) ? v : null);

// ---- stats rows ----

export interface StatsRow {
  label: string;
  value: string;
}

/** "4.5 Mbps", "800 kbps"; "-" for nothing usable. */
export function formatBitrate(bps: unknown): string {
  const v = num(bps);
  if (v === null || v <= 0) return "-";
  if (v < 1_000_000) return `${Math.round(v / 1000)} kbps`;
  return `${(v / 1_000_000).toFixed(1)} Mbps`;
}

const seconds = (v: number | null) => (v === null || v < 0 ? "-" : `${v.toFixed(1)}s`);

/** The overlay's rows for one snapshot and the shown frame rate. */
export function buildStatsRows(s: EngineStatsSnapshot, fps: number | null): StatsRow[] {
  const declared = num(s.declaredBitrateBps);
  const measured = num(s.measuredBitrateBps);
  let bitrate: string;
  if (declared !== null && declared > 0) {
    bitrate = formatBitrate(declared);
    if (measured !== null && measured > 0) bitrate += " " + translate("player.stats.estimated", { value: formatBitrate(measured) });
  } else bitrate = formatBitrate(measured);

  const width = num(s.videoWidth) ?? 0;
  const height = num(s.videoHeight) ?? 0;
  const variant: string[] = [];
  if (s.autoLevel === true) variant.push(translate("player.stats.auto"));
  const index = num(s.levelIndex);
  const count = num(s.levelCount);
  if (index !== null && count !== null && count > 0) variant.push(`${index + 1}/${count}`);
  if (height > 0) variant.push(`${height}p`);
  else if (width > 0) variant.push(`${width}x${height}`);

  const dropped = num(s.droppedFrames);
  const total = num(s.totalFrames);
  let droppedText = "-";
  if (dropped !== null) {
    droppedText = total !== null && total > 0 ? `${dropped} / ${total} (${((dropped / total) * 100).toFixed(1)}%)` : String(dropped);
  }
  return [
    { label: translate("player.stats.engine"), value: s.engine ?? "-" },
    { label: translate("player.stats.bitrate"), value: bitrate },
    { label: translate("player.stats.variant"), value: variant.length ? variant.join(" · ") : "-" },
    { label: translate("player.stats.resolution"), value: width !== 0 && height !== 0 ? `${width}x${height}` : "-" },
    { label: translate("player.stats.fps"), value: fps === null ? "-" : String(Math.round(fps)) },
    { label: translate("player.stats.dropped"), value: droppedText },
    { label: translate("player.stats.buffered"), value: seconds(num(s.bufferedAheadSeconds)) },
    { label: translate("player.stats.segment"), value: seconds(num(s.segmentDurationSeconds)) },
  ];
}

function readOverlayFlag(): boolean {
  try {
    return sessionStorage.getItem(OVERLAY_KEY) === "1";
  } catch {
    return false;
  }
}

function storeOverlayFlag(on: boolean): void {
  try {
    sessionStorage.setItem(OVERLAY_KEY, on ? "1" : "0");
  } catch {
    // The choice lasts for this page only.
  }
}

function editableTarget(t: EventTarget | null): boolean {
  if (!(t instanceof Element)) return false;
  if ((t as HTMLElement).isContentEditable || t.closest("[contenteditable=''],[contenteditable='true']")) return true;
  if (t.closest("input, textarea, select")) return true;
  return !!t.closest("dialog[open]");
}

const anyDialogOpen = () => !!document.querySelector("dialog[open]");

/** Ctrl/Cmd + Shift + S (physical key), without Alt. */
export function isStatsChord(e: KeyboardEvent): boolean {
  return (e.ctrlKey || e.metaKey) && e.shiftKey && !e.altKey && e.code === "KeyS";
}

function snapshotOf(handle: PlayerHandle | null): EngineStatsSnapshot {
  if (handle && typeof handle.engineStats === "function") {
    try {
      return handle.engineStats();
    } catch {
      // Fall back to the element's own counters.
    }
  }
  let media: HTMLMediaElement | null = null;
  try {
    media = handle?.getMediaElement() ?? null;
  } catch {
    media = null;
  }
  return {
    engine: null,
    declaredBitrateBps: null,
    measuredBitrateBps: null,
    levelIndex: null,
    levelCount: null,
    autoLevel: null,
    segmentDurationSeconds: null,
    stalls: null,
    ...mediaElementStats(media),
  };
}

export interface PlayerStatsOptions {
  getContainer(): HTMLElement | null | undefined;
  getHandle(): PlayerHandle | null | undefined;
  isSuppressed?(): boolean;
  sessionKind: "live" | "vod" | "series";
  backendLabel(): string;
}

export interface PlayerStats {
  startSession(info: { label: string; seq?: number | null }): void;
  endSession(reason?: string): void;
  record(kind: HealthKind, detail?: string): void;
  toggleOverlay(): boolean;
  isOverlayVisible(): boolean;
  openHealthDialog(): Promise<void>;
  teardown(): void;
}

const MEDIA_EVENTS: Array<[string, HealthKind]> = [
  ["playing", "playing"],
  ["waiting", "waiting"],
  ["stalled", "stalled"],
  ["ended", "end"],
];

const ENGINE_KINDS: Record<string, HealthKind> = {
  variant: "variant",
  "engine-error": "error",
  fatal: "error",
  "engine-switch": "fallback",
  recover: "recover",
};

export function createPlayerStats(o: PlayerStatsOptions): PlayerStats {
  ensureStyles();
  let visible = readOverlayFlag();
  let refreshTimer: ReturnType<typeof setInterval> | null = null;
  let sampler: ReturnType<typeof setInterval> | null = null;
  let previousFrames: FrameSample | null = null;
  let shownFps: number | null = null;
  let previousDropped: number | null = null;
  let sessionOn = false;
  let boundMedia: HTMLMediaElement | null = null;
  const mediaHandlers = MEDIA_EVENTS.map(([name, kind]) => [name, () => recordHealthEvent(kind)] as const);
  let engineHandle: PlayerHandle | null = null;
  let engineUnsubscribe: (() => void) | null = null;
  let cells: Array<{ label: HTMLElement; value: HTMLElement }> = [];

  const overlay = document.createElement("div");
  overlay.className = "stats-overlay";
  overlay.hidden = true;
  overlay.setAttribute("aria-hidden", "true");
  const container = () => {
    try {
      return o.getContainer() ?? null;
    } catch {
      return null;
    }
  };
  const handle = () => {
    try {
      return o.getHandle() ?? null;
    } catch {
      return null;
    }
  };
  const media = (): HTMLMediaElement | null => {
    try {
      return handle()?.getMediaElement() ?? null;
    } catch {
      return null;
    }
  };
  container()?.append(overlay);

  const suppressed = () => {
    try {
      return !!o.isSuppressed?.();
    } catch {
      return false;
    }
  };
  const shown = () => visible && !suppressed();

  const write = (rows: StatsRow[]) => {
    if (cells.length !== rows.length) {
      overlay.replaceChildren();
      cells = rows.map(() => {
        const label = document.createElement("span");
        label.className = "stats-overlay__label";
        const value = document.createElement("span");
        value.className = "stats-overlay__value";
        overlay.append(label, value);
        return { label, value };
      });
    }
    rows.forEach((row, i) => {
      const cell = cells[i]!;
      if (cell.label.textContent !== row.label) cell.label.textContent = row.label;
      if (cell.value.textContent !== row.value) cell.value.textContent = row.value;
    });
  };

  const refresh = () => {
    const snap = snapshotOf(handle());
    const frames = num(snap.totalFrames);
    if (frames !== null) {
      const sample = { frames, at: Date.now() };
      const fps = framesPerSecond(previousFrames, sample);
      if (fps !== null) shownFps = fps;
      previousFrames = sample;
    }
    write(buildStatsRows(snap, shownFps));
  };

  const placeOverlay = () => {
    const box = container();
    const fs = document.fullscreenElement;
    const m = media();
    if (fs && m && fs.contains(m)) {
      if (overlay.parentElement !== fs) fs.append(overlay);
      overlay.setAttribute("data-fs", "on");
    } else {
      if (box && overlay.parentElement !== box) box.append(overlay);
      overlay.removeAttribute("data-fs");
    }
  };

  const evaluate = () => {
    const on = shown();
    overlay.hidden = !on;
    const run = on && document.visibilityState !== "hidden";
    if (run && refreshTimer === null) {
      refresh();
      refreshTimer = setInterval(refresh, REFRESH_MS);
    } else if (!run && refreshTimer !== null) {
      clearInterval(refreshTimer);
      refreshTimer = null;
    }
  };

  const bindMedia = () => {
    const next = media();
    if (next === boundMedia) return;
    for (const [name, fn] of mediaHandlers) boundMedia?.removeEventListener(name, fn);
    boundMedia = next;
    for (const [name, fn] of mediaHandlers) boundMedia?.addEventListener(name, fn);
  };

  const bindEngine = () => {
    const h = handle();
    if (h === engineHandle) return;
    engineUnsubscribe?.();
    engineUnsubscribe = null;
    engineHandle = h;
    if (h && typeof h.onEngineEvent === "function") {
      try {
        engineUnsubscribe = h.onEngineEvent((event) => {
          const kind = ENGINE_KINDS[event.kind];
          if (kind) recordHealthEvent(kind, event.detail ?? "");
        });
      } catch {
        engineUnsubscribe = null;
      }
    }
  };

  const sample = () => {
    bindMedia();
    bindEngine();
    evaluate();
    if (!sessionOn) return;
    const dropped = droppedVideoFrames(media());
    if (dropped === null) return;
    if (previousDropped !== null && dropped > previousDropped) recordHealthEvent("dropped", String(dropped - previousDropped));
    previousDropped = dropped;
  };

  const toggle = (): boolean => {
    visible = !visible;
    storeOverlayFlag(visible);
    placeOverlay();
    evaluate();
    showToast({ title: translate(visible ? "player.stats.on" : "player.stats.off"), duration: TOAST_MS });
    return visible;
  };

  const onKey = (e: KeyboardEvent) => {
    if (!isStatsChord(e) || editableTarget(e.target) || anyDialogOpen()) return;
    e.preventDefault();
    toggle();
  };
  const onVisibility = () => evaluate();
  const onFullscreen = () => {
    placeOverlay();
    evaluate();
  };
  document.addEventListener("keydown", onKey);
  document.addEventListener("visibilitychange", onVisibility);
  document.addEventListener("fullscreenchange", onFullscreen);
  bindMedia();
  bindEngine();
  evaluate();

  const stopSampler = () => {
    if (sampler !== null) clearInterval(sampler);
    sampler = null;
  };

  return {
    startSession({ label, seq }) {
      let backend = "";
      try {
        backend = o.backendLabel();
      } catch {
        backend = "";
      }
      startHealthSession({ label, seq: seq ?? null, kind: o.sessionKind, backend });
      sessionOn = true;
      previousFrames = null;
      shownFps = null;
      previousDropped = null;
      bindMedia();
      bindEngine();
      evaluate();
      stopSampler();
      sampler = setInterval(sample, SAMPLE_MS);
    },
    endSession(reason) {
      endHealthSession(reason);
      sessionOn = false;
      stopSampler();
    },
    record(kind, detail = "") {
      recordHealthEvent(kind, detail);
    },
    toggleOverlay: toggle,
    isOverlayVisible: shown,
    async openHealthDialog() {
      try {
        const m = await import("./stream-health-dialog");
        m.openStreamHealthDialog();
      } catch (e) {
        logger.error("[xt:player-stats] health dialog failed", e);
      }
    },
    teardown() {
      stopSampler();
      if (refreshTimer !== null) clearInterval(refreshTimer);
      refreshTimer = null;
      for (const [name, fn] of mediaHandlers) boundMedia?.removeEventListener(name, fn);
      boundMedia = null;
      engineUnsubscribe?.();
      engineUnsubscribe = null;
      engineHandle = null;
      document.removeEventListener("keydown", onKey);
      document.removeEventListener("visibilitychange", onVisibility);
      document.removeEventListener("fullscreenchange", onFullscreen);
      overlay.remove();
    },
  };
}

// ---- resolution chip ----

const RESOLUTIONS: Array<[number, string]> = [
  [2100, "2160p"],
  [1380, "1440p"],
  [1000, "1080p"],
  [690, "720p"],
  [540, "576p"],
  [440, "480p"],
  [330, "360p"],
  [200, "240p"],
];

/** "1080p" and the like for a picture size; null below 240p or for no size. */
export function resolutionLabel(width: unknown, height: unknown): string | null {
  const w = num(width);
  const h = num(height);
  if (w === null || h === null || w <= 0 || h <= 0) return null;
  const normalised = Math.max(Math.min(w, h), Math.round((Math.max(w, h) * 9) / 16));
  for (const [threshold, label] of RESOLUTIONS) if (normalised >= threshold) return label;
  return null;
}

function overlayShownIn(container: HTMLElement): boolean {
  const overlay = container.querySelector<HTMLElement>(".stats-overlay");
  if (!overlay || overlay.hidden) return false;
  try {
    const style = getComputedStyle(overlay);
    return style.display !== "none" && style.visibility !== "hidden";
  } catch {
    return true;
  }
}

export function attachQualityChip(container: HTMLElement, handle: PlayerHandle, options: { visibleMs?: number } = {}): () => void {
  let media: HTMLVideoElement | null = null;
  try {
    media = handle.getMediaElement();
  } catch {
    media = null;
  }
  if (!media) return () => {};
  ensureStyles();
  const visibleMs = options.visibleMs ?? 3000;
  const video = media;
  let last: string | null = null;
  let chip: HTMLElement | null = null;
  let leaveTimer: ReturnType<typeof setTimeout> | null = null;
  let removeTimer: ReturnType<typeof setTimeout> | null = null;
  const stopTimers = () => {
    if (leaveTimer !== null) clearTimeout(leaveTimer);
    if (removeTimer !== null) clearTimeout(removeTimer);
    leaveTimer = removeTimer = null;
  };
  const removeChip = () => {
    chip?.remove();
    chip = null;
  };
  const show = (label: string) => {
    if (overlayShownIn(container)) return;
    if (!chip || !chip.isConnected) {
      chip = container.querySelector<HTMLElement>("[data-quality-chip]");
      if (!chip) {
        chip = document.createElement("div");
        chip.setAttribute("data-quality-chip", "");
        chip.className = "quality-chip";
        chip.setAttribute("role", "status");
        chip.setAttribute("aria-live", "polite");
        container.append(chip);
      }
    }
    chip.classList.remove("is-leaving");
    chip.textContent = label;
    stopTimers();
    leaveTimer = setTimeout(() => {
      chip?.classList.add("is-leaving");
      removeTimer = setTimeout(removeChip, CHIP_LEAVE_MS);
    }, visibleMs);
  };
  const check = () => {
    const label = resolutionLabel(video.videoWidth, video.videoHeight);
    if (!label || label === last) return;
    last = label;
    show(label);
  };
  const emptied = () => {
    stopTimers();
    removeChip();
    last = null;
  };
  video.addEventListener("resize", check);
  video.addEventListener("loadedmetadata", check);
  video.addEventListener("emptied", emptied);
  check();
  return () => {
    video.removeEventListener("resize", check);
    video.removeEventListener("loadedmetadata", check);
    video.removeEventListener("emptied", emptied);
    stopTimers();
    removeChip();
  };
}

// ---- display-mode dialog ----

const SCALE_DIALOG_ID = "xt-video-scale-dialog";

export function videoScaleLabelKey(mode: unknown): string {
  switch (mode) {
    case "fit":
      return "stream.scale.fit";
    case "fill":
      return "stream.scale.fill";
    case "zoom":
      return "stream.scale.zoom";
    case "16:9":
      return "stream.scale.ratio169";
    default:
      return "stream.scale.ratio43";
  }
}

// 40 × 24 frames picturing each mode: the outer box is the player, the filled
// shape the picture.
const GLYPHS: Record<VideoScale, string> = {
  fit: '<rect x="1" y="1" width="38" height="22" rx="3" fill="none" stroke="currentColor" stroke-width="1.5"/><rect x="9" y="4" width="22" height="16" rx="1.5" fill="currentColor" opacity="0.55"/>',
  fill: '<rect x="1" y="1" width="38" height="22" rx="3" fill="none" stroke="currentColor" stroke-width="1.5"/><rect x="3.5" y="3.5" width="33" height="17" rx="1.5" fill="currentColor" opacity="0.55"/><path d="M6 12h28M6 12l3-2.5M6 12l3 2.5M34 12l-3-2.5M34 12l-3 2.5" stroke="currentColor" stroke-width="1.2" fill="none"/>',
  zoom: '<rect x="1" y="1" width="38" height="22" rx="3" fill="none" stroke="currentColor" stroke-width="1.5"/><rect x="3.5" y="3.5" width="33" height="17" rx="1.5" fill="currentColor" opacity="0.55"/><circle cx="20" cy="12" r="4.5" fill="none" stroke="currentColor" stroke-width="1.3"/>',
  "16:9": '<rect x="1" y="1" width="38" height="22" rx="3" fill="none" stroke="currentColor" stroke-width="1.5"/><rect x="5" y="3.5" width="30" height="17" rx="1.5" fill="currentColor" opacity="0.55"/>',
  "4:3": '<rect x="1" y="1" width="38" height="22" rx="3" fill="none" stroke="currentColor" stroke-width="1.5"/><rect x="9.5" y="3.5" width="21" height="17" rx="1.5" fill="currentColor" opacity="0.55"/>',
};

export interface VideoScaleChoice {
  mode: VideoScale;
  applyToAll: boolean;
}

export interface VideoScaleDialogOptions {
  currentMode: string;
  onPreview?(mode: VideoScale): void;
  applyAllLabelKey?: string;
  applyAllDefault?: boolean;
}

let scaleDialog: HTMLDialogElement | null = null;
let scaleSettle: ((choice: VideoScaleChoice | null) => void) | null = null;
let scaleOptions: VideoScaleDialogOptions | null = null;
let lastPreview: string | null = null;

function settleScale(choice: VideoScaleChoice | null): void {
  const settle = scaleSettle;
  scaleSettle = null;
  settle?.(choice);
}

function buildScaleDialog(): HTMLDialogElement {
  ensureDialogStyles();
  ensureStyles();
  const d = document.createElement("dialog");
  d.id = SCALE_DIALOG_ID;
  d.className = "xt-dialog xt-scale";
  d.setAttribute("aria-labelledby", `${SCALE_DIALOG_ID}-title`);
  const content = document.createElement("div");
  content.className = "xt-scale__content";
  const head = document.createElement("h2");
  head.className = "xt-scale__head";
  head.id = `${SCALE_DIALOG_ID}-title`;
  head.innerHTML = ICON_ASPECT_RATIO;
  head.append(document.createTextNode(translate("stream.scale.title")));
  const group = document.createElement("div");
  group.className = "xt-scale__modes";
  group.setAttribute("role", "radiogroup");
  group.setAttribute("aria-labelledby", head.id);
  for (const mode of VIDEO_SCALE_VALUES) {
    const b = document.createElement("button");
    b.type = "button";
    b.className = "xt-scale__mode";
    b.setAttribute("role", "radio");
    b.setAttribute("aria-checked", "false");
    b.dataset.mode = mode;
    b.innerHTML = `<svg class="xt-scale__glyph" viewBox="0 0 40 24" aria-hidden="true">${GLYPHS[mode]}</svg>`;
    const label = document.createElement("span");
    label.className = "xt-scale__label";
    label.textContent = translate(videoScaleLabelKey(mode));
    const dot = document.createElement("span");
    dot.className = "xt-scale__dot";
    dot.setAttribute("aria-hidden", "true");
    b.append(label, dot);
    const preview = () => {
      if (lastPreview === mode) return;
      lastPreview = mode;
      try {
        scaleOptions?.onPreview?.(mode);
      } catch (e) {
        logger.warn("[xt:player] display mode preview failed:", e);
      }
    };
    b.addEventListener("focus", preview);
    b.addEventListener("pointerenter", preview);
    b.addEventListener("click", () => {
      const all = d.querySelector<HTMLInputElement>('[data-role="apply-all"]');
      settleScale({ mode, applyToAll: !!all?.checked });
      d.close();
    });
    group.append(b);
  }
  const switchRow = document.createElement("label");
  switchRow.className = "xt-scale__switch";
  const input = document.createElement("input");
  input.type = "checkbox";
  input.setAttribute("role", "switch");
  input.dataset.role = "apply-all";
  const switchText = document.createElement("span");
  switchText.dataset.role = "apply-all-label";
  switchRow.append(input, switchText);
  const buttons = document.createElement("div");
  buttons.className = "xt-scale__buttons";
  const close = document.createElement("button");
  close.type = "button";
  close.className = "xt-scale__btn";
  close.dataset.role = "close";
  close.textContent = translate("common.close");
  buttons.append(close);
  content.append(head, group, switchRow, buttons);
  d.append(content);
  document.body.append(d);
  close.addEventListener("click", () => d.close());
  d.addEventListener("click", (e) => {
    if (e.target === d) d.close();
  });
  // Escape, the close button and the backdrop all end here with no choice.
  d.addEventListener("close", () => settleScale(null));
  attachDialogSpatialNav(d, { defaultElement: `#${SCALE_DIALOG_ID} .xt-scale__mode[aria-checked="true"]` });
  return d;
}

export function openVideoScaleDialog(options: VideoScaleDialogOptions): Promise<VideoScaleChoice | null> {
  settleScale(null);
  if (!scaleDialog || !scaleDialog.isConnected) scaleDialog = buildScaleDialog();
  const d = scaleDialog;
  scaleOptions = options;
  lastPreview = options.currentMode;
  for (const b of d.querySelectorAll<HTMLElement>(".xt-scale__mode")) b.setAttribute("aria-checked", String(b.dataset.mode === options.currentMode));
  const label = d.querySelector<HTMLElement>('[data-role="apply-all-label"]');
  if (label) label.textContent = translate(options.applyAllLabelKey ?? "stream.scale.applyAll");
  const input = d.querySelector<HTMLInputElement>('[data-role="apply-all"]');
  if (input) input.checked = !!options.applyAllDefault;
  const promise = new Promise<VideoScaleChoice | null>((resolve) => (scaleSettle = resolve));
  if (!d.open) {
    try {
      d.showModal();
    } catch {
      d.setAttribute("open", "");
    }
  }
  return promise;
}

// ---- picture-in-picture ----

export async function togglePictureInPicture(handle: PlayerHandle | null | undefined): Promise<void> {
  let video: HTMLVideoElement | null = null;
  try {
    video = handle?.el().querySelector("video") ?? null;
  } catch {
    video = null;
  }
  if (!video) return;
  const doc = document as Document & { pictureInPictureEnabled?: boolean; pictureInPictureElement?: Element | null; exitPictureInPicture?(): Promise<void> };
  const v = video as HTMLVideoElement & { disablePictureInPicture?: boolean; requestPictureInPicture?(): Promise<unknown> };
  if (!doc.pictureInPictureEnabled || v.disablePictureInPicture) return;
  try {
    if (doc.pictureInPictureElement === v) {
      await doc.exitPictureInPicture?.();
      return;
    }
    if (v.readyState < 2) {
      try {
        await v.play();
      } catch {
        // Asking for the window may still work.
      }
    }
    await v.requestPictureInPicture?.();
  } catch (e) {
    logger.warn("[xt:pip] picture-in-picture toggle failed:", e);
  }
}

/** Auto picture-in-picture exists on Android only; here it binds nothing. */
export function bindAndroidPipAutoEnter(): () => void {
  return () => {};
}

// ---- video.js fullscreen keys ----

const ARROWS: Record<string, "up" | "down" | "left" | "right"> = { ArrowUp: "up", ArrowDown: "down", ArrowLeft: "left", ArrowRight: "right" };
const ACTIVE_MS = 1500;

export function bindFullscreenPlayerKeys(handle: PlayerHandle): () => void {
  let root: HTMLElement;
  try {
    root = handle.el();
  } catch {
    return () => {};
  }
  if (!root) return () => {};
  let keepActive: ReturnType<typeof setInterval> | null = null;
  const active = () => {
    try {
      handle.userActive?.(true);
    } catch {
      // The shell has no activity flag.
    }
  };
  const refreshFocusables = () => {
    try {
      getSpatialNavigation()?.makeFocusable();
    } catch {
      // Focusability is a nicety.
    }
  };
  const wake = () => root.dispatchEvent(new MouseEvent("mousemove", { bubbles: true }));
  const onFocusIn = () => {
    active();
    refreshFocusables();
    if (keepActive === null) keepActive = setInterval(active, ACTIVE_MS);
  };
  const onFocusOut = (e: FocusEvent) => {
    const next = e.relatedTarget as Node | null;
    if (next && root.contains(next)) return;
    if (keepActive !== null) clearInterval(keepActive);
    keepActive = null;
  };
  const onKeyInside = (e: KeyboardEvent) => {
    const dir = ARROWS[e.key];
    if (!dir || e.ctrlKey || e.altKey || e.metaKey || e.shiftKey) return;
    let moved = false;
    try {
      moved = !!getSpatialNavigation()?.move(dir);
    } catch {
      moved = false;
    }
    if (moved) {
      e.stopPropagation();
      e.preventDefault();
    }
  };
  const inFullscreen = () => {
    const fs = document.fullscreenElement;
    return !!fs && fs.contains(root);
  };
  const onKeyAnywhere = (e: KeyboardEvent) => {
    if (!inFullscreen()) return;
    if (ARROWS[e.key] || e.key === "Enter") wake();
  };
  const onDocumentFullscreen = () => {
    if (!inFullscreen()) return;
    if (root.contains(document.activeElement)) return;
    const target = root.querySelector<HTMLElement>(".vjs-control-bar button") ?? root;
    try {
      target.focus({ preventScroll: true });
    } catch {
      // Focus is best effort.
    }
    wake();
  };
  const onHandleFullscreen = () => {
    refreshFocusables();
    active();
  };
  root.addEventListener("focusin", onFocusIn);
  root.addEventListener("focusout", onFocusOut);
  root.addEventListener("keydown", onKeyInside);
  document.addEventListener("keydown", onKeyAnywhere, true);
  document.addEventListener("fullscreenchange", onDocumentFullscreen);
  try {
    handle.on("fullscreenchange", onHandleFullscreen);
  } catch {
    // A shell without its own event.
  }
  return () => {
    root.removeEventListener("focusin", onFocusIn);
    root.removeEventListener("focusout", onFocusOut);
    root.removeEventListener("keydown", onKeyInside);
    document.removeEventListener("keydown", onKeyAnywhere, true);
    document.removeEventListener("fullscreenchange", onDocumentFullscreen);
    try {
      handle.off("fullscreenchange", onHandleFullscreen);
    } catch {
      // Already gone with its shell.
    }
    if (keepActive !== null) clearInterval(keepActive);
    keepActive = null;
  };
}
