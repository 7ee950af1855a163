// One category picker's state: its options, elements and open/list flags, and
// the per-playlist reads (kind, hidden, allowed, mode, sort) the modules share.
import { translate } from "../../platform/i18n";
import { getAllowedCategories, getCategoryMode, getCategorySort, getHiddenCategories, resolveEpgKind } from "../../data/preferences";
import { readStored, setGenreLabels, type CategoryPickerOptions, type GenreIndex } from "./model";

export interface PickerState {
  readonly options: CategoryPickerOptions;
  readonly trigger: HTMLElement | null;
  readonly label: HTMLElement | null;
  readonly dialog: HTMLDialogElement | null;
  readonly closeBtn: HTMLElement | null;
  readonly search: HTMLInputElement | null;
  readonly listEl: HTMLElement | null;
  readonly status: HTMLElement | null;
  readonly selectActions: HTMLElement | null;
  readonly showSelectedBtn: HTMLElement | null;
  readonly selectAllBtn: HTMLElement | null;
  readonly clearBtn: HTMLElement | null;
  readonly syncInput: HTMLInputElement | null;
  readonly sortButtons: HTMLElement[];
  readonly modeButtons: HTMLElement[];
  readonly genreKind: "vod" | "series" | null;
  active: string;
  dirty: boolean;
  genresDirty: boolean;
  hiddenExpanded: boolean;
  showSelectedOnly: boolean;
  genreIndex: GenreIndex | null;
  genreFor: string;
  searchTimer: ReturnType<typeof setTimeout> | null;
  readonly listeners: Array<[string, EventListener]>;
}

export function createPickerState(options: CategoryPickerOptions): PickerState {
  const $ = <T extends HTMLElement = HTMLElement>(suffix: string) =>
    document.getElementById(options.idPrefix + suffix) as T | null;
  const trigger = $("-trigger");
  const label = $("-label");
  const dialog = $<HTMLDialogElement>("-dialog");
  const closeBtn = $("-close");
  const search = $<HTMLInputElement>("-search");
  const listEl = $("-list");
  const status = $("-list-status");
  const selectActions = $("-select-actions");
  const showSelectedBtn = $("-show-selected");
  const selectAllBtn = $("-select-all");
  const clearBtn = $("-select-clear");
  const syncInput = $<HTMLInputElement>("-sync-input");
  const sortButtons = ["default", "az", "za"].map((s) => $(`-sort-${s}`)).filter((b): b is HTMLElement => !!b);
  const modeButtons = ["hide", "select"].map((m) => $(`-mode-${m}`)).filter((b): b is HTMLElement => !!b);
  if (options.genres) setGenreLabels(options.genres.list);

  return {
    options,
    trigger,
    label,
    dialog,
    closeBtn,
    search,
    listEl,
    status,
    selectActions,
    showSelectedBtn,
    selectAllBtn,
    clearBtn,
    syncInput,
    sortButtons,
    modeButtons,
    genreKind: options.kind === "vod" || options.kind === "series" ? options.kind : null,
    active: readStored(options.activeCatStorageKey),
    dirty: true,
    genresDirty: true,
    hiddenExpanded: false,
    showSelectedOnly: false,
    genreIndex: null,
    genreFor: "",
    searchTimer: null,
    listeners: [],
  };
}

export const pid = (s: PickerState) => s.options.getActivePlaylistId() || "";
export const filterKind = (s: PickerState): string => {
  if (s.options.kind !== "epg") return s.options.kind;
  const p = pid(s);
  return p ? resolveEpgKind(p) : "live";
};
export const pseudoKind = (s: PickerState) => s.options.pseudoRowKind ?? (s.options.kind === "epg" ? "live" : s.options.kind);
export const hidden = (s: PickerState) => (pid(s) ? getHiddenCategories(pid(s), filterKind(s)) : new Set<string>());
export const allowed = (s: PickerState) => (pid(s) ? getAllowedCategories(pid(s), filterKind(s)) : new Set<string>());
export const mode = (s: PickerState): "hide" | "select" => (pid(s) ? getCategoryMode(pid(s), filterKind(s)) : "hide");
export const sortMode = (s: PickerState) => (pid(s) ? getCategorySort(pid(s), filterKind(s)) : "default");
export const uncategorised = () => translate("list.uncategorized");
export const isOpen = (s: PickerState) => !!s.dialog?.open;

export function categoryPassesFilter(s: PickerState, name: string): boolean {
  if (mode(s) === "select") {
    const a = allowed(s);
    return a.size === 0 || a.has(name);
  }
  return !hidden(s).has(name);
}
