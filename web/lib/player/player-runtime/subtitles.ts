// Embedded subtitle tracks: cues pushed by a loopback proxy session (Matroska)
// or read from an MP4 file's tx3g tracks become text tracks on the player's
// element. One may be picked by the interface language, the user's choice is
// kept across source changes of the same title, and a delay shifts every cue.
import type Hls from "hls.js";
import { getCaptionsAutoEnabled } from "../../platform/app-settings";
import { escapeHtml as escapeHtmlText } from "../../platform/format";
import { getLocale, translate } from "../../platform/i18n";
import { ICON_CC as ICON_CC_SVG } from "../../platform/icons";
import { logger } from "../../platform/log";
import { toastError } from "../../kit/toast";
import { labelTracks } from "./audio-tracks";
import { isMp4Source, openMp4SubtitleSession, type Mp4Cue, type Mp4SubtitleSession } from "./mp4-tracks";
import type { MkvSession } from "./types";

export interface SubtitleManager {
  setSource(url: string | null, mime: string | null, mkvSession: MkvSession | null): void;
  select(index: number): void;
  nudgeDelay(deltaSeconds: number): number | null;
  detach(): void;
}

export interface TrackRegistrar {
  addTrack(label: string, language: string): TextTrack | null;
  removeAllTracks(): void;
  trackListTarget(): EventTarget | null;
}

export interface SubtitleTrackInfo {
  index: number;
  label: string;
  language: string;
}

interface PushState {
  trackNumber: number;
  pending: Mp4Cue[];
  added: number;
  seen: Set<string>;
}

interface Entry {
  kind: "push" | "mp4";
  trackId: number;
  track: TextTrack;
  label: string;
  language: string;
  loaded: boolean;
  loading: boolean;
  push?: PushState;
}

const TAG = "[xt:subtitles]";

const isAbort = (e: unknown) => (e as { name?: string } | null)?.name === "AbortError";

const vttCue = (): typeof VTTCue | null => (typeof VTTCue === "function" ? VTTCue : null);

/** Empties a track: a disabled one is made hidden first so its cues can be reached. */
function clearTrack(track: TextTrack, mode: TextTrackMode): void {
  try {
    if (track.mode === "disabled") track.mode = "hidden";
    const cues = track.cues;
    if (cues) for (let i = cues.length - 1; i >= 0; i--) track.removeCue(cues[i]!);
  } catch {
    // A track of a gone element.
  }
  track.mode = mode;
}

// Script writes to a track's `mode` reach the manager that owns the track now
// (pooled tracks move between sources). The setter is an own property of the
// track object that calls the prototype's; the engine's own writes bypass it.
const modeWriters = new WeakMap<TextTrack, () => void>();
const watchedTracks = new WeakSet<TextTrack>();

function watchModeWrites(track: TextTrack): boolean {
  if (watchedTracks.has(track)) return true;
  if (Object.getOwnPropertyDescriptor(track, "mode")) return false;
  let proto: object | null = Object.getPrototypeOf(track);
  let desc: PropertyDescriptor | undefined;
  while (proto && !(desc = Object.getOwnPropertyDescriptor(proto, "mode"))) proto = Object.getPrototypeOf(proto);
  const { get, set } = desc ?? {};
  if (!get || !set) return false;
  try {
    Object.defineProperty(track, "mode", {
      configurable: true,
      enumerable: true,
      get() {
        return get.call(this);
      },
      set(value: TextTrackMode) {
        set.call(this, value);
        modeWriters.get(this as TextTrack)?.();
      },
    });
  } catch {
    return false;
  }
  watchedTracks.add(track);
  return true;
}

const keyOf = (e: Entry) => (e.kind === "push" ? `push:${e.push!.trackNumber}` : `mp4:${e.trackId}`);

function stopMkv(session: MkvSession | null): void {
  if (!session) return;
  try {
    const r = session.stop();
    if (r && typeof (r as Promise<void>).catch === "function") (r as Promise<void>).catch((e) => logger.warn(`${TAG} mkv session stop() failed:`, e));
  } catch (e) {
    logger.warn(`${TAG} mkv session stop() failed:`, e);
  }
}

// Who changed a mode: this manager (inside `quiet`), a script (the player's
// menus, the user through `track.mode`), or the web view itself. WebKit runs
// its automatic track selection again whenever it adds an in-band track of
// the file (a Matroska file's subtitle streams appear once the media is
// read) and switches a showing track of ours off then; that write happens
// inside the engine and never passes the track's `mode` setter. Script
// writes are seen through a per-track setter, so a change event that finds
// modes no script set is the web view's and is undone.
function createModeGuard(getEntries: () => Entry[], hooks: { onTrackListChange(): void; loadEntry(entry: Entry): void }) {
  let knownModes = "";
  let internal = 0;
  let watchedAll = true;
  const modesNow = () => getEntries().map((e) => e.track.mode).join(",");
  const quiet = (fn: () => void) => {
    internal++;
    try {
      fn();
    } finally {
      internal--;
      knownModes = modesNow();
    }
  };
  const setMode = (track: TextTrack, mode: TextTrackMode) => {
    track.mode = mode;
  };
  const onScriptWrite = () => {
    if (internal) return;
    const now = modesNow();
    if (now === knownModes) return;
    knownModes = now;
    hooks.onTrackListChange();
  };
  // Undoes a change the web view made on its own; true when one was undone.
  // Pending cues of a track it had switched off are added now.
  const reconcile = (): boolean => {
    if (!watchedAll) return false;
    const now = modesNow();
    if (now === knownModes) return false;
    const want = knownModes.split(",");
    logger.debug(`${TAG} the web view changed the track modes (${now}); restoring ${knownModes}`);
    quiet(() =>
      getEntries().forEach((e, i) => {
        const mode = want[i] as TextTrackMode | undefined;
        if (mode && e.track.mode !== mode) setMode(e.track, mode);
      }),
    );
    for (const e of getEntries()) if (e.track.mode !== "disabled") hooks.loadEntry(e);
    return true;
  };
  const guardedChange = () => {
    const now = modesNow();
    if (now === knownModes || reconcile()) return;
    // Tracks whose writes cannot be seen: any change is taken as a choice.
    knownModes = now;
    hooks.onTrackListChange();
  };
  return {
    quiet,
    setMode,
    onScriptWrite,
    reconcile,
    guardedChange,
    setWatchedAll(value: boolean) {
      watchedAll = value;
    },
  };
}

/** Moves every cue of a track by `shift` seconds; a disabled one is made hidden meanwhile so its cues can be reached. */
function shiftCues(track: TextTrack, mode: TextTrackMode, shift: number): void {
  if (mode === "disabled") track.mode = "hidden";
  const cues = track.cues;
  if (cues) {
    for (let i = 0; i < cues.length; i++) {
      const cue = cues[i]!;
      try {
        cue.startTime = Math.round((cue.startTime + shift) * 1000) / 1000;
        cue.endTime = Math.round((cue.endTime + shift) * 1000) / 1000;
      } catch (err) {
        logger.warn(`${TAG} failed to shift cue:`, err);
      }
    }
  }
  if (mode === "disabled") track.mode = "disabled";
}

/** Queues the pushed cues a track has not had yet (a proxy may send a cue again). */
function queuePushedCues(p: PushState, cues: Array<{ startMs: number; endMs: number; text: string }>): void {
  for (const c of cues) {
    if (!c || typeof c.startMs !== "number" || typeof c.endMs !== "number" || typeof c.text !== "string") continue;
    const key = `${c.startMs}:${c.text}`;
    if (p.seen.has(key)) continue;
    p.seen.add(key);
    p.pending.push({ startSeconds: c.startMs / 1000, endSeconds: c.endMs / 1000, text: c.text });
  }
}

/** The first track in the interface language (by primary subtag), else the first one. */
function localeIndex(entries: Entry[]): number {
  const primary = (tag: string) => (tag || "").split("-", 1)[0]!.toLowerCase();
  const want = primary(getLocale());
  let index = entries.findIndex((e) => primary(e.language) === want);
  if (index < 0) index = 0;
  return index;
}

export function createSubtitleManager(options: {
  registrar: TrackRegistrar;
  getCurrentTime: () => number;
  onTracksReady?: (tracks: SubtitleTrackInfo[], selectedIndex: number) => void;
}): SubtitleManager {
  const { registrar, getCurrentTime, onTracksReady } = options;
  let entries: Entry[] = [];
  let mp4: Mp4SubtitleSession | null = null;
  let mkv: MkvSession | null = null;
  let url: string | null = null;
  let openAbort: AbortController | null = null;
  let extraction: { controller: AbortController; entry: Entry } | null = null;
  let remembered: string | null = null;
  let userChose = false;
  let identity: unknown = null;
  let toastShown = false;
  let offset = 0;
  let generation = 0;
  let changeTarget: EventTarget | null = null;

  const addCues = (entry: Entry, cues: Mp4Cue[]) => {
    const Cue = vttCue();
    if (!Cue) return;
    for (const c of cues) {
      try {
        entry.track.addCue(new Cue(c.startSeconds + offset, c.endSeconds + offset, c.text));
      } catch (e) {
        logger.warn(`${TAG} failed to add cue:`, e);
      }
    }
  };

  const flushPush = (entry: Entry) => {
    const p = entry.push!;
    if (p.added >= p.pending.length) return;
    const fresh = p.pending.slice(p.added);
    p.added = p.pending.length;
    addCues(entry, fresh);
  };

  const abortExtraction = () => {
    extraction?.controller.abort();
    if (extraction) extraction.entry.loading = false;
    extraction = null;
  };

  const loadEntry = (entry: Entry) => {
    if (entry.kind === "push") {
      flushPush(entry);
      return;
    }
    if (entry.loaded || (entry.loading && extraction?.entry === entry)) return;
    if (!mp4) return;
    if (!vttCue()) {
      logger.warn(`${TAG} VTTCue unsupported, skipping subtitle extraction`);
      return;
    }
    quiet(() => clearTrack(entry.track, entry.track.mode));
    abortExtraction();
    const controller = new AbortController();
    extraction = { controller, entry };
    entry.loading = true;
    const session = mp4;
    const gen = generation;
    session
      .extract(entry.trackId, {
        startAtSeconds: Math.max(0, getCurrentTime() - 1),
        signal: controller.signal,
        onCues: (cues) => {
          if (!controller.signal.aborted && gen === generation) addCues(entry, cues);
        },
      })
      .then(
        () => {
          if (controller.signal.aborted) return;
          entry.loaded = true;
          entry.loading = false;
          if (extraction?.controller === controller) extraction = null;
        },
        (e) => {
          entry.loading = false;
          if (extraction?.controller === controller) extraction = null;
          if (controller.signal.aborted || isAbort(e)) return;
          logger.warn(`${TAG} extraction failed:`, e);
          if (!toastShown && gen === generation) {
            toastShown = true;
            toastError(translate("player.subtitles.error"));
          }
        },
      );
  };

  const firstShownKey = () => {
    const e = entries.find((x) => x.track.mode !== "disabled");
    return e ? keyOf(e) : null;
  };

  const onTrackListChange = () => {
    userChose = true;
    remembered = firstShownKey();
    for (const e of entries) if (e.track.mode !== "disabled") loadEntry(e);
  };

  const { quiet, setMode, onScriptWrite, reconcile, guardedChange, setWatchedAll } = createModeGuard(() => entries, {
    onTrackListChange: () => onTrackListChange(),
    loadEntry: (entry) => loadEntry(entry),
  });

  const attachChangeListener = () => {
    const target = registrar.trackListTarget();
    if (target === changeTarget) return;
    changeTarget?.removeEventListener("change", guardedChange);
    changeTarget = target;
    target?.addEventListener("change", guardedChange);
  };

  const initialSelection = (): number => {
    const byKey = remembered ? entries.findIndex((e) => keyOf(e) === remembered) : -1;
    if (byKey >= 0) {
      quiet(() => setMode(entries[byKey]!.track, "showing"));
      loadEntry(entries[byKey]!);
      return byKey;
    }
    if (userChose || !entries.length || !getCaptionsAutoEnabled()) return -1;
    const index = localeIndex(entries);
    quiet(() => setMode(entries[index]!.track, "showing"));
    loadEntry(entries[index]!);
    remembered = keyOf(entries[index]!);
    return index;
  };

  const announce = (selected: number) => {
    try {
      onTracksReady?.(
        entries.map((e, index) => ({ index, label: e.label, language: e.language })),
        selected,
      );
    } catch {
      // The shell's menu failing leaves the tracks in place.
    }
  };

  const addEntries = (kind: Entry["kind"], list: Array<{ id: number; language: string; label: string }>) => {
    for (const t of list) {
      const track = registrar.addTrack(t.label, t.language || "");
      if (!track) continue;
      if (watchModeWrites(track)) modeWriters.set(track, onScriptWrite);
      else setWatchedAll(false);
      const entry: Entry = { kind, trackId: t.id, track, label: t.label, language: t.language || "", loaded: false, loading: false };
      if (kind === "push") entry.push = { trackNumber: t.id, pending: [], added: 0, seen: new Set() };
      entries.push(entry);
      quiet(() => setMode(track, "disabled"));
    }
  };

  const onPushedCues = (gen: number) => (trackNumber: number, cues: Array<{ startMs: number; endMs: number; text: string }>) => {
    if (gen !== generation) return;
    const entry = entries.find((e) => e.push?.trackNumber === trackNumber);
    if (!entry || !Array.isArray(cues)) return;
    queuePushedCues(entry.push!, cues);
    reconcile();
    if (entry.track.mode !== "disabled") flushPush(entry);
  };

  const clearAll = () => {
    openAbort?.abort();
    openAbort = null;
    abortExtraction();
    mp4 = null;
    for (const e of entries) modeWriters.delete(e.track);
    entries = [];
    setWatchedAll(true);
    quiet(() => {
      try {
        registrar.removeAllTracks();
      } catch {
        // A gone element has no tracks left.
      }
    });
  };

  return {
    setSource(nextUrl, mime, mkvSession) {
      generation++;
      const gen = generation;
      clearAll();
      url = nextUrl;
      toastShown = false;
      offset = 0;
      if (mkv && mkv !== mkvSession) stopMkv(mkv);
      mkv = mkvSession ?? null;
      const nextIdentity = mkv ?? url;
      if (!nextIdentity || nextIdentity !== identity) {
        remembered = null;
        userChose = false;
      }
      identity = nextIdentity;
      if (mkv) {
        const session = mkv;
        Promise.resolve()
          .then(() => session.tracks())
          .then(
            (tracks) => {
              if (gen !== generation || !Array.isArray(tracks) || !tracks.length) return;
              attachChangeListener();
              const labels = labelTracks(tracks.map((t) => ({ language: t.language, name: t.name })), getLocale(), () => "Unknown");
              addEntries(
                "push",
                tracks.map((t, i) => ({ id: t.number, language: t.language ?? "", label: labels[i]! })),
              );
              const selected = initialSelection();
              announce(selected);
              session.onCues(onPushedCues(gen));
            },
            (e) => logger.warn(`${TAG} mkv session tracks() failed:`, e),
          );
        return;
      }
      if (!url || !isMp4Source(url, mime)) return;
      const controller = new AbortController();
      openAbort = controller;
      openMp4SubtitleSession(url, { signal: controller.signal }).then(
        (session) => {
          if (gen !== generation || controller.signal.aborted || !session) return;
          openAbort = null;
          mp4 = session;
          attachChangeListener();
          addEntries(
            "mp4",
            session.tracks.map((t) => ({ id: t.trackId, language: t.language === "und" ? "" : t.language, label: t.label })),
          );
          const selected = initialSelection();
          announce(selected);
        },
        (e) => {
          if (isAbort(e) || controller.signal.aborted) return;
          logger.warn(`${TAG} failed to open subtitle session:`, e);
        },
      );
    },

    select(index) {
      userChose = true;
      quiet(() => entries.forEach((e, i) => setMode(e.track, i === index ? "showing" : "disabled")));
      remembered = firstShownKey();
      const chosen = entries[index];
      if (extraction && extraction.entry !== chosen) abortExtraction();
      if (chosen) loadEntry(chosen);
    },

    nudgeDelay(delta) {
      reconcile();
      if (!entries.some((e) => e.track.mode === "showing")) return null;
      if (!delta) return offset;
      const next = Math.round((offset + delta) * 1000) / 1000;
      const shift = next - offset;
      offset = next;
      for (const e of entries) {
        const mode = e.track.mode;
        quiet(() => shiftCues(e.track, mode, shift));
      }
      return offset;
    },

    detach() {
      generation++;
      clearAll();
      url = null;
      identity = null;
      remembered = null;
      userChose = false;
      toastShown = false;
      offset = 0;
      const session = mkv;
      mkv = null;
      stopMkv(session);
      changeTarget?.removeEventListener("change", guardedChange);
      changeTarget = null;
    },
  };
}

/** Text tracks on the element itself (ArtPlayer, Shaka UI); removed tracks are pooled, since an element keeps them. */
export function createElementTrackRegistrar(getVideo: () => HTMLVideoElement | null): TrackRegistrar {
  const pool = new Map<string, TextTrack[]>();
  const active: Array<{ key: string; track: TextTrack }> = [];
  return {
    addTrack(label, language) {
      const video = getVideo();
      if (!video) return null;
      const key = `${language}|${label}`;
      const pooled = pool.get(key)?.pop();
      if (pooled) {
        clearTrack(pooled, "disabled");
        active.push({ key, track: pooled });
        return pooled;
      }
      if (typeof video.addTextTrack !== "function") return null;
      const track = video.addTextTrack("subtitles", label, language);
      active.push({ key, track });
      return track;
    },
    removeAllTracks() {
      for (const { key, track } of active.splice(0)) {
        clearTrack(track, "disabled");
        const list = pool.get(key) ?? [];
        list.push(track);
        pool.set(key, list);
      }
    },
    trackListTarget: () => getVideo()?.textTracks ?? null,
  };
}

interface VjsRemotePlayer {
  addRemoteTextTrack(options: Record<string, unknown>, manualCleanup?: boolean): { track: TextTrack } | null;
  removeRemoteTextTrack(track: TextTrack): void;
  textTracks(): EventTarget;
}

/** video.js remote text tracks, shown in its own captions menu. */
export function createRemoteTrackRegistrar(player: VjsRemotePlayer): TrackRegistrar {
  const added: TextTrack[] = [];
  return {
    addTrack(label, language) {
      try {
        const el = player.addRemoteTextTrack({ kind: "subtitles", label, srclang: language }, true);
        const track = el?.track ?? null;
        if (track) added.push(track);
        return track;
      } catch {
        return null;
      }
    },
    removeAllTracks() {
      for (const t of added.splice(0)) {
        try {
          player.removeRemoteTextTrack(t);
        } catch {
          // Already gone with the player.
        }
      }
    },
    trackListTarget: () => {
      try {
        return player.textTracks();
      } catch {
        return null;
      }
    },
  };
}

export interface SubtitleTrackSource {
  list(): Array<{ id: string; label: string; active: boolean }>;
  select(id: string | null): void;
  subscribe(cb: () => void): () => void;
  dispose(): void;
}

const HLS_SUB_EVENTS = ["hlsSubtitleTracksUpdated", "hlsSubtitleTrackSwitch"];

/** hls.js's own subtitle tracks, for ArtPlayer's menu. */
export function createHlsSubtitleSource(hls: Hls): SubtitleTrackSource {
  const h = hls as unknown as {
    subtitleTracks?: Array<{ id?: number; name?: string; lang?: string }>;
    subtitleTrack: number;
    subtitleDisplay: boolean;
    on(e: string, fn: () => void): void;
    off(e: string, fn: () => void): void;
  };
  const subscribers = new Set<() => void>();
  const notify = () => [...subscribers].forEach((cb) => cb());
  for (const e of HLS_SUB_EVENTS) h.on(e, notify);
  const ids = () => (h.subtitleTracks ?? []).map((t, i) => String(t.id ?? i));
  return {
    list: () =>
      (h.subtitleTracks ?? []).map((t, i) => ({
        id: String(t.id ?? i),
        label: t.name || t.lang || `${translate("player.subtitles")} ${i + 1}`,
        active: h.subtitleDisplay && h.subtitleTrack === i,
      })),
    select(id) {
      if (id === null) {
        h.subtitleTrack = -1;
        h.subtitleDisplay = false;
        return;
      }
      const index = ids().indexOf(id);
      if (index < 0) return;
      h.subtitleTrack = index;
      h.subtitleDisplay = true;
    },
    subscribe(cb) {
      subscribers.add(cb);
      return () => void subscribers.delete(cb);
    },
    dispose() {
      for (const e of HLS_SUB_EVENTS) {
        try {
          h.off(e, notify);
        } catch {
          // Already destroyed.
        }
      }
      subscribers.clear();
    },
  };
}

const ART_SUBTITLE_CONTROL = "xtSubtitles";

export interface ArtSubtitleControl {
  /** Shows the manager's tracks; a choice calls `select` with the entry index (−1 for off). */
  fromManager(tracks: SubtitleTrackInfo[], selected: number, select: (index: number) => void): void;
  /** Shows an engine's own tracks (hls.js); null removes the menu. */
  fromSource(source: SubtitleTrackSource | null): void;
  dispose(): void;
}

/** ArtPlayer's subtitle control: "Off" and one entry per track, rebuilt on every change. */
export function createArtSubtitleControl(art: import("artplayer").default, tr: (key: string) => string): ArtSubtitleControl {
  const a = art as unknown as { isReady?: boolean; controls: { add(o: Record<string, unknown>): unknown; remove(name: string): void }; on(e: string, fn: () => void): void };
  let ready = !!a.isReady;
  let shown = false;
  let pendingRender: (() => void) | null = null;
  let source: SubtitleTrackSource | null = null;
  let unsubscribe: (() => void) | null = null;
  const remove = () => {
    if (!shown) return;
    shown = false;
    try {
      a.controls.remove(ART_SUBTITLE_CONTROL);
    } catch {
      // Gone with the player.
    }
  };
  const show = (items: Array<{ label: string; value: unknown; active: boolean }>, choose: (value: unknown) => void) => {
    const render = () => {
      remove();
      if (items.length <= 1) return;
      const label = escapeHtmlText(tr("player.subtitles"));
      try {
        a.controls.add({
          name: ART_SUBTITLE_CONTROL,
          position: "right",
          index: 5,
          html: `<i class="art-icon" role="img" aria-label="${label}" style="width:22px;height:22px;display:inline-flex">${ICON_CC_SVG}</i>`,
          // No tooltip: ArtPlayer draws it over the list the hover opens.
          selector: items.map((i) => ({ html: escapeHtmlText(i.label), value: i.value, default: i.active })),
          onSelect: (item: { value?: unknown; html?: string }) => {
            choose(item.value);
            return item.html;
          },
        });
        shown = true;
      } catch {
        // ArtPlayer refused the control.
      }
    };
    if (ready) render();
    else pendingRender = render;
  };
  if (!ready) {
    a.on("ready", () => {
      ready = true;
      const r = pendingRender;
      pendingRender = null;
      r?.();
    });
  }
  const dropSource = () => {
    unsubscribe?.();
    unsubscribe = null;
    const s = source;
    source = null;
    try {
      s?.dispose();
    } catch {
      // Ignored.
    }
  };
  const off = () => ({ label: tr("player.subtitles.off"), value: null as unknown, active: false });
  return {
    fromManager(tracks, selected, select) {
      dropSource();
      if (!tracks.length) {
        pendingRender = null;
        return remove();
      }
      const items = [{ ...off(), value: -1, active: selected < 0 }, ...tracks.map((t) => ({ label: t.label, value: t.index, active: t.index === selected }))];
      show(items, (v) => select(Number(v)));
    },
    fromSource(next) {
      dropSource();
      source = next;
      if (!next) {
        pendingRender = null;
        return remove();
      }
      const render = () => {
        const list = next.list();
        if (!list.length) {
          pendingRender = null;
          return remove();
        }
        const items = [{ ...off(), active: !list.some((t) => t.active) }, ...list.map((t) => ({ label: t.label, value: t.id as unknown, active: t.active }))];
        show(items, (v) => next.select(v === null || v === undefined ? null : String(v)));
      };
      unsubscribe = next.subscribe(render);
      render();
    },
    dispose() {
      dropSource();
      pendingRender = null;
      remove();
    },
  };
}
