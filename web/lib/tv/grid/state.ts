// The catalogue grid view's state: what one view (films or series) keeps
// across mounts, and the one state of a mount, read and written by its modules.
import type { createActionSheet } from "../../kit/action-sheet";
import type { XtreamCreds } from "../../data/creds";
import type { FilterBar } from "./filter-bar";
import type { Entry, GridKind, GridKindConfig, TvGridState } from "./model";
import type { VirtualGrid } from "./virtual-grid";

export const PREPAINT_COUNT = 30;

export type ActionSheet = ReturnType<typeof createActionSheet>;

/** One view's memory across mounts: its kind, the last playlist and a prepainted column. */
export interface GridViewMemo {
  kind: GridKind;
  cfg: GridKindConfig;
  railId: string;
  lastPlaylist: string | null;
  prepainted: { root: HTMLElement; column: HTMLElement; grid: VirtualGrid } | null;
}

export interface GridState {
  f: GridViewMemo;
  kind: GridKind;
  cfg: GridKindConfig;
  alive: boolean;
  column: HTMLElement;
  titleEl: HTMLElement;
  countEl: HTMLElement;
  grid: VirtualGrid;
  sheet: ActionSheet;
  bar: FilterBar;
  pid: string;
  creds: XtreamCreds | null;
  catalogue: Entry[];
  state: TvGridState;
  genreSets: Map<string, Set<number>> | null;
  loadGen: number;
  filterGen: number;
  firstPass: boolean;
  shownNonEmpty: boolean;
  userActed: boolean;
  focusedOnce: boolean;
  cleanups: Array<() => void>;
}
