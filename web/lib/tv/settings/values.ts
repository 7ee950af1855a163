// The settings rows' shapes and the values they show and set: interface sizes,
// EPG offsets, the theme and scale kept in page storage, the language labels.
import { getLanguageGroupingEnabled } from "../../platform/app-settings";
import { listLocales, translate } from "../../platform/i18n";
import { isLanguageGroupingStoredOn } from "../../platform/language-groups";
import { isLiteEffects } from "../../platform/motion";

export type SettingsRowKind = "action" | "choice" | "toggle";

export interface SettingsRow {
  id: string;
  icon?: string | null;
  label: string;
  description?: string | null;
  value?: string | null;
  kind: SettingsRowKind;
  checked?: boolean;
  disabled?: boolean;
  onActivate: () => void;
}

export interface ChoiceOption {
  id: string;
  label: string;
  swatch?: string;
  icon?: string;
  description?: string;
}

/** Font scale → label key. */
export const INTERFACE_SIZES: ReadonlyArray<readonly [number, string]> = Object.freeze([
  [0.875, "tv.settings.interfaceSize.smaller"],
  [1, "tv.settings.interfaceSize.default"],
  [1.125, "tv.settings.interfaceSize.medium"],
  [1.25, "tv.settings.interfaceSize.large"],
  [1.5, "tv.settings.interfaceSize.largest"],
]);

const pad2 = (n: number) => String(n).padStart(2, "0");

/** Minutes → "UTC±HH:MM" ("-" only for negative values). */
export function formatUtcOffset(minutes: number): string {
  const m = Math.trunc(Number(minutes) || 0);
  const abs = Math.abs(m);
  return `UTC${m < 0 ? "-" : "+"}${pad2(Math.floor(abs / 60))}:${pad2(abs % 60)}`;
}

/** The EPG offsets offered: auto, then −12:00 … +14:00 in half hours. */
export function epgOffsetOptions(): ChoiceOption[] {
  const out: ChoiceOption[] = [{ id: "auto", label: translate("epg.timezoneAutoDetect") }];
  for (let m = -720; m <= 840; m += 30) out.push({ id: String(m), label: formatUtcOffset(m) });
  return out;
}

function readStorage(key: string): string | null {
  try {
    return localStorage.getItem(key);
  } catch {
    throw new Error("storage");
  }
}

/** The stored theme: "dark" when unset, "system" when storage cannot be read. */
export function currentTheme(): "system" | "light" | "dark" {
  try {
    const v = readStorage("xt_theme");
    if (v === null) return "dark";
    return v === "light" || v === "dark" ? v : "system";
  } catch {
    return "system";
  }
}

/** The stored interface scale when within 0.75–2, else 1. */
export function currentFontScale(): number {
  try {
    const raw = readStorage("xt_font_scale");
    if (raw === null) return 1;
    const n = Number(raw);
    return Number.isFinite(n) && n >= 0.75 && n <= 2 ? n : 1;
  } catch {
    return 1;
  }
}

export function applyTheme(id: string): void {
  const r = document.documentElement;
  if (id === "light" || id === "dark") r.style.setProperty("color-scheme", id);
  else r.style.removeProperty("color-scheme");
  try {
    localStorage.setItem("xt_theme", id === "light" || id === "dark" ? id : "system");
  } catch {
    // the page keeps the choice for this visit
  }
}

export function applyFontScale(scale: number): void {
  document.documentElement.style.setProperty("--xt-font-scale", String(scale));
  try {
    if (scale === 1) localStorage.removeItem("xt_font_scale");
    else localStorage.setItem("xt_font_scale", String(scale));
  } catch {
    // the page keeps the choice for this visit
  }
}

/** The language grouping toggle: in the lite tier on only when stored "1". */
export function languageGroupingShownOn(): boolean {
  return isLiteEffects() ? isLanguageGroupingStoredOn() : getLanguageGroupingEnabled();
}

export function localeLabel(code: string): string {
  const l = listLocales().find((x) => x.code === code);
  return l ? `${l.nativeName} (${l.code})` : code;
}
