// The one state of a live TV page load, read and written by the page's modules.
import type { PlayerHandle } from "../player/player-runtime";
import type { XtreamCreds } from "../data/creds";
import type { CategoryMap } from "../data/tmdb-backfill";
import type { ChannelRecord } from "./data-adapters";
import type { CatchupProfile } from "../provider/catchup";

export interface TuneContext {
  streamId: number;
  name: string;
  src: string;
  seq: number;
  retried: boolean;
  started: boolean;
  audioClockWedge: boolean;
  mime: string;
  isLive: boolean;
  audioProxied: boolean;
  audioProxySessionId: string | null;
}

export interface StreamHeaders {
  userAgent: string | null;
  referer: string | null;
}
export interface StreamDrm {
  manifestType: string | null;
  drmScheme: string | null;
  licenseKey: string | null;
}

export const emptyCreds = (): XtreamCreds =>
  ({ host: "", port: "", user: "", pass: "", liveContainer: "m3u8" }) as unknown as XtreamCreds;

export const page = {
  // Channels (list, load, filter).
  activePlaylistId: "",
  activePlaylistTitle: "",
  activeCreds: emptyCreds(),
  rawChannels: [] as ChannelRecord[],
  cacheInfo: { fromCache: false, age: 0 },
  isM3U: false,
  channels: [] as ChannelRecord[],
  visibleChannels: [] as ChannelRecord[],
  streamUrls: new Map<number, string>(),
  streamHeaders: new Map<number, StreamHeaders>(),
  streamDrm: new Map<number, StreamDrm>(),
  categoryNames: null as CategoryMap | null,
  categoryNamesFor: "",
  m3uEpgUrls: [] as string[],
  /** The store of a fetched playlist's header guide addresses, while the guide load may need to wait for it. */
  guideAddressesStored: null as Promise<void> | null,
  /** Raised by every load; a load that sees a newer value never paints. */
  loadToken: 0,
  painted: false,
  /** The rows of a stored first screen, shown until the whole list is painted. */
  firstRows: [] as ChannelRecord[],

  // Tuning and the player.
  currentChannelId: null as number | null,
  previousChannelId: null as number | null,
  playerHandle: null as PlayerHandle | null,
  playerBackend: null as string | null,
  playerLiveUi: true,
  tuneToken: 0,
  tuneSeq: 0,
  tune: null as TuneContext | null,
  handedOff: false,
  handOffKind: null as "mpv" | "vlc" | null,
  suppressPauseUntil: 0,
  mountInFlight: null as Promise<unknown> | null,
};

export type PageState = typeof page;

// Index of `page.channels` by id, rebuilt when the list is replaced. With
// duplicate ids the first record wins, as a scan would find it.
let indexed: readonly ChannelRecord[] | null = null;
let byId = new Map<number, ChannelRecord>();

export function channelById(id: number | null | undefined): ChannelRecord | undefined {
  if (id === null || id === undefined) return undefined;
  if (indexed !== page.channels) {
    byId = new Map();
    for (const c of page.channels) if (!byId.has(c.id)) byId.set(c.id, c);
    indexed = page.channels;
  }
  // Before the whole list is in, the rows of its stored first screen are the channels there are.
  return byId.get(id) ?? (page.painted ? undefined : page.firstRows.find((c) => c.id === id));
}

/** Channel name for messages: its name, else "#" and the id. */
export function channelLabel(id: number, name?: string | null): string {
  return name || channelById(id)?.name || `#${id}`;
}

export const el = <T extends HTMLElement = HTMLElement>(id: string): T | null => document.getElementById(id) as T | null;

// ---- catch-up ----

export interface CatchupSession {
  kind: "programme" | "timeshift";
  channelId: number;
  channelName: string;
  title: string;
  startUtcMs: number;
  stopUtcMs: number;
  mountedStartUtcMs: number;
  timelineStartUtcMs: number;
  timelineStopUtcMs: number | null;
  catchupId: string | null;
  profile: CatchupProfile;
}

export const catchupState = {
  activeCatchup: null as CatchupSession | null,
  catchupAutoRetries: 0,
  seekRemounts: 0,
  segmentStrikes: 0,
  lastSegmentEndUtcMs: null as number | null,
  seekQuietUntil: 0,
  /** Absolute time at which playback was paused, or null. */
  pausedAtUtcMs: null as number | null,
  /** That pause happened during live playback. */
  pausedWhileLive: false,
};

// Per-playlist channel sets in local storage, read once per active playlist.
const setCache = new Map<string, Set<string>>();
function channelSet(prefix: string): Set<string> {
  const key = `${prefix}:${page.activePlaylistId}`;
  let s = setCache.get(key);
  if (!s) {
    s = new Set();
    try {
      const raw = JSON.parse(localStorage.getItem(key) ?? "[]");
      if (Array.isArray(raw)) for (const v of raw) s.add(String(v));
    } catch {
      // An unreadable set counts as empty.
    }
    setCache.set(key, s);
  }
  return s;
}
export function addToChannelSet(prefix: string, id: number): void {
  const s = channelSet(prefix);
  s.add(String(id));
  try {
    localStorage.setItem(`${prefix}:${page.activePlaylistId}`, JSON.stringify([...s]));
  } catch {
    // Kept for this page load only.
  }
}
export function removeFromChannelSet(prefix: string, id: number): void {
  const s = channelSet(prefix);
  s.delete(String(id));
  try {
    localStorage.setItem(`${prefix}:${page.activePlaylistId}`, JSON.stringify([...s]));
  } catch {
    // Kept for this page load only.
  }
}
export const inChannelSet = (prefix: string, id: number) => channelSet(prefix).has(String(id));
export const HLS_CONTAINER_SET = "xt_m3u8_container_fallback";

/** An address an external player may be handed: a scheme, no leading dash. */
export function isExternalSafeUrl(url: string): boolean {
  if (!url || url.startsWith("-")) return false;
  if (!/^[a-z][a-z0-9+.-]*:/i.test(url)) return false;
  try {
    return !!new URL(url).protocol;
  } catch {
    return false;
  }
}

let closeHeaderMenuFn: ((refocus: boolean) => void) | null = null;
/** The more-actions menu registers its closer while open (the header module closes it on redraw). */
export function setHeaderMenuCloser(fn: ((refocus: boolean) => void) | null): void {
  closeHeaderMenuFn = fn;
}
/** Closes the more-actions menu, if one is open, without moving the focus. */
export function closeHeaderMenu(): void {
  closeHeaderMenuFn?.(false);
}
