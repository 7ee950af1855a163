// The /receiver page: starts the LAN receiver and shows the pairing screen
// (name, addresses, pair code with its renewal), plays what paired senders ask
// for through the receiver engine (latest request wins), obeys their remote
// commands and the local remote's keys, reports every state change to the
// receiver service, forwards the page's log lines, and runs the screensaver.

import { getEffectiveReceiverDeviceName, getReceiverEngine } from "../platform/app-settings";
import {
  chooseReceiverEngine,
  createEmbeddedReceiverEngine,
  startWithEngineFallback,
  type EnginePair,
  type ReceiverEngine,
  type ReceiverPlayRequest,
} from "../player/engine-select";
import { hasHost, invoke, listen, windowLabel } from "../platform/host";
import { initI18n, translate } from "../platform/i18n";
import { logger, onLogLine, redact, type LogLevel } from "../platform/log";
import { createReceiverAmbient, type ReceiverAmbient } from "./receiver-ambient";
import { buildGetAppCard } from "./receiver-app-card";
import { formatPairCode, formatReceiverAddress, rankReceiverAddresses } from "../cast/receiver-shared";
import { parsePlayRequest } from "../player/tv-cast-descriptor";
import { isTvDevice } from "../platform/tv-detect";
import { isBackKey, normalizeKey } from "../platform/tv-keys";
import { markLaunchChimed } from "../kit/ui-sounds";

export const RECEIVER_PENDING_PLAY_KEY = "xt_receiver_pending_play";
export const RECEIVER_EXITED_KEY = "xt_receiver_exited";

interface ReceiverStatusLike {
  enabled?: unknown;
  port?: unknown;
  ips?: unknown;
  name?: unknown;
  pairCode?: unknown;
  pairCodeExpiresInSeconds?: unknown;
}

interface Report {
  state?: string;
  positionSeconds?: number;
  durationSeconds?: number;
  title?: string;
  error?: string;
  volume?: number;
  muted?: boolean;
}

const LOG_QUEUE_MAX = 64;
const LOG_FLUSH_MS = 400;
const PAIRED_FLASH_MS = 4000;
const SEEK_FLASH_MS = 900;
const SEEK_STEP_S = 10;
const BURN_IN_MS = 300_000;

const $ = <T extends HTMLElement = HTMLElement>(id: string) => document.getElementById(id) as T | null;

export interface ReceiverPageHandle {
  /** Resolves once the receiver start (or its status fallback) has been applied. */
  started: Promise<void>;
  applyReceiverStatus(status: ReceiverStatusLike): void;
  enqueuePlay(raw: unknown): Promise<void>;
  reportPlaybackState(partial: Report): void;
}

export function initReceiverPage(): ReceiverPageHandle {
  let currentTitle = "";
  let currentIsLive = false;
  let lastState = "idle";
  let lastPosition = 0;
  let lastDuration: number | undefined;
  let lastVolume: number | undefined;
  let lastMuted: boolean | undefined;
  let activeEngine: ReceiverEngine | null = null;
  let playsInProgress = 0;
  let playGeneration = 0;
  let playChain: Promise<void> = Promise.resolve();
  let lastRequest: unknown = null;
  let primaryAddress = "";
  let pairCodeText = "";
  let renewTimer: ReturnType<typeof setTimeout> | null = null;

  const appCard = buildGetAppCard();
  if (appCard) document.querySelector("#receiver-idle .receiver-idle__bottom")?.append(appCard);
  void initI18n().catch(() => {});
  markLaunchChimed();

  // ---- engine ----
  const embedded = createEmbeddedReceiverEngine(
    {
      idleEl: $("receiver-idle"),
      playerViewEl: $("receiver-player"),
      videoEl: $<HTMLVideoElement>("receiver-video"),
      titleWrapEl: $("receiver-title-wrap"),
      titleEl: $("receiver-title"),
      loadingEl: $("receiver-loading"),
      loadingTitleEl: $("receiver-loading-title"),
      pausedEl: $("receiver-paused"),
      errorEl: $("receiver-error"),
      errorMessageEl: $("receiver-error-message"),
      errorCountdownEl: $("receiver-error-countdown"),
      errorRetryEl: $("receiver-error-retry"),
    },
    {
      report: (r) => reportPlaybackState(r as Report),
      onSessionEnded: () => {
        activeEngine = null;
      },
    },
  );
  const engines: EnginePair = { embedded, native: null };

  // ---- screensaver ----
  const ambient: ReceiverAmbient = createReceiverAmbient({
    dom: {
      idle: $("receiver-idle"),
      root: $("receiver-ambient"),
      layerA: $("receiver-ambient-layer-a"),
      layerB: $("receiver-ambient-layer-b"),
      lockup: $("receiver-ambient-lockup"),
      clock: $("receiver-ambient-clock"),
      brand: $("receiver-ambient-brand"),
      brandMark: $("receiver-ambient-brand-mark"),
      poster: $<HTMLImageElement>("receiver-ambient-poster"),
      address: $("receiver-ambient-address"),
      code: $("receiver-ambient-code"),
      foreground: $("receiver-ambient-foreground"),
      logo: $<HTMLImageElement>("receiver-ambient-logo"),
      title: $("receiver-ambient-title"),
    },
    getPlaylistId: async () => {
      try {
        return (await (await import("../data/creds")).getActiveEntry())?._id ?? null;
      } catch {
        return null;
      }
    },
  });

  // ---- state reports ----
  function reportPlaybackState(partial: Report): void {
    if (partial.state !== undefined && partial.state !== lastState) {
      logger.info("[xt:receiver] state", { from: lastState, to: partial.state, position: partial.positionSeconds ?? lastPosition, error: partial.error ?? null });
    }
    if (partial.state !== undefined) {
      lastState = partial.state;
      ambient.notifyPlaybackState(partial.state);
    }
    if (typeof partial.positionSeconds === "number") lastPosition = partial.positionSeconds;
    if (typeof partial.durationSeconds === "number" && Number.isFinite(partial.durationSeconds) && partial.durationSeconds > 0) lastDuration = partial.durationSeconds;
    if (typeof partial.volume === "number") lastVolume = partial.volume;
    if (typeof partial.muted === "boolean") lastMuted = partial.muted;
    const state = partial.state ?? lastState;
    const idle = state === "idle";
    if (idle) {
      currentTitle = "";
      lastDuration = undefined;
    }
    const payload: Report = { state, positionSeconds: partial.positionSeconds ?? (idle ? 0 : lastPosition) };
    if (!idle) {
      const d = typeof partial.durationSeconds === "number" && partial.durationSeconds > 0 ? partial.durationSeconds : lastDuration;
      if (d !== undefined) payload.durationSeconds = d;
      if (currentTitle) payload.title = currentTitle;
    }
    if (partial.error !== undefined) payload.error = partial.error;
    const volume = partial.volume ?? lastVolume;
    if (volume !== undefined) payload.volume = volume;
    const muted = partial.muted ?? lastMuted;
    if (muted !== undefined) payload.muted = muted;
    if (!hasHost()) return;
    invoke("receiver_report_state", { payload }).catch((e) => logger.warn("[xt:receiver] receiver_report_state failed:", e));
  }

  // ---- plays ----
  async function bringForward(): Promise<void> {
    try {
      const own = { label: windowLabel() };
      await invoke("plugin:window|unminimize", own);
      await invoke("plugin:window|show", own);
      await invoke("plugin:window|set_focus", own);
    } catch (e) {
      logger.warn("[xt:receiver] bringing window forward failed:", e);
    }
  }

  async function playDescriptor(raw: unknown, generation: number): Promise<void> {
    lastRequest = raw;
    const parsed = parsePlayRequest(raw);
    if (!parsed) {
      logger.warn("[xt:receiver] play rejected: descriptor failed validation");
      reportPlaybackState({ state: "error", error: "bad-descriptor", positionSeconds: 0 });
      return;
    }
    const { preferNativeHls, ...rest } = parsed;
    const request: ReceiverPlayRequest = preferNativeHls === null || preferNativeHls === undefined ? rest : { ...rest, preferNativeHls };
    if (document.visibilityState !== "visible" && !activeEngine && hasHost()) await bringForward();
    playsInProgress++;
    try {
      activeEngine?.teardown();
      activeEngine = null;
      currentTitle = request.title;
      currentIsLive = request.isLive;
      lastDuration = request.isLive ? undefined : typeof request.durationSeconds === "number" && request.durationSeconds > 0 ? request.durationSeconds : undefined;
      ambient.noteCastDescriptor({ title: request.title, logo: request.logo });
      const preference = getReceiverEngine();
      const engine = chooseReceiverEngine(engines, request, preference);
      logger.info("[xt:receiver] play", {
        engine: engine === embedded ? "embedded" : "android-native",
        enginePref: preference,
        isLive: request.isLive,
        mime: request.mime,
        drm: request.drm?.drmScheme ?? null,
        ua: request.headers?.userAgent ? "set" : "none",
        preferNativeHls: request.preferNativeHls ?? false,
        resumeSeconds: request.resumeSeconds ?? 0,
        src: redact(request.src),
      });
      const result = await startWithEngineFallback(engines, request, {
        preference,
        start: async (e, req, opts) => {
          const ok = await e.play(req, opts);
          if (ok) activeEngine = e;
          return ok;
        },
        onFallback: () => logger.info("[xt:receiver] native playback unavailable, falling back to embedded playback"),
      });
      if (!result.started && generation === playGeneration) {
        logger.warn("[xt:receiver] no engine could start playback");
        reportPlaybackState({ state: "error", error: "player-unavailable", positionSeconds: 0 });
      }
    } catch (e) {
      if (generation === playGeneration) {
        logger.error("[xt:receiver] play threw unexpectedly:", e instanceof Error ? e.message : String(e));
        embedded.teardown();
        activeEngine = null;
        reportPlaybackState({ state: "error", error: "play-failed", positionSeconds: 0 });
      }
    } finally {
      playsInProgress--;
    }
  }

  function enqueuePlay(raw: unknown): Promise<void> {
    const generation = ++playGeneration;
    playChain = playChain
      .then(() => (generation === playGeneration ? playDescriptor(raw, generation) : undefined))
      .catch((e) => logger.warn("[xt:receiver] play failed:", e instanceof Error ? e.message : String(e)));
    return playChain;
  }

  // ---- pairing screen ----
  function applyReceiverStatus(status: ReceiverStatusLike): void {
    const name = typeof status.name === "string" ? status.name : "";
    if (status.enabled === true && name) startLogForwarding();
    else stopLogForwarding();
    if (renewTimer !== null) clearTimeout(renewTimer);
    renewTimer = null;
    if (name) {
      const heading = $("receiver-device-name");
      if (heading) heading.textContent = name;
      const ready = $("receiver-ready");
      if (ready) ready.hidden = false;
    }
    const port = typeof status.port === "number" ? status.port : null;
    const ips = rankReceiverAddresses(Array.isArray(status.ips) ? status.ips.filter((x): x is string => typeof x === "string") : []);
    if (ips.length) {
      primaryAddress = formatReceiverAddress(ips[0]!, port);
      const block = $("receiver-addresses");
      if (block) {
        const main = document.createElement("div");
        main.className = "receiver-address-primary";
        main.textContent = primaryAddress;
        block.replaceChildren(main);
        if (ips.length > 1) {
          const more = document.createElement("div");
          more.className = "receiver-address-more";
          more.textContent = translate("receiver.idle.alsoReachable", { list: ips.slice(1).map((a) => formatReceiverAddress(a, port)).join("  \u00b7  ") });
          block.append(more);
        }
      }
    }
    pairCodeText = formatPairCode(typeof status.pairCode === "string" ? status.pairCode : null);
    const codeEl = $("receiver-pair-code");
    if (codeEl) codeEl.textContent = pairCodeText;
    ambient.setPairingInfo(primaryAddress, pairCodeText);
    const expires = status.pairCodeExpiresInSeconds;
    if (typeof expires === "number" && expires > 0) {
      renewTimer = setTimeout(() => {
        renewTimer = null;
        invoke<ReceiverStatusLike>("receiver_status").then(applyReceiverStatus, (e) => logger.warn("[xt:receiver] receiver_status refresh failed:", e));
      }, (expires + 1) * 1000);
    }
  }

  async function startReceiver(): Promise<void> {
    if (!hasHost()) return;
    const name = getEffectiveReceiverDeviceName();
    try {
      applyReceiverStatus(await invoke<ReceiverStatusLike>("receiver_start", name ? { name } : {}));
    } catch (e) {
      logger.warn("[xt:receiver] receiver_start failed:", e);
      try {
        applyReceiverStatus(await invoke<ReceiverStatusLike>("receiver_status"));
      } catch (e2) {
        logger.warn("[xt:receiver] receiver_status failed:", e2);
      }
    }
  }

  // ---- log forwarding ----
  let logOff: (() => void) | null = null;
  let logQueue: string[] = [];
  let flushTimer: ReturnType<typeof setTimeout> | null = null;
  let flushing = false;
  const two = (n: number) => String(n).padStart(2, "0");
  const formatLine = (level: LogLevel, text: string) => {
    const d = new Date();
    return `[${two(d.getHours())}:${two(d.getMinutes())}:${two(d.getSeconds())}] [${level.toUpperCase()}] ${text}`;
  };
  const scheduleFlush = () => {
    if (flushTimer === null) flushTimer = setTimeout(flush, LOG_FLUSH_MS);
  };
  async function flush(): Promise<void> {
    flushTimer = null;
    if (flushing || logQueue.length === 0) return;
    const lines = logQueue;
    logQueue = [];
    flushing = true;
    try {
      await invoke("receiver_log_lines", { lines });
    } catch {
      // lines of a failed flush are lost
    }
    flushing = false;
    if (logQueue.length && logOff) scheduleFlush();
  }
  function startLogForwarding(): void {
    if (logOff || !hasHost()) return;
    logOff = onLogLine((level, message) => {
      if (logQueue.length >= LOG_QUEUE_MAX) logQueue.shift();
      logQueue.push(formatLine(level, message));
      scheduleFlush();
    });
  }
  function stopLogForwarding(): void {
    logOff?.();
    logOff = null;
    if (flushTimer !== null) clearTimeout(flushTimer);
    flushTimer = null;
    logQueue = [];
  }

  // ---- flashes ----
  let pairedTimer: ReturnType<typeof setTimeout> | null = null;
  function flashPaired(deviceName: unknown): void {
    const el = $("receiver-paired-flash");
    if (!el) return;
    el.textContent = translate("receiver.idle.paired", { deviceName: typeof deviceName === "string" ? deviceName : "" });
    el.hidden = false;
    if (pairedTimer !== null) clearTimeout(pairedTimer);
    pairedTimer = setTimeout(() => (el.hidden = true), PAIRED_FLASH_MS);
  }
  let seekTimer: ReturnType<typeof setTimeout> | null = null;
  function flashSeek(delta: number): void {
    const el = $("receiver-seek-flash");
    if (!el) return;
    el.textContent = `${delta < 0 ? "-" : "+"}${Math.abs(delta)}s`;
    el.hidden = false;
    if (seekTimer !== null) clearTimeout(seekTimer);
    seekTimer = setTimeout(() => (el.hidden = true), SEEK_FLASH_MS);
  }

  // ---- leaving ----
  function exitReceiver(): void {
    activeEngine?.teardown();
    activeEngine = null;
    try {
      sessionStorage.setItem(RECEIVER_EXITED_KEY, "1");
    } catch {
      // the boot redirect may then return here
    }
    location.assign(isTvDevice() ? "/tv" : "/");
  }

  // ---- keys and buttons ----
  document.addEventListener("keydown", (e) => {
    const retry = $("receiver-error-retry");
    if (retry && document.activeElement === retry) return;
    const key = normalizeKey(e);
    const playerShown = $("receiver-player")?.hidden === false;
    if (activeEngine || playsInProgress > 0 || playerShown) {
      if (key === "Enter" || key === " " || key === "MediaPlayPause") {
        e.preventDefault();
        activeEngine?.control(lastState === "paused" ? "resume" : "pause");
      } else if ((key === "ArrowLeft" || key === "ArrowRight") && !currentIsLive) {
        e.preventDefault();
        if (activeEngine) {
          const delta = key === "ArrowLeft" ? -SEEK_STEP_S : SEEK_STEP_S;
          activeEngine.control("seek", Math.max(0, lastPosition + delta));
          flashSeek(delta);
        }
      } else if (isBackKey(e)) {
        e.preventDefault();
        activeEngine?.control("stop");
      }
      return;
    }
    if (isBackKey(e)) {
      e.preventDefault();
      exitReceiver();
    }
  });
  $("receiver-exit")?.addEventListener("click", exitReceiver);
  $("receiver-error-retry")?.addEventListener("click", () => {
    if (lastRequest !== null) void enqueuePlay(lastRequest);
  });

  // ---- burn-in of the pairing screen ----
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

  ambient.setPairingInfo(primaryAddress, pairCodeText);
  ambient.notifyPlaybackState(lastState);

  // ---- events ----
  if (hasHost()) {
    void listen<ReceiverStatusLike>("xt:receiver-status", (e) => applyReceiverStatus(e.payload ?? {})).catch(() => {});
    void listen<{ deviceName?: unknown }>("xt:receiver-paired", (e) => flashPaired(e.payload?.deviceName)).catch(() => {});
    void listen<{ descriptor?: unknown }>("xt:receiver-play", (e) => void enqueuePlay(e.payload?.descriptor)).catch(() => {});
    void listen<{ action?: unknown; seconds?: unknown; level?: unknown; muted?: unknown }>("xt:receiver-control", (e) => {
      const p = e.payload;
      if (!p || !activeEngine) return;
      if (p.action === "volume") {
        if (typeof p.level === "number" && typeof p.muted === "boolean") activeEngine.setVolume(p.level, p.muted);
        return;
      }
      if (p.action === "pause" || p.action === "resume" || p.action === "seek" || p.action === "stop") activeEngine.control(p.action, p.seconds);
    }).catch(() => {});
    void listen<{ entries?: unknown }>("xt:receiver-ambient", (e) => ambient.notePushedManifest(e.payload?.entries)).catch(() => {});
  }

  const started = startReceiver();

  // ---- a play that arrived on another page ----
  let pending: string | null = null;
  try {
    pending = sessionStorage.getItem(RECEIVER_PENDING_PLAY_KEY);
    if (pending !== null) sessionStorage.removeItem(RECEIVER_PENDING_PLAY_KEY);
  } catch {
    pending = null;
  }
  if (pending !== null) {
    try {
      void enqueuePlay(JSON.parse(pending));
    } catch (e) {
      logger.warn("[xt:receiver] pending play parse failed:", e instanceof Error ? e.message : String(e));
    }
  }

  return { started, applyReceiverStatus, enqueuePlay, reportPlaybackState };
}
