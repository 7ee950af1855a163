// The catalogue itself, page-free: the per-catalogue preparation (positions, ratings,
// name order, language group numbers) and the filter that groups and sorts it.
import { parseRating } from "../../platform/format";
import { GENRE_CATEGORY_PREFIX } from "../../data/genre-index";
import { denseArray, pickDisplayVariant, type LanguageVariantIndex } from "../../platform/language-groups";
import type { Id } from "../../data/preferences";
import { joinSearchTexts, matchScore, normalizeText, scanJoinedTexts, type JoinedTexts } from "../../platform/text";
import { FAVORITES, RECENTS, type Item } from "./config";

export interface TitleGroup {
  key: string;
  entries: Item[];
  tags: string[];
  globalEntryIds: number[];
  displayEntry: Item;
  maxAdded: number;
}

/** Per-catalogue work done once: positions, parsed ratings, name order, group numbers. */
export interface PreparedCatalog {
  items: Item[];
  positionById: Map<number, number>;
  /** For every position, the first position holding the same id (what positionById gives for its id). */
  firstPosition: Int32Array;
  ratings: Float64Array;
  added: Float64Array;
  /** A number per distinct category value, by position, and those values in first-seen order. */
  categoryOf: Int32Array;
  categories: unknown[];
  nameRank(): Int32Array;
  /** Every position's place by rating, best first, then by name (all different). */
  ratingRank(): Int32Array;
  /** A number per position that orders newest first and is equal for equal added times. */
  addedRank(): Int32Array;
  /** Language group number of every position (positions without a group get their own). */
  groupNumbers(index: LanguageVariantIndex): GroupNumbers;
  /**
   * The cards of positions that are the only one of their group in a result,
   * by position, for an index and grouping: each made once and then shared by
   * every result that holds it (most cards of most results).
   */
  loneCards(index: LanguageVariantIndex, grouping: boolean): Array<TitleGroup | undefined>;
  /**
   * The cards of language groups shown with every record of the group, by
   * group number, for an index and a language preference (which picks the
   * shown record): each made once, with its sort and newest positions.
   */
  wholeGroupCards(index: LanguageVariantIndex, preference: readonly string[]): WholeGroupCards;
  /** Every position's search text in one string, in position order (built on first use). */
  searchText(): JoinedTexts;
}

const searchTextOf = (it: Item): string => it.norm || normalizeText(it.name);

interface WholeGroupCards {
  /** Records per group number in the catalogue. */
  sizes: Int32Array;
  cards: Array<TitleGroup | undefined>;
  sortPositions: Int32Array;
  newest: Int32Array;
}

/** A card's key, tags and variant ids (a language group of the index, or one made here). */
interface GroupInfo {
  key: string;
  tags: string[];
  entryIds: number[];
}

interface GroupNumbers {
  groupOf: Int32Array;
  /** Group numbers are below this. */
  count: number;
  /** Key, tags and variant ids of a group number, worked out once per catalogue. */
  info(n: number, first: Item): GroupInfo;
}

function ungroupedInfo(index: LanguageVariantIndex, first: Item): GroupInfo {
  const id = Number(first.id);
  const tag = index.tagOf(id) ?? null;
  return { key: "e:" + id, tags: tag ? [tag] : [], entryIds: [id] };
}

const collator = new Intl.Collator("en", { sensitivity: "base" });

export function prepareCatalog(items: Item[]): PreparedCatalog {
  const positionById = new Map<number, number>();
  const firstPosition = new Int32Array(items.length);
  const ratings = new Float64Array(items.length);
  const added = new Float64Array(items.length);
  const categoryOf = new Int32Array(items.length);
  const categories: unknown[] = [];
  const categoryNumber = new Map<unknown, number>();
  items.forEach((it, i) => {
    const id = Number(it.id);
    const first = positionById.get(id);
    if (first === undefined) positionById.set(id, i);
    firstPosition[i] = first ?? i;
    ratings[i] = parseRating(it.rating);
    added[i] = typeof it.added === "number" && Number.isFinite(it.added) && it.added > 0 ? it.added : 0;
    let c = categoryNumber.get(it.category);
    if (c === undefined) {
      c = categories.length;
      categories.push(it.category);
      categoryNumber.set(it.category, c);
    }
    categoryOf[i] = c;
  });
  let rank: Int32Array | null = null;
  let byRating: Int32Array | null = null;
  let byAdded: Int32Array | null = null;
  let numbers: (GroupNumbers & { index: LanguageVariantIndex }) | null = null;
  let whole: (WholeGroupCards & { numbers: GroupNumbers; preference: string }) | null = null;
  const lone: Array<{ index: LanguageVariantIndex; cards: Array<TitleGroup | undefined> } | null> = [null, null];
  let joined: JoinedTexts | null = null;
  return {
    items,
    positionById,
    firstPosition,
    ratings,
    added,
    categoryOf,
    categories,
    searchText() {
      return (joined ??= joinSearchTexts(items.length, (i) => searchTextOf(items[i]!)));
    },
    wholeGroupCards(index, preference) {
      const numbers = this.groupNumbers(index);
      const key = preference.join("\n");
      if (whole && whole.numbers === numbers && whole.preference === key) return whole;
      let sizes = whole?.numbers === numbers ? whole.sizes : null;
      if (!sizes) {
        sizes = new Int32Array(numbers.count);
        for (let i = 0; i < items.length; i++) sizes[numbers.groupOf[i]!]!++;
      }
      const n = numbers.count;
      whole = { numbers, preference: key, sizes, cards: denseArray<TitleGroup | undefined>(n, undefined), sortPositions: new Int32Array(n), newest: new Int32Array(n) };
      return whole;
    },
    loneCards(index, grouping) {
      const g = grouping ? 1 : 0;
      let set = lone[g];
      if (!set || set.index !== index) set = lone[g] = { index, cards: denseArray<TitleGroup | undefined>(items.length, undefined) };
      return set.cards;
    },
    nameRank() {
      if (rank) return rank;
      const order = items.map((_, i) => i);
      order.sort((a, b) => collator.compare(items[a]!.name ?? "", items[b]!.name ?? "") || a - b);
      rank = new Int32Array(items.length);
      order.forEach((pos, r) => (rank![pos] = r));
      return rank;
    },
    ratingRank() {
      if (byRating) return byRating;
      const names = this.nameRank();
      const negated = new Float64Array(items.length);
      for (let i = 0; i < items.length; i++) negated[i] = -ratings[i]!;
      const order = orderByKey(negated, orderByKey(Float64Array.from(names)));
      byRating = new Int32Array(items.length);
      order.forEach((pos, r) => (byRating![pos] = r));
      return byRating;
    },
    addedRank() {
      if (byAdded) return byAdded;
      const negated = new Float64Array(items.length);
      for (let i = 0; i < items.length; i++) negated[i] = -added[i]!;
      byAdded = new Int32Array(items.length);
      rankKeys(negated, byAdded);
      return byAdded;
    },
    groupNumbers(index) {
      if (numbers && numbers.index === index) return numbers;
      // The index's own numbers when it was built over these items (it keeps each group
      // object it makes); else a number per key here.
      const own = index.keyNumbers(items);
      if (own) {
        numbers = { index, groupOf: own.of, count: own.count, info: (n) => own.group(n) };
        return numbers;
      }
      const groupOf = new Int32Array(items.length);
      const keys: string[] = [];
      const byKey = new Map<string, number>();
      for (let i = 0; i < items.length; i++) {
        const id = Number(items[i]!.id);
        const key = index.keyOf(id) ?? "e:" + id;
        let n = byKey.get(key);
        if (n === undefined) {
          n = keys.length;
          keys.push(key);
          byKey.set(key, n);
        }
        groupOf[i] = n;
      }
      const infos = denseArray<GroupInfo | undefined>(keys.length, undefined);
      numbers = {
        index,
        groupOf,
        count: keys.length,
        info(n, first) {
          return (infos[n] ??= index.group(keys[n]!) ?? { ...ungroupedInfo(index, first), key: keys[n]! });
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

/**
 * The last search's matches (their positions) and scores, kept so that a
 * search that only narrows it (every earlier token inside one of the new
 * tokens) over the same base list is looked for among them: typing a word
 * letter by letter scans the catalogue once, and the same words again (a sort
 * change while searching) are not scanned at all.
 */
interface SearchMemo {
  prepared: PreparedCatalog;
  base: number[];
  tokens: string[];
  kept: number[];
  scores: Float64Array;
}
let lastSearch: SearchMemo | null = null;

/**
 * The cards of the last filters without the watched filter, kept: a sort
 * change or the same filter again over the same base (and the same search
 * words, whose scores the cards carry) reuses them and only orders them,
 * instead of building a card group per title again. One is kept for the
 * last filter without a search and one for the last search, so clearing a
 * search comes back to the cards it began from.
 */
interface GroupsMemo {
  prepared: PreparedCatalog;
  index: LanguageVariantIndex;
  base: number[];
  search: string;
  grouping: boolean;
  languageFilter: string;
  preference: string[];
  built: BuiltGroups;
}
const lastGroups: [GroupsMemo | null, GroupsMemo | null] = [null, null];

/**
 * The base list of the last category filter: the same categories in or out
 * over the same catalogue give the same positions, so a search typed letter
 * by letter does not list the whole catalogue again on every key. Never
 * changed in place (each later step makes a new list).
 */
let lastBase: { prepared: PreparedCatalog; inBase: Int8Array; base: number[] } | null = null;

function sameStrings(a: readonly string[], b: readonly string[]): boolean {
  return a.length === b.length && a.every((x, i) => x === b[i]);
}

function samePositions(a: ArrayLike<number>, b: ArrayLike<number>): boolean {
  if (a === b) return true;
  if (a.length !== b.length) return false;
  for (let i = 0; i < a.length; i++) if (a[i] !== b[i]) return false;
  return true;
}

/**
 * The indexes 0..n-1 ordered by keys[i] ascending, ties in index order: the
 * order a stable comparison sort on the key gives (-0 and 0 equal), from one
 * native sort of the distinct keys and a counting pass. `within` orders a
 * previous order again (a stable second pass), so sorting by a secondary key
 * first and then by the primary one sorts by both.
 */
function orderByKey(keys: Float64Array, within?: Int32Array): Int32Array {
  const n = keys.length;
  const rankOf = new Int32Array(n);
  const distinct = rankKeys(keys, rankOf);
  // A counting pass: a slot range per rank, filled in index (or `within`) order.
  const start = new Int32Array(distinct + 1);
  for (let i = 0; i < n; i++) start[rankOf[i]! + 1]!++;
  for (let r = 0; r < distinct; r++) start[r + 1]! += start[r]!;
  const out = new Int32Array(n);
  for (let j = 0; j < n; j++) {
    const i = within ? within[j]! : j;
    out[start[rankOf[i]!]!++] = i;
  }
  return out;
}

/**
 * Fills rankOf[i] with a number that orders as keys[i] does (equal keys, equal
 * numbers) and returns how many numbers there are. Small whole keys are their
 * own numbers; otherwise the distinct keys are sorted once.
 */
function rankKeys(keys: Float64Array, rankOf: Int32Array): number {
  const n = keys.length;
  const limit = 2 * n + 1024;
  let whole = true;
  for (let i = 0; i < n && whole; i++) {
    const k = keys[i]!;
    whole = k >= 0 && k < limit && Math.floor(k) === k;
  }
  if (whole) {
    let top = 0;
    for (let i = 0; i < n; i++) {
      rankOf[i] = keys[i]!;
      if (rankOf[i]! >= top) top = rankOf[i]! + 1;
    }
    return top;
  }
  const sorted = new Float64Array(n);
  for (let i = 0; i < n; i++) sorted[i] = keys[i]! + 0; // -0 as 0
  sorted.sort();
  let distinct = 0;
  for (let i = 0; i < n; i++) if (distinct === 0 || sorted[i] !== sorted[distinct - 1]) sorted[distinct++] = sorted[i]!;
  for (let i = 0; i < n; i++) {
    const k = keys[i]! + 0;
    let lo = 0;
    let hi = distinct - 1;
    while (lo < hi) {
      const mid = (lo + hi) >> 1;
      if (sorted[mid]! < k) lo = mid + 1;
      else hi = mid;
    }
    rankOf[i] = lo;
  }
  return distinct;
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
    // Whether each category value is in: its name once, the picker asked once per name.
    const { categoryOf, categories } = f.prepared;
    const passCache = new Map<string, boolean>();
    const inBase = new Int8Array(categories.length);
    for (let c = 0; c < categories.length; c++) {
      const name = (categories[c] as string) || f.uncategorized;
      if (cat && name !== cat) continue;
      let pass = passCache.get(name);
      if (pass === undefined) {
        pass = f.categoryPasses(name);
        passCache.set(name, pass);
      }
      if (pass) inBase[c] = 1;
    }
    if (lastBase && lastBase.prepared === f.prepared && samePositions(lastBase.inBase, inBase)) base = lastBase.base;
    else {
      for (let i = 0; i < items.length; i++) if (inBase[categoryOf[i]!] === 1) base.push(i);
      lastBase = { prepared: f.prepared, inBase, base };
    }
  }
  if (f.personSet) base = base.filter((i) => f.personSet!.has(Number(items[i]!.id)));
  let scores: Float64Array | null = null;
  if (tokens.length) {
    const memo = lastSearch;
    const over = memo !== null && memo.prepared === f.prepared && samePositions(memo.base, base);
    if (over && sameStrings(memo.tokens, tokens)) {
      scores = memo.scores;
      base = memo.kept;
    } else {
      const narrowing = over && memo.tokens.every((old) => tokens.some((t) => t.includes(old)));
      const found = new Float64Array(items.length);
      const kept: number[] = [];
      const list = narrowing ? memo.kept : base;
      if (!scanJoined(f.prepared, list, tokens, found, kept)) {
        for (const i of list) {
          const s = matchScore(searchTextOf(items[i]!), tokens);
          if (s > 0) {
            found[i] = s;
            kept.push(i);
          }
        }
      }
      lastSearch = { prepared: f.prepared, base, tokens, kept, scores: found };
      scores = found;
      base = kept;
    }
  } else {
    lastSearch = null;
  }

  const reusable = !f.hideWatched;
  const search = tokens.join(" ");
  const slot = search === "" ? 0 : 1;
  const memo = lastGroups[slot];
  let built: BuiltGroups;
  if (
    reusable &&
    memo !== null &&
    memo.prepared === f.prepared &&
    memo.index === f.index &&
    memo.search === search &&
    memo.grouping === f.grouping &&
    memo.languageFilter === f.languageFilter &&
    sameStrings(memo.preference, f.preference) &&
    samePositions(memo.base, base)
  ) {
    built = memo.built;
  } else {
    built = buildGroups(f, base, scores);
    lastGroups[slot] = reusable
      ? { prepared: f.prepared, index: f.index, base, search, grouping: f.grouping, languageFilter: f.languageFilter, preference: [...f.preference], built }
      : null;
  }
  // A copy: the caller's list, the kept one stays as built.
  return sortGroups(f, built, tokens.length > 0) ?? built.groups.slice();
}

/**
 * The search over a long list of positions in ascending order, through the
 * joined search texts. False (and nothing done) for a list this does not
 * serve: short, out of position order, or a token it cannot take.
 */
function scanJoined(prepared: PreparedCatalog, list: readonly number[], tokens: readonly string[], scores: Float64Array, kept: number[]): boolean {
  const { items } = prepared;
  const n = items.length;
  if (list.length < n / 4) return false;
  for (let k = 1; k < list.length; k++) if (list[k]! <= list[k - 1]!) return false;
  let member: Uint8Array | null = null;
  if (list.length !== n) {
    member = new Uint8Array(n);
    for (const i of list) member[i] = 1;
  }
  return scanJoinedTexts(prepared.searchText(), tokens, member, (i) => searchTextOf(items[i]!), (i, s) => {
    scores[i] = s;
    kept.push(i);
  });
}

interface BuiltGroups {
  groups: TitleGroup[];
  /** Each group's shown entry's first position (what rating and name sorts read). */
  sortPositions: Int32Array;
  /** Each group's position with its newest added time (its first position when none has one). */
  newestPositions: Int32Array;
  /** Each group's best search score (null without a search). */
  scores: Float64Array | null;
}

/** The card groups of the base positions, in the order of their first record, and the position each sorts by. */
function buildGroups(f: FilterInput, base: readonly number[], scores: Float64Array | null): BuiltGroups {
  const { items, added, firstPosition } = f.prepared;
  // Group by number: a slot per group number, slots in the order of their first record;
  // each slot's positions lie together in one array (base order inside a slot).
  const numbers = f.grouping ? f.prepared.groupNumbers(f.index) : null;
  const m = base.length;
  const slotOfNumber = new Int32Array(numbers ? numbers.count : items.length).fill(-1);
  const slotOfBase = new Int32Array(m);
  const start = new Int32Array(m + 1);
  let slots = 0;
  for (let j = 0; j < m; j++) {
    const i = base[j]!;
    const n = numbers ? numbers.groupOf[i]! : i;
    let s = slotOfNumber[n]!;
    if (s < 0) s = slotOfNumber[n] = slots++;
    slotOfBase[j] = s;
    start[s + 1]!++;
  }
  for (let s = 0; s < slots; s++) start[s + 1]! += start[s]!;
  const members = new Int32Array(m);
  const fill = start.slice(0, slots);
  for (let j = 0; j < m; j++) members[fill[slotOfBase[j]!]!++] = base[j]!;

  const groups: TitleGroup[] = [];
  const sortPositions = new Int32Array(slots);
  const newestPositions = new Int32Array(slots);
  const groupScores = scores ? new Float64Array(slots) : null;
  const prepared = f.prepared;
  const lone = prepared.loneCards(f.index, f.grouping);
  const full = numbers ? prepared.wholeGroupCards(f.index, f.preference) : null;
  const infoOf = (firstPos: number, first: Item) => (numbers ? numbers.info(numbers.groupOf[firstPos]!, first) : ungroupedInfo(f.index, first));
  for (let s = 0; s < slots; s++) {
    const from = start[s]!;
    const to = start[s + 1]!;
    const firstPos = members[from]!;
    const first = items[firstPos]!;
    if (to - from === 1) {
      // One record of its group here: its shared card.
      let card = lone[firstPos];
      if (!card) {
        const { key, tags, entryIds } = infoOf(firstPos, first);
        card = lone[firstPos] = { key, entries: [first], tags, globalEntryIds: entryIds, displayEntry: first, maxAdded: added[firstPos]! };
      }
      if (f.languageFilter && card.tags.length && !card.tags.includes(f.languageFilter)) continue;
      if (f.hideWatched && f.isWatched(card.globalEntryIds)) continue;
      const g = groups.length;
      groups.push(card);
      sortPositions[g] = firstPosition[firstPos]!;
      newestPositions[g] = firstPos;
      if (groupScores) groupScores[g] = scores![firstPos]!;
      continue;
    }
    // Every record of its group here, in list order: its shared card (the same whenever that holds).
    const number = numbers ? numbers.groupOf[firstPos]! : -1;
    let shownWhole = full !== null && to - from === full.sizes[number];
    for (let k = from + 1; shownWhole && k < to; k++) shownWhole = members[k]! > members[k - 1]!;
    let card = shownWhole ? full!.cards[number] : undefined;
    let sortPosition = shownWhole ? full!.sortPositions[number]! : 0;
    let newest = shownWhole ? full!.newest[number]! : 0;
    if (!card) {
      const { key, tags, entryIds: globalEntryIds } = infoOf(firstPos, first);
      if (f.languageFilter && tags.length && !tags.includes(f.languageFilter)) continue;
      if (f.hideWatched && f.isWatched(globalEntryIds)) continue;
      const entries: Item[] = [];
      for (let k = from; k < to; k++) entries.push(items[members[k]!]!);
      let displayEntry = first;
      let displayPos = firstPos;
      const shown = pickDisplayVariant(
        entries.map((e) => Number(e.id)),
        f.index,
        f.preference,
      );
      const at = entries.findIndex((e) => Number(e.id) === shown);
      if (at >= 0) {
        displayEntry = entries[at]!;
        displayPos = members[from + at]!;
      }
      let maxAdded = 0;
      newest = firstPos;
      for (let k = from; k < to; k++) {
        const p = members[k]!;
        if (added[p]! > maxAdded) {
          maxAdded = added[p]!;
          newest = p;
        }
      }
      card = { key, entries, tags, globalEntryIds, displayEntry, maxAdded };
      sortPosition = firstPosition[displayPos]!;
      if (shownWhole) {
        full!.cards[number] = card;
        full!.sortPositions[number] = sortPosition;
        full!.newest[number] = newest;
      }
    } else {
      if (f.languageFilter && card.tags.length && !card.tags.includes(f.languageFilter)) continue;
      if (f.hideWatched && f.isWatched(card.globalEntryIds)) continue;
    }
    let maxScore = 0;
    if (scores) for (let k = from; k < to; k++) if (scores[members[k]!]! > maxScore) maxScore = scores[members[k]!]!;
    const g = groups.length;
    groups.push(card);
    sortPositions[g] = sortPosition;
    newestPositions[g] = newest;
    if (groupScores) groupScores[g] = maxScore;
  }
  const n = groups.length;
  return { groups, sortPositions: sortPositions.subarray(0, n), newestPositions: newestPositions.subarray(0, n), scores: groupScores?.subarray(0, n) ?? null };
}

/** The groups in the filter's sort (by score when searching), or null when they stay in list order. */
function sortGroups(f: FilterInput, built: BuiltGroups, searching: boolean): TitleGroup[] | null {
  if (!(f.sort === "added" || f.sort === "rating" || f.sort === "az" || searching)) return null;
  const { groups, sortPositions, newestPositions } = built;
  const n = groups.length;
  // Whole keys: each group's place by rating or name (all different), or a number per added time.
  const key = new Float64Array(n);
  if (f.sort === "rating") {
    const rank = f.prepared.ratingRank();
    for (let i = 0; i < n; i++) key[i] = rank[sortPositions[i]!]!;
  } else if (f.sort === "az") {
    const rank = f.prepared.nameRank();
    for (let i = 0; i < n; i++) key[i] = rank[sortPositions[i]!]!;
  } else if (f.sort === "added") {
    const rank = f.prepared.addedRank();
    for (let i = 0; i < n; i++) key[i] = rank[newestPositions[i]!]!;
  } else if (built.scores) {
    // Best score first: whole scores turned into small whole keys, which order without a comparison sort.
    let top = 0;
    for (let i = 0; i < n; i++) if (built.scores[i]! > top) top = built.scores[i]!;
    for (let i = 0; i < n; i++) key[i] = top - built.scores[i]!;
  }
  const order = orderByKey(key);
  const sorted: TitleGroup[] = [];
  for (let i = 0; i < n; i++) sorted.push(groups[order[i]!]!);
  return sorted;
}
