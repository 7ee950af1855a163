// Catalogue records (live channels, films, series) built from the provider's
// Xtream answers. Pure: the catalogue worker builds them too.

import { normalizeText } from "../platform/text";

export interface ChannelRecord {
  id: number;
  name: string;
  category: string;
  categories?: string[];
  logo: string | null;
  tvgId?: string;
  chno?: number;
  norm: string;
  tvArchive?: number;
  tvArchiveDuration?: number;
  tvgShift?: number | null;
  url?: string;
  isRadio?: boolean;
  catchup?: string | null;
  catchupDays?: number | null;
  catchupSource?: string | null;
  catchupCorrection?: number | null;
  userAgent?: string | null;
  referer?: string | null;
  manifestType?: string | null;
  drmScheme?: string | null;
  licenseKey?: string | null;
  /** Custom playlists: the source channel is missing (then `url` is empty). */
  unresolved?: boolean;
  /** Set by channel edits: the key of the matching edit. */
  overrideKey?: string;
  /** Only in lists that include hidden channels. */
  hidden?: boolean;
}

export interface VodItem {
  id: number;
  name: string;
  logo: string | null;
  year: string;
  rating: string;
  duration: string;
  category: string;
  plot: string;
  added: number;
  norm: string;
  tmdb: number | null;
  container_extension: string | null;
}

export interface SeriesItem {
  id: number;
  name: string;
  logo: string | null;
  year: string;
  rating: string;
  category: string;
  plot: string;
  added: number;
  norm: string;
  tmdb: number | null;
  genre: string;
}

/** Category id (as text) → category name. */
export type CategoryMap = Map<string, string>;

type Item = Record<string, unknown>;

function isPresent(value: unknown): boolean {
  return value !== null && value !== undefined && value !== "";
}

/** The first argument that is neither null, undefined nor "". */
function first(...values: unknown[]): unknown {
  for (const v of values) if (isPresent(v)) return v;
  return undefined;
}

function text(value: unknown): string {
  return isPresent(value) ? String(value) : "";
}

/** A finite number from a number or numeric text, else NaN. */
function num(value: unknown): number {
  if (typeof value === "number") return value;
  if (typeof value === "string" && value.trim() !== "") return Number(value);
  return NaN;
}

function numOr0(value: unknown): number {
  const n = num(value);
  return Number.isFinite(n) ? n : 0;
}

/** A usable record id: finite and not 0. */
function recordId(value: unknown): number | null {
  const n = num(value);
  return Number.isFinite(n) && n !== 0 ? n : null;
}

function nonEmptyText(...values: unknown[]): string | null {
  for (const v of values) if (typeof v === "string" && v !== "") return v;
  return null;
}

function items(list: unknown): Item[] {
  if (!Array.isArray(list)) return [];
  return list.filter((x): x is Item => x !== null && typeof x === "object" && !Array.isArray(x));
}

function categoryIds(item: Item): unknown[] {
  const ids = item.category_ids;
  if (Array.isArray(ids) && ids.length > 0) return ids;
  return item.category_id !== undefined && item.category_id !== null ? [item.category_id] : [];
}

function lookUp(map: CategoryMap | null | undefined, ids: unknown[]): string {
  if (!map || map.size === 0) return "";
  for (const id of ids) {
    const name = map.get(String(id));
    if (name) return name;
  }
  return "";
}

export function buildCategoryMap(answer: unknown): CategoryMap {
  const map: CategoryMap = new Map();
  const list = Array.isArray(answer)
    ? answer
    : answer && typeof answer === "object"
      ? (answer as { categories?: unknown }).categories
      : undefined;
  for (const item of items(list)) {
    if (item.category_id === null || item.category_id === undefined) continue;
    map.set(String(item.category_id), text(item.category_name).trim());
  }
  return map;
}

export function normalizeLiveStreams(list: unknown, map?: CategoryMap | null): ChannelRecord[] {
  const out: ChannelRecord[] = [];
  for (const item of items(list)) {
    const id = recordId(item.stream_id);
    const name = text(item.name);
    if (id === null || name.trim() === "") continue;
    const category = text(item.category_name).trim() || lookUp(map, categoryIds(item));
    const record: ChannelRecord = {
      id,
      name,
      category,
      logo: nonEmptyText(item.stream_icon),
      norm: normalizeText(`${name} ${category}`),
      tvArchive: numOr0(item.tv_archive),
      tvArchiveDuration: numOr0(item.tv_archive_duration),
    };
    const tvgId = text(item.epg_channel_id);
    if (tvgId) record.tvgId = tvgId;
    const chno = recordId(item.num);
    if (chno !== null) record.chno = chno;
    out.push(record);
  }
  return out;
}

/** The film and series category: its own name, else the map's name of its first id. */
function itemCategory(item: Item, map: CategoryMap | null | undefined): string {
  const own = text(item.category_name).trim();
  if (own) return own;
  const ids = categoryIds(item);
  return ids.length > 0 ? lookUp(map, [ids[0]]) : "";
}

function tmdbId(item: Item): number | null {
  return recordId(item.tmdb) ?? recordId(item.tmdb_id);
}

const byName = new Intl.Collator("en", { sensitivity: "base" });

function sortByName<T extends { name: string }>(list: T[]): T[] {
  // Array sort is stable, so equal names keep the provider's order.
  return list.sort((a, b) => byName.compare(a.name, b.name));
}

/** A rating as text; 0 counts as none. */
function ratingText(...values: unknown[]): string {
  for (const v of values) {
    if (!isPresent(v)) continue;
    if (num(v) === 0) continue;
    return String(v);
  }
  return "";
}

export function normalizeVodStreams(list: unknown, map?: CategoryMap | null): VodItem[] {
  const out: VodItem[] = [];
  for (const item of items(list)) {
    const id = recordId(first(item.stream_id, item.id));
    const name = text(first(item.name, item.title));
    if (id === null || name.trim() === "") continue;
    const category = itemCategory(item, map);
    const year = text(first(item.year, item.releaseDate)).trim();
    out.push({
      id,
      name,
      logo: nonEmptyText(item.stream_icon, item.cover),
      year,
      rating: ratingText(item.rating, item.rating_5based, item.vote_average),
      duration: text(first(item.duration, item.runtime, item.duration_secs)),
      category,
      plot: "",
      added: numOr0(item.added),
      norm: normalizeText(`${name} ${category} ${year}`),
      tmdb: tmdbId(item),
      container_extension: nonEmptyText(item.container_extension),
    });
  }
  return sortByName(out);
}

function seriesAdded(item: Item): number {
  for (const v of [item.last_modified, item.added]) {
    const n = num(v);
    if (Number.isFinite(n) && n !== 0) return n;
  }
  if (typeof item.releaseDate === "string" && item.releaseDate.trim() !== "") {
    const ms = Date.parse(item.releaseDate);
    if (Number.isFinite(ms)) return Math.floor(ms / 1000);
  }
  return 0;
}

export function normalizeSeriesList(list: unknown, map?: CategoryMap | null): SeriesItem[] {
  const out: SeriesItem[] = [];
  for (const item of items(list)) {
    const id = recordId(first(item.series_id, item.id));
    const name = text(first(item.name, item.title));
    if (id === null || name.trim() === "") continue;
    const category = itemCategory(item, map);
    const year = text(first(item.year, item.releaseDate, item.release_date)).trim();
    out.push({
      id,
      name,
      logo: nonEmptyText(item.cover, item.stream_icon),
      year,
      rating: text(first(item.rating, item.rating_5based)),
      category,
      plot: text(item.plot),
      added: seriesAdded(item),
      norm: normalizeText(`${name} ${category} ${year}`),
      tmdb: tmdbId(item),
      genre: text(item.genre).trim(),
    });
  }
  return sortByName(out);
}

export type XtreamRecordKind = "live" | "vod" | "series";

/** The records of a list answer: the answer itself, or its `member` or `results` list. */
export function xtreamListOf(value: unknown, member: string): unknown[] {
  if (Array.isArray(value)) return value;
  if (value && typeof value === "object") {
    const o = value as Record<string, unknown>;
    if (Array.isArray(o[member])) return o[member] as unknown[];
    if (Array.isArray(o.results)) return o.results as unknown[];
  }
  return [];
}

/**
 * The records of a kind from the provider's answer texts: the category list
 * (or null without one) and the stream list, whose records stand at the top
 * level, under `member` or under `results`.
 */
export function xtreamRecordsOf(kind: XtreamRecordKind, categoriesText: string | null, streamsText: string | null, member: string): ChannelRecord[] | VodItem[] | SeriesItem[] {
  const map = buildCategoryMap(categoriesText === null ? [] : (JSON.parse(categoriesText) as unknown));
  const list = xtreamListOf(streamsText === null ? null : (JSON.parse(streamsText) as unknown), member);
  return kind === "live" ? normalizeLiveStreams(list, map) : kind === "vod" ? normalizeVodStreams(list, map) : normalizeSeriesList(list, map);
}
