// Custom playlists: channels the user assembled from other playlists or
// entered by address, kept as one JSON document per playlist in the local
// content storage. Edits are pure: each returns a new document and leaves the
// given one as it was; a value that is not a document is refused with an
// error before anything is built or written.

import { getLocalContent, setLocalContent } from "./local-content";
import { logger } from "../platform/log";
import { normalizeText } from "../platform/text";
import type { ChannelRecord } from "./tmdb-backfill";

export const UNCATEGORIZED_GROUP = "Uncategorized";

export interface CustomCatchup {
  catchup: string | null;
  catchupDays: number | null;
  catchupSource: string | null;
  catchupCorrection: number | null;
}

export type CustomChannelSource =
  | { kind: "xtream"; entryId: string; streamId: number | string }
  | { kind: "m3u"; entryId: string; url: string; name: string }
  | {
      kind: "direct";
      url: string;
      userAgent?: string | null;
      referer?: string | null;
      manifestType?: string | null;
      drmScheme?: "clearkey" | null;
      licenseKey?: string | null;
    };

export interface CustomChannelOverrides {
  name: string | null;
  logo: string | null;
  chno: number | null;
  tvgId: string | null;
}

export interface CustomChannel {
  key: string;
  id: number;
  group: string;
  sources: CustomChannelSource[];
  overrides: CustomChannelOverrides;
  catchup: CustomCatchup | null;
}

export interface CustomPlaylistDoc {
  version: 1;
  nextId: number;
  groups: string[];
  channels: CustomChannel[];
}

export type CustomSourceMap = Record<
  string,
  | { kind: "xtream"; channels: ChannelRecord[]; buildUrl: (streamId: number | string) => string }
  | { kind: "m3u"; channels: ChannelRecord[] }
>;

export interface AddChannelOptions {
  group?: string | null;
  name?: string | null;
  logo?: string | null;
  chno?: number | null;
  tvgId?: string | null;
  catchup?: CustomCatchup | null;
}

const isObj = (v: unknown): v is Record<string, unknown> => !!v && typeof v === "object" && !Array.isArray(v);

export function emptyCustomDoc(): CustomPlaylistDoc {
  return { version: 1, nextId: 1, groups: [], channels: [] };
}

/** The stored form: an object with `groups` and `channels` arrays and a numeric `nextId`. */
export function isCustomDoc(value: unknown): value is CustomPlaylistDoc {
  return isObj(value) && Array.isArray(value.groups) && Array.isArray(value.channels) && typeof value.nextId === "number";
}

const isChannel = (c: unknown): c is CustomChannel => isObj(c) && typeof c.key === "string" && c.key !== "";

// Edits and saves accept only a whole document; anything else is a caller's
// fault that must not be turned into a stored document.
function checked(doc: unknown, op: string): CustomPlaylistDoc {
  if (!isCustomDoc(doc) || !Number.isFinite(doc.nextId) || !doc.channels.every(isChannel) ||
      !doc.groups.every((g) => typeof g === "string")) {
    throw new Error(`${op}: not a custom playlist document`);
  }
  return doc;
}

/** The local-content id under which a stored text that could not be read whole is kept. */
export function unreadableCustomDocKey(playlistId: string): string {
  return `${playlistId}:unreadable`;
}

/**
 * A stored text as a document; a damaged one reads as the empty document.
 * `lossy` is set when anything of the text was left out.
 */
function parseDoc(text: string, playlistId: string): { doc: CustomPlaylistDoc; lossy: boolean } {
  if (!text) return { doc: emptyCustomDoc(), lossy: false };
  let value: unknown;
  try {
    value = JSON.parse(text);
  } catch {
    value = null;
  }
  if (!isCustomDoc(value)) {
    logger.warn("[xt:custom-playlist] stored document is damaged, reading it as empty:", playlistId);
    return { doc: emptyCustomDoc(), lossy: true };
  }
  // Elements that cannot be channels or group names are left out so that the
  // rest stays editable.
  const channels = value.channels.filter(isChannel).map((c) => ({
    ...c,
    group: typeof c.group === "string" ? c.group : UNCATEGORIZED_GROUP,
    sources: Array.isArray(c.sources) ? c.sources : [],
    overrides: isObj(c.overrides) ? c.overrides : { name: null, logo: null, chno: null, tvgId: null },
    catchup: isObj(c.catchup) ? c.catchup : null,
  }));
  const groups = value.groups.filter((g): g is string => typeof g === "string");
  const nextId = Number.isFinite(value.nextId) ? value.nextId : 1;
  const lossy = channels.length !== value.channels.length || groups.length !== value.groups.length || nextId !== value.nextId;
  return { doc: { version: 1, nextId, groups, channels }, lossy };
}

/**
 * The document of a custom playlist; throws when the storage cannot be read.
 * A stored text that cannot be read whole is first copied under
 * `unreadableCustomDocKey`, so the next save cannot be the end of it.
 */
export async function loadCustomDoc(playlistId: string): Promise<CustomPlaylistDoc> {
  const text = await getLocalContent(playlistId);
  if (text === null) throw new Error("loadCustomDoc: storage read failed");
  const { doc, lossy } = parseDoc(text, playlistId);
  if (lossy) {
    const side = unreadableCustomDocKey(playlistId);
    if ((await getLocalContent(side)) !== text && !(await setLocalContent(side, text))) {
      logger.warn("[xt:custom-playlist] could not keep the unreadable document:", playlistId);
    }
  }
  return doc;
}

/** Stores the document whole (one write); false when the storage refused it. */
export async function saveCustomDoc(playlistId: string, doc: CustomPlaylistDoc): Promise<boolean> {
  const text = JSON.stringify(checked(doc, "saveCustomDoc"));
  return setLocalContent(playlistId, text);
}

function newKey(): string {
  try {
    if (typeof crypto !== "undefined" && typeof crypto.randomUUID === "function") return crypto.randomUUID();
  } catch {
    // no platform source
  }
  let tail = "";
  while (tail.length < 8) tail += Math.random().toString(36).slice(2);
  return `${Date.now()}-${tail.slice(0, 8)}`;
}

const orNull = <T>(v: T | null | undefined): T | null => (v === undefined || v === null ? null : v);

export function addCustomChannel(
  doc: CustomPlaylistDoc,
  source: CustomChannelSource,
  options: AddChannelOptions = {},
): { doc: CustomPlaylistDoc; channel: CustomChannel } {
  const d = checked(doc, "addCustomChannel");
  if (!isObj(source)) throw new Error("addCustomChannel: source is missing");
  const group = typeof options.group === "string" && options.group ? options.group : UNCATEGORIZED_GROUP;
  const channel: CustomChannel = {
    key: newKey(),
    id: d.nextId,
    group,
    sources: [source],
    overrides: {
      name: orNull(options.name),
      logo: orNull(options.logo),
      chno: orNull(options.chno),
      tvgId: orNull(options.tvgId),
    },
    catchup: orNull(options.catchup),
  };
  return {
    doc: {
      ...d,
      nextId: d.nextId + 1,
      groups: d.groups.includes(group) ? d.groups.slice() : [...d.groups, group],
      channels: [...d.channels, channel],
    },
    channel,
  };
}

export interface AddChannelItem extends AddChannelOptions {
  source: CustomChannelSource;
}

/**
 * Adds many channels in one pass (one new document, the same channels
 * `addCustomChannel` would add one by one, in order).
 */
export function addCustomChannels(
  doc: CustomPlaylistDoc,
  items: readonly AddChannelItem[],
): { doc: CustomPlaylistDoc; channels: CustomChannel[] } {
  const d = checked(doc, "addCustomChannels");
  const list = Array.isArray(items) ? items : [];
  if (list.some((item) => !isObj(item) || !isObj(item.source))) throw new Error("addCustomChannels: source is missing");
  const groups = d.groups.slice();
  const known = new Set(groups);
  const added: CustomChannel[] = [];
  let nextId = d.nextId;
  for (const item of list) {
    const group = typeof item.group === "string" && item.group ? item.group : UNCATEGORIZED_GROUP;
    if (!known.has(group)) {
      known.add(group);
      groups.push(group);
    }
    added.push({
      key: newKey(),
      id: nextId++,
      group,
      sources: [item.source],
      overrides: { name: orNull(item.name), logo: orNull(item.logo), chno: orNull(item.chno), tvgId: orNull(item.tvgId) },
      catchup: orNull(item.catchup),
    });
  }
  return { doc: { ...d, nextId, groups, channels: d.channels.concat(added) }, channels: added };
}

/** The document without those channels; groups left without a channel go too. */
export function removeCustomChannels(doc: CustomPlaylistDoc, keys: Iterable<string>): CustomPlaylistDoc {
  const d = checked(doc, "removeCustomChannels");
  const drop = new Set(keys ?? []);
  const channels = d.channels.filter((c) => !drop.has(c.key));
  const removedGroups = new Set(d.channels.filter((c) => drop.has(c.key)).map((c) => c.group));
  const stillUsed = new Set(channels.map((c) => c.group));
  const groups = d.groups.filter((g) => !removedGroups.has(g) || stillUsed.has(g));
  return { ...d, groups, channels };
}

/**
 * Moves a channel into a group: in front of `beforeKey` when given (at the end
 * when no channel has it), else right after the group's last channel. A group
 * the move leaves empty stays.
 */
export function moveCustomChannel(
  doc: CustomPlaylistDoc,
  key: string,
  beforeKey: string | null | undefined,
  targetGroup: string,
): CustomPlaylistDoc {
  const d = checked(doc, "moveCustomChannel");
  const at = d.channels.findIndex((c) => c.key === key);
  if (at < 0) return d;
  if (typeof targetGroup !== "string" || !targetGroup) throw new Error("moveCustomChannel: target group is empty");
  const moved: CustomChannel = { ...d.channels[at]!, group: targetGroup };
  const channels = d.channels.filter((_, i) => i !== at);
  let insertAt: number;
  if (beforeKey !== null && beforeKey !== undefined) {
    const i = channels.findIndex((c) => c.key === beforeKey);
    insertAt = i < 0 ? channels.length : i;
  } else {
    let last = -1;
    for (let i = 0; i < channels.length; i++) if (channels[i]!.group === targetGroup) last = i;
    insertAt = last < 0 ? channels.length : last + 1;
  }
  channels.splice(insertAt, 0, moved);
  const groups = d.groups.includes(targetGroup) ? d.groups.slice() : [...d.groups, targetGroup];
  return { ...d, groups, channels };
}

function mapChannel(doc: CustomPlaylistDoc, key: string, change: (c: CustomChannel) => CustomChannel): CustomPlaylistDoc {
  let found = false;
  const channels = doc.channels.map((c) => {
    if (c.key !== key) return c;
    found = true;
    return change(c);
  });
  return found ? { ...doc, channels } : doc;
}

export function patchCustomChannelOverrides(
  doc: CustomPlaylistDoc,
  key: string,
  patch: Partial<CustomChannelOverrides>,
): CustomPlaylistDoc {
  const d = checked(doc, "patchCustomChannelOverrides");
  if (!isObj(patch)) throw new Error("patchCustomChannelOverrides: patch is missing");
  return mapChannel(d, key, (c) => ({ ...c, overrides: { ...c.overrides, ...patch } }));
}

export function setCustomChannelCatchup(doc: CustomPlaylistDoc, key: string, catchup: CustomCatchup | null): CustomPlaylistDoc {
  const d = checked(doc, "setCustomChannelCatchup");
  return mapChannel(d, key, (c) => ({ ...c, catchup: isObj(catchup) ? { ...catchup } : null }));
}

/** Renames a group; renaming onto an existing group merges into it, keeping the target's position. */
export function renameCustomGroup(doc: CustomPlaylistDoc, oldName: string, newName: string): CustomPlaylistDoc {
  const d = checked(doc, "renameCustomGroup");
  if (typeof newName !== "string" || !newName.trim()) throw new Error("renameCustomGroup: the new name is empty");
  const channels = d.channels.map((c) => (c.group === oldName ? { ...c, group: newName } : c));
  let groups: string[];
  if (newName !== oldName && d.groups.includes(newName)) groups = d.groups.filter((g) => g !== oldName);
  else groups = d.groups.map((g) => (g === oldName ? newName : g));
  return { ...d, groups, channels };
}

export function reorderCustomGroups(doc: CustomPlaylistDoc, orderedGroups: readonly string[]): CustomPlaylistDoc {
  const d = checked(doc, "reorderCustomGroups");
  const ordered = Array.isArray(orderedGroups) ? orderedGroups : [];
  const want = new Set(d.groups);
  const seen = new Set(ordered);
  if (seen.size !== ordered.length || seen.size !== want.size || ordered.some((g) => !want.has(g))) {
    throw new Error("reorderGroups: orderedGroups must contain the same set of groups");
  }
  return { ...d, groups: ordered.slice() };
}

/** The playlists the document's channels come from (every source, not only the first), first seen first. */
export function collectSourceEntryIds(doc: CustomPlaylistDoc): string[] {
  const ids: string[] = [];
  const seen = new Set<string>();
  for (const c of isCustomDoc(doc) ? doc.channels : []) {
    for (const s of isObj(c) && Array.isArray(c.sources) ? c.sources : []) {
      if (!isObj(s) || (s.kind !== "xtream" && s.kind !== "m3u")) continue;
      const id = s.entryId;
      if (typeof id !== "string" || !id || seen.has(id)) continue;
      seen.add(id);
      ids.push(id);
    }
  }
  return ids;
}

/** Every custom playlist built on the playlist, directly or through other custom playlists, nearest first. */
export function collectDependentCustomEntryIds(
  playlistId: string,
  customs: ReadonlyArray<{ entryId: string; sourceEntryIds: readonly string[] }>,
): string[] {
  if (!playlistId) return [];
  const users = new Map<string, string[]>();
  for (const c of Array.isArray(customs) ? customs : []) {
    if (!c || typeof c.entryId !== "string") continue;
    for (const src of Array.isArray(c.sourceEntryIds) ? c.sourceEntryIds : []) {
      const list = users.get(src);
      if (list) list.push(c.entryId);
      else users.set(src, [c.entryId]);
    }
  }
  const reached: string[] = [];
  const seen = new Set<string>([playlistId]);
  const queue = [playlistId];
  for (let i = 0; i < queue.length; i++) {
    for (const next of users.get(queue[i]!) ?? []) {
      if (seen.has(next)) continue;
      seen.add(next);
      reached.push(next);
      queue.push(next);
    }
  }
  return reached;
}

// ---- Resolution into channel records ----

const nullIfMissing = <T>(v: T | undefined): T | null => (v === undefined ? null : v);
const present = (v: unknown): boolean => v !== null && v !== undefined && v !== "";

function ownCatchup(c: CustomChannel): CustomCatchup | null {
  if (!isObj(c.catchup)) return null;
  return {
    catchup: nullIfMissing(c.catchup.catchup),
    catchupDays: nullIfMissing(c.catchup.catchupDays),
    catchupSource: nullIfMissing(c.catchup.catchupSource),
    catchupCorrection: nullIfMissing(c.catchup.catchupCorrection),
  };
}

function m3uCatchup(c: CustomChannel, src: ChannelRecord | null): CustomCatchup {
  const own = ownCatchup(c);
  if (own) return own;
  return {
    catchup: nullIfMissing(src?.catchup),
    catchupDays: nullIfMissing(src?.catchupDays),
    catchupSource: nullIfMissing(src?.catchupSource),
    catchupCorrection: nullIfMissing(src?.catchupCorrection),
  };
}

function xtreamCatchup(c: CustomChannel, src: ChannelRecord): CustomCatchup {
  const own = ownCatchup(c);
  if (own) return own;
  if (src.tvArchive === 1) {
    return { catchup: "xc", catchupDays: nullIfMissing(src.tvArchiveDuration), catchupSource: null, catchupCorrection: null };
  }
  return m3uCatchup(c, src);
}

function base(c: CustomChannel, name: string): ChannelRecord {
  return {
    id: c.id,
    name,
    category: c.group,
    categories: [c.group],
    logo: null,
    norm: normalizeText(`${name} ${c.group}`),
  };
}

function takeIdentity(record: ChannelRecord, ov: CustomChannelOverrides, src: ChannelRecord | null): void {
  const logo = present(ov.logo) ? ov.logo : src?.logo;
  record.logo = present(logo) ? (logo as string) : null;
  const tvgId = present(ov.tvgId) ? ov.tvgId : src?.tvgId;
  if (present(tvgId)) record.tvgId = tvgId as string;
  const chno = present(ov.chno) ? ov.chno : src?.chno;
  if (typeof chno === "number" && Number.isFinite(chno)) record.chno = chno;
}

function unresolved(c: CustomChannel, name: string): ChannelRecord {
  const ov = c.overrides;
  const record = base(c, present(ov.name) ? (ov.name as string) : name);
  record.logo = present(ov.logo) ? (ov.logo as string) : null;
  if (present(ov.tvgId)) record.tvgId = ov.tvgId as string;
  if (typeof ov.chno === "number" && Number.isFinite(ov.chno)) record.chno = ov.chno;
  record.url = "";
  record.isRadio = false;
  Object.assign(record, m3uCatchup(c, null));
  record.unresolved = true;
  return record;
}

function streamFields(src: {
  userAgent?: string | null;
  referer?: string | null;
  manifestType?: string | null;
  drmScheme?: string | null;
  licenseKey?: string | null;
}) {
  return {
    userAgent: nullIfMissing(src.userAgent),
    referer: nullIfMissing(src.referer),
    manifestType: nullIfMissing(src.manifestType),
    drmScheme: nullIfMissing(src.drmScheme),
    licenseKey: nullIfMissing(src.licenseKey),
  };
}

function resolveOne(c: CustomChannel, sources: CustomSourceMap): ChannelRecord {
  const ov: CustomChannelOverrides = isObj(c.overrides)
    ? (c.overrides as CustomChannelOverrides)
    : { name: null, logo: null, chno: null, tvgId: null };
  const chan: CustomChannel = { ...c, overrides: ov };
  const source = Array.isArray(c.sources) ? c.sources[0] : undefined;
  if (!isObj(source)) return unresolved(chan, "");
  const overrideName = present(ov.name) ? (ov.name as string) : null;

  if (source.kind === "xtream") {
    const entry = sources[source.entryId];
    const streamId = String(source.streamId);
    const src = entry?.kind === "xtream" ? entry.channels.find((ch) => String(ch?.id) === streamId) : undefined;
    if (!entry || entry.kind !== "xtream" || !src) return unresolved(chan, "");
    const record = base(chan, overrideName ?? src.name ?? "");
    takeIdentity(record, ov, src);
    record.url = entry.buildUrl(source.streamId);
    record.isRadio = false;
    Object.assign(record, xtreamCatchup(chan, src));
    record.tvgShift = nullIfMissing(src.tvgShift);
    if (src.tvArchive !== undefined) record.tvArchive = src.tvArchive;
    if (src.tvArchiveDuration !== undefined) record.tvArchiveDuration = src.tvArchiveDuration;
    Object.assign(record, streamFields(src));
    return record;
  }

  if (source.kind === "m3u") {
    const entry = sources[source.entryId];
    let src: ChannelRecord | undefined;
    if (entry?.kind === "m3u") {
      src = entry.channels.find((ch) => ch?.url === source.url);
      if (!src) {
        const named = entry.channels.filter((ch) => ch?.name === source.name);
        if (named.length === 1) src = named[0];
      }
    }
    if (!src) return unresolved(chan, typeof source.name === "string" ? source.name : "");
    const record = base(chan, overrideName ?? src.name ?? "");
    takeIdentity(record, ov, src);
    record.url = src.url ?? "";
    record.isRadio = !!src.isRadio;
    Object.assign(record, m3uCatchup(chan, src));
    record.tvgShift = nullIfMissing(src.tvgShift);
    Object.assign(record, streamFields(src));
    return record;
  }

  if (source.kind === "direct") {
    const record = base(chan, overrideName ?? "");
    takeIdentity(record, ov, null);
    record.url = typeof source.url === "string" ? source.url : "";
    record.isRadio = false;
    Object.assign(record, m3uCatchup(chan, null));
    Object.assign(record, streamFields(source));
    return record;
  }

  return unresolved(chan, "");
}

/**
 * The document's channels as channel records, in group order and then the
 * channels of groups the order does not name. A channel whose source is gone
 * stays in the list, unresolved, with an empty address.
 */
export function resolveCustomChannels(doc: CustomPlaylistDoc, sources: CustomSourceMap | null | undefined): ChannelRecord[] {
  if (!isCustomDoc(doc)) return [];
  const map = sources ?? {};
  const channels = doc.channels.filter(isChannel);
  const byGroup = new Map<string, CustomChannel[]>();
  for (const c of channels) {
    const list = byGroup.get(c.group);
    if (list) list.push(c);
    else byGroup.set(c.group, [c]);
  }
  const ordered: CustomChannel[] = [];
  const named = new Set<string>();
  for (const g of doc.groups) {
    if (named.has(g)) continue;
    named.add(g);
    ordered.push(...(byGroup.get(g) ?? []));
  }
  for (const c of channels) if (!named.has(c.group)) ordered.push(c);
  return ordered.map((c) => resolveOne(c, map));
}
