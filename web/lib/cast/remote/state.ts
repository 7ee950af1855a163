// The one state of an open remote sheet, created per opening and passed to its
// modules, with the small helpers they share.

import { translate } from "../../platform/i18n";
import { sessionAsDevice, type CastSession } from "../tv-cast";
import type { CastPickerPanel } from "../tv-cast-picker-panel";
import { createIdleTeardownGuard } from "../tv-cast-state-feed";

export type PickerKind = "episodes" | "channels" | null;

/** What the modules call back into the sheet's wiring. */
export interface RemoteHooks {
  close: () => void;
}

export interface RemoteState {
  dialog: HTMLDialogElement;
  q: <T extends HTMLElement = HTMLElement>(role: string) => T;
  seek: HTMLInputElement;
  volumeRange: HTMLInputElement;
  playpause: HTMLButtonElement;
  prev: HTMLButtonElement;
  next: HTMLButtonElement;
  guard: ReturnType<typeof createIdleTeardownGuard>;
  hooks: RemoteHooks;

  cast: CastSession;
  lastPosition: number;
  seekHoldUntil: number;
  volumeHoldUntil: number;
  volume: number;
  muted: boolean;
  holding: boolean;
  ticker: ReturnType<typeof setInterval> | null;
  stopArmed: boolean;
  stopTimer: ReturnType<typeof setTimeout> | null;
  retrying: boolean;
  picker: CastPickerPanel | null;
  pickerKind: PickerKind;
  pickerShown: boolean;
  activeHasChannels: boolean;
  metaGeneration: number;
  metaKey: string | null;
  lastState: string | null;
  closed: boolean;
  /** The debounced volume send, made once per opening (commands.ts). */
  debouncedVolume: () => void;
}

/** The state of a sheet whose markup is in place. */
export function createRemoteState(dialog: HTMLDialogElement, first: CastSession): RemoteState {
  const q = <T extends HTMLElement = HTMLElement>(role: string) => dialog.querySelector<T>(`[data-role="${role}"]`)!;
  return {
    dialog,
    q,
    seek: q<HTMLInputElement>("seek-range"),
    volumeRange: q<HTMLInputElement>("volume-range"),
    playpause: q<HTMLButtonElement>("playpause"),
    prev: q<HTMLButtonElement>("prev"),
    next: q<HTMLButtonElement>("next"),
    guard: createIdleTeardownGuard(),
    hooks: { close: () => {} },

    cast: first,
    lastPosition: 0,
    seekHoldUntil: 0,
    volumeHoldUntil: 0,
    volume: 1,
    muted: false,
    holding: false,
    ticker: null,
    stopArmed: false,
    stopTimer: null,
    retrying: false,
    picker: null,
    pickerKind: null,
    pickerShown: false,
    activeHasChannels: false,
    metaGeneration: 0,
    metaKey: null,
    lastState: null,
    closed: false,
    debouncedVolume: () => {},
  };
}

export const device = (s: RemoteState) => sessionAsDevice(s.cast);

/** The active playlist: the browser copy's selection, else the playlist store's. */
export async function activePlaylistId(): Promise<string> {
  const creds = await import("../../data/creds");
  return creds.getActivePlaylistIdSync() || (await creds.getActiveEntry())?._id || "";
}

export function playingChannelOf(cast: CastSession | null): string | null {
  const live = cast?.liveContext;
  return live ? (live.channelIds[live.index] ?? null) : null;
}

export const errorText = (e: unknown) => (e instanceof Error ? e.message : String(e));
export const isObj = (v: unknown): v is Record<string, unknown> => !!v && typeof v === "object" && !Array.isArray(v);
export const str = (v: unknown) => (typeof v === "string" && v.trim() ? v.trim() : "");
export const t = (key: string, vars?: Record<string, unknown>) => translate(key, vars);

export async function toast(title: string): Promise<void> {
  try {
    (await import("../../kit/toast")).showToast({ title });
  } catch {
    // no toast on this page
  }
}
