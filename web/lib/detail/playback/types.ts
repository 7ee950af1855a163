// What a detail page hands its playback (element ids, kinds and the values read
// from its content) and what the playback offers the page.
import type { Id } from "../../data/preferences";
import type { StreamUrlBuilder } from "../../data/xtream-api";
import type { PlayerHandle } from "../../player/player-runtime";

export interface DetailPlaybackIds {
  poster: string;
  wrap: string;
  video: string;
  pip: string;
  scale: string;
  stats: string;
  health: string;
  subtitleDelayButton: string;
  subtitleDelayDialog: string;
  openExternal: string;
  playOnTv: string;
  trailer: string;
  trailerWrap: string;
  trailerFrame: string;
  trailerClose: string;
  trailerExternal: string;
}

export interface DetailPlaybackConfig {
  ids: DetailPlaybackIds;
  logTag: string;
  prematureEndedLogTag: string;
  progressKind: "vod" | "episode";
  remuxContentKind: "movie" | "episode";
  scaleKind: "vod" | "series";
  statsKind: "vod" | "series";
  playlistId(): string | null;
  /** The id of the content being (or about to be) played; null without content. */
  contentId(): Id | null;
  progressMeta(): Record<string, unknown>;
  scaleItemId(): Id | null;
  sessionLabel(): string;
  nameHint(): string;
  title(): string;
  logo(): string | null;
  knownDurationSeconds(): number;
  /** The source address for external players and the play-on-TV button. */
  altSrc(): string | null;
  altSrcBuilder(): StreamUrlBuilder | null;
  castContext(): { vodContext?: unknown; seriesContext?: unknown } | null;
  trailerUrl(): string;
  trailerTitle(): string;
  /** Plays the current content again (external launch failed, automatic remux retry …). */
  replay(options: PlayOptions): void;
  /** Recent entry of the play. */
  pushRecent(): void;
  onCompleted?(): void;
}

export interface PlayOptions {
  forceLocal?: boolean;
  isAutomaticRetry?: boolean;
}

export interface PlayRoute {
  /** Resolves the source address (waits included); "" or null ends the play. */
  resolveSource(isStale: () => boolean): Promise<string | null>;
  /** What a play sends to the TV while a cast session is active. */
  cast: {
    source(): Promise<string | null>;
    title: string;
    logo: string | null;
    resumeSeconds: number;
    durationSeconds: number;
    contentHref: string;
    context: { vodContext?: unknown; seriesContext?: unknown } | null;
  };
  /** The page's own marks once the source is known (now-playing row, current episode). */
  onRouted?(): void;
}

export interface DetailPlayback {
  play(route: PlayRoute, options?: PlayOptions): Promise<void>;
  retirePlaybackHelpers(): void;
  teardownForReload(): Promise<void>;
  refreshAltButtons(): void;
  setTrailerVisible(): void;
  handle(): PlayerHandle | null;
  pause(): void;
  isStale(gen: number): boolean;
}
