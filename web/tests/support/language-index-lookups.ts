// Everything a language variant index answers over a catalogue, as plain lists,
// beside the same answers read from a Map-built index (the reference forms), so
// a test compares the two with one toEqual.
import type { LanguageVariantIndex, VariantEntry } from "../../lib/platform/language-groups";
import type { LanguageVariantIndex as MapIndex } from "./language-groups-before";

// Ids and keys no catalogue here holds, asked as well.
const STRANGER_IDS = [-1, 0.5, 1e15, NaN, -0, Infinity];
const STRANGER_KEYS = ["t:0", "t:1.0", "t:abc", "n:", "n:zzz|", "e:-5", "e:1.0", "e:NaN", "x:1", "", "e:"];

export interface IndexAnswers {
  byId: Array<[number, string | undefined, string | null | undefined, number | undefined, boolean]>;
  byKey: Array<[string, unknown]>;
  groupCount: number;
  /** Per position of an object entry: its number's group key (its id's key), and whether equal numbers mean equal keys. */
  positions: Array<string | undefined>;
  numbersMatchKeys: boolean;
}

function askedIds(entries: readonly unknown[] | null | undefined): number[] {
  const ids: number[] = [];
  for (const e of entries ?? []) if (e && typeof e === "object") ids.push(Number((e as VariantEntry).id));
  return [...ids, ...STRANGER_IDS];
}

export function indexAnswers(index: LanguageVariantIndex, entries: readonly unknown[] | null | undefined, keys: readonly string[]): IndexAnswers {
  const byId = askedIds(entries).map((id) => [id, index.keyOf(id), index.tagOf(id), index.qualityOf(id), index.has(id)] as IndexAnswers["byId"][number]);
  const byKey = [...keys, ...STRANGER_KEYS].map((key) => [key, index.group(key)] as [string, unknown]);
  const positions: Array<string | undefined> = [];
  let numbersMatchKeys = true;
  const list = entries ?? [];
  // No list: nothing to number (the index numbers its own empty one).
  const numbers = entries ? index.keyNumbers(list) : null;
  if (numbers) {
    const keyOfNumber = new Map<number, string>();
    const numberOfKey = new Map<string, number>();
    list.forEach((e, p) => {
      if (!e || typeof e !== "object") return;
      const n = numbers.of[p]!;
      const key = numbers.group(n).key;
      positions.push(n < numbers.count ? key : undefined);
      if ((keyOfNumber.get(n) ?? key) !== key || (numberOfKey.get(key) ?? n) !== n) numbersMatchKeys = false;
      keyOfNumber.set(n, key);
      numberOfKey.set(key, n);
    });
  } else if (entries) numbersMatchKeys = false;
  return { byId, byKey, groupCount: index.groupCount, positions, numbersMatchKeys };
}

export function mapIndexAnswers(maps: MapIndex, entries: readonly unknown[] | null | undefined): IndexAnswers {
  const has = (id: number) => maps.tagByEntryId.has(id);
  const byId = askedIds(entries).map(
    (id) => [id, maps.keyByEntryId.get(id), maps.tagByEntryId.get(id), maps.qualityRankByEntryId.get(id), has(id)] as IndexAnswers["byId"][number],
  );
  const byKey = [...maps.groupsByKey.keys(), ...STRANGER_KEYS].map((key) => [key, maps.groupsByKey.get(key)] as [string, unknown]);
  const positions: Array<string | undefined> = [];
  for (const e of entries ?? []) if (e && typeof e === "object") positions.push(maps.keyByEntryId.get(Number((e as VariantEntry).id)));
  return { byId, byKey, groupCount: maps.groupsByKey.size, positions, numbersMatchKeys: true };
}

/** Both answer lists, the index asked for every key the Map-built one holds. */
export function answersOfBoth(index: LanguageVariantIndex, maps: MapIndex, entries: readonly unknown[] | null | undefined) {
  return { got: indexAnswers(index, entries, [...maps.groupsByKey.keys()]), want: mapIndexAnswers(maps, entries) };
}
