// Appearance cards: theme (with a circular reveal), accent and its playlist
// override hint, font scale, density, performance mode, interface sounds,
// touch feedback and the rendering mode.
import {
  ACCENT_PRESETS,
  getAccent,
  getDensity,
  getHapticsEnabled,
  getPerfMode,
  getUiSoundsEnabled,
  setAccent,
  setDensity,
  setHapticsEnabled,
  setPerfMode,
  setUiSoundsEnabled,
} from "../platform/app-settings";
import { ACTIVE_CHANGED_EVENT, ENTRIES_UPDATED_EVENT, getActiveEntry } from "../data/creds";
import { hapticsSupported, triggerHaptic } from "../kit/haptics";
import { playUiSound } from "../kit/ui-sounds";
import { byId, markSeg, onSegClick, show } from "./helpers";

const reducedMotion = () => window.matchMedia("(prefers-reduced-motion: reduce)").matches;

function storageGet(k: string): string | null {
  try {
    return localStorage.getItem(k);
  } catch {
    return null;
  }
}
function storageSet(k: string, v: string | null): void {
  try {
    if (v === null) localStorage.removeItem(k);
    else localStorage.setItem(k, v);
  } catch {
    /* the value simply does not persist */
  }
}

export type ThemeChoice = "system" | "light" | "dark";

export function readTheme(): ThemeChoice {
  let v: string | null;
  try {
    v = localStorage.getItem("xt_theme");
  } catch {
    return "system";
  }
  return v === "system" || v === "light" || v === "dark" ? v : "dark";
}

/** Font scale as stored: finite values from 0.75 to 2, else 1. */
export function readFontScale(raw: string | null): number {
  const v = Number(raw ?? "1");
  return raw === null || !Number.isFinite(v) || v < 0.75 || v > 2 ? 1 : v;
}

/** Channel column width in rem as stored: finite values from 18 to 60, else 28. */
export function readChannelWidth(raw: string | null): number {
  const v = Number(raw ?? "28");
  return raw === null || !Number.isFinite(v) || v < 18 || v > 60 ? 28 : v;
}

function applyTheme(theme: ThemeChoice): void {
  const root = document.documentElement;
  if (theme === "system") root.style.removeProperty("color-scheme");
  else root.style.colorScheme = theme;
  storageSet("xt_theme", theme);
  markTheme();
}

function markTheme(): void {
  const t = readTheme();
  markSeg("settings-theme", "data-theme", (v) => v === t, "aria-checked");
}

function chooseTheme(theme: ThemeChoice, e: MouseEvent): void {
  const root = document.documentElement;
  const doc = document as Document & { startViewTransition?: (cb: () => void) => { finished: Promise<void> } };
  if (typeof doc.startViewTransition !== "function" || reducedMotion()) {
    applyTheme(theme);
    return;
  }
  const x = Number.isFinite(e.clientX) ? e.clientX : window.innerWidth / 2;
  const y = Number.isFinite(e.clientY) ? e.clientY : window.innerHeight / 2;
  const r = Math.hypot(Math.max(x, window.innerWidth - x), Math.max(y, window.innerHeight - y));
  root.style.setProperty("--xt-theme-x", `${x}px`);
  root.style.setProperty("--xt-theme-y", `${y}px`);
  root.style.setProperty("--xt-theme-r", `${r}px`);
  root.classList.add("xt-theme-switching");
  const done = () => {
    root.classList.remove("xt-theme-switching");
    for (const p of ["--xt-theme-x", "--xt-theme-y", "--xt-theme-r"]) root.style.removeProperty(p);
  };
  try {
    doc.startViewTransition(() => applyTheme(theme)).finished.then(done, done);
  } catch {
    done();
    applyTheme(theme);
  }
}

function markAccent(): void {
  const a = getAccent();
  markSeg("settings-accent", "data-accent-value", (v) => v === a, "aria-checked");
}

async function refreshAccentHint(): Promise<void> {
  const hint = byId("settings-accent-override-hint");
  if (!hint) return;
  try {
    const accent = (await getActiveEntry())?.accent;
    show(hint, !!accent && (ACCENT_PRESETS as readonly string[]).includes(accent));
  } catch {
    show(hint, false);
  }
}

let fontTimer: ReturnType<typeof setTimeout> | undefined;

function markFontScale(): void {
  const v = readFontScale(storageGet("xt_font_scale"));
  markSeg("settings-font-scale", "data-scale", (s) => Math.abs(Number(s) - v) < 0.001);
}

function chooseFontScale(raw: string): void {
  const v = Number(raw);
  if (!Number.isFinite(v)) return;
  const root = document.documentElement;
  if (!reducedMotion()) {
    root.classList.add("xt-fontscale-animating");
    clearTimeout(fontTimer);
    fontTimer = setTimeout(() => root.classList.remove("xt-fontscale-animating"), 420);
  }
  root.style.setProperty("--xt-font-scale", String(v));
  storageSet("xt_font_scale", v === 1 ? null : String(v));
  markFontScale();
}

const onOff = (on: boolean) => (v: string) => v === (on ? "on" : "off");

function markToggles(): void {
  markSeg("settings-density", "data-density", (v) => v === getDensity());
  markSeg("settings-perf-mode", "data-perf", onOff(getPerfMode()));
  markSeg("settings-ui-sounds", "data-sounds", onOff(getUiSoundsEnabled()));
  markSeg("settings-haptics", "data-haptics", onOff(getHapticsEnabled()));
}

export function startAppearanceCards(): void {
  markTheme();
  markAccent();
  markFontScale();
  markToggles();
  show(byId("card-haptics"), hapticsSupported());

  onSegClick("settings-theme", "theme-btn", "data-theme", (v, e) => {
    if (v === "system" || v === "light" || v === "dark") chooseTheme(v, e);
  });
  onSegClick("settings-accent", "accent-btn", "data-accent-value", (v) => {
    setAccent(v);
    markAccent();
  });
  onSegClick("settings-font-scale", "font-scale-btn", "data-scale", chooseFontScale);
  onSegClick("settings-density", "density-btn", "data-density", (v) => {
    setDensity(v);
    markToggles();
  });
  onSegClick("settings-perf-mode", "perf-mode-btn", "data-perf", (v) => {
    setPerfMode(v === "on");
    markToggles();
  });
  onSegClick("settings-ui-sounds", "ui-sounds-btn", "data-sounds", (v) => {
    setUiSoundsEnabled(v === "on");
    markToggles();
    if (v === "on") void playUiSound("confirm");
  });
  onSegClick("settings-haptics", "haptics-btn", "data-haptics", (v) => {
    setHapticsEnabled(v === "on");
    markToggles();
    if (v === "on") triggerHaptic("confirm");
  });

  void refreshAccentHint();
  document.addEventListener(ACTIVE_CHANGED_EVENT, () => void refreshAccentHint());
  document.addEventListener(ENTRIES_UPDATED_EVENT, () => void refreshAccentHint());
}
