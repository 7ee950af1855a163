// Replays and timeshift on the live TV page: a past programme (or the running
// one from its start) as finite archive segments on one timeline, the next
// programme chained at a segment's end, seeks outside the buffer turned into
// new segments, and the way back to live.
import { getPlayerBackend } from "../platform/app-settings";
import { formatClockMs } from "../platform/format";
import { catchupCapabilities, catchupWindowDays, hasCatchup, isWithinCatchupWindow, XTREAM_CATCHUP_CAPS, type CatchupProfile } from "../provider/catchup";
import { displayedToUtcMs, effectiveTvgId, getNowNext, getProgrammesSync, shiftChannelProgrammes, utcToDisplayedMs } from "../data/epg-data";
import { translate } from "../platform/i18n";
import { logger, redact } from "../platform/log";
import { pushRecent } from "../data/preferences";
import { toastError } from "../kit/toast";
import {
  alignSeekToChunk,
  catchupMime,
  clampRelativeSeek,
  computeCatchupTimeline,
  liveEdgeMarginMs,
  nextSegmentAction,
  resolveCatchupPlayRequest,
  resolveCatchupSource,
  resolveSeekTarget,
  resumeStrategyAfterPause,
  seekStaysLive,
  type CatchupTimeline,
  type TimelineWindow,
} from "../player/tv-cast-catchup";
import type { ChannelRecord } from "./data-adapters";
import { cachedTableEntryAt } from "./epg-panel";
import { restoreIdleTexts } from "./idle";
import { leaveRadioMode } from "./radio";
import { clearFailurePanel, disarmStallSentinel, hideBufferingChip, hideTuningOverlay, showFailurePanel, showTuningOverlay, stopStartWatches } from "./recovery";
import { catchupState, channelById, closeHeaderMenu, el, page, type CatchupSession } from "./state";

export { catchupState, type CatchupSession };
import { liveStats } from "./stats";
import { castModule, castRoutingActive, liveCastContext } from "./cast-routing";
import { disposeQualityChip } from "./quality-chip";
import { swapSource } from "./swap";

const TAG = "[xt:livetv]";
const PROGRAMME_END_MARGIN_MS = 10_000;
const NO_PROGRESS_MS = 1_500;
const SEEK_QUIET_MS = 1_500;
const MAX_SEEK_REMOUNTS = 3;
/** Longest wait for the move back into the buffer before the seek budget's panel shows anyway. */
const PANEL_AFTER_MOVE_MS = 2_000;
const TUNING_OVERLAY_MS = 22_000;
const DAY_MS = 86_400_000;

export interface PlayCatchupOptions {
  startUtcMs: number;
  stopUtcMs: number;
  seekSeconds?: number;
  kind?: "programme" | "timeshift";
  timelineStartUtcMs?: number;
  timelineStopUtcMs?: number | null;
  title?: string;
  catchupId?: string | null;
  isRetryContinuation?: boolean;
  preserveSeekRemountBudget?: boolean;
}

/** What catch-up calls back in the page (tuning, the header, the panel). */
export const catchupHooks = {
  tuneLive: (_id: number, _name: string) => {},
  mount: async (): Promise<import("../player/player-runtime").PlayerHandle | null> => null,
  markNowPlaying: (_id: number) => {},
  refreshEpg: (_id: number) => {},
  applyVideoScale: () => {},
  releaseLocal: (): unknown => false,
};

let dropHandlers: (() => void) | null = null;

const pad2 = (n: number) => String(n).padStart(2, "0");
const clock = (ms: number) => {
  const d = new Date(ms);
  return `${pad2(d.getHours())}:${pad2(d.getMinutes())}`;
};

export function catchupProfile(c: ChannelRecord): CatchupProfile {
  return c.url ? catchupCapabilities(c) : XTREAM_CATCHUP_CAPS;
}

// ---- Programme lookups ----------------------------------------------------------------------

function xmltvAt(c: ChannelRecord, utcMs: number) {
  const guide = getProgrammesSync(page.activePlaylistId);
  const id = effectiveTvgId(c, page.activePlaylistId);
  if (!guide || !id) return null;
  const list = shiftChannelProgrammes(guide.programmes.get(id) ?? [], c.tvgShift);
  const shown = utcToDisplayedMs(page.activePlaylistId, utcMs);
  const map = new Map([[id, list]]);
  return getNowNext(map, id, shown).current;
}

export function programmeTitleAt(c: ChannelRecord, utcMs: number): string {
  return xmltvAt(c, utcMs)?.title ?? cachedTableEntryAt(c.id, utcMs)?.title ?? "";
}

export function catchupIdAt(c: ChannelRecord, utcMs: number): string | null {
  return (xmltvAt(c, utcMs) as { catchupId?: string | null } | null)?.catchupId ?? null;
}

export function programmeWindowAt(c: ChannelRecord, utcMs: number): TimelineWindow | null {
  const p = xmltvAt(c, utcMs);
  if (p) {
    const raw = p as { rawStart?: number; rawStop?: number };
    return { startUtcMs: displayedToUtcMs(page.activePlaylistId, raw.rawStart ?? p.start), stopUtcMs: displayedToUtcMs(page.activePlaylistId, raw.rawStop ?? p.stop) };
  }
  const e = cachedTableEntryAt(c.id, utcMs);
  return e ? { startUtcMs: e.startUtcMs, stopUtcMs: e.stopUtcMs } : null;
}

// ---- Starting -----------------------------------------------------------------------------------

/**
 * A replay while a cast session is on plays on the TV: the receiver gets the
 * catch-up source with its timeline; a start overtaken by a newer tune sends nothing.
 */
async function castCatchup(
  cast: typeof import("../cast/tv-cast"),
  c: ChannelRecord,
  o: PlayCatchupOptions & { kind: "programme" | "timeshift"; title: string; catchupId: string | null },
  token: number,
): Promise<boolean> {
  const pid = page.activePlaylistId;
  const { routePlayToCast } = await import("../cast/tv-cast-play");
  if (token !== page.tuneToken) return false;
  const h = page.streamHeaders.get(c.id);
  const userAgent = h?.userAgent || c.userAgent || null;
  const referer = h?.referer || c.referer || null;
  const played = await routePlayToCast({
    contentTitle: o.title || c.name || null,
    quiet: true,
    stopLocal: () => catchupHooks.releaseLocal(),
    liveContext: liveCastContext(cast, c.id),
    holdsProviderConnection: true,
    buildDescriptor: async () => {
      const request = await resolveCatchupPlayRequest(pid, page.activeCreds, c, o.startUtcMs, o.stopUtcMs, o.catchupId, {
        kind: o.kind,
        timelineStartUtcMs: o.timelineStartUtcMs ?? null,
        timelineStopUtcMs: o.timelineStopUtcMs ?? null,
        timeshiftAnchorWindow: o.kind === "timeshift" ? programmeWindowAt(c, o.startUtcMs) : null,
        seekSeconds: o.seekSeconds ?? 0,
        title: o.title || c.name,
        logo: c.logo ?? null,
        headers: userAgent || referer ? { userAgent, referer } : null,
      });
      return token === page.tuneToken ? request : cast.CAST_SUPERSEDED;
    },
  });
  if (played && token === page.tuneToken) catchupHooks.markNowPlaying(c.id);
  return played;
}

function failToast(kind: "programme" | "timeshift"): void {
  toastError(translate(kind === "timeshift" ? "timeshift.seekFailed" : "catchup.failed"));
}

export async function playCatchup(c: ChannelRecord | undefined, o: PlayCatchupOptions): Promise<boolean> {
  if (!el("current") || !c || !page.activePlaylistId) return false;
  const kind = o.kind ?? "programme";
  if (c.unresolved) {
    toastError(translate("stream.error.cantPlay", { channel: c.name }), { description: translate("stream.error.checkConnection") });
    return false;
  }
  if (!hasCatchup(c)) {
    toastError(translate("catchup.notAvailable"));
    catchupHooks.tuneLive(c.id, c.name);
    return false;
  }
  const { startUtcMs, stopUtcMs } = o;
  if (!Number.isFinite(startUtcMs) || !Number.isFinite(stopUtcMs) || stopUtcMs <= startUtcMs) return false;
  const explicitStart = typeof o.timelineStartUtcMs === "number" && Number.isFinite(o.timelineStartUtcMs);
  const timelineStart = explicitStart ? (o.timelineStartUtcMs as number) : startUtcMs;
  const catchupId = o.catchupId ?? catchupIdAt(c, startUtcMs);
  let title = o.title ?? "";
  if (kind === "timeshift" && !title) title = programmeTitleAt(c, startUtcMs);
  const token = ++page.tuneToken;

  const cast = await castModule();
  if (token !== page.tuneToken) return false;
  if (cast.isCastRoutingActive()) return castCatchup(cast, c, { ...o, kind, title, catchupId }, token);
  disposeQualityChip();

  const backend = getPlayerBackend();
  if (backend === "mpv" || backend === "vlc") {
    failToast(kind);
    return false;
  }
  clearFailurePanel();
  stopStartWatches();
  leaveRadioMode();
  const prev = catchupState.activeCatchup;
  if (!prev || prev.channelId !== c.id) {
    catchupState.lastSegmentEndUtcMs = null;
    catchupState.segmentStrikes = 0;
  }
  if (!o.isRetryContinuation) catchupState.catchupAutoRetries = 0;
  if (!o.preserveSeekRemountBudget) catchupState.seekRemounts = 0;
  showTuningOverlay(c.logo ?? null, TUNING_OVERLAY_MS);

  const source = await resolveCatchupSource(page.activePlaylistId, page.activeCreds, c, startUtcMs, stopUtcMs, catchupId);
  if (token !== page.tuneToken) return false;
  if (!source) {
    hideTuningOverlay();
    failToast(kind);
    return false;
  }
  const anchor = kind === "timeshift" ? programmeWindowAt(c, startUtcMs) : null;
  const planned = computeCatchupTimeline({
    kind,
    startUtcMs,
    stopUtcMs,
    effectiveStartUtcMs: source.effectiveStartUtcMs,
    timelineStartUtcMs: timelineStart,
    timelineStartUtcMsWasExplicit: explicitStart,
    timelineStopUtcMsOverride: o.timelineStopUtcMs ?? null,
    profileTerminates: source.profile.terminates,
    timeshiftAnchorWindow: anchor,
    seekSeconds: o.seekSeconds ?? 0,
  });
  const tl = source.kindHint === "hls" ? timelineAtMount(planned) : planned;

  restoreIdleTexts();
  el("player")?.removeAttribute("hidden");
  const handle = await catchupHooks.mount();
  if (token !== page.tuneToken) return false;
  if (!handle) {
    hideTuningOverlay();
    return false;
  }
  pushRecent(page.activePlaylistId, "live", c.id, c.name, c.logo ?? null);
  catchupHooks.markNowPlaying(c.id);
  catchupState.activeCatchup = {
    kind,
    channelId: c.id,
    channelName: c.name,
    title,
    startUtcMs,
    stopUtcMs,
    mountedStartUtcMs: tl.mountedStartUtcMs,
    timelineStartUtcMs: tl.timelineStartUtcMs,
    timelineStopUtcMs: tl.timelineStopUtcMs,
    catchupId,
    profile: source.profile,
  };
  renderCatchupHeader();
  catchupHooks.refreshEpg(c.id);

  const seq = ++page.tuneSeq;
  liveStats().startSession({ label: c.name, seq });
  const mime = catchupMime(source.kindHint);
  page.tune = {
    streamId: c.id,
    name: c.name,
    src: source.src,
    seq,
    retried: false,
    started: false,
    audioClockWedge: false,
    mime,
    isLive: false,
    audioProxied: false,
    audioProxySessionId: null,
  };
  hideBufferingChip();
  disarmStallSentinel();
  page.suppressPauseUntil = Date.now() + 500;
  logger.info(`${TAG} catch-up start`, { streamId: c.id, kind, src: redact(source.src) });

  const attached = await swapSource(
    (handle) => {
      dropHandlers?.();
      dropHandlers = null;
      const onMeta = () => {
        if (page.tune?.seq !== seq) return;
        catchupState.seekQuietUntil = Date.now() + SEEK_QUIET_MS;
        handle.currentTime(tl.initialPositionSeconds);
      };
      const onEnded = () => {
        if (page.tune?.seq === seq && catchupState.activeCatchup) void onSegmentEnd(tl.timelineOffsetSeconds);
      };
      const onSeeking = () => interceptSeek(seq);
      const onTime = () => {
        if (page.tune?.seq === seq) behindLiveTick();
      };
      handle.on("timeupdate", onTime);
      if (tl.initialPositionSeconds > 0.05) handle.one("loadedmetadata", onMeta);
      handle.one("ended", onEnded);
      handle.on("seeking", onSeeking);
      dropHandlers = () => {
        handle.off("loadedmetadata", onMeta);
        handle.off("ended", onEnded);
        handle.off("seeking", onSeeking);
        handle.off("timeupdate", onTime);
      };
      try {
        handle.src({ src: source.src, type: mime, isLive: false, durationSeconds: tl.timelineSpanSeconds, timelineOffsetSeconds: tl.timelineOffsetSeconds });
      } catch (e) {
        logger.warn(`${TAG} setting the catch-up source failed:`, e);
      }
      const played = (() => {
        try {
          return handle.play();
        } catch (e) {
          return Promise.reject(e);
        }
      })();
      played?.catch((e: unknown) => {
        logger.info(`${TAG} catch-up play() rejected - re-arming on canplay`, { streamId: c.id, error: String(e) });
        const media = handle.getMediaElement();
        media?.addEventListener(
          "canplay",
          () => {
            if (page.tune?.seq === seq) handle.play()?.catch(() => {});
          },
          { once: true },
        );
      });
    },
    () => page.tune?.seq !== seq,
    { liveui: false },
  );
  if (!attached) return false;
  catchupHooks.applyVideoScale();
  startLiveEdgeFollower(seq);
  return true;
}

/**
 * The timeline moved to begin where the mounted stream begins. hls.js puts a
 * playlist's first segment at 0 and the player applies no timeline offset to
 * it, so for an HLS source that starts after the timeline's start (a segment
 * from a minute boundary inside a programme) position 0 is the mounted start.
 */
export function timelineAtMount(tl: CatchupTimeline): CatchupTimeline {
  const off = tl.timelineOffsetSeconds;
  if (!(off > 0)) return tl;
  return {
    ...tl,
    timelineStartUtcMs: tl.mountedStartUtcMs,
    timelineOffsetSeconds: 0,
    timelineSpanSeconds: Math.max(1, Math.round(tl.timelineSpanSeconds - off)),
    initialPositionSeconds: Math.max(0, tl.initialPositionSeconds - off),
  };
}

// ---- Live-edge follower -------------------------------------------------------------------------

export const LIVE_EDGE_THRESHOLD_MS = 2000;
const LIVE_EDGE_TICK_MS = 1000;
let followerTimer: ReturnType<typeof setInterval> | null = null;

/** Where now sits on the timeline, 0 to 1 (1 when the span is not positive). */
export function liveEdgeFraction(nowMs: number, startMs: number, stopMs: number): number {
  const span = stopMs - startMs;
  if (!(span > 0)) return 1;
  return Math.min(1, Math.max(0, (nowMs - startMs) / span));
}

function stopLiveEdgeFollower(): void {
  if (followerTimer !== null) clearInterval(followerTimer);
  followerTimer = null;
  const wrap = el("player-wrap");
  wrap?.removeAttribute("data-timeshift-full-span");
  wrap?.style.removeProperty("--xt-live-edge");
}

/**
 * While a session with a timeline stop plays: marks where now sits on the
 * timeline for the player's seek bar, and when the position reaches the
 * timeline's end continues with a timeshift to now (the next programme as
 * its timeline while it runs on), or goes back to live when that fails.
 */
function startLiveEdgeFollower(seq: number): void {
  stopLiveEdgeFollower();
  const s = catchupState.activeCatchup;
  const wrap = el("player-wrap");
  if (!s || s.timelineStopUtcMs === null || !wrap) return;
  wrap.setAttribute("data-timeshift-full-span", "true");
  const tick = () => {
    const cur = catchupState.activeCatchup;
    if (cur !== s || page.tune?.seq !== seq || s.timelineStopUtcMs === null) return stopLiveEdgeFollower();
    const now = Date.now();
    wrap.style.setProperty("--xt-live-edge", String(liveEdgeFraction(now, s.timelineStartUtcMs, s.timelineStopUtcMs)));
    const position = s.timelineStartUtcMs + (page.playerHandle?.currentTime() ?? 0) * 1000;
    if (position < s.timelineStopUtcMs - LIVE_EDGE_THRESHOLD_MS) return;
    const c = channelById(s.channelId);
    const next = c ? programmeWindowAt(c, s.timelineStopUtcMs + 1000) : null;
    if (!c || !next) return;
    stopLiveEdgeFollower();
    const timeline = next.stopUtcMs > now + LIVE_EDGE_THRESHOLD_MS ? { timelineStartUtcMs: next.startUtcMs, timelineStopUtcMs: next.stopUtcMs } : {};
    void playCatchup(c, { kind: "timeshift", startUtcMs: position, stopUtcMs: now, title: programmeTitleAt(c, position), ...timeline }).then((ok) => {
      if (!ok && catchupState.activeCatchup === s) backToLiveFrom(s);
    });
  };
  tick();
  followerTimer = setInterval(tick, LIVE_EDGE_TICK_MS);
}

// ---- Segment end and seeks ----------------------------------------------------------------------

function backToLiveFrom(s: CatchupSession): void {
  const c = channelById(s.channelId);
  catchupHooks.tuneLive(s.channelId, c?.name ?? s.channelName);
}

async function onSegmentEnd(offsetSeconds: number): Promise<void> {
  const s = catchupState.activeCatchup;
  const handle = page.playerHandle;
  const c = s ? channelById(s.channelId) : undefined;
  if (!s || !handle || !c) return;
  const duration = Number(handle.duration()) || 0;
  const segmentSeconds = Number.isFinite(duration - offsetSeconds) ? duration - offsetSeconds : 0;
  const reached = s.timelineStartUtcMs + duration * 1000;
  const last = catchupState.lastSegmentEndUtcMs;
  if (last !== null && Math.abs(reached - last) <= NO_PROGRESS_MS) {
    catchupState.lastSegmentEndUtcMs = null;
    backToLiveFrom(s);
    return;
  }
  catchupState.lastSegmentEndUtcMs = reached;
  const now = Date.now();
  if (s.kind === "programme" && reached >= s.stopUtcMs - PROGRAMME_END_MARGIN_MS) {
    const next = programmeWindowAt(c, s.stopUtcMs + 1000);
    if (next && now - next.startUtcMs > liveEdgeMarginMs(s.profile) && isWithinCatchupWindow(c, next.startUtcMs, now)) {
      await playCatchup(c, { kind: "programme", startUtcMs: next.startUtcMs, stopUtcMs: next.stopUtcMs, title: programmeTitleAt(c, next.startUtcMs + 1000) });
    } else backToLiveFrom(s);
    return;
  }
  const action = nextSegmentAction({
    segmentSeconds,
    currentAbsUtcMs: reached,
    nowUtcMs: now,
    programme: programmeWindowAt(c, reached),
    strikes: catchupState.segmentStrikes,
    profile: s.profile,
  });
  catchupState.segmentStrikes = action.action === "live" ? 0 : action.strikes;
  if (action.action === "live") {
    backToLiveFrom(s);
    return;
  }
  if (s.kind === "programme" && reached < s.stopUtcMs - PROGRAMME_END_MARGIN_MS) {
    await playCatchup(c, {
      kind: "programme",
      startUtcMs: reached,
      stopUtcMs: s.stopUtcMs,
      timelineStartUtcMs: s.timelineStartUtcMs,
      timelineStopUtcMs: s.timelineStopUtcMs,
      title: s.title,
      catchupId: s.catchupId,
    });
    return;
  }
  await playCatchup(c, { kind: "timeshift", startUtcMs: reached, stopUtcMs: action.nextStopUtcMs ?? now, title: programmeTitleAt(c, reached) });
}

function inBuffered(media: HTMLMediaElement, t: number, before: number, after: number): boolean {
  const b = media.buffered;
  for (let i = 0; i < b.length; i++) if (t >= b.start(i) - before && t <= b.end(i) + after) return true;
  return false;
}

function interceptSeek(seq: number): void {
  const s = catchupState.activeCatchup;
  const handle = page.playerHandle;
  const media = handle?.getMediaElement();
  if (!s || !handle || !media || page.tune?.seq !== seq || Date.now() < catchupState.seekQuietUntil) return;
  const pos = media.currentTime;
  if (inBuffered(media, pos, 1, 2)) return;
  catchupState.seekQuietUntil = Date.now() + SEEK_QUIET_MS;
  if (catchupState.seekRemounts >= MAX_SEEK_REMOUNTS) {
    // Paused, and the panel shown once the move back into the buffer is done: the element's "playing"
    // queued before it would clear the panel again at once.
    const show = () => {
      if (page.tune?.seq === seq) showFailurePanel(page.tune, {});
    };
    page.suppressPauseUntil = Date.now() + 500;
    handle.pause();
    const b = media.buffered;
    if (b.length > 0) {
      handle.one("seeked", show);
      setTimeout(show, PANEL_AFTER_MOVE_MS);
      handle.currentTime(Math.max(0, b.end(b.length - 1) - 1));
    } else show();
    return;
  }
  catchupState.seekRemounts++;
  void seekToAbsolute(s.timelineStartUtcMs + pos * 1000, { viaSeekInterceptor: true });
}

/** Plays the channel from an absolute time: inside the buffer by seeking, else as a new segment. */
export async function seekToAbsolute(targetUtcMs: number, opts: { forceRemount?: boolean; viaSeekInterceptor?: boolean } = {}): Promise<void> {
  const s = catchupState.activeCatchup;
  const c = channelById(s?.channelId ?? page.currentChannelId);
  if (!c) return;
  const profile = s?.profile ?? catchupProfile(c);
  const now = Date.now();
  const handle = page.playerHandle;
  const position = s ? s.timelineStartUtcMs + (handle?.currentTime() ?? 0) * 1000 : now;
  if (seekStaysLive(targetUtcMs - position, { lastSeekWasLive: !s, profile })) return;
  const resolved = resolveSeekTarget(targetUtcMs, { nowUtcMs: now, catchupWindowMs: catchupWindowDays(c) * DAY_MS, profile });
  if (resolved.kind === "live") {
    catchupHooks.tuneLive(c.id, c.name);
    return;
  }
  const target = resolved.targetUtcMs;
  const media = handle?.getMediaElement();
  if (!opts.forceRemount && s && s.channelId === c.id && handle && media) {
    const offset = (target - s.timelineStartUtcMs) / 1000;
    if (inBuffered(media, offset, 1, 1)) {
      catchupState.seekQuietUntil = now + SEEK_QUIET_MS;
      handle.currentTime(Math.max(0, offset));
      return;
    }
  }
  const aligned = profile.granularitySeconds === 60 ? alignSeekToChunk(target, now, 60_000) : target;
  const preserve = !!opts.viaSeekInterceptor;
  if (s && s.kind === "programme" && s.channelId === c.id && aligned < s.stopUtcMs) {
    await playCatchup(c, {
      kind: "programme",
      startUtcMs: aligned,
      stopUtcMs: s.stopUtcMs,
      timelineStartUtcMs: s.timelineStartUtcMs,
      timelineStopUtcMs: s.timelineStopUtcMs,
      title: s.title,
      catchupId: s.catchupId,
      preserveSeekRemountBudget: preserve,
    });
    return;
  }
  const win = programmeWindowAt(c, aligned);
  const stop = !profile.terminates && win && win.stopUtcMs > now ? win.stopUtcMs : now;
  await playCatchup(c, { kind: "timeshift", startUtcMs: aligned, stopUtcMs: stop, title: programmeTitleAt(c, aligned), preserveSeekRemountBudget: preserve });
}

// ---- Pause and resume -------------------------------------------------------------------------

/** Pause and play of a mounted player: a long pause resumes from the paused moment or at live. */
export function bindPauseResume(handle: import("../player/player-runtime").PlayerHandle): void {
  handle.on("pause", () => {
    const media = handle.getMediaElement();
    if (Date.now() < page.suppressPauseUntil || !page.tune?.started || media?.ended) return;
    const s = catchupState.activeCatchup;
    catchupState.pausedWhileLive = !s;
    catchupState.pausedAtUtcMs = s ? s.timelineStartUtcMs + handle.currentTime() * 1000 : Date.now();
  });
  handle.on("play", () => {
    if (catchupState.pausedAtUtcMs === null || page.handedOff || castRoutingActive()) return;
    const at = catchupState.pausedAtUtcMs;
    catchupState.pausedAtUtcMs = null;
    const s = catchupState.activeCatchup;
    const c = channelById(s?.channelId ?? page.currentChannelId);
    if (!c) return;
    const media = handle.getMediaElement();
    let ahead = 0;
    if (media) {
      const t = media.currentTime;
      const b = media.buffered;
      for (let i = 0; i < b.length; i++) if (t >= b.start(i) - 1 && t <= b.end(i) + 1) ahead = Math.max(0, b.end(i) - t);
    }
    const strategy = resumeStrategyAfterPause({
      pausedAbsUtcMs: at,
      nowUtcMs: Date.now(),
      bufferedEndAbsUtcMs: at + ahead * 1000,
      wasLive: catchupState.pausedWhileLive,
      archiveCapable: hasCatchup(c),
      profile: s?.profile ?? catchupProfile(c),
    });
    if (strategy === "reseek") void seekToAbsolute(at, { forceRemount: true });
    else if (strategy === "live") catchupHooks.tuneLive(c.id, c.name);
  });
}

// ---- Keyboard nudges ------------------------------------------------------------------------------

const NUDGE_COMMIT_MS = 800;
let pendingSeekUtcMs: number | null = null;
let nudgeTimer: ReturnType<typeof setTimeout> | null = null;

const CHIP_BEHIND_MS = 15_000;
const CHIP_ACTIVE_MS = 3_000;
const TIME_UPDATE_MS = 1_000;
let chipActiveUntil = 0;
let lastBehindUpdate = 0;
let activityBound = false;

/** The chip shows while the user was active over the player or pressed a key in the last 3 s, or a nudge waits. */
function paintChipVisibility(): void {
  const c = el("player-wrap")?.querySelector<HTMLElement>("[data-timeshift-chip]");
  c?.classList.toggle("is-hidden", !(Date.now() < chipActiveUntil || pendingSeekUtcMs !== null));
}

function noteChipActivity(): void {
  chipActiveUntil = Date.now() + CHIP_ACTIVE_MS;
  paintChipVisibility();
}

/** During a session (at most once a second, not while a nudge waits): how far the position is behind now. */
function behindLiveTick(): void {
  if (pendingSeekUtcMs !== null) return;
  const now = Date.now();
  if (now - lastBehindUpdate < TIME_UPDATE_MS) return;
  lastBehindUpdate = now;
  const s = catchupState.activeCatchup;
  if (!s) return chip([]);
  const position = s.timelineStartUtcMs + (page.playerHandle?.currentTime() ?? 0) * 1000;
  const behind = now - position;
  if (behind < CHIP_BEHIND_MS) return chip([]);
  chip([clock(position), translate("timeshift.behindLive", { time: formatClockMs(behind) })]);
  paintChipVisibility();
}

function chip(lines: string[]): void {
  const host = el("player-wrap");
  if (!host) return;
  let c = host.querySelector<HTMLElement>("[data-timeshift-chip]");
  if (lines.length === 0) {
    c?.remove();
    return;
  }
  if (!activityBound) {
    activityBound = true;
    for (const name of ["pointermove", "pointerdown", "wheel"]) host.addEventListener(name, noteChipActivity, { passive: true });
    document.addEventListener("keydown", noteChipActivity, true);
  }
  if (!c) {
    chipActiveUntil = Date.now() + CHIP_ACTIVE_MS;
    c = document.createElement("div");
    c.dataset.timeshiftChip = "";
    c.className = "timeshift-chip";
    c.setAttribute("role", "status");
    c.setAttribute("aria-live", "polite");
    host.appendChild(c);
  }
  c.replaceChildren(
    ...lines.map((t) => {
      const l = document.createElement("span");
      l.className = "timeshift-chip-line";
      l.textContent = t;
      return l;
    }),
  );
  paintChipVisibility();
}

/** A ±10 s key press: the target moves at once, the seek runs 800 ms after the last press. */
export function nudgeTimeshift(deltaMs: number): void {
  if (page.handedOff || castRoutingActive()) return;
  const s = catchupState.activeCatchup;
  const c = channelById(s?.channelId ?? page.currentChannelId);
  if (!c) return;
  if (!s && deltaMs > 0 && pendingSeekUtcMs === null) return;
  const now = Date.now();
  const profile = s?.profile ?? catchupProfile(c);
  const position = s ? s.timelineStartUtcMs + (page.playerHandle?.currentTime() ?? 0) * 1000 : now;
  pendingSeekUtcMs = clampRelativeSeek(pendingSeekUtcMs, position, deltaMs, { nowUtcMs: now, catchupWindowMs: catchupWindowDays(c) * DAY_MS, profile });
  chip([translate("timeshift.seekingTo", { time: clock(pendingSeekUtcMs) })]);
  if (nudgeTimer) clearTimeout(nudgeTimer);
  nudgeTimer = setTimeout(() => {
    nudgeTimer = null;
    const target = pendingSeekUtcMs;
    pendingSeekUtcMs = null;
    chip([]);
    if (target !== null) void seekToAbsolute(target);
  }, NUDGE_COMMIT_MS);
}

// ---- Header, back to live, leaving --------------------------------------------------------------

function renderCatchupHeader(): void {
  const s = catchupState.activeCatchup;
  const current = el("current");
  if (!s || !current) return;
  closeHeaderMenu();
  const group = document.createElement("div");
  group.className = "current__group";
  const badge = document.createElement("span");
  badge.className = "status-badge status-badge--catchup";
  badge.textContent = translate("catchup.watchingLabel");
  const title = document.createElement("span");
  title.className = "current__title";
  const main = document.createElement("span");
  main.className = "current__name";
  main.textContent = s.title || s.channelName;
  title.appendChild(main);
  if (s.title && s.channelName) {
    const ch = document.createElement("span");
    ch.className = "current__muted";
    ch.textContent = ` · ${s.channelName}`;
    title.appendChild(ch);
  }
  const span = document.createElement("span");
  span.className = "current__muted current__span";
  span.textContent = s.kind === "programme" ? ` · ${clock(s.startUtcMs)}-${clock(s.stopUtcMs)}` : ` · ${clock(s.startUtcMs)}`;
  title.appendChild(span);
  group.append(badge, title);
  const live = document.createElement("button");
  live.type = "button";
  live.id = "catchup-back-to-live";
  live.className = "lt-chip-btn";
  live.textContent = translate("catchup.backToLive");
  live.addEventListener("click", () => backToLive(channelById(s.channelId)));
  current.replaceChildren(group, live);
}

export function backToLive(c: ChannelRecord | undefined): void {
  if (!c) return;
  if (!catchupState.activeCatchup && page.currentChannelId === c.id && page.tune?.isLive) return;
  catchupHooks.tuneLive(c.id, c.name);
}

/** Called by every live tune: the session and its handlers end. */
export function leaveCatchup(): void {
  catchupState.activeCatchup = null;
  catchupState.catchupAutoRetries = 0;
  catchupState.seekRemounts = 0;
  catchupState.lastSegmentEndUtcMs = null;
  dropHandlers?.();
  dropHandlers = null;
  if (nudgeTimer) clearTimeout(nudgeTimer);
  nudgeTimer = null;
  pendingSeekUtcMs = null;
  catchupState.pausedAtUtcMs = null;
  chip([]);
  stopLiveEdgeFollower();
}

/** Restarts a failed segment at the current position (twice in a row at most when automatic). */
export function continueCatchupAfterError(opts: { automatic: boolean }): boolean {
  const s = catchupState.activeCatchup;
  const c = s ? channelById(s.channelId) : undefined;
  if (!s || !c || page.tune?.streamId !== s.channelId) return false;
  if (opts.automatic) {
    if (catchupState.catchupAutoRetries >= 2) return false;
    catchupState.catchupAutoRetries++;
  } else catchupState.catchupAutoRetries = 0;
  const pos = s.timelineStartUtcMs + (page.playerHandle?.currentTime() ?? 0) * 1000;
  const start = Math.min(Math.max(pos, s.startUtcMs), s.stopUtcMs - 1000);
  void playCatchup(c, {
    kind: s.kind,
    startUtcMs: start,
    stopUtcMs: s.stopUtcMs,
    timelineStartUtcMs: s.timelineStartUtcMs,
    timelineStopUtcMs: s.timelineStopUtcMs,
    title: s.title,
    catchupId: s.catchupId,
    isRetryContinuation: true,
  });
  return true;
}
