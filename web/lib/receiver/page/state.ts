// The one state of the receiver page, created by initReceiverPage and passed to
// its modules: what plays, the last report, the pairing text, timers and queues.

import type { EnginePair, ReceiverEngine } from "../../player/engine-select";
import type { ReceiverAmbient } from "../receiver-ambient";

export const RECEIVER_PENDING_PLAY_KEY = "xt_receiver_pending_play";
export const RECEIVER_EXITED_KEY = "xt_receiver_exited";

export interface ReceiverStatusLike {
  enabled?: unknown;
  port?: unknown;
  ips?: unknown;
  name?: unknown;
  pairCode?: unknown;
  pairCodeExpiresInSeconds?: unknown;
}

export interface Report {
  state?: string;
  positionSeconds?: number;
  durationSeconds?: number;
  title?: string;
  error?: string;
  volume?: number;
  muted?: boolean;
}

export const $ = <T extends HTMLElement = HTMLElement>(id: string) => document.getElementById(id) as T | null;

export interface ReceiverPageState {
  embedded: ReceiverEngine;
  engines: EnginePair;
  ambient: ReceiverAmbient;

  // What plays and the last report.
  currentTitle: string;
  currentIsLive: boolean;
  lastState: string;
  lastPosition: number;
  lastDuration: number | undefined;
  lastVolume: number | undefined;
  lastMuted: boolean | undefined;
  activeEngine: ReceiverEngine | null;

  // Plays (latest request wins).
  playsInProgress: number;
  playGeneration: number;
  playChain: Promise<void>;
  lastRequest: unknown;

  // The pairing screen.
  primaryAddress: string;
  pairCodeText: string;
  renewTimer: ReturnType<typeof setTimeout> | null;

  // Log forwarding.
  logOff: (() => void) | null;
  logQueue: string[];
  flushTimer: ReturnType<typeof setTimeout> | null;
  flushing: boolean;

  // Flashes.
  pairedTimer: ReturnType<typeof setTimeout> | null;
  seekTimer: ReturnType<typeof setTimeout> | null;
}

export function createPageState(embedded: ReceiverEngine, ambient: ReceiverAmbient): ReceiverPageState {
  return {
    embedded,
    engines: { embedded, native: null },
    ambient,

    currentTitle: "",
    currentIsLive: false,
    lastState: "idle",
    lastPosition: 0,
    lastDuration: undefined,
    lastVolume: undefined,
    lastMuted: undefined,
    activeEngine: null,

    playsInProgress: 0,
    playGeneration: 0,
    playChain: Promise.resolve(),
    lastRequest: null,

    primaryAddress: "",
    pairCodeText: "",
    renewTimer: null,

    logOff: null,
    logQueue: [],
    flushTimer: null,
    flushing: false,

    pairedTimer: null,
    seekTimer: null,
  };
}
