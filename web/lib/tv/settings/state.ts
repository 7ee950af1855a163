// The one state of a TV settings view mount, read and written by the view's
// modules; `afterChange` (set by the index) rebuilds the rows after a change.
import type { PlaylistEntry } from "../../data/creds";
import type { createSettingsRowList } from "./row-list";

export interface SettingsState {
  destroyed: boolean;
  activeId: string;
  activeEntry: PlaylistEntry | null;
  version: string;
  teardowns: Array<() => void>;
  playlistsDialog: HTMLDialogElement | null;
  nameDialog: HTMLDialogElement | null;
  heading: HTMLElement;
  list: ReturnType<typeof createSettingsRowList>;
  buildGen: number;
  afterChange: () => void;
}
