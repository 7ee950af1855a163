// Orders live channel lists and category names in the sort modes of the live
// views: by number, by name either way, by category then name, or as given
// (by search relevance when scores are passed).

export type ChannelSortMode = "number" | "az" | "za" | "cataz" | "default";
export type CategorySortMode = "az" | "za" | string;

interface SortableChannel {
  id?: unknown;
  name?: unknown;
  category?: unknown;
  chno?: unknown;
}

// Letter case and accents ignored, punctuation ignored.
const collator = new Intl.Collator("en", { sensitivity: "base", ignorePunctuation: true });
const LEADING_NON_ALNUM = /^[^\p{L}\p{N}]+/u;

/** The text names are compared by: leading symbols dropped unless nothing is left. */
function sortText(value: unknown): string {
  const text = typeof value === "string" ? value : value === null || value === undefined ? "" : String(value);
  const stripped = text.replace(LEADING_NON_ALNUM, "");
  return stripped || text;
}

/** The name comparison of every sort mode: "#1 News" sorts as "1 News", "bbc" beside "BBC". */
export function compareNames(a: unknown, b: unknown): number {
  return collator.compare(sortText(a), sortText(b));
}

// Sorting compares each key many times; the stripped texts are computed once.
function sortedBy<T>(items: readonly T[], keyOf: (item: T) => string, descending: boolean, then?: (item: T) => string): T[] {
  const keyed = items.map((item, index) => ({ item, index, key: sortText(keyOf(item)), then: then ? sortText(then(item)) : "" }));
  const sign = descending ? -1 : 1;
  keyed.sort((x, y) => {
    let d = collator.compare(x.key, y.key);
    if (d === 0 && then) d = collator.compare(x.then, y.then);
    return d !== 0 ? d * sign : x.index - y.index;
  });
  return keyed.map((k) => k.item);
}

const nameOf = (c: SortableChannel) => (typeof c?.name === "string" ? c.name : "");
const categoryOf = (c: SortableChannel) => (typeof c?.category === "string" ? c.category : "");

/**
 * Best score first, ties in list order. Scores are few distinct values, so the
 * items are grouped by score in list order and the groups joined from the
 * highest down (a stable sort without comparisons per item).
 */
function byScore<T extends SortableChannel>(list: readonly T[], scores: Map<unknown, number>): T[] {
  const inOrder: number[] = [];
  for (const item of list) {
    const s = scores.get(item?.id) ?? 0;
    if (Number.isNaN(s)) return byScoreSorted(list, scores);
    inOrder.push(s);
  }
  return byScores(list, inOrder);
}

/** `list` best first by `scores` (side by side with it, numbers), ties in list order, as a new list. */
export function byScores<T>(list: readonly T[], scores: readonly number[]): T[] {
  const groups = new Map<number, T[]>();
  for (let i = 0; i < list.length; i++) {
    const s = scores[i]!;
    const group = groups.get(s);
    if (group) group.push(list[i]!);
    else groups.set(s, [list[i]!]);
  }
  if (groups.size <= 1) return list.slice();
  const out: T[] = [];
  for (const s of [...groups.keys()].sort((a, b) => b - a)) for (const item of groups.get(s)!) out.push(item);
  return out;
}

/** The same order by comparisons, for scores that are not all numbers. */
function byScoreSorted<T extends SortableChannel>(list: readonly T[], scores: Map<unknown, number>): T[] {
  const scored = list.map((item, index) => ({ item, index, s: scores.get(item?.id) ?? 0 }));
  scored.sort((x, y) => (y.s !== x.s ? y.s - x.s : x.index - y.index));
  return scored.map((k) => k.item);
}

/**
 * The channels in the given mode. "default" without scores returns the very
 * list given (no copy); with a scores map (channel id → score) it orders by
 * score, best first, ties in list order.
 */
export function sortChannels<T extends SortableChannel>(
  channels: T[],
  mode: string,
  scores?: Map<unknown, number> | null,
): T[] {
  const list = Array.isArray(channels) ? channels : [];
  switch (mode) {
    case "number": {
      const numbered = list.map((item, index) => ({
        item,
        index,
        n: typeof item?.chno === "number" && Number.isFinite(item.chno) ? item.chno : Number.POSITIVE_INFINITY,
      }));
      numbered.sort((x, y) => (x.n === y.n ? x.index - y.index : x.n < y.n ? -1 : 1));
      return numbered.map((k) => k.item);
    }
    case "az":
      return sortedBy(list, nameOf, false);
    case "za":
      return sortedBy(list, nameOf, true);
    case "cataz":
      return sortedBy(list, categoryOf, false, nameOf);
    default: {
      if (!scores) return channels;
      return byScore(list, scores);
    }
  }
}

/** Category names: a sorted copy for "az" and "za", else an unchanged copy. */
export function sortCategories(names: readonly string[], mode: string): string[] {
  const list = Array.isArray(names) ? names : [];
  if (mode === "az" || mode === "za") return sortedBy(list, (n) => n, mode === "za");
  return list.slice();
}
