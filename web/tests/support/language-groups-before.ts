// The language variant index as it was built before the positional form
// (lib/platform/language-groups.ts): Maps by id and by key, filled entry by
// entry. Kept as the reference the differential tests hold the index to.

import { splitLanguageTag, titlePrefixFacts } from "../../lib/platform/content-language";
import { primaryTitleSource } from "../../lib/platform/tmdb-match";
import { normalizeText } from "../../lib/platform/text";

export interface LanguageGroup {
  key: string;
  entryIds: number[];
  tags: string[];
  multiVariant: boolean;
}

export interface LanguageVariantIndex {
  keyByEntryId: Map<number, string>;
  tagByEntryId: Map<number, string | null>;
  groupsByKey: Map<string, LanguageGroup>;
  qualityRankByEntryId: Map<number, number>;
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

/**
 * One title key ("variant|year", or "e:<id>" for a title without a variant),
 * kept as its two parts so the index looks titles up by the variant alone and
 * builds the joined text only for the groups that carry it.
 */
interface TitleSlot {
  variant: string;
  year: string | null;
  group: LanguageGroup | null | undefined;
  pending: number[] | null;
  next: TitleSlot | null;
}

function findSlot(slots: Map<string, TitleSlot>, variant: string, year: string | null): TitleSlot | undefined {
  for (let s: TitleSlot | null | undefined = slots.get(variant); s; s = s.next) if (s.year === year) return s;
  return undefined;
}

function slotFor(slots: Map<string, TitleSlot>, variant: string, year: string | null): TitleSlot {
  const first = slots.get(variant);
  for (let s: TitleSlot | null | undefined = first; s; s = s.next) if (s.year === year) return s;
  const slot: TitleSlot = { variant, year, group: undefined, pending: null, next: first ?? null };
  slots.set(variant, slot);
  return slot;
}

const slotTitle = (slot: TitleSlot) => (slot.year === null ? slot.variant : slot.variant + "|" + slot.year);

function distinctTags(ids: readonly number[], tags: Map<number, string | null>): string[] {
  if (ids.length === 1) {
    const t = tags.get(ids[0]);
    return t ? [t] : [];
  }
  const out: string[] = [];
  for (const id of ids) {
    const t = tags.get(id);
    if (t && !out.includes(t)) out.push(t);
  }
  return out;
}

const NO_TAGS: string[] = [];

// One pass reads each entry's prefix, title key and TMDB id; the maps are keyed
// by numbers where they can be, a TMDB id's group record is made once and
// filled in at the end, and a title remembers its one TMDB group (null once a
// second one appears) instead of a set of keys. Lists are sorted into catalogue
// order only where a late member or a repeated id can have upset it, by the
// positions of just those ids.
export function buildLanguageVariantIndex(entries: readonly VariantEntry[]): LanguageVariantIndex {
  const keyByEntryId = new Map<number, string>();
  const tagByEntryId = new Map<number, string | null>();
  const groupsByKey = new Map<string, LanguageGroup>();
  const qualityRankByEntryId = new Map<number, number>();
  const tmdbGroups = new Map<number, LanguageGroup>();
  const late = new Set<LanguageGroup>();
  // Per kept entry, in order: id, title parts, TMDB group (null for none).
  const ids: number[] = [];
  const variants: string[] = [];
  const years: Array<string | null> = [];
  const groups: Array<LanguageGroup | null> = [];
  let repeatedId = false;

  for (const entry of entries ?? []) {
    if (!entry || typeof entry !== "object") continue;
    const id = Number(entry.id);
    const name = typeof entry.name === "string" ? entry.name : "";
    const prefix = titlePrefixFacts(name);
    const known = tagByEntryId.size;
    tagByEntryId.set(id, prefix.tag);
    if (tagByEntryId.size === known) repeatedId = true;
    qualityRankByEntryId.set(id, prefix.quality);
    // normalizeText collapses and trims white space itself, so the title's
    // first variant is normalised as found, not tidied first.
    const parsed = primaryTitleSource(prefix.tag ? prefix.rest : name);
    const variant = normalizeText(parsed.text);
    ids.push(id);
    if (variant) {
      variants.push(variant);
      years.push(parsed.year !== null ? String(parsed.year) : entry.year == null ? "" : String(entry.year));
    } else {
      variants.push("e:" + id);
      years.push(null);
    }
    const t = entry.tmdb;
    if (typeof t === "number" && Number.isFinite(t) && t > 0) {
      let group = tmdbGroups.get(t);
      if (group) group.entryIds.push(id);
      else {
        const key = "t:" + t;
        tmdbGroups.set(t, (group = { key, entryIds: [id], tags: NO_TAGS, multiVariant: false }));
      }
      keyByEntryId.set(id, group.key);
      groups.push(group);
    } else groups.push(null);
  }

  // Titles of the entries without a TMDB id, then the one TMDB group each of
  // those titles has among the others (null once a second one appears).
  const titles = new Map<string, TitleSlot>();
  const pendingSlots: Array<TitleSlot | null> = new Array(ids.length).fill(null);
  for (let i = 0; i < ids.length; i++) if (!groups[i]) pendingSlots[i] = slotFor(titles, variants[i], years[i]);
  if (titles.size) {
    for (let i = 0; i < ids.length; i++) {
      const group = groups[i];
      if (!group) continue;
      const slot = findSlot(titles, variants[i], years[i]);
      if (!slot) continue;
      if (slot.group === undefined) slot.group = group;
      else if (slot.group !== null && slot.group !== group) slot.group = null;
    }
  }

  const byTitle: TitleSlot[] = [];
  for (let i = 0; i < ids.length; i++) {
    const slot = pendingSlots[i];
    if (!slot) continue;
    const id = ids[i];
    const group = slot.group;
    if (group) {
      group.entryIds.push(id);
      late.add(group);
      keyByEntryId.set(id, group.key);
      continue;
    }
    if (slot.pending) slot.pending.push(id);
    else {
      slot.pending = [id];
      byTitle.push(slot);
    }
  }

  const unsorted: LanguageGroup[] = [];
  for (const group of repeatedId ? tmdbGroups.values() : late) if (group.entryIds.length > 1) unsorted.push(group);
  if (unsorted.length) {
    const order = new Map<number, number>();
    for (const group of unsorted) for (const id of group.entryIds) order.set(id, 0);
    let position = 0;
    for (const entry of entries ?? []) {
      if (!entry || typeof entry !== "object") continue;
      const id = Number(entry.id);
      if (order.has(id)) order.set(id, position);
      position++;
    }
    for (const group of unsorted) group.entryIds.sort((a, b) => order.get(a)! - order.get(b)!);
  }
  for (const group of tmdbGroups.values()) {
    group.tags = distinctTags(group.entryIds, tagByEntryId);
    group.multiVariant = group.entryIds.length > 1;
    groupsByKey.set(group.key, group);
  }

  const alone = (id: number) => {
    const key = "e:" + id;
    const tag = tagByEntryId.get(id);
    keyByEntryId.set(id, key);
    groupsByKey.set(key, { key, entryIds: [id], tags: tag ? [tag] : [], multiVariant: false });
  };
  for (const slot of byTitle) {
    const ids = slot.pending!;
    if (ids.length === 1) {
      alone(ids[0]);
      continue;
    }
    const tagged = ids.filter((id) => tagByEntryId.get(id));
    for (const id of ids) if (!tagByEntryId.get(id)) alone(id);
    const tags = distinctTags(tagged, tagByEntryId);
    if (tags.length >= 2) {
      const key = "n:" + slotTitle(slot);
      for (const id of tagged) keyByEntryId.set(id, key);
      groupsByKey.set(key, { key, entryIds: tagged, tags, multiVariant: true });
    } else for (const id of tagged) alone(id);
  }
  return { keyByEntryId, tagByEntryId, groupsByKey, qualityRankByEntryId };
}

const indexes = new WeakMap<object, LanguageVariantIndex>();

export function getLanguageVariantIndex(entries: readonly VariantEntry[]): LanguageVariantIndex {
  let index = indexes.get(entries);
  if (!index) {
    index = buildLanguageVariantIndex(entries);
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

export function pickDisplayVariant(
  ids: readonly number[],
  tags: Map<number, string | null>,
  preferredTags: readonly string[],
  ranks: Map<number, number>,
): number | undefined {
  let deciding: readonly number[] | null = null;
  for (const tag of preferredTags ?? []) {
    const hit = ids.filter((id) => tags.get(id) === tag);
    if (hit.length) {
      deciding = hit;
      break;
    }
  }
  if (!deciding) {
    const untagged = ids.filter((id) => !tags.get(id));
    deciding = untagged.length ? untagged : ids;
  }
  let best: number | undefined;
  let bestRank = Infinity;
  for (const id of deciding) {
    const rank = ranks.get(id) ?? 0;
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
    const key = index.keyByEntryId.get(id) ?? "e:" + id;
    const list = groups.get(key);
    if (list) list.push(entry);
    else groups.set(key, [entry]);
  }
  const out: DisplayGroup<T>[] = [];
  for (const [key, list] of groups) {
    const known = index.groupsByKey.get(key);
    const firstTag = index.tagByEntryId.get(Number(list[0].id)) ?? splitLanguageTag(list[0].name ?? "").tag;
    const ids = list.map((e) => Number(e.id));
    const shown = pickDisplayVariant(ids, index.tagByEntryId, preferredTags, index.qualityRankByEntryId);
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
