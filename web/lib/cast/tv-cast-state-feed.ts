// One live view per page of the current cast's playback state, shared by the
// shell's cast controls and the remote: the receiver's event socket, with
// HTTP polling of /state as its fallback and a slow safety poll beside a
// working socket. Three failed reads in a row declare the receiver lost.
// Also the two guards the cast controls apply to the states they receive.

import { logger } from "../platform/log";
import {
  appendStreamedReceiverLog,
  CAST_SESSION_EVENT,
  deviceHostOrder,
  fetchCastState,
  fetchCastStateWithFallback,
  formatHostForUrl,
  getCastSession,
  parseCastStateValue,
  sessionAsDevice,
  tvKeysReady,
  type CastSession,
  type CastStateValue,
  type TvDevice,
} from "./tv-cast";

export interface CastFeedHealth {
  consecutiveMisses: number;
  transport: "ws" | "poll";
}

export interface CastStateSubscription {
  cadenceMs?: number;
  onLost?: () => void;
  onHealth?: (health: CastFeedHealth) => void;
}

interface Subscriber extends CastStateSubscription {
  listener: (state: CastStateValue) => void;
}

const FIRST_MESSAGE_MS = 3000;
const SAFETY_POLL_MS = 15000;
const SOCKET_RETRY_MS = 30000;
const LOST_AFTER_MISSES = 3;

type Transport = "idle" | "connecting" | "ws" | "poll";

const subscribers = new Map<number, Subscriber>();
let nextId = 1;
let listening = false;

let cast: CastSession | null = null;
let device: TvDevice | null = null;
let bindingKey = "";
let transport: Transport = "idle";
let misses = 0;
let socket: WebSocket | null = null;
let socketGeneration = 0;
let cadenceTimer: ReturnType<typeof setInterval> | null = null;
let safetyTimer: ReturnType<typeof setInterval> | null = null;
let retryTimer: ReturnType<typeof setTimeout> | null = null;
let firstMessageTimer: ReturnType<typeof setTimeout> | null = null;
let lastHealth: CastFeedHealth | null = null;

const keyOfBinding = (s: CastSession) => [s.deviceId, s.host, s.port, s.key, s.pinnedHostIndex ?? 0].join(":");

function stopTimer(t: ReturnType<typeof setTimeout> | null): null {
  if (t !== null) {
    clearTimeout(t);
    clearInterval(t);
  }
  return null;
}

function cadence(): number {
  let n = Infinity;
  for (const s of subscribers.values()) if (typeof s.cadenceMs === "number" && Number.isFinite(s.cadenceMs) && s.cadenceMs > 0) n = Math.min(n, s.cadenceMs);
  return Number.isFinite(n) ? n : SAFETY_POLL_MS;
}

function reportHealth(): void {
  if (transport !== "ws" && transport !== "poll") return;
  const health: CastFeedHealth = { consecutiveMisses: misses, transport };
  if (lastHealth && lastHealth.consecutiveMisses === health.consecutiveMisses && lastHealth.transport === health.transport) return;
  lastHealth = health;
  for (const s of [...subscribers.values()]) {
    try {
      s.onHealth?.({ ...health });
    } catch (e) {
      logger.warn("[xt:cast-state-feed] health listener failed:", e);
    }
  }
}

function deliver(state: CastStateValue): void {
  for (const s of [...subscribers.values()]) {
    try {
      s.listener(state);
    } catch (e) {
      logger.warn("[xt:cast-state-feed] state listener failed:", e);
    }
  }
}

function recordSuccess(state: CastStateValue): void {
  misses = 0;
  reportHealth();
  deliver(state);
}

function recordMiss(): void {
  misses++;
  reportHealth();
  if (misses >= LOST_AFTER_MISSES) {
    const lost = [...subscribers.values()];
    tearDown();
    subscribers.clear();
    for (const s of lost) {
      try {
        s.onLost?.();
      } catch (e) {
        logger.warn("[xt:cast-state-feed] lost listener failed:", e);
      }
    }
  }
}

function restartCadencePoll(): void {
  cadenceTimer = stopTimer(cadenceTimer);
  if (transport === "poll") cadenceTimer = setInterval(poll, cadence());
}

function enterSocketMode(): void {
  transport = "ws";
  cadenceTimer = stopTimer(cadenceTimer);
  safetyTimer = stopTimer(safetyTimer);
  safetyTimer = setInterval(poll, SAFETY_POLL_MS);
  reportHealth();
}

function enterPollMode(): void {
  transport = "poll";
  safetyTimer = stopTimer(safetyTimer);
  restartCadencePoll();
  reportHealth();
}

function scheduleRetry(): void {
  retryTimer = stopTimer(retryTimer);
  retryTimer = setTimeout(() => {
    retryTimer = null;
    if (device) openSocket(true);
  }, SOCKET_RETRY_MS);
}

function forgetSocket(): void {
  firstMessageTimer = stopTimer(firstMessageTimer);
  const s = socket;
  socket = null;
  socketGeneration++;
  if (s) {
    try {
      s.close();
    } catch {
      // already closed
    }
  }
}

function fallBack(isRetry: boolean): void {
  forgetSocket();
  enterPollMode();
  if (isRetry) scheduleRetry();
}

function frameText(data: unknown): string {
  return typeof data === "string" ? data : "";
}

// The socket carries the key, so it opens once the keys have been read.
function openSocket(isRetry: boolean): void {
  if (!cast || !device) return;
  transport = "connecting";
  const generation = bindingGeneration;
  void tvKeysReady().then(() => {
    if (generation !== bindingGeneration || !cast || !device) return;
    device.key = sessionAsDevice(cast).key;
    openSocketNow(isRetry);
  });
}

function openSocketNow(isRetry: boolean): void {
  if (!cast || !device) return;
  const host = deviceHostOrder(device)[0] ?? cast.host;
  const url = `ws://${formatHostForUrl(host)}:${device.port}/events?key=${encodeURIComponent(device.key)}`;
  let ws: WebSocket;
  try {
    if (typeof WebSocket !== "function") throw new Error("no WebSocket on this platform");
    ws = new WebSocket(url);
  } catch (e) {
    logger.warn("[xt:cast-state-feed] WebSocket unavailable:", e instanceof Error ? e.message : String(e));
    fallBack(isRetry);
    return;
  }
  const generation = ++socketGeneration;
  socket = ws;
  let delivered = false;
  const current = () => generation === socketGeneration && socket === ws;
  const firstMessage = () => {
    if (delivered) return;
    delivered = true;
    firstMessageTimer = stopTimer(firstMessageTimer);
    enterSocketMode();
  };
  firstMessageTimer = setTimeout(() => {
    firstMessageTimer = null;
    if (!current() || delivered) return;
        logger.warn("[xt:cast-state-feed] WebSocket first-message timeout");
    fallBack(isRetry);
  }, FIRST_MESSAGE_MS);
  ws.onmessage = (ev: MessageEvent) => {
    if (!current()) return;
    let doc: unknown;
    try {
      doc = JSON.parse(frameText(ev.data));
    } catch {
      return;
    }
    if (doc && typeof doc === "object" && !Array.isArray(doc) && (doc as { kind?: unknown }).kind === "log" && Array.isArray((doc as { lines?: unknown }).lines)) {
      const lines = ((doc as { lines: unknown[] }).lines).filter((l): l is string => typeof l === "string");
      if (lines.length === 0) return;
      firstMessage();
      if (cast) appendStreamedReceiverLog(cast.deviceName, lines);
      return;
    }
    const state = parseCastStateValue(doc);
    if (!state) return;
    firstMessage();
    recordSuccess(state);
  };
  ws.onerror = () => {
    if (!current() || delivered) return;
    fallBack(isRetry);
  };
  ws.onclose = () => {
    if (!current()) return;
    if (!delivered) {
      fallBack(isRetry);
      return;
    }
    // A working socket closed: poll now, try the socket again later.
    forgetSocket();
    enterPollMode();
    scheduleRetry();
  };
}

function visible(): boolean {
  try {
    return typeof document === "undefined" || document.visibilityState === "visible";
  } catch {
    return true;
  }
}

function poll(): void {
  if (!device || !visible()) return;
  const d = device;
  const generation = bindingGeneration;
  const read = misses === 2 ? fetchCastStateWithFallback(d) : fetchCastState(d);
  void read.then((state) => {
    if (generation !== bindingGeneration) {
      // A fail-over that pinned another address rebound the feed meanwhile.
      if (state && cast) deliver(state);
      return;
    }
    if (state) recordSuccess(state);
    else recordMiss();
  });
}

let bindingGeneration = 0;

function tearDown(): void {
  bindingGeneration++;
  forgetSocket();
  cadenceTimer = stopTimer(cadenceTimer);
  safetyTimer = stopTimer(safetyTimer);
  retryTimer = stopTimer(retryTimer);
  cast = null;
  device = null;
  bindingKey = "";
  transport = "idle";
  misses = 0;
  lastHealth = null;
}

function checkBinding(): void {
  const current = getCastSession();
  if (!current) {
    if (cast) tearDown();
    return;
  }
  const k = keyOfBinding(current);
  if (cast && k === bindingKey) {
    cast = current;
    device = sessionAsDevice(current);
    return;
  }
  tearDown();
  cast = current;
  device = sessionAsDevice(current);
  bindingKey = k;
  misses = 0;
  openSocket(false);
}

function startListening(): void {
  if (listening) return;
  listening = true;
  try {
    document.addEventListener(CAST_SESSION_EVENT, () => checkBinding());
  } catch {
    // no document
  }
}

export function subscribeCastState(listener: (state: CastStateValue) => void, options: CastStateSubscription = {}): () => void {
  startListening();
  const id = nextId++;
  subscribers.set(id, { listener, ...options });
  const wasBound = !!cast;
  checkBinding();
  if (wasBound && transport === "poll") restartCadencePoll();
  if (cast) poll();
  return () => {
    if (!subscribers.delete(id)) return;
    if (subscribers.size === 0) tearDown();
    else if (transport === "poll") restartCadencePoll();
  };
}

/** One poll now (after a command, so the controls show its effect at once). */
export function pokeCastStateFeed(): void {
  if (cast) poll();
}

/** The feed's transport, for the controls' diagnostics and tests. */
export function castFeedTransport(): Transport {
  return transport;
}

export function createIdleTeardownGuard(graceMs = 15000): {
  allowsTeardown(o: { stateValue: CastStateValue | null | undefined; sessionStartedAtMs: number; nowMs: number; playPending: boolean }): boolean;
} {
  let startedAt: number | null = null;
  let sawNonIdle = false;
  return {
    allowsTeardown({ stateValue, sessionStartedAtMs, nowMs, playPending }) {
      if (sessionStartedAtMs !== startedAt) {
        startedAt = sessionStartedAtMs;
        sawNonIdle = false;
      }
      if (stateValue?.state === "idle") {
        if (playPending) return false;
        return sawNonIdle || nowMs - sessionStartedAtMs >= graceMs;
      }
      sawNonIdle = true;
      return false;
    },
  };
}

export function createLoadingWatchdog(limitMs = 25000): {
  observe(o: { stateValue: CastStateValue | null | undefined; playRequestedAtMs: number; nowMs: number }): boolean;
} {
  let requestedAt: number | null = null;
  let leftLoading = false;
  let fired = false;
  return {
    observe({ stateValue, playRequestedAtMs, nowMs }) {
      if (playRequestedAtMs !== requestedAt) {
        requestedAt = playRequestedAtMs;
        leftLoading = false;
        fired = false;
      }
      if (stateValue?.state !== "loading") {
        leftLoading = true;
        return false;
      }
      if (leftLoading || fired) return false;
      if (nowMs - playRequestedAtMs >= limitMs) {
        fired = true;
        return true;
      }
      return false;
    },
  };
}
