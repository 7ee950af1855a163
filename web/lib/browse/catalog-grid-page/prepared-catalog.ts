// The catalogue itself, page-free: the per-catalogue preparation (positions, ratings,
// name order, language group numbers) and the filter that groups and sorts it.
import { parseRating } from "../../platform/format";
import { GENRE_CATEGORY_PREFIX } from "../../data/genre-index";
import { pickDisplayVariant, type LanguageVariantIndex } from "../../platform/language-groups";
import type { Id } from "../../data/preferences";
import { matchScore, normalizeText } from "../../platform/text";
import { FAVORITES, RECENTS, type Item } from "./config";

export interface TitleGroup {
  key: string;
  entries: Item[];
  tags: string[];
  globalEntryIds: number[];
  displayEntry: Item;
  maxScore: number;
  maxAdded: number;
}

/** Per-catalogue work done once: positions, parsed ratings, name order, group numbers. */
export interface PreparedCatalog {
  items: Item[];
  positionById: Map<number, number>;
  ratings: Float64Array;
  added: Float64Array;
  nameRank(): Int32Array;
  /** Language group number of every position (positions without a group get their own). */
  groupNumbers(index: LanguageVariantIndex): GroupNumbers;
}

interface GroupInfo {
  key: string;
  tags: string[];
  globalEntryIds: number[];
}

interface GroupNumbers {
  groupOf: Int32Array;
  keys: string[];
  /** Key, tags and variant ids of a group number, worked out once per catalogue. */
  info(n: number, first: Item): GroupInfo;
}

function ungroupedInfo(index: LanguageVariantIndex, first: Item): GroupInfo {
  const id = Number(first.id);
  const tag = index.tagByEntryId.get(id) ?? null;
  return { key: "e:" + id, tags: tag ? [tag] : [], globalEntryIds: [id] };
}

const collator = new Intl.Collator("en", { sensitivity: "base" });

export function prepareCatalog(items: Item[]): PreparedCatalog {
  const positionById = new Map<number, number>();
  const ratings = new Float64Array(items.length);
  const added = new Float64Array(items.length);
  items.forEach((it, i) => {
    if (!positionById.has(Number(it.id))) positionById.set(Number(it.id), i);
    ratings[i] = parseRating(it.rating);
    added[i] = typeof it.added === "number" && Number.isFinite(it.added) && it.added > 0 ? it.added : 0;
  });
  let rank: Int32Array | null = null;
  let numbers: (GroupNumbers & { index: LanguageVariantIndex }) | null = null;
  return {
    items,
    positionById,
    ratings,
    added,
    nameRank() {
      if (rank) return rank;
      const order = items.map((_, i) => i);
      order.sort((a, b) => collator.compare(items[a]!.name ?? "", items[b]!.name ?? "") || a - b);
      rank = new Int32Array(items.length);
      order.forEach((pos, r) => (rank![pos] = r));
      return rank;
    },
    groupNumbers(index) {
      if (numbers && numbers.index === index) return numbers;
      const groupOf = new Int32Array(items.length);
      const keys: string[] = [];
      const byKey = new Map<string, number>();
      for (let i = 0; i < items.length; i++) {
        const id = Number(items[i]!.id);
        const key = index.keyByEntryId.get(id) ?? "e:" + id;
        let n = byKey.get(key);
        if (n === undefined) {
          n = keys.length;
          keys.push(key);
          byKey.set(key, n);
        }
        groupOf[i] = n;
      }
      const infos: Array<GroupInfo | undefined> = new Array(keys.length);
      numbers = {
        index,
        groupOf,
        keys,
        info(n, first) {
          let got = infos[n];
          if (!got) {
            const known = index.groupsByKey.get(keys[n]!);
            got = known ? { key: keys[n]!, tags: known.tags, globalEntryIds: known.entryIds } : { ...ungroupedInfo(index, first), key: keys[n]! };
            infos[n] = got;
          }
          return got;
        },
      };
      return numbers;
    },
  };
}

export interface FilterInput {
  prepared: PreparedCatalog;
  index: LanguageVariantIndex;
  category: string;
  categoryPasses(name: string): boolean;
  uncategorized: string;
  favorites: ReadonlySet<Id> | null;
  recents: readonly { id: Id }[] | null;
  genreSet: ReadonlySet<number> | null;
  personSet: ReadonlySet<number> | null;
  search: string;
  grouping: boolean;
  languageFilter: string;
  hideWatched: boolean;
  isWatched(ids: readonly number[]): boolean;
  preference: readonly string[];
  sort: string;
}

/** The filtered, grouped and sorted cards of a catalogue. Synchronous: a scan, not a rebuild. */
export function filterCatalog(f: FilterInput): TitleGroup[] {
  const { items, positionById } = f.prepared;
  const normSearch = normalizeText(f.search);
  const tokens = normSearch ? normSearch.split(" ") : [];
  // Positions of the base list, in list order.
  let base: number[] = [];
  if (f.category === FAVORITES && f.favorites) {
    for (let i = 0; i < items.length; i++) {
      const id = items[i]!.id;
      if (f.favorites.has(id) || f.favorites.has(String(id))) base.push(i);
    }
  } else if (f.category === RECENTS && f.recents) {
    for (const r of f.recents) {
      const pos = positionById.get(Number(r.id));
      if (pos !== undefined) base.push(pos);
    }
  } else if (f.category.startsWith(GENRE_CATEGORY_PREFIX)) {
    if (f.genreSet) for (let i = 0; i < items.length; i++) if (f.genreSet.has(Number(items[i]!.id))) base.push(i);
  } else {
    const cat = f.category;
    const passCache = new Map<string, boolean>();
    for (let i = 0; i < items.length; i++) {
      const name = items[i]!.category || f.uncategorized;
      if (cat && name !== cat) continue;
      let pass = passCache.get(name);
      if (pass === undefined) {
        pass = f.categoryPasses(name);
        passCache.set(name, pass);
      }
      if (pass) base.push(i);
    }
  }
  if (f.personSet) base = base.filter((i) => f.personSet!.has(Number(items[i]!.id)));
  const scores = tokens.length ? new Float64Array(items.length) : null;
  if (scores) {
    const kept: number[] = [];
    for (const i of base) {
      const it = items[i]!;
      const s = matchScore(it.norm || normalizeText(it.name), tokens);
      if (s > 0) {
        scores[i] = s;
        kept.push(i);
      }
    }
    base = kept;
  }

  // Group by number: a slot per group number, groups in the order of their first record.
  const numbers = f.grouping ? f.prepared.groupNumbers(f.index) : null;
  const slot = new Int32Array(numbers ? numbers.keys.length : items.length).fill(-1);
  const order: number[][] = [];
  for (const i of base) {
    const n = numbers ? numbers.groupOf[i]! : i;
    const at = slot[n]!;
    if (at >= 0) order[at]!.push(i);
    else {
      slot[n] = order.length;
      order.push([i]);
    }
  }

  const groups: TitleGroup[] = [];
  for (const positions of order) {
    const firstPos = positions[0]!;
    const first = items[firstPos]!;
    const info = numbers ? numbers.info(numbers.groupOf[firstPos]!, first) : ungroupedInfo(f.index, first);
    const { key, tags, globalEntryIds } = info;
    if (f.languageFilter && tags.length && !tags.includes(f.languageFilter)) continue;
    if (f.hideWatched && f.isWatched(globalEntryIds)) continue;
    const entries = positions.length === 1 ? [first] : positions.map((p) => items[p]!);
    let displayEntry = first;
    if (entries.length > 1) {
      const shown = pickDisplayVariant(
        entries.map((e) => Number(e.id)),
        f.index.tagByEntryId,
        f.preference,
        f.index.qualityRankByEntryId,
      );
      displayEntry = entries.find((e) => Number(e.id) === shown) ?? first;
    }
    let maxScore = 0;
    let maxAdded = 0;
    for (const p of positions) {
      if (scores && scores[p]! > maxScore) maxScore = scores[p]!;
      if (f.prepared.added[p]! > maxAdded) maxAdded = f.prepared.added[p]!;
    }
    groups.push({ key, entries, tags, globalEntryIds, displayEntry, maxScore, maxAdded });
  }

  // Sort keys are read once per group, not per comparison.
  if (f.sort === "added" || f.sort === "rating" || f.sort === "az" || tokens.length) {
    const n = groups.length;
    const order = new Int32Array(n);
    for (let i = 0; i < n; i++) order[i] = i;
    const primary = new Float64Array(n);
    const secondary = new Float64Array(n);
    const rank = f.sort === "rating" || f.sort === "az" ? f.prepared.nameRank() : null;
    for (let i = 0; i < n; i++) {
      const g = groups[i]!;
      const p = f.prepared.positionById.get(Number(g.displayEntry.id)) ?? 0;
      if (f.sort === "added") primary[i] = -g.maxAdded;
      else if (f.sort === "rating") {
        primary[i] = -f.prepared.ratings[p]!;
        secondary[i] = rank![p]!;
      } else if (f.sort === "az") primary[i] = rank![p]!;
      else primary[i] = -g.maxScore;
    }
    order.sort((a, b) => primary[a]! - primary[b]! || secondary[a]! - secondary[b]! || a - b);
    const sorted = new Array<TitleGroup>(n);
    for (let i = 0; i < n; i++) sorted[i] = groups[order[i]!]!;
    return sorted;
  }
  return groups;
}
