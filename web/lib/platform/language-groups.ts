// Groups the language versions of one title ("EN - Title", "DE - Title") so that
// grids can show one card per title in the user's preferred language.

import { splitLanguageTag, titlePrefixFacts } from "./content-language";
import { primaryTitleSource } from "./tmdb-match";
import { normalizeText } from "./text";

export interface LanguageGroup {
  key: string;
  entryIds: number[];
  tags: string[];
  multiVariant: boolean;
}

/**
 * The language groups of one catalogue. Lookups by id answer for the id's
 * entry (for an id the catalogue holds twice, as a map written entry by entry
 * would: its last entry's tag and quality, the key given last); `undefined`
 * for an id the catalogue does not hold.
 */
export interface LanguageVariantIndex {
  /** The language tag of the entry's title prefix ("EN"), null without one. */
  tagOf(id: number): string | null | undefined;
  /** How many quality tokens ("4K", "HDR" …) the entry's title prefix has; fewer shows first. */
  qualityOf(id: number): number | undefined;
  /** The key of the entry's group: "t:<TMDB id>", "n:<title>|<year>", or "e:<id>" for an entry shown alone. */
  keyOf(id: number): string | undefined;
  /** Whether the catalogue holds the id. */
  has(id: number): boolean;
  /** The group of a key (the same object each time). */
  group(key: string): LanguageGroup | undefined;
  /** How many groups (distinct keys) the catalogue has. */
  readonly groupCount: number;
  /**
   * For the list the index was built from (null for another list): a number
   * per position, equal for positions shown under the same key and below
   * `count`, and the group of a number.
   */
  keyNumbers(list: readonly unknown[]): KeyNumbers | null;
  /**
   * The same answers as maps (id → key, id → tag, key → group, id → quality
   * rank), made on first read for callers that take maps; the lookups above
   * answer without them.
   */
  readonly keyByEntryId: ReadonlyMap<number, string>;
  readonly tagByEntryId: ReadonlyMap<number, string | null>;
  readonly groupsByKey: ReadonlyMap<string, LanguageGroup>;
  readonly qualityRankByEntryId: ReadonlyMap<number, number>;
  /**
   * What the index read from the titles, in a form IndexedDB stores (typed
   * arrays, a few strings), for `buildLanguageVariantIndex` to start from on the
   * next visit instead of reading every title again; null when ids repeat.
   */
  storedForm(): StoredLanguageIndex | null;
  /** Whether the index was started from a stored form (its titles were not read again). */
  reusedStoredForm(): boolean;
}

/** The stored form of an index: by catalogue position, for the catalogue of the fingerprint. */
export interface StoredLanguageIndex {
  version: 1;
  count: number;
  /** `entriesFingerprint` of the catalogue the index was built over. */
  fingerprint: number;
  /** Distinct tags; a position's code is 0 without a tag, else its tag's place + 1. */
  tagNames: string[];
  tagCodes: Uint16Array;
  quality: Int32Array;
  /** Per position: -2 not an object, -1 alone, else its group's number (TMDB groups first). */
  groupOf: Int32Array;
  tmdbIds: Float64Array;
  /** Keys of the named groups, numbered after the TMDB groups. */
  namedKeys: string[];
}

const STORED_VERSION = 1;

/**
 * An array of `n` slots filled by pushing: engines keep such an array in one
 * contiguous block, where `new Array(n)` of a large n may be kept as a sparse map.
 */
export function denseArray<T>(n: number, value: T): T[] {
  const out: T[] = [];
  for (let i = 0; i < n; i++) out.push(value);
  return out;
}

/**
 * A 32-bit hash of everything the index reads from a list (each entry's
 * presence, id, name, year and TMDB id), so a stored form is taken only for
 * the list it was made from.
 */
export function entriesFingerprint(entries: readonly unknown[]): number {
  let h = 0x811c9dc5 ^ entries.length;
  const mix = (x: number) => {
    h = Math.imul(h ^ x, 0x01000193);
  };
  const text = (v: string) => {
    mix(v.length);
    for (let i = 0; i < v.length; i++) mix(v.charCodeAt(i));
  };
  const value = (v: unknown) => {
    if (typeof v === "string") text(v);
    else if (typeof v === "number") {
      mix(0x10000 + (v | 0));
      mix(Math.floor(v / 4294967296) | 0);
      if (!Number.isInteger(v)) text(String(v));
    } else if (v === null || v === undefined) mix(v === null ? 0x20001 : 0x20002);
    else text(typeof v + ":" + String(v));
  };
  for (const e of entries) {
    if (!e || typeof e !== "object") {
      mix(0x30000);
      continue;
    }
    const entry = e as VariantEntry;
    value(entry.id);
    value(entry.name);
    value(entry.year);
    value(entry.tmdb);
  }
  return h >>> 0;
}

export interface KeyNumbers {
  of: Int32Array;
  count: number;
  group(n: number): LanguageGroup;
}

export interface VariantEntry {
  id: number | string;
  name: string;
  year?: unknown;
  tmdb?: unknown;
}

export interface DisplayGroup<T> {
  key: string;
  entries: T[];
  tags: string[];
  globalEntryIds: number[];
  displayEntry: T;
}

// An entry that is not an object, and an entry outside every named or TMDB group.
const ABSENT = -2;
const ALONE = -1;
// A title slot's TMDB group before one is seen, and once a second one is.
const NO_TMDB = -2;
const TWO_TMDB = -1;

/** The last position of each id: a table over a compact range of whole ids, else a map. */
class IdPositions {
  readonly repeated: boolean;
  private readonly table: Int32Array | null = null;
  private readonly min: number = 0;
  private readonly map: Map<number, number> | null = null;

  constructor(ids: Float64Array, present: Uint8Array) {
    const n = ids.length;
    let min = Infinity;
    let max = -Infinity;
    let whole = true;
    for (let p = 0; p < n && whole; p++) {
      if (!present[p]) continue;
      const id = ids[p]!;
      if (!Number.isInteger(id)) whole = false;
      else {
        if (id < min) min = id;
        if (id > max) max = id;
      }
    }
    let repeated = false;
    if (whole && (min === Infinity || max - min <= 4 * n + 1024)) {
      const table = new Int32Array(min === Infinity ? 0 : max - min + 1).fill(-1);
      for (let p = 0; p < n; p++) {
        if (!present[p]) continue;
        const at = ids[p]! - min;
        if (table[at]! >= 0) repeated = true;
        table[at] = p;
      }
      this.table = table;
      this.min = min;
    } else {
      const map = new Map<number, number>();
      for (let p = 0; p < n; p++) {
        if (!present[p]) continue;
        const known = map.size;
        map.set(ids[p]!, p);
        if (map.size === known) repeated = true;
      }
      this.map = map;
    }
    this.repeated = repeated;
  }

  /** The id's last position, -1 for an id not held. */
  last(id: number): number {
    if (this.table) {
      const p = this.table[id - this.min];
      return p === undefined ? -1 : p;
    }
    return this.map!.get(id) ?? -1;
  }
}

/** What the index knows by position, read from the titles or restored from a stored form. */
interface IndexFacts {
  tags: Array<string | null>;
  quality: Int32Array;
  /** Per position: ABSENT, ALONE, or a group number (TMDB groups first, then named ones). */
  groupOf: Int32Array;
  tmdbIds: ArrayLike<number>;
  tmdbNumber: Map<number, number>;
  /** Groups other than the entries alone. */
  groupCount: number;
  /** The key of named group `g`, given its first position. */
  namedKey(g: number, firstPosition: number): string;
  /** For an id held twice, the position whose key counts (null when no id repeats). */
  owner: Map<number, number> | null;
}

/**
 * One pass reads each entry's prefix, title and TMDB id into arrays by
 * position; titles (a map of the variant, chained by year) find the one TMDB
 * group they join; names with two or more tags become named groups. Each
 * position ends with its group's number (or stands alone).
 */
function readTitles(list: readonly unknown[], ids: Float64Array, at: IdPositions): IndexFacts {
  const n = list.length;
  const tags: Array<string | null> = [];
  const quality = new Int32Array(n);
  const variants: Array<string | null> = [];
  const years: Array<string | null> = [];
  const groupOf = new Int32Array(n);
  const tmdbNumber = new Map<number, number>();
  const tmdbIds: number[] = [];

  for (let p = 0; p < n; p++) {
    const entry = list[p] as VariantEntry | null | undefined;
    if (!entry || typeof entry !== "object") {
      tags.push(null);
      variants.push(null);
      years.push(null);
      groupOf[p] = ABSENT;
      continue;
    }
    const name = typeof entry.name === "string" ? entry.name : "";
    const prefix = titlePrefixFacts(name);
    tags.push(prefix.tag);
    quality[p] = prefix.quality;
    // normalizeText collapses and trims white space itself, so the title's
    // first variant is normalised as found, not tidied first.
    const parsed = primaryTitleSource(prefix.tag ? prefix.rest : name);
    const variant = normalizeText(parsed.text);
    if (variant) {
      variants.push(variant);
      years.push(parsed.year !== null ? String(parsed.year) : entry.year == null ? "" : String(entry.year));
    } else {
      variants.push(null);
      years.push(null);
    }
    const t = entry.tmdb;
    if (typeof t === "number" && Number.isFinite(t) && t > 0) {
      let g = tmdbNumber.get(t);
      if (g === undefined) {
        g = tmdbIds.length;
        tmdbIds.push(t);
        tmdbNumber.set(t, g);
      }
      groupOf[p] = g;
    } else groupOf[p] = ALONE;
  }

  const repeated = at.repeated;
  // A title without a variant is its entry's own ("e:<id>"): it can meet another
  // entry only when the id is held twice.
  const titleOf = (p: number) => variants[p] ?? (repeated ? "e:" + ids[p] : null);
  const tagAt = repeated ? (p: number) => tags[at.last(ids[p]!)]! : (p: number) => tags[p]!;

  // Title slots of the entries without a TMDB id: the first slot of a variant, chained by year.
  const slotFirst = new Map<string, number>();
  const slotYear: Array<string | null> = [];
  const slotNext: number[] = [];
  const slotOf = new Int32Array(n).fill(-1);
  const findSlot = (variant: string, year: string | null) => {
    for (let s = slotFirst.get(variant) ?? -1; s >= 0; s = slotNext[s]!) if (slotYear[s] === year) return s;
    return -1;
  };
  for (let p = 0; p < n; p++) {
    if (groupOf[p] !== ALONE) continue;
    const variant = titleOf(p);
    if (variant === null) continue;
    const year = years[p]!;
    let s = findSlot(variant, year);
    if (s < 0) {
      s = slotYear.length;
      slotYear.push(year);
      slotNext.push(slotFirst.get(variant) ?? -1);
      slotFirst.set(variant, s);
    }
    slotOf[p] = s;
  }
  const slots = slotYear.length;

  // The one TMDB group each title has among the entries with one.
  const slotTmdb = new Int32Array(slots).fill(NO_TMDB);
  if (slots) {
    for (let p = 0; p < n; p++) {
      const g = groupOf[p]!;
      if (g < 0) continue;
      const variant = titleOf(p);
      if (variant === null) continue;
      const s = findSlot(variant, years[p]!);
      if (s < 0) continue;
      const had = slotTmdb[s]!;
      if (had === NO_TMDB) slotTmdb[s] = g;
      else if (had >= 0 && had !== g) slotTmdb[s] = TWO_TMDB;
    }
  }

  // Entries join their title's TMDB group; the others wait in their slot, which
  // notes its first tag and whether a second one appears.
  const slotTag: Array<string | null> = denseArray<string | null>(slots, null);
  const slotMulti = new Uint8Array(slots);
  for (let p = 0; p < n; p++) {
    const s = slotOf[p]!;
    if (s < 0) continue;
    const g = slotTmdb[s]!;
    if (g >= 0) {
      groupOf[p] = g;
      continue;
    }
    const t = tagAt(p);
    if (!t) continue;
    const first = slotTag[s];
    if (first === null) slotTag[s] = t;
    else if (first !== t) slotMulti[s] = 1;
  }

  // Named groups: the tagged entries of a title with two or more tags.
  const tmdbCount = tmdbIds.length;
  let groupCount = tmdbCount;
  const namedSlot: number[] = [];
  if (slots) {
    const slotGroup = new Int32Array(slots).fill(-1);
    for (let p = 0; p < n; p++) {
      if (groupOf[p] !== ALONE) continue;
      const s = slotOf[p]!;
      if (s < 0 || !slotMulti[s] || !tagAt(p)) continue;
      let g = slotGroup[s]!;
      if (g < 0) {
        g = slotGroup[s] = groupCount++;
        namedSlot.push(s);
      }
      groupOf[p] = g;
    }
  }

  // For an id held twice, the entry whose key was given last, in the order a
  // map written entry by entry gives them: TMDB entries, the entries that join
  // a TMDB group by title, then title by title its untagged entries and its
  // tagged ones.
  let owner: Map<number, number> | null = null;
  if (repeated) {
    owner = new Map();
    for (let p = 0; p < n; p++) if (groupOf[p]! >= 0 && groupOf[p]! < tmdbCount && slotOf[p]! < 0) owner.set(ids[p]!, p);
    for (let p = 0; p < n; p++) if (groupOf[p]! >= 0 && groupOf[p]! < tmdbCount && slotOf[p]! >= 0) owner.set(ids[p]!, p);
    const waiting: number[][] = [];
    const slotOrder: number[] = [];
    for (let p = 0; p < n; p++) {
      const s = slotOf[p]!;
      if (s < 0 || (groupOf[p]! >= 0 && groupOf[p]! < tmdbCount)) continue;
      if (!waiting[s]) {
        waiting[s] = [];
        slotOrder.push(s);
      }
      waiting[s]!.push(p);
    }
    for (const s of slotOrder) {
      for (const p of waiting[s]!) if (!tagAt(p)) owner.set(ids[p]!, p);
      for (const p of waiting[s]!) if (tagAt(p)) owner.set(ids[p]!, p);
    }
  }

  const namedKey = (g: number, firstPosition: number) => {
    const year = slotYear[namedSlot[g - tmdbCount]!];
    const variant = titleOf(firstPosition)!;
    return "n:" + (year === null ? variant : variant + "|" + year);
  };
  return { tags, quality, groupOf, tmdbIds, tmdbNumber, groupCount, namedKey, owner };
}

/** The facts of a stored form, when it was made over this list; else null. */
function restoreFacts(stored: StoredLanguageIndex | null | undefined, list: readonly unknown[], at: IdPositions): IndexFacts | null {
  if (!stored || stored.version !== STORED_VERSION || stored.count !== list.length || at.repeated) return null;
  const { tagNames, tagCodes, quality, groupOf, tmdbIds, namedKeys } = stored;
  const n = list.length;
  if (tagCodes?.length !== n || quality?.length !== n || groupOf?.length !== n || !tmdbIds || !Array.isArray(namedKeys) || !Array.isArray(tagNames)) return null;
  if (stored.fingerprint !== entriesFingerprint(list)) return null;
  const tags: Array<string | null> = denseArray<string | null>(n, null);
  for (let p = 0; p < n; p++) {
    const c = tagCodes[p]!;
    tags[p] = c === 0 ? null : tagNames[c - 1] ?? null;
  }
  const tmdbNumber = new Map<number, number>();
  for (let g = 0; g < tmdbIds.length; g++) tmdbNumber.set(tmdbIds[g]!, g);
  const tmdbCount = tmdbIds.length;
  return {
    tags,
    quality,
    groupOf,
    tmdbIds,
    tmdbNumber,
    groupCount: tmdbCount + namedKeys.length,
    namedKey: (g) => namedKeys[g - tmdbCount]!,
    owner: null,
  };
}

/**
 * The language groups of a catalogue: the titles are read (see readTitles), or
 * taken from `stored` when that is the stored form of an index over the same
 * entries. Group objects, keys and tag lists are made only for the groups that
 * are read.
 *
 * It answers as a map written entry by entry would (the reference forms in the
 * tests): for an id the catalogue holds twice, the last entry's tag and
 * quality, and the key given last.
 */
export function buildLanguageVariantIndex(entries: readonly VariantEntry[], stored?: StoredLanguageIndex | null): LanguageVariantIndex {
  const list: readonly unknown[] = entries ?? [];
  const n = list.length;
  const present = new Uint8Array(n);
  const ids = new Float64Array(n);
  for (let p = 0; p < n; p++) {
    const entry = list[p] as VariantEntry | null | undefined;
    if (!entry || typeof entry !== "object") ids[p] = NaN;
    else {
      present[p] = 1;
      ids[p] = Number(entry.id);
    }
  }
  const at = new IdPositions(ids, present);
  const repeated = at.repeated;
  const restored = restoreFacts(stored, list, at);
  const facts = restored ?? readTitles(list, ids, at);
  const { tags, quality, groupOf, tmdbIds, tmdbNumber, groupCount, owner } = facts;
  const tmdbCount = tmdbIds.length;

  // Each group's positions in catalogue order.
  const start = new Int32Array(groupCount + 1);
  for (let p = 0; p < n; p++) if (groupOf[p]! >= 0) start[groupOf[p]! + 1]!++;
  for (let g = 0; g < groupCount; g++) start[g + 1]! += start[g]!;
  const members = new Int32Array(start[groupCount]!);
  const fill = start.slice(0, groupCount);
  for (let p = 0; p < n; p++) if (groupOf[p]! >= 0) members[fill[groupOf[p]!]!++] = p;

  // Entries alone: one group each (one per id when ids repeat).
  let aloneIds: Set<number> | null = null;
  let aloneCount = 0;
  if (repeated) {
    aloneIds = new Set();
    for (let p = 0; p < n; p++) if (groupOf[p] === ALONE) aloneIds.add(ids[p]!);
    aloneCount = aloneIds.size;
  } else for (let p = 0; p < n; p++) if (groupOf[p] === ALONE) aloneCount++;

  const tagOfId = (id: number) => tags[at.last(id)]!;
  const distinctTags = (groupIds: readonly number[]) => {
    const out: string[] = [];
    for (const id of groupIds) {
      const t = tagOfId(id);
      if (t && !out.includes(t)) out.push(t);
    }
    return out;
  };

  const keys: Array<string | undefined> = denseArray<string | undefined>(groupCount, undefined);
  const groupKey = (g: number) => {
    let key = keys[g];
    if (key === undefined) {
      key = g < tmdbCount ? "t:" + tmdbIds[g] : facts.namedKey(g, members[start[g]!]!);
      keys[g] = key;
    }
    return key;
  };
  const groups: Array<LanguageGroup | undefined> = denseArray<LanguageGroup | undefined>(groupCount, undefined);
  const groupByNumber = (g: number): LanguageGroup => {
    let group = groups[g];
    if (!group) {
      const groupIds: number[] = [];
      for (let i = start[g]!; i < start[g + 1]!; i++) groupIds.push(ids[members[i]!]!);
      // A TMDB group lists its ids by their last place when ids repeat.
      if (repeated && g < tmdbCount && groupIds.length > 1) groupIds.sort((a, b) => at.last(a) - at.last(b));
      group = { key: groupKey(g), entryIds: groupIds, tags: distinctTags(groupIds), multiVariant: g >= tmdbCount || groupIds.length > 1 };
      groups[g] = group;
    }
    return group;
  };
  // Groups of entries alone, made when read: by position, or by id when ids repeat.
  const aloneByPosition: Array<LanguageGroup | undefined> = repeated ? [] : denseArray<LanguageGroup | undefined>(n, undefined);
  const aloneById = new Map<number, LanguageGroup>();
  const aloneGroup = (id: number, p: number): LanguageGroup => {
    let group = repeated ? aloneById.get(id) : aloneByPosition[p];
    if (!group) {
      const t = tagOfId(id);
      group = { key: "e:" + id, entryIds: [id], tags: t ? [t] : [], multiVariant: false };
      if (repeated) aloneById.set(id, group);
      else aloneByPosition[p] = group;
    }
    return group;
  };
  const ownerOf = (id: number) => (owner ? owner.get(id) ?? -1 : at.last(id));
  let namedKeys: Map<string, number> | null = null;
  let numbers: KeyNumbers | null = null;
  let maps: { keys: Map<number, string>; tags: Map<number, string | null>; groups: Map<string, LanguageGroup>; ranks: Map<number, number> } | null = null;
  const asMaps = () => {
    if (maps) return maps;
    const made = { keys: new Map<number, string>(), tags: new Map<number, string | null>(), groups: new Map<string, LanguageGroup>(), ranks: new Map<number, number>() };
    for (let p = 0; p < n; p++) {
      if (!present[p]) continue;
      const id = ids[p]!;
      const last = at.last(id);
      made.tags.set(id, tags[last]!);
      made.ranks.set(id, quality[last]!);
      const owner = ownerOf(id);
      const g = groupOf[owner]!;
      made.keys.set(id, g >= 0 ? groupKey(g) : "e:" + id);
      if (groupOf[p] === ALONE) made.groups.set("e:" + id, aloneGroup(id, p));
    }
    for (let g = 0; g < groupCount; g++) made.groups.set(groupKey(g), groupByNumber(g));
    return (maps = made);
  };

  const storedForm = (): StoredLanguageIndex | null => {
    if (repeated) return null;
    const tagNames: string[] = [];
    const codeOf = new Map<string, number>();
    const tagCodes = new Uint16Array(n);
    for (let p = 0; p < n; p++) {
      const t = tags[p];
      if (!t) continue;
      let c = codeOf.get(t);
      if (c === undefined) {
        if (tagNames.length >= 0xfffe) return null;
        tagNames.push(t);
        c = tagNames.length;
        codeOf.set(t, c);
      }
      tagCodes[p] = c;
    }
    const namedKeys: string[] = [];
    for (let g = tmdbCount; g < groupCount; g++) namedKeys.push(groupKey(g));
    return {
      version: STORED_VERSION,
      count: n,
      fingerprint: entriesFingerprint(list),
      tagNames,
      tagCodes,
      quality: quality.slice(),
      groupOf: groupOf.slice(),
      tmdbIds: Float64Array.from(tmdbIds),
      namedKeys,
    };
  };

  return {
    storedForm,
    reusedStoredForm: () => restored !== null,
    get keyByEntryId() {
      return asMaps().keys;
    },
    get tagByEntryId() {
      return asMaps().tags;
    },
    get groupsByKey() {
      return asMaps().groups;
    },
    get qualityRankByEntryId() {
      return asMaps().ranks;
    },
    tagOf(id) {
      const p = at.last(id);
      return p < 0 ? undefined : tags[p];
    },
    qualityOf(id) {
      const p = at.last(id);
      return p < 0 ? undefined : quality[p];
    },
    keyOf(id) {
      const p = ownerOf(id);
      if (p < 0) return undefined;
      const g = groupOf[p]!;
      return g >= 0 ? groupKey(g) : "e:" + ids[p];
    },
    has(id) {
      return at.last(id) >= 0;
    },
    group(key) {
      const kind = key.slice(0, 2);
      if (kind === "t:") {
        const t = Number(key.slice(2));
        const g = "t:" + t === key ? tmdbNumber.get(t) : undefined;
        return g === undefined ? undefined : groupByNumber(g);
      }
      if (kind === "n:") {
        if (!namedKeys) {
          namedKeys = new Map();
          for (let g = tmdbCount; g < groupCount; g++) namedKeys.set(groupKey(g), g);
        }
        const g = namedKeys.get(key);
        return g === undefined ? undefined : groupByNumber(g);
      }
      if (kind === "e:") {
        const id = Number(key.slice(2));
        if ("e:" + id !== key) return undefined;
        const p = at.last(id);
        const alone = aloneIds ? aloneIds.has(id) : p >= 0 && groupOf[p] === ALONE;
        return alone ? aloneGroup(id, p) : undefined;
      }
      return undefined;
    },
    groupCount: groupCount + aloneCount,
    keyNumbers(of) {
      if (of !== list) return null;
      if (numbers) return numbers;
      if (!repeated) {
        const byPosition = new Int32Array(n);
        for (let p = 0; p < n; p++) byPosition[p] = groupOf[p]! >= 0 ? groupOf[p]! : groupCount + p;
        numbers = { of: byPosition, count: groupCount + n, group: (k) => (k < groupCount ? groupByNumber(k) : aloneGroup(ids[k - groupCount]!, k - groupCount)) };
      } else {
        const byKey = new Map<string, number>();
        const found: LanguageGroup[] = [];
        const byPosition = new Int32Array(n);
        for (let p = 0; p < n; p++) {
          const key = this.keyOf(ids[p]!) ?? "e:" + ids[p];
          let k = byKey.get(key);
          if (k === undefined) {
            k = found.length;
            found.push(this.group(key) ?? aloneGroup(ids[p]!, p));
            byKey.set(key, k);
          }
          byPosition[p] = k;
        }
        numbers = { of: byPosition, count: found.length, group: (k) => found[k]! };
      }
      return numbers;
    },
  };
}

const indexes = new WeakMap<object, LanguageVariantIndex>();

/** The index of a list, built once per list object (from `stored` when that is the stored form of an index over it). */
export function getLanguageVariantIndex(entries: readonly VariantEntry[], stored?: StoredLanguageIndex | null): LanguageVariantIndex {
  let index = indexes.get(entries);
  if (!index) {
    index = buildLanguageVariantIndex(entries, stored);
    indexes.set(entries, index);
  }
  return index;
}

export function createLanguageIndexMemo(): (playlistId: string, catalog: readonly VariantEntry[]) => LanguageVariantIndex {
  let last: { playlistId: string; catalog: readonly VariantEntry[]; index: LanguageVariantIndex } | null = null;
  return (playlistId, catalog) => {
    if (last && last.playlistId === playlistId && last.catalog === catalog) return last.index;
    const index = buildLanguageVariantIndex(catalog);
    last = { playlistId, catalog, index };
    return index;
  };
}

/**
 * The id to show among a group's versions: among the ids with the first
 * preferred tag that has any, else the untagged ones, else all, the one with
 * the lowest quality rank (first on ties). Tags and ranks come from maps or from an
 * index's lookups.
 */
export function pickDisplayVariant(
  ids: readonly number[],
  tags: ReadonlyMap<number, string | null> | Pick<LanguageVariantIndex, "tagOf" | "qualityOf">,
  preferredTags: readonly string[],
  ranks?: ReadonlyMap<number, number>,
): number | undefined {
  const index = "tagOf" in tags ? tags : null;
  const tagOf = index ? (id: number) => index.tagOf(id) : (id: number) => (tags as ReadonlyMap<number, string | null>).get(id);
  const rankOf = ranks ? (id: number) => ranks.get(id) : index ? (id: number) => index.qualityOf(id) : () => undefined;
  let deciding: readonly number[] | null = null;
  for (const tag of preferredTags ?? []) {
    const hit = ids.filter((id) => tagOf(id) === tag);
    if (hit.length) {
      deciding = hit;
      break;
    }
  }
  if (!deciding) {
    const untagged = ids.filter((id) => !tagOf(id));
    deciding = untagged.length ? untagged : ids;
  }
  let best: number | undefined;
  let bestRank = Infinity;
  for (const id of deciding) {
    const rank = rankOf(id) ?? 0;
    if (rank < bestRank) {
      best = id;
      bestRank = rank;
    }
  }
  return best;
}

export function groupLanguageVariants<T extends VariantEntry>(
  entries: readonly T[],
  index: LanguageVariantIndex,
  preferredTags: readonly string[] = [],
): DisplayGroup<T>[] {
  const groups = new Map<string, T[]>();
  for (const entry of entries ?? []) {
    const id = Number(entry.id);
    const key = index.keyOf(id) ?? "e:" + id;
    const list = groups.get(key);
    if (list) list.push(entry);
    else groups.set(key, [entry]);
  }
  const out: DisplayGroup<T>[] = [];
  for (const [key, list] of groups) {
    const known = index.group(key);
    const firstTag = index.tagOf(Number(list[0].id)) ?? splitLanguageTag(list[0].name ?? "").tag;
    const ids = list.map((e) => Number(e.id));
    const shown = pickDisplayVariant(ids, index, preferredTags);
    out.push({
      key,
      entries: list,
      tags: known ? known.tags : firstTag ? [firstTag] : [],
      globalEntryIds: known ? known.entryIds : [Number(list[0].id)],
      displayEntry: list.find((e) => Number(e.id) === shown) ?? list[0],
    });
  }
  return out;
}

export function variantMatchesLanguage(tags: readonly string[] | null | undefined, tag: string | null | undefined): boolean {
  if (!tag) return true;
  if (!tags || !tags.length) return true;
  return tags.includes(tag);
}

export function isLanguageGroupingStoredOn(): boolean {
  try {
    return localStorage.getItem("xt_lang_grouping") === "1";
  } catch {
    return false;
  }
}
