// What the receiver screen shows besides the player: the "Paired with" and seek
// flashes, and the pairing screen's slow shift against burn-in.

import { translate } from "../../platform/i18n";
import { $, type ReceiverPageState } from "./state";

const PAIRED_FLASH_MS = 4000;
const SEEK_FLASH_MS = 900;
const BURN_IN_MS = 300_000;

// ---- flashes ----
export function flashPaired(s: ReceiverPageState, deviceName: unknown): void {
  const el = $("receiver-paired-flash");
  if (!el) return;
  el.textContent = translate("receiver.idle.paired", { deviceName: typeof deviceName === "string" ? deviceName : "" });
  el.hidden = false;
  if (s.pairedTimer !== null) clearTimeout(s.pairedTimer);
  s.pairedTimer = setTimeout(() => (el.hidden = true), PAIRED_FLASH_MS);
}
export function flashSeek(s: ReceiverPageState, delta: number): void {
  const el = $("receiver-seek-flash");
  if (!el) return;
  el.textContent = `${delta < 0 ? "-" : "+"}${Math.abs(delta)}s`;
  el.hidden = false;
  if (s.seekTimer !== null) clearTimeout(s.seekTimer);
  s.seekTimer = setTimeout(() => (el.hidden = true), SEEK_FLASH_MS);
}

// ---- burn-in of the pairing screen ----
export function startBurnInShift(): void {
  setInterval(() => {
    const idle = $("receiver-idle");
    if (!idle || idle.hidden) return;
    if (document.documentElement.getAttribute("data-perf-mode") === "on") return;
    try {
      if (window.matchMedia?.("(prefers-reduced-motion: reduce)").matches) return;
    } catch {
      // no media queries: move
    }
    const shift = () => Math.round((Math.random() - 0.5) * 16);
    idle.style.transition = "transform 2s linear";
    idle.style.transform = `translate(${shift()}px, ${shift()}px)`;
  }, BURN_IN_MS);
}
