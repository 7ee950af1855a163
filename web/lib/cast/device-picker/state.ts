// The one state of an open "Play on TV" picker (what it knows, its elements and
// its way out), created per opening, with the small helpers its modules share.

import { translate } from "../../platform/i18n";
import type { DiscoveredReceiver } from "../receiver-discovery";
import type { TvDevice } from "../tv-cast";

export interface TvDevicePickerOptions {
  mode?: "add";
  contentTitle?: string | null;
  prefillHost?: string | null;
  prefillPort?: number | null;
}

export interface Picker {
  dialog: HTMLDialogElement;
  options: TvDevicePickerOptions;
  saved: TvDevice[];
  knownHosts: string[];
  found: DiscoveredReceiver[];
  scanning: boolean;
  scanFailed: boolean;
  ownAddresses: Set<string>;
  reach: Map<string, "online" | "busy" | "unreachable">;
  probed: Set<string>;
  generation: number;
  chosen: { hosts: string[]; id?: string } | null;
  cancelScan: (() => void) | null;
  done: boolean;
}

export interface PickerField {
  wrap: HTMLDivElement;
  input: HTMLInputElement;
  err: HTMLParagraphElement;
}

/** The picker's elements (content.ts builds them). */
export interface PickerUi {
  closeBtn: HTMLButtonElement;
  list: HTMLUListElement;
  scanLine: HTMLDivElement;
  scanText: HTMLSpanElement;
  rescan: HTMLButtonElement;
  hint: HTMLParagraphElement;
  toggle: HTMLButtonElement;
  form: HTMLFormElement;
  hostF: PickerField;
  portF: PickerField;
  codeF: PickerField;
  formErr: HTMLParagraphElement;
  pairBtn: HTMLButtonElement;
}

/** What the modules call back into the picker's wiring. */
export interface PickerHooks {
  finish: (result: TvDevice | null) => void;
}

export interface PickerPage {
  p: Picker;
  ui: PickerUi;
  hooks: PickerHooks;
}

export const t = (key: string, vars?: Record<string, unknown>) => translate(key, vars);

export function el<K extends keyof HTMLElementTagNameMap>(tag: K, cls?: string, text?: string): HTMLElementTagNameMap[K] {
  const e = document.createElement(tag);
  if (cls) e.className = cls;
  if (text !== undefined) e.textContent = text;
  return e;
}

export function icon(svg: string, cls: string): HTMLElement {
  const span = el("span", cls);
  span.setAttribute("aria-hidden", "true");
  span.innerHTML = svg; // built-in icon markup, no outside text
  return span;
}

export const addressesOf = (x: { host: string; hosts?: string[] }) => (x.hosts && x.hosts.length ? x.hosts : [x.host]);

export function matches(saved: TvDevice, found: DiscoveredReceiver): boolean {
  if (saved.id && found.id) return saved.id === found.id;
  if (saved.port !== found.port) return false;
  const a = new Set(addressesOf(saved));
  return addressesOf(found).some((h) => a.has(h));
}
