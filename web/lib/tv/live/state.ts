// The one state of a TV live view mount, read and written by the view's modules,
// with the view's shared types, timings and small helpers.
import type { XtreamCreds } from "../../data/creds";
import { tvEl } from "../../kit/tv-dom";
import type { TvMountContext } from "../tv-route";
import type { ShortEpgCreds, ShortEpgNowNext, ShortEpgProgramme, TvChannel, TvEpgSource } from "../tv-playback";
import type { GuideBackdrop } from "./backdrop";
import type { VirtualList } from "./virtual-list";

export const LAST_CHANNEL_PREFIX = "xt_tv_last_channel:";
export const SEARCH_DEBOUNCE_MS = 140;
export const GUIDE_DEBOUNCE_MS = 60;
export const ROW_REFRESH_MS = 60_000;
export const OVERSCAN = 6;
export const BODY_FADE_MS = 70;
export const DAY_MS = 86_400_000;
export const BAR_MOVE_MS = 240;

export type Channel = TvChannel & { category?: string; categories?: string[]; norm?: string };
export interface LiveGroup {
  key: string;
  label: string;
  channels: Channel[];
}
export type GuideProgramme = { start: number; stop: number; title: string; desc?: string; rawStart?: number; rawStop?: number; catchupId?: string };

export const el = <K extends keyof HTMLElementTagNameMap>(tag: K, cls: string, role?: string): HTMLElementTagNameMap[K] => tvEl(tag, cls, { "data-role": role });

export function startOfDay(): number {
  const d = new Date();
  d.setHours(0, 0, 0, 0);
  return d.getTime();
}

/** The columns' elements (layout.ts builds them). */
export interface LiveLayout {
  groupsCol: HTMLElement;
  groupsHeading: HTMLElement;
  groupsScroller: HTMLElement;
  groupsTrack: HTMLElement;
  channelsCol: HTMLElement;
  search: HTMLInputElement;
  channelsScroller: HTMLElement;
  channelsTrack: HTMLElement;
  status: HTMLElement;
  guideCol: HTMLElement;
  guideScroller: HTMLElement;
  guideTrack: HTMLElement;
}

/** What lives from mount to unmount, before a playlist is known. */
export interface LiveMount {
  destroyed: boolean;
  cleanups: Array<() => void>;
  box: HTMLElement;
  ctx: TvMountContext;
}

/** The view's state once its playlist has channels; the modules fill in what they build. */
export interface LiveState {
  m: LiveMount;
  pid: string;
  playing: string | null;
  creds: XtreamCreds | null;
  sc: ShortEpgCreds | null;
  source: TvEpgSource;
  mode: "now-next" | "full";
  ui: LiveLayout;

  // channels and groups
  channels: Channel[];
  channelById: Map<string, Channel>;
  groups: LiveGroup[];
  activeGroup: LiveGroup;
  displayed: Channel[];
  query: string;

  // rows
  shortAnswers: Map<string, ShortEpgNowNext>;
  list: VirtualList<Channel>;

  // guide panel
  guideCache: Map<string, ShortEpgProgramme[] | null>;
  dayCache: Map<string, GuideProgramme[]>;
  fetching: Set<string>;
  guideFor: Channel | null;
  guideResolved: boolean;
  card: HTMLElement;
  backdrop: GuideBackdrop;
  upHeading: HTMLElement;
  rowsByStart: Map<number, HTMLButtonElement>;
  rowAction: WeakMap<HTMLElement, () => void>;
  rowsFor: string | null;
  bodyToken: number;
  shownFraction: number | null;

  // timers
  guideTimer: ReturnType<typeof setTimeout> | null;
  searchTimer: ReturnType<typeof setTimeout> | null;
  reload: ReturnType<typeof setInterval> | null;
}
