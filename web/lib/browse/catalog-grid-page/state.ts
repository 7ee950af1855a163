// The catalogue page's one state object: its configuration, elements, loaded
// catalogue and filter result, and the controls built around them at mount.
import type { XtreamCreds } from "../../data/creds";
import { buildLanguageVariantIndex, type LanguageVariantIndex } from "../../platform/language-groups";
import type { CategoryPicker } from "../../shell/category-picker";
import type { attachPersonSuggestions, createGridStateRestore, PersonFilter } from "../grid-state";
import type { ListControls, WindowedGrid } from "../grid-view";
import { prepareCatalog, type FilterInput, type PreparedCatalog, type TitleGroup } from "./prepared-catalog";
import { CONFIG, type CatalogKind, type Item, type KindConfig } from "./config";

export interface CatalogPageHooks {
  /** Badge of a series card (watched or progress); films use the watched badge. */
  decorateSeries?(frame: HTMLElement, group: TitleGroup, pid: string): boolean;
  isSeriesWatched?(ids: readonly number[]): boolean;
  seriesMeta?(entry: Item): string;
  onSeriesContextMenu?(group: TitleGroup, entry: Item, anchor: HTMLElement, point: { x: number; y: number }): void;
  onCardBuilt?(card: HTMLElement, group: TitleGroup, pid: string): void;
  /** Runs on a new catalogue before the first filter. */
  beforeFilter?(fromCache: boolean): Promise<void> | void;
  /** Runs on a new catalogue after the first filter. */
  afterCatalog?(): void;
  onHideWatchedEnabled?(): Promise<void> | void;
}

/** The elements, configuration and data of one mounted catalogue page. */
export interface CatalogPageBase {
  readonly kind: CatalogKind;
  readonly cfg: KindConfig;
  readonly hooks: CatalogPageHooks;
  readonly gridEl: HTMLElement | null;
  readonly statusEl: HTMLElement | null;
  readonly heroCount: HTMLElement | null;
  readonly heroCat: HTMLElement | null;
  readonly searchEl: HTMLInputElement | null;
  readonly sortEl: HTMLSelectElement | null;
  pid: string;
  providerName: string;
  creds: Pick<XtreamCreds, "host" | "port" | "user" | "pass">;
  catalog: Item[];
  prepared: PreparedCatalog;
  index: LanguageVariantIndex;
  groups: TitleGroup[];
  genre: { pid: string; sets: Map<string, Set<number>> } | null;
  genreLoading: string;
  filtering: boolean;
  // No-playlist, requires-Xtream or provider error: a warm-up elsewhere must not put the skeleton back.
  terminal: boolean;
  /** Catalogue entries outside every language group; -1 until counted for this catalogue. */
  ungroupedCount: number;
  /** A stored first screen is showing and the catalogue is still being read: filters wait for it. */
  awaitingCatalog: boolean;
  /** The first cards shown from a stored first screen, until the catalogue's own result replaces them. */
  firstScreen: TitleGroup[] | null;
  /** The last filter's inputs and total, as the first screen stored for the next visit records them. */
  lastInput: FilterInput | null;
  lastTotal: number;
}

/** The controls built once at mount around the base. */
export interface CatalogPageWidgets {
  readonly picker: CategoryPicker;
  readonly personFilter: PersonFilter;
  readonly suggestions: ReturnType<typeof attachPersonSuggestions>;
  readonly gridState: ReturnType<typeof createGridStateRestore>;
  readonly grid: WindowedGrid | null;
  readonly controls: ListControls;
}

export type CatalogPageState = CatalogPageBase & CatalogPageWidgets;

export function createPageBase(kind: CatalogKind, hooks: CatalogPageHooks): CatalogPageBase {
  const cfg = CONFIG[kind];
  const $ = <T extends HTMLElement = HTMLElement>(id: string) => document.getElementById(cfg.prefix + id) as T | null;
  return {
    kind,
    cfg,
    hooks,
    gridEl: $("grid"),
    statusEl: $("list-status"),
    heroCount: $("hero-count"),
    heroCat: $("hero-cat"),
    searchEl: $<HTMLInputElement>("search"),
    sortEl: $<HTMLSelectElement>("sort"),
    pid: "",
    providerName: "",
    creds: { host: "", port: "", user: "", pass: "" },
    catalog: [],
    prepared: prepareCatalog([]),
    index: buildLanguageVariantIndex([]),
    groups: [],
    genre: null,
    genreLoading: "",
    filtering: false,
    terminal: false,
    ungroupedCount: -1,
    awaitingCatalog: false,
    firstScreen: null,
    lastInput: null,
    lastTotal: 0,
  };
}
